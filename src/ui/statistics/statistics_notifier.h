// The state behind the statistics screen: every live dive as a small record,
// the site names and the per-dive figures that need the samples (water
// temperature range, time in deco). Those figures are costly, so they are
// kept in the app database's cache under the parser version they were
// computed for, and a dive is decoded again only when its version changes.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/stats/dive_stats_aggregator.h"
#include "ui/statistics/stats_dive_source.h"

namespace kb::db {
class DiveDao;
class DiveAnnotationsDao;
class DiveDerivedStatsDao;
} // namespace kb::db

namespace kb::ui {

enum class StatsScopeKind { total, year, month };

/// The period a result is asked for. The total scope carries year 0 and
/// month 0; a year scope carries month 0.
struct StatsScope {
    StatsScopeKind kind = StatsScopeKind::total;
    int year = 0;
    int month = 0; ///< 1..12 for a month scope

    [[nodiscard]] static StatsScope total() { return {}; }
    [[nodiscard]] static StatsScope ofYear(int year) { return {StatsScopeKind::year, year, 0}; }
    [[nodiscard]] static StatsScope ofMonth(int year, int month) { return {StatsScopeKind::month, year, month}; }

    bool operator==(const StatsScope&) const = default;
};

class StatisticsNotifier : public QObject {
    Q_OBJECT
public:
    /// The parser version a dive counts under when the source knows none.
    static constexpr std::int64_t kDefaultParserVersion = 1;

    /// The dive list, the site names and the samples of the dives whose
    /// figures are computed are read on worker threads, one call at a time
    /// (the source must allow that), and the overall result is built on one;
    /// the cache is read and written on the calling thread.
    StatisticsNotifier(std::shared_ptr<StatsDiveSource> source, db::DiveDerivedStatsDao& derivedStats,
                       QObject* parent = nullptr);
    ~StatisticsNotifier() override;

    /// A notifier over the stores; nothing is loaded yet.
    [[nodiscard]] static std::unique_ptr<StatisticsNotifier>
    fromDaos(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveDerivedStatsDao& derivedStats);

    /// Reads the dives, takes each dive's figures from the cache or computes
    /// them and builds the overall result. Missing figures are computed on a
    /// worker a batch of dives at a time, so a first load over a long log
    /// never holds the window; each batch's new figures are written in one
    /// transaction as it comes back, and progress is notified after it.
    ///
    /// Never throws. A dive whose samples cannot be decoded counts without
    /// temperatures and deco and is not cached. Any other failure ends the
    /// load: it is written as the debug line "Statistics load failed:
    /// <error>", the loading flag stays set, nothing is notified and the
    /// earlier state stays (figures of batches finished before the failure
    /// stay cached). A notifier destroyed while its load is suspended is not
    /// touched again, and the batch then under way is not written.
    QCoro::Task<> load();

    /// The result of a scope: the overall one for the total scope (the empty
    /// result before the first load), otherwise the dives whose start, read
    /// as a UTC date, falls in the year (and month), aggregated anew.
    [[nodiscard]] analysis::StatsResult resultForScope(const StatsScope& scope) const;

    [[nodiscard]] bool loading() const { return m_loading; }
    /// While a load computes figures: how many dives need them and for how
    /// many they are done. None otherwise (a load served from the cache
    /// has none).
    struct Progress {
        std::int64_t done = 0;
        std::int64_t total = 0;
    };
    [[nodiscard]] const std::optional<Progress>& progress() const { return m_progress; }
    [[nodiscard]] const std::optional<analysis::StatsResult>& result() const { return m_result; }

    /// No notification after this.
    void dispose() { m_disposed = true; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    void notify();

    // Shared with a worker that may still be reading when the notifier goes.
    std::shared_ptr<StatsDiveSource> m_source;
    db::DiveDerivedStatsDao& m_derivedStats;
    bool m_loading = false;
    std::optional<Progress> m_progress;
    std::optional<analysis::StatsResult> m_result;
    std::vector<analysis::StatsDiveInput> m_inputs;
    analysis::DerivedStatsById m_derived;
    analysis::SiteNameById m_siteNames;
    bool m_disposed = false;
};

} // namespace kb::ui
