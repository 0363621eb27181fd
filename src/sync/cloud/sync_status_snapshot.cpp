/*
 * Copies the replication client's status field by field into the application's own type, turning
 * the last synced time from epoch milliseconds into a UTC date.
 */
#include "sync/cloud/sync_status_snapshot.h"

#include "data/db/sync/powersync_database.h"

namespace kb::cloud {

SyncStatusSnapshot SyncStatusSnapshot::fromPowerSync(const db::PowerSyncStatus& status)
{
    SyncStatusSnapshot snapshot;
    snapshot.connected = status.connected;
    snapshot.uploading = status.uploading;
    snapshot.downloading = status.downloading;
    // Without a time the field stays none, as 0 would read as 1970.
    if (status.lastSyncedAtMs)
        snapshot.lastSyncedAt = QDateTime::fromMSecsSinceEpoch(*status.lastSyncedAtMs, Qt::UTC);
    snapshot.uploadError = status.uploadError;
    snapshot.downloadError = status.downloadError;
    return snapshot;
}

} // namespace kb::cloud
