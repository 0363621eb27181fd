/*
 * Checks the plain functions that clean, order and validate values, calling each directly with
 * literals and no database, so the cases share no state and can run in any order.
 */
#include "data/db/dao/dao_value_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace kb::db {
namespace {

TEST(DaoValueRulesTest, TrimRemovesUnicodeWhitespaceOnlyAtTheEnds)
{
    struct Case {
        const char* name;
        std::string_view in;
        std::string_view out;
    };
    // The literals with C2 A0 and C3 89 are split because a hex escape takes in every hex digit
    // after it: the A of Ann or the c of cole would otherwise become part of the byte.
    const Case cases[] = {
        {"ascii", " \t Ann \n", "Ann"},
        {"inner_kept", "  Ann  Lee ", "Ann  Lee"},
        {"nbsp_and_ideographic",
         "\xC2\xA0"
         "Ann\xE3\x80\x80",
         "Ann"},
        {"bom", "\xEF\xBB\xBFReef", "Reef"},
        {"only_blanks", " \xE2\x80\x83 ", ""},
        {"empty", "", ""},
        {"accented_kept",
         "\xC3\x89"
         "cole ",
         "\xC3\x89"
         "cole"},
        {"invalid_utf8_kept", " \xFF ", "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimWhitespace(c.in), c.out);
    }
}

TEST(DaoValueRulesTest, CompareFollowsUtf16CodeUnits)
{
    EXPECT_LT(compareUtf16("Bob", "ann"), 0);
    EXPECT_LT(compareUtf16("Reef", "reef"), 0);
    EXPECT_LT(compareUtf16("Ann", "Anna"), 0);
    EXPECT_EQ(compareUtf16("Ann", "Ann"), 0);
    EXPECT_GT(compareUtf16("\xC3\xA9", "z"), 0); // U+00E9 after z
    EXPECT_LT(compareUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"), 0); // U+1F600 (surrogates) before U+FF21
    // The first surrogate of U+1F600 is D83D, which lies above D7FF but below FF21, so the two
    // checks pin the pair from both sides.
    EXPECT_GT(compareUtf16("\xF0\x9F\x98\x80", "\xED\x9F\xBF"), 0); // but after U+D7FF
}

TEST(DaoValueRulesTest, LowerCaseCoversNonAsciiLetters)
{
    EXPECT_EQ(lowerCaseText("REEF \xC3\x84gypten"), "reef \xC3\xA4gypten");
}

TEST(DaoValueRulesTest, RequireFiniteNamesTheField)
{
    // An empty optional passes, so an unset value is not treated as a bad number.
    EXPECT_NO_THROW(requireFinite(std::optional<double>{}, "x"));
    EXPECT_NO_THROW(requireFinite(-0.0, "x"));
    try {
        requireFinite(std::numeric_limits<double>::quiet_NaN(), "o2Percent");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "o2Percent is not a finite number");
    }
}

} // namespace
} // namespace kb::db
