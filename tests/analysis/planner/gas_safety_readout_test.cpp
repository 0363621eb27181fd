#include "analysis/planner/gas_safety_readout.h"

#include <gtest/gtest.h>

#include "analysis/deco/deco_planner.h"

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
        // ppO2 1.1013 lies above 1.1: the orange figure reads past it.
        ReadoutCase{"Tx1070At100",
                    {10, 70, false},
                    100.0,
                    {"MOD 129 m · END 23 m @ 100 m · OC PPO₂ 1.11 · hypoxic — not safe near surface  ⚠ PPO₂ too high "
                     "to flush",
                     kOrange, false, true}},
        // An END just past 30 m reads past it, as its warning says.
        ReadoutCase{"Tx1635At52",
                    {16, 35, false},
                    52.0,
                    {"MOD 78 m · END 31 m @ 52 m · OC PPO₂ 0.99 · hypoxic — not safe near surface  ⚠ END above 30 m",
                     kOrange, false, true}},
        ReadoutCase{"Tx2237NoDepth",
                    {22, 37, false},
                    std::nullopt,
                    {"MOD 54 m · END 31 m  ⚠ END above 30 m", kOrange, false, true}},
        // A deep END is clamped to 200 m for display.
        ReadoutCase{"Hypoxic5NoDepth",
                    {5, 0, false},
                    std::nullopt,
                    {"MOD 309 m · END 200 m · hypoxic — not safe near surface", kOrange, false, true}}),
    [](const testing::TestParamInfo<ReadoutCase>& info) { return info.param.name; });

// The hypoxia note is a caution for any gas under 18 % oxygen (Tx16/50 and
// Tx17/50 carry it); the planner's own limit, 0.16 bar at the surface, is a
// separate judgement (isHypoxicMix) that leaves 16 % and 17 % breathable.
TEST(GasSafetyReadout, TheHypoxiaNoteMeansUnder18PercentOxygen)
{
    for (int o2 = 1; o2 <= 30; ++o2) {
        SCOPED_TRACE(o2);
        const DivePlanGas gas{o2, 50, false};
        const bool breathable = kb::analysis::breathableAt(kb::model::DiveGasMix{o2, 50, false}, 0, 0);
        EXPECT_EQ(kb::analysis::isHypoxicMix(gas), !breathable);
        const std::optional<GasSafetyReadout> r = computeGasSafetyReadout(gas, std::nullopt, kDefault);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text.find("hypoxic — not safe near surface") != std::string::npos, o2 < 18);
    }
    EXPECT_FALSE(kb::analysis::isHypoxicMix({16, 50, false}));
    EXPECT_TRUE(kb::analysis::isHypoxicMix({15, 55, false}));
    EXPECT_EQ(computeGasSafetyReadout({17, 50, false}, std::nullopt, kDefault)->text,
              "MOD 72 m · END 31 m · hypoxic — not safe near surface  ⚠ END above 30 m");
}

// A danger's figure reads past 1.51 bar: EAN26 at 48 m breathes 1.511 bar,
// "1.52", never "1.51 exceeds 1.51"; at the limit itself it is no danger.
TEST(GasSafetyReadout, ADangerFigureReadsPastItsLimit)
{
    const std::optional<GasSafetyReadout> r = computeGasSafetyReadout({26, 0, false}, 48.0, kDefault);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->danger);
    EXPECT_EQ(r->text, "MOD 51 m · END 48 m @ 48 m · OC PPO₂ 1.52  ⚠ PPO₂ 1.52 exceeds 1.51 at 48 m");
    // 0.5 × 3.013 = 1.507 bar at 20 m: under the limit, orange, "1.51".
    const std::optional<GasSafetyReadout> atLimit = computeGasSafetyReadout({50, 0, false}, 20.0, kDefault);
    ASSERT_TRUE(atLimit);
    EXPECT_FALSE(atLimit->danger);
    EXPECT_NE(atLimit->text.find("OC PPO₂ 1.51"), std::string::npos) << atLimit->text;
}

