// The dive computers met during downloads: the list (most recently updated
// first) and the detail with the computer's figures, its nickname, its
// latest imported dives and which cylinder each pressure channel reads.
// Downloads create the rows, so there is no add action.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/equipment/equipment_notifiers.h"
#include "ui/equipment/equipment_page.h"

class QLineEdit;
class QStackedWidget;
class QScrollArea;
class QVBoxLayout;

namespace kb::ui {

/// Now in epoch milliseconds (injected so the relative times can be tested).
using EpochMsNow = std::function<std::int64_t()>;

class DiveComputersListScreen : public EquipmentListPage {
    Q_OBJECT
public:
    DiveComputersListScreen(db::EquipmentDao& dao, NavStack& navigator, EpochMsNow now = {},
                            QWidget* parent = nullptr);

    [[nodiscard]] DiveComputersNotifier& notifier() const { return *m_notifier; }
    void openDetail(const std::string& id);

private:
    void rebuild() override;

    db::EquipmentDao& m_dao;
    EpochMsNow m_now;
    DiveComputersNotifier* m_notifier;
};

class DiveComputerDetailScreen : public EquipmentPage {
    Q_OBJECT
public:
    DiveComputerDetailScreen(db::EquipmentDao& dao, NavStack& navigator, std::string computerId,
                             QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<db::DiveComputer>& computer() const { return m_computer; }
    [[nodiscard]] const std::vector<db::PressureMapping>& mappings() const { return m_mappings; }

    /// Saves through the list that opened the page: it takes the written
    /// computer in place instead of reading the register again.
    void saveThrough(DiveComputersNotifier* list) { m_list = list; }

    void saveNickname();
    /// Adds the lowest channel no mapping uses yet, mapped to no cylinder.
    void addChannel();
    /// Maps the channel to the cylinder (none: unmapped) and reloads the mappings.
    void setMapping(std::int64_t channel, const std::optional<std::string>& cylinderId);

private:
    void load();
    void loadMappings();
    void rebuildImports();
    void rebuildMappings();

    db::EquipmentDao& m_dao;
    QPointer<DiveComputersNotifier> m_list;
    std::string m_id;
    std::optional<db::DiveComputer> m_computer;
    std::vector<db::Dive> m_recent;
    std::vector<db::PressureMapping> m_mappings;
    std::vector<db::Cylinder> m_cylinders;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_figures = nullptr;
    QLineEdit* m_nickname = nullptr;
    QVBoxLayout* m_importsBox = nullptr;
    QVBoxLayout* m_mappingsBox = nullptr;
};

} // namespace kb::ui
