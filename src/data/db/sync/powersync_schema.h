// The schema description of the sync database: the fourteen synced tables,
// their declared columns and column types, in the order the replication
// client is given them. Every table also has the text key `id`, which the
// lists leave out.
#pragma once

#include <span>
#include <string_view>

namespace kb::db {

enum class SyncColumnType { text, integer, real };

struct SyncColumn {
    std::string_view name;
    SyncColumnType type;
};

struct SyncTableSchema {
    std::string_view name;
    std::span<const SyncColumn> columns; ///< after `id`, in order
};

/// The fourteen synced tables, in schema order.
[[nodiscard]] std::span<const SyncTableSchema> powerSyncSchema();

/// The table of that name, or nullptr.
[[nodiscard]] const SyncTableSchema* findSyncTable(std::string_view name);

/// "TEXT", "INTEGER" or "REAL".
[[nodiscard]] std::string_view sqlTypeName(SyncColumnType type);

} // namespace kb::db
