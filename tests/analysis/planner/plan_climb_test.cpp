// A plan never climbs past its ceiling and never waits where the diver did
// not ask to: every leg of many generated multi-level plans is replayed
// through the tissue model and checked against the ceiling of the rule the
// planner's first-stop search uses, every climb between levels is compared
// with the final ascent of the same plan cut at the level it leaves, and the
// plans a diver typed that used to skip their stops or wait for hours keep
// the stops of the same dive and nothing more.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/bailout/team_carry.h"
#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/inspired_gas.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/planner/plan_runner.h"
#include "analysis/planner/plan_simulator.h"
#include "analysis/planner/stop_ladder.h"
#include "analysis/series/breathing_gas_series.h"

namespace plan_climb_test {

using kb::analysis::AscentStop;
using kb::analysis::GradientFactorRamp;
using kb::analysis::PlanResult;
using kb::analysis::PlanRunInputs;
using kb::analysis::TissueState;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
using std::chrono::seconds;

constexpr double kTolM = 1e-6;

std::vector<AscentStop> allLegs(const PlanResult& r)
{
    std::vector<AscentStop> legs = r.bottomLegs;
    legs.insert(legs.end(), r.ascentLegs.begin(), r.ascentLegs.end());
    return legs;
}

bool isStop(const AscentStop& leg) { return leg.fromDepthM == leg.toDepthM && leg.duration.count() > 0; }

/// Whole seconds for `metres` at `rate` m/min, halves away from zero.
seconds travel(double metres, int rate) { return seconds(std::llround(metres / rate * 60)); }

/// A climb from one timed segment to a shallower one: the legs between them.
struct Climb {
    double fromM = 0;
    double toM = 0;
    std::size_t firstLeg = 0; ///< index into the bottom legs
    std::size_t endLeg = 0; ///< one past the last climb leg: the segment's own leg
    /// The segments of the plan cut at the level the climb leaves: up to that
    /// level and the gas switches after it.
    std::size_t cutSegments = 0;
    int gasIndex = 0; ///< the gas breathed when the climb starts
};

/// How the planner loads a leg: the bottom phase (descent, transits down and
/// the time at each level) with no water vapour and the loop of the diluent,
/// every climb and the final ascent as the ascent planner loads its legs.
enum class Loading { bottom, ascent };

struct ReadPlan {
    std::vector<Climb> climbs;
    std::vector<Loading> loading; ///< one per leg of allLegs
    /// Per leg of allLegs: a climb or an ascent leg (where the gradient factor
    /// line can be anchored), or a level just reached by a climb.
    std::vector<bool> anchorable;
    /// One past the last timed segment's own leg; short of the bottom legs
    /// when a segment has none.
    std::size_t segmentsEnd = 0;
};

/// Splits the bottom legs by the typed segments: a segment's own leg is the
/// first level leg at its depth with its minutes after the previous one.
ReadPlan readPlan(const PlanRunInputs& in, const PlanResult& r)
{
    ReadPlan plan;
    const std::size_t all = r.bottomLegs.size() + r.ascentLegs.size();
    plan.loading.assign(all, Loading::ascent);
    plan.anchorable.assign(all, true);
    std::size_t k = 1;
    plan.loading[0] = Loading::bottom;
    plan.anchorable[0] = false;
    double h = in.segments.front().depthMeters;
    int gas = in.segments.front().gasMixIndex;
    for (std::size_t idx = 0; idx < in.segments.size(); ++idx) {
        const DivePlanSegment& s = in.segments[idx];
        if (s.durationMinutes == 0) {
            gas = s.gasMixIndex;
            continue;
        }
        const double u = s.depthMeters;
        const std::size_t start = k;
        while (k < r.bottomLegs.size() &&
               !(r.bottomLegs[k].fromDepthM == u && r.bottomLegs[k].toDepthM == u &&
                 r.bottomLegs[k].duration == std::chrono::minutes(s.durationMinutes)))
            ++k;
        if (k == r.bottomLegs.size())
            return plan;
        const bool climbed = u < h;
        if (climbed)
            plan.climbs.push_back({h, u, start, k, idx, gas});
        for (std::size_t j = start; j < k; ++j) {
            plan.loading[j] = climbed ? Loading::ascent : Loading::bottom;
            plan.anchorable[j] = climbed;
        }
        plan.loading[k] = Loading::bottom;
        plan.anchorable[k] = climbed;
        ++k;
        plan.segmentsEnd = k;
        h = u;
        gas = s.gasMixIndex;
    }
    return plan;
}

/// Loads one leg at its mean depth as the planner loaded it.
void replay(TissueState& state, const AscentStop& leg, Loading loading)
{
    const double depth = (leg.fromDepthM + leg.toDepthM) / 2;
    const double ambient = depth / 10 + kb::analysis::kPlannerSurfaceBar;
    kb::analysis::InspiredInertGas inspired;
    if (loading == Loading::ascent) {
        inspired = kb::analysis::inspiredInertGas(ambient - kb::analysis::kWaterVapourBar, leg.gas->o2, leg.gas->he,
                                                  leg.setpointBar.value_or(0));
    } else if (leg.setpointBar) {
        const kb::analysis::LoopGasFractions loop =
            kb::analysis::loopGasAt(*leg.gas, depth, *leg.setpointBar, kb::analysis::kPlannerSurfaceBar);
        inspired = {loop.n2Fraction * ambient, loop.heFraction * ambient};
    } else {
        inspired = {(1 - leg.gas->o2 / 100.0 - leg.gas->he / 100.0) * ambient, leg.gas->he / 100.0 * ambient};
    }
    kb::analysis::LoadingStep(static_cast<double>(leg.duration.count())).applyInPlace(state, inspired);
}

/// The legs of a plan replayed through the tissue model as the planner
/// loaded them, each climb judged at its end by the rule of the planner's
/// first-stop search: GF low until the dive has made its first stop, then the
/// line from GF low there to GF high at the last stop depth.
class CeilingReplay {
public:
    CeilingReplay(const PlanRunInputs& in, const PlanResult& r, const ReadPlan& plan)
        : m_in(in)
        , m_r(r)
        , m_plan(plan)
        , m_legs(allLegs(r))
    {
        m_state.n2.fill(kb::analysis::kPlanStartN2Bar);
        m_state.he.fill(0);
    }

    [[nodiscard]] double factorAt(double depthM) const
    {
        if (!m_anchored)
            return m_in.gfLow / 100.0;
        return GradientFactorRamp{*m_r.firstStopM, m_in.lastStopDepthMeters, m_in.gfLow, m_in.gfHigh}.at(depthM);
    }

    [[nodiscard]] const TissueState& state() const { return m_state; }

