#include "analysis/planner/plan_runner.h"

#include <algorithm>

#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/planner/plan_simulator.h"

namespace kb::analysis {

namespace {

using model::DiveGasMixPtr;
using model::DivePlanBailoutBottle;
using model::DivePlanGas;
using model::DivePlanMode;
using model::DivePlanSegment;

/// The bailout ascent is planned with the breathing rates of a stressed
/// diver at the bottom and a calmer one on the way up (L/min).
constexpr int kBailoutSacBottom = 30;
constexpr int kBailoutSacDeco = 20;

/// Closed-circuit gas use is counted as one litre of oxygen per minute.
constexpr double kClosedCircuitLitresPerMinute = 1;

int clampGasIndex(int index, std::size_t gasCount)
{
    const int last = static_cast<int>(gasCount) - 1;
    return std::clamp(index, 0, last);
}

double minutesOf(const AscentStop& leg) { return static_cast<double>(leg.duration.count()) / 60; }

double meanDepthOf(const AscentStop& leg) { return (leg.fromDepthM + leg.toDepthM) / 2; }

class LegLitres {
public:
    LegLitres(DivePlanMode mode, int ocSac)
        : m_mode(mode)
        , m_ocSac(ocSac)
    {
    }

    [[nodiscard]] double operator()(const AscentStop& leg) const
    {
        if (m_mode == DivePlanMode::cc)
            return minutesOf(leg) * kClosedCircuitLitresPerMinute;
        return m_ocSac * (meanDepthOf(leg) / 10 + kPlannerSurfaceBar) * minutesOf(leg);
    }

private:
    DivePlanMode m_mode;
    int m_ocSac;
};

/// Sums litres per gas, gases with equal numbers counting as one.
class LitresByGas {
public:
    void add(const AscentStop& leg)
    {
        if (!(leg.litres > 0) || !leg.gas)
            return;
        for (GasLitres& entry : m_entries) {
            if (entry.gas->o2 == leg.gas->o2 && entry.gas->he == leg.gas->he && entry.gas->dil == leg.gas->dil) {
                entry.litres += leg.litres;
                return;
            }
        }
        m_entries.push_back({leg.gas, leg.litres});
    }

    [[nodiscard]] std::vector<GasLitres> mostFirst() &&
    {
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const GasLitres& a, const GasLitres& b) { return a.litres > b.litres; });
        return std::move(m_entries);
    }

private:
    std::vector<GasLitres> m_entries;
};

} // namespace

