#include "sync/subsurface_git/subsurface_sync_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/subsurface_dive_facts_dao.h"
#include "data/db/dao/subsurface_site_facts_dao.h"
#include "sync/subsurface_git/record_keys.h"
#include "util/json.h"
#include "data/db/sync/powersync_database.h"
#include "util/number_text.h"

#include <algorithm>
#include <limits>

namespace kb::subsurface {

namespace {

util::Json factsJson(const OwnedDiveFacts& facts)
{
    util::Json json = util::Json::object();
    for (const auto& [key, text] : facts)
        json[key] = text;
    return json;
}

std::optional<OwnedDiveFacts> factsFrom(const util::Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    OwnedDiveFacts facts;
    for (const auto& [key, text] : json.items()) {
        if (!text.is_string())
            return std::nullopt;
        facts.emplace(key, text.get<std::string>());
    }
    return facts;
}

} // namespace

// A record is kept as {"agreed": {key: text}, "pending": {key: text}},
// either part absent when there is none; no commit id: what the two logs
// agreed on is the facts themselves. A text that is not UTF-8 cannot be
// kept: the dive becomes one the log knows nothing of ("null"), judged as
// such next time.
std::string encodeDiveFactsRecord(const DiveFactsRecord& record)
{
    util::Json json = util::Json::object();
    if (record.agreed)
        json["agreed"] = factsJson(*record.agreed);
    if (record.pending)
        json["pending"] = factsJson(*record.pending);
    try {
        return util::toCompactJson(json);
    } catch (const std::exception&) {
        return "null";
    }
}

std::optional<DiveFactsRecord> decodeDiveFactsRecord(const std::string& text)
{
    try {
        const util::Json json = util::parseJson(text);
        if (!json.is_object())
            return std::nullopt;
        DiveFactsRecord record;
        const auto part = [&json](const char* key) -> std::optional<std::optional<OwnedDiveFacts>> {
            if (!json.contains(key))
                return std::optional<OwnedDiveFacts>();
            auto facts = factsFrom(json[key]);
            if (!facts)
                return std::nullopt;
            return facts;
        };
        if (json.contains("at")) {
            // The previous release's: the facts read at a commit, and those
            // a commit of ours carried. The commits say nothing now; the
            // facts read may hold facts the log never held.
            auto agreed = part("facts");
            auto pending = part("pending");
            if (!agreed || !*agreed || !pending)
                return std::nullopt;
            record.agreed = std::move(*agreed);
            record.agreedHeldHere = false;
            if (json.contains("pendingAt"))
                record.pending = std::move(*pending);
            return record;
        }
        if (json.contains("agreed") || json.contains("pending") || json.empty()) {
            auto agreed = part("agreed");
            auto pending = part("pending");
            if (!agreed || !pending)
                return std::nullopt;
            record.agreed = std::move(*agreed);
            record.pending = std::move(*pending);
            return record;
        }
        // An earlier release's: the facts it wrote, kept after its push. They
        // count once the repository holds them, as a write of ours does; its
        // writing kept the repository's facts where the log had none.
        auto facts = factsFrom(json);
        if (!facts)
            return std::nullopt;
        record.pending = std::move(*facts);
        record.pendingHeldHere = false;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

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

std::unordered_set<std::string> DaoSubsurfaceSyncDataSource::carrySiteFacts(std::span<const SiteCarry> carries)
{
    std::vector<std::string> ids;
    ids.reserve(carries.size());
    for (const SiteCarry& carry : carries)
        ids.push_back(carry.diveId);
    std::unordered_map<std::string, model::DiveAnnotation> current = m_annotations.getAnnotationsForDives(ids);
    std::vector<db::AnnotationChange> carried;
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
        carried.push_back({found->second, std::move(annotation)});
    }
    // All in one transaction: a site's dives show its facts together. Each
    // annotation is read again inside it and only its site written: a pull
    // landing since the read above keeps its other fields, and a dive whose
    // site changed meanwhile keeps that.
    const std::vector<db::AnnotationChangeOutcome> outcomes = m_annotations.applyChanges(carried);
    std::unordered_set<std::string> took;
    for (std::size_t i = 0; i < carried.size() && i < outcomes.size(); ++i)
        if (outcomes[i].applied)
            took.insert(carried[i].to.diveId);
    return took;
}

std::int64_t DaoSubsurfaceSyncDataSource::takeRepositoryFacts(std::span<const DiveTake> takes,
                                                              const std::string& repository,
                                                              const DiveFactsRecords& records,
                                                              std::unordered_set<std::string>* took)
{
    // Each annotation is read inside the write and only the facts the
    // repository changed are written onto it (buddies and tags name by
    // name): a cloud pull or a save that landed since the plan read it keeps
    // whatever it wrote, decided by content, not by a version number (two
    // devices' edits of one base can carry the same one, and some writes
    // raise none). Where one of those facts changed meanwhile to another
    // value the dive takes nothing, and the next sync decides again.
    std::vector<db::AnnotationChange> changes;
    changes.reserve(takes.size());
    for (const DiveTake& take : takes)
        changes.push_back({take.from, take.to});
    // All in one transaction, as one reading of the repository, with the
    // record of each dive that took it: a take refused or rolled back leaves
    // the dive's record as it was.
    const std::vector<db::AnnotationChangeOutcome> outcomes = m_annotations.applyChanges(
        changes, [&](db::SyncWriteContext& tx, std::span<const db::AnnotationChangeOutcome> done) {
            if (repository.empty())
                return;
            std::vector<db::SubsurfaceDiveFactsRow> rows;
            for (std::size_t i = 0; i < changes.size(); ++i) {
                if (!done[i].applied)
                    continue;
                if (const auto record = records.find(changes[i].to.diveId); record != records.end())
                    rows.push_back({record->first, encodeDiveFactsRecord(record->second)});
            }
            db::SubsurfaceDiveFactsDao::rememberIn(tx, repository, rows);
        });
    std::int64_t count = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!outcomes[i].applied)
            continue;
        ++count;
        if (took != nullptr)
            took->insert(changes[i].to.diveId);
    }
    return count;
}