    /// Replays leg `i` of allLegs; a climb that ends above the ceiling of the
    /// first-stop rule, or above the GF-high ceiling, is a fault.
    std::optional<std::string> replayLeg(std::size_t i)
    {
        const AscentStop& leg = m_legs[i];
        // The line holds from the first stop on: the first climb or ascent
        // leg that waits at or leaves its depth, or the level a climb
        // reached there.
        m_anchored = m_anchored ||
            (m_plan.anchorable[i] && m_r.firstStopM && leg.fromDepthM == *m_r.firstStopM &&
             leg.toDepthM <= leg.fromDepthM);
        replay(m_state, leg, m_plan.loading[i]);
        if (!(leg.toDepthM < leg.fromDepthM))
            return std::nullopt;
        const std::string where = "leg " + std::to_string(i) + " " + std::to_string(leg.fromDepthM) + " -> " +
            std::to_string(leg.toDepthM) + " m";
        const double to = std::max(leg.toDepthM, 0.0);
        const double ceiling = kb::analysis::gfCeilingMeters(m_state, factorAt(to));
        if (ceiling > to + kTolM)
            return where + " ends above its ceiling, " + std::to_string(ceiling) + " m";
        const double highCeiling = kb::analysis::gfCeilingMeters(m_state, m_in.gfHigh / 100.0);
        if (highCeiling > to + kTolM)
            return where + " ends above its GF-high ceiling, " + std::to_string(highCeiling) + " m";
        return std::nullopt;
    }

private:
    const PlanRunInputs& m_in;
    const PlanResult& m_r;
    const ReadPlan& m_plan;
    std::vector<AscentStop> m_legs;
    TissueState m_state;
    bool m_anchored = false;
};

/// No climb ends above its ceiling. Returns the first fault, or none.
std::optional<std::string> ceilingFault(const PlanRunInputs& in, const PlanResult& r, const ReadPlan& plan)
{
    CeilingReplay walk(in, r, plan);
    for (std::size_t i = 0; i < r.bottomLegs.size() + r.ascentLegs.size(); ++i) {
        if (std::optional<std::string> fault = walk.replayLeg(i))
            return fault;
    }
    return std::nullopt;
}

/// The final ascent as the one leg the diver flies when no stop is needed:
/// from where the bottom phase ends to the surface at the slow rate on the gas
/// breathed, in closed circuit the last segment's diluent at the setpoint an
/// ascent leg of that mean depth carries.
AscentStop straightFinalLeg(const PlanRunInputs& in, const PlanResult& r)
{
    AscentStop leg;
    leg.fromDepthM = r.bottomLegs.back().toDepthM;
    leg.toDepthM = 0;
    leg.duration = travel(leg.fromDepthM, in.slowAscentRate);
    // The gas the last segment selects, a switch of 0 minutes included.
    const int last = std::clamp(in.segments.back().gasMixIndex, 0, static_cast<int>(in.gases.size()) - 1);
    const DivePlanGas& selected = in.gases[static_cast<std::size_t>(last)];
    leg.gas = kb::model::makeGasMix(selected.o2, selected.he, selected.dil);
    if (in.mode == DivePlanMode::cc) {
        const DivePlanGas& diluent = in.gases[static_cast<std::size_t>(in.segments.back().gasMixIndex)];
        leg.gas = kb::model::makeGasMix(diluent.o2, diluent.he, diluent.dil);
        const bool belowSwitch = in.decoSwitchDepthMeters > 0 && leg.fromDepthM / 2 > in.decoSwitchDepthMeters;
        leg.setpointBar = belowSwitch ? in.bottomSetpoint : in.decoSetpoint;
    }
    return leg;
}

bool sameLeg(const AscentStop& a, const AscentStop& b)
{
    return a.fromDepthM == b.fromDepthM && a.toDepthM == b.toDepthM && a.duration == b.duration &&
        a.gas->o2 == b.gas->o2 && a.gas->he == b.gas->he && a.setpointBar == b.setpointBar;
}

/// Whether the straight final leg, flown from the tissues the bottom phase
/// ends with, ends above the ceiling of the first-stop rule at the surface:
/// GF low unless a climb of the bottom phase made the dive's first stop.
bool straightFinalLegFails(const PlanRunInputs& in, const PlanResult& r)
{
    TissueState state;
    state.n2.fill(kb::analysis::kPlanStartN2Bar);
    state.he.fill(0);
    const ReadPlan plan = readPlan(in, r);
    for (std::size_t i = 0; i < r.bottomLegs.size(); ++i)
        replay(state, r.bottomLegs[i], plan.loading[i]);
    replay(state, straightFinalLeg(in, r), Loading::ascent);
    const std::optional<double> anchor =
        kb::analysis::simulatePlan(in.fastAscentRate, in.descentRate, in.gases, in.mode, in.segments, in.ascentSetpoint,
                                   in.bottomSetpoint,
                                   {in.slowAscentRate,
                                    {in.gfLow, in.gfHigh},
                                    in.lastStopDepthMeters,
                                    in.decoSetpoint,
                                    in.decoSwitchDepthMeters})
            .firstStopM;
    const double factor =
        anchor ? GradientFactorRamp{*anchor, in.lastStopDepthMeters, in.gfLow, in.gfHigh}.at(0) : in.gfLow / 100.0;
    return kb::analysis::gfCeilingMeters(state, factor) > kTolM;
}

/// ppO2 (bar) of `gas` breathed open circuit at `depthM`, as the planner
/// screens work it out: depth / 10 + 1.013 bar.
double openCircuitPpo2(const kb::model::DiveGasMix& gas, double depthM)
{
    return gas.o2 / 100.0 * (std::max(depthM, 0.0) / 10 + kb::analysis::kPlannerSurfaceBar);
}

constexpr double kHypoxicBelowBar = 0.16;
/// The taught switch depths read up to 1.62 bar at depth / 10 + 1.013 bar
/// (oxygen at 6 m 1.61, Tx35/25 at 36 m 1.61, EAN40 at 30 m 1.61): they count
/// as 1.6 bar, as the diver's tables count them.
constexpr double kTaughtHighestBar = 1.62;
constexpr double kHighestBar = 1.6;
constexpr int kDeepestSwitchM = 90;

/// Whether open-circuit `gas` is too rich to breathe at `depthM`: deeper than
/// the depth the ascent's gas choice breathes it from, or, for a lean mix
/// deeper than the table's deepest switch (90 m), over 1.6 bar.
bool tooRichAt(const kb::model::DiveGasMix& gas, double depthM)
{
    const double ppo2 = openCircuitPpo2(gas, depthM);
    const std::optional<int> switchDepth = kb::analysis::standardSwitchDepth(gas);
    if (!switchDepth || ppo2 > kTaughtHighestBar)
        return true;
    if (*switchDepth >= kDeepestSwitchM && depthM > kDeepestSwitchM)
        return ppo2 > kHighestBar;
    return depthM > *switchDepth + kTolM;
}

bool usableAt(const kb::model::DiveGasMix& gas, double depthM)
{
    return !tooRichAt(gas, depthM) && !(openCircuitPpo2(gas, depthM) < kHypoxicBelowBar);
}

std::string gasName(const kb::model::DiveGasMix& gas) { return std::to_string(gas.o2) + "/" + std::to_string(gas.he); }

/// How a leg is judged: a straight leg against every gas within its limits
/// at the end it fails (a planned ascent switches on the way), a step of a
/// planned ascent (a metre, the way between two stops, a stop) against every
/// gas within its limits at both of its ends (a carried set may leave a few
/// metres where no gas is: Tx8/80 is hypoxic above 9.9 m, EAN80 too rich
/// below 9 m, so the planned ascent reaches 9 m on Tx8/80 and switches there).
enum class Judged { straight, step };

/// The first leg of `legs[from, to)` breathed open circuit outside its
/// limits while one of `carried` is within them there: below 0.16 bar at its
/// shallow end, or too rich at its deep end. None when every leg is within
/// them.
std::optional<std::string> gasLimitFault(const std::vector<AscentStop>& legs, std::size_t from, std::size_t to,
                                         const std::vector<kb::model::DiveGasMixPtr>& carried, const std::string& what,
                                         Judged judged)
{
    for (std::size_t k = from; k < to; ++k) {
        const AscentStop& leg = legs[k];
        if (leg.setpointBar && *leg.setpointBar > 0.1)
            continue;
        const double shallow = std::min(leg.fromDepthM, leg.toDepthM);
        const double deep = std::max(leg.fromDepthM, leg.toDepthM);
        const auto breathable = [&](const kb::model::DiveGasMix& g) {
            return !(openCircuitPpo2(g, shallow) < kHypoxicBelowBar);
        };
        const auto withinHigh = [&](const kb::model::DiveGasMix& g) { return !tooRichAt(g, deep); };
        const bool hypoxic = !breathable(*leg.gas);
        const bool rich = !withinHigh(*leg.gas);
        if (!hypoxic && !rich)
            continue;
        const auto better = std::find_if(carried.begin(), carried.end(), [&](const kb::model::DiveGasMixPtr& g) {
            if (!g)
                return false;
            if (judged == Judged::step)
                return breathable(*g) && withinHigh(*g);
            return hypoxic ? breathable(*g) : usableAt(*g, deep);
        });
        if (better == carried.end())
            continue;
        const double depth = hypoxic ? shallow : deep;
        return what + " leg " + std::to_string(k) + " " + std::to_string(leg.fromDepthM) + " -> " +
            std::to_string(leg.toDepthM) + " m breathes " + gasName(*leg.gas) + " at " +
            std::to_string(openCircuitPpo2(*leg.gas, depth)) + " bar where it " + (hypoxic ? "ends" : "starts") +
            " while " + gasName(**better) + " is carried";
    }
    return std::nullopt;
}

/// The plan's gases as the ascent planner sees them.
std::vector<kb::model::DiveGasMixPtr> planGases(const PlanRunInputs& in)
{
    std::vector<kb::model::DiveGasMixPtr> gases;
    for (const DivePlanGas& g : in.gases)
        gases.push_back(kb::model::makeGasMix(g.o2, g.he, g.dil));
    return gases;
}

/// No climb, final ascent or bailout leg is breathed open circuit outside its
/// limits at either end while the plan (the bailout: its gases) carries a
/// gas within them there. `straightClimbs` tells which climbs are their one
/// straight leg.
std::optional<std::string> gasLimitFault(const PlanRunInputs& in, const PlanResult& r, const ReadPlan& plan,
                                         const std::vector<bool>& straightClimbs)
{
    const std::vector<kb::model::DiveGasMixPtr> gases = planGases(in);
    for (std::size_t i = 0; i < plan.climbs.size(); ++i) {
        const Climb& c = plan.climbs[i];
        const Judged judged = straightClimbs[i] ? Judged::straight : Judged::step;
        if (auto fault = gasLimitFault(r.bottomLegs, c.firstLeg, c.endLeg, gases, "climb", judged))
            return fault;
    }
    const Judged finalJudged = r.ascentLegs.size() == 1 ? Judged::straight : Judged::step;
    if (auto fault = gasLimitFault(r.ascentLegs, 0, r.ascentLegs.size(), gases, "final ascent", finalJudged))
        return fault;
    std::vector<kb::model::DiveGasMixPtr> bailoutGases;
    for (const auto& [gas, usage] : r.bailout.usage)
        bailoutGases.push_back(gas);
    const Judged bailoutJudged = r.bailout.stops.size() == 1 ? Judged::straight : Judged::step;
    return gasLimitFault(r.bailout.stops, 0, r.bailout.stops.size(), bailoutGases, "bailout", bailoutJudged);
}

/// Whether the straight final leg is breathed outside its gas's limits at
/// either end while the plan carries a gas within them there.
bool straightFinalLegOutsideLimits(const PlanRunInputs& in, const PlanResult& r)
{
    const std::vector<AscentStop> leg{straightFinalLeg(in, r)};
    return gasLimitFault(leg, 0, 1, planGases(in), "", Judged::straight).has_value();
}

std::string describeInputs(const PlanRunInputs& in)
{
    std::string text = in.mode == DivePlanMode::cc ? "cc" : "oc";
    text += " gf " + std::to_string(in.gfLow) + "/" + std::to_string(in.gfHigh) + " rates " +
        std::to_string(in.fastAscentRate) + "/" + std::to_string(in.slowAscentRate) + " last " +
        std::to_string(in.lastStopDepthMeters) + " switch " + std::to_string(in.decoSwitchDepthMeters) + "\n gases";
    for (const DivePlanGas& g : in.gases)
        text += " " + std::to_string(g.o2) + "/" + std::to_string(g.he);
    text += "\n segments";
    for (const DivePlanSegment& s : in.segments)
        text += " " + std::to_string(s.depthMeters) + "m/" + std::to_string(s.durationMinutes) + "min/g" +
            std::to_string(s.gasMixIndex);
    return text;
}

std::string describeLegs(const std::vector<AscentStop>& legs)
{
    std::string text;
    for (const AscentStop& l : legs)
        text += " [" + std::to_string(l.fromDepthM) + ">" + std::to_string(l.toDepthM) + " " +
            std::to_string(l.duration.count()) + "s " + std::to_string(l.gas->o2) + "/" + std::to_string(l.gas->he) +
            (l.setpointBar ? " sp" + std::to_string(*l.setpointBar) : std::string()) + "]";
    return text;
}

std::string describe(const PlanRunInputs& in, const PlanResult& r)
{
    return describeInputs(in) + "\n legs" + describeLegs(allLegs(r)) + "\n bailout" + describeLegs(r.bailout.stops);
}

/// A climb's stops against those of the final ascent of the plan cut at the
/// level the climb leaves, deeper than where the climb ends: the same stops,
/// the last of which may be shorter (or gone), as it clears the way only to
/// the shallower level. Anything else is a wait the diver did not type.
std::optional<std::string> climbStopFault(const PlanRunInputs& in, const PlanResult& r, const Climb& c)
{
    PlanRunInputs cut = in;
    cut.segments.assign(in.segments.begin(), in.segments.begin() + static_cast<std::ptrdiff_t>(c.cutSegments));
    const std::optional<PlanResult> whole = kb::analysis::runPlan(cut);
    if (!whole)
        return "the cut plan has no result";
    // A minute's gas switch is no stop: a climb flown straight up on the gas
    // breathed does not switch on the way.
    const auto waits = [&](const std::vector<AscentStop>& legs, std::size_t from, std::size_t to,
                           kb::model::DiveGasMixPtr gas) {
        std::vector<AscentStop> out;
        for (std::size_t j = from; j < to; ++j) {
            const AscentStop& leg = legs[j];
            const bool switched = leg.gas->o2 != gas->o2 || leg.gas->he != gas->he;
            if (leg.fromDepthM == leg.toDepthM && leg.fromDepthM > c.toM && !(switched && leg.duration == seconds(60)))
                out.push_back(leg);
            gas = leg.gas;
        }
        return out;
    };
    const std::vector<AscentStop> expected =
        waits(whole->ascentLegs, 0, whole->ascentLegs.size(), whole->bottomLegs.back().gas);
    const std::vector<AscentStop> stops = waits(r.bottomLegs, c.firstLeg, c.endLeg, r.bottomLegs[c.firstLeg - 1].gas);
    const std::string climb = "climb " + std::to_string(c.fromM) + " -> " + std::to_string(c.toM) + " m: ";
    if (stops.size() > expected.size() || stops.size() + 1 < expected.size())
        return climb + std::to_string(stops.size()) + " stops, the same ascent has " +
            std::to_string(expected.size()) + "\n cut plan " + describe(cut, *whole);
    for (std::size_t k = 0; k < stops.size(); ++k) {
        const bool last = k + 1 == expected.size();
        const AscentStop& a = stops[k];
        const AscentStop& b = expected[k];
        if (a.fromDepthM != b.fromDepthM || a.gas->o2 != b.gas->o2 || a.gas->he != b.gas->he ||
            (last ? a.duration > b.duration : a.duration != b.duration))
            return climb + "stop " + std::to_string(k) + " at " + std::to_string(a.fromDepthM) + " m for " +
                std::to_string(a.duration.count()) + " s, the same ascent's at " + std::to_string(b.fromDepthM) +
                " m for " + std::to_string(b.duration.count()) + " s\n cut plan " + describe(cut, *whole);
    }
    return std::nullopt;
}

/// Whether a climb is the one leg the diver flies when no stop is needed:
/// at the fast rate on the gas breathed, in closed circuit at the ascent
/// setpoint.
bool straightLeg(const PlanRunInputs& in, const PlanResult& r, const Climb& c)
{
    if (c.endLeg != c.firstLeg + 1)
        return false;
    const AscentStop& leg = r.bottomLegs[c.firstLeg];
    const DivePlanGas& gas = in.gases[static_cast<std::size_t>(c.gasIndex)];
    const bool setpointAsFlown =
        in.mode == DivePlanMode::cc ? leg.setpointBar == in.ascentSetpoint : !leg.setpointBar.has_value();
    return leg.duration == travel(c.fromM - c.toM, in.fastAscentRate) && leg.gas->o2 == gas.o2 &&
        leg.gas->he == gas.he && setpointAsFlown;
}

struct PlanCounts {
    int plans = 0;
    int straightClimbs = 0;
    int plannedClimbs = 0;
    int climbsWithStops = 0;
    int plannedFinalAscents = 0;
    /// Final ascents, climbs and bailouts planned where their straight leg
    /// would have ended on a hypoxic gas.
    int hypoxicLegsReplanned = 0;
    /// Final ascents and climbs planned where their straight leg would have
    /// started on a gas too rich for the depth it leaves.
    int richLegsReplanned = 0;
};

/// Every check of one plan; counts what its climbs were.
void checkPlan(const PlanRunInputs& in, PlanCounts& counts)
{
    const std::optional<PlanResult> r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    ++counts.plans;
    const ReadPlan plan = readPlan(in, *r);
    const std::vector<AscentStop> legs = allLegs(*r);
    ASSERT_FALSE(legs.empty());
    EXPECT_EQ(legs.back().toDepthM, 0) << "the plan ends at the surface\n" << describe(in, *r);
    // The legs join up and the run time counts every one of them.
    seconds total{0};
    for (std::size_t k = 0; k < legs.size(); ++k) {
        total += legs[k].duration;
        if (k > 0) {
            ASSERT_EQ(legs[k].fromDepthM, legs[k - 1].toDepthM) << "leg " << k << "\n" << describe(in, *r);
        }
    }
    EXPECT_EQ(total, r->runtime);

    // Every timed segment has its own leg, in order, and nothing follows the
    // last one but the final ascent.
    ASSERT_EQ(plan.segmentsEnd, r->bottomLegs.size()) << describe(in, *r);

    // The longest stop ends the wait whatever the ceiling: such a plan cannot
    // be kept under it by any ascent, and its ceilings are not checked.
    const bool endless = std::any_of(legs.begin(), legs.end(), [](const AscentStop& l) {
        return isStop(l) && l.duration >= std::chrono::minutes(600);
    });
    if (!endless) {
        const std::optional<std::string> fault = ceilingFault(in, *r, plan);
        ASSERT_FALSE(fault) << *fault << "\n" << describe(in, *r);
    }

    bool planned = false;
    bool stopAnywhere = std::any_of(r->ascentLegs.begin(), r->ascentLegs.end(), isStop);
    std::vector<bool> straightClimbs;
    for (const Climb& c : plan.climbs) {
        const std::optional<std::string> fault = climbStopFault(in, *r, c);
        ASSERT_FALSE(fault) << *fault << "\n plan " << describe(in, *r);
        const bool stops = std::any_of(r->bottomLegs.begin() + static_cast<std::ptrdiff_t>(c.firstLeg),
                                       r->bottomLegs.begin() + static_cast<std::ptrdiff_t>(c.endLeg), isStop);
        const bool straight = straightLeg(in, *r, c);
        straightClimbs.push_back(straight);
        planned = planned || !straight;
        stopAnywhere = stopAnywhere || stops;
        counts.straightClimbs += straight ? 1 : 0;
        counts.plannedClimbs += straight ? 0 : 1;
        counts.climbsWithStops += stops ? 1 : 0;
    }
    // The final ascent is its one straight leg unless that leg ends above its
    // ceiling or the ascent makes a stop; a plan that ends at the surface has
    // none.
    const bool finalStraight =
        r->ascentLegs.empty() || (r->ascentLegs.size() == 1 && sameLeg(r->ascentLegs[0], straightFinalLeg(in, *r)));
    if (!r->ascentLegs.empty()) {
        const bool fails = straightFinalLegFails(in, *r);
        const bool outside = straightFinalLegOutsideLimits(in, *r);
        const bool ascentStops = std::any_of(r->ascentLegs.begin(), r->ascentLegs.end(), isStop);
        EXPECT_TRUE(finalStraight ? !fails && !outside : fails || outside || ascentStops)
            << "the final ascent is " << (finalStraight ? "" : "not ") << "the straight leg, which "
            << (fails ? "ends above" : "ends under") << " its ceiling"
            << (outside ? " on a gas outside its limits" : "") << "\n"
            << describe(in, *r);
    }
    // Every leg the planner chose, the last one too, at both ends.
    const std::optional<std::string> outsideLimits = gasLimitFault(in, *r, plan, straightClimbs);
    EXPECT_FALSE(outsideLimits) << *outsideLimits << "\n" << describe(in, *r);
    counts.plannedFinalAscents += finalStraight ? 0 : 1;
    const bool oc = in.mode == DivePlanMode::oc;
    if (!finalStraight && !r->ascentLegs.empty() && oc) {
        const AscentStop leg = straightFinalLeg(in, *r);
        counts.hypoxicLegsReplanned += openCircuitPpo2(*leg.gas, 0) < kHypoxicBelowBar ? 1 : 0;
        counts.richLegsReplanned += tooRichAt(*leg.gas, leg.fromDepthM) ? 1 : 0;
    }
    for (const Climb& c : plan.climbs) {
        const DivePlanGas& g = in.gases[static_cast<std::size_t>(c.gasIndex)];
        const kb::model::DiveGasMix gas{g.o2, g.he, g.dil};
        if (!oc || straightLeg(in, *r, c))
            continue;
        counts.hypoxicLegsReplanned += openCircuitPpo2(gas, c.toM) < kHypoxicBelowBar ? 1 : 0;
        counts.richLegsReplanned += tooRichAt(gas, c.fromM) ? 1 : 0;
    }
    const std::vector<AscentStop>& bailout = r->bailout.stops;
    if (bailout.size() > 1 && openCircuitPpo2(*bailout.front().gas, 0) < kHypoxicBelowBar &&
        !(openCircuitPpo2(*bailout.back().gas, 0) < kHypoxicBelowBar))
        ++counts.hypoxicLegsReplanned;
    // Decompression is required exactly when a stop is planned somewhere or
    // a climb or the final ascent could not be flown straight up.
    EXPECT_EQ(r->decompressionRequired, stopAnywhere || planned || !finalStraight) << describe(in, *r);
}

PlanRunInputs defaults(DivePlanMode mode, std::vector<DivePlanGas> gases, std::vector<DivePlanSegment> segments)
{
    PlanRunInputs in;
    in.mode = mode;
    in.gases = std::move(gases);
    in.segments = std::move(segments);
    in.tankCatalogue = {{"AL80", 11.1, 232}};
    return in;
}

/// Plans of two to four levels: a first level of 15 to 90 m, later levels
/// anywhere from the surface to 10 m below the first (so both above and below
/// the ceiling of what came before), some only switching gas. Open circuit
/// carries one bottom gas and none to two deco gases; closed circuit one
/// diluent. Gradient factors, rates and last stop vary.
PlanRunInputs generatedPlan(std::mt19937& rng)
{
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const bool cc = pick(0, 1) == 1;
    std::vector<DivePlanGas> gases;
    if (cc) {
        static const DivePlanGas diluents[] = {{21, 0, true}, {21, 35, true}, {18, 45, true}, {10, 70, true}};
        gases.push_back(diluents[pick(0, 3)]);
    } else {
        static const DivePlanGas bottoms[] = {{21, 0, false}, {32, 0, false}, {21, 35, false}, {18, 45, false},
                                              {15, 55, false}};
        gases.push_back(bottoms[pick(0, 4)]);
        const int decoGases = pick(0, 2);
        // (Deep plans carry a deco gas below; see the first level.)
        if (decoGases >= 1)
            gases.push_back({50, 0, false});
        if (decoGases >= 2)
            gases.push_back({100, 0, false});
    }
    std::vector<DivePlanSegment> segments;
    const int first = pick(15, 90);
    // Without a richer gas a deep open-circuit plan may never clear its last
    // stop: after the longest stop the ascent goes on whatever the ceiling.
    if (!cc && first > 40 && gases.size() == 1)
        gases.push_back({50, 0, false});
    segments.push_back({static_cast<double>(first), pick(5, 35), 0, std::nullopt});
    const int more = pick(1, 3);
    for (int k = 0; k < more; ++k) {
        const int minutes = pick(0, 6) == 0 ? 0 : pick(1, 20);
        segments.push_back({static_cast<double>(pick(0, first + 10)), minutes, 0, std::nullopt});
    }
    PlanRunInputs in = defaults(cc ? DivePlanMode::cc : DivePlanMode::oc, gases, segments);
    in.gfLow = pick(10, 60);
    in.gfHigh = pick(std::max(in.gfLow, 70), 95);
    in.fastAscentRate = pick(9, 18);
    in.slowAscentRate = pick(3, 9);
    in.lastStopDepthMeters = pick(0, 1) == 0 ? 3 : 6;
    in.decoSwitchDepthMeters = pick(0, 1) == 0 ? 99 : 0;
    return in;
}

TEST(PlanClimbProperty, NoLegOfAGeneratedPlanPassesItsCeilingAndEveryPlanSurfaces)
{
    std::mt19937 rng(6813);
    PlanCounts counts;
    for (int n = 0; n < 240; ++n) {
        SCOPED_TRACE("plan " + std::to_string(n));
        checkPlan(generatedPlan(rng), counts);
        if (HasFatalFailure())
            return;
    }
    // The generator reaches every kind of climb.
    EXPECT_GT(counts.climbsWithStops, 20);
    EXPECT_GT(counts.straightClimbs, 20);
    EXPECT_GT(counts.plannedClimbs, counts.climbsWithStops);
}

/// The minutes at the one level of `level` after which it first requires
/// decompression, between 5 and 121.
int noStopLimit(PlanRunInputs level)
{
    int lo = 5;
    int hi = 121;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        level.segments.front().durationMinutes = mid;
        if (kb::analysis::runPlan(level)->decompressionRequired)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

/// The one level of `alone` for the minutes `offsets` from its no-stop limit,
/// each followed by one to three minutes at 0, 3 and 5 m.
void checkShallowLevelsAfter(const PlanRunInputs& alone, std::initializer_list<int> offsets, PlanCounts& counts)
{
    const int limit = noStopLimit(alone);
    for (const int offset : offsets) {
        const int minutes = limit + offset;
        if (minutes < 5)
            continue;
        for (const double level : {0.0, 3.0, 5.0}) {
            PlanRunInputs in = alone;
            in.segments.front().durationMinutes = minutes;
            in.segments.push_back({level, 1 + minutes % 3, 0, std::nullopt});
            SCOPED_TRACE(describeInputs(in));
            checkPlan(in, counts);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Air at one level, then a minute or more at 0, 3 or 5 m, with gradient
// factors whose low equals their high and with 95/100: the plans just inside
// the no-stop limit (where a climb once waited for hours at the level it
// left) and past it.
TEST(PlanClimbProperty, ShallowLevelsAfterNoStopAndDecoDepthsOnAir)
{
    const kb::analysis::GradientFactors pairs[] = {{50, 50}, {70, 70}, {85, 85}, {100, 100}, {95, 100}};
    PlanCounts counts;
    for (const kb::analysis::GradientFactors gf : pairs) {
        for (int depth = 9; depth <= 40; depth += 3) {
            PlanRunInputs alone =
                defaults(DivePlanMode::oc, {{21, 0, false}}, {{static_cast<double>(depth), 5, 0, std::nullopt}});
            alone.gfLow = gf.low;
            alone.gfHigh = gf.high;
            checkShallowLevelsAfter(alone, {-3, -2, -1, 0, 15}, counts);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(counts.straightClimbs, 100);
    EXPECT_GT(counts.plannedClimbs, 100);
}

// Closed circuit (and open circuit) at the settings' defaults, where the
// transit breathes the loop at the ascent setpoint while the final ascent
// plans at the deco setpoint: one level just inside or past its no-stop limit
// then a shallow one, and two to three levels, the later ones shallower.
TEST(PlanClimbProperty, ClimbsAtTheSettingsDefaults)
{
    PlanCounts corners;
    for (const DivePlanGas& diluent : {DivePlanGas{21, 35, true}, DivePlanGas{21, 0, true}}) {
        for (int depth = 15; depth <= 45; depth += 6) {
            checkShallowLevelsAfter(
                defaults(DivePlanMode::cc, {diluent}, {{static_cast<double>(depth), 5, 0, std::nullopt}}),
                {-2, -1, 0, 5}, corners);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(corners.plannedClimbs, 10);

    std::mt19937 rng(74);
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const DivePlanGas diluents[] = {{21, 35, true}, {18, 45, true}, {21, 0, true}};
    static const double shallow[] = {21, 15, 12, 9, 6, 5, 3, 0};
    PlanCounts counts;
    for (int n = 0; n < 160; ++n) {
        const bool cc = n % 4 != 0;
        std::vector<DivePlanGas> gases{cc ? diluents[pick(0, 2)] : DivePlanGas{21, 0, false}};
        if (!cc && pick(0, 1) == 1)
            gases.push_back({50, 0, false});
        const int first = pick(20, 60);
        std::vector<DivePlanSegment> segments{{static_cast<double>(first), pick(3, 25), 0, std::nullopt}};
        double last = first;
        for (int k = pick(1, 2); k > 0; --k) {
            const double next = std::min(last, shallow[pick(0, 7)]);
            segments.push_back({next, pick(1, 10), 0, std::nullopt});
            last = next;
        }
        SCOPED_TRACE("plan " + std::to_string(n));
        checkPlan(defaults(cc ? DivePlanMode::cc : DivePlanMode::oc, gases, segments), counts);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(counts.straightClimbs, 20);
    EXPECT_GT(counts.plannedClimbs, 20);
}

// One level around the no-stop limit, the commonest plan of all, where the
// final ascent is most often the one straight leg: 18 to 60 m for 3 to 30
// min, on air, air and EAN50, or air, EAN50 and oxygen, at GF 30/85, 70/85,
// 85/85, 95/100 and 100/100, the slow rate 9 or 3 m/min; and the closed
// circuit defaults on two diluents. No leg ends above its ceiling, and the
// final ascent is the straight leg exactly when that leg ends under it.
TEST(PlanClimbProperty, OneLevelAroundTheNoStopLimit)
{
    const kb::analysis::GradientFactors pairs[] = {{30, 85}, {70, 85}, {85, 85}, {95, 100}, {100, 100}};
    const std::vector<DivePlanGas> gasSets[] = {
        {{21, 0, false}},
        {{21, 0, false}, {50, 0, false}},
        {{21, 0, false}, {50, 0, false}, {100, 0, false}},
    };
    PlanCounts counts;
    for (int depth = 18; depth <= 60; depth += 6) {
        for (const int minutes : {3, 5, 8, 12, 17, 23, 30}) {
            const std::vector<DivePlanSegment> level{{static_cast<double>(depth), minutes, 0, std::nullopt}};
            for (const kb::analysis::GradientFactors gf : pairs) {
                for (const int slow : {9, 3}) {
                    for (const std::vector<DivePlanGas>& gases : gasSets) {
                        PlanRunInputs in = defaults(DivePlanMode::oc, gases, level);
                        in.gfLow = gf.low;
                        in.gfHigh = gf.high;
                        in.slowAscentRate = slow;
                        SCOPED_TRACE(describeInputs(in));
                        checkPlan(in, counts);
                        if (HasFatalFailure())
                            return;
                    }
                }
            }
            for (const DivePlanGas& diluent : {DivePlanGas{21, 35, true}, DivePlanGas{21, 0, true}}) {
                const PlanRunInputs in = defaults(DivePlanMode::cc, {diluent}, level);
                SCOPED_TRACE(describeInputs(in));
                checkPlan(in, counts);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    // The grid reaches both sides of the no-stop limit and the plans between,
    // whose straight leg alone would surface above the ceiling.
    const int straight = counts.plans - counts.plannedFinalAscents;
    EXPECT_GT(straight, 200);
    EXPECT_GT(counts.plannedFinalAscents, 200);
}

/// Air, GF 10/85, the settings' defaults otherwise.
PlanRunInputs airPlan(std::vector<DivePlanSegment> segments, std::vector<DivePlanGas> gases = {{21, 0, false}})
{
    PlanRunInputs in = defaults(DivePlanMode::oc, std::move(gases), std::move(segments));
    in.gfLow = 10;
    in.gfHigh = 85;
    return in;
}

std::vector<AscentStop> stopsOf(const std::vector<AscentStop>& legs)
{
    std::vector<AscentStop> stops;
    std::copy_if(legs.begin(), legs.end(), std::back_inserter(stops), isStop);
    return stops;
}

void expectSameStops(const std::vector<AscentStop>& a, const std::vector<AscentStop>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].fromDepthM, b[k].fromDepthM) << k;
        EXPECT_EQ(a[k].duration, b[k].duration) << a[k].fromDepthM << " m";
        EXPECT_EQ(a[k].gas->o2, b[k].gas->o2) << a[k].fromDepthM << " m";
    }
}

std::vector<AscentStop> deeperThan(const std::vector<AscentStop>& stops, double depthM)
{
    std::vector<AscentStop> deeper;
    std::copy_if(stops.begin(), stops.end(), std::back_inserter(deeper),
                 [depthM](const AscentStop& s) { return s.fromDepthM > depthM; });
    return deeper;
}

// The three plans a diver reported, against the same dive as one segment. The
// one-segment plan of 60 m for 20 min on air at GF 10/85 was found to stop
// first at 39 m and take 131 whole minutes; its stops are what the
// multi-level plans must keep.
TEST(PlanClimbTable, TypedShallowSegmentsKeepTheStopsOfTheSameDive)
{
    const auto single = kb::analysis::runPlan(airPlan({{60, 20, 0, std::nullopt}}));
    ASSERT_TRUE(single);
    ASSERT_TRUE(single->firstStopM);
    EXPECT_EQ(*single->firstStopM, 39);
    EXPECT_EQ(single->runtime.count() / 60, 131);
    const std::vector<AscentStop> singleStops = stopsOf(single->ascentLegs);
    ASSERT_FALSE(singleStops.empty());
    EXPECT_EQ(singleStops.front().fromDepthM, 39);

    {
        SCOPED_TRACE("60 m 20 min, then 1 min at 0 m");
        const auto r = kb::analysis::runPlan(airPlan({{60, 20, 0, std::nullopt}, {0, 1, 0, std::nullopt}}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->decompressionRequired);
        // The whole ascent happens before the surface segment, which ends the
        // plan: nothing is left to climb after it.
        EXPECT_TRUE(r->ascentLegs.empty());
        ASSERT_GE(r->bottomLegs.size(), 3u);
        const AscentStop& surface = r->bottomLegs.back();
        EXPECT_EQ(surface.fromDepthM, 0);
        EXPECT_EQ(surface.toDepthM, 0);
        EXPECT_EQ(surface.duration, std::chrono::seconds(60));
        // Climbing to the surface segment is the same ascent as the
        // one-segment plan's: the same stops, and one minute more in all.
        expectSameStops(stopsOf({r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1}), singleStops);
        EXPECT_EQ(r->runtime, single->runtime + std::chrono::seconds(60));
    }
    {
        SCOPED_TRACE("60 m 20 min, then 3 min at 5 m");
        const auto r = kb::analysis::runPlan(airPlan({{60, 20, 0, std::nullopt}, {5, 3, 0, std::nullopt}}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->decompressionRequired);
        ASSERT_TRUE(r->firstStopM);
        EXPECT_EQ(*r->firstStopM, 39);
        const std::vector<AscentStop> climbStops = stopsOf({r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1});
        // Every stop deeper than the last stop depth is the one-segment plan's.
        expectSameStops(deeperThan(climbStops, 6), deeperThan(singleStops, 6));
        // The 6 m stop only clears the way to 5 m, not to the surface.
        const auto six = [](const std::vector<AscentStop>& s) {
            return std::find_if(s.begin(), s.end(), [](const AscentStop& x) { return x.fromDepthM == 6; });
        };
        ASSERT_NE(six(climbStops), climbStops.end());
        EXPECT_LE(six(climbStops)->duration, six(singleStops)->duration);
        // The 5 m segment's own 3 minutes start at 5 m.
        EXPECT_EQ(r->bottomLegs.back().fromDepthM, 5);
        EXPECT_EQ(r->bottomLegs.back().duration, std::chrono::minutes(3));
        EXPECT_EQ((r->bottomLegs.end() - 2)->toDepthM, 5);
    }
    {
        SCOPED_TRACE("45 m 30 min air + EAN50, then 5 min at 6 m on EAN50");
        const std::vector<DivePlanGas> gases{{21, 0, false}, {50, 0, false}};
        const auto one = kb::analysis::runPlan(airPlan({{45, 30, 0, std::nullopt}}, gases));
        const auto r = kb::analysis::runPlan(airPlan({{45, 30, 0, std::nullopt}, {6, 5, 1, std::nullopt}}, gases));
        ASSERT_TRUE(one && r);
        EXPECT_TRUE(r->decompressionRequired);
        const std::vector<AscentStop> climbStops = stopsOf({r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1});
        ASSERT_FALSE(climbStops.empty());
        EXPECT_EQ(climbStops.front().fromDepthM, 30);
        expectSameStops(deeperThan(climbStops, 6), deeperThan(stopsOf(one->ascentLegs), 6));
        // Air to 21 m, EAN50 from there: the gas the final ascent breathes.
        for (const AscentStop& s : climbStops)
            EXPECT_EQ(s.gas->o2, s.fromDepthM > 21 ? 21 : 50) << s.fromDepthM << " m";
        for (const double depth : {30.0, 27.0, 21.0}) {
            EXPECT_TRUE(std::any_of(climbStops.begin(), climbStops.end(),
                                    [depth](const AscentStop& s) { return s.fromDepthM == depth; }))
                << depth << " m";
        }
    }
}

// A climb that needs no stop is one leg at 18 m/min and nothing more: the
// dive of one level with a minute at the surface after it is the dive of
// that level alone, whose ascent needs no stop, plus the minute. By hand:
// descent d at 18 m/min, the level, the climb d at 18 m/min, 60 s at the
// surface; alone, the ascent climbs d at 9 m/min.
TEST(PlanClimbTable, AClimbThatNeedsNoStopIsOneLegWithNoWait)
{
    const struct {
        const char* name;
        kb::analysis::GradientFactors gf;
        double depthM;
        int minutes;
        seconds travel; ///< d at 18 m/min
        seconds alone; ///< the run time of the level alone
    } cases[] = {
        // 100 s + 900 s + 200 s = 1200 s, 20 min.
        {"air 30 m 15 min, GF 95/100", {95, 100}, 30, 15, seconds(100), seconds(1200)},
        // 40 s + 6360 s + 80 s = 6480 s.
        {"air 12 m 106 min, GF 85/85", {85, 85}, 12, 106, seconds(40), seconds(6480)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRunInputs alone = defaults(DivePlanMode::oc, {{21, 0, false}}, {{c.depthM, c.minutes, 0, std::nullopt}});
        alone.gfLow = c.gf.low;
        alone.gfHigh = c.gf.high;
        PlanRunInputs in = alone;
        in.segments.push_back({0, 1, 0, std::nullopt});
        const auto one = kb::analysis::runPlan(alone);
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(one && r);
        EXPECT_FALSE(one->decompressionRequired);
        EXPECT_EQ(one->runtime, c.alone);

        EXPECT_FALSE(r->decompressionRequired) << describe(in, *r);
        EXPECT_TRUE(r->ascentLegs.empty());
        ASSERT_EQ(r->bottomLegs.size(), 4u) << describe(in, *r);
        const AscentStop& climb = r->bottomLegs[2];
        EXPECT_EQ(climb.fromDepthM, c.depthM);
        EXPECT_EQ(climb.toDepthM, 0);
        EXPECT_EQ(climb.duration, c.travel);
        EXPECT_EQ(r->bottomLegs[3].duration, seconds(60));
        EXPECT_EQ(r->runtime, c.alone - 2 * c.travel + c.travel + seconds(60));
    }
}

// The final ascent of one level near the no-stop limit, at the settings'
// rates (fast 18, slow 9 m/min, last stop 6 m). Worked out with a separate
// script of the tissue model and the ascent rules: the straight leg at 9
// m/min on the bottom gas surfaces above the ceiling of GF low (no stop
// made yet) by `straightAbove` metres, so the diver climbs 1 m at a time at
// 18 m/min (3 s a metre, switching gas as the ascent does) to 6 m, makes a
// stop of a minute at least there and climbs the last 6 m in 40 s. Where the
// straight leg ends under the ceiling it is the whole ascent.
TEST(PlanClimbTable, TheFinalAscentIsJudgedOnTheLegFlown)
{
    const std::vector<DivePlanGas> air{{21, 0, false}};
    const std::vector<DivePlanGas> airEan50Oxygen{{21, 0, false}, {50, 0, false}, {100, 0, false}};
    const struct {
        const char* name;
        std::vector<DivePlanGas> gases;
        kb::analysis::GradientFactors gf;
        double depthM;
        int minutes;
        double straightAbove; ///< m above the surface; 0 when under the ceiling
        bool decompression;
        seconds runtime;
        int sixMetreStopO2; ///< the gas of the minute at 6 m; 0 for none
        double switchToEan50M; ///< where the climb to 6 m switches; 0 for none
    } cases[] = {
        // 180 s descent and 3 min, 48 × 3 s, 60 s, 40 s.
        {"air GF 85/85 54 m 3 min", air, {85, 85}, 54, 3, 0.7432, true, seconds(604), 21, 0},
        // 200 s descent and 3 min, 54 × 3 s, 60 s, 40 s.
        {"air GF 100/100 60 m 3 min", air, {100, 100}, 60, 3, 0.7394, true, seconds(642), 21, 0},
        // 90 s and 3 min, 6 × 3 s on air, a minute to switch to EAN50 at
        // 21 m, 15 × 3 s, the minute at 6 m switching to oxygen, 40 s.
        {"air, EAN50, O2 GF 30/85 27 m 3 min", airEan50Oxygen, {30, 85}, 27, 3, 0.8555, true, seconds(493), 100, 21},
        // The search stops at 6 m, where GF 85 would allow the surface at
        // once; the diver still makes the stop the straight leg lacks: 60 s
        // descent and 10 min, 12 × 3 s, 60 s, 40 s.
        {"air GF 30/85 18 m 10 min", air, {30, 85}, 18, 10, 1.1007, true, seconds(796), 21, 0},
        // The straight leg, 340 s, 380 s and 160 s.
        {"air GF 85/85 51 m 3 min", air, {85, 85}, 51, 3, 0, false, seconds(690), 0, 0},
        {"air GF 100/100 57 m 3 min", air, {100, 100}, 57, 3, 0, false, seconds(750), 0, 0},
        {"air, EAN50, O2 GF 30/85 24 m 3 min", airEan50Oxygen, {30, 85}, 24, 3, 0, false, seconds(420), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRunInputs in = defaults(DivePlanMode::oc, c.gases, {{c.depthM, c.minutes, 0, std::nullopt}});
        in.gfLow = c.gf.low;
        in.gfHigh = c.gf.high;
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);

        // The leg a diver would fly with no stop, against the script's ceiling.
        TissueState state;
        state.n2.fill(kb::analysis::kPlanStartN2Bar);
        state.he.fill(0);
        for (const AscentStop& leg : r->bottomLegs)
            replay(state, leg, Loading::bottom);
        replay(state, straightFinalLeg(in, *r), Loading::ascent);
        EXPECT_NEAR(kb::analysis::gfCeilingMeters(state, c.gf.low / 100.0), c.straightAbove, 1e-3);

        EXPECT_EQ(r->decompressionRequired, c.decompression) << describe(in, *r);
        EXPECT_EQ(r->runtime, c.runtime) << describe(in, *r);
        const ReadPlan plan = readPlan(in, *r);
        EXPECT_FALSE(ceilingFault(in, *r, plan)) << *ceilingFault(in, *r, plan);
        PlanCounts counts;
        checkPlan(in, counts);

        ASSERT_FALSE(r->ascentLegs.empty());
        const AscentStop& last = r->ascentLegs.back();
        EXPECT_EQ(last.toDepthM, 0);
        if (!c.decompression) {
            ASSERT_EQ(r->ascentLegs.size(), 1u);
            EXPECT_TRUE(sameLeg(last, straightFinalLeg(in, *r)));
            continue;
        }
        EXPECT_EQ(last.fromDepthM, 6);
        EXPECT_EQ(last.duration, seconds(40));
        const auto levels = std::count_if(r->ascentLegs.begin(), r->ascentLegs.end(),
                                          [](const AscentStop& l) { return l.fromDepthM == l.toDepthM; });
        EXPECT_EQ(levels, (c.sixMetreStopO2 != 0 ? 1 : 0) + (c.switchToEan50M != 0 ? 1 : 0));
        for (const AscentStop& leg : r->ascentLegs) {
            if (leg.fromDepthM == leg.toDepthM) {
                const bool atSix = leg.fromDepthM == 6 && leg.gas->o2 == c.sixMetreStopO2;
                const bool switchToEan50 = leg.fromDepthM == c.switchToEan50M && leg.gas->o2 == 50;
                EXPECT_TRUE(atSix || switchToEan50) << leg.fromDepthM << " m";
                EXPECT_EQ(leg.duration, seconds(60));
            } else if (&leg != &last) {
                EXPECT_EQ(leg.fromDepthM - leg.toDepthM, 1);
                EXPECT_EQ(leg.duration, seconds(3));
            }
        }
    }
}

// A plan a diver typed, whose last level is a bounce: the straight leg at
// 7 m/min on air surfaced above the GF 95 ceiling.
TEST(PlanClimbTable, ABounceAtTheEndOfAMultiLevelPlanSurfacesUnderItsCeiling)
{
    PlanRunInputs in = defaults(DivePlanMode::oc, {{21, 0, false}, {50, 0, false}, {80, 0, false}, {100, 0, false}},
                                {{38, 13, 0, std::nullopt},
                                 {15, 12, 0, std::nullopt},
                                 {16, 10, 0, std::nullopt},
                                 {7, 8, 1, std::nullopt},
                                 {52, 1, 0, std::nullopt}});
    in.gfLow = 95;
    in.gfHigh = 100;
    in.slowAscentRate = 7;
    PlanCounts counts;
    checkPlan(in, counts);
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->decompressionRequired);
}

// On the loop a transit breathes the ascent setpoint (0.7 bar), leaner than
// the deco setpoint the final ascent plans with. Tx21/35 at 50 m for 5 min,
// then 5 min at 12 m: straight up at 0.7 bar the diver would reach 12 m
// under a GF 30 ceiling deeper than 12 m, where the same dive of one level
// makes its first stop. The climb is planned as that ascent instead, and the
// plan requires decompression.
TEST(PlanClimbTable, ALoopClimbJudgedOnTheSetpointItBreathes)
{
    PlanRunInputs alone = defaults(DivePlanMode::cc, {{21, 35, true}}, {{50, 5, 0, std::nullopt}});
    PlanRunInputs in = alone;
    in.segments.push_back({12, 5, 0, std::nullopt});
    const auto one = kb::analysis::runPlan(alone);
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(one && r);
    ASSERT_TRUE(one->firstStopM);
    EXPECT_EQ(*one->firstStopM, 12);
    const auto twelve = std::find_if(one->ascentLegs.begin(), one->ascentLegs.end(),
                                     [](const AscentStop& l) { return isStop(l) && l.fromDepthM == 12; });
    ASSERT_NE(twelve, one->ascentLegs.end());

    EXPECT_TRUE(r->decompressionRequired) << describe(in, *r);
    // The dive's first stop is still 12 m, where the 5 min level holds the
    // diver at least as long as the stop of the dive alone.
    ASSERT_TRUE(r->firstStopM) << describe(in, *r);
    EXPECT_EQ(*r->firstStopM, 12);
    EXPECT_LE(twelve->duration, std::chrono::minutes(5));
    // Not the one 127 s leg at 0.7 bar: the climb is the ascent of the dive
    // alone, 1 m at a time at the deco setpoint, up to the 12 m level.
    ASSERT_EQ(r->bottomLegs.size(), 2u + 38u + 1u) << describe(in, *r);
    for (auto leg = r->bottomLegs.begin() + 2; leg != r->bottomLegs.end() - 1; ++leg) {
        EXPECT_EQ(leg->fromDepthM - leg->toDepthM, 1);
        EXPECT_EQ(leg->duration, seconds(3));
        EXPECT_EQ(leg->setpointBar, 1.4);
    }
    EXPECT_EQ(r->bottomLegs.back().fromDepthM, 12);
    const ReadPlan plan = readPlan(in, *r);
    EXPECT_FALSE(ceilingFault(in, *r, plan)) << *ceilingFault(in, *r, plan);
}

TEST(PlanClimbTable, ASurfaceIntervalInsideADeepPlanDecompressesFirst)
{
    // 100 m 20 min, 80 m 10 min, 10 min at the surface, 60 m 10 min.
    PlanRunInputs in = airPlan({{100, 20, 0, std::nullopt},
                                {80, 10, 0, std::nullopt},
                                {0, 10, 2, std::nullopt},
                                {60, 10, 0, std::nullopt}},
                               {{10, 70, false}, {50, 0, false}, {100, 0, false}});
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->decompressionRequired);
    const std::vector<AscentStop> legs = r->bottomLegs;
    const auto surface = std::find_if(legs.begin(), legs.end(), [](const AscentStop& l) {
        return l.fromDepthM == 0 && l.toDepthM == 0 && l.duration == std::chrono::minutes(10);
    });
    ASSERT_NE(surface, legs.end());
    // Stops on the way to the surface interval, deepest first.
    const std::vector<AscentStop> before = stopsOf({legs.begin() + 4, surface});
    ASSERT_FALSE(before.empty());
    EXPECT_GT(before.front().fromDepthM, 30);
    const ReadPlan plan = readPlan(in, *r);
    EXPECT_FALSE(ceilingFault(in, *r, plan)) << *ceilingFault(in, *r, plan);
    EXPECT_EQ(r->ascentLegs.back().toDepthM, 0);
    // The diver is told when the plan first reaches the surface: when the
    // surface interval starts.
    std::chrono::seconds reached{0};
    for (auto leg = legs.begin(); leg != surface; ++leg)
        reached += leg->duration;
    EXPECT_EQ(kb::analysis::surfacesBeforeTheEnd(*r), reached);
}

// Only a plan that goes down again after reaching the surface surfaces
// before its end.
TEST(PlanClimbTable, PlansThatStayDownDoNotSurfaceBeforeTheEnd)
{
    const struct {
        const char* name;
        std::vector<DivePlanSegment> segments;
    } cases[] = {
        {"one level", {{40, 20, 0, std::nullopt}}},
        {"ends with time at the surface", {{60, 20, 0, std::nullopt}, {0, 1, 0, std::nullopt}}},
        {"starts with time at the surface", {{0, 5, 0, std::nullopt}, {30, 20, 0, std::nullopt}}},
        {"shallow but never at the surface", {{30, 20, 0, std::nullopt}, {1, 5, 0, std::nullopt}, {25, 10, 0, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = kb::analysis::runPlan(airPlan(c.segments));
        ASSERT_TRUE(r);
        EXPECT_EQ(kb::analysis::surfacesBeforeTheEnd(*r), std::nullopt);
    }
}

// Where the shallower level lies below the ceiling's first stop, the climb is
// one leg and the ascent starts from the shallower level.
TEST(PlanClimbTable, FortyThenTwentyKeepsItsLadder)
{
    PlanRunInputs in = defaults(DivePlanMode::oc, {{21, 0, false}, {50, 0, false}},
                                {{40, 25, 0, std::nullopt}, {20, 20, 0, std::nullopt}});
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->bottomLegs.size(), 4u);
    EXPECT_EQ(r->bottomLegs[2].fromDepthM, 40);
    EXPECT_EQ(r->bottomLegs[2].toDepthM, 20);
    EXPECT_EQ(r->bottomLegs[2].duration, std::chrono::seconds(67)); // 20 m at 18 m/min
    ASSERT_TRUE(r->firstStopM);
    EXPECT_LT(*r->firstStopM, 20);

    const std::vector<kb::analysis::ConsolidatedStopRow> rows =
        kb::analysis::consolidateLegs(kb::analysis::shareEqualGases(allLegs(*r)));
    const auto twenty = std::find_if(rows.begin(), rows.end(),
                                     [](const auto& row) { return row.isStop && row.depthM == 20; });
    ASSERT_NE(twenty, rows.end());
    for (auto it = twenty + 1; it != rows.end(); ++it)
        EXPECT_LT(it->depthM, 20) << "a row after the 20 m level";
    EXPECT_EQ(rows.back().depthM, 0);
}

// A loop failure at the deepest level comes before the stops a later, shallower
// level makes the plan do: they must not make the bailout look easier.
TEST(PlanClimbTable, BailoutIsNoEasierForTheStopsALaterLevelMakes)
{
    PlanRunInputs single = defaults(DivePlanMode::cc, {{21, 35, true}}, {{60, 20, 0, std::nullopt}});
    PlanRunInputs twoLevels = single;
    twoLevels.segments.push_back({5, 3, 0, std::nullopt});
    const auto one = kb::analysis::runPlan(single);
    const auto two = kb::analysis::runPlan(twoLevels);
    ASSERT_TRUE(one && two);
    EXPECT_GE(two->bailout.ascentDuration, one->bailout.ascentDuration);
    ASSERT_FALSE(two->bailout.stops.empty());
    EXPECT_EQ(two->bailout.stops.front().fromDepthM, 60);
    // It starts where the deepest level ends: after the descent and 60 m.
    EXPECT_EQ(two->bailoutAfterLegs, 2u);
}

// The densest breath of a plan may come on the way up: Tx10/70 at 100 m is
// light, air at the 66 m switch is not.
TEST(PlanTotals, DensityMaximumCoversTheAscentAndMatchesTheLadder)
{
    const PlanRunInputs in =
        defaults(DivePlanMode::oc, {{10, 70, false}, {21, 0, false}}, {{100, 20, 0, std::nullopt}});
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    const std::vector<AscentStop> legs = kb::analysis::shareEqualGases(allLegs(*r));
    double ladderMax = 0;
    for (const kb::analysis::ConsolidatedStopRow& row : kb::analysis::consolidateLegs(legs))
        ladderMax = std::max(ladderMax, kb::analysis::densityAt(*row.gas, row.setpointBar, row.depthM));
    // Air at 66 m: (0.21 × 1.314 + 0.79 × 1.2013) × 7.613 = 9.33 g/L.
    EXPECT_NEAR(ladderMax, (0.21 * 1.314 + 0.79 * 1.2013) * 7.613, 1e-9);
    EXPECT_NEAR(r->maxDensityGPerL, ladderMax, 1e-9);
}

// Hypoxic bottom gases and diluents with richer gases carried: Tx10/70,
// Tx12/65 and Tx15/55 with EAN50, oxygen, Tx21/35 or EAN32, open circuit and
// closed circuit (the richer gases as bailout bottles), one level just inside
// and past its no-stop limit, alone or followed by a minute or more at 0, 3
// or 5 m. A leg flown straight up used to end on the bottom gas at 0.10 to
// 0.15 bar at the surface. No climb, final ascent or bailout leg is breathed
// below 0.16 bar at its shallow end while a breathable gas is carried, and
// every leg ends under its ceiling (checkPlan).
TEST(PlanClimbProperty, NoLegEndsOnAHypoxicGasWhileABreathableOneIsCarried)
{
    const DivePlanGas bottoms[] = {{10, 70, false}, {12, 65, false}, {15, 55, false}};
    const std::vector<DivePlanGas> richerSets[] = {
        {{50, 0, false}},
        {{100, 0, false}, {50, 0, false}},
        {{21, 35, false}},
        {{32, 0, false}},
        {{21, 35, false}, {50, 0, false}, {100, 0, false}},
    };
    PlanCounts counts;
    int level = 0;
    for (const DivePlanGas& bottom : bottoms) {
        for (const std::vector<DivePlanGas>& richer : richerSets) {
            for (const bool cc : {false, true}) {
                std::vector<DivePlanGas> gases{bottom};
                gases.front().dil = cc;
                gases.insert(gases.end(), richer.begin(), richer.end());
                // Depths from 15 to 42 m, a different one for each set.
                const double depth = 15 + 3 * (level++ % 10);
                PlanRunInputs alone =
                    defaults(cc ? DivePlanMode::cc : DivePlanMode::oc, gases, {{depth, 5, 0, std::nullopt}});
                alone.gfLow = cc ? 30 : 85;
                alone.gfHigh = 85;
                for (int b = 1; b < static_cast<int>(gases.size()); ++b)
                    alone.bailoutBottles.push_back({b, 11.1, 200});
                const int limit = noStopLimit(alone);
                for (const int offset : {-2, 0, 3}) {
                    PlanRunInputs one = alone;
                    one.segments.front().durationMinutes = std::max(1, limit + offset);
                    SCOPED_TRACE(describeInputs(one));
                    checkPlan(one, counts);
                    if (HasFatalFailure())
                        return;
                }
                checkShallowLevelsAfter(alone, {-1, 2}, counts);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    // The straight leg was hypoxic and replaced by a planned ascent in many of
    // them: final ascents, climbs and bailouts alike.
    EXPECT_GT(counts.hypoxicLegsReplanned, 60);
    EXPECT_GT(counts.straightClimbs, 10);
}

/// Plans on a hypoxic or normoxic bottom gas (Tx8/80 to Tx18/45, air, EAN32,
/// Tx21/35) with none to three richer gases, open circuit or a loop on the
/// bottom gas with the richer ones as bailout bottles: a first level of 12 to
/// 80 m (one plan in four near its no-stop limit), then up to three of:
/// a switch of 0 minutes to another gas typed shallower than the diver is, a
/// level shallower (the surface included) on a gas usable there, a level
/// deeper (its transit down on the gas a switch selected). Gradient factors
/// vary, low equal to high in one plan of four; last stop 3 or 6 m.
PlanRunInputs generatedSwitchPlan(std::mt19937& rng)
{
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const DivePlanGas bottoms[] = {{8, 80, false},  {10, 70, false}, {12, 65, false}, {15, 55, false},
                                          {18, 45, false}, {21, 0, false},  {32, 0, false},  {21, 35, false}};
    static const DivePlanGas richer[] = {{21, 35, false}, {32, 0, false}, {36, 0, false},
                                         {50, 0, false},  {80, 0, false}, {100, 0, false}};
    const bool cc = pick(0, 3) == 0;
    DivePlanGas bottom = bottoms[pick(0, 7)];
    bottom.dil = cc;
    std::vector<DivePlanGas> gases{bottom};
    std::vector<DivePlanGas> candidates;
    for (const DivePlanGas& g : richer) {
        if (g.o2 > bottom.o2)
            candidates.push_back(g);
    }
    std::shuffle(candidates.begin(), candidates.end(), rng);
    const int more = std::min(pick(0, 3), static_cast<int>(candidates.size()));
    gases.insert(gases.end(), candidates.begin(), candidates.begin() + more);
    // A diver types a level's gas usable at its depth where one is carried.
    const auto levelGas = [&](double depthM) {
        std::vector<int> usable;
        for (int i = 0; i < static_cast<int>(gases.size()); ++i) {
            if (usableAt({gases[i].o2, gases[i].he, false}, depthM))
                usable.push_back(i);
        }
        return usable.empty() || cc ? 0
                                    : usable[static_cast<std::size_t>(pick(0, static_cast<int>(usable.size()) - 1))];
    };
    const int deepest =
        bottom.o2 < 18 ? 80 : std::min(60, *kb::analysis::standardSwitchDepth({bottom.o2, bottom.he, false}));
    const double first = pick(12, deepest);
    std::vector<DivePlanSegment> segments{{first, pick(2, first > 50 ? 15 : 35), 0, std::nullopt}};
    double at = first;
    for (int k = pick(1, 3); k > 0; --k) {
        const int kind = pick(0, 3);
        if (!cc && (kind == 0 || kind == 3))
            segments.push_back({static_cast<double>(pick(0, std::max(0, static_cast<int>(at) - 1))), 0,
                                pick(0, static_cast<int>(gases.size()) - 1), std::nullopt});
        if (kind == 0)
            continue;
        const bool down = kind == 2 || (kind == 3 && pick(0, 2) == 0);
        const double depth = down ? at + pick(1, 15) : (pick(0, 2) == 0 ? 0.0 : pick(0, static_cast<int>(at)));
        segments.push_back({depth, pick(1, 15), levelGas(depth), std::nullopt});
        at = depth;
    }
    PlanRunInputs in = defaults(cc ? DivePlanMode::cc : DivePlanMode::oc, gases, segments);
    in.gfLow = pick(20, 90);
    in.gfHigh = pick(0, 3) == 0 ? in.gfLow : pick(std::max(in.gfLow, 70), 100);
    in.lastStopDepthMeters = pick(0, 1) == 0 ? 3 : 6;
    for (int b = 1; b < static_cast<int>(gases.size()); ++b) {
        if (cc || pick(0, 1) == 1)
            in.bailoutBottles.push_back({b, 11.1, 200});
    }
    return in;
}

// A straight leg is flown only where its gas is within its limits at both
// ends whenever the planned ascent's is: never hypoxic where it ends, never
// too rich where it starts (a switch of 0 minutes typed for a shallower
// level, made where the diver is, used to send the diver up from 34 m on
// oxygen). Over generated plans no climb, final ascent, required stop or
// bailout leg is breathed open circuit outside its limits at either end
// while a gas within them there is carried, the last leg included; every
// leg ends under its ceiling.
TEST(PlanClimbProperty, NoLegIsBreathedOutsideItsLimitsAtEitherEndWhileAUsableGasIsCarried)
{
    std::mt19937 rng(9141);
    PlanCounts counts;
    for (int n = 0; n < 500; ++n) {
        PlanRunInputs in = generatedSwitchPlan(rng);
        if (n % 4 == 0) {
            PlanRunInputs alone = in;
            alone.segments.resize(1);
            in.segments.front().durationMinutes = std::max(1, noStopLimit(alone) + n % 3 - 1);
        }
        SCOPED_TRACE("plan " + std::to_string(n) + ": " + describeInputs(in));
        checkPlan(in, counts);
        if (HasFatalFailure())
            return;
    }
    // The legs refused for either end were many, and straight legs remain.
    EXPECT_GT(counts.richLegsReplanned, 40);
    EXPECT_GT(counts.hypoxicLegsReplanned, 150);
    EXPECT_GT(counts.straightClimbs, 80);
    EXPECT_GT(counts.plannedClimbs, 80);
}

/// Whether `leg` is a gas switch of the planned ascent: a minute at one depth
/// on a gas other than the one breathed before.
bool isGasSwitch(const AscentStop& leg, const kb::model::DiveGasMixPtr& before)
{
    return leg.fromDepthM == leg.toDepthM && leg.duration == seconds(60) &&
        (leg.gas->o2 != before->o2 || leg.gas->he != before->he);
}

/// The level legs of `legs` deeper than `depthM`, each with the gas breathed
/// before it.
std::vector<std::pair<AscentStop, kb::model::DiveGasMixPtr>>
levelsDeeperThan(const std::vector<AscentStop>& legs, kb::model::DiveGasMixPtr before, double depthM)
{
    std::vector<std::pair<AscentStop, kb::model::DiveGasMixPtr>> levels;
    for (const AscentStop& leg : legs) {
        if (leg.fromDepthM == leg.toDepthM && leg.fromDepthM > depthM && leg.duration.count() > 0)
            levels.emplace_back(leg, before);
        before = leg.gas;
    }
    return levels;
}

struct SameAscentCounts {
    int plannedBoth = 0;
    int straightBoth = 0;
    int straightClimbPlannedFinal = 0;
    int plannedClimbStraightFinal = 0;
    /// Planned pairs whose only wait deeper than the level is the minute the
    /// final ascent makes where it would wait nowhere.
    int requiredMinutes = 0;
};

/// One level `alone` and the same level followed by a minute at `targetM`:
/// the climb to `targetM` keeps the final ascent's stops deeper than it.
/// Where the level is the surface or a stop depth at or below the last
/// stop depth, every wait is the same; elsewhere the last wait deeper than the
/// level clears the way to the level only, so it may be shorter or gone.
std::optional<std::string> sameAscentFault(const PlanRunInputs& alone, double targetM, SameAscentCounts& counts)
{
    PlanRunInputs in = alone;
    in.segments.push_back({targetM, 1, 0, std::nullopt});
    const std::optional<PlanResult> whole = kb::analysis::runPlan(alone);
    const std::optional<PlanResult> r = kb::analysis::runPlan(in);
    if (!whole || !r)
        return "no result";
    const std::string both = "\n alone " + describe(alone, *whole) + "\n with the level " + describe(in, *r);
    const ReadPlan plan = readPlan(in, *r);
    if (auto fault = ceilingFault(in, *r, plan))
        return *fault + both;
    if (plan.climbs.size() != 1)
        return "no climb" + both;
    const Climb& c = plan.climbs.front();
    const std::vector<AscentStop> climb(r->bottomLegs.begin() + static_cast<std::ptrdiff_t>(c.firstLeg),
                                        r->bottomLegs.begin() + static_cast<std::ptrdiff_t>(c.endLeg));
    const std::vector<AscentStop>& ascent = whole->ascentLegs;
    const kb::model::DiveGasMixPtr bottomGas = whole->bottomLegs.back().gas;
    const bool finalStraight = ascent.size() == 1 && sameLeg(ascent.front(), straightFinalLeg(alone, *whole));
    const bool climbStraight = straightLeg(in, *r, c);
    const auto finalLevels = levelsDeeperThan(ascent, bottomGas, targetM);
    const auto climbLevels = levelsDeeperThan(climb, bottomGas, targetM);
    const bool exact = targetM == 0 || (std::fmod(targetM, 3) == 0 && targetM >= alone.lastStopDepthMeters);

    if (finalStraight) {
        ++(climbStraight ? counts.straightBoth : counts.plannedClimbStraightFinal);
        for (const auto& [leg, before] : climbLevels) {
            if (!isGasSwitch(leg, before))
                return "the climb waits at " + std::to_string(leg.fromDepthM) + " m, the final ascent nowhere" + both;
        }
        return std::nullopt;
    }
    if (climbStraight) {
        ++counts.straightClimbPlannedFinal;
        if (targetM == 0)
            return "a straight climb to the surface where the final ascent is planned" + both;
        // Away from the surface and the stop depths the last wait may already
        // clear the way to the level.
        const std::size_t waitsKept = finalLevels.size() - (exact || finalLevels.empty() ? 0 : 1);
        for (std::size_t k = 0; k < waitsKept; ++k) {
            const auto& [leg, before] = finalLevels[k];
            if (!isGasSwitch(leg, before) || leg.fromDepthM <= alone.lastStopDepthMeters)
                return "a straight climb skips the final ascent's wait at " + std::to_string(leg.fromDepthM) + " m" +
                    both;
        }
        return std::nullopt;
    }
    ++counts.plannedBoth;
    const bool onlyRequired =
        std::count_if(finalLevels.begin(), finalLevels.end(),
                      [](const auto& level) { return !isGasSwitch(level.first, level.second); }) == 1 &&
        std::any_of(finalLevels.begin(), finalLevels.end(), [&](const auto& level) {
            return level.first.duration == seconds(60) && level.first.fromDepthM == alone.lastStopDepthMeters;
        });
    counts.requiredMinutes += onlyRequired ? 1 : 0;
    if (targetM == 0) {
        // The same ascent, leg for leg.
        if (climb.size() != ascent.size())
            return "the climb to the surface is not the final ascent" + both;
        for (std::size_t k = 0; k < climb.size(); ++k) {
            const AscentStop& a = climb[k];
            const AscentStop& b = ascent[k];
            if (a.fromDepthM != b.fromDepthM || a.toDepthM != b.toDepthM || a.duration != b.duration ||
                a.gas->o2 != b.gas->o2 || a.gas->he != b.gas->he)
                return "leg " + std::to_string(k) + " of the climb differs from the final ascent's" + both;
        }
        return std::nullopt;
    }
    const std::size_t n = finalLevels.size();
    if (climbLevels.size() > n || climbLevels.size() + (exact ? 0 : 1) < n)
        return std::to_string(climbLevels.size()) + " waits deeper than the level, the final ascent " +
            std::to_string(n) + both;
    for (std::size_t k = 0; k < climbLevels.size(); ++k) {
        const AscentStop& a = climbLevels[k].first;
        const AscentStop& b = finalLevels[k].first;
        const bool last = k + 1 == n;
        if (a.fromDepthM != b.fromDepthM || a.gas->o2 != b.gas->o2 || a.gas->he != b.gas->he ||
            (last && !exact ? a.duration > b.duration : a.duration != b.duration))
            return "wait " + std::to_string(k) + " at " + std::to_string(a.fromDepthM) + " m for " +
                std::to_string(a.duration.count()) + " s, the final ascent's at " + std::to_string(b.fromDepthM) +
                " m for " + std::to_string(b.duration.count()) + " s" + both;
    }
    return std::nullopt;
}

// A climb to a level at 0, 3, 5 or 6 m is the final ascent from the level it
// leaves, cut at the new level: the same stops deeper than it, the minute the
// final ascent makes where its straight leg cannot be flown and it would wait
// nowhere included. One level around its no-stop limit on air, on EAN32 with
// EAN50 and oxygen, on Tx18/45 with EAN50, and on the loop, at GF 22/93,
// 30/85, 70/85, 95/100 and with low equal to high, last stop 3 or 6 m.
TEST(PlanClimbProperty, AClimbToAShallowLevelKeepsTheFinalAscentsStops)
{
    const kb::analysis::GradientFactors pairs[] = {{22, 93}, {30, 85}, {70, 85}, {95, 100}, {85, 85}, {60, 60}};
    const struct {
        DivePlanMode mode;
        std::vector<DivePlanGas> gases;
    } sets[] = {
        {DivePlanMode::oc, {{21, 0, false}}},
        {DivePlanMode::oc, {{32, 0, false}, {100, 0, false}, {50, 0, false}}},
        {DivePlanMode::oc, {{18, 45, false}, {50, 0, false}}},
        {DivePlanMode::cc, {{21, 35, true}}},
    };
    SameAscentCounts counts;
    int combination = 0;
    for (const kb::analysis::GradientFactors gf : pairs) {
        for (const auto& set : sets) {
            for (const double lastStop : {3.0, 6.0}) {
                // Depths from 18 to 42 m, a different one for each combination.
                const double depth = 18 + 6 * (combination++ % 5);
                PlanRunInputs alone = defaults(set.mode, set.gases, {{depth, 5, 0, std::nullopt}});
                alone.gfLow = gf.low;
                alone.gfHigh = gf.high;
                alone.lastStopDepthMeters = lastStop;
                const int limit = noStopLimit(alone);
                for (const int offset : {-1, 0, 1, 4}) {
                    alone.segments.front().durationMinutes = std::max(1, limit + offset);
                    for (const double target : {0.0, 3.0, 5.0, 6.0}) {
                        const std::optional<std::string> fault = sameAscentFault(alone, target, counts);
                        ASSERT_FALSE(fault) << "level at " << target << " m: " << *fault;
                    }
                }
            }
        }
    }
    // Every kind of pair is met, the minute of an ascent that waits nowhere
    // among them.
    EXPECT_GT(counts.plannedBoth, 100);
    EXPECT_GT(counts.straightBoth, 100);
    EXPECT_GT(counts.requiredMinutes, 20);
    EXPECT_GT(counts.plannedClimbStraightFinal + counts.straightClimbPlannedFinal, 10);
}

/// A leg as the diver reads it: depths, seconds and the gas's oxygen.
struct Leg {
    double from;
    double to;
    long long seconds;
    int o2;
    bool operator==(const Leg&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Leg& leg)
{
    return out << leg.from << ">" << leg.to << " " << leg.seconds << "s O2 " << leg.o2;
}

// The cases a diver reported: a hypoxic bottom gas flown straight to the
// surface, and its bailout. Open circuit Tx12/65 with oxygen and EAN50 at GF
// 85/85, 23 m for 5 min: the ascent climbs 3 s a metre to 21 m, switches to
// EAN50 for a minute, climbs to 6 m, switches to oxygen for the minute the
// ascent makes, and surfaces in 40 s. The bailout (Tx12/65 and the standard
// EAN50, 9 m/min) switches at 21 m and stops a minute at 3 m on EAN50, which
// it keeps although it needs under 200 L. Closed circuit on a Tx10/70 diluent
// at 23 m for 10 min with an EAN50 bailout bottle: the bailout, which flew
// straight up on the diluent, switches to EAN50 at 21 m and stops a minute
// at 3 m; a team of two carries both gases.
TEST(PlanClimbTable, AHypoxicBottomGasSwitchesToABreathableOneOnTheWayUp)
{
    const auto legsOf = [](const std::vector<AscentStop>& legs) {
        std::vector<Leg> out;
        for (const AscentStop& l : legs)
            out.push_back({l.fromDepthM, l.toDepthM, l.duration.count(), l.gas->o2});
        return out;
    };
    const auto bailoutLegs = [](int stepSeconds, int o2, int switchO2) {
        std::vector<Leg> legs{{23, 22, stepSeconds, o2}, {22, 21, stepSeconds, o2}, {21, 21, 60, switchO2}};
        for (int d = 21; d > 3; --d)
            legs.push_back({static_cast<double>(d), d - 1.0, stepSeconds, switchO2});
        legs.push_back({3, 3, 60, switchO2});
        legs.push_back({3, 0, 20, switchO2});
        return legs;
    };
    {
        SCOPED_TRACE("open circuit Tx12/65, O2, EAN50");
        PlanRunInputs in =
            defaults(DivePlanMode::oc, {{12, 65, false}, {100, 0, false}, {50, 0, false}}, {{23, 5, 0, std::nullopt}});
        in.gfLow = 85;
        in.gfHigh = 85;
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        std::vector<Leg> expected{{23, 22, 3, 12}, {22, 21, 3, 12}, {21, 21, 60, 50}};
        for (int d = 21; d > 6; --d)
            expected.push_back({static_cast<double>(d), d - 1.0, 3, 50});
        expected.push_back({6, 6, 60, 100});
        expected.push_back({6, 0, 40, 100});
        EXPECT_EQ(legsOf(r->ascentLegs), expected) << describe(in, *r);
        EXPECT_TRUE(r->decompressionRequired);
        // 77 s down, 5 min, 211 s up.
        EXPECT_EQ(r->runtime, seconds(588));
        EXPECT_EQ(legsOf(r->bailout.stops), bailoutLegs(7, 12, 50)) << describe(in, *r);
        PlanCounts counts;
        checkPlan(in, counts);
    }
    {
        SCOPED_TRACE("closed circuit Tx10/70 with an EAN50 bailout bottle");
        PlanRunInputs in = defaults(DivePlanMode::cc, {{10, 70, true}, {50, 0, false}}, {{23, 10, 0, std::nullopt}});
        in.bailoutBottles = {{1, 11.1, 200}};
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        // The loop is never hypoxic: its ascent is the planner's as before.
        for (const AscentStop& leg : r->ascentLegs)
            EXPECT_EQ(leg.setpointBar, 1.4);
        EXPECT_EQ(legsOf(r->bailout.stops), bailoutLegs(7, 10, 50)) << describe(in, *r);
        EXPECT_EQ(r->bailout.verdict, kb::analysis::BailoutVerdict::insufficient); // no Tx10/70 carried
        const std::vector<kb::analysis::TeamCarry> team =
            kb::analysis::distributeForTeam(in.tankCatalogue, r->bailout, 2);
        ASSERT_EQ(team.size(), 2u);
        for (const kb::analysis::TeamCarry& diver : team) {
            ASSERT_EQ(diver.stages.size(), 2u);
            EXPECT_EQ(diver.stages[0].gas->o2, 10);
            EXPECT_EQ(diver.stages[1].gas->o2, 50);
        }
        PlanCounts counts;
        checkPlan(in, counts);
    }
}

// Every carried gas hypoxic at the surface: the straight leg stays, there is
// nothing better to breathe (the ladder paints it red).
TEST(PlanClimbTable, WhereNoCarriedGasIsBreathableTheStraightLegStays)
{
    PlanRunInputs in = defaults(DivePlanMode::oc, {{12, 65, false}, {10, 70, false}}, {{23, 5, 0, std::nullopt}});
    in.gfLow = 85;
    in.gfHigh = 85;
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->ascentLegs.size(), 1u) << describe(in, *r);
    EXPECT_EQ(r->ascentLegs.front().gas->o2, 12);
    EXPECT_EQ(r->ascentLegs.front().duration, seconds(153));
    EXPECT_FALSE(r->decompressionRequired);
}

// EAN32 with oxygen and EAN50, GF 22/93, last stop 3 m, 27 m for 6 min: the
// straight leg on EAN32 would surface above its ceiling and the planned
// ascent waits nowhere, so the ascent makes a minute at 3 m on oxygen. With a
// minute at 0 m after the level, the climb to the surface is that same
// ascent, the minute included, and the plan a minute longer.
TEST(PlanClimbTable, AClimbToTheSurfaceIsTheFinalAscent)
{
    PlanRunInputs alone =
        defaults(DivePlanMode::oc, {{32, 0, false}, {100, 0, false}, {50, 0, false}}, {{27, 6, 0, std::nullopt}});
    alone.gfLow = 22;
    alone.gfHigh = 93;
    alone.lastStopDepthMeters = 3;
    PlanRunInputs in = alone;
    in.segments.push_back({0, 1, 0, std::nullopt});
    const auto one = kb::analysis::runPlan(alone);
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(one && r);
    const std::vector<AscentStop> climb(r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1);
    ASSERT_EQ(climb.size(), one->ascentLegs.size()) << describe(in, *r) << "\n" << describe(alone, *one);
    for (std::size_t k = 0; k < climb.size(); ++k) {
        EXPECT_TRUE(climb[k].fromDepthM == one->ascentLegs[k].fromDepthM &&
                    climb[k].toDepthM == one->ascentLegs[k].toDepthM &&
                    climb[k].duration == one->ascentLegs[k].duration && climb[k].gas->o2 == one->ascentLegs[k].gas->o2)
            << "leg " << k << "\n"
            << describe(in, *r);
    }
    const auto atThree = std::find_if(climb.begin(), climb.end(),
                                      [](const AscentStop& l) { return l.fromDepthM == 3 && l.toDepthM == 3; });
    ASSERT_NE(atThree, climb.end());
    EXPECT_EQ(atThree->duration, seconds(60));
    EXPECT_EQ(atThree->gas->o2, 100);
    EXPECT_EQ(r->runtime, one->runtime + seconds(60));
    EXPECT_TRUE(r->decompressionRequired);
    EXPECT_TRUE(r->ascentLegs.empty());
}


// Air at 18 m for 10 min, GF 30/85, last stop 6 m: the final ascent's search
// stops at 6 m where GF 85 already allows the surface, and its straight leg
// would surface above the GF 30 ceiling, so it makes a minute at 6 m. A climb
// to a level at 5 m keeps that minute (12 × 3 s to 6 m, 60 s, 7 s to 5 m); a
// climb to a level at 6 m has no wait deeper than the level and ends there.
TEST(PlanClimbTable, AClimbKeepsTheRequiredMinuteOnlyWhereItIsDeeperThanTheLevel)
{
    PlanRunInputs alone = defaults(DivePlanMode::oc, {{21, 0, false}}, {{18, 10, 0, std::nullopt}});
    for (const double level : {5.0, 6.0}) {
        SCOPED_TRACE(std::to_string(level) + " m");
        PlanRunInputs in = alone;
        in.segments.push_back({level, 1, 0, std::nullopt});
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        const std::vector<AscentStop> climb(r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1);
        ASSERT_FALSE(climb.empty());
        EXPECT_EQ(climb.back().toDepthM, level);
        const std::vector<AscentStop> waits = stopsOf(climb);
        if (level == 5) {
            std::vector<Leg> expected;
            for (int d = 18; d > 6; --d)
                expected.push_back({static_cast<double>(d), d - 1.0, 3, 21});
            expected.push_back({6, 6, 60, 21});
            expected.push_back({6, 5, 7, 21});
            std::vector<Leg> flown;
            for (const AscentStop& l : climb)
                flown.push_back({l.fromDepthM, l.toDepthM, l.duration.count(), l.gas->o2});
            EXPECT_EQ(flown, expected) << describe(in, *r);
        } else {
            EXPECT_TRUE(waits.empty()) << describe(in, *r);
        }
        EXPECT_TRUE(r->decompressionRequired);
    }
}

// Switches of 0 minutes typed for a shallower level, made where the diver is.
// Open circuit Tx21/35 and oxygen, GF 30/77, 34 m for 27 min, a switch to
// oxygen typed at 18 m, 18 m for 5 min on Tx21/35: the climb used to fly
// straight up from 34 m on oxygen (4.41 bar where it starts); it is the
// planned ascent, 16 metres on Tx21/35. Open circuit Tx21/35, EAN36, EAN80
// and oxygen, GF 60/92, 21 m for 33 min, 9 m for 28 min on EAN36, a switch to
// oxygen typed at 5 m: the final leg used to surface from 9 m on oxygen (1.91
// bar where it starts); the planned ascent climbs on EAN80 to 6 m, where it
// switches to oxygen for the minute it makes.
TEST(PlanClimbTable, AStraightLegNeverStartsOnAGasTooRichForTheDepthItLeaves)
{
    const auto legsOf = [](const std::vector<AscentStop>& legs) {
        std::vector<Leg> out;
        for (const AscentStop& l : legs)
            out.push_back({l.fromDepthM, l.toDepthM, l.duration.count(), l.gas->o2});
        return out;
    };
    {
        SCOPED_TRACE("a climb after a switch to oxygen at 34 m");
        PlanRunInputs in = defaults(DivePlanMode::oc, {{21, 35, false}, {100, 0, false}},
                                    {{34, 27, 0, std::nullopt}, {18, 0, 1, std::nullopt}, {18, 5, 0, std::nullopt}});
        in.gfLow = 30;
        in.gfHigh = 77;
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        std::vector<Leg> climb;
        for (int d = 34; d > 18; --d)
            climb.push_back({static_cast<double>(d), d - 1.0, 3, 21});
        const std::vector<AscentStop> flown(r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1);
        EXPECT_EQ(legsOf(flown), climb) << describe(in, *r);
        // Off oxygen the climb loads more gas: the final ascent from 18 m
        // stops first at 15 m (it was 12 m) and the dive ends 54 s earlier,
        // the stops on the gradient factor line from 15 m being shorter.
        const std::vector<Leg> ascent{{18, 17, 3, 21},  {17, 16, 3, 21},  {16, 15, 3, 21}, {15, 15, 60, 21},
                                      {15, 12, 20, 21}, {12, 12, 60, 21}, {12, 9, 20, 21}, {9, 9, 180, 21},
                                      {9, 6, 20, 21},   {6, 6, 720, 100}, {6, 0, 40, 100}};
        EXPECT_EQ(legsOf(r->ascentLegs), ascent) << describe(in, *r);
        EXPECT_EQ(r->runtime, seconds(3210)); // was 3264 s
        EXPECT_TRUE(r->decompressionRequired);
        PlanCounts counts;
        checkPlan(in, counts);
    }
    {
        SCOPED_TRACE("a final leg after a switch to oxygen at 9 m");
        PlanRunInputs in =
            defaults(DivePlanMode::oc, {{21, 35, false}, {36, 0, false}, {80, 0, false}, {100, 0, false}},
                     {{21, 33, 0, std::nullopt}, {9, 28, 1, std::nullopt}, {5, 0, 3, std::nullopt}});
        in.gfLow = 60;
        in.gfHigh = 92;
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        const std::vector<Leg> ascent{{9, 8, 3, 80}, {8, 7, 3, 80}, {7, 6, 3, 80}, {6, 6, 60, 100}, {6, 0, 40, 100}};
        EXPECT_EQ(legsOf(r->ascentLegs), ascent) << describe(in, *r);
        EXPECT_EQ(r->runtime, seconds(3879)); // was 3830 s, one 60 s leg on oxygen
        EXPECT_TRUE(r->decompressionRequired);
        PlanCounts counts;
        checkPlan(in, counts);
    }
}

/// The ladder rows of the plain fold, without the rows of their own: travel
/// before the first stop splits at each change of gas, a stop row takes the
/// travel since the last stop, the travel after the last stop is one row.
std::vector<kb::analysis::ConsolidatedStopRow> foldedRows(const std::vector<AscentStop>& legs)
{
    std::vector<kb::analysis::ConsolidatedStopRow> rows;
    std::optional<kb::analysis::ConsolidatedStopRow> run;
    bool seenStop = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        const AscentStop& leg = legs[i];
        if (leg.fromDepthM == leg.toDepthM) {
            if (leg.duration.count() < 1)
                continue;
            double litres = leg.litres;
            if (run && !seenStop) {
                run->endLeg = i;
                rows.push_back(*run);
                start = i;
            } else if (run) {
                litres += run->litres;
            }
            rows.push_back({true, leg.fromDepthM, leg.duration, leg.gas, litres, leg.setpointBar,
                            run && seenStop ? run->duration : seconds{0}, start, i + 1});
            run.reset();
            seenStop = true;
            start = i + 1;
            continue;
        }
        if (run && !seenStop && run->gas != leg.gas) {
            run->endLeg = i;
            rows.push_back(*run);
            run.reset();
            start = i;
        }
        if (!run)
            run = kb::analysis::ConsolidatedStopRow{false, 0, seconds{0}, leg.gas, 0, leg.setpointBar, seconds{0},
                                                    start, 0};
        run->duration += leg.duration;
        run->litres += leg.litres;
        run->depthM = leg.toDepthM;
    }
    if (run) {
        run->endLeg = legs.size();
        rows.push_back(*run);
    }
    return rows;
}

/// The figures of a cell ("0.15" or "0.15–1.10") as numbers.
std::vector<double> figuresOf(const std::string& cell)
{
    std::vector<double> out;
    const std::string dash = "–";
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = cell.find(dash, from);
        out.push_back(std::stod(cell.substr(from, at == std::string::npos ? std::string::npos : at - from)));
        if (at == std::string::npos)
            return out;
        from = at + dash.size();
    }
}

struct LadderCounts {
    int ladders = 0;
    int rowsOfTheirOwn = 0; ///< ladders where travel has a row of its own
    int unchanged = 0; ///< ladders that keep the plain fold's rows
    int litresMoved = 0; ///< ladders with travel's litres moved to the row above
    int lean = 0;
    int rich = 0;
    int orange = 0;
    int red = 0;
};

/// Every check of the ladder of `legs`: each breath's gas is on the row that
/// holds its time or the row above it, each row holds the time of its legs,
/// every red or orange figure lies past its limit as printed, and where no
/// travel leaves its row's gas for one the diver must switch to (nor is
/// outside its limits or out of the green band) the rows are the plain
/// fold's.
std::optional<std::string> ladderFault(const std::vector<AscentStop>& legs, LadderCounts& counts)
{
    using kb::analysis::DensityBand;
    const auto rows = kb::analysis::consolidateLegs(legs);
    const auto lines = kb::analysis::buildStopLadder(legs, seconds(0));
    if (rows.size() != lines.size())
        return "rows and lines differ";
    ++counts.ladders;
    std::vector<int> rowOf(legs.size(), -1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        seconds held{0};
        for (std::size_t i = rows[r].firstLeg; i < rows[r].endLeg; ++i) {
            if (rowOf[i] != -1)
                return "leg " + std::to_string(i) + " in two rows";
            rowOf[i] = static_cast<int>(r);
            held += legs[i].duration;
        }
        if (held != rows[r].travelBefore + rows[r].duration)
            return "row " + std::to_string(r) + " does not hold the time of its legs";
    }
    for (std::size_t i = 0; i < legs.size(); ++i) {
        if (legs[i].duration.count() <= 0)
            continue;
        if (rowOf[i] < 0)
            return "leg " + std::to_string(i) + " on no row";
        const auto r = static_cast<std::size_t>(rowOf[i]);
        if (legs[i].gas != rows[r].gas && (r == 0 || legs[i].gas != rows[r - 1].gas))
            return "the gas of leg " + std::to_string(i) + " is named neither on row " + std::to_string(r) +
                " nor above it";
    }
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const kb::analysis::StopLadderLine& line = lines[r];
        const std::vector<double> ppo2 = figuresOf(line.ppo2);
        const std::vector<double> density = figuresOf(line.density);
        const std::string where = "row " + std::to_string(r) + " (" + line.depth + " " + line.ppo2 + " " +
            line.density + ")";
        if (line.hypoxic && !(ppo2.front() < 0.16))
            return where + ": a lean red figure at the limit";
        if (line.hyperoxic && !(ppo2.back() > 1.6))
            return where + ": a rich red figure at the limit";
        const double shown = density.back();
        const bool inBand = line.densityBand == DensityBand::red      ? shown >= 5.7
            : line.densityBand == DensityBand::orange ? shown >= 5.2 && shown < 5.7
                                                      : shown < 5.2;
        if (!inBand)
            return where + ": a density figure outside its colour's band";
        counts.lean += line.hypoxic ? 1 : 0;
        counts.rich += line.hyperoxic ? 1 : 0;
        counts.orange += line.densityBand == DensityBand::orange ? 1 : 0;
        counts.red += line.densityBand == DensityBand::red ? 1 : 0;
    }
    // The plain fold, and whether any of its travel needs a row of its own.
    const auto folded = foldedRows(legs);
    bool needsRows = false;
    for (std::size_t r = 0; r < folded.size(); ++r) {
        for (std::size_t i = folded[r].firstLeg; i < folded[r].endLeg; ++i) {
            const AscentStop& l = legs[i];
            if (l.fromDepthM == l.toDepthM || l.duration.count() <= 0 || l.gas == folded[r].gas)
                continue;
            needsRows = needsRows || (r == 0 || l.gas != folded[r - 1].gas) || kb::analysis::breathedOutsideLimits(l) ||
                kb::analysis::densityBandFor(kb::analysis::densityAtDeeperEnd(l)) != DensityBand::green;
        }
    }
    // Each leg's litres belong to the row naming its gas: the row holding
    // it, or for travel folded into a row of another gas the row above.
    std::vector<double> litresOfRow(rows.size(), 0);
    bool foldedOtherGas = false;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        if (rowOf[i] < 0)
            continue;
        const auto r = static_cast<std::size_t>(rowOf[i]);
        const bool above = legs[i].gas != rows[r].gas && r > 0 && legs[i].gas == rows[r - 1].gas;
        foldedOtherGas = foldedOtherGas || (above && legs[i].litres != 0);
        litresOfRow[above ? r - 1 : r] += legs[i].litres;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (std::abs(rows[r].litres - litresOfRow[r]) > 1e-9 * std::max(1.0, litresOfRow[r]))
            return "row " + std::to_string(r) + " (" + lines[r].depth + ") reads " + std::to_string(rows[r].litres) +
                " L, its gas's legs hold " + std::to_string(litresOfRow[r]) + " L";
    }
    const auto same = [](const kb::analysis::ConsolidatedStopRow& a, const kb::analysis::ConsolidatedStopRow& b) {
        return a.isStop == b.isStop && a.depthM == b.depthM && a.duration == b.duration && a.gas == b.gas &&
            a.travelBefore == b.travelBefore && a.firstLeg == b.firstLeg && a.endLeg == b.endLeg;
    };
    const bool kept = rows.size() == folded.size() && std::equal(rows.begin(), rows.end(), folded.begin(), same);
    if (!needsRows && !kept)
        return "rows changed where no travel needs a row of its own";
    // Without travel of another gas folded into a row, the litres are the
    // plain fold's to the bit.
    if (kept && !foldedOtherGas) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].litres != folded[r].litres)
                return "row " + std::to_string(r) + " changed its litres with no travel of another gas folded in";
        }
    }
    counts.unchanged += kept ? 1 : 0;
    counts.rowsOfTheirOwn += kept ? 0 : 1;
    counts.litresMoved += foldedOtherGas ? 1 : 0;
    return std::nullopt;
}

/// The litres of each gas (equal O2, He and diluent flag count as one) on
/// the rows of `legs`, against `totals`; the first gas whose rows disagree.
std::optional<std::string> rowsByGasFault(const std::vector<AscentStop>& legs,
                                          const std::vector<kb::analysis::GasLitres>& totals)
{
    std::vector<kb::analysis::GasLitres> rows;
    for (const kb::analysis::ConsolidatedStopRow& row : kb::analysis::consolidateLegs(legs)) {
        const auto same = std::find_if(rows.begin(), rows.end(), [&](const kb::analysis::GasLitres& g) {
            return g.gas->o2 == row.gas->o2 && g.gas->he == row.gas->he && g.gas->dil == row.gas->dil;
        });
        if (same == rows.end())
            rows.push_back({row.gas, row.litres});
        else
            same->litres += row.litres;
    }
    for (const kb::analysis::GasLitres& total : totals) {
        double onRows = 0;
        for (const kb::analysis::GasLitres& g : rows) {
            if (g.gas->o2 == total.gas->o2 && g.gas->he == total.gas->he && g.gas->dil == total.gas->dil)
                onRows += g.litres;
        }
        if (std::abs(onRows - total.litres) > 1e-6 * std::max(1.0, total.litres))
            return gasName(*total.gas) + ": the rows hold " + std::to_string(onRows) + " L of " +
                std::to_string(total.litres) + " L";
    }
    return std::nullopt;
}

// Travel between stops still on the gas of the stop it left used to count its
// litres on the next stop's row, of another gas. Open circuit Tx8/80, EAN32
// and Tx35/25; 97 m for 5 min, 12 m for 1 min, 9 m for 1 min on Tx35/25, 8 m
// for 5 min; GF 85/85, last stop 6 m, 10 m/min to the first stop; bottles of
// EAN32 (11.1 L) and Tx35/25 (5.7 L) at 232 bar. The climb from 97 to 36 m on
// Tx8/80 (935 L) was read in the row "36 m · 1 · Tx35/25 · 1027", and the
// rows naming Tx8/80 added to 1,948 L of the 2,863 L breathed. Its litres now
// count on the 97 m row above, its time still before the 36 m stop; per gas
// the rows add up to the plan's totals, the bailout's too.
TEST(PlanLadderTable, TravelOnTheGasOfTheStopItLeftCountsOnThatStopsRow)
{
    PlanRunInputs in = defaults(
        DivePlanMode::oc, {{8, 80, false}, {32, 0, false}, {35, 25, false}},
        {{97, 5, 0, std::nullopt}, {12, 1, 0, std::nullopt}, {9, 1, 2, std::nullopt}, {8, 5, 0, std::nullopt}});
    in.gfLow = 85;
    in.gfHigh = 85;
    in.lastStopDepthMeters = 6;
    in.fastAscentRate = 10;
    in.bailoutBottles = {{1, 11.1, 232}, {2, 5.7, 232}};
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    const std::vector<AscentStop> legs = kb::analysis::shareEqualGases(allLegs(*r));
    const auto rows = kb::analysis::consolidateLegs(legs);
    const auto lines = kb::analysis::buildStopLadder(legs, seconds(0));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].depth + " " + lines[1].gas + " " + lines[1].volume, "97 m — 2006"); // was 1071
    EXPECT_EQ(lines[2].depth + " " + lines[2].gas + " " + lines[2].volume, "36 m Tx35/25 92"); // was 1027
    EXPECT_EQ(rows[2].travelBefore, seconds(366));
    const auto onRowsOf = [&](const std::vector<kb::analysis::ConsolidatedStopRow>& of, int o2) {
        double litres = 0;
        for (const auto& row : of)
            litres += row.gas->o2 == o2 ? row.litres : 0;
        return litres;
    };
    EXPECT_EQ(std::lround(onRowsOf(foldedRows(legs), 8)), 1948);
    EXPECT_EQ(std::lround(onRowsOf(rows, 8)), 2863);
    const std::optional<std::string> byGas = rowsByGasFault(legs, r->litresByGas);
    EXPECT_FALSE(byGas) << *byGas;
    std::vector<kb::analysis::GasLitres> bailoutTotals;
    for (const auto& [gas, usage] : r->bailout.usage)
        bailoutTotals.push_back({gas, usage.litresNeeded});
    const std::optional<std::string> bailoutByGas = rowsByGasFault(r->bailout.stops, bailoutTotals);
    EXPECT_FALSE(bailoutByGas) << *bailoutByGas;
}

// Over generated plans (several levels, switches of 0 minutes, hypoxic bottom
// gases, gradient factors low equal to high, levels near the surface, the
// loop, carried bailout gases), the plan's ladder and its bailout's: every
// gas breathed on a leg with time, the last included, is named on the row
// holding that leg's time or on the row above it (no switch); every red or
// orange figure lies past its limit as printed; the plan's "ρ max" is the
// last figure of some row's density cell and no row shows more; each row's
// litres are those of the gas it names (travel folded into a row of another
// gas counts on the row above), so per gas the rows add up to the plan's
// totals and the bailout's; and ladders with no travel that needs a row of
// its own keep the plain fold's rows, to the litre where no travel of
// another gas is folded in.
TEST(PlanLadderProperty, EveryGasBreathedIsNamedAndEveryColouredFigureReadsPastItsLimit)
{
    std::mt19937 rng(20261217);
    LadderCounts plan;
    LadderCounts bailout;
    int densestShown = 0;
    for (int n = 0; n < 600; ++n) {
        const PlanRunInputs in = n % 3 == 2 ? generatedPlan(rng) : generatedSwitchPlan(rng);
        SCOPED_TRACE("plan " + std::to_string(n) + ": " + describeInputs(in));
        const std::optional<PlanResult> r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        const std::vector<AscentStop> legs = kb::analysis::shareEqualGases(allLegs(*r));
        const std::optional<std::string> fault = ladderFault(legs, plan);
        ASSERT_FALSE(fault) << *fault << "\n" << describe(in, *r);
        const std::optional<std::string> bailoutFault = ladderFault(r->bailout.stops, bailout);
        ASSERT_FALSE(bailoutFault) << "bailout: " << *bailoutFault << "\n" << describeLegs(r->bailout.stops);
        // Per gas, the rows hold what the plan and its bailout breathe.
        const std::optional<std::string> byGas = rowsByGasFault(legs, r->litresByGas);
        ASSERT_FALSE(byGas) << *byGas << "\n" << describe(in, *r);
        std::vector<kb::analysis::GasLitres> bailoutTotals;
        for (const auto& [gas, usage] : r->bailout.usage)
            bailoutTotals.push_back({gas, usage.litresNeeded});
        const std::optional<std::string> bailoutByGas = rowsByGasFault(r->bailout.stops, bailoutTotals);
        ASSERT_FALSE(bailoutByGas) << "bailout: " << *bailoutByGas << "\n" << describeLegs(r->bailout.stops);

        const std::string densest = kb::analysis::densityFigure(kb::analysis::densestBreathGPerL(*r));
        bool onARow = false;
        for (const kb::analysis::StopLadderLine& line : kb::analysis::buildStopLadder(legs, seconds(0))) {
            const double last = figuresOf(line.density).back();
            EXPECT_LE(last, std::stod(densest)) << line.depth << " " << line.density << " above ρ max " << densest;
            const std::string dash = "–";
            onARow = onARow || line.density == densest || line.density.ends_with(dash + densest);
        }
        EXPECT_TRUE(onARow) << "ρ max " << densest << " on no row\n" << describe(in, *r);
        densestShown += onARow ? 1 : 0;
    }
    // The generator reaches every kind of row.
    EXPECT_GT(plan.rowsOfTheirOwn, 30);
    EXPECT_GT(plan.unchanged, 100);
    EXPECT_GT(plan.litresMoved, 30);
    EXPECT_GT(bailout.litresMoved, 30);
    EXPECT_GT(bailout.rowsOfTheirOwn, 5);
    EXPECT_GT(plan.lean + bailout.lean, 20);
    EXPECT_GT(plan.rich + bailout.rich, 20);
    EXPECT_GT(plan.orange + bailout.orange, 20);
    EXPECT_GT(plan.red + bailout.red, 20);
}

/// Plans of the family where a gas switch on the way to the first stop used
/// to leave the steps after it above their ceiling: open circuit on three to
/// five of the lean, hypoxic and rich gases (Tx8/80 to oxygen), a level of 40
/// to 100 m on any of them and often a second deep one, then one to three of:
/// a switch of 0 minutes typed anywhere from the surface down to where the
/// diver is, to a lean gas as readily as a rich one, or a level from the
/// surface to 25 m. GF low far below GF high, equal to it, or in between;
/// rates and last stop vary; some gases are carried as bailout bottles.
PlanRunInputs generatedDeepSwitchPlan(std::mt19937& rng)
{
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<DivePlanGas> pool{{15, 55, false}, {12, 65, false}, {100, 0, false}, {32, 0, false},
                                  {10, 70, false}, {8, 80, false},  {18, 45, false}, {21, 35, false},
                                  {35, 25, false}, {50, 0, false},  {21, 0, false}};
    std::shuffle(pool.begin(), pool.end(), rng);
    const std::vector<DivePlanGas> gases(pool.begin(), pool.begin() + pick(3, 5));
    const int last = static_cast<int>(gases.size()) - 1;
    std::vector<DivePlanSegment> segments{{static_cast<double>(pick(40, 100)), pick(2, 10), pick(0, last), {}}};
    if (pick(0, 1) == 1)
        segments.push_back({static_cast<double>(pick(40, 100)), pick(1, 5), pick(0, last), {}});
    double at = segments.back().depthMeters;
    for (int k = pick(1, 3); k > 0; --k) {
        if (pick(0, 1) == 1) {
            const double where = pick(0, 2) == 0 ? 0.0 : pick(0, static_cast<int>(at));
            segments.push_back({where, 0, pick(0, last), {}});
        } else {
            at = pick(0, 2) == 0 ? 0.0 : pick(1, 25);
            segments.push_back({at, pick(1, 10), pick(0, last), {}});
        }
    }
    PlanRunInputs in = defaults(DivePlanMode::oc, gases, segments);
    switch (pick(0, 2)) {
    case 0:
        in.gfLow = pick(10, 30);
        in.gfHigh = pick(80, 100);
        break;
    case 1:
        in.gfLow = in.gfHigh = pick(40, 95);
        break;
    default:
        in.gfLow = pick(30, 60);
        in.gfHigh = pick(std::max(in.gfLow, 70), 95);
    }
    in.fastAscentRate = pick(9, 18);
    in.ascentRate = pick(6, 12);
    in.slowAscentRate = pick(6, 9);
    in.lastStopDepthMeters = pick(0, 1) == 0 ? 3 : 6;
    for (int b = 0; b <= last; ++b) {
        if (pick(0, 2) == 0)
            in.bailoutBottles.push_back({b, 11.1, 232});
    }
    return in;
}

/// The first step of an ascent from `start` (a bailout's) that ends above the
/// GF-low ceiling before its first stop, a switch on the way included; none
/// when all end under it. The stops begin at the first wait (a leg at one
/// depth other than a minute's switch to another gas) or the first leg of
/// more than a metre, unless that is the ascent's one straight leg.
std::optional<std::string> stepsBeforeTheFirstStopFault(const std::vector<AscentStop>& legs, TissueState state,
                                                        int gfLow)
{
    const kb::model::DiveGasMix* before = nullptr;
    for (std::size_t k = 0; k < legs.size(); ++k) {
        const AscentStop& leg = legs[k];
        const bool level = leg.fromDepthM == leg.toDepthM;
        const bool gasSwitch =
            level && before && leg.duration == seconds(60) && (leg.gas->o2 != before->o2 || leg.gas->he != before->he);
        if ((level && !gasSwitch) || (legs.size() > 1 && leg.fromDepthM - leg.toDepthM > 1 + 1e-9))
            return std::nullopt;
        replay(state, leg, Loading::ascent);
        const double ceiling = kb::analysis::gfCeilingMeters(state, gfLow / 100.0);
        if (ceiling > leg.toDepthM + kTolM)
            return "leg " + std::to_string(k) + " " + std::to_string(leg.fromDepthM) + " -> " +
                std::to_string(leg.toDepthM) + " m on " + gasName(*leg.gas) + " ends under a ceiling of " +
                std::to_string(ceiling) + " m";
        before = leg.gas.get();
    }
    return std::nullopt;
}

/// Whether `legs` switch gas on the way to a stop: a minute's switch to
/// another gas between two climbing steps of a metre or less.
bool switchesOnTheWay(const std::vector<AscentStop>& legs)
{
    const auto step = [](const AscentStop& l) {
        return l.toDepthM < l.fromDepthM && l.fromDepthM - l.toDepthM <= 1 + 1e-9;
    };
    for (std::size_t k = 1; k + 1 < legs.size(); ++k) {
        const AscentStop& l = legs[k];
        if (l.fromDepthM == l.toDepthM && l.duration == seconds(60) &&
            (l.gas->o2 != legs[k - 1].gas->o2 || l.gas->he != legs[k - 1].gas->he) && step(legs[k - 1]) &&
            step(legs[k + 1]))
            return true;
    }
    return false;
}

/// Folds the legs (depths, seconds, gas) into a running FNV-1a digest.
void digest(std::uint64_t& h, const std::vector<AscentStop>& legs)
{
    const auto mix = [&h](std::uint64_t v) {
        for (int b = 0; b < 8; ++b) {
            h ^= (v >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (const AscentStop& l : legs) {
        mix(std::bit_cast<std::uint64_t>(l.fromDepthM));
        mix(std::bit_cast<std::uint64_t>(l.toDepthM));
        mix(static_cast<std::uint64_t>(l.duration.count()));
        mix(static_cast<std::uint64_t>(l.gas->o2 * 1000 + l.gas->he));
    }
    mix(legs.size());
}

/// The bottom phase of the first `count` segments of `in`.
kb::analysis::PlanSimulatorOutput bottomPhaseOf(const PlanRunInputs& in, std::size_t count)
{
    const std::vector<DivePlanSegment> cut(in.segments.begin(),
                                           in.segments.begin() + static_cast<std::ptrdiff_t>(count));
    return kb::analysis::simulatePlan(
        in.fastAscentRate, in.descentRate, in.gases, in.mode, cut, in.ascentSetpoint, in.bottomSetpoint,
        {in.slowAscentRate, {in.gfLow, in.gfHigh}, in.lastStopDepthMeters, in.decoSetpoint, in.decoSwitchDepthMeters});
}

// The first stop is where the ascent flown reaches its ceiling: over plans of
// the family whose switches on the way used to leave steps above the GF-low
// ceiling (Tx15/55 from 37 to 33 m by up to 2.4 m), and of the other
// generated families (one plan in three each), no leg of a climb or of
// the final ascent ends above the ceiling of the first-stop rule, and no step
// of the bailout, from the deepest level or from any level, ends above the
// GF-low ceiling before its first stop. Plans none of whose ascents switched
// on the way before are unchanged leg for leg, the bailouts' legs included:
// their digest is the one taken from the planner before.
TEST(PlanClimbProperty, TheFirstStopIsDeepEnoughForTheSwitchesOnTheWay)
{
    // Taken from the planner that searched for the first stop without the
    // switches on the way: the plans none of whose ascents switched on their
    // way, and the digest of their legs.
    const std::set<int> unchangedBefore{
        14,  17,  19,  20,  29,  31,  41,  47,  50,  51,  58,  67,  85,  86,  88,  91,  94,  95,  100, 104, 106,
        107, 114, 119, 120, 121, 136, 139, 143, 145, 161, 173, 179, 182, 188, 192, 202, 212, 217, 220, 221, 224,
        229, 230, 242, 244, 246, 248, 251, 262, 266, 268, 271, 274, 275, 277, 281, 285, 292, 296, 298, 301, 307,
        319, 325, 328, 332, 335, 337, 338, 341, 342, 343, 346, 347, 352, 356, 358, 362, 364, 365, 367, 374, 377,
        380, 381, 382, 383, 394, 397, 398, 401, 404, 406, 407, 412, 416, 419, 421, 428, 430, 434, 440, 446, 449};
    const std::uint64_t unchangedDigest = 0x35df1a56958ac5c7;

    constexpr std::uint64_t kDigestStart = 14695981039346656037ull;
    std::mt19937 rng(104);
    std::uint64_t unchanged = kDigestStart;
    std::uint64_t unchangedNow = kDigestStart;
    std::vector<int> switching;
    int levelBailouts = 0;
    int faults = 0;
    std::string firstFault;
    const auto fault = [&](const std::optional<std::string>& what, const std::string& where) {
        if (!what)
            return;
        if (faults++ == 0)
            firstFault = where + ": " + *what;
    };
    for (int n = 0; n < 450; ++n) {
        const PlanRunInputs in = n % 3 == 0 ? generatedDeepSwitchPlan(rng)
            : n % 3 == 1                    ? generatedSwitchPlan(rng)
                                            : generatedPlan(rng);
        const std::optional<PlanResult> r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r) << describeInputs(in);
        const std::string plan = "plan " + std::to_string(n) + " " + describe(in, *r);
        const std::vector<AscentStop> legs = allLegs(*r);
        // The longest stop ends the wait whatever the ceiling (as in checkPlan).
        const bool endless = std::any_of(legs.begin(), legs.end(), [](const AscentStop& l) {
            return isStop(l) && l.duration >= std::chrono::minutes(600);
        });
        if (!endless)
            fault(ceilingFault(in, *r, readPlan(in, *r)), plan);
        std::vector<std::vector<AscentStop>> ascents{legs, r->bailout.stops};
        fault(stepsBeforeTheFirstStopFault(r->bailout.stops,
                                           bottomPhaseOf(in, in.segments.size()).worstSegmentEndTissues, in.gfLow),
              "bailout of " + plan);
        for (std::size_t k = 0; k < in.segments.size(); ++k) {
            if (in.segments[k].durationMinutes == 0 || in.segments[k].depthMeters == 0)
                continue;
            const TissueState tissues = bottomPhaseOf(in, k + 1).tissues;
            const kb::analysis::BailoutResult level =
                kb::analysis::planRunBailout(in, in.segments[k].depthMeters, tissues);
            fault(stepsBeforeTheFirstStopFault(level.stops, tissues, in.gfLow),
                  "bailout from level " + std::to_string(k) + " of " + plan + "\n bailout" + describeLegs(level.stops));
            ascents.push_back(level.stops);
            ++levelBailouts;
        }
        const bool switches = std::any_of(ascents.begin(), ascents.end(), switchesOnTheWay);
        if (switches)
            switching.push_back(n);
        for (const std::vector<AscentStop>& a : ascents) {
            if (unchangedBefore.contains(n))
                digest(unchanged, a);
            if (!switches)
                digest(unchangedNow, a);
        }
    }
    EXPECT_EQ(faults, 0) << firstFault;
    std::string list;
    for (const int n : switching)
        list += std::to_string(n) + ", ";
    EXPECT_EQ(unchanged, unchangedDigest)
        << "switching now: " << list << " the others' digest 0x" << std::hex << unchangedNow;
    // Many plans switch on their way, and many do not.
    EXPECT_GT(switching.size(), 100u);
    EXPECT_LT(switching.size(), 400u);
    EXPECT_GT(levelBailouts, 500);
}

// A climb whose switches on the way were left out of its first-stop search:
// open circuit Tx15/55, Tx12/65, oxygen, EAN32 and Tx10/70; 81 m for 5 min,
// 100 m for 3 min on oxygen, a switch of 0 minutes to Tx10/70 at 73 m, 15 m
// for 10 min on it, a switch of 0 minutes to Tx15/55 at 0 m, 9 m for 5 min;
// GF 22/93, last stop 6 m, descent 18 m/min, ascent 10, 9 and 9 m/min. The
// climb from 100 m switches to Tx12/65 at 90 m and to Tx15/55 at 75 m, a
// minute each; its steps from 37 to 33 m on Tx15/55 used to end 0.08 to
// 2.43 m above the GF-low ceiling before it stopped on EAN32 at 33 m.
TEST(PlanClimbTable, TheFirstStopIsDeepEnoughForTheSwitchesOnTheWay)
{
    PlanRunInputs in =
        defaults(DivePlanMode::oc, {{15, 55, false}, {12, 65, false}, {100, 0, false}, {32, 0, false}, {10, 70, false}},
                 {{81, 5, 0, std::nullopt},
                  {100, 3, 2, std::nullopt},
                  {73, 0, 4, std::nullopt},
                  {15, 10, 4, std::nullopt},
                  {0, 0, 0, std::nullopt},
                  {9, 5, 0, std::nullopt}});
    in.gfLow = 22;
    in.gfHigh = 93;
    in.lastStopDepthMeters = 6;
    in.descentRate = 18;
    in.fastAscentRate = 10;
    in.ascentRate = 9;
    in.slowAscentRate = 9;
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    const ReadPlan plan = readPlan(in, *r);
    ASSERT_EQ(plan.climbs.size(), 2u);
    const Climb& climb = plan.climbs.front();
    ASSERT_EQ(climb.fromM, 100);
    // The climb now first stops at 39 m (a minute on Tx15/55), goes on to
    // 36 and 33 m, where it switches to EAN32; no step before 39 m ends
    // above the GF-low ceiling, nor any later one above its own.
    const std::vector<AscentStop> flown(r->bottomLegs.begin() + static_cast<std::ptrdiff_t>(climb.firstLeg),
                                        r->bottomLegs.begin() + static_cast<std::ptrdiff_t>(climb.endLeg));
    std::vector<Leg> from40;
    for (const AscentStop& l : flown) {
        if (l.fromDepthM <= 40 && l.fromDepthM >= 33)
            from40.push_back({l.fromDepthM, l.toDepthM, l.duration.count(), l.gas->o2});
    }
    const std::vector<Leg> expected{{40, 39, 6, 15},  {39, 39, 60, 15}, {39, 36, 20, 15},
                                    {36, 33, 20, 15}, {33, 33, 60, 32}, {33, 30, 20, 32}};
    EXPECT_EQ(from40, expected) << describe(in, *r);
    const std::optional<std::string> fault = ceilingFault(in, *r, plan);
    EXPECT_FALSE(fault) << *fault << "\n" << describe(in, *r);
    TissueState start = bottomPhaseOf(in, 2).tissues;
    EXPECT_FALSE(stepsBeforeTheFirstStopFault(flown, start, in.gfLow));
}

} // namespace plan_climb_test
