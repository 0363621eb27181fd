/*
 * Decides from a status and a given time whether failing uploads count as a stall.
 */
#include "sync/cloud/upload_stall.h"

namespace kb::cloud {

std::optional<UploadStall> uploadStallOf(const SyncStatusSnapshot& status, const QDateTime& now)
{
    if (!status.uploadFailingSince || !status.uploadError)
        return std::nullopt;
    // Exactly 10000 ms is already a stall; a start later than now gives a negative span and none.
    if (status.uploadFailingSince->msecsTo(now) < kUploadStallAfter.count())
        return std::nullopt;
    UploadStall stall{*status.uploadFailingSince, *status.uploadError, status.heldBackRows, std::nullopt};
    if (status.heldBackRows > 0)
        stall.heldBackSince = status.heldBackSince;
    return stall;
}

} // namespace kb::cloud
