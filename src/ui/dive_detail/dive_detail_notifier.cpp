/*
 * Gathers the data behind one dive's page: its samples, the oxygen cells active at its start and
 * the cylinders mapped to its computer's pressure channels. loadSamples() fills all three in one
 * synchronous pass and signals once before and once after it. The crosshair setters use the same
 * signal, so a listener reads the state to learn what changed.
 */
#include "ui/dive_detail/dive_detail_notifier.h"

#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "util/error_text.h"

namespace kb::ui {

DiveDetailNotifier::DiveDetailNotifier(db::DiveDao& dives, db::Dive dive, db::EquipmentDao& equipment,
                                       std::shared_ptr<const model::SampleSet> preloadedSamples, QObject* parent)
    : QObject(parent)
    , m_dives(dives)
    , m_equipment(equipment)
    , m_dive(std::move(dive))
    , m_preloaded(std::move(preloadedSamples))
{
}

void DiveDetailNotifier::loadSamples()
{
    m_loading = true;
    m_loaded = false;
    Q_EMIT changed();
    // The preloaded set is kept, so a repeated load shares it again without a database read. A
    // dive with no stored samples still ends as loaded, with a null set.
    if (m_preloaded) {
        m_samples = m_preloaded;
    } else {
        std::optional<model::SampleSet> read = m_dives.getSamples(m_dive.id);
        m_samples = read ? std::make_shared<const model::SampleSet>(std::move(*read)) : nullptr;
    }
    // The profile stands without the equipment: a failed read of the cells
    // or the pressure mappings leaves that map empty, never the page loading.
    const auto start = model::EpochMillis(std::chrono::seconds(m_dive.startTime));
    m_activeCells.clear();
    try {
        for (auto& [slot, cell] : m_equipment.activeCellsAt(start))
            m_activeCells.emplace(static_cast<int>(slot), std::move(cell));
    } catch (...) {
        // The failure may come halfway through the loop, so the cells already added are dropped
        // too.
        m_activeCells.clear();
        util::logFailure("Dive detail: reading the oxygen cells", std::current_exception());
    }
    try {
        m_mappedCylinders = loadMappedCylinders(m_equipment, m_dive.dcSerial);
    } catch (...) {
        m_mappedCylinders.clear();
        util::logFailure("Dive detail: reading the pressure mappings", std::current_exception());
    }
    m_loading = false;
    m_loaded = true;
    Q_EMIT changed();
}

void DiveDetailNotifier::setCrosshairIndex(std::int64_t index)
{
    m_crosshair = index;
    Q_EMIT changed();
}

void DiveDetailNotifier::clearCrosshair()
{
    m_crosshair.reset();
    Q_EMIT changed();
}

// A serial with no registered computer gives an empty map, not an error. Mappings without a
// cylinder, or whose cylinder is missing or marked deleted, are skipped.
CylindersByChannel DiveDetailNotifier::loadMappedCylinders(db::EquipmentDao& equipment, std::int64_t serial)
{
    CylindersByChannel result;
    const std::optional<db::DiveComputer> computer = equipment.getDiveComputerBySerial(serial);
    if (!computer)
        return result;
    for (const db::PressureMapping& mapping : equipment.listPressureMappings(computer->id)) {
        if (!mapping.cylinderId)
            continue;
        std::optional<db::Cylinder> cylinder = equipment.getCylinder(*mapping.cylinderId);
        if (!cylinder || cylinder->deletedAt)
            continue;
        // If two mappings name the same channel, the later one in the list wins.
        result.insert_or_assign(static_cast<int>(mapping.channelIndex), std::move(*cylinder));
    }
    return result;
}

} // namespace kb::ui
