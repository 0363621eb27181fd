#include "analysis/deco/replay_inputs.h"

#include <gtest/gtest.h>

#include "util/json.h"

using namespace kb::analysis;

TEST(ReplayInputsTest, StoredDiveBecomesGasesPressureInBarAndInterval)
{
    const ReplayInputs inputs =
        replayInputsFromStored(R"([{"o2":21,"he":35,"dil":true},{"o2":50,"he":0,"dil":false}])", 1008, 2000);
    ASSERT_EQ(inputs.gasMixes.size(), 2U);
    EXPECT_EQ(inputs.gasMixes[0]->o2, 21);
    EXPECT_EQ(inputs.gasMixes[0]->he, 35);
    EXPECT_TRUE(inputs.gasMixes[0]->dil);
    EXPECT_EQ(inputs.gasMixes[1]->o2, 50);
    EXPECT_FALSE(inputs.gasMixes[1]->dil);
    EXPECT_DOUBLE_EQ(inputs.surfacePressureBar, 1.008);
    EXPECT_EQ(inputs.sampleIntervalMs, 2000);
    EXPECT_TRUE(replayInputsFromStored("[]", 1013, 10000).gasMixes.empty());
}

// A pressure of 499 mbar or less (0 when the log had none) is no reading.
TEST(ReplayInputsTest, ImplausibleSurfacePressureFallsBackToStandard)
{
    struct Case {
        std::int64_t mbar;
        double bar;
    };
    for (const Case c : {Case{500, 0.5}, Case{499, 1.013}, Case{0, 1.013}, Case{-5, 1.013}, Case{1013, 1.013}}) {
        SCOPED_TRACE(c.mbar);
        EXPECT_DOUBLE_EQ(replaySurfacePressureBar(c.mbar), c.bar);
    }
}

TEST(ReplayInputsTest, GasTextThatDoesNotReadIsRefused)
{
    for (const char* text : {"", "{}", "[1]", R"([{"o2":21,"he":0}])", R"([{"o2":"21","he":0,"dil":false}])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)replayInputsFromStored(text, 1013, 10000), kb::util::JsonShapeError);
    }
}
