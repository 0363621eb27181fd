/*
 * Covers the shared rules for reading and writing synced rows: splitting id lists for SQL, JSON
 * list columns, sync status, owner and change watches. Pure helpers are called directly on values;
 * the rest runs on the base fixture's database and session. List and status columns are read
 * leniently, giving an empty list or a clamped value, while wrong arguments from calling code
 * throw. The watch tests need the event loop to run and count ticks over several throttle windows.
 */
#include "data/db/dao/synced_row_rules.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dao_test_support.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/sync_watch.h"
#include "util/json.h"

namespace kb::db {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(SyncedRowRulesTest, PlaceholdersAndChunks)
{
    EXPECT_EQ(placeholderList(0), "");
    EXPECT_EQ(placeholderList(1), "?");
    EXPECT_EQ(placeholderList(3), "?,?,?");

    // 1001 ids are one more than two full chunks of 500, so the last chunk of one shows that the
    // remainder is passed on. An empty list gives no call at all.
    std::vector<std::string> ids(1001, "x");
    std::vector<std::size_t> sizes;
    forEachIdChunk(ids, [&](std::span<const std::string> chunk) { sizes.push_back(chunk.size()); });
    EXPECT_THAT(sizes, ElementsAre(500, 500, 1));
    sizes.clear();
    forEachIdChunk({}, [&](std::span<const std::string> chunk) { sizes.push_back(chunk.size()); });
    EXPECT_THAT(sizes, IsEmpty());
}

TEST(SyncedRowRulesTest, EpochSecondsRoundTowardZero)
{
    EXPECT_EQ(epochSecondsOf(1718000000999), 1718000000);
    // Division drops the fraction: -1.5 s becomes -1, where flooring would give -2.
    EXPECT_EQ(epochSecondsOf(-1500), -1);
}

TEST(SyncedRowRulesTest, ListColumnsWriteEmptyAsNull)
{
    EXPECT_TRUE(isNull(jsonListColumn(util::Json::array())));
    EXPECT_EQ(std::get<std::string>(jsonListColumn(util::Json::array({"a", "b"}))), R"(["a","b"])");
    // An object is a caller's mistake and throws, unlike unreadable stored data, which reads as
    // empty.
    EXPECT_THROW((void)jsonListColumn(util::Json::object()), std::invalid_argument);
}

struct StringListCase {
    const char* name;
    SqlValue stored;
    std::vector<std::string> expected;
};

TEST(SyncedRowRulesTest, StringListsReadLeniently)
{
    // A list encoded twice is unwrapped: the JSON string is decoded to a text, which is parsed
    // again. Other values that are not an array of strings give an empty list, and a single number
    // among the texts empties it as a whole.
    const std::vector<StringListCase> cases{
        {"null", std::monostate{}, {}},
        {"array", std::string(R"(["a","b"])"), {"a", "b"}},
        {"array_in_a_json_string", std::string(R"("[\"a\",\"b\"]")"), {"a", "b"}},
        {"empty_array", std::string("[]"), {}},
        {"object", std::string(R"({"a":1})"), {}},
        {"number", std::string("5"), {}},
        {"not_json", std::string("a, b"), {}},
        {"json_string_not_json", std::string(R"("a, b")"), {}},
        {"number_among_texts", std::string(R"(["a",1])"), {}},
        {"integer_column", std::int64_t{3}, {}},
    };
    for (const StringListCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeStringList(c.stored), c.expected);
    }
}

// A weight item as annotations store it: "weight_kg" required, "description"
// optional.
struct Weight {
    double kg = 0;
    std::string description;
    bool operator==(const Weight&) const = default;
};

// Throws when weight_kg is missing or not a number, which is what makes decodeObjectList give up
// on the list.
Weight readWeight(const util::Json& object)
{
    return Weight{util::requireDouble(object, "weight_kg"), object.value("description", std::string())};
}

TEST(SyncedRowRulesTest, ObjectListsSkipNonObjectsAndEmptyOnAnUnreadableObject)
{
    const auto decode = [](const char* text) { return decodeObjectList<Weight>(std::string(text), readWeight); };
    EXPECT_THAT(decode(R"([{"weight_kg":2,"description":"belt"},{"weight_kg":1.5}])"),
                ElementsAre(Weight{2.0, "belt"}, Weight{1.5, ""}));
    // An element that is no object is skipped and the others stay, but an object the reader
    // refuses empties the list, even after a good one: the 2 kg weight before "heavy" is lost too.
    EXPECT_THAT(decode(R"([3,{"weight_kg":2}])"), ElementsAre(Weight{2.0, ""}));
    EXPECT_THAT(decode(R"([{"description":"no weight"}])"), IsEmpty());
    EXPECT_THAT(decode(R"([{"weight_kg":2},{"weight_kg":"heavy"}])"), IsEmpty());
    EXPECT_THAT(decode(R"({"weight_kg":2})"), IsEmpty());
    EXPECT_THAT(decodeObjectList<Weight>(std::monostate{}, readWeight), IsEmpty());
}

// googletest does not allow TEST and TEST_F in one suite, so the tests that need the database get
// a fixture name of their own.
class SyncedRowRulesDbTest : public test::DaoTestBase { };

TEST_F(SyncedRowRulesDbTest, SyncStatusIsClampedAndNullIsSynced)
{
    struct Case {
        SqlValue stored;
        model::SyncStatus expected;
    };
    const std::vector<Case> cases{
        {std::monostate{}, model::SyncStatus::synced},  {std::int64_t{0}, model::SyncStatus::synced},
        {std::int64_t{1}, model::SyncStatus::pending},  {std::int64_t{2}, model::SyncStatus::conflict},
        {std::int64_t{3}, model::SyncStatus::conflict}, {std::int64_t{99}, model::SyncStatus::conflict},
        {std::int64_t{-1}, model::SyncStatus::synced}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Selecting a bound value under the column's name gives a row to read without storing one.
        // Values below 0 clamp to synced, those above 2 to conflict.
        const SqlRow row = sync->get("SELECT ? AS sync_status", {cases[i].stored});
        EXPECT_EQ(readSyncStatus(row), cases[i].expected);
    }
}

TEST_F(SyncedRowRulesDbTest, OwnerFollowsTheSession)
{
    EXPECT_EQ(std::get<std::string>(ownerIdValue(session)), "user-1");
    session.signOut();
    EXPECT_TRUE(isNull(ownerIdValue(session)));
}

TEST_F(SyncedRowRulesDbTest, WatchChangesTicksOnListenThenOncePerCommitBurst)
{
    auto watch = watchChanges(*sync, "cylinders");
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 1);

    // A burst of commits gives at most one tick per throttle window (on a
    // busy machine the burst may span more than one window); a soft-deleted
    // row counts as a change like any other.
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 10; ++i) {
        sync->execute("INSERT INTO cylinders (id, deleted_at) VALUES (?, 5)", {"c" + std::to_string(i)});
    }
    const qint64 burstMs = burst.elapsed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    QTest::qWait(4 * SyncWatch::kThrottleMs);
    const qsizetype afterBurst = ticks.count();
    // One tick belongs to listening, hence the minus one. A burst lasting two and a half windows
    // may tick three times: 2 + 1.
    EXPECT_LE(afterBurst - 1, burstMs / SyncWatch::kThrottleMs + 1);
    // A burst this short must come out as one tick after the listening one.
    if (burstMs < SyncWatch::kThrottleMs / 2) {
        EXPECT_EQ(afterBurst, 2);
    }

