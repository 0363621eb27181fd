/*
 * Pins down how folder names are recognised, how a start time is computed from a folder path, and
 * which byte strings count as UTF-8. The name checks look only at the shape of a name, not at
 * whether its date exists. The start time then carries days, months and hours that are out of
 * range over into the neighbouring ones, and a path of the wrong shape gives no value. The two
 * table tests put the row's name into the trace, so a failure tells which row it was.
 */
#include "sync/subsurface_git/format/repository_layout.h"

#include <gtest/gtest.h>

using namespace kb::subsurface;

TEST(RepositoryLayoutTest, FolderNames)
{
    EXPECT_TRUE(isFourDigit("2024"));
    EXPECT_FALSE(isFourDigit("24"));
    EXPECT_FALSE(isFourDigit("2024x"));
    EXPECT_TRUE(isTwoDigit("03"));
    EXPECT_FALSE(isTwoDigit("3"));
    EXPECT_TRUE(isDayFolderName("09-Sat-07=05=00"));
    // Day 99, weekday "xyz" and time 99=99=99 pass because only digits, letters and separators are
    // checked. The cases after it break that shape: a one-digit hour, a digit in the weekday, a
    // trailing character and colons for '='.
    EXPECT_TRUE(isDayFolderName("99-xyz-99=99=99"));
    EXPECT_FALSE(isDayFolderName("09-Sat-7=05=00"));
    EXPECT_FALSE(isDayFolderName("09-S4t-07=05=00"));
    EXPECT_FALSE(isDayFolderName("09-Sat-07=05=00x"));
    EXPECT_FALSE(isDayFolderName("09-Sat-07:05:00"));

    EXPECT_TRUE(isTripFolderName("08-Red Sea~5c1e2f0"));
    EXPECT_TRUE(isTripFolderName("08-Scapa"));
    // This name also begins with two digits and a dash, but a well-formed day folder is not taken
    // as a trip, which keeps the two kinds apart.
    EXPECT_FALSE(isTripFolderName("09-Sat-07=05=00"));
    EXPECT_FALSE(isTripFolderName("8-Scapa"));
    // The title before '~' may be empty.
    EXPECT_TRUE(isTripFolderName("08-~5c1e2f0"));
    EXPECT_TRUE(isTripDiveFolderName("2024-03-09-Sat-07=05=00"));
    // A dive inside a trip may leave out the year, or the year and the month, but each part that
    // is there needs its full width, as the one-digit month below shows.
    EXPECT_TRUE(isTripDiveFolderName("03-09-Sat-07=05=00"));
    EXPECT_TRUE(isTripDiveFolderName("09-Sat-07=05=00"));
    EXPECT_FALSE(isTripDiveFolderName("2024-3-09-Sat-07=05=00"));

    // "~hex" keeps two dives of one second apart, in a month or a trip.
    EXPECT_TRUE(isDiveFolderName("15-Sat-09=12=40"));
    EXPECT_TRUE(isDiveFolderName("15-Sat-09=12=40~7b21d0e"));
    // The suffix may be short and in upper case. It may not be empty, hold a letter beyond f, or
    // follow a dash instead of '~'.
    EXPECT_TRUE(isDiveFolderName("15-Sat-09=12=40~7B"));
    EXPECT_FALSE(isDiveFolderName("15-Sat-09=12=40~"));
    EXPECT_FALSE(isDiveFolderName("15-Sat-09=12=40~7g"));
    EXPECT_FALSE(isDiveFolderName("15-Sat-09=12=40-7b21d0e"));
    EXPECT_FALSE(isTripFolderName("15-Sat-09=12=40~7b21d0e"));
    // "trip" is not hexadecimal, so this is no dive suffix and the name counts as a trip, unlike
    // the one above it.
    EXPECT_TRUE(isTripFolderName("15-Sat-09=12=40~trip"));
    EXPECT_TRUE(isTripDiveFolderName("15-Sat-09=12=40~7b21d0e"));
    EXPECT_TRUE(isTripDiveFolderName("06-15-Sat-09=12=40~7b21d0e"));
    EXPECT_TRUE(isTripDiveFolderName("2019-06-15-Sat-09=12=40~7b21d0e"));
    EXPECT_FALSE(isTripDiveFolderName("2019-06-15-Sat-09=12=40~"));
}

