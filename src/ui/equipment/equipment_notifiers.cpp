/*
 * Supplies each of the four equipment registers with a holder that reads its whole list, watches
 * its table for changes and knows how to judge, order and refetch one row. The constructors hand
 * the read and the watch to ListHolder, then set the row rules through liveRowRules. The saves
 * defined here go through the holder, and the list is then brought up to date by a single row or,
 * after seeding, by one full load.
 */
#include "ui/equipment/equipment_notifiers.h"

#include "data/db/sync/sync_watch.h"

namespace kb::ui {

namespace {

// A row counts as live while deletedAt is unset. The order must be the one the register's own list
// uses, and fetch may be empty, as it is for dive computers.
template <typename Row>
typename ListHolder<Row>::RowRules liveRowRules(bool (*before)(const Row&, const Row&),
                                                std::function<std::optional<Row>(const std::string&)> fetch)
{
    return {[](const Row& row) { return row.id; }, [](const Row& row) { return !row.deletedAt.has_value(); },
            before, std::move(fetch)};
}

} // namespace

// The lambdas capture the constructor's parameter, not m_dao, because the base is built before
// that member is bound.
CylindersNotifier::CylindersNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listCylinders(); }, dao.watchCylinders(), false, parent)
    , m_dao(dao)
{
    setRowRules(liveRowRules<db::Cylinder>(&db::cylinderListedBefore,
                                           [&dao](const std::string& id) { return dao.getCylinder(id); }));
}

void CylindersNotifier::seedStandard()
{
    // Three rows whose ids the store makes: read once, not on the echo too.
    saveWithoutEcho([this] { m_dao.seedStandardCcrCylinders(); });
    // Runs once the save has returned, so the read sees the new rows; the muted echo would not
    // bring them in.
    load();
}

// Keeps no m_dao because it adds no saves of its own; only the lambdas use the data access object.
CellsNotifier::CellsNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listCells(); }, dao.watchOxygenCells(), true, parent)
{
    setRowRules(
        liveRowRules<db::OxygenCell>(&db::cellListedBefore, [&dao](const std::string& id) { return dao.getCell(id); }));
}

DiveComputersNotifier::DiveComputersNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listDiveComputers(); }, dao.watchDiveComputers(), true, parent)
    , m_dao(dao)
{
    // Computers are read back by serial (saveNickname), never by id alone.
    setRowRules(liveRowRules<db::DiveComputer>(&db::computerListedBefore, {}));
}

db::SavedEdit DiveComputersNotifier::saveNickname(const db::DiveComputer& loaded,
                                                  const std::optional<std::string>& nickname)
{
    const db::SavedEdit saved = saveWithoutEcho([&] { return m_dao.saveComputerNickname(loaded, nickname); });
    // The row is read back from the store, not patched with the nickname, so the list shows what
    // is really stored whatever outcome `saved` reports. If the save throws, this step is not
    // reached.
    takeRow(loaded.id, m_dao.getDiveComputerBySerial(loaded.serial));
    return saved;
}

ScrubberSessionsNotifier::ScrubberSessionsNotifier(db::EquipmentDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.listScrubberSessions(); }, dao.watchScrubberSessions(), false, parent)
    , m_dao(dao)
{
    setRowRules(liveRowRules<db::ScrubberSession>(
        &db::scrubberListedBefore, [&dao](const std::string& id) { return dao.getScrubberSession(id); }));
}

std::string ScrubberSessionsNotifier::addPack(model::EpochMillis startedAt)
{
    // The store makes the id, so the callable has to return it before the new pack can be found by
    // id.
    return addRow([&] { return m_dao.addScrubberSession(startedAt); });
}

} // namespace kb::ui
