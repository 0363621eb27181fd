// Read by identifier, write by identifier and the block-by-block download
// of a memory region, as an I/O-free state machine over LinkExchange. Only
// one operation runs at a time, since replies match requests by order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shearwater/ble/core/link_exchange.h"
#include "shearwater/ble/core/lre_decoder.h"

namespace kb::shearwater {

/// The identifier written by wdbi.
inline constexpr std::uint16_t kWdbiId = 0x9020;

class ShearwaterProtocolCore final : public LinkExchange {
public:
    using ProgressFn = std::function<void(std::int64_t bytesReceived, std::int64_t size)>;

    /// `bleLog` gets the BLE debug log lines; `console` the diagnostics that
    /// stay out of that log. Either may be empty.
    explicit ShearwaterProtocolCore(LogSink bleLog = {}, LogSink console = {});

    /// Each start throws std::logic_error while another operation runs.
    [[nodiscard]] LinkRequest startRdbi(std::uint16_t id, std::int64_t nowMs);
    [[nodiscard]] LinkRequest startWdbi(std::span<const std::uint8_t> data, std::int64_t nowMs);
    /// `size` is 24-bit; for a compressed region it also bounds the
    /// decompressed output. `onProgress` gets (compressed or plain bytes
    /// received, size) after each accepted block.
    [[nodiscard]] LinkRequest startDownload(std::uint32_t address, bool compressed, std::uint32_t size,
                                            std::int64_t nowMs, ProgressFn onProgress = {});

    void requestStarting() override;
    void requestWritten(std::int64_t nowMs) override;
    [[nodiscard]] std::optional<LinkRequest> onReply(const std::vector<Bytes>& fragments, std::int64_t nowMs) override;
    [[noreturn]] void onReplyTimeout() override;
    void checkTimeout(std::int64_t nowMs) override;
    void abandon() override;

    [[nodiscard]] bool busy() const { return m_op != Op::none; }
    /// The data of the finished rdbi, the region of the finished download,
    /// empty after wdbi.
    [[nodiscard]] Bytes takeResult() { return std::move(m_result); }

    [[nodiscard]] std::int64_t lastWriteMs() const { return m_lastWriteMs; }
    [[nodiscard]] std::int64_t lastReadMs() const { return m_lastReadMs; }
    [[nodiscard]] int lastWriteFragments() const { return m_lastWriteFragments; }
    [[nodiscard]] int lastReadFrames() const { return m_lastReadFrames; }

    /// Two lower-case hexadecimal digits per byte, joined by single spaces.
    [[nodiscard]] static std::string hex(std::span<const std::uint8_t> bytes);

private:
    enum class Op { none, rdbi, wdbi, downloadInit, downloadBlocks, downloadQuit };

    struct Download {
        std::uint32_t address = 0;
        bool compressed = false;
        std::uint32_t size = 0;
        ProgressFn onProgress;
        std::uint8_t nextBlock = 1;
        std::deque<std::uint8_t> inFlight;
        int blocksRead = 0;
        int emptyBlocksInARow = 0;
        std::int64_t bytesReceived = 0;
        bool done = false;
        bool sessionEnded = false;
        std::optional<LreDecoder> decoder;
        Bytes plain;
        // console diagnostics
        std::int64_t startedMs = 0;
        std::int64_t firstBlockMs = -1;
        std::int64_t minBlockMs = 0;
        std::int64_t maxBlockMs = 0;
        std::int64_t sumWriteMs = 0;
        std::int64_t sumReadMs = 0;
    };

    std::optional<LinkRequest> handleReply(const std::vector<Bytes>& fragments, std::int64_t nowMs);
    LinkRequest request(Bytes payload, std::int64_t nowMs, bool drainFirst = false);
    LinkRequest nextBlockRequest(std::int64_t nowMs);
    std::optional<LinkRequest> onDownloadBlock(const ResponsePacket& reply, std::int64_t nowMs);
    std::optional<LinkRequest> finishBlocks(std::int64_t nowMs);
    void finishDownload();
    [[noreturn]] void fail(const std::string& message);
    void log(const std::string& line) const;
    void console(const std::string& line) const;
    std::string inFlightList() const;

    LogSink m_bleLog;
    LogSink m_console;
    Op m_op = Op::none;
    // The "→ Init" line waits until the driver has drained stale fragments,
    // whose log line comes first.
    std::optional<std::string> m_startLine;
    std::uint16_t m_rdbiId = 0;
    Download m_download;
    Bytes m_result;
    std::int64_t m_issuedMs = 0;
    std::optional<std::int64_t> m_writtenMs;
    int m_pendingFragments = 0;

    std::int64_t m_lastWriteMs = 0;
    std::int64_t m_lastReadMs = 0;
    int m_lastWriteFragments = 0;
    int m_lastReadFrames = 0;
};

} // namespace kb::shearwater
