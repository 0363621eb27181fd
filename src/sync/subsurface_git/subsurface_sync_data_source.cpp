#include "sync/subsurface_git/subsurface_sync_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "util/number_text.h"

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

void DaoSubsurfaceSyncDataSource::carrySiteFacts(std::span<const SiteCarry> carries)
{
    // The store keeps positions to 1e-5 degree: compared as it keeps them.
    const auto e5 = [](const std::optional<double>& degrees) -> std::optional<std::int64_t> {
        if (!degrees || !util::fitsInt64(*degrees * 100000))
            return std::nullopt;
        return util::roundHalfAway(*degrees * 100000);
    };
    for (const SiteCarry& carry : carries) {
        std::optional<model::DiveAnnotation> annotation = m_annotations.get(carry.diveId);
        if (!annotation || annotation->siteName != carry.from.name ||
            e5(annotation->siteLatitude) != e5(carry.from.latitude) ||
            e5(annotation->siteLongitude) != e5(carry.from.longitude))
            continue;
        annotation->siteName = carry.to.name;
        annotation->siteLatitude = carry.to.latitude;
        annotation->siteLongitude = carry.to.longitude;
        m_annotations.upsert(*annotation);
    }
}

} // namespace kb::subsurface
