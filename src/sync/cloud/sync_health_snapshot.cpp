/*
 * Rates slots by WAL status and retained size and folds them into one snapshot whose severity is
 * that of its worst slot. A failed poll builds its snapshot from the previous one instead.
 */
#include "sync/cloud/sync_health_snapshot.h"

namespace kb::cloud {

SyncHealthSeverity rateSyncHealthSlot(const SyncHealthSlot& slot)
{
    if (slot.walStatus == QLatin1String("lost"))
        return SyncHealthSeverity::critical;
    // The larger limit is tested first, since a slot past it passes the lower one too: 768 is
    // critical, 767 and 256 warn, 255 is ok.
    if (slot.retainedMb >= kSyncHealthCriticalMb)
        return SyncHealthSeverity::critical;
    if (slot.retainedMb >= kSyncHealthWarnMb)
        return SyncHealthSeverity::warn;
    return SyncHealthSeverity::ok;
}

SyncHealthSnapshot SyncHealthSnapshot::fromSlots(std::vector<SyncHealthSlot> allSlots)
{
    SyncHealthSnapshot snapshot;
    for (const SyncHealthSlot& slot : allSlots) {
        const SyncHealthSeverity severity = rateSyncHealthSlot(slot);
        // Strictly worse only: among equals the first in the report stays.
        if (severity > snapshot.severity) {
            snapshot.severity = severity;
            snapshot.worstSlot = slot;
        }
    }
    // Moved only after the loop, which still reads the slots; worstSlot holds its own copy.
    snapshot.allSlots = std::move(allSlots);
    return snapshot;
}

SyncHealthSnapshot SyncHealthSnapshot::failedAfter(const std::optional<SyncHealthSnapshot>& previous)
{
    SyncHealthSnapshot snapshot;
    if (previous) {
        snapshot.worstSlot = previous->worstSlot;
        snapshot.allSlots = previous->allSlots;
    }
    snapshot.fetchFailed = true;
    return snapshot;
}

} // namespace kb::cloud
