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

std::optional<std::int64_t> numberIn(const RunningNumbers& numbers, const std::string& id)
{
    const std::int64_t* found = numbers.lookUp(id);
    return found ? std::optional(*found) : std::nullopt;
}

std::function<std::optional<std::int64_t>(const std::string&)> ownNumbers(const AnnotationsById& annotations)
{
    return [&annotations](const std::string& id) -> std::optional<std::int64_t> {
        const model::DiveAnnotation* annotation = annotations.find(id);
        return annotation ? annotation->userDiveNumber : std::nullopt;
    };
}

QString searchTailOf(const db::Dive& dive, const DiveListSnapshot& snapshot)
{
    return diveSearchTail(dive, snapshot.annotations.find(dive.id));
}

// The search texts of `base`, when a search made them, carried to the
// snapshot patched from it: a dive's text is kept unless its row or its
// annotation changed (`remade`, by position now; rows new to the list are
// made too). The running numbers are not in them, so a renumbering remakes
// none. Unmade in base, they stay unmade until a search asks for them.
void carrySearchTexts(const DiveListSnapshot& base, DiveListSnapshot& snapshot,
                      const std::vector<std::ptrdiff_t>& fromBase, const std::vector<std::size_t>& remade)
{
    const std::shared_ptr<const std::vector<QString>> was = base.madeSearchTexts();
    if (!was)
        return;
    const std::vector<DiveRow>& listed = *snapshot.dives;
    auto texts = std::make_shared<std::vector<QString>>();
    if (fromBase.empty()) {
        *texts = *was;
    } else {
        texts->reserve(listed.size());
        for (const std::ptrdiff_t at : fromBase)
            texts->push_back(at >= 0 ? (*was)[static_cast<std::size_t>(at)] : QString());
    }
    for (const std::size_t at : remade)
        (*texts)[at] = searchTailOf(*listed[at], snapshot);
    for (std::size_t i = 0; i < fromBase.size(); ++i)
        if (fromBase[i] < 0)
            (*texts)[i] = searchTailOf(*listed[i], snapshot);
    snapshot.setSearchTexts(std::move(texts));
}

// Where a dive stands in the list: found by its place, as the list is in
// that order.
std::optional<std::size_t> positionIn(const std::vector<DiveRow>& dives, std::int64_t startTime, const std::string& id)
{
    db::Dive probe;
    probe.startTime = startTime;
    probe.id = id;
    const auto at = std::partition_point(dives.begin(), dives.end(), [&](const DiveRow& d) {
        return db::DiveDao::diveListsBefore(*d, probe);
    });
    if (at == dives.end() || (*at)->id != id)
        return std::nullopt;
    return static_cast<std::size_t>(at - dives.begin());
}

// Every live annotation of a listed dive, read straight into the list's
// map: one pass over all annotations beats a look-up per dive, as every
// dive of the log is listed. Those of dives not listed (live annotations
// of deleted dives) are dropped after.
AnnotationsById::Map listedAnnotations(db::DiveAnnotationsDao& annotations, const std::vector<DiveRow>& rows)
{
    AnnotationsById::Map listed;
    listed.reserve(rows.size());
    annotations.readLiveAnnotations([&](model::DiveAnnotation&& annotation) {
        std::string id = annotation.diveId;
        listed.insert_or_assign(std::move(id), std::make_shared<const model::DiveAnnotation>(std::move(annotation)));
    });
    std::size_t annotatedRows = 0;
    for (const DiveRow& dive : rows)
        annotatedRows += listed.contains(dive->id) ? 1 : 0;
    if (annotatedRows < listed.size()) {
        std::unordered_set<std::string_view> ids;
        ids.reserve(rows.size());
        for (const DiveRow& dive : rows)
            ids.insert(dive->id);
        std::erase_if(listed, [&](const auto& entry) { return !ids.contains(entry.first); });
    }
    return listed;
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
        // Each dive and annotation goes where the list keeps it as it is
        // read: no copy of the log in between.
        auto rows = std::make_shared<std::vector<DiveRow>>();
        dives.readAllDives(
            [&](db::Dive&& dive) { rows->push_back(std::make_shared<const db::Dive>(std::move(dive))); });
        snapshot->dives = rows;
        snapshot->annotations = AnnotationsById(listedAnnotations(annotations, *rows));
        snapshot->links = std::make_shared<const std::vector<db::MergeLink>>(merges.getActiveLinks());
        snapshot->groupOf = std::make_shared<const GroupOfDive>(groupsOfLinks(*snapshot->links));
        snapshot->items = std::make_shared<const std::vector<DiveListItem>>(buildListItems(*rows, *snapshot->groupOf));
        snapshot->sequence = sequenceOfList(*rows, ownNumbers(snapshot->annotations));
        // The search texts are made when a search first asks for them.
        result.snapshot = std::move(snapshot);
    } catch (...) {
        result.error = describe(std::current_exception());
    }
    return result;
}

