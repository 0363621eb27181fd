/*
 * Sends the display line for the live reading when its text changes and repeats it on a timer.
 * update stores the formatted line and sendNow sends it, arming the next repeat first; stop, or a
 * reading with no view, clears both line and timer. Forgetting the line also makes the next update
 * send even the same text again.
 */
#include "analyzer/bridge/bridge_state_reporter.h"

#include <utility>

namespace kb::analyzer {
namespace {

// The display is refreshed again in 3 s anyway: a lost state line is not
// worth a report.
QCoro::Task<void> sendSwallowing(BridgeSendFunction send, std::string line)
{
    try {
        co_await send(std::move(line));
    } catch (...) {
    }
}

} // namespace

BridgeStateReporter::BridgeStateReporter(BridgeSendFunction send, std::shared_ptr<platform::FlowClock> clock)
    : m_send(std::move(send))
    , m_clock(clock ? std::move(clock) : platform::FlowClock::system())
{
}

void BridgeStateReporter::start() { m_running = true; }

void BridgeStateReporter::stop()
{
    m_running = false;
    m_lastLine.reset();
    m_timer.reset();
}

void BridgeStateReporter::update(const std::optional<AnalyzerReading>& reading, ReadingStability stability)
{
    if (!m_running)
        return;
    const auto view = liveStateFor(reading, stability);
    if (!view) {
        m_lastLine.reset();
        m_timer.reset();
        return;
    }
    std::string line = formatState(view->state, view->mixText);
    if (line == m_lastLine)
        return;
    m_lastLine = std::move(line);
    sendNow();
}

void BridgeStateReporter::sendNow()
{
    if (!m_running || !m_lastLine)
        return;
    // Replaces any running timer, so a change restarts the period: sent at 0 s and changed at 2 s,
    // the line is next repeated at 5 s, not 3 s.
    m_timer = m_clock->startTimer(kRepeatPeriod, [this] { sendNow(); });
    (void)sendSwallowing(m_send, *m_lastLine);
}

} // namespace kb::analyzer
