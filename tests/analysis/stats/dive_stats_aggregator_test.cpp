/*
 * Checks the summary built from a list of dives: totals, record dives, time per kind of diving,
 * and counts per year and month. Each dive carries its own start, duration, depth and mode, while
 * temperatures, deco time and site names come from two maps looked up by dive id. A dive missing
 * from a map still counts in the totals and simply lacks those figures.
 */
#include "analysis/stats/dive_stats_aggregator.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace kb::analysis;

namespace {

// Epoch seconds of UTC calendar readings, computed apart from this code.
constexpr std::int64_t k2023Dec31At2330 = 1704065400;
// Half an hour after the reading above, so the two fall in different years by UTC; a local time
// zone could put them in the same one.
constexpr std::int64_t k2024Jan01At0000 = 1704067200;
constexpr std::int64_t k2023Mar10 = 1678438800;
constexpr std::int64_t k2023May02 = 1683036000;
constexpr std::int64_t k2024Jan20 = 1705737600;
// One minute before the epoch. Division that rounds towards zero would place it on 1 January 1970,
// so the day has to be rounded down.
constexpr std::int64_t k1969Dec31At2359 = -60;

// The defaults describe a one-hour open circuit dive to 30 m, so a test names just the values it
// is about.
StatsDiveInput dive(const char* id, std::int64_t start, std::int64_t duration = 3600, std::int64_t depthMm = 30000,
                    std::int64_t mode = 6)
{
    return {id, start, duration, depthMm, mode};
}

StatsResult aggregate(const std::vector<StatsDiveInput>& dives, const DerivedStatsById& derived = {},
                      const SiteNameById& sites = {})
{
    return DiveStatsAggregator::aggregate(dives, derived, sites);
}

// A month entry has no children of its own; a year entry leaves the month empty and lists its
// months instead.
PeriodStat month(std::int64_t year, int m, std::int64_t count) { return {year, m, count, {}}; }

} // namespace

TEST(DiveStatsAggregatorTest, NoDivesGiveTheEmptyResult)
{
    const auto r = aggregate({});
    EXPECT_EQ(r.diveCount, 0);
    EXPECT_EQ(r.totalSeconds, 0);
    EXPECT_FALSE(r.deepest || r.longest || r.mostDeco || r.coldest || r.warmest);
    EXPECT_TRUE(r.modeTotals.empty());
    EXPECT_TRUE(r.years.empty());
}

TEST(DiveStatsAggregatorTest, RecordsTakeTheFirstOfEqualDivesAndTheirSites)
{
    const std::vector<StatsDiveInput> dives = {
        dive("a", 100, 3000, 45000),
        dive("b", 200, 4200, 45000),
        dive("c", 300, 4200, 20000),
        dive("d", 400, 600, 10000),
    };
    // The figures are lowest temperature, highest temperature and deco seconds. Dives c and d are
    // equal in all three, which sets up the ties.
    const DerivedStatsById derived = {
        {"a", {8.5, 14.0, 0}},
        {"b", {std::nullopt, std::nullopt, 900}},
        {"c", {6.25, 21.5, 1200}},
        {"d", {6.25, 21.5, 1200}},
    };
    const SiteNameById sites = {{"a", "Blue Hole"}, {"c", "Wreck of the Ammonia"}, {"z", "unused"}};

    const auto r = aggregate(dives, derived, sites);
    EXPECT_EQ(r.diveCount, 4);
    EXPECT_EQ(r.totalSeconds, 3000 + 4200 + 4200 + 600);
    // Dives a and b share 45000 mm; a comes first in the list and keeps the record.
    EXPECT_EQ(r.deepest, (RecordStat{std::int64_t{45000}, 100, "Blue Hole"}));
    // Dive b ties with c at 4200 s and wins by order. It has no entry among the sites, so the
    // record has no name.
    EXPECT_EQ(r.longest, (RecordStat{std::int64_t{4200}, 200, std::nullopt}));
    EXPECT_EQ(r.mostDeco, (RecordStat{std::int64_t{1200}, 300, "Wreck of the Ammonia"}));
    EXPECT_EQ(r.coldest, (RecordStat{6.25, 300, "Wreck of the Ammonia"}));
    EXPECT_EQ(r.warmest, (RecordStat{21.5, 300, "Wreck of the Ammonia"}));
}

