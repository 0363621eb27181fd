// What the long-running benchmarks measure of their own process: resident
// memory from /proc (Linux) and how long the event loop was held.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace kb::bench {

/// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in kB; 0 where
/// there is none.
inline double procStatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

/// Starts a new peak measurement (Linux: "5" resets VmHWM to the current size).
inline void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

/// The longest gap between two turns of a 1 ms timer from start(): the
/// longest the event loop (the window) was held.
class EventLoopStallMeter {
public:
    EventLoopStallMeter()
    {
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_lastTick);
            m_lastTick = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }
    /// Milliseconds since start().
    [[nodiscard]] qint64 elapsed() const { return m_clock.elapsed(); }
    [[nodiscard]] qint64 longestStallMs() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_lastTick = 0;
    qint64 m_longest = 0;
};

} // namespace kb::bench
