// The rows of the dive list view: a header per month and one row per list
// item under it. A new list that follows a change is edited in place: the
// rows of items that left are removed and those of new items inserted, in
// runs, a row whose item changed in place (an annotation, a running number)
// only announces its data as changed, and every other row is left as it
// is. A list too different for that (a new search) and a full read reset
// the model. So a change to one dive of a long log costs that dive's rows,
// and the view keeps its place. A thumbnail that arrives
// later changes only its own row, found again by its dive (or group) at
// arrival, so a series never lands on a row that now shows another dive.
#pragma once

#include <QAbstractListModel>
#include <QPointer>

#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/dives/dive_list_items.h"

class QTimer;

namespace kb::ui {

class DiveListNotifier;

/// Month header text and the positions of its items, in first-met order;
/// a group is filed under its latest member's month.
[[nodiscard]] std::vector<std::pair<QString, std::vector<std::size_t>>>
groupByMonth(const std::vector<DiveListItem>& items);

/// A row's depth thumbnail: asked for, then answered (thinned is null for
/// a dive without samples).
struct SeriesState {
    bool done = false;
    std::shared_ptr<const std::vector<float>> thinned;
};

class DiveListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { header, single, merged };
    struct Row {
        RowKind kind = RowKind::header;
        QString header; ///< month text of a header row
        /// The calendar month the row is filed under (as one number).
        std::int64_t month = 0;
        /// The tile's height (dive and group rows; without the merge line).
        int tileHeight = 0;
        /// The item itself (unused for a header), sharing its dives with the
        /// list's items: a row a patch keeps is not touched at all, so a
        /// change costs the rows it changes, not every row of the list.
        DiveListItem entry;
        /// The row's depth thumbnail once asked for: it stays with the row
        /// while the row is kept and goes with it, so rows that leave cost
        /// no look-up.
        std::shared_ptr<SeriesState> series;
        /// keyHash of the item's key: a walk for a key compares these and
        /// reads no dive but the one it finds.
        std::size_t keyHash = 0;
    };
    enum Role { KindRole = Qt::UserRole + 1, DiveIdRole, GroupIdRole };
    /// More runs of rows to insert or remove than this, or more rows in
    /// them than kMaxPatchedRows, and the model is reset instead.
    static constexpr int kMaxPatchRuns = 24;
    static constexpr int kMaxPatchedRows = 4096;

    explicit DiveListModel(DiveListNotifier& notifier, QObject* parent = nullptr);

