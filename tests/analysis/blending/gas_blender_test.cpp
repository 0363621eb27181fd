#include "analysis/blending/gas_blender.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/number_text.h"

using namespace kb::analysis;
using kb::util::fixedDecimals;

namespace {

constexpr double k18C = 291.15;
const FillSource kAir{21, 0};
const FillSource kOxygen{100, 0};

std::string two(double v) { return fixedDecimals(v, 2); }

struct ExpectedStep {
    BlendStepKind kind;
    const char* added;
    const char* after;
};

void expectSteps(const BlendResult& result, const std::vector<ExpectedStep>& expected)
{
    ASSERT_EQ(result.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.steps[i].kind, expected[i].kind);
        EXPECT_EQ(two(result.steps[i].pressureAddedBar), expected[i].added);
        EXPECT_EQ(two(result.steps[i].pressureAfterBar), expected[i].after);
    }
}

// Prices of 1 per litre make the costs equal the litres.
const BlendPrices kUnitPrices{1.0, 1.0, 7.5};

} // namespace

// Empty 12 L cylinder to 18/45 at 230 bar with air: per bar of target,
// helium 0.45, oxygen 0.18 - 0.21 x 0.37/0.79 and top-off 0.37/0.79.
TEST(GasBlenderTest, FillsTrimixFromEmptyInEachOrder)
{
    struct Case {
        FillSequence sequence;
        std::vector<ExpectedStep> steps;
    };
    const Case cases[] = {
        {FillSequence::heThenO2ThenTopoff,
         {{BlendStepKind::addHe, "103.50", "103.50"},
          {BlendStepKind::addO2, "18.78", "122.28"},
          {BlendStepKind::addTopoff, "107.72", "230.00"}}},
        {FillSequence::o2ThenHeThenTopoff,
         {{BlendStepKind::addO2, "18.78", "18.78"},
          {BlendStepKind::addHe, "103.50", "122.28"},
          {BlendStepKind::addTopoff, "107.72", "230.00"}}},
        {FillSequence::o2ThenTopoffThenHe,
         {{BlendStepKind::addO2, "18.78", "18.78"},
          {BlendStepKind::addTopoff, "107.72", "126.50"},
          {BlendStepKind::addHe, "103.50", "230.00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sequence));
        const auto r = planBlend({0, 0, 0, 12}, kUnitPrices, c.sequence, {18, 45, 230, 0}, kAir, false, k18C, k18C);
        expectSteps(r, c.steps);
        EXPECT_FALSE(r.error);
        EXPECT_FALSE(r.message);
        EXPECT_EQ(r.finalO2Percent, 18.0);
        EXPECT_EQ(r.finalHePercent, 45.0);
        EXPECT_EQ(two(r.finalPressureBar), "230.00");
        EXPECT_EQ(two(r.cost.heLitres), "1242.00");
        EXPECT_EQ(two(r.cost.o2Litres), "225.34");
        EXPECT_EQ(two(r.cost.topoffLitres), "1292.66");
        EXPECT_EQ(two(r.cost.heCost), "1242.00");
        EXPECT_EQ(two(r.cost.o2Cost), "225.34");
        EXPECT_EQ(r.cost.topoffFee, 7.5);
        EXPECT_FALSE(r.drainToBar);
        EXPECT_FALSE(r.settledPressureBar);
        EXPECT_FALSE(r.settledTempK);
        EXPECT_FALSE(r.fillTempK);
    }
}

TEST(GasBlenderTest, UnreachableTargetIsImpossibleWithItsMessage)
{
    const char* message =
        "Target mix is unreachable from this top-off gas — even a full drain wouldn't yield 10/50 at 230 bar.";
    // Empty, and with content that a drain cannot help either.
    const CylinderState currents[] = {{0, 0, 0, 12}, {32, 0, 80, 12}};
    for (const CylinderState& current : currents) {
        SCOPED_TRACE(current.pressureBar);
        const auto r = planBlend(current, kUnitPrices, FillSequence::heThenO2ThenTopoff, {10, 50, 230, 0}, kAir, false,
                                 k18C, k18C);
        EXPECT_EQ(r.error, BlendError::impossible);
        EXPECT_EQ(r.message, message);
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(r.finalO2Percent, current.o2Percent);
        EXPECT_EQ(r.finalHePercent, current.hePercent);
        EXPECT_EQ(r.finalPressureBar, current.pressureBar);
        EXPECT_EQ(r.cost.o2Litres + r.cost.heLitres + r.cost.topoffLitres, 0.0);
        EXPECT_EQ(r.cost.topoffFee, 0.0);
        EXPECT_FALSE(r.drainToBar);
    }

    // Numbers in the message are rounded to whole units, halves away from zero.
    const auto r = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {10.5, 49.5, 199.5, 0}, kAir,
                             false, k18C, k18C);
    EXPECT_EQ(r.message,
              "Target mix is unreachable from this top-off gas — even a full drain wouldn't yield 11/50 at 200 bar.");
}

// Empty to 21.1/0 at 200 bar with air: oxygen adds only
// 200 x (0.211 - 0.21 x 0.789/0.79) = 0.2532 bar and helium nothing.
TEST(GasBlenderTest, StepsBelowHalfABarAreOmittedButStillCounted)
{
    const auto r = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {21.1, 0, 200, 0}, kAir,
                             false, k18C, k18C);
    expectSteps(r, {{BlendStepKind::addTopoff, "199.75", "200.00"}});
    EXPECT_GT(r.cost.o2Litres, 0.0);
}

// Topping 50/20 with oxygen enforces no nitrogen balance: 40 bar helium and
// 100 bar oxygen end at 140 bar of 100/140 O2 and 40/140 He.
TEST(GasBlenderTest, OxygenTopoffPlansNoTopoffAndReportsTheMixReached)
{
    const auto r = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {50, 20, 200, 0}, kOxygen,
                             false, k18C, k18C);
    expectSteps(r, {{BlendStepKind::addHe, "40.00", "40.00"}, {BlendStepKind::addO2, "100.00", "140.00"}});
    EXPECT_EQ(two(r.finalO2Percent), "71.43");
    EXPECT_EQ(two(r.finalHePercent), "28.57");
    EXPECT_EQ(two(r.finalPressureBar), "140.00");
    EXPECT_EQ(r.cost.topoffLitres, 0.0);
    EXPECT_EQ(r.cost.topoffFee, 0.0);
    EXPECT_FALSE(r.error);

    // A target without nitrogen is reached exactly and keeps its numbers.
    const auto heliox = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::o2ThenHeThenTopoff, {50, 50, 200, 0},
                                  kOxygen, false, k18C, k18C);
    expectSteps(heliox, {{BlendStepKind::addO2, "100.00", "100.00"}, {BlendStepKind::addHe, "100.00", "200.00"}});
    EXPECT_EQ(heliox.finalO2Percent, 50.0);
    EXPECT_EQ(heliox.finalHePercent, 50.0);
    EXPECT_EQ(heliox.cost.topoffFee, 0.0);
}

