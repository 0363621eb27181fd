/*
 * Chains protocol operations into three longer ones: reading the identity, reading the manifest
 * and downloading dives. A start method refuses to run while busy, sets m_op and returns the first
 * request; the driver then passes each reply to onReply, which returns the next request, or none
 * once the operation is over. Replies go to the protocol core first, and m_op picks the handler
 * only when that core has a finished result. A failure while handling a reply returns both state
 * machines to idle before it is rethrown. Dive progress and finished logs queue in m_events, in
 * order, until takeEvents collects them.
 */
#include "shearwater/ble/core/shearwater_session_core.h"

#include <algorithm>
#include <stdexcept>

#include "shearwater/ble/core/protocol_exception.h"

namespace kb::shearwater {

namespace {
// The order matters: handleReply uses the number of results so far as the index of the next
// identifier, and passes the results to deviceInfoFromIdentity by position.
constexpr std::uint16_t kIdentityIds[] = {kSerialId, kFirmwareId, kHardwareId, kLogBaseId};

// Takes the lowest four bits each round and puts their digit in front, so 0xA10 becomes "a10".
// Zero needs its own branch because the loop would leave the string empty.
std::string sessionHexNoPad(std::uint32_t v)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (v == 0)
        return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), kDigits[v & 0xF]);
        v >>= 4;
    }
    return s;
}

// Widened to signed 64 bits before subtracting, so an end address below the start gives a negative
// span that callers can test for, not a huge wrapped one.
std::int64_t addressSpan(const ManifestEntry& e)
{
    return static_cast<std::int64_t>(e.endAddress) - static_cast<std::int64_t>(e.startAddress);
}
} // namespace

ShearwaterSessionCore::ShearwaterSessionCore(ShearwaterProtocolCore& protocol, LogSink bleLog, LogSink console)
    : m_protocol(protocol)
    , m_bleLog(std::move(bleLog))
    , m_console(std::move(console))
{
}

void ShearwaterSessionCore::log(const std::string& line) const
{
    if (m_bleLog)
        m_bleLog(line);
}

LinkRequest ShearwaterSessionCore::startReadDeviceInfo(std::int64_t nowMs)
{
    if (busy())
        throw std::logic_error("ShearwaterSessionCore: an operation is already running");
    m_identity.clear();
    m_deviceInfo = DeviceInfo{};
    m_op = Op::deviceInfo;
    return m_protocol.startRdbi(kIdentityIds[0], nowMs);
}

LinkRequest ShearwaterSessionCore::startReadManifest(std::optional<Fingerprint> fingerprint, std::int64_t nowMs)
{
    if (busy())
        throw std::logic_error("ShearwaterSessionCore: an operation is already running");
    m_fingerprint = fingerprint;
    m_manifest.clear();
    m_pagesRead = 0;
    m_op = Op::manifest;
    return m_protocol.startDownload(kManifestAddress, false, kManifestPageSize, nowMs);
}

std::optional<LinkRequest> ShearwaterSessionCore::startDownloadDives(const std::vector<ManifestEntry>& entries,
                                                                     std::uint32_t logBaseAddress, std::int64_t nowMs)
{
    if (busy())
        throw std::logic_error("ShearwaterSessionCore: an operation is already running");
    m_dives.clear();
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(m_dives),
                 [](const ManifestEntry& e) { return e.marker == kDiveMarker; });
    // Stable, so records with equal start addresses keep their order from the caller's list.
    std::stable_sort(m_dives.begin(), m_dives.end(),
                     [](const ManifestEntry& a, const ManifestEntry& b) { return a.startAddress < b.startAddress; });
    // Returns before m_op is set, so the session stays idle when there is no dive record to fetch.
    if (m_dives.empty())
        return std::nullopt;
    m_logBase = logBaseAddress;
    m_diveIndex = 0;
    m_op = Op::dives;
    log("per-dive downloads: " + std::to_string(m_dives.size()) + " dive(s) at size=0xFFFFFF");
    return startDive(nowMs);
}

