// Where the screens read the replication status: once (currentStatus) or
// as it changes (statusChanged, the status stream).
#pragma once

#include "sync/cloud/sync_status_snapshot.h"

#include <QObject>

namespace kb::cloud {

class SyncStatusSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual SyncStatusSnapshot currentStatus() const = 0;

signals:
    /// Each new status of the replication client.
    void statusChanged(const kb::cloud::SyncStatusSnapshot& status);
};

} // namespace kb::cloud
