// A simulated analyzer for trying the analyzer page without hardware: room
// air for 3 s, then a drift towards 18.2 % O2 and 45.1 % He with a little
// noise, one SOLO line every 200 ms.
#pragma once

#include <QDateTime>
#include <QTimer>

#include <functional>

#include "analyzer/transport/analyzer_transport.h"

namespace kb::analyzer {

class DemoAnalyzerTransport : public AnalyzerTransport {
    Q_OBJECT

public:
    /// A uniform random number in [0, 1).
    using RandomSource = std::function<double()>;
    /// The local date and time stamped on each line.
    using WallClock = std::function<QDateTime()>;

    static constexpr double kTargetO2 = 18.2;
    static constexpr double kTargetHe = 45.1;
    static constexpr double kNoiseAmplitude = 0.04;
    static constexpr double kGasTemperature = 21.4;
    static constexpr double kAmbientPressure = 1013.2;

    /// Without a source, an unseeded generator; without a clock, the wall clock.
    explicit DemoAnalyzerTransport(RandomSource random = {}, WallClock clock = {}, QObject* parent = nullptr);

    [[nodiscard]] QString name() const override { return QStringLiteral("Demo"); }

    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;

    /// Writes one line of the simulation and returns it.
    QString emitSample();
    /// "He 0.0 O2 20.9 % Ti 21.4 ~C 1013.2 hPa 2024/05/01 14:03:07".
    [[nodiscard]] static QString formatLine(const QDateTime& time, double he, double o2);

    [[nodiscard]] int tickCount() const { return m_tickCount; }
    /// The simulated values before noise.
    [[nodiscard]] double currentO2() const { return m_currentO2; }
    [[nodiscard]] double currentHe() const { return m_currentHe; }

private:
    RandomSource m_random;
    WallClock m_clock;
    QTimer m_timer;
    int m_tickCount = 0;
    double m_currentO2 = 20.9;
    double m_currentHe = 0.0;
};

} // namespace kb::analyzer
