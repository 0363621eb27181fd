// Keeps the replication client connected while somebody is signed in and
// disconnected while nobody is: it follows the auth service's notifications.
// The connected flag changes before the awaited call, so a notification that
// comes while a connect or disconnect is in flight starts no second one; a
// failed connect clears it, and the next notification tries again.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

namespace kb::db {
class PowerSyncBackendConnector;
}

namespace kb::cloud {

class AuthService;
class CloudSyncTarget;

class CloudSyncCoordinator : public QObject {
    Q_OBJECT
public:
    CloudSyncCoordinator(std::shared_ptr<CloudSyncTarget> target,
                         std::shared_ptr<db::PowerSyncBackendConnector> connector, AuthService& auth,
                         QObject* parent = nullptr);

    /// Follows the auth service from now on and reconciles once. Returns at
    /// once.
    void start();
    /// Signed in: disconnects, then connects again. Signed out: nothing.
    QCoro::Task<void> forceReconnect();

    [[nodiscard]] bool connected() const { return m_connected; }

private:
    void reconcile();
    QCoro::Task<void> connectTarget();
    QCoro::Task<void> disconnectTarget();

    std::shared_ptr<CloudSyncTarget> m_target;
    std::shared_ptr<db::PowerSyncBackendConnector> m_connector;
    AuthService& m_auth;
    bool m_connected = false;
    bool m_started = false;
};

} // namespace kb::cloud
