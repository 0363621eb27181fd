/*
 * Checks the conversions between numbers and text in both directions, plus rounding to whole
 * numbers. Formatting comes in two kinds: the shortest text that reads back as the same double,
 * and a fixed count of decimals rounded from the exact binary value. Formatters and rounding throw
 * on input they cannot represent, while the parsers return an empty optional for text they refuse.
 */
#include "util/number_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kb::util;

TEST(NumberTextTest, ShortestDoubleKeepsPointAndUsesPlainRange)
{
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation covers magnitudes from 1e-6 up to but not including 1e21, so 1e-7 and 1e21
    // switch to an exponent. Whole numbers in plain form gain ".0", and negative zero keeps its
    // sign.
    const Case cases[] = {
        {0.0, "0.0"},   {-0.0, "-0.0"},  {200.0, "200.0"},
        {45.0, "45.0"}, {1.3, "1.3"},    {1e-6, "0.000001"},
        {1e-7, "1e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000.0"},
        {-2.5, "-2.5"}, {0.1, "0.1"},    {206.84376525878906, "206.84376525878906"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortestDouble(c.value), c.text);
    }
    EXPECT_THROW((void)shortestDouble(std::nan("")), std::invalid_argument);
    EXPECT_THROW((void)shortestDouble(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

// Between 2^53 and 1e21 a double's exact binary value has more digits than
// are needed to read it back: the stored text holds only the shortest digits,
// padded with zeros up to the point.
TEST(NumberTextTest, ShortestDoubleAbove2To53PadsTheShortestDigitsWithZeros)
{
    struct Case {
        double value;
        const char* text;
    };
    // Doubles near 1e17 lie 16 apart just below it, so 99999999999999980 is still closest to
    // 99999999999999984 and sixteen digits are enough; the last place is filled with a zero.
    const Case cases[] = {
        {99999999999999984.0, "99999999999999980.0"},
        {-99999999999999984.0, "-99999999999999980.0"},
        {1.2345678901234568e20, "123456789012345680000.0"},
        {123456789012345678.0, "123456789012345680.0"},
        {1152921504606846976.0, "1152921504606847000.0"}, // 2^60
        {9.999999999999999e20, "999999999999999900000.0"},
        {9007199254740992.0, "9007199254740992.0"}, // 2^53: every digit is needed
        {9007199254740994.0, "9007199254740994.0"},
        {1e17, "100000000000000000.0"},
        {123.456, "123.456"},
        {0.000123, "0.000123"},
        {1.5e-6, "0.0000015"},
        {4503599627370495.5, "4503599627370495.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortestDouble(c.value), c.text);
        // Exact equality, without a tolerance: the zero-padded text has to give back the very same
        // double.
        EXPECT_EQ(parseFiniteDouble(shortestDouble(c.value)), c.value);
    }
}

TEST(NumberTextTest, FixedDecimalsRoundsExactValueTiesAway)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Only exact binary ties go away from zero: 0.25 gives 0.3, but 0.35 is stored slightly below
    // its decimal value and gives 0.3 too, as 9.995 gives 9.99. A carry may add a digit (99.95 to
    // 100.0), and a negative that rounds to zero loses its minus sign.
    const Case cases[] = {
        {0.25, 1, "0.3"},    {2.25, 1, "2.3"},   {0.35, 1, "0.3"},  {40.5, 0, "41"},
        {18.25, 1, "18.3"},  {-0.25, 1, "-0.3"}, {-0.04, 1, "0.0"}, {9.995, 2, "9.99"},
        {99.95, 1, "100.0"}, {1.45, 1, "1.4"},   {0.0, 2, "0.00"},  {123.0, 0, "123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fixedDecimals(c.value, c.decimals), c.text);
    }
    // The smallest subnormal needs all 1074 of its digits; more decimals
    // than the expansion holds are refused instead of read past its end.
    EXPECT_EQ(fixedDecimals(5e-324, 1074).substr(0, 4), "0.00");
    EXPECT_EQ(fixedDecimals(5e-324, 1074).back(), '5');
    EXPECT_THROW((void)fixedDecimals(1.0, 1100), std::invalid_argument);
    EXPECT_THROW((void)fixedDecimals(1.0, -1), std::invalid_argument);
}

TEST(NumberTextTest, RoundHalfAwayAndChecksFinite)
{
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(roundHalfAway(10062.5), 10063);
    EXPECT_THROW((void)roundHalfAway(std::nan("")), std::invalid_argument);
    // Finite, yet far beyond the range of a 64-bit integer, so it throws just as NaN does.
    EXPECT_THROW((void)roundHalfAway(1e300), std::invalid_argument);
}

TEST(NumberTextTest, ParsesFiniteNumbersOnly)
{
    // Comma and plus are accepted only when the caller asks for them; surrounding spaces need no
    // option.
    EXPECT_EQ(parseFiniteDouble(" 200,5 ", {.commaAsDecimal = true}), 200.5);
    EXPECT_EQ(parseFiniteDouble("200,5"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("+7", {.allowPlus = true}), 7.0);
    EXPECT_EQ(parseFiniteDouble("+7"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("nan"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("inf"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("1e999"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("1.5x"), std::nullopt);
    // The exponent itself overflows a 64-bit integer, and the text must still count as too large.
    EXPECT_EQ(parseFiniteDouble("1e99999999999999999999"), std::nullopt);
    // The small leading factor does not help: the value is 1e309, above the largest double of
    // about 1.8e308.
    EXPECT_EQ(parseFiniteDouble("0.001e312"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble(""), std::nullopt);
    EXPECT_EQ(parseInt64(" 42 "), 42);
    EXPECT_EQ(parseInt64("4.2"), std::nullopt);
}

// A number too small for a double reads as zero, keeping its sign; only one
// too large is refused.
TEST(NumberTextTest, UnderflowReadsAsZero)
{
    // The second text equals 1e-324, less than half the smallest subnormal (about 4.9e-324), so it
    // rounds to zero.
    for (const char* text : {"1e-400", "0.0001e-320", "1e-99999999999999999999", "123e-500"}) {
        SCOPED_TRACE(text);
        const auto value = parseFiniteDouble(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, 0.0);
        // Zero and negative zero compare equal, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(*value));
    }
    const auto negative = parseFiniteDouble("-1e-400");
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(*negative, 0.0);
    EXPECT_TRUE(std::signbit(*negative));
    // Subnormal values are numbers of their own, not zero.
    EXPECT_EQ(parseFiniteDouble("5e-324"), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(parseFiniteDouble("1,5e-400", {.commaAsDecimal = true}), 0.0);
}
