/*
 * Checks the depth limits and the texts printed on a cylinder label. A gas analysis goes in
 * together with the setting for ppO2 1.4, and the label comes out with its mix name, headline,
 * diluent lines, footer and initials. Whether the measured mix matches the wanted one decides the
 * name and the rounding of the depth, and the gas role decides which ppO2 values are shown. The
 * expected numbers can be worked out by hand from ppO2 and oxygen fraction.
 */
#include "labels/cylinder_label.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kb::labels {
namespace {

using namespace std::chrono;

// The UTF-8 bytes of an en dash, which a label prints where it has no depth to show.
constexpr const char* kDash = "\xE2\x80\x93";

// Noon UTC keeps the calendar day whatever zone the test machine is in.
model::EpochMillis noonUtc(int year, unsigned month, unsigned day)
{
    return model::EpochMillis(sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) +
                              hours(12));
}

// Without a wanted oxygen value no target is set at all, and the wanted helium is then ignored.
model::GasAnalysis analysis(double o2, double he, std::optional<int> wantedO2 = std::nullopt, int wantedHe = 0,
                            model::GasRole role = model::GasRole::bailout)
{
    model::GasAnalysis a;
    a.id = "a1";
    a.o2Percent = o2;
    a.hePercent = he;
    a.gasRole = role;
    a.analysedAt = noonUtc(2026, 12, 3);
    if (wantedO2) {
        a.targetO2Percent = *wantedO2;
        a.targetHePercent = wantedHe;
    }
    return a;
}

