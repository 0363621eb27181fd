/*
 * Plays the dive computer's side of the link in memory, so that a LinkExchange can be run without
 * a radio. addDive stores a log with its compressed form and lists it in the manifest; receive
 * collects fragments into a packet, answer picks the reply by service byte, and answerBlock hands
 * out the region opened by the last download request. m_session holds the state of that download,
 * while the manifest cursor outlives it so that repeated requests can page forward. A configured
 * fault can change identity replies, manifest pages or a chosen block. runAgainst connects a core
 * to the simulator and advances a clock by hand.
 */
#include "shearwater/ble/core/simulated_dive_computer.h"

#include <algorithm>
#include <stdexcept>

#include "shearwater/ble/core/link_framing.h"

namespace kb::shearwater {

namespace {
// Must be a power of two, because addDive rounds addresses by masking with this value minus one.
constexpr std::uint32_t kLogAlignment = 0x100;
constexpr std::size_t kMaxBlockSize = 250; // keeps a block reply's length inside one byte

// Packs 9-bit codes into bytes, highest bit first. Between calls fewer than 8 bits wait in m_acc,
// so it never holds more than 16.
class BitWriter {
public:
    void put9(std::uint32_t code)
    {
        m_acc = (m_acc << 9) | (code & 0x1FF);
        m_count += 9;
        while (m_count >= 8) {
            m_count -= 8;
            // The cast drops bits that were already written. A first code of 0x141 emits 0xA0 and
            // keeps one bit, a 1, which finish() would write as 0x80.
            m_out.push_back(static_cast<std::uint8_t>(m_acc >> m_count));
        }
        m_acc &= (1u << m_count) - 1;
    }
    Bytes finish()
    {
        // Left-over bits go to the top of the last byte, with zeros filling the rest.
        if (m_count > 0)
            m_out.push_back(static_cast<std::uint8_t>(m_acc << (8 - m_count)));
        m_count = 0;
        return std::move(m_out);
    }

private:
    Bytes m_out;
    std::uint32_t m_acc = 0;
    int m_count = 0;
};

Bytes replyPacket(const Bytes& payload)
{
    // The length byte counts the payload plus the zero byte after it. The largest block reply has
    // 252 payload bytes, which gives 253 and still fits.
    Bytes p{0x01, 0xFF, static_cast<std::uint8_t>((payload.size() + 1) & 0xFF), 0x00};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Nine bytes hold eight 9-bit codes of 255 (a run of 255 zeros each): the
// endless stream repeats them.
Bytes endlessPattern()
{
    BitWriter w;
    for (int i = 0; i < 8; ++i)
        w.put9(0xFF);
    return w.finish();
}
} // namespace

SimulatedDiveComputer::SimulatedDiveComputer()
    : SimulatedDiveComputer(Config{})
{
}

SimulatedDiveComputer::SimulatedDiveComputer(Config config)
    : m_config(std::move(config))
{
    // The lower bound makes every block move the offset forward; with a size of 0 a download would
    // never reach its end.
    m_config.blockSize = std::clamp<std::size_t>(m_config.blockSize, 1, kMaxBlockSize);
}

// Writes a nonzero byte as a code with bit 8 set, a run of zeros as its length from 1 to 255, and
// code 0 as the end marker. The bytes 05 00 00 00 become 0x105, 3 and 0: 27 bits, padded to four
// bytes.
Bytes SimulatedDiveComputer::lreEncode(std::span<const std::uint8_t> data)
{
    BitWriter w;
    std::size_t i = 0;
    while (i < data.size()) {
        if (data[i] != 0) {
            w.put9(0x100 | data[i]);
            ++i;
            continue;
        }
        std::size_t run = 0;
        // A longer run is split, so 300 zeros become 255 and 45. The run is at least 1 here, so it
        // cannot be mistaken for the end marker.
        while (i < data.size() && data[i] == 0 && run < 255) {
            ++run;
            ++i;
        }
        w.put9(static_cast<std::uint32_t>(run));
    }
    w.put9(0);
    return w.finish();
}

Bytes SimulatedDiveComputer::compress(std::span<const std::uint8_t> log)
{
    Bytes encoded(log.begin(), log.end());
    // Runs from the end so that the byte 32 places earlier still has its plain value when it is
    // used. The first 32 bytes stay as they are, and a log that repeats every 32 bytes turns into
    // zeros after them, which the run codes shorten well.
    for (std::size_t j = encoded.size(); j-- > 32;)
        encoded[j] ^= encoded[j - 32];
    return lreEncode(encoded);
}

ManifestEntry SimulatedDiveComputer::addDive(std::uint16_t diveNumber, std::uint32_t timestamp, const Bytes& log)
{
    Stored stored{log, compress(log)};
    ManifestEntry e;
    e.marker = kDiveMarker;
    e.diveNumber = diveNumber;
    e.timestamp = timestamp;
    // The fingerprint is the timestamp in big-endian order, so two dives with the same timestamp
    // get the same fingerprint.
    e.fingerprint = {static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                     static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp)};
    e.startAddress = m_nextStart;
    // The address range covers the compressed bytes, the same bytes that answerBlock sends.
    e.endAddress = m_nextStart + static_cast<std::uint32_t>(stored.compressed.size());
    // Moves to the next boundary strictly after the end: both 0x1200 and 0x1234 lead to 0x1300.
    // Even an empty range would therefore not share its start address, the key in m_dives, with
    // the next dive.
    m_nextStart = (e.endAddress + kLogAlignment) & ~(kLogAlignment - 1);
    m_dives.emplace(e.startAddress, std::move(stored));
    // Added at the front, so the manifest lists the latest addition first.
    m_manifest.insert(m_manifest.begin(), e);
    return e;
}

void SimulatedDiveComputer::addDeletedRecord(std::uint16_t diveNumber)
{
    ManifestEntry e;
    e.marker = kDeletedDiveMarker;
    e.diveNumber = diveNumber;
    m_manifest.insert(m_manifest.begin(), e);
}

const Bytes* SimulatedDiveComputer::diveLog(std::uint32_t startAddress) const
{
    const auto it = m_dives.find(startAddress);
    return it == m_dives.end() ? nullptr : &it->second.log;
}

// Blocks count from 1, because answerBlock increments the counter before asking. A fault download
// of 0 matches any dive download, and manifest blocks are never affected.
bool SimulatedDiveComputer::faultHere(SimulatedFault kind) const
{
    return m_fault.kind == kind && !m_session.manifest &&
        (m_fault.download == 0 || m_fault.download == m_session.download) && m_fault.block == m_session.blocks;
}

std::vector<Bytes> SimulatedDiveComputer::receive(std::span<const std::uint8_t> fragment)
{
    if (fragment.size() < 2)
        return {};
    m_pending.emplace_back(fragment.begin(), fragment.end());
    // The first byte of the first fragment gives the number of fragments in the packet; 0 is
    // treated as 1. Until that many have arrived there is no answer.
    const std::size_t expected = std::max<std::size_t>(m_pending.front()[0], 1);
    if (m_pending.size() < expected)
        return {};
    const Bytes packet = BleSlipCodec::decode(m_pending);
    // Cleared before the packet is checked, so a rejected one leaves nothing behind to mix with
    // the next request.
    m_pending.clear();
    // The length byte counts the payload plus one, so 22 80 10 travels as FF 01 04 00 22 80 10.
    // Zero is ruled out before 1 is subtracted from it.
    if (packet.size() < 4 || packet[0] != 0xFF || packet[1] != 0x01 || packet[3] != 0x00 || packet[2] == 0 ||
        packet[2] - 1u != packet.size() - 4)
        return {}; // a real device ignores what it cannot read; the caller times out
    Bytes payload(packet.begin() + 4, packet.end());
    // Recorded before answering, so a request that meets silence is in the list too.
    m_requests.push_back(payload);
    const auto reply = answer(payload);
    if (!reply)
        return {};
    return BleSlipCodec::encode(replyPacket(*reply));
}

// Page 0 starts at the first record and page 1 at index 48. Slots beyond the last record keep the
// 0xFF fill. With endlessManifest each page is full, so a reader never sees the short page that
// would end its loop.
Bytes SimulatedDiveComputer::manifestPage(int page) const
{
    Bytes data(kManifestPageSize, 0xFF);
    for (std::size_t r = 0; r < kManifestRecordsPerPage; ++r) {
        std::array<std::uint8_t, kManifestRecordSize> record{};
        if (m_fault.kind == SimulatedFault::endlessManifest) {
            ManifestEntry e;
            e.marker = kDiveMarker;
            e.diveNumber = static_cast<std::uint16_t>(page * kManifestRecordsPerPage + r);
            record = encodeManifestRecord(e);
        } else {
            const std::size_t index = static_cast<std::size_t>(page) * kManifestRecordsPerPage + r;
            if (index >= m_manifest.size())
                break;
            record = encodeManifestRecord(m_manifest[index]);
        }
        std::copy(record.begin(), record.end(), data.begin() + static_cast<std::ptrdiff_t>(r * kManifestRecordSize));
    }
    return data;
}

// Returns the reply payload, or nothing to stay silent. A refusal is 0x7F, the service byte and a
// code.
std::optional<Bytes> SimulatedDiveComputer::answer(const Bytes& p)
{
    if (p.empty())
        return Bytes{0x7F, 0x00, 0x13};
    const std::uint8_t service = p[0];
    // Only the download services keep the manifest position. Any other request makes the next
    // manifest read start at page 0 again.
    if (service != 0x35 && service != 0x36 && service != 0x37)
        m_manifestCursorLive = false;

    switch (service) {
    case 0x22: { // read by identifier
        if (p.size() != 3)
            return Bytes{0x7F, 0x22, 0x13};
        const std::uint16_t id = static_cast<std::uint16_t>((p[1] << 8) | p[2]);
        Bytes data;
        const bool shortIdentity = m_fault.kind == SimulatedFault::shortIdentity;
        switch (id) {
        case 0x8010:
            data = textBytes(m_config.serial);
            break;
        case 0x8011:
            data = textBytes(m_config.firmware);
            break;
        case 0x8050:
            data = {static_cast<std::uint8_t>(m_config.hardwareId >> 8),
                    static_cast<std::uint8_t>(m_config.hardwareId)};
            // Cuts the value below its normal length while the reply itself remains well formed.
            if (shortIdentity)
                data.resize(1);
            break;
        case 0x8021:
            data = {0x01, static_cast<std::uint8_t>(m_config.logBase >> 24),
                    static_cast<std::uint8_t>(m_config.logBase >> 16), static_cast<std::uint8_t>(m_config.logBase >> 8),
                    static_cast<std::uint8_t>(m_config.logBase)};
            if (shortIdentity)
                data.resize(3);
            break;
        default:
            return Bytes{0x7F, 0x22, 0x31};
        }
        Bytes reply{0x62, p[1], p[2]};
        reply.insert(reply.end(), data.begin(), data.end());
        return reply;
    }
    case 0x2E: // write by identifier
        if (p.size() < 3)
            return Bytes{0x7F, 0x2E, 0x13};
        return Bytes{0x6E, p[1], p[2]};
    case 0x35: { // start download
        if (p.size() != 10 || p[2] != 0x34)
            return Bytes{0x7F, 0x35, 0x13};
        const bool compressed = p[1] == 0x10;
        const std::uint32_t address = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[4]} << 16) |
            (std::uint32_t{p[5]} << 8) | std::uint32_t{p[6]};
        // A new download request replaces whatever session was open, so block count and offset
        // start from zero.
        m_session = Session{};
        m_session.active = true;
        if (!compressed && address == kManifestAddress) {
            // The same request asks for the first page or the next one, depending on whether the
            // cursor is live.
            m_manifestPage = m_manifestCursorLive ? m_manifestPage + 1 : 0;
            m_manifestCursorLive = true;
            m_session.manifest = true;
            m_session.data = manifestPage(m_manifestPage);
            return Bytes{0x75, 0x10, 0x00};
        }
        m_manifestCursorLive = false;
        if (!compressed)
            return Bytes{0x7F, 0x35, 0x31};
        // Two configured log bases are reached through 0xC0000000. With a log base of 0x90000000,
        // a request for 0xC0000100 finds the dive that starts at 0x100; other bases are used
        // unchanged.
        const std::uint32_t mappedBase =
            (m_config.logBase == 0x90000000u || m_config.logBase == 0xDD000000u) ? 0xC0000000u : m_config.logBase;
        const auto it = m_dives.find(address - mappedBase);
        if (it == m_dives.end())
            return Bytes{0x7F, 0x35, 0x31};
        // Counts only compressed downloads whose address was found; this is the number a fault's
        // download setting is compared with.
        m_session.download = ++m_compressedDownloads;
        m_session.data = it->second.compressed;
        m_session.endless = m_fault.kind == SimulatedFault::endlessDive &&
            (m_fault.download == 0 || m_fault.download == m_session.download);
        return Bytes{0x75, 0x10, 0x00};
    }
    case 0x36:
        if (p.size() != 2 || !m_session.active)
            return Bytes{0x7F, 0x36, 0x24};
        return answerBlock(p[1]);
    // Accepted without an open session as well. The manifest cursor stays live, since a reader
    // closes each page's download before asking for the next page.
    case 0x37:
        m_session = Session{};
        return Bytes{0x77, 0x00};
    default:
        return Bytes{0x7F, service, 0x11};
    }
}

