#include "util/civil_date.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct CivilDateCase {
    std::int64_t days;
    std::int64_t year;
    int month;
    int day;
    int weekday; // 0 Monday
};

// Edges where a hand-written calendar usually slips: the epoch and the day
// before it, leap days of a 400-year and of a plain leap year, the century
// that is not a leap year, the first day of the era, and years far outside
// what std::chrono can name.
constexpr CivilDateCase kCivilDateCases[] = {
    {0, 1970, 1, 1, 3},
    {-1, 1969, 12, 31, 2},
    {11016, 2000, 2, 29, 1},
    {11017, 2000, 3, 1, 2},
    {-25508, 1900, 3, 1, 3},
    {-25509, 1900, 2, 28, 2},
    {19782, 2024, 2, 29, 3},
    {-719468, 0, 3, 1, 2},
    {-719469, 0, 2, 29, 1},
    {2932896, 9999, 12, 31, 4},
    {36524000, 101969, 4, 26, 5},
};

TEST(CivilDateTest, DaysAndDatesRoundTripAcrossTheCalendarsEdges)
{
    for (const CivilDateCase& c : kCivilDateCases) {
        SCOPED_TRACE(c.days);
        const kb::util::CivilDate date = kb::util::civilFromDays(c.days);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(kb::util::weekdayFromDays(c.days), c.weekday);
        EXPECT_EQ(kb::util::daysFromCivil(c.year, c.month, c.day), c.days);
    }
    // Every day of four centuries on both sides of the epoch comes back.
    for (std::int64_t days = -146097 * 2; days <= 146097 * 2; ++days) {
        const kb::util::CivilDate date = kb::util::civilFromDays(days);
        ASSERT_EQ(kb::util::daysFromCivil(date.year, date.month, date.day), days);
    }
}

TEST(CivilDateTest, SecondsBeforeTheEpochBelongToTheDayBefore)
{
    EXPECT_EQ(kb::util::daysOfEpochSeconds(0), 0);
    EXPECT_EQ(kb::util::daysOfEpochSeconds(86399), 0);
    EXPECT_EQ(kb::util::daysOfEpochSeconds(86400), 1);
    EXPECT_EQ(kb::util::daysOfEpochSeconds(-1), -1);
    EXPECT_EQ(kb::util::daysOfEpochSeconds(-86400), -1);
    EXPECT_EQ(kb::util::daysOfEpochSeconds(-86401), -2);
    // The extremes of a stored time still have a date.
    const std::int64_t lowest = kb::util::daysOfEpochSeconds(std::numeric_limits<std::int64_t>::min());
    const std::int64_t highest = kb::util::daysOfEpochSeconds(std::numeric_limits<std::int64_t>::max());
    EXPECT_LT(kb::util::civilFromDays(lowest).year, -292'000'000'000LL);
    EXPECT_GT(kb::util::civilFromDays(highest).year, 292'000'000'000LL);
}

} // namespace
