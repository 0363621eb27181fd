// The reading pipeline of the analyzer page: owns the current transport,
// parses its lines, keeps the latest reading, a two-minute history and a
// stability verdict, and flags an analyzer that has gone quiet.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analyzer/protocol/analyzer_reading.h"
#include "analyzer/protocol/stability_detector.h"
#include "analyzer/transport/analyzer_history_point.h"
#include "analyzer/transport/analyzer_transport.h"

namespace kb::analyzer {

struct AnalyzerControllerTiming {
    /// No parsed line for this long while connected sets the no-data flag.
    std::chrono::milliseconds noDataTimeout{4000};
    /// A gap this long between parsed lines starts the stability window over.
    std::chrono::microseconds stabilityGap{2'000'000};
    /// How far back the history reaches behind the latest point.
    std::chrono::seconds historySpan{120};
};

class AnalyzerController : public QObject {
    Q_OBJECT

public:
    /// Monotonic time since some fixed start.
    using Clock = std::function<std::chrono::microseconds()>;

    /// Without a clock, a stopwatch started now.
    explicit AnalyzerController(Clock clock = {}, AnalyzerControllerTiming timing = {}, QObject* parent = nullptr);
    ~AnalyzerController() override;

    [[nodiscard]] AnalyzerConnectionStatus status() const;
    [[nodiscard]] bool isConnected() const { return status() == AnalyzerConnectionStatus::connected; }
    /// Connecting or connected: no other source may start.
    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] std::optional<QString> errorMessage() const;
    [[nodiscard]] ReadingStability stability() const { return m_detector.verdict(); }
    /// A copy of the history, oldest first.
    [[nodiscard]] std::vector<AnalyzerHistoryPoint> history() const { return {m_history.begin(), m_history.end()}; }
    [[nodiscard]] const std::optional<AnalyzerReading>& latestReading() const { return m_latest; }
    /// Counts the parsed lines over the controller's life: a new value means
    /// a new reading, even one equal to the last (the pulse beats per line).
    [[nodiscard]] std::uint64_t readingSerial() const { return m_readingSerial; }
    /// Seconds since connect of the latest reading; 0 after connect.
    [[nodiscard]] double latestSeconds() const { return m_latestSeconds; }
    /// Connected and no parsed line came for the no-data timeout.
    [[nodiscard]] bool noData() const { return m_noData; }
    /// A parsed line came since the last connect.
    [[nodiscard]] bool hasData() const { return m_hasData; }
    [[nodiscard]] AnalyzerTransport* transport() const { return m_transport.get(); }

    /// Disconnects the previous transport, takes this one with a fresh
    /// history and stability window, and connects it.
    QCoro::Task<void> connect(std::shared_ptr<AnalyzerTransport> transport);
    /// Disconnects and disposes the transport; the latest reading, history
    /// and verdict stay until the next connect.
    QCoro::Task<void> disconnect();
    /// Stops notifying and disposes the transport without waiting.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void onLine(const QString& line);
    void onStatus(AnalyzerConnectionStatus status);
    void armWatchdog();
    void cancelWatchdog();
    void unsubscribe();
    void notify();
    void onWatchdog();

    Clock m_clock;
    AnalyzerControllerTiming m_timing;
    StabilityDetector m_detector;
    std::chrono::microseconds m_connectedAt{0};
    std::optional<std::chrono::microseconds> m_lastLineAt;
    std::shared_ptr<AnalyzerTransport> m_transport;
    QMetaObject::Connection m_linesSubscription;
    QMetaObject::Connection m_statusSubscription;
    QTimer m_watchdog;
    std::optional<AnalyzerReading> m_latest;
    std::uint64_t m_readingSerial = 0;
    std::deque<AnalyzerHistoryPoint> m_history;
    double m_latestSeconds = 0.0;
    bool m_noData = false;
    bool m_hasData = false;
    bool m_disposed = false;
};

} // namespace kb::analyzer
