// Upgrades of app database files as older versions of the program left them.
// The old files here are typed out by hand, table by table, with the columns
// each version had: building them from the program's own step table would
// let a wrong step or a wrong guard build the very file it then upgrades.
#include "data/db/app_database.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kb::db {
namespace {

using testing::ElementsAre;

// ---------------------------------------------------------------------------
// Columns of the tables every version has, as version 1 wrote them.

const char* const kDivesV1 =
    R"("id" TEXT NOT NULL, "dc_serial" INTEGER NOT NULL, "dc_dive_number" INTEGER NOT NULL, )"
    R"("start_time" INTEGER NOT NULL, "end_time" INTEGER NOT NULL, "utc_offset_minutes" INTEGER NULL, )"
    R"("duration_seconds" INTEGER NOT NULL, "max_depth_mm" INTEGER NOT NULL, "dive_mode" INTEGER NOT NULL, )"
    R"("deco_model" INTEGER NOT NULL, "gf_low" INTEGER NULL, "gf_high" INTEGER NULL, )"
    R"("atmospheric_pressure_mbar" INTEGER NOT NULL, "water_density" INTEGER NOT NULL, )"
    R"("log_version" INTEGER NOT NULL, "dc_model" INTEGER NOT NULL, "dc_firmware" INTEGER NULL, )"
    R"("sample_interval_ms" INTEGER NOT NULL, "gas_mixes_json" TEXT NOT NULL, "raw_blob" BLOB NOT NULL, )"
    R"("parser_version" INTEGER NOT NULL, "imported_at" INTEGER NOT NULL)";
// Added by versions 4, 5 and 7.
const char* const kDivesV7Additions =
    R"("configured_stack_seconds" INTEGER NULL, "stack_remaining_at_start_seconds" INTEGER NULL, )"
    R"("stack_remaining_at_end_seconds" INTEGER NULL, "tanks_json" TEXT NULL, "subsurface_uploaded_at" INTEGER NULL)";

const char* const kDiveSamplesV1 =
    R"("dive_id" TEXT NOT NULL REFERENCES dives (id), "sample_count" INTEGER NOT NULL, )"
    R"("depth_blob" BLOB NOT NULL, "temperature_blob" BLOB NOT NULL, "ppo2_blob" BLOB NOT NULL, )"
    R"("cell_mv0_blob" BLOB NOT NULL, "cell_mv1_blob" BLOB NOT NULL, "cell_mv2_blob" BLOB NOT NULL, )"
    R"("setpoint_blob" BLOB NOT NULL, "cns_blob" BLOB NOT NULL, "deco_depth_blob" BLOB NOT NULL, )"
    R"("deco_time_blob" BLOB NOT NULL, "tts_blob" BLOB NOT NULL, "gas_mix_idx_blob" BLOB NOT NULL, )"
    R"("status_blob" BLOB NOT NULL)";
// Kept apart from the version 1 list and joined on behind it, because ALTER TABLE ADD COLUMN also
// puts a new column last. The column is nullable, so rows written before it existed can stay as
// they are.
const char* const kDiveSamplesV7Additions = R"("tank_pressures_blob" BLOB NULL)";

// The same list serves all three old versions: the twelve further columns in kFinalColumns,
// owner_id among them, are left for the upgrade to add.
const char* const kDiveAnnotationsV1 =
    R"("dive_id" TEXT NOT NULL REFERENCES dives (id), "site_name" TEXT NULL, "site_latitude_e5" INTEGER NULL, )"
    R"("site_longitude_e5" INTEGER NULL, "notes" TEXT NULL, "buddies_json" TEXT NULL, "tags_json" TEXT NULL, )"
    R"("rating" INTEGER NULL, "conditions" TEXT NULL, "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, )"
    R"("deleted_at" INTEGER NULL, "version" INTEGER NOT NULL DEFAULT 1, "sync_status" INTEGER NOT NULL DEFAULT 0)";

