#include "analysis/deco/replay_run.h"

#include <cmath>
#include <limits>
#include <stdexcept>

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
};

/// The largest of `values` and +0, NaN values left out: the same value, bit
/// for bit, as `best = v > best ? v : best` over the values in order from
/// best = +0. That running maximum is +0 or the largest positive value (equal
/// positive values have equal bits). Here lane j runs the same comparison over
/// values j, j + 4, j + 8 and j + 12, and the four lanes are then combined the
/// same way: again +0 or the largest positive value. The four lanes are
/// independent, so the compiler can keep them in one vector register.
[[gnu::always_inline]] inline double positiveMaximum(const std::array<double, kCompartmentCount>& values)
{
    constexpr std::size_t kLanes = 4;
    static_assert(kCompartmentCount % kLanes == 0);
    std::array<double, kLanes> lanes{};
    for (std::size_t c = 0; c < kCompartmentCount; c += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            lanes[j] = values[c + j] > lanes[j] ? values[c + j] : lanes[j];
        }
    }
    double best = 0;
    for (const double lane : lanes) {
        best = lane > best ? lane : best;
    }
    return best;
}

/// Same arithmetic as mixedGasCoefficients, mValueBar and toleratedAmbientBar,
/// operation for operation. `Scaled` leaves out the division by a scale of 1
/// (which would not change a bit) for the raw ZHL-16C replay.
template <bool Scaled>
[[gnu::always_inline]] inline void sampleFigures(const TissueState& state, double s, double ambient, double scale,
                                                 SampleFigures& out)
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
        // Divided whatever the sign of h and sorted out afterwards: a division
        // under a condition would keep this loop from being vectorised.
        out.allowed[c] = h;
        out.gf[c] = (p[c] - s) / h * 100;
        out.ceiling[c] = (tolerated - s) * 10;
        out.saturation[c] = p[c] / (ambient / b[c] + a[c]) * 100;
    }
}

/// What the sample loop reads: worked out once per run.
struct LoopInput {
    const model::SampleSet& samples;
    const std::vector<BreathedGas>& gases;
    std::optional<std::int64_t> triggerSampleIdx;
    double surfacePressureBar;
    double scale;
    const LoadingStep& step;
};

/// What the sample loop writes: the packed columns (allocated by the caller)
/// and the tissue states and figures it carries from sample to sample.
struct LoopOutput {
    float* columns = nullptr;
    TissueState state;
    TissueState atMaxDepth;
    std::optional<TissueState> atTrigger;
    double maxGf = 0;
};

/// The per-sample work. Always inlined, so that each build below compiles it
/// with its own instruction set; it allocates nothing and calls nothing that
/// is not inlined with it.
template <bool Scaled>
[[gnu::always_inline]] inline void sampleLoop(const LoopInput& in, LoopOutput& out)
{
    const model::SampleSet& samples = in.samples;
    const std::vector<BreathedGas>& gases = in.gases;
    const double s = in.surfacePressureBar;
    const std::size_t n = samples.depth.size();
    float* const gfColumn = out.columns;
    float* const ceilingColumn = gfColumn + n;
    float* const saturationColumns = ceilingColumn + n;

    TissueState& state = out.state;
    double deepest = -1;
    double lastDepth = 0;
    double maxGf = 0;
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    SampleFigures figures;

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
        in.step.applyInPlace(state, inspired);

        sampleFigures<Scaled>(state, s, ambientPressureBar(d, s), in.scale, figures);
        // A compartment's gradient factor is 0 where no supersaturation is
        // allowed. The sample's is the largest, starting from 0 (so never
        // negative); likewise its ceiling.
        for (std::size_t c = 0; c < kCompartmentCount; ++c) {
            figures.gf[c] = figures.allowed[c] > 0 ? figures.gf[c] : 0.0;
        }
        const double sampleGf = positiveMaximum(figures.gf);
        const double sampleCeiling = positiveMaximum(figures.ceiling);
        std::array<float, kCompartmentCount> saturation{};
        for (std::size_t c = 0; c < kCompartmentCount; ++c) {
            saturation[c] = static_cast<float>(figures.saturation[c]);
        }
        for (std::size_t c = 0; c < kCompartmentCount; ++c) {
            saturationColumns[c * n + i] = saturation[c];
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
            out.atMaxDepth = state;
        }
        const std::optional<std::int64_t>& trigger = in.triggerSampleIdx;
        if (trigger && *trigger >= 0 && static_cast<std::uint64_t>(*trigger) == i) {
            out.atTrigger = state;
        }
    }
    out.maxGf = maxGf;
}