    /// Shows these items under their month headers.
    void setItems(std::vector<DiveListItem> items);
    /// Shows the items held there, without a copy (the list can hold the
    /// items of a load): see showItems, with any dive possibly changed.
    void setItems(std::shared_ptr<const std::vector<DiveListItem>> items);
    /// Shows the items (in list order, as buildListItems gives them) by
    /// editing the rows shown in place: rows of items that left go, rows of
    /// new items come, and the rows of items that stayed announce their data
    /// as changed when one of their dives is in `touched`, or are replaced
    /// when their height changed. With `touched` null (a full read, where no
    /// row is shared) or a patch that would take too many runs, the model is
    /// reset instead.
    void showItems(std::shared_ptr<const std::vector<DiveListItem>> items,
                   const std::unordered_set<const db::Dive*>* touched);
    /// How many times the rows were built anew (tests tell a reset from a
    /// patch).
    [[nodiscard]] int rowBuilds() const { return m_rowBuilds; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    [[nodiscard]] const std::vector<DiveListItem>& items() const { return *m_items; }
    [[nodiscard]] const Row& rowAt(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    /// The item of a dive or group row, else null.
    [[nodiscard]] const DiveListItem* itemAt(int row) const;
    /// The height of the dive tile of a dive or group row as it was when the
    /// row was set (a change of height replaces the row), without the
    /// group's merge line; 0 for a header. Read by the row layout, which
    /// asks for every row of the list.
    [[nodiscard]] int tileHeightAt(int row) const;
    /// The row showing this dive (alone or as a group member). Like
    /// rowOfKey, a walk of the rows comparing their key hashes: asked a few
    /// times per change, while a look-up table kept beside the rows would
    /// cost every row that comes or goes.
    [[nodiscard]] std::optional<int> rowOfDive(const std::string& diveId) const;
    /// "d:" and the dive id, or "g:" and the group id.
    [[nodiscard]] static std::string rowKey(const DiveListItem& item);
    /// A hash of an item's key, as made from its kind and id.
    [[nodiscard]] static std::size_t keyHash(bool group, std::string_view id);
    /// The row of the item with this key.
    [[nodiscard]] std::optional<int> rowOfKey(const std::string& key) const;

    /// The thinned depth series of a row, or null while it is read or when
    /// the dive has none; the first ask starts the read.
    [[nodiscard]] const std::vector<float>* seriesAt(int row);
    /// Rows whose series were asked for and not yet answered.
    [[nodiscard]] int pendingSeries() const;

    /// The dive's row leaves the list at once (a delete the diver confirmed).
    void removeDive(const std::string& diveId);

    /// The horizontal offset of the row being swiped (0 for the others).
    void setSwipe(int row, int offset);
    [[nodiscard]] int swipeOffset(int row) const { return row == m_swipeRow ? m_swipeOffset : 0; }

    [[nodiscard]] DiveListNotifier& notifier() const { return m_notifier; }

Q_SIGNALS:
    /// Bracket the runs of one patch (see CurrentRowKeeper::beginRowChange).
    void rowsAboutToBePatched();
    void rowsPatched();

private:
    void requestQueued();
    /// The tile height of an item as the delegate lays it out now.
    [[nodiscard]] int itemHeight(const DiveListItem& item) const;
    [[nodiscard]] Row itemRow(const DiveListItem& item) const;
    [[nodiscard]] static Row headerRow(QString text, std::int64_t month);
    [[nodiscard]] QString monthText(std::int64_t month, std::int64_t time) const;
    /// Builds every row anew (a model reset).
    void resetRows(std::shared_ptr<const std::vector<DiveListItem>> items);
    /// Drops the thumbnail reads under way (the rows asking go).
    void forgetRowState();
    /// One step of a patch, by the old rows: remove row `old`, insert `row`
    /// before it, or put `row` in its place.
    struct Edit {
        enum class Kind { remove, insert, change } kind;
        int old = 0;
        Row row;
    };
    /// The edits that make the rows show `now`; none when the items are not
    /// in list order (nothing is patched then).
    [[nodiscard]] std::optional<std::vector<Edit>> planPatch(const std::vector<DiveListItem>& now,
                                                             const std::unordered_set<const db::Dive*>& touched) const;
    /// Patches the rows in; false when that cannot be done (nothing is
    /// changed then).
    bool patchRows(const std::shared_ptr<const std::vector<DiveListItem>>& items,
                   const std::unordered_set<const db::Dive*>& touched);
    /// The edits applied to the rows in place, announced run by run.
    void applyEdits(std::vector<Edit>& edits);
    /// The edits applied to a copy of the rows, which replaces them in a
    /// reset: kept rows keep their height, month and thumbnail.
    void resetWithEdits(std::vector<Edit>& edits);
    /// Takes the new items, the old ones freed off the UI thread.
    void takeItems(std::shared_ptr<const std::vector<DiveListItem>> items);
    void emitChangedRuns(const std::vector<int>& changedRows);
    /// The row of the dive (or group) with this id, by a walk comparing the
    /// rows' key hashes.
    [[nodiscard]] std::optional<int> rowOfItem(bool group, std::string_view id) const;
    /// Forgets the swipe, as any new list does.
    void forgetSwipe();
    void seriesArrived(const std::weak_ptr<SeriesState>& slot, std::shared_ptr<const std::vector<float>> raw);

    DiveListNotifier& m_notifier;
    std::shared_ptr<const std::vector<DiveListItem>> m_items;
    int m_rowBuilds = 0;
    std::vector<Row> m_rows;
    /// Whether the rows are in list order, months together (they are for
    /// items in list order): only then are they patched.
    bool m_rowsInOrder = true;
    mutable std::unordered_map<std::int64_t, QString> m_monthTexts;
    /// Thumbnails asked for and not yet read, with the dives to read.
    std::vector<std::pair<std::weak_ptr<SeriesState>, std::vector<std::string>>> m_queue;
    /// Thumbnails being read; one whose row went is no longer waited for.
    std::vector<std::weak_ptr<SeriesState>> m_reading;
    QTimer* m_queueTimer = nullptr;
    int m_swipeRow = -1;
    int m_swipeOffset = 0;
};

} // namespace kb::ui
