// Watches the backend's replication slots while someone is signed in: one
// poll at start and then one every interval (300 s in the application), each
// rated ok, warn or critical. It also follows this device's uploads: once
// they have failed for a while it says so, with how long the other devices'
// changes have been held back. Views read the last snapshot and the stall
// and are told after every poll and every change of the stall through
// changed().
#pragma once

#include "platform/clock/flow_clock.h"
#include "sync/cloud/sync_health_snapshot.h"
#include "sync/cloud/upload_stall.h"

#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace kb::cloud {

class BackendClient;
class SyncHealthClient;
class SyncStatusSource;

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

    /// Follows the replication status of `source` (which must outlive the
    /// service or be destroyed first) for uploadStall().
    void followUploads(SyncStatusSource& source);
    /// The uploads' failure once it has lasted kUploadStallAfter; none
    /// otherwise. While there is one, changed() comes every
    /// kStallRefresh too, so that the times shown stay current.
    [[nodiscard]] const std::optional<UploadStall>& uploadStall() const { return m_stall; }
    static constexpr std::chrono::milliseconds kStallRefresh{std::chrono::seconds(15)};
    /// The service's clock now, in UTC: what the times of the stall are
    /// shown against.
    [[nodiscard]] QDateTime now() const;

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
    void onUploadStatus(const SyncStatusSnapshot& status);
    /// Rates the last upload status now; notifies when the stall changed
    /// and arms the next look.
    void reviewStall(bool refresh);

    std::shared_ptr<SyncHealthClient> m_client;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<platform::FlowClock> m_clock;
    std::optional<SyncHealthSnapshot> m_snapshot;
    std::unique_ptr<platform::FlowClock::Timer> m_timer;
    bool m_disposed = false;
    std::optional<SyncStatusSnapshot> m_uploadStatus;
    std::optional<UploadStall> m_stall;
    std::unique_ptr<platform::FlowClock::Timer> m_stallTimer;
};

/// Keeps `service` polling exactly while `backend` holds a session: starts
/// it now when there is one, then starts it after every authentication event
/// with a session and stops it after every event without one. The
/// connection ends with the service; disconnect it to end it sooner.
QMetaObject::Connection followBackendSession(SyncHealthService& service, BackendClient& backend);

} // namespace kb::cloud
