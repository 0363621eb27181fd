// The cylinder register: the list grouped by role with a one-tap standard
// rebreather set-up when empty, and the detail that creates, edits and
// deletes one cylinder.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/equipment/equipment_notifiers.h"
#include "ui/equipment/equipment_page.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

namespace kb::ui {


/// Opens the gas analyses of a cylinder (id, label); none: the detail
/// offers no analyses row.
using OpenCylinderAnalyses = std::function<void(const std::string& cylinderId, const std::optional<QString>& label)>;

class CylindersListScreen : public EquipmentListPage {
    Q_OBJECT
public:
    CylindersListScreen(db::EquipmentDao& dao, NavStack& navigator, OpenCylinderAnalyses openAnalyses = {},
                        QWidget* parent = nullptr);

    [[nodiscard]] CylindersNotifier& notifier() const { return *m_notifier; }

private:
    void rebuild() override;
    void openDetail(std::optional<std::string> id);

    db::EquipmentDao& m_dao;
    OpenCylinderAnalyses m_openAnalyses;
    CylindersNotifier* m_notifier;
};

class CheckedNumber;

class CylinderDetailScreen : public EquipmentPage {
    Q_OBJECT
public:
    /// No id: a new cylinder.
    CylinderDetailScreen(db::EquipmentDao& dao, NavStack& navigator, std::optional<std::string> cylinderId,
                         OpenCylinderAnalyses openAnalyses = {}, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<db::Cylinder>& cylinder() const { return m_cylinder; }
    [[nodiscard]] const QString& role() const { return m_role; }
    /// The id a saved new cylinder got.
    [[nodiscard]] const std::optional<std::string>& createdId() const { return m_createdId; }
    /// Saves through the list that opened the page: it takes each written
    /// cylinder in place instead of reading the register again.
    void saveThrough(CylindersNotifier* list) { m_list = list; }

    void save();
    void remove();
    /// The role drop-down's choice.
    void changeRole(const QString& role);

private:
    void load();
    void showForm();

    db::EquipmentDao& m_dao;
    QPointer<CylindersNotifier> m_list;
    std::optional<std::string> m_id;
    OpenCylinderAnalyses m_openAnalyses;
    std::optional<db::Cylinder> m_cylinder;
    std::optional<std::string> m_createdId;
    QString m_role = QStringLiteral("bailout");

    QStackedWidget* m_stack = nullptr;
    QLineEdit* m_label = nullptr;
    QComboBox* m_roleBox = nullptr;
    QWidget* m_orderRow = nullptr;
    QLineEdit* m_order = nullptr;
    QLineEdit* m_volume = nullptr;
    QLineEdit* m_pressure = nullptr;
    CheckedNumber* m_orderCheck = nullptr;
    CheckedNumber* m_volumeCheck = nullptr;
    CheckedNumber* m_pressureCheck = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QWidget* m_analysesRow = nullptr;
};

} // namespace kb::ui