// Runs on a worker: `base` with the rows `changes` names read again. What
// the changes did not touch is shared with `base` or carried over as it is:
// every row, annotation, number and search text of a dive they left alone.
// The cost follows the changes; what is walked over the whole list is a
// copy of pointers.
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
        std::vector<DiveRow> fresh;
        // Where each changed dive's row stands now (deleted or not): where
        // it stood in base too, unless its start moved.
        std::vector<std::pair<std::int64_t, std::string>> readPlaces;
        for (db::Dive& dive : dives.getDivesAmong(diveIds)) {
            readPlaces.emplace_back(dive.startTime, dive.id);
            if (!dive.deletedAt)
                fresh.push_back(std::make_shared<const db::Dive>(std::move(dive)));
        }
        std::sort(fresh.begin(), fresh.end(),
                  [](const DiveRow& a, const DiveRow& b) { return db::DiveDao::diveListsBefore(*a, *b); });

        // The annotations of every dive whose annotation rows were written,
        // and of every dive written (one coming back brings its annotation).
        const auto& changedAnnotations = changes.of("dive_annotations");
        const std::vector<std::string> annotationIds(changedAnnotations.begin(), changedAnnotations.end());
        db::DiveAnnotationsDao::ChangedAnnotations touchedAnnotations =
            annotations.annotationsChangedAmong(annotationIds);
        std::unordered_set<std::string> annotated(touchedAnnotations.diveIds.begin(), touchedAnnotations.diveIds.end());
        std::vector<std::string> unread;
        for (const std::string& id : diveIds)
            if (annotated.insert(id).second)
                unread.push_back(id);
        for (auto& [id, annotation] : annotations.getAnnotationsForDives(unread))
            touchedAnnotations.live.insert_or_assign(id, std::move(annotation));

        auto snapshot = std::make_shared<DiveListSnapshot>();
        snapshot->after = base->generation;
        const bool linksChanged = !changes.of("dive_merge_links").empty();
        if (linksChanged) {
            snapshot->links = std::make_shared<const std::vector<db::MergeLink>>(merges.getActiveLinks());
            snapshot->groupOf = std::make_shared<const GroupOfDive>(groupsOfLinks(*snapshot->links));
        } else {
            snapshot->links = base->links;
            snapshot->groupOf = base->groupOf;
        }

        // The carried dives keep their order; the fresh rows go in where a
        // full read would put them. fromBase: each dive's place in base.
        std::vector<SequencePlace> changedPlaces;
        std::vector<std::string> gone;
        std::vector<std::ptrdiff_t> fromBase;
        // The rows in base of the dives whose rows were written.
        std::unordered_set<const db::Dive*> changedRows;
        if (changedDives.empty()) {
            snapshot->dives = base->dives;
        } else {
            std::unordered_set<std::string_view> freshIds;
            for (const DiveRow& dive : fresh) {
                freshIds.insert(dive->id);
                changedPlaces.push_back({dive->startTime, dive->id});
            }
            auto rows = std::make_shared<std::vector<DiveRow>>();
            rows->reserve(base->dives->size() + fresh.size());
            fromBase.reserve(base->dives->size() + fresh.size());
            // Each changed dive found in base by a search: the walk below
            // then copies pointers and reads no dive it carries over.
            // A dive without a number was not listed in base, when every
            // listed dive has one (a dive coming back, say).
            std::vector<std::size_t> skipped;
            bool walked = false;
            bool found = readPlaces.size() == changedDives.size();
            const bool numberedAll = base->sequence.size() == base->dives->size();
            for (std::size_t p = 0; found && p < readPlaces.size(); ++p) {
                const auto& [start, id] = readPlaces[p];
                if (const std::optional<std::size_t> at = positionIn(*base->dives, start, id))
                    skipped.push_back(*at);
                else
                    found = numberedAll && !base->sequence.contains(id);
            }
            if (!changedDives.empty() && found) {
                walked = true;
                std::sort(skipped.begin(), skipped.end());
                const std::vector<DiveRow>& carriedRows = *base->dives;
                // A fresh row goes before the first carried dive it lists
                // before (a changed dive's own old place is skipped).
                std::vector<std::size_t> insertAt;
                insertAt.reserve(fresh.size());
                for (const DiveRow& dive : fresh)
                    insertAt.push_back(static_cast<std::size_t>(
                        std::partition_point(carriedRows.begin(), carriedRows.end(),
                                             [&](const DiveRow& d) { return db::DiveDao::diveListsBefore(*d, *dive); }) -
                        carriedRows.begin()));
                std::size_t f = 0;
                auto skip = skipped.begin();
                for (std::size_t i = 0; i < carriedRows.size(); ++i) {
                    for (; f < fresh.size() && insertAt[f] <= i; ++f) {
                        rows->push_back(fresh[f]);
                        fromBase.push_back(-1);
                    }
                    if (skip != skipped.end() && *skip == i) {
                        ++skip;
                        const DiveRow& carried = carriedRows[i];
                        changedRows.insert(carried.get());
                        changedPlaces.push_back({carried->startTime, carried->id});
                        if (!freshIds.contains(carried->id))
                            gone.push_back(carried->id);
                        continue;
                    }
                    rows->push_back(carriedRows[i]);
                    fromBase.push_back(static_cast<std::ptrdiff_t>(i));
                }
                for (; f < fresh.size(); ++f) {
                    rows->push_back(fresh[f]);
                    fromBase.push_back(-1);
                }
            }
            auto next = fresh.begin();
            for (std::size_t i = 0; !walked && i < base->dives->size(); ++i) {
                const DiveRow& carried = (*base->dives)[i];
                if (changedDives.contains(carried->id)) {
                    changedRows.insert(carried.get());
                    changedPlaces.push_back({carried->startTime, carried->id});
                    if (!freshIds.contains(carried->id))
                        gone.push_back(carried->id);
                    continue;
                }
                for (; next != fresh.end() && db::DiveDao::diveListsBefore(**next, *carried); ++next) {
                    rows->push_back(*next);
                    fromBase.push_back(-1);
                }
                rows->push_back(carried);
                fromBase.push_back(static_cast<std::ptrdiff_t>(i));
            }
            for (; !walked && next != fresh.end(); ++next) {
                rows->push_back(*next);
                fromBase.push_back(-1);
            }
            snapshot->dives = std::move(rows);
        }
        const std::vector<DiveRow>& listed = *snapshot->dives;

        // A dive keeps an annotation only while it is listed. Whether one
        // whose row was not written is listed, its row tells (read for the
        // few that changed, rather than looked for in the whole list).
        std::vector<std::string> annotatedOnly;
        for (const std::string& id : annotated)
            if (!changedDives.contains(id))
                annotatedOnly.push_back(id);
        std::unordered_map<std::string, std::int64_t> startOfListed;
        for (const DiveRow& dive : fresh)
            startOfListed.emplace(dive->id, dive->startTime);
        for (db::Dive& dive : dives.getDivesAmong(annotatedOnly))
            if (!dive.deletedAt && positionIn(listed, dive.startTime, dive.id))
                startOfListed.emplace(dive.id, dive.startTime);

        snapshot->annotations = base->annotations;
        // The dives whose row or annotation changed (their running numbers
        // are compared below when they were counted afresh).
        std::unordered_set<std::string> touched(changedDives.begin(), changedDives.end());
        for (const std::string& id : annotated) {
            const model::DiveAnnotation* was = base->annotations.find(id);
            const auto listedAt = startOfListed.find(id);
            std::shared_ptr<const model::DiveAnnotation> now;
            if (const auto found = touchedAnnotations.live.find(id);
                listedAt != startOfListed.end() && found != touchedAnnotations.live.end())
                now = std::make_shared<const model::DiveAnnotation>(std::move(found->second));
            if (!was && !now)
                continue;
            const auto numberOf = [](const model::DiveAnnotation* a) { return a ? a->userDiveNumber : std::nullopt; };
            if (numberOf(was) != numberOf(now.get()) && listedAt != startOfListed.end())
                changedPlaces.push_back({listedAt->second, id});
            touched.insert(id);
            snapshot->annotations.set(id, std::move(now));
        }

        if (linksChanged) {
            snapshot->items =
                std::make_shared<const std::vector<DiveListItem>>(buildListItems(listed, *snapshot->groupOf));
        } else if (changedDives.empty()) {
            snapshot->items = base->items;
        } else {
            std::unordered_set<std::string> changedSet(changedDives.begin(), changedDives.end());
            std::optional<std::vector<DiveListItem>> patched =
                patchListItems(*base->items, fresh, changedSet, changedRows, *snapshot->groupOf);
            snapshot->items = std::make_shared<const std::vector<DiveListItem>>(
                patched ? std::move(*patched) : buildListItems(listed, *snapshot->groupOf));
        }

        // The running numbers: counted again from the oldest change only.
        snapshot->sequence = base->sequence;
        const std::optional<std::vector<SequencePlace>> moved =
            patchSequence(snapshot->sequence, listed, changedPlaces, gone, ownNumbers(snapshot->annotations));

        // The rows whose dive, annotation or running number changed are
        // the ones a list reads again.
        const auto touch = [&](std::size_t at) { snapshot->touchedRows.insert(listed[at].get()); };
        std::vector<std::size_t> remade;
        if (moved) {
            for (const SequencePlace& place : *moved)
                if (const auto at = positionIn(listed, place.startTime, place.diveId))
                    touch(*at);
            for (const auto& [id, start] : startOfListed)
                if (const auto at = positionIn(listed, start, id)) {
                    touch(*at);
                    remade.push_back(*at);
                }
        } else {
            // Counted afresh: every dive whose number differs is touched.
            for (std::size_t i = 0; i < listed.size(); ++i) {
                const std::string& id = listed[i]->id;
                const bool changed = touched.contains(id);
                if (changed || numberIn(snapshot->sequence, id) != numberIn(base->sequence, id))
                    touch(i);
                if (changed)
                    remade.push_back(i);
            }
        }
        for (std::size_t i = 0; i < fromBase.size(); ++i)
            if (fromBase[i] < 0)
                touch(i);
        carrySearchTexts(*base, *snapshot, fromBase, remade);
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

