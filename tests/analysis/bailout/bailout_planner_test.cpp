/*
 * Checks the ascent that the bailout planner chooses, the litres and tanks it reports per gas, and
 * the text lines written from them. The planner tests fill a Request, change the few fields that
 * matter and pass it to run, which supplies the same rates, gradient factors and breathing rates
 * each time. An empty carried list leads to the standard gases with tank recommendations; a filled
 * one leads to verdicts against the carried litres. Gases are compared as shared entries, not by
 * their numbers, so two entries of one mix stay distinct. Some tests first simulate an ascent
 * themselves to prove that their case really arises.
 */
#include "analysis/bailout/bailout_planner.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/bailout/bailout_gases.h"
#include "analysis/deco/tissue_state.h"
#include "bailout_test_support.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using kb::test::aluminiumCatalogue;
using kb::test::tissuesAfter;
namespace std_gases = kb::analysis::bailout_gases;

namespace {

// The defaults describe a 40 m dive with nothing carried and no bottom mix given, so the planner
// picks the bottom gas itself. A test that changes the depth has to set bottomDepth, startDepth
// and tissues together, otherwise the tissue load belongs to another dive.
struct Request {
    std::vector<TankSpec> catalogue = aluminiumCatalogue();
    bool gueDiluentConfig = false;
    double bottomDepth = 40;
    double startDepth = 40;
    DiveGasMixPtr bottomMix;
    TissueState tissues = tissuesAfter(40, 25, 21, 35);
    std::vector<DiveGasMixPtr> carried;
    // Litres per carried gas, keyed by the gas entry: two cylinders of one mix need two entries
    // here, made by separate makeGasMix calls.
    GasKeyedMap<double> available;
};

// The tests that call simulateAscent or the list form of planBailout repeat these constants by
// hand (18 and 9, 30 and 85, 30 and 20). Change them here and those comparisons no longer describe
// the same ascent.
BailoutResult run(const Request& r)
{
    return planBailout(AscentRates{.fast = 18, .slow = 9}, r.catalogue, GradientFactors{.low = 30, .high = 85},
                       r.gueDiluentConfig, r.bottomDepth, r.startDepth, r.bottomMix, SacRates{.bottom = 30, .deco = 20},
                       r.tissues, r.carried, r.available);
}

} // namespace

TEST(BailoutLineTest, HeaderDescribesTheBottomGasAtDepth)
{
    const auto tx2135 = makeGasMix(21, 35, true);
    // 0.21 × 5.013 = 1.0527; ρ = (0.21·1.314 + 0.35·0.166 + 0.44·1.2013) × 5.013 = 0.862612 × 5.013 = 4.324
    EXPECT_EQ(bailoutHeaderLine(*tx2135, 40), "Bottom Tx21/35 @ 40 m · PPO2 1.05 · ρ 4.3 g/L");
    // 0.21 × 7.013 = 1.4727; 0.862612 × 7.013 = 6.0495
    EXPECT_EQ(bailoutHeaderLine(*tx2135, 60), "Bottom Tx21/35 @ 60 m · PPO2 1.47 · ρ 6.0 g/L");
    // 45.5 m shows as 46; 0.21 × 5.563 = 1.1682; 0.862612 × 5.563 = 4.7987
    EXPECT_EQ(bailoutHeaderLine(*tx2135, 45.5), "Bottom Tx21/35 @ 46 m · PPO2 1.17 · ρ 4.8 g/L");
    // 0.15 × 7.013 = 1.0520; (0.15·1.314 + 0.55·0.166 + 0.30·1.2013) × 7.013 = 0.64879 × 7.013 = 4.54996
    EXPECT_EQ(bailoutHeaderLine(*makeGasMix(15, 55, true), 60), "Bottom Tx15/55 @ 60 m · PPO2 1.05 · ρ 4.5 g/L");
}

