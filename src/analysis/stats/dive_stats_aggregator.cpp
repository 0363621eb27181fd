/*
 * Turns a list of dives into totals, records, counts per kind of diving and counts per year and
 * month. One loop feeds all of them: each dive is offered to the record candidates, added to its
 * mode group and counted in a per-year table of months. Only after the loop are the groups sorted,
 * the table unrolled from newest to oldest, and the winning candidates turned into records with
 * their site names. Nothing is kept between calls.
 */
#include "analysis/stats/dive_stats_aggregator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "data/models/dive_enums.h"
#include "util/civil_date.h"

namespace kb::analysis {

namespace {

struct ModeGroup {
    const char* label;
    int rep;
};

// Several mode codes share one group, and aggregate() finds a group by rep, not by label, so cases
// that belong together must return the same rep. The modes that break out of the switch fall to
// open circuit.
ModeGroup modeGroupOf(std::int64_t code)
{
    using model::DiveMode;
    switch (model::diveModeFromValue(code)) {
    case DiveMode::cc:
    case DiveMode::cc2:
        return {"Closed circuit", 0};
    case DiveMode::gauge:
    case DiveMode::ppo2:
        return {"Gauge", 2};
    case DiveMode::sc:
        return {"Semi-closed", 4};
    case DiveMode::freedive:
        return {"Freedive", 7};
    case DiveMode::ocTec:
    case DiveMode::ocRec:
    case DiveMode::avelo:
        break;
    }
    return {"Open circuit", 1};
}

std::int64_t addSaturating(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

struct YearMonth {
    std::int64_t year = 0;
    int month = 1;
};

// Year and month of a start time, for any int64 value.
YearMonth civilFromEpochSeconds(std::int64_t seconds)
{
    const util::CivilDate date = util::civilFromDays(util::daysOfEpochSeconds(seconds));
    return {date.year, date.month};
}

// The best dive so far for one record, with the figure it won with.
template <typename T>
struct Candidate {
    // Points into the caller's span, so a candidate must not outlive the aggregate() call;
    // recordOf copies out what the result needs.
    const StatsDiveInput* dive = nullptr;
    T value{};

    template <typename Better>
    void offer(const StatsDiveInput& d, T v, Better better)
    {
        // The first dive offered wins without a comparison, since value holds no real figure yet.
        // Afterwards the strict greater or less leaves a tie with the dive that came earlier.
        if (dive == nullptr || better(v, value)) {
            dive = &d;
            value = v;
        }
    }
};

template <typename T>
std::optional<RecordStat> recordOf(const Candidate<T>& c, const SiteNameById& siteNames)
{
    if (c.dive == nullptr)
        return std::nullopt;
    // The variant takes its alternative from T: int64 for depth, time and deco, double for
    // temperatures.
    RecordStat record{RecordValue{c.value}, c.dive->startTime, std::nullopt};
    if (const auto it = siteNames.find(c.dive->id); it != siteNames.end())
        record.siteName = it->second;
    return record;
}

} // namespace

StatsResult DiveStatsAggregator::aggregate(std::span<const StatsDiveInput> dives, const DerivedStatsById& derived,
                                           const SiteNameById& siteNames)
{
    StatsResult result;
    result.diveCount = static_cast<std::int64_t>(dives.size());

    Candidate<std::int64_t> deepest;
    Candidate<std::int64_t> longest;
    Candidate<std::int64_t> mostDeco;
    Candidate<double> coldest;
    Candidate<double> warmest;
    const auto greater = [](auto a, auto b) { return a > b; };
    const auto less = [](auto a, auto b) { return a < b; };

    // Months 1..12 at index 0..11 of each year.
    std::map<std::int64_t, std::array<std::int64_t, 12>> perYear;

    for (const StatsDiveInput& dive : dives) {
        result.totalSeconds = addSaturating(result.totalSeconds, dive.durationSeconds);

        deepest.offer(dive, dive.maxDepthMm, greater);
        longest.offer(dive, dive.durationSeconds, greater);
        if (const auto it = derived.find(dive.id); it != derived.end()) {
            const DerivedStats& d = it->second;
            // Without this test the first dive with no deco would become the deco record at 0
            // seconds. Depth and duration have no such test, so any non-empty list yields a
            // deepest and a longest dive.
            if (d.timeInDecoSeconds > 0)
                mostDeco.offer(dive, d.timeInDecoSeconds, greater);
            // A NaN would win the first comparison and then never lose.
            if (d.minWaterTempC && std::isfinite(*d.minWaterTempC))
                coldest.offer(dive, *d.minWaterTempC, less);
            if (d.maxWaterTempC && std::isfinite(*d.maxWaterTempC))
                warmest.offer(dive, *d.maxWaterTempC, greater);
        }

        const ModeGroup group = modeGroupOf(dive.diveMode);
        auto total = std::find_if(result.modeTotals.begin(), result.modeTotals.end(),
                                  [&](const ModeTotal& t) { return t.rep == group.rep; });
        // insert may reallocate the vector, so the iterator it returns replaces the old one before
        // the counters below use it.
        if (total == result.modeTotals.end())
            total = result.modeTotals.insert(result.modeTotals.end(), ModeTotal{group.label, group.rep, 0, 0});
        ++total->count;
        total->secs = addSaturating(total->secs, dive.durationSeconds);

        const YearMonth date = civilFromEpochSeconds(dive.startTime);
        // A year seen for the first time gets an array of twelve zeros from operator[]. The index
        // relies on months being 1 to 12.
        ++perYear[date.year][static_cast<std::size_t>(date.month - 1)];
    }

    // Being stable, the sort leaves groups with equal counts in the order their first dives
    // appeared.
    std::stable_sort(result.modeTotals.begin(), result.modeTotals.end(),
                     [](const ModeTotal& a, const ModeTotal& b) { return a.count > b.count; });

    // The map is ordered by year, so walking it backwards gives the newest first. Months without
    // dives are left out, and a year's count is the sum of the months kept: 3 in May and 2 in
    // March give 5.
    for (auto it = perYear.rbegin(); it != perYear.rend(); ++it) {
        PeriodStat year{it->first, std::nullopt, 0, {}};
        for (int month = 12; month >= 1; --month) {
            const std::int64_t count = it->second[static_cast<std::size_t>(month - 1)];
            if (count == 0)
                continue;
            year.count += count;
            year.months.push_back(PeriodStat{it->first, month, count, {}});
        }
        result.years.push_back(std::move(year));
    }

    result.deepest = recordOf(deepest, siteNames);
    result.longest = recordOf(longest, siteNames);
    result.mostDeco = recordOf(mostDeco, siteNames);
    result.coldest = recordOf(coldest, siteNames);
    result.warmest = recordOf(warmest, siteNames);
    return result;
}

} // namespace kb::analysis