// Two builds of the same loop. Division dominates it (five per compartment
// and sample), and AVX2 divides four doubles per instruction where the
// baseline x86-64 build divides two. The arithmetic is the same IEEE
// operations in the same order, and the project builds without floating-point
// contraction, so both builds give the same results bit for bit.
[[gnu::flatten]] void sampleLoopBaseline(const LoopInput& in, LoopOutput& out)
{
    if (in.scale == 1.0) {
        sampleLoop<false>(in, out);
    } else {
        sampleLoop<true>(in, out);
    }
}

#if KB_REPLAY_HAS_AVX2_BUILD
[[gnu::target("avx2"), gnu::flatten]] void sampleLoopAvx2(const LoopInput& in, LoopOutput& out)
{
    if (in.scale == 1.0) {
        sampleLoop<false>(in, out);
    } else {
        sampleLoop<true>(in, out);
    }
}
#endif

bool useAvx2(ReplayKernel kernel)
{
    switch (kernel) {
    case ReplayKernel::baseline:
        return false;
    case ReplayKernel::avx2:
        if (!avx2KernelAvailable()) {
            throw std::invalid_argument("this processor cannot run the AVX2 replay");
        }
        return true;
    case ReplayKernel::automatic:
        break;
    }
    return avx2KernelAvailable();
}

} // namespace

bool avx2KernelAvailable()
{
#if KB_REPLAY_HAS_AVX2_BUILD
    // The processor and the operating system (which must save the wide
    // registers) both have to support it; the check covers both.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

DecoReplayResult::Data runReplay(const std::vector<model::DiveGasMixPtr>& gasMixes, const model::SampleSet& samples,
                                 std::optional<std::int64_t> triggerSampleIdx, double surfacePressureBar, double scale,
                                 TissueState& finalState, ReplayKernel kernel)
{
    const bool avx2 = useAvx2(kernel);
    const std::size_t n = samples.depth.size();

    DecoReplayResult::Data result;
    result.sampleCount = n;
    result.columns.resize(DecoReplayResult::kColumnCount * n);

    // A fractional interval counts in full: a dive logged every 500 ms still
    // loads the tissues, and 2.5 s is 2.5 s. Every step has the same length,
    // so the loading factors are worked out once for the whole run.
    const LoadingStep step(static_cast<double>(samples.sampleIntervalMs) / 1000.0);
    const std::vector<BreathedGas> gases = breathedGases(gasMixes);
    const LoopInput in{samples, gases, triggerSampleIdx, surfacePressureBar, scale, step};

    LoopOutput out;
    out.columns = result.columns.data();
    out.state = surfaceSaturatedTissues(surfacePressureBar);
    out.atMaxDepth = out.state;
#if KB_REPLAY_HAS_AVX2_BUILD
    if (avx2) {
        sampleLoopAvx2(in, out);
    } else {
        sampleLoopBaseline(in, out);
    }
#else
    (void)avx2;
    sampleLoopBaseline(in, out);
#endif

    result.maxGf = out.maxGf;
    result.n2AtMaxDepth = toList(out.atMaxDepth.n2);
    result.heAtMaxDepth = toList(out.atMaxDepth.he);
    if (out.atTrigger) {
        result.n2AtTrigger = toList(out.atTrigger->n2);
        result.heAtTrigger = toList(out.atTrigger->he);
    }
    finalState = out.state;
    return result;
}

} // namespace kb::analysis::detail
