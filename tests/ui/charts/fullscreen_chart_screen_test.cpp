/*
 * Sends wheel, pinch, trackpad, mouse and key events to the fullscreen chart and checks the zoom
 * window and the crosshair they lead to. The window is a start and an end as fractions of the
 * dive, so a width of 1 is the whole dive; the screen holds it, and the chart and the reset button
 * have to follow. Wheel, gesture and key events go to the overlay, mouse presses to the chart
 * itself. Taps are timed by a clock the tests move by hand, while the long press waits on a real
 * timer.
 */
#include "ui/charts/fullscreen_chart_screen.h"

#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/charts/chart_test_support.h"
#include "ui/charts/crosshair_overlay.h"
#include "ui/charts/crosshair_tooltip.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using namespace std::chrono_literals;
using model::TraceType;

namespace {

// Sets up a screen with a 3000-sample dive for each test. The pointers below refer to parts of
// that screen and are valid only while it lives.
class FullscreenChartScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        FullscreenChartInputs in;
        in.dive = test::syntheticProfileDive(test::syntheticCcrDive(3000));
        in.visibleTraces = {TraceType::ppo2, TraceType::setpoint, TraceType::deco, TraceType::gasChanges,
                            TraceType::ceiling};
        in.title = QStringLiteral("Dive #12 profile");
        // The clock is read through the fixture on each call, so adding to now moves time for the
        // screen without any waiting.
        screen = host.hold(new FullscreenChartScreen(std::move(in), [this] { return now; }));
        // The plot starts 40 px from the left, so x = 540 is its middle, x = 40 its left edge, and
        // 100 px is a tenth of the visible window.
        host.showAt(QSize(1084, 420)); // the chart 1084 wide: a 1000 px plot
        overlay = screen->chartView()->overlay();
        chart = screen->chartView()->chart();
        reset = screen->findChild<QToolButton*>("fullscreenChartResetZoom");
    }

    // One wheel notch is an angle of 120; a trackpad passes pixels instead. x is the point the
    // zoom holds still. Qt's constructor takes the pixels before the angle, the reverse of the
    // order here.
    void wheel(QPoint angle, QPoint pixels = {}, double x = 540)
    {
        QWheelEvent event(QPointF(x, 200), overlay->mapToGlobal(QPointF(x, 200)), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(overlay, &event);
    }

    test::ThemedHost host{std::string("wreck"), 0};
    std::chrono::milliseconds now{5000};
    FullscreenChartScreen* screen = nullptr;
    CrosshairOverlay* overlay = nullptr;
    ProfileChart* chart = nullptr;
    QToolButton* reset = nullptr;
};

} // namespace

TEST_F(FullscreenChartScreenTest, WheelZoomsAroundThePointerAndPans)
{
    ASSERT_EQ(overlay->width(), 1084);
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->isVisible());
    test::saveScreenshot(host, QStringLiteral("fullscreen_whole_dive"));

    wheel(QPoint(0, 120)); // away from the diver: zoom in
    // Each notch in multiplies the width by 0.9. With the 20 that follow it is 0.9 to the power
    // 21, about 0.11.
    EXPECT_NEAR(screen->zoom().width(), 0.9, 1e-12);
    EXPECT_NEAR(chart->zoomEnd() - chart->zoomStart(), 0.9, 1e-12);
    EXPECT_TRUE(reset->isVisible());
    EXPECT_EQ(reset->toolTip(), "Reset zoom");
    for (int i = 0; i < 20; ++i)
        wheel(QPoint(0, 120));
    const double width = screen->zoom().width();
    // Zooming keeps the moment under the pointer in place, so the middle of the window must still
    // be the middle of the dive.
    EXPECT_NEAR(screen->zoom().start() + 0.5 * width, 0.5, 1e-9); // the pointer sat mid-plot
    test::saveScreenshot(host, QStringLiteral("fullscreen_zoomed"));

    wheel(QPoint(-120, 0)); // a horizontal wheel pans later in the dive
    // A notch of 120 eighths is 15 degrees, and 15 × 3 = 45 px of the 1000 px plot, so the window
    // moves by 4.5% of its own width.
    EXPECT_NEAR(screen->zoom().start(), 0.5 - 0.5 * width + 15.0 / 1000 * width * 3, 1e-9);
    wheel({}, QPoint(0, -30)); // a trackpad's pixels: towards the diver zooms out
    EXPECT_NEAR(screen->zoom().width(), width * 1.1, 1e-9);
    // An angle of 3 comes to 3 / 8 = 0.375.
    wheel(QPoint(0, 3)); // under half a pixel: ignored
    EXPECT_NEAR(screen->zoom().width(), width * 1.1, 1e-9);

    QTest::mouseClick(reset, Qt::LeftButton);
    // Compared exactly, not nearly: a reset sets the whole dive and leaves no rounding behind.
    EXPECT_EQ(screen->zoom().width(), 1);
    EXPECT_FALSE(reset->isVisible());
}

