// The app database's schema: its sixteen tables in creation order, the
// ordered upgrade steps from older schema versions, and the opening rule
// that creates or upgrades a file on its first use.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_annotation_row.h"
#include "data/db/rows/dive_bailout_carry_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_cylinder_row.h"
#include "data/db/rows/dive_derived_stat_row.h"
#include "data/db/rows/dive_merge_link_row.h"
#include "data/db/rows/dive_plan_row.h"
#include "data/db/rows/dive_raw_blob_row.h"
#include "data/db/rows/dive_row.h"
#include "data/db/rows/dive_sample_row.h"
#include "data/db/rows/import_state_row.h"
#include "data/db/rows/oxygen_cell_row.h"
#include "data/db/rows/pressure_mapping_row.h"
#include "data/db/rows/scrubber_session_row.h"
#include "data/db/rows/sync_quarantine_row.h"
#include "data/db/sql_connection.h"

namespace kb::db::app_schema {

/// The schema version this build writes.
inline constexpr int kSchemaVersion = 20;

/// All sixteen tables in the order a new database creates them.
inline constexpr std::array<const TableSpec*, 16> kAllSchemaEntities{
    &kDivesTable,
    &kDiveSamplesTable,
    &kDiveRawBlobsTable,
    &kDiveAnnotationsTable,
    &kDiveComputersTable,
    &kOxygenCellsTable,
    &kScrubberSessionsTable,
    &kCylindersTable,
    &kPressureMappingsTable,
    &kDiveCylindersTable,
    &kDivePlansTable,
    &kDiveBailoutCarryTable,
    &kImportStatesTable,
    &kDiveMergeLinksTable,
    &kSyncQuarantineTable,
    &kDiveDerivedStatsTable,
};

/// The two indexes of upgrade step 16; a database created new has neither.
inline constexpr std::string_view kPlanDraftIndexSql =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_dive_plans_owner_draft ON dive_plans (owner_id) "
    "WHERE name IS NULL AND deleted_at IS NULL";
inline constexpr std::string_view kPlanUpdatedIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_dive_plans_owner_updated ON dive_plans (owner_id, deleted_at, updated_at DESC)";

/// One change of one upgrade step.
struct SchemaChange {
    enum class Kind {
        AddColumn, ///< add a column with its current definition
        AddColumnIfTableExists, ///< the same, only when the table is there
        CreateTable, ///< CREATE TABLE IF NOT EXISTS, current definition
        RebuildTable, ///< rebuild in place to the current definition, when the table is there
        CreatePlanIndexes, ///< the two dive_plans indexes
    };
    int step = 0;
    Kind kind = Kind::AddColumn;
    std::string_view table;
    std::string_view column;
};

/// Every upgrade step's changes, in the order they run. A column added to a
/// table that an earlier step of the same upgrade created is skipped: that
/// table was created with its current definition, which already holds the
/// column (this is what limits owner_id at step 8 to cylinders and
/// pressure_mappings from version 2 and to dive_cylinders from version 3).
inline constexpr std::array kSchemaChanges{
    SchemaChange{2, SchemaChange::Kind::AddColumn, "oxygen_cells", "label"},
    SchemaChange{2, SchemaChange::Kind::CreateTable, "cylinders", {}},
    SchemaChange{2, SchemaChange::Kind::CreateTable, "pressure_mappings", {}},
    SchemaChange{3, SchemaChange::Kind::CreateTable, "dive_cylinders", {}},
    SchemaChange{4, SchemaChange::Kind::AddColumn, "dives", "configured_stack_seconds"},
    SchemaChange{4, SchemaChange::Kind::AddColumn, "dives", "stack_remaining_at_start_seconds"},
    SchemaChange{4, SchemaChange::Kind::AddColumn, "dives", "stack_remaining_at_end_seconds"},
    SchemaChange{5, SchemaChange::Kind::AddColumn, "dives", "tanks_json"},
    SchemaChange{6, SchemaChange::Kind::AddColumn, "dive_samples", "tank_pressures_blob"},
    SchemaChange{7, SchemaChange::Kind::AddColumn, "dives", "subsurface_uploaded_at"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "dive_annotations", "owner_id"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "oxygen_cells", "owner_id"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "scrubber_sessions", "owner_id"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "dive_computers", "owner_id"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "cylinders", "owner_id"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "pressure_mappings", "owner_id"},
    SchemaChange{8, SchemaChange::Kind::AddColumn, "dive_cylinders", "owner_id"},
    SchemaChange{9, SchemaChange::Kind::AddColumn, "dives", "deleted_at"},
    SchemaChange{10, SchemaChange::Kind::CreateTable, "dive_raw_blobs", {}},
    SchemaChange{11, SchemaChange::Kind::AddColumn, "dives", "sensor_calibration_json"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "visibility"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "wavesize"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "current"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "surge"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "chill"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "air_temp_c"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "water_temp_c"},
    SchemaChange{12, SchemaChange::Kind::AddColumn, "dive_annotations", "weights_json"},
    SchemaChange{13, SchemaChange::Kind::AddColumn, "dive_annotations", "divemaster"},
    SchemaChange{14, SchemaChange::Kind::AddColumn, "dive_annotations", "display_deco_algorithm"},
    SchemaChange{15, SchemaChange::Kind::RebuildTable, "cylinders", {}},
    SchemaChange{15, SchemaChange::Kind::CreateTable, "dive_bailout_carry", {}},
    SchemaChange{16, SchemaChange::Kind::CreateTable, "dive_plans", {}},
    SchemaChange{16, SchemaChange::Kind::CreatePlanIndexes, "dive_plans", {}},
    SchemaChange{17, SchemaChange::Kind::CreateTable, "dive_merge_links", {}},
    SchemaChange{18, SchemaChange::Kind::CreateTable, "sync_quarantine", {}},
    SchemaChange{19, SchemaChange::Kind::CreateTable, "dive_derived_stats", {}},
    SchemaChange{20, SchemaChange::Kind::AddColumnIfTableExists, "dive_annotations", "user_dive_number"},
};

/// The table of that SQL name, or nullptr.
[[nodiscard]] const TableSpec* findTable(std::string_view name);

/// SQLite's user version of the connection's database.
[[nodiscard]] int userVersion(SqlConnection& connection);

/// True when the schema table has a row of type "table" with that name.
[[nodiscard]] bool tableExists(SqlConnection& connection, std::string_view name);

/// Brings a freshly opened connection to the current schema:
/// - version 0: every table created in creation order, no index;
/// - version 20: nothing;
/// - above 20 (a newer build's file): nothing, and the version is kept;
/// - otherwise: upgrade steps from the stored version.
/// Creation or upgrade and the final version 20 run in one transaction, so a
/// failure leaves the file exactly as it was. Throws SqlStatementError.
void migrate(SqlConnection& connection);

/// Upgrade steps `from + 1` to 20 on the open connection, without version
/// handling or transaction of their own (migrate supplies both).
void runUpgradeSteps(SqlConnection& connection, int from);

/// Rebuilds `table` in place to its current definition, keeping its rows and
/// re-running the index, trigger and view statements that belong to it.
/// Nests as a savepoint when a transaction is open.
void rebuildTable(SqlConnection& connection, const TableSpec& table);

/// Creates the tables as a file stored at schema `version` (1 to 20) held
/// them, each from its current definition minus the columns of later steps,
/// added columns after the others in step order, and sets the user version.
/// Tables named in `omittedTables` are left out. Builds the older files that
/// the upgrade is tested and measured against.
void createSchemaAsOfVersion(SqlConnection& connection, int version,
                             std::span<const std::string_view> omittedTables = {});

} // namespace kb::db::app_schema
