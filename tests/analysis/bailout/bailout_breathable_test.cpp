// A bailout ascent always has a breathable gas: on a bottom gas too lean to
// breathe near the surface the standard list holds a richer one for every
// depth of the ascent, the drop of small gases keeps what the ascent needs,
// and a carried list that leaves a depth hypoxic reads short of the standard
// gas that covers it. Worked cases a diver reported, and generated plans on
// lean bottom gases whose bailout from every level is checked leg by leg.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/bailout/bailout_gases.h"
#include "analysis/bailout/bailout_planner.h"
#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/planner/plan_runner.h"
#include "analysis/planner/plan_simulator.h"
#include "bailout_test_support.h"

namespace bailout_breathable_test {

using kb::analysis::AscentStop;
using kb::analysis::BailoutResult;
using kb::analysis::BailoutVerdict;
using kb::analysis::GradientFactors;
using kb::analysis::PlanRunInputs;
using kb::analysis::TissueState;
using kb::model::DiveGasMix;
using kb::model::DiveGasMixPtr;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
using kb::model::makeGasMix;
namespace std_gases = kb::analysis::bailout_gases;

constexpr double kHighPpo2Bar = 1.6;
/// The bailout ascent's last stop depth (the ascent planner's default).
constexpr double kBailoutLastStopM = 3;

/// ppO2 (bar) of `gas` breathed open circuit at `depthM`: depth / 10 + 1.013.
double ppo2(const DiveGasMix& gas, double depthM)
{
    return gas.o2 / 100.0 * (std::max(depthM, 0.0) / 10 + kb::analysis::kPlannerSurfaceBar);
}

bool hypoxic(const DiveGasMix& gas, double depthM) { return ppo2(gas, depthM) < kb::analysis::kHypoxicPpo2Bar; }

/// Whether the planner's own rules let `gas` be breathed at `depthM`: not
/// deeper than its switch depth, and not hypoxic there.
bool usableAt(const DiveGasMix& gas, double depthM)
{
    const std::optional<int> switchM = kb::analysis::standardSwitchDepth(gas);
    return switchM && *switchM >= depthM && !hypoxic(gas, depthM);
}

/// Over the limit where a leg starts: above 1.6 bar deeper than the gas's
/// switch depth. At its switch depth a gas is the planner's own choice
/// (oxygen at 6 m is 1.613 bar on a 1.013 bar surface, as its table says).
bool overHighLimit(const DiveGasMix& gas, double depthM)
{
    const std::optional<int> switchM = kb::analysis::standardSwitchDepth(gas);
    return ppo2(gas, depthM) > kHighPpo2Bar && (!switchM || depthM > *switchM);
}

std::string gasName(const DiveGasMix& gas) { return std::to_string(gas.o2) + "/" + std::to_string(gas.he); }

std::string describeLegs(const std::vector<AscentStop>& legs)
{
    std::string text;
    for (const AscentStop& l : legs)
        text += " [" + std::to_string(l.fromDepthM) + ">" + std::to_string(l.toDepthM) + " " +
            std::to_string(l.duration.count()) + "s " + gasName(*l.gas) + "]";
    return text;
}

/// The depth where the ascent's stops begin: the first wait (a leg at one
/// depth other than a minute's switch to another gas on the way up) or the
/// first leg of more than a metre, whichever comes first (the ascent climbs
/// to its first stop a metre at a time); none for a bailout that flies
/// straight up in one leg from where it starts.
std::optional<double> firstStopOf(const std::vector<AscentStop>& legs)
{
    if (legs.size() == 1)
        return std::nullopt;
    const DiveGasMix* before = nullptr;
    for (const AscentStop& l : legs) {
        const bool level = l.fromDepthM == l.toDepthM;
        const bool gasSwitch = level && before && l.duration == std::chrono::seconds(60) &&
            (l.gas->o2 != before->o2 || l.gas->he != before->he);
        if ((level && !gasSwitch) || l.fromDepthM - l.toDepthM > 1 + 1e-9)
            return l.fromDepthM;
        before = l.gas.get();
    }
    return std::nullopt;
}

/// The first fault of a bailout planned from `start`: a leg ending on a gas
/// hypoxic there while one of `offered` is usable there, a leg starting over
/// its limit while one of them is within it there, a surfacing below 0.16 bar
/// whatever is offered, or a leg ending above its ceiling by the ascent
/// planner's rule (GF low before the first stop, the line from there to GF
/// high at the last stop after it).
std::optional<std::string> bailoutFault(const BailoutResult& bailout, const std::vector<DiveGasMixPtr>& offered,
                                        const TissueState& start, const GradientFactors& gf)
{
    const std::vector<AscentStop>& legs = bailout.stops;
    if (legs.empty())
        return "no leg";
    if (legs.back().toDepthM != 0)
        return "the last leg ends at " + std::to_string(legs.back().toDepthM) + " m";
    if (hypoxic(*legs.back().gas, 0))
        return "surfaces on " + gasName(*legs.back().gas) + " at " + std::to_string(ppo2(*legs.back().gas, 0)) +
            " bar";
    const std::optional<double> firstStop = firstStopOf(legs);
    TissueState state = start;
    bool anchored = false;
    for (std::size_t k = 0; k < legs.size(); ++k) {
        const AscentStop& leg = legs[k];
        const std::string where = "leg " + std::to_string(k) + " " + std::to_string(leg.fromDepthM) + " -> " +
            std::to_string(leg.toDepthM) + " m on " + gasName(*leg.gas);
        const double endM = std::min(leg.fromDepthM, leg.toDepthM);
        const double startM = std::max(leg.fromDepthM, leg.toDepthM);
        if (hypoxic(*leg.gas, endM)) {
            for (const DiveGasMixPtr& gas : offered) {
                if (usableAt(*gas, endM))
                    return where + " ends at " + std::to_string(ppo2(*leg.gas, endM)) + " bar while " +
                        gasName(*gas) + " is usable there";
            }
        }
        if (overHighLimit(*leg.gas, startM)) {
            for (const DiveGasMixPtr& gas : offered) {
                if (usableAt(*gas, startM) && !overHighLimit(*gas, startM))
                    return where + " starts at " + std::to_string(ppo2(*leg.gas, startM)) + " bar while " +
                        gasName(*gas) + " is within its limits there";
            }
        }
        anchored = anchored || (firstStop && leg.fromDepthM <= *firstStop);
        const double ambient = (leg.fromDepthM + leg.toDepthM) / 20 + kb::analysis::kPlannerSurfaceBar;
        kb::analysis::LoadingStep(static_cast<double>(leg.duration.count()))
            .applyInPlace(state, kb::analysis::ascentInspired(ambient, *leg.gas, 0));
        if (!(leg.toDepthM < leg.fromDepthM))
            continue;
        const double factor =
            anchored ? kb::analysis::GradientFactorRamp{*firstStop, kBailoutLastStopM, gf.low, gf.high}.at(leg.toDepthM)
                     : gf.low / 100.0;
        const double ceiling = kb::analysis::gfCeilingMeters(state, factor);
        if (ceiling > leg.toDepthM + 1e-6)
            return where + " ends above its ceiling, " + std::to_string(ceiling) + " m";
    }
    return std::nullopt;
}

/// The standard gases a bailout may add, and every gas the plan carries as a
/// bottle.
std::vector<DiveGasMixPtr> offeredGases(const PlanRunInputs& in)
{
    std::vector<DiveGasMixPtr> offered = std_gases::breathableStandards();
    for (const auto& bottle : in.bailoutBottles) {
        const DivePlanGas& g = in.gases[static_cast<std::size_t>(bottle.gasMixIndex)];
        offered.push_back(makeGasMix(g.o2, g.he, g.dil));
    }
    return offered;
}

PlanRunInputs plan(DivePlanMode mode, std::vector<DivePlanGas> gases, std::vector<DivePlanSegment> segments, int gfLow,
                   int gfHigh, double lastStopM)
{
    PlanRunInputs in;
    in.mode = mode;
    in.gases = std::move(gases);
    in.segments = std::move(segments);
    in.gfLow = gfLow;
    in.gfHigh = gfHigh;
    in.lastStopDepthMeters = lastStopM;
    in.tankCatalogue = kb::test::aluminiumCatalogue();
    return in;
}

kb::analysis::PlanSimulatorOutput bottomPhase(const PlanRunInputs& in, std::size_t segments)
{
    const std::vector<DivePlanSegment> cut(in.segments.begin(),
                                           in.segments.begin() + static_cast<std::ptrdiff_t>(segments));
    return kb::analysis::simulatePlan(in.fastAscentRate, in.descentRate, in.gases, in.mode, cut, in.ascentSetpoint,
                                      in.bottomSetpoint,
                                      {in.slowAscentRate,
                                       {in.gfLow, in.gfHigh},
                                       in.lastStopDepthMeters,
                                       in.decoSetpoint,
                                       in.decoSwitchDepthMeters});
}

/// A leg as the diver reads it: depths, seconds, the gas and the ppO2 where
/// it ends (two decimals).
struct Leg {
    double from;
    double to;
    long long seconds;
    int o2;
    int he;
    double endPpo2;
    bool operator==(const Leg&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Leg& leg)
{
    return out << leg.from << ">" << leg.to << " " << leg.seconds << "s " << leg.o2 << "/" << leg.he << " "
               << leg.endPpo2 << " bar";
}

std::vector<Leg> legsOf(const std::vector<AscentStop>& legs)
{
    std::vector<Leg> out;
    for (const AscentStop& l : legs) {
        const double end = std::round(ppo2(*l.gas, std::min(l.fromDepthM, l.toDepthM)) * 100) / 100;
        out.push_back({l.fromDepthM, l.toDepthM, l.duration.count(), l.gas->o2, l.gas->he, end});
    }
    return out;
}

Leg leg(double from, double to, long long seconds, int o2, int he)
{
    const double end = std::round(o2 / 100.0 * (std::min(from, to) / 10 + 1.013) * 100) / 100;
    return {from, to, seconds, o2, he, end};
}

/// The legs of a climb a metre at a time from `fromM` to `toM` on one gas.
void metreSteps(std::vector<Leg>& legs, int fromM, int toM, long long seconds, int o2, int he)
{
    for (int d = fromM; d > toM; --d)
        legs.push_back(leg(d, d - 1.0, seconds, o2, he));
}

} // namespace bailout_breathable_test

using namespace bailout_breathable_test;

// The bailouts a diver reported, with the plan runner's settings (9 m/min both
// ways, bottom SAC 30 and deco SAC 20, no bottles). Before, each surfaced on
// its bottom gas: Tx10/70 20 m → 0 in one 133 s leg (0.10 bar at the
// surface); Tx12/65 at GF 30/85 waited 120 s at 9 m on Tx12/65 and surfaced
// on it (0.12 bar); Tx8/80 at 67 m dropped EAN50 as a small gas and waited
// 180 s at 9 m on Tx8/80 (0.153 bar) before switching to oxygen at 6 m.
TEST(BailoutBreathableTable, AHypoxicBottomGasGetsABreathableGasAtEveryDepth)
{
    {
        SCOPED_TRACE("OC Tx10/70 with O2 and Tx21/35, 20 m for 1 min then 9 m for 1 min, GF 85/100, last stop 6 m");
        const PlanRunInputs in = plan(DivePlanMode::oc, {{10, 70, false}, {100, 0, false}, {21, 35, false}},
                                      {{20, 1, 0, std::nullopt}, {9, 1, 0, std::nullopt}}, 85, 100, 6);
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        // EAN50 from where the diver is (20 m is within its switch depth):
        // a metre every 7 s to 3 m, where the ascent makes its minute (the
        // straight leg would surface hypoxic), 20 s up. 199 s, 163 L EAN50.
        std::vector<Leg> expected;
        metreSteps(expected, 20, 3, 7, 50, 0);
        expected.push_back(leg(3, 3, 60, 50, 0));
        expected.push_back(leg(3, 0, 20, 50, 0));
        EXPECT_EQ(legsOf(r->bailout.stops), expected) << describeLegs(r->bailout.stops);
        EXPECT_FALSE(bailoutFault(r->bailout, offeredGases(in), bottomPhase(in, 2).worstSegmentEndTissues,
                                  {in.gfLow, in.gfHigh}));
    }
    {
        SCOPED_TRACE("OC Tx12/65, 21 m for 9 min, GF 30/85");
        const PlanRunInputs in = plan(DivePlanMode::oc, {{12, 65, false}}, {{21, 9, 0, std::nullopt}}, 30, 85, 6);
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        // EAN50 from 21 m, a minute at 6 m, surfacing at 0.51 bar: 205 s.
        std::vector<Leg> expected;
        metreSteps(expected, 21, 6, 7, 50, 0);
        expected.push_back(leg(6, 6, 60, 50, 0));
        expected.push_back(leg(6, 3, 20, 50, 0));
        expected.push_back(leg(3, 0, 20, 50, 0));
        EXPECT_EQ(legsOf(r->bailout.stops), expected) << describeLegs(r->bailout.stops);
        EXPECT_FALSE(bailoutFault(r->bailout, offeredGases(in), bottomPhase(in, 1).worstSegmentEndTissues,
                                  {in.gfLow, in.gfHigh}));
        // EAN50 is needed whatever its litres: a line and a tank of its own.
        ASSERT_TRUE(r->bailout.usage.contains(std_gases::ean50()));
        EXPECT_TRUE(r->bailout.usage.find(std_gases::ean50())->recommendation);
    }
    {
        SCOPED_TRACE("OC Tx8/80 alone, 67 m for 2 min, GF 95/100, last stop 3 m");
        const PlanRunInputs in = plan(DivePlanMode::oc, {{8, 80, false}}, {{67, 2, 0, std::nullopt}}, 95, 100, 3);
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        // Tx8/80 to 21 m, EAN50 from there: no stop at 9 m any more, 120 s
        // at 6 m and 240 s at 3 m on EAN50 (0.66 bar): 886 s in all.
        std::vector<Leg> expected;
        metreSteps(expected, 67, 21, 7, 8, 80);
        expected.push_back(leg(21, 21, 60, 50, 0));
        metreSteps(expected, 21, 9, 7, 50, 0);
        for (const Leg& l : {leg(9, 6, 20, 50, 0), leg(6, 6, 120, 50, 0), leg(6, 3, 20, 50, 0), leg(3, 3, 240, 50, 0),
                             leg(3, 0, 20, 50, 0)})
            expected.push_back(l);
        EXPECT_EQ(legsOf(r->bailout.stops), expected) << describeLegs(r->bailout.stops);
        EXPECT_EQ(r->bailout.ascentDuration, std::chrono::seconds(886));
        EXPECT_FALSE(bailoutFault(r->bailout, offeredGases(in), bottomPhase(in, 1).worstSegmentEndTissues,
                                  {in.gfLow, in.gfHigh}));
        // EAN50 stays although it needs under 200 L; oxygen, now not needed
        // to breathe, is dropped as the small gas it is.
        EXPECT_TRUE(r->bailout.usage.contains(std_gases::ean50()));
        EXPECT_FALSE(r->bailout.usage.contains(std_gases::oxygen()));
    }
}

// The standard list of a lean bottom gas: EAN50 joins it where the Part's deco
// gases leave the ascent without a breathable gas (21 m and shallower), a
// mix hypoxic deeper than EAN50's switch depth also takes Tx35/25, and a
// bottom gas breathable at the surface keeps the list as it was.
TEST(BailoutBreathableTable, TheStandardListCoversEveryDepthOfTheAscent)
{
    const struct Case {
        int o2;
        int he;
        double depthM;
        std::vector<DiveGasMixPtr> added; ///< after the bottom gas and the deco gases
    } cases[] = {
        {10, 70, 20, {std_gases::ean50()}},
        {12, 65, 21, {std_gases::ean50()}},
        {15, 55, 12, {std_gases::ean50()}},
        {8, 80, 67, {}}, // EAN50 and oxygen are the deco gases already
        {4, 90, 40, {std_gases::travelTx35_25()}}, // hypoxic above 29.9 m: EAN50 is a deco gas at 40 m
        {4, 90, 20, {std_gases::ean50()}}, // the ascent is no deeper than EAN50's switch depth
        {18, 45, 20, {}},
        {21, 35, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.o2) + "/" + std::to_string(c.he) + " at " + std::to_string(c.depthM) + " m");
        const DiveGasMixPtr bottom = makeGasMix(c.o2, c.he, true);
        std::vector<DiveGasMixPtr> expected{bottom};
        for (const DiveGasMixPtr& gas : kb::analysis::gueDecoGasesForDepth(c.depthM))
            expected.push_back(gas);
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(kb::analysis::standardBailoutGases(bottom, c.depthM), expected);
    }
    // A gas the list already holds, or one without oxygen, is never added.
    const DiveGasMixPtr lean = makeGasMix(10, 70);
    EXPECT_TRUE(kb::analysis::breathableCover({lean, std_gases::ean50()}, std_gases::breathableStandards(), 30).empty());
    EXPECT_TRUE(kb::analysis::breathableCover({lean}, {makeGasMix(0, 0)}, 30).empty());
}

