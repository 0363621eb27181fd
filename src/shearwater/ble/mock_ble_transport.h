// The simulated dive computer of the import flow's debug path: a fixed
// identity, a manifest of dives 711 to 718 and their logs read from the
// application's resources, with the pauses of a real session.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "shearwater/ble/core/device_info.h"
#include "shearwater/ble/core/manifest.h"
#include "shearwater/ble/download_event_queue.h"

namespace kb::shearwater {

/// The pauses of the simulated session before each answer.
struct MockBleDelays {
    std::chrono::milliseconds connect{200};
    std::chrono::milliseconds deviceInfo{300};
    std::chrono::milliseconds manifest{500};
};

class MockBleTransport {
public:
    using Delays = MockBleDelays;
    /// Where the dive logs lie: "dive_" + number + ".bin" under it. The
    /// application's resources/simulated_dives.qrc puts them there.
    static inline const QString kAssetRoot = QStringLiteral(":/test/fixtures/dives/");

    explicit MockBleTransport(std::chrono::milliseconds perDiveDelay = std::chrono::milliseconds(100),
                              QString assetRoot = kAssetRoot, MockBleDelays delays = MockBleDelays());

    QCoro::Task<void> connectMock();
    /// Serial "B89641E4", firmware "V103 DiveCAN", 0xB407 (petrel3), log base 0x80000000.
    QCoro::Task<DeviceInfo> readDeviceInfo();
    /// Dives 718 down to 711; it takes no fingerprint and always lists all eight.
    QCoro::Task<std::vector<ManifestEntry>> readManifest();
    /// For each dive record in the given order: a pause, then a progress
    /// event and the dive's log; a dive whose log cannot be read is skipped.
    /// Cancelling ends the stream at once.
    [[nodiscard]] std::shared_ptr<DownloadEventQueue> downloadDives(std::vector<ManifestEntry> entries);

    [[nodiscard]] const std::optional<DeviceInfo>& deviceInfo() const { return m_deviceInfo; }

    /// The eight manifest entries, newest first.
    [[nodiscard]] static std::vector<ManifestEntry> simulatedManifest();

private:
    static QCoro::Task<void> runDownload(std::shared_ptr<DownloadEventQueue> queue, std::vector<ManifestEntry> entries,
                                         std::chrono::milliseconds perDiveDelay, QString assetRoot);

    std::optional<DeviceInfo> m_deviceInfo;
    std::chrono::milliseconds m_perDiveDelay;
    QString m_assetRoot;
    Delays m_delays;
};

} // namespace kb::shearwater