TEST(LimitDepthMetersTest, StepsRichnessAndMissingDepths)
{
    struct Case {
        std::optional<int> wanted;
        double measured;
        double ppo2;
        std::optional<int> expected;
    };
    // The exact depth is (ppO2 / fraction - 1) * 10 metres, and the expected values take the
    // nearest 3 m step unless the ppO2 there would pass 1.6. So 36 % at 1.6 gives 34.4 m and
    // becomes 33, while 28 % gives 47.1 m, where the nearest step of 48 is too deep.
    const Case cases[] = {
        {std::nullopt, 36, 1.4, 30}, // 28.9 m rounds up, ppO2 1.44 is still below 1.6
        {std::nullopt, 36, 1.6, 33},
        {std::nullopt, 28, 1.6, 45}, // 48 m would be ppO2 1.624
        {30, 30.5, 1.4, 35}, // richer than wanted: exact depth floored
        {std::nullopt, 30.5, 1.4, 36},
        {30, 30.04, 1.4, 36}, // 30.0 at one decimal is not richer
        {std::nullopt, 100, 1.6, 6},
        {std::nullopt, 0, 1.6, std::nullopt},
        {std::nullopt, -3, 1.6, std::nullopt},
        {std::nullopt, 21, 0.1, std::nullopt}, // below the gas's own fraction
        {std::nullopt, 160, 1.6, 0}, // exactly at the surface: 0 m is a depth
        {std::nullopt, std::nan(""), 1.6, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(limitDepthMeters(c.wanted, c.measured, c.ppo2), c.expected)
            << "wanted " << c.wanted.value_or(-1) << " measured " << c.measured << " at " << c.ppo2;
}

TEST(CylinderLabelTest, BailoutHeadlinePpo2FollowsTheSettingAndTheDecidingOxygen)
{
    // A hard mismatch names the measured mix and ignores the wanted O2 for
    // both the 1.4 rule and the depth.
    const CylinderLabel mismatch = CylinderLabel::fromAnalysis(analysis(50.2, 0, 32), true);
    EXPECT_EQ(mismatch.mixName, "EAN50");
    EXPECT_EQ(mismatch.headlineCaption(), "MOD 1.6");
    EXPECT_EQ(mismatch.limitDepth, limitDepthMeters(std::nullopt, 50.2, 1.6));

    // Even with the setting on, oxygen that counts as 50 % or more keeps 1.6. Here 49.6 against a
    // wanted 50 counts as 50, while 49.4 rounds to 49 and gets 1.4.
    EXPECT_EQ(CylinderLabel::fromAnalysis(analysis(49.6, 0, 50), true).headlineCaption(), "MOD 1.6");
    EXPECT_EQ(CylinderLabel::fromAnalysis(analysis(49.4, 0, 49), true).headlineCaption(), "MOD 1.4");
    EXPECT_EQ(CylinderLabel::fromAnalysis(analysis(49.4, 0), true).headlineCaption(), "MOD 1.4");
    EXPECT_EQ(CylinderLabel::fromAnalysis(analysis(49.5, 0), true).headlineCaption(), "MOD 1.6"); // rounds to 50
    EXPECT_EQ(CylinderLabel::fromAnalysis(analysis(32, 0), false).headlineCaption(), "MOD 1.6");

    const CylinderLabel matched = CylinderLabel::fromAnalysis(analysis(30.5, 0, 30), true);
    EXPECT_EQ(matched.mixName, "EAN30");
    // The name follows the wanted mix, but the measured 30.5 % is richer, so the exact 35.9 m is
    // cut to 35 instead of going to the 36 m step.
    EXPECT_EQ(matched.limitDepth, 35);
    EXPECT_EQ(matched.headlineText(), "35");
    EXPECT_FALSE(matched.barTag());
    EXPECT_FALSE(matched.diluentLeft());
    EXPECT_FALSE(matched.diluentRight());
    EXPECT_FALSE(matched.depthAt13);
}

TEST(CylinderLabelTest, DiluentShowsTodTagAndBothDepthsWhateverTheSetting)
{
    for (bool use14 : {false, true}) {
        const CylinderLabel label =
            CylinderLabel::fromAnalysis(analysis(18, 45, 18, 45, model::GasRole::diluent), use14);
        EXPECT_EQ(label.mixName, "Tx18/45");
        EXPECT_EQ(label.headlineCaption(), "TOD 1.1");
        // With 18 % oxygen, 1.1 gives 51.1 m and becomes 51, and 1.3 gives 62.2 m and becomes 63.
        // At 1.6 the exact depth is 78.9 m; it stays at 78 because 81 m would mean 9.1 * 0.18 =
        // 1.638.
        EXPECT_EQ(label.headlineText(), "51");
        EXPECT_EQ(label.barTag(), "DIL");
        EXPECT_EQ(label.diluentLeft(), "1.3: 63 m");
        EXPECT_EQ(label.diluentRight(), "MOD 1.6: 78 m");
        EXPECT_EQ(label.footerLeft(), "O2 18.0  He 45.0");
    }
    // No oxygen means no depth, but the lines keep their captions and show a dash instead of
    // vanishing.
    const CylinderLabel empty = CylinderLabel::fromAnalysis(analysis(0, 0, std::nullopt, 0, model::GasRole::diluent), false);
    EXPECT_EQ(empty.headlineText(), kDash);
    EXPECT_EQ(empty.diluentLeft(), std::string("1.3: ") + kDash);
    EXPECT_EQ(empty.diluentRight(), std::string("MOD 1.6: ") + kDash);
}

TEST(CylinderLabelTest, TestLabelInBothSettings)
{
    const model::EpochMillis at = noonUtc(2026, 12, 3);
    const CylinderLabel on = CylinderLabel::testLabel(at, true);
    // The name comes from the wanted mix: the measured helium of 33.8 would round to 34, not 35.
    // The footer prints the measured values.
    EXPECT_EQ(on.mixName, "Tx21/35");
    EXPECT_EQ(on.headlineCaption(), "MOD 1.4");
    EXPECT_EQ(on.headlineText(), "57");
    EXPECT_EQ(on.footerLeft(), "O2 20.6  He 33.8");
    EXPECT_EQ(on.footerRight(), "3 Dec 26");
    EXPECT_FALSE(on.initials);

    const CylinderLabel off = CylinderLabel::testLabel(at, false);
    EXPECT_EQ(off.headlineCaption(), "MOD 1.6");
    // The exact depth is 67.7 m; the nearest step of 69 would reach 7.9 * 0.206 = 1.627, so it
    // falls back to 66.
    EXPECT_EQ(off.headlineText(), "66");
}

TEST(CylinderLabelTest, InitialsHeliumAndDateTexts)
{
    model::GasAnalysis a = analysis(32.1, 0.9);
    a.analysedBy = "   ";
    EXPECT_FALSE(CylinderLabel::fromAnalysis(a, false).initials);
    a.analysedBy = "  JD ";
    EXPECT_EQ(CylinderLabel::fromAnalysis(a, false).initials, "JD");
    // Helium below 1.0 % is left off the footer; the value of exactly 1.0 further down is printed.
    EXPECT_EQ(CylinderLabel::fromAnalysis(a, false).footerLeft(), "O2 32.1");
    a.hePercent = 1.0;
    EXPECT_EQ(CylinderLabel::fromAnalysis(a, false).footerLeft(), "O2 32.1  He 1.0");

    EXPECT_EQ(labelDateText(noonUtc(2031, 1, 15)), "15 Jan 31");
    EXPECT_EQ(labelDateText(noonUtc(2009, 7, 4)), "4 Jul 09");
}

TEST(CylinderLabelTest, BidirectionalControlsAreDroppedFromTheInitials)
{
    model::GasAnalysis a = analysis(32.1, 0);
    struct Case {
        const char* typed;
        std::optional<std::string> printed;
    };
    // Several controls share their first two UTF-8 bytes with ordinary text: U+202E is E2 80 AE
    // and the hyphen U+2010 is E2 80 90. Only the third byte tells them apart, and the cut
    // sequence ends before it.
    const Case cases[] = {
        {"\u202EJD", "JD"}, // right-to-left override: would print "DJ"
        {"J\u200FD\u200E", "JD"},
        {"\u202AJ\u202B\u202C\u202DD", "JD"},
        {"\u2066J\u2067D\u2068\u2069", "JD"},
        {"\u061CJD", "JD"},
        {" \u202E ", std::nullopt}, // nothing left to print
        {"\u202E", std::nullopt},
        {"\u05D0\u05D1", "\u05D0\u05D1"}, // Hebrew initials stay as typed
        {"J\u2010D", "J\u2010D"}, // a hyphen next to the controls is text
        {"\u00E9\u00E8", "\u00E9\u00E8"},
        {"\xE2\x80", "\xE2\x80"}, // a cut sequence is kept as it came
    };
    for (const Case& c : cases) {
        a.analysedBy = c.typed;
        EXPECT_EQ(CylinderLabel::fromAnalysis(a, false).initials, c.printed) << c.typed;
    }
}

} // namespace
} // namespace kb::labels
