#include <cmath>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "analysis/deco/inspired_gas.h"
#include "analysis/deco/tissue_compartment.h"
#include "analysis/deco/tissue_state.h"

using namespace kb::analysis;

TEST(TissueCompartmentTest, TableEndsAreThePublishedZhl16cValues)
{
    const auto& first = kZhl16cCompartments.front();
    EXPECT_EQ(first.n2HalfTimeMin, 4.0);
    EXPECT_EQ(first.heHalfTimeMin, 1.51);
    EXPECT_EQ(first.n2A, 1.2599);
    EXPECT_EQ(first.n2B, 0.505);
    EXPECT_EQ(first.heA, 1.7424);
    EXPECT_EQ(first.heB, 0.4245);
    const auto& last = kZhl16cCompartments.back();
    EXPECT_EQ(last.n2HalfTimeMin, 635.0);
    EXPECT_EQ(last.heHalfTimeMin, 240.03);
    EXPECT_EQ(last.n2A, 0.2327);
    EXPECT_EQ(last.heB, 0.9267);
    for (std::size_t i = 1; i < kCompartmentCount; ++i) {
        EXPECT_LT(kZhl16cCompartments[i - 1].n2HalfTimeMin, kZhl16cCompartments[i].n2HalfTimeMin) << i;
    }
}

TEST(TissueCompartmentTest, EveryCompartmentHoldsThePublishedZhl16cCoefficients)
{
    // Typed from the published ZHL-16C table (compartment 1 at 4 minutes):
    // half-times in minutes, then nitrogen a and b, then helium a and b.
    struct Row {
        double n2HalfTime, heHalfTime, n2A, n2B, heA, heB;
    };
    constexpr Row kPublished[] = {
        {4.0, 1.51, 1.2599, 0.505, 1.7424, 0.4245},      {8.0, 3.02, 1.0, 0.6514, 1.383, 0.5747},
        {12.5, 4.72, 0.8618, 0.7222, 1.1919, 0.6527},    {18.5, 6.99, 0.7562, 0.7825, 1.0458, 0.7223},
        {27.0, 10.21, 0.62, 0.8126, 0.922, 0.7582},      {38.3, 14.48, 0.5043, 0.8434, 0.8205, 0.7957},
        {54.3, 20.53, 0.441, 0.8693, 0.7305, 0.8279},    {77.0, 29.11, 0.4, 0.891, 0.6502, 0.8553},
        {109.0, 41.2, 0.375, 0.9092, 0.595, 0.8757},     {146.0, 55.19, 0.35, 0.9222, 0.5545, 0.8903},
        {187.0, 70.69, 0.3295, 0.9319, 0.5333, 0.8997},  {239.0, 90.34, 0.3065, 0.9403, 0.5189, 0.9073},
        {305.0, 115.29, 0.2835, 0.9477, 0.5181, 0.9122}, {390.0, 147.42, 0.261, 0.9544, 0.5176, 0.9171},
        {498.0, 188.24, 0.248, 0.9602, 0.5172, 0.9217},  {635.0, 240.03, 0.2327, 0.9653, 0.5119, 0.9267},
    };
    static_assert(std::size(kPublished) == kCompartmentCount);
    for (std::size_t i = 0; i < kCompartmentCount; ++i) {
        SCOPED_TRACE("compartment " + std::to_string(i + 1));
        const TissueCompartment& c = kZhl16cCompartments[i];
        EXPECT_EQ(c.n2HalfTimeMin, kPublished[i].n2HalfTime);
        EXPECT_EQ(c.heHalfTimeMin, kPublished[i].heHalfTime);
        EXPECT_EQ(c.n2A, kPublished[i].n2A);
        EXPECT_EQ(c.n2B, kPublished[i].n2B);
        EXPECT_EQ(c.heA, kPublished[i].heA);
        EXPECT_EQ(c.heB, kPublished[i].heB);
    }
}

TEST(TissueCompartmentTest, MixedGasCoefficientsWeightByNitrogenShare)
{
    const auto& c = kZhl16cCompartments[1]; // a 1.0 / 1.383, b 0.6514 / 0.5747
    const auto n2Only = mixedGasCoefficients(c, 2.0, 0.0);
    EXPECT_EQ(n2Only.a, 1.0);
    EXPECT_EQ(n2Only.b, 0.6514);
    const auto quarter = mixedGasCoefficients(c, 0.5, 1.5);
    EXPECT_NEAR(quarter.a, 0.25 * 1.0 + 0.75 * 1.383, 1e-15);
    EXPECT_NEAR(quarter.b, 0.25 * 0.6514 + 0.75 * 0.5747, 1e-15);
    // An empty compartment does not divide by zero: r is 0, helium values.
    const auto empty = mixedGasCoefficients(c, 0.0, 0.0);
    EXPECT_EQ(empty.a, 1.383);
    EXPECT_EQ(empty.b, 0.5747);
    EXPECT_NEAR(mValueBar(n2Only, 2.0), 2.0 / 0.6514 + 1.0, 1e-15);
    EXPECT_NEAR(toleratedAmbientBar(n2Only, 1.5), 0.5 * 0.6514, 1e-15);
}

