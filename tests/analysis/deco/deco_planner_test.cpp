#include "analysis/deco/deco_planner.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/deco/tissue_compartment.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/deco/gradient_factors.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using std::chrono::seconds;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

const double kSurfaceN2 = 0.750737; // (1.013 − 0.0627) × 0.79

// Surface-saturated tissues, except one compartment whose nitrogen is set so
// that its own ceiling at gradient factor `gf` is `ceilingM`: the inverse of
// (P − a·g)·b / ((1 − b)·g + b) = 1.013 + ceiling / 10 for nitrogen-only a, b.
TissueState tissuesWithCeiling(std::size_t compartment, double ceilingM, double gf)
{
    TissueState s = surfaceSaturatedTissues(1.013);
    const TissueCompartment& c = kZhl16cCompartments[compartment];
    const double tolerated = 1.013 + ceilingM / 10;
    s.n2[compartment] = tolerated * ((1 - c.n2B) * gf + c.n2B) / c.n2B + c.n2A * gf;
    return s;
}

// Tissues after `minutes` at `depthM` on open-circuit `o2`/`he`, from the surface.
TissueState afterBottom(double depthM, double minutes, int o2, int he)
{
    const double inspired = depthM / 10 + 1.013 - 0.0627;
    const double fHe = he / 100.0;
    const double fN2 = 1 - o2 / 100.0 - fHe;
    return loadTissues(surfaceSaturatedTissues(1.013), {fN2 * inspired, fHe * inspired}, minutes * 60);
}

DecoPlanOptions lastStopAt(double depthM)
{
    DecoPlanOptions options;
    options.lastStopDepthMeters = depthM;
    return options;
}

std::vector<DecoStep> plan(const std::vector<DiveGasMixPtr>& gases, const TissueState& t, double startM,
                           DecoPlanOptions options = {}, int gfLow = 30, int gfHigh = 85, int fast = 18, int slow = 9)
{
    return planDeco(AscentRates{.fast = fast, .slow = slow}, gases, GradientFactors{.low = gfLow, .high = gfHigh}, t,
                    startM, options);
}

// The depth changes of a plan, as "from>to" texts, in order.
std::vector<std::string> moves(const std::vector<DecoStep>& steps)
{
    std::vector<std::string> out;
    for (const DecoStep& s : steps) {
        if (s.fromDepthM != s.toDepthM) {
            out.push_back(std::to_string(static_cast<int>(s.fromDepthM * 10)) + ">" +
                          std::to_string(static_cast<int>(s.toDepthM * 10)));
        }
    }
    return out;
}

