/*
 * Checks how AppDatabase creates, upgrades, reads and writes its SQLite file, with each test
 * working in a temporary directory of its own. Old files are derived from the current table
 * definitions by writeFixture, and the upgraded result is compared with a file created new. The
 * helpers at the top ask SQLite's own catalogue, so they report what is really in the file.
 * AppDatabase opens and upgrades on first use and not in its constructor, so a fixture has to be
 * complete before that first call.
 */
#include "data/db/app_database.h"
#include "data/db/sync/dive_raw_log_writer.h"

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/db/table_ops.h"
#include "support/temp_dir.h"

namespace kb::db {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;

// Collects the first column of every row. The value must be text: std::get throws on NULL or on an
// integer, so counts go through integer() instead.
std::vector<std::string> texts(SqlConnection& db, const std::string& sql, std::vector<SqlValue> parameters = {})
{
    std::vector<std::string> out;
    for (const SqlRow& row : db.select(sql, parameters)) {
        out.push_back(std::get<std::string>(row.values().front()));
    }
    return out;
}

// The result of selectOne is dereferenced directly, so the query must return a row. The COUNT(*)
// queries used below do so even on an empty table.
std::int64_t integer(SqlConnection& db, const std::string& sql, std::vector<SqlValue> parameters = {})
{
    return std::get<std::int64_t>(db.selectOne(sql, parameters)->values().front());
}

// Ordered by rowid of sqlite_master, which in a newly created file follows the order of the CREATE
// statements. Tests that look at upgraded files sort the result first, since steps create tables
// in another order.
std::vector<std::string> tableNames(SqlConnection& db)
{
    return texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
}

// Automatic indexes behind PRIMARY KEY and UNIQUE have NULL in the sql column. Leaving them out
// keeps just the indexes made by a CREATE INDEX statement.
std::vector<std::string> namedIndexes(SqlConnection& db)
{
    return texts(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
}

// Ordered by cid, the position of the column in the table. This shows where an added column
// landed, which columnShapes hides by sorting.
std::vector<std::string> physicalColumns(SqlConnection& db, std::string_view table)
{
    return texts(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {SqlValue(std::string(table))});
}

// name, type, not-null and default of every column, sorted by name, as
// SQLite reports them: comparable between files whatever the column order.
std::vector<std::string> columnShapes(SqlConnection& db, std::string_view table)
{
    std::vector<std::string> shapes;
    for (const SqlRow& row : db.select("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)",
                                       {SqlValue(std::string(table))})) {
        const auto& v = row.values();
        std::string shape = std::get<std::string>(v[0]) + " " + std::get<std::string>(v[1]) +
            (std::get<std::int64_t>(v[2]) != 0 ? " NOT NULL" : " NULL");
        // A column without a default has NULL here and gets no DEFAULT part; one with a default
        // reads, for instance, "sync_status INTEGER NOT NULL DEFAULT 0".
        if (const auto* dflt = std::get_if<std::string>(&v[3])) {
            shape += " DEFAULT " + *dflt;
        }
        shapes.push_back(shape);
    }
    std::sort(shapes.begin(), shapes.end());
    return shapes;
}

// Stores a complete row object, whereas insertRow in the tests below takes a companion in which
// values may be absent.
template <TableRow Row>
void insertWhole(SqlConnection& db, const Table<Row>& table, const Row& row)
{
    // The statement and the bound values are both made from this one list, so that columns and
    // parameters match in number and order.
    const ColumnValues values = row.toColumns();
    db.execute(detail::insertSql(table.actualTableName(), values), detail::boundValues(values));
}

// An older file built from the current definitions minus later columns and tables.
void writeFixture(const std::filesystem::path& file, int version, std::vector<std::string_view> omitted = {},
                  const std::function<void(SqlConnection&)>& seed = {})
{
    // The connection is local, so it is gone when the function returns and the test can open the
    // finished file through AppDatabase.
    SqlConnection db;
    db.open(file);
    // Also stamps the version into the file; the failed upgrade test reads it back as 1. Tables
    // named in omitted are not created at all.
    app_schema::createSchemaAsOfVersion(db, version, omitted);
    // Runs after the tables exist, so a seed can insert rows or put its own definition in place of
    // an omitted table. An empty function is skipped, since calling it would throw.
    if (seed) {
        seed(db);
    }
}

// Used in two ways: as the exact order of a new file and of allSchemaEntities, and as the plain
// set of names an upgrade must reach. A new table has to be entered at the place where it is
// created.
const std::vector<std::string> kCreationOrder{"dives",
                                              "dive_samples",
                                              "dive_raw_blobs",
                                              "dive_annotations",
                                              "dive_computers",
                                              "oxygen_cells",
                                              "scrubber_sessions",
                                              "cylinders",
                                              "pressure_mappings",
                                              "dive_cylinders",
                                              "dive_plans",
                                              "dive_bailout_carry",
                                              "import_states",
                                              "dive_merge_links",
                                              "sync_quarantine",
                                              "dive_derived_stats"};

// dir must stay the first member: the path in file is computed from it during initialisation.
class AppDatabaseTest : public testing::Test {
protected:
    kb::test::TempDir dir;
    std::filesystem::path file = dir.file("brinemoor.sqlite");
};

// Construction must leave no trace on disk. isOpen and the file's existence are checked before and
// after the first call that needs a statement.
TEST_F(AppDatabaseTest, OpensNothingUntilTheFirstStatement)
{
    AppDatabase db(file);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(db.dives().actualTableName(), "dives"); // descriptors need no connection
    // This is the first call that needs data, so it opens the connection, creates the file with
    // its tables and then counts zero rows.
    EXPECT_EQ(db.quarantineCount(), 0);
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(AppDatabaseTest, NewFileHasSixteenTablesInCreationOrderNoIndexVersion20)
{
    AppDatabase db(file);
    SqlConnection& c = db.connection();
    EXPECT_EQ(tableNames(c), kCreationOrder);
    // The two dive_plans indexes come with the upgrade beyond version 15 and are not part of a new
    // file, so the list is empty here although upgraded files have them.
    EXPECT_THAT(namedIndexes(c), testing::IsEmpty());
    EXPECT_EQ(app_schema::userVersion(c), 20);
    // 29 is the 22 columns of version 1 plus 7 added by later steps; for dive_annotations it is 14
    // plus 12. A column added to the definitions changes these numbers.
    EXPECT_EQ(physicalColumns(c, "dives").size(), 29U);
    EXPECT_EQ(physicalColumns(c, "dive_annotations").size(), 26U);
    std::vector<std::string> descriptorOrder;
    // The descriptors have to list the tables in the same order in which the file creates them, so
    // both are compared with the same list.
    for (const TableSpec* table : AppDatabase::allSchemaEntities()) {
        descriptorOrder.emplace_back(table->name);
    }
    EXPECT_EQ(descriptorOrder, kCreationOrder);
}

// One starting point for an upgrade. A table in omitted is missing from the old file and is also
// expected to be missing afterwards.
struct UpgradeCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores but no
    // spaces or dashes.
    const char* name;
    int version;
    std::vector<std::string_view> omitted;
    // True for files up to version 15, which still pass through the step that makes the dive_plans
    // indexes, and false from version 16 on.
    bool planIndexes;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time beside the one inherited through AppDatabaseTest.
class AppDatabaseUpgradeTest : public AppDatabaseTest, public testing::WithParamInterface<UpgradeCase> { };

TEST_P(AppDatabaseUpgradeTest, ReachesTheCurrentColumnsOfEveryTable)
{
    const UpgradeCase& c = GetParam();
    writeFixture(file, c.version, c.omitted);
    AppDatabase db(file);
    SqlConnection& upgraded = db.connection();
    EXPECT_EQ(app_schema::userVersion(upgraded), 20);

    std::vector<std::string> expectedTables;
    // An upgrade is not expected to recreate a table that went missing. The case
    // v14_without_cylinders must pass the rebuild of cylinders without it, and
    // v19_without_annotations the last step without dive_annotations.
    for (const std::string& name : kCreationOrder) {
        if (std::find(c.omitted.begin(), c.omitted.end(), name) == c.omitted.end()) {
            expectedTables.push_back(name);
        }
    }
    std::vector<std::string> tables = tableNames(upgraded);
    // Both lists are sorted because the steps create tables in a different order from a new file.
    std::sort(tables.begin(), tables.end());
    std::sort(expectedTables.begin(), expectedTables.end());
    EXPECT_EQ(tables, expectedTables);

    // Every table ends up with exactly the columns of a file created new.
    kb::test::TempDir freshDir;
    // The reference file gets its own directory. Taking the expected shapes from a new file means
    // this test follows the definitions and needs no column list of its own.
    AppDatabase fresh(freshDir.file("new.sqlite"));
    for (const std::string& table : expectedTables) {
        SCOPED_TRACE(table);
        // Compares type, nullability and default as well as the name, so a step that adds a column
        // with a different default fails even if the column is there.
        EXPECT_EQ(columnShapes(upgraded, table), columnShapes(fresh.connection(), table));
    }
    if (c.planIndexes) {
        EXPECT_THAT(namedIndexes(upgraded), ElementsAre("idx_dive_plans_owner_draft", "idx_dive_plans_owner_updated"));
    } else {
        EXPECT_THAT(namedIndexes(upgraded), testing::IsEmpty());
    }
}

// Version 1 creates cylinders, pressure_mappings (step 2) and dive_cylinders
// (step 3) with owner_id already there: a second owner_id at step 8 would fail
// the upgrade. Version 2 has cylinders and pressure_mappings without it.
INSTANTIATE_TEST_SUITE_P(Fixtures, AppDatabaseUpgradeTest,
                         testing::Values(UpgradeCase{"v1", 1, {}, true}, UpgradeCase{"v2", 2, {}, true},
                                         UpgradeCase{"v7", 7, {}, true},
                                         UpgradeCase{"v14_without_cylinders", 14, {"cylinders"}, true},
                                         UpgradeCase{"v15", 15, {}, true}, UpgradeCase{"v16", 16, {}, false},
                                         UpgradeCase{"v19_without_annotations", 19, {"dive_annotations"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A step appends its columns behind the existing ones, so their order records the order of the
// steps. The exact lists would reveal a step that moved or ran twice.
TEST_F(AppDatabaseTest, UpgradeFromVersion1AppendsColumnsInStepOrder)
{
    // The check inside the seed proves that the fixture really lacks label and owner_id. Without
    // it the later check could pass on a file that had them from the start.
    writeFixture(file, 1, {}, [](SqlConnection& c) {
        EXPECT_THAT(physicalColumns(c, "oxygen_cells"),
                    ElementsAre("id", "slot", "installed_date", "retired_date", "notes", "created_at", "updated_at",
                                "deleted_at", "version", "sync_status"));
        c.execute("INSERT INTO oxygen_cells (id, slot, created_at, updated_at) VALUES ('cell_1_1', 1, 10, 10)");
    });
    AppDatabase db(file);
    SqlConnection& c = db.connection();
    // The first 22 names are the version 1 table unchanged; the seven from
    // configured_stack_seconds on were appended by the steps.
    EXPECT_THAT(physicalColumns(c, "dives"),
                ElementsAre("id", "dc_serial", "dc_dive_number", "start_time", "end_time", "utc_offset_minutes",
                            "duration_seconds", "max_depth_mm", "dive_mode", "deco_model", "gf_low", "gf_high",
                            "atmospheric_pressure_mbar", "water_density", "log_version", "dc_model", "dc_firmware",
                            "sample_interval_ms", "gas_mixes_json", "raw_blob", "parser_version", "imported_at",
                            "configured_stack_seconds", "stack_remaining_at_start_seconds",
                            "stack_remaining_at_end_seconds", "tanks_json", "subsurface_uploaded_at", "deleted_at",
                            "sensor_calibration_json"));
    EXPECT_THAT(physicalColumns(c, "dive_annotations"),
                ElementsAre("dive_id", "site_name", "site_latitude_e5", "site_longitude_e5", "notes", "buddies_json",
                            "tags_json", "rating", "conditions", "created_at", "updated_at", "deleted_at", "version",
                            "sync_status", "owner_id", "visibility", "wavesize", "current", "surge", "chill",
                            "air_temp_c", "water_temp_c", "weights_json", "divemaster", "display_deco_algorithm",
                            "user_dive_number"));
    // label comes from step 2 and owner_id from step 8, so they stand in this order in places
    // eleven and twelve.
    EXPECT_THAT(physicalColumns(c, "oxygen_cells"),
                ElementsAre("id", "slot", "installed_date", "retired_date", "notes", "created_at", "updated_at",
                            "deleted_at", "version", "sync_status", "label", "owner_id"));
    // Reads the old row through the current descriptor. The two added columns must come back as
    // empty optionals, while version holds the 1 that the old table's default stored.
    const std::vector<OxygenCell> cells = selectAll(c, db.oxygenCells());
    ASSERT_EQ(cells.size(), 1U);
    EXPECT_EQ(cells[0].label, std::nullopt);
    EXPECT_EQ(cells[0].ownerId, std::nullopt);
    EXPECT_EQ(cells[0].version, 1);
}

// A rebuild has to create a table anew, copy the rows and take the old name, and whatever hangs on
// the old table could get lost on the way. The seed therefore attaches an index, a view and a
// trigger to it.
TEST_F(AppDatabaseTest, RebuildOfCylindersKeepsRowsAndRerunsItsIndexesAndTriggers)
{
    // cylinders is omitted so that the seed can create it with its own looser definition under the
    // same name.
    writeFixture(file, 14, {"cylinders"}, [](SqlConnection& c) {
        // An older, looser definition of cylinders with its own index and trigger.
        c.execute("CREATE TABLE cylinders (id TEXT, label TEXT, role TEXT, bailout_order INTEGER, volume_liters REAL, "
                  "working_pressure_bar INTEGER, notes TEXT, created_at INTEGER, updated_at INTEGER, "
                  "deleted_at INTEGER, version INTEGER DEFAULT 1, sync_status INTEGER DEFAULT 0, owner_id TEXT, "
                  "PRIMARY KEY (id))");
        c.execute("CREATE INDEX cylinders_by_label ON cylinders (label)");
        c.execute("CREATE VIEW bailout_labels AS SELECT label FROM cylinders WHERE role = 'bailout'");
        // One row has bailout_order and owner_id and the other has neither, so the copy is tested
        // with values and with NULL in the same columns. version and sync_status come from the
        // loose table's defaults.
        c.execute("INSERT INTO cylinders (id, label, role, bailout_order, volume_liters, working_pressure_bar, "
                  "created_at, updated_at, owner_id) VALUES "
                  "('cyl_1_bailout', 'S80', 'bailout', 1, 11.1, 207, 1, 2, 'u1'), "
                  "('cyl_2_oxygen', 'O2', 'oxygen', NULL, 3, 232, 3, 4, NULL)");
        c.execute("CREATE TABLE cylinder_log (id TEXT)");
        // Created after the two rows, so the log is empty when the upgrade starts. Anything logged
        // before the insert further down could come just from the copying of the rebuild.
        c.execute("CREATE TRIGGER cylinders_logged AFTER INSERT ON cylinders BEGIN "
                  "INSERT INTO cylinder_log (id) VALUES (new.id); END");
    });
    AppDatabase db(file);
    SqlConnection& c = db.connection();

    std::vector<Cylinder> rows = selectAll(c, db.cylinders());
    // The rows are sorted by id because the checks below go by position and should not lean on the
    // order in which selectAll returns them.
    std::sort(rows.begin(), rows.end(), [](const Cylinder& a, const Cylinder& b) { return a.id < b.id; });
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(
        rows[0],
        (Cylinder{"cyl_1_bailout", "S80", "bailout", 1, 11.1, 207, std::nullopt, 1, 2, std::nullopt, 1, 0, "u1"}));
    EXPECT_EQ(rows[1],
              (Cylinder{"cyl_2_oxygen", "O2", "oxygen", std::nullopt, 3.0, 232, std::nullopt, 3, 4, std::nullopt, 1, 0,
                        std::nullopt}));

    kb::test::TempDir freshDir;
    AppDatabase fresh(freshDir.file("new.sqlite"));
    // The loose table had nullable columns, such as id TEXT NULL. Equal shapes show that the
    // rebuild applied the current definition and did not merely keep the old one.
    EXPECT_EQ(columnShapes(c, "cylinders"), columnShapes(fresh.connection(), "cylinders"));
    // The name used while copying must be gone, or the rebuild did not finish its swap.
    EXPECT_FALSE(app_schema::tableExists(c, "tmp_for_copy_cylinders"));
    EXPECT_EQ(integer(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'cylinders_by_label' AND type = 'index'"), 1);
    c.execute("INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar, created_at, updated_at) "
              "VALUES ('cyl_3_diluent', 'D', 'diluent', 2, 232, 5, 5)");
    // Exactly one entry proves two things: the trigger works on the rebuilt table, and copying
    // cyl_1_bailout and cyl_2_oxygen did not fire it.
    EXPECT_EQ(texts(c, "SELECT id FROM cylinder_log"), std::vector<std::string>{"cyl_3_diluent"});
    // The view was defined on the old table and has to resolve to the rebuilt one, where its
    // single bailout row is S80.
    EXPECT_EQ(texts(c, "SELECT label FROM bailout_labels"), std::vector<std::string>{"S80"});
    EXPECT_TRUE(app_schema::tableExists(c, "dive_bailout_carry"));
}

TEST_F(AppDatabaseTest, FailedUpgradeLeavesTheFileAsItWasAndTheNextOpenSucceeds)
{
    // dive_samples missing: step 6 fails after steps 2 to 5 have run.
    writeFixture(file, 1, {"dive_samples"});
    {
        AppDatabase db(file);
        // The call opens the file and runs the upgrade, so the error of the failing step surfaces
        // here. The cast tells the compiler that the result is dropped on purpose.
        EXPECT_THROW((void)db.quarantineCount(), SqlStatementError);
        // After a failure the object must not keep a connection to a half-upgraded file.
        EXPECT_FALSE(db.isOpen());
    }
    {
        // A plain connection is used to look at the file, because opening it through AppDatabase
        // would start the upgrade again.
        SqlConnection c;
        c.open(file);
        // The version and the tables must go back together. A file left at 1 but with the label
        // column already added would fail on the next attempt, when step 2 adds it again.
        EXPECT_EQ(app_schema::userVersion(c), 1);
        EXPECT_FALSE(app_schema::tableExists(c, "cylinders"));
        EXPECT_THAT(physicalColumns(c, "oxygen_cells"), testing::Not(testing::Contains("label")));
        EXPECT_THAT(physicalColumns(c, "dives"), testing::Not(testing::Contains("configured_stack_seconds")));
        // Someone restores the missing table; the same file now upgrades
        // without tripping over columns of a half-run earlier attempt.
        c.execute(createTableSql(
            TableSpec{"dive_samples", std::span(kDiveSamplesTable.columns).first(15), kDiveSamplesTable.primaryKey}));
    }
    // A new object on the repaired file starts from version 1 and runs every step again.
    AppDatabase db(file);
    EXPECT_EQ(db.quarantineCount(), 0);
    EXPECT_EQ(app_schema::userVersion(db.connection()), 20);
    // The table was restored with the first fifteen columns of its definition, so the sixteenth,
    // tank_pressures_blob, must have been added by the upgrade.
    EXPECT_THAT(physicalColumns(db.connection(), "dive_samples"), testing::Contains("tank_pressures_blob"));
}

// A file from a newer program must be neither changed nor marked as older. Otherwise that newer
// program would later run steps on tables that already have their result.
TEST_F(AppDatabaseTest, NewerVersionIsOpenedAsItIsAndNeverLowered)
{
    {
        SqlConnection c;
        c.open(file);
        // A table unknown to the current definitions makes it visible if the open creates
        // anything: the list at the end must hold this one name and no other.
        c.execute("CREATE TABLE future_table (x INTEGER)");
        c.execute("PRAGMA user_version = 23");
    }
    AppDatabase db(file);
    SqlConnection& c = db.connection();
    EXPECT_EQ(app_schema::userVersion(c), 23);
    EXPECT_EQ(tableNames(c), std::vector<std::string>{"future_table"});
}

TEST_F(AppDatabaseTest, DraftIndexRefusesSecondLiveUnnamedPlanOfOneOwner)
{
    // Starts at version 15 because the unique draft index is made by the step after it. In a new
    // file, which has no such index, the second draft would be accepted.
    writeFixture(file, 15);
    AppDatabase db(file);
    SqlConnection& c = db.connection();
    const std::string insert = "INSERT INTO dive_plans (id, name, mode, gases_json, segments_json, bailout_json, "
                               "created_at, updated_at, deleted_at, owner_id) VALUES (?, ?, 'cc', '[]', '[]', '[]', 1, "
                               "1, ?, ?)";
    // The arguments follow the order of the question marks: id, name, deleted_at, owner_id. A
    // default SqlValue stands for NULL.
    auto plan = [&](std::string id, SqlValue name, SqlValue deletedAt, SqlValue owner) {
        c.execute(insert, {SqlValue(std::move(id)), std::move(name), std::move(deletedAt), std::move(owner)});
    };
    plan("p1", SqlValue{}, SqlValue{}, SqlValue(std::string("u1")));
    // Written as try and catch because the result code matters too: a missing NOT NULL value would
    // raise the same exception type, but not the unique constraint code.
    try {
        plan("p2", SqlValue{}, SqlValue{}, SqlValue(std::string("u1")));
        FAIL() << "second live draft of u1 was stored";
    } catch (const SqlStatementError& e) {
        EXPECT_EQ(e.extendedResultCode(), kSqliteConstraintUnique);
    }
    // Named and soft-deleted rows of the same owner sit beside the draft;
    // drafts without an owner never collide.
    plan("p3", SqlValue(std::string("Deep")), SqlValue{}, SqlValue(std::string("u1")));
    // Unnamed like p1 and of the same owner, but with deleted_at set, so it does not count as a
    // live draft.
    plan("p4", SqlValue{}, SqlValue(std::int64_t{5}), SqlValue(std::string("u1")));
    // In a unique index SQLite treats NULLs as different from each other, so p5 and p6 can both be
    // stored without an owner.
    plan("p5", SqlValue{}, SqlValue{}, SqlValue{});
    plan("p6", SqlValue{}, SqlValue{}, SqlValue{});
    plan("p7", SqlValue{}, SqlValue{}, SqlValue(std::string("u2")));
    // Seven inserts were tried and p2 was refused, which leaves six.
    EXPECT_EQ(integer(c, "SELECT COUNT(*) FROM dive_plans"), 6);
}

TEST_F(AppDatabaseTest, QuarantineIdsAreNeverHandedOutTwice)
{
    AppDatabase db(file);
    EXPECT_EQ(db.quarantineCount(), 0);
    // Builds an entry from its operation number: 11 gives the row id d11. The opData argument is
    // an optional, since an entry may come without data.
    auto change = [](std::int64_t op) {
        return SyncQuarantineCompanion::insert(op, "put", "dives", "d" + std::to_string(op), "PostgrestException", 1000,
                                               std::optional<std::string>(R"({"id":"d1"})"));
    };
    EXPECT_EQ(db.recordQuarantine(change(11)), 1);
    EXPECT_EQ(db.quarantineCount(), 1);
    EXPECT_EQ(db.recordQuarantine(change(12)), 2);
    EXPECT_EQ(db.recordQuarantine(change(13)), 3);
    // Removes the row with the highest id. A plain integer key would then give out 3 again, as
    // SQLite takes the largest existing id plus one; the expected 4 requires the table to remember
    // used ids.
    db.connection().execute("DELETE FROM sync_quarantine WHERE id = 3");
    EXPECT_EQ(
        db.recordQuarantine(SyncQuarantineCompanion::insert(14, "delete", "dives", "d4", "e", 1000, std::nullopt)), 4);
    // Four entries were recorded and one was deleted.
    EXPECT_EQ(db.quarantineCount(), 3);

    const std::vector<SyncQuarantineData> rows = selectWhere(db.connection(), db.syncQuarantine(), "id = 4");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (SyncQuarantineData{4, 14, "delete", "dives", "d4", std::nullopt, "e", 1000}));
    EXPECT_EQ(util::toCompactJson(rows[0].toJson()),
              R"({"id":4,"opClientId":14,"opType":"delete","targetTable":"dives","rowId":"d4","opData":null,)"
              R"("error":"e","quarantinedAt":1000})");
    // The row has eight fields and opData is null, so it is left out here, while the JSON above
    // keeps it as an explicit null.
    EXPECT_EQ(rows[0].toColumns().size(), 7U);
}

TEST_F(AppDatabaseTest, InsertWithoutRequiredValueWritesNothing)
{
    AppDatabase db(file);
    // All fields of a fresh companion are absent. Absent is not the same as NULL: an absent
    // dcSerial is refused because the column is required.
    ImportStatesCompanion noSerial;
    // The inner optional is the nullable column's value; assigning it marks the field as present,
    // which the message shows as Value([1]).
    noSerial.lastFingerprint = std::optional<Bytes>(Bytes{1});
    EXPECT_THAT([&] { (void)insertRow(db.connection(), db.importStates(), noSerial); },
                ThrowsMessage<InvalidDataException>(
                    StrEq("Sorry, ImportStatesCompanion(dcSerial: Value.absent(), lastFingerprint: Value([1]), "
                          "lastImportAt: Value.absent(), rowid: Value.absent()) cannot be used for that because: \n"
                          "\u2022 dcSerial: This value was required, but isn't present\n")));
    // The refusal comes before a statement runs, so no row with just a fingerprint may be left
    // behind.
    EXPECT_EQ(integer(db.connection(), "SELECT COUNT(*) FROM import_states"), 0);
}

TEST_F(AppDatabaseTest, BookmarkUpsertKeepsOneRowPerComputer)
{
    AppDatabase db(file);
    EXPECT_EQ(db.importState("0A1B2C3D"), std::nullopt);
    db.writeImportBookmark("0A1B2C3D", Bytes{1, 2, 3, 4}, 1700000000);
    // Same computer as the line before, so fingerprint and time of the existing row are replaced
    // together and no second row appears.
    db.writeImportBookmark("0A1B2C3D", Bytes{9, 8, 7, 6}, 1700000600);
    db.writeImportBookmark("FFFF0001", Bytes{5}, 1700000700);
    EXPECT_EQ(db.importState("0A1B2C3D"), (ImportState{"0A1B2C3D", Bytes{9, 8, 7, 6}, 1700000600}));
    EXPECT_EQ(integer(db.connection(), "SELECT COUNT(*) FROM import_states"), 2);
}

TEST_F(AppDatabaseTest, DerivedStatsBatchUpsertAndRead)
{
    AppDatabase db(file);
    // Empty input is allowed for reading and writing; neither call may fail on a list without
    // entries.
    EXPECT_TRUE(db.derivedStats({}).empty());
    db.writeDerivedStats({});
    const std::vector<DiveDerivedStat> first{{"d1", 1, 11.5, 14.0, 600}, {"d2", 1, std::nullopt, std::nullopt, 0}};
    db.writeDerivedStats(first);
    // A new parser version replaces every column of d1, including a null.
    const std::vector<DiveDerivedStat> second{{"d1", 2, std::nullopt, 15.0, 660}};
    // d1 goes from 11.5 to NULL in its first statistic, which shows that a null overwrites a
    // stored value. d2 is not in this batch and must stay as it was.
    db.writeDerivedStats(second);

    // An id without a row is skipped and not reported, so three ids give two results. They are
    // sorted before the comparison, as the ids were asked for in another order.
    const std::vector<std::string> ids{"d2", "d1", "unknown"};
    std::vector<DiveDerivedStat> rows = db.derivedStats(ids);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.diveId < b.diveId; });
    EXPECT_THAT(rows,
                ElementsAre(DiveDerivedStat{"d1", 2, std::nullopt, 15.0, 660},
                            DiveDerivedStat{"d2", 1, std::nullopt, std::nullopt, 0}));

    // Left out of an insert, time_in_deco_seconds takes its default.
    (void)insertRow(db.connection(), db.diveDerivedStats(), DiveDerivedStatsCompanion::insert("d3", 1));
    const std::vector<std::string> d3{"d3"};
    EXPECT_EQ(db.derivedStats(d3).at(0).timeInDecoSeconds, 0);

    // Long id lists are read in chunks.
    std::vector<std::string> many(1200, "none");
    // The one real id sits far back in the list, so a read that stopped after a first chunk would
    // miss it. The 1199 others match nothing, which leaves one result.
    many[1100] = "d1";
    EXPECT_EQ(db.derivedStats(many).size(), 1U);
}

TEST_F(AppDatabaseTest, RawBlobUpsertReplacesAndKeepsEmptyLogsAsEmptyBlobs)
{
    AppDatabase db(file);
    (void)writeDiveRawLog(db, "d1", Bytes{1, 2, 3});
    (void)writeDiveRawLog(db, "d1", Bytes{4});
    (void)writeDiveRawLog(db, "subsurface", Bytes{});
    // Three writes leave two rows: the second write for d1 replaced its three bytes with one.
    std::vector<DiveRawBlob> rows = selectAll(db.connection(), db.diveRawBlobs());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.diveId < b.diveId; });
    EXPECT_THAT(rows, ElementsAre(DiveRawBlob{"d1", Bytes{4}}, DiveRawBlob{"subsurface", Bytes{}}));
    // SQLite binds a blob as NULL if it is given a null data pointer, which an empty byte vector
    // may well have. typeof tells an empty blob from NULL.
    EXPECT_EQ(texts(db.connection(), "SELECT typeof(raw_blob) FROM dive_raw_blobs WHERE dive_id = 'subsurface'"),
              std::vector<std::string>{"blob"});
}

TEST_F(AppDatabaseTest, StoredRowsReadBackEqualAndDefaultsApply)
{
    AppDatabase db(file);
    SqlConnection& c = db.connection();
    Dive dive;
    dive.id = "0123456789abcdef0123456789abcdef";
    // Written in hexadecimal, this is 305419896 as a decimal number.
    dive.dcSerial = 0x12345678;
    dive.dcDiveNumber = 7;
    dive.startTime = 1700000000;
    dive.endTime = 1700003000;
    dive.durationSeconds = 3000;
    dive.maxDepthMm = 45100;
    dive.diveMode = 12;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    dive.atmosphericPressureMbar = 1009;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = 13;
    dive.sampleIntervalMs = 10000;
    dive.gasMixesJson = "[]";
    dive.tanksJson = R"([{"slot":0}])";
    dive.rawBlob = Bytes{0xde, 0xad};
    dive.parserVersion = -1;
    dive.importedAt = 1700009999;
    // This value is far beyond 32 bits, so it also checks that the column is read and written with
    // 64 bits.
    dive.deletedAt = 1700009999123;
    insertWhole(c, db.dives(), dive);
    // The whole object is compared, so the optional fields that were not set must come back empty
    // and not as zero or an empty string.
    EXPECT_THAT(selectAll(c, db.dives()), ElementsAre(dive));

    // Version and sync status default; the reference to dives is a declaration only.
    c.execute("INSERT INTO dive_annotations (dive_id, created_at, updated_at) VALUES ('no-such-dive', 1, 2)");
    const std::vector<DiveAnnotation> annotations = selectAll(c, db.diveAnnotations());
    ASSERT_EQ(annotations.size(), 1U);
    EXPECT_EQ(annotations[0].version, 1);
    EXPECT_EQ(annotations[0].syncStatus, 0);
    const util::Json json = annotations[0].toJson();
    int nulls = 0;
    for (const auto& [key, value] : json.items()) {
        nulls += value.is_null() ? 1 : 0;
    }
    // Five of the 26 fields have a value: the id, the two timestamps, version and sync_status. The
    // other 21 must still appear in the JSON, as null.
    EXPECT_EQ(nulls, 21);

    c.execute("INSERT INTO dive_computers (id, serial, model, created_at, updated_at) VALUES ('dc1', 5, 1, 1, 1)");
    // The id is new but serial 5 is taken, so just the UNIQUE rule on serial can refuse this row.
    EXPECT_THROW(
        c.execute("INSERT INTO dive_computers (id, serial, model, created_at, updated_at) VALUES ('dc2', 5, 1, 1, 1)"),
        SqlStatementError);

    c.execute("INSERT INTO dive_merge_links (dive_id, group_id, created_at, updated_at) VALUES ('d1', 'g', 1, 1)");
    // The insert named four columns; the expected row also shows the stored defaults, version 1
    // and sync_status 0, and NULL for the rest.
    EXPECT_THAT(selectAll(c, db.diveMergeLinks()),
                ElementsAre(DiveMergeLink{"d1", "g", 1, 1, std::nullopt, 1, 0, std::nullopt}));
}

// A second instance of the program opens the same file: while the first
// holds a short write, the second waits for the lock instead of failing at
// once with "database is locked".
TEST_F(AppDatabaseTest, SecondConnectionWaitsForAShortWriteOfTheFirst)
{
    // Both objects are opened before the lock is taken, so that creating the tables does not
    // become part of the wait being tested.
    AppDatabase first(file);
    AppDatabase second(file);
    (void)second.quarantineCount();
    // IMMEDIATE takes the write lock at once. A plain BEGIN would wait with it until the first
    // statement that writes.
    first.connection().execute("BEGIN IMMEDIATE");
    first.connection().execute("INSERT INTO import_states (dc_serial) VALUES ('first')");
    // The commit has to come from another thread because the main thread is blocked in the write
    // below. Until the join just this thread uses the first connection.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        first.connection().execute("COMMIT");
    });
    // Starts while the lock is held and can succeed just by waiting for the commit after about 150
    // milliseconds. Without a wait SQLite would report busy immediately and the call would throw.
    EXPECT_NO_THROW(second.writeImportBookmark("second", Bytes{1}, 5));
    // Must come before first is used again, so that two threads do not work on one connection at
    // the same time.
    holder.join();
    // Each side reads the row the other one wrote, so both writes were committed and neither was
    // lost.
    EXPECT_TRUE(second.importState("first").has_value());
    EXPECT_TRUE(first.importState("second").has_value());
}

} // namespace
} // namespace kb::db
