/*
 * Drives an I/O-free exchange over a BleIo: run() writes a request's fragments, waits for the
 * reply frames and hands them to the exchange, which returns the next request or none when it is
 * done. rdbi(), wdbi() and download() are single operations on the protocol's own core, while a
 * session core passes through run() directly. Results stay in the core until they are taken after
 * run(), so operations must follow one another.
 */
#include "shearwater/ble/shearwater_protocol.h"

#include <QDebug>
#include <QLoggingCategory>

#include "shearwater/ble/ble_debug_logger.h"

// Block timings and download summaries: developer diagnostics that stay out
// of the BLE debug log; silence them with QT_LOGGING_RULES="kb.ble.diagnostics=false".
Q_LOGGING_CATEGORY(lcBleDiagnostics, "kb.ble.diagnostics")

namespace kb::shearwater {

LogSink bleDebugLogSink()
{
    return [](const std::string& line) { BleDebugLogger::instance().log(line); };
}

LogSink consoleSink()
{
    return [](const std::string& line) { qCDebug(lcBleDiagnostics).noquote() << QString::fromStdString(line); };
}

ShearwaterProtocol::ShearwaterProtocol(BleIo& io, std::chrono::milliseconds replyLimit)
    : m_io(io)
    , m_replyLimit(replyLimit)
    , m_core(bleDebugLogSink(), consoleSink())
{
    m_clock.start();
}

QCoro::Task<void> ShearwaterProtocol::run(LinkExchange& exchange, LinkRequest first, std::function<void()> afterReply)
{
    LinkRequest request = std::move(first);
    for (;;) {
        if (request.drainFirst)
            m_io.drainPendingFrames();
        exchange.requestStarting();
        std::optional<std::vector<Bytes>> reply;
        try {
            // The fragments are moved out, so a request can be written only once; the loop
            // replaces it before the next round.
            for (Bytes& fragment : request.fragments)
                co_await m_io.writeBytes(std::move(fragment));
            exchange.requestWritten(nowMs());
            reply = co_await m_io.readFrames(m_replyLimit);
        } catch (...) {
            exchange.abandon(); // the link failed: the next operation starts afresh
            throw;
        }
        std::optional<LinkRequest> next;
        try {
            // Relies on onReplyTimeout() throwing, because the empty `reply` is dereferenced right
            // after.
            if (!reply)
                exchange.onReplyTimeout();
            next = exchange.onReply(*reply, nowMs());
        } catch (...) {
            // Lets the caller collect what the exchange produced before the failure. A link
            // failure above skips this call.
            if (afterReply)
                afterReply();
            throw;
        }
        if (afterReply)
            afterReply();
        if (!next)
            co_return;
        request = std::move(*next);
    }
}

QCoro::Task<Bytes> ShearwaterProtocol::rdbi(std::uint16_t id)
{
    co_await run(m_core, m_core.startRdbi(id, nowMs()));
    co_return m_core.takeResult();
}

QCoro::Task<void> ShearwaterProtocol::wdbi(Bytes data) { co_await run(m_core, m_core.startWdbi(data, nowMs())); }

QCoro::Task<Bytes> ShearwaterProtocol::download(std::uint32_t address, bool compressed, std::uint32_t size,
                                                ShearwaterProtocolCore::ProgressFn onProgress)
{
    co_await run(m_core, m_core.startDownload(address, compressed, size, nowMs(), std::move(onProgress)));
    co_return m_core.takeResult();
}

} // namespace kb::shearwater
