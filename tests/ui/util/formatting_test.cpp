/*
 * Pins the exact texts the formatting helpers give for dates, durations, depths, gradient factors,
 * stack times, dive modes and tanks. Most cases are tables of a whole number and its text, run
 * through expectTable. The date cases run under a foreign time zone and locale, to show that the
 * output depends on neither.
 */
#include "ui/util/formatting.h"

#include <QLocale>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_time_zone.h"

using namespace kb::ui;
using kb::model::DiveTank;
using kb::model::TankUsage;

namespace {

struct IntTextCase {
    std::int64_t in;
    const char* out;
};

// The array is taken by reference so that N is deduced and no length has to be passed. Results are
// compared as std::string, which prints readably when a row fails, and the trace names the input.
template <typename F, std::size_t N>
void expectTable(F f, const IntTextCase (&cases)[N])
{
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in));
        EXPECT_EQ(f(c.in).toStdString(), c.out);
    }
}

// Runs the body with another process time zone and default locale, so the
// date texts prove that neither leaks in.
class ForeignZoneAndLocale {
public:
    // German would give "Januar" where the tests want "January". The zone member is set before
    // this body runs and put back after the destructor's body.
    ForeignZoneAndLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    // This sets US English, not whatever default was there before.
    ~ForeignZoneAndLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

private:
    // This zone is 14 hours ahead of UTC, so a leak would turn 00:00 at the epoch into 14:00 on
    // the same day.
    kb::test::ScopedTimeZone m_zone{"Pacific/Kiritimati"};
};

} // namespace

TEST(FormattingTest, DatesReadInUtcWithEnglishNames)
{
    // The object needs a name: a temporary would restore zone and locale before the first check.
    ForeignZoneAndLocale foreign;
    EXPECT_EQ(formatDateTime(0).toStdString(), "1 Jan 1970 · 00:00");
    EXPECT_EQ(formatDateShort(0).toStdString(), "1 Jan");
    EXPECT_EQ(formatMonthYear(0).toStdString(), "January 1970");

    // 2026-11-09 07:05:59 UTC: seconds are dropped, not rounded.
    EXPECT_EQ(formatDateTime(1794207959).toStdString(), "9 Nov 2026 · 07:05");
    EXPECT_EQ(formatDateShort(1794207959).toStdString(), "9 Nov");
    EXPECT_EQ(formatMonthYear(1794207959).toStdString(), "November 2026");
    // 2024-02-29 23:59:59 UTC.
    EXPECT_EQ(formatDateTime(1709251199).toStdString(), "29 Feb 2024 · 23:59");
    // An hour before the epoch.
    EXPECT_EQ(formatDateTime(-3600).toStdString(), "31 Dec 1969 · 23:00");
    EXPECT_EQ(formatMonthYear(-3600).toStdString(), "December 1969");
}

TEST(FormattingTest, DatesOutsideTheCalendarRangeGiveEmptyText)
{
    EXPECT_EQ(formatDateTime(std::numeric_limits<std::int64_t>::max()), QString());
    EXPECT_EQ(formatDateShort(std::numeric_limits<std::int64_t>::min()), QString());
    // One past max / 1000 is the first number of seconds that no longer fits once it is turned
    // into milliseconds, so this catches an overflow in that step.
    EXPECT_EQ(formatMonthYear(std::numeric_limits<std::int64_t>::max() / 1000 + 1), QString());
}

TEST(FormattingTest, Duration)
{
    // Seconds are cut, not rounded: 5430 s is 90 min 30 s and reads "1h 30min". Hours do not roll
    // over into days, so 90060 s reads "25h 1min".
    const IntTextCase cases[] = {{0, "0min"},       {59, "0min"},       {60, "1min"},        {3599, "59min"},
                                 {3600, "1h 0min"}, {5430, "1h 30min"}, {90060, "25h 1min"}, {36000, "10h 0min"}};
    expectTable(formatDuration, cases);
}

