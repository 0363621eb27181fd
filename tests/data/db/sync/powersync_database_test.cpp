/*
 * Runs the local SQLite replica against a real file in a temporary directory and checks its
 * schema, the upgrade of older files, the upload queue in ps_crud, transactions, watches and the
 * Subsurface facts kept beside the synced tables. The tests write through the database, then read
 * back the rows, the JSON entries of the queue, or the number of changed signals that a spy has
 * counted. Watch signals arrive through the Qt event loop, so a test has to let the loop run
 * before it counts. Tests of ticks usually wait for a watch's first tick before making the change
 * they are about, and their later counts include it.
 */
#include "data/db/sync/powersync_database.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/db/dao/subsurface_dive_facts_dao.h"
#include "data/db/dao/subsurface_site_facts_dao.h"
#include "data/db/sync/powersync_schema.h"
#include "support/temp_dir.h"
#include "util/digest.h"

namespace kb::db {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// GoogleTest builds a new fixture for each test, so the file, the queue and the transaction ids
// start afresh and no test sees the rows of another.
class PowerSyncDatabaseTest : public testing::Test {
protected:
    // Gives the raw JSON text of the queued changes, oldest first. Comparing the text as a whole
    // also pins the order of the keys and the way numbers are written.
    [[nodiscard]] std::vector<std::string> queue()
    {
        std::vector<std::string> out;
        for (const SqlRow& row : db->getAll("SELECT data FROM ps_crud ORDER BY id")) {
            out.push_back(row.text("data"));
        }
        return out;
    }

    // Leaving out the owner binds NULL, the state of a row written while signed out. The other
    // values are fixed so that tests can spell out the queued JSON literally; the id is the
    // primary key, so one test cannot insert the same id twice without deleting it.
    void insertLink(const std::string& id, const SqlValue& owner = std::monostate{})
    {
        db->execute("INSERT INTO dive_merge_links (id, owner_id, group_id, created_at, updated_at, deleted_at, "
                    "version, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {id, owner, std::string("g1"), std::int64_t{1000}, std::int64_t{1000}, std::monostate{},
                     std::int64_t{1}, std::int64_t{0}});
    }

    /// Puts in place of the database a file an earlier release made: the
    /// statements `sql` run on an empty one.
    void replaceWithFileOf(const char* sql)
    {
        // The handle has to be closed before its files go, and the -wal and -shm files have to go
        // too, since they belong to the old database and must not sit beside a new one. Afterwards
        // db is null: the calling test must open the file again before using it.
        db.reset();
        for (const char* name : {"powersync.db", "powersync.db-wal", "powersync.db-shm"})
            std::filesystem::remove(dir.file(name));
        // A plain SQLite handle is used because openPowerSyncDatabase would create the current
        // schema, and the file would no longer look old.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("powersync.db").string().c_str(), &raw), SQLITE_OK);
        // The result is kept and checked after the close, because a failing ASSERT returns at once
        // and would leave the handle open. That return leaves this helper alone, not the test,
        // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        const int made = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        ASSERT_EQ(made, SQLITE_OK);
    }

    // The directory must be declared before the database: the initializer of db uses it, and
    // members are destroyed in reverse order, so the database is closed before its directory goes.
    test::TempDir dir;
    std::shared_ptr<PowerSyncDatabase> db = openPowerSyncDatabase(dir.file("powersync.db"));
};

// Walks the schema list and compares it with what SQLite reports about the new file, so a column
// added to the list but not created, or created in another order, fails here under the table's
// name.
TEST_F(PowerSyncDatabaseTest, MissingFileIsCreatedWithFourteenEmptyTablesInSchemaOrder)
{
    EXPECT_TRUE(std::filesystem::exists(dir.file("powersync.db")));
    EXPECT_EQ(db->get("PRAGMA journal_mode").text("journal_mode"), "wal");
    ASSERT_EQ(powerSyncSchema().size(), 14u);
    for (const SyncTableSchema& table : powerSyncSchema()) {
        SCOPED_TRACE(std::string(table.name));
        const std::string name(table.name);
        EXPECT_EQ(db->get("SELECT COUNT(*) AS n FROM " + name).integer("n"), 0);
        const SqlRows info = db->getAll("SELECT name, type, pk FROM pragma_table_info(?)", {name});
        // The id column is not in the schema's column list, hence the one extra. It comes first,
        // so column i of the list is row i + 1 of the table info.
        ASSERT_EQ(info.size(), table.columns.size() + 1);
        EXPECT_EQ(info[0].text("name"), "id");
        EXPECT_EQ(info[0].text("type"), "TEXT");
        EXPECT_EQ(info[0].integer("pk"), 1);
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            EXPECT_EQ(info[i + 1].text("name"), table.columns[i].name);
            EXPECT_EQ(info[i + 1].text("type"), sqlTypeName(table.columns[i].type));
            EXPECT_EQ(info[i + 1].integer("pk"), 0);
        }
        // Replication knows no index; the local indexes are the replica's own.
        const SqlRows indexes = db->getAll("SELECT name FROM pragma_index_list(?) WHERE origin != 'pk'", {name});
        // The query above leaves out indexes of origin 'pk', which SQLite makes itself for a TEXT
        // primary key. A table without an entry in this map must therefore report no index at all,
        // and a new local index needs an entry here.
        static const std::map<std::string, std::string> kLocalIndexes = {
            {"dives", "dives_by_start_time"},
            {"dive_annotations", "dive_annotations_by_dive"},
            {"dive_cylinders", "dive_cylinders_by_dive"},
            {"dive_attachments", "dive_attachments_by_parent"},
        };
        if (const auto local = kLocalIndexes.find(name); local != kLocalIndexes.end()) {
            ASSERT_EQ(indexes.size(), 1u) << name;
            EXPECT_EQ(indexes[0].text("name"), local->second);
        } else {
            EXPECT_EQ(indexes.size(), 0u) << name;
        }
    }
    // The bookkeeping the reset of local data deletes from.
    for (const char* table : {"ps_crud", "ps_oplog", "ps_buckets", "ps_data__dives", "ps_data__gas_analyses"}) {
        // A missing table would make the query throw, so a count of zero shows both that the table
        // exists and that it is empty.
        EXPECT_EQ(db->get(std::string("SELECT COUNT(*) AS n FROM ") + table).integer("n"), 0) << table;
    }
}

