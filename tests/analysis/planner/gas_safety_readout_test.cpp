#include "analysis/planner/gas_safety_readout.h"

#include <gtest/gtest.h>

using kb::analysis::computeGasSafetyReadout;
using kb::analysis::GasSafetyReadout;
using kb::model::DivePlanGas;

namespace {

constexpr std::uint32_t kDefault = 0xFFA0AEB6;
constexpr std::uint32_t kRed = 0xFFE74C3C;
constexpr std::uint32_t kOrange = 0xFFF39C12;
constexpr std::uint32_t kGreen = 0xFF4ADE80;

struct ReadoutCase {
    const char* name;
    DivePlanGas gas;
    std::optional<double> depth;
    GasSafetyReadout expected;
};

class GasSafetyReadoutCases : public testing::TestWithParam<ReadoutCase> { };

TEST_P(GasSafetyReadoutCases, TextColourAndFlags)
{
    const ReadoutCase& c = GetParam();
    const std::optional<GasSafetyReadout> r = computeGasSafetyReadout(c.gas, c.depth, kDefault);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.expected.text);
    EXPECT_EQ(r->colour, c.expected.colour) << std::hex << r->colour;
    EXPECT_EQ(r->danger, c.expected.danger);
    EXPECT_EQ(r->warning, c.expected.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Gases, GasSafetyReadoutCases,
    testing::Values(
        // Without helium an END above 30 m colours the line but adds no text.
        ReadoutCase{"AirNoDepth", {21, 0, false}, std::nullopt, {"MOD 66 m · END 66 m", kOrange, false, true}},
        ReadoutCase{
            "AirAt30", {21, 0, false}, 30.0, {"MOD 66 m · END 30 m @ 30 m · OC PPO₂ 0.84", kGreen, false, false}},
        ReadoutCase{"Ean50At21",
                    {50, 0, false},
                    21.0,
                    {"MOD 21 m · END 21 m @ 21 m · OC PPO₂ 1.56  ⚠ PPO₂ 1.56 exceeds 1.51 at 21 m", kRed, true, false}},
        // 1.4 bar MOD of 67.8 m rounds to 69 m, where ppO2 is still below 1.6.
        ReadoutCase{"Tx1845NoDepth",
                    {18, 45, false},
                    std::nullopt,
                    {"MOD 69 m · END 33 m  ⚠ END above 30 m", kOrange, false, true}},
        ReadoutCase{"Tx1845At60",
                    {18, 45, false},
                    60.0,
                    {"MOD 69 m · END 29 m @ 60 m · OC PPO₂ 1.26  ⚠ PPO₂ too high to flush", kOrange, false, true}},
        ReadoutCase{"OxygenAt6",
                    {100, 0, false},
                    6.0,
                    {"MOD 6 m · END 6 m @ 6 m · OC PPO₂ 1.61  ⚠ PPO₂ 1.61 exceeds 1.51 at 6 m", kRed, true, false}},
        ReadoutCase{"OxygenNoDepth", {100, 0, false}, std::nullopt, {"MOD 6 m · END 6 m", kDefault, false, false}},
        // ppO2 1.1013 lies above 1.1 although it reads 1.10.
        ReadoutCase{"Tx1070At100",
                    {10, 70, false},
                    100.0,
                    {"MOD 129 m · END 23 m @ 100 m · OC PPO₂ 1.10 · hypoxic — not safe near surface  ⚠ PPO₂ too high "
                     "to flush",
                     kOrange, false, true}},
        // A deep END is clamped to 200 m for display.
        ReadoutCase{"Hypoxic5NoDepth",
                    {5, 0, false},
                    std::nullopt,
                    {"MOD 309 m · END 200 m · hypoxic — not safe near surface", kOrange, false, true}}),
    [](const testing::TestParamInfo<ReadoutCase>& info) { return info.param.name; });

TEST(GasSafetyReadout, NoOxygenGivesNoReadout)
{
    EXPECT_FALSE(computeGasSafetyReadout({0, 0, false}, std::nullopt, kDefault));
    EXPECT_FALSE(computeGasSafetyReadout({0, 100, false}, 30.0, kDefault));
}

} // namespace
