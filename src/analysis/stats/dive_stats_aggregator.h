// The figures of the statistics screen: totals, record dives, dives per kind
// of diving and dive counts per year and month, computed in one pass over
// small per-dive records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kb::analysis {

/// One dive as the statistics need it.
struct StatsDiveInput {
    std::string id;
    std::int64_t startTime = 0; ///< epoch seconds, wall clock read as UTC
    std::int64_t durationSeconds = 0;
    std::int64_t maxDepthMm = 0;
    std::int64_t diveMode = 0; ///< the dive computer's dive-mode code
};

/// Figures of one dive that need its samples (cached by the caller).
struct DerivedStats {
    std::optional<double> minWaterTempC;
    std::optional<double> maxWaterTempC;
    std::int64_t timeInDecoSeconds = 0;
};

/// Millimetres or seconds for depth, time and deco records; degrees Celsius
/// for the temperature records.
using RecordValue = std::variant<std::int64_t, double>;

struct RecordStat {
    RecordValue value;
    std::int64_t startTime = 0;
    std::optional<std::string> siteName;

    bool operator==(const RecordStat&) const = default;
};

/// One kind of diving: dive modes that count together, with the code of the
/// mode that represents the group.
struct ModeTotal {
    std::string label;
    int rep = 0;
    std::int64_t count = 0;
    std::int64_t secs = 0;

    bool operator==(const ModeTotal&) const = default;
};

/// A year (no month; its months newest first) or a month of a year.
struct PeriodStat {
    std::int64_t year = 0;
    std::optional<int> month; ///< 1..12
    std::int64_t count = 0;
    std::vector<PeriodStat> months;

    bool operator==(const PeriodStat&) const = default;
};

struct StatsResult {
    std::int64_t diveCount = 0;
    std::int64_t totalSeconds = 0;
    std::optional<RecordStat> deepest;
    std::optional<RecordStat> longest;
    std::optional<RecordStat> mostDeco;
    std::optional<RecordStat> coldest;
    std::optional<RecordStat> warmest;
    std::vector<ModeTotal> modeTotals; ///< most dives first
    std::vector<PeriodStat> years; ///< newest first
};

using DerivedStatsById = std::unordered_map<std::string, DerivedStats>;
using SiteNameById = std::unordered_map<std::string, std::string>;

class DiveStatsAggregator {
public:
    /// Aggregates `dives` in the given order: on equal records the earlier
    /// dive wins. A dive missing from `derived` has no temperatures and no
    /// deco; a record dive missing from `siteNames` has no site name. Sums
    /// that would pass the int64 range stay at its limit.
    [[nodiscard]] static StatsResult aggregate(std::span<const StatsDiveInput> dives, const DerivedStatsById& derived,
                                               const SiteNameById& siteNames);
};

} // namespace kb::analysis
