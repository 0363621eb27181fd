/*
 * Stores what the import of a Subsurface repository read into the local log, through the data
 * access objects. The base class supplies one-by-one loops that turn an exception into a failed
 * result for that item; the adapter overrides them with grouped writes, and its annotation write
 * falls back to the base loop. The facts methods add records only for sites and dives the
 * repository has none for yet, and they open their stores on the annotation store's database.
 */
#include "sync/subsurface_git/bootstrap_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/subsurface_dive_facts_dao.h"
#include "data/db/dao/subsurface_site_facts_dao.h"
#include "sync/subsurface_git/record_keys.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "util/debug_log.h"

namespace kb::subsurface {

DaoBootstrapDataSource::DaoBootstrapDataSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations)
    : m_dives(dives)
    , m_annotations(annotations)
{
}

// Keys come from the same makeDiveKey rule the header defines, so a lookup must build its key that
// way too: serial 55, start 1000, number 7 gives (55, 1000, 0), while serial 0 gives (0, 1000, 7).
// Dives with equal keys collapse into one entry.
std::set<DiveKey> DaoBootstrapDataSource::existingDiveKeys()
{
    std::set<DiveKey> keys;
    for (const db::Dive& dive : m_dives.getAllDives())
        keys.insert(makeDiveKey(dive.dcSerial, dive.startTime, dive.dcDiveNumber));
    return keys;
}

bool DaoBootstrapDataSource::importDive(const model::ConvertedDive& converted)
{
    return m_dives.importDive(converted, kParserVersion, {});
}

std::vector<BootstrapStoreResult> BootstrapDataSource::importDives(std::vector<model::ConvertedDive> dives)
{
    std::vector<BootstrapStoreResult> results;
    results.reserve(dives.size());
    for (const auto& dive : dives) {
        // The try stands inside the loop so that a failing dive still adds its result and the next
        // ones run; results keep the positions of the dives.
        try {
            results.push_back(importDive(dive) ? BootstrapStoreResult::inserted : BootstrapStoreResult::alreadyStored);
        } catch (const std::exception& error) {
            util::debugLog("Subsurface import: storing " + dive.dive.id + " failed: " + error.what());
            results.push_back(BootstrapStoreResult::failed);
        }
    }
    return results;
}

std::vector<bool> BootstrapDataSource::upsertAnnotations(std::span<const model::DiveAnnotation> annotations)
{
    std::vector<bool> written;
    written.reserve(annotations.size());
    for (const auto& annotation : annotations) {
        try {
            upsertAnnotation(annotation);
            written.push_back(true);
        } catch (const std::exception& error) {
            util::debugLog("Subsurface import: storing the annotation of " + annotation.diveId + " failed: " +
                           error.what());
            written.push_back(false);
        }
    }
    return written;
}

std::vector<BootstrapStoreResult> DaoBootstrapDataSource::importDives(std::vector<model::ConvertedDive> dives)
{
    std::vector<db::DiveImport> group;
    group.reserve(dives.size());
    // The group is taken by value, so each dive can be moved out rather than copied; from here on
    // only `group` holds them.
    for (auto& dive : dives)
        group.push_back(db::DiveImport{std::move(dive), kParserVersion, {}});
    std::vector<BootstrapStoreResult> results;
    results.reserve(group.size());
    // Results are added in the order of the outcomes, so matching them to the dives by position
    // relies on the store answering in the group's order.
    for (const db::DiveImportOutcome& outcome : m_dives.importDives(group)) {
        switch (outcome.result) {
        case db::DiveImportResult::stored:
            results.push_back(BootstrapStoreResult::inserted);
            break;
        case db::DiveImportResult::alreadyStored:
            results.push_back(BootstrapStoreResult::alreadyStored);
            break;
        case db::DiveImportResult::failed:
            util::debugLog("Subsurface import: storing " + outcome.diveId + " failed: " + outcome.error);
            results.push_back(BootstrapStoreResult::failed);
            break;
        }
    }
    return results;
}

