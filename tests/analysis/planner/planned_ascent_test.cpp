// What a diver reads off a plan, checked against times worked out by hand
// from the ascent rules rather than read back from the planner: the stop
// ladder's run time counts every climb, every plan ends at the surface, and a
// multi-level plan ascends from its last level.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/planner/plan_runner.h"
#include "analysis/planner/stop_ladder.h"

namespace {

using kb::analysis::AscentStop;
using kb::analysis::PlanResult;
using kb::analysis::PlanRunInputs;
using kb::analysis::StopLadderLine;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
using std::chrono::seconds;

// The planner's default rates (m/min) and last stop (m), as the cases use them.
constexpr int kAscentFastRate = 18; // to the first stop, and between segments
constexpr int kAscentSlowRate = 9; // between stops and to the surface
constexpr int kDescentRate = 18;
constexpr double kLastStopM = 6;

// Whole seconds for `metres` at `rate` m/min, halves away from zero:
// 60 m at 18 = 200 s, 40 m at 18 = 133.3 → 133 s, 20 m at 18 = 66.7 → 67 s,
// 10 m at 18 = 33.3 → 33 s, 10 m at 9 = 66.7 → 67 s, 6 m at 9 = 40 s.
seconds plannedClimbSeconds(double metres, int rate) { return seconds(std::llround(metres / rate * 60)); }

// The climb to the first stop goes in 1 m steps of round(1/18 × 60) = 3 s;
// stops lie 3 m apart, each move round(3/9 × 60) = 20 s.
constexpr seconds kFastMetre{3};
constexpr seconds kStopToStop{20};

struct PlannedCase {
    const char* name;
    DivePlanMode mode;
    std::vector<DivePlanGas> gases;
    std::vector<DivePlanSegment> segments;
    // The run time at the end of the bottom phase, by hand.
    seconds bottomEnd;
    bool decoStops;
};

PlanRunInputs plannedInputs(const PlannedCase& c)
{
    PlanRunInputs in;
    in.mode = c.mode;
    in.gases = c.gases;
    in.segments = c.segments;
    in.tankCatalogue = {{"AL80", 11.1, 232}};
    in.fastAscentRate = kAscentFastRate;
    in.slowAscentRate = kAscentSlowRate;
    in.descentRate = kDescentRate;
    in.lastStopDepthMeters = kLastStopM;
    return in;
}

std::vector<AscentStop> allLegs(const PlanResult& r)
{
    std::vector<AscentStop> legs = r.bottomLegs;
    legs.insert(legs.end(), r.ascentLegs.begin(), r.ascentLegs.end());
    return kb::analysis::shareEqualGases(std::move(legs));
}

const std::vector<PlannedCase>& plannedCases()
{
    static const std::vector<PlannedCase> cases{
        // Descent 60 m at 18 m/min = 200 s, then 20 min: 200 + 1200 = 1400 s.
        {"trimix 60 m", DivePlanMode::oc, {{18, 45, false}, {50, 0, false}, {100, 0, false}},
         {{60, 20, 0, std::nullopt}}, seconds(1400), true},
        // Descent 30 m at 18 m/min = 100 s, then 40 min: 100 + 2400 = 2500 s.
        {"air 30 m", DivePlanMode::oc, {{21, 0, false}}, {{30, 40, 0, std::nullopt}}, seconds(2500), true},
        // Descent 45 m = 150 s, then 40 min on the loop: 150 + 2400 = 2550 s.
        {"loop 45 m", DivePlanMode::cc, {{21, 35, true}}, {{45, 40, 0, std::nullopt}}, seconds(2550), true},
        // Descent 40 m = 133 s, 25 min, 40→20 m at 18 m/min = 67 s, 20 min:
        // 133 + 1500 + 67 + 1200 = 2900 s.
        {"40 m then 20 m", DivePlanMode::oc, {{21, 0, false}, {50, 0, false}},
         {{40, 25, 0, std::nullopt}, {20, 20, 0, std::nullopt}}, seconds(2900), true},
        // Descent 10 m = 33 s, then 10 min: 633 s; no stop.
        {"10 m no stop", DivePlanMode::oc, {{21, 0, false}}, {{10, 10, 0, std::nullopt}}, seconds(633), false},
    };
    return cases;
}

// Each ladder row's run time, walked from the rows' depths and stop times with
// the travel rules above; nothing is read from the legs' own durations.
TEST(PlannedAscent, LadderRunTimeCountsEveryClimbAndEndsAtTheRunTime)
{
    for (const PlannedCase& c : plannedCases()) {
        SCOPED_TRACE(c.name);
        const auto result = kb::analysis::runPlan(plannedInputs(c));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->decompressionRequired, c.decoStops);
        const std::vector<StopLadderLine> lines = kb::analysis::buildStopLadder(allLegs(*result), seconds(0));
        const std::vector<kb::analysis::ConsolidatedStopRow> rows =
            kb::analysis::consolidateLegs(allLegs(*result));
        ASSERT_EQ(lines.size(), rows.size());

        // The bottom rows: a travel row per descent, a stop row per level.
        std::size_t i = 0;
        seconds expected{0};
        double at = 0;
        for (const DivePlanSegment& s : c.segments) {
            const bool first = at == 0;
            expected += plannedClimbSeconds(std::abs(s.depthMeters - at),
                                            s.depthMeters > at ? kDescentRate : kAscentFastRate);
            if (first) {
                ASSERT_FALSE(rows[i].isStop);
                EXPECT_EQ(lines[i].runTimeSpan, expected) << "descent row";
                ++i;
            }
            expected += seconds(static_cast<long>(s.durationMinutes) * 60);
            ASSERT_TRUE(rows[i].isStop);
            EXPECT_EQ(rows[i].depthM, s.depthMeters);
            EXPECT_EQ(lines[i].runTimeSpan, expected) << "segment row " << i;
            ++i;
            at = s.depthMeters;
        }
        EXPECT_EQ(expected, c.bottomEnd);

        // The ascent rows: the climb to the first stop, the moves between
        // stops, then the last travel row to the surface.
        bool firstStop = true;
        for (; i < rows.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i) + " " + lines[i].depth);
            EXPECT_LE(rows[i].depthM, c.segments.back().depthMeters) << "the ascent never goes deeper";
            if (rows[i].isStop) {
                if (firstStop)
                    expected += kFastMetre * static_cast<long>(std::lround(at - rows[i].depthM));
                else
                    expected += kStopToStop * static_cast<long>(std::lround((at - rows[i].depthM) / 3));
                expected += rows[i].duration;
                firstStop = false;
            } else {
                ASSERT_EQ(i + 1, rows.size()) << "only the climb to the surface is a travel row";
                ASSERT_EQ(rows[i].depthM, 0);
                // A plan with stops leaves the last one at 6 m; one without
                // climbs the whole way at the slow rate.
                expected += plannedClimbSeconds(c.decoStops ? kLastStopM : at, kAscentSlowRate);
            }
            EXPECT_EQ(lines[i].runTimeSpan, expected);
            EXPECT_EQ(lines[i].runTime, std::to_string((expected.count() + 59) / 60));
            at = rows[i].depthM;
        }
        EXPECT_EQ(lines.back().depth, "→ surface");
        EXPECT_EQ(lines.back().runTimeSpan, result->runtime);
    }
}

} // namespace