// UNIQUE on serial makes SQLite build an automatic index. That index has no SQL text in
// sqlite_master, which is why the index query in the test filters on sql IS NOT NULL.
const char* const kDiveComputersV1 =
    R"("id" TEXT NOT NULL, "serial" INTEGER NOT NULL UNIQUE, "model" INTEGER NOT NULL, )"
    R"("firmware_version" INTEGER NULL, "nickname" TEXT NULL, "created_at" INTEGER NOT NULL, )"
    R"("updated_at" INTEGER NOT NULL, "deleted_at" INTEGER NULL, "version" INTEGER NOT NULL DEFAULT 1, )"
    R"("sync_status" INTEGER NOT NULL DEFAULT 0)";

// The label column is left out here because oldFile adds it from version 2 on. In a version 1 file
// the upgrade has to add it.
const char* const kOxygenCellsV1 =
    R"("id" TEXT NOT NULL, "slot" INTEGER NOT NULL, "installed_date" INTEGER NULL, "retired_date" INTEGER NULL, )"
    R"("notes" TEXT NULL, "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, "deleted_at" INTEGER NULL, )"
    R"("version" INTEGER NOT NULL DEFAULT 1, "sync_status" INTEGER NOT NULL DEFAULT 0)";
// NULL must be allowed: the seeded cell is written without a label in every version and is
// expected to read back as NULL.
const char* const kOxygenCellsV2Additions = R"("label" TEXT NULL)";

const char* const kScrubberSessionsV1 =
    R"("id" TEXT NOT NULL, "started_date" INTEGER NULL, "total_minutes" INTEGER NULL, "media_type" TEXT NULL, )"
    R"("notes" TEXT NULL, "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, "deleted_at" INTEGER NULL, )"
    R"("version" INTEGER NOT NULL DEFAULT 1, "sync_status" INTEGER NOT NULL DEFAULT 0)";

// Carries no version in its name because the list is the same in every old file and in
// kFinalColumns. The key is TEXT, unlike the INTEGER dc_serial of dives: the seed stores
// '12345678', which is 305419896 written in hexadecimal.
const char* const kImportStates =
    R"("dc_serial" TEXT NOT NULL, "last_fingerprint" BLOB NULL, "last_import_at" INTEGER NULL)";

// Tables of versions 2 and 3, as they were before owner_id.
const char* const kCylindersV2 =
    R"("id" TEXT NOT NULL, "label" TEXT NOT NULL, "role" TEXT NOT NULL, "bailout_order" INTEGER NULL, )"
    R"("volume_liters" REAL NOT NULL, "working_pressure_bar" INTEGER NOT NULL, "notes" TEXT NULL, )"
    R"("created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, "deleted_at" INTEGER NULL, )"
    R"("version" INTEGER NOT NULL DEFAULT 1, "sync_status" INTEGER NOT NULL DEFAULT 0)";
// The key is made of two columns, so it cannot be written beside one column and is handed to
// table() as a list. cylinder_id is plain text without a REFERENCES clause.
const char* const kPressureMappingsV2 =
    R"("dive_computer_id" TEXT NOT NULL, "channel_index" INTEGER NOT NULL, "cylinder_id" TEXT NULL, )"
    R"("created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, "deleted_at" INTEGER NULL, )"
    R"("version" INTEGER NOT NULL DEFAULT 1, "sync_status" INTEGER NOT NULL DEFAULT 0)";
// Also keyed by two columns, the dive and the index of the gas mix. Among the versions built here
// just version 7 has this table; the upgrade has to create it for versions 1 and 2.
const char* const kDiveCylindersV3 =
    R"("dive_id" TEXT NOT NULL REFERENCES dives (id), "gas_mix_index" INTEGER NOT NULL, "cylinder_id" TEXT NULL, )"
    R"("created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, "deleted_at" INTEGER NULL, )"
    R"("version" INTEGER NOT NULL DEFAULT 1, "sync_status" INTEGER NOT NULL DEFAULT 0)";

