// The state behind the Dives tab: the stored dives with their annotations
// and merge links, the rows and running numbers built from them once per
// load, the selection with its merge and renumber actions, soft delete and
// restore, and a small cache of the depth series the row thumbnails draw.
//
// Reads run on the notifier's own worker threads (the database's read
// connection allows it); writes run on the calling thread. Loads run one
// after another: the first reads everything, and after it a committed
// change reads only the rows it wrote (the change signal names them) and
// patches the list, keeping the search texts of the dives it did not touch.
// A change too large to name (or a load that failed) reads everything again.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/merge/dive_merge.h"
#include "data/db/dao/dive_merge_dao.h"
#include "data/db/rows/dive_row.h"
#include "data/db/sync/sync_watch.h"
#include "ui/dives/dive_filters.h"
#include "ui/dives/dive_list_items.h"
#include "ui/dives/lru_cache.h"

namespace kb::db {
class DiveDao;
class DiveAnnotationsDao;
} // namespace kb::db

namespace kb::ui {

/// A dive's depth column in metres, one value per sample; null for none.
using DepthSeries = std::shared_ptr<const std::vector<float>>;

/// Everything one load read, with what is derived from it. A load that
/// patched changes in shares with the list before it every part the changes
/// left as it was, and every row, annotation and search text they did not
/// touch: its cost follows the changes, not the log.
struct DiveListSnapshot {
    /// Latest start first (DiveDao::diveListsBefore).
    std::shared_ptr<const std::vector<DiveRow>> dives = std::make_shared<const std::vector<DiveRow>>();
    AnnotationsById annotations;
    std::shared_ptr<const std::vector<db::MergeLink>> links = std::make_shared<const std::vector<db::MergeLink>>();
    /// groupsOfLinks(links)
    std::shared_ptr<const GroupOfDive> groupOf = std::make_shared<const GroupOfDive>();
    /// buildListItems(dives, links)
    std::shared_ptr<const std::vector<DiveListItem>> items = std::make_shared<const std::vector<DiveListItem>>();
    /// The running numbers (computeSequence of the dives and their own
    /// numbers), kept beside the rows: searches match them as they are now.
    RunningNumbers sequence;

    /// Counts the loads published; a patched load tells what changed since
    /// the one before it (`after` is that load's count).
    int generation = 0;
    int after = -1;
    /// The rows of this load whose dive, annotation or running number
    /// differs from the load before, by address: a list that shows that load
    /// re-reads these rows only, and tells a kept row from a touched one by
    /// its pointer, without reading the dive.
    std::unordered_set<const db::Dive*> touchedRows;

    /// Per dive, in dives' order, diveSearchTail: made when first asked
    /// for (the first search), not by the read, and carried by a patched
    /// load only when made here.
    [[nodiscard]] const std::vector<QString>& searchTexts() const;
    /// The search texts if a search made them, else null: a worker patching
    /// this load carries them (a search on the UI thread may be making them
    /// meanwhile, hence the lock).
    [[nodiscard]] std::shared_ptr<const std::vector<QString>> madeSearchTexts() const;
    /// Before the load is published: the texts carried from the load before.
    void setSearchTexts(std::shared_ptr<const std::vector<QString>> texts);
    /// The search texts in one buffer, made when a search first asks for it.
    [[nodiscard]] const DiveSearchIndex& searchIndex() const;
    /// The positions of the dives whose diveSearchText holds the needle (as
    /// queryNeedle gives it), ascending: the texts through the index, the
    /// numbers against the running numbers of this load.
    [[nodiscard]] std::vector<std::size_t> matching(const QString& needle) const;

private:
    [[nodiscard]] const std::vector<QString>& textsLocked() const;

    mutable std::mutex m_searchMutex;
    mutable std::shared_ptr<const std::vector<QString>> m_searchTexts;
    mutable std::shared_ptr<const DiveSearchIndex> m_searchIndex;
};

class DiveListNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kSparklineCacheCapacity = 50;

    /// Seams for tests that need a read held at a given point.
    struct Options {
        /// Runs on the worker before a load reads; gets the load's number
        /// (1 for the first load started).
        std::function<void(int)> beforeListRead;
        /// Runs on the worker before a depth series is read.
        std::function<void(const std::string&)> beforeSeriesRead;
    };

