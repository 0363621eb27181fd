#include "analysis/deco/replay_run.h"

#include <cmath>
#include <limits>

#include "analysis/deco/inspired_gas.h"

namespace kb::analysis::detail {

namespace {

constexpr int kAirO2Percent = 21;

struct BreathedGas {
    InertFractions fractions;
    bool mayBeLoop = true; ///< false: no gas known, air on open circuit
};

/// The gases a sample can name, worked out once per run. An empty list (or an
/// empty slot in it) cannot name a gas; the replay then assumes air breathed
/// open circuit rather than failing the whole dive.
std::vector<BreathedGas> breathedGases(const std::vector<model::DiveGasMixPtr>& gasMixes)
{
    const BreathedGas air{inertFractions(kAirO2Percent, 0), false};
    std::vector<BreathedGas> gases;
    for (const auto& mix : gasMixes) {
        gases.push_back(mix ? BreathedGas{inertFractions(mix->o2, mix->he), true} : air);
    }
    if (gases.empty()) {
        gases.push_back(air);
    }
    return gases;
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

namespace {

/// The compartment table as one array per coefficient, so that the per-sample
/// work over the 16 compartments runs as straight-line array arithmetic the
/// compiler can vectorise.
struct CompartmentColumns {
    std::array<double, kCompartmentCount> n2A{}, n2B{}, heA{}, heB{};
};

constexpr CompartmentColumns makeColumns()
{
    CompartmentColumns k;
    for (std::size_t c = 0; c < kCompartmentCount; ++c) {
        k.n2A[c] = kZhl16cCompartments[c].n2A;
        k.n2B[c] = kZhl16cCompartments[c].n2B;
        k.heA[c] = kZhl16cCompartments[c].heA;
        k.heB[c] = kZhl16cCompartments[c].heB;
    }
    return k;
}

constexpr CompartmentColumns kColumns = makeColumns();

/// Per-compartment figures of one tissue state at one ambient pressure.
struct SampleFigures {
    std::array<double, kCompartmentCount> allowed{}, gf{}, ceiling{}, saturation{};

    /// Gradient factor of compartment c: 0 where no supersaturation is allowed.
    [[nodiscard]] double gradientFactor(std::size_t c) const { return allowed[c] > 0 ? gf[c] : 0.0; }
};

/// Same arithmetic as mixedGasCoefficients, mValueBar and toleratedAmbientBar,
/// operation for operation. `Scaled` leaves out the division by a scale of 1
/// (which would not change a bit) for the raw ZHL-16C replay.
template <bool Scaled>
void sampleFigures(const TissueState& state, double s, double ambient, double scale, SampleFigures& out)
{
    std::array<double, kCompartmentCount> p{}, a{}, b{};
    for (std::size_t c = 0; c < kCompartmentCount; ++c) {
        const double total = state.n2[c] + state.he[c];
        // max(total, 1e-9) with NaN passed through.
        const double denominator = total <= 1e-9 ? 1e-9 : total;
        const double r = state.n2[c] / denominator;
        p[c] = total;
        a[c] = kColumns.n2A[c] * r + kColumns.heA[c] * (1 - r);
        b[c] = kColumns.n2B[c] * r + kColumns.heB[c] * (1 - r);
    }
    for (std::size_t c = 0; c < kCompartmentCount; ++c) {
        double h = s / b[c] + a[c] - s;
        double tolerated = (p[c] - a[c]) * b[c];
        if constexpr (Scaled) {
            h = h * scale;
            tolerated = tolerated / scale;
        }
        // Divided whatever the sign of h and sorted out in the reduction, so
        // that this loop stays free of branches.
        out.allowed[c] = h;
        out.gf[c] = (p[c] - s) / h * 100;
        out.ceiling[c] = (tolerated - s) * 10;
        out.saturation[c] = p[c] / (ambient / b[c] + a[c]) * 100;
    }
}

template <bool Scaled>
DecoReplayResult::Data replayLoop(const std::vector<model::DiveGasMixPtr>& gasMixes, const model::SampleSet& samples,
                                  std::optional<std::int64_t> triggerSampleIdx, double surfacePressureBar,
                                  double scale, TissueState& finalState)
{
    const double s = surfacePressureBar;
    const std::size_t n = samples.depth.size();

    DecoReplayResult::Data result;
    result.sampleCount = n;
    result.columns.resize(DecoReplayResult::kColumnCount * n);
    float* const gfColumn = result.columns.data();
    float* const ceilingColumn = gfColumn + n;
    float* const saturationColumns = ceilingColumn + n;

    TissueState state = surfaceSaturatedTissues(s);
    TissueState atMaxDepth = state;
    std::optional<TissueState> atTrigger;
    double deepest = -1;
    double lastDepth = 0;
    double maxGf = 0;

    // A fractional interval counts in full: a dive logged every 500 ms still
    // loads the tissues, and 2.5 s is 2.5 s. Every step has the same length,
    // so the loading factors are worked out once for the whole run.
    const LoadingStep step(static_cast<double>(samples.sampleIntervalMs) / 1000.0);
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    SampleFigures figures;
    const std::vector<BreathedGas> gases = breathedGases(gasMixes);

    for (std::size_t i = 0; i < n; ++i) {
        // A sample without a depth reading (NaN, or infinite from a broken
        // sensor) is a gap in the log, not in the dive: the diver stays at the
        // last depth read (the surface before the first). Loading NaN instead
        // would turn the tissue state into NaN for the rest of the dive and
        // show gradient factor 0 and no ceiling from there on.
        const double logged = samples.depth[i];
        const bool hasDepth = std::isfinite(logged);
        if (hasDepth) {
            lastDepth = logged;
        }
        const double d = lastDepth;
        // A gas index past the list is the last gas; a missing one is gas 0.
        const std::size_t index = i < samples.gasMixIdx.size() ? samples.gasMixIdx[i] : 0;
        const BreathedGas& gas = gases[index < gases.size() ? index : gases.size() - 1];
        double setpoint = gas.mayBeLoop && i < samples.setpoint.size() ? double{samples.setpoint[i]} : kNoValue;
        if (std::isnan(setpoint)) {
            setpoint = 0;
        }

        const auto inspired = inspiredInertGas(inspiredPressureBar(d, s), gas.fractions, setpoint);
        step.applyInPlace(state, inspired);

        sampleFigures<Scaled>(state, s, ambientPressureBar(d, s), scale, figures);
        double sampleGf = 0;
        double sampleCeiling = 0;
        for (std::size_t c = 0; c < kCompartmentCount; ++c) {
            const double gf = figures.gradientFactor(c);
            if (gf > sampleGf) {
                sampleGf = gf;
            }
            if (figures.ceiling[c] > sampleCeiling) {
                sampleCeiling = figures.ceiling[c];
            }
            saturationColumns[c * n + i] = static_cast<float>(figures.saturation[c]);
        }
        const float storedGf = static_cast<float>(sampleGf);
        gfColumn[i] = storedGf;
        ceilingColumn[i] = static_cast<float>(sampleCeiling);
        // The maximum is the one the series shows: taken over stored values.
        if (storedGf > maxGf) {
            maxGf = storedGf;
        }
        if (hasDepth && logged > deepest) {
            deepest = logged;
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

} // namespace

DecoReplayResult::Data runReplay(const std::vector<model::DiveGasMixPtr>& gasMixes, const model::SampleSet& samples,
                                 std::optional<std::int64_t> triggerSampleIdx, double surfacePressureBar,
                                 double scale, TissueState& finalState)
{
    if (scale == 1.0) {
        return replayLoop<false>(gasMixes, samples, triggerSampleIdx, surfacePressureBar, scale, finalState);
    }
    return replayLoop<true>(gasMixes, samples, triggerSampleIdx, surfacePressureBar, scale, finalState);
}

} // namespace kb::analysis::detail
