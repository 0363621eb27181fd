// The fourteen synced tables as the replication client is given them.
#include "data/db/sync/powersync_schema.h"

#include <array>

namespace kb::db {
namespace {

// Short names for the three column types the tables below use. None of them is a boolean or a
// binary type: flags are declared as integers and the sample blobs as text.
constexpr SyncColumnType kT = SyncColumnType::text;
constexpr SyncColumnType kI = SyncColumnType::integer;
constexpr SyncColumnType kR = SyncColumnType::real;

// No table here lists an id column, though each row has one: the migrator selects id from dives,
// and a queued change carries it beside the column values. The names buddies_json, tags_json and
// weights_json also stand in json_columns.cpp, so renaming one here alone would stop its text from
// being decoded for upload. The array size must match the list: with a smaller number the code
// does not compile, and a larger one can leave empty columns at the end.
constexpr std::array<SyncColumn, 31> k_dive_annotations{{
    {"owner_id", kT},
    {"dive_id", kT},
    {"site_name", kT},
    {"site_latitude_e5", kI},
    {"site_longitude_e5", kI},
    {"notes", kT},
    {"buddies_json", kT},
    {"tags_json", kT},
    {"rating", kI},
    {"conditions", kT},
    {"divemaster", kT},
    {"display_deco_algorithm", kT},
    {"user_dive_number", kI},
    {"suit", kT},
    {"undersuit", kT},
    {"weight_system", kT},
    {"dpv", kT},
    {"camera", kT},
    {"visibility", kI},
    {"wavesize", kI},
    {"current", kI},
    {"surge", kI},
    {"chill", kI},
    {"air_temp_c", kR},
    {"water_temp_c", kR},
    {"weights_json", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// The volume is a real number while the working pressure is an integer.
constexpr std::array<SyncColumn, 12> k_cylinders{{
    {"owner_id", kT},
    {"label", kT},
    {"role", kT},
    {"bailout_order", kI},
    {"volume_liters", kR},
    {"working_pressure_bar", kI},
    {"notes", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// fill_pressure_bar is an integer here but real in gas_analyses, so a column's type has to be
// looked up together with its table.
constexpr std::array<SyncColumn, 11> k_dive_bailout_carry{{
    {"owner_id", kT},
    {"dive_id", kT},
    {"cylinder_id", kT},
    {"gas_mix", kT},
    {"fill_pressure_bar", kI},
    {"bailout_order", kI},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// Apart from the owner and the bookkeeping columns a row holds only group_id; there is no dive_id
// column to join on.
constexpr std::array<SyncColumn, 7> k_dive_merge_links{{
    {"owner_id", kT},
    {"group_id", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// The measured o2_percent and he_percent are real, but their targets are integers, so 31.8 can be
// stored as a measurement while a target is declared in whole numbers. The flags stable and
// needs_signoff are integers.
constexpr std::array<SyncColumn, 24> k_gas_analyses{{
    {"owner_id", kT},
    {"cylinder_id", kT},
    {"analysed_by", kT},
    {"analysed_at", kI},
    {"o2_percent", kR},
    {"he_percent", kR},
    {"fill_pressure_bar", kR},
    {"temp_c", kR},
    {"baro_hpa", kR},
    {"mod_ppo2s", kT},
    {"stable", kI},
    {"notes", kT},
    {"target_o2_percent", kI},
    {"target_he_percent", kI},
    {"gas_role", kT},
    {"needs_signoff", kI},
    {"capture_source", kT},
    {"bridge_record_id", kT},
    {"analysed_for", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// Both dates are integers, as are the _at columns, so they sort and compare as numbers.
constexpr std::array<SyncColumn, 11> k_oxygen_cells{{
    {"owner_id", kT},
    {"slot", kI},
    {"label", kT},
    {"installed_date", kI},
    {"retired_date", kI},
    {"notes", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

constexpr std::array<SyncColumn, 10> k_scrubber_sessions{{
    {"owner_id", kT},
    {"started_date", kI},
    {"total_minutes", kI},
    {"media_type", kT},
    {"notes", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// The dive computer is given by a text id here, whereas dives carries an integer dc_serial; the
// two cannot be compared directly.
constexpr std::array<SyncColumn, 9> k_pressure_mappings{{
    {"owner_id", kT},
    {"dive_computer_id", kT},
    {"channel_index", kI},
    {"cylinder_id", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// Shaped like pressure_mappings: an integer index between two text ids, here for one dive instead
// of one dive computer.
constexpr std::array<SyncColumn, 9> k_dive_cylinders{{
    {"owner_id", kT},
    {"dive_id", kT},
    {"gas_mix_index", kI},
    {"cylinder_id", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// serial, model and firmware_version are integers, as are dc_serial, dc_model and dc_firmware in
// dives, so the values compare without conversion.
constexpr std::array<SyncColumn, 10> k_dive_computers{{
    {"owner_id", kT},
    {"serial", kI},
    {"model", kI},
    {"firmware_version", kI},
    {"nickname", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// The only table without created_at and updated_at; it has imported_at instead. It has no column
// for the raw log either, which the migrator stores in the app database through writeDiveRawLog().
// The three _json columns are not listed in jsonTextColumns(), so decodeJsonColumns() leaves them
// as text.
constexpr std::array<SyncColumn, 30> k_dives{{
    {"owner_id", kT},
    {"dc_serial", kI},
    {"dc_dive_number", kI},
    {"start_time", kI},
    {"end_time", kI},
    {"utc_offset_minutes", kI},
    {"duration_seconds", kI},
    {"max_depth_mm", kI},
    {"dive_mode", kI},
    {"deco_model", kI},
    {"gf_low", kI},
    {"gf_high", kI},
    {"atmospheric_pressure_mbar", kI},
    {"water_density", kI},
    {"log_version", kI},
    {"dc_model", kI},
    {"dc_firmware", kI},
    {"sample_interval_ms", kI},
    {"gas_mixes_json", kT},
    {"tanks_json", kT},
    {"sensor_calibration_json", kT},
    {"configured_stack_seconds", kI},
    {"stack_remaining_at_start_seconds", kI},
    {"stack_remaining_at_end_seconds", kI},
    {"parser_version", kI},
    {"imported_at", kI},
    {"subsurface_uploaded_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// parent_kind and parent_id belong together: the id alone does not tell what kind of row the
// attachment hangs on.
constexpr std::array<SyncColumn, 20> k_dive_attachments{{
    {"owner_id", kT},
    {"parent_kind", kT},
    {"parent_id", kT},
    {"kind", kT},
    {"title", kT},
    {"description", kT},
    {"display_order", kI},
    {"storage_key", kT},
    {"mime_type", kT},
    {"size_bytes", kI},
    {"original_filename", kT},
    {"checksum_sha256", kT},
    {"upload_state", kI},
    {"upload_attempts", kI},
    {"url", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// The four _json columns stay text when decodeJsonColumns() handles a change, since it lists no
// columns for this table.
constexpr std::array<SyncColumn, 13> k_dive_plans{{
    {"owner_id", kT},
    {"name", kT},
    {"mode", kT},
    {"gases_json", kT},
    {"segments_json", kT},
    {"bailout_json", kT},
    {"settings_json", kT},
    {"notes", kT},
    {"created_at", kI},
    {"updated_at", kI},
    {"deleted_at", kI},
    {"version", kI},
    {"sync_status", kI},
}};

// There is no dive_id column; the migrator passes the dive's own id when it builds the insert.
// This is also the only table without deleted_at, so a query that filters on that column cannot be
// reused here.
constexpr std::array<SyncColumn, 20> k_dive_samples{{
    {"owner_id", kT},      {"sample_count", kI},     {"depth_blob", kT},      {"temperature_blob", kT},
    {"ppo2_blob", kT},     {"cell_mv0_blob", kT},    {"cell_mv1_blob", kT},   {"cell_mv2_blob", kT},
    {"setpoint_blob", kT}, {"cns_blob", kT},         {"deco_depth_blob", kT}, {"deco_time_blob", kT},
    {"tts_blob", kT},      {"gas_mix_idx_blob", kT}, {"status_blob", kT},     {"tank_pressures_blob", kT},
    {"created_at", kI},    {"updated_at", kI},       {"version", kI},         {"sync_status", kI},
}};

// A new table needs its column array, an entry here and a higher count. disconnectAndClear() walks
// this list, so a synced table left out of it would keep its rows when everything else is cleared.
const std::array<SyncTableSchema, 14> kTables{{
    {"dive_annotations", k_dive_annotations},
    {"cylinders", k_cylinders},
    {"dive_bailout_carry", k_dive_bailout_carry},
    {"dive_merge_links", k_dive_merge_links},
    {"gas_analyses", k_gas_analyses},
    {"oxygen_cells", k_oxygen_cells},
    {"scrubber_sessions", k_scrubber_sessions},
    {"pressure_mappings", k_pressure_mappings},
    {"dive_cylinders", k_dive_cylinders},
    {"dive_computers", k_dive_computers},
    {"dives", k_dives},
    {"dive_attachments", k_dive_attachments},
    {"dive_plans", k_dive_plans},
    {"dive_samples", k_dive_samples},
}};

} // namespace

// The list has static storage, so the span stays valid while the program runs, as do the pointers
// findSyncTable() returns.
std::span<const SyncTableSchema> powerSyncSchema() { return kTables; }

const SyncTableSchema* findSyncTable(std::string_view name)
{
    for (const SyncTableSchema& table : kTables) {
        if (table.name == name) {
            return &table;
        }
    }
    // The match is exact and case-sensitive, so "Dives" gives null just as an unknown name does,
    // and callers must check for it.
    return nullptr;
}

std::string_view sqlTypeName(SyncColumnType type)
{
    switch (type) {
    case SyncColumnType::text:
        return "TEXT";
    case SyncColumnType::integer:
        return "INTEGER";
    case SyncColumnType::real:
        return "REAL";
    }
    // Only a value outside the enumerators gets here.
    return "TEXT";
}

} // namespace kb::db
