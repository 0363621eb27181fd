// What waits for the window's first frame: the work handed to
// afterFirstFrame, and the dive list's loads while they are held for it.
#include "ui/util/first_frame.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

#include "support/qt/run_task.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_test_log.h"

namespace kb::ui {
namespace {

using test::runQueuedWork;
using test::spinUntil;

// Nothing runs before the window has painted, however long the event loop
// turns; it runs once the first frame is done, and later asks run at the
// next turn. Work whose context went first never runs.
TEST(FirstFrameTest, WorkWaitsForTheWindowsFirstFrameAndNotForItsContextsEnd)
{
    QWidget window;
    window.resize(320, 200);
    int early = 0;
    int orphaned = 0;
    afterFirstFrame(window, window, [&] { ++early; });
    {
        auto gone = std::make_unique<QObject>();
        afterFirstFrame(window, *gone, [&] { ++orphaned; });
    }
    ASSERT_TRUE(runQueuedWork());
    EXPECT_EQ(early, 0);
    EXPECT_FALSE(firstFramePainted(window));

    window.show();
    ASSERT_TRUE(spinUntil([&] { return early == 1; }));
    EXPECT_TRUE(firstFramePainted(window));

    int late = 0;
    afterFirstFrame(window, window, [&] { ++late; });
    EXPECT_EQ(late, 0) << "runs from the event loop, not inside the call";
    ASSERT_TRUE(spinUntil([&] { return late == 1; }));
    ASSERT_TRUE(runQueuedWork());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(orphaned, 0);
}

// A held list says a load is asked for but reads nothing, a change's load
// included; the release reads the whole log once.
TEST(FirstFrameTest, AHeldDiveListReadsNothingUntilReleased)
{
    test::DiveListTestLog log;
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    notifier.holdLoads();
    notifier.startLoad();
    notifier.startCatchUp();
    EXPECT_TRUE(notifier.loading());
    ASSERT_TRUE(runQueuedWork(6));
    EXPECT_EQ(notifier.fullReads(), 0);
    EXPECT_EQ(notifier.publishCount(), 0);
    EXPECT_TRUE(notifier.loading());

    notifier.releaseLoads();
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    EXPECT_EQ(notifier.fullReads(), 1);
    EXPECT_EQ(notifier.dives().size(), 8U);
}

} // namespace
} // namespace kb::ui
