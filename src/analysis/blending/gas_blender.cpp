#include "analysis/blending/gas_blender.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/number_text.h"

namespace kb::analysis {

namespace {

// Van der Waals constants: a in L²·bar/mol², b in L/mol (CRC Handbook values
// rounded as the blend figures use them).
constexpr double kAHe = 0.0346;
constexpr double kBHe = 0.0237;
constexpr double kAO2 = 1.382;
constexpr double kBO2 = 0.0319;
constexpr double kAN2 = 1.37;
constexpr double kBN2 = 0.0387;

// Newton's method on the molar volume converges in a handful of steps for any
// cylinder pressure; the cap only bounds a pathological input.
constexpr int kMaxNewtonIterations = 50;
constexpr double kNewtonDerivativeFloor = 1e-18;
constexpr double kNewtonStepTolerance = 1e-12;

// Marks a cylinder filled past the co-volume of its gas: no real pressure.
constexpr double kOverfilledBar = 1'000'000.0;

// A nitrogen fraction at or below this counts as a gas without nitrogen.
constexpr double kNoNitrogen = 1e-9;
// Amounts (moles) down to this far below zero count as zero, so that a target
// reached exactly does not fail on rounding.
constexpr double kAmountSlack = -1e-6;
// Steps that move the gauge by less than this are not worth a step on the card.
constexpr double kMinStepBar = 0.5;
// Temperatures closer than this count as equal: no hot-fill figures.
constexpr double kSameTemperatureK = 0.1;
// Bisection halvings of the kept fraction: 2^-40 is far below a gauge's resolution.
constexpr int kDrainBisections = 40;
// Keeping this much or more of the content is no drain at all.
constexpr double kNoDrainFraction = 0.999999;
// Final mixes within this many percentage points of the target report the
// target's own numbers.
constexpr double kSameMixPercent = 1e-6;

struct VdwMix {
    double a = 0;
    double b = 0;
};

VdwMix vdwMix(double fHe, double fO2)
{
    const double fN2 = 1.0 - fO2 - fHe;
    const double sqrtA = fHe * std::sqrt(kAHe) + fO2 * std::sqrt(kAO2) + fN2 * std::sqrt(kAN2);
    return {sqrtA * sqrtA, fHe * kBHe + fO2 * kBO2 + fN2 * kBN2};
}

double percentToFraction(double percent) { return percent / 100.0; }

// Moles of helium, oxygen and nitrogen in a cylinder, in that order.
struct GasTotals {
    double he = 0;
    double o2 = 0;
    double n2 = 0;

    [[nodiscard]] double sum() const { return he + o2 + n2; }
};

BlendResult impossibleResult(const CylinderState& current, const CylinderState& target)
{
    BlendResult result;
    result.finalO2Percent = current.o2Percent;
    result.finalHePercent = current.hePercent;
    result.finalPressureBar = current.pressureBar;
    result.error = BlendError::impossible;
    result.message = "Target mix is unreachable from this top-off gas — even a full drain wouldn't yield " +
        util::fixedDecimals(target.o2Percent, 0) + "/" + util::fixedDecimals(target.hePercent, 0) + " at " +
        util::fixedDecimals(target.pressureBar, 0) + " bar.";
    return result;
}

class BlendPlanner {
public:
    BlendPlanner(const BlendPrices& prices, FillSequence sequence, const CylinderState& target,
                 const FillSource& topoff, bool realGas, double settledTempK, double fillTempK)
        : m_prices(prices)
        , m_sequence(sequence)
        , m_target(target)
        , m_topoff(topoff)
        , m_realGas(realGas)
        , m_settledTempK(settledTempK)
        , m_fillTempK(fillTempK)
        , m_fHeTop(percentToFraction(topoff.hePercent))
        , m_fO2Top(percentToFraction(topoff.o2Percent))
        , m_fN2Top((100.0 - topoff.o2Percent - topoff.hePercent) / 100.0)
        , m_fHeTarget(percentToFraction(target.hePercent))
        , m_fO2Target(percentToFraction(target.o2Percent))
        , m_fN2Target(target.fN2())
    {
    }

