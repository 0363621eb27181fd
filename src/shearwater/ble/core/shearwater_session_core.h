// One download session with one dive computer, I/O-free: reading the
// identity, reading the manifest page by page and downloading dives as an
// ordered list of events. It drives a ShearwaterProtocolCore and offers the
// same LinkExchange conversation to its driver.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "shearwater/ble/core/device_info.h"
#include "shearwater/ble/core/download_event.h"
#include "shearwater/ble/core/manifest.h"
#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/ble/core/shearwater_protocol_core.h"

namespace kb::shearwater {

/// The size asked for every dive: the end is found by the compressed
/// stream's end marker, and this bounds the decompressed log.
inline constexpr std::uint32_t kDiveDownloadSize = 0xFFFFFF;
/// At most one progress event per dive in this many milliseconds.
inline constexpr std::int64_t kProgressIntervalMs = 200;

class ShearwaterSessionCore final : public LinkExchange {
public:
    /// `protocol` must outlive the session core; nothing else may use it
    /// while a session operation runs.
    ShearwaterSessionCore(ShearwaterProtocolCore& protocol, LogSink bleLog = {}, LogSink console = {});

    /// Reads 0x8010, 0x8011, 0x8050 and 0x8021, then takeDeviceInfo().
    [[nodiscard]] LinkRequest startReadDeviceInfo(std::int64_t nowMs);
    /// Reads manifest pages until a page holds fewer than 48 records or a
    /// dive record carries `fingerprint`; then takeManifest(). Fails past
    /// kMaxManifestPages pages.
    [[nodiscard]] LinkRequest startReadManifest(std::optional<Fingerprint> fingerprint, std::int64_t nowMs);
    /// Downloads the dive records of `entries` in start-address order with
    /// `logBaseAddress` added. Returns none when there is nothing to send
    /// (the download is then already finished). Events come from takeEvents().
    [[nodiscard]] std::optional<LinkRequest> startDownloadDives(const std::vector<ManifestEntry>& entries,
                                                                std::uint32_t logBaseAddress, std::int64_t nowMs);

    void requestStarting() override;
    void requestWritten(std::int64_t nowMs) override;
    [[nodiscard]] std::optional<LinkRequest> onReply(const std::vector<Bytes>& fragments, std::int64_t nowMs) override;
    [[noreturn]] void onReplyTimeout() override;
    void checkTimeout(std::int64_t nowMs) override;
    void abandon() override;

    [[nodiscard]] bool busy() const { return m_op != Op::none; }
    [[nodiscard]] DeviceInfo takeDeviceInfo() { return std::move(m_deviceInfo); }
    [[nodiscard]] std::vector<ManifestEntry> takeManifest() { return std::move(m_manifest); }
    /// The events produced since the last call, in order.
    [[nodiscard]] std::vector<DownloadEvent> takeEvents();
    /// Manifest pages read by the last manifest read.
    [[nodiscard]] int manifestPagesRead() const { return m_pagesRead; }

private:
    enum class Op { none, deviceInfo, manifest, dives };

    LinkRequest startDive(std::int64_t nowMs);
    void onProgress(std::int64_t bytesReceived);
    std::optional<LinkRequest> onManifestPage(Bytes page, std::int64_t nowMs);
    std::optional<LinkRequest> onDiveDone(Bytes bytes, std::int64_t nowMs);
    std::optional<LinkRequest> handleReply(const std::vector<Bytes>& fragments, std::int64_t nowMs);
    void reportDiveFailure(const ProtocolException& e) const;

    // Runs one step of the operation; any failure ends the operation (a
    // protocol failure of a dive is reported first) and is rethrown.
    template <typename Step>
    auto endOperationOnFailure(Step&& step)
    {
        try {
            return step();
        } catch (const ProtocolException& e) {
            reportDiveFailure(e);
            abandon();
            throw;
        } catch (...) {
            abandon();
            throw;
        }
    }
    void log(const std::string& line) const;

    ShearwaterProtocolCore& m_protocol;
    LogSink m_bleLog;
    LogSink m_console;
    Op m_op = Op::none;
    std::int64_t m_nowMs = 0;

    // identity
    std::vector<Bytes> m_identity;
    DeviceInfo m_deviceInfo;

    // manifest
    std::optional<Fingerprint> m_fingerprint;
    std::vector<ManifestEntry> m_manifest;
    int m_pagesRead = 0;

    // dives
    std::vector<ManifestEntry> m_dives;
    std::size_t m_diveIndex = 0;
    std::uint32_t m_logBase = 0;
    std::int64_t m_diveStartedMs = 0;
    std::int64_t m_lastProgressMs = 0;
    std::deque<DownloadEvent> m_events;
};

} // namespace kb::shearwater
