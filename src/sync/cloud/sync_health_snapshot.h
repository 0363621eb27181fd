// The rating of the backend's replication slots after one poll: the worst
// slot, every slot in the report's order, and whether the poll failed.
#pragma once

#include "sync/cloud/sync_health_slot.h"

#include <optional>
#include <vector>

namespace kb::cloud {

/// Ordered: a later value is worse.
enum class SyncHealthSeverity { ok, warn, critical };

/// A slot retaining this much WAL is a warning, and this much critical: the
/// replication service re-bootstraps once the backend's retention cap is
/// reached, and these leave it room to drain first.
inline constexpr qint64 kSyncHealthWarnMb = 256;
inline constexpr qint64 kSyncHealthCriticalMb = 768;

/// "lost" is critical whatever the size; otherwise the retained size decides.
[[nodiscard]] SyncHealthSeverity rateSyncHealthSlot(const SyncHealthSlot& slot);

struct SyncHealthSnapshot {
    /// The first of the worst-rated slots; none when every slot is ok (or
    /// there is none), and after a failed poll the previous one.
    std::optional<SyncHealthSlot> worstSlot;
    std::vector<SyncHealthSlot> allSlots;
    SyncHealthSeverity severity = SyncHealthSeverity::ok;
    bool fetchFailed = false;

    /// The rating of a successful poll.
    [[nodiscard]] static SyncHealthSnapshot fromSlots(std::vector<SyncHealthSlot> allSlots);
    /// A failed poll: the last known slots are kept, but nothing is rated,
    /// so no warning stays up on stale data.
    [[nodiscard]] static SyncHealthSnapshot failedAfter(const std::optional<SyncHealthSnapshot>& previous);

    friend bool operator==(const SyncHealthSnapshot&, const SyncHealthSnapshot&) = default;
};

} // namespace kb::cloud
