/*
 * Reads a stored sync state, clamping before the cast so the result is a named state.
 */
#include "data/models/sync_status.h"

#include <algorithm>

namespace kb::model {

SyncStatus syncStatusFromStored(std::optional<std::int64_t> stored)
{
    if (!stored)
        return SyncStatus::synced;
    return static_cast<SyncStatus>(std::clamp<std::int64_t>(*stored, 0, 2));
}

} // namespace kb::model
