#include "analysis/planner/plan_runner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/gas/one_mix.h"
#include "analysis/planner/plan_simulator.h"
#include "analysis/planner/stop_ladder.h"
#include "util/vector_state.h"

namespace kb::analysis {

namespace {

using model::DiveGasMixPtr;
using model::DivePlanBailoutBottle;
using model::DivePlanGas;
using model::DivePlanMode;
using model::DivePlanSegment;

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
    // A keystroke runs this right after the screen repainted: start from
    // clean vector registers, whatever the painting left (see the header).
    util::clearUpperVectorState();
    // The planner shows no result for such a plan; there is no gas to clamp to.
    if (in.gases.empty() || in.segments.empty())
        return std::nullopt;
    const bool cc = in.mode == DivePlanMode::cc;

    std::vector<DivePlanSegment> segments = in.segments;
    for (DivePlanSegment& s : segments)
        s.gasMixIndex = clampGasIndex(s.gasMixIndex, in.gases.size());

    const GradientFactors gf{.low = in.gfLow, .high = in.gfHigh};
    const PlanClimbRules climbs{.slowAscentRate = in.slowAscentRate,
                                .gf = gf,
                                .lastStopDepthMeters = in.lastStopDepthMeters,
                                .decoSetpoint = in.decoSetpoint,
                                .decoSwitchDepthMeters = in.decoSwitchDepthMeters};
    const PlanSimulatorOutput bottom = simulatePlan(in.fastAscentRate, in.descentRate, in.gases, in.mode, segments,
                                                    in.ascentSetpoint, in.bottomSetpoint, climbs);

    // Closed circuit: the loop keeps breathing the last segment's diluent.
    // Its index is read as the diver typed it, so one outside the list means
    // the first gas rather than the clamped one. Open circuit: each mix once.
    std::vector<DiveGasMixPtr> ascentGases;
    if (cc) {
        const int typed = in.segments.back().gasMixIndex;
        const bool inList = typed >= 0 && static_cast<std::size_t>(typed) < in.gases.size();
        const DivePlanGas& g = in.gases[inList ? static_cast<std::size_t>(typed) : 0];
        ascentGases.push_back(model::makeGasMix(g.o2, g.he, g.dil));
    } else {
        ascentGases = openCircuitAscentGases(in.gases);
    }

    // The diver ascends from where the bottom phase leaves them: the last
    // segment's depth, not the deepest one, or the ascent would first dive
    // back down. The final ascent is the last climb, judged as every climb.
    const double startM = bottom.legs.empty() ? 0.0 : bottom.legs.back().toDepthM;
    DecoPlanOptions options = climbDecoOptions(in.mode, climbs, in.bottomSetpoint);
    // The gradient factor line stays where the dive's first stop put it.
    options.firstStopMeters = bottom.firstStopM;
    // With no stop the diver climbs on the gas already breathed: the gas the
    // last segment selected, a switch of 0 minutes included (closed circuit:
    // the loop's diluent at the setpoint of such a leg).
    const DiveGasMixPtr breathed = cc
        ? ascentGases.front()
        : ascentEntryOf(ascentGases, in.gases[static_cast<std::size_t>(segments.back().gasMixIndex)]);
    const double breathedSetpoint = cc ? finalAscentSetpoint(climbs, in.bottomSetpoint, startM / 2) : 0;
    const FlownAscent ascent = planAscent(
        AscentRates{.fast = in.fastAscentRate, .slow = in.slowAscentRate}, ascentGases, gf, bottom.tissues, startM,
        options, LegFlight{.rateMPerMin = in.slowAscentRate, .gas = breathed, .setpointBar = breathedSetpoint});
    const std::vector<DecoStep>& steps = ascent.ascent.steps;

    const LegLitres legLitres(in.mode, in.ocSac);
    PlanResult result;
    // A planned final ascent is decompression, and so is a climb between
    // segments that could not be flown straight up, whether or not its
    // planned ascent waits on the way.
    result.decompressionRequired = bottom.climbDecompresses || !ascent.straight;
    result.firstStopM = ascent.ascent.firstStopM;
    result.ascentLegs.reserve(steps.size());
    for (const DecoStep& step : steps) {
        AscentStop leg;
        leg.fromDepthM = step.fromDepthM;
        leg.toDepthM = step.toDepthM;
        leg.duration = step.duration;
        leg.gas = step.gas;
        leg.litres = legLitres(leg);
        if (cc)
            leg.setpointBar = finalAscentSetpoint(climbs, in.bottomSetpoint, meanDepthOf(leg));
        result.ascentLegs.push_back(std::move(leg));
    }

