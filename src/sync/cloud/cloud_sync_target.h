// What the cloud sync coordinator connects and disconnects: the replication
// client of the sync database.
#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace kb::db {
class PowerSyncBackendConnector;
class PowerSyncDatabase;
} // namespace kb::db

namespace kb::cloud {

class CloudSyncTarget {
public:
    virtual ~CloudSyncTarget() = default;
    /// The failure's text when no connection could be started.
    virtual QCoro::Task<std::optional<std::string>> connect(std::shared_ptr<db::PowerSyncBackendConnector> connector) = 0;
    virtual QCoro::Task<std::optional<std::string>> disconnect() = 0;
};

/// Forwards to the sync database's replication client.
class PowerSyncCloudSyncTarget : public CloudSyncTarget {
public:
    explicit PowerSyncCloudSyncTarget(db::PowerSyncDatabase& database);
    QCoro::Task<std::optional<std::string>> connect(std::shared_ptr<db::PowerSyncBackendConnector> connector) override;
    QCoro::Task<std::optional<std::string>> disconnect() override;

private:
    db::PowerSyncDatabase& m_database;
};

} // namespace kb::cloud
