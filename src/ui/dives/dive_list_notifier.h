// The state behind the Dives tab: the stored dives with their annotations
// and merge links, the rows and running numbers built from them once per
// load, the selection with its merge and renumber actions, soft delete and
// restore, and a small cache of the depth series the row thumbnails draw.
//
// Reads run on the notifier's own worker threads (the database's read
// connection allows it); writes run on the calling thread. Loads may
// overlap (a change signal during a load starts another): only the load
// started last publishes, so an older read never replaces a newer list.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/merge/dive_merge.h"
#include "data/db/dao/dive_merge_dao.h"
#include "data/db/rows/dive_row.h"
#include "ui/dives/dive_filters.h"
#include "ui/dives/dive_list_items.h"
#include "ui/dives/lru_cache.h"

namespace kb::db {
class DiveDao;
class DiveAnnotationsDao;
class SyncWatch;
} // namespace kb::db

namespace kb::ui {

/// A dive's depth column in metres, one value per sample; null for none.
using DepthSeries = std::shared_ptr<const std::vector<float>>;

/// Everything one load read, with what is derived from it once per load.
struct DiveListSnapshot {
    std::vector<db::Dive> dives; ///< latest start first
    AnnotationsById annotations;
    std::vector<db::MergeLink> links;
    std::vector<DiveListItem> items; ///< buildListItems(dives, links)
    DiveNumbers sequence; ///< the running numbers
    std::vector<QString> searchTexts; ///< per dive, in dives' order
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
    /// published state stays as it was.
    QCoro::Task<> loadDives();
    /// loadDives without a waiter: a failure is written as the debug line
    /// "loadDives failed: <error>".
    void startLoad();
    /// How many loads committed changes have started (tests tell a load
    /// that followed a change from one the screen asked for).
    [[nodiscard]] int changeLoads() const { return m_changeLoads; }

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const std::vector<db::Dive>& dives() const { return m_snapshot->dives; }
    [[nodiscard]] const AnnotationsById& annotations() const { return m_snapshot->annotations; }
    [[nodiscard]] const model::DiveAnnotation* annotationOf(const std::string& diveId) const;
    [[nodiscard]] const std::vector<db::MergeLink>& links() const { return m_snapshot->links; }
    [[nodiscard]] const std::vector<DiveListItem>& listItems() const { return m_snapshot->items; }
    [[nodiscard]] const DiveNumbers& sequenceByDiveId() const { return m_snapshot->sequence; }
    [[nodiscard]] std::optional<std::int64_t> sequenceOf(const std::string& diveId) const;
    /// The published load as one value (it stays valid after a newer load).
    [[nodiscard]] std::shared_ptr<const DiveListSnapshot> snapshot() const { return m_snapshot; }
    /// How many loads have published (tests and the screen tell loads apart).
    [[nodiscard]] int publishCount() const { return m_publishCount; }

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

    /// No load publishes, no change starts a load, nothing is notified after this.
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    void notify();
    /// Drops a replaced snapshot, on a worker when nothing else holds it.
    void retire(std::shared_ptr<const DiveListSnapshot> old);
    QCoro::Task<> afterSelectionWrite();
    /// A committed change: one load, and one more after it when further
    /// changes came while it ran (a long import commits many groups, and a
    /// load per group would read the whole log again and again).
    void followChange();
    /// loadDives with its failure written as a debug line.
    QCoro::Task<> loadLogged();

    db::DiveDao& m_diveDao;
    db::DiveAnnotationsDao& m_annotationsDao;
    db::DiveMergeDao& m_mergeDao;
    Options m_options;
    std::unique_ptr<db::SyncWatch> m_listWatch;
    std::shared_ptr<const DiveListSnapshot> m_snapshot;
    bool m_loading = false;
    int m_loadsStarted = 0;
    int m_publishCount = 0;
    int m_changeLoads = 0;
    bool m_changeLoadRunning = false;
    bool m_changeLoadQueued = false;
    bool m_selectionMode = false;
    std::vector<std::string> m_selected;
    std::unordered_set<std::string> m_selectedSet;
    LruCache<std::string, DepthSeries> m_sparklines{kSparklineCacheCapacity};
    bool m_disposed = false;
    QThreadPool m_pool;
};

} // namespace kb::ui
