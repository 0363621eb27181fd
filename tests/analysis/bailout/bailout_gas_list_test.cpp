// A bailout's gas list holds each mix once: the bottom trimix 21/35 is
// Tx21/35 to the diver, so the travel gas is not added beside it (the next
// one, Tx35/25, is), no ascent switches between two entries of one mix, and
// the gases every tank recommendation is written for fit in what it lists.
// The worked case a diver reported, then generated plans.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/bailout/bailout_gases.h"
#include "analysis/bailout/bailout_planner.h"
#include "analysis/planner/plan_runner.h"
#include "bailout_test_support.h"

namespace bailout_gas_list_test {

using kb::analysis::AscentStop;
using kb::analysis::BailoutResult;
using kb::analysis::BailoutScenario;
using kb::analysis::BailoutVerdict;
using kb::analysis::GasUsage;
using kb::analysis::PlanRunInputs;
using kb::model::DiveGasMix;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
namespace std_gases = kb::analysis::bailout_gases;

bool sameMix(const DiveGasMix& a, const DiveGasMix& b) { return a.o2 == b.o2 && a.he == b.he; }

std::string mixText(const DiveGasMix& g) { return std::to_string(g.o2) + "/" + std::to_string(g.he); }

/// What is wrong with the gas list of `bailout`, or empty: a mix listed
/// twice, a leg that moves between two entries of one mix, a leg on a gas
/// the usage does not list, a standard recommendation that holds less than
/// its gas needs, or carried litres other than the bottles of that mix.
std::string gasListFault(const BailoutResult& bailout, const PlanRunInputs& in)
{
    for (std::size_t i = 0; i < bailout.usage.size(); ++i)
        for (std::size_t j = i + 1; j < bailout.usage.size(); ++j)
            if (sameMix(*bailout.usage[i].first, *bailout.usage[j].first))
                return "the usage lists " + mixText(*bailout.usage[i].first) + " twice";
    for (std::size_t i = 0; i < bailout.stops.size(); ++i) {
        const AscentStop& leg = bailout.stops[i];
        if (!bailout.usage.contains(leg.gas))
            return "a leg breathes " + mixText(*leg.gas) + ", which the usage does not list";
        if (i > 0 && leg.gas != bailout.stops[i - 1].gas && sameMix(*leg.gas, *bailout.stops[i - 1].gas))
            return "a leg at " + std::to_string(leg.fromDepthM) + " m switches " + mixText(*leg.gas) + " for itself";
    }
    for (const auto& [gas, usage] : bailout.usage) {
        if (bailout.scenario == BailoutScenario::gueStandards) {
            if (!usage.recommendation)
                return mixText(*gas) + " has no tank";
            const auto& r = *usage.recommendation;
            if (r.count * r.tank.waterCapacityL * r.fillPressureBar < usage.litresNeeded ||
                r.fillPressureBar > r.tank.workingPressureBar)
                return mixText(*gas) + " needs " + std::to_string(usage.litresNeeded) + " L, more than its tanks hold";
            continue;
        }
        double bottles = 0;
        for (const auto& b : in.bailoutBottles) {
            const DivePlanGas& g = in.gases[static_cast<std::size_t>(b.gasMixIndex)];
            if (g.o2 == gas->o2 && g.he == gas->he)
                bottles += b.capacityL * b.pressureBar;
        }
        if (!usage.litresAvailable || std::abs(*usage.litresAvailable - bottles) > 1e-9)
            return mixText(*gas) + " is carried in " + std::to_string(bottles) + " L of bottles, but counts " +
                std::to_string(usage.litresAvailable.value_or(-1));
    }
    return {};
}

PlanRunInputs airDiluentPlan(double secondLevelM, int secondLevelMinutes)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::cc;
    in.tankCatalogue = kb::test::aluminiumCatalogue();
    in.gases = {{21, 0, true}};
    in.segments = {{60, 35, 0, std::nullopt}, {secondLevelM, secondLevelMinutes, 0, std::nullopt}};
    return in;
}

// Air diluent, 60 m for 35 min, then a shallower level: the bailout's bottom
// gas is the standard 21/35, which no catalogue tank holds; the travel gas
// added is Tx35/25, not a second 21/35.
TEST(BailoutGasListTest, AirDiluentAt60MetresCarriesTx35_25BesideItsOne21_35)
{
    for (const double level : {51.0, 54.0, 57.0}) {
        for (const int minutes : {0, 5, 10}) {
            const PlanRunInputs in = airDiluentPlan(level, minutes);
            SCOPED_TRACE(std::to_string(level) + " m for " + std::to_string(minutes) + " min");
            const auto result = kb::analysis::runPlan(in);
            ASSERT_TRUE(result);
            const BailoutResult& bailout = result->bailout;
            ASSERT_EQ(bailout.scenario, BailoutScenario::gueStandards);
            EXPECT_EQ(gasListFault(bailout, in), "");
            int of21_35 = 0;
            for (const auto& [gas, usage] : bailout.usage)
                of21_35 += gas->o2 == 21 && gas->he == 35 ? 1 : 0;
            EXPECT_EQ(of21_35, 1);
            EXPECT_EQ(bailout.usage[0].first, std_gases::standardBottomTrimixes()[0]);
            const GasUsage* travel = bailout.usage.find(std_gases::travelTx35_25());
            if (minutes == 0) {
                // The bottom gas alone fits an AL80: nothing to add.
                EXPECT_EQ(travel, nullptr);
                continue;
            }
            ASSERT_NE(travel, nullptr);
            EXPECT_GE(travel->litresNeeded, 200);
            EXPECT_EQ(bailout.verdict, BailoutVerdict::sufficient);
            // The bottom gas hands over to the travel gas at its switch
            // depth (36 m) without a stop on another 21/35 on the way.
            bool onTravel = false;
            for (const AscentStop& leg : bailout.stops) {
                if (leg.gas == std_gases::travelTx35_25()) {
                    EXPECT_LE(leg.fromDepthM, 36);
                    onTravel = true;
                }
            }
            EXPECT_TRUE(onTravel);
        }
    }
}

