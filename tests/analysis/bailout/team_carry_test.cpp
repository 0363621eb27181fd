#include "analysis/bailout/team_carry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bailout_test_support.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using kb::test::aluminiumCatalogue;

namespace {

BailoutResult resultWith(const std::vector<std::pair<DiveGasMixPtr, double>>& needs)
{
    BailoutResult r;
    for (const auto& [gas, litres] : needs) {
        r.usage.set(gas, GasUsage{litres, std::nullopt, std::nullopt});
    }
    return r;
}

std::vector<DiveGasMixPtr> gasesOf(const TeamCarry& carry)
{
    std::vector<DiveGasMixPtr> out;
    for (const TeamGasStage& s : carry.stages) {
        out.push_back(s.gas);
    }
    return out;
}

} // namespace

TEST(TeamCarryTest, NoSplitForOneDiverOrNoNeededGas)
{
    const auto tx = makeGasMix(18, 45, true);
    EXPECT_TRUE(distributeForTeam(aluminiumCatalogue(), resultWith({{tx, 2000}}), 1).empty());
    EXPECT_TRUE(distributeForTeam(aluminiumCatalogue(), resultWith({{tx, 2000}}), 0).empty());
    EXPECT_TRUE(distributeForTeam(aluminiumCatalogue(), resultWith({{tx, 0}, {makeGasMix(50, 0), 0}}), 3).empty());
    EXPECT_TRUE(distributeForTeam(aluminiumCatalogue(), BailoutResult{}, 2).empty());
}

TEST(TeamCarryTest, TwoDiversShareBottomAndDecoGasAndOxygenGoesToTheFirst)
{
    const auto tx = makeGasMix(18, 45, true);
    const auto ean50 = makeGasMix(50, 0);
    const auto oxygen = makeGasMix(100, 0);
    // Usage order is not need order: oxygen first, the trimix needs most.
    const auto team = distributeForTeam(aluminiumCatalogue(), resultWith({{oxygen, 600}, {ean50, 900}, {tx, 3000}}), 2);
    ASSERT_EQ(team.size(), 2u);
    EXPECT_EQ(team[0].diverNumber, 1);
    EXPECT_EQ(team[1].diverNumber, 2);
    EXPECT_EQ(gasesOf(team[0]), (std::vector<DiveGasMixPtr>{tx, ean50, oxygen}));
    EXPECT_EQ(gasesOf(team[1]), (std::vector<DiveGasMixPtr>{tx, ean50}));
    // Each carrier's stage holds the gas's whole need, with its own tank.
    for (const TeamCarry& diver : team) {
        EXPECT_EQ(diver.stages[0].litres, 3000);
        EXPECT_EQ(diver.stages[0].recommendation, recommend(aluminiumCatalogue(), 3000));
        EXPECT_EQ(diver.stages[1].litres, 900);
    }
    EXPECT_EQ(team[0].stages[2].litres, 600);
    EXPECT_EQ(team[0].stages[2].recommendation, (TankRecommendation{{"AL40", 5.7, 232}, 106, 1}));
}

TEST(TeamCarryTest, ExtraGasesGoToTheDiverWithFewestStages)
{
    const auto tx = makeGasMix(15, 55, true);
    const auto travel = makeGasMix(35, 25);
    const auto ean50 = makeGasMix(50, 0);
    const auto oxygen = makeGasMix(100, 0);
    // Shared: the trimix and EAN50 (richest below 100 %). Extras by need: Tx35/25, then oxygen.
    const auto team = distributeForTeam(aluminiumCatalogue(),
                                        resultWith({{tx, 2500}, {travel, 1200}, {ean50, 800}, {oxygen, 700}}), 3);
    ASSERT_EQ(team.size(), 3u);
    EXPECT_EQ(gasesOf(team[0]), (std::vector<DiveGasMixPtr>{tx, ean50, travel}));
    EXPECT_EQ(gasesOf(team[1]), (std::vector<DiveGasMixPtr>{tx, ean50, oxygen}));
    EXPECT_EQ(gasesOf(team[2]), (std::vector<DiveGasMixPtr>{tx, ean50}));
}

TEST(TeamCarryTest, OxygenIsNeverTheSharedDecoGas)
{
    const auto tx = makeGasMix(21, 35, true);
    const auto oxygen = makeGasMix(100, 0);
    const auto team = distributeForTeam({}, resultWith({{tx, 1500}, {oxygen, 400}}), 2);
    ASSERT_EQ(team.size(), 2u);
    EXPECT_EQ(gasesOf(team[0]), (std::vector<DiveGasMixPtr>{tx, oxygen}));
    EXPECT_EQ(gasesOf(team[1]), (std::vector<DiveGasMixPtr>{tx}));
    EXPECT_FALSE(team[0].stages[0].recommendation); // empty catalogue
}

TEST(TeamCarryTest, EqualOxygenPicksTheFirstInNeedOrder)
{
    // Three cylinders of 21/35 are three gases. The larger need is the bottom
    // gas; of the other two, the first in need order is the shared deco gas
    // (the richest below 100 %) and the last one is an extra stage.
    const auto first = makeGasMix(21, 35, true);
    const auto second = makeGasMix(21, 35, true);
    const auto third = makeGasMix(21, 35, true);
    const auto team =
        distributeForTeam(aluminiumCatalogue(), resultWith({{third, 300}, {second, 500}, {first, 1500}}), 2);
    ASSERT_EQ(team.size(), 2u);
    EXPECT_EQ(gasesOf(team[0]), (std::vector<DiveGasMixPtr>{first, second, third}));
    EXPECT_EQ(gasesOf(team[1]), (std::vector<DiveGasMixPtr>{first, second}));
}