TEST(RepositoryLayoutTest, StartTimesFromFolders)
{
    // The segments run from the outermost folder inwards. The start is in seconds since the Unix
    // epoch, negative before 1970, and nullopt marks a path that must be refused.
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::optional<std::int64_t> start;
    };
    // Expected values: 2024-01-01T00:00:00Z is 1704067200 (19723 days).
    const Case cases[] = {
        {"day_folder", {"2024", "03", "09-Sat-07=05=00"}, 1709967900},
        {"weekday_not_compared", {"2024", "03", "09-Mon-07=05=00"}, 1709967900},
        {"day_32_of_january", {"2024", "01", "32-Thu-00=00=00"}, 1706745600},
        {"february_38_leap_year", {"2024", "02", "38-Sat-07=05=00"}, 1709967900},
        {"month_00_is_december_before", {"2024", "00", "01-Fri-00=00=00"}, 1701388800},
        {"month_13_is_january_after", {"2023", "13", "01-Mon-00=00=00"}, 1704067200},
        {"hour_24", {"2024", "02", "29-Thu-24=00=00"}, 1709251200},
        {"day_00", {"2024", "03", "00-Thu-00=00=00"}, 1709164800},
        {"epoch", {"1970", "01", "01-Thu-00=00=00"}, 0},
        {"before_epoch", {"1969", "12", "31-Wed-23=59=59"}, -1},
        {"trip_full_date", {"2024", "03", "08-Red Sea~5c1e2f0", "2024-03-09-Sat-07=05=00"}, 1709967900},
        {"trip_month_day", {"2024", "03", "08-Red Sea~5c1e2f0", "03-09-Sat-07=05=00"}, 1709967900},
        {"trip_into_next_year", {"2024", "12", "28-Holidays", "2025-01-02-Thu-09=00=00"}, 1735808400},
        {"trip_day_only", {"2024", "03", "08-Red Sea", "09-Sat-07=05=00"}, 1709967900},
        {"trip_day_only_suffix", {"2019", "06", "14-Blue Hole~3a9f0c1", "15-Sat-09=12=40~7b21d0e"}, 1560589960},
        {"trip_full_date_suffix", {"2024", "03", "08-Red Sea", "2024-03-09-Sat-07=05=00~ab"}, 1709967900},
        {"trip_month_day_suffix", {"2024", "03", "08-Red Sea", "03-09-Sat-07=05=00~ab"}, 1709967900},
        {"day_folder_suffix", {"2019", "06", "15-Sat-09=12=40~7b21d0e"}, 1560589960},
        {"day_folder_bad_suffix", {"2019", "06", "15-Sat-09=12=40~zz"}, std::nullopt},
        {"trip_folder_not_a_trip", {"2024", "03", "09-Sat-07=05=00", "03-09-Sat-07=05=00"}, std::nullopt},
        {"two_segments", {"2024", "03"}, std::nullopt},
        {"bad_day_folder", {"2024", "03", "09-Sat-7=05=00"}, std::nullopt},
        {"month_not_a_number", {"2024", "x3", "09-Sat-07=05=00"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Day 32 of January 2024 is 31 days after 1704067200, so it gives 1706745600, the first of
        // February. A full date in a dive folder wins over the outer folders: below 2024/12,
        // "2025-01-02" starts in 2025. A bare day takes its year and month from them.
        EXPECT_EQ(startTimeFromFolderSegments(c.segments), c.start);
    }
}

TEST(RepositoryLayoutTest, Utf8Validation)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The rows sit on the borders of UTF-8: F4 8F BF BF is U+10FFFF, the last code point, and F4
    // 90 80 80 is one past it. C0 AF and E0 80 AF both spell the slash, 2F, in more bytes than it
    // needs, and ED A0 80 is the surrogate U+D800.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "notes \"x\"\n", true},
        {"two_three_four_bytes", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", true},
        {"max_code_point", "\xF4\x8F\xBF\xBF", true},
        {"lone_continuation", "\x80", false},
        {"truncated", "caf\xC3", false},
        {"overlong_slash", "\xC0\xAF", false},
        {"overlong_three", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above_max", "\xF4\x90\x80\x80", false},
        {"latin1", "caf\xE9", false},
        {"five_byte_lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
}
