/*
 * Runs one operation at a time as a state machine without I/O: a start method returns the first
 * request, onReply takes each reply, and the operation is over when it returns no further request.
 * An identifier read or write needs one exchange. A download goes through init, one request per
 * block and normally a quit, with m_op naming the reply awaited and m_download holding the
 * progress. Data is left in m_result on success. A time-out or a failure while handling a reply
 * calls abandon before the exception reaches the driver, so a new operation can start.
 */
#include "shearwater/ble/core/shearwater_protocol_core.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "shearwater/ble/core/protocol_exception.h"
#include "util/number_text.h"

namespace kb::shearwater {

namespace {

// Consecutive empty block replies after which a download is given up.
constexpr int kMaxEmptyBlocksInARow = 16;
// Service identifiers of the request protocol and their positive replies (+0x40).
constexpr std::uint8_t kRdbi = 0x22;
constexpr std::uint8_t kRdbiReply = 0x62;
constexpr std::uint8_t kWdbi = 0x2E;
constexpr std::uint8_t kStartDownload = 0x35;
constexpr std::uint8_t kStartDownloadReply = 0x75;
constexpr std::uint8_t kAddressAndSizeFormat = 0x34; // 4 address bytes, 3 size bytes
constexpr std::uint8_t kCompressedFlag = 0x10;
constexpr std::uint8_t kBlock = 0x36;
constexpr std::uint8_t kBlockReply = 0x76;
constexpr std::uint8_t kEndDownload = 0x37;
constexpr std::uint8_t kEndDownloadReply = 0x77;
constexpr std::uint8_t kNak = 0x7F;
// The dive computer's "request sequence error": after data it means the
// device closed the download session itself.
constexpr std::uint8_t kNakSessionRetired = 0x24;
// Only quoted in the sequence mismatch message. The window of one comes from the control flow,
// which asks for the next block after the previous reply was handled.
constexpr int kPipelineWindow = 1;

constexpr char kHexDigits[] = "0123456789abcdef";

// Digits are inserted at the front from the lowest nibble up, so 0xA0 gives "a0". Zero needs its
// own case because the loop would leave the text empty.
std::string hexNoPad(std::uint64_t v)
{
    if (v == 0)
        return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), kHexDigits[v & 0xF]);
        v >>= 4;
    }
    return s;
}

std::string hex2(std::uint8_t v) { return {kHexDigits[v >> 4], kHexDigits[v & 0xF]}; }

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string msOneDecimal(std::int64_t sum, int count)
{
    // A download of size 0 finishes without a block, so the mean must not divide by the count.
    if (count <= 0)
        return "0";
    return util::fixedDecimals(static_cast<double>(sum) / count, 1);
}
} // namespace

ShearwaterProtocolCore::ShearwaterProtocolCore(LogSink bleLog, LogSink console)
    : m_bleLog(std::move(bleLog))
    , m_console(std::move(console))
{
}

std::string ShearwaterProtocolCore::hex(std::span<const std::uint8_t> bytes)
{
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            s += ' ';
        s += hex2(bytes[i]);
    }
    return s;
}

void ShearwaterProtocolCore::log(const std::string& line) const
{
    if (m_bleLog)
        m_bleLog(line);
}

void ShearwaterProtocolCore::console(const std::string& line) const
{
    if (m_console)
        m_console(line);
}

// Every request is built here. Clearing m_writtenMs keeps checkTimeout quiet until the driver
// reports the fragments as written, and m_issuedMs is the starting point for the write time.
LinkRequest ShearwaterProtocolCore::request(Bytes payload, std::int64_t nowMs, bool drainFirst)
{
    LinkRequest r;
    r.drainFirst = drainFirst;
    r.fragments = BleSlipCodec::encode(Packet::buildRequest(payload));
    m_pendingFragments = static_cast<int>(r.fragments.size());
    m_issuedMs = nowMs;
    m_writtenMs.reset();
    return r;
}

