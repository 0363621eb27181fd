#include "ui/statistics/statistics_notifier.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>

#include "analysis/stats/sample_series_stats.h"
#include "data/db/dao/dive_derived_stats_dao.h"
#include "data/db/database_error.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/sample_codec/column_packer.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using analysis::DerivedStats;
using analysis::StatsDiveInput;
using analysis::StatsResult;

struct CivilMonth {
    int year = 0;
    unsigned month = 0;
};

// The calendar year and month of an epoch-seconds start read as UTC: the
// dive computer's wall clock, never shifted into the machine's time zone.
CivilMonth utcMonthOf(std::int64_t epochSeconds)
{
    using namespace std::chrono;
    const sys_days day = floor<days>(sys_seconds(seconds(epochSeconds)));
    const year_month_day ymd(day);
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())};
}

// The dive list and the site names, read off the UI thread: over a long log
// the list alone takes far longer than one frame. A failure travels back as
// text, since only the awaiting side may end the load.
struct DiveList {
    std::vector<StatsDiveInput> inputs;
    std::vector<std::string> ids;
    StatsSiteNames names;
    std::optional<std::string> error;
};

DiveList readDiveList(const std::shared_ptr<StatsDiveSource>& source)
{
    DiveList list;
    try {
        list.inputs = source->loadDiveInputs();
        list.ids.reserve(list.inputs.size());
        for (const StatsDiveInput& input : list.inputs)
            list.ids.push_back(input.id);
        list.names = source->loadSiteNames(list.ids);
    } catch (const std::exception& e) {
        list.error = e.what();
    } catch (...) {
        list.error = "unknown error";
    }
    return list;
}

} // namespace

StatisticsNotifier::StatisticsNotifier(std::shared_ptr<StatsDiveSource> source, db::DiveDerivedStatsDao& derivedStats,
                                       QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_derivedStats(derivedStats)
{
}

StatisticsNotifier::~StatisticsNotifier() = default;

std::unique_ptr<StatisticsNotifier> StatisticsNotifier::fromDaos(db::DiveDao& dives,
                                                                 db::DiveAnnotationsDao& annotations,
                                                                 db::DiveDerivedStatsDao& derivedStats)
{
    return std::make_unique<StatisticsNotifier>(std::make_unique<DaoStatsDiveSource>(dives, annotations), derivedStats);
}

void StatisticsNotifier::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

std::optional<DerivedStats> StatisticsNotifier::compute(const std::string& diveId)
{
    std::optional<model::SampleSet> samples;
    try {
        samples = m_source->loadSamples(diveId);
    } catch (const SampleCodecError& e) {
        util::debugLog("Statistics: samples of " + diveId + " unreadable: " + e.what());
        return std::nullopt;
    } catch (const db::SyncFormatError& e) {
        util::debugLog("Statistics: samples of " + diveId + " unreadable: " + e.what());
        return std::nullopt;
    } catch (const db::ColumnTypeError& e) {
        util::debugLog("Statistics: samples of " + diveId + " unreadable: " + e.what());
        return std::nullopt;
    }
    if (!samples)
        return DerivedStats{};
    DerivedStats figures;
    if (const auto range = analysis::minAvgMax(samples->temperature, samples->sampleCount)) {
        figures.minWaterTempC = range->min;
        figures.maxWaterTempC = range->max;
    }
    figures.timeInDecoSeconds =
        analysis::totalTimeInDecoSeconds(samples->decoDepth, samples->sampleCount, samples->sampleIntervalMs);
    return figures;
}

QCoro::Task<> StatisticsNotifier::load()
{
    // The frame outlives the notifier when the screen closes mid-load: after
    // every suspension the guard is checked before a member is touched.
    QPointer<StatisticsNotifier> self(this);
    try {
        m_loading = true;
        notify();

        DiveList list = co_await QtConcurrent::run(readDiveList, m_source);
        if (!self)
            co_return;
        if (list.error)
            throw std::runtime_error(*list.error);
        std::vector<StatsDiveInput> inputs = std::move(list.inputs);
        const std::vector<std::string> ids = std::move(list.ids);
        StatsSiteNames names = std::move(list.names);
        std::map<std::string, db::CachedDerivedStats> cached = m_derivedStats.getByIds(ids);

        analysis::DerivedStatsById derived;
        derived.reserve(inputs.size());
        std::vector<db::DerivedStatsEntry> fresh;
        for (const StatsDiveInput& input : inputs) {
            const std::int64_t wanted = m_source->parserVersion(input.id).value_or(kDefaultParserVersion);
            const auto hit = cached.find(input.id);
            if (hit != cached.end() && hit->second.parserVersion == wanted) {
                derived[input.id] = hit->second.stats;
                continue;
            }
            const std::optional<DerivedStats> figures = compute(input.id);
            if (figures) {
                derived[input.id] = *figures;
                fresh.push_back(db::DerivedStatsEntry{input.id, wanted, *figures});
            } else {
                derived[input.id] = DerivedStats{};
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self)
                co_return;
        }

        if (!fresh.empty())
            m_derivedStats.upsertAll(fresh);

        analysis::SiteNameById siteNames;
        siteNames.reserve(names.size());
        for (auto& [id, name] : names) {
            if (name)
                siteNames.emplace(id, std::move(*name));
        }
        StatsResult result = analysis::DiveStatsAggregator::aggregate(inputs, derived, siteNames);
        m_inputs = std::move(inputs);
        m_derived = std::move(derived);
        m_siteNames = std::move(siteNames);
        m_result = std::move(result);
        m_loading = false;
        notify();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Statistics load failed: ") + e.what());
    } catch (...) {
        util::debugLog("Statistics load failed: unknown error");
    }
}

StatsResult StatisticsNotifier::resultForScope(const StatsScope& scope) const
{
    if (scope.kind == StatsScopeKind::total)
        return m_result.value_or(StatsResult{});
    std::vector<StatsDiveInput> picked;
    for (const StatsDiveInput& input : m_inputs) {
        const CivilMonth when = utcMonthOf(input.startTime);
        if (when.year != scope.year)
            continue;
        if (scope.kind == StatsScopeKind::month && when.month != static_cast<unsigned>(scope.month))
            continue;
        picked.push_back(input);
    }
    return analysis::DiveStatsAggregator::aggregate(picked, m_derived, m_siteNames);
}

} // namespace kb::ui
