#include <gtest/gtest.h>

#include "analysis/planner/plan_runner.h"
#include "util/vector_state.h"

namespace {

using kb::util::clearUpperVectorState;
using kb::util::dirtyUpperVectorState;
using kb::util::upperVectorStateInUse;

// The rest only means something where the processor tells whether the upper
// halves are in use.
bool canTell() { return upperVectorStateInUse() >= 0; }

TEST(VectorState, ClearingLeavesTheUpperHalvesUnused)
{
    if (!canTell())
        GTEST_SKIP() << "this processor does not report the vector state in use";
    dirtyUpperVectorState();
    ASSERT_EQ(upperVectorStateInUse(), 1);
    clearUpperVectorState();
    EXPECT_EQ(upperVectorStateInUse(), 0);
}

// What a repaint leaves in the registers must not reach the planner's
// arithmetic: it clears them before it plans, and plans without dirtying them.
TEST(VectorState, ThePlannerRunsOnCleanRegistersWhateverRanBefore)
{
    if (!canTell())
        GTEST_SKIP() << "this processor does not report the vector state in use";
    kb::analysis::PlanRunInputs in;
    in.mode = kb::model::DivePlanMode::oc;
    in.tankCatalogue = {{"AL80", 11.1, 232}};
    in.gases = {{18, 45, false}, {50, 0, false}};
    in.segments = {{60, 25, 0, std::nullopt}};
    dirtyUpperVectorState();
    ASSERT_EQ(upperVectorStateInUse(), 1);
    const std::optional<kb::analysis::PlanResult> plan = kb::analysis::runPlan(in);
    EXPECT_EQ(upperVectorStateInUse(), 0);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->ascentLegs.empty());
}

} // namespace
