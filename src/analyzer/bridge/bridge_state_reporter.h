// Keeps the bridge's own display told about the live reading: a changed
// state goes out at once, an unchanged one is repeated every 3 s.
#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyzer/protocol/ok_record.h"
#include "platform/clock/flow_clock.h"

namespace kb::analyzer {

/// Sends one line to the bridge.
using BridgeSendFunction = std::function<QCoro::Task<void>(std::string line)>;

class BridgeStateReporter {
public:
    static constexpr std::chrono::milliseconds kRepeatPeriod{3000};

    BridgeStateReporter(BridgeSendFunction send, std::shared_ptr<platform::FlowClock> clock);

    /// Nothing is sent until the next update.
    void start();
    void stop();
    void update(const std::optional<AnalyzerReading>& reading, ReadingStability stability);

private:
    void sendNow();

    BridgeSendFunction m_send;
    std::shared_ptr<platform::FlowClock> m_clock;
    bool m_running = false;
    std::optional<std::string> m_lastLine;
    std::unique_ptr<platform::FlowClock::Timer> m_timer;
};

} // namespace kb::analyzer