    sync->execute("INSERT INTO dives (id) VALUES ('elsewhere')");
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), afterBurst);

    // A table name cannot be bound as an SQL parameter, so a name that is not a synced table is
    // refused, and the message repeats it in full.
    EXPECT_THAT([&] { (void)watchChanges(*sync, "cylinders; DROP TABLE dives"); },
                testing::ThrowsMessage<std::invalid_argument>(
                    testing::StrEq("not a synced table: cylinders; DROP TABLE dives")));
}

// One watch over several tables: a commit that writes two of them ticks it
// once (a watch per table would tick each), a table outside it none.
TEST_F(SyncedRowRulesDbTest, OneWatchOfSeveralTablesTicksOncePerCommit)
{
    const std::vector<std::string_view> tables{"dives", "dive_annotations", "dive_merge_links"};
    auto watch = watchChanges(*sync, tables);
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    ASSERT_EQ(ticks.count(), 1);

    sync->writeTransaction([](SyncWriteContext& tx) {
        tx.execute("INSERT INTO dives (id) VALUES ('d1')");
        tx.execute("INSERT INTO dive_annotations (id, dive_id) VALUES ('a1', 'd1')");
    });
    // Reaching 2 is not enough: a separate tick for the other table could come later, so the count
    // is read again after four windows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() == 2; }, 2000));
    QTest::qWait(4 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 2);

    sync->execute("INSERT INTO dive_merge_links (id, group_id) VALUES ('d1', 'g1')");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() == 3; }, 2000));
    sync->execute("INSERT INTO cylinders (id) VALUES ('c1')");
    QTest::qWait(4 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 3);

    // One unknown name refuses the whole list, even next to a valid one.
    const std::vector<std::string_view> withBadName{"dives", "dives; DROP TABLE cylinders"};
    EXPECT_THAT([&] { (void)watchChanges(*sync, withBadName); },
                testing::ThrowsMessage<std::invalid_argument>(
                    testing::StrEq("not a synced table: dives; DROP TABLE cylinders")));
    EXPECT_THROW((void)watchChanges(*sync, std::span<const std::string_view>{}), std::invalid_argument);
}

} // namespace
} // namespace kb::db