// 200 bar of 10/50 to 21/35 at 200 bar with air: helium allows keeping only
// 0.35 x 200 / 0.5 = 140 bar. From there oxygen adds 42 - 14 - 0.21 x 40.506
// and air (88 - 56) / 0.79 = 40.506 bar.
TEST(GasBlenderTest, TooMuchHeliumStartsWithADrain)
{
    const auto r = planBlend({10, 50, 200, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {21, 35, 200, 0}, kAir,
                             false, k18C, k18C);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(r.drainToBar);
    EXPECT_NEAR(*r.drainToBar, 140.0, 1e-4);
    expectSteps(r,
                {{BlendStepKind::drain, "-60.00", "140.00"},
                 {BlendStepKind::addO2, "19.49", "159.49"},
                 {BlendStepKind::addTopoff, "40.51", "200.00"}});
    EXPECT_EQ(r.steps[0].source.o2Percent, 10.0);
    EXPECT_EQ(r.steps[0].source.hePercent, 50.0);
    EXPECT_EQ(r.finalO2Percent, 21.0);
    EXPECT_EQ(r.finalHePercent, 35.0);

    // Settled warmer than the fill: the re-plan counts the target at the
    // settled temperature, needs less helium than 140 bar holds and fails;
    // the report describes the cylinder as it is, not as drained.
    const auto warm = planBlend({10, 50, 200, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {21, 35, 200, 0},
                                kAir, false, 300.0, k18C);
    EXPECT_EQ(warm.error, BlendError::impossible);
    EXPECT_TRUE(warm.steps.empty());
    EXPECT_EQ(warm.finalPressureBar, 200.0);
    EXPECT_FALSE(warm.drainToBar);
}

// Hot fill at 40 °C to 230 bar meant at 18 °C: the gauge reads
// 230 x 313.15 / 291.15 = 247.38 bar when the fill ends.
TEST(GasBlenderTest, HotFillReportsSettledFiguresOnlyWhenTemperaturesDiffer)
{
    const auto hot = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {18, 45, 230, 0}, kAir,
                               false, k18C, 313.15);
    EXPECT_EQ(two(hot.finalPressureBar), "247.38");
    ASSERT_TRUE(hot.settledPressureBar && hot.settledTempK && hot.fillTempK);
    EXPECT_EQ(*hot.settledPressureBar, 230.0);
    EXPECT_EQ(*hot.settledTempK, k18C);
    EXPECT_EQ(*hot.fillTempK, 313.15);

    const auto close = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {18, 45, 230, 0}, kAir,
                                 false, k18C, k18C + 0.09);
    EXPECT_FALSE(close.settledPressureBar);
    EXPECT_FALSE(close.settledTempK);
    EXPECT_FALSE(close.fillTempK);
}