LinkRequest ShearwaterProtocolCore::startRdbi(std::uint16_t id, std::int64_t nowMs)
{
    // Refused before any state changes, so the running operation can still go on.
    if (busy())
        throw std::logic_error("ShearwaterProtocolCore: an operation is already running");
    m_op = Op::rdbi;
    m_rdbiId = id;
    m_result.clear();
    return request({kRdbi, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)}, nowMs);
}

LinkRequest ShearwaterProtocolCore::startWdbi(std::span<const std::uint8_t> data, std::int64_t nowMs)
{
    if (busy())
        throw std::logic_error("ShearwaterProtocolCore: an operation is already running");
    m_op = Op::wdbi;
    // A write yields no data, so the result stays empty and does not show that of an earlier
    // operation.
    m_result.clear();
    Bytes payload{kWdbi, static_cast<std::uint8_t>(kWdbiId >> 8), static_cast<std::uint8_t>(kWdbiId & 0xFF)};
    payload.insert(payload.end(), data.begin(), data.end());
    return request(std::move(payload), nowMs);
}

LinkRequest ShearwaterProtocolCore::startDownload(std::uint32_t address, bool compressed, std::uint32_t size,
                                                  std::int64_t nowMs, ProgressFn onProgress)
{
    if (busy())
        throw std::logic_error("ShearwaterProtocolCore: an operation is already running");
    // The request has room for three size bytes. Cutting the value first keeps the request, the
    // decoder's limit and the end test in agreement.
    size &= 0xFFFFFF;
    m_op = Op::downloadInit;
    m_result.clear();
    // A fresh state keeps counters, block numbers and partial data of an earlier download out of
    // this one.
    m_download = Download{};
    m_download.address = address;
    m_download.compressed = compressed;
    m_download.size = size;
    m_download.onProgress = std::move(onProgress);
    m_download.startedMs = nowMs;
    // The requested size also bounds the decompressed output: a stream that expands past it makes
    // feed throw and ends the download.
    if (compressed)
        m_download.decoder.emplace(size);
    // Held back until requestStarting, so that it appears after the log line of the drain.
    m_startLine = "→ Init (0x35) addr=0x" + hexNoPad(address) + " size=" + std::to_string(size) +
        " compressed=" + boolText(compressed);
    // A compressed read of 0x600 bytes at 0xC0001000 is sent as 35 10 34 C0 00 10 00 00 06 00.
    const Bytes payload{kStartDownload,
                        compressed ? kCompressedFlag : std::uint8_t{0x00},
                        kAddressAndSizeFormat,
                        static_cast<std::uint8_t>(address >> 24),
                        static_cast<std::uint8_t>(address >> 16),
                        static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address),
                        static_cast<std::uint8_t>(size >> 16),
                        static_cast<std::uint8_t>(size >> 8),
                        static_cast<std::uint8_t>(size)};
    return request(payload, nowMs, /*drainFirst=*/true);
}

void ShearwaterProtocolCore::requestStarting()
{
    // The exchange empties the line as it is logged, so the second call from requestWritten does
    // not log it again.
    if (m_startLine)
        log(*std::exchange(m_startLine, std::nullopt));
}

void ShearwaterProtocolCore::requestWritten(std::int64_t nowMs)
{
    requestStarting(); // a driver that skipped the call still logs the line

    // Measured from the moment the request was built, so time the driver spends draining before
    // the write counts as well.
    m_lastWriteMs = nowMs - m_issuedMs;
    m_lastWriteFragments = m_pendingFragments;
    m_writtenMs = nowMs;
}

void ShearwaterProtocolCore::onReplyTimeout()
{
    fail("BLE read timed out after 5s — link stalled or end-of-data over-run");
}

void ShearwaterProtocolCore::checkTimeout(std::int64_t nowMs)
{
    // The limit runs from the end of the write, and not at all while fragments are still being
    // written. A request written at 1000 ms times out at 6000 ms.
    if (busy() && m_writtenMs && nowMs - *m_writtenMs >= kReplyTimeoutMs)
        onReplyTimeout();
}

// Returns the core to idle from any state. Calling it twice does no harm, which matters because
// fail calls it and the handler in onReply then calls it again.
void ShearwaterProtocolCore::abandon()
{
    m_op = Op::none;
    m_download = Download{};
    m_writtenMs.reset();
    m_startLine.reset();
}