TEST_F(PowerSyncDatabaseTest, ColumnsOutsideATablesListAreUnknown)
{
    // The messages are SQLite's own wording and are compared in full, so the error must carry that
    // text without a prefix or the statement added to it.
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT created_at FROM dives", "no such column: created_at"},
        {"SELECT updated_at FROM dives", "no such column: updated_at"},
        {"SELECT deleted_at FROM dive_samples", "no such column: deleted_at"},
        {"SELECT raw_blob FROM dives", "no such column: raw_blob"},
    };
    for (const auto& [sql, message] : cases) {
        EXPECT_THAT([&] { (void)db->getAll(sql); }, ThrowsMessage<SqlStatementError>(testing::StrEq(message))) << sql;
    }
}

// A missing owner does not keep a write out of the queue. The PUT entry carries the columns of the
// row in table order, those that are NULL included, while the id stands beside data and not in it.
TEST_F(PowerSyncDatabaseTest, WriteWhileSignedOutStoresNullOwnerAndIsQueuedAsPut)
{
    insertLink("dive-a");
    const SqlRow row = db->get("SELECT * FROM dive_merge_links WHERE id = ?", {std::string("dive-a")});
    EXPECT_TRUE(row.isNull("owner_id"));
    EXPECT_THAT(
        queue(),
        testing::ElementsAre(R"({"op":"PUT","type":"dive_merge_links","id":"dive-a","data":{"owner_id":null,)"
                             R"("group_id":"g1","created_at":1000,"updated_at":1000,"deleted_at":null,"version":1,)"
                             R"("sync_status":0}})"));
}

TEST_F(PowerSyncDatabaseTest, UpdatesQueueTheChangedColumnsAndDeletesQueueNoData)
{
    // Columns the statement does not name, such as notes and bailout_order, are still part of the
    // PUT entry, as null.
    db->execute("INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar, version) "
                "VALUES ('c1', 'Left', 'bailout', 11.1, 232, 1)");
    // The patch is made by comparing values, not by looking at which columns the statement names:
    // label and volume_liters differ, version goes from 1 to 2, but owner_id was NULL already and
    // so stays out. The real 12.0 is queued as 12.0 and not as 12.
    db->execute("UPDATE cylinders SET label = ?, volume_liters = ?, version = version + 1, owner_id = NULL "
                "WHERE id = 'c1'",
                {std::string("Right"), 12.0});
    db->execute("UPDATE cylinders SET label = 'Right' WHERE id = 'c1'");
    db->execute("DELETE FROM cylinders WHERE id = 'c1'");
    EXPECT_THAT(queue(),
                testing::ElementsAre(
                    R"({"op":"PUT","type":"cylinders","id":"c1","data":{"owner_id":null,"label":"Left",)"
                    R"("role":"bailout","bailout_order":null,"volume_liters":11.1,"working_pressure_bar":232,)"
                    R"("notes":null,"created_at":null,"updated_at":null,"deleted_at":null,"version":1,)"
                    R"("sync_status":null}})",
                    R"({"op":"PATCH","type":"cylinders","id":"c1","data":{"label":"Right","volume_liters":12.0,)"
                    R"("version":2}})",
                    // An update that changes nothing is still a change of the row.
                    R"({"op":"PATCH","type":"cylinders","id":"c1","data":{}})",
                    R"({"op":"DELETE","type":"cylinders","id":"c1"})"));
}

TEST_F(PowerSyncDatabaseTest, UpsertAndQuotedKeywordColumnsAreRecorded)
{
    db->execute("INSERT INTO dive_annotations (id, dive_id, \"current\", air_temp_c) VALUES ('d', 'd', 3, 21.5)");
    // The id 'd' exists, so this insert takes its update branch and must be queued as a PATCH of
    // the one column that went from 3 to 4. The air temperature stays 21.5 and is left out. The
    // column name is an SQL keyword and needs its quotes in SQL, but the key in the JSON is the
    // bare name.
    db->execute("INSERT INTO dive_annotations (id, dive_id, \"current\") VALUES ('d', 'd', 4) "
                "ON CONFLICT(id) DO UPDATE SET \"current\" = excluded.\"current\"");
    const std::vector<std::string> entries = queue();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_THAT(entries[0], HasSubstr(R"("current":3,)"));
    EXPECT_THAT(entries[0], HasSubstr(R"("air_temp_c":21.5,)"));
    EXPECT_EQ(entries[1], R"({"op":"PATCH","type":"dive_annotations","id":"d","data":{"current":4}})");
}

