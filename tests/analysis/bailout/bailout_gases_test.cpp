#include "analysis/bailout/bailout_gases.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
namespace std_gases = kb::analysis::bailout_gases;

TEST(BailoutGasesTest, StandardGasesAreSharedEntries)
{
    const auto& full = std_gases::standardBottomTrimixes();
    ASSERT_EQ(full.size(), 5u);
    const int expected[][2] = {{21, 35}, {18, 45}, {15, 55}, {12, 65}, {10, 70}};
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(full[i]->o2, expected[i][0]);
        EXPECT_EQ(full[i]->he, expected[i][1]);
        EXPECT_TRUE(full[i]->dil);
    }
    const auto& shortList = std_gases::shortStandardBottomTrimixes();
    ASSERT_EQ(shortList.size(), 3u);
    for (std::size_t i = 0; i < shortList.size(); ++i) {
        EXPECT_EQ(shortList[i], full[i]); // the same entries, not copies
    }
    // The travel gas has the bottom trimix's numbers but is another gas.
    EXPECT_NE(std_gases::travelTx21_35(), full[0]);
    EXPECT_EQ(std_gases::travelTx21_35()->o2, 21);
    EXPECT_EQ(std_gases::travelTx21_35()->he, 35);
    EXPECT_FALSE(std_gases::travelTx21_35()->dil);
    EXPECT_EQ(std_gases::travelTx35_25()->o2, 35);
    EXPECT_EQ(std_gases::travelTx35_25()->he, 25);
    EXPECT_EQ(std_gases::ean50(), std_gases::ean50());
    EXPECT_EQ(std_gases::ean50()->o2, 50);
    EXPECT_FALSE(std_gases::ean50()->dil);
    EXPECT_EQ(std_gases::oxygen()->o2, 100);
    EXPECT_EQ(std_gases::oxygen()->he, 0);
}

TEST(BailoutGasesTest, DecoGasesByDepth)
{
    const std::vector<DiveGasMixPtr> ean50Only{std_gases::ean50()};
    const std::vector<DiveGasMixPtr> both{std_gases::ean50(), std_gases::oxygen()};
    EXPECT_TRUE(gueDecoGasesForDepth(21).empty());
    EXPECT_EQ(gueDecoGasesForDepth(21.1), ean50Only);
    EXPECT_EQ(gueDecoGasesForDepth(65), ean50Only);
    EXPECT_EQ(gueDecoGasesForDepth(65.1), both);
    EXPECT_EQ(gueDecoGasesForDepth(120), both);
}

struct BottomCase {
    const char* name;
    bool gueDiluentConfig;
    double depth;
    int expectedIndex; // into the full standard list
};

class ResolveBottomMixTest : public testing::TestWithParam<BottomCase> { };

TEST_P(ResolveBottomMixTest, ChoosesTheStandardTrimix)
{
    const BottomCase& c = GetParam();
    EXPECT_EQ(resolveBottomMix(c.gueDiluentConfig, nullptr, c.depth),
              std_gases::standardBottomTrimixes()[c.expectedIndex]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveBottomMixTest,
                         testing::ValuesIn(std::vector<BottomCase>{
                             // 7.0 bar: |0.21 − 1.6/7| = 0.019 is the lowest score.
                             {"sixty_metres", false, 60, 0},
                             // Nearest to ppO2 1.0 at 7.0 bar: 0.15 against 0.143.
                             {"sixty_metres_diluent_config", true, 60, 2},
                             // At 65 m the limit is 1.6: 21/35 gives 1.575 bar and a narcotic depth of 38.75 m.
                             {"sixty_five_limit_1_6", false, 65, 0},
                             // At 65.1 m the limit is 1.5: 21/35 (1.577 bar) is out, 18/45 is nearest 1.6/7.51.
                             {"sixty_five_point_one_limit_1_5", false, 65.1, 1},
                             // Nothing passes at 200 m: the last of the searched list.
                             {"none_passes_full_list", false, 200, 4},
                             {"none_passes_short_list", true, 200, 2},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveBottomMixTest, KeepsTheDiversOwnMixOnlyWhenItIsBreathable)
{
    const auto own = makeGasMix(18, 45, true);
    EXPECT_EQ(resolveBottomMix(false, own, 60), own);
    // 32/0 at 60 m: 2.24 bar.
    EXPECT_EQ(resolveBottomMix(false, makeGasMix(32, 0, true), 60), std_gases::standardBottomTrimixes()[0]);
    // Air at 45 m: narcotic depth 45 m, over 39.
    EXPECT_EQ(resolveBottomMix(false, makeGasMix(21, 0, true), 45), std_gases::standardBottomTrimixes()[0]);
    // A mix without oxygen passes both limits on paper but is never breathed.
    EXPECT_EQ(resolveBottomMix(false, makeGasMix(0, 100, true), 60), std_gases::standardBottomTrimixes()[0]);
}