    /// Listens to the dive, annotation and merge-link changes at once (each
    /// committed change starts a load); loads nothing itself. The three
    /// stores share one sync database.
    DiveListNotifier(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveMergeDao& merges,
                     QObject* parent = nullptr);
    DiveListNotifier(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveMergeDao& merges,
                     Options options, QObject* parent = nullptr);
    /// Waits for its worker threads: none outlives the stores it reads.
    ~DiveListNotifier() override;

    /// Reads dives, annotations and active links and publishes them. A
    /// failed read throws (unless disposed): loading stays set and the
    /// published state stays as it was. Waits for a load already running,
    /// then reads afresh.
    QCoro::Task<> loadDives();
    /// Brings the list up to what is committed now: the rows written since
    /// the last load are read and patched in (everything is read when
    /// nothing was loaded yet or the change is too large to name). A failed
    /// read throws (unless disposed); what it should have read is read by
    /// the next load.
    QCoro::Task<> catchUp();
    /// loadDives without a waiter: a failure is written as the debug line
    /// "loadDives failed: <error>".
    void startLoad();
    /// catchUp without a waiter, its failure written the same way: for a
    /// page that wants the list current (the first load reads everything).
    void startCatchUp();
    /// Until releaseLoads(), loads asked for wait (loading() tells they
    /// are asked for) and nothing is read: the window's first frame comes
    /// before the first read of a long log competes with it.
    void holdLoads() { m_held = true; }
    void releaseLoads();
    /// How many loads committed changes have started (tests tell a load
    /// that followed a change from one the screen asked for).
    [[nodiscard]] int changeLoads() const { return m_changeLoads; }

    /// A load is asked for or under way, or the last full read failed
    /// (until a later load succeeds). Only a full read announces its start.
    [[nodiscard]] bool loading() const { return m_loading || m_reading || m_nextRound != nullptr; }
    [[nodiscard]] const std::vector<DiveRow>& dives() const { return *m_snapshot->dives; }
    [[nodiscard]] const AnnotationsById& annotations() const { return m_snapshot->annotations; }
    [[nodiscard]] const model::DiveAnnotation* annotationOf(const std::string& diveId) const;
    [[nodiscard]] const std::vector<db::MergeLink>& links() const { return *m_snapshot->links; }
    [[nodiscard]] const std::vector<DiveListItem>& listItems() const { return *m_snapshot->items; }
    /// Every running number as one map (made for each call).
    [[nodiscard]] DiveNumbers sequenceByDiveId() const { return m_snapshot->sequence.toMap(); }
    [[nodiscard]] std::optional<std::int64_t> sequenceOf(const std::string& diveId) const;
    /// The published load as one value (it stays valid after a newer load).
    [[nodiscard]] std::shared_ptr<const DiveListSnapshot> snapshot() const { return m_snapshot; }
    /// How many loads have published (tests and the screen tell loads apart).
    [[nodiscard]] int publishCount() const { return m_publishCount; }
    /// How many loads read every dive (the rest patched what changed in).
    [[nodiscard]] int fullReads() const { return m_fullReads; }

    // ---- Selection ----
    [[nodiscard]] bool selectionMode() const { return m_selectionMode; }
    /// The selected ids in the order they were selected (a copy).
    [[nodiscard]] std::vector<std::string> selectedDiveIds() const { return m_selected; }
    [[nodiscard]] int selectedCount() const { return static_cast<int>(m_selected.size()); }
    [[nodiscard]] bool isSelected(const std::string& diveId) const { return m_selectedSet.count(diveId) > 0; }
    /// Selection mode on with exactly this dive selected.
    void enterSelectionMode(const std::string& diveId);
    /// Flips the dive; an emptied selection ends selection mode.
    void toggleSelected(const std::string& diveId);
    /// Selection mode on with every row selected (a group by its earliest member).
    void selectAll();
    void exitSelectionMode();
    /// The merge check of the selected dives that are in the list.
    [[nodiscard]] analysis::MergeEligibility mergeEligibility() const;
    /// Merges the selected dives the check judged (those in the list, in
    /// selection order), leaves selection mode and reloads. A write that
    /// fails throws and keeps the selection.
    QCoro::Task<> mergeSelected();
    /// The selected dives that are in the list get start, start + 1, ... by
    /// start time as their own numbers; then as mergeSelected.
    QCoro::Task<> renumberSelected(std::int64_t start);
    /// Clears the own numbers of every selected id; then as mergeSelected.
    QCoro::Task<> resetNumberingSelected();

