#include "util/number_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kb::util;

TEST(NumberTextTest, ShortestDoubleKeepsPointAndUsesPlainRange)
{
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {200.0, "200.0"}, {45.0, "45.0"}, {1.3, "1.3"},
        {1e-6, "0.000001"}, {1e-7, "1e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000.0"},
        {-2.5, "-2.5"}, {0.1, "0.1"}, {206.84376525878906, "206.84376525878906"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortestDouble(c.value), c.text);
    }
    EXPECT_THROW((void)shortestDouble(std::nan("")), std::invalid_argument);
    EXPECT_THROW((void)shortestDouble(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(NumberTextTest, FixedDecimalsRoundsExactValueTiesAway)
{
    struct Case { double value; int decimals; const char* text; };
    const Case cases[] = {
        {0.25, 1, "0.3"}, {2.25, 1, "2.3"}, {0.35, 1, "0.3"}, {40.5, 0, "41"}, {18.25, 1, "18.3"},
        {-0.25, 1, "-0.3"}, {-0.04, 1, "0.0"}, {9.995, 2, "9.99"}, {99.95, 1, "100.0"}, {1.45, 1, "1.4"},
        {0.0, 2, "0.00"}, {123.0, 0, "123"},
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
    EXPECT_THROW((void)roundHalfAway(1e300), std::invalid_argument);
}

TEST(NumberTextTest, ParsesFiniteNumbersOnly)
{
    EXPECT_EQ(parseFiniteDouble(" 200,5 ", {.commaAsDecimal = true}), 200.5);
    EXPECT_EQ(parseFiniteDouble("200,5"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("+7", {.allowPlus = true}), 7.0);
    EXPECT_EQ(parseFiniteDouble("+7"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("nan"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("inf"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("1e999"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble("1.5x"), std::nullopt);
    EXPECT_EQ(parseFiniteDouble(""), std::nullopt);
    EXPECT_EQ(parseInt64(" 42 "), 42);
    EXPECT_EQ(parseInt64("4.2"), std::nullopt);
}
