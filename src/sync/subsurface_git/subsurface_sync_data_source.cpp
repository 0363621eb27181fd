#include "sync/subsurface_git/subsurface_sync_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/subsurface_site_facts_dao.h"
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
    std::vector<std::string> ids;
    ids.reserve(carries.size());
    for (const SiteCarry& carry : carries)
        ids.push_back(carry.diveId);
    std::unordered_map<std::string, model::DiveAnnotation> current = m_annotations.getAnnotationsForDives(ids);
    std::vector<model::DiveAnnotation> carried;
    for (const SiteCarry& carry : carries) {
        const auto found = current.find(carry.diveId);
        // Compared as the store keeps positions.
        if (found == current.end() || found->second.siteName != carry.from.name ||
            storedE5(found->second.siteLatitude) != storedE5(carry.from.latitude) ||
            storedE5(found->second.siteLongitude) != storedE5(carry.from.longitude))
            continue;
        model::DiveAnnotation annotation = found->second;
        annotation.siteName = carry.to.name;
        annotation.siteLatitude = carry.to.latitude;
        annotation.siteLongitude = carry.to.longitude;
        carried.push_back(std::move(annotation));
    }
    // All in one transaction: a site's dives show its facts together.
    (void)m_annotations.upsertAll(carried);
}

KnownSiteFacts DaoSubsurfaceSyncDataSource::knownSiteFacts(const std::string& repository)
{
    KnownSiteFacts known;
    for (const db::SubsurfaceSiteFactsRow& row :
         db::SubsurfaceSiteFactsDao(m_annotations.database()).list(repository)) {
        LocalSiteFacts facts{row.name, std::nullopt, std::nullopt};
        if (row.latitudeE5 && row.longitudeE5) {
            facts.latitude = static_cast<double>(*row.latitudeE5) / 100000;
            facts.longitude = static_cast<double>(*row.longitudeE5) / 100000;
        }
        known.emplace(row.siteId, std::move(facts));
    }
    return known;
}

void DaoSubsurfaceSyncDataSource::rememberSiteFacts(const std::string& repository, const KnownSiteFacts& facts)
{
    db::SubsurfaceSiteFactsDao store(m_annotations.database());
    // Only what changed is written: a sync of a large log with nothing new
    // commits nothing here either.
    KnownSiteFacts stored = knownSiteFacts(repository);
    std::vector<db::SubsurfaceSiteFactsRow> rows;
    for (const auto& [siteId, site] : facts) {
        db::SubsurfaceSiteFactsRow row{siteId, site.name, storedE5(site.latitude), storedE5(site.longitude)};
        if (!row.latitudeE5 || !row.longitudeE5)
            row.latitudeE5 = row.longitudeE5 = std::nullopt;
        const auto old = stored.find(siteId);
        if (old != stored.end() && old->second.name == row.name && storedE5(old->second.latitude) == row.latitudeE5 &&
            storedE5(old->second.longitude) == row.longitudeE5)
            continue;
        rows.push_back(std::move(row));
    }
    store.remember(repository, rows);
}

bool DaoSubsurfaceSyncDataSource::hasAccountSiteFacts(const std::string& email)
{
    return db::SubsurfaceSiteFactsDao(m_annotations.database()).hasAccountFacts(email);
}

void DaoSubsurfaceSyncDataSource::adoptAccountSiteFacts(const std::string& email, const std::string& repository)
{
    (void)db::SubsurfaceSiteFactsDao(m_annotations.database()).adoptAccountFacts(email, repository);
}

} // namespace kb::subsurface
