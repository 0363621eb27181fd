/*
 * Checks how a logged dive and its carried cylinders become the input of a bailout plan, and then
 * the plan itself. The first tests call the small steps one at a time: reading gas texts, merging
 * cylinders, finding the bailout point, choosing the diluent and listing tanks. The PlanLoggedDive
 * tests then run planLoggedDiveBailout, which takes the deco replay as a callback; the fixture
 * backs it with a real engine and records the sample index it is asked to stop at.
 */
#include "ui/dive_detail/dive_bailout_inputs.h"

#include <gtest/gtest.h>

#include "analysis/deco/deco_replay_engine.h"

namespace kb::ui {
namespace {

// Builds a carry row with only the fields these tests vary. Pass nullopt as fill to have the
// litres computed from the working pressure.
db::BailoutCarryWithCylinder carried(const std::string& gas, std::optional<std::int64_t> fill, double litres,
                                     std::int64_t workingPressure = 232)
{
    db::BailoutCarryWithCylinder row;
    row.carry.gasMix = gas;
    row.carry.fillPressureBar = fill;
    row.cylinder.volumeLiters = litres;
    row.cylinder.workingPressureBar = workingPressure;
    return row;
}

// Makes one sample per depth, 10 s apart by default, all on gas 0 at setpoint 1.3. The per-sample
// arrays must stay equally long, so they are sized from the depths.
model::SampleSet profile(std::vector<float> depths, std::int64_t intervalMs = 10000)
{
    model::SampleSet samples;
    // The count is taken before depths is moved from below.
    samples.sampleCount = static_cast<std::int64_t>(depths.size());
    samples.sampleIntervalMs = intervalMs;
    samples.depth = std::move(depths);
    samples.gasMixIdx.assign(samples.depth.size(), 0);
    samples.setpoint.assign(samples.depth.size(), 1.3f);
    return samples;
}

TEST(BailoutInputs, GasTexts)
{
    // Helium that cannot be read counts as 0, and anything after a second slash is ignored.
    const struct {
        const char* text;
        int o2;
        int he;
    } good[] = {{"21", 21, 0}, {"18/45", 18, 45}, {"50", 50, 0}, {"32/abc", 32, 0}, {"100", 100, 0},
                {"18/45/7", 18, 45}};
    for (const auto& c : good) {
        const model::DiveGasMixPtr gas = parseBailoutGasMix(c.text);
        ASSERT_TRUE(gas) << c.text;
        EXPECT_EQ(gas->o2, c.o2) << c.text;
        EXPECT_EQ(gas->he, c.he) << c.text;
        EXPECT_FALSE(gas->dil);
    }
    // "21/80" adds up to 101 percent and "0/100" has no oxygen. The leading blank in " 21" is
    // refused too, so callers have to trim first.
    for (const char* bad : {"0/100", "21/80", "101", "abc", "", "21/-5", " 21"})
        EXPECT_FALSE(parseBailoutGasMix(bad)) << bad;
}

TEST(BailoutInputs, CylindersOfOneMixBecomeOneGasWithTheirLitresSummed)
{
    const CarriedBailoutGases two = carriedBailoutGases({carried("50", 200, 11.1), carried("50", 200, 11.1)});
    ASSERT_EQ(two.gases.size(), 1U);
    EXPECT_EQ(two.gases[0]->o2, 50);
    // Two cylinders of 11.1 x 200 = 2220 litres each make 4440. The litres are looked up by the
    // gas object from the same result.
    EXPECT_NEAR(*two.litres.find(two.gases[0]), 4440, 1e-9);

    // No fill: the cylinder's working pressure; an unreadable text is left out.
    const CarriedBailoutGases mixed =
        carriedBailoutGases({carried("21/35", std::nullopt, 7.0, 232), carried("abc", 200, 11.1),
                             carried("0/100", 200, 11.1), carried("100", 180, 5.7)});
    // Of four cylinders two remain, in the order given: "abc" cannot be read and "0/100" has no
    // oxygen.
    ASSERT_EQ(mixed.gases.size(), 2U);
    EXPECT_EQ(mixed.gases[0]->he, 35);
    EXPECT_NEAR(*mixed.litres.find(mixed.gases[0]), 7.0 * 232, 1e-9);
    EXPECT_EQ(mixed.gases[1]->o2, 100);
}

TEST(BailoutInputs, BailoutPointIsTheLastSampleWithinFiveMetresOfTheDeepest)
{
    const model::SampleSet dive = profile({10, 30, 29, 12, 27});
    EXPECT_DOUBLE_EQ(bailoutMaxDepth(dive), 30);
    // The limit is 30 - 5 = 25 m. Samples 1, 2 and 4 are at least that deep, and the last of them
    // wins even though 12 m lies in between.
    EXPECT_EQ(bailoutPointIndex(dive, 30), 4);
    const model::SampleSet flat = profile({0, 0, 0});
    // With a greatest depth of 0 every sample is within five metres, so the last index comes back.
    EXPECT_EQ(bailoutPointIndex(flat, bailoutMaxDepth(flat)), 2);
}

TEST(BailoutInputs, DiluentIsTheOneBreathedAtTheBailoutPointElseTheFirst)
{
    model::SampleSet samples = profile({10, 20, 20});
    const std::vector<model::DiveGasMixPtr> gases{model::makeGasMix(21, 35, true), model::makeGasMix(100, 0),
                                                  model::makeGasMix(10, 50, true)};
    // Sample 0 breathes gas 0, sample 1 gas 2 and sample 2 gas 1, which is the oxygen.
    samples.gasMixIdx = {0, 2, 1};
    EXPECT_EQ(bailoutDiluent(samples, 1, gases), gases[2]);
    EXPECT_EQ(bailoutDiluent(samples, 2, gases), gases[0]); // oxygen is no diluent
    // Index 9 lies past the three samples; the first diluent is used instead of reading out of
    // range.
    EXPECT_EQ(bailoutDiluent(samples, 9, gases), gases[0]);
    // Without a diluent in the list there is nothing to fall back on, so the result is null.
    EXPECT_EQ(bailoutDiluent(samples, 1, {model::makeGasMix(32, 0)}), nullptr);
}

TEST(BailoutInputs, CatalogueGrowsWithTheDiversTanks)
{
    auto names = [](const std::vector<analysis::TankSpec>& tanks) {
        std::vector<std::string> n;
        for (const auto& t : tanks)
            n.push_back(t.name);
        return n;
    };
    EXPECT_EQ(names(bailoutTankCatalogue(false, false)), (std::vector<std::string>{"AL40", "AL50", "AL80"}));
    EXPECT_EQ(names(bailoutTankCatalogue(false, true)),
              (std::vector<std::string>{"AL40", "AL50", "AL80", "12L/300"}));
    // The first flag adds the 6.8L/300 and the second the 12L/300, and the smaller of the two
    // comes first when both are set.
    EXPECT_EQ(names(bailoutTankCatalogue(true, true)),
              (std::vector<std::string>{"AL40", "AL50", "AL80", "6.8L/300", "12L/300"}));
}

class PlanLoggedDive : public testing::Test {
protected:
    // Indices 0 to 6 go down to 42 m, 7 to 126 stay there, and 127 to 140 come up 3 m at a time.
    // Changing a loop count moves the bailout index that the first test expects.
    model::SampleSet samples = [] {
        std::vector<float> depths;
        for (int i = 0; i <= 6; ++i)
            depths.push_back(static_cast<float>(i * 7)); // down to 42 m
        for (int i = 0; i < 120; ++i)
            depths.push_back(42);
        for (int i = 1; i <= 14; ++i)
            depths.push_back(static_cast<float>(42 - i * 3));
        return profile(depths);
    }();
    std::vector<model::DiveGasMixPtr> gases{model::makeGasMix(10, 50, true)};
    analysis::DecoReplayEngine engine;
    std::vector<std::int64_t> triggers;
    // Records each requested sample index before replaying, so a test can see both how often and
    // up to where the planner replays.
    TriggeredReplay replay = [this](std::int64_t trigger) {
        triggers.push_back(trigger);
        return engine.replay(analysis::DecoAlgorithm::zhl16c, "dive", gases, std::nullopt, std::nullopt, 1.013,
                             samples, 2, trigger);
    };
};

TEST_F(PlanLoggedDive, ReplaysToTheBailoutPointAndPlansFromItsDepthAndTime)
{
    const LoggedDiveBailout plan = planLoggedDiveBailout(samples, gases, std::nullopt, std::nullopt, replay, {}, {}, 0);
    EXPECT_DOUBLE_EQ(plan.maxDepth, 42);
    EXPECT_EQ(plan.bailoutIndex, 127); // 39 m on the way up, the last within 5 m of 42
    EXPECT_EQ(triggers, std::vector<std::int64_t>{plan.bailoutIndex});
    // Samples are 10 s apart, so index 127 is 1270 s, or 21 min 10 s, into the dive.
    EXPECT_EQ(plan.bailoutTime, std::chrono::milliseconds(plan.bailoutIndex * 10000));
    // No gradient factors were passed, so the plan falls back to 30/85.
    EXPECT_EQ(plan.gfLow, 30);
    EXPECT_EQ(plan.gfHigh, 85);
    EXPECT_EQ(plan.diluent, gases[0]);
    // With no carried cylinders the plan uses the standard scenario, and with no buddies it has no
    // team.
    EXPECT_EQ(plan.result.scenario, analysis::BailoutScenario::gueStandards);
    EXPECT_FALSE(plan.result.stops.empty());
    EXPECT_TRUE(plan.team.empty());
}

TEST_F(PlanLoggedDive, BuddiesMakeTheTeamAndCarriedGasesTheScenario)
{
    BailoutSettings settings;
    settings.tank12L300Available = true;
    const LoggedDiveBailout plan = planLoggedDiveBailout(
        samples, gases, 40, 70, replay, {carried("18/45", 200, 11.1), carried("50", 200, 7.0)}, settings, 2);
    EXPECT_EQ(plan.gfLow, 40);
    EXPECT_EQ(plan.gfHigh, 70);
    // The count includes the diver: two buddies plus one.
    EXPECT_EQ(plan.divers, 3);
    EXPECT_EQ(plan.team.size(), 3U);
    EXPECT_EQ(plan.catalogue.back().name, "12L/300");
    EXPECT_EQ(plan.result.scenario, analysis::BailoutScenario::tanksDefined);
    EXPECT_EQ(plan.carried.gases.size(), 2U);
}

} // namespace
} // namespace kb::ui