const DecoStep* firstStepOn(const std::vector<DecoStep>& steps, const DiveGasMixPtr& gas)
{
    for (const DecoStep& s : steps) {
        if (s.gas == gas) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace

namespace {

struct SwitchDepthCase {
    const char* name;
    int o2;
    int he;
    std::optional<int> depth;
};

class StandardSwitchDepthTest : public testing::TestWithParam<SwitchDepthCase> { };

} // namespace

TEST_P(StandardSwitchDepthTest, GivesTableOrRoundedMod)
{
    const SwitchDepthCase& c = GetParam();
    EXPECT_EQ(standardSwitchDepth(*makeGasMix(c.o2, c.he)), c.depth);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardSwitchDepthTest,
                         testing::ValuesIn(std::vector<SwitchDepthCase>{
                             {"oxygen", 100, 0, 6},
                             {"ean50", 50, 0, 21},
                             {"ean32_table", 32, 0, 33},
                             {"tx35_25_table", 35, 25, 36},
                             {"tx21_35", 21, 35, 57},
                             {"tx18_45", 18, 45, 66},
                             {"tx15_55_table", 15, 55, 75},
                             {"tx12_65_table", 12, 65, 90},
                             {"tx10_70_clamped_to_90", 10, 70, 90},
                             {"tx30_30_mod_at_1_4", 30, 30, 36}, // (1.4/0.3 − 1)·10 = 36.7
                             {"air", 21, 0, 66}, // 66.19
                             {"ean36", 36, 0, 33}, // 34.4
                             {"ean40", 40, 0, 30}, // exactly 30
                             {"ean80", 80, 0, 9}, // 10
                             {"oxygen_rich_99", 99, 0, 6}, // 6.16
                             {"tx20_40_last_bit", 20, 40, 57}, // (1.4/0.2 − 1)·10 = 59.99999999999999
                             {"hypoxic_floor_3", 100, 10, 3}, // MOD 4 m with helium
                             {"no_oxygen", 0, 0, std::nullopt},
                             {"no_oxygen_heliox", 0, 100, std::nullopt},
                             {"negative_oxygen", -5, 0, std::nullopt},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// A gas's high limit is the depth the ascent's own gas choice breathes it
// from; a lean mix past the table's deepest switch (90 m) is judged by its
// ppO2, 1.6 bar at most. The loop is never outside it.
TEST(DecoPlannerTest, AGasIsWithinItsHighLimitNoDeeperThanItsSwitchDepth)
{
    const struct {
        int o2;
        int he;
        double depthM;
        bool within;
    } cases[] = {
        {100, 0, 6, true},    {100, 0, 6.5, false}, {100, 0, 9, false}, {50, 0, 21, true},   {50, 0, 22, false},
        {80, 0, 9, true},     {80, 0, 10, false},   {21, 35, 57, true}, {21, 35, 60, false}, // 1.47 bar, past 57 m
        {21, 0, 66, true},    {21, 0, 67, false},   {10, 70, 90, true}, {10, 70, 140, true}, // 1.50 bar
        {10, 70, 150, false}, // 1.6013 bar
        {12, 65, 120, true}, // 1.56 bar
        {12, 65, 125, false}, // 1.62 bar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.o2) + "/" + std::to_string(c.he) + " at " + std::to_string(c.depthM) + " m");
        EXPECT_EQ(withinHighLimitAt(*makeGasMix(c.o2, c.he), 0, c.depthM), c.within);
        EXPECT_TRUE(withinHighLimitAt(*makeGasMix(c.o2, c.he), 1.3, c.depthM)); // on the loop
    }
    EXPECT_FALSE(withinHighLimitAt(*makeGasMix(0, 100), 0, 0));
    // Both limits: hypoxic at the surface, within below 6 m.
    EXPECT_FALSE(withinLimitsAt(*makeGasMix(10, 70), 0, 0));
    EXPECT_TRUE(withinLimitsAt(*makeGasMix(10, 70), 0, 6));
    EXPECT_FALSE(withinLimitsAt(*makeGasMix(100, 0), 0, 9));
}

// An ascent whose straight leg would start on a gas too rich for the depth it
// leaves (oxygen from 30 m with air carried) is planned: air to 6 m, the
// switch to oxygen there. Where no carried gas is within its limits at the
// start either, the leg stays.
TEST(DecoPlannerTest, AStraightLegThatStartsOnATooRichGasIsPlanned)
{
    const auto air = makeGasMix(21, 0);
    const auto oxygen = makeGasMix(100, 0);
    const TissueState clean = surfaceSaturatedTissues(1.013);
    const AscentRates rates{.fast = 18, .slow = 9};
    const GradientFactors gf{.low = 30, .high = 85};
    DecoPlanOptions options;
    options.lastStopDepthMeters = 6;
    const LegFlight onOxygen{.rateMPerMin = 9, .gas = oxygen, .setpointBar = 0};
    {
        const FlownAscent a = planAscent(rates, {air, oxygen}, gf, clean, 30, options, onOxygen);
        EXPECT_FALSE(a.straight);
        ASSERT_FALSE(a.ascent.steps.empty());
        EXPECT_EQ(a.ascent.steps.front().gas, air);
        const DecoStep* switched = firstStepOn(a.ascent.steps, oxygen);
        ASSERT_NE(switched, nullptr);
        EXPECT_EQ(switched->fromDepthM, 6);
        EXPECT_EQ(switched->toDepthM, 6); // the required minute
        EXPECT_EQ(switched->duration, seconds(60));
    }
    {
        const FlownAscent a = planAscent(rates, {air, oxygen}, gf, clean, 6, options, onOxygen);
        EXPECT_TRUE(a.straight) << "oxygen at 6 m is within its switch depth";
    }
    {
        const auto ean50 = makeGasMix(50, 0);
        const FlownAscent a = planAscent(rates, {ean50, oxygen}, gf, clean, 30, options, onOxygen);
        EXPECT_TRUE(a.straight) << "no carried gas is within its limits at 30 m";
    }
    {
        DecoPlanOptions loop = options;
        loop.setpointBar = 1.3;
        const FlownAscent a = planAscent(rates, {oxygen}, gf, clean, 30, loop,
                                         LegFlight{.rateMPerMin = 9, .gas = oxygen, .setpointBar = 1.3});
        EXPECT_TRUE(a.straight) << "the loop is held at its setpoint";
    }
}

TEST(DecoPlannerTest, NoStopNeededGivesNoSteps)
{
    const auto air = makeGasMix(21, 0);
    EXPECT_TRUE(plan({air}, afterBottom(6, 10, 21, 0), 6).empty());
    EXPECT_TRUE(plan({air}, surfaceSaturatedTissues(1.013), 40).empty());
    const TissueState loaded = afterBottom(40, 30, 21, 0);
    EXPECT_TRUE(plan({air}, loaded, 0).empty());
    EXPECT_TRUE(plan({air}, loaded, -3).empty());
    EXPECT_TRUE(plan({air}, loaded, std::numeric_limits<double>::quiet_NaN()).empty());
}

// A stop the ascent must make is made, for a minute, also from tissues that
// need none: at the depth asked for, or held at a start shallower than it.
TEST(DecoPlannerTest, ARequiredStopLastsAMinuteEvenWhereNoneIsNeeded)
{
    const auto air = makeGasMix(21, 0);
    DecoPlanOptions options = lastStopAt(6);
    options.requiredFirstStopMeters = 6;
    const auto ascent = [&](double startM) {
        return planDecoAscent(AscentRates{.fast = 18, .slow = 9}, {air}, GradientFactors{.low = 30, .high = 85},
                              surfaceSaturatedTissues(1.013), startM, options);
    };
    {
        SCOPED_TRACE("from 10 m");
        const DecoAscent a = ascent(10);
        EXPECT_THAT(moves(a.steps), testing::ElementsAre("100>90", "90>80", "80>70", "70>60", "60>0"));
        ASSERT_EQ(a.steps.size(), 6u);
        EXPECT_EQ(a.steps[4].fromDepthM, 6);
        EXPECT_EQ(a.steps[4].toDepthM, 6);
        EXPECT_EQ(a.steps[4].duration, seconds(60));
        EXPECT_EQ(a.steps[5].duration, seconds(40)); // 6 m at 9 m/min
        EXPECT_EQ(a.firstStopM, 6);
    }
    {
        SCOPED_TRACE("from 5 m, shallower than the stop");
        const DecoAscent a = ascent(5);
        ASSERT_EQ(a.steps.size(), 2u);
        EXPECT_EQ(a.steps[0].fromDepthM, 5);
        EXPECT_EQ(a.steps[0].toDepthM, 5);
        EXPECT_EQ(a.steps[0].duration, seconds(60));
        EXPECT_EQ(a.steps[1].duration, seconds(33)); // 5 m at 9 m/min: round(33.3)
        EXPECT_EQ(a.firstStopM, 5);
    }
    // Without the requirement the same ascents need no step at all.
    options.requiredFirstStopMeters.reset();
    EXPECT_TRUE(ascent(10).steps.empty());
}

TEST(DecoPlannerTest, EmptyOrOxygenFreeGasListGivesNoSteps)
{
    const TissueState loaded = afterBottom(40, 30, 21, 0);
    EXPECT_TRUE(plan({}, loaded, 40).empty());
    EXPECT_TRUE(plan({makeGasMix(0, 0), makeGasMix(0, 100), nullptr}, loaded, 40).empty());
}

TEST(DecoPlannerTest, GasWithoutOxygenIsNeverBreathed)
{
    const auto air = makeGasMix(21, 0);
    const auto heliox = makeGasMix(0, 100);
    // At 80 m no gas is allowed (air's switch depth is 66 m): the leanest
    // usable gas is breathed, not the one without oxygen, from the start on.
    const std::vector<DecoStep> steps = plan({heliox, air}, afterBottom(80, 15, 21, 0), 80);
    ASSERT_FALSE(steps.empty());
    for (const DecoStep& s : steps) {
        EXPECT_EQ(s.gas, air);
    }
}

TEST(DecoPlannerTest, FirstStopRoundsTheSearchUpToTheThreeMetreGrid)
{
    const auto air = makeGasMix(21, 0);
    // Compartment 16 barely moves in a minute: its ceiling stays near 22.5 m,
    // so the search ends at 23 m (the ceiling passes 22 m) and the stop is 24 m.
    const std::vector<DecoStep> steps = plan({air}, tissuesWithCeiling(15, 22.5, 0.30), 30);
    ASSERT_GE(steps.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].fromDepthM, 30 - i);
        EXPECT_EQ(steps[i].toDepthM, 29 - i);
        EXPECT_EQ(steps[i].duration, seconds(3)); // 18 m/min: round(60 / 18) s per metre
    }
    EXPECT_EQ(steps[6].fromDepthM, 24);
    EXPECT_EQ(steps[6].toDepthM, 24);
}

// A climb to a shallower target is the ascent to the surface cut there: its
// first stop is searched for all the way up, and it always flies its steps.
// The tissues of the grid test above: the search ends at 23 m, first stop 24 m.
TEST(DecoPlannerTest, AClimbIsTheAscentToTheSurfaceCutAtItsTarget)
{
    const auto air = makeGasMix(21, 0);
    const TissueState loaded = tissuesWithCeiling(15, 22.5, 0.30);
    const auto climb = [&](const TissueState& t, double startM, double targetM, bool toASegment = false) {
        DecoPlanOptions options;
        options.targetDepthMeters = targetM;
        options.climb = toASegment;
        return planDecoAscent(AscentRates{.fast = 18, .slow = 9}, {air}, GradientFactors{.low = 30, .high = 85}, t,
                              startM, options);
    };
    const std::vector<std::string> metresTo24{"300>290", "290>280", "280>270", "270>260", "260>250", "250>240"};
    {
        SCOPED_TRACE("target 23 m, above the first stop");
        const DecoAscent a = climb(loaded, 30, 23);
        std::vector<std::string> expected = metresTo24;
        expected.push_back("240>230"); // the 24 m stop needs no time to clear 23 m
        EXPECT_EQ(moves(a.steps), expected);
        EXPECT_EQ(a.steps.back().duration, seconds(7)); // 1 m at 9 m/min: round(6.7) s
        EXPECT_EQ(a.firstStopM, 24);
        EXPECT_EQ(a.stopsBeginM, 24);
    }
    {
        SCOPED_TRACE("target 24 m, the first stop itself");
        const DecoAscent a = climb(loaded, 30, 24);
        EXPECT_EQ(moves(a.steps), metresTo24);
        EXPECT_EQ(a.firstStopM, 24);
        EXPECT_EQ(a.stopsBeginM, std::nullopt);
    }
    {
        SCOPED_TRACE("target 26 m, below the first stop");
        const DecoAscent a = climb(loaded, 30, 26);
        EXPECT_EQ(moves(a.steps), std::vector<std::string>(metresTo24.begin(), metresTo24.begin() + 4));
        EXPECT_EQ(a.firstStopM, std::nullopt);
        EXPECT_EQ(a.stopsBeginM, std::nullopt);
    }
    {
        SCOPED_TRACE("no stop at all");
        const TissueState clean = surfaceSaturatedTissues(1.013);
        EXPECT_TRUE(climb(clean, 20, 0).steps.empty());
        EXPECT_EQ(climb(clean, 20, 0, true).steps.size(), 20u); // to a segment at the surface
        const DecoAscent a = climb(clean, 20, 5);
        ASSERT_EQ(a.steps.size(), 15u);
        for (const DecoStep& s : a.steps)
            EXPECT_EQ(s.duration, seconds(3));
        EXPECT_EQ(a.steps.back().toDepthM, 5);
        EXPECT_EQ(a.firstStopM, std::nullopt);
    }
}

TEST(DecoPlannerTest, FirstStopIsNeverShallowerThanTheLastStopDepth)
{
    const auto air = makeGasMix(21, 0);
    // The ceiling near 1.5 m ends the search at 2 m: first stop 3 m, raised to 6 m.
    const std::vector<DecoStep> steps = plan({air}, tissuesWithCeiling(4, 1.5, 0.30), 10, lastStopAt(6));
    EXPECT_THAT(moves(steps), testing::ElementsAre("100>90", "90>80", "80>70", "70>60", "60>0"));
    EXPECT_EQ(steps.back().duration, seconds(40)); // round(6 / 9 × 60)
}

TEST(DecoPlannerTest, LastStopDepthShapesTheEndOfTheLadder)
{
    const auto air = makeGasMix(21, 0);
    // Compartment 5 with a 7.5 m ceiling at GF low: first stop 9 m, stops clear in minutes.
    const TissueState t = tissuesWithCeiling(4, 7.5, 0.30);
    struct Case {
        double lastStop;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {6, {"90>60", "60>0"}},
        {3, {"90>60", "60>30", "30>0"}},
        {4.5, {"90>60", "60>0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastStop);
        const std::vector<DecoStep> steps = plan({air}, t, 12, lastStopAt(c.lastStop));
        std::vector<std::string> expected{"120>110", "110>100", "100>90"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_THAT(moves(steps), testing::ElementsAreArray(expected));
        for (const DecoStep& s : steps) {
            if (s.fromDepthM == s.toDepthM) {
                EXPECT_EQ(s.duration.count() % 60, 0) << "stops are whole minutes";
                EXPECT_GT(s.duration.count(), 0);
            } else if (s.fromDepthM - s.toDepthM == 3) {
                EXPECT_EQ(s.duration, seconds(20)); // 9 m/min: round(3 / 9 × 60)
            }
        }
        // The last stop waits for the surface: it is there in every ladder.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[steps.size() - 2].fromDepthM, steps[steps.size() - 2].toDepthM);
    }
}

TEST(DecoPlannerTest, FractionalStartDepthTakesAShortLastStepToTheFirstStop)
{
    const auto air = makeGasMix(21, 0);
    const std::vector<DecoStep> steps = plan({air}, tissuesWithCeiling(15, 20.2, 0.30), 45.5);
    // 45.5 → 44.5 → … → 21.5 in 1 m steps, then 21.5 → 21.
    ASSERT_GE(steps.size(), 26u);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].fromDepthM, 45.5 - i);
        EXPECT_EQ(steps[i].toDepthM, 44.5 - i);
    }
    EXPECT_EQ(steps[24].fromDepthM, 21.5);
    EXPECT_EQ(steps[24].toDepthM, 21);
    EXPECT_EQ(steps[24].duration, seconds(2)); // round(0.5 / 18 × 60) = round(1.67)
    EXPECT_EQ(steps[25].fromDepthM, 21);
    EXPECT_EQ(steps[25].toDepthM, 21);
}

TEST(DecoPlannerTest, SwitchesToEan50At21AndOxygenAt6)
{
    const auto air = makeGasMix(21, 0);
    const auto ean50 = makeGasMix(50, 0);
    const auto oxygen = makeGasMix(100, 0);
    const std::vector<DecoStep> steps = plan({air, ean50, oxygen}, afterBottom(45, 25, 21, 0), 45);

    const DecoStep* onEan50 = firstStepOn(steps, ean50);
    ASSERT_NE(onEan50, nullptr);
    EXPECT_EQ(onEan50->fromDepthM, 21);
    EXPECT_EQ(onEan50->toDepthM, 21); // a switch or a stop, at 21 m
    const DecoStep* onOxygen = firstStepOn(steps, oxygen);
    ASSERT_NE(onOxygen, nullptr);
    EXPECT_EQ(onOxygen->fromDepthM, 6);
    EXPECT_EQ(onOxygen->toDepthM, 6);
    for (const DecoStep& s : steps) {
        if (s.fromDepthM > 21) {
            EXPECT_EQ(s.gas, air);
        } else if (s.fromDepthM > 6) {
            EXPECT_EQ(s.gas, ean50);
        } else {
            EXPECT_EQ(s.gas, oxygen);
        }
    }
}

// Two entries of one mix are one gas: deeper than every switch depth the
// leanest used to be the last of equals and the richest the first, a switch
// minute between the two. The ascent breathes the first entry throughout.
TEST(DecoPlannerTest, AMixListedTwiceIsBreathedFromItsFirstEntry)
{
    const auto trimix = makeGasMix(10, 70);
    const auto again = makeGasMix(10, 70, true);
    const auto ean50 = makeGasMix(50, 0);
    const TissueState t = afterBottom(91, 7, 10, 70);
    const std::vector<DecoStep> once = plan({trimix, ean50}, t, 91, lastStopAt(3), 50, 85);
    const std::vector<DecoStep> twice = plan({trimix, ean50, again}, t, 91, lastStopAt(3), 50, 85);
    ASSERT_EQ(twice.size(), once.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(twice[i].fromDepthM, once[i].fromDepthM) << i;
        EXPECT_EQ(twice[i].toDepthM, once[i].toDepthM) << i;
        EXPECT_EQ(twice[i].duration, once[i].duration) << i;
        EXPECT_EQ(twice[i].gas, once[i].gas) << i;
    }
    EXPECT_EQ(firstStepOn(twice, again), nullptr);
}

TEST(DecoPlannerTest, SwitchAtAStopThatNeedsNoTimeCostsOneMinute)
{
    const auto air = makeGasMix(21, 0);
    const auto oxygen = makeGasMix(100, 0);
    // Compartment 1 (4 min) with a 7.5 m ceiling at GF low: first stop 9 m.
    // After the 9 m stop its ceiling at 6 m's factor (0.575) is under 3 m.
    const std::vector<DecoStep> steps = plan({air, oxygen}, tissuesWithCeiling(0, 7.5, 0.30), 10);
    EXPECT_THAT(moves(steps), testing::ElementsAre("100>90", "90>60", "60>30", "30>0"));
    const DecoStep* onOxygen = firstStepOn(steps, oxygen);
    ASSERT_NE(onOxygen, nullptr);
    EXPECT_EQ(onOxygen->fromDepthM, 6);
    EXPECT_EQ(onOxygen->toDepthM, 6);
    EXPECT_EQ(onOxygen->duration, seconds(60));
    EXPECT_EQ(steps.front().gas, air);
}

TEST(DecoPlannerTest, StopEndsAfter600MinutesWhateverTheCeiling)
{
    const auto air = makeGasMix(21, 0);
    // Compartment 16 (635 min) at 1.65 bar: a 5.5 m ceiling at GF low, first
    // stop 6 m. Reaching 3 m there needs it at 1.397 bar, 1.3 half-times
    // towards the 1.2247 bar inspired at 6 m: more than 600 minutes.
    TissueState t = surfaceSaturatedTissues(1.013);
    t.n2[15] = 1.65;
    const std::vector<DecoStep> steps = plan({air}, t, 10);
    EXPECT_THAT(moves(steps), testing::ElementsAre("100>90", "90>80", "80>70", "70>60", "60>30", "30>0"));
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[4].fromDepthM, 6);
    EXPECT_EQ(steps[4].toDepthM, 6);
    EXPECT_EQ(steps[4].duration, std::chrono::minutes(600));
    // At 3 m GF high lets it surface within the cap.
    EXPECT_EQ(steps[6].fromDepthM, 3);
    EXPECT_LT(steps[6].duration, std::chrono::minutes(600));
}

// The ceiling is already deeper than the start: a bailout that begins at a
// trigger depth shallower than the bottom. The diver is never sent down.
TEST(DecoPlannerTest, CeilingBelowTheStartDepthHoldsTheFirstStopAtTheStart)
{
    const auto air = makeGasMix(21, 0);
    const TissueState t = tissuesWithCeiling(4, 21, 0.30);
    const std::vector<DecoStep> steps = plan({air}, t, 20);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0].fromDepthM, 20);
    EXPECT_EQ(steps[0].toDepthM, 20);
    EXPECT_GT(steps[0].duration, seconds(0));
    EXPECT_EQ(steps[1].fromDepthM, 20);
    EXPECT_EQ(steps[1].toDepthM, 18); // back on the 3 m grid
    for (const DecoStep& s : steps) {
        EXPECT_LE(s.fromDepthM, 20);
        EXPECT_LE(s.toDepthM, s.fromDepthM);
    }
    // The stop at the start is the first stop: it is held at GF low, so the
    // wait ends exactly when the ceiling at 30 % reaches 18 m.
    TissueState atEnd = t;
    const double inspired = 20 / 10.0 + 1.013 - 0.0627;
    atEnd = loadTissues(atEnd, {0.79 * inspired, 0}, static_cast<double>(steps[0].duration.count()));
    EXPECT_LE(gfCeilingMeters(atEnd, 0.30), 18 + 1e-6);
    const TissueState oneLess = loadTissues(t, {0.79 * inspired, 0}, steps[0].duration.count() - 60.0);
    EXPECT_GT(gfCeilingMeters(oneLess, 0.30), 18 + 1e-6);
}

