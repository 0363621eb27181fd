#include "analysis/planner/stop_ladder.h"

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/deco/deco_planner.h"
#include "analysis/planner/plan_runner.h"
#include "util/number_text.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using std::chrono::seconds;

namespace {

AscentStop leg(double from, double to, int secs, const DiveGasMixPtr& gas, double litres = 0,
               std::optional<double> sp = std::nullopt)
{
    return AscentStop{from, to, seconds(secs), gas, litres, sp};
}

std::vector<std::string> column(const std::vector<StopLadderLine>& lines, std::string StopLadderLine::*cell)
{
    std::vector<std::string> out;
    for (const StopLadderLine& l : lines)
        out.push_back(l.*cell);
    return out;
}

TEST(StopLadder, EmptyLegsGiveNoRows)
{
    EXPECT_TRUE(consolidateLegs({}).empty());
    EXPECT_TRUE(buildStopLadder({}, seconds(0)).empty());
}

TEST(StopLadder, DescentThenBottomIsTravelThenStop)
{
    const DiveGasMixPtr air = makeGasMix(21, 0);
    const auto lines = buildStopLadder({leg(0, 30, 100, air, 10), leg(30, 30, 1200, air, 80)}, seconds(0));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].depth, "→ 30 m");
    EXPECT_EQ(lines[0].stopTime, "—");
    EXPECT_EQ(lines[0].runTime, "2");
    EXPECT_EQ(lines[1].depth, "30 m");
    EXPECT_EQ(lines[1].stopTime, "20");
    EXPECT_EQ(lines[1].runTime, "22"); // 1300 s, rounded up
    EXPECT_EQ(lines[1].gas, "—");
    EXPECT_FALSE(lines[1].isSwitch);
}

TEST(StopLadder, TravelBetweenStopsFoldsIntoTheNextStop)
{
    const DiveGasMixPtr g = makeGasMix(21, 35);
    const std::vector<AscentStop> legs{leg(30, 21, 60, g, 5), leg(21, 21, 60, g, 7), leg(21, 18, 20, g, 2),
                                       leg(18, 18, 120, g, 9), leg(18, 0, 120, g, 4)};
    const auto rows = consolidateLegs(legs);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].isStop);
    EXPECT_EQ(rows[0].depthM, 21);
    EXPECT_EQ(rows[0].litres, 5);
    EXPECT_TRUE(rows[1].isStop);
    EXPECT_EQ(rows[1].depthM, 21);
    EXPECT_TRUE(rows[2].isStop);
    EXPECT_EQ(rows[2].depthM, 18);
    EXPECT_EQ(rows[2].litres, 11); // the 21→18 m travel's litres included
    EXPECT_EQ(rows[2].duration, seconds(120)); // its time is not in T
    EXPECT_EQ(rows[2].travelBefore, seconds(20)); // but it is in the run time
    EXPECT_FALSE(rows[3].isStop);
    EXPECT_EQ(rows[3].depthM, 0);
    EXPECT_EQ(rows[3].litres, 4);
    // Each row names the legs folded into it, every leg in one row.
    const auto legsOf = [&](std::size_t r) { return std::pair{rows[r].firstLeg, rows[r].endLeg}; };
    EXPECT_THAT(
        (std::vector{legsOf(0), legsOf(1), legsOf(2), legsOf(3)}),
        testing::ElementsAre(std::pair<std::size_t, std::size_t>{0, 1}, std::pair<std::size_t, std::size_t>{1, 2},
                             std::pair<std::size_t, std::size_t>{2, 4}, std::pair<std::size_t, std::size_t>{4, 5}));

    const auto lines = buildStopLadder(legs, seconds(600));
    EXPECT_THAT(column(lines, &StopLadderLine::depth), testing::ElementsAre("→ 21 m", "21 m", "18 m", "→ surface"));
    // 600 + 60 = 660 s; + 60 = 720 s; + 20 travel + 120 = 860 s (14.3 → 15);
    // + 120 = 980 s (16.3 → 17): the last row ends with the last leg.
    EXPECT_THAT(column(lines, &StopLadderLine::runTime), testing::ElementsAre("11", "12", "15", "17"));
    EXPECT_EQ(lines.back().runTimeSpan, seconds(980));
}

