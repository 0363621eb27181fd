#include "ui/charts/crosshair_overlay.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/themed_host.h"

using kb::ui::CrosshairOverlay;
using namespace std::chrono_literals;

TEST(CrosshairOverlayTest, IndexFromXMapsThePlotThroughTheWindow)
{
    const struct {
        const char* name;
        double x;
        double width;
        std::int64_t n;
        double start;
        double end;
        std::int64_t want;
    } cases[] = {
        {"zoomed_left_edge", 40, 584, 101, 0.5, 1, 50},
        {"zoomed_right_edge", 540, 584, 101, 0.5, 1, 100},
        {"left_of_plot", 3, 584, 101, 0.5, 1, 50},
        {"right_of_plot", 580, 584, 101, 0, 0.5, 50},
        {"middle", 290, 584, 101, 0, 1, 50},
        {"narrow_overlay", 40, 83, 101, 0, 1, 0},
        {"no_plot_width", 60, 84, 101, 0, 1, 0},
        {"one_sample", 300, 584, 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CrosshairOverlay::indexFromX(c.x, c.width, c.n, c.start, c.end), c.want);
    }
}

TEST(CrosshairOverlayTest, HoldThenMoveReportsAndReleaseEnds)
{
    kb::test::ThemedHost host;
    auto* child = new QWidget;
    auto* overlay = host.hold(new CrosshairOverlay(child));
    overlay->setSampleCount(101);
    overlay->setLongPressDelay(20ms);
    host.showAt(QSize(616, 200)); // overlay 584 wide inside the 16 px margins
    ASSERT_EQ(overlay->width(), 584);
    QSignalSpy index(overlay, &CrosshairOverlay::indexChanged);
    QSignalSpy ended(overlay, &CrosshairOverlay::ended);

    // Presses land on the child and reach the overlay.
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(290, 50));
    EXPECT_TRUE(overlay->holdPending());
    ASSERT_TRUE(index.wait(1000));
    EXPECT_TRUE(overlay->scrubbing());
    EXPECT_EQ(index.last().at(0).toLongLong(), 50);
    QTest::mouseMove(child, QPoint(540, 60));
    ASSERT_EQ(index.count(), 2);
    EXPECT_EQ(index.last().at(0).toLongLong(), 100);
    QTest::mouseMove(child, QPoint(540, 70)); // the same sample again: reported again
    EXPECT_EQ(index.count(), 3);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(540, 70));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(overlay->scrubbing());
}

TEST(CrosshairOverlayTest, APressThatMovesAwayIsADragNotAHold)
{
    kb::test::ThemedHost host;
    auto* child = new QWidget;
    auto* overlay = host.hold(new CrosshairOverlay(child));
    overlay->setSampleCount(101);
    overlay->setLongPressDelay(30ms);
    host.showAt(QSize(616, 200));
    QSignalSpy index(overlay, &CrosshairOverlay::indexChanged);
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseMove(child, QPoint(160, 50));
    EXPECT_FALSE(overlay->holdPending());
    QTest::qWait(80);
    EXPECT_EQ(index.count(), 0);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(160, 50));
    EXPECT_EQ(CrosshairOverlay::kLongPressDelay, 500ms);
}
