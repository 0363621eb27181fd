#include "sync/subsurface_git/subsurface_sync_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/subsurface_dive_facts_dao.h"
#include "data/db/dao/subsurface_site_facts_dao.h"
#include "util/json.h"
#include "util/number_text.h"

#include <algorithm>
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

std::int64_t DaoSubsurfaceSyncDataSource::takeRepositoryFacts(std::span<const DiveTake> takes)
{
    std::vector<std::string> ids;
    ids.reserve(takes.size());
    for (const DiveTake& take : takes)
        ids.push_back(take.diveId);
    const std::unordered_map<std::string, model::DiveAnnotation> current = m_annotations.getAnnotationsForDives(ids);
    std::vector<model::DiveAnnotation> taken;
    for (const DiveTake& take : takes) {
        const auto found = current.find(take.diveId);
        // Every write raises the version: the same version is the annotation
        // the plan read, nothing the diver wrote since.
        const bool unchanged = take.from ? found != current.end() && found->second.version == take.from->version
                                         : found == current.end();
        if (unchanged)
            taken.push_back(take.to);
    }
    // All in one transaction, as one reading of the repository.
    const std::vector<std::string> refused = m_annotations.upsertAll(taken);
    return std::count_if(refused.begin(), refused.end(), [](const std::string& error) { return error.empty(); });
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

KnownDiveFacts DaoSubsurfaceSyncDataSource::knownDiveFacts(const std::string& repository)
{
    KnownDiveFacts known;
    for (const db::SubsurfaceDiveFactsRow& row :
         db::SubsurfaceDiveFactsDao(m_annotations.database()).list(repository)) {
        try {
            const util::Json json = util::parseJson(row.facts);
            if (!json.is_object())
                continue;
            OwnedDiveFacts facts;
            for (const auto& [key, text] : json.items()) {
                if (!text.is_string())
                    throw util::JsonShapeError(key);
                facts.emplace(key, text.get<std::string>());
            }
            known.emplace(row.diveId, std::move(facts));
        } catch (const util::JsonShapeError&) {
            // Known as nothing: the dive is judged as one the log never synced.
        }
    }
    return known;
}

void DaoSubsurfaceSyncDataSource::rememberDiveFacts(const std::string& repository, const KnownDiveFacts& facts)
{
    // Only what changed is written: a sync of a large log with nothing new
    // commits nothing here either.
    const KnownDiveFacts stored = knownDiveFacts(repository);
    std::vector<db::SubsurfaceDiveFactsRow> rows;
    for (const auto& [diveId, owned] : facts) {
        if (const auto old = stored.find(diveId); old != stored.end() && old->second == owned)
            continue;
        util::Json json = util::Json::object();
        for (const auto& [key, text] : owned)
            json[key] = text;
        try {
            rows.push_back({diveId, util::toCompactJson(json)});
        } catch (const std::exception&) {
            // A text that is not UTF-8 cannot be kept: the dive becomes one
            // the log knows nothing of, judged as such next time.
            rows.push_back({diveId, "null"});
        }
    }
    db::SubsurfaceDiveFactsDao(m_annotations.database()).remember(repository, rows);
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
