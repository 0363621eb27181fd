/*
 * Covers grading a measured mix against a wanted one, wording the result, and picking the wanted
 * mix from a measurement. gradeMix rounds the oxygen and helium differences to one decimal and
 * takes the worse of their two grades; mixMatchText turns those differences into a sentence.
 * pickDesiredMix accepts only a match or orange grade: it tries the blend target first, then the
 * standard list, ranking candidates by level, oxygen difference, helium difference and list order.
 */
#include "analysis/gas/mix_grading.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace kb::analysis;
using kb::model::DesiredMix;

TEST(GradeMixTest, GradesByRoundedDifferences)
{
    struct Case {
        const char* name;
        int wantedO2, wantedHe;
        double o2, he;
        MixMatchLevel level;
        // Expected differences are magnitudes: 30.0 against 32 gives 2.0, not -2.0.
        double o2Diff, heDiff;
    };
    // Oxygen still matches at 1.0, is orange at 2.0 and red at 5.0; for helium the same grades
    // hold at 2.0, 4.0 and 10.0. Rounding comes before grading: 37.04 against 32 is 5.04, read as
    // 5.0 and red, while 37.06 becomes 5.1 and hard.
    const Case cases[] = {
        {"o2_just_match", 32, 0, 33.04, 0, MixMatchLevel::match, 1.0, 0.0},
        {"o2_red", 32, 0, 34.96, 0, MixMatchLevel::red, 3.0, 0.0},
        {"he_red_wins", 18, 45, 18.4, 49.1, MixMatchLevel::red, 0.4, 4.1},
        {"o2_orange_bound", 32, 0, 30.0, 0, MixMatchLevel::orange, 2.0, 0.0},
        {"o2_rounds_to_five_is_red", 32, 0, 37.04, 0, MixMatchLevel::red, 5.0, 0.0},
        {"o2_hard", 32, 0, 37.06, 0, MixMatchLevel::hard, 5.1, 0.0},
        {"he_orange", 21, 35, 21, 39, MixMatchLevel::orange, 0.0, 4.0},
        {"he_red_bound", 21, 35, 21, 45, MixMatchLevel::red, 0.0, 10.0},
        {"he_hard", 21, 35, 21, 45.2, MixMatchLevel::hard, 0.0, 10.2},
        {"he_match_bound", 21, 35, 21, 37, MixMatchLevel::match, 0.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MixMatch m = gradeMix(c.wantedO2, c.wantedHe, c.o2, c.he);
        EXPECT_EQ(m.level, c.level);
        EXPECT_DOUBLE_EQ(m.o2Diff, c.o2Diff);
        EXPECT_DOUBLE_EQ(m.heDiff, c.heDiff);
    }
}

// Every ordered comparison with NaN is false, so a check for exceeding a limit would let such a
// reading pass as a match. The grade must be hard, and the text must still list O2.
TEST(GradeMixTest, NanMeasurementGradesHardAndNeverReadsAsMatch)
{
    const MixMatch m = gradeMix(32, 0, std::nan(""), 0);
    EXPECT_EQ(m.level, MixMatchLevel::hard);
    EXPECT_EQ(mixMatchText(m, "EAN32"), "O2 NaN off EAN32");
}

TEST(MixMatchTextTest, ListsDifferencesBeyondMatchLimits)
{
    EXPECT_EQ(mixMatchText({MixMatchLevel::orange, 1.6, 0.3}, "EAN32"), "O2 1.6 off EAN32");
    EXPECT_EQ(mixMatchText({MixMatchLevel::red, 3.0, 4.1}, "Tx18/45"), "O2 3.0, He 4.1 off Tx18/45");
    // Each gas is held to its own match limit: O2 0.4 is within 1.0 and left out, He 2.5 is past
    // 2.0 and named.
    EXPECT_EQ(mixMatchText({MixMatchLevel::orange, 0.4, 2.5}, "Tx21/35"), "He 2.5 off Tx21/35");
    EXPECT_EQ(mixMatchText({MixMatchLevel::match, 1.0, 2.0}, "EAN32"), "Matches EAN32");
}

TEST(PickDesiredMixTest, PicksFromStandardMixes)
{
    const auto air = pickDesiredMix(std::nullopt, 21.3, 0);
    ASSERT_TRUE(air);
    EXPECT_EQ(air->mix, (DesiredMix{21, 0}));
    EXPECT_EQ(air->level, MixMatchLevel::match);
    EXPECT_EQ(air->source, MixPickSource::standard);

    const auto ean32 = pickDesiredMix(std::nullopt, 33.5, 0);
    ASSERT_TRUE(ean32);
    EXPECT_EQ(ean32->mix, (DesiredMix{32, 0}));
    EXPECT_EQ(ean32->level, MixMatchLevel::orange);

    // EAN32 is 8 points away and EAN50 10, both hard, so nothing is picked.
    EXPECT_FALSE(pickDesiredMix(std::nullopt, 40, 0));
}

TEST(PickDesiredMixTest, BlendTargetFirstWhenCloseEnough)
{
    // 26.5 lies 5.5 from both Air and EAN32, too far for either, so only the blend target can give
    // this result.
    const auto target = pickDesiredMix(DesiredMix{25, 0}, 26.5, 0);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->mix, (DesiredMix{25, 0}));
    EXPECT_EQ(target->level, MixMatchLevel::orange);
    EXPECT_EQ(target->source, MixPickSource::blendTarget);

    // 3.8 points off the target is red, so the standard list decides.
    const auto air = pickDesiredMix(DesiredMix{25, 0}, 21.2, 0);
    ASSERT_TRUE(air);
    EXPECT_EQ(air->mix, (DesiredMix{21, 0}));
    EXPECT_EQ(air->source, MixPickSource::standard);
}

