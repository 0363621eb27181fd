#include "ui/shell/notice_queue.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kb::ui {
namespace {

using Notice = NoticeQueue::Notice;

const Notice kQueuedOverwrite{QStringLiteral("The label of this cylinder was changed meanwhile"), 8000, 6000, QString()};
const Notice kQueuedSync{QStringLiteral("Pushed 1 dive to Subsurface"), 6000, 6000, QString()};
const Notice kQueuedDeleted{QStringLiteral("This cell was deleted meanwhile"), 8000, 6000, QString()};

// A notice shows at once when the place is free or its notice has been
// read; before that, notices wait in the order they came and each shows in
// turn, read before the next.
TEST(NoticeQueueTest, NoticesWaitForTheShownOneToBeReadAndComeInTurn)
{
    NoticeQueue queue;
    QSignalSpy changes(&queue, &NoticeQueue::changed);
    EXPECT_EQ(queue.offer(kQueuedOverwrite), kQueuedOverwrite);
    EXPECT_FALSE(queue.shownRead());
    EXPECT_EQ(queue.offer(kQueuedSync), std::nullopt);
    EXPECT_EQ(queue.offer(kQueuedDeleted), std::nullopt);
    EXPECT_EQ(queue.waiting(), (std::deque<Notice>{kQueuedSync, kQueuedDeleted}));
    EXPECT_EQ(queue.shown(), kQueuedOverwrite);

    EXPECT_EQ(queue.readingDone(), kQueuedSync);
    EXPECT_EQ(queue.shown(), kQueuedSync);
    EXPECT_FALSE(queue.shownRead());
    // Closed by the diver before its time: the next comes at once.
    EXPECT_EQ(queue.gone(), kQueuedDeleted);
    // Read with nothing waiting: it stays, and the next one replaces it at once.
    EXPECT_EQ(queue.readingDone(), std::nullopt);
    EXPECT_EQ(queue.shown(), kQueuedDeleted);
    EXPECT_TRUE(queue.shownRead());
    EXPECT_EQ(queue.offer(kQueuedSync), kQueuedSync);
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
    ASSERT_TRUE(queue.offer(kQueuedOverwrite));
    EXPECT_EQ(queue.offer(kQueuedOverwrite), std::nullopt);
    EXPECT_EQ(queue.offer(kQueuedSync), std::nullopt);
    EXPECT_EQ(queue.offer(Notice{kQueuedSync.text, 9000, 7000, QString()}), std::nullopt);
    EXPECT_EQ(queue.waiting().size(), 1u);
    EXPECT_EQ(queue.readingDone(), kQueuedSync);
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
    ASSERT_TRUE(queue.offer(kQueuedOverwrite));
    EXPECT_EQ(queue.offer(pushed), std::nullopt);
    EXPECT_EQ(queue.offer(kQueuedDeleted), std::nullopt);
    EXPECT_EQ(queue.offer(upToDate), std::nullopt);
    EXPECT_EQ(queue.waiting(), (std::deque<Notice>{upToDate, kQueuedDeleted}));
    // Notices of their own never make each other stale.
    EXPECT_EQ(queue.offer(Notice{QStringLiteral("another"), 6000, 6000, QString()}), std::nullopt);
    EXPECT_EQ(queue.waiting().size(), 3u);
}

} // namespace
} // namespace kb::ui