// A diver's EAN50 bottom gas at 22 m is the deco gas the standard list would
// add: the list holds it once.
TEST(BailoutGasListTest, ABottomGasThatIsADecoGasIsListedOnce)
{
    const std::vector<kb::model::DiveGasMixPtr> gases =
        kb::analysis::standardBailoutGases(kb::model::makeGasMix(50, 0, true), 22);
    ASSERT_EQ(gases.size(), 1u);
    EXPECT_EQ(gases[0]->o2, 50);

    // A carried bottom gas that the bottom-gas rule picks is breathed from
    // its cylinder: one entry, with the carried litres.
    const auto carried = kb::model::makeGasMix(21, 35, false);
    const auto oxygen = kb::model::makeGasMix(100, 0, false);
    const BailoutResult result = kb::analysis::planBailout(
        {10, 10}, kb::test::aluminiumCatalogue(), {30, 85}, true, 60, 60, kb::model::makeGasMix(21, 35, true),
        {30, 20}, kb::test::tissuesAfter(60, 20, 21, 35), {carried, oxygen}, {{carried, 2000.0}, {oxygen, 800.0}});
    int of21_35 = 0;
    for (const auto& [gas, usage] : result.usage)
        of21_35 += gas->o2 == 21 && gas->he == 35 ? 1 : 0;
    EXPECT_EQ(of21_35, 1);
    ASSERT_FALSE(result.usage.empty());
    EXPECT_EQ(result.usage[0].first, carried);
    EXPECT_EQ(result.usage[0].second.litresAvailable, 2000.0);
}

// Generated plans: depths from 10 to 100 m, short and long levels, equal and
// split gradient factors, open and closed circuit, bottom gases from air to
// hypoxic trimixes with richer gases, 0-minute switches, with and without
// bottles (at times two of one mix).
TEST(BailoutGasListProperty, NoBailoutListsAMixTwiceAndEveryGasFitsItsBottles)
{
    std::mt19937 rng(113);
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const DivePlanGas bottoms[] = {{21, 0, false},  {21, 35, false}, {18, 45, false}, {15, 55, false},
                                          {12, 65, false}, {10, 70, false}, {32, 0, false},  {50, 0, false}};
    static const DivePlanGas richer[] = {{50, 0, false}, {100, 0, false}, {21, 35, false},
                                         {35, 25, false}, {32, 0, false},  {21, 0, false}};
    int standard = 0;
    int carried = 0;
    int equalGf = 0;
    int switches = 0;
    int withTravelGas = 0;
    for (int n = 0; n < 160; ++n) {
        PlanRunInputs in;
        const bool cc = pick(0, 1) == 1;
        in.mode = cc ? DivePlanMode::cc : DivePlanMode::oc;
        in.tankCatalogue = kb::test::aluminiumCatalogue();
        if (pick(0, 2) == 0)
            in.tankCatalogue.push_back({"12L/300", 12.0, 300});
        in.gases = {bottoms[pick(0, 7)]};
        in.gases.front().dil = cc;
        for (int k = pick(0, 3); k > 0; --k)
            in.gases.push_back(richer[pick(0, 5)]);
        if (pick(0, 2) == 0) {
            in.gfLow = in.gfHigh = pick(50, 95);
            ++equalGf;
        } else {
            in.gfLow = pick(20, 50);
            in.gfHigh = pick(70, 95);
        }
        in.ascentRate = pick(6, 12);
        const double depth = pick(10, 100);
        in.segments = {{depth, pick(1, 40), 0, std::nullopt}};
        if (pick(0, 1) == 0 && depth > 12) {
            const double shallower = pick(6, static_cast<int>(depth) - 3);
            if (in.gases.size() > 1 && !cc) {
                in.segments.push_back({shallower, 0, pick(1, static_cast<int>(in.gases.size()) - 1), std::nullopt});
                ++switches;
            }
            in.segments.push_back({shallower, pick(0, 15), in.segments.back().gasMixIndex, std::nullopt});
        }
        if (pick(0, 1) == 0) {
            for (int b = pick(0, 1); b < static_cast<int>(in.gases.size()); ++b)
                for (int twice = pick(0, 3) == 0 ? 2 : 1; twice > 0; --twice)
                    in.bailoutBottles.push_back({b, pick(0, 1) == 0 ? 5.7 : 11.1, pick(150, 232)});
        }
        SCOPED_TRACE("plan " + std::to_string(n));
        const auto result = kb::analysis::runPlan(in);
        ASSERT_TRUE(result);
        const BailoutResult& bailout = result->bailout;
        (bailout.scenario == BailoutScenario::gueStandards ? standard : carried) += 1;
        withTravelGas += bailout.usage.contains(std_gases::travelTx35_25()) ||
                bailout.usage.contains(std_gases::travelTx21_35())
            ? 1
            : 0;
        const std::string fault = gasListFault(bailout, in);
        EXPECT_EQ(fault, "") << "depth " << depth << " gas " << in.gases.front().o2 << "/" << in.gases.front().he;
        if (HasFailure())
            return;
    }
    // The generator reaches what it is meant to.
    EXPECT_GT(standard, 50);
    EXPECT_GT(carried, 50);
    EXPECT_GT(equalGf, 30);
    EXPECT_GT(switches, 10);
    EXPECT_GT(withTravelGas, 5);
}

} // namespace bailout_gas_list_test