TEST(DecoPlannerTest, LastStopDeeperThanTheStartIsNotVisited)
{
    const auto air = makeGasMix(21, 0);
    // The search ends at 2 m and the first stop is raised to the 6 m last
    // stop, deeper than the 4 m start: the stop is held at 4 m, where GF high
    // already allows the surface, so the plan is the slow ascent alone.
    const std::vector<DecoStep> steps = plan({air}, tissuesWithCeiling(4, 1.5, 0.30), 4, lastStopAt(6));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].fromDepthM, 4);
    EXPECT_EQ(steps[0].toDepthM, 0);
    EXPECT_EQ(steps[0].duration, seconds(27)); // round(4 / 9 × 60)
}

TEST(DecoPlannerTest, SetpointDecidesClosedCircuitByDepth)
{
    const auto air = makeGasMix(21, 0, true);
    const TissueState t = afterBottom(45, 25, 21, 0);
    const auto totalSeconds = [](const std::vector<DecoStep>& steps) {
        seconds sum{0};
        for (const DecoStep& s : steps) {
            sum += s.duration;
        }
        return sum;
    };
    const auto withOptions = [&](std::optional<double> ascentSp, double switchDepth, double sp) {
        DecoPlanOptions o;
        o.ascentSetpointBar = ascentSp;
        o.decoSwitchDepthMeters = switchDepth;
        o.setpointBar = sp;
        return plan({air}, t, 45, o);
    };
    const auto sameSteps = [](const std::vector<DecoStep>& a, const std::vector<DecoStep>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].fromDepthM != b[i].fromDepthM || a[i].toDepthM != b[i].toDepthM ||
                a[i].duration != b[i].duration || a[i].gas != b[i].gas) {
                return false;
            }
        }
        return true;
    };
    const std::vector<DecoStep> open = plan({air}, t, 45);
    const std::vector<DecoStep> loop = withOptions(std::nullopt, 0, 1.3);
    ASSERT_FALSE(open.empty());
    // A loop at 1.3 bar breathes less inert gas than air: shorter stops.
    EXPECT_LT(totalSeconds(loop), totalSeconds(open));
    // Exactly 0.1 bar is still open circuit.
    EXPECT_TRUE(sameSteps(withOptions(std::nullopt, 0, 0.1), open));
    // The ascent setpoint only applies deeper than the switch depth.
    EXPECT_TRUE(sameSteps(withOptions(1.3, 100, 0), open));
    EXPECT_TRUE(sameSteps(withOptions(1.3, 0, 0), loop));
    EXPECT_FALSE(sameSteps(withOptions(1.3, 20, 0), loop));
}