const std::vector<QString>& DiveListSnapshot::searchTexts() const
{
    const std::lock_guard lock(m_searchMutex);
    return textsLocked();
}

const std::vector<QString>& DiveListSnapshot::textsLocked() const
{
    if (!m_searchTexts) {
        auto texts = std::make_shared<std::vector<QString>>();
        texts->reserve(dives->size());
        for (const DiveRow& dive : *dives)
            texts->push_back(searchTailOf(*dive, *this));
        m_searchTexts = std::move(texts);
    }
    return *m_searchTexts;
}

std::shared_ptr<const std::vector<QString>> DiveListSnapshot::madeSearchTexts() const
{
    const std::lock_guard lock(m_searchMutex);
    return m_searchTexts;
}

void DiveListSnapshot::setSearchTexts(std::shared_ptr<const std::vector<QString>> texts)
{
    const std::lock_guard lock(m_searchMutex);
    m_searchTexts = std::move(texts);
    m_searchIndex.reset();
}

const DiveSearchIndex& DiveListSnapshot::searchIndex() const
{
    const std::lock_guard lock(m_searchMutex);
    if (!m_searchIndex)
        m_searchIndex = std::make_shared<const DiveSearchIndex>(textsLocked());
    return *m_searchIndex;
}

std::vector<std::size_t> DiveListSnapshot::matching(const QString& needle) const
{
    const DiveSearchIndex& index = searchIndex();
    std::vector<std::size_t> found = index.find(needle);
    if (!needleReachesNumbers(needle))
        return found;
    // The numbers are matched here, against the running numbers of now:
    // each dive whose tail missed is asked whether a hit starts in them.
    std::vector<std::size_t> all;
    all.reserve(found.size());
    auto inTail = found.begin();
    for (std::size_t i = 0; i < dives->size(); ++i) {
        const bool tailHit = inTail != found.end() && *inTail == i;
        if (tailHit)
            ++inTail;
        const db::Dive& dive = *(*dives)[i];
        if (tailHit || numbersHoldNeedle(dive.dcDiveNumber, numberIn(sequence, dive.id), index.text(i), needle))
            all.push_back(i);
    }
    return all;
}