// Carried gases that leave a depth hypoxic read short of the standard gas that
// covers it, so the verdict says the diver cannot get up on what is carried.
// A carried list that covers every depth leg by leg adds nothing.
TEST(BailoutBreathableTable, ACarriedListThatLeavesADepthHypoxicReadsShortOfTheGasThatCoversIt)
{
    const TissueState tissues = kb::test::tissuesAfter(30, 20, 10, 70);
    const auto bailout = [&](const std::vector<DiveGasMixPtr>& carried) {
        kb::analysis::GasKeyedMap<double> available;
        for (const DiveGasMixPtr& gas : carried)
            available.set(gas, 2000);
        return kb::analysis::planBailout(kb::analysis::AscentRates{9, 9}, kb::test::aluminiumCatalogue(),
                                         GradientFactors{30, 85}, false, 30, 30, nullptr,
                                         kb::analysis::SacRates{30, 20}, tissues, carried, available);
    };
    {
        SCOPED_TRACE("Tx10/70 alone");
        const DiveGasMixPtr tx1070 = makeGasMix(10, 70);
        const BailoutResult r = bailout({tx1070});
        EXPECT_EQ(r.verdict, BailoutVerdict::insufficient);
        ASSERT_TRUE(r.usage.contains(std_gases::ean50()));
        EXPECT_EQ(r.usage.find(std_gases::ean50())->litresAvailable, 0.0);
        EXPECT_FALSE(hypoxic(*r.stops.back().gas, 0));
        EXPECT_FALSE(bailoutFault(r, {tx1070}, tissues, {30, 85})) << describeLegs(r.stops);
    }
    {
        SCOPED_TRACE("Tx10/70 and oxygen: 9 -> 6 m ends at 0.161 bar, oxygen from 6 m");
        const DiveGasMixPtr tx1070 = makeGasMix(10, 70);
        const DiveGasMixPtr oxygen = makeGasMix(100, 0);
        const BailoutResult r = bailout({tx1070, oxygen});
        EXPECT_EQ(r.usage.size(), 2u);
        EXPECT_EQ(r.verdict, BailoutVerdict::sufficient);
        EXPECT_FALSE(bailoutFault(r, std_gases::breathableStandards(), tissues, {30, 85})) << describeLegs(r.stops);
    }
    {
        SCOPED_TRACE("Tx8/80 and oxygen: 9 m would be 0.153 bar on Tx8/80");
        const DiveGasMixPtr tx880 = makeGasMix(8, 80);
        const BailoutResult r = bailout({tx880, makeGasMix(100, 0)});
        EXPECT_EQ(r.verdict, BailoutVerdict::insufficient);
        EXPECT_TRUE(r.usage.contains(std_gases::ean50()));
        EXPECT_FALSE(bailoutFault(r, std_gases::breathableStandards(), tissues, {30, 85})) << describeLegs(r.stops);
    }
}

