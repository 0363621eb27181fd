// The rows of the dive list view: a header per month and one row per list
// item under it. A new list is patched in row by row: the rows of items
// that left are removed and those of new items inserted, in runs, and a row
// whose item changed in place (an annotation, a running number) only
// announces its data as changed; a list too different for that (a new
// search) resets the model. So a change to one dive of a long log costs
// that dive's rows, and the view keeps its place. A thumbnail that arrives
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
        int item = -1; ///< position in items() of a dive or group row
        /// The calendar month the row is filed under (as one number).
        std::int64_t month = 0;
        /// The tile's height (dive and group rows; without the merge line).
        int tileHeight = 0;
        /// The item itself (null for a header): while a patch goes in, the
        /// rows it has not reached yet still show the items before it.
        const DiveListItem* entry = nullptr;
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
    /// patching the rows shown: rows of items that left go, rows of new
    /// items come, and the rows of items that stayed announce their data as
    /// changed when one of their dives is in `touched` (null: any may have
    /// changed), or are replaced when their height changed. Resets the model
    /// when the patch would take too many runs.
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
    [[nodiscard]] Row itemRow(const DiveListItem& item, int position) const;
    [[nodiscard]] QString monthText(std::int64_t month, std::int64_t time) const;
    /// Builds every row anew (a model reset).
    void resetRows(std::shared_ptr<const std::vector<DiveListItem>> items);
    /// Drops the thumbnail reads under way (the rows asking go).
    void forgetRowState();
    /// Patches the rows in; false when that would take too many runs
    /// (nothing is changed then).
    bool patchRows(const std::shared_ptr<const std::vector<DiveListItem>>& items,
                   const std::unordered_set<const db::Dive*>* touched);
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
