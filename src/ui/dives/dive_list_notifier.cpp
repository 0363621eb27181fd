#include "ui/dives/dive_list_notifier.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/merged_dive.h"
#include "data/db/sync/sync_watch.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

struct LoadResult {
    std::shared_ptr<DiveListSnapshot> snapshot;
    std::optional<std::string> error;
};

struct SeriesResult {
    DepthSeries series;
    std::optional<std::string> error;
};

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Runs on a worker: the three reads and what the rows derive from them, so
// the UI thread only swaps the result in.
LoadResult readSnapshot(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveMergeDao& merges,
                        const std::function<void(int)>& beforeRead, int loadNumber)
{
    LoadResult result;
    try {
        if (beforeRead)
            beforeRead(loadNumber);
        auto snapshot = std::make_shared<DiveListSnapshot>();
        snapshot->dives = dives.getAllDives();
        // Every dive of the log is listed, so one pass over all annotations
        // beats a lookup per dive; those of dives not listed are dropped.
        snapshot->annotations = annotations.getAllLiveAnnotations();
        std::unordered_set<std::string_view> listed;
        listed.reserve(snapshot->dives.size());
        for (const db::Dive& dive : snapshot->dives)
            listed.insert(dive.id);
        std::erase_if(snapshot->annotations, [&](const auto& entry) { return !listed.contains(entry.first); });
        snapshot->links = merges.getActiveLinks();
        snapshot->items = buildListItems(snapshot->dives, snapshot->links);

        std::vector<SequenceRecord> records;
        records.reserve(snapshot->dives.size());
        for (const db::Dive& dive : snapshot->dives) {
            const auto annotation = snapshot->annotations.find(dive.id);
            records.push_back({dive.id, dive.startTime,
                               annotation == snapshot->annotations.end() ? std::nullopt
                                                                         : annotation->second.userDiveNumber});
        }
        snapshot->sequence = computeSequence(records);

        snapshot->searchTexts.reserve(snapshot->dives.size());
        for (const db::Dive& dive : snapshot->dives) {
            const auto annotation = snapshot->annotations.find(dive.id);
            const auto number = snapshot->sequence.find(dive.id);
            snapshot->searchTexts.push_back(
                diveSearchText(dive, annotation == snapshot->annotations.end() ? nullptr : &annotation->second,
                               number == snapshot->sequence.end() ? std::nullopt : std::optional(number->second)));
        }
        result.snapshot = std::move(snapshot);
    } catch (...) {
        result.error = describe(std::current_exception());
    }
    return result;
}

} // namespace

DiveListNotifier::DiveListNotifier(db::DiveDao& dives, db::DiveAnnotationsDao& annotations,
                                   db::DiveMergeDao& merges, QObject* parent)
    : DiveListNotifier(dives, annotations, merges, Options{}, parent)
{
}

DiveListNotifier::DiveListNotifier(db::DiveDao& dives, db::DiveAnnotationsDao& annotations,
                                   db::DiveMergeDao& merges, Options options, QObject* parent)
    : QObject(parent)
    , m_diveDao(dives)
    , m_annotationsDao(annotations)
    , m_mergeDao(merges)
    , m_options(std::move(options))
    , m_snapshot(std::make_shared<DiveListSnapshot>())
{
    // Two workers: a list read and a thumbnail read never wait for each other.
    m_pool.setMaxThreadCount(2);
    // The dives themselves are watched too: a list that heard only of
    // annotations and merge links stayed empty after an import until the
    // diver asked for a reload, whatever wrote the dives. One watch hears all
    // three tables: a commit that writes dives and their annotations, or
    // merge links, ticks it once, and its own throttle is the only wait
    // between a commit and the load.
    m_listWatch = m_diveDao.watchListChanges();
    // A watch ticks once as soon as it is listened to, then after each
    // committed change. That first tick is no change: the list loads when
    // its screen is first shown (in the same turn of the event loop at
    // start), so reloading on it read every dive more times.
    connect(m_listWatch.get(), &db::SyncWatch::changed, this, [this, listening = true]() mutable {
        if (std::exchange(listening, false))
            return;
        if (!m_disposed)
            followChange();
    });
}

DiveListNotifier::~DiveListNotifier()
{
    m_disposed = true;
    m_pool.waitForDone();
}

void DiveListNotifier::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