namespace bailout_breathable_test {

/// The minutes at the one level of `in` after which it first requires
/// decompression, between 1 and 120.
int noStopLimit(PlanRunInputs in)
{
    int lo = 1;
    int hi = 120;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        in.segments.front().durationMinutes = mid;
        if (kb::analysis::runPlan(in)->decompressionRequired)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

struct Counts {
    int plans = 0;
    int bailouts = 0;
    int onHypoxicBottomGases = 0; ///< bailouts whose first gas is hypoxic at the surface
    int withBottles = 0;
    int closedCircuit = 0;
    int withZeroMinuteSwitches = 0;
};

/// A plan on a lean bottom gas: Tx8/80, Tx10/70, Tx12/65, Tx15/55 or Tx18/45
/// with none to three richer gases, open or closed circuit (the bottom gas
/// the diluent), no bottles or the richer gases (and at times the bottom
/// gas) as bottles, one level around its no-stop limit, at times followed by
/// a 0-minute switch typed shallower than the level and a shallower level.
PlanRunInputs generatedPlan(std::mt19937& rng, Counts& counts)
{
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const DivePlanGas bottoms[] = {{8, 80, false}, {10, 70, false}, {12, 65, false}, {15, 55, false},
                                          {18, 45, false}};
    static const DivePlanGas richer[] = {{50, 0, false}, {100, 0, false}, {21, 35, false}, {32, 0, false},
                                         {35, 25, false}, {21, 0, false}};
    const bool cc = pick(0, 1) == 1;
    std::vector<DivePlanGas> gases{bottoms[pick(0, 4)]};
    gases.front().dil = cc;
    const int richerCount = pick(0, 3);
    while (static_cast<int>(gases.size()) < richerCount + 1) {
        const DivePlanGas& g = richer[pick(0, 5)];
        if (std::none_of(gases.begin(), gases.end(), [&](const DivePlanGas& h) { return h.o2 == g.o2 && h.he == g.he; }))
            gases.push_back(g);
    }
    static const GradientFactors pairs[] = {{30, 85}, {85, 85}, {95, 100}, {20, 80}, {50, 70}, {85, 100}};
    const GradientFactors gf = pairs[pick(0, 5)];
    // Deep enough for a no-stop limit of some minutes on these gases.
    const double depth = pick(10, 60);
    PlanRunInputs in = plan(cc ? DivePlanMode::cc : DivePlanMode::oc, gases, {{depth, 5, 0, std::nullopt}}, gf.low,
                            gf.high, pick(0, 1) == 0 ? 3 : 6);
    in.ascentRate = pick(6, 12);
    if (pick(0, 1) == 1) {
        for (int b = pick(0, 1) == 0 ? 1 : 0; b < static_cast<int>(gases.size()); ++b)
            in.bailoutBottles.push_back({b, pick(0, 1) == 0 ? 5.7 : 11.1, 200});
    }
    const int limit = noStopLimit(in);
    in.segments.front().durationMinutes = std::max(1, limit + pick(-2, 3));
    if (pick(0, 2) == 0 && depth > 6) {
        const double shallower = pick(0, static_cast<int>(depth) - 3);
        if (!cc && gases.size() > 1) {
            // A switch typed shallower than where the diver is.
            in.segments.push_back({static_cast<double>(pick(0, static_cast<int>(shallower))), 0,
                                   pick(1, static_cast<int>(gases.size()) - 1), std::nullopt});
            ++counts.withZeroMinuteSwitches;
        }
        in.segments.push_back({shallower, pick(1, 10), in.segments.back().gasMixIndex, std::nullopt});
    }
    counts.withBottles += in.bailoutBottles.empty() ? 0 : 1;
    counts.closedCircuit += cc ? 1 : 0;
    return in;
}

std::string describeInputs(const PlanRunInputs& in)
{
    std::string text = in.mode == DivePlanMode::cc ? "cc" : "oc";
    text += " gf " + std::to_string(in.gfLow) + "/" + std::to_string(in.gfHigh) + " bailout rate " +
        std::to_string(in.ascentRate) + " last " + std::to_string(in.lastStopDepthMeters) + " gases";
    for (const DivePlanGas& g : in.gases)
        text += " " + std::to_string(g.o2) + "/" + std::to_string(g.he);
    text += " segments";
    for (const DivePlanSegment& s : in.segments)
        text += " " + std::to_string(s.depthMeters) + "m/" + std::to_string(s.durationMinutes) + "min/g" +
            std::to_string(s.gasMixIndex);
    text += " bottles";
    for (const auto& b : in.bailoutBottles)
        text += " g" + std::to_string(b.gasMixIndex);
    return text;
}

void checkBailout(const BailoutResult& bailout, const PlanRunInputs& in, const TissueState& start,
                  const std::string& what, Counts& counts)
{
    ++counts.bailouts;
    if (!bailout.stops.empty() && hypoxic(*bailout.stops.front().gas, 0))
        ++counts.onHypoxicBottomGases;
    const std::optional<std::string> fault = bailoutFault(bailout, offeredGases(in), start, {in.gfLow, in.gfHigh});
    EXPECT_FALSE(fault) << what << ": " << *fault << "\n " << describeInputs(in) << "\n legs"
                        << describeLegs(bailout.stops);
}

} // namespace bailout_breathable_test

// Generated plans on lean bottom gases: the bailout the plan runner plans from
// the deepest segment, and the same bailout from every level of the plan
// (with the tissues at the end of that level), never ends a leg on a gas
// hypoxic there while a carried or standard gas is usable there, never starts
// one over its limit while another is within it, never surfaces below
// 0.16 bar, and every leg, the last included, ends under its ceiling.
TEST(BailoutBreathableProperty, EveryBailoutOfAPlanOnALeanBottomGasBreathesAtEveryDepth)
{
    std::mt19937 rng(9107);
    Counts counts;
    for (int n = 0; n < 400; ++n) {
        const PlanRunInputs in = generatedPlan(rng, counts);
        SCOPED_TRACE("plan " + std::to_string(n) + ": " + describeInputs(in));
        const auto r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        ++counts.plans;
        checkBailout(r->bailout, in, bottomPhase(in, in.segments.size()).worstSegmentEndTissues, "deepest segment",
                     counts);
        for (std::size_t k = 0; k < in.segments.size(); ++k) {
            // A switch moves nobody; from a level at the surface there is no ascent.
            if (in.segments[k].durationMinutes == 0 || in.segments[k].depthMeters == 0)
                continue;
            const TissueState tissues = bottomPhase(in, k + 1).tissues;
            checkBailout(kb::analysis::planRunBailout(in, in.segments[k].depthMeters, tissues), in, tissues,
                         "level " + std::to_string(k), counts);
        }
        if (HasFailure())
            return;
    }
    // The generator reaches what it is meant to.
    EXPECT_GT(counts.onHypoxicBottomGases, 200);
    EXPECT_GT(counts.withBottles, 100);
    EXPECT_GT(counts.closedCircuit, 100);
    EXPECT_GT(counts.withZeroMinuteSwitches, 20);
    EXPECT_GT(counts.bailouts, 500);
}
