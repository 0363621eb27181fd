// Shared by the analyzer link tests: a transport the test feeds by hand (for
// lines no real source would send on cue), and a fake stopwatch.
#pragma once

#include <QString>

#include <chrono>
#include <vector>

#include "analyzer/transport/analyzer_transport.h"

namespace kb::analyzer::test {

/// Connects at once and publishes exactly the lines the test hands it.
class ManualTransport : public AnalyzerTransport {
public:
    [[nodiscard]] QString name() const override { return QStringLiteral("Manual"); }
    QCoro::Task<void> connect() override
    {
        if (status() == AnalyzerConnectionStatus::connected)
            co_return;
        setStatus(AnalyzerConnectionStatus::connecting);
        setStatus(AnalyzerConnectionStatus::connected);
        ++connects;
    }
    QCoro::Task<void> disconnect() override
    {
        if (status() != AnalyzerConnectionStatus::disconnected)
            setStatus(AnalyzerConnectionStatus::disconnected);
        co_return;
    }
    void send(const QString& line) { publishLine(line); }
    void drop() { setStatus(AnalyzerConnectionStatus::error); }

    int connects = 0;
};

struct FakeClock {
    std::chrono::microseconds now{0};
    auto function()
    {
        return [this] { return now; };
    }
};

} // namespace kb::analyzer::test
