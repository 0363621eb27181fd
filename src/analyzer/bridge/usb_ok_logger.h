// Log-on-OK over the USB cable: the analyzer sends nothing when OK is
// pressed, it holds its reading and goes quiet. Every line of the connected
// transport feeds a hold detector that is asked every 200 ms; each hold is
// saved (and printed) through the shared processor, one at a time.
#pragma once

#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "analyzer/bridge/ok_logger.h"
#include "analyzer/bridge/ok_record_processor.h"
#include "analyzer/protocol/hold_detector.h"
#include "analyzer/transport/analyzer_transport.h"

namespace kb::analyzer {

using UsbWallClock = std::function<std::chrono::sys_time<std::chrono::microseconds>()>;

struct UsbOkLoggerOptions {
    /// Elapsed time of a monotonic stopwatch; empty: one started now.
    std::function<HoldTime()> clock;
    /// The time now; empty: the system clock.
    UsbWallClock wall;
    std::chrono::milliseconds tickPeriod{200};
    /// A gap between ticks longer than this is a stall of the machine or
    /// the UI thread: lines that queued up meanwhile arrive late, so the
    /// silence before them was not real, and holds wait as long again.
    std::chrono::milliseconds stallLimit{1000};
    HoldTiming timing;
};

class UsbOkLogger : public OkLogger {
    Q_OBJECT
public:
    /// `processor` must outlive the logger.
    UsbOkLogger(const OkRecordProcessor& processor, OkErrorReporter report, UsbOkLoggerOptions options = {},
                QObject* parent = nullptr);
    ~UsbOkLogger() override;

    /// Feeds the transport's lines to the detector and starts the ticks;
    /// detaches first. Nothing once disposed.
    void attach(AnalyzerTransport& transport);
    void detach();
    QCoro::Task<void> dispose() override;

    /// One tick, as the timer runs it (tests drive it with their own clock).
    void tick();

Q_SIGNALS:
    void drained();

private:
    QCoro::Task<void> drain();
    QCoro::Task<OkLogResult> process(DetectedHold hold);
    void report(std::exception_ptr error) const;
    void publish(const OkLogResult& result);

    const OkRecordProcessor& m_processor;
    OkErrorReporter m_report;
    UsbOkLoggerOptions m_options;
    HoldDetector m_detector;
    QMetaObject::Connection m_linesConnection;
    QMetaObject::Connection m_statusConnection;
    QTimer m_timer;
    std::deque<DetectedHold> m_queue;
    bool m_draining = false;
    bool m_disposed = false;
    bool m_closed = false;
    std::optional<HoldTime> m_lastTick;
    bool m_late = false;
    std::optional<HoldTime> m_resumeAt;
    bool m_errorReported = false;
};

} // namespace kb::analyzer