// The table name is quoted here, but columns and key go in as they are, so callers quote the names
// inside them. A key of "dive_id", "gas_mix_index" with its quotes gives one PRIMARY KEY clause
// over both columns.
std::string table(const std::string& name, const std::string& columns, const std::string& key)
{
    // The key clause brings its own leading comma, so an empty key leaves a valid column list with
    // no comma dangling at its end.
    return "CREATE TABLE \"" + name + "\" (" + columns + (key.empty() ? "" : ", PRIMARY KEY (" + key + ")") + ")";
}

// The first part is turned into a std::string because two C strings cannot be added. Neither list
// starts or ends with a comma, so the one put in between is the one that is needed.
std::string plus(const char* columns, const char* more) { return std::string(columns) + ", " + more; }

/// The statements that build an app database file as version 1, 2 or 7 of
/// the program left it.
std::vector<std::string> oldFile(int version)
{
    // The flags are thresholds, but they describe just the versions 1, 2 and 7. A 5, for example,
    // would get the version 2 tables under the number 5, which is not a file that version 5 wrote.
    const bool v2 = version >= 2;
    const bool v7 = version >= 7;
    // These seven tables exist in every old file. Where a table grew between version 1 and the
    // requested one, the later columns are joined on; the others are taken unchanged.
    std::vector<std::string> sql{
        table("dives", v7 ? plus(kDivesV1, kDivesV7Additions) : kDivesV1, R"("id")"),
        table("dive_samples", v7 ? plus(kDiveSamplesV1, kDiveSamplesV7Additions) : kDiveSamplesV1, R"("dive_id")"),
        table("dive_annotations", kDiveAnnotationsV1, R"("dive_id")"),
        table("dive_computers", kDiveComputersV1, R"("id")"),
        table("oxygen_cells", v2 ? plus(kOxygenCellsV1, kOxygenCellsV2Additions) : kOxygenCellsV1, R"("id")"),
        table("scrubber_sessions", kScrubberSessionsV1, R"("id")"),
        table("import_states", kImportStates, R"("dc_serial")"),
    };
    // Both tables came with version 2 and have no owner_id yet. This is the case where the upgrade
    // must add the column to tables that are already there, while for version 1 it creates them
    // with it.
    if (v2) {
        sql.push_back(table("cylinders", kCylindersV2, R"("id")"));
        sql.push_back(table("pressure_mappings", kPressureMappingsV2, R"("dive_computer_id", "channel_index")"));
    }
    // The table belongs to version 3, yet the test on v7 is enough because no version between 2
    // and 7 is built here.
    if (v7)
        sql.push_back(table("dive_cylinders", kDiveCylindersV3, R"("dive_id", "gas_mix_index")"));
    sql.push_back("PRAGMA user_version = " + std::to_string(version));
    return sql;
}

// ---------------------------------------------------------------------------
// Every column of the tables the steps change, as version 20 has them:
// name, type, nullability and default.