TEST(DecoPlannerTest, DoesNotChangeTheTissuesPassedIn)
{
    const TissueState t = afterBottom(50, 30, 21, 0);
    const std::array<double, 16> n2 = t.n2;
    const std::array<double, 16> he = t.he;
    const std::vector<DiveGasMixPtr> gases{makeGasMix(21, 0), makeGasMix(50, 0)};
    const auto steps = planDeco(18, 9, gases, 85, 30, he, 50, n2);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(n2, t.n2);
    EXPECT_EQ(he, t.he);
    // The list form is an adapter over the tissue state: the same steps.
    const auto fromState = plan(gases, t, 50);
    ASSERT_EQ(steps.size(), fromState.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].toDepthM, fromState[i].toDepthM);
        EXPECT_EQ(steps[i].duration, fromState[i].duration);
        EXPECT_EQ(steps[i].gas, fromState[i].gas);
    }
}

TEST(DecoPlannerTest, RefusesArgumentsItCannotPlanWith)
{
    const TissueState t = afterBottom(40, 30, 21, 0);
    const std::vector<DiveGasMixPtr> air{makeGasMix(21, 0)};
    const std::vector<double> short15(15, kSurfaceN2);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THAT([&] { (void)planDeco(0, 9, air, 85, 30, t.he, 40, t.n2); },
                ThrowsMessage<std::invalid_argument>(StrEq("ascent rates must be at least 1 m/min")));
    EXPECT_THAT([&] { (void)planDeco(18, -1, air, 85, 30, t.he, 40, t.n2); },
                ThrowsMessage<std::invalid_argument>(StrEq("ascent rates must be at least 1 m/min")));
    EXPECT_THAT(
        [&] {
            (void)planDeco(AscentRates{18, 0}, air, GradientFactors{30, 85}, t, 40);
        },
        ThrowsMessage<std::invalid_argument>(StrEq("ascent rates must be at least 1 m/min")));
    EXPECT_THAT([&] { (void)planDeco(18, 9, air, 85, 30, short15, 40, t.n2); },
                ThrowsMessage<std::invalid_argument>(StrEq("tissue lists must hold 16 compartment pressures")));
    EXPECT_THAT([&] { (void)planDeco(18, 9, air, 85, 30, t.he, inf, t.n2); },
                ThrowsMessage<std::invalid_argument>(StrEq("start depth must be at most 11000 m")));
    EXPECT_THAT([&] { (void)planDeco(18, 9, air, 85, 30, t.he, 40, t.n2, lastStopAt(1e300)); },
                ThrowsMessage<std::invalid_argument>(StrEq("last stop depth must be at most 11000 m")));
    EXPECT_THAT(
        [&] {
            (void)planDeco(18, 9, air, 85, 30, t.he, 40, t.n2, lastStopAt(std::numeric_limits<double>::quiet_NaN()));
        },
        ThrowsMessage<std::invalid_argument>(StrEq("last stop depth must be a number")));
}
