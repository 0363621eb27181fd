#include "analysis/deco/vpmb_replay.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "analysis/deco/replay_test_support.h"
#include "analysis/deco/zhl16c_replay.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using kb::test::squareDive;
using kb::test::values;

namespace {

constexpr double kS = 1.013;

const std::vector<DiveGasMixPtr>& trimix()
{
    static const std::vector<DiveGasMixPtr> gases{makeGasMix(15, 55, true), makeGasMix(50, 0)};
    return gases;
}

kb::model::SampleSet deepDive() { return squareDive(70, 30, 10000, 0, 1.2F); }

} // namespace

TEST(VpmbReplayTest, GradientFactorPerConservatism)
{
    const std::pair<int, double> cases[] = {{-3, 1.0}, {0, 1.0}, {1, 0.875}, {2, 0.75}, {3, 0.625}, {4, 0.5}, {9, 0.5}};
    for (const auto& [c, f] : cases) {
        EXPECT_EQ(vpmbGradientFactor(c), f) << c;
    }
}

TEST(VpmbReplayTest, ConservatismOutsideRangeIsClamped)
{
    const auto dive = deepDive();
    const auto below = VpmbReplay{}.run(-3, trimix(), dive, std::nullopt, kS);
    const auto zero = VpmbReplay{}.run(0, trimix(), dive, std::nullopt, kS);
    const auto above = VpmbReplay{}.run(9, trimix(), dive, std::nullopt, kS);
    const auto four = VpmbReplay{}.run(4, trimix(), dive, std::nullopt, kS);
    EXPECT_EQ(values(below.gfSeries()), values(zero.gfSeries()));
    EXPECT_EQ(values(below.ceilingSeries()), values(zero.ceilingSeries()));
    EXPECT_EQ(values(above.gfSeries()), values(four.gfSeries()));
    EXPECT_EQ(values(above.ceilingSeries()), values(four.ceilingSeries()));
    EXPECT_NE(values(zero.gfSeries()), values(four.gfSeries()));
}

TEST(VpmbReplayTest, ScalesTheZhl16cReplay)
{
    const auto dive = deepDive();
    const auto zhl = Zhl16cReplay{}.run(trimix(), 85, dive, std::nullopt, kS);
    const auto c0 = VpmbReplay{}.run(0, trimix(), dive, std::nullopt, kS);
    EXPECT_EQ(values(c0.gfSeries()), values(zhl.gfSeries()));
    EXPECT_EQ(values(c0.ceilingSeries()), values(zhl.ceilingSeries()));

    const auto c4 = VpmbReplay{}.run(4, trimix(), dive, std::nullopt, kS);
    ASSERT_EQ(c4.gfSeries().size(), zhl.gfSeries().size());
    bool sawCeiling = false;
    for (std::size_t i = 0; i < zhl.gfSeries().size(); ++i) {
        SCOPED_TRACE(i);
        // Twice the gradient factor, within the rounding of the stored floats.
        EXPECT_NEAR(c4.gfSeries()[i], 2.0 * zhl.gfSeries()[i], 1e-5 * (1 + zhl.gfSeries()[i]));
        // The ceiling comes from twice the tolerated ambient pressure.
        if (zhl.ceilingSeries()[i] > 0) {
            sawCeiling = true;
            const double tolerated = zhl.ceilingSeries()[i] / 10.0 + kS;
            EXPECT_NEAR(c4.ceilingSeries()[i], (2 * tolerated - kS) * 10, 1e-4 * (1 + c4.ceilingSeries()[i]));
        }
        EXPECT_EQ(c4.compartmentSaturation(3)[i], zhl.compartmentSaturation(3)[i]);
    }
    EXPECT_TRUE(sawCeiling);
    EXPECT_NEAR(c4.maxGf(), 2 * zhl.maxGf(), 1e-4 * zhl.maxGf());
}

TEST(VpmbReplayTest, EndGfIsTheLastStoredValueAndGfHighIsAbsent)
{
    const auto r = VpmbReplay{}.run(2, trimix(), deepDive(), std::nullopt, kS);
    EXPECT_GT(r.endGf(), 0.0);
    EXPECT_EQ(r.endGf(), double{r.gfSeries().back()});
    EXPECT_EQ(r.gfHigh(), std::nullopt);

    const auto empty = VpmbReplay{}.run(2, trimix(), kb::model::SampleSet{}, std::nullopt, kS);
    EXPECT_EQ(empty.endGf(), 0.0);
    EXPECT_EQ(empty.maxGf(), 0.0);
    EXPECT_EQ(empty.gfHigh(), std::nullopt);
}

TEST(VpmbReplayTest, NanSetpointIsOpenCircuitAndSpoilsNothing)
{
    auto withNan = deepDive();
    auto openAt20 = deepDive();
    withNan.setpoint[20] = std::numeric_limits<float>::quiet_NaN();
    openAt20.setpoint[20] = 0.0F;
    const auto a = VpmbReplay{}.run(3, trimix(), withNan, std::nullopt, kS);
    const auto b = VpmbReplay{}.run(3, trimix(), openAt20, std::nullopt, kS);
    EXPECT_EQ(values(a.gfSeries()), values(b.gfSeries()));
    EXPECT_EQ(values(a.ceilingSeries()), values(b.ceilingSeries()));
    EXPECT_EQ(a.n2AtMaxDepth(), b.n2AtMaxDepth());
    for (float v : a.gfSeries()) {
        ASSERT_FALSE(std::isnan(v));
    }
}