TEST(FormattingTest, DepthRoundsTheExactValueHalvesUp)
{
    // Input is in millimetres, output in metres with one decimal. 18250 rounds to 18.3 and 18240
    // to 18.2; a negative half goes away from zero, to -18.3.
    const IntTextCase cases[] = {{18000, "18.0m"}, {0, "0.0m"},          {18250, "18.3m"},
                                 {18240, "18.2m"}, {123456, "123.5m"},   {50, "0.1m"},
                                 {49, "0.0m"},     {1234567, "1234.6m"}, {-18250, "-18.3m"}};
    expectTable(formatDepth, cases);
}

TEST(FormattingTest, GradientFactors)
{
    EXPECT_EQ(formatGf(30, 85).toStdString(), "GF 30/85");
    EXPECT_EQ(formatGf(100, 100).toStdString(), "GF 100/100");
    // One missing factor empties the whole text; no half pair is shown.
    EXPECT_EQ(formatGf(std::nullopt, 85), QString());
    EXPECT_EQ(formatGf(30, std::nullopt), QString());
    EXPECT_EQ(formatGf(std::nullopt, std::nullopt), QString());
}

TEST(FormattingTest, StackTimes)
{
    // The input is in seconds: 65 reads "1:05". Minutes do not carry into hours, so 3600 reads
    // "60:00".
    const IntTextCase usedCases[] = {{0, "0:00"},  {65, "1:05"},   {3600, "60:00"},
                                     {59, "0:59"}, {-30, "-0:30"}, {-65, "-1:05"}};
    expectTable(formatStackUsedMs, usedCases);
    // Here the text is hours and minutes with the seconds cut: 11040 is 3 * 3600 + 4 * 60 and
    // reads "3:04", while 3599 reads "0:59".
    const IntTextCase hmCases[] = {{0, "0:00"},     {3599, "0:59"}, {10800, "3:00"},
                                   {11040, "3:04"}, {59, "0:00"},   {-11040, "-3:04"}};
    expectTable(formatStackHm, hmCases);
    // The most negative time must not overflow while taking its magnitude.
    EXPECT_EQ(formatStackUsedMs(std::numeric_limits<std::int64_t>::min()).toStdString(), "-153722867280912930:08");
}

TEST(FormattingTest, DiveModeBadges)
{
    struct ModeCase {
        std::int64_t code;
        const char* label;
        QRgb colour;
    };
    // Negative and large codes, -1 and 99, must still give a label and a colour, those of OC.
    const ModeCase cases[] = {
        {0, "CC", 0xFF4FC3F7},  {5, "CC", 0xFF4FC3F7}, {1, "OC", 0xFFFF9800},  {6, "OC", 0xFFFF9800},
        {12, "OC", 0xFFFF9800}, {4, "SC", 0xFFAB47BC}, {2, "GA", 0xFF78909C},  {3, "GA", 0xFF78909C},
        {7, "FD", 0xFF26A69A},  {8, "OC", 0xFFFF9800}, {-1, "OC", 0xFFFF9800}, {99, "OC", 0xFFFF9800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(diveModeLabel(c.code).toStdString(), c.label);
        // rgba() includes the alpha byte, so the colour must be fully opaque as well.
        EXPECT_EQ(diveModeColor(c.code).rgba(), c.colour);
    }
}

TEST(FormattingTest, TankTraceLabels)
{
    DiveTank tank;
    // The slot stays 2 through the usage changes below, so it can be seen that the number appears
    // only when there is no usage.
    tank.slot = 2;
    tank.usage = TankUsage::none;
    EXPECT_EQ(tankTraceLabelFor(tank).toStdString(), "T2");
    tank.usage = TankUsage::sidemount;
    EXPECT_EQ(tankTraceLabelFor(tank).toStdString(), "BO");
    tank.usage = TankUsage::oxygen;
    EXPECT_EQ(tankTraceLabelFor(tank).toStdString(), "O2");
    tank.usage = TankUsage::diluent;
    EXPECT_EQ(tankTraceLabelFor(tank).toStdString(), "DIL");
    tank.usage = TankUsage::none;
    // Slot 0 reads "T0": the number is printed as it is, without adding one.
    tank.slot = 0;
    EXPECT_EQ(tankTraceLabelFor(tank).toStdString(), "T0");
}
