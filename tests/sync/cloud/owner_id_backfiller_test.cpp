// Giving rows without an owner to the user who signs in, over real app and
// sync databases in a temporary folder.
#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "sync/cloud/owner_id_backfiller.h"
#include "util/debug_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kb::test {
namespace {

using testing::StartsWith;

// Fixture with two real databases in one temporary folder: app holds the older rows, sync holds
// the synced tables and the upload queue ps_crud. The tests fill both by SQL, call run() and
// compare the tables, the queue text and the captured log lines. The count run() returns sums rows
// copied, rows stamped with an owner and queued puts patched.
class OwnerIdBackfillerTest : public testing::Test {
protected:
    OwnerIdBackfillerTest()
        : sync(dir.file("powersync.db"))
        , app(dir.file("brinemoor.sqlite"))
        , backfiller(app, sync)
    {
        // The sink captures this and writes to lines, so it is set in the body, once every member
        // exists. The text is copied because a string_view does not own it.
        m_previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // Put back before any member is destroyed; otherwise a later log line would be written to a
    // lines vector that is gone.
    ~OwnerIdBackfillerTest() override { util::setDebugLogSink(m_previous); }

    // Runs the coroutine to its end; an exception from the backfill comes out here, which the
    // failed stamp test relies on.
    std::int64_t run(const std::string& user) { return runTask(backfiller.backfillIfNeeded(user)); }

    // A NULL owner and a missing row both give nullopt, but a missing row also records a failure,
    // so a comparison with nullopt cannot pass because the row is absent. The table name is joined
    // into the text since SQL cannot bind one.
    std::optional<std::string> ownerOf(const std::string& table, const std::string& id)
    {
        const std::optional<db::SqlRow> row = sync.getOptional("SELECT owner_id FROM " + table + " WHERE id = ?", {id});
        if (!row) {
            ADD_FAILURE() << "no row " << id << " in " << table;
            return std::nullopt;
        }
        return row->optText("owner_id");
    }

    /// Queue entry id to its stored text.
    std::map<std::int64_t, std::string> queue()
    {
        std::map<std::int64_t, std::string> entries;
        // A NULL data column becomes a marker text, so such an entry can still be compared before
        // and after a run.
        for (const db::SqlRow& row : sync.getAll("SELECT id, data FROM ps_crud ORDER BY id"))
            entries[row.integer("id")] = row.optText("data").value_or("<null>");
        return entries;
    }

    // Declaration order matters: the folder must exist before the databases open their files in
    // it, and, destroyed in reverse, it outlives both of them and the backfiller that uses them.
    TempDir dir;
    db::PowerSyncDatabase sync;
    db::AppDatabase app;
    cloud::OwnerIdBackfiller backfiller;
    std::vector<std::string> lines;

private:
    util::DebugLogSink m_previous;
};

TEST_F(OwnerIdBackfillerTest, CopiesOlderRowsStampsOrphansAndSkipsWhatExists)
{
    db::SqlConnection& legacy = app.connection();
    legacy.execute(
        "INSERT INTO dive_annotations (dive_id, site_name, tags_json, divemaster, rating, created_at, "
        "updated_at, version, sync_status) VALUES ('dive-d', 'Blue Hole', '[\"x\"]', 'Sam', 4, 10, 20, 3, 1)");
    // This row and cyl-2 also exist in the sync database, so of the nine older rows only seven are
    // copied.
    legacy.execute("INSERT INTO dive_annotations (dive_id, site_name, created_at, updated_at) "
                   "VALUES ('dive-e', 'Older text', 1, 1)");
    legacy.execute("INSERT INTO dive_computers (id, serial, model, nickname, created_at, updated_at) "
                   "VALUES ('dc_1234abcd', 305441741, 7, 'Left wrist', 1, 2)");
    legacy.execute(
        "INSERT INTO oxygen_cells (id, slot, label, created_at, updated_at) VALUES ('cell-1', 2, 'C2', 1, 2)");
    legacy.execute("INSERT INTO scrubber_sessions (id, total_minutes, created_at, updated_at) "
                   "VALUES ('scrub-1', 180, 1, 2)");
    // The deleted_at and owner_id values are there for the checks below: the first must travel,
    // the second must be replaced by the user.
    legacy.execute(
        "INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar, created_at, "
        "updated_at, deleted_at, owner_id) VALUES ('cyl-1', 'O2 3l', 'oxygen', 3.0, 200, 1, 2, 5, 'legacy')");
    legacy.execute("INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar, created_at, "
                   "updated_at) VALUES ('cyl-2', 'Dil 3l', 'diluent', 3.0, 200, 1, 2)");
    // No id is given here; the copy's id is built from the key parts, so dc_1234abcd and channel 2
    // become dc_1234abcd:2. The dive_cylinders row below becomes dive-d:0 in the same way.
    legacy.execute("INSERT INTO pressure_mappings (dive_computer_id, channel_index, cylinder_id, created_at, "
                   "updated_at) VALUES ('dc_1234abcd', 2, 'cyl-1', 1, 2)");
    legacy.execute("INSERT INTO dive_cylinders (dive_id, gas_mix_index, cylinder_id, created_at, updated_at) "
                   "VALUES ('dive-d', 0, 'cyl-2', 1, 2)");
    // Already in the sync database: the annotation under another owner, the
    // second cylinder without one; a dive written while signed out and one
    // of another account.
    sync.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, site_name) VALUES "
                 "('dive-e', 'someone-else', 'dive-e', 'Newer text')");
    sync.execute("INSERT INTO cylinders (id, label, role) VALUES ('cyl-2', 'Dil 3l', 'diluent')");
    sync.execute("INSERT INTO dives (id, start_time) VALUES ('dive-d', 1)");
    // The table row keeps this owner, while the put queued by this insert is among the four
    // patched to user-1.
    sync.execute("INSERT INTO dives (id, owner_id, start_time) VALUES ('dive-f', 'someone-else', 2)");