TEST(StopLadder, TravelBeforeTheFirstStopSplitsAtEachGasChange)
{
    const DiveGasMixPtr travel = makeGasMix(32, 0);
    const DiveGasMixPtr bottom = makeGasMix(18, 45);
    const auto rows = consolidateLegs({leg(0, 20, 60, travel), leg(20, 50, 90, bottom), leg(50, 50, 0, bottom)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].depthM, 20);
    EXPECT_EQ(rows[1].depthM, 50);
    EXPECT_EQ(rows[1].gas, bottom);
    // The level leg without time is skipped but still folded into the last row.
    EXPECT_EQ(rows[0].firstLeg, 0u);
    EXPECT_EQ(rows[0].endLeg, 1u);
    EXPECT_EQ(rows[1].firstLeg, 1u);
    EXPECT_EQ(rows[1].endLeg, 3u);
}

TEST(StopLadder, RepeatedGasReadsAsDashAndPpo2KeepsItsFigure)
{
    const DiveGasMixPtr dil = makeGasMix(21, 35, true);
    // Closed circuit at 1.3: 9 m and 6 m both breathe the setpoint.
    const auto lines = buildStopLadder({leg(9, 9, 60, dil, 1, 1.3), leg(6, 6, 60, dil, 1, 1.3),
                                        leg(3, 3, 60, dil, 1, 1.3), leg(0, 0, 60, dil, 1, 1.3)},
                                       seconds(0));
    EXPECT_THAT(column(lines, &StopLadderLine::gas), testing::ElementsAre("Tx21/35", "—", "—", "—"));
    // 3 m: P 1.313, the setpoint holds; at 0 m the loop is capped at 1.013.
    EXPECT_THAT(column(lines, &StopLadderLine::ppo2), testing::ElementsAre("1.30", "1.30", "1.30", "1.01"));
}

TEST(StopLadder, OpenCircuitPpo2ChangesShowWhenAboveHalfAHundredth)
{
    const DiveGasMixPtr ean50 = makeGasMix(50, 0);
    const auto lines = buildStopLadder({leg(9, 9, 60, ean50), leg(6, 6, 60, ean50)}, seconds(0));
    EXPECT_THAT(column(lines, &StopLadderLine::ppo2), testing::ElementsAre("0.96", "0.81"));
}

TEST(StopLadder, SwitchSeverityAndTints)
{
    const DiveGasMixPtr tx1845 = makeGasMix(18, 45);
    const DiveGasMixPtr ean50 = makeGasMix(50, 0);
    const DiveGasMixPtr oxygen = makeGasMix(100, 0);
    const DiveGasMixPtr tx2135 = makeGasMix(21, 35);
    const DiveGasMixPtr tx3525 = makeGasMix(35, 25);
    const auto lines = buildStopLadder({leg(30, 30, 60, tx1845), leg(21, 21, 60, ean50), leg(6, 6, 60, oxygen),
                                        leg(5, 5, 60, tx2135), leg(4, 4, 60, tx3525)},
                                       seconds(0));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_FALSE(lines[0].isSwitch);
    EXPECT_EQ(lines[1].severity, IcdSeverity::severe); // He −45, O2 +32
    EXPECT_EQ(lines[2].severity, IcdSeverity::none); // no He change
    EXPECT_TRUE(lines[2].isSwitch);
    EXPECT_EQ(lines[4].severity, IcdSeverity::marginal); // He −10, O2 +14

    constexpr std::uint32_t red = 0xFFE74C3C, orange = 0xFFF39C12, blue = 0xFF60A5FA;
    EXPECT_EQ(stopLadderRowTint(lines[0], red, orange, blue), std::nullopt);
    EXPECT_EQ(stopLadderRowTint(lines[1], red, orange, blue), 0x29E74C3Cu); // 16 %
    EXPECT_EQ(stopLadderRowTint(lines[4], red, orange, blue), 0x24F39C12u); // 14 %
    EXPECT_EQ(stopLadderRowTint(lines[2], red, orange, blue), 0x1F60A5FAu); // 12 %
}

TEST(StopLadder, EqualNumbersAreStillDifferentGases)
{
    const auto lines =
        buildStopLadder({leg(9, 9, 60, makeGasMix(50, 0)), leg(6, 6, 60, makeGasMix(50, 0))}, seconds(0));
    EXPECT_EQ(lines[1].gas, "EAN50");
    EXPECT_TRUE(lines[1].isSwitch);
}

TEST(StopLadder, MinutesRoundUpFromSeconds)
{
    EXPECT_EQ(fmtMinutes(seconds(61)), "2");
    EXPECT_EQ(fmtMinutes(seconds(60)), "1");
    EXPECT_EQ(fmtMinutes(seconds(59)), "1");
    EXPECT_EQ(fmtMinutes(seconds(0)), "0");
}

