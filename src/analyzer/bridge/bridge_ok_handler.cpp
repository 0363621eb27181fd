/*
 * Dates, attributes and saves the records that arrive in the bridge's message stream. onMessage
 * takes the bridge's identity and clock from its greeting, refreshes the clock from each status,
 * and queues completed records. The first record to arrive while nothing is draining starts drain,
 * which passes the queue to handle one record at a time; m_draining keeps a second loop from
 * starting. Disposal first refuses new messages, then lets the queue run empty, and only then
 * silences results.
 */
#include "analyzer/bridge/bridge_ok_handler.h"

#include <QCoroSignal>

#include <utility>

namespace kb::analyzer {

BridgeOkHandler::BridgeOkHandler(const OkRecordProcessor& processor, BridgeSendFunction send,
                                 std::function<bool()> live, OkErrorReporter report, Clocks clocks, QObject* parent)
    : OkLogger(parent)
    , m_processor(processor)
    , m_send(std::move(send))
    , m_live(std::move(live))
    , m_report(std::move(report))
    , m_clocks(std::move(clocks))
{
    if (!m_clocks.monotonic) {
        const auto start = std::chrono::steady_clock::now();
        m_clocks.monotonic = [start] {
            return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        };
    }
    if (!m_clocks.wall)
        m_clocks.wall = [] {
            return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        };
}

void BridgeOkHandler::report(std::exception_ptr error) const
{
    // A reporter that throws must not break the drain loop, so its exception ends here.
    try {
        if (m_report)
            m_report(error);
    } catch (...) {
    }
}

void BridgeOkHandler::onMessage(const BridgeMessage& message)
{
    if (m_disposed)
        return;
    if (const auto* hello = std::get_if<BridgeHello>(&message)) {
        // A new greeting means the bridge restarted its sending: whatever
        // record was open will come again.
        m_assembler = BridgeRecordAssembler();
        // The id and the anchor are set together, so a queued record, which needs the id, can rely
        // on the anchor in clockNow.
        m_bridgeId = hello->bridgeId;
        m_anchor = Anchor{m_clocks.monotonic(), hello->bootCounter, hello->uptimeMs};
        return;
    }
    if (const auto* status = std::get_if<BridgeStatus>(&message)) {
        // A status renews the uptime but carries no boot counter here, so it is of use only once a
        // HELLO has supplied one.
        if (m_anchor)
            m_anchor = Anchor{m_clocks.monotonic(), m_anchor->bootCounter, status->uptimeMs};
        return;
    }
    auto record = m_assembler.add(message);
    // A record completed before any HELLO cannot be dated or attributed; the
    // bridge keeps it unacknowledged and sends it again after its greeting.
    if (!record || !m_bridgeId)
        return;
    m_queue.push_back({std::move(*record), *m_bridgeId});
    if (!m_draining)
        (void)drain();
}

BridgeClock BridgeOkHandler::clockNow() const
{
    // Extrapolates the bridge's uptime from the anchor: anchored at 2,000,000 µs with uptime
    // 50,000 ms, a call at 3,500,000 µs gives 51,500 ms.
    const auto since = m_clocks.monotonic() - m_anchor->elapsed;
    return BridgeClock{m_anchor->bootCounter, m_anchor->uptimeMs + since.count() / 1000};
}

QCoro::Task<void> BridgeOkHandler::drain()
{
    m_draining = true;
    while (!m_queue.empty()) {
        // Taken off the queue before the wait, because onMessage may add records while handle is
        // suspended.
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        co_await handle(std::move(next.record), std::move(next.bridgeId));
    }
    m_draining = false;
    Q_EMIT drained();
}

QCoro::Task<void> BridgeOkHandler::sendReporting(std::string line)
{
    std::exception_ptr failure;
    try {
        co_await m_send(std::move(line));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        report(failure);
}

QCoro::Task<void> BridgeOkHandler::handle(BridgeRecord record, std::string bridgeId)
{
    const OkSetupRecord setupRecord = setupFor([this](std::exception_ptr e) { report(e); });
    // Copied now because the record is moved into the processor, while the acknowledgement and the
    // feedback still need its id.
    const std::string recordId = record.recordId;
    OkLogResult result;
    std::exception_ptr failure;
    // Every argument is a named local: g++ 12 mishandles temporaries that
    // live across a co_await inside the awaited expression.
    const bool live = m_live && m_live();
    const BridgeClock clock = clockNow();
    const model::EpochMillis now = m_clocks.wall();
    // A failed send is reported inside sendReporting and not thrown, so a lost acknowledgement
    // does not turn a stored record into "LOG FAILED".
    OkRecordProcessor::AfterSave acknowledge = [this, recordId]() { return sendReporting(formatAck(recordId)); };
    try {
        auto processing = m_processor.process(live, bridgeId, clock, now, std::move(record), setupRecord,
                                              model::CaptureSource::bridgeOk, std::move(acknowledge));
        result = co_await std::move(processing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No acknowledgement: the bridge keeps the record for another try.
        report(failure);
        result = OkLogResult{FeedbackCode::error, "LOG FAILED", std::nullopt, false, setupRecord, false};
    } else if (result.duplicate) {
        result = OkLogResult{FeedbackCode::saved, "ALREADY SAVED", std::nullopt, false, setupRecord, true};
    }
    auto feedback = sendReporting(formatFeedback(recordId, result.code, result.text));
    co_await std::move(feedback);
    if (!m_closed)
        Q_EMIT results(result);
}

QCoro::Task<void> BridgeOkHandler::dispose()
{
    if (m_disposed)
        co_return;
    m_disposed = true;
    // No new record can join by now, so drained comes once the queue is empty; m_closed is set
    // after it so that those last results are still published.
    if (m_draining)
        co_await qCoro(this, &BridgeOkHandler::drained);
    m_closed = true;
}

} // namespace kb::analyzer