TEST(InspiredGasTest, SplitsForOpenAndClosedCircuit)
{
    struct Case {
        const char* name;
        double inspired;
        int o2;
        int he;
        double setpoint;
        double n2;
        double he_;
    };
    const Case cases[] = {
        {"air_open", 2.0, 21, 0, 0.0, 1.58, 0.0},
        {"nan_setpoint_is_open", 2.0, 21, 0, std::nan(""), 1.58, 0.0},
        {"exactly_0_1_is_open", 2.0, 18, 45, 0.1, 0.74, 0.9},
        {"widened_0_09f_is_open", 2.0, 18, 45, double{0.09F}, 0.74, 0.9},
        {"0_11_is_closed", 2.0, 18, 45, 0.11, 1.89 * 37.0 / 82.0, 1.89 * 45.0 / 82.0},
        {"widened_0_1f_is_closed", 2.0, 21, 0, double{0.1F}, 2.0 - double{0.1F}, 0.0},
        {"trimix_loop", 4.0, 10, 50, 1.3, 2.7 * 40.0 / 90.0, 2.7 * 50.0 / 90.0},
        {"setpoint_above_inspired", 1.0, 21, 0, 1.3, 0.0, 0.0},
        {"oxygen_diluent_loop", 3.0, 100, 0, 1.3, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gas = inspiredInertGas(c.inspired, c.o2, c.he, c.setpoint);
        EXPECT_NEAR(gas.n2Bar, c.n2, 1e-12);
        EXPECT_NEAR(gas.heBar, c.he_, 1e-12);
    }
    EXPECT_EQ(inspiredPressureBar(30, 1.013), 3.0 + 1.013 - 0.0627);
    EXPECT_EQ(ambientPressureBar(30, 1.013), 3.0 + 1.013);
}

TEST(TissueStateTest, TenSecondsAtThirtyMetresOnAir)
{
    EXPECT_NEAR(surfaceEquilibriumN2BarAt(1.013), 0.750737, 1e-12);
    const auto start = surfaceSaturatedTissues(1.013);
    const auto inspired = inspiredInertGas(inspiredPressureBar(30, 1.013), 21, 0, 0);
    const auto after = loadTissues(start, inspired, 10);
    EXPECT_NEAR(after.n2[0], 0.818206, 5e-7);
    EXPECT_EQ(after.he[0], 0.0);
    // Slower compartments move less.
    for (std::size_t i = 1; i < kCompartmentCount; ++i) {
        EXPECT_LT(after.n2[i], after.n2[i - 1]) << i;
        EXPECT_GT(after.n2[i], start.n2[i]) << i;
    }
    // Saturation of compartment 1 against its M-value at 4.013 bar ambient.
    const auto k = mixedGasCoefficients(kZhl16cCompartments[0], after.n2[0], after.he[0]);
    EXPECT_NEAR(after.n2[0] / mValueBar(k, 4.013) * 100, 8.89, 0.005);
}

TEST(TissueStateTest, StepOfNoTimeKeepsPressuresAndPrecomputedStepMatchesSingleLoads)
{
    const auto start = surfaceSaturatedTissues(1.013);
    const InspiredInertGas inspired{3.1, 0.7};
    EXPECT_EQ(loadTissues(start, inspired, 0), start);
    EXPECT_EQ(loadTissues(start, inspired, -5), start);
    EXPECT_EQ(loadCompartment(0.75, std::nan(""), 4.0, 0), 0.75);
    EXPECT_EQ(loadingFactor(4.0, 240), 0.5);

    const LoadingStep step(2.5);
    auto state = start;
    for (int i = 0; i < 3; ++i) {
        step.applyInPlace(state, inspired);
    }
    for (std::size_t c = 0; c < kCompartmentCount; ++c) {
        double n2 = start.n2[c];
        double he = start.he[c];
        for (int i = 0; i < 3; ++i) {
            n2 = loadCompartment(n2, inspired.n2Bar, kZhl16cCompartments[c].n2HalfTimeMin, 2.5);
            he = loadCompartment(he, inspired.heBar, kZhl16cCompartments[c].heHalfTimeMin, 2.5);
        }
        EXPECT_EQ(state.n2[c], n2) << c;
        EXPECT_EQ(state.he[c], he) << c;
    }
}