    // ---- Rows ----
    QCoro::Task<> softDeleteDive(std::string diveId);
    QCoro::Task<> restoreDive(std::string diveId);
    QCoro::Task<> unmergeGroup(std::string groupId);

    /// The dive's depth series, from the cache or read (depth column only);
    /// null without samples or when they do not decode (then nothing is
    /// cached, so the next ask reads again).
    QCoro::Task<DepthSeries> getSparklineData(std::string diveId);
    /// The members' series one after another; null when none has one.
    QCoro::Task<DepthSeries> getMergedSparklineData(std::vector<std::string> diveIds);
    /// A cache hit (made the most recent entry), or null.
    [[nodiscard]] DepthSeries cachedSparkline(const std::string& diveId);
    [[nodiscard]] bool sparklineCached(const std::string& diveId) const { return m_sparklines.contains(diveId); }
    [[nodiscard]] std::size_t sparklineCacheSize() const { return m_sparklines.size(); }

    [[nodiscard]] db::DiveDao& diveDao() const { return m_diveDao; }

    /// Drops this share of what a list stopped showing on a worker, not the
    /// UI thread: a replaced item list or set of rows of a long log takes
    /// milliseconds to free. What it holds must be safe to free elsewhere.
    void releaseHeld(std::shared_ptr<const void> held);
    /// releaseHeld of a value moved out of the UI thread's hands.
    template <typename T>
    void releaseLater(T value)
    {
        releaseHeld(std::make_shared<const T>(std::move(value)));
    }

    /// No load publishes, no change starts a load, nothing is notified after this.
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    /// One load as those who asked for it wait for it: done when it ended,
    /// with its failure's text, if any.
    struct LoadRound {
        LoadRound() { done.start(); }
        void settle(std::optional<std::string> failure)
        {
            if (done.future().isFinished())
                return;
            error = std::move(failure);
            done.finish();
        }
        QPromise<void> done;
        std::optional<std::string> error;
    };

    /// Asks for a load (reading everything when `full`) and waits for it.
    QCoro::Task<> requestLoad(bool full);
    /// Runs the asked loads one after another.
    void pump();
    void runPump();
    /// One load; gives its failure's text.
    QCoro::Task<std::optional<std::string>> runLoad(int number);
    void notify();
    /// Drops a replaced snapshot, on a worker when nothing else holds it.
    void retire(std::shared_ptr<const DiveListSnapshot> old);
    QCoro::Task<> afterSelectionWrite();
    /// A committed change: a load that patches it in. Changes that come
    /// while a load runs are taken together by the next one.
    void followChange();
    /// requestLoad with its failure written as a debug line.
    QCoro::Task<> loadLogged(bool full);

    db::DiveDao& m_diveDao;
    db::DiveAnnotationsDao& m_annotationsDao;
    db::DiveMergeDao& m_mergeDao;
    Options m_options;
    std::unique_ptr<db::SyncWatch> m_listWatch;
    std::shared_ptr<const DiveListSnapshot> m_snapshot;
    bool m_loading = false;
    int m_loadsStarted = 0;
    bool m_reading = false;
    /// What the next load to start settles (null: none asked for), and the
    /// one running.
    std::shared_ptr<LoadRound> m_nextRound;
    std::shared_ptr<LoadRound> m_runningRound;
    bool m_pumping = false;
    bool m_held = false;
    bool m_fullWanted = false;
    /// Changes a failed patch took: the next load reads them again.
    db::ChangedRows m_unapplied;
    int m_publishCount = 0;
    int m_fullReads = 0;
    int m_changeLoads = 0;
    bool m_selectionMode = false;
    std::vector<std::string> m_selected;
    std::unordered_set<std::string> m_selectedSet;
    LruCache<std::string, DepthSeries> m_sparklines{kSparklineCacheCapacity};
    bool m_disposed = false;
    QThreadPool m_pool;
};

} // namespace kb::ui
