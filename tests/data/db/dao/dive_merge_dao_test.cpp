/*
 * Checks how dives are joined into merge groups, one dive_merge_links row per dive, and how those
 * rows reach the upload queue. The group id depends on the set of dives alone, so merging the same
 * dives again leads back to the same group and the same rows. Unmerging marks rows as deleted and
 * a later merge revives them. Where timing matters, a test moves nowMs by hand, so created_at and
 * updated_at show which step wrote a row; clearing the queue between steps lets a check see one
 * step by itself.
 */
#include "data/db/dao/dive_merge_dao.h"

#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dao_test_support.h"
#include "data/db/sync/sync_watch.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;
using testing::ThrowsMessage;
using testing::UnorderedElementsAre;

// sha256("merge:a:b") = bee3a050f1192081adfb5cfdd310643a4bcc3b1ca92d8b7147779233ae4d2136
constexpr const char* kGroupAB = "bee3a050f1192081adfb5cfdd310643a";

class DiveMergeDaoTest : public test::DaoTestBase {
protected:
    [[nodiscard]] SqlRow link(const std::string& id)
    {
        // Reads the row whether or not it is marked deleted, unlike getActiveLinks, so the tests
        // can inspect unmerged dives too.
        return sync->get("SELECT * FROM dive_merge_links WHERE id = ?", {id});
    }

    DiveMergeDao dao{*sync, session, clock};
};

TEST_F(DiveMergeDaoTest, GroupIdIsTheSameForAnyOrderOfTheSameDives)
{
    // The constant is the first 32 of the 64 hex digits quoted above.
    EXPECT_EQ(generateMergeGroupId({"b", "a"}), kGroupAB);
    EXPECT_EQ(generateMergeGroupId({"a", "b"}), kGroupAB);
    EXPECT_NE(generateMergeGroupId({"a", "c"}), kGroupAB);
}

TEST_F(DiveMergeDaoTest, MergeInsertsOneLinkPerDive)
{
    // Listed as b, a on purpose: the queue check below can then tell the caller's order from a
    // sorted one.
    const std::vector<std::string> ids{"b", "a"};
    EXPECT_EQ(dao.mergeDives(ids), kGroupAB);
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        const SqlRow row = link(id);
        EXPECT_EQ(row.text("group_id"), kGroupAB);
        EXPECT_EQ(row.text("owner_id"), "user-1");
        EXPECT_EQ(row.integer("created_at"), kStartMs);
        EXPECT_EQ(row.integer("updated_at"), kStartMs);
        EXPECT_TRUE(row.isNull("deleted_at"));
        EXPECT_EQ(row.integer("version"), 1);
        EXPECT_EQ(row.integer("sync_status"), 0);
    }
    // Rows are written in the order of the list, although the group id ignores that order.
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"PUT", "dive_merge_links", "b"}, QueuedChange{"PUT", "dive_merge_links", "a"}));
    EXPECT_THAT(dao.getActiveLinks(), UnorderedElementsAre(MergeLink{"a", kGroupAB}, MergeLink{"b", kGroupAB}));
}

TEST_F(DiveMergeDaoTest, RemergingMovesADiveToTheNewGroup)
{
    const std::vector<std::string> first{"a", "b"};
    const std::vector<std::string> second{"b", "c"};
    const std::string groupAB = dao.mergeDives(first);
    nowMs += 1000;
    const std::string groupBC = dao.mergeDives(second);
    EXPECT_NE(groupBC, groupAB);
    EXPECT_EQ(groupBC, generateMergeGroupId({"c", "b"}));

    // Dive a is not in the second merge, so its row is untouched and it stays an active link, now
    // alone in the old group.
    EXPECT_EQ(link("a").text("group_id"), groupAB);
    EXPECT_EQ(link("a").integer("version"), 1);
    EXPECT_EQ(link("b").text("group_id"), groupBC);
    // The existing row of b is updated in place: version goes from 1 to 2 and created_at keeps the
    // time of the first merge.
    EXPECT_EQ(link("b").integer("version"), 2);
    EXPECT_EQ(link("b").integer("created_at"), kStartMs);
    EXPECT_EQ(link("b").integer("updated_at"), kStartMs + 1000);
    EXPECT_EQ(link("c").integer("version"), 1);
    EXPECT_THAT(dao.getActiveLinks(),
                UnorderedElementsAre(MergeLink{"a", groupAB}, MergeLink{"b", groupBC}, MergeLink{"c", groupBC}));
}