TEST_F(FullscreenChartScreenTest, PinchAndTrackpadZoom)
{
    QPinchGesture pinch;
    pinch.setCenterPoint(overlay->mapToGlobal(QPointF(540, 200)));
    // The scale is a total since the gesture began, so this first event at 1 only fixes the
    // starting window.
    pinch.setTotalScaleFactor(1);
    {
        QGestureEvent event(QList<QGesture*>{&pinch});
        QApplication::sendEvent(overlay, &event);
    }
    pinch.setTotalScaleFactor(4);
    {
        QGestureEvent event(QList<QGesture*>{&pinch});
        QApplication::sendEvent(overlay, &event);
    }
    // Four times the scale leaves a quarter of the dive. Around the middle that starts at 0.5 -
    // 0.125 = 0.375.
    EXPECT_NEAR(screen->zoom().width(), 0.25, 1e-9);
    EXPECT_NEAR(screen->zoom().start(), 0.375, 1e-9);
    test::saveScreenshot(host, QStringLiteral("fullscreen_pinched"));

    screen->resetZoom();
    const auto* device = QPointingDevice::primaryPointingDevice();
    const QPointF at(540, 200);
    // Here each value is a change, not a total: 0.5 enlarges by 1 + 0.5 and the following 0 by
    // nothing, so the width ends at 1 / 1.5.
    for (auto [type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, 0.5},
                               std::pair{Qt::ZoomNativeGesture, 0.0}, std::pair{Qt::EndNativeGesture, 0.0}}) {
        QNativeGestureEvent event(type, device, 2, at, at, overlay->mapToGlobal(at), value, {});
        QApplication::sendEvent(overlay, &event);
    }
    EXPECT_NEAR(screen->zoom().width(), 1 / 1.5, 1e-9);
}

TEST_F(FullscreenChartScreenTest, DragPansAndDoubleTapResets)
{
    wheel(QPoint(0, 120 * 7));
    for (int i = 0; i < 6; ++i)
        wheel(QPoint(0, 120));
    // The checks below are relative to these two values, so they do not depend on how far the
    // wheel zoomed in.
    const double start = screen->zoom().start();
    const double width = screen->zoom().width();
    // Drags start on the chart; the presses are 1 s apart on the fake clock.
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(540, 200));
    QTest::mouseMove(chart, QPoint(640, 200));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(640, 200));
    // Dragging 100 px to the right pulls earlier samples into view: the start goes back by a tenth
    // of the window and the width stays.
    EXPECT_NEAR(screen->zoom().start(), start - 0.1 * width, 1e-9);
    EXPECT_NEAR(screen->zoom().width(), width, 1e-12);

    // Puts enough time between this press and the one that began the drag that the two do not pair
    // up as a double tap.
    now += 1000ms;
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(300, 200));
    // Two presses 299 ms apart at the same spot still count as a double tap.
    now += 299ms;
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(screen->zoom().width(), 1);
    EXPECT_FALSE(reset->isVisible());
}

