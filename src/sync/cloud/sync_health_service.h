// Watches the backend's replication slots while someone is signed in: one
// poll at start and then one every interval (300 s in the application), each
// rated ok, warn or critical. Views read the last snapshot and are told after
// every poll through changed().
#pragma once

#include "platform/clock/flow_clock.h"
#include "sync/cloud/sync_health_snapshot.h"

#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace kb::cloud {

class BackendClient;
class SyncHealthClient;

class SyncHealthService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{std::chrono::seconds(300)};

    /// `clock` runs the periodic timer; the system clock when null.
    SyncHealthService(std::shared_ptr<SyncHealthClient> client,
                      std::chrono::milliseconds interval = kDefaultInterval,
                      std::shared_ptr<platform::FlowClock> clock = nullptr, QObject* parent = nullptr);
    ~SyncHealthService() override;

    /// Not running: polls once at once (without waiting for it) and then
    /// every interval. Running or disposed: nothing.
    void start();
    /// Ends the periodic polling; the last snapshot stays.
    void stop();
    /// stop, and no poll still in flight reports or notifies afterwards.
    void dispose();

    [[nodiscard]] bool running() const { return m_timer != nullptr; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    /// None until the first poll has ended.
    [[nodiscard]] const std::optional<SyncHealthSnapshot>& snapshot() const { return m_snapshot; }

    /// One poll: fetches and rates the slots, stores the snapshot and
    /// notifies. A failure writes the debug line "SyncHealthService poll
    /// failed: <error>" and stores a snapshot that keeps the previous slots,
    /// rated ok with the fetch-failed flag. Never throws. Polls may overlap:
    /// the one that ends last leaves its snapshot. A poll that ends after the
    /// service was disposed or destroyed touches nothing.
    QCoro::Task<void> pollOnce();

signals:
    void changed();

private:
    void arm();
    void tick();

    std::shared_ptr<SyncHealthClient> m_client;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<platform::FlowClock> m_clock;
    std::optional<SyncHealthSnapshot> m_snapshot;
    std::unique_ptr<platform::FlowClock::Timer> m_timer;
    bool m_disposed = false;
};

/// Keeps `service` polling exactly while `backend` holds a session: starts
/// it now when there is one, then starts it after every authentication event
/// with a session and stops it after every event without one. The
/// connection ends with the service; disconnect it to end it sooner.
QMetaObject::Connection followBackendSession(SyncHealthService& service, BackendClient& backend);

} // namespace kb::cloud
