/*
 * Checks how CrosshairOverlay turns pointer positions and keys into sample indices and how it
 * reports them. The static functions indexFromX and indexAfterKey are tested as tables, without a
 * window. The other tests wrap a child widget in an overlay and send it input: a press held long
 * enough or a key step emits indexChanged, and a release, Escape or the loss of focus emits ended.
 * The sample count is set before any input, because it bounds the indices.
 */
#include "ui/charts/crosshair_overlay.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/themed_host.h"

using kb::ui::CrosshairOverlay;
using namespace std::chrono_literals;

TEST(CrosshairOverlayTest, IndexFromXMapsThePlotThroughTheWindow)
{
    // The cases place the plot between x 40 and width - 44, so a width of 584 leaves 500 px. The
    // position in the plot is mapped into the window from start to end and then onto n - 1: x 290
    // is halfway, which in the full window is sample 50, and x 540 in the window 0.5 to 1 is
    // sample 100.
    const struct {
        const char* name;
        double x;
        double width;
        // With 101 samples the last index is 100, so a fraction of the dive reads directly as an
        // index.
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
    // Positions beside the plot stop at the edge of the window, not of the dive: x 3 in a window
    // from 0.5 gives 50. A width of 84 or less leaves no plot to divide by, and a single sample
    // leaves no choice; these cases give 0.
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
    // Runs the event loop until the hold delay has passed. The first report comes from the press
    // itself, before any move.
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
    // Moving 60 px while the hold is still pending cancels it.
    QTest::mouseMove(child, QPoint(160, 50));
    EXPECT_FALSE(overlay->holdPending());
    // Well past the delay of 30 ms, so a hold that was still pending would have reported by now.
    QTest::qWait(80);
    EXPECT_EQ(index.count(), 0);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(160, 50));
    // Checks the default by its constant, since the pointer tests set shorter delays to run
    // quickly.
    EXPECT_EQ(CrosshairOverlay::kLongPressDelay, 500ms);
}

TEST(CrosshairOverlayTest, KeysStepTheCrosshairThroughTheDiveAndTheWindow)
{
    using Key = Qt::Key;
    const Qt::KeyboardModifiers none{};
    const Qt::KeyboardModifiers shift{Qt::ShiftModifier};
    // As input it means that no crosshair is shown; as a result it means that the key gives no
    // step.
    const std::optional<std::int64_t> hidden;
    const struct {
        const char* name;
        int key;
        // Shift makes an arrow move a tenth, from 7 to 17. Alt or Ctrl with an arrow gives no
        // index.
        Qt::KeyboardModifiers modifiers;
        std::optional<std::int64_t> shown;
        std::int64_t n;
        // The window decides where a hidden crosshair appears and how long a page step is: 0.5 to
        // 0.8 of 100 is 30 samples, so Page Up goes from 70 to 67. A tenth below one sample still
        // steps by 1. The window does not confine the result: Right goes from 80 to 81, and Home
        // goes to 0.
        double start;
        double end;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"right_shows_at_the_start", Key::Key_Right, none, hidden, 101, 0, 1, 0},
        {"left_shows_at_the_end", Key::Key_Left, none, hidden, 101, 0, 1, 100},
        {"zoomed_right_shows_at_the_window_start", Key::Key_Right, none, hidden, 101, 0.5, 0.8, 50},
        {"zoomed_left_shows_at_the_window_end", Key::Key_Left, none, hidden, 101, 0.5, 0.8, 80},
        {"right_steps_one", Key::Key_Right, none, 7, 101, 0, 1, 8},
        {"left_steps_one", Key::Key_Left, none, 7, 101, 0, 1, 6},
        {"left_stops_at_zero", Key::Key_Left, none, 0, 101, 0, 1, 0},
        {"right_stops_at_the_last", Key::Key_Right, none, 100, 101, 0, 1, 100},
        {"shift_right_a_tenth", Key::Key_Right, shift, 7, 101, 0, 1, 17},
        {"page_down_a_tenth", Key::Key_PageDown, none, 7, 101, 0, 1, 17},
        {"page_up_a_tenth_of_the_window", Key::Key_PageUp, none, 70, 101, 0.5, 0.8, 67},
        {"page_step_at_least_one", Key::Key_PageDown, none, 3, 5, 0, 0.02, 4},
        {"keys_may_leave_the_window", Key::Key_Right, none, 80, 101, 0.5, 0.8, 81},
        {"home", Key::Key_Home, none, 40, 101, 0.5, 0.8, 0},
        {"end", Key::Key_End, none, hidden, 101, 0, 1, 100},
        {"one_sample", Key::Key_Right, none, 0, 1, 0, 1, 0},
        {"no_samples", Key::Key_Right, none, hidden, 0, 0, 1, hidden},
        {"alt_right_is_the_pages", Key::Key_Right, Qt::KeyboardModifiers{Qt::AltModifier}, 7, 101, 0, 1, hidden},
        {"ctrl_left_is_the_pages", Key::Key_Left, Qt::KeyboardModifiers{Qt::ControlModifier}, 7, 101, 0, 1, hidden},
        {"up_is_no_step", Key::Key_Up, none, 7, 101, 0, 1, hidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CrosshairOverlay::indexAfterKey(c.key, c.modifiers, c.shown, c.n, c.start, c.end), c.want);
    }
}

// The chart is a Tab stop; its keys report through the pointer's signals, and
// Escape or the focus leaving ends the scrub as a release does.
TEST(CrosshairOverlayTest, KeysScrubAndEscapeOrLeavingEndsIt)
{
    kb::test::ThemedHost host;
    auto* child = new QWidget;
    auto* overlay = host.hold(new CrosshairOverlay(child));
    // Gives the focus somewhere to go when it leaves the overlay at the end of the test.
    auto* after = host.hold(new QPushButton(QStringLiteral("Next")));
    overlay->setSampleCount(101);
    host.showAt(QSize(616, 260));
    host.activateWindow();
    // Keyboard focus belongs to the active window, so the focus checks below would be unreliable
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QSignalSpy index(overlay, &CrosshairOverlay::indexChanged);
    QSignalSpy ended(overlay, &CrosshairOverlay::ended);
    EXPECT_EQ(overlay->focusPolicy(), Qt::StrongFocus);
    overlay->setFocus(Qt::TabFocusReason);

    QTest::keyClick(overlay, Qt::Key_Right);
    QTest::keyClick(overlay, Qt::Key_Right);
    // From index 1 a tenth of 100 leads to 11. The test has set no index so far, so the overlay
    // itself remembers the last step.
    QTest::keyClick(overlay, Qt::Key_PageDown);
    ASSERT_EQ(index.count(), 3);
    EXPECT_EQ(index.at(0).at(0).toLongLong(), 0);
    EXPECT_EQ(index.at(1).at(0).toLongLong(), 1);
    EXPECT_EQ(index.at(2).at(0).toLongLong(), 11);
    // The owner moved it elsewhere (a pointer scrub): the keys go on from there.
    overlay->setShownIndex(60);
    QTest::keyClick(overlay, Qt::Key_Left);
    EXPECT_EQ(index.last().at(0).toLongLong(), 59);
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(overlay->shownIndex());
    QTest::keyClick(overlay, Qt::Key_Escape); // nothing shown: nothing to end
    EXPECT_EQ(ended.count(), 1);

    // Shows the crosshair again, so that the focus change below has a scrub to end and ended is
    // emitted a second time.
    QTest::keyClick(overlay, Qt::Key_End);
    EXPECT_EQ(index.last().at(0).toLongLong(), 100);
    after->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ended.count(), 2);
    EXPECT_FALSE(overlay->shownIndex());
}
