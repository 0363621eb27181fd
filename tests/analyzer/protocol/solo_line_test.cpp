#include "analyzer/protocol/solo_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using kb::analyzer::AnalyzerLocalTime;
using kb::analyzer::parseSoloLine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// One expected reading; `reading` false means the line gives none.
struct Case {
    std::string line;
    bool reading = true;
    double o2 = 0;
    double he = 0;
    std::optional<double> temperature;
    std::optional<double> pressure;
    std::optional<AnalyzerLocalTime> time;
};

Case none(std::string line)
{
    Case c;
    c.line = std::move(line);
    c.reading = false;
    return c;
}

Case gives(std::string line, double o2, double he, std::optional<double> temperature = std::nullopt,
           std::optional<double> pressure = std::nullopt, std::optional<AnalyzerLocalTime> time = std::nullopt)
{
    return {std::move(line), true, o2, he, temperature, pressure, time};
}

/// NaN equals NaN here: starred values must come out as NaN.
void expectSame(const std::optional<double>& actual, const std::optional<double>& expected, const std::string& what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (!expected)
        return;
    if (std::isnan(*expected))
        EXPECT_TRUE(std::isnan(*actual)) << what;
    else
        EXPECT_DOUBLE_EQ(*actual, *expected) << what;
}

} // namespace

TEST(SoloLineTest, ReadsTheLinesOfTheAnalyzer)
{
    const AnalyzerLocalTime demoTime{2024, 5, 1, 14, 3, 7};
    const std::vector<Case> cases = {
        // The demo source's line carries all five fields.
        gives("He 0.0 O2 20.9 % Ti 21.4 ~C 1013.2 hPa 2024/05/01 14:03:07", 20.9, 0.0, 21.4, 1013.2, demoTime),
        gives("O2 31.8", 31.8, 0),
        gives("o2 ***.* he 35.0", kNaN, 35.0),
        // A keyword whose next token is no value leaves the field to a later one.
        gives("O2 abc O2 21.0", 21.0, 0),
        // The first value wins.
        gives("O2 20.9 O2 32.0", 20.9, 0),
        // A pressure glued to its unit.
        gives("1013hPa O2 21", 21, 0, std::nullopt, 1013),
        // No 29 February in 2023: no time, but still a reading.
        gives("O2 21 2023/02/29 10:00:00", 21, 0),
        none("He 35.0"),
        none("O2"),
        // "hPa" as the first token has no value before it.
        gives("hPa 1013 O2 21", 21, 0),
        // Empty, blank and bare line ends.
        none(""),
        none("     "),
        none("\r\n\r\n"),
        // Keywords in any case; punctuation glued to a keyword hides it.
        gives("o2 21.5 HE 3 tI 20", 21.5, 3, 20.0),
        none("O2: 20.9"),
        none("O2=20.9"),
        // Signs are read; what a value at or below zero means is the caller's.
        gives("O2 -12.5", -12.5, 0),
        // A star anywhere makes NaN, not no reading.
        gives("O2 2*.9", kNaN, 0),
        gives("O2 *", kNaN, 0),
        // Two stars before hPa: both the temperature and the pressure are NaN.
        gives("O2 21 Ti ** hPa", 21, 0, kNaN, kNaN),
        gives("O2 21 Ti", 21, 0),
        // One-digit month, day and hour are fine; a one-digit minute is not.
        gives("O2 21 2024/5/1 9:03:07", 21, 0, std::nullopt, std::nullopt, AnalyzerLocalTime{2024, 5, 1, 9, 3, 7}),
        gives("O2 21 2024/5/1 9:3:07", 21, 0),
        gives("O2 21 2024/05/01 14:03:7", 21, 0),
        // Leap day, and days past the end of the month.
        gives("O2 21 2024/02/29 23:59:59", 21, 0, std::nullopt, std::nullopt,
              AnalyzerLocalTime{2024, 2, 29, 23, 59, 59}),
        gives("O2 21 2024/02/30 10:00:00", 21, 0),
        gives("O2 21 2024/04/31 10:00:00", 21, 0),
        gives("O2 21 2024/12/31 24:00:00", 21, 0),
        // A CR/LF run at the end goes; tabs and no-break spaces separate tokens.
        gives("O2\t21.0\xC2\xA0He 5\r\n", 21.0, 5),
        // Value tokens that are no number (left open: no reading, no throw).
        none("O2 -"),
        none("O2 1.2.3"),
        none("O2 --1"),
        none("O2 21 Ti ."),
        // ... but only where a keyword takes them.
        gives("O2 21 -- 1.2.3", 21, 0),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = parseSoloLine(c.line);
        ASSERT_EQ(r.has_value(), c.reading);
        if (!r)
            continue;
        expectSame(r->o2, c.o2, "O2");
        expectSame(r->he, c.he, "He");
        expectSame(r->gasTemperature, c.temperature, "temperature");
        expectSame(r->ambientPressure, c.pressure, "pressure");
        EXPECT_EQ(r->analyzerTime, c.time);
    }
}

TEST(SoloLineTest, ArbitraryBytesNeverThrow)
{
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk.push_back(static_cast<char>((i * 7919) % 256));
    for (std::size_t n = 0; n < junk.size(); n += 97)
        EXPECT_NO_THROW((void)parseSoloLine(std::string_view(junk).substr(0, n)));
    // A truncated multi-byte space at the very end.
    EXPECT_NO_THROW((void)parseSoloLine("O2 21 \xE2\x80"));
}