void DaoBootstrapDataSource::upsertAnnotation(const model::DiveAnnotation& annotation)
{
    m_annotations.upsert(annotation);
}

// Two levels of failure are told apart: an exception means the group write as a whole failed and
// leads to the one-by-one path, while a text in the returned list concerns a single annotation.
std::vector<bool> DaoBootstrapDataSource::upsertAnnotations(std::span<const model::DiveAnnotation> annotations)
{
    std::vector<std::string> errors;
    try {
        errors = m_annotations.upsertAll(annotations);
    } catch (const std::exception& error) {
        util::debugLog(std::string("Subsurface import: storing a group of annotations failed, one by one now: ") +
                       error.what());
        // The qualified name picks the base loop, which calls upsertAnnotation for each item; an
        // unqualified call would come back to this override and recurse.
        return BootstrapDataSource::upsertAnnotations(annotations);
    }
    std::vector<bool> written;
    written.reserve(errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // An empty text means written. The index is shared with `annotations`, so the list must
        // not be longer than the group.
        if (!errors[i].empty())
            util::debugLog("Subsurface import: storing the annotation of " + annotations[i].diveId + " failed: " +
                           errors[i]);
        written.push_back(errors[i].empty());
    }
    return written;
}

void DaoBootstrapDataSource::rememberImportedSiteFacts(const std::string& repository, const KnownSiteFacts& facts)
{
    db::SubsurfaceSiteFactsDao store(m_annotations.database());
    std::set<std::string> known;
    for (const db::SubsurfaceSiteFactsRow& row : store.list(repository))
        known.insert(row.siteId);
    std::vector<db::SubsurfaceSiteFactsRow> rows;
    for (const auto& [siteId, site] : facts) {
        // What is already recorded for the site wins, so running the import again does not
        // overwrite it.
        if (known.contains(siteId))
            continue;
        db::SubsurfaceSiteFactsRow row{siteId, site.name, storedE5(site.latitude), storedE5(site.longitude)};
        // Coordinates are kept as a pair or not at all: if only the latitude can be stored, it is
        // cleared too, so no row holds half a position.
        if (!row.latitudeE5 || !row.longitudeE5)
            row.latitudeE5 = row.longitudeE5 = std::nullopt;
        rows.push_back(std::move(row));
    }
    if (!rows.empty())
        store.remember(repository, rows);
}

void BootstrapDataSource::recordImportedDiveFacts(const std::string&, const KnownDiveFacts&) { }

void DaoBootstrapDataSource::recordImportedDiveFacts(const std::string& repository, const KnownDiveFacts& facts)
{
    db::SubsurfaceDiveFactsDao store(m_annotations.database());
    // Checked before the table is listed or written; with a problem in its shape the import
    // records no dive facts and goes on without an error.
    if (store.shapeProblem())
        return; // the sync names it
    std::set<std::string> known;
    for (const db::SubsurfaceDiveFactsRow& row : store.list(repository))
        known.insert(row.diveId);
    std::vector<db::SubsurfaceDiveFactsRow> rows;
    for (const auto& [diveId, owned] : facts) {
        // Only dives without a record for this repository get one, so facts recorded by a sync are
        // not replaced by the import's older reading.
        if (!known.contains(diveId))
            rows.push_back({diveId, encodeDiveFactsRecord(DiveFactsRecord{owned, std::nullopt, true, true})});
    }
    store.remember(repository, rows);
}

bool DaoBootstrapDataSource::hasFirstCommitRecords() { return hasFirstCommitRecordsInStore(m_annotations.database()); }

std::int64_t DaoBootstrapDataSource::moveRecords(const std::string& from, const std::string& to)
{
    return moveRecordsInStore(m_annotations.database(), from, to);
}

} // namespace kb::subsurface