    // 7 copied; cyl-2 and dive-d stamped; the queued puts of dive-e, cyl-2,
    // dive-d and dive-f patched.
    EXPECT_EQ(run("user-1"), 7 + 2 + 4);

    EXPECT_EQ(ownerOf("dive_annotations", "dive-d"), "user-1");
    const db::SqlRow annotation = sync.get("SELECT * FROM dive_annotations WHERE id = 'dive-d'");
    EXPECT_EQ(annotation.text("dive_id"), "dive-d");
    EXPECT_EQ(annotation.text("site_name"), "Blue Hole");
    EXPECT_EQ(annotation.text("tags_json"), "[\"x\"]");
    EXPECT_EQ(annotation.integer("created_at"), 10);
    EXPECT_EQ(annotation.integer("version"), 3);
    EXPECT_TRUE(annotation.isNull("divemaster")) << "only the listed columns travel";
    EXPECT_EQ(sync.get("SELECT site_name FROM dive_annotations WHERE id = 'dive-e'").text("site_name"), "Newer text");
    EXPECT_EQ(ownerOf("dive_annotations", "dive-e"), "someone-else");
    EXPECT_EQ(sync.get("SELECT serial FROM dive_computers WHERE id = 'dc_1234abcd'").integer("serial"), 305441741);
    EXPECT_EQ(ownerOf("oxygen_cells", "cell-1"), "user-1");
    EXPECT_EQ(ownerOf("scrubber_sessions", "scrub-1"), "user-1");
    const db::SqlRow cylinder = sync.get("SELECT * FROM cylinders WHERE id = 'cyl-1'");
    EXPECT_EQ(cylinder.text("owner_id"), "user-1") << "the older row's own owner is not read";
    EXPECT_EQ(cylinder.integer("deleted_at"), 5) << "soft-deleted rows travel too";
    EXPECT_DOUBLE_EQ(cylinder.real("volume_liters"), 3.0);
    EXPECT_EQ(ownerOf("cylinders", "cyl-2"), "user-1");
    const db::SqlRow mapping = sync.get("SELECT * FROM pressure_mappings WHERE id = 'dc_1234abcd:2'");
    EXPECT_EQ(mapping.text("cylinder_id"), "cyl-1");
    EXPECT_EQ(mapping.integer("channel_index"), 2);
    EXPECT_EQ(sync.get("SELECT cylinder_id FROM dive_cylinders WHERE id = 'dive-d:0'").text("cylinder_id"), "cyl-2");
    EXPECT_EQ(ownerOf("dives", "dive-d"), "user-1");
    EXPECT_EQ(ownerOf("dives", "dive-f"), "someone-else");
    // Each copy is an insert of its own, queued for upload.
    EXPECT_EQ(sync.get("SELECT COUNT(*) AS n FROM ps_crud WHERE json_extract(data, '$.op') = 'PUT' AND "
                       "json_extract(data, '$.data.owner_id') = 'user-1'")
                  .integer("n"),
              7 + 4);
    // The logged number is the whole total, 7 copied + 2 stamped + 4 patched = 13, not the copies
    // alone.
    EXPECT_EQ(lines.back(), "OwnerIdBackfiller: copied 13 rows for user user-1");

    EXPECT_EQ(run("user-1"), 0) << "a second run finds nothing to do";
    EXPECT_EQ(lines.back(), "OwnerIdBackfiller: copied 0 rows for user user-1");
}