namespace {

KnownSiteFacts siteFactsOfRows(const std::vector<db::SubsurfaceSiteFactsRow>& rows)
{
    KnownSiteFacts known;
    for (const db::SubsurfaceSiteFactsRow& row : rows) {
        LocalSiteFacts facts{row.name, std::nullopt, std::nullopt};
        if (row.latitudeE5 && row.longitudeE5) {
            facts.latitude = static_cast<double>(*row.latitudeE5) / 100000;
            facts.longitude = static_cast<double>(*row.longitudeE5) / 100000;
        }
        known.emplace(row.siteId, std::move(facts));
    }
    return known;
}

std::vector<db::SubsurfaceSiteFactsRow> siteRows(const KnownSiteFacts& facts)
{
    std::vector<db::SubsurfaceSiteFactsRow> rows;
    for (const auto& [siteId, site] : facts) {
        db::SubsurfaceSiteFactsRow row{siteId, site.name, storedE5(site.latitude), storedE5(site.longitude)};
        if (!row.latitudeE5 || !row.longitudeE5)
            row.latitudeE5 = row.longitudeE5 = std::nullopt;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

KnownSiteFacts DaoSubsurfaceSyncDataSource::knownSiteFacts(const std::string& repository)
{
    return siteFactsOfRows(db::SubsurfaceSiteFactsDao(m_annotations.database()).list(repository));
}

KnownSiteFacts DaoSubsurfaceSyncDataSource::pendingSiteFacts(const std::string& repository)
{
    return siteFactsOfRows(db::SubsurfaceSiteFactsDao(m_annotations.database()).listPending(repository));
}

void DaoSubsurfaceSyncDataSource::recordSiteFacts(const std::string& repository, const KnownSiteFacts& agreed,
                                                  const KnownSiteFacts& pending)
{
    // Only what changed is written: a sync of a large log with nothing new
    // commits nothing here either.
    const KnownSiteFacts stored = knownSiteFacts(repository);
    const KnownSiteFacts storedPending = pendingSiteFacts(repository);
    const auto same = [](const LocalSiteFacts& a, const LocalSiteFacts& b) {
        return a.name == b.name && storedE5(a.latitude) == storedE5(b.latitude) &&
            storedE5(a.longitude) == storedE5(b.longitude);
    };
    KnownSiteFacts agreedChanged;
    std::vector<std::string> settled;
    for (const auto& [siteId, site] : agreed) {
        const auto old = stored.find(siteId);
        if (old == stored.end() || !same(old->second, site))
            agreedChanged.emplace(siteId, site);
        if (storedPending.contains(siteId) && !pending.contains(siteId))
            settled.push_back(siteId);
    }
    KnownSiteFacts pendingChanged;
    for (const auto& [siteId, site] : pending) {
        const auto old = storedPending.find(siteId);
        if (old == storedPending.end() || !same(old->second, site))
            pendingChanged.emplace(siteId, site);
    }
    db::SubsurfaceSiteFactsDao(m_annotations.database())
        .record(repository, siteRows(agreedChanged), siteRows(pendingChanged), settled);
}

std::optional<std::string> DaoSubsurfaceSyncDataSource::siteFactsProblem()
{
    return db::SubsurfaceSiteFactsDao(m_annotations.database()).shapeProblem();
}

DiveFactsTable DaoSubsurfaceSyncDataSource::diveFactsRecords(const std::string& repository)
{
    DiveFactsTable table;
    db::SubsurfaceDiveFactsDao store(m_annotations.database());
    try {
        table.problem = store.shapeProblem();
        if (table.problem)
            return table;
        for (const db::SubsurfaceDiveFactsRow& row : store.list(repository)) {
            if (auto record = decodeDiveFactsRecord(row.facts))
                table.records.emplace(row.diveId, std::move(*record));
        }
    } catch (const std::exception& e) {
        table.records.clear();
        table.problem = e.what();
    }
    return table;
}

void DaoSubsurfaceSyncDataSource::recordDiveFacts(const std::string& repository, const DiveFactsRecords& records)
{
    std::vector<db::SubsurfaceDiveFactsRow> rows;
    rows.reserve(records.size());
    for (const auto& [diveId, record] : records)
        rows.push_back({diveId, encodeDiveFactsRecord(record)});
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

bool DaoSubsurfaceSyncDataSource::hasFirstCommitRecords()
{
    return hasFirstCommitRecordsInStore(m_annotations.database());
}

std::int64_t DaoSubsurfaceSyncDataSource::moveRecords(const std::string& from, const std::string& to)
{
    return moveRecordsInStore(m_annotations.database(), from, to);
}

} // namespace kb::subsurface
