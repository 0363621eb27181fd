#include "ui/statistics/statistics_notifier.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <unordered_map>
#include <stdexcept>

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

// Fills `shared` rather than returning the list: a future's result is copied
// out on the awaiting thread, and over a long log that copy alone would hold
// the window.
void readDiveListInto(const std::shared_ptr<StatsDiveSource>& source, const std::shared_ptr<DiveList>& shared)
{
    DiveList& list = *shared;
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
}

// The figures of one dive from its samples; none when its samples cannot be
// decoded (the dive then goes uncached). Runs on a worker.
std::optional<DerivedStats> computeStatsFigures(StatsDiveSource& source, const std::string& diveId)
{
    std::optional<model::SampleSet> samples;
    try {
        samples = source.loadSamples(diveId);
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

// The figures of a batch of dives, computed off the UI thread; as with the
// dive list, a failure that ends the load travels back as text.
struct StatsFigureBatch {
    std::vector<std::optional<DerivedStats>> figures;
    std::optional<std::string> error;
};

StatsFigureBatch computeStatsFigureBatch(const std::shared_ptr<StatsDiveSource>& source,
                                         const std::vector<std::string>& diveIds)
{
    StatsFigureBatch batch;
    try {
        batch.figures.reserve(diveIds.size());
        for (const std::string& id : diveIds)
            batch.figures.push_back(computeStatsFigures(*source, id));
    } catch (const std::exception& e) {
        batch.error = e.what();
    } catch (...) {
        batch.error = "unknown error";
    }
    return batch;
}

// What the overall result is built from, and the result, moved to a worker
// and back.
struct StatsAggregation {
    std::vector<StatsDiveInput> inputs;
    analysis::DerivedStatsById derived;
    StatsSiteNames names;
    analysis::SiteNameById siteNames;
    StatsResult result;
};

void aggregateStatsJob(const std::shared_ptr<StatsAggregation>& shared)
{
    StatsAggregation& job = *shared;
    job.siteNames.reserve(job.names.size());
    for (auto& [id, name] : job.names) {
        if (name)
            job.siteNames.emplace(id, std::move(*name));
    }
    job.names.clear();
    job.result = analysis::DiveStatsAggregator::aggregate(job.inputs, job.derived, job.siteNames);
}

// Dives per batch: a batch of ordinary dives takes a few tens of
// milliseconds on the worker, so progress moves several times a second
// while the hand-overs between threads stay negligible.
constexpr std::size_t kStatsDivesPerBatch = 64;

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

QCoro::Task<> StatisticsNotifier::load()
{
    // The frame outlives the notifier when the screen closes mid-load: after
    // every suspension the guard is checked before a member is touched.
    QPointer<StatisticsNotifier> self(this);
    try {
        m_loading = true;
        notify();

        auto read = std::make_shared<DiveList>();
        QFuture<void> reading = QtConcurrent::run(readDiveListInto, m_source, read);
        co_await reading;
        if (!self)
            co_return;
        DiveList& list = *read;
        if (list.error)
            throw std::runtime_error(*list.error);
        std::vector<StatsDiveInput> inputs = std::move(list.inputs);
        StatsSiteNames names = std::move(list.names);
        // Every cached row in one statement: the figures of nearly every
        // dive are wanted, and a statement per few hundred ids costs more.
        const std::unordered_map<std::string, db::CachedDerivedStats> cached = m_derivedStats.getAll();

        analysis::DerivedStatsById derived;
        derived.reserve(inputs.size());
        std::vector<db::DerivedStatsEntry> missing; // figures still to compute
        for (const StatsDiveInput& input : inputs) {
            const std::int64_t wanted = m_source->parserVersion(input.id).value_or(kDefaultParserVersion);
            const auto hit = cached.find(input.id);
            if (hit != cached.end() && hit->second.parserVersion == wanted) {
                derived.emplace(input.id, hit->second.stats);
                continue;
            }
            missing.push_back(db::DerivedStatsEntry{input.id, wanted, DerivedStats{}});
        }

        // The costly part, every missing dive's samples decoded, runs on a
        // worker a batch at a time. Each batch's figures are stored as it
        // comes back: one write of a whole long log would hold the window
        // as long as a batch of decoding, and a screen closed halfway keeps
        // what was done for the next opening.
        if (!missing.empty()) {
            m_progress = Progress{0, static_cast<std::int64_t>(missing.size())};
            notify();
        }
        for (std::size_t start = 0; start < missing.size(); start += kStatsDivesPerBatch) {
            const std::size_t end = std::min(missing.size(), start + kStatsDivesPerBatch);
            std::vector<std::string> batchIds;
            batchIds.reserve(end - start);
            for (std::size_t i = start; i < end; ++i)
                batchIds.push_back(missing[i].diveId);
            StatsFigureBatch batch =
                co_await QtConcurrent::run(computeStatsFigureBatch, m_source, std::move(batchIds));
            if (!self)
                co_return;
            if (batch.error)
                throw std::runtime_error(*batch.error);
            std::vector<db::DerivedStatsEntry> fresh;
            fresh.reserve(end - start);
            for (std::size_t i = start; i < end; ++i) {
                const std::optional<DerivedStats>& figures = batch.figures[i - start];
                derived.emplace(missing[i].diveId, figures.value_or(DerivedStats{}));
                if (figures) {
                    fresh.push_back(std::move(missing[i]));
                    fresh.back().stats = *figures;
                }
            }
            if (!fresh.empty())
                m_derivedStats.upsertAll(fresh);
            m_progress = Progress{static_cast<std::int64_t>(end), static_cast<std::int64_t>(missing.size())};
            notify();
        }

        // The overall result of a long log takes a while too: it is built on
        // a worker from what this frame hands over, and taken back whole.
        auto job = std::make_shared<StatsAggregation>();
        job->inputs = std::move(inputs);
        job->derived = std::move(derived);
        job->names = std::move(names);
        // A named future: g++ 12 can destroy a capturing closure that is a
        // temporary of the co_await expression twice.
        QFuture<void> aggregated = QtConcurrent::run(aggregateStatsJob, job);
        co_await aggregated;
        if (!self)
            co_return;
        m_inputs = std::move(job->inputs);
        m_derived = std::move(job->derived);
        m_siteNames = std::move(job->siteNames);
        m_result = std::move(job->result);
        m_loading = false;
        m_progress.reset();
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