    [[nodiscard]] BlendResult plan(const CylinderState& current) const
    {
        const double fHeCur = percentToFraction(current.hePercent);
        const double fO2Cur = percentToFraction(current.o2Percent);
        const double fN2Cur = current.fN2();
        const double volume = current.waterVolumeL;

        // The current content is counted at the fill temperature; the target
        // pressure is meant once the cylinder has settled.
        const double nCurrent = molesForGauge(m_realGas, fHeCur, fO2Cur, current.pressureBar, m_fillTempK, volume);
        const double nTarget =
            molesForGauge(m_realGas, m_fHeTarget, m_fO2Target, m_target.pressureBar, m_settledTempK, volume);

        double nTop = 0;
        if (hasNitrogen())
            nTop = (m_fN2Target * nTarget - fN2Cur * nCurrent) / m_fN2Top;
        double nHe = m_fHeTarget * nTarget - fHeCur * nCurrent - m_fHeTop * nTop;
        double nO2 = m_fO2Target * nTarget - fO2Cur * nCurrent - m_fO2Top * nTop;

        if (!(nHe >= kAmountSlack && nO2 >= kAmountSlack && nTop >= kAmountSlack))
            return drainAndPlan(current);

        nHe = std::max(nHe, 0.0);
        nO2 = std::max(nO2, 0.0);
        nTop = std::max(nTop, 0.0);

        BlendResult result;
        GasTotals totals{fHeCur * nCurrent, fO2Cur * nCurrent, fN2Cur * nCurrent};
        double pressure = current.pressureBar;

        auto add = [&](BlendStepKind kind) {
            FillSource source;
            switch (kind) {
            case BlendStepKind::addHe:
                totals.he += nHe;
                source = {0, 100};
                break;
            case BlendStepKind::addO2:
                totals.o2 += nO2;
                source = {100, 0};
                break;
            case BlendStepKind::addTopoff:
                totals.he += m_fHeTop * nTop;
                totals.o2 += m_fO2Top * nTop;
                totals.n2 += m_fN2Top * nTop;
                source = m_topoff;
                break;
            case BlendStepKind::drain:
                return;
            }
            const double after = gaugeOf(totals, volume);
            if (std::fabs(after - pressure) >= kMinStepBar)
                result.steps.push_back({kind, after - pressure, after, source});
            // An omitted step still moves the gauge: the next step counts from here.
            pressure = after;
        };

        for (BlendStepKind kind : stepOrder())
            add(kind);

        const double litresPerMole = kBlendGasConstant * m_fillTempK;
        result.cost.o2Litres = nO2 * litresPerMole;
        result.cost.heLitres = nHe * litresPerMole;
        result.cost.topoffLitres = nTop * litresPerMole;
        result.cost.o2Cost = m_prices.o2PerLitre * result.cost.o2Litres;
        result.cost.heCost = m_prices.hePerLitre * result.cost.heLitres;
        result.cost.topoffFee = nTop > 0 ? m_prices.topoffFlatFee : 0.0;

        setFinalMix(result, totals);
        result.finalPressureBar = pressure;
        if (std::fabs(m_settledTempK - m_fillTempK) > kSameTemperatureK) {
            result.settledPressureBar = m_target.pressureBar;
            result.settledTempK = m_settledTempK;
            result.fillTempK = m_fillTempK;
        }
        return result;
    }

private:
    [[nodiscard]] bool hasNitrogen() const { return m_fN2Top > kNoNitrogen; }

    [[nodiscard]] std::array<BlendStepKind, 3> stepOrder() const
    {
        switch (m_sequence) {
        case FillSequence::o2ThenHeThenTopoff:
            return {BlendStepKind::addO2, BlendStepKind::addHe, BlendStepKind::addTopoff};
        case FillSequence::o2ThenTopoffThenHe:
            return {BlendStepKind::addO2, BlendStepKind::addTopoff, BlendStepKind::addHe};
        case FillSequence::heThenO2ThenTopoff:
            break;
        }
        return {BlendStepKind::addHe, BlendStepKind::addO2, BlendStepKind::addTopoff};
    }

    [[nodiscard]] double gaugeOf(const GasTotals& totals, double volume) const
    {
        const double sum = totals.sum();
        if (!(sum > 0))
            return 0;
        return gaugeForMoles(m_realGas, totals.he / sum, totals.o2 / sum, sum, m_fillTempK, volume);
    }

    // Without nitrogen in the top-off gas the nitrogen balance is not
    // enforced, so the steps can end on a mix other than the target (50/20
    // topped with oxygen ends near 71/29). A blend card must show the mix the
    // cylinder will really hold, so the totals decide; a mix that matches
    // the target keeps the target's own numbers.
    void setFinalMix(BlendResult& result, const GasTotals& totals) const
    {
        result.finalO2Percent = m_target.o2Percent;
        result.finalHePercent = m_target.hePercent;
        const double sum = totals.sum();
        if (!(sum > 0))
            return;
        const double o2 = totals.o2 / sum * 100.0;
        const double he = totals.he / sum * 100.0;
        if (std::fabs(o2 - m_target.o2Percent) > kSameMixPercent ||
            std::fabs(he - m_target.hePercent) > kSameMixPercent) {
            result.finalO2Percent = o2;
            result.finalHePercent = he;
        }
    }

