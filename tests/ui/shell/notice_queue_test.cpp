#include "ui/shell/notice_queue.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kb::ui {
namespace {

using Notice = NoticeQueue::Notice;

const Notice kOverwrite{QStringLiteral("The label of this cylinder was changed meanwhile"), 8000, 6000, QString()};
const Notice kSync{QStringLiteral("Pushed 1 dive to Subsurface"), 6000, 6000, QString()};
const Notice kDeleted{QStringLiteral("This cell was deleted meanwhile"), 8000, 6000, QString()};

// A notice shows at once when the place is free or its notice has been
// read; before that, notices wait in the order they came and each shows in
// turn, read before the next.
TEST(NoticeQueueTest, NoticesWaitForTheShownOneToBeReadAndComeInTurn)
{
    NoticeQueue queue;
    QSignalSpy changes(&queue, &NoticeQueue::changed);
    EXPECT_EQ(queue.offer(kOverwrite), kOverwrite);
    EXPECT_FALSE(queue.shownRead());
    EXPECT_EQ(queue.offer(kSync), std::nullopt);
    EXPECT_EQ(queue.offer(kDeleted), std::nullopt);
    EXPECT_EQ(queue.waiting(), (std::deque<Notice>{kSync, kDeleted}));
    EXPECT_EQ(queue.shown(), kOverwrite);

    EXPECT_EQ(queue.readingDone(), kSync);
    EXPECT_EQ(queue.shown(), kSync);
    EXPECT_FALSE(queue.shownRead());
    // Closed by the diver before its time: the next comes at once.
    EXPECT_EQ(queue.gone(), kDeleted);
    // Read with nothing waiting: it stays, and the next one replaces it at once.
    EXPECT_EQ(queue.readingDone(), std::nullopt);
    EXPECT_EQ(queue.shown(), kDeleted);
    EXPECT_TRUE(queue.shownRead());
    EXPECT_EQ(queue.offer(kSync), kSync);
    EXPECT_EQ(queue.gone(), std::nullopt);
    EXPECT_EQ(queue.shown(), std::nullopt);
    EXPECT_TRUE(queue.waiting().empty());
    EXPECT_GE(changes.count(), 7);
}

// The very text shown or waiting is read once; a reading time reported
// with nothing shown changes nothing.
TEST(NoticeQueueTest, ATextShownOrWaitingIsNotQueuedAgain)
{
    NoticeQueue queue;
    EXPECT_EQ(queue.readingDone(), std::nullopt);
    EXPECT_FALSE(queue.shownRead());
    ASSERT_TRUE(queue.offer(kOverwrite));
    EXPECT_EQ(queue.offer(kOverwrite), std::nullopt);
    EXPECT_EQ(queue.offer(kSync), std::nullopt);
    EXPECT_EQ(queue.offer(Notice{kSync.text, 9000, 7000, QString()}), std::nullopt);
    EXPECT_EQ(queue.waiting().size(), 1u);
    EXPECT_EQ(queue.readingDone(), kSync);
    EXPECT_EQ(queue.gone(), std::nullopt);
}


// The next sync's result makes the last one's stale: it takes its place at
// once, shown or waiting, and keeps that place in the turn.
TEST(NoticeQueueTest, ANoticeOfTheSameKeyTakesTheStaleOnesPlace)
{
    const Notice pushed{QStringLiteral("Pushed 8 dives to Subsurface"), 6000, 6000, QStringLiteral("sync")};
    const Notice upToDate{QStringLiteral("Already up-to-date with Subsurface"), 6000, 6000, QStringLiteral("sync")};
    NoticeQueue queue;
    ASSERT_TRUE(queue.offer(pushed));
    EXPECT_EQ(queue.offer(upToDate), upToDate);
    EXPECT_EQ(queue.shown(), upToDate);

    ASSERT_EQ(queue.gone(), std::nullopt);
    ASSERT_TRUE(queue.offer(kOverwrite));
    EXPECT_EQ(queue.offer(pushed), std::nullopt);
    EXPECT_EQ(queue.offer(kDeleted), std::nullopt);
    EXPECT_EQ(queue.offer(upToDate), std::nullopt);
    EXPECT_EQ(queue.waiting(), (std::deque<Notice>{upToDate, kDeleted}));
    // Notices of their own never make each other stale.
    EXPECT_EQ(queue.offer(Notice{QStringLiteral("another"), 6000, 6000, QString()}), std::nullopt);
    EXPECT_EQ(queue.waiting().size(), 3u);
}

} // namespace
} // namespace kb::ui
