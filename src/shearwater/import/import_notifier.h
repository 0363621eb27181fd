// The state of a dive import: scan for dive computers, connect to the chosen
// one, read its identity and manifest, offer the dives not stored yet,
// download the chosen ones and store them, ending in done or error. The
// import screen shows it and calls its operations; the shell creates one for
// the life of the window.
//
// Storing: downloaded dives are parsed and converted as they arrive and
// stored in groups (DiveDao::importDives) of `groupSize` dives, at the end of
// the download, on a failure and when the flow is disposed mid-download. The
// import bookmark of the dive computer moves only after a group is committed,
// and only up to the newest dive below which every dive of the manifest read
// is stored, so that a dive that failed or was left out is offered again.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/db/dao/dive_dao.h"
#include "platform/ble/ble_central.h"
#include "shearwater/ble/core/device_info.h"
#include "shearwater/ble/core/manifest.h"
#include "platform/clock/flow_clock.h"
#include "shearwater/import/notify_throttle.h"

namespace kb::db {
class EquipmentDao;
class ImportStateDao;
} // namespace kb::db
namespace kb::platform {
class KeepAwake;
class UsageTracker;
} // namespace kb::platform

namespace kb::shearwater {

using platform::FlowClock;

class DownloadEventQueue;
class MockBleTransport;
class ShearwaterBleTransport;

enum class ImportFlowState { idle, scanning, connecting, readingManifest, downloading, done, error };

/// "ImportFlowState." followed by the value's name.
[[nodiscard]] QString importFlowStateText(ImportFlowState state);

struct ImportNotifierOptions {
    /// The BLE central of the scan; without one a scan finds nothing.
    std::shared_ptr<platform::BleCentral> central;
    /// Held from a connection to the end of the download or a failure; none:
    /// nothing is held.
    std::shared_ptr<platform::KeepAwake> keepAwake;
    /// Time of the announcement throttle; the system clock when empty.
    std::shared_ptr<FlowClock> clock;
    /// Makes the link to a real dive computer; the default one talks to the
    /// device through the platform's central.
    std::function<std::shared_ptr<ShearwaterBleTransport>()> makeTransport;
    /// Makes the simulated dive computer; the default pauses 100 ms per dive.
    std::function<std::shared_ptr<MockBleTransport>()> makeMockTransport;
    /// The scan offers the simulated dive computer; by default when the
    /// environment sets KEELBRIGHT_SIMULATED_DC=1.
    std::optional<bool> offerSimulatedDevice;
    std::chrono::milliseconds adapterWait{15000};
    std::chrono::milliseconds scanDuration{15000};
    std::chrono::milliseconds disconnectLimit{3000};
    /// Dives stored per group (the batched store is meant for 10 to 25).
    std::size_t groupSize = 20;
};

class ImportNotifier : public QObject {
    Q_OBJECT
public:
    /// Throttle window of the download's progress announcements.
    static constexpr std::chrono::milliseconds kNotifyWindow{100};
    /// Longest reason an "import_failed" event carries.
    static constexpr int kMaxReasonLength = 200;

    ImportNotifier(db::DiveDao& diveDao, db::EquipmentDao& equipmentDao, db::ImportStateDao& importStateDao,
                   platform::UsageTracker* usageTracker, ImportNotifierOptions options = {}, QObject* parent = nullptr);
    ~ImportNotifier() override;

    // --- Operations ------------------------------------------------------

    /// Scanning, with the simulated dive computer offered when enabled; the
    /// real scan starts once the adapter is on.
    void startScan();
    /// Back to idle, then a new scan.
    void retry();
    /// Back to idle with one announcement.
    void reset();
    /// Stops the scan, disconnects the dive computer, releases the
    /// keep-awake request and goes back to idle (the scanning and manifest
    /// views' "Cancel").
    QCoro::Task<void> cancel();
    QCoro::Task<void> selectRealDevice(platform::BleDevice device);
    QCoro::Task<void> selectMockDevice();
    /// Reads the manifest and offers the dives not stored yet; the caller
    /// starts it when a select left the state at readingManifest.
    QCoro::Task<void> readManifestAndFilterNew();
    /// Downloads and stores `entries` (taken from newDives).
    QCoro::Task<void> downloadAll(std::vector<ManifestEntry> entries);
    void setForceFullReimport(bool value);
    /// Ends the state holder: stores what is downloaded but not yet stored,
    /// stops the download, the scan and the link and releases the keep-awake
    /// request. Nothing is announced afterwards. The destructor calls it.
    void dispose();

    // --- Observable fields -------------------------------------------------

