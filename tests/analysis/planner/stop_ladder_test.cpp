#include "analysis/planner/stop_ladder.h"

#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

} // namespace
