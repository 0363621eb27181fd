#include "ui/equipment/equipment_notifiers.h"

#include "data/db/sync/sync_watch.h"

namespace kb::ui {

CylindersNotifier::CylindersNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listCylinders(); }, dao.watchCylinders(), false, parent)
    , m_dao(dao)
{
}

void CylindersNotifier::seedStandard()
{
    m_dao.seedStandardCcrCylinders();
    load();
}

CellsNotifier::CellsNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listCells(); }, dao.watchOxygenCells(), true, parent)
{
}

DiveComputersNotifier::DiveComputersNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listDiveComputers(); }, dao.watchDiveComputers(), true, parent)
{
}

ScrubberSessionsNotifier::ScrubberSessionsNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listScrubberSessions(); }, dao.watchScrubberSessions(), false, parent)
    , m_dao(dao)
{
}

std::string ScrubberSessionsNotifier::addPack(model::EpochMillis startedAt)
{
    std::string id = m_dao.addScrubberSession(startedAt);
    load();
    return id;
}

} // namespace kb::ui