const model::DiveAnnotation* DiveListNotifier::annotationOf(const std::string& diveId) const
{
    return m_snapshot->annotations.find(diveId);
}

std::optional<std::int64_t> DiveListNotifier::sequenceOf(const std::string& diveId) const
{
    return numberIn(m_snapshot->sequence, diveId);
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
    if (!m_pumping && !m_held)
        pump();
    QFuture<void> done = round->done.future();
    co_await done;
    if (!self || m_disposed)
        co_return;
    if (round->error)
        throw std::runtime_error(*round->error);
}

void DiveListNotifier::releaseLoads()
{
    m_held = false;
    if (m_nextRound && !m_pumping && !m_disposed)
        pump();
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
    // Only a patch reads the load before; a full read holding it too would
    // keep it alive past its retirement, to be freed here.
    std::shared_ptr<const DiveListSnapshot> base = full ? nullptr : m_snapshot;
    // The future is made in its own statement: g++ 12 destroys a lambda
    // temporary twice when it lives in a co_await expression.
    QFuture<LoadResult> reading = QtConcurrent::run(&m_pool, [dives, annotations, merges, hook, number, full, base,
                                                              changes] {
        return full ? readSnapshot(*dives, *annotations, *merges, hook, number)
                    : patchSnapshot(base, changes, *dives, *annotations, *merges, hook, number);
    });
    LoadResult result = co_await reading;
    base.reset();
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
    result.snapshot->generation = m_publishCount + 1;
    if (full)
        result.snapshot->after = -1;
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
    // old one (every dive, twice over) is no work for the UI thread: this
    // reference is dropped on a worker, and whoever else still holds it (a
    // patch reading it) drops the last one off the UI thread too.
    if (old)
        releaseHeld(std::move(old));
}

void DiveListNotifier::releaseHeld(std::shared_ptr<const void> held)
{
    (void)QtConcurrent::run(&m_pool, [held = std::move(held)]() mutable { held.reset(); });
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
    std::vector<db::Dive> all;
    std::vector<db::Dive> selected;
    all.reserve(m_snapshot->dives->size());
    for (const DiveRow& dive : *m_snapshot->dives) {
        all.push_back(*dive);
        if (isSelected(dive->id))
            selected.push_back(*dive);
    }
    return db::validateMerge(all, selected);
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
    for (const DiveRow& dive : *m_snapshot->dives)
        present.insert(dive->id);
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
    for (const DiveRow& dive : *m_snapshot->dives)
        startById.emplace(dive->id, dive->startTime);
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
