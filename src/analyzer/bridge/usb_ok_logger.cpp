/*
 * Finds OK presses in the timing of the analyzer's lines and has them logged one after another.
 * Lines go to the detector stamped with the same clock that tick() reads; a hold it finds is
 * queued, and one drain run processes the queue and publishes a result per hold. Detaching stops
 * new holds but leaves the queue to finish, which disposal waits for.
 */
#include "analyzer/bridge/usb_ok_logger.h"

#include <QCoroSignal>

#include <utility>

namespace kb::analyzer {
namespace {

OkLogResult logFailed() { return OkLogResult{FeedbackCode::error, "LOG FAILED", std::nullopt, false, {}, false}; }

} // namespace

UsbOkLogger::UsbOkLogger(const OkRecordProcessor& processor, OkErrorReporter report, UsbOkLoggerOptions options,
                         QObject* parent)
    : OkLogger(parent)
    , m_processor(processor)
    , m_report(std::move(report))
    , m_options(std::move(options))
    , m_detector(m_options.timing)
{
    if (!m_options.clock) {
        // Steady time, so that setting the system clock cannot stretch or shorten a measured
        // silence.
        const auto start = std::chrono::steady_clock::now();
        m_options.clock = [start] { return std::chrono::steady_clock::now() - start; };
    }
    if (!m_options.wall)
        m_options.wall = [] {
            return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        };
    m_timer.setInterval(m_options.tickPeriod);
    connect(&m_timer, &QTimer::timeout, this, &UsbOkLogger::tick);
}

UsbOkLogger::~UsbOkLogger() { detach(); }

void UsbOkLogger::report(std::exception_ptr error) const
{
    // tick() reports from inside its own catch block, so an exception let out here would reach the
    // event loop.
    try {
        if (m_report)
            m_report(error);
    } catch (...) {
    }
}

void UsbOkLogger::attach(AnalyzerTransport& transport)
{
    if (m_disposed)
        return;
    detach();
    m_linesConnection = connect(&transport, &AnalyzerTransport::lines, this, [this](const QString& line) {
        m_detector.addLine(m_options.clock(), line.toStdString());
    });
    m_statusConnection =
        connect(&transport, &AnalyzerTransport::statusChanges, this, [this](AnalyzerConnectionStatus status) {
            // The silence of a lost link could otherwise pass for the quiet of a hold.
            if (status != AnalyzerConnectionStatus::connected)
                m_detector.detached();
        });
    m_timer.start();
}

void UsbOkLogger::detach()
{
    m_timer.stop();
    disconnect(m_linesConnection);
    disconnect(m_statusConnection);
    // Without this, the pause until the next attach would count as a stall.
    m_lastTick.reset();
    m_late = false;
    m_resumeAt.reset();
    m_detector.detached();
}

void UsbOkLogger::tick()
{
    try {
        const HoldTime now = m_options.clock();
        const auto previous = std::exchange(m_lastTick, now);
        const bool late = previous && now - *previous > m_options.stallLimit;
        // With a limit of 1000 ms, ticks at 1000 and 3000 make the second late and set the resume
        // time to 4000; ticks before that do not ask the detector, the one at 4000 does. Only the
        // first of several late ticks in a row sets the time, so a steadily slow timer cannot
        // postpone holds forever.
        if (late && !m_late)
            m_resumeAt = now + m_options.stallLimit;
        m_late = late;
        if (m_resumeAt) {
            if (now < *m_resumeAt)
                return;
            m_resumeAt.reset();
        }
        if (!m_disposed) {
            if (auto hold = m_detector.tick(now)) {
                m_queue.push_back(std::move(*hold));
                // A running drain picks the new hold up itself; a second one would process two
                // holds at once.
                if (!m_draining)
                    (void)drain();
            }
        }
        m_errorReported = false;
    } catch (...) {
        // A tick that keeps failing is reported once until one succeeds.
        if (m_errorReported)
            return;
        m_errorReported = true;
        report(std::current_exception());
        publish(logFailed());
    }
}

void UsbOkLogger::publish(const OkLogResult& result)
{
    // Tests m_closed rather than m_disposed, so holds finished during disposal still give their
    // results.
    if (!m_closed)
        Q_EMIT results(result);
}

QCoro::Task<void> UsbOkLogger::drain()
{
    m_draining = true;
    while (!m_queue.empty()) {
        DetectedHold hold = std::move(m_queue.front());
        m_queue.pop_front();
        OkLogResult result;
        std::exception_ptr failure;
        try {
            auto processing = process(std::move(hold));
            result = co_await std::move(processing);
        } catch (...) {
            failure = std::current_exception();
        }
        // One failed hold does not end the loop; the next in the queue still gets its turn.
        if (failure) {
            report(failure);
            result = logFailed();
        }
        publish(result);
    }
    m_draining = false;
    Q_EMIT drained();
}

QCoro::Task<OkLogResult> UsbOkLogger::process(DetectedHold hold)
{
    // Asked for when the hold's turn comes, so a hold that waited gets the setup prepared by then.
    const OkSetupRecord setupRecord = setupFor([this](std::exception_ptr e) { report(e); });
    const HoldTime now = m_options.clock();
    const auto wallNow = m_options.wall();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;

    BridgeRecord record;
    record.recordId = std::to_string(wallNow.time_since_epoch().count());
    record.bootCounter = 0;
    record.uptimeMs = duration_cast<milliseconds>(hold.at).count();
    record.wallClockMs = 0;
    record.live = true;
    record.window = std::move(hold.window);
    record.heldLine = std::move(hold.heldLine);
    // Boot 0 and the stopwatch match the record's, so the two uptimes compare: a hold at 61000
    // handled at 64000 lies 3000 ms back.
    const BridgeClock clock{0, duration_cast<milliseconds>(now).count()};
    const auto processedAt = std::chrono::time_point_cast<milliseconds>(wallNow);

    auto processing = m_processor.process(true, "usb", clock, processedAt, std::move(record), setupRecord,
                                          model::CaptureSource::usbOk);
    auto processed = co_await std::move(processing);
    co_return processed;
}

QCoro::Task<void> UsbOkLogger::dispose()
{
    if (m_disposed)
        co_return;
    // The order matters: no new holds first, then the wait for the queue, and closing last so that
    // its results still go out.
    detach();
    m_disposed = true;
    if (m_draining)
        co_await qCoro(this, &UsbOkLogger::drained);
    m_closed = true;
}

} // namespace kb::analyzer