    // Whether keeping `keptBar` of the current mix still lets the fill reach
    // the target, counted entirely at the fill temperature.
    [[nodiscard]] bool feasibleKeeping(const CylinderState& current, double keptBar, const GasTotals& targetMoles) const
    {
        const double fHeCur = percentToFraction(current.hePercent);
        const double fO2Cur = percentToFraction(current.o2Percent);
        const double fN2Cur = current.fN2();
        const double nKept = molesForGauge(m_realGas, fHeCur, fO2Cur, keptBar, m_fillTempK, current.waterVolumeL);
        const double h = hasNitrogen() ? (targetMoles.n2 - fN2Cur * nKept) / m_fN2Top : 0.0;
        return h >= kAmountSlack && targetMoles.he - fHeCur * nKept - m_fHeTop * h >= kAmountSlack &&
            targetMoles.o2 - fO2Cur * nKept - m_fO2Top * h >= kAmountSlack;
    }

    [[nodiscard]] BlendResult drainAndPlan(const CylinderState& current) const
    {
        const double nTarget =
            molesForGauge(m_realGas, m_fHeTarget, m_fO2Target, m_target.pressureBar, m_fillTempK, current.waterVolumeL);
        const GasTotals targetMoles{m_fHeTarget * nTarget, m_fO2Target * nTarget, m_fN2Target * nTarget};
        const double pc = current.pressureBar;

        if (!feasibleKeeping(current, 0.0, targetMoles))
            return impossibleResult(current, m_target);

        double low = 0;
        double high = 1;
        for (int i = 0; i < kDrainBisections; ++i) {
            const double mid = (low + high) / 2;
            if (feasibleKeeping(current, mid * pc, targetMoles))
                low = mid;
            else
                high = mid;
        }
        if (low >= kNoDrainFraction)
            return impossibleResult(current, m_target);

        CylinderState drained = current;
        drained.pressureBar = low * pc;
        // The drained content is feasible at the fill temperature, so when the
        // re-plan (target counted at the settled temperature) fails again, its
        // own drain search finds nothing to drain and ends: one level deep.
        BlendResult result = plan(drained);
        // An impossible re-plan reports the cylinder as it is now, not the
        // drained content it was tried from.
        if (result.error)
            return impossibleResult(current, m_target);
        result.steps.insert(
            result.steps.begin(),
            BlendStep{BlendStepKind::drain, low * pc - pc, low * pc, FillSource{current.o2Percent, current.hePercent}});
        result.drainToBar = low * pc;
        return result;
    }

    BlendPrices m_prices;
    FillSequence m_sequence;
    CylinderState m_target;
    FillSource m_topoff;
    bool m_realGas;
    double m_settledTempK;
    double m_fillTempK;
    double m_fHeTop;
    double m_fO2Top;
    double m_fN2Top;
    double m_fHeTarget;
    double m_fO2Target;
    double m_fN2Target;
};

} // namespace

double molesForGauge(bool realGas, double fHe, double fO2, double pressureBar, double tempK, double waterVolumeL)
{
    if (!(pressureBar > 0))
        return 0;
    const double rt = kBlendGasConstant * tempK;
    if (!realGas)
        return pressureBar * waterVolumeL / rt;

    const VdwMix mix = vdwMix(fHe, fO2);
    double vm = rt / pressureBar;
    for (int i = 0; i < kMaxNewtonIterations; ++i) {
        if (vm - mix.b <= 0) {
            vm = 1.001 * mix.b;
            continue;
        }
        const double f = rt / (vm - mix.b) - mix.a / (vm * vm) - pressureBar;
        const double df = -rt / ((vm - mix.b) * (vm - mix.b)) + 2 * mix.a / (vm * vm * vm);
        if (std::fabs(df) < kNewtonDerivativeFloor)
            break;
        const double step = -f / df;
        vm = vm + step;
        if (std::fabs(step) < kNewtonStepTolerance)
            break;
    }
    return waterVolumeL / vm;
}

double gaugeForMoles(bool realGas, double fHe, double fO2, double moles, double tempK, double waterVolumeL)
{
    if (!(moles > 0) || !(waterVolumeL > 0))
        return 0;
    if (!realGas)
        return moles * kBlendGasConstant * tempK / waterVolumeL;
    const double rt = kBlendGasConstant * tempK;
    const VdwMix mix = vdwMix(fHe, fO2);
    const double vm = waterVolumeL / moles;
    if (vm > mix.b)
        return rt / (vm - mix.b) - mix.a / (vm * vm);
    return kOverfilledBar;
}

BlendResult planBlend(const CylinderState& current, const BlendPrices& prices, FillSequence sequence,
                      const CylinderState& target, const FillSource& topoff, bool realGas, double settledTempK,
                      double fillTempK)
{
    return BlendPlanner(prices, sequence, target, topoff, realGas, settledTempK, fillTempK).plan(current);
}

} // namespace kb::analysis
