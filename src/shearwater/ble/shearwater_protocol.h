// The request/response layer of the dive-computer link on the Qt event
// loop: it runs the I/O-free protocol core over a BleIo, writing each
// request's fragments, waiting at most 5 s for each reply, and feeding the
// reply back, until the operation finishes or fails.
#pragma once

#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "shearwater/ble/ble_io.h"
#include "shearwater/ble/core/shearwater_protocol_core.h"

namespace kb::shearwater {

class ShearwaterProtocol {
public:
    /// `replyLimit` is the wait for every reply; tests shorten it.
    explicit ShearwaterProtocol(BleIo& io,
                                std::chrono::milliseconds replyLimit = std::chrono::milliseconds(kReplyTimeoutMs));

    /// The data of identifier `id`. Throws ProtocolException.
    QCoro::Task<Bytes> rdbi(std::uint16_t id);
    /// Writes `data` to identifier 0x9020. Throws ProtocolException.
    QCoro::Task<void> wdbi(Bytes data);
    /// The memory region (decompressed when `compressed`). Throws ProtocolException.
    QCoro::Task<Bytes> download(std::uint32_t address, bool compressed, std::uint32_t size,
                                ShearwaterProtocolCore::ProgressFn onProgress = {});

    /// Runs one operation of `exchange` (this protocol's core, or a session
    /// core built on it) from its first request to its end. `afterReply`
    /// runs after every reply handled, also when it failed.
    QCoro::Task<void> run(LinkExchange& exchange, LinkRequest first, std::function<void()> afterReply = {});

    [[nodiscard]] ShearwaterProtocolCore& core() { return m_core; }
    [[nodiscard]] std::int64_t nowMs() const { return m_clock.elapsed(); }
    [[nodiscard]] std::int64_t lastWriteMs() const { return m_core.lastWriteMs(); }
    [[nodiscard]] std::int64_t lastReadMs() const { return m_core.lastReadMs(); }
    [[nodiscard]] int lastWriteFragments() const { return m_core.lastWriteFragments(); }
    [[nodiscard]] int lastReadFrames() const { return m_core.lastReadFrames(); }

private:
    BleIo& m_io;
    std::chrono::milliseconds m_replyLimit;
    QElapsedTimer m_clock;
    ShearwaterProtocolCore m_core;
};

/// The BLE debug log sink and the console sink of the protocol cores.
[[nodiscard]] LogSink bleDebugLogSink();
[[nodiscard]] LogSink consoleSink();

} // namespace kb::shearwater
