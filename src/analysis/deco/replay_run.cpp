#include "analysis/deco/replay_run.h"

#include <cmath>
#include <limits>

#include "analysis/deco/inspired_gas.h"

namespace kb::analysis::detail {

namespace {

constexpr int kAirO2Percent = 21;

struct BreathedGas {
    int o2 = kAirO2Percent;
    int he = 0;
    bool usable = true; ///< false: no gas in the list, air on open circuit
};

/// The gas of a sample: its index clamped into the list. An empty list (or an
/// empty slot in it) cannot name a gas; the replay then assumes air breathed
/// open circuit rather than failing the whole dive.
BreathedGas gasAt(const std::vector<model::DiveGasMixPtr>& gasMixes, std::size_t index)
{
    if (gasMixes.empty()) {
        return {kAirO2Percent, 0, false};
    }
    const std::size_t clamped = index < gasMixes.size() ? index : gasMixes.size() - 1;
    const auto& mix = gasMixes[clamped];
    if (!mix) {
        return {kAirO2Percent, 0, false};
    }
    return {mix->o2, mix->he, true};
}

std::vector<double> toList(const std::array<double, kCompartmentCount>& values)
{
    return {values.begin(), values.end()};
}

} // namespace

double surfaceGradientFactor(const TissueState& state, double surfacePressureBar, double scale)
{
    const double s = surfacePressureBar;
    double best = 0;
    for (std::size_t c = 0; c < kCompartmentCount; ++c) {
        const double p = state.n2[c] + state.he[c];
        const auto k = mixedGasCoefficients(kZhl16cCompartments[c], state.n2[c], state.he[c]);
        const double h = (s / k.b + k.a - s) * scale;
        const double gf = h > 0 ? (p - s) / h * 100 : 0.0;
        if (gf > best) {
            best = gf;
        }
    }
    return best;
}

DecoReplayResult runReplay(const std::vector<model::DiveGasMixPtr>& gasMixes, const model::SampleSet& samples,
                           std::optional<std::int64_t> triggerSampleIdx, double surfacePressureBar, double scale,
                           TissueState& finalState)
{
    const double s = surfacePressureBar;
    const std::size_t n = samples.depth.size();

    DecoReplayResult result;
    result.gfSeries.resize(n);
    result.ceilingSeries.resize(n);
    for (auto& column : result.compartmentSaturation) {
        column.resize(n);
    }

    TissueState state = surfaceSaturatedTissues(s);
    TissueState atMaxDepth = state;
    std::optional<TissueState> atTrigger;
    double deepest = -1;
    double maxGf = 0;

    // A fractional interval counts in full: a dive logged every 500 ms still
    // loads the tissues, and 2.5 s is 2.5 s.
    const LoadingStep step(static_cast<double>(samples.sampleIntervalMs) / 1000.0);
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

    for (std::size_t i = 0; i < n; ++i) {
        const double d = samples.depth[i];
        const BreathedGas gas = gasAt(gasMixes, i < samples.gasMixIdx.size() ? samples.gasMixIdx[i] : 0);
        double setpoint = gas.usable && i < samples.setpoint.size() ? double{samples.setpoint[i]} : kNoValue;
        if (std::isnan(setpoint)) {
            setpoint = 0;
        }

        const auto inspired = inspiredInertGas(inspiredPressureBar(d, s), gas.o2, gas.he, setpoint);
        step.applyInPlace(state, inspired);

        const double ambient = ambientPressureBar(d, s);
        double sampleGf = 0;
        double sampleCeiling = 0;
        for (std::size_t c = 0; c < kCompartmentCount; ++c) {
            const double p = state.n2[c] + state.he[c];
            const auto k = mixedGasCoefficients(kZhl16cCompartments[c], state.n2[c], state.he[c]);
            const double h = (s / k.b + k.a - s) * scale;
            const double gf = h > 0 ? (p - s) / h * 100 : 0.0;
            if (gf > sampleGf) {
                sampleGf = gf;
            }
            const double ceiling = ((p - k.a) * k.b / scale - s) * 10;
            if (ceiling > sampleCeiling) {
                sampleCeiling = ceiling;
            }
            result.compartmentSaturation[c][i] = static_cast<float>(p / (ambient / k.b + k.a) * 100);
        }
        const float storedGf = static_cast<float>(sampleGf);
        result.gfSeries[i] = storedGf;
        result.ceilingSeries[i] = static_cast<float>(sampleCeiling);
        // The maximum is the one the series shows: taken over stored values.
        if (storedGf > maxGf) {
            maxGf = storedGf;
        }
        if (d > deepest) {
            deepest = d;
            atMaxDepth = state;
        }
        if (triggerSampleIdx && *triggerSampleIdx >= 0 && static_cast<std::uint64_t>(*triggerSampleIdx) == i) {
            atTrigger = state;
        }
    }

    result.maxGf = maxGf;
    result.n2AtMaxDepth = toList(atMaxDepth.n2);
    result.heAtMaxDepth = toList(atMaxDepth.he);
    if (atTrigger) {
        result.n2AtTrigger = toList(atTrigger->n2);
        result.heAtTrigger = toList(atTrigger->he);
    }
    finalState = state;
    return result;
}

} // namespace kb::analysis::detail