TEST(StopLadder, LoopGasDensityAndEnd)
{
    const DiveGasMixPtr dil = makeGasMix(21, 35, true);
    // Loop O2 1.3 / 4.013, helium scaled from the diluent's.
    EXPECT_EQ(kb::util::fixedDecimals(densityAt(*dil, 1.3, 30), 1), "3.7");
    EXPECT_EQ(kb::util::fixedDecimals(endAt(*dil, 1.3, 30), 0), "18");
    const auto lines = buildStopLadder({leg(30, 30, 60, dil, 1, 1.3)}, seconds(0));
    EXPECT_EQ(lines[0].density, "3.7");
    EXPECT_EQ(lines[0].end, "18 m");
    // Open circuit keeps the gas's own fractions; a shallow END is 0.
    EXPECT_EQ(kb::util::fixedDecimals(endAt(*makeGasMix(21, 35), std::nullopt, 30), 0), "16");
    EXPECT_EQ(endAt(*makeGasMix(10, 70), std::nullopt, 0), 0);
}

// The runner gives every leg a gas object of its own: shared by numbers, the
// ladder shows the bottom of an air dive as no switch and the EAN50 stop as one.
TEST(StopLadder, PlannedLegsShareOneGasPerPlanGas)
{
    PlanRunInputs in;
    in.mode = kb::model::DivePlanMode::oc;
    in.gases = {{21, 0, false}, {50, 0, false}};
    in.segments = {{30, 30, 0, std::nullopt}};
    in.tankCatalogue = {{"AL80", 11.1, 232}};
    const std::optional<PlanResult> result = runPlan(in);
    ASSERT_TRUE(result);
    std::vector<AscentStop> legs = result->bottomLegs;
    legs.insert(legs.end(), result->ascentLegs.begin(), result->ascentLegs.end());

    const auto raw = buildStopLadder(legs, seconds(0));
    ASSERT_GE(raw.size(), 2u);
    EXPECT_TRUE(raw[1].isSwitch) << "the runner's legs no longer carry separate gas objects";

    const auto lines = buildStopLadder(shareEqualGases(legs), seconds(0));
    std::vector<std::size_t> switches;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].isSwitch)
            switches.push_back(i);
    }
    EXPECT_EQ(lines[1].depth, "30 m");
    EXPECT_EQ(lines[1].gas, "—");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(lines[switches[0]].gas, "EAN50");
    EXPECT_EQ(lines[switches[0]].depth, "21 m");
}