TEST_F(PowerSyncDatabaseTest, StatementsOfOneTransactionShareATransactionId)
{
    db->writeTransaction([&](SyncWriteContext& tx) {
        tx.execute("INSERT INTO scrubber_sessions (id) VALUES ('s1')");
        tx.execute("INSERT INTO scrubber_sessions (id) VALUES ('s2')");
    });
    // An execute outside writeTransaction is a transaction of its own, so s3 gets a later id than
    // the one s1 and s2 share.
    db->execute("INSERT INTO scrubber_sessions (id) VALUES ('s3')");
    const SqlRows rows = db->getAll("SELECT tx_id FROM ps_crud ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].integer("tx_id"), rows[1].integer("tx_id"));
    EXPECT_GT(rows[2].integer("tx_id"), rows[1].integer("tx_id"));
}

TEST_F(PowerSyncDatabaseTest, RolledBackTransactionQueuesNothingAndTicksNothing)
{
    auto watch = db->watch("SELECT 1 FROM dives LIMIT 1");
    QSignalSpy spy(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(spy.wait(1000)); // the first tick
    // An exception that leaves the callback undoes both inserts and reaches the caller with its
    // type and text unchanged.
    EXPECT_THAT(
        [&] {
            db->writeTransaction([&](SyncWriteContext& tx) {
                tx.execute("INSERT INTO dives (id, dc_serial) VALUES ('x', 1)");
                tx.execute("INSERT INTO dive_samples (id, sample_count) VALUES ('x', 3)");
                throw std::runtime_error("disk on fire");
            });
        },
        ThrowsMessage<std::runtime_error>(testing::StrEq("disk on fire")));
    // An error of a statement inside the callback takes the same way out as one the callback
    // throws itself.
    EXPECT_THAT(
        [&] { db->writeTransaction([&](SyncWriteContext& tx) { tx.execute("INSERT INTO nowhere VALUES (1)"); }); },
        ThrowsMessage<SqlStatementError>(testing::StrEq("no such table: nowhere")));
    // That no tick comes can only be shown by waiting. Three windows are long enough for a wrongly
    // announced change to be delivered, and the count must still be the 1 of the first tick.
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(db->get("SELECT COUNT(*) AS n FROM dives").integer("n"), 0);
    EXPECT_EQ(db->get("SELECT COUNT(*) AS n FROM dive_samples").integer("n"), 0);
    EXPECT_TRUE(queue().empty());
}

TEST_F(PowerSyncDatabaseTest, WatcherTicksFirstThenOncePerBurstAndOnlyAfterCommit)
{
    auto dives = db->watch("SELECT 1 FROM dives LIMIT 1");
    auto cylinders = db->watch("SELECT 1 FROM cylinders LIMIT 1");
    EXPECT_EQ(dives->tables(), (std::set<std::string, std::less<>>{"dives"}));
    QSignalSpy diveTicks(dives.get(), &SyncWatch::changed);
    QSignalSpy cylinderTicks(cylinders.get(), &SyncWatch::changed);
    ASSERT_TRUE(diveTicks.wait(1000));
    // The first tick of this watch may have come already while the line above waited for the other
    // one. Polling the count accepts that, where a wait on the spy would need a further signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cylinderTicks.count() >= 1; }, 2000));
    EXPECT_EQ(diveTicks.count(), 1);
    EXPECT_EQ(cylinderTicks.count(), 1);
    ASSERT_EQ(dives->rows().size(), 0u);

    // Fifty commits follow one another without the event loop running in between, and must come
    // out as one tick: the count goes from 1 to 2 and stays there over four more windows. The
    // watch on cylinders reads none of the rows written and stays at 1.
    for (int i = 0; i < 50; ++i) {
        db->execute("INSERT INTO dives (id) VALUES (?)", {"d" + std::to_string(i)});
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return diveTicks.count() >= 2; }, 2000));
    QTest::qWait(4 * SyncWatch::kThrottleMs);
    EXPECT_EQ(diveTicks.count(), 2);
    EXPECT_EQ(cylinderTicks.count(), 1);
    // The query's LIMIT 1 holds for rows() as well, so fifty dives still give one row.
    EXPECT_EQ(dives->rows().size(), 1u);

    // Inside an open transaction nothing is announced, however long it runs.
    db->writeTransaction([&](SyncWriteContext& tx) {
        tx.execute("INSERT INTO dives (id) VALUES ('late')");
        // The wait runs the event loop while the transaction is open, so a tick sent at the
        // statement and not at the commit would be delivered here and counted.
        QTest::qWait(3 * SyncWatch::kThrottleMs);
        EXPECT_EQ(diveTicks.count(), 2);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return diveTicks.count() >= 3; }, 2000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(diveTicks.count(), 3);
}

// The first tick comes from the event loop; a commit made before it still
// has a tick of its own after it, with rows that show it.
TEST_F(PowerSyncDatabaseTest, ACommitBeforeTheFirstTickHasATickOfItsOwn)
{
    auto dives = db->watch("SELECT COUNT(*) AS n FROM dives");
    QSignalSpy ticks(dives.get(), &SyncWatch::changed);
    db->execute("INSERT INTO dives (id) VALUES ('early')");
    // Merging the commit into the first tick would leave the count at 1 and let this wait run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    ASSERT_EQ(dives->rows().size(), 1u);
    EXPECT_EQ(dives->rows().front().integer("n"), 1);
}

// A change after a quiet window is told on the event loop's next turn, not
// a window later; one inside the window still waits for its end, so no two
// ticks come within 30 ms.
TEST_F(PowerSyncDatabaseTest, AChangeAfterAQuietWindowTicksAtOnceAndOneInsideWaitsForItsEnd)
{
    auto watch = db->watch("SELECT 1 FROM dives LIMIT 1");
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    // Two windows pass without a change, so the next commit falls outside the window that the
    // first tick opened.
    QTest::qWait(2 * SyncWatch::kThrottleMs);
    db->execute("INSERT INTO dives (id) VALUES ('a')");
    QElapsedTimer sinceTick;
    // One turn of the loop has to deliver the second tick. The timer starts after it, so it runs
    // from slightly later than the tick itself and measures the gap a little short, never too
    // long.
    QCoreApplication::processEvents();
    sinceTick.start();
    EXPECT_EQ(ticks.count(), 2);
    db->execute("INSERT INTO dives (id) VALUES ('b')");
    db->execute("INSERT INTO dives (id) VALUES ('c')");
    QCoreApplication::processEvents();
    // On a slow machine the window may be over by the time the two commits are made, and a third
    // tick would then be right. The count is therefore checked only while less than half a window
    // has passed.
    if (sinceTick.elapsed() < SyncWatch::kThrottleMs / 2) {
        EXPECT_EQ(ticks.count(), 2); // inside the window: not yet
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 2000));
    // The one millisecond of tolerance covers the timer's late start and its rounding to whole
    // milliseconds.
    EXPECT_GE(sinceTick.elapsed(), SyncWatch::kThrottleMs - 1);
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 3); // the two made one tick
}

