/*
 * Imitates a dive computer session without any Bluetooth: pauses stand in for the radio, and the
 * answers come from constants, arithmetic on the dive number and log files. No call depends on an
 * earlier one. A download works only from the entries it is given and runs as a detached coroutine
 * that feeds the returned queue.
 */
#include "shearwater/ble/mock_ble_transport.h"

#include <QFile>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace kb::shearwater {

namespace {
constexpr std::uint16_t kFirstDive = 711;
constexpr std::uint16_t kLastDive = 718;
constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::uint32_t kTimestampBase = 1715161125; // 2024-05-08 09:38:45 UTC
constexpr std::uint32_t kLogSpacing = 0x10000;
} // namespace

MockBleTransport::MockBleTransport(std::chrono::milliseconds perDiveDelay, QString assetRoot, Delays delays)
    : m_perDiveDelay(perDiveDelay)
    , m_assetRoot(std::move(assetRoot))
    , m_delays(delays)
{
}

QCoro::Task<void> MockBleTransport::connectMock() { co_await QCoro::sleepFor(m_delays.connect); }

QCoro::Task<DeviceInfo> MockBleTransport::readDeviceInfo()
{
    co_await QCoro::sleepFor(m_delays.deviceInfo);
    DeviceInfo info;
    info.serial = "B89641E4";
    info.firmware = "V103 DiveCAN";
    info.hardwareId = 0xB407;
    info.model = model::ShearwaterModel::petrel3;
    info.logBaseAddress = 0x80000000u;
    m_deviceInfo = info;
    co_return info;
}

std::vector<ManifestEntry> MockBleTransport::simulatedManifest()
{
    std::vector<ManifestEntry> entries;
    for (std::uint16_t n = kLastDive; n >= kFirstDive; --n) {
        ManifestEntry e;
        e.marker = kDiveMarker;
        e.diveNumber = n;
        // The low byte is enough to tell the eight dives apart: 711 gives 0xC7 and 718 gives 0xCE,
        // with no wrap in between.
        e.fingerprint = {0x00, 0x00, 0x00, static_cast<std::uint8_t>(n & 0xFF)};
        // Consecutive dives lie one day apart; the largest value, 718 * 86400 + 1715161125 =
        // 1777196325, still fits 32 bits.
        e.timestamp = n * kSecondsPerDay + kTimestampBase;
        // The log ranges adjoin without overlapping: 711 spans 0x02C70000 to 0x02C80000, where 712
        // starts.
        e.startAddress = n * kLogSpacing;
        e.endAddress = e.startAddress + kLogSpacing;
        entries.push_back(e);
    }
    return entries;
}

QCoro::Task<std::vector<ManifestEntry>> MockBleTransport::readManifest()
{
    co_await QCoro::sleepFor(m_delays.manifest);
    co_return simulatedManifest();
}

std::shared_ptr<DownloadEventQueue> MockBleTransport::downloadDives(std::vector<ManifestEntry> entries)
{
    auto queue = std::make_shared<DownloadEventQueue>();
    std::weak_ptr<DownloadEventQueue> weak = queue;
    // The queue stores this callback, so a shared pointer in it would make the queue own itself
    // and never be freed.
    queue->setOnListen([weak, entries = std::move(entries), delay = m_perDiveDelay, root = m_assetRoot]() mutable {
        if (auto q = weak.lock())
            (void)runDownload(q, std::move(entries), delay, root);
    });
    return queue;
}

QCoro::Task<void> MockBleTransport::runDownload(std::shared_ptr<DownloadEventQueue> queue,
                                                std::vector<ManifestEntry> entries,
                                                std::chrono::milliseconds perDiveDelay, QString assetRoot)
{
    std::vector<ManifestEntry> dives;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(dives),
                 [](const ManifestEntry& e) { return e.marker == kDiveMarker; });
    // Counts dive records before their files are opened, so a skipped dive leaves a gap in the
    // progress index while the total stays the same.
    const int count = static_cast<int>(dives.size());
    for (int i = 0; i < count && !queue->isCancelled(); ++i) {
        co_await QCoro::sleepFor(perDiveDelay);
        // The consumer may have cancelled during the pause, so this is checked again before the
        // file is read.
        if (queue->isCancelled())
            break;
        const ManifestEntry& e = dives[static_cast<std::size_t>(i)];
        QFile file(assetRoot + QStringLiteral("dive_") + QString::number(e.diveNumber) + QStringLiteral(".bin"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        // Comes from the manifest addresses, not the file: 65536 for a simulated entry, however
        // long its log is. Widening first keeps the subtraction from wrapping.
        const std::int64_t span = static_cast<std::int64_t>(e.endAddress) - static_cast<std::int64_t>(e.startAddress);
        queue->add(DownloadProgressEvent{i, count, span, span, e});
        queue->add(DownloadedDive{e, Bytes(data.begin(), data.end())});
    }
    queue->close();
}

} // namespace kb::shearwater