    [[nodiscard]] ImportFlowState state() const { return m_state; }
    [[nodiscard]] const std::optional<DeviceInfo>& deviceInfo() const { return m_deviceInfo; }
    [[nodiscard]] std::vector<ManifestEntry> newDives() const { return m_newDives; }
    [[nodiscard]] std::vector<platform::BleDevice> discoveredDevices() const { return m_discovered; }
    [[nodiscard]] int importedCount() const { return m_importedCount; }
    [[nodiscard]] int totalCount() const { return m_totalCount; }
    [[nodiscard]] int failedCount() const { return m_failedCount; }
    [[nodiscard]] std::optional<int> currentDiveNumber() const { return m_currentDiveNumber; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool forceFullReimport() const { return m_forceFullReimport; }
    [[nodiscard]] std::optional<int> progressIndex() const { return m_progressIndex; }
    [[nodiscard]] std::optional<int> progressCount() const { return m_progressCount; }
    [[nodiscard]] std::optional<std::int64_t> bytesReceived() const { return m_bytesReceived; }
    [[nodiscard]] std::optional<std::int64_t> bytesExpected() const { return m_bytesExpected; }
    [[nodiscard]] const std::optional<ManifestEntry>& currentEntry() const { return m_currentEntry; }
    [[nodiscard]] bool showMockDevice() const { return m_showMockDevice; }
    /// The import runs on the simulated dive computer (reported as "mock").
    [[nodiscard]] bool mock() const { return m_mock; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    /// The name the central knows for a device, empty when none.
    [[nodiscard]] QString knownDeviceName(const QString& remoteId) const;
    /// The Bluetooth adapter as the central reports it ("unknown" without a
    /// central); announced when it changes during a scan.
    [[nodiscard]] platform::BleAdapterState adapterState() const;

    // --- Rules, public for their tests -------------------------------------

    /// The digits after the first "V" followed by digits; none without one
    /// or when the number does not fit 63 bits.
    [[nodiscard]] static std::optional<std::int64_t> parseFirmwareVersion(const std::string& firmware);
    /// A failure reason as an "import_failed" event carries it.
    [[nodiscard]] static QString failureReason(const std::optional<QString>& errorMessage);
    /// The bookmark for a manifest read (newest record first): the newest
    /// record such that it and every older record of the read are stored;
    /// none when the oldest record is not stored or the read is empty.
    [[nodiscard]] static std::optional<ManifestEntry>
    bookmarkFor(const std::vector<ManifestEntry>& read, const std::function<bool(const ManifestEntry&)>& stored);

Q_SIGNALS:
    void changed();

private:
    struct PendingDive {
        ManifestEntry entry;
        db::DiveImport dive;
    };

    void announce();
    void resetFields();
    void startRealScan();
    void stopScan();
    QCoro::Task<void> enableWakelock();
    QCoro::Task<void> disableWakelock();
    /// Disconnects within the limit; returns the failure text, empty on success.
    QCoro::Task<QString> disconnectTransport(std::shared_ptr<ShearwaterBleTransport> transport);
    void storePendingGroup();
    /// Stores what a running download holds and stops its stream.
    void stopDownload();
    void saveBookmark();
    [[nodiscard]] static bool stale(const QPointer<ImportNotifier>& self, std::uint64_t generation);

    db::DiveDao& m_diveDao;
    db::EquipmentDao& m_equipmentDao;
    db::ImportStateDao& m_importStateDao;
    platform::UsageTracker* m_usageTracker;
    ImportNotifierOptions m_options;

    bool m_mock = false;
    bool m_disposed = false;
    ImportFlowState m_state = ImportFlowState::idle;
    std::optional<DeviceInfo> m_deviceInfo;
    std::vector<ManifestEntry> m_newDives;
    int m_importedCount = 0;
    int m_totalCount = 0;
    std::optional<int> m_currentDiveNumber;
    std::optional<QString> m_errorMessage;
    int m_failedCount = 0;
    bool m_forceFullReimport = false;
    std::optional<int> m_progressIndex;
    std::optional<int> m_progressCount;
    std::optional<std::int64_t> m_bytesReceived;
    std::optional<std::int64_t> m_bytesExpected;
    std::optional<ManifestEntry> m_currentEntry;
    NotifyThrottle m_throttle;
    std::shared_ptr<MockBleTransport> m_mockTransport;
    bool m_showMockDevice = false;
    std::shared_ptr<ShearwaterBleTransport> m_transport;
    std::vector<platform::BleDevice> m_discovered;
    std::unique_ptr<QObject> m_scanSubscription;
    /// The scan waits for the adapter to come on.
    bool m_waitingForAdapter = false;

    /// Raised by every reset, so a flow that was waiting when the user
    /// cancelled leaves the new state alone.
    std::uint64_t m_generation = 0;
    /// The dive records of the last manifest read, newest first.
    std::vector<ManifestEntry> m_manifestRead;
    /// Download in progress: its stream, the serial, the dives converted but
    /// not stored yet, and the records stored or found stored by it.
    std::shared_ptr<DownloadEventQueue> m_queue;
    std::int64_t m_serialNumber = 0;
    std::vector<PendingDive> m_pending;
    std::set<std::pair<std::uint16_t, std::uint32_t>> m_storedNow;
    std::optional<Fingerprint> m_savedFingerprint;
};

} // namespace kb::shearwater