TEST_F(DiveMergeDaoTest, UnmergeKeepsTheOwnerAndAMergeAfterItRevivesTheSameRows)
{
    const std::vector<std::string> ids{"a", "b"};
    const std::string group = dao.mergeDives(ids);
    // Gives b a missing version and another sync_status, so the steps below show how unmerge
    // counts from NULL and that a merge sets the status back to 0.
    sync->execute("UPDATE dive_merge_links SET sync_status = 2, version = NULL WHERE id = 'b'");

    session.signOut();
    nowMs += 1000;
    clearQueue();
    dao.unmerge(group);
    EXPECT_TRUE(dao.getActiveLinks().empty());
    EXPECT_THAT(queue(),
                UnorderedElementsAre(QueuedChange{"PATCH", "dive_merge_links", "a"},
                                     QueuedChange{"PATCH", "dive_merge_links", "b"}));
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(link(id).integer("deleted_at"), kStartMs + 1000);
        EXPECT_EQ(link(id).integer("updated_at"), kStartMs + 1000);
        EXPECT_EQ(link(id).text("owner_id"), "user-1");
    }
    EXPECT_EQ(link("a").integer("version"), 2);
    EXPECT_EQ(link("b").integer("version"), 1); // NULL counted as 0

    // A second unmerge finds no live member and changes nothing.
    clearQueue();
    nowMs += 1000;
    dao.unmerge(group);
    // A group id that matches no row is accepted without an error and without a write.
    dao.unmerge("no-such-group");
    EXPECT_EQ(link("a").integer("version"), 2);
    EXPECT_EQ(link("a").integer("deleted_at"), kStartMs + 1000);
    EXPECT_TRUE(queue().empty());

    session.signIn("user-2");
    nowMs += 1000;
    // Reviving takes the owner signed in now, where unmerge left user-1 in place.
    EXPECT_EQ(dao.mergeDives(std::vector<std::string>{"b", "a"}), group);
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        const SqlRow row = link(id);
        EXPECT_TRUE(row.isNull("deleted_at"));
        EXPECT_EQ(row.text("owner_id"), "user-2");
        EXPECT_EQ(row.integer("sync_status"), 0);
        EXPECT_EQ(row.integer("created_at"), kStartMs);
        // Three steps of 1000 ms lie between the first merge and this one, and the second unmerge
        // wrote nothing.
        EXPECT_EQ(row.integer("updated_at"), kStartMs + 3000);
    }
    EXPECT_EQ(link("a").integer("version"), 3);
    EXPECT_EQ(link("b").integer("version"), 2);
    // Still two rows: the deleted ones were reused, not joined by new ones.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_merge_links"), 2);
}

TEST_F(DiveMergeDaoTest, EmptyListFailsAndWritesNothing)
{
    EXPECT_THAT([&] { (void)dao.mergeDives({}); },
                ThrowsMessage<std::invalid_argument>(testing::StrEq("diveIds must not be empty")));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_merge_links"), 0);
    EXPECT_TRUE(queue().empty());
}

TEST_F(DiveMergeDaoTest, ADiveNamedTwiceCountsOnce)
{
    const std::vector<std::string> ids{"a", "b", "a"};
    EXPECT_EQ(dao.mergeDives(ids), kGroupAB);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_merge_links"), 2);
}

TEST_F(DiveMergeDaoTest, LongListsAreLookedUpInChunksInsideOneTransaction)
{
    // A dive linked before, far past the first chunk, must be found and
    // re-pointed rather than inserted a second time.
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) {
        ids.push_back("d" + std::to_string(10000 + i));
    }
    // Links ids[1100], which is d11100, to a dive outside the long list, so its first group
    // differs from the one made next.
    const std::vector<std::string> earlier{ids[1100], "z"};
    (void)dao.mergeDives(earlier);
    clearQueue();

    const std::string group = dao.mergeDives(ids);
    EXPECT_EQ(link(ids[1100]).text("group_id"), group);
    EXPECT_EQ(link(ids[1100]).integer("version"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_merge_links WHERE group_id = ?", {group}), 1200);
    // 1199 inserts and one update, with one queue entry for each dive.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM ps_crud"), 1200);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT tx_id) AS n FROM ps_crud"), 1);
}

TEST_F(DiveMergeDaoTest, FailureRollsBackEveryWriteOfTheMerge)
{
    const std::vector<std::string> ids{"a", "b", "c"};
    // The upload queue refuses the third dive's insert: the two before it
    // must go too, and a link stored earlier stays.
    sync->execute("INSERT INTO dive_merge_links (id, group_id, version) VALUES ('keep', 'g0', 1)");
    clearQueue();
    // A TEMP trigger exists only on the connection that created it. It lets a and b into the queue
    // and aborts on c, so the failure comes in the middle of the merge.
    sync->execute("CREATE TEMP TRIGGER refuse_c BEFORE INSERT ON ps_crud "
                  "WHEN json_extract(NEW.data, '$.id') = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW((void)dao.mergeDives(ids), SqlStatementError);
    sync->execute("DROP TRIGGER refuse_c");
    // Only the row named keep is left.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_merge_links"), 1);
    EXPECT_TRUE(queue().empty());
}

TEST_F(DiveMergeDaoTest, WatchTicksOnListenAndOncePerCommittedWrite)
{
    auto watch = dao.watchChanges();
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    // Three throttle periods leave time for a surplus tick to show before the count is checked.
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 1); // on listen, without any change

    const std::string group = dao.mergeDives(std::vector<std::string>{"a", "b"});
    // Waits for the second tick, then pauses and counts again: two rows written in one commit give
    // one tick, not two.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 2);

    dao.unmerge(group);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 2000));

    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 3);
}

} // namespace
} // namespace kb::db
