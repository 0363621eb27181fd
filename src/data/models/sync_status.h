// The sync state every synced record carries, stored as its position in
// the sync_status column.
#pragma once

#include <cstdint>
#include <optional>

namespace kb::model {

enum class SyncStatus { synced = 0, pending = 1, conflict = 2 };

/// The stored position 0, 1 or 2.
[[nodiscard]] constexpr int syncStatusValue(SyncStatus status) { return static_cast<int>(status); }

/// Reads a stored value: clamped into 0..2 (7 is conflict, -1 synced), and
/// no value reads as synced.
[[nodiscard]] SyncStatus syncStatusFromStored(std::optional<std::int64_t> stored);

} // namespace kb::model