std::optional<PlanResult> runPlan(const PlanRunInputs& in)
{
    // The planner shows no result for such a plan; there is no gas to clamp to.
    if (in.gases.empty() || in.segments.empty())
        return std::nullopt;
    const bool cc = in.mode == DivePlanMode::cc;

    std::vector<DivePlanSegment> segments = in.segments;
    for (DivePlanSegment& s : segments)
        s.gasMixIndex = clampGasIndex(s.gasMixIndex, in.gases.size());
    std::vector<DivePlanBailoutBottle> bottles = in.bailoutBottles;
    for (DivePlanBailoutBottle& b : bottles)
        b.gasMixIndex = clampGasIndex(b.gasMixIndex, in.gases.size());

    const PlanSimulatorOutput bottom = simulatePlan(in.fastAscentRate, in.descentRate, in.gases, in.mode, segments,
                                                    in.ascentSetpoint, in.bottomSetpoint);

    // Closed circuit: the loop keeps breathing the last segment's diluent.
    // Its index is read as the diver typed it, so one outside the list means
    // the first gas rather than the clamped one.
    std::vector<DiveGasMixPtr> ascentGases;
    if (cc) {
        const int typed = in.segments.back().gasMixIndex;
        const bool inList = typed >= 0 && static_cast<std::size_t>(typed) < in.gases.size();
        const DivePlanGas& g = in.gases[inList ? static_cast<std::size_t>(typed) : 0];
        ascentGases.push_back(model::makeGasMix(g.o2, g.he, g.dil));
    } else {
        for (const DivePlanGas& g : in.gases)
            ascentGases.push_back(model::makeGasMix(g.o2, g.he, g.dil));
    }

    DecoPlanOptions options;
    options.setpointBar = cc ? in.decoSetpoint : 0;
    if (cc && in.decoSwitchDepthMeters > 0)
        options.ascentSetpointBar = in.bottomSetpoint;
    options.decoSwitchDepthMeters = in.decoSwitchDepthMeters;
    options.lastStopDepthMeters = in.lastStopDepthMeters;
    const GradientFactors gf{.low = in.gfLow, .high = in.gfHigh};
    const std::vector<DecoStep> steps = planDeco(AscentRates{.fast = in.fastAscentRate, .slow = in.slowAscentRate},
                                                 ascentGases, gf, bottom.tissues, bottom.maxDepthM, options);

    const LegLitres legLitres(in.mode, in.ocSac);
    PlanResult result;

    result.ascentLegs.reserve(steps.size());
    for (const DecoStep& step : steps) {
        AscentStop leg;
        leg.fromDepthM = step.fromDepthM;
        leg.toDepthM = step.toDepthM;
        leg.duration = step.duration;
        leg.gas = step.gas;
        leg.litres = legLitres(leg);
        if (cc) {
            const bool belowSwitch = in.decoSwitchDepthMeters > 0 && meanDepthOf(leg) > in.decoSwitchDepthMeters;
            leg.setpointBar = belowSwitch ? in.bottomSetpoint : in.decoSetpoint;
        }
        result.ascentLegs.push_back(std::move(leg));
    }

    result.bottomLegs = bottom.legs;
    for (AscentStop& leg : result.bottomLegs)
        leg.litres = legLitres(leg);

    // Every bottle is a carried gas of its own, also two of the same mix.
    std::vector<DiveGasMixPtr> carried;
    GasKeyedMap<double> available;
    for (const DivePlanBailoutBottle& b : bottles) {
        const DivePlanGas& g = in.gases[static_cast<std::size_t>(b.gasMixIndex)];
        DiveGasMixPtr gas = model::makeGasMix(g.o2, g.he, g.dil);
        available.set(gas, b.capacityL * b.pressureBar);
        carried.push_back(std::move(gas));
    }
    const DivePlanGas& first = in.gases.front();
    result.bailout =
        planBailout(AscentRates{.fast = in.ascentRate, .slow = in.ascentRate}, in.tankCatalogue, gf, false,
                    bottom.maxDepthM, bottom.maxDepthM, model::makeGasMix(first.o2, first.he, first.dil),
                    SacRates{.bottom = kBailoutSacBottom, .deco = kBailoutSacDeco}, bottom.tissues, carried, available);

    double ascentCns = 0;
    double ascentOtu = 0;
    std::chrono::seconds ascentTime{0};
    for (const AscentStop& leg : result.ascentLegs) {
        const double minutes = minutesOf(leg);
        const double ambient = (leg.fromDepthM + leg.toDepthM) / 2 / 10 + kPlannerSurfaceBar;
        const double ppO2 = cc ? std::min(in.decoSetpoint, ambient) : leg.gas->o2 / 100.0 * ambient;
        const double limit = noaaCnsLimitMinutes(ppO2);
        if (limit > 0)
            ascentCns += minutes / limit * 100;
        if (ppO2 > 0.5)
            ascentOtu += hamiltonOtuPerMinute(ppO2) * minutes;
        ascentTime += leg.duration;
    }
    result.runtime = bottom.runtime + ascentTime;

    if (cc) {
        result.oxygenLitres = static_cast<double>(result.runtime.count()) / 60 * kClosedCircuitLitresPerMinute;
    } else {
        for (const auto* legs : {&result.bottomLegs, &result.ascentLegs}) {
            for (const AscentStop& leg : *legs) {
                result.oxygenLitres +=
                    (meanDepthOf(leg) / 10 + kPlannerSurfaceBar) * in.ocSac * (leg.gas->o2 / 100.0) * minutesOf(leg);
            }
        }
    }

    LitresByGas byGas;
    for (const auto* legs : {&result.bottomLegs, &result.ascentLegs}) {
        for (const AscentStop& leg : *legs) {
            result.totalLitres += leg.litres;
            byGas.add(leg);
        }
    }
    result.litresByGas = std::move(byGas).mostFirst();

    result.cnsPercent = bottom.cnsPercent + ascentCns;
    result.otu = bottom.otu + ascentOtu;
    result.maxDensityGPerL = bottom.maxDensityGPerL;
    return result;
}

} // namespace kb::analysis
