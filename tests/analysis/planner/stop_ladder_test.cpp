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

// Over generated ladders, judged apart from the code by sampling every leg
// metre by metre: a row is red exactly when some breath of it, open circuit,
// is below 0.16 bar, or above 1.6 bar deeper than its gas's switch depth; its
// ppO2 cell reads the range from the leanest such breath (or the row's own
// figure) to the richest (or the row's own figure), one figure when both
// read the same; every red breath is on the row's own gas. The density cell
// is coloured by the band of the densest breath on the row's gas and reads
// it beside its own figure when that breath leaves the green band.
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
            const std::string from = kb::util::fixedDecimals(std::min(own, leanest.value_or(own)), 2);
            const std::string to = kb::util::fixedDecimals(std::max(own, richest.value_or(own)), 2);
            if (from == to) {
                EXPECT_EQ(line.ppo2, from);
            } else {
                ++ranges;
                EXPECT_EQ(line.ppo2, from + "–" + to);
            }
            EXPECT_EQ(line.densityBand, densityBandFor(densest));
            if (densityBandFor(densest) == DensityBand::green) {
                EXPECT_EQ(line.density, kb::util::fixedDecimals(ownDensity, 1));
            } else {
                ++dense;
                const std::string a = kb::util::fixedDecimals(ownDensity, 1);
                const std::string b = kb::util::fixedDecimals(densest, 1);
                EXPECT_EQ(line.density, a == b ? a : a + "–" + b);
            }
        }
    }
    // The generator reaches every kind of coloured row.
    EXPECT_GT(lean, 300);
    EXPECT_GT(rich, 300);
    EXPECT_GT(ranges, 200);
    EXPECT_GT(dense, 300);
}

} // namespace