const std::vector<std::pair<std::string, std::vector<std::string>>> kFinalColumns{
    {"dives",
     {"id TEXT NOT NULL",
      "dc_serial INTEGER NOT NULL",
      "dc_dive_number INTEGER NOT NULL",
      "start_time INTEGER NOT NULL",
      "end_time INTEGER NOT NULL",
      "utc_offset_minutes INTEGER NULL",
      "duration_seconds INTEGER NOT NULL",
      "max_depth_mm INTEGER NOT NULL",
      "dive_mode INTEGER NOT NULL",
      "deco_model INTEGER NOT NULL",
      "gf_low INTEGER NULL",
      "gf_high INTEGER NULL",
      "atmospheric_pressure_mbar INTEGER NOT NULL",
      "water_density INTEGER NOT NULL",
      "log_version INTEGER NOT NULL",
      "dc_model INTEGER NOT NULL",
      "dc_firmware INTEGER NULL",
      "sample_interval_ms INTEGER NOT NULL",
      "gas_mixes_json TEXT NOT NULL",
      "tanks_json TEXT NULL",
      "sensor_calibration_json TEXT NULL",
      "configured_stack_seconds INTEGER NULL",
      "stack_remaining_at_start_seconds INTEGER NULL",
      "stack_remaining_at_end_seconds INTEGER NULL",
      "raw_blob BLOB NOT NULL",
      "parser_version INTEGER NOT NULL",
      "imported_at INTEGER NOT NULL",
      "subsurface_uploaded_at INTEGER NULL",
      "deleted_at INTEGER NULL"}},
    {"dive_samples",
     {"dive_id TEXT NOT NULL", "sample_count INTEGER NOT NULL", "depth_blob BLOB NOT NULL",
      "temperature_blob BLOB NOT NULL", "ppo2_blob BLOB NOT NULL", "cell_mv0_blob BLOB NOT NULL",
      "cell_mv1_blob BLOB NOT NULL", "cell_mv2_blob BLOB NOT NULL", "setpoint_blob BLOB NOT NULL",
      "cns_blob BLOB NOT NULL", "deco_depth_blob BLOB NOT NULL", "deco_time_blob BLOB NOT NULL",
      "tts_blob BLOB NOT NULL", "gas_mix_idx_blob BLOB NOT NULL", "status_blob BLOB NOT NULL",
      "tank_pressures_blob BLOB NULL"}},
    {"dive_annotations",
     {"dive_id TEXT NOT NULL",
      "site_name TEXT NULL",
      "site_latitude_e5 INTEGER NULL",
      "site_longitude_e5 INTEGER NULL",
      "notes TEXT NULL",
      "buddies_json TEXT NULL",
      "tags_json TEXT NULL",
      "rating INTEGER NULL",
      "conditions TEXT NULL",
      "divemaster TEXT NULL",
      "visibility INTEGER NULL",
      "wavesize INTEGER NULL",
      "current INTEGER NULL",
      "surge INTEGER NULL",
      "chill INTEGER NULL",
      "air_temp_c REAL NULL",
      "water_temp_c REAL NULL",
      "weights_json TEXT NULL",
      "display_deco_algorithm TEXT NULL",
      "user_dive_number INTEGER NULL",
      "created_at INTEGER NOT NULL",
      "updated_at INTEGER NOT NULL",
      "deleted_at INTEGER NULL",
      "version INTEGER NOT NULL DEFAULT 1",
      "sync_status INTEGER NOT NULL DEFAULT 0",
      "owner_id TEXT NULL"}},
    {"dive_computers",
     {"id TEXT NOT NULL", "serial INTEGER NOT NULL", "model INTEGER NOT NULL", "firmware_version INTEGER NULL",
      "nickname TEXT NULL", "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "deleted_at INTEGER NULL",
      "version INTEGER NOT NULL DEFAULT 1", "sync_status INTEGER NOT NULL DEFAULT 0", "owner_id TEXT NULL"}},
    {"oxygen_cells",
     {"id TEXT NOT NULL", "slot INTEGER NOT NULL", "label TEXT NULL", "installed_date INTEGER NULL",
      "retired_date INTEGER NULL", "notes TEXT NULL", "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL",
      "deleted_at INTEGER NULL", "version INTEGER NOT NULL DEFAULT 1", "sync_status INTEGER NOT NULL DEFAULT 0",
      "owner_id TEXT NULL"}},
    {"scrubber_sessions",
     {"id TEXT NOT NULL", "started_date INTEGER NULL", "total_minutes INTEGER NULL", "media_type TEXT NULL",
      "notes TEXT NULL", "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "deleted_at INTEGER NULL",
      "version INTEGER NOT NULL DEFAULT 1", "sync_status INTEGER NOT NULL DEFAULT 0", "owner_id TEXT NULL"}},
    {"cylinders",
     {"id TEXT NOT NULL", "label TEXT NOT NULL", "role TEXT NOT NULL", "bailout_order INTEGER NULL",
      "volume_liters REAL NOT NULL", "working_pressure_bar INTEGER NOT NULL", "notes TEXT NULL",
      "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "deleted_at INTEGER NULL",
      "version INTEGER NOT NULL DEFAULT 1", "sync_status INTEGER NOT NULL DEFAULT 0", "owner_id TEXT NULL"}},
    {"pressure_mappings",
     {"dive_computer_id TEXT NOT NULL", "channel_index INTEGER NOT NULL", "cylinder_id TEXT NULL",
      "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "deleted_at INTEGER NULL",
      "version INTEGER NOT NULL DEFAULT 1", "sync_status INTEGER NOT NULL DEFAULT 0", "owner_id TEXT NULL"}},
    {"dive_cylinders",
     {"dive_id TEXT NOT NULL", "gas_mix_index INTEGER NOT NULL", "cylinder_id TEXT NULL", "created_at INTEGER NOT NULL",
      "updated_at INTEGER NOT NULL", "deleted_at INTEGER NULL", "version INTEGER NOT NULL DEFAULT 1",
      "sync_status INTEGER NOT NULL DEFAULT 0", "owner_id TEXT NULL"}},
    {"import_states", {"dc_serial TEXT NOT NULL", "last_fingerprint BLOB NULL", "last_import_at INTEGER NULL"}},
};