TEST_F(OwnerIdBackfillerTest, PatchesQueuedPutsOnlyAndKeepsTheirText)
{
    sync.execute("INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar) "
                 "VALUES ('cyl-1', 'Bailout 7', 'bailout', 7.0, 232)");
    sync.execute("INSERT INTO dives (id, start_time, water_density) VALUES ('dive-1', 1700000000, 1025)");
    sync.execute("UPDATE dives SET max_depth_mm = 41000 WHERE id = 'dive-1'");
    sync.execute("INSERT INTO dives (id, start_time) VALUES ('dive-2', 1)");
    // The row is gone but its put stays queued, which is why the puts outnumber the stamped rows
    // by one.
    sync.execute("DELETE FROM dives WHERE id = 'dive-2'");
    // Written straight into the queue, as no table write would produce text that is not JSON, or
    // the NULL below.
    sync.execute("INSERT INTO ps_crud (tx_id, data) VALUES (50, 'not json {')");
    sync.execute("INSERT INTO ps_crud (tx_id, data) VALUES (51, NULL)");
    // More queued puts than one page holds.
    sync.writeTransaction([](db::SyncWriteContext& tx) {
        for (int i = 0; i < cloud::OwnerIdBackfiller::kQueuePageSize + 50; ++i)
            tx.execute("INSERT INTO dive_samples (id, sample_count) VALUES (?, ?)",
                       {"samples-" + std::to_string(i), std::int64_t{i}});
    });
    const std::map<std::int64_t, std::string> before = queue();
    // Counts back from the newest entry: past the samples, then past the NULL entry. With ids from
    // 1, the bad entry is 6, the NULL one 7 and the samples start at 8, so the last id less the
    // number of samples less 1 is 6. This needs ids without gaps, which the next line checks.
    const std::int64_t badId = std::prev(before.end())->first - cloud::OwnerIdBackfiller::kQueuePageSize - 50 - 1;
    ASSERT_EQ(before.at(badId), "not json {");

    // Puts are cyl-1, dive-1, dive-2 and the samples; stamped rows are the same without the
    // deleted dive-2.
    const std::int64_t puts = 3 + cloud::OwnerIdBackfiller::kQueuePageSize + 50;
    const std::int64_t stamped = 2 + cloud::OwnerIdBackfiller::kQueuePageSize + 50;
    EXPECT_EQ(run("user-1"), stamped + puts);

    const std::map<std::int64_t, std::string> after = queue();
    // Walks the entries from before the run, so anything the run itself queues is left out of the
    // comparison.
    for (const auto& [id, text] : before) {
        SCOPED_TRACE(text);
        if (text.find(R"("op":"PUT")") != std::string::npos) {
            // Only the owner changes: member order and number forms stay.
            std::string expected = text;
            const std::string null = R"("owner_id":null)";
            // Every put here was inserted without an owner, so its text holds a null owner to
            // replace; if it did not, replace would throw out_of_range.
            expected.replace(expected.find(null), null.size(), R"("owner_id":"user-1")");
            EXPECT_EQ(after.at(id), expected);
        } else {
            EXPECT_EQ(after.at(id), text) << "updates, deletes and bad entries stay as they are";
        }
    }
    const std::string& cylinderPut = after.begin()->second;
    // Parsing and writing the JSON anew could turn 7.0 into 7; the stored form must survive the
    // patch.
    EXPECT_NE(cylinderPut.find(R"("volume_liters":7.0)"), std::string::npos) << cylinderPut;
    // Only the start of the line and its closing bracket are fixed, leaving the reason between
    // them free. Counted before the second run, because the bad entry is still queued then.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.rfind("OwnerIdBackfiller: ps_crud #" + std::to_string(badId) +
                                                      " patch failed (",
                                                  0) == 0 &&
                                    line.back() == ')';
                            }),
              1);

    EXPECT_EQ(run("user-1"), 0);
    EXPECT_THAT(lines.back(), StartsWith("OwnerIdBackfiller: copied 0 rows"));
}

TEST_F(OwnerIdBackfillerTest, FailedStampEndsTheRunAndKeepsWhatWasDone)
{
    app.connection().execute(
        "INSERT INTO scrubber_sessions (id, total_minutes, created_at, updated_at) VALUES ('scrub-1', 10, 1, 2)");
    sync.execute("INSERT INTO dives (id, start_time) VALUES ('dive-1', 1)");
    // The trigger fires per updated row, so without this ownerless row the stamp would touch
    // nothing and could not fail.
    sync.execute("INSERT INTO dive_samples (id) VALUES ('samples-1')");
    // Stamping dive_samples, the second table, fails.
    sync.execute("CREATE TRIGGER refuse_samples BEFORE UPDATE OF owner_id ON dive_samples "
                 "BEGIN SELECT RAISE(ABORT, 'read-only media'); END");

    EXPECT_THROW(run("user-1"), std::exception);

    // The copy and the dives stamp came before the failure and are not rolled back with it.
    EXPECT_EQ(ownerOf("scrubber_sessions", "scrub-1"), "user-1");
    EXPECT_EQ(ownerOf("dives", "dive-1"), "user-1");
    EXPECT_EQ(ownerOf("dive_samples", "samples-1"), std::nullopt);
}

} // namespace
} // namespace kb::test
