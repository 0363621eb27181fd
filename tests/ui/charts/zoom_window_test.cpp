#include "ui/charts/zoom_window.h"

#include <gtest/gtest.h>

using kb::ui::ZoomWindow;
using namespace std::chrono_literals;

namespace {

constexpr double kPage = 1084; // plot width 1000

struct FakeClock {
    std::chrono::milliseconds now{10000};
    ZoomWindow::Clock clock()
    {
        return [this] { return now; };
    }
};

} // namespace

TEST(ZoomWindowTest, WheelZoomsBetweenTheWholeDiveAndTwoPercent)
{
    ZoomWindow zoom;
    EXPECT_FALSE(zoom.scroll(0, 15, 500, kPage)); // zooming out of the whole dive
    EXPECT_EQ(zoom.start(), 0);
    EXPECT_EQ(zoom.end(), 1);
    for (int step = 0; step < 37; ++step)
        zoom.scroll(0, -15, 540, kPage);
    EXPECT_GT(zoom.width(), ZoomWindow::kMinWidth);
    zoom.scroll(0, -15, 540, kPage); // the 38th step
    EXPECT_NEAR(zoom.width(), 0.02, 1e-12);
    zoom.scroll(0, -15, 540, kPage);
    EXPECT_NEAR(zoom.width(), 0.02, 1e-12);
    EXPECT_TRUE(zoom.zoomed());
}

TEST(ZoomWindowTest, ZoomKeepsTheEdgeUnderThePointer)
{
    ZoomWindow left;
    left.place(0.5, 0.3);
    left.scroll(0, -15, 40, kPage);
    EXPECT_DOUBLE_EQ(left.start(), 0.3);
    left.scroll(0, -15, 10, kPage); // left of the plot counts as its edge
    EXPECT_DOUBLE_EQ(left.start(), 0.3);

    ZoomWindow right;
    right.place(0.5, 0.3);
    right.scroll(0, -15, kPage - 44, kPage);
    EXPECT_DOUBLE_EQ(right.end(), 0.8);
    right.scroll(0, -15, kPage, kPage);
    EXPECT_DOUBLE_EQ(right.end(), 0.8);

    // In the middle the time under the pointer stays put.
    ZoomWindow middle;
    middle.place(0.4, 0.2);
    const double under = middle.start() + 0.5 * middle.width();
    middle.scroll(0, -15, 540, kPage);
    EXPECT_NEAR(middle.start() + 0.5 * middle.width(), under, 1e-12);
}

TEST(ZoomWindowTest, HorizontalScrollPansOnlyAZoomedWindow)
{
    ZoomWindow whole;
    EXPECT_FALSE(whole.scroll(100, 0, 500, kPage));
    EXPECT_EQ(whole.start(), 0);

    ZoomWindow zoom;
    zoom.place(0.1, 0.5);
    EXPECT_TRUE(zoom.scroll(100, 0, 500, kPage)); // 0.1 plot widths × 0.1 × 3
    EXPECT_NEAR(zoom.start(), 0.53, 1e-12);
    EXPECT_NEAR(zoom.width(), 0.1, 1e-12);
    zoom.scroll(100000, 0, 500, kPage);
    EXPECT_DOUBLE_EQ(zoom.end(), 1.0);
    zoom.scroll(-100000, 0, 500, kPage);
    EXPECT_DOUBLE_EQ(zoom.start(), 0.0);

    EXPECT_FALSE(zoom.scroll(0.49, -0.49, 500, kPage)); // both below 0.5: nothing
    EXPECT_DOUBLE_EQ(zoom.start(), 0.0);
}

TEST(ZoomWindowTest, ScaleGestureZoomsAroundAndDragsWithTheFingers)
{
    ZoomWindow zoom;
    zoom.scaleStart(540);
    zoom.scaleUpdate(2, 540, kPage);
    EXPECT_NEAR(zoom.width(), 0.5, 1e-12);
    EXPECT_NEAR(zoom.start(), 0.25, 1e-12);
    zoom.scaleEnd();

    // A drag is a scale of factor 1: moving right by a tenth of the plot
    // moves the window back in time by a tenth of its width.
    zoom.scaleStart(540);
    zoom.scaleUpdate(1, 640, kPage);
    EXPECT_NEAR(zoom.start(), 0.2, 1e-12);
    EXPECT_NEAR(zoom.width(), 0.5, 1e-12);
    zoom.scaleEnd();

    ZoomWindow whole;
    whole.scaleStart(300);
    EXPECT_FALSE(whole.scaleUpdate(1, 700, kPage)); // nothing to drag
    EXPECT_EQ(whole.start(), 0);
}

TEST(ZoomWindowTest, PagesWithoutPlotWidthKeepTheWindowDefined)
{
    for (double page : {84.0, 40.0, 0.0}) {
        SCOPED_TRACE(page);
        ZoomWindow zoom;
        zoom.scroll(3, -15, 20, page);
        zoom.scaleStart(10);
        zoom.scaleUpdate(3, 50, page);
        EXPECT_GE(zoom.start(), 0);
        EXPECT_LE(zoom.end(), 1);
        EXPECT_GE(zoom.width(), ZoomWindow::kMinWidth - 1e-12);
    }
}

TEST(ZoomWindowTest, DoubleTapResetsWithinThreeHundredMilliseconds)
{
    FakeClock clock;
    ZoomWindow zoom(clock.clock());
    zoom.place(0.1, 0.4);
    EXPECT_FALSE(zoom.pointerDown(1));
    zoom.pointerUp(1);
    clock.now += 300ms;
    EXPECT_FALSE(zoom.pointerDown(1)); // 300 ms: too slow, starts a new pair
    zoom.pointerUp(1);
    clock.now += 299ms;
    EXPECT_TRUE(zoom.pointerDown(1));
    zoom.pointerUp(1);
    EXPECT_EQ(zoom.width(), 1);

    zoom.place(0.1, 0.4);
    clock.now += 50ms;
    EXPECT_FALSE(zoom.pointerDown(1)); // a third quick press begins a new pair
    zoom.pointerUp(1);
    EXPECT_NEAR(zoom.width(), 0.1, 1e-12);
}

TEST(ZoomWindowTest, APressWithAnotherPointerDownNeverCounts)
{
    FakeClock clock;
    ZoomWindow zoom(clock.clock());
    zoom.place(0.1, 0.4);
    EXPECT_FALSE(zoom.pointerDown(1));
    clock.now += 50ms;
    EXPECT_FALSE(zoom.pointerDown(2)); // two fingers
    zoom.pointerUp(2);
    zoom.pointerUp(1);
    clock.now += 50ms;
    EXPECT_FALSE(zoom.pointerDown(1)); // the earlier press was forgotten
    EXPECT_NEAR(zoom.width(), 0.1, 1e-12);
}
