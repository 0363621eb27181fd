/*
 * Checks how a gas need in litres becomes a tank type, a fill pressure and a tank count. Table
 * cases run recommend on the shared aluminium catalogue and compare the whole optional result, so
 * "no recommendation" is an expected value like the others. The last test covers the empty
 * catalogue and the content of the largest tank.
 */
#include "analysis/bailout/tank_spec.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bailout_test_support.h"

using namespace kb::analysis;
using kb::test::aluminiumCatalogue;

struct RecommendCase {
    const char* name;
    double litres;
    std::optional<TankRecommendation> expected;
};

class RecommendTest : public testing::TestWithParam<RecommendCase> { };

TEST_P(RecommendTest, PicksFirstFittingTankOrSeveralOfTheLast)
{
    EXPECT_EQ(recommend(aluminiumCatalogue(), GetParam().litres), GetParam().expected);
}

// Same figures as the catalogue's first and last rows; a change there has to be repeated here.
const TankSpec kAl40{"AL40", 5.7, 232};
const TankSpec kAl80{"AL80", 11.1, 232};

// Pressures round up to whole bar, so the fill covers the need. The count is the smallest that
// fits: three AL80 hold 7725.6 L, so 7726 L takes four. A need that is not finite, or whose tank
// count overflows an int, gives no recommendation.
INSTANTIATE_TEST_SUITE_P(Cases, RecommendTest,
                         testing::ValuesIn(std::vector<RecommendCase>{
                             // AL40 would need 702 bar, AL50 572, AL80 361: two AL80 at ceil(4000 / 2 / 11.1) = 181.
                             {"two_al80", 4000, TankRecommendation{kAl80, 181, 2}},
                             // First fit, not the lowest pressure: AL40 at ceil(1000 / 5.7) = 176.
                             {"first_fit", 1000, TankRecommendation{kAl40, 176, 1}},
                             {"nothing_needed", 0, TankRecommendation{kAl40, 0, 1}},
                             {"negative_counts_as_zero", -50, TankRecommendation{kAl40, 0, 1}},
                             // 1322 / 5.7 = 231.9: the AL40 at its working pressure.
                             {"al40_full", 1322, TankRecommendation{kAl40, 232, 1}},
                             // An AL80 holds 2575.2 L: 5000 L takes two at ceil(225.2), 7726 L four at ceil(174.0).
                             {"two_al80_high", 5000, TankRecommendation{kAl80, 226, 2}},
                             {"four_al80", 7726, TankRecommendation{kAl80, 175, 4}},
                             {"nan", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                             {"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
                             {"count_past_int", 1e300, std::nullopt},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecommendTest, EmptyCatalogueRecommendsNothing)
{
    EXPECT_EQ(recommend({}, 100), std::nullopt);
    EXPECT_EQ(largestTankContentL({}), 0);
    EXPECT_DOUBLE_EQ(largestTankContentL(aluminiumCatalogue()), 11.1 * 232);
    // The largest tank stands in the middle, so taking the first or last entry would fail: 12 x
    // 300 = 3600 against 2575.2 for the AL80.
    EXPECT_DOUBLE_EQ(largestTankContentL({{"AL80", 11.1, 232}, {"12L/300", 12.0, 300}, {"AL40", 5.7, 232}}), 3600);
}