// A segment of 0 minutes only switches gas: its gas is first breathed where
// the diver is, the last level with minutes (or the first segment's depth,
// which the descent reaches whatever its minutes), not at its typed depth.
TEST(GasSafetyReadout, ASwitchIsJudgedWhereTheDiverIs)
{
    using kb::analysis::segmentBreathingDepth;
    using Seg = kb::model::DivePlanSegment;
    const std::vector<Seg> plan{{34, 27, 0, {}}, {18, 0, 1, {}}, {18, 5, 1, {}}, {9, 0, 2, {}}, {40, 0, 0, {}}};
    const std::vector<std::optional<double>> expected{34.0, 34.0, 18.0, 18.0, 18.0};
    for (std::size_t i = 0; i < plan.size(); ++i)
        EXPECT_EQ(segmentBreathingDepth(plan, i), expected[i]) << i;
    EXPECT_EQ(segmentBreathingDepth(plan, plan.size()), std::nullopt);
    // A first segment of 0 minutes is made where the descent ends.
    EXPECT_EQ(segmentBreathingDepth({{21, 0, 1, {}}, {30, 10, 0, {}}, {5, 0, 1, {}}}, 0), 21.0);
    EXPECT_EQ(segmentBreathingDepth({{21, 0, 1, {}}, {30, 10, 0, {}}, {5, 0, 1, {}}}, 2), 30.0);

    // Oxygen switched to at 34 m (typed at 18 m) reads 4.41 bar, red.
    const auto readout = computeGasSafetyReadout({100, 0, false}, segmentBreathingDepth(plan, 1), kDefault);
    ASSERT_TRUE(readout);
    EXPECT_TRUE(readout->danger);
    EXPECT_EQ(readout->colour, kRed);
    EXPECT_NE(readout->text.find("PPO₂ 4.41 exceeds 1.51 at 34 m"), std::string::npos) << readout->text;
}

// Whatever the gas, an END past 30 m never reads 30 or less, at any depth
// round the one where it crosses 30 m and at no depth (judged at the MOD).
TEST(GasSafetyReadout, AnEndPastThirtyMetresNeverReadsThirty)
{
    const auto shownEnd = [](const std::string& text) {
        const std::size_t at = text.find("END ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 4));
    };
    int pastThirty = 0;
    for (int o2 = 10; o2 <= 40; ++o2) {
        for (int he = 0; he <= 70 && he + o2 <= 100; ++he) {
            const double fHe = he / 100.0;
            const double crossing = 40 / (1 - fHe) - 10;
            std::vector<std::optional<double>> depths{std::nullopt};
            for (int step = -20; step <= 20; ++step)
                depths.emplace_back(crossing + step * 0.05);
            for (const std::optional<double>& depth : depths) {
                const double endDepth = depth ? *depth : (((fHe < 0.01 ? 1.6 : 1.4) / (o2 / 100.0)) - 1) * 10;
                const double end = (endDepth + 10) * (1 - fHe) - 10;
                const std::optional<GasSafetyReadout> r = computeGasSafetyReadout({o2, he, false}, depth, kDefault);
                ASSERT_TRUE(r);
                const int shown = shownEnd(r->text);
                if (end > 30) {
                    ++pastThirty;
                    ASSERT_GT(shown, 30) << o2 << "/" << he << " at " << depth.value_or(-1) << ": " << r->text;
                }
                if (r->text.find("END above 30 m") != std::string::npos) {
                    ASSERT_GT(shown, 30) << r->text;
                }
            }
        }
    }
    EXPECT_GT(pastThirty, 1000);
}

TEST(GasSafetyReadout, NoOxygenGivesNoReadout)
{
    EXPECT_FALSE(computeGasSafetyReadout({0, 0, false}, std::nullopt, kDefault));
    EXPECT_FALSE(computeGasSafetyReadout({0, 100, false}, 30.0, kDefault));
}

} // namespace
