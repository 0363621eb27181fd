#include "data/db/dao/dive_annotations_dao.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "data/db/dao/dao_value_rules.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_readers.h"
#include "util/number_text.h"

namespace kb::db {
namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO dive_annotations (id, owner_id, dive_id, site_name, site_latitude_e5, site_longitude_e5, notes, "
    "buddies_json, tags_json, rating, conditions, divemaster, display_deco_algorithm, user_dive_number, suit, "
    "undersuit, weight_system, dpv, camera, visibility, wavesize, \"current\", surge, chill, air_temp_c, "
    "water_temp_c, weights_json, created_at, updated_at, deleted_at, version, sync_status) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kUpdateSql =
    "UPDATE dive_annotations SET owner_id = ?, site_name = ?, site_latitude_e5 = ?, site_longitude_e5 = ?, "
    "notes = ?, buddies_json = ?, tags_json = ?, rating = ?, conditions = ?, divemaster = ?, "
    "display_deco_algorithm = ?, user_dive_number = ?, suit = ?, undersuit = ?, weight_system = ?, dpv = ?, "
    "camera = ?, visibility = ?, wavesize = ?, \"current\" = ?, surge = ?, chill = ?, air_temp_c = ?, "
    "water_temp_c = ?, weights_json = ?, updated_at = ?, deleted_at = ?, version = ?, sync_status = ? "
    "WHERE dive_id = ?";

model::EpochMillis epochMillis(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

SyncValue scaledCoordinate(const std::optional<double>& degrees, std::string_view field)
{
    if (!degrees) {
        return std::monostate{};
    }
    requireFinite(*degrees, field);
    const double scaled = *degrees * DiveAnnotationsDao::kCoordinateScale;
    if (!util::fitsInt64(scaled)) {
        throw std::invalid_argument(std::string(field) + " is out of range");
    }
    return util::roundHalfAway(scaled);
}

std::optional<double> readCoordinate(const SyncRow& row, std::string_view column)
{
    const std::optional<std::int64_t> scaled = row.optInteger(column);
    if (!scaled) {
        return std::nullopt;
    }
    return static_cast<double>(*scaled) / DiveAnnotationsDao::kCoordinateScale;
}

SyncValue textListColumn(const std::vector<std::string>& texts)
{
    util::Json array = util::Json::array();
    for (const std::string& text : texts) {
        array.push_back(text);
    }
    return jsonListColumn(array);
}

SyncValue weightsColumn(const std::vector<model::Weight>& weights)
{
    util::Json array = util::Json::array();
    for (const model::Weight& weight : weights) {
        requireFinite(weight.weightKg, "weights");
        array.push_back(weight.toJson());
    }
    return jsonListColumn(array);
}

// The 24 content columns, site_name to weights_json, in the order both the
// INSERT and the UPDATE bind them. Everything that can refuse the model runs
// here, before the transaction.
SyncArgs contentArgs(const model::DiveAnnotation& a)
{
    requireFinite(a.airTempC, "airTempC");
    requireFinite(a.waterTempC, "waterTempC");
    return {
        syncValue(a.siteName),
        scaledCoordinate(a.siteLatitude, "siteLatitude"),
        scaledCoordinate(a.siteLongitude, "siteLongitude"),
        syncValue(a.notes),
        textListColumn(a.buddies),
        textListColumn(a.tags),
        syncValue(a.rating),
        syncValue(a.conditions),
        syncValue(a.divemaster),
        syncValue(a.displayDecoAlgorithm),
        syncValue(a.userDiveNumber),
        syncValue(a.suit),
        syncValue(a.undersuit),
        syncValue(a.weightSystem),
        syncValue(a.dpv),
        syncValue(a.camera),
        syncValue(a.visibility),
        syncValue(a.wavesize),
        syncValue(a.current),
        syncValue(a.surge),
        syncValue(a.chill),
        syncValue(a.airTempC),
        syncValue(a.waterTempC),
        weightsColumn(a.weights),
    };
}

SyncValue deletedAtValue(const model::DiveAnnotation& a)
{
    if (!a.deletedAt) {
        return std::monostate{};
    }
    return std::int64_t{a.deletedAt->time_since_epoch().count()};
}

} // namespace

DiveAnnotationsDao::DiveAnnotationsDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs)
    : m_sync(sync), m_session(session), m_nowMs(orSystemClock(std::move(nowMs)))
{
}

std::optional<model::DiveAnnotation> DiveAnnotationsDao::get(const std::string& diveId)
{
    const std::optional<SyncRow> row =
        m_sync.getOptional("SELECT * FROM dive_annotations WHERE dive_id = ? AND deleted_at IS NULL", {diveId});
    if (!row) {
        return std::nullopt;
    }
    return rowToAnnotation(*row);
}

std::unordered_map<std::string, model::DiveAnnotation>
DiveAnnotationsDao::getAnnotationsForDives(std::span<const std::string> diveIds)
{
    // A copy, so a caller that changes its list meanwhile cannot change what is read.
    const std::vector<std::string> ids(diveIds.begin(), diveIds.end());
    std::unordered_map<std::string, model::DiveAnnotation> out;
    if (ids.empty()) {
        return out;
    }
    out.reserve(ids.size());
    forEachIdChunk(ids, [&](std::span<const std::string> chunk) {
        const std::string sql = "SELECT * FROM dive_annotations WHERE dive_id IN (" + placeholderList(chunk.size()) +
                                ") AND deleted_at IS NULL";
        for (const SyncRow& row : m_sync.getAll(sql, idArgs(chunk))) {
            model::DiveAnnotation annotation = rowToAnnotation(row);
            std::string key = annotation.diveId;
            out.insert_or_assign(std::move(key), std::move(annotation));
        }
    });
    return out;
}

void DiveAnnotationsDao::upsert(const model::DiveAnnotation& annotation)
{
    const std::int64_t nowMs = m_nowMs();
    const SyncArgs content = contentArgs(annotation);
    const SyncValue deletedAt = deletedAtValue(annotation);
    const std::int64_t syncStatus = model::syncStatusValue(annotation.syncStatus);
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SyncRow> stored =
            tx.getOptional("SELECT version FROM dive_annotations WHERE dive_id = ?", {annotation.diveId});
        SyncArgs args;
        args.reserve(32);
        if (!stored) {
            args.emplace_back(annotation.diveId);
            args.push_back(ownerIdValue(m_session));
            args.emplace_back(annotation.diveId);
            args.insert(args.end(), content.begin(), content.end());
            args.emplace_back(std::int64_t{annotation.createdAt.time_since_epoch().count()});
            args.emplace_back(nowMs);
            args.push_back(deletedAt);
            args.emplace_back(annotation.version);
            args.emplace_back(syncStatus);
            tx.execute(kInsertSql, args);
            return;
        }
        args.push_back(ownerIdValue(m_session));
        args.insert(args.end(), content.begin(), content.end());
        args.emplace_back(nowMs);
        args.push_back(deletedAt);
        args.emplace_back(nextVersion(*stored));
        args.emplace_back(syncStatus);
        args.emplace_back(annotation.diveId);
        tx.execute(kUpdateSql, args);
    });
}

