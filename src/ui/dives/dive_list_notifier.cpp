#include "ui/dives/dive_list_notifier.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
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

std::optional<std::int64_t> numberIn(const DiveNumbers& numbers, const std::string& id)
{
    const auto found = numbers.find(id);
    return found == numbers.end() ? std::nullopt : std::optional(found->second);
}

const model::DiveAnnotation* annotationIn(const AnnotationsById& annotations, const std::string& id)
{
    const auto found = annotations.find(id);
    return found == annotations.end() ? nullptr : found->second.get();
}

std::shared_ptr<const DiveNumbers> runningNumbers(const std::vector<db::Dive>& dives,
                                                  const AnnotationsById& annotations)
{
    std::vector<SequenceRecord> records;
    records.reserve(dives.size());
    for (const db::Dive& dive : dives) {
        const model::DiveAnnotation* annotation = annotationIn(annotations, dive.id);
        records.push_back({dive.id, dive.startTime, annotation ? annotation->userDiveNumber : std::nullopt});
    }
    return std::make_shared<const DiveNumbers>(computeSequence(records));
}

QString searchTextOf(const db::Dive& dive, const DiveListSnapshot& snapshot)
{
    return diveSearchText(dive, annotationIn(snapshot.annotations, dive.id), numberIn(*snapshot.sequence, dive.id));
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
        auto rows = std::make_shared<const std::vector<db::Dive>>(dives.getAllDives());
        snapshot->dives = rows;
        // Every dive of the log is listed, so one pass over all annotations
        // beats a lookup per dive; those of dives not listed are dropped.
        std::unordered_map<std::string, model::DiveAnnotation> read = annotations.getAllLiveAnnotations();
        snapshot->annotations.reserve(rows->size());
        for (const db::Dive& dive : *rows)
            if (auto found = read.find(dive.id); found != read.end())
                snapshot->annotations.emplace(dive.id,
                                              std::make_shared<const model::DiveAnnotation>(std::move(found->second)));
        snapshot->links = merges.getActiveLinks();
        snapshot->items = std::make_shared<const std::vector<DiveListItem>>(buildListItems(*rows, snapshot->links));
        snapshot->sequence = runningNumbers(*rows, snapshot->annotations);
        snapshot->searchTexts.reserve(rows->size());
        for (const db::Dive& dive : *rows)
            snapshot->searchTexts.push_back(searchTextOf(dive, *snapshot));
        result.snapshot = std::move(snapshot);
    } catch (...) {
        result.error = describe(std::current_exception());
    }
    return result;
}

