/*
 * Drives the replication target from the sign-in state. Each auth notification runs reconcile,
 * which starts a connect or a disconnect without awaiting it; a QCoro task runs at once and goes
 * on after its Task object is dropped. The connected flag is the state both paths share, and it
 * makes a repeated notification do nothing.
 */
#include "sync/cloud/cloud_sync_coordinator.h"

#include "sync/cloud/auth_service.h"
#include "sync/cloud/cloud_sync_target.h"
#include "util/debug_log.h"
#include "util/error_text.h"

#include <QPointer>

namespace kb::cloud {

CloudSyncCoordinator::CloudSyncCoordinator(std::shared_ptr<CloudSyncTarget> target,
                                           std::shared_ptr<db::PowerSyncBackendConnector> connector,
                                           AuthService& auth, QObject* parent)
    : QObject(parent)
    , m_target(std::move(target))
    , m_connector(std::move(connector))
    , m_auth(auth)
{
}

void CloudSyncCoordinator::start()
{
    if (!m_started) {
        // A second start() only reconciles again; a second connection to the signal would run
        // reconcile twice per notification.
        m_started = true;
        connect(&m_auth, &AuthService::changed, this, &CloudSyncCoordinator::reconcile);
    }
    reconcile();
}

void CloudSyncCoordinator::reconcile()
{
    if (m_auth.isSignedIn())
        connectTarget();
    else
        disconnectTarget();
}

QCoro::Task<void> CloudSyncCoordinator::forceReconnect()
{
    // This object may be deleted while the disconnect is awaited, so the pointer is tested before
    // any member is used again.
    QPointer<CloudSyncCoordinator> self(this);
    if (!m_auth.isSignedIn())
        co_return;
    auto down = disconnectTarget();
    co_await std::move(down);
    if (!self)
        co_return;
    auto up = connectTarget();
    co_await std::move(up);
}

QCoro::Task<void> CloudSyncCoordinator::connectTarget()
{
    if (m_connected)
        co_return;
    m_connected = true;
    QPointer<CloudSyncCoordinator> self(this);
    // The frame's own reference keeps the target alive across the await, even if the coordinator
    // goes away first.
    std::shared_ptr<CloudSyncTarget> target = m_target;
    std::optional<std::string> failure;
    try {
        auto task = target->connect(m_connector);
        failure = co_await std::move(task);
    } catch (...) {
        failure = util::errorText(std::current_exception());
    }
    if (!failure)
        co_return;
    util::debugLog("CloudSyncCoordinator.connect failed: " + *failure + "\n");
    // Without this reset the next notification would take the failed connect for a live one and
    // return early.
    if (self)
        m_connected = false;
}

QCoro::Task<void> CloudSyncCoordinator::disconnectTarget()
{
    if (!m_connected)
        co_return;
    // No member is touched after the await below, so this coroutine needs no guard pointer, unlike
    // connectTarget.
    m_connected = false;
    std::shared_ptr<CloudSyncTarget> target = m_target;
    std::optional<std::string> failure;
    try {
        auto task = target->disconnect();
        failure = co_await std::move(task);
    } catch (...) {
        failure = util::errorText(std::current_exception());
    }
    if (failure)
        util::debugLog("CloudSyncCoordinator.disconnect failed: " + *failure + "\n");
}

} // namespace kb::cloud