// A watch that tracks rows names each row a commit wrote (downloaded ones
// too, and those of another thread), until taken; a table cleared outright
// names none, so its follower reads afresh.
TEST_F(PowerSyncDatabaseTest, ATrackingWatchNamesTheRowsCommitsWroteUntilTaken)
{
    // The join is there for the two tables it reads; the rows it would give play no part in this
    // test.
    auto watch = db->watch("SELECT 1 FROM dives d, dive_annotations a LIMIT 1");
    watch->trackChangedRows();
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    db->execute("INSERT INTO dives (id) VALUES ('a'), ('b')");
    // The download writes to both watched tables and also to cylinders, which the watch does not
    // read, so cyl_1 must not be named. The delete of 'a' is a change too, so the id stays named
    // although the row is gone.
    db->applyDownloaded([&](SyncWriteContext& tx) {
        tx.execute("INSERT INTO dive_annotations (id, dive_id) VALUES ('b', 'b')");
        tx.execute("DELETE FROM dives WHERE id = 'a'");
        tx.execute("INSERT INTO cylinders (id) VALUES ('cyl_1')");
    });
    // The join ends the writer's commit before the test goes on, but this thread's event loop has
    // not run since, so the news from the other thread is still to be brought in by the wait
    // below.
    std::thread writer([&] { db->execute("UPDATE dives SET dc_serial = 2 WHERE id = 'b'"); });
    writer.join();
    EXPECT_THROW(db->writeTransaction([&](SyncWriteContext& tx) {
        tx.execute("INSERT INTO dives (id) VALUES ('rolled-back')");
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    ChangedRows taken = watch->takeChangedRows();
    EXPECT_FALSE(taken.unknown);
    // Traced through: the insert names a and b, the delete names a again and the update b again.
    // The set holds each once, and 'rolled-back' is missing because its transaction never
    // committed.
    EXPECT_EQ(taken.of("dives"), (std::set<std::string, std::less<>>{"a", "b"}));
    EXPECT_EQ(taken.of("dive_annotations"), (std::set<std::string, std::less<>>{"b"}));
    EXPECT_TRUE(taken.of("cylinders").empty());
    // Taking hands over the names and leaves nothing behind, so a second take without a commit in
    // between is empty.
    EXPECT_TRUE(watch->takeChangedRows().empty());

    db->disconnectAndClear();
    // The condition takes the changes in order to look at them, so the call that ends the wait has
    // also used them up. A check added after this line would find nothing left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch->takeChangedRows().empty(); }, 2000));
}

// A holder that writes and keeps what it wrote is not ticked by its own
// commit; another writer's change, heard before or after, still ticks.
TEST_F(PowerSyncDatabaseTest, AWriteWithoutEchoTicksNoOneButOtherWritersStillDo)
{
    auto watch = db->watch("SELECT 1 FROM dives LIMIT 1");
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    watch->withoutEcho([&] { db->execute("INSERT INTO dives (id) VALUES ('mine')"); });
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 1);

    // The other thread's commit is complete before the muted write starts, but its tick has not
    // been delivered yet. Muting must not drop a change that is already waiting.
    std::thread writer([&] { db->execute("INSERT INTO dives (id) VALUES ('theirs')"); });
    writer.join();
    watch->withoutEcho([&] { db->execute("INSERT INTO dives (id) VALUES ('mine too')"); });
    ASSERT_TRUE(ticks.wait(1000));
    // The count went from 1 to 2 for the other thread's row; the first muted write had left it at
    // 1.
    EXPECT_EQ(ticks.count(), 2);
}

// The mute is the muted write's own: a commit of another writer inside its
// window is heard, whether it ran on this thread from an event loop the
// write entered (a dialog, an awaited task) or on another thread and its
// news arrived inside the window.
TEST_F(PowerSyncDatabaseTest, AWriteWithoutEchoMutesOnlyItsOwnCommit)
{
    auto watch = db->watch("SELECT 1 FROM dives LIMIT 1");
    watch->trackChangedRows();
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    // Looks by taking, so a later call gives only the ids written since the previous one, and the
    // checks below depend on the order they are made in.
    const auto heard = [&] { return watch->takeChangedRows().of("dives"); };
    using Ids = std::set<std::string, std::less<>>;

    watch->withoutEcho([&] {
        db->execute("INSERT INTO dives (id) VALUES ('mine before')");
        // The timer's callback runs from inside loop.exec(), on the same thread and within the
        // muted call, so neither the thread nor the time can tell its commit from the muted ones.
        // The writes on both sides show that muting holds again once the nested loop has ended.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            db->execute("INSERT INTO dives (id) VALUES ('theirs here')");
            loop.quit();
        });
        loop.exec();
        db->execute("INSERT INTO dives (id) VALUES ('mine after')");
    });
    // The id can be taken before the tick is delivered: names are gathered when this thread
    // commits, while the signal waits for the event loop.
    EXPECT_EQ(heard(), Ids{"theirs here"});
    ASSERT_TRUE(ticks.wait(1000));
    EXPECT_EQ(ticks.count(), 2);

    watch->withoutEcho([&] {
        // The thread has committed and ended before the events are processed, so its news reaches
        // this thread while the muted call is still running. That must not make it count as the
        // holder's own.
        std::thread([&] { db->execute("INSERT INTO dives (id) VALUES ('theirs there')"); }).join();
        QCoreApplication::processEvents();
        // Muting covers an explicit transaction as well as a single execute, as the check below
        // names the other thread's row alone.
        db->writeTransaction([](SyncWriteContext& tx) { tx.execute("INSERT INTO dives (id) VALUES ('mine')"); });
    });
    EXPECT_EQ(heard(), Ids{"theirs there"});
    ASSERT_TRUE(ticks.wait(1000));
    EXPECT_EQ(ticks.count(), 3);

    // Outside any window every commit is heard again.
    db->execute("INSERT INTO dives (id) VALUES ('mine, heard')");
    EXPECT_EQ(heard(), Ids{"mine, heard"});
}

TEST_F(PowerSyncDatabaseTest, WatchFindsEveryTableAJoinReads)
{
    // Both tables are empty, so the names cannot come from rows that were read. The joined table
    // must be among them, or a renamed cylinder would not refresh the query's reader.
    auto watch = db->watch("SELECT d.id, c.label FROM dives d LEFT JOIN cylinders c ON c.id = d.id WHERE d.id = ?",
                           {std::string("x")});
    EXPECT_EQ(watch->tables(), (std::set<std::string, std::less<>>{"cylinders", "dives"}));
    EXPECT_THAT([&] { (void)db->watch("DELETE FROM dives"); },
                ThrowsMessage<SqlStatementError>(testing::StrEq("a watched statement must be a query")));
}