TEST(DiveStatsAggregatorTest, DivesWithoutDerivedFiguresHaveNoDecoOrTemperature)
{
    // An empty entry and an entry with zero deco seconds both leave the deco record unset: zero is
    // no record.
    const DerivedStatsById noDeco = {{"a", {}}, {"b", {std::nullopt, std::nullopt, 0}}};
    const auto r = aggregate({dive("a", 100), dive("b", 200)}, noDeco);
    EXPECT_TRUE(r.deepest && r.longest);
    EXPECT_FALSE(r.mostDeco);
    EXPECT_FALSE(r.coldest);
    EXPECT_FALSE(r.warmest);
    EXPECT_FALSE(aggregate({dive("a", 100)}).mostDeco);

    // A NaN in the cache is no temperature: it must not hold the record.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN dive comes first on purpose. Comparisons with NaN are false, so once taken as the
    // record it would never be replaced.
    const DerivedStatsById withNan = {{"a", {nan, nan, 0}}, {"b", {4.0, 9.0, 0}}};
    const auto n = aggregate({dive("a", 100), dive("b", 200)}, withNan);
    EXPECT_EQ(n.coldest, (RecordStat{4.0, 200, std::nullopt}));
    EXPECT_EQ(n.warmest, (RecordStat{9.0, 200, std::nullopt}));
}

TEST(DiveStatsAggregatorTest, ModesGroupByKindMostDivesFirst)
{
    // Codes: cc 0, ocTec 1, gauge 2, ppo2 3, sc 4, cc2 5, ocRec 6, freedive 7, avelo 12; 9 is unknown.
    const auto freedive =
        aggregate({dive("f", 1, 120, 1000, 7), dive("o1", 2, 3000, 1000, 6), dive("o2", 3, 2400, 1000, 6)});
    // Both dives have mode 6, but the group is reported under code 1, the one that stands for open
    // circuit.
    EXPECT_EQ(freedive.modeTotals, (std::vector<ModeTotal>{{"Open circuit", 1, 2, 5400}, {"Freedive", 7, 1, 120}}));

    // Modes 1, 12 and the unknown 9 fall under open circuit, 2 and 3 under gauge, 0 and 5 under
    // closed circuit. The durations are distinct tens, so a dive put in the wrong group changes a
    // sum.
    const auto mixed =
        aggregate({dive("a", 1, 10, 1, 3), dive("b", 2, 20, 1, 5), dive("c", 3, 30, 1, 0), dive("d", 4, 40, 1, 4),
                   dive("e", 5, 50, 1, 12), dive("f", 6, 60, 1, 9), dive("g", 7, 70, 1, 2), dive("h", 8, 80, 1, 1)});
    EXPECT_EQ(mixed.modeTotals,
              (std::vector<ModeTotal>{{"Open circuit", 1, 3, 50 + 60 + 80},
                                      {"Gauge", 2, 2, 10 + 70},
                                      {"Closed circuit", 0, 2, 20 + 30},
                                      {"Semi-closed", 4, 1, 40}}));
}

TEST(DiveStatsAggregatorTest, CountsPerUtcYearAndMonthNewestFirst)
{
    // The input is out of order, so the descending years and months have to come from the
    // aggregator. The two May dives are a day apart and share one month entry.
    const auto r = aggregate({dive("mar", k2023Mar10), dive("dec", k2023Dec31At2330), dive("jan", k2024Jan20),
                              dive("may", k2023May02), dive("new", k2024Jan01At0000), dive("old", k1969Dec31At2359),
                              dive("may2", k2023May02 + 86400)});
    const std::vector<PeriodStat> expected = {
        {2024, std::nullopt, 2, {month(2024, 1, 2)}},
        {2023, std::nullopt, 4, {month(2023, 12, 1), month(2023, 5, 2), month(2023, 3, 1)}},
        {1969, std::nullopt, 1, {month(1969, 12, 1)}},
    };
    EXPECT_EQ(r.years, expected);
}

TEST(DiveStatsAggregatorTest, TotalsStopAtTheInt64Limit)
{
    const auto max = std::numeric_limits<std::int64_t>::max();
    // Adding 10 to the maximum would overflow a signed integer, which is undefined in C++. The
    // grand total and the mode's total both have to stop at the limit.
    const auto r = aggregate({dive("a", 0, max), dive("b", 0, 10)});
    EXPECT_EQ(r.totalSeconds, max);
    EXPECT_EQ(r.modeTotals.at(0).secs, max);
}
