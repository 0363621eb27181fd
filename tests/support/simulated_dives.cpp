/*
 * Synthesizes dive logs from a fixed table of plans. profileOf() turns a plan into timed legs, and
 * simulatedDiveLog() steps through them every ten seconds, deriving depth, gas, sensor,
 * decompression and tank readings that go to a DiveLogBuilder. Setpoint, CNS and tank pressures
 * carry over from sample to sample, so samples must be made in order. Variation comes from the
 * dive number and an integer hash, not from a clock or random source, which keeps a dive's
 * readings repeatable.
 */
#include "support/simulated_dives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "support/dive_log_builder.h"

namespace kb::test {

namespace {

constexpr std::int64_t kManifestEpoch = 1715161125;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kIntervalS = 10;
constexpr double kDescentRate = 18.0; // m/min
constexpr double kAscentRate = 9.0; // m/min
constexpr double kLastMetresRate = 3.0; // m/min from the last stop to the surface
constexpr double kStopSpacing = 3.0; // m
constexpr double kSurfaceBar = 1.013;
constexpr int kScrubberSeconds = 3 * 3600;
// Tank pressures are logged in units of 2 psi.
constexpr double kBarToTankUnits = 1.0 / 0.13789584726655957;

struct Gas {
    std::uint8_t o2;
    std::uint8_t he;
};

// Bailout gases take log slots 0 upwards in the order given and the diluent takes slot 5, so a
// plan has room for at most five bailouts.
struct DivePlan {
    int number;
    double depth; // m
    int bottomMin; // from leaving the surface to leaving the bottom
    Gas diluent;
    std::vector<Gas> bailout;
    double surfaceTemp; // degrees C
    double bottomTemp;
    std::uint16_t surfaceMbar;
    std::uint16_t density;
    std::uint8_t gfLow;
    std::uint8_t gfHigh;
    bool transmitters; // diluent and oxygen pressures logged
};

// The order matters: stackAtStart() carries the scrubber's remaining time from one row to the
// next.
const std::vector<DivePlan>& plans()
{
    static const std::vector<DivePlan> all = {
        {711, 32.0, 35, {21, 0}, {{21, 0}, {50, 0}}, 19, 14, 1013, 1025, 30, 70, false},
        {712, 45.0, 25, {21, 35}, {{21, 35}, {50, 0}}, 18, 13, 1016, 1025, 30, 70, true},
        {713, 60.0, 20, {18, 45}, {{18, 45}, {50, 0}, {100, 0}}, 17, 11, 1011, 1025, 30, 75, false},
        {714, 18.0, 75, {21, 0}, {{21, 0}}, 16, 9, 995, 1000, 40, 85, true},
        {715, 75.0, 15, {10, 70}, {{10, 70}, {21, 35}, {50, 0}, {100, 0}}, 18, 10, 1012, 1025, 30, 70, false},
        {716, 40.0, 30, {21, 35}, {{21, 35}, {50, 0}}, 21, 16, 1018, 1025, 35, 75, true},
        {717, 25.0, 55, {21, 0}, {{21, 0}, {50, 0}}, 22, 19, 1020, 1025, 40, 80, false},
        {718, 55.0, 25, {15, 55}, {{15, 55}, {21, 35}, {50, 0}}, 17, 12, 1009, 1025, 30, 70, true},
    };
    return all;
}

const DivePlan& planOf(int diveNumber)
{
    for (const auto& p : plans())
        if (p.number == diveNumber)
            return p;
    throw std::invalid_argument("no simulated dive " + std::to_string(diveNumber));
}

// One leg of the profile: a constant-rate change of depth or a hold.
struct Leg {
    double seconds;
    double from;
    double to;
    int stop; // index of the stop held or travelled to, -1 before the ascent, stops.size() after the last
    bool bottom;
};

// stopDepths and stopMinutes run in parallel, deepest stop first, and Leg::stop indexes both.
// bottomEnd and total are seconds from leaving the surface.
struct Profile {
    std::vector<Leg> legs;
    std::vector<double> stopDepths;
    std::vector<int> stopMinutes;
    double bottomEnd = 0;
    double total = 0;
    int decoMinutes = 0;
};

// Lays out descent, bottom, a travel and a hold per stop, and the final ascent. bottomMin includes
// the descent and must exceed it: dive 711 takes 32 / 18 x 60 = 106.7 s down and stays 1993.3 s,
// ending the bottom at 2100 s.
Profile profileOf(const DivePlan& p)
{
    Profile pr;
    const double descent = p.depth / kDescentRate * 60.0;
    const double bottom = p.bottomMin * 60.0 - descent;
    pr.legs.push_back({descent, 0.0, p.depth, -1, false});
    pr.legs.push_back({bottom, p.depth, p.depth, -1, true});
    pr.bottomEnd = descent + bottom;

    // A rough obligation that grows with depth and time; enough to give the
    // logs a plausible stop ladder.
    pr.decoMinutes = static_cast<int>(std::lround(std::max(0.0, (p.depth - 12.0) * p.bottomMin / 45.0)));
    // Rounds 35 % of the depth up to a multiple of 3 m, at least 6 m: 32 m gives 11.2, so stops at
    // 12, 9, 6 and 3 m.
    const double firstStop = std::max(6.0, kStopSpacing * std::ceil(p.depth * 0.35 / kStopSpacing));
    for (double d = firstStop; d >= kStopSpacing; d -= kStopSpacing)
        pr.stopDepths.push_back(d);
    const int n = static_cast<int>(pr.stopDepths.size());
    const int weights = n * (n + 1) / 2;
    // Shallower stops get a larger share, weighted 1, 2, 3 and so on. For dive 711, 16 minutes
    // over weights summing to 10 give 2, 3, 5 and 6. Rounding and the one-minute floor mean the
    // sum need not equal decoMinutes.
    for (int j = 0; j < n; ++j)
        pr.stopMinutes.push_back(
            std::max(1, static_cast<int>(std::lround(static_cast<double>(pr.decoMinutes) * (j + 1) / weights))));

    double depth = p.depth;
    for (int j = 0; j < n; ++j) {
        const double target = pr.stopDepths[static_cast<std::size_t>(j)];
        pr.legs.push_back({(depth - target) / kAscentRate * 60.0, depth, target, j, false});
        pr.legs.push_back({pr.stopMinutes[static_cast<std::size_t>(j)] * 60.0, target, target, j, false});
        depth = target;
    }
    pr.legs.push_back({depth / kLastMetresRate * 60.0, depth, 0.0, n, false});
    for (const Leg& leg : pr.legs)
        pr.total += leg.seconds;
    return pr;
}

int durationOf(const DivePlan& p) { return static_cast<int>(std::ceil(profileOf(p).total / kIntervalS)) * kIntervalS; }

// Stack time left at the start of dive n: the scrubber is refilled whenever
// what is left would not cover the next dive with ten minutes to spare.
int stackAtStart(int diveNumber)
{
    // Replays the table up to the wanted dive: 711 starts with 10800 s and uses 3320, so 712
    // starts with 7480, enough for its 2920 plus 600.
    int remaining = kScrubberSeconds;
    for (const auto& p : plans()) {
        const int duration = durationOf(p);
        if (remaining < duration + 600)
            remaining = kScrubberSeconds;
        if (p.number == diveNumber)
            return remaining;
        remaining -= duration;
    }
    return remaining;
}

// Small repeatable wobble in [-amplitude, amplitude].
int wobble(int diveNumber, int i, int salt, int amplitude)
{
    // The unsigned product wraps modulo 2^32, and its upper 16 bits are used because they are
    // better mixed than the lower ones. Amplitude 2 gives a remainder of 0 to 4, hence -2 to 2. A
    // different salt per reading keeps the wobbles from moving together.
    const std::uint32_t h = static_cast<std::uint32_t>(diveNumber * 7919 + i * 104729 + salt * 1299709) * 2654435761U;
    return static_cast<int>((h >> 16) % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Bands are tested from the top, so the first match wins: 1.35 gives 180 minutes. Zero means no
// limit applies, and the caller must test for it before dividing.
double cnsLimitMinutes(double ppo2)
{
    // Single-exposure limits of the oxygen toxicity table, by ppO2 band.
    if (ppo2 >= 1.5)
        return 120;
    if (ppo2 >= 1.4)
        return 150;
    if (ppo2 >= 1.3)
        return 180;
    if (ppo2 >= 1.2)
        return 210;
    if (ppo2 >= 1.1)
        return 240;
    if (ppo2 >= 1.0)
        return 300;
    if (ppo2 >= 0.9)
        return 360;
    if (ppo2 >= 0.8)
        return 450;
    if (ppo2 >= 0.7)
        return 570;
    if (ppo2 >= 0.6)
        return 720;
    return 0;
}

// Saturates instead of wrapping: 300 becomes 255 and -1 becomes 0.
std::uint8_t byteOf(long v) { return static_cast<std::uint8_t>(std::clamp(v, 0L, 255L)); }

} // namespace

std::int64_t simulatedDiveStartTime(int diveNumber) { return diveNumber * kSecondsPerDay + kManifestEpoch; }

std::string simulatedDiveFileName(int diveNumber) { return "dive_" + std::to_string(diveNumber) + ".bin"; }

std::vector<std::uint8_t> simulatedDiveLog(int diveNumber)
{
    const DivePlan& p = planOf(diveNumber);
    const Profile pr = profileOf(p);
    const int n = diveNumber;
    const std::array<std::uint16_t, 3> calibration = {static_cast<std::uint16_t>(2210 + (n % 3) * 10),
                                                      static_cast<std::uint16_t>(2245 - (n % 4) * 5),
                                                      static_cast<std::uint16_t>(2280 + (n % 5) * 4)};

    DiveLogBuilder b(DiveLogBuilder::Layout::recordStructured);
    b.startTime(static_cast<std::uint32_t>(simulatedDiveStartTime(n)))
        .gradientFactors(p.gfLow, p.gfHigh)
        .units(0)
        .logVersion(14)
        .diveModeCode(0)
        .decoModelCode(0)
        .surfacePressure(p.surfaceMbar)
        .waterDensity(p.density)
        .calibration(0x07, calibration[0], calibration[1], calibration[2])
        .sampleInterval(kIntervalS * 1000)
        .gas(5, p.diluent.o2, p.diluent.he);
    // One bit per gas slot: two bailouts and the diluent give binary 100011.
    std::uint16_t enabled = 1U << 5;
    for (std::size_t i = 0; i < p.bailout.size(); ++i) {
        b.gas(static_cast<int>(i), p.bailout[i].o2, p.bailout[i].he);
        enabled = static_cast<std::uint16_t>(enabled | (1U << i));
    }
    b.enabledGases(enabled);

    const int duration = durationOf(p);
    const int stackStart = stackAtStart(n);
    b.stack(static_cast<std::uint16_t>(kScrubberSeconds), static_cast<std::uint16_t>(stackStart),
            static_cast<std::uint16_t>(std::max(0, stackStart - duration)));

    double setpoint = 0.7;
    double cns = (n % 4) * 2.0; // left over from the day before
    double dilBar = 205.0 - (n % 3) * 10.0;
    double o2Bar = 195.0 + (n % 2) * 10.0;
    double previousDepth = 0;
    int deepestTenths = 0;
    const int sampleCount = duration / kIntervalS;
    for (int i = 1; i <= sampleCount; ++i) {
        const double t = i * kIntervalS;
        // Where in the profile this sample falls.
        // (The last sample may fall a few seconds after the profile's end,
        // which counts as the end of its last leg.)
        double legStart = 0;
        // legStart advances only past legs that have ended, so it stays the start of the leg
        // found. At t = 110 s dive 711 is past its 106.7 s descent and 3.3 s into the bottom.
        const Leg* leg = nullptr;
        for (const Leg& l : pr.legs) {
            leg = &l;
            if (t <= legStart + l.seconds || &l == &pr.legs.back())
                break;
            legStart += l.seconds;
        }
        const double into = std::clamp(t - legStart, 0.0, leg->seconds);
        double depth = leg->seconds > 0 ? leg->from + (leg->to - leg->from) * into / leg->seconds : leg->to;
        // Bottom wobble only lifts the diver, by up to 1.2 m, and every sixth sample stays at plan
        // depth, so the logged maximum is the planned one.
        if (leg->bottom && i % 6 != 0)
            depth -= std::abs(wobble(n, i, 1, 12)) / 10.0;
        depth = std::max(0.0, depth);

        const double ambient = depth / 10.0 + kSurfaceBar;
        // Switches once, on the first sample below 12 m before the ascent, and never back.
        if (leg->stop < 0 && depth > 12.0)
            setpoint = 1.3;
        const double dilPpo2 = p.diluent.o2 / 100.0 * ambient;
        // The loop holds the setpoint unless the diluent alone gives more, and cannot exceed
        // ambient pressure: with 1.3 set, it drops to about 1.01 at the surface.
        double ppo2 = std::min(std::max(setpoint, dilPpo2), ambient);
        ppo2 = std::max(0.0, ppo2 + wobble(n, i, 2, 2) / 100.0);
        const int limit = static_cast<int>(cnsLimitMinutes(ppo2));
        if (limit > 0)
            cns += 100.0 * kIntervalS / 60.0 / limit;

        LogSample s;
        s.depth = static_cast<std::uint16_t>(std::lround(depth * 10.0));
        deepestTenths = std::max<int>(deepestTenths, s.depth);
        s.ppo2 = byteOf(std::lround(ppo2 * 100.0));
        s.setpoint = byteOf(std::lround(setpoint * 100.0));
        s.o2 = p.diluent.o2;
        s.he = p.diluent.he;
        s.status = 0;
        // Divides by the calibration to get the raw cell reading: 1.3 / (2210 / 100000) rounds to
        // 59, then wobbles by at most one.
        s.cell1 = byteOf(std::lround(ppo2 / (calibration[0] / 100000.0)) + wobble(n, i, 3, 1));
        s.cell2 = byteOf(std::lround(ppo2 / (calibration[1] / 100000.0)) + wobble(n, i, 4, 1));
        s.cell3 = byteOf(std::lround(ppo2 / (calibration[2] / 100000.0)) + wobble(n, i, 5, 1));
        const double warm = std::max(0.0, 1.0 - depth / 20.0);
        s.temperature = static_cast<std::int8_t>(std::lround(p.bottomTemp + (p.surfaceTemp - p.bottomTemp) * warm));
        s.cns = byteOf(static_cast<long>(cns));
        s.tank0 = 0xFFFF; // no transmitter on the first two channels
        s.tank1 = 0xFFFF;

        // Decompression read-outs.
        const double remaining = std::max(0.0, pr.total - t);
        // Before the ascent, the obligation starts at 45 % of bottomEnd, 945 s for dive 711. Until
        // then decoTime counts down the minutes left, 6 at t = 600 s; afterwards stop depth, time
        // and tts grow with share. At 1530 s share is 0.51, giving a 9 m stop, 1 minute and a tts
        // of 12.
        if (leg->stop < 0) {
            const double ascentMin = p.depth / kAscentRate;
            const double decoStart = pr.bottomEnd * 0.45;
            if (t < decoStart) {
                s.decoTime = byteOf(std::min(99L, static_cast<long>(std::ceil((decoStart - t) / 60.0))));
                s.tts = static_cast<std::uint16_t>(std::ceil(ascentMin));
            } else {
                const double share = std::min(1.0, (t - decoStart) / (pr.bottomEnd - decoStart));
                const double stop =
                    std::max(kStopSpacing, kStopSpacing * std::ceil(pr.stopDepths.front() * share / kStopSpacing));
                s.decoStopDepth = static_cast<std::uint16_t>(stop);
                s.decoTime = byteOf(std::max(1L, std::lround(pr.stopMinutes.front() * share)));
                s.tts = static_cast<std::uint16_t>(std::ceil(ascentMin + pr.decoMinutes * share));
            }
        } else if (leg->stop < static_cast<int>(pr.stopDepths.size())) {
            const auto j = static_cast<std::size_t>(leg->stop);
            s.decoStopDepth = static_cast<std::uint16_t>(pr.stopDepths[j]);
            const bool holding = leg->from == leg->to;
            s.decoTime =
                byteOf(holding ? static_cast<long>(std::ceil((leg->seconds - into) / 60.0)) : pr.stopMinutes[j]);
            // A sample right at the end of a hold would show 0 minutes; the floor keeps 1 while
            // the stop is current.
            s.decoTime = std::max<std::uint8_t>(s.decoTime, 1);
            s.tts = static_cast<std::uint16_t>(std::ceil(remaining / 60.0));
        } else {
            s.decoTime = 99;
            s.tts = static_cast<std::uint16_t>(std::ceil(remaining / 60.0));
        }
        b.sample(s);

        // Each move deeper, bottom wobble included, costs 0.35 bar of diluent per metre; ascending
        // gives none back.
        if (p.transmitters) {
            // Diluent goes into the loop on the way down; oxygen is metabolised.
            if (depth > previousDepth)
                dilBar -= (depth - previousDepth) * 0.35;
            dilBar -= 0.01;
            o2Bar -= 0.12 + wobble(n, i, 6, 1) * 0.01;
            b.extraTanks(0xFFFF, 0xFFFF, static_cast<std::uint16_t>(std::lround(dilBar * kBarToTankUnits)),
                         static_cast<std::uint16_t>(std::lround(o2Bar * kBarToTankUnits)));
        }
        previousDepth = depth;
    }
    // Written last because the maximum depth is known only after the loop.
    b.maxDepth(static_cast<std::uint16_t>(deepestTenths)).duration(static_cast<std::uint32_t>(duration));
    return b.build();
}

} // namespace kb::test
