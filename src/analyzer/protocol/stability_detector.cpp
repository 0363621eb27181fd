/*
 * Decides with each new reading whether O2 and He have stopped moving. add() stores the sample,
 * prunes those older than the window, and only then has channelPasses() judge the channels. A
 * non-finite value wipes the window before it can enter the sums.
 */
#include "analyzer/protocol/stability_detector.h"

#include <algorithm>
#include <cmath>

namespace kb::analyzer {

namespace {
/// Time since the first sample may fall this much short of the window and
/// still count as a full window (sample times are whole microseconds).
constexpr double kWindowTolerance = 0.000001;
} // namespace

ReadingStability StabilityDetector::add(double o2, double he, std::chrono::microseconds elapsed)
{
    if (!std::isfinite(o2) || !std::isfinite(he)) {
        m_samples.clear();
        m_firstSampleTime.reset();
        m_verdict = ReadingStability::sensorError;
        return m_verdict;
    }
    const double t = static_cast<double>(elapsed.count()) / 1'000'000.0;
    if (!m_firstSampleTime)
        m_firstSampleTime = t;
    m_samples.push_back({t, o2, he});
    const double window = static_cast<double>(m_limits.window.count()) / 1'000'000.0;
    while (!m_samples.empty() && m_samples.front().t < t - window)
        m_samples.pop_front();

    // Measured from the first sample of the run, not the oldest one kept: at 0.3 s spacing and a
    // 20 s window, t = 20.1 leaves 0.3 as the oldest, a span of only 19.8 s.
    if (t - *m_firstSampleTime < window - kWindowTolerance || m_samples.size() < m_limits.minimumSamples) {
        m_verdict = ReadingStability::settling;
        return m_verdict;
    }
    const bool stable = channelPasses(&Sample::o2) && channelPasses(&Sample::he);
    m_verdict = stable ? ReadingStability::stable : ReadingStability::settling;
    return m_verdict;
}

void StabilityDetector::reset()
{
    m_samples.clear();
    m_firstSampleTime.reset();
    m_verdict = ReadingStability::noData;
}

// Range and slope catch different things: a 0.19 step halfway through 20 s passes a 0.2 range but
// has a slope near 0.014, over a 0.01 limit. Needs at least one sample, which add() has just
// pushed.
bool StabilityDetector::channelPasses(double Sample::*channel) const
{
    const auto [low, high] =
        std::minmax_element(m_samples.begin(), m_samples.end(),
                            [channel](const Sample& a, const Sample& b) { return a.*channel < b.*channel; });
    if ((*high).*channel - (*low).*channel > m_limits.maximumRange)
        return false;
    const double s = slope(
        m_samples.size(), [this](std::size_t i) { return m_samples[i].t; },
        [this, channel](std::size_t i) { return m_samples[i].*channel; });
    // NaN fails: it compares false.
    return std::fabs(s) <= m_limits.maximumSlope;
}

} // namespace kb::analyzer