LinkRequest ShearwaterSessionCore::startDive(std::int64_t nowMs)
{
    const ManifestEntry& e = m_dives[m_diveIndex];
    const int k = static_cast<int>(m_diveIndex);
    const int n = static_cast<int>(m_dives.size());
    // Announces the dive with nothing received yet. The total is at least 1, so a fraction
    // computed from it cannot divide by zero.
    m_events.push_back(DownloadProgressEvent{k, n, 0, std::max<std::int64_t>(addressSpan(e), 1), e});
    const std::uint32_t address = m_logBase + e.startAddress; // 32-bit address space wraps
    log("dive " + std::to_string(k + 1) + "/" + std::to_string(n) + ": #" + std::to_string(e.diveNumber) + " addr=0x" +
        sessionHexNoPad(address));
    m_diveStartedMs = nowMs;
    m_lastProgressMs = 0;
    // The callback reads m_diveIndex when it runs. That is still this dive, because only
    // onDiveDone moves the index on, after the download has finished.
    return m_protocol.startDownload(address, true, kDiveDownloadSize, nowMs,
                                    [this](std::int64_t received, std::int64_t) { onProgress(received); });
}

void ShearwaterSessionCore::onProgress(std::int64_t bytesReceived)
{
    const std::int64_t elapsed = m_nowMs - m_diveStartedMs;
    // Times are relative to the start of the dive. Blocks arriving at 150, 200, 390 and 400 ms
    // give events at 200 and 400 only, since 390 is just 190 ms after the last event.
    if (elapsed - m_lastProgressMs <= kProgressIntervalMs - 1)
        return;
    m_lastProgressMs = elapsed;
    const ManifestEntry& e = m_dives[m_diveIndex];
    const std::int64_t span = addressSpan(e);
    // Without a usable span the bytes received serve as the total too. Otherwise the count is
    // capped: 1010 bytes against a span of 1000 are reported as 1000 of 1000.
    const std::int64_t expected = span < 1 ? bytesReceived : span;
    m_events.push_back(DownloadProgressEvent{static_cast<int>(m_diveIndex), static_cast<int>(m_dives.size()),
                                             std::min(expected, bytesReceived), expected, e});
}

void ShearwaterSessionCore::requestStarting() { m_protocol.requestStarting(); }

void ShearwaterSessionCore::requestWritten(std::int64_t nowMs) { m_protocol.requestWritten(nowMs); }

// Has to run before abandon(), which sets m_op to none and would make the first test here return
// without a report.
void ShearwaterSessionCore::reportDiveFailure(const ProtocolException& e) const
{
    if (m_op != Op::dives || m_diveIndex >= m_dives.size() || !m_console)
        return;
    const ManifestEntry& d = m_dives[m_diveIndex];
    m_console("downloadDives: dive #" + std::to_string(d.diveNumber) + " (addr=0x" +
              sessionHexNoPad(m_logBase + d.startAddress) + ") FAILED: " + e.toString());
}

// Leaves m_events alone, so dives finished before the failure can still be collected with
// takeEvents.
void ShearwaterSessionCore::abandon()
{
    m_op = Op::none;
    m_protocol.abandon();
}

void ShearwaterSessionCore::onReplyTimeout()
{
    try {
        m_protocol.onReplyTimeout();
    } catch (const ProtocolException& e) {
        reportDiveFailure(e);
        abandon();
        throw;
    }
}

void ShearwaterSessionCore::checkTimeout(std::int64_t nowMs)
{
    if (!busy())
        return;
    endOperationOnFailure([&] { m_protocol.checkTimeout(nowMs); });
}

std::optional<LinkRequest> ShearwaterSessionCore::onReply(const std::vector<Bytes>& fragments, std::int64_t nowMs)
{
    if (!busy())
        throw std::logic_error("ShearwaterSessionCore: a reply arrived with no operation running");
    // Must be set before the reply is handled: onProgress runs inside the protocol core's onReply
    // and takes the current time from here.
    m_nowMs = nowMs;
    return endOperationOnFailure([&] { return handleReply(fragments, nowMs); });
}

