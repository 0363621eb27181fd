/*
 * Turns the sync database's status into the application's snapshot, with no copy kept here: a
 * change signal makes it read the status anew.
 */
#include "sync/cloud/powersync_status_source.h"

#include "data/db/sync/powersync_database.h"

namespace kb::cloud {

PowerSyncStatusSource::PowerSyncStatusSource(db::PowerSyncDatabase& database, QObject* parent)
    : SyncStatusSource(parent)
    , m_database(database)
{
    // With this object as context, the connection ends when it is destroyed.
    QObject::connect(m_database.statusSignals(), &db::PowerSyncStatusSignals::statusChanged, this,
                     [this] { emit statusChanged(currentStatus()); });
}

SyncStatusSnapshot PowerSyncStatusSource::currentStatus() const
{
    return SyncStatusSnapshot::fromPowerSync(m_database.currentStatus());
}

} // namespace kb::cloud
