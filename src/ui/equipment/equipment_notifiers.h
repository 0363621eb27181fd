// The list holders of the four equipment registers. Each list screen makes
// its own and disposes of it when it closes; the data access object they
// read must outlive them. The detail pages a list opens save through its
// holder (saveRow, addRow), so the list takes the row in place rather than
// reading the register again on its own save's echo.
#pragma once

#include <optional>
#include <string>

#include "data/db/dao/equipment_dao.h"
#include "data/models/model_time.h"
#include "ui/equipment/list_holder.h"

namespace kb::ui {

class CylindersNotifier : public ListHolder<db::Cylinder> {
public:
    explicit CylindersNotifier(db::EquipmentDao& dao, QObject* parent = nullptr);
    [[nodiscard]] std::vector<db::Cylinder> cylinders() const { return rows(); }
    /// Adds the three cylinders of a rebreather rig (again when called again)
    /// and loads once (the commit's echo reloads nothing). A failure of the
    /// store is passed on before the load.
    void seedStandard();

private:
    db::EquipmentDao& m_dao;
};

class CellsNotifier : public ListHolder<db::OxygenCell> {
public:
    explicit CellsNotifier(db::EquipmentDao& dao, QObject* parent = nullptr);
    [[nodiscard]] std::vector<db::OxygenCell> cells() const { return rows(); }
};

class DiveComputersNotifier : public ListHolder<db::DiveComputer> {
public:
    explicit DiveComputersNotifier(db::EquipmentDao& dao, QObject* parent = nullptr);
    [[nodiscard]] std::vector<db::DiveComputer> computers() const { return rows(); }
    /// EquipmentDao::saveComputerNickname through the holder: the computer
    /// as stored afterwards is taken in place.
    db::SavedEdit saveNickname(const db::DiveComputer& loaded, const std::optional<std::string>& nickname);

private:
    db::EquipmentDao& m_dao;
};

class ScrubberSessionsNotifier : public ListHolder<db::ScrubberSession> {
public:
    explicit ScrubberSessionsNotifier(db::EquipmentDao& dao, QObject* parent = nullptr);
    [[nodiscard]] std::vector<db::ScrubberSession> sessions() const { return rows(); }
    /// Stores a new open pack, takes it into the list, and gives its id.
    std::string addPack(model::EpochMillis startedAt);

private:
    db::EquipmentDao& m_dao;
};

} // namespace kb::ui