TEST_F(FullscreenChartScreenTest, LongPressScrubsTheCrosshairInsideTheWindow)
{
    wheel(QPoint(0, 120 * 7), {}, 40); // zoom at the left edge: the window starts at 0
    // Shortens the real delay; the fake clock plays no part in this timer.
    overlay->setLongPressDelay(10ms);
    // Connected before the press, so the first signal cannot be missed.
    QSignalSpy moved(screen->chartView(), &ProfileChartView::crosshairMoved);
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(540, 200));
    // Waiting runs the event loop, without which the long-press timer could not fire.
    ASSERT_TRUE(moved.wait(1000));
    // The expected sample takes the zoomed window into account; the same x would mean another
    // sample with the whole dive showing.
    const auto expected = CrosshairOverlay::indexFromX(540, 1084, 3000, screen->zoom().start(), screen->zoom().end());
    ASSERT_TRUE(screen->cursorIndex());
    EXPECT_EQ(*screen->cursorIndex(), expected);
    EXPECT_EQ(chart->cursorIndex(), expected);
    ASSERT_NE(screen->chartView()->tooltip()->panel(), nullptr);
    EXPECT_EQ(screen->chartView()->tooltip()->panel()->objectName(), "crosshairTooltipBox");
    // While scrubbing a move moves the crosshair, not the window.
    const double start = screen->zoom().start();
    QTest::mouseMove(chart, QPoint(900, 200));
    EXPECT_EQ(screen->zoom().start(), start);
    EXPECT_GT(*screen->cursorIndex(), expected);
    test::saveScreenshot(host, QStringLiteral("fullscreen_crosshair"));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(900, 200));
    // Letting go ends the scrubbing: both the cursor and its panel have to disappear.
    EXPECT_FALSE(screen->cursorIndex());
    EXPECT_EQ(screen->chartView()->tooltip()->panel(), nullptr);
}

// The keyboard does what the pointer does on the page: the arrows scrub the
// crosshair (the window follows it past an edge), + and - zoom about it, 0
// shows the whole dive, Escape hides the read-out.
TEST_F(FullscreenChartScreenTest, TheKeysScrubZoomAndPan)
{
    host.activateWindow();
    // A widget receives keyboard focus only in an active window, so this must come before
    // setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    overlay->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(overlay, Qt::Key_Plus);
    ASSERT_TRUE(screen->zoom().zoomed());
    EXPECT_TRUE(reset->isVisible());
    const double width = screen->zoom().width();
    EXPECT_NEAR(width, std::pow(0.9, 6), 1e-9);
    // About the middle: the window stays centred on the dive.
    EXPECT_NEAR(screen->zoom().start() + width / 2, 0.5, 1e-9);
    QTest::keyClick(overlay, Qt::Key_Right);
    ASSERT_TRUE(screen->cursorIndex());
    const std::int64_t first = *screen->cursorIndex();
    // The first arrow key places the crosshair at the window's left edge. The width is 0.9 to the
    // power 6, about 0.531, so the start is about 0.234; times 2999, the last index, that is
    // sample 703.
    EXPECT_EQ(first, std::llround(screen->zoom().start() * 2999));
    EXPECT_EQ(chart->cursorIndex(), first);
    ASSERT_NE(screen->chartView()->tooltip()->panel(), nullptr);
    // Home takes it to the dive's first sample, and the window with it.
    QTest::keyClick(overlay, Qt::Key_Home);
    EXPECT_EQ(screen->cursorIndex(), 0);
    // The window slides to the start of the dive without changing its width.
    EXPECT_EQ(screen->zoom().start(), 0);
    EXPECT_NEAR(screen->zoom().width(), width, 1e-9);
    // The window follows the crosshair past its right edge, one page at a time.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(overlay, Qt::Key_PageDown);
    // Turns the sample index back into a fraction of the dive, to compare it with the window's
    // edges.
    const double at = static_cast<double>(*screen->cursorIndex()) / 2999;
    EXPECT_GT(screen->zoom().start(), 0);
    EXPECT_GE(at, screen->zoom().start() - 1e-9);
    EXPECT_LE(at, screen->zoom().end() + 1e-9);
    test::saveScreenshot(host, QStringLiteral("fullscreen_keyboard_crosshair"));
    // Zooming out keeps the crosshair where it stands on the page.
    const double xBefore = ProfileChartView::crosshairXFor(*screen->cursorIndex(), 3000, screen->zoom().start(),
                                                           screen->zoom().end(), 1084);
    // The crosshair keeps its place only if the window widens around it, not around the middle of
    // the plot. One pixel of drift is allowed.
    QTest::keyClick(overlay, Qt::Key_Minus);
    EXPECT_NEAR(ProfileChartView::crosshairXFor(*screen->cursorIndex(), 3000, screen->zoom().start(),
                                                screen->zoom().end(), 1084),
                xBefore, 1.0);
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(screen->cursorIndex());
    EXPECT_EQ(screen->chartView()->tooltip()->panel(), nullptr);
    QTest::keyClick(overlay, Qt::Key_0);
    EXPECT_FALSE(screen->zoom().zoomed());
    EXPECT_FALSE(reset->isVisible());
}
