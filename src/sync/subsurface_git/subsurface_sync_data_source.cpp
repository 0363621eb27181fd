#include "sync/subsurface_git/subsurface_sync_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"

#include <limits>

namespace kb::subsurface {

DaoSubsurfaceSyncDataSource::DaoSubsurfaceSyncDataSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations,
                                                         db::EquipmentDao& equipment)
    : m_dives(dives)
    , m_annotations(annotations)
    , m_equipment(equipment)
{
}

std::vector<db::Dive> DaoSubsurfaceSyncDataSource::getAllDives() { return m_dives.getAllDives(); }

std::vector<db::Dive> DaoSubsurfaceSyncDataSource::getDeletedDives() { return m_dives.getDeletedDives(); }

std::optional<model::SampleSet> DaoSubsurfaceSyncDataSource::getSamples(const std::string& diveId)
{
    return m_dives.getSamples(diveId);
}

std::set<std::string> DaoSubsurfaceSyncDataSource::diveIdsWithSamples() { return m_dives.idsWithSamples(); }

std::unordered_map<std::string, model::DiveAnnotation> DaoSubsurfaceSyncDataSource::liveAnnotations()
{
    return m_annotations.getAllLiveAnnotations();
}

std::optional<model::DiveAnnotation> DaoSubsurfaceSyncDataSource::getAnnotation(const std::string& diveId)
{
    return m_annotations.get(diveId);
}

std::map<int, db::Cylinder> DaoSubsurfaceSyncDataSource::cylindersByMixIndex(const std::string& diveId)
{
    std::map<int, db::Cylinder> byIndex;
    for (const db::DiveCylinder& link : m_equipment.listCylindersForDive(diveId)) {
        if (!link.cylinderId)
            continue;
        // A gas-mix index beyond int names no gas of a dive: no key to file it under.
        if (link.gasMixIndex < std::numeric_limits<int>::min() || link.gasMixIndex > std::numeric_limits<int>::max())
            continue;
        if (std::optional<db::Cylinder> cylinder = m_equipment.getCylinder(*link.cylinderId))
            byIndex.insert_or_assign(static_cast<int>(link.gasMixIndex), std::move(*cylinder));
    }
    return byIndex;
}

std::vector<db::DiveComputer> DaoSubsurfaceSyncDataSource::listAllDiveComputers()
{
    return m_equipment.listDiveComputers();
}

void DaoSubsurfaceSyncDataSource::markSubsurfaceUploaded(std::span<const std::string> diveIds, std::int64_t seconds)
{
    m_dives.markSubsurfaceUploaded(diveIds, seconds);
}

} // namespace kb::subsurface