// Runs on a worker: `base` with the rows `changes` names read again. What
// the changes did not touch is carried over: the dives and rows when no dive
// and no merge link was written, the running numbers when no dive and no
// own number moved, and the search text of every dive whose row,
// annotation and running number stayed.
LoadResult patchSnapshot(const std::shared_ptr<const DiveListSnapshot>& base, const db::ChangedRows& changes,
                         db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveMergeDao& merges,
                         const std::function<void(int)>& beforeRead, int loadNumber)
{
    LoadResult result;
    try {
        if (beforeRead)
            beforeRead(loadNumber);
        const auto& changedDives = changes.of("dives");
        const std::vector<std::string> diveIds(changedDives.begin(), changedDives.end());
        std::vector<db::Dive> fresh = dives.getDivesAmong(diveIds);
        std::erase_if(fresh, [](const db::Dive& dive) { return dive.deletedAt.has_value(); });
        std::sort(fresh.begin(), fresh.end(), &db::DiveDao::diveListsBefore);

        // The annotations of every dive whose annotation rows were written,
        // and of every dive written (one coming back brings its annotation).
        const auto& changedAnnotations = changes.of("dive_annotations");
        const std::vector<std::string> annotationIds(changedAnnotations.begin(), changedAnnotations.end());
        db::DiveAnnotationsDao::ChangedAnnotations touched = annotations.annotationsChangedAmong(annotationIds);
        std::unordered_set<std::string> touchedIds(touched.diveIds.begin(), touched.diveIds.end());
        std::vector<std::string> unread;
        for (const std::string& id : diveIds)
            if (touchedIds.insert(id).second)
                unread.push_back(id);
        for (auto& [id, annotation] : annotations.getAnnotationsForDives(unread))
            touched.live.insert_or_assign(id, std::move(annotation));

        auto snapshot = std::make_shared<DiveListSnapshot>();
        const bool linksChanged = !changes.of("dive_merge_links").empty();
        snapshot->links = linksChanged ? merges.getActiveLinks() : base->links;

        // The carried dives keep their order; the fresh rows go in where a
        // full read would put them. fromBase: each dive's place in base.
        std::vector<std::ptrdiff_t> fromBase;
        if (changedDives.empty()) {
            snapshot->dives = base->dives;
        } else {
            auto rows = std::make_shared<std::vector<db::Dive>>();
            rows->reserve(base->dives->size() + fresh.size());
            fromBase.reserve(base->dives->size() + fresh.size());
            auto next = fresh.begin();
            for (std::size_t i = 0; i < base->dives->size(); ++i) {
                const db::Dive& carried = (*base->dives)[i];
                if (changedDives.contains(carried.id))
                    continue;
                for (; next != fresh.end() && db::DiveDao::diveListsBefore(*next, carried); ++next) {
                    rows->push_back(std::move(*next));
                    fromBase.push_back(-1);
                }
                rows->push_back(carried);
                fromBase.push_back(static_cast<std::ptrdiff_t>(i));
            }
            for (; next != fresh.end(); ++next) {
                rows->push_back(std::move(*next));
                fromBase.push_back(-1);
            }
            snapshot->dives = std::move(rows);
        }
        const std::vector<db::Dive>& listed = *snapshot->dives;

        // A touched dive keeps an annotation only while it is listed.
        std::unordered_set<std::string_view> listedTouched;
        for (std::size_t i = 0; i < fromBase.size(); ++i)
            if (fromBase[i] < 0)
                listedTouched.insert(listed[i].id);
        // Whether a dive whose row was not written is listed: it had an
        // annotation here, or the list holds it (looked up only when needed).
        std::optional<std::unordered_set<std::string_view>> allListed;
        const auto listedUnwritten = [&](const std::string& id, bool hadAnnotation) {
            if (hadAnnotation)
                return true;
            if (!allListed) {
                allListed.emplace();
                allListed->reserve(listed.size());
                for (const db::Dive& dive : listed)
                    allListed->insert(dive.id);
            }
            return allListed->contains(id);
        };
        snapshot->annotations = base->annotations;
        bool ownNumbersMoved = false;
        for (const std::string& id : touchedIds) {
            const model::DiveAnnotation* was = annotationIn(base->annotations, id);
            const bool isListed =
                changedDives.contains(id) ? listedTouched.contains(id) : listedUnwritten(id, was != nullptr);
            snapshot->annotations.erase(id);
            std::shared_ptr<const model::DiveAnnotation> now;
            if (const auto found = touched.live.find(id); isListed && found != touched.live.end())
                now = std::make_shared<const model::DiveAnnotation>(std::move(found->second));
            const auto numberOf = [](const model::DiveAnnotation* a) {
                return a ? a->userDiveNumber : std::nullopt;
            };
            if (numberOf(was) != numberOf(now.get()))
                ownNumbersMoved = true;
            if (now)
                snapshot->annotations.emplace(id, std::move(now));
        }

        snapshot->items = changedDives.empty() && !linksChanged
            ? base->items
            : std::make_shared<const std::vector<DiveListItem>>(buildListItems(listed, snapshot->links));
        snapshot->sequence = changedDives.empty() && !ownNumbersMoved
            ? base->sequence
            : runningNumbers(listed, snapshot->annotations);

        // Search texts: carried unless what they are made of changed.
        snapshot->searchTexts.reserve(listed.size());
        const bool sameNumbers = snapshot->sequence == base->sequence;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const db::Dive& dive = listed[i];
            const std::ptrdiff_t was = fromBase.empty() ? static_cast<std::ptrdiff_t>(i) : fromBase[i];
            const bool keep = was >= 0 && !(touchedIds.contains(dive.id)) &&
                (sameNumbers || numberIn(*snapshot->sequence, dive.id) == numberIn(*base->sequence, dive.id));
            snapshot->searchTexts.push_back(keep ? base->searchTexts[static_cast<std::size_t>(was)]
                                                 : searchTextOf(dive, *snapshot));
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
    m_listWatch->trackChangedRows();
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
    if (!m_disposed)
        dispose();
    m_pool.waitForDone();
}

void DiveListNotifier::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

const model::DiveAnnotation* DiveListNotifier::annotationOf(const std::string& diveId) const
{
    return annotationIn(m_snapshot->annotations, diveId);
}

std::optional<std::int64_t> DiveListNotifier::sequenceOf(const std::string& diveId) const
{
    const auto found = m_snapshot->sequence->find(diveId);
    if (found == m_snapshot->sequence->end())
        return std::nullopt;
    return found->second;
}

QCoro::Task<> DiveListNotifier::loadDives() { return requestLoad(true); }

QCoro::Task<> DiveListNotifier::catchUp() { return requestLoad(false); }

QCoro::Task<> DiveListNotifier::requestLoad(bool full)
{
    if (m_disposed)
        co_return;
    QPointer<DiveListNotifier> self(this);
    if (full)
        m_fullWanted = true;
    // A load already running may have read before what this caller wrote:
    // the next one to start is this caller's.
    if (!m_nextRound)
        m_nextRound = std::make_shared<LoadRound>();
    const std::shared_ptr<LoadRound> round = m_nextRound;
    if (!m_pumping)
        pump();
    QFuture<void> done = round->done.future();
    co_await done;
    if (!self || m_disposed)
        co_return;
    if (round->error)
        throw std::runtime_error(*round->error);
}

void DiveListNotifier::pump()
{
    m_pumping = true;
    // The loads start from the event loop: whoever asks in this turn (a
    // change's tick, a write's own wait) shares the first of them. A timer,
    // not a suspended coroutine, waits for that turn, so a notifier that goes
    // before it leaves no coroutine frame behind.
    QTimer::singleShot(0, this, [this] { runPump(); });
}

void DiveListNotifier::runPump()
{
    [](QPointer<DiveListNotifier> self) -> QCoro::Task<> {
        while (self && !self->m_disposed && self->m_nextRound) {
            const std::shared_ptr<LoadRound> round = std::exchange(self->m_nextRound, nullptr);
            self->m_runningRound = round;
            const int number = ++self->m_loadsStarted;
            std::optional<std::string> error;
            try {
                error = co_await self->runLoad(number);
            } catch (...) {
                error = describe(std::current_exception());
            }
            if (!self)
                co_return;
            self->m_runningRound.reset();
            round->settle(std::move(error));
        }
        if (!self)
            co_return;
        self->m_pumping = false;
        // A load that found nothing to read told no one; a page that shows
        // the first load's progress over an empty list learns it is done.
        if (self->m_snapshot->dives->empty())
            self->notify();
    }(QPointer<DiveListNotifier>(this));
}

QCoro::Task<std::optional<std::string>> DiveListNotifier::runLoad(int number)
{
    QPointer<DiveListNotifier> self(this);
    db::ChangedRows changes = std::exchange(m_unapplied, {});
    if (m_listWatch)
        changes.absorb(m_listWatch->takeChangedRows());
    // Everything is read for the first list, when asked, and for a change
    // whose rows are not known; a change that wrote nothing listed is none.
    const bool full = std::exchange(m_fullWanted, false) || m_publishCount == 0 || changes.unknown;
    if (!full && changes.empty())
        co_return std::nullopt;
    m_reading = true;
    if (full) {
        ++m_fullReads;
        m_loading = true;
        notify();
    }

    auto hook = m_options.beforeListRead;
    db::DiveDao* dives = &m_diveDao;
    db::DiveAnnotationsDao* annotations = &m_annotationsDao;
    db::DiveMergeDao* merges = &m_mergeDao;
    std::shared_ptr<const DiveListSnapshot> base = m_snapshot;
    // The future is made in its own statement: g++ 12 destroys a lambda
    // temporary twice when it lives in a co_await expression.
    QFuture<LoadResult> reading = QtConcurrent::run(&m_pool, [dives, annotations, merges, hook, number, full, base,
                                                              changes] {
        return full ? readSnapshot(*dives, *annotations, *merges, hook, number)
                    : patchSnapshot(base, changes, *dives, *annotations, *merges, hook, number);
    });
    LoadResult result = co_await reading;
    if (!self || m_disposed)
        co_return std::nullopt;
    m_reading = false;
    if (result.error) {
        // What this load should have patched in is read by the next.
        if (!full)
            m_unapplied.absorb(std::move(changes));
        else
            m_fullWanted = m_fullWanted || m_publishCount > 0;
        co_return result.error;
    }
    std::shared_ptr<const DiveListSnapshot> retired = std::exchange(m_snapshot, std::move(result.snapshot));
    ++m_publishCount;
    m_loading = false;
    notify();
    if (self)
        retire(std::move(retired));
    co_return std::nullopt;
}

void DiveListNotifier::retire(std::shared_ptr<const DiveListSnapshot> old)
{
    // The listeners moved to the new list as they were notified. Freeing the
    // old one (every dive, twice over) is no work for the UI thread: the
    // last reference is dropped on a worker.
    if (old && old.use_count() == 1)
        (void)QtConcurrent::run(&m_pool, [old = std::move(old)]() mutable { old.reset(); });
}

void DiveListNotifier::startLoad() { (void)loadLogged(true); }

void DiveListNotifier::startCatchUp() { (void)loadLogged(false); }

QCoro::Task<> DiveListNotifier::loadLogged(bool full)
{
    // Nothing of the holder is touched after the load: it may be gone then.
    try {
        co_await requestLoad(full);
    } catch (const std::exception& e) {
        util::debugLog(std::string("loadDives failed: ") + e.what() + "\n");
    } catch (...) {
        util::debugLog("loadDives failed: unknown error\n");
    }
}

void DiveListNotifier::followChange()
{
    ++m_changeLoads;
    (void)loadLogged(false);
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
    for (const DiveListItem& item : *m_snapshot->items) {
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
    for (const db::Dive& dive : *m_snapshot->dives)
        if (isSelected(dive.id))
            selected.push_back(dive);
    return db::validateMerge(*m_snapshot->dives, selected);
}

QCoro::Task<> DiveListNotifier::afterSelectionWrite()
{
    exitSelectionMode();
    co_await catchUp();
}

QCoro::Task<> DiveListNotifier::mergeSelected()
{
    // Only the dives the merge check saw: an id selected before its dive
    // left the list (deleted elsewhere) must not join the group unchecked.
    std::unordered_set<std::string> present;
    for (const db::Dive& dive : *m_snapshot->dives)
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
    for (const db::Dive& dive : *m_snapshot->dives)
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
    co_await catchUp();
}

QCoro::Task<> DiveListNotifier::restoreDive(std::string diveId)
{
    m_diveDao.restoreDive(diveId);
    co_await catchUp();
}

QCoro::Task<> DiveListNotifier::unmergeGroup(std::string groupId)
{
    m_mergeDao.unmerge(groupId);
    co_await catchUp();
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
    // Whoever waits for a load returns now (without a failure: after
    // dispose nothing is reported).
    for (const std::shared_ptr<LoadRound>& round : {m_nextRound, m_runningRound})
        if (round)
            round->settle(std::nullopt);
    m_nextRound.reset();
}

} // namespace kb::ui
