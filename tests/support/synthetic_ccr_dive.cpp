/*
 * Computes a whole dive from formulas, with no randomness, so the same count gives the same
 * samples. The phase limits are fractions of the count, and one depth function of time follows
 * them. A single loop then fills the sample columns in step, one entry per second in each,
 * deriving temperature, ppO2 and cell readings from that depth or from each other. The gaps are
 * cut last, when nothing reads the columns any more.
 */
#include "support/synthetic_ccr_dive.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kb::test {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

SyntheticCcrDive syntheticCcrDive(std::size_t count)
{
    SyntheticCcrDive d;
    // The order matters: gasMixIdx below holds positions in this list, 0 on the loop, then 1 and
    // 2.
    d.gasMixes = {model::makeGasMix(10, 70, true), model::makeGasMix(50, 0, false), model::makeGasMix(100, 0, false)};
    // Same order as tankPressures below, whose curves run between the pressures given here: 230 to
    // 150, 200 to 90 and 200 to 120.
    d.tanks = {model::DiveTank{1, model::TankUsage::diluent, "Dil", 0, 230, 150, 232, 50},
               model::DiveTank{2, model::TankUsage::oxygen, "O2", 0, 200, 90, 207, 40},
               model::DiveTank{3, model::TankUsage::sidemount, "BO", 0, 200, 120, 207, 40}};

    model::SampleSet& s = d.samples;
    s.sampleCount = static_cast<std::int64_t>(count);
    s.sampleIntervalMs = 1000;
    const double n = static_cast<double>(count);
    // Phases as fractions of the dive: descent, bottom, ascent to the first
    // stop, stops from 57 m to 6 m, the last climb.
    const double descentEnd = n * 0.0135;
    const double bottomEnd = n * 0.15;
    const double firstStop = n * 0.16;
    const double surfaceClimb = n * 0.995;
    constexpr int kStops = 18; // 57, 54, ... 6 m
    // With 20,000 samples the stops run from 3200 to 19900, so each lasts about 928 s.
    const double stopSpan = (surfaceClimb - firstStop) / kStops;

    const auto depthAt = [&](double t) -> double {
        if (t < descentEnd)
            return 90.0 * t / descentEnd;
        if (t < bottomEnd)
            return 90.0 + 1.5 * std::sin(t / 300.0);
        if (t < firstStop)
            return 90.0 - 33.0 * (t - bottomEnd) / (firstStop - bottomEnd);
        if (t < surfaceClimb) {
            // The clamp keeps a rounded quotient just before the last climb from giving a
            // nineteenth stop at 3 m.
            const int stop = std::min(kStops - 1, static_cast<int>((t - firstStop) / stopSpan));
            const double within = (t - firstStop) - stop * stopSpan;
            const double here = 57.0 - 3.0 * stop;
            // The last 8 % of each stop is the climb to the next one.
            const double climbFrom = stopSpan * 0.92;
            // The last stop has no climb of its own: it stays at 6 m until the final phase, which
            // starts from that depth.
            return within < climbFrom || stop == kStops - 1
                ? here
                : here - 3.0 * (within - climbFrom) / (stopSpan - climbFrom);
        }
        return std::max(0.0, 6.0 * (n - 1 - t) / (n - 1 - surfaceClimb));
    };

    d.firstStopSample = static_cast<std::size_t>(firstStop);
    // Stop 12 is at 57 - 3 * 12 = 21 m; with 20,000 samples this is 3200 + 12 * 927.8, cut to
    // 14333.
    d.firstOcSample = static_cast<std::size_t>(firstStop + 12 * stopSpan); // 21 m
    d.firstO2Sample = static_cast<std::size_t>(firstStop + 17 * stopSpan); // 6 m
    d.ppo2GapBegin = count / 4;
    d.ppo2GapEnd = d.ppo2GapBegin + count / 200;
    d.depthGapBegin = count * 2 / 5;
    // The added one keeps a depth gap in short dives, where count / 1000 is zero; the other two
    // gaps are empty below 200 samples.
    d.depthGapEnd = d.depthGapBegin + count / 1000 + 1;
    d.tempGapBegin = count * 3 / 5;
    d.tempGapEnd = d.tempGapBegin + count / 200;

    s.tankPressures.assign(3, {});
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        const double depth = depthAt(t);
        const bool onLoop = i < d.firstOcSample;
        // The low setpoint needs both conditions, as the final climb is shallower than 6 m too. At
        // 20,000 samples it covers about the first 18 seconds of the descent.
        const double setpoint = depth < 6 && i < descentEnd ? 0.7 : (t < bottomEnd ? 1.3 : 1.4);
        const double ppo2 = onLoop ? setpoint + 0.04 * std::sin(t / 37.0) : std::min(1.6, (depth / 10 + 1) * 0.5);
        s.depth.push_back(static_cast<float>(depth));
        s.temperature.push_back(static_cast<float>(22.0 - depth * 0.15 + 0.2 * std::sin(t / 500.0)));
        s.ppo2.push_back(static_cast<float>(ppo2));
        s.setpoint.push_back(static_cast<float>(onLoop ? setpoint : 0.0));
        // Cell readings are proportional to ppO2: 1.3 gives about 61.9 here, and the second cell
        // reads 2 % higher. The third reads 3 % low, then 10 % low past the middle of the dive.
        s.cellMv0.push_back(static_cast<float>(ppo2 / 0.021));
        s.cellMv1.push_back(static_cast<float>(ppo2 / 0.021 * 1.02));
        s.cellMv2.push_back(static_cast<float>(ppo2 / 0.021 * (i > count / 2 ? 0.9 : 0.97)));
        s.cns.push_back(static_cast<float>(t / n));
        const bool inDeco = t >= bottomEnd && t < surfaceClimb;
        const double stopDepth =
            t < firstStop ? 57.0 : 57.0 - 3.0 * std::min(kStops - 1, static_cast<int>((t - firstStop) / stopSpan));
        // Deco begins when the diver leaves the bottom, so the 57 m stop is already shown during
        // the ascent to it.
        s.decoDepth.push_back(inDeco ? static_cast<float>(stopDepth) : 0.0f);
        const double stopLeft = t < firstStop ? stopSpan : stopSpan - std::fmod(t - firstStop, stopSpan);
        s.decoTime.push_back(inDeco ? static_cast<std::int32_t>(stopLeft) : static_cast<std::int32_t>(99 * 60));
        s.tts.push_back(inDeco ? static_cast<std::int32_t>(surfaceClimb - t + 60) : 0);
        s.gasMixIdx.push_back(static_cast<std::uint8_t>(i < d.firstOcSample ? 0 : (i < d.firstO2Sample ? 1 : 2)));
        s.status.push_back(0);
        s.tankPressures[0].push_back(static_cast<float>(230.0 - 80.0 * t / n));
        s.tankPressures[1].push_back(static_cast<float>(200.0 - 110.0 * t / n));
        // The bailout tank stays at 200 until the diver leaves the loop, then falls in a straight
        // line towards 120.
        s.tankPressures[2].push_back(static_cast<float>(
            i < d.firstOcSample ? 200.0 : 200.0 - 80.0 * (t - d.firstOcSample) / (n - d.firstOcSample)));
    }
    // Overwriting after the loop leaves the cell readings whole inside the ppO2 gap, and
    // temperature and stops whole inside the depth gap.
    for (std::size_t i = d.ppo2GapBegin; i < d.ppo2GapEnd; ++i) {
        s.ppo2[i] = kNaN;
        s.setpoint[i] = kNaN;
    }
    for (std::size_t i = d.depthGapBegin; i < d.depthGapEnd; ++i)
        s.depth[i] = kNaN;
    for (std::size_t i = d.tempGapBegin; i < d.tempGapEnd; ++i)
        s.temperature[i] = kNaN;
    return d;
}

} // namespace kb::test