void ShearwaterProtocolCore::fail(const std::string& message)
{
    // Message texts are built before this call, so they can quote counters that it clears.
    abandon();
    throw ProtocolException(message);
}

std::string ShearwaterProtocolCore::inFlightList() const
{
    std::string s;
    for (std::size_t i = 0; i < m_download.inFlight.size(); ++i) {
        if (i != 0)
            s += ',';
        s += std::to_string(m_download.inFlight[i]);
    }
    return s;
}

std::optional<LinkRequest> ShearwaterProtocolCore::onReply(const std::vector<Bytes>& fragments, std::int64_t nowMs)
{
    if (!busy())
        throw std::logic_error("ShearwaterProtocolCore: a reply arrived with no operation running");
    // Failures raised below fail() (the decompressor's output bound, a
    // throwing progress callback) must abandon the operation too, or the
    // core stays busy and refuses every later request, the goodbye included.
    try {
        return handleReply(fragments, nowMs);
    } catch (...) {
        abandon();
        throw;
    }
}

std::optional<LinkRequest> ShearwaterProtocolCore::handleReply(const std::vector<Bytes>& fragments, std::int64_t nowMs)
{
    // Falls back to the build time when the driver did not report the write. Clearing the write
    // time below stops the time-out, since the awaited reply is here.
    m_lastReadMs = nowMs - m_writtenMs.value_or(m_issuedMs);
    m_lastReadFrames = static_cast<int>(fragments.size());
    m_writtenMs.reset();
    const ResponsePacket reply = Packet::parseResponse(BleSlipCodec::decode(fragments));

    switch (m_op) {
    case Op::rdbi: {
        if (!reply.valid)
            fail("Invalid RDBI response");
        if (reply.isNak)
            fail("RDBI NAK: error code 0x" + hexNoPad(reply.nakCode));
        const auto& p = reply.payload;
        // The reply must echo the identifier: a read of 0x8010 expects 62 80 10 and then the
        // value. Exactly three bytes are accepted and give an empty result.
        if (p.size() < 3 || p[0] != kRdbiReply || p[1] != (m_rdbiId >> 8) || p[2] != (m_rdbiId & 0xFF))
            fail("Unexpected RDBI response");
        m_result.assign(p.begin() + 3, p.end());
        m_op = Op::none;
        return std::nullopt;
    }
    case Op::wdbi:
        if (!reply.valid)
            fail("Invalid WDBI response");
        if (reply.isNak)
            fail("WDBI NAK: error code 0x" + hexNoPad(reply.nakCode));
        m_op = Op::none;
        return std::nullopt;
    case Op::downloadInit: {
        const auto& p = reply.payload;
        // Logged ahead of the checks so that a rejected reply also shows up in the log, cut to its
        // first 8 bytes.
        log("← Init response valid=" + std::string(boolText(reply.valid)) +
            " payload=" + hex(std::span(p).first(std::min<std::size_t>(p.size(), 8))));
        if (!reply.valid)
            fail("Invalid download init response");
        // A negative reply starts with 7F and is therefore reported here as unexpected, without a
        // code of its own.
        if (p.size() < 3 || p[0] != kStartDownloadReply || p[1] != 0x10)
            fail("Unexpected download init response");
        // With nothing to read, no block is requested, but the session the device has just opened
        // is still closed with a quit.
        if (m_download.size == 0)
            return finishBlocks(nowMs);
        m_op = Op::downloadBlocks;
        return nextBlockRequest(nowMs);
    }
    case Op::downloadBlocks:
        return onDownloadBlock(reply, nowMs);
    case Op::downloadQuit: {
        const auto& p = reply.payload;
        if (!reply.valid)
            fail("Invalid download quit response");
        if (p.size() < 2 || p[0] != kEndDownloadReply || p[1] != 0x00)
            fail("Unexpected download quit response");
        // The result becomes available only now; a failed quit discards the data already received.
        finishDownload();
        return std::nullopt;
    }
    case Op::none:
        break;
    }
    // Only Op::none leads here, and onReply has already turned that state away.
    throw std::logic_error("ShearwaterProtocolCore: unreachable");
}

