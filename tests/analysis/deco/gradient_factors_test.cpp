#include "analysis/deco/gradient_factors.h"

#include <limits>

#include <gtest/gtest.h>

using namespace kb::analysis;

TEST(GradientFactorRampTest, MovesFromLowAtFirstStopToHighAtLastStop)
{
    const GradientFactorRamp ramp{21, 3, 30, 80};
    EXPECT_DOUBLE_EQ(ramp.at(21), 0.30);
    EXPECT_DOUBLE_EQ(ramp.at(12), 0.55); // halfway: the average
    EXPECT_DOUBLE_EQ(ramp.at(3), 0.80);
    EXPECT_DOUBLE_EQ(ramp.at(30), 0.30); // deeper than the first stop: clamped
    EXPECT_DOUBLE_EQ(ramp.at(0), 0.80);

    const GradientFactorRamp flat{6, 6, 30, 80}; // first stop is the last stop
    EXPECT_DOUBLE_EQ(flat.at(6), 0.80);
    EXPECT_DOUBLE_EQ(flat.at(9), 0.80);
}

TEST(GradientFactorRampTest, ExtremePercentagesDoNotOverflow)
{
    // Stored plan overrides are not range-checked: the spread between GF low
    // and GF high must not wrap around.
    const GradientFactorRamp ramp{21, 3, -1, std::numeric_limits<int>::max()};
    EXPECT_DOUBLE_EQ(ramp.at(12), (-1 + 2147483648.0 * 0.5) / 100);
    const GradientFactorRamp reversed{21, 3, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    EXPECT_DOUBLE_EQ(reversed.at(12), (2147483647.0 + (-2147483648.0 - 2147483647.0) * 0.5) / 100);
}

TEST(GfCeilingTest, UsesTheGradientFactorOnTheToleratedPressure)
{
    TissueState s = surfaceSaturatedTissues(1.013);
    EXPECT_EQ(gfCeilingMeters(s, 1.0), 0.0); // never above the surface
    s.n2[0] = 4.0;
    // Compartment 1, a 1.2599, b 0.505: (4 − 1.2599)·0.505 = 1.3837505 bar.
    EXPECT_NEAR(gfCeilingMeters(s, 1.0), (1.3837505 - 1.013) * 10, 1e-12);
    // At 0.5: (4 − 0.62995)·0.505 / (0.495·0.5 + 0.505) = 2.2616…
    EXPECT_NEAR(gfCeilingMeters(s, 0.5), ((4 - 0.62995) * 0.505 / 0.7525 - 1.013) * 10, 1e-12);
    s.n2[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(gfCeilingMeters(s, 1.0), 0.0);
}
