// The oxygen cell register: the list (cells in service first, then retired
// ones) and the detail that creates, edits, retires and deletes one cell and
// shows its health and millivolt history, from which a dive opens.
#pragma once

#include <QDate>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/dao/equipment_dao.h"
#include "ui/equipment/equipment_notifiers.h"
#include "ui/equipment/equipment_page.h"

class QComboBox;
class QDialog;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QScrollArea;
class QToolButton;

namespace kb::db {
class DiveDao;
}

namespace kb::ui {

class CellHealthStrip;
class CellMvChart;
class PaintedLabel;

/// Opens a logged dive on its own page (outside the dive list's pager).
using OpenLoggedDive = std::function<void(const db::Dive& dive)>;

class CellsListScreen : public EquipmentListPage {
    Q_OBJECT
public:
    /// `openDive` is handed on to the detail screens; both data access
    /// objects must outlive the screen.
    CellsListScreen(db::EquipmentDao& equipment, db::DiveDao& dives, NavStack& navigator,
                    OpenLoggedDive openDive = {}, QWidget* parent = nullptr);

    [[nodiscard]] CellsNotifier& notifier() const { return *m_notifier; }
    void openDetail(std::optional<std::string> id);

private:
    void rebuild() override;

    db::EquipmentDao& m_equipment;
    QPointer<CellsNotifier> m_list;
    db::DiveDao& m_dives;
    OpenLoggedDive m_openDive;
    CellsNotifier* m_notifier;
};

class CellDetailScreen : public EquipmentPage {
    Q_OBJECT
public:
    /// No id: a new cell, in slot 1 and installed today.
    CellDetailScreen(db::EquipmentDao& equipment, db::DiveDao& dives, NavStack& navigator,
                     std::optional<std::string> cellId, OpenLoggedDive openDive = {}, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<db::OxygenCell>& cell() const { return m_cell; }
    [[nodiscard]] std::int64_t slot() const { return m_slot; }
    [[nodiscard]] const std::optional<QDate>& installedDate() const { return m_installed; }
    /// The id a saved new cell got.
    [[nodiscard]] const std::optional<std::string>& createdId() const { return m_createdId; }
    /// Saves through the list that opened the page: it takes each written
    /// cell in place instead of reading the register again.
    void saveThrough(CellsNotifier* list) { m_list = list; }
    [[nodiscard]] CellMvChart* chart() const { return m_chart; }

    void setSlot(std::int64_t slot);
    void setInstalledDate(std::optional<QDate> date);
    /// Opens the date picker (from 1 January 2000 to 1 January next year);
    /// a picked day replaces the installed date, a cancel changes nothing.
    QDialog* pickInstalledDate();
    void save();
    void retire();
    void deleteIfUnused();
    /// Opens the dive of a chart point, when it still exists.
    void openDive(const QString& diveId);

private:
    void load();
    void refreshForm();

    db::EquipmentDao& m_equipment;
    QPointer<CellsNotifier> m_list;
    db::DiveDao& m_dives;
    std::optional<std::string> m_id;
    OpenLoggedDive m_openDive;
    std::optional<db::OxygenCell> m_cell;
    std::optional<std::string> m_createdId;
    db::CellMvSeries m_series;
    std::optional<analysis::CellHealth> m_health;
    std::optional<QDate> m_installed;
    std::int64_t m_slot = 1;

    QToolButton* m_retireButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    QComboBox* m_slotBox = nullptr;
    PaintedLabel* m_installedText = nullptr;
    QToolButton* m_installedButton = nullptr;
    PaintedLabel* m_retiredText = nullptr;
    PaintedLabel* m_countText = nullptr;
    CellHealthStrip* m_healthStrip = nullptr;
    CellMvChart* m_chart = nullptr;
    QLineEdit* m_label = nullptr;
    QPlainTextEdit* m_notes = nullptr;
};

} // namespace kb::ui