TEST_F(PowerSyncDatabaseTest, DownloadedRowsAreStoredWithoutQueueingAndStillTick)
{
    auto watch = db->watch("SELECT 1 FROM oxygen_cells LIMIT 1");
    QSignalSpy spy(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(spy.wait(1000));
    // The insert and the update are one transaction and so give one tick, which brings the count
    // to 2 with the first. Queueing them would send rows that were just downloaded back up.
    db->applyDownloaded([&](SyncWriteContext& tx) {
        tx.execute("INSERT INTO oxygen_cells (id, owner_id, slot) VALUES ('cell_1_1', 'u1', 1)");
        tx.execute("UPDATE oxygen_cells SET slot = 2 WHERE id = 'cell_1_1'");
    });
    EXPECT_TRUE(queue().empty());
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_EQ(spy.count(), 2);
    // Recording is back on after the download.
    db->execute("DELETE FROM oxygen_cells WHERE id = 'cell_1_1'");
    EXPECT_THAT(queue(), testing::ElementsAre(R"({"op":"DELETE","type":"oxygen_cells","id":"cell_1_1"})"));
}

TEST_F(PowerSyncDatabaseTest, DisconnectAndClearEmptiesTablesAndQueueAndTicks)
{
    insertLink("a", std::string("u1"));
    db->execute("INSERT INTO dives (id, owner_id) VALUES ('a', 'u1')");
    // The entry is put in by hand so that this table has something to lose; the two inserts before
    // it have filled the synced tables and the queue.
    db->execute("INSERT INTO ps_oplog (bucket, op_id, hash) VALUES (1, 1, 0)");
    auto watch = db->watch("SELECT 1 FROM dives LIMIT 1");
    QSignalSpy spy(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(spy.wait(1000));
    db->disconnectAndClear();
    EXPECT_FALSE(db->hasConnector());
    for (const char* table : {"dives", "dive_merge_links", "ps_crud", "ps_oplog"}) {
        EXPECT_EQ(db->get(std::string("SELECT COUNT(*) AS n FROM ") + table).integer("n"), 0) << table;
    }
    // Emptying the tables counts as a change for a watch, although no statement of a caller
    // deleted the rows.
    ASSERT_TRUE(spy.wait(1000));
}

TEST_F(PowerSyncDatabaseTest, CrudBatchReadsOldestEntriesAndCompletionRemovesExactlyThem)
{
    // An empty queue gives no batch at all, not a batch without entries, so a caller has to test
    // the optional before using it.
    EXPECT_FALSE(db->getCrudBatch().has_value());
    insertLink("a");
    db->execute("UPDATE dive_merge_links SET group_id = 'g2' WHERE id = 'a'");
    db->execute("DELETE FROM dive_merge_links WHERE id = 'a'");
    // Three changes are queued and two are asked for: the batch holds the put and the patch, and
    // haveMore tells of the delete left behind.
    const std::optional<CrudBatch> batch = db->getCrudBatch(2);
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(batch->haveMore);
    ASSERT_EQ(batch->crud.size(), 2u);
    EXPECT_EQ(batch->crud[0].op, CrudOp::put);
    EXPECT_EQ(batch->crud[0].table, "dive_merge_links");
    EXPECT_EQ(batch->crud[0].id, "a");
    EXPECT_EQ(batch->crud[0].opData->at("group_id"), "g1");
    EXPECT_EQ(batch->crud[1].op, CrudOp::patch);
    EXPECT_EQ(util::toCompactJson(*batch->crud[1].opData), R"({"group_id":"g2"})");
    EXPECT_LT(batch->crud[0].clientId, batch->crud[1].clientId);
    // The names from crudOpName are lower case, while the op in the queue's own JSON is upper
    // case.
    EXPECT_EQ(crudOpName(batch->crud[1].op), "patch");

    // Completion removes the two entries that were read and nothing queued after them; otherwise
    // the delete, which has not been handed out yet, would be lost.
    db->completeCrudBatch(*batch);
    const std::optional<CrudBatch> rest = db->getCrudBatch();
    ASSERT_TRUE(rest.has_value());
    EXPECT_FALSE(rest->haveMore);
    ASSERT_EQ(rest->crud.size(), 1u);
    EXPECT_EQ(rest->crud[0].op, CrudOp::remove);
    EXPECT_EQ(crudOpName(rest->crud[0].op), "delete");
    // A delete has no data, so opData must be tested before it is dereferenced, unlike for the put
    // and the patch above.
    EXPECT_FALSE(rest->crud[0].opData.has_value());
}

TEST_F(PowerSyncDatabaseTest, ReopeningKeepsRowsAndQueueAndContinuesTransactionIds)
{
    insertLink("a");
    const std::int64_t firstTx = db->get("SELECT tx_id FROM ps_crud").integer("tx_id");
    // The pointer is reset first so that the old handle is closed before the same file is opened;
    // assigning directly would open the second one while the first still lives.
    db.reset();
    db = openPowerSyncDatabase(dir.file("powersync.db"));
    EXPECT_EQ(db->get("SELECT group_id FROM dive_merge_links WHERE id = 'a'").text("group_id"), "g1");
    insertLink("b");
    EXPECT_EQ(queue().size(), 2u);
    // The counter carries on from the entries kept in the file. Starting over would give b's
    // change an id that a's older one already has.
    EXPECT_GT(db->get("SELECT MAX(tx_id) AS t FROM ps_crud").integer("t"), firstTx);
}

// The next id follows the newest queued change even when an entry without
// a transaction id was queued after it by hand.
TEST_F(PowerSyncDatabaseTest, ReopeningContinuesAfterTheNewestTransactionIdPastEntriesWithoutOne)
{
    insertLink("a");
    insertLink("b");
    const std::int64_t lastTx = db->get("SELECT MAX(tx_id) AS t FROM ps_crud").integer("t");
    // This entry is now the last by id but has no tx_id. Taking the counter from the last entry
    // would lose it; it has to come from the highest tx_id, so if lastTx is 2, the change to c
    // gets 3.
    db->execute("INSERT INTO ps_crud (tx_id, data) VALUES (NULL, '{}')");
    db.reset();
    db = openPowerSyncDatabase(dir.file("powersync.db"));
    insertLink("c");
    EXPECT_EQ(db->get("SELECT tx_id FROM ps_crud ORDER BY id DESC LIMIT 1").integer("tx_id"), lastTx + 1);
}

TEST_F(PowerSyncDatabaseTest, AnOlderFileGainsTheColumnsItLacks)
{
    db.reset();
    std::filesystem::remove(dir.file("powersync.db"));
    std::filesystem::remove(dir.file("powersync.db-wal"));
    std::filesystem::remove(dir.file("powersync.db-shm"));
    {
        // A file made by an older build whose cylinders had fewer columns.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("powersync.db").string().c_str(), &raw), SQLITE_OK);
        // The file lacks most cylinder columns, all dive columns but start_time, the other tables
        // and the indexes. Opening it has to add them around the row that is already there.
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE cylinders (id TEXT PRIMARY KEY NOT NULL, owner_id TEXT, label TEXT);"
                               "INSERT INTO cylinders (id, label) VALUES ('c1', 'Left');"
                               "CREATE TABLE dives (id TEXT PRIMARY KEY NOT NULL, start_time INTEGER);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    db = openPowerSyncDatabase(dir.file("powersync.db"));
    const SqlRow row = db->get("SELECT label, volume_liters, sync_status FROM cylinders WHERE id = 'c1'");
    EXPECT_EQ(row.text("label"), "Left");
    // A column added on opening reads as NULL in the rows that were there before.
    EXPECT_TRUE(row.isNull("volume_liters"));

    // Its dives gain the index of start times, and the newest-first read of
    // the live dives walks it instead of sorting the table.
    std::string plan;
    // The query also needs dive_mode and deleted_at, which the old table did not have, so it would
    // not even compile had the columns not been added.
    for (const SqlRow& step : db->getAll("EXPLAIN QUERY PLAN SELECT id, start_time, dive_mode FROM dives "
                                         "WHERE deleted_at IS NULL ORDER BY start_time DESC"))
        plan += step.text("detail") + "\n";
    EXPECT_THAT(plan, HasSubstr("dives_by_start_time"));
    // "TEMP B-TREE" is how SQLite's plan words a separate sort, so its absence shows that the
    // index supplies the order.
    EXPECT_THAT(plan, testing::Not(HasSubstr("TEMP B-TREE")));

    // A dive's annotation is found by its dive, not by a scan of every
    // annotation of the log (a change to one dive, a save of its page).
    plan.clear();
    for (const SqlRow& step :
         db->getAll("EXPLAIN QUERY PLAN SELECT * FROM dive_annotations WHERE dive_id IN ('a', 'b')"))
        plan += step.text("detail") + "\n";
    EXPECT_THAT(plan, HasSubstr("dive_annotations_by_dive"));
}

TEST_F(PowerSyncDatabaseTest, AFileThatPresentsTablesAsViewsOverJsonRowsIsCarriedOver)
{
    // The old layout keeps a row as JSON text in a ps_data__ table and shows it through a view
    // that has the name of the table wanted now, so opening has to replace the view with a real
    // table.
    ASSERT_NO_FATAL_FAILURE(
        replaceWithFileOf("CREATE TABLE ps_data__scrubber_sessions (id TEXT PRIMARY KEY NOT NULL, data TEXT);"
                          "INSERT INTO ps_data__scrubber_sessions VALUES ('scrub_1', "
                          "'{\"owner_id\":\"u1\",\"total_minutes\":125,\"media_type\":\"797\"}');"
                          "INSERT INTO ps_data__scrubber_sessions VALUES ('scrub_2', 'not json');"
                          "CREATE VIEW scrubber_sessions AS SELECT id, "
                          "json_extract(data, '$.owner_id') AS owner_id FROM ps_data__scrubber_sessions;"));
    db = openPowerSyncDatabase(dir.file("powersync.db"));
    const SqlRows rows = db->getAll("SELECT * FROM scrubber_sessions");
    // The text of scrub_2 is not JSON, so that row is left out without making the open fail. The
    // minutes and the media type are not in the view, so their values have to come from the JSON
    // itself.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("owner_id"), "u1");
    EXPECT_EQ(rows[0].integer("total_minutes"), 125);
    // The media type consists of digits but was a JSON string, and stays text.
    EXPECT_EQ(rows[0].text("media_type"), "797");
    EXPECT_TRUE(rows[0].isNull("notes"));
    // Carrying rows over is not a change made by the user's side and must not be queued; the
    // update after it is, as for a table made new.
    EXPECT_TRUE(queue().empty());
    db->execute("UPDATE scrubber_sessions SET notes = 'x'");
    EXPECT_EQ(queue().size(), 1u);
}

// A file of an earlier release kept Subsurface site facts by the account's
// e-mail. Opened now (twice: the change is made once), they wait under
// "account:" for the sync to name their repository, and none is lost: a
// site the repository knows already keeps its own facts, the rest move.
TEST_F(PowerSyncDatabaseTest, SiteFactsAnEarlierReleaseKeptByEmailWaitForTheirRepositoryAndNoneIsLost)
{
    // The rows cover the kinds of key a file may hold: two e-mails, of which one has two sites and
    // both have site 0badc0de, a first-commit key with and without the #pending suffix, and a
    // remote key that itself contains an e-mail address.
    ASSERT_NO_FATAL_FAILURE(
        replaceWithFileOf("CREATE TABLE subsurface_site_facts (repository TEXT NOT NULL, site_id TEXT NOT NULL, "
                          "name TEXT, latitude_e5 INTEGER, longitude_e5 INTEGER, PRIMARY KEY (repository, "
                          "site_id));"
                          "INSERT INTO subsurface_site_facts VALUES ('diver@example.com', '0badc0de', "
                          "'Blue Hole', 3000001, 3400001);"
                          "INSERT INTO subsurface_site_facts VALUES ('diver@example.com', '5ca1ab1e', "
                          "'Hidden Cove', NULL, NULL);"
                          "INSERT INTO subsurface_site_facts VALUES ('other@example.com', '0badc0de', "
                          "'Reef', 1, 2);"
                          "INSERT INTO subsurface_site_facts VALUES ('git-root:0123', 'a1', 'Old key', 1, 2);"
                          "INSERT INTO subsurface_site_facts VALUES ('git-root:0123#pending', 'a1', 'Sent', 1, 2);"
                          "INSERT INTO subsurface_site_facts VALUES "
                          "('remote:master https://cloud.example.com/git/diver@example.com', 'a1', 'Now', 1, 2);"));
    // The second opening finds keys that are renamed already and must leave them, or they would
    // get the prefix twice and the lists below would be empty.
    db = openPowerSyncDatabase(dir.file("powersync.db"));
    db.reset();
    db = openPowerSyncDatabase(dir.file("powersync.db"));
    SubsurfaceSiteFactsDao facts(*db);
    EXPECT_TRUE(facts.list("diver@example.com").empty()) << "an e-mail names no repository";
    EXPECT_EQ(facts.list("account:diver@example.com").size(), 2u);
    EXPECT_TRUE(facts.hasAccountFacts("diver@example.com"));
    // A repository's keys, today's and an earlier release's, stay as they are.
    EXPECT_EQ(facts.list("remote:master https://cloud.example.com/git/diver@example.com").size(), 1u);
    EXPECT_EQ(facts.list("git-root:0123").size(), 1u);
    EXPECT_EQ(facts.listPending("git-root:0123").size(), 1u);

    const std::string repository = "git-root:0123456789abcdef0123456789abcdef01234567";
    const SubsurfaceSiteFactsRow newer{"0badc0de", "Blue Hole North", 2991234, 3391234};
    facts.remember(repository, std::span(&newer, 1));
    // The account has two sites, but the repository already knows 0badc0de under a newer name, so
    // one moves. The older facts of that site are dropped and not left behind, as hasAccountFacts
    // is false afterwards.
    EXPECT_EQ(facts.adoptAccountFacts("diver@example.com", repository), 1);
    EXPECT_EQ(facts.list(repository),
              (std::vector<SubsurfaceSiteFactsRow>{newer, {"5ca1ab1e", "Hidden Cove", std::nullopt, std::nullopt}}));
    EXPECT_FALSE(facts.hasAccountFacts("diver@example.com"));
    EXPECT_EQ(facts.list("account:other@example.com"),
              (std::vector<SubsurfaceSiteFactsRow>{{"0badc0de", "Reef", 1, 2}}))
        << "another account's wait for theirs";
    EXPECT_TRUE(queue().empty()) << "never replicated";
}

// Records an earlier release kept by the repository's first commit move to
// the remote's key: dives' and sites' (agreed and pending) in one
// transaction; a dive or site the remote's key has a record of keeps its
// own; another first commit's records are not touched.
TEST_F(PowerSyncDatabaseTest, RecordsKeptByTheFirstCommitMoveToTheRemotesKeyWhichWins)
{
    const std::string old = "git-root:0123456789abcdef0123456789abcdef01234567";
    const std::string other = "git-root:89abcdef0123456789abcdef0123456789abcdef";
    const std::string now = "remote:master https://cloud.example.com/git/diver@example.com";
    SubsurfaceDiveFactsDao dives(*db);
    SubsurfaceSiteFactsDao sites(*db);
    EXPECT_FALSE(dives.hasKeysStartingWith("git-root:"));
    // The record d1 exists under both the old key and the remote's key, and d2 under both first
    // commits. A move that matched by dive alone, or overwrote what it found, would show in the
    // lists below.
    const std::vector<SubsurfaceDiveFactsRow> oldDives{{"d1", R"({"agreed":{"notes":"old"}})"},
                                                       {"d2", R"({"agreed":{"notes":"two"}})"}};
    const SubsurfaceDiveFactsRow newer{"d1", R"({"agreed":{"notes":"new"}})"};
    dives.remember(old, oldDives);
    dives.remember(other, std::span(&oldDives[1], 1));
    dives.remember(now, std::span(&newer, 1));
    const SubsurfaceSiteFactsRow oldSite{"0badc0de", "Blue Hole", 3000001, 3400001};
    const SubsurfaceSiteFactsRow pendingSite{"5ca1ab1e", "Hidden Cove", std::nullopt, std::nullopt};
    sites.record(old, std::span(&oldSite, 1), std::span(&pendingSite, 1), {});
    EXPECT_TRUE(dives.hasKeysStartingWith("git-root:"));
    EXPECT_TRUE(sites.hasKeysStartingWith("git-root:"));

    std::int64_t moved = 0;
    // moveIn works on the caller's transaction, so the dives and the sites move together or, if
    // one of the two fails, not at all.
    db->writeTransaction([&](SyncWriteContext& tx) {
        moved = SubsurfaceDiveFactsDao::moveIn(tx, old, now) + SubsurfaceSiteFactsDao::moveIn(tx, old, now);
    });
    // The count is of records that arrived: d1 is not in it because the remote's own record wins,
    // but its old copy is removed too, since the old key's list is empty.
    EXPECT_EQ(moved, 3) << "d2, the site and its pending facts";
    EXPECT_THAT(dives.list(now), testing::UnorderedElementsAre(newer, oldDives[1]));
    EXPECT_TRUE(dives.list(old).empty());
    EXPECT_EQ(dives.list(other).size(), 1u);
    EXPECT_EQ(sites.list(now), std::vector<SubsurfaceSiteFactsRow>{oldSite});
    EXPECT_EQ(sites.listPending(now), std::vector<SubsurfaceSiteFactsRow>{pendingSite});
    EXPECT_TRUE(sites.list(old).empty() && sites.listPending(old).empty());
    EXPECT_FALSE(sites.hasKeysStartingWith("git-root:"));
    EXPECT_TRUE(dives.hasKeysStartingWith("git-root:")) << "the other first commit's";
    // Old and new key are the same here. Copying the records and then deleting those of the old
    // key would wipe them out.
    db->writeTransaction([&](SyncWriteContext& tx) { moved = SubsurfaceDiveFactsDao::moveIn(tx, now, now); });
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(dives.list(now).size(), 2u) << "moved onto itself, nothing is lost";
    EXPECT_TRUE(queue().empty()) << "never replicated";
}

TEST_F(PowerSyncDatabaseTest, ARememberedSiteOfAnotherTypeIsKnownAsNothing)
{
    SubsurfaceSiteFactsDao facts(*db);
    const std::string repository = "git-root:0123456789abcdef0123456789abcdef01234567";
    const SubsurfaceSiteFactsRow kept{"0badc0de", "Blue Hole", 3000001, 3400001};
    facts.remember(repository, std::span(&kept, 1));
    // SQLite can store a value of another type in a typed column, so such rows can exist. The four
    // have, in turn, bytes as the name, bytes as the site id, a fraction as the latitude and text
    // as the longitude; list() has to skip them and still give the good row, not throw.
    db->writeTransaction([&](SyncWriteContext& tx) {
        for (const char* values : {"(?, 'b10b', X'4142', NULL, NULL)", "(?, X'5ca1', 'Reef', NULL, NULL)",
                                   "(?, 'f1a7', 'Flat', 12.5, 3)", "(?, 'c0de', 'Cove', 1, 'north')"})
            tx.execute(std::string("INSERT INTO subsurface_site_facts (repository, site_id, name, latitude_e5, "
                                   "longitude_e5) VALUES ") +
                           values,
                       {SqlValue(repository)});
    });
    EXPECT_EQ(facts.list(repository), (std::vector<SubsurfaceSiteFactsRow>{kept}));
}

TEST_F(PowerSyncDatabaseTest, ReadsThatWriteAreRecordedAndMisuseIsRefused)
{
    // RETURNING makes an insert give rows, so it can run through the reading call. It is recorded
    // by what it does and not by the method it came through.
    const SqlRows returned = db->getAll("INSERT INTO dive_plans (id, name) VALUES ('p1', 'Deep') RETURNING id, name");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].text("name"), "Deep");
    EXPECT_EQ(queue().size(), 1u);

    EXPECT_THAT([&] { db->execute("UPDATE dive_plans SET id = 'p2' WHERE id = 'p1'"); },
                ThrowsMessage<SqlStatementError>(testing::StrEq("the id of a synced row cannot change")));
    EXPECT_THAT(
        [&] { db->execute("DELETE FROM dive_plans; DELETE FROM dives"); },
        ThrowsMessage<SqlStatementError>(testing::StrEq("one statement at a time: the text holds more than one")));
    // A comment after the semicolon is not a second statement and is accepted. The count of 1 also
    // shows that the refused pair above did not run its first DELETE.
    EXPECT_EQ(db->get("SELECT COUNT(*) AS n FROM dive_plans; -- trailing words").integer("n"), 1);
    EXPECT_THAT([&] { db->execute("DELETE FROM dive_plans WHERE id = ?"); },
                ThrowsMessage<SqlStatementError>(testing::StrEq("the statement takes 1 arguments, 0 given")));
    EXPECT_THAT(
        [&] {
            // The queue holds rows as JSON, which has no form for raw bytes.
            db->execute("INSERT INTO dive_plans (id, notes) VALUES ('p3', ?)", {util::Bytes{1, 2}});
        },
        ThrowsMessage<SqlStatementError>(testing::StrEq("a synced column cannot hold byte data")));
    EXPECT_THAT([&] { (void)db->get("SELECT id FROM dive_plans WHERE id = 'none'"); },
                ThrowsMessage<SqlStatementError>(testing::StrEq("the query gave no row")));
    // Inside the callback, statements have to go through the context it is given. Calling the
    // database again on the same thread would wait for a lock that this thread holds itself, so it
    // is refused with an exception.
    EXPECT_THAT([&] { db->writeTransaction([&](SyncWriteContext&) { db->execute("DELETE FROM dive_plans"); }); },
                ThrowsMessage<std::logic_error>(HasSubstr("write lock is held by this thread's transaction")));
    // Still the one entry of the first insert: none of the refused statements left a trace in the
    // queue.
    EXPECT_EQ(queue().size(), 1u);
}

TEST_F(PowerSyncDatabaseTest, WriteOnAnotherThreadTicksTheWatcherOnItsOwnThread)
{
    auto watch = db->watch("SELECT id FROM dive_computers");
    QSignalSpy spy(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(spy.wait(1000));
    std::thread writer([&] {
        db->writeTransaction(
            [&](SyncWriteContext& tx) { tx.execute("INSERT INTO dive_computers (id, serial) VALUES ('dc_a1', 161)"); });
    });
    // The commit is done once the thread has been joined, but the tick is delivered by this
    // thread's event loop, which runs during the wait below.
    writer.join();
    ASSERT_TRUE(spy.wait(1000));
    ASSERT_EQ(watch->rows().size(), 1u);
    EXPECT_EQ(watch->rows()[0].text("id"), "dc_a1");
}

// A connector that is never called: the database only keeps it.
class IdleConnector : public PowerSyncBackendConnector {
public:
    QCoro::Task<std::optional<PowerSyncCredentials>> fetchCredentials() override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> uploadData(PowerSyncDatabase&) override { co_return std::nullopt; }
};

TEST_F(PowerSyncDatabaseTest, StatusSignalsOnlyRealChanges)
{
    QSignalSpy spy(db->statusSignals(), &PowerSyncStatusSignals::statusChanged);
    EXPECT_EQ(db->currentStatus(), PowerSyncStatus{});
    PowerSyncStatus status;
    status.connected = true;
    status.uploadError = "offline";
    db->setStatus(status);
    // The same status a second time is no change and sends no signal.
    db->setStatus(status);
    EXPECT_EQ(spy.count(), 1);
    // Connecting gives the database its connector but leaves the status alone, so it adds nothing
    // to the signal count.
    EXPECT_EQ(QCoro::waitFor(db->connect(std::make_shared<IdleConnector>())), std::nullopt);
    EXPECT_TRUE(db->hasConnector());
    db->disconnect();
    EXPECT_FALSE(db->hasConnector());
    EXPECT_FALSE(db->currentStatus().connected);
    // Disconnecting clears the connected flag and keeps the last upload error. That is one change,
    // the second signal after that of the first setStatus.
    EXPECT_EQ(db->currentStatus().uploadError, "offline");
    EXPECT_EQ(spy.count(), 2);
}

TEST(SyncRowTest, ReadsByNameWithTypedAccessors)
{
    // The names are held by a shared pointer to a constant list, so rows of one result can use the
    // same list; value i belongs to name i.
    auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"n", "r", "t", "z"});
    const SqlRow row(names, {std::int64_t{7}, 2.5, std::string("x"), std::monostate{}});
    EXPECT_EQ(row.integer("n"), 7);
    // An integer can be read as a real, 7 as 7.0, but not the other way round: reading 2.5 as an
    // integer is refused below, where its fraction would be lost.
    EXPECT_EQ(row.real("n"), 7.0);
    EXPECT_EQ(row.real("r"), 2.5);
    EXPECT_EQ(row.text("t"), "x");
    EXPECT_FALSE(row.optText("z").has_value());
    // The optional accessors give nothing both for NULL and for a name the row does not have, so a
    // misspelt column looks like an empty one.
    EXPECT_FALSE(row.optInteger("missing").has_value());
    // The plain accessors do not turn NULL into 0 or an empty text; they throw, naming the column,
    // the type wanted and the type found.
    EXPECT_THAT([&] { (void)row.integer("z"); },
                ThrowsMessage<ColumnTypeError>(testing::StrEq("column z: expected integer, found NULL")));
    EXPECT_THAT([&] { (void)row.text("n"); },
                ThrowsMessage<ColumnTypeError>(testing::StrEq("column n: expected text, found integer")));
    EXPECT_THAT([&] { (void)row.integer("r"); },
                ThrowsMessage<ColumnTypeError>(testing::StrEq("column r: expected integer, found real")));
}

} // namespace
} // namespace kb::db
