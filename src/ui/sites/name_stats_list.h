// The list both the sites and the buddies screens show: one row per name
// with its dive count and date range, a menu per row to rename (onto an
// existing name: a merge) or remove the name from every dive, and an empty
// state. The rows sit in a model that is reset on each reload, so thousands
// of names cost one layout pass.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ui/maps/map_icons.h"


class QListView;

class QStackedWidget;

namespace kb::ui {

struct NameStatsRow {
    std::string name;
    std::int64_t diveCount = 0;
    std::int64_t firstDiveTime = 0; ///< epoch seconds
    std::int64_t lastDiveTime = 0; ///< epoch seconds
    /// Said after the statistics ("No position"); nothing when empty.
    QString note{};
    /// Whether the row offers "Rename" and "Delete": a place without a name
    /// has no name to rename or remove.
    bool editable = true;
};

/// "1 dive" or n + " dives".
[[nodiscard]] QString diveCountText(std::int64_t count);
/// The calendar date "yyyy-MM-dd" of epoch seconds in the machine's time zone.
[[nodiscard]] QString localDateText(std::int64_t epochSeconds);
/// "3 dives · 2024-01-02 → 2024-03-09", one date when both read the same.
[[nodiscard]] QString diveStatsLine(std::int64_t count, std::int64_t firstDiveTime, std::int64_t lastDiveTime);

class NameStatsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole + 1, EditableRole };

    using QAbstractListModel::QAbstractListModel;

    /// Replaces every row (one model reset).
    void setRows(std::vector<NameStatsRow> rows);
    [[nodiscard]] const std::vector<NameStatsRow>& rows() const { return m_rows; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<NameStatsRow> m_rows;
    std::vector<QString> m_subtitles;
};

/// A row: the name over its statistics line, a three-dot menu at the end.
class NameStatsDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 64;
    static constexpr int kMenuWidth = 48;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

/// The texts that tell a sites list from a buddies list.
struct NameStatsTexts {
    QString objectPrefix; ///< "sites" or "buddies"
    std::variant<MapIcon, int> emptyIcon; ///< a map glyph, or an AppIcon value
    QString emptyText;
    QString renameTitle; ///< "Rename site"
    QString removeTitle; ///< "Remove site"
    QString removePrefix; ///< "Remove site " / "Remove "
};

/// What the list does with its names: the holder's rows, and its rename and
/// remove (which reload, and may throw).
struct NameStatsActions {
    std::function<std::vector<NameStatsRow>()> rows;
    std::function<void(const std::string& oldName, const std::string& newName)> rename;
    std::function<void(const std::string& name)> remove;
    /// Why a new name cannot be taken (shown under the rename field, which
    /// then stays open); empty when it can. Unset, every name is taken.
    std::function<QString(const QString& newName)> refuseName;
};

class NameStatsList : public QWidget {
    Q_OBJECT
public:
    NameStatsList(NameStatsTexts texts, NameStatsActions actions, QWidget* parent = nullptr);

    /// Takes the holder's rows again.
    void refresh();

    [[nodiscard]] NameStatsModel& model() { return m_model; }
    [[nodiscard]] QListView* listView() const { return m_list; }
    /// The row's menu with "Rename" and "Delete" (not shown).
    [[nodiscard]] QMenu* menuFor(int row);
    void promptRename(const std::string& name);
    void promptDelete(const std::string& name, std::int64_t diveCount);
    /// The rename or remove dialog now open, if any.
    [[nodiscard]] QDialog* openDialog() const { return m_dialog; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// `byKeyboard`: Enter or Space asked, not a click.
    void rowClicked(const QModelIndex& index, bool byKeyboard);
    void finishRename(const std::string& oldName, const QString& result);

    NameStatsTexts m_texts;
    NameStatsActions m_actions;
    NameStatsModel m_model;
    QStackedWidget* m_stack = nullptr;
    QListView* m_list = nullptr;
    QPointer<QDialog> m_dialog;
    QPointer<QMenu> m_menu;
};

} // namespace kb::ui
