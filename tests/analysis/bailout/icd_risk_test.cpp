/*
 * Checks when a change of gas between consecutive ascent legs is reported as a risk, and how it is
 * graded. A table sends one switch per case through detectIcdRisks, and a separate test covers
 * empty input, gas identity and the order of several risks. Together the cases describe a risk as
 * helium falling while oxygen rises by more than a fifth of that fall, severe once the fall
 * reaches 20 points.
 */
#include "analysis/bailout/icd_risk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;

namespace {

// Duration and the last two values are the same for all legs, so results can differ through depths
// and gas alone.
AscentStop leg(double from, double to, const DiveGasMixPtr& gas)
{
    return {from, to, std::chrono::seconds(60), gas, 0, std::nullopt};
}

struct SwitchCase {
    const char* name;
    int fromO2, fromHe, toO2, toHe;
    IcdSeverity severity; // none: no risk reported
};

class IcdRiskTest : public testing::TestWithParam<SwitchCase> { };

} // namespace

TEST_P(IcdRiskTest, JudgesOneSwitch)
{
    const SwitchCase& c = GetParam();
    const auto from = makeGasMix(c.fromO2, c.fromHe);
    const auto to = makeGasMix(c.toO2, c.toHe);
    // The third leg stays on the new gas at a changed depth, so it must neither add a second risk
    // nor move the reported depth from 21.
    const std::vector<IcdRisk> risks = detectIcdRisks({leg(24, 21, from), leg(21, 21, to), leg(21, 18, to)});
    if (c.severity == IcdSeverity::none) {
        EXPECT_TRUE(risks.empty());
        return;
    }
    ASSERT_EQ(risks.size(), 1u);
    EXPECT_EQ(risks[0].fromGas, from);
    EXPECT_EQ(risks[0].toGas, to);
    EXPECT_EQ(risks[0].depthM, 21);
    EXPECT_EQ(risks[0].severity, c.severity);
    // Changes are signed, new minus old: 18/45 to 50/0 gives O2 +32 and He −45, hence the ratio 32
    // / 45 = 0.71.
    EXPECT_EQ(risks[0].o2Change, c.toO2 - c.fromO2);
    EXPECT_EQ(risks[0].heChange, c.toHe - c.fromHe);
}

// GoogleTest needs unique names of letters, digits and underscores, hence 0_71 for 0.71. In the
// last case helium falls by 25, yet falling oxygen rules out a risk.
INSTANTIATE_TEST_SUITE_P(Cases, IcdRiskTest,
                         testing::ValuesIn(std::vector<SwitchCase>{
                             {"tx18_45_to_ean50_ratio_0_71", 18, 45, 50, 0, IcdSeverity::severe},
                             {"tx21_35_to_tx35_25_ratio_1_4", 21, 35, 35, 25, IcdSeverity::marginal},
                             {"tx10_70_to_tx15_55_ratio_0_33", 10, 70, 15, 55, IcdSeverity::marginal},
                             {"fall_of_exactly_20_is_severe", 10, 50, 15, 30, IcdSeverity::severe},
                             {"ratio_exactly_0_2", 10, 50, 12, 40, IcdSeverity::none},
                             {"ean50_to_oxygen", 50, 0, 100, 0, IcdSeverity::none},
                             {"helium_rises", 21, 35, 18, 45, IcdSeverity::none},
                             {"oxygen_falls", 35, 25, 21, 0, IcdSeverity::none},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcdRiskTest, ComparesGasEntriesNotNumbers)
{
    const auto tx = makeGasMix(18, 45);
    const auto sameNumbers = makeGasMix(18, 45);
    const auto ean50 = makeGasMix(50, 0);
    EXPECT_TRUE(detectIcdRisks({}).empty());
    // The same entry on every leg never switches; a second entry with equal
    // numbers is a switch without any change, so no risk either.
    EXPECT_TRUE(detectIcdRisks({leg(40, 30, tx), leg(30, 30, tx), leg(30, 27, sameNumbers)}).empty());
    // Risks come in leg order, each at the start of the first leg on the new gas.
    const auto travel = makeGasMix(21, 35);
    const auto ean35 = makeGasMix(35, 25);
    // At 36 m O2 rises 14 and He falls 10, short of the 20 that would make it severe.
    const std::vector<IcdRisk> risks = detectIcdRisks({leg(60, 57, travel), leg(57, 36, travel), leg(36, 36, ean35),
                                                       leg(36, 21, ean35), leg(21, 21, ean50), leg(21, 0, ean50)});
    ASSERT_EQ(risks.size(), 2u);
    EXPECT_EQ(risks[0].depthM, 36);
    EXPECT_EQ(risks[0].severity, IcdSeverity::marginal);
    EXPECT_EQ(risks[1].depthM, 21);
    EXPECT_EQ(risks[1].fromGas, ean35);
    EXPECT_EQ(risks[1].severity, IcdSeverity::severe); // He −25, O2 +15: 0.6
}
