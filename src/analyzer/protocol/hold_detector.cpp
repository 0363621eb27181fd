/*
 * Finds OK presses in the USB stream: addLine collects readable lines into a run, and tick, which
 * has to be called repeatedly, reports a hold once a long enough run has gone quiet.
 */
#include "analyzer/protocol/hold_detector.h"

#include "analyzer/protocol/solo_line.h"

namespace kb::analyzer {

void HoldDetector::addLine(HoldTime at, std::string line)
{
    if (!parseSoloLine(line))
        return;
    if (!m_runStart || m_holding || (!m_lines.empty() && at - m_lines.back().at >= m_timing.quietGap)) {
        m_runStart = at;
        m_holding = false;
        m_lines.clear();
    }
    m_lines.push_back({at, std::move(line)});
    while (!m_lines.empty() && at - m_lines.front().at > m_timing.keptSpan)
        m_lines.pop_front();
}

std::optional<DetectedHold> HoldDetector::tick(HoldTime now)
{
    if (m_lines.empty() || !m_runStart || m_holding)
        return std::nullopt;
    const HoldTime last = m_lines.back().at;
    if (now - last < m_timing.quietGap)
        return std::nullopt;
    // Measured from m_runStart, because m_lines may already have lost its oldest entries to
    // keptSpan.
    if (last - *m_runStart < (m_holdCount == 0 ? m_timing.firstRun : m_timing.laterRun))
        return std::nullopt;

    // One silence gives one hold; the next readable line starts a new run.
    m_holding = true;
    ++m_holdCount;
    DetectedHold hold{last, m_lines.back().text, {}};
    hold.window.reserve(m_lines.size());
    for (const auto& line : m_lines)
        hold.window.push_back(
            {std::chrono::duration_cast<std::chrono::milliseconds>(line.at - last).count(), line.text});
    return hold;
}

void HoldDetector::detached()
{
    m_lines.clear();
    m_runStart.reset();
    m_holdCount = 0;
    m_holding = false;
}

} // namespace kb::analyzer