LinkRequest ShearwaterProtocolCore::nextBlockRequest(std::int64_t nowMs)
{
    // The number is queued before the request leaves, because onDownloadBlock compares the reply
    // with it. Numbers repeat every 256 blocks, so they prove order only, not the position in the
    // download.
    const std::uint8_t block = m_download.nextBlock;
    m_download.inFlight.push_back(block);
    m_download.nextBlock = static_cast<std::uint8_t>(block + 1); // wraps 255 -> 0
    return request({kBlock, block}, nowMs);
}

std::optional<LinkRequest> ShearwaterProtocolCore::onDownloadBlock(const ResponsePacket& reply, std::int64_t nowMs)
{
    Download& d = m_download;
    // The queue cannot be empty: the block state is entered and continued through
    // nextBlockRequest, which adds a number each time.
    const std::uint8_t expected = d.inFlight.front();
    d.inFlight.pop_front();
    ++d.blocksRead;
    // Taken before this block's data is added: blocksRead includes the present reply, nbytes does
    // not.
    const std::string counts =
        "blocksRead=" + std::to_string(d.blocksRead) + ", nbytes=" + std::to_string(d.bytesReceived);

    // Console timing of this block.
    const std::int64_t blockMs = m_lastReadMs + m_lastWriteMs;
    // A negative first time means that no block has been timed yet; the first one then sets the
    // minimum and maximum.
    if (d.firstBlockMs < 0) {
        d.firstBlockMs = blockMs;
        d.minBlockMs = blockMs;
        d.maxBlockMs = blockMs;
    }
    d.minBlockMs = std::min(d.minBlockMs, blockMs);
    d.maxBlockMs = std::max(d.maxBlockMs, blockMs);
    d.sumWriteMs += m_lastWriteMs;
    d.sumReadMs += m_lastReadMs;
    // Reports blocks 1, 2 and 3, then 25, 50 and so on, to keep long downloads from flooding the
    // console.
    if (d.blocksRead <= 3 || d.blocksRead % 25 == 0)
        console("block " + std::to_string(d.blocksRead) + ": " + std::to_string(blockMs) + " ms (read " +
                std::to_string(m_lastReadMs) + " ms/" + std::to_string(m_lastReadFrames) + " frames, write " +
                std::to_string(m_lastWriteMs) + " ms/" + std::to_string(m_lastWriteFragments) + " fragments)");

    if (!reply.valid)
        fail("Invalid download block response");
    const auto& p = reply.payload;
    if (p.size() < 2)
        fail("Download block response too short: " + std::to_string(p.size()) + " bytes (" + counts + ")");

    if (p[0] == kBlockReply && p[1] == expected) {
        const auto data = std::span(p).subspan(2);
        // Empty blocks move neither the byte count nor the decoder towards
        // the end, so a peer that only sends them would be asked for the next
        // block for ever, each reply arriving well within the time limit.
        d.emptyBlocksInARow = data.empty() ? d.emptyBlocksInARow + 1 : 0;
        if (d.emptyBlocksInARow >= kMaxEmptyBlocksInARow)
            fail("Dive computer sent " + std::to_string(kMaxEmptyBlocksInARow) + " empty download blocks in a row (" +
                 counts + ")");
        if (!d.done) {
            if (d.compressed) {
                d.decoder->feed(data);
                d.done = d.decoder->endSeen();
            } else {
                d.plain.insert(d.plain.end(), data.begin(), data.end());
            }
        }
        // Counts bytes as they arrive, before decompression, so the progress of a compressed
        // download is in compressed bytes.
        d.bytesReceived += static_cast<std::int64_t>(data.size());
        if (d.onProgress)
            d.onProgress(d.bytesReceived, d.size);
        // A plain download of 256 bytes in blocks of 128 asks again after the first block and
        // stops after the second. A compressed one stops at its end marker, or when the received
        // bytes reach the size without one.
        if (!d.done && d.bytesReceived < static_cast<std::int64_t>(d.size))
            return nextBlockRequest(nowMs);
        return finishBlocks(nowMs);
    }
    if (p[0] == kBlockReply) {
        fail("Download block sequence mismatch: expected " + std::to_string(expected) + ", got " +
             std::to_string(p[1]) + " (" + counts + ", inFlight=[" + inFlightList() +
             "], pipelineWindow=" + std::to_string(kPipelineWindow) + ")");
    }
    if (p[0] == kNak) {
        const std::uint8_t service = p[1];
        // A missing code becomes 0xFF, which cannot be mistaken for the end of the session.
        const std::uint8_t code = p.size() >= 3 ? p[2] : 0xFF;
        // Before any data has arrived this code is an ordinary failure. Afterwards the bytes
        // received so far become the result, whether or not the end marker was seen; the log line
        // records which.
        if (code == kNakSessionRetired && d.bytesReceived > 0) {
            log("← Petrel NAK 0x24 after " + std::to_string(d.blocksRead) + " blocks, " +
                std::to_string(d.bytesReceived) + " bytes (done-via-LRE=" + boolText(d.done) + ", inFlight=[" +
                inFlightList() + "]) — session retired by Petrel; skipping Quit");
            d.inFlight.clear();
            // Makes finishBlocks leave out the quit request, since the device has no session left
            // to close.
            d.sessionEnded = true;
            return finishBlocks(nowMs);
        }
        fail("Download NAK from Petrel: service=0x" + hex2(service) + ", NRC=0x" + hex2(code) + " (" + counts +
             ", expectedBlock=" + std::to_string(expected) + ", inFlight=[" + inFlightList() + "])");
    }
    fail("Download block wrong opcode: 0x" + hex2(p[0]) + " (expected 0x76, " + counts +
         ", expectedBlock=" + std::to_string(expected) + ")");
}