// Returns the first column of each row and expects it to be text. std::get throws on a NULL or a
// number, so queries passed in must yield strings; rowsOf sees to that with quote().
std::vector<std::string> oldFileTexts(SqlConnection& db, const std::string& sql, std::vector<SqlValue> parameters = {})
{
    std::vector<std::string> out;
    for (const SqlRow& row : db.select(sql, parameters))
        out.push_back(std::get<std::string>(row.values().front()));
    return out;
}

// name, type, nullability and default of every column, sorted by name.
std::vector<std::string> oldFileColumnShapes(SqlConnection& db, const std::string& tableName)
{
    // One string per column, so that a failed comparison prints the differing column in readable
    // form, such as "version INTEGER NOT NULL DEFAULT 1".
    std::vector<std::string> shapes;
    for (const SqlRow& row :
         db.select("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)", {SqlValue(tableName)})) {
        const auto& v = row.values();
        std::string shape = std::get<std::string>(v[0]) + " " + std::get<std::string>(v[1]) +
            (std::get<std::int64_t>(v[2]) != 0 ? " NOT NULL" : " NULL");
        // dflt_value is the text of the default expression, or NULL when the column has none. In
        // the NULL case get_if yields a null pointer and the shape ends after its nullability.
        if (const auto* dflt = std::get_if<std::string>(&v[3]))
            shape += " DEFAULT " + *dflt;
        shapes.push_back(shape);
    }
    // An upgraded file has its added columns at the end, while kFinalColumns lists tanks_json
    // right after gas_mixes_json. Sorting both sides takes the position out of the comparison.
    std::sort(shapes.begin(), shapes.end());
    return shapes;
}

