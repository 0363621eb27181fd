// The rows of the dive list view: a header per month and one row per list
// item under it. Reset whenever the shown items fill other rows; items that
// fill the same rows (a change to one dive's annotation, say) only announce
// their data as changed, so a change to a long log is not laid out again. A
// thumbnail that arrives later changes only its own row, found again by its
// dive (or group) at arrival, so a series never lands on a row that now
// shows another dive.
#pragma once

#include <QAbstractListModel>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

class DiveListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { header, single, merged };
    struct Row {
        RowKind kind = RowKind::header;
        QString header; ///< month text of a header row
        int item = -1; ///< position in items() of a dive or group row
    };
    enum Role { KindRole = Qt::UserRole + 1, DiveIdRole, GroupIdRole };

    explicit DiveListModel(DiveListNotifier& notifier, QObject* parent = nullptr);

    /// Shows these items under their month headers (a model reset).
    void setItems(std::vector<DiveListItem> items);
    /// Shows the items held there, without a copy (the list can hold the
    /// items of a load). When they fill the rows shown now, each the same
    /// dive or group in the same month at the same height, the rows stay and
    /// only their data is announced as changed; otherwise a model reset.
    void setItems(std::shared_ptr<const std::vector<DiveListItem>> items);
    /// How many times the rows were built anew (tests tell a reset from a
    /// change of data).
    [[nodiscard]] int rowBuilds() const { return m_rowBuilds; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    [[nodiscard]] const std::vector<DiveListItem>& items() const { return *m_items; }
    [[nodiscard]] const Row& rowAt(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    /// The item of a dive or group row, else null.
    [[nodiscard]] const DiveListItem* itemAt(int row) const;
    /// The height of the dive tile of a dive or group row as it was when the
    /// rows were set (a change of height sets them anew), without the
    /// group's merge line; 0 for a header. Read by the row layout, which
    /// asks for every row of the list.
    [[nodiscard]] int tileHeightAt(int row) const;
    /// The row showing this dive (alone or as a group member).
    [[nodiscard]] std::optional<int> rowOfDive(const std::string& diveId) const;
    /// "d:" and the dive id, or "g:" and the group id.
    [[nodiscard]] static std::string rowKey(const DiveListItem& item);
    /// The row of the item with this key.
    [[nodiscard]] std::optional<int> rowOfKey(const std::string& key) const;

    /// The thinned depth series of a row, or null while it is read or when
    /// the dive has none; the first ask starts the read.
    [[nodiscard]] const std::vector<float>* seriesAt(int row);
    /// Rows whose series were asked for and not yet answered.
    [[nodiscard]] int pendingSeries() const { return m_pending; }

    /// The dive's row leaves the list at once (a delete the diver confirmed).
    void removeDive(const std::string& diveId);

    /// The horizontal offset of the row being swiped (0 for the others).
    void setSwipe(int row, int offset);
    [[nodiscard]] int swipeOffset(int row) const { return row == m_swipeRow ? m_swipeOffset : 0; }

    [[nodiscard]] DiveListNotifier& notifier() const { return m_notifier; }

private:
    struct SeriesState {
        bool done = false;
        std::shared_ptr<const std::vector<float>> thinned;
    };
    void requestQueued();
    /// The tile height of each item as the delegate lays it out now.
    [[nodiscard]] std::vector<int> itemHeights(const std::vector<DiveListItem>& items) const;
    /// Whether `items` with these heights fill exactly the rows shown.
    [[nodiscard]] bool fillsShownRows(const std::vector<DiveListItem>& items, const std::vector<int>& heights) const;
    /// Forgets the thumbnails and the swipe, as any new list does.
    void forgetRowState();
    void seriesArrived(const std::string& key, std::shared_ptr<const std::vector<float>> raw);

    DiveListNotifier& m_notifier;
    std::shared_ptr<const std::vector<DiveListItem>> m_items;
    std::vector<int> m_itemHeights; ///< per item, when the rows were last set
    /// False once a row left without its item (removeDive): the rows no
    /// longer follow from the items, so the next items reset the model.
    bool m_rowsFollowItems = true;
    int m_rowBuilds = 0;
    std::vector<Row> m_rows;
    std::unordered_map<std::string, int> m_rowByKey;
    std::unordered_map<std::string, int> m_rowByDive;
    std::unordered_map<std::string, SeriesState> m_series;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_queue;
    QTimer* m_queueTimer = nullptr;
    int m_pending = 0;
    int m_swipeRow = -1;
    int m_swipeOffset = 0;
};

} // namespace kb::ui