// The lines are built from hand-made usages, so the wording and rounding are checked without
// planning an ascent. Only the two tank cases call into the catalogue code.
TEST(BailoutLineTest, GasLinesForEachScenario)
{
    const auto ean50 = makeGasMix(50, 0);
    const auto tx2135 = makeGasMix(21, 35, true);
    const auto oxygen = makeGasMix(100, 0);
    struct Case {
        const char* name;
        DiveGasMixPtr gas;
        GasUsage usage;
        BailoutScenario scenario;
        const char* expected;
    };
    // Both amounts are rounded before they are subtracted: in the covered case 2000.6 becomes 2001
    // and 800.4 becomes 800, which leaves 1201, whereas the raw difference of 1200.2 would show as
    // 1200. Fill pressures round up to a whole bar: 1000 L in 5.7 L of water volume is 175.4 bar,
    // shown as 176, because 175 bar would hold just 997.5 L.
    const Case cases[] = {
        {"short_rounds_halves_away",
         ean50,
         {1234.5, 1000.0, std::nullopt},
         BailoutScenario::tanksDefined,
         "EAN50 needs 1235 L, 235 L short"},
        {"covered",
         ean50,
         {800.4, 2000.6, std::nullopt},
         BailoutScenario::tanksDefined,
         "EAN50 800L ✓ (+1201L available)"},
        {"exactly_covered",
         ean50,
         {1000, 1000.0, std::nullopt},
         BailoutScenario::tanksDefined,
         "EAN50 1000L ✓ (+0L available)"},
        {"carried_but_unused",
         oxygen,
         {0, 1500.0, std::nullopt},
         BailoutScenario::tanksDefined,
         "O2 0L ✓ (+1500L available)"},
        {"not_carried",
         tx2135,
         {900, 0.0, std::nullopt},
         BailoutScenario::tanksDefined,
         "Tx21/35 needs 900 L, 900 L short"},
        {"no_tank",
         tx2135,
         {2500, std::nullopt, std::nullopt},
         BailoutScenario::gueStandards,
         "Tx21/35 2500L → no suitable tank in catalogue"},
        {"one_tank",
         oxygen,
         {1000, std::nullopt, recommend(aluminiumCatalogue(), 1000)},
         BailoutScenario::gueStandards,
         "O2 1000L → AL40 @ 176 bar"},
        {"two_tanks",
         tx2135,
         {4000, std::nullopt, recommend(aluminiumCatalogue(), 4000)},
         BailoutScenario::gueStandards,
         "Tx21/35 4000L → 2× AL80 @ 181 bar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bailoutGasLine(*c.gas, c.usage, c.scenario), c.expected);
    }
}

// EAN32 at 40 m is 0.32 × 5.013 = 1.604 bar, over 1.6: the standard bottom
// trimix goes in front, and it is not carried.
TEST(BailoutPlannerTest, CarriedEan32AndOxygenAt40MetresIsInsufficient)
{
    const auto ean32 = makeGasMix(32, 0);
    const auto oxygen = makeGasMix(100, 0);
    Request r;
    // Oxygen is put first on purpose: the usage below must still list EAN32 before it, so the
    // result does not simply follow the carried order.
    r.carried = {oxygen, ean32};
    r.available = {{ean32, 11.1 * 200}, {oxygen, 5.7 * 200}};
    const BailoutResult result = run(r);

    EXPECT_EQ(result.scenario, BailoutScenario::tanksDefined);
    // One gas that is needed but not carried at all is enough for this verdict, whatever the other
    // cylinders hold.
    EXPECT_EQ(result.verdict, BailoutVerdict::insufficient);
    ASSERT_EQ(result.usage.size(), 3u);
    const auto& bottom = result.usage[0];
    EXPECT_EQ(bottom.first, std_gases::standardBottomTrimixes()[0]);
    // Zero, not an unset value: with carried tanks an absent gas counts as 0 L available, which
    // makes its whole need the shortfall in the line checked below.
    EXPECT_EQ(bottom.second.litresAvailable, 0.0);
    EXPECT_GT(bottom.second.litresNeeded, 0);
    EXPECT_EQ(result.usage[1].first, ean32);
    EXPECT_EQ(result.usage[2].first, oxygen);
    ASSERT_EQ(result.lines.size(), 4u);
    EXPECT_EQ(result.lines[0], "Bottom Tx21/35 @ 40 m · PPO2 1.05 · ρ 4.3 g/L");
    // llround rounds halves away from zero, as the gas line does, so the expected text matches for
    // any fractional need.
    const std::string need = std::to_string(std::llround(bottom.second.litresNeeded));
    EXPECT_EQ(result.lines[1], "Tx21/35 needs " + need + " L, " + need + " L short");
    EXPECT_EQ(result.stops.front().gas, bottom.first);
    EXPECT_EQ(result.stops.front().fromDepthM, 40);
}

TEST(BailoutPlannerTest, LeanestCarriedGasIsCheckedAgainstTheLimitOfTheConfig)
{
    const auto ean32 = makeGasMix(32, 0);
    const auto oxygen = makeGasMix(100, 0);
    // At 35 m EAN32 is 0.32 × 4.513 = 1.444 bar: fine up to 1.6, not up to 1.4.
    Request r;
    r.bottomDepth = r.startDepth = 35;
    r.tissues = tissuesAfter(35, 25, 21, 35);
    r.carried = {ean32, oxygen};
    r.available = {{ean32, 2000.0}, {oxygen, 1000.0}};
    EXPECT_EQ(run(r).usage[0].first, ean32);
    // The diluent configuration lowers the limit to 1.4 bar, so the same cylinder at the same
    // depth is now refused and the standard trimix takes its place at the front.
    r.gueDiluentConfig = true;
    EXPECT_EQ(run(r).usage[0].first, std_gases::standardBottomTrimixes()[0]);
}

TEST(BailoutPlannerTest, StandardBottomGasAt60Metres)
{
    Request r;
    r.bottomDepth = r.startDepth = 60;
    r.tissues = tissuesAfter(60, 20, 18, 45);
    r.carried = {};
    const BailoutResult off = run(r);
    EXPECT_EQ(off.scenario, BailoutScenario::gueStandards);
    ASSERT_FALSE(off.usage.empty());
    EXPECT_EQ(off.usage[0].first, std_gases::standardBottomTrimixes()[0]);
    // The travel gas is also 21/35, so comparing numbers could not tell the two apart; comparing
    // entries can.
    EXPECT_NE(off.usage[0].first, std_gases::travelTx21_35());
    EXPECT_EQ(off.lines[0], "Bottom Tx21/35 @ 60 m · PPO2 1.47 · ρ 6.0 g/L");

    r.gueDiluentConfig = true;
    const BailoutResult on = run(r);
    // With the configuration on, 21/35 at 1.47 bar is over the 1.4 limit, and the third standard
    // trimix, 15/55, is chosen instead.
    EXPECT_EQ(on.usage[0].first, std_gases::standardBottomTrimixes()[2]);
    EXPECT_EQ(on.lines[0], "Bottom Tx15/55 @ 60 m · PPO2 1.05 · ρ 4.5 g/L");
}

TEST(BailoutPlannerTest, StandardGasesEachGetATankAndAreAtLeast200LitresBesideTheBottomGas)
{
    Request r;
    r.bottomDepth = r.startDepth = 90;
    r.tissues = tissuesAfter(90, 20, 12, 65);
    const BailoutResult result = run(r);
    EXPECT_EQ(result.verdict, BailoutVerdict::sufficient);
    ASSERT_EQ(result.lines.size(), result.usage.size() + 1);
    for (std::size_t i = 0; i < result.usage.size(); ++i) {
        const auto& [gas, usage] = result.usage[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(usage.recommendation);
        // The recommendation has to match the final litres. One left over from an earlier round,
        // before a gas was added or dropped, would differ here.
        EXPECT_EQ(usage.recommendation, recommend(r.catalogue, usage.litresNeeded));
        EXPECT_FALSE(usage.litresAvailable);
        // The bottom gas is exempt from the 200 L minimum because the ascent starts on it and it
        // cannot be dropped.
        if (i > 0) {
            EXPECT_GE(usage.litresNeeded, 200);
        }
    }
    // Every leg's gas has a usage entry, and the usage litres add up the legs.
    for (const AscentStop& leg : result.stops) {
        ASSERT_TRUE(result.usage.contains(leg.gas));
    }
    std::chrono::seconds total{0};
    for (const AscentStop& leg : result.stops) {
        total += leg.duration;
    }
    // Durations are whole seconds, so the sum can be compared exactly, with no tolerance.
    EXPECT_EQ(result.ascentDuration, total);
}

// A bottom gas that no catalogue tank holds brings in the travel gas of the
// depth (deeper than 57 m: Tx21/35), which takes over from its switch depth.
TEST(BailoutPlannerTest, OverflowingBottomGasAddsTheTravelGas)
{
    Request r;
    r.bottomDepth = r.startDepth = 70;
    r.tissues = tissuesAfter(70, 45, 12, 65);
    r.catalogue = {{"AL40", 5.7, 232}}; // 1322.4 L at most
    const BailoutResult result = run(r);
    ASSERT_TRUE(result.usage.contains(std_gases::travelTx21_35()));
    EXPECT_FALSE(result.usage.contains(std_gases::travelTx35_25()));
    // The depth check in the loop passes trivially if no leg breathes the travel gas; this flag
    // makes sure that at least one does.
    bool onTravel = false;
    for (const AscentStop& leg : result.stops) {
        if (leg.gas == std_gases::travelTx21_35()) {
            EXPECT_LE(leg.fromDepthM, 57);
            onTravel = true;
        }
    }
    EXPECT_TRUE(onTravel);
    // Several AL40 for whatever still overflows: the verdict stays sufficient.
    EXPECT_EQ(result.verdict, BailoutVerdict::sufficient);
}

TEST(BailoutPlannerTest, SmallDecoGasIsDroppedAndTheAscentReplanned)
{
    // 30 m on 21/35 for 10 min: a short EAN50 phase from 21 m.
    Request r;
    r.bottomDepth = r.startDepth = 30;
    r.tissues = tissuesAfter(30, 10, 21, 35);
    const auto bottom = std_gases::standardBottomTrimixes()[0];
    // The same ascent as the planner's first try, before any gas is dropped. It shows that EAN50
    // is used but stays under 200 L; without that the test would prove nothing about dropping.
    const AscentPlan withEan50 = simulateAscent(AscentRates{18, 9}, {bottom, std_gases::ean50()},
                                                GradientFactors{30, 85}, r.tissues, 30, SacRates{30, 20});
    const double* ean50Litres = withEan50.litresPerGas.find(std_gases::ean50());
    ASSERT_NE(ean50Litres, nullptr);
    ASSERT_LT(*ean50Litres, 200);

    const BailoutResult result = run(r);
    ASSERT_EQ(result.usage.size(), 1u);
    EXPECT_EQ(result.usage[0].first, bottom);
    // Removing the usage entry is not enough: the stops must be planned again so that the time on
    // EAN50 moves to the bottom gas.
    for (const AscentStop& leg : result.stops) {
        EXPECT_EQ(leg.gas, bottom);
    }
    EXPECT_EQ(result.lines.size(), 2u);
}

// Oxygen joins when EAN50 overflows the one tank size (no deeper than 36 m
// there is no travel gas); dropped as a small gas, its time goes back to
// EAN50, past the tank again: the drop saves nothing and is taken back.
TEST(BailoutPlannerTest, ADropThatTakesAnotherGasPastTheLargestTankIsTakenBack)
{
    // The fitting dive is searched for rather than fixed, since the litres depend on the whole
    // decompression model. Both loops end at the first match.
    int checked = 0;
    for (int depth = 30; depth <= 36 && checked == 0; depth += 2) {
        for (int minutes = 20; minutes <= 120 && checked == 0; minutes += 5) {
            Request r;
            r.bottomDepth = r.startDepth = depth;
            r.tissues = tissuesAfter(depth, minutes, 21, 35);
            const auto bottom = resolveBottomMix(false, nullptr, depth);
            const auto plan = [&](std::vector<DiveGasMixPtr> gases) {
                return simulateAscent(AscentRates{18, 9}, gases, GradientFactors{30, 85}, r.tissues, depth,
                                      SacRates{30, 20});
            };
            const AscentPlan with = plan({bottom, std_gases::ean50(), std_gases::oxygen()});
            const AscentPlan without = plan({bottom, std_gases::ean50()});
            const double* oxygen = with.litresPerGas.find(std_gases::oxygen());
            const double* ean50With = with.litresPerGas.find(std_gases::ean50());
            const double* ean50Without = without.litresPerGas.find(std_gases::ean50());
            const double* bottomWith = with.litresPerGas.find(bottom);
            const double* bottomWithout = without.litresPerGas.find(bottom);
            // The oxygen must be small enough to be dropped, and dropping it must cost EAN50 more
            // than 2 L extra, so that a tank size fits clearly between the two needs.
            if (!oxygen || !ean50With || !ean50Without || !bottomWith || !bottomWithout || !(*oxygen < 200) ||
                !(*ean50With + 2 < *ean50Without))
                continue;
            // One tank size between EAN50's two needs, and above the bottom gas's.
            const double content = (*ean50With + *ean50Without) / 2;
            // The bottom gas has to fit the tank in both plans, which leaves EAN50 as the gas
            // whose overflow decides the outcome.
            if (!(content > std::max(*bottomWith, *bottomWithout)))
                continue;
            // If EAN50 needs 1000 L with oxygen and 1100 L without, content is 1050 L: a 5.25 L
            // tank at 200 bar. EAN50 alone overflows it, oxygen brings it back to 1000 L, and
            // dropping the oxygen would return it to 1100 L.
            r.catalogue = {{"T", content / 200, 200}};
            const BailoutResult result = run(r);
            SCOPED_TRACE(std::to_string(depth) + " m, " + std::to_string(minutes) + " min");
            EXPECT_TRUE(result.usage.contains(std_gases::oxygen())) << "the drop took EAN50 past the tank";
            const GasUsage* ean50 = result.usage.find(std_gases::ean50());
            ASSERT_NE(ean50, nullptr);
            EXPECT_LE(ean50->litresNeeded, content);
            ++checked;
        }
    }
    // Without this check, a search that finds no match would let the test pass without testing
    // anything.
    EXPECT_EQ(checked, 1) << "no case found where the drop matters";
}

TEST(BailoutPlannerTest, EmptyCatalogueLeavesEveryGasWithoutATank)
{
    Request r;
    r.catalogue = {};
    const BailoutResult result = run(r);
    EXPECT_EQ(result.verdict, BailoutVerdict::insufficient);
    ASSERT_GE(result.lines.size(), 2u);
    for (std::size_t i = 1; i < result.lines.size(); ++i) {
        EXPECT_TRUE(result.lines[i].ends_with(" → no suitable tank in catalogue")) << result.lines[i];
    }
    // Every gas overflowed a largest content of 0: the loop may add Tx35/25
    // (deeper than 36 m) and oxygen, nothing else.
    for (const auto& [gas, usage] : result.usage) {
        EXPECT_TRUE(gas == std_gases::standardBottomTrimixes()[0] || gas == std_gases::ean50() ||
                    gas == std_gases::travelTx35_25() || gas == std_gases::oxygen());
    }
}

// Two cylinders of one mix are two gases: the ascent breathes the first.
TEST(BailoutPlannerTest, CarriedVerdictsAndCylindersOfTheSameMix)
{
    const auto bottom = makeGasMix(21, 35);
    const auto ean50a = makeGasMix(50, 0);
    const auto ean50b = makeGasMix(50, 0);
    Request r;
    r.carried = {bottom, ean50a, ean50b};
    struct Case {
        const char* name;
        double bottomLitres;
        double ean50aLitres;
        BailoutVerdict verdict;
    };
    // A single litre of EAN50 still counts as a partial shortfall, while 0 L makes the whole
    // bailout insufficient. The second EAN50 cylinder keeps its 2000 L throughout and does not
    // improve the verdict, as its litres are not pooled with the first.
    const Case cases[] = {
        {"all_covered", 1e6, 1e6, BailoutVerdict::sufficient},
        {"one_short_one_covered", 1e6, 1, BailoutVerdict::partialShortfall},
        {"all_short", 1, 1, BailoutVerdict::insufficient},
        {"one_empty", 1e6, 0, BailoutVerdict::insufficient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.available = {{bottom, c.bottomLitres}, {ean50a, c.ean50aLitres}, {ean50b, 2000.0}};
        const BailoutResult result = run(r);
        EXPECT_EQ(result.verdict, c.verdict);
        ASSERT_EQ(result.usage.size(), 3u);
        EXPECT_EQ(result.usage[0].first, bottom);
        EXPECT_EQ(result.usage[1].first, ean50a);
        EXPECT_GT(result.usage[1].second.litresNeeded, 0);
        EXPECT_EQ(result.usage[2].first, ean50b);
        EXPECT_EQ(result.usage[2].second.litresNeeded, 0);
        EXPECT_EQ(result.usage[2].second.litresAvailable, 2000.0);
        EXPECT_EQ(result.lines[3], "EAN50 0L ✓ (+2000L available)");
    }
}

// A mix with no oxygen has a ppO2 of 0, so an upper limit alone would let it through; the planner
// has to reject it separately while still showing the cylinder in the usage.
TEST(BailoutPlannerTest, CarriedGasWithoutOxygenIsListedButNeverBreathed)
{
    const auto heliox = makeGasMix(0, 100);
    Request r;
    r.carried = {heliox};
    r.available = {{heliox, 2000.0}};
    const BailoutResult result = run(r);
    // The resolved bottom mix carries the whole ascent and is not carried.
    ASSERT_EQ(result.usage.size(), 2u);
    EXPECT_EQ(result.usage[0].first, std_gases::standardBottomTrimixes()[0]);
    EXPECT_EQ(result.usage[1].first, heliox);
    EXPECT_EQ(result.usage[1].second.litresNeeded, 0);
    for (const AscentStop& leg : result.stops) {
        EXPECT_NE(leg.gas, heliox);
    }
    EXPECT_EQ(result.verdict, BailoutVerdict::insufficient);
}

TEST(BailoutPlannerTest, ListFormPlansAsTheTissueState)
{
    // The form that takes the rates, factors and tissue lists one by one is an
    // adapter: the same ascent, usage and lines, and a short list is refused.
    Request r;
    r.bottomDepth = r.startDepth = 60;
    r.tissues = tissuesAfter(60, 20, 15, 55);
    const BailoutResult expected = run(r);
    // This form takes the high gradient factor before the low one (85, 30) and helium before
    // nitrogen. The compiler cannot catch a swap, since the types are the same; the comparison
    // with the struct form can.
    const BailoutResult listed =
        planBailout(18, 9, r.catalogue, 85, 30, false, 60, 60, nullptr, 30, 20, r.tissues.he, r.tissues.n2, {}, {});
    EXPECT_EQ(listed.lines, expected.lines);
    EXPECT_EQ(listed.ascentDuration, expected.ascentDuration);
    ASSERT_EQ(listed.stops.size(), expected.stops.size());
    for (std::size_t i = 0; i < listed.stops.size(); ++i) {
        EXPECT_EQ(listed.stops[i].duration, expected.stops[i].duration);
        // Exact equality on doubles is intended: both forms must run the same calculation on the
        // same inputs.
        EXPECT_EQ(listed.stops[i].litres, expected.stops[i].litres);
    }
    // Only the helium list is short, while nitrogen keeps its full length, so the helium length
    // must be checked by itself.
    const std::vector<double> short15(15, 0.75);
    EXPECT_THROW(
        (void)planBailout(18, 9, r.catalogue, 85, 30, false, 60, 60, nullptr, 30, 20, short15, r.tissues.n2, {}, {}),
        std::invalid_argument);
}