TEST(PickDesiredMixTest, TiesBreakOnO2ThenHeThenOrder)
{
    // 20/35 grades Tx21/35 match (O2 1.0) but Tx18/45 red: the better level wins.
    const auto tx = pickDesiredMix(std::nullopt, 20, 35);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->mix, (DesiredMix{21, 35}));

    // 32.5/27.5: Tx30/30 grades red (O2 2.5), Tx35/25 red too: nothing.
    EXPECT_FALSE(pickDesiredMix(std::nullopt, 32.5, 27.5));

    // 33/27.5: Tx35/25 is orange (O2 2.0, He 2.5), Tx30/30 red (O2 3.0).
    const auto tx35 = pickDesiredMix(std::nullopt, 33, 27.5);
    ASSERT_TRUE(tx35);
    EXPECT_EQ(tx35->mix, (DesiredMix{35, 25}));
    EXPECT_EQ(tx35->level, MixMatchLevel::orange);

    // Equal levels: 11.5/67.5 is orange against Tx12/65 (O2 0.5, He 2.5) and
    // orange against Tx10/70 (O2 1.5, He 2.5): the smaller O2 difference wins.
    const auto tx12 = pickDesiredMix(std::nullopt, 11.5, 67.5);
    ASSERT_TRUE(tx12);
    EXPECT_EQ(tx12->mix, (DesiredMix{12, 65}));

    // Equal level and O2 difference (1.0 from Tx12/65 and Tx10/70): He 2.4
    // against 2.6, both orange, so the smaller He difference decides.
    const auto heDecides = pickDesiredMix(std::nullopt, 11, 67.4);
    ASSERT_TRUE(heDecides);
    EXPECT_EQ(heDecides->mix, (DesiredMix{12, 65}));
    // Here Tx10/70 wins although it stands later in the list, so order counts only once both
    // differences tie.
    const auto heDecidesOther = pickDesiredMix(std::nullopt, 11, 67.6);
    ASSERT_TRUE(heDecidesOther);
    EXPECT_EQ(heDecidesOther->mix, (DesiredMix{10, 70}));

    // Full tie: 11/67.5 is O2 1.0 and He 2.5 from both: the earlier (Tx12/65).
    const auto fullTie = pickDesiredMix(std::nullopt, 11, 67.5);
    ASSERT_TRUE(fullTie);
    EXPECT_EQ(fullTie->mix, (DesiredMix{12, 65}));
}

TEST(StandardMixesTest, NamesInOrder)
{
    const char* expected[] = {"Air",     "EAN32",   "EAN50",   "O2",      "Tx30/30", "Tx21/35",
                              "Tx18/45", "Tx15/55", "Tx12/65", "Tx10/70", "Tx35/25"};
    // A length mismatch must end the test here, as the loop indexes expected by the size of
    // kStandardMixes.
    ASSERT_EQ(std::size(expected), kStandardMixes.size());
    for (std::size_t i = 0; i < kStandardMixes.size(); ++i)
        EXPECT_EQ(kStandardMixes[i].name(), expected[i]) << i;
}
