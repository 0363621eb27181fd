// One download session with one dive computer over Bluetooth LE: connect,
// identity, manifest, the chosen dives as an ordered event stream,
// disconnect, in that order. Not reused after disconnect.
#pragma once

#include <QBluetoothDeviceInfo>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shearwater/ble/ble_io.h"
#include "shearwater/ble/core/device_info.h"
#include "shearwater/ble/core/manifest.h"
#include "shearwater/ble/download_event_queue.h"

namespace kb::shearwater {

class ShearwaterProtocol;
class ShearwaterSessionCore;

class ShearwaterBleTransport {
public:
    /// Makes the link for a device; the default makes a CentralBleIo.
    using IoFactory = std::function<std::shared_ptr<BleIo>(const QBluetoothDeviceInfo& device)>;

    struct Options {
        IoFactory ioFactory;
        std::chrono::milliseconds replyLimit{5000};
        std::chrono::milliseconds priorityInterval{6000}; ///< high-priority request while downloading
    };

    ShearwaterBleTransport();
    explicit ShearwaterBleTransport(Options options);
    ~ShearwaterBleTransport();
    ShearwaterBleTransport(const ShearwaterBleTransport&) = delete;
    ShearwaterBleTransport& operator=(const ShearwaterBleTransport&) = delete;

    /// Creates and connects the link; a failed connect keeps the link so
    /// disconnect() can release it.
    QCoro::Task<void> connect(QBluetoothDeviceInfo device);
    /// Reads 0x8010, 0x8011, 0x8050 and 0x8021 and keeps the identity.
    QCoro::Task<DeviceInfo> readDeviceInfo();
    /// The dive records, newest first, ending before the record carrying
    /// `fingerprint` (all of them without one).
    QCoro::Task<std::vector<ManifestEntry>> readManifest(std::optional<Fingerprint> fingerprint);
    /// Nothing is sent until the stream's first next(); the dive records of
    /// `entries` are then downloaded in start-address order. A failure is the
    /// stream's one error, after which no further dive is requested.
    /// Cancelling the stream does not stop the download.
    [[nodiscard]] std::shared_ptr<DownloadEventQueue> downloadDives(std::vector<ManifestEntry> entries);
    /// Writes 00 to 0x9020 (failure ignored), disconnects the link and
    /// forgets link, protocol and identity. A failed link disconnect throws
    /// and keeps all three.
    QCoro::Task<void> disconnect();

    [[nodiscard]] const std::optional<DeviceInfo>& deviceInfo() const { return m_deviceInfo; }

private:
    struct Link;
    static QCoro::Task<void> runDownload(std::shared_ptr<Link> link, std::shared_ptr<DownloadEventQueue> queue,
                                         std::vector<ManifestEntry> entries, std::uint32_t logBase,
                                         std::chrono::milliseconds priorityInterval);
    Link& requireProtocol();

    Options m_options;
    std::shared_ptr<Link> m_link;
    std::optional<DeviceInfo> m_deviceInfo;
};

} // namespace kb::shearwater