std::optional<Bytes> SimulatedDiveComputer::answerBlock(std::uint8_t number)
{
    ++m_session.blocks;
    if (faultHere(SimulatedFault::silence))
        return std::nullopt;
    if (faultHere(SimulatedFault::nak))
        return Bytes{0x7F, 0x36, m_fault.nakCode};
    Bytes chunk;
    if (m_session.endless) {
        static const Bytes pattern = endlessPattern();
        // The offset carries on from block to block, so the pattern stays in phase even when the
        // block size is not a multiple of its nine bytes.
        for (std::size_t i = 0; i < m_config.blockSize; ++i)
            chunk.push_back(pattern[(m_session.offset + i) % pattern.size()]);
        m_session.offset += m_config.blockSize;
    } else {
        if (m_session.offset >= m_session.data.size())
            return Bytes{0x7F, 0x36, 0x24}; // read past the end of the region
        const std::size_t n = std::min(m_config.blockSize, m_session.data.size() - m_session.offset);
        chunk.assign(m_session.data.begin() + static_cast<std::ptrdiff_t>(m_session.offset),
                     m_session.data.begin() + static_cast<std::ptrdiff_t>(m_session.offset + n));
        m_session.offset += n;
    }
    Bytes reply{0x76, number};
    // The header faults change one byte only; the data follows as usual and the offset has already
    // advanced. Block number 255 would wrap to 0.
    if (faultHere(SimulatedFault::wrongBlockNumber))
        reply[1] = static_cast<std::uint8_t>(number + 1);
    if (faultHere(SimulatedFault::wrongReplyCode))
        reply[0] = 0x75;
    reply.insert(reply.end(), chunk.begin(), chunk.end());
    return reply;
}

// Sends requests until the core returns none. The clock is the caller's, so it keeps running
// across several operations, and exceptions from the core pass straight through.
void runAgainst(LinkExchange& core, LinkRequest first, SimulatedDiveComputer& sim, std::int64_t& clockMs,
                std::int64_t msPerReply)
{
    LinkRequest request = std::move(first);
    for (;;) {
        std::vector<Bytes> reply;
        core.requestStarting(); // nothing is ever stale here
        for (const Bytes& fragment : request.fragments) {
            auto answered = sim.receive(fragment);
            reply.insert(reply.end(), std::make_move_iterator(answered.begin()),
                         std::make_move_iterator(answered.end()));
        }
        core.requestWritten(clockMs);
        if (reply.empty()) {
            // No reply means the simulator stayed silent. The clock jumps by the whole reply
            // timeout, counted from the write just reported, and checkTimeout is expected to
            // throw; the line after it catches a core that does not.
            clockMs += kReplyTimeoutMs;
            core.checkTimeout(clockMs);
            throw std::logic_error("runAgainst: the core did not time out");
        }
        clockMs += msPerReply;
        auto next = core.onReply(reply, clockMs);
        if (!next)
            return;
        request = std::move(*next);
    }
}

} // namespace kb::shearwater
