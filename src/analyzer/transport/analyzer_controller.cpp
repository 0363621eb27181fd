/*
 * Runs one analyzer transport at a time and turns its lines into readings, history and a stability
 * verdict. connect() first winds down the previous transport, resets the per-connection state and
 * subscribes; from then on the transport's signals drive onLine() and onStatus(). A single-shot
 * watchdog, restarted by each parsed line, raises the no-data flag. Both coroutines hold their own
 * reference to the transport and compare it with m_transport after waiting, because another call
 * may have replaced it meanwhile.
 */
#include "analyzer/transport/analyzer_controller.h"

#include "analyzer/protocol/solo_line.h"
#include "util/debug_log.h"

namespace kb::analyzer {

namespace {

AnalyzerController::Clock stopwatch()
{
    const auto start = std::chrono::steady_clock::now();
    return [start] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    };
}

/// Disposes a transport the controller let go of; the task owns it until
/// its dispose has finished.
QCoro::Task<void> disposeDetached(std::shared_ptr<AnalyzerTransport> transport)
{
    // No caller awaits this task, so a failure is logged here or it would go unnoticed.
    try {
        co_await transport->dispose();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Analyzer transport dispose failed: ") + e.what());
    }
}

} // namespace

AnalyzerController::AnalyzerController(Clock clock, AnalyzerControllerTiming timing, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : stopwatch())
    , m_timing(timing)
{
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(m_timing.noDataTimeout);
    QObject::connect(&m_watchdog, &QTimer::timeout, this, &AnalyzerController::onWatchdog);
}

AnalyzerController::~AnalyzerController()
{
    if (!m_disposed)
        dispose();
}

AnalyzerConnectionStatus AnalyzerController::status() const
{
    return m_transport ? m_transport->status() : AnalyzerConnectionStatus::disconnected;
}

bool AnalyzerController::isBusy() const
{
    const auto s = status();
    return s == AnalyzerConnectionStatus::connecting || s == AnalyzerConnectionStatus::connected;
}

std::optional<QString> AnalyzerController::errorMessage() const
{
    return m_transport ? m_transport->errorMessage() : std::nullopt;
}

QCoro::Task<void> AnalyzerController::connect(std::shared_ptr<AnalyzerTransport> transport)
{
    co_await disconnect();
    m_transport = transport;
    m_latest.reset();
    m_history.clear();
    m_latestSeconds = 0.0;
    m_connectedAt = m_clock();
    m_lastLineAt.reset();
    m_noData = false;
    m_hasData = false;
    m_detector.reset();
    // Subscribed before the transport connects, so that status changes it emits on the way are
    // seen.
    m_linesSubscription =
        QObject::connect(transport.get(), &AnalyzerTransport::lines, this, &AnalyzerController::onLine);
    m_statusSubscription =
        QObject::connect(transport.get(), &AnalyzerTransport::statusChanges, this, &AnalyzerController::onStatus);
    notify();
    co_await transport->connect();
    // A disconnect or a newer connect may have come during the wait; the watchdog is then no
    // longer this call's to start.
    if (m_transport == transport && transport->status() == AnalyzerConnectionStatus::connected)
        armWatchdog();
}

QCoro::Task<void> AnalyzerController::disconnect()
{
    if (!m_transport)
        co_return;
    const auto transport = m_transport;
    cancelWatchdog();
    m_noData = false;
    co_await transport->disconnect();
    // Signals stay connected through the wait above, so a closing status still reaches onStatus().
    // If m_transport changed meanwhile, the stored subscriptions are no longer this call's to cut.
    if (m_transport == transport) {
        unsubscribe();
        m_transport.reset();
    }
    co_await transport->dispose();
    notify();
}

void AnalyzerController::dispose()
{
    m_disposed = true;
    cancelWatchdog();
    // Cut off before the transport is moved out, so nothing it emits while closing reaches this
    // object, which may be in its destructor.
    unsubscribe();
    if (auto transport = std::move(m_transport))
        (void)disposeDetached(std::move(transport));
}

void AnalyzerController::onLine(const QString& line)
{
    const auto reading = parseSoloLine(line.toStdString());
    if (!reading)
        return;
    m_latest = reading;
    ++m_readingSerial;
    const std::chrono::microseconds now = m_clock() - m_connectedAt;
    // Tested before m_lastLineAt moves on: after a line at 5.0 s, one at 7.0 s meets a 2 s gap,
    // and its sample opens a new window. The history keeps its points.
    if (m_lastLineAt && now - *m_lastLineAt >= m_timing.stabilityGap)
        m_detector.reset();
    m_lastLineAt = now;
    m_hasData = true;
    m_detector.add(reading->o2, reading->he, now);
    m_latestSeconds = static_cast<double>(now.count()) / 1'000'000.0;
    m_history.push_back({m_latestSeconds, reading->o2, reading->he});
    // With the latest point at 130 s and a 120 s span, points before 10 s go and one at exactly 10
    // s stays.
    const double oldest = m_latestSeconds - static_cast<double>(m_timing.historySpan.count());
    while (!m_history.empty() && m_history.front().elapsedSeconds < oldest)
        m_history.pop_front();
    m_noData = false;
    // Only parsed lines get here, so a stream of unreadable text still runs into the no-data
    // timeout.
    armWatchdog();
    notify();
}

void AnalyzerController::onStatus(AnalyzerConnectionStatus status)
{
    if (status == AnalyzerConnectionStatus::connected) {
        armWatchdog();
    } else {
        cancelWatchdog();
        m_noData = false;
    }
    notify();
}

void AnalyzerController::armWatchdog() { m_watchdog.start(); }

void AnalyzerController::cancelWatchdog() { m_watchdog.stop(); }

void AnalyzerController::onWatchdog()
{
    if (status() == AnalyzerConnectionStatus::connected && !m_noData) {
        m_noData = true;
        notify();
    }
}

void AnalyzerController::unsubscribe()
{
    QObject::disconnect(m_linesSubscription);
    QObject::disconnect(m_statusSubscription);
}

void AnalyzerController::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace kb::analyzer
