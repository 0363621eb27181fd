// The synced tables dives and dive_samples as the dive code reads and writes
// them: the one mapping of a synced dives row to the stored `Dive` row, the
// INSERT texts with their values in column order, and the packed sample
// columns as base64 text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data/db/rows/dive_row.h"
#include "data/db/sql_row.h"
#include "data/sample_codec/sample_codec.h"

namespace kb::db {

/// A synced dives row as a `Dive`: every declared column by its name, id as
/// `id`, an empty raw log. owner_id, version and sync_status are not read.
/// Throws ColumnTypeError when a column that is never NULL in the app table is
/// NULL, or a column holds another kind of value.
[[nodiscard]] Dive syncedRowToDive(const SqlRow& row);

/// INSERT INTO dives naming id and the 30 declared columns in order.
[[nodiscard]] std::string_view syncedDiveInsertSql();

/// The 31 values of that INSERT: the row's values (its raw log left out),
/// with the owner, version and sync status given.
[[nodiscard]] SqlArgs syncedDiveInsertArgs(const Dive& dive, const std::optional<std::string>& ownerId,
                                           std::int64_t version = 1, std::int64_t syncStatus = 0);

/// The samples columns of dive_samples with their sample codec keys, in
/// column order: one per column of the sample-column table, then
/// tank_pressures_blob / "tankPressures".
struct SampleColumnKey {
    std::string_view column;
    std::string_view codecKey;
};
[[nodiscard]] std::span<const SampleColumnKey> sampleColumnKeys();

/// The stored column of a packed column: its key in snake case with "_blob"
/// ("cellMv0" is kept in cell_mv0_blob), in both databases.
[[nodiscard]] std::string sampleBlobColumn(std::string_view codecKey);

/// INSERT INTO dive_samples naming id and the 20 declared columns in order.
[[nodiscard]] std::string_view syncedSamplesInsertSql();

/// The 21 values of that INSERT: each packed column as base64 text,
/// tank_pressures_blob NULL when `packed` has no "tankPressures", created_at
/// and updated_at both `nowMs`, version 1, sync_status 0. Throws
/// std::invalid_argument when one of the thirteen fixed columns is missing.
[[nodiscard]] SqlArgs syncedSamplesInsertArgs(const std::string& diveId, const std::optional<std::string>& ownerId,
                                              std::int64_t sampleCount, const PackedColumns& packed,
                                              std::int64_t nowMs);

/// A synced dive_samples row read back: the packed columns decoded from
/// base64, and the sample count.
struct SyncedSamples {
    std::int64_t sampleCount = 0;
    PackedColumns packed;
};

/// Throws ColumnTypeError when sample_count or one of the thirteen fixed
/// columns is NULL or of another kind, and SyncFormatError when a column is
/// not valid base64.
[[nodiscard]] SyncedSamples readSyncedSamples(const SqlRow& row);

/// A stored text that does not have its format.
class SyncFormatError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

} // namespace kb::db
