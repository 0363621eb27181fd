// Proleptic Gregorian dates from day counts since 1970-01-01 and back, in
// 64-bit arithmetic so that any stored time has a date (std::chrono's year
// stops at +-32767). After H. Hinnant's civil_from_days and days_from_civil:
// years counted from March put the leap day last, and eras of 400 years
// (146097 days) make the arithmetic exact for negative days too.
#pragma once

#include <cstdint>

namespace kb::util {

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1; ///< 1..12
    int day = 1; ///< 1..31
};

/// Whole days before `seconds` since 1970-01-01 00:00:00 (rounded down, so
/// one second before the epoch is day -1).
[[nodiscard]] constexpr std::int64_t daysOfEpochSeconds(std::int64_t seconds) noexcept
{
    constexpr std::int64_t kSecondsPerDay = 86400;
    const std::int64_t days = seconds / kSecondsPerDay;
    return seconds % kSecondsPerDay < 0 ? days - 1 : days;
}

[[nodiscard]] constexpr CivilDate civilFromDays(std::int64_t days) noexcept
{
    const std::int64_t z = days + 719468; // days from 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

/// Days from 1970-01-01 to a date, month 1..12.
[[nodiscard]] constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

/// 0 for Monday .. 6 for Sunday (1970-01-01 was a Thursday).
[[nodiscard]] constexpr int weekdayFromDays(std::int64_t days) noexcept
{
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

} // namespace kb::util