// A red row carries the figure that makes it red: the lean breath first,
// then the row's own figure, or the one figure when both read the same.
TEST(StopLadder, AHypoxicRowShowsItsLeanBreathBesideItsOwnFigure)
{
    const DiveGasMixPtr tx1070 = makeGasMix(10, 70);
    const DiveGasMixPtr air = makeGasMix(21, 0);
    const DiveGasMixPtr loop = makeGasMix(10, 70, true);
    struct Case {
        const char* name;
        std::vector<AscentStop> legs;
        std::vector<std::string> ppo2;
        std::vector<bool> hypoxic;
    };
    const Case cases[] = {
        // 0.10 bar at the surface, 1.10 on arrival; the level reads 1.10.
        {"descent from the surface",
         {leg(0, 100, 333, tx1070), leg(100, 100, 600, tx1070)},
         {"0.10–1.10", "1.10"},
         {true, false}},
        // Up to the surface the row's own figure is the lean one.
        {"climb to the surface", {leg(30, 30, 600, tx1070), leg(30, 0, 200, tx1070)}, {"0.40", "0.10"}, {false, true}},
        // The descent from 3 m folds into the 60 m level's row, on a gas
        // other than the row's first.
        {"descent from 3 m folded into a level",
         {leg(3, 3, 60, air), leg(3, 60, 180, tx1070), leg(60, 60, 600, tx1070)},
         {"0.28", "0.13–0.70"},
         {false, true}},
        // 0.1613 bar at 6 m is not below 0.16.
        {"descent from 6 m", {leg(6, 6, 60, tx1070), leg(6, 60, 180, tx1070)}, {"0.16", "0.70"}, {false, false}},
        {"air from the surface", {leg(0, 30, 100, air), leg(30, 30, 600, air)}, {"0.84", "0.84"}, {false, false}},
        {"loop from the surface",
         {leg(0, 100, 333, loop, 0, 0.7), leg(100, 100, 600, loop, 0, 1.3)},
         {"0.70", "1.30"},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = buildStopLadder(c.legs, seconds(0));
        EXPECT_EQ(column(lines, &StopLadderLine::ppo2), c.ppo2);
        std::vector<bool> hypoxic;
        for (const StopLadderLine& line : lines)
            hypoxic.push_back(line.hypoxic);
        EXPECT_EQ(hypoxic, c.hypoxic);
    }
}

// A row breathed above 1.6 bar deeper than its gas's switch depth is red
// with the richest breath after its own figure. Transits down breathe the
// gas of the level they leave; such travel, red on a gas other than the next
// level's, has a row of its own so the figure stands beside its gas.
TEST(StopLadder, ARichRowShowsItsRichestBreathBesideItsOwnFigure)
{
    const DiveGasMixPtr ean50 = makeGasMix(50, 0);
    const DiveGasMixPtr tx1845 = makeGasMix(18, 45);
    const DiveGasMixPtr tx2135 = makeGasMix(21, 35);
    const DiveGasMixPtr o2 = makeGasMix(100, 0);
    const DiveGasMixPtr ean40 = makeGasMix(40, 0);
    const DiveGasMixPtr air = makeGasMix(21, 0);
    struct Case {
        const char* name;
        std::vector<AscentStop> legs;
        std::vector<std::string> depth;
        std::vector<std::string> gas;
        std::vector<std::string> ppo2;
        std::vector<bool> red;
    };
    const Case cases[] = {
        {"transit down on the rich gas of the level left",
         {leg(0, 21, 70, ean50), leg(21, 21, 600, ean50), leg(21, 40, 63, ean50), leg(40, 40, 600, tx1845),
          leg(40, 0, 240, tx1845)},
         {"→ 21 m", "21 m", "→ 40 m", "40 m", "→ surface"},
         {"EAN50", "—", "—", "Tx18/45", "—"},
         {"1.56", "1.56", "2.51", "0.90", "0.18"},
         {false, false, true, false, false}},
        // A switch to oxygen made at 34 m, then the climb to 18 m on it.
        {"climb on oxygen from where the switch was made",
         {leg(0, 34, 113, tx2135), leg(34, 34, 1620, tx2135), leg(34, 18, 53, o2), leg(18, 18, 300, o2)},
         {"→ 34 m", "34 m", "18 m"},
         {"Tx21/35", "—", "O2"},
         {"0.93", "0.93", "2.81–4.41"},
         {false, false, true}},
        // The planner's own switches sit a hair above 1.6 bar: not a fault.
        {"oxygen at 6 m and EAN40 at 30 m",
         {leg(30, 30, 60, ean40), leg(30, 9, 140, ean40), leg(9, 9, 60, ean50), leg(9, 6, 20, ean50),
          leg(6, 6, 60, o2), leg(6, 0, 40, o2)},
         {"30 m", "9 m", "6 m", "→ surface"},
         {"EAN40", "EAN50", "O2", "—"},
         {"1.61", "0.96", "1.61", "1.01"},
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = buildStopLadder(c.legs, seconds(0));
        EXPECT_EQ(column(lines, &StopLadderLine::depth), c.depth);
        EXPECT_EQ(column(lines, &StopLadderLine::gas), c.gas);
        EXPECT_EQ(column(lines, &StopLadderLine::ppo2), c.ppo2);
        std::vector<bool> red;
        for (const StopLadderLine& line : lines) {
            red.push_back(line.danger());
            EXPECT_FALSE(line.hypoxic);
        }
        EXPECT_EQ(red, c.red);
    }

    // Air breathed on the transit down to a trimix level: its density is
    // read on a row of its own, in the red band.
    const auto lines = buildStopLadder(
        {leg(30, 30, 600, air), leg(30, 60, 100, air), leg(60, 60, 600, tx1845), leg(60, 0, 400, tx1845)}, seconds(0));
    EXPECT_EQ(column(lines, &StopLadderLine::depth), (std::vector<std::string>{"30 m", "→ 60 m", "60 m", "→ surface"}));
    EXPECT_EQ(column(lines, &StopLadderLine::density),
              (std::vector<std::string>{"4.9", "8.6", "5.3", "0.8–5.3"}));
    EXPECT_EQ(lines[1].densityBand, DensityBand::red);
    EXPECT_FALSE(lines[1].danger()) << "1.47 bar is within air's limits";
    // The climb to the surface reads its densest breath, at 60 m.
    EXPECT_EQ(lines[3].densityBand, DensityBand::orange);
}

// A climb between two levels that the planner flies on a third gas (the
// level's gas is too rich where the climb starts) has a row naming that gas
// between the two levels' rows, with the climb's litres on it.
TEST(StopLadder, AClimbFlownOnAnotherGasHasARowNamingIt)
{
    const auto level = [](double depth, int minutes, int gas) {
        return kb::model::DivePlanSegment{depth, minutes, gas, std::nullopt};
    };
    struct Case {
        const char* name;
        PlanRunInputs in;
        double fromM; ///< the level the climb leaves
        double toM; ///< the level it reaches
        std::string climbGas;
        std::string toGas; ///< the gas cell of the level reached
    };
    const auto plan = [](std::vector<kb::model::DivePlanGas> gases, std::vector<kb::model::DivePlanSegment> segments,
                         int gfLow, int gfHigh, double lastStop, int descent, int ascent) {
        PlanRunInputs in;
        in.mode = kb::model::DivePlanMode::oc;
        in.gases = std::move(gases);
        in.segments = std::move(segments);
        in.tankCatalogue = {{"AL80", 11.1, 232}};
        in.gfLow = gfLow;
        in.gfHigh = gfHigh;
        in.lastStopDepthMeters = lastStop;
        in.descentRate = descent;
        in.ascentRate = ascent;
        return in;
    };
    const Case cases[] = {
        // EAN32 at 47 m is 1.83 bar: the climb to 37 m is flown on Tx21/35.
        {"ean32_levels_47_to_37",
         plan({{32, 0, false}, {21, 35, false}, {36, 0, false}},
              {level(31, 25, 0), level(27, 24, 0), level(46, 10, 0), level(47, 11, 0), level(37, 24, 0)}, 80, 85, 3,
              14, 7),
         47, 37, "Tx21/35", "EAN32"},
        // EAN32 past its 33 m switch depth at 34 m: the climb is on Tx35/25.
        {"ean32_levels_34_to_21",
         plan({{32, 0, false}, {35, 25, false}}, {level(34, 16, 0), level(21, 27, 0)}, 69, 89, 6, 19, 9), 34, 21,
         "Tx35/25", "EAN32"},
        // A switch to oxygen typed at 21 m (3.11 bar there) for a level at
        // 15 m: the climb is flown on EAN32, neither level's gas.
        {"oxygen_switch_typed_at_21",
         plan({{21, 0, false}, {32, 0, false}, {100, 0, false}}, {level(21, 30, 0), level(21, 0, 2), level(15, 10, 2)},
              30, 85, 6, 18, 9),
         21, 15, "EAN32", "O2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PlanResult> result = runPlan(c.in);
        ASSERT_TRUE(result);
        std::vector<AscentStop> legs = result->bottomLegs;
        legs.insert(legs.end(), result->ascentLegs.begin(), result->ascentLegs.end());
        legs = shareEqualGases(std::move(legs));
        const auto rows = consolidateLegs(legs);
        const auto lines = buildStopLadder(legs, seconds(0));
        // The level rows: the last stop at the level left before the first at
        // the level reached with the level's minutes.
        const auto levelRow = [&](double depth, std::size_t from) {
            for (std::size_t r = from; r < rows.size(); ++r) {
                if (rows[r].isStop && rows[r].depthM == depth && rows[r].duration >= std::chrono::minutes(10))
                    return r;
            }
            return rows.size();
        };
        std::size_t from = levelRow(c.fromM, 0);
        for (std::size_t next = from; next < rows.size(); next = levelRow(c.fromM, next + 1))
            from = next;
        ASSERT_LT(from, rows.size());
        const std::size_t to = levelRow(c.toM, from + 1);
        ASSERT_LT(to, rows.size());
        // The planner flies the climb on the gas named (a leg of it, the
        // minute it switches there aside).
        bool flown = false;
        for (std::size_t i = rows[from].endLeg; i < rows[to].firstLeg; ++i)
            flown = flown || (legs[i].fromDepthM != legs[i].toDepthM && mixLabel(*legs[i].gas) == c.climbGas);
        ASSERT_TRUE(flown) << "the planner no longer flies this climb on " << c.climbGas;
        std::vector<std::string> between;
        double litres = 0;
        for (std::size_t r = from + 1; r < to; ++r) {
            between.push_back(lines[r].gas);
            litres += rows[r].litres;
        }
        EXPECT_THAT(between, testing::Contains(c.climbGas));
        EXPECT_EQ(lines[to].gas, c.toGas);
        // The level's row counts its own leg's litres only.
        EXPECT_EQ(rows[to].litres, legs[rows[to].endLeg - 1].litres);
        EXPECT_GT(litres, 0);
    }
}

// Figures past a limit read past it at the decimals shown, so a red or
// orange figure never reads as the limit and a green one never as the band
// above it; figures inside their band round as usual.
TEST(StopLadder, AFigurePastALimitReadsPastIt)
{
    EXPECT_EQ(kb::util::figureBelowLimit(0.1575, 0.16, 2), "0.15");
    EXPECT_EQ(kb::util::figureBelowLimit(0.155, 0.16, 2), "0.15");
    EXPECT_EQ(kb::util::figureBelowLimit(0.1549, 0.16, 2), "0.15");
    EXPECT_EQ(kb::util::figureBelowLimit(0.16, 0.16, 2), "0.16");
    EXPECT_EQ(kb::util::figureAboveLimit(1.6042, 1.6, 2), "1.61");
    EXPECT_EQ(kb::util::figureAboveLimit(1.6, 1.6, 2), "1.60");
    EXPECT_EQ(kb::util::figureAboveLimit(1.5999, 1.6, 2), "1.60");
    EXPECT_EQ(densityFigure(5.684), "5.6"); // orange
    EXPECT_EQ(densityFigure(5.7), "5.7"); // red from 5.7
    EXPECT_EQ(densityFigure(5.16), "5.1"); // green
    EXPECT_EQ(densityFigure(5.2), "5.2"); // orange from 5.2
    EXPECT_EQ(densityFigure(5.46), "5.5");
    EXPECT_EQ(densityFigure(8.55), "8.6");
    EXPECT_EQ(endFigure(29.6), "29"); // green
    EXPECT_EQ(endFigure(30), "30"); // orange from 30 m
    EXPECT_EQ(endFigure(39.5), "39"); // orange
    EXPECT_EQ(endFigure(40.4), "40"); // red from 40 m

    const DiveGasMixPtr tx1265 = makeGasMix(12, 65);
    const DiveGasMixPtr ean32 = makeGasMix(32, 0);
    const DiveGasMixPtr air = makeGasMix(21, 0);
    struct Case {
        const char* name;
        std::vector<AscentStop> legs;
        std::size_t row;
        std::string ppo2;
        std::string density;
        bool danger;
        DensityBand band;
    };
    const Case cases[] = {
        // 0.12 × 1.313 = 0.158 bar at a 3 m stop.
        {"tx12_65_at_3_m", {leg(3, 3, 120, tx1265)}, 0, "0.15", "0.7", true, DensityBand::green},
        // 0.32 × 5.013 = 1.604 bar at 40 m, past EAN32's 33 m.
        {"ean32_at_40_m", {leg(40, 40, 600, ean32)}, 0, "1.61", "6.2", true, DensityBand::red},
        // Air at 36 m: 1.22497 × 4.613 = 5.651 g/L, orange.
        {"air_at_36_m", {leg(36, 36, 600, air)}, 0, "0.97", "5.6", false, DensityBand::orange},
        // Air at 32 m: 5.161 g/L, green.
        {"air_at_32_m", {leg(32, 32, 600, air)}, 0, "0.88", "5.1", false, DensityBand::green},
        // The densest breath of the climb from 36.3 m (5.69 g/L), orange, beside the
        // figure at the surface.
        {"climb_from_36_3_m", {leg(36.3, 36.3, 60, air), leg(36.3, 0, 300, air)}, 1, "0.21", "1.2–5.6", false,
         DensityBand::orange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = buildStopLadder(c.legs, seconds(0));
        ASSERT_LT(c.row, lines.size());
        EXPECT_EQ(lines[c.row].ppo2, c.ppo2);
        EXPECT_EQ(lines[c.row].density, c.density);
        EXPECT_EQ(lines[c.row].danger(), c.danger);
        EXPECT_EQ(lines[c.row].densityBand, c.band);
    }
}

// Travel folded into a row on another gas gets rows of its own when it is on
// a gas the diver switches to or leaves the green band of density; travel on
// the gas of the row above that stays green folds as before, its litres on
// that row, which names its gas. The plan's densest breath is read on the
// row naming the gas it is breathed on.
TEST(StopLadder, TravelOnAGasOfItsOwnOrDenseHasARow)
{
    const DiveGasMixPtr ean32 = makeGasMix(32, 0);
    const DiveGasMixPtr tx2135 = makeGasMix(21, 35);
    const DiveGasMixPtr tx1845 = makeGasMix(18, 45);
    const DiveGasMixPtr air = makeGasMix(21, 0);
    struct Case {
        const char* name;
        std::vector<AscentStop> legs;
        std::vector<std::string> depth;
        std::vector<std::string> gas;
        std::vector<std::string> volume;
        std::vector<std::string> density;
    };
    const Case cases[] = {
        {"climb_on_a_third_gas",
         {leg(47, 47, 600, ean32, 100), leg(47, 37, 90, tx2135, 30), leg(37, 37, 600, ean32, 90),
          leg(37, 0, 300, ean32, 50)},
         {"47 m", "→ 37 m", "37 m", "→ surface"},
         {"EAN32", "Tx21/35", "EAN32", "—"},
         {"100", "30", "90", "50"},
         {"7.1", "4.1", "5.8", "1.3–5.8"}},
        // The climb on the gas of the level it leaves folds as before, its
        // time before the 21 m stop, its litres on the row naming its gas.
        {"climb_on_the_gas_left",
         {leg(40, 40, 600, tx1845, 100), leg(40, 21, 90, tx1845, 30), leg(21, 21, 600, ean32, 90),
          leg(21, 0, 300, ean32, 50)},
         {"40 m", "21 m", "→ surface"},
         {"Tx18/45", "EAN32", "—"},
         {"130", "90", "50"},
         {"3.8", "3.9", "1.3"}},
        // Air breathed on a transit down to 34 m, orange there (5.4 g/L).
        {"orange_transit_down",
         {leg(20, 20, 600, air, 100), leg(20, 34, 60, air, 30), leg(34, 34, 600, tx1845, 90),
          leg(34, 0, 300, tx1845, 50)},
         {"20 m", "→ 34 m", "34 m", "→ surface"},
         {"Air", "—", "Tx18/45", "—"},
         {"100", "30", "90", "50"},
         {"3.7", "5.4", "3.3", "0.8"}},
        // Green on the transit down: folded, and its litres and its 4.9 g/L,
        // the densest breath, read on the row naming air, the one above.
        {"green_transit_down",
         {leg(20, 20, 600, air, 100), leg(20, 30, 60, air, 30), leg(30, 30, 600, tx1845, 90),
          leg(30, 0, 300, tx1845, 50)},
         {"20 m", "30 m", "→ surface"},
         {"Air", "Tx18/45", "—"},
         {"130", "90", "50"},
         {"3.7–4.9", "3.0", "0.8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = buildStopLadder(c.legs, seconds(0));
        EXPECT_EQ(column(lines, &StopLadderLine::depth), c.depth);
        EXPECT_EQ(column(lines, &StopLadderLine::gas), c.gas);
        EXPECT_EQ(column(lines, &StopLadderLine::volume), c.volume);
        EXPECT_EQ(column(lines, &StopLadderLine::density), c.density);
        // Every figure the ladder shows is at most its densest breath.
        const double densest = ladderDensestGPerL(c.legs);
        EXPECT_THAT(column(lines, &StopLadderLine::density),
                    testing::Contains(testing::EndsWith(densityFigure(densest))));
    }
}

// Over generated ladders, judged apart from the code by sampling every leg
// metre by metre: a row is red exactly when some breath of it, open circuit,
// is below 0.16 bar, or above 1.6 bar deeper than its gas's switch depth; its
// ppO2 cell reads the range from the leanest such breath (or the row's own
// figure) to the richest (or the row's own figure), one figure when both
// read the same, a red figure never reading as its limit; every red breath
// is on the row's own gas. The density cell is coloured by the band of the
// densest breath on the row's gas and reads it beside its own figure when
// that breath leaves the green band, or when it is the ladder's densest.
TEST(StopLadder, RedRowsAndTheirFiguresOverGeneratedLadders)
{
    const std::vector<DiveGasMixPtr> gases{makeGasMix(10, 70), makeGasMix(12, 65), makeGasMix(15, 55),
                                           makeGasMix(21, 0),  makeGasMix(50, 0),  makeGasMix(100, 0),
                                           makeGasMix(32, 0),  makeGasMix(21, 35), makeGasMix(10, 70, true)};
    std::mt19937 random(20261216);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int lean = 0;
    int rich = 0;
    int ranges = 0;
    int dense = 0;
    int holders = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<AscentStop> legs;
        double depth = uniform(0, 2) == 0 ? 0 : uniform(0, 60);
        const int count = uniform(1, 8);
        for (int i = 0; i < count; ++i) {
            const DiveGasMixPtr& gas = gases[static_cast<std::size_t>(uniform(0, 8))];
            const std::optional<double> sp = gas->dil ? std::optional<double>(uniform(0, 1) ? 1.3 : 0.0) : std::nullopt;
            const double to = uniform(0, 1) ? depth : uniform(0, 100);
            legs.push_back(leg(depth, to, uniform(0, 3) == 0 ? 0 : uniform(1, 600), gas, 0, sp));
            depth = to;
        }
        const auto rows = consolidateLegs(legs);
        const auto lines = buildStopLadder(legs, seconds(0));
        ASSERT_EQ(rows.size(), lines.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const ConsolidatedStopRow& row = rows[r];
            std::optional<double> leanest;
            std::optional<double> richest;
            const double ownDensity = densityAt(*row.gas, row.setpointBar, row.depthM);
            double densest = ownDensity;
            for (std::size_t i = row.firstLeg; i < row.endLeg; ++i) {
                const AscentStop& l = legs[i];
                if (l.duration.count() == 0)
                    continue;
                if (l.gas == row.gas)
                    densest = std::max(densest, densityAt(*l.gas, l.setpointBar, std::max(l.fromDepthM, l.toDepthM)));
                if (l.setpointBar && *l.setpointBar > 0.1)
                    continue;
                const int switchDepth = *standardSwitchDepth(*l.gas);
                for (double d = std::min(l.fromDepthM, l.toDepthM); d <= std::max(l.fromDepthM, l.toDepthM); d += 1) {
                    const double ppo2 = l.gas->o2 / 100.0 * (d / 10 + 1.013);
                    const bool low = ppo2 < 0.16;
                    const bool high = ppo2 > 1.6 && d > switchDepth;
                    if (low)
                        leanest = leanest ? std::min(*leanest, ppo2) : ppo2;
                    if (high)
                        richest = richest ? std::max(*richest, ppo2) : ppo2;
                    if (low || high) {
                        EXPECT_EQ(l.gas, row.gas) << "a red breath on another gas than its row's";
                    }
                }
            }
            const double own = rowPpo2(row);
            const StopLadderLine& line = lines[r];
            SCOPED_TRACE(line.depth + " " + line.ppo2);
            ASSERT_EQ(line.hypoxic, leanest.has_value());
            ASSERT_EQ(line.hyperoxic, richest.has_value());
            lean += leanest ? 1 : 0;
            rich += richest ? 1 : 0;
            // A figure past a limit reads past it at two decimals.
            const auto figure = [&](double ppo2) {
                std::string text = kb::util::fixedDecimals(ppo2, 2);
                if (leanest && ppo2 < 0.16 && text == "0.16")
                    text = "0.15";
                if (richest && ppo2 > 1.6 && text == "1.60")
                    text = "1.61";
                return text;
            };
            const std::string from = figure(std::min(own, leanest.value_or(own)));
            const std::string to = figure(std::max(own, richest.value_or(own)));
            if (from == to) {
                EXPECT_EQ(line.ppo2, from);
            } else {
                ++ranges;
                EXPECT_EQ(line.ppo2, from + "–" + to);
            }
            // The ladder's densest breath, where no row reads it, is read on
            // the row holding it beside the row's own figure.
            const std::string a = densityFigure(ownDensity);
            const std::string densestOfAll = densityFigure(ladderDensestGPerL(legs));
            if (line.density == a + "–" + densestOfAll && densityBandFor(densest) == DensityBand::green) {
                ++holders;
                continue;
            }
            EXPECT_EQ(line.densityBand, densityBandFor(densest));
            if (densityBandFor(densest) == DensityBand::green) {
                EXPECT_EQ(line.density, a);
            } else {
                ++dense;
                const std::string b = densityFigure(densest);
                EXPECT_EQ(line.density, a == b ? a : a + "–" + b);
            }
        }
    }
    // The generator reaches every kind of coloured row.
    EXPECT_GT(lean, 300);
    EXPECT_GT(rich, 300);
    EXPECT_GT(ranges, 200);
    EXPECT_GT(dense, 300);
    EXPECT_GT(holders, 20);
}

} // namespace
