// One upload change the backend refused for good, kept in the app table
// sync_quarantine, and its companion. Local only. SQLite-free.
#pragma once

#include <optional>
#include <string>

#include "data/db/row_schema.h"

// id is an autoincrement key: numbers are never handed out twice, even after
// rows were deleted, and the key already is SQLite's row id.
#define KB_DB_SYNC_QUARANTINE_COLUMNS(X)                                                                               \
    X(id, "id", Integer, NotNull, "", "PRIMARY KEY AUTOINCREMENT")                                                     \
    X(opClientId, "op_client_id", Integer, NotNull, "", "")                                                            \
    X(opType, "op_type", Text, NotNull, "", "")                                                                        \
    X(targetTable, "target_table", Text, NotNull, "", "")                                                              \
    X(rowId, "row_id", Text, NotNull, "", "")                                                                          \
    X(opData, "op_data", Text, Nullable, "", "")                                                                       \
    X(error, "error", Text, NotNull, "", "")                                                                           \
    X(quarantinedAt, "quarantined_at", Integer, NotNull, "", "")

namespace kb::db {

/// One row of table sync_quarantine. opType is "put", "patch" or "delete";
/// opData the change's values as one JSON object text (null for none);
/// quarantinedAt in epoch milliseconds.
struct SyncQuarantineData {
    KB_DB_ROW_BODY(SyncQuarantineData, KB_DB_SYNC_QUARANTINE_COLUMNS)
};

/// Companion without a rowid field: the id column is the row id.
struct SyncQuarantineCompanion {
    KB_DB_COMPANION_BODY_WITHOUT_ROWID(SyncQuarantineCompanion, SyncQuarantineData, KB_DB_SYNC_QUARANTINE_COLUMNS)

    /// Every required column present, id absent (SQLite assigns it), opData
    /// as given: absent by default, Value(std::nullopt) for a present null.
    [[nodiscard]] static SyncQuarantineCompanion insert(std::int64_t opClientId, std::string opType,
                                                        std::string targetTable, std::string rowId, std::string error,
                                                        std::int64_t quarantinedAt,
                                                        Value<std::optional<std::string>> opData = {})
    {
        SyncQuarantineCompanion companion;
        companion.opClientId = opClientId;
        companion.opType = std::move(opType);
        companion.targetTable = std::move(targetTable);
        companion.rowId = std::move(rowId);
        companion.opData = std::move(opData);
        companion.error = std::move(error);
        companion.quarantinedAt = quarantinedAt;
        return companion;
    }
};

inline constexpr TableSpec kSyncQuarantineTable{"sync_quarantine", SyncQuarantineData::columns, {"id"}};

} // namespace kb::db