// Every row of `tableName`, each as its columns' SQL literals joined by "|".
std::vector<std::string> rowsOf(SqlConnection& db, const std::string& tableName, const std::string& columns)
{
    // Becomes one SQL expression. For "id,label" it ends up as quote(id) || '|' || quote(label),
    // so each row comes back as a single text value that oldFileTexts can read.
    std::string select;
    std::size_t start = 0;
    while (start <= columns.size()) {
        // The list is split at every comma, so it must hold plain column names. An expression with
        // a comma in it, such as a function with two arguments, would be cut in two.
        const auto comma = columns.find(',', start);
        const std::string column =
            columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // quote() turns NULL into the word NULL and a blob into X'..' text. Without it a single
        // NULL column would make the whole concatenation NULL, and std::get would throw. It also
        // keeps text apart from numbers: '2' in quotes is not 2.
        select += (select.empty() ? "" : " || '|' || ") + std::string("quote(") + column + ")";
        // The last name has no comma behind it, so the loop ends here after having added that
        // name.
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // SQL promises no row order by itself; ordering by rowid makes results with several rows
    // repeatable.
    return oldFileTexts(db, "SELECT " + select + " FROM " + tableName + " ORDER BY rowid");
}

// Writes one row into each table the version has, and must run after the statements of oldFile.
// The ids d1, dc_1 and cyl_1 are reused across tables, so the rows refer to one another as in a
// real file.
void seed(SqlConnection& db, int version)
{
    // These columns do not exist before version 7, and naming them would make the insert fail. The
    // names and the values below must stay in the same order: 10800 goes to
    // configured_stack_seconds, '[]' to tanks_json and 1700001000 to subsurface_uploaded_at.
    const std::string stack = version >= 7 ? ", configured_stack_seconds, tanks_json, subsurface_uploaded_at" : "";
    const std::string stackValues = version >= 7 ? ", 10800, '[]', 1700001000" : "";
    // gf_low is left out on purpose while gf_high gets 70: the check later expects NULL|70, so a
    // step that filled the gap or swapped the two would be noticed.
    db.execute(
        "INSERT INTO dives (id, dc_serial, dc_dive_number, start_time, end_time, duration_seconds, max_depth_mm, "
        "dive_mode, deco_model, gf_high, atmospheric_pressure_mbar, water_density, log_version, dc_model, "
        "sample_interval_ms, gas_mixes_json, raw_blob, parser_version, imported_at" +
        stack +
        ") VALUES ('d1', 305419896, 7, 1700000000, 1700003000, 3000, 45100, 12, 1, 70, 1009, 1025, 14, 13, "
        "10000, '[{\"o2\":21,\"he\":35,\"dil\":true}]', X'DEAD', 1, 1700009999" +
        stackValues + ")");
    // Each of the thirteen blobs holds a different byte, from X'01' to X'0D', so a value that
    // landed in another column can be told apart.
    db.execute("INSERT INTO dive_samples (dive_id, sample_count, depth_blob, temperature_blob, ppo2_blob, "
               "cell_mv0_blob, cell_mv1_blob, cell_mv2_blob, setpoint_blob, cns_blob, deco_depth_blob, "
               "deco_time_blob, tts_blob, gas_mix_idx_blob, status_blob) VALUES ('d1', 2, X'01', X'02', X'03', "
               "X'04', X'05', X'06', X'07', X'08', X'09', X'0A', X'0B', X'0C', X'0D')");
    // version 3 and sync_status 1 differ from the defaults 1 and 0. A step that copied the row
    // without these columns would put the defaults back and fail the check.
    db.execute("INSERT INTO dive_annotations (dive_id, site_name, rating, created_at, updated_at, version, "
               "sync_status) VALUES ('d1', 'Wreck', 4, 100, 200, 3, 1)");
    // Here version and sync_status are left to their defaults, which the old table itself must
    // supply; they are expected back as 1 and 0.
    db.execute("INSERT INTO dive_computers (id, serial, model, nickname, created_at, updated_at) "
               "VALUES ('dc_1', 305419896, 13, 'Petrel', 100, 100)");
    db.execute("INSERT INTO oxygen_cells (id, slot, installed_date, created_at, updated_at) "
               "VALUES ('cell_1', 2, 50, 100, 100)");
    db.execute("INSERT INTO scrubber_sessions (id, started_date, media_type, created_at, updated_at) "
               "VALUES ('pack_1', 60, 'Sofnolime', 100, 100)");
    // The fingerprint is two bytes that are not printable ASCII text, and quote() reads them back
    // as X'A1B2'.
    db.execute("INSERT INTO import_states (dc_serial, last_fingerprint, last_import_at) "
               "VALUES ('12345678', X'A1B2', 1700009999)");
    if (version >= 2) {
        // 11.1 goes into a REAL column, and a copy of the table must bring it back as 11.1 and not
        // as a rounded whole number.
        db.execute("INSERT INTO cylinders (id, label, role, bailout_order, volume_liters, working_pressure_bar, "
                   "created_at, updated_at) VALUES ('cyl_1', 'S80', 'bailout', 1, 11.1, 207, 100, 100)");
        db.execute("INSERT INTO pressure_mappings (dive_computer_id, channel_index, cylinder_id, created_at, "
                   "updated_at) VALUES ('dc_1', 0, 'cyl_1', 100, 100)");
    }
    // Same threshold as in oldFile: inserting into dive_cylinders for version 1 or 2 would fail
    // because the old file has no such table.
    if (version >= 7) {
        db.execute("INSERT INTO dive_cylinders (dive_id, gas_mix_index, cylinder_id, created_at, updated_at) "
                   "VALUES ('d1', 0, 'cyl_1', 100, 100)");
    }
}

// The parameter is the version of the old file. dir has to stay declared before file, because
// members are initialised in that order and the path is taken from dir.
class AppDatabaseOldFileTest : public testing::TestWithParam<int> {
protected:
    kb::test::TempDir dir;
    std::filesystem::path file = dir.file("brinemoor.sqlite");
};

TEST_P(AppDatabaseOldFileTest, UpgradesToTheCurrentColumnsAndKeepsEveryRow)
{
    const int version = GetParam();
    {
        // The old connection lives in a block of its own, so it is gone before AppDatabase opens
        // the same file and no leftover statement or lock can mix with the upgrade.
        SqlConnection old;
        old.open(file);
        for (const std::string& statement : oldFile(version))
            old.execute(statement);
        seed(old, version);
    }

    // The constructor does not touch the file yet. The call to connection() on the next line opens
    // it and runs the upgrade, so everything below looks at the finished result.
    AppDatabase db(file);
    SqlConnection& c = db.connection();
    EXPECT_EQ(app_schema::userVersion(c), 20);

    // Names starting with sqlite_ belong to SQLite itself, such as sqlite_sequence, and are not
    // part of the schema under test.
    std::vector<std::string> tables =
        oldFileTexts(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    std::sort(tables.begin(), tables.end());
    // Sixteen tables, whichever version the file started from. The sort goes by bytes, and an
    // underscore comes before a letter s, so dive_samples stands ahead of dives. A temporary table
    // left behind by a rebuild would show up here as an extra name.
    EXPECT_THAT(tables,
                ElementsAre("cylinders", "dive_annotations", "dive_bailout_carry", "dive_computers", "dive_cylinders",
                            "dive_derived_stats", "dive_merge_links", "dive_plans", "dive_raw_blobs", "dive_samples",
                            "dives", "import_states", "oxygen_cells", "pressure_mappings", "scrubber_sessions",
                            "sync_quarantine"));
    // Covers the ten tables an old file may already hold. The other six are created whole during
    // the upgrade, and here just their presence is checked.
    for (const auto& [name, columns] : kFinalColumns) {
        SCOPED_TRACE(name);
        // Copied because the shared list is const and the sort works in place.
        std::vector<std::string> expected = columns;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(oldFileColumnShapes(c, name), expected);
    }
    // The two dive_plans indexes must exist after an upgrade from any of these versions. Indexes
    // that SQLite makes for PRIMARY KEY and UNIQUE have no SQL text and are filtered out.
    EXPECT_THAT(oldFileTexts(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
                ElementsAre("idx_dive_plans_owner_draft", "idx_dive_plans_owner_updated"));

    // Every stored value is where it was; added columns are NULL.
    const bool v7 = version >= 7;
    // For version 1 the text ends in five NULLs after X'DEAD'. For version 7 three of them are
    // 10800|'[]'|1700001000, and just deleted_at and sensor_calibration_json remain NULL.
    EXPECT_THAT(rowsOf(c, "dives",
                       "id,dc_serial,gf_low,gf_high,gas_mixes_json,raw_blob,configured_stack_seconds,tanks_json,"
                       "subsurface_uploaded_at,deleted_at,sensor_calibration_json"),
                ElementsAre(std::string("'d1'|305419896|NULL|70|'[{\"o2\":21,\"he\":35,\"dil\":true}]'|X'DEAD'|") +
                            (v7 ? "10800|'[]'|1700001000" : "NULL|NULL|NULL") + "|NULL|NULL"));
    // The last column is NULL for version 7 as well, since the seed does not fill it there. The
    // first and the last of the thirteen blobs stand for the rest.
    EXPECT_THAT(rowsOf(c, "dive_samples", "dive_id,sample_count,depth_blob,status_blob,tank_pressures_blob"),
                ElementsAre("'d1'|2|X'01'|X'0D'|NULL"));
    // The values up to sync_status come from the seed, with 3|1 unchanged; the five NULLs behind
    // them are a sample of the twelve added columns.
    EXPECT_THAT(rowsOf(c, "dive_annotations",
                       "dive_id,site_name,rating,created_at,updated_at,version,sync_status,owner_id,visibility,"
                       "divemaster,display_deco_algorithm,user_dive_number"),
                ElementsAre("'d1'|'Wreck'|4|100|200|3|1|NULL|NULL|NULL|NULL|NULL"));
    EXPECT_THAT(rowsOf(c, "dive_computers", "id,serial,model,nickname,version,sync_status,owner_id"),
                ElementsAre("'dc_1'|305419896|13|'Petrel'|1|0|NULL"));
    // label reads NULL in all three cases: for version 1 because the step adds it, for 2 and 7
    // because the seed leaves it out.
    EXPECT_THAT(rowsOf(c, "oxygen_cells", "id,slot,label,installed_date,owner_id"),
                ElementsAre("'cell_1'|2|NULL|50|NULL"));
    EXPECT_THAT(rowsOf(c, "scrubber_sessions", "id,started_date,media_type,owner_id"),
                ElementsAre("'pack_1'|60|'Sofnolime'|NULL"));
    EXPECT_THAT(rowsOf(c, "import_states", "dc_serial,last_fingerprint,last_import_at"),
                ElementsAre("'12345678'|X'A1B2'|1700009999"));
    if (version >= 2) {
        // Through the rebuild of step 15 as well.
        EXPECT_THAT(rowsOf(c, "cylinders", "id,label,role,bailout_order,volume_liters,working_pressure_bar,owner_id"),
                    ElementsAre("'cyl_1'|'S80'|'bailout'|1|11.1|207|NULL"));
        EXPECT_THAT(rowsOf(c, "pressure_mappings", "dive_computer_id,channel_index,cylinder_id,owner_id"),
                    ElementsAre("'dc_1'|0|'cyl_1'|NULL"));
    } else {
        // The query itself proves that the table was created, since it would throw otherwise. It
        // must hold no rows, because a version 1 file had none to bring along.
        EXPECT_THAT(rowsOf(c, "cylinders", "id"), testing::IsEmpty());
    }
    // Versions 1 and 2 get this table during the upgrade, so there is no seeded row to look for.
    if (v7) {
        EXPECT_THAT(rowsOf(c, "dive_cylinders", "dive_id,gas_mix_index,cylinder_id,owner_id"),
                    ElementsAre("'d1'|0|'cyl_1'|NULL"));
    }

    // The upgraded file is usable: a row written now takes the defaults.
    c.execute("INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar, created_at, updated_at, "
              "owner_id) VALUES ('cyl_2', 'O2', 'oxygen', 3, 232, 1, 1, 'u1')");
    // Contains is used instead of an exact list because files of versions 2 and 7 also still hold
    // cyl_1. The insert named neither version nor sync_status, so 1|0 shows that the defaults
    // outlived the rebuild.
    EXPECT_THAT(rowsOf(c, "cylinders", "id,version,sync_status,owner_id"), testing::Contains("'cyl_2'|1|0|'u1'"));
}

// Version 1 gets cylinders, pressure_mappings and dive_cylinders created with
// owner_id; version 2 has the first two without it, and version 7 all three.
INSTANTIATE_TEST_SUITE_P(Versions, AppDatabaseOldFileTest, testing::Values(1, 2, 7),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

} // namespace
} // namespace kb::db