    result.bottomLegs = bottom.legs;
    for (AscentStop& leg : result.bottomLegs)
        leg.litres = legLitres(leg);

    result.bailoutSac = SacRates{.bottom = in.bailoutSacBottom, .deco = in.bailoutSacDeco};
    // The worst case from the deepest depth: the plan's later stops must not
    // make the tissues of a loop failure at depth look cleaner than they were.
    result.bailout = planRunBailout(in, bottom.maxDepthM, bottom.worstSegmentEndTissues);
    result.bailoutAfterLegs = bottom.legsToDeepestEnd;

    double ascentCns = 0;
    double ascentOtu = 0;
    double ascentDensity = 0;
    std::chrono::seconds ascentTime{0};
    for (const AscentStop& leg : result.ascentLegs) {
        // The densest moment of a leg is its deepest end, where a ladder row
        // of a stop or a gas switch also reads it.
        ascentDensity = std::max(ascentDensity, densityAtDeeperEnd(leg));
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
    result.maxDensityGPerL = std::max(bottom.maxDensityGPerL, ascentDensity);
    return result;
}

double densestBreathGPerL(const PlanResult& result)
{
    // Read as the plan's ladder reads it, so that the figure is on a row.
    std::vector<AscentStop> legs = result.bottomLegs;
    legs.insert(legs.end(), result.ascentLegs.begin(), result.ascentLegs.end());
    return ladderDensestGPerL(shareEqualGases(std::move(legs)));
}

BailoutResult planRunBailout(const PlanRunInputs& in, double depthM, const TissueState& tissues)
{
    if (in.gases.empty())
        throw std::invalid_argument("a bailout needs the plan's gases");
    // Bottles of one mix are one gas to the diver, who breathes them in
    // turn: they pool their litres. As two gases the ascent would breathe
    // only the first and report it short beside an untouched twin.
    std::vector<DiveGasMixPtr> carried;
    GasKeyedMap<double> available;
    for (const DivePlanBailoutBottle& b : in.bailoutBottles) {
        const DivePlanGas& g = in.gases[static_cast<std::size_t>(clampGasIndex(b.gasMixIndex, in.gases.size()))];
        const double litres = b.capacityL * b.pressureBar;
        if (const DiveGasMixPtr* same = entryOfMix(carried, model::DiveGasMix{g.o2, g.he, g.dil})) {
            available.valueFor(*same) += litres;
            continue;
        }
        DiveGasMixPtr gas = model::makeGasMix(g.o2, g.he, g.dil);
        available.set(gas, litres);
        carried.push_back(std::move(gas));
    }
    const DivePlanGas& first = in.gases.front();
    return planBailout(AscentRates{.fast = in.ascentRate, .slow = in.ascentRate}, in.tankCatalogue,
                       GradientFactors{.low = in.gfLow, .high = in.gfHigh}, false, depthM, depthM,
                       model::makeGasMix(first.o2, first.he, first.dil),
                       SacRates{.bottom = in.bailoutSacBottom, .deco = in.bailoutSacDeco}, tissues, carried,
                       available);
}

std::optional<std::chrono::seconds> surfacesBeforeTheEnd(const PlanResult& result)
{
    // The final ascent ends the dive, so only the bottom phase can surface
    // early; a plan that starts with time at the surface has not dived yet.
    std::chrono::seconds runTime{0};
    bool underWater = false;
    std::optional<std::chrono::seconds> surfaced;
    for (const AscentStop& leg : result.bottomLegs) {
        runTime += leg.duration;
        if (leg.toDepthM > 0) {
            if (surfaced)
                return surfaced;
            underWater = true;
        } else if (underWater && !surfaced) {
            surfaced = runTime;
        }
    }
    return std::nullopt;
}

} // namespace kb::analysis
