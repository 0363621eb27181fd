/*
 * Simulates an analyzer with a 200 ms timer: each tick moves two gas values, adds noise, formats a
 * line and publishes it through the base class. connect resets the simulation and starts the
 * timer, and disconnect stops it before the status changes, so no line follows. The random source
 * and the clock are injected, so with fixed ones emitSample can be driven by hand and gives
 * repeatable lines.
 */
#include "analyzer/transport/demo_analyzer_transport.h"

#include <cmath>
#include <random>

namespace kb::analyzer {

namespace {

constexpr int kIntervalMs = 200;
constexpr int kAirPhaseMs = 3000;
/// Fraction of the gap left after one second: O2 closes 25 % and He 22 % of
/// the way to the target per second.
constexpr double kO2RemainPerSecond = 0.75;
constexpr double kHeRemainPerSecond = 0.78;

DemoAnalyzerTransport::RandomSource defaultRandom()
{
    // std::function needs a copyable callable, and copies must advance one common engine, hence
    // the shared pointer.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

} // namespace

DemoAnalyzerTransport::DemoAnalyzerTransport(RandomSource random, WallClock clock, QObject* parent)
    : AnalyzerTransport(parent)
    , m_random(random ? std::move(random) : defaultRandom())
    , m_clock(clock ? std::move(clock) : WallClock([] { return QDateTime::currentDateTime(); }))
{
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { emitSample(); });
}

QCoro::Task<void> DemoAnalyzerTransport::connect()
{
    // Without this check a second connect would throw the running simulation back to room air.
    if (status() == AnalyzerConnectionStatus::connected)
        co_return;
    setStatus(AnalyzerConnectionStatus::connecting);
    m_tickCount = 0;
    m_currentO2 = 20.9;
    m_currentHe = 0.0;
    setStatus(AnalyzerConnectionStatus::connected);
    m_timer.start();
}

QCoro::Task<void> DemoAnalyzerTransport::disconnect()
{
    m_timer.stop();
    if (status() != AnalyzerConnectionStatus::disconnected)
        setStatus(AnalyzerConnectionStatus::disconnected);
    co_return;
}

QString DemoAnalyzerTransport::emitSample()
{
    ++m_tickCount;
    // Tick 15 is exactly 3000 ms and still air; the drift starts with tick 16.
    if (kIntervalMs * m_tickCount > kAirPhaseMs) {
        const double s = kIntervalMs / 1000.0;
        // Scales the per-second factor to one tick: 0.75^0.2 is about 0.944, so each tick closes
        // about 5.6 % of the gap and five ticks leave 75 % of it. The first O2 step goes from 20.9
        // to about 20.75.
        m_currentO2 += (kTargetO2 - m_currentO2) * (1.0 - std::pow(kO2RemainPerSecond, s));
        m_currentHe += (kTargetHe - m_currentHe) * (1.0 - std::pow(kHeRemainPerSecond, s));
    }
    // Maps [0, 1) to [-0.04, 0.04). O2 draws before He, an order that matters to a scripted random
    // source.
    const double o2Noise = (m_random() - 0.5) * 2.0 * kNoiseAmplitude;
    const double heNoise = (m_random() - 0.5) * 2.0 * kNoiseAmplitude;
    const double o2 = m_currentO2 + o2Noise;
    // He starts at 0, where negative noise would otherwise give a value below zero.
    const double he = std::max(0.0, m_currentHe + heNoise);
    const QString line = formatLine(m_clock(), he, o2);
    publishLine(line);
    return line;
}

QString DemoAnalyzerTransport::formatLine(const QDateTime& time, double he, double o2)
{
    const QDate d = time.date();
    const QTime t = time.time();
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("He ") + QString::number(he, 'f', 1) + QStringLiteral(" O2 ") + QString::number(o2, 'f', 1) +
        QStringLiteral(" % Ti ") + QString::number(kGasTemperature, 'f', 1) + QStringLiteral(" ~C ") +
        QString::number(kAmbientPressure, 'f', 1) + QStringLiteral(" hPa ") + QString::number(d.year()) +
        QLatin1Char('/') + two(d.month()) + QLatin1Char('/') + two(d.day()) + QLatin1Char(' ') + two(t.hour()) +
        QLatin1Char(':') + two(t.minute()) + QLatin1Char(':') + two(t.second());
}

} // namespace kb::analyzer