const model::DiveAnnotation* DiveListNotifier::annotationOf(const std::string& diveId) const
{
    const auto found = m_snapshot->annotations.find(diveId);
    return found == m_snapshot->annotations.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> DiveListNotifier::sequenceOf(const std::string& diveId) const
{
    const auto found = m_snapshot->sequence.find(diveId);
    if (found == m_snapshot->sequence.end())
        return std::nullopt;
    return found->second;
}

QCoro::Task<> DiveListNotifier::loadDives()
{
    if (m_disposed)
        co_return;
    QPointer<DiveListNotifier> self(this);
    const int number = ++m_loadsStarted;
    m_loading = true;
    notify();

    auto hook = m_options.beforeListRead;
    db::DiveDao* dives = &m_diveDao;
    db::DiveAnnotationsDao* annotations = &m_annotationsDao;
    db::DiveMergeDao* merges = &m_mergeDao;
    // The future is made in its own statement: g++ 12 destroys a lambda
    // temporary twice when it lives in a co_await expression.
    QFuture<LoadResult> reading = QtConcurrent::run(
        &m_pool, [dives, annotations, merges, hook, number] {
            return readSnapshot(*dives, *annotations, *merges, hook, number);
        });
    LoadResult result = co_await reading;
    if (!self || m_disposed)
        co_return;
    if (result.error)
        throw std::runtime_error(*result.error);
    // A load started later holds newer data (or will fail and say so).
    if (number != m_loadsStarted)
        co_return;
    std::shared_ptr<const DiveListSnapshot> retired = std::exchange(m_snapshot, std::move(result.snapshot));
    ++m_publishCount;
    m_loading = false;
    notify();
    if (self)
        retire(std::move(retired));
}

void DiveListNotifier::retire(std::shared_ptr<const DiveListSnapshot> old)
{
    // The listeners moved to the new list as they were notified. Freeing the
    // old one (every dive, twice over) is no work for the UI thread: the
    // last reference is dropped on a worker.
    if (old && old.use_count() == 1)
        (void)QtConcurrent::run(&m_pool, [old = std::move(old)]() mutable { old.reset(); });
}

void DiveListNotifier::startLoad() { (void)loadLogged(); }

QCoro::Task<> DiveListNotifier::loadLogged()
{
    // Nothing of the holder is touched after the load: it may be gone then.
    try {
        co_await loadDives();
    } catch (const std::exception& e) {
        util::debugLog(std::string("loadDives failed: ") + e.what() + "\n");
    } catch (...) {
        util::debugLog("loadDives failed: unknown error\n");
    }
}

void DiveListNotifier::followChange()
{
    if (m_changeLoadRunning) {
        m_changeLoadQueued = true;
        return;
    }
    m_changeLoadRunning = true;
    [](QPointer<DiveListNotifier> self) -> QCoro::Task<> {
        do {
            self->m_changeLoadQueued = false;
            ++self->m_changeLoads;
            co_await self->loadLogged();
            if (!self)
                co_return;
        } while (self->m_changeLoadQueued && !self->m_disposed);
        self->m_changeLoadRunning = false;
    }(QPointer<DiveListNotifier>(this));
}

// ---- Selection ----

void DiveListNotifier::enterSelectionMode(const std::string& diveId)
{
    m_selectionMode = true;
    m_selected = {diveId};
    m_selectedSet = {diveId};
    notify();
}

void DiveListNotifier::toggleSelected(const std::string& diveId)
{
    if (m_selectedSet.erase(diveId) > 0) {
        std::erase(m_selected, diveId);
    } else {
        m_selectedSet.insert(diveId);
        m_selected.push_back(diveId);
    }
    if (m_selected.empty())
        m_selectionMode = false;
    notify();
}

void DiveListNotifier::selectAll()
{
    m_selectionMode = true;
    m_selected.clear();
    m_selectedSet.clear();
    for (const DiveListItem& item : m_snapshot->items) {
        const std::string& id = representativeDive(item).id;
        if (m_selectedSet.insert(id).second)
            m_selected.push_back(id);
    }
    notify();
}

void DiveListNotifier::exitSelectionMode()
{
    m_selectionMode = false;
    m_selected.clear();
    m_selectedSet.clear();
    notify();
}

analysis::MergeEligibility DiveListNotifier::mergeEligibility() const
{
    std::vector<db::Dive> selected;
    for (const db::Dive& dive : m_snapshot->dives)
        if (isSelected(dive.id))
            selected.push_back(dive);
    return db::validateMerge(m_snapshot->dives, selected);
}

QCoro::Task<> DiveListNotifier::afterSelectionWrite()
{
    exitSelectionMode();
    co_await loadDives();
}

QCoro::Task<> DiveListNotifier::mergeSelected()
{
    // Only the dives the merge check saw: an id selected before its dive
    // left the list (deleted elsewhere) must not join the group unchecked.
    std::unordered_set<std::string> present;
    for (const db::Dive& dive : m_snapshot->dives)
        present.insert(dive.id);
    std::vector<std::string> ids;
    for (const std::string& id : m_selected)
        if (present.count(id))
            ids.push_back(id);
    if (ids.size() < 2)
        throw std::invalid_argument("Select at least 2 dives to merge.");
    (void)m_mergeDao.mergeDives(ids);
    co_await afterSelectionWrite();
}

QCoro::Task<> DiveListNotifier::renumberSelected(std::int64_t start)
{
    if (m_selected.empty())
        co_return;
    std::unordered_map<std::string, std::int64_t> startById;
    for (const db::Dive& dive : m_snapshot->dives)
        startById.emplace(dive.id, dive.startTime);
    std::vector<RenumberRecord> records;
    for (const std::string& id : m_selected) {
        const auto found = startById.find(id);
        if (found != startById.end())
            records.push_back({id, found->second});
    }
    const DiveNumbers numbers = computeRenumber(records, start);
    std::vector<db::UserDiveNumber> writes;
    writes.reserve(records.size());
    for (const RenumberRecord& record : records)
        writes.emplace_back(record.diveId, numbers.at(record.diveId));
    m_annotationsDao.setUserDiveNumbers(writes);
    co_await afterSelectionWrite();
}

QCoro::Task<> DiveListNotifier::resetNumberingSelected()
{
    if (m_selected.empty())
        co_return;
    std::vector<db::UserDiveNumber> writes;
    writes.reserve(m_selected.size());
    for (const std::string& id : m_selected)
        writes.emplace_back(id, std::nullopt);
    m_annotationsDao.setUserDiveNumbers(writes);
    co_await afterSelectionWrite();
}

// ---- Rows ----

QCoro::Task<> DiveListNotifier::softDeleteDive(std::string diveId)
{
    m_diveDao.softDeleteDive(diveId);
    co_await loadDives();
}

QCoro::Task<> DiveListNotifier::restoreDive(std::string diveId)
{
    m_diveDao.restoreDive(diveId);
    co_await loadDives();
}

QCoro::Task<> DiveListNotifier::unmergeGroup(std::string groupId)
{
    m_mergeDao.unmerge(groupId);
    co_await loadDives();
}

DepthSeries DiveListNotifier::cachedSparkline(const std::string& diveId)
{
    return m_sparklines.get(diveId).value_or(nullptr);
}

QCoro::Task<DepthSeries> DiveListNotifier::getSparklineData(std::string diveId)
{
    if (DepthSeries hit = cachedSparkline(diveId))
        co_return hit;
    if (m_disposed)
        co_return DepthSeries{};
    QPointer<DiveListNotifier> self(this);
    auto hook = m_options.beforeSeriesRead;
    db::DiveDao* dives = &m_diveDao;
    const std::string id = diveId;
    QFuture<SeriesResult> reading = QtConcurrent::run(&m_pool, [dives, hook, id]() -> SeriesResult {
        SeriesResult read;
        try {
            if (hook)
                hook(id);
            if (auto depth = dives->getDepthSeries(id))
                read.series = std::make_shared<const std::vector<float>>(std::move(*depth));
        } catch (...) {
            read.error = describe(std::current_exception());
        }
        return read;
    });
    SeriesResult result = co_await reading;
    if (result.error) {
        util::debugLog("Depth thumbnail of " + diveId + " unreadable: " + *result.error + "\n");
        co_return DepthSeries{};
    }
    if (self && result.series)
        m_sparklines.put(diveId, result.series);
    co_return result.series;
}

QCoro::Task<DepthSeries> DiveListNotifier::getMergedSparklineData(std::vector<std::string> diveIds)
{
    QPointer<DiveListNotifier> self(this);
    std::vector<DepthSeries> kept;
    std::size_t total = 0;
    for (const std::string& id : diveIds) {
        if (!self)
            co_return DepthSeries{};
        DepthSeries series = co_await getSparklineData(id);
        if (series && !series->empty()) {
            total += series->size();
            kept.push_back(std::move(series));
        }
    }
    if (kept.empty())
        co_return DepthSeries{};
    auto joined = std::make_shared<std::vector<float>>();
    joined->reserve(total);
    for (const DepthSeries& series : kept)
        joined->insert(joined->end(), series->begin(), series->end());
    co_return joined;
}

void DiveListNotifier::dispose()
{
    m_disposed = true;
    m_listWatch.reset();
}

} // namespace kb::ui