std::optional<LinkRequest> ShearwaterSessionCore::handleReply(const std::vector<Bytes>& fragments, std::int64_t nowMs)
{
    // A request here means the protocol core is still inside its own operation, for example
    // between two blocks. The result may be taken only when there is none.
    if (auto next = m_protocol.onReply(fragments, nowMs))
        return next;
    Bytes result = m_protocol.takeResult();
    switch (m_op) {
    case Op::deviceInfo:
        m_identity.push_back(std::move(result));
        // The result was just appended, so the size is already the index of the next identifier:
        // after the first reply it is 1.
        if (m_identity.size() < std::size(kIdentityIds))
            return m_protocol.startRdbi(kIdentityIds[m_identity.size()], nowMs);
        m_deviceInfo = deviceInfoFromIdentity(m_identity[0], m_identity[1], m_identity[2], m_identity[3]);
        m_op = Op::none;
        return std::nullopt;
    case Op::manifest:
        return onManifestPage(std::move(result), nowMs);
    case Op::dives:
        return onDiveDone(std::move(result), nowMs);
    case Op::none:
        break;
    }
    throw std::logic_error("unreachable");
}

std::optional<LinkRequest> ShearwaterSessionCore::onManifestPage(Bytes page, std::int64_t nowMs)
{
    ++m_pagesRead;
    std::size_t records = 0;
    for (const ManifestEntry& e : ManifestParser::parse(page)) {
        // Deleted records count as well, because the number of records on the page decides whether
        // another page follows. Skipping them first would end the read early.
        ++records;
        if (e.marker == kDeletedDiveMarker)
            continue;
        // The matching dive and everything after it are left out. Deleted records were skipped
        // above, so they cannot stop the read by their fingerprint.
        if (m_fingerprint && e.fingerprint == *m_fingerprint) {
            m_op = Op::none;
            return std::nullopt;
        }
        m_manifest.push_back(e);
    }
    // A page that is not full is the last one. With exactly 96 records, two pages are full and a
    // third, empty one ends the read.
    if (records != kManifestRecordsPerPage) {
        m_op = Op::none;
        return std::nullopt;
    }
    // Reached only after a full page, so the limit stops a manifest that never runs out. The
    // exception ends the operation on its way through onReply.
    if (m_pagesRead >= kMaxManifestPages)
        throw ProtocolException("Dive manifest did not end after " + std::to_string(kMaxManifestPages) + " pages");
    // The dive computer answers the identical request with its next page.
    return m_protocol.startDownload(kManifestAddress, false, kManifestPageSize, nowMs);
}

std::optional<LinkRequest> ShearwaterSessionCore::onDiveDone(Bytes bytes, std::int64_t nowMs)
{
    const ManifestEntry e = m_dives[m_diveIndex];
    const int k = static_cast<int>(m_diveIndex);
    const int n = static_cast<int>(m_dives.size());
    log("dive " + std::to_string(k + 1) + "/" + std::to_string(n) + ": #" + std::to_string(e.diveNumber) + " done (" +
        std::to_string(bytes.size()) + " decompressed bytes)");
    const std::int64_t span = addressSpan(e);
    // Received and total are the same value, so a dive closes with a complete progress event even
    // if the throttle dropped the latest blocks.
    const std::int64_t d = span > 0 ? span : static_cast<std::int64_t>(bytes.size());
    m_events.push_back(DownloadProgressEvent{k, n, d, d, e});
    // The log is moved out here, so its size has to be read in the lines above.
    m_events.push_back(DownloadedDive{e, std::move(bytes)});
    ++m_diveIndex;
    if (m_diveIndex < m_dives.size())
        return startDive(nowMs);
    m_op = Op::none;
    return std::nullopt;
}

std::vector<DownloadEvent> ShearwaterSessionCore::takeEvents()
{
    // Moving spares a copy of the dive logs. The deque still holds the moved-from elements
    // afterwards, hence the clear().
    std::vector<DownloadEvent> out(std::make_move_iterator(m_events.begin()), std::make_move_iterator(m_events.end()));
    m_events.clear();
    return out;
}

} // namespace kb::shearwater