// Ends the block phase: logs the timing summary, then either returns the quit request or completes
// the download at once.
std::optional<LinkRequest> ShearwaterProtocolCore::finishBlocks(std::int64_t nowMs)
{
    Download& d = m_download;
    const std::int64_t totalMs = nowMs - d.startedMs;
    // 20480 bytes in 4000 ms give 5.12 bytes per ms, or 5.0 KB/s. A total of 0 ms is harmless in
    // floating point, and the text below shows "inf" for it.
    const double rate = static_cast<double>(d.bytesReceived) / static_cast<double>(totalMs) * 1000.0 / 1024.0;
    console("download(addr=0x" + hexNoPad(d.address) + ") blocks=" + std::to_string(d.blocksRead) +
            " bytes=" + std::to_string(d.bytesReceived) + " total=" + std::to_string(totalMs) +
            " ms rate=" + (totalMs < 1 ? std::string("inf") : util::fixedDecimals(rate, 1)) + " KB/s first=" +
            std::to_string(std::max<std::int64_t>(d.firstBlockMs, 0)) + " ms min=" + std::to_string(d.minBlockMs) +
            " ms max=" + std::to_string(d.maxBlockMs) + " ms meanWrite=" + msOneDecimal(d.sumWriteMs, d.blocksRead) +
            " ms meanRead=" + msOneDecimal(d.sumReadMs, d.blocksRead) + " ms");
    if (d.sessionEnded) {
        log("skip Quit — sessionEndedByPeer=true (Petrel retired session via its own NAK 0x24)");
        finishDownload();
        return std::nullopt;
    }
    m_op = Op::downloadQuit;
    return request({kEndDownload}, nowMs);
}

void ShearwaterProtocolCore::finishDownload()
{
    Download& d = m_download;
    if (d.compressed) {
        m_result = d.decoder->takeOutput();
        // The pass needs the whole output, because each byte depends on one 32 places earlier that
        // may have come from a previous block.
        xorPass32(m_result);
    } else {
        m_result = std::move(d.plain);
    }
    m_op = Op::none;
    // Must come last, as it destroys the decoder and the buffer the result was moved from, and
    // lets go of the progress callback.
    d = Download{};
}

} // namespace kb::shearwater