std::unique_ptr<SyncWatch> DiveAnnotationsDao::watchChanges() { return db::watchChanges(m_sync, "dive_annotations"); }

model::DiveAnnotation DiveAnnotationsDao::rowToAnnotation(const SyncRow& row)
{
    model::DiveAnnotation a(row.text("dive_id"), epochMillis(row.integer("created_at")),
                            epochMillis(row.integer("updated_at")));
    a.siteName = row.optText("site_name");
    a.siteLatitude = readCoordinate(row, "site_latitude_e5");
    a.siteLongitude = readCoordinate(row, "site_longitude_e5");
    a.notes = row.optText("notes");
    a.buddies = decodeStringList(row.value("buddies_json"));
    a.tags = decodeStringList(row.value("tags_json"));
    a.rating = row.optInteger("rating");
    a.conditions = row.optText("conditions");
    a.divemaster = row.optText("divemaster");
    a.displayDecoAlgorithm = row.optText("display_deco_algorithm");
    a.userDiveNumber = row.optInteger("user_dive_number");
    a.suit = row.optText("suit");
    a.undersuit = row.optText("undersuit");
    a.weightSystem = row.optText("weight_system");
    a.dpv = row.optText("dpv");
    a.camera = row.optText("camera");
    a.visibility = row.optInteger("visibility");
    a.wavesize = row.optInteger("wavesize");
    a.current = row.optInteger("current");
    a.surge = row.optInteger("surge");
    a.chill = row.optInteger("chill");
    a.airTempC = row.optReal("air_temp_c");
    a.waterTempC = row.optReal("water_temp_c");
    a.weights = decodeObjectList<model::Weight>(row.value("weights_json"),
                                                [](const util::Json& json) { return model::Weight::fromJson(json); });
    if (const std::optional<std::int64_t> deleted = row.optInteger("deleted_at")) {
        a.deletedAt = epochMillis(*deleted);
    }
    a.version = readVersion(row);
    a.syncStatus = readSyncStatus(row);
    return a;
}

} // namespace kb::db