// Reference amounts from a bisection on the van der Waals equation, computed
// apart from this code: 12 L at 200 bar and 293.15 K.
TEST(GasBlenderTest, RealGasFollowsVanDerWaals)
{
    EXPECT_NEAR(molesForGauge(true, 1.0, 0.0, 200, 293.15, 12), 83.00940616, 1e-6);
    EXPECT_NEAR(molesForGauge(true, 0.0, 0.0, 200, 293.15, 12), 98.14242686, 1e-6);
    EXPECT_NEAR(molesForGauge(false, 1.0, 0.0, 200, 293.15, 12), 98.47167448, 1e-6);
    EXPECT_EQ(molesForGauge(true, 0.2, 0.2, 0, 293.15, 12), 0.0);
    EXPECT_EQ(molesForGauge(false, 0.2, 0.2, -3, 293.15, 12), 0.0);

    EXPECT_NEAR(gaugeForMoles(true, 1.0, 0.0, 83.00940616, 293.15, 12), 200.0, 1e-5);
    // Molar volume at or below helium's co-volume b = 0.0237 L/mol.
    EXPECT_EQ(gaugeForMoles(true, 1.0, 0.0, 1.0 / 0.0237, 293.15, 1.0), 1'000'000.0);
    EXPECT_EQ(gaugeForMoles(true, 1.0, 0.0, 100.0, 293.15, 1.0), 1'000'000.0);
    EXPECT_EQ(gaugeForMoles(false, 0.0, 0.21, 0.0, 293.15, 12), 0.0);
    EXPECT_EQ(gaugeForMoles(false, 0.0, 0.21, 5.0, 293.15, 0.0), 0.0);

    // A real-gas trimix fill still ends on the target at the fill temperature.
    const auto r = planBlend({0, 0, 0, 12}, kUnitPrices, FillSequence::heThenO2ThenTopoff, {18, 45, 230, 0}, kAir, true,
                             k18C, k18C);
    ASSERT_FALSE(r.error);
    EXPECT_NEAR(r.finalPressureBar, 230.0, 1e-6);
    ASSERT_EQ(r.steps.size(), 3U);
}
