// The replication client's status, read through the sync database and
// mapped to the application's snapshot.
#pragma once

#include "sync/cloud/sync_status_source.h"

namespace kb::db {
class PowerSyncDatabase;
}

namespace kb::cloud {

class PowerSyncStatusSource : public SyncStatusSource {
    Q_OBJECT
public:
    explicit PowerSyncStatusSource(db::PowerSyncDatabase& database, QObject* parent = nullptr);

    [[nodiscard]] SyncStatusSnapshot currentStatus() const override;

private:
    db::PowerSyncDatabase& m_database;
};

} // namespace kb::cloud
