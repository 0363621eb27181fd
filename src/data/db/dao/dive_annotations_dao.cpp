/*
 * Reads and writes the diver's annotation of a dive, one row per dive, and the cylinder chosen for
 * each gas mix. Reads go through AnnotationRowReader, which turns a result row into the model, and
 * leave out soft-deleted rows except where a write has to know about them. Annotation writes share
 * two steps: prepareAnnotationUpsert checks the model and builds its column values, then
 * writeAnnotationUpsert inserts or updates inside the caller's write transaction. The page's save
 * and the batch of changes first merge the caller's values with the row read afresh in that same
 * transaction, so fields the caller did not change keep what the store holds.
 */
#include "data/db/dao/dive_annotations_dao.h"

#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "data/db/dao/dao_value_rules.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_ids.h"
#include "data/db/sync/synced_row_readers.h"
#include "util/number_text.h"

namespace kb::db {
namespace {

// The placeholders are bound by position: id, owner_id and dive_id, then the 24 values of
// contentArgs, then five bookkeeping values, 32 in all. A new column has to enter the list, the
// placeholders and writeAnnotationUpsert at the same position. The column current is quoted
// because it is an SQL keyword.
constexpr std::string_view kInsertSql =
    "INSERT INTO dive_annotations (id, owner_id, dive_id, site_name, site_latitude_e5, site_longitude_e5, notes, "
    "buddies_json, tags_json, rating, conditions, divemaster, display_deco_algorithm, user_dive_number, suit, "
    "undersuit, weight_system, dpv, camera, visibility, wavesize, \"current\", surge, chill, air_temp_c, "
    "water_temp_c, weights_json, created_at, updated_at, deleted_at, version, sync_status) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Binds 30 values: the owner, the same 24 content values in the INSERT's order, four bookkeeping
// values and the dive id for the WHERE. created_at is not in the list, so an update cannot move
// the creation time, and deleted_at is, so the model decides whether the row ends up live.
constexpr std::string_view kUpdateSql =
    "UPDATE dive_annotations SET owner_id = ?, site_name = ?, site_latitude_e5 = ?, site_longitude_e5 = ?, "
    "notes = ?, buddies_json = ?, tags_json = ?, rating = ?, conditions = ?, divemaster = ?, "
    "display_deco_algorithm = ?, user_dive_number = ?, suit = ?, undersuit = ?, weight_system = ?, dpv = ?, "
    "camera = ?, visibility = ?, wavesize = ?, \"current\" = ?, surge = ?, chill = ?, air_temp_c = ?, "
    "water_temp_c = ?, weights_json = ?, updated_at = ?, deleted_at = ?, version = ?, sync_status = ? "
    "WHERE dive_id = ?";

model::EpochMillis epochMillis(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

SqlValue scaledCoordinate(const std::optional<double>& degrees, std::string_view field)
{
    if (!degrees) {
        return std::monostate{};
    }
    // Refuses NaN and infinity before the arithmetic. A finite value can still be too large once
    // scaled: 1e20 degrees gives 1e25, beyond the 64-bit limit of about 9.22e18, so the range is
    // checked separately before the conversion.
    requireFinite(*degrees, field);
    const double scaled = *degrees * DiveAnnotationsDao::kCoordinateScale;
    if (!util::fitsInt64(scaled)) {
        throw std::invalid_argument(std::string(field) + " is out of range");
    }
    return util::roundHalfAway(scaled);
}

// The columns an annotation is read from.
enum Column : std::size_t {
    kDiveId,
    kSiteName,
    kSiteLatitude,
    kSiteLongitude,
    kNotes,
    kBuddies,
    kTags,
    kRating,
    kConditions,
    kDivemaster,
    kDisplayDecoAlgorithm,
    kUserDiveNumber,
    kSuit,
    kUndersuit,
    kWeightSystem,
    kDpv,
    kCamera,
    kVisibility,
    kWavesize,
    kCurrent,
    kSurge,
    kChill,
    kAirTemp,
    kWaterTemp,
    kWeights,
    kCreatedAt,
    kUpdatedAt,
    kDeletedAt,
    kVersion,
    kSyncStatus,
    kColumnCount
};

// Entry n must be the name of enumerator n of Column, since the reader uses the enumerator both as
// index here and as index into its positions. Two swapped names still compile and fill the wrong
// members. Names are written as the result set gives them, so current has no quotes here.
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"dive_id",
                                                                     "site_name",
                                                                     "site_latitude_e5",
                                                                     "site_longitude_e5",
                                                                     "notes",
                                                                     "buddies_json",
                                                                     "tags_json",
                                                                     "rating",
                                                                     "conditions",
                                                                     "divemaster",
                                                                     "display_deco_algorithm",
                                                                     "user_dive_number",
                                                                     "suit",
                                                                     "undersuit",
                                                                     "weight_system",
                                                                     "dpv",
                                                                     "camera",
                                                                     "visibility",
                                                                     "wavesize",
                                                                     "current",
                                                                     "surge",
                                                                     "chill",
                                                                     "air_temp_c",
                                                                     "water_temp_c",
                                                                     "weights_json",
                                                                     "created_at",
                                                                     "updated_at",
                                                                     "deleted_at",
                                                                     "version",
                                                                     "sync_status"};

// AnnotationRowReader::at returns a reference, so a column that is absent needs a null value that
// outlives the call.
const SqlValue kNullValue{};

// Reads annotation rows by column position: the names of a result set are
// looked up once, not once per row and column (the dive list reads
// thousands of rows at a time).
class AnnotationRowReader {
public:
    explicit AnnotationRowReader(const std::vector<std::string>& names)
    {
        // A column the result set does not have keeps kMissing. It then reads as NULL, so an
        // optional member becomes none, while a required one is refused when its value is
        // converted.
        m_index.fill(kMissing);
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == kColumnNames[c]) {
                    m_index[c] = i;
                    // The first column of a given name wins if a result set repeats it.
                    break;
                }
            }
        }
    }

    // Builds the model from one row of the result set whose names the constructor was given. The
    // dive id and the two times are required and are read without a null check; the other members
    // accept NULL, as none, an empty list or a default.
    [[nodiscard]] model::DiveAnnotation read(const SqlRow& row) const
    {
        model::DiveAnnotation a(text(row, kDiveId), epochMillis(integer(row, kCreatedAt)),
                                epochMillis(integer(row, kUpdatedAt)));
        a.siteName = optText(row, kSiteName);
        a.siteLatitude = coordinate(row, kSiteLatitude);
        a.siteLongitude = coordinate(row, kSiteLongitude);
        a.notes = optText(row, kNotes);
        a.buddies = readTextList(at(row, kBuddies));
        a.tags = readTextList(at(row, kTags));
        a.rating = optInteger(row, kRating);
        a.conditions = optText(row, kConditions);
        a.divemaster = optText(row, kDivemaster);
        a.displayDecoAlgorithm = optText(row, kDisplayDecoAlgorithm);
        a.userDiveNumber = optInteger(row, kUserDiveNumber);
        a.suit = optText(row, kSuit);
        a.undersuit = optText(row, kUndersuit);
        a.weightSystem = optText(row, kWeightSystem);
        a.dpv = optText(row, kDpv);
        a.camera = optText(row, kCamera);
        a.visibility = optInteger(row, kVisibility);
        a.wavesize = optInteger(row, kWavesize);
        a.current = optInteger(row, kCurrent);
        a.surge = optInteger(row, kSurge);
        a.chill = optInteger(row, kChill);
        a.airTempC = optReal(row, kAirTemp);
        a.waterTempC = optReal(row, kWaterTemp);
        a.weights = decodeObjectList<model::Weight>(
            at(row, kWeights), [](const util::Json& json) { return model::Weight::fromJson(json); });
        if (const std::optional<std::int64_t> deleted = optInteger(row, kDeletedAt)) {
            a.deletedAt = epochMillis(*deleted);
        }
        // A row without a version counts as version 1, so the model has a number in either case.
        a.version = optInteger(row, kVersion).value_or(1);
        a.syncStatus = model::syncStatusFromStored(optInteger(row, kSyncStatus));
        return a;
    }

private:
    // The largest size_t value lies beyond the end of a row's values, so the bounds test in at()
    // catches a missing column without a test of its own.
    static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

    [[nodiscard]] const SqlValue& at(const SqlRow& row, Column c) const
    {
        const std::size_t i = m_index[c];
        // The same test covers a column the names lacked and a row with fewer values than names;
        // both give the shared null value.
        return i < row.values().size() ? row.values()[i] : kNullValue;
    }

    [[nodiscard]] const std::string& text(const SqlRow& row, Column c) const
    {
        // The column name goes along so that a conversion error can tell which column held the
        // wrong kind of value.
        return textValue(at(row, c), kColumnNames[c]);
    }

    [[nodiscard]] std::int64_t integer(const SqlRow& row, Column c) const
    {
        return integerValue(at(row, c), kColumnNames[c]);
    }

    [[nodiscard]] std::optional<std::string> optText(const SqlRow& row, Column c) const
    {
        if (isNull(at(row, c))) {
            return std::nullopt;
        }
        return text(row, c);
    }

    [[nodiscard]] std::optional<std::int64_t> optInteger(const SqlRow& row, Column c) const
    {
        if (isNull(at(row, c))) {
            return std::nullopt;
        }
        return integer(row, c);
    }

    [[nodiscard]] std::optional<double> optReal(const SqlRow& row, Column c) const
    {
        const SqlValue& v = at(row, c);
        if (isNull(v)) {
            return std::nullopt;
        }
        return realValue(v, kColumnNames[c]);
    }

    // Undoes scaledCoordinate: a stored 4712346 becomes 47.12346. The division is done in double,
    // so the five decimals survive; an integer division would cut the position to whole degrees.
    [[nodiscard]] std::optional<double> coordinate(const SqlRow& row, Column c) const
    {
        const std::optional<std::int64_t> scaled = optInteger(row, c);
        if (!scaled) {
            return std::nullopt;
        }
        return static_cast<double>(*scaled) / DiveAnnotationsDao::kCoordinateScale;
    }

    // Position in the row for each Column. It is fixed at construction, so a reader must not be
    // used for rows of a query with another column order.
    std::array<std::size_t, kColumnCount> m_index{};
};

// Keeps the names in list order, repeats included. The result is what readTextList turns back into
// a list when the row is read.
SqlValue textListColumn(const std::vector<std::string>& texts)
{
    util::Json array = util::Json::array();
    for (const std::string& text : texts) {
        array.push_back(text);
    }
    return jsonListColumn(array);
}

SqlValue weightsColumn(const std::vector<model::Weight>& weights)
{
    util::Json array = util::Json::array();
    for (const model::Weight& weight : weights) {
        // Checked before the weight is turned into JSON, because JSON has no number for NaN or
        // infinity.
        requireFinite(weight.weightKg, "weights");
        array.push_back(weight.toJson());
    }
    return jsonListColumn(array);
}

// The 24 content columns, site_name to weights_json, in the order both the
// INSERT and the UPDATE bind them. Everything that can refuse the model runs
// here, before the transaction.
SqlArgs contentArgs(const model::DiveAnnotation& a)
{
    // The temperatures are bound as they are, so they need their own check here; the coordinates
    // and the weights are checked by the helpers that convert them. A refusal therefore leaves
    // this function as an exception, with no values returned.
    requireFinite(a.airTempC, "airTempC");
    requireFinite(a.waterTempC, "waterTempC");
    return {
        sqlValue(a.siteName),
        scaledCoordinate(a.siteLatitude, "siteLatitude"),
        scaledCoordinate(a.siteLongitude, "siteLongitude"),
        sqlValue(a.notes),
        textListColumn(a.buddies),
        textListColumn(a.tags),
        sqlValue(a.rating),
        sqlValue(a.conditions),
        sqlValue(a.divemaster),
        sqlValue(a.displayDecoAlgorithm),
        sqlValue(a.userDiveNumber),
        sqlValue(a.suit),
        sqlValue(a.undersuit),
        sqlValue(a.weightSystem),
        sqlValue(a.dpv),
        sqlValue(a.camera),
        sqlValue(a.visibility),
        sqlValue(a.wavesize),
        sqlValue(a.current),
        sqlValue(a.surge),
        sqlValue(a.chill),
        sqlValue(a.airTempC),
        sqlValue(a.waterTempC),
        weightsColumn(a.weights),
    };
}

// Milliseconds since the epoch, or NULL for a live annotation. NULL is what the queries for live
// rows test for, so writing a model without a deletion time over a deleted row makes that row live
// again.
SqlValue deletedAtValue(const model::DiveAnnotation& a)
{
    if (!a.deletedAt) {
        return std::monostate{};
    }
    return std::int64_t{a.deletedAt->time_since_epoch().count()};
}

} // namespace

// Keeps references to the database and the session, so both must outlive this object. An empty
// clock is replaced by the system clock here, which lets the writing methods call m_nowMs without
// testing it.
DiveAnnotationsDao::DiveAnnotationsDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs)
    : m_sync(sync)
    , m_session(session)
    , m_nowMs(orSystemClock(std::move(nowMs)))
{
}

std::optional<model::DiveAnnotation> DiveAnnotationsDao::get(const std::string& diveId)
{
    const std::optional<SqlRow> row =
        m_sync.getOptional("SELECT * FROM dive_annotations WHERE dive_id = ? AND deleted_at IS NULL", {diveId});
    if (!row) {
        return std::nullopt;
    }
    return rowToAnnotation(*row);
}

// Queries the ids in chunks: 1200 ids, at 500 per statement, take three statements of 500, 500 and
// 200. Should a dive have several live rows, the one read last is kept.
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
        const SqlRows rows = m_sync.getAll(sql, idArgs(chunk));
        if (rows.empty()) {
            return;
        }
        // The positions are looked up from the first row and serve the whole chunk, since the rows
        // of one result share their columns. An empty result has no first row, which is why the
        // lambda returns before this line.
        const AnnotationRowReader reader(rows.front().columnNames());
        for (const SqlRow& row : rows) {
            model::DiveAnnotation annotation = reader.read(row);
            // The key is copied out first because the annotation that holds it is moved in the
            // next statement.
            std::string key = annotation.diveId;
            out.insert_or_assign(std::move(key), std::move(annotation));
        }
    });
    return out;
}

// Collects the dive ids in a set, which removes repeats and leaves them sorted, then reads the
// live annotations of them all. An id without a row stays in diveIds, so the caller learns that
// the dive has no live annotation now.
DiveAnnotationsDao::ChangedAnnotations DiveAnnotationsDao::annotationsChangedAmong(std::span<const std::string> rowIds)
{
    ChangedAnnotations out;
    if (rowIds.empty()) {
        return out;
    }
    // A row's id is its dive's id; a row that names another dive (written
    // elsewhere) concerns that dive too.
    std::set<std::string> dives(rowIds.begin(), rowIds.end());
    forEachIdChunk(rowIds, [&](std::span<const std::string> chunk) {
        // No test of deleted_at here: a row that was just deleted must still name its dive. That
        // dive then appears in diveIds and is absent from live. For example, a changed row r1
        // whose dive_id is d7 gives the dives d7 and r1.
        const std::string sql =
            "SELECT dive_id FROM dive_annotations WHERE id IN (" + placeholderList(chunk.size()) + ")";
        for (const SqlRow& row : m_sync.getAll(sql, idArgs(chunk))) {
            if (const std::optional<std::string> dive = row.optText("dive_id")) {
                dives.insert(*dive);
            }
        }
    });
    out.diveIds.assign(dives.begin(), dives.end());
    out.live = getAnnotationsForDives(out.diveIds);
    return out;
}

// Fills its map through readLiveAnnotations, so both methods agree on which rows count and a later
// row of the same dive replaces an earlier one.
std::unordered_map<std::string, model::DiveAnnotation> DiveAnnotationsDao::getAllLiveAnnotations()
{
    std::unordered_map<std::string, model::DiveAnnotation> out;
    readLiveAnnotations([&](model::DiveAnnotation&& annotation) {
        std::string key = annotation.diveId;
        out.insert_or_assign(std::move(key), std::move(annotation));
    });
    return out;
}

// Fetches the full result first and then converts one row at a time, so only the raw rows and one
// model exist together unless take keeps the models. An exception from a malformed row or from
// take ends the pass, after earlier rows have already been handed over.
void DiveAnnotationsDao::readLiveAnnotations(const std::function<void(model::DiveAnnotation&&)>& take)
{
    const SqlRows rows = m_sync.getAll("SELECT * FROM dive_annotations WHERE deleted_at IS NULL");
    if (rows.empty()) {
        return;
    }
    const AnnotationRowReader reader(rows.front().columnNames());
    for (const SqlRow& row : rows) {
        take(reader.read(row));
    }
}

std::unordered_map<std::string, std::optional<std::string>> DiveAnnotationsDao::liveSiteNames()
{
    std::unordered_map<std::string, std::optional<std::string>> names;
    const SqlRows rows = m_sync.getAll("SELECT dive_id, site_name FROM dive_annotations WHERE deleted_at IS NULL");
    names.reserve(rows.size());
    for (const SqlRow& row : rows) {
        // As in getAnnotationsForDives, a later row of the same dive wins.
        names.insert_or_assign(row.text("dive_id"), row.optText("site_name"));
    }
    return names;
}

namespace {

// One annotation's values, checked: everything that can refuse it happens
// here, before any write.
struct PreparedAnnotationUpsert {
    const model::DiveAnnotation* annotation = nullptr;
    SqlArgs content;
    SqlValue deletedAt;
    std::int64_t syncStatus = 0;
};

// Throws std::invalid_argument for a value that cannot be stored. saveEdit and applyChanges also
// call it just for that check and drop the result.
PreparedAnnotationUpsert prepareAnnotationUpsert(const model::DiveAnnotation& annotation)
{
    return PreparedAnnotationUpsert{&annotation, contentArgs(annotation), deletedAtValue(annotation),
                                    model::syncStatusValue(annotation.syncStatus)};
}

// Decides between INSERT and UPDATE by looking for a row of the dive within the caller's
// transaction, so no other write can come between the look and the statement. The row's updated_at
// is the nowMs passed in, not the model's own updatedAt.
void writeAnnotationUpsert(SyncWriteContext& tx, const PreparedAnnotationUpsert& prepared, const SessionSource& session,
                           std::int64_t nowMs)
{
    const model::DiveAnnotation& annotation = *prepared.annotation;
    // Deleted rows are found as well. A dive whose annotation was soft-deleted therefore gets its
    // old row updated, not a second row under the same id.
    const std::optional<SqlRow> stored =
        tx.getOptional("SELECT version FROM dive_annotations WHERE dive_id = ?", {annotation.diveId});
    SqlArgs args;
    args.reserve(32);
    if (!stored) {
        // The dive id is bound twice: once as the row's id and once as its dive_id.
        args.emplace_back(annotation.diveId);
        args.push_back(ownerIdValue(session));
        args.emplace_back(annotation.diveId);
        args.insert(args.end(), prepared.content.begin(), prepared.content.end());
        args.emplace_back(std::int64_t{annotation.createdAt.time_since_epoch().count()});
        args.emplace_back(nowMs);
        args.push_back(prepared.deletedAt);
        // The model's version counts only for a new row. An update below takes the stored version
        // as its base, so a model read long ago cannot set the version back.
        args.emplace_back(annotation.version);
        args.emplace_back(prepared.syncStatus);
        tx.execute(kInsertSql, args);
        return;
    }
    args.push_back(ownerIdValue(session));
    args.insert(args.end(), prepared.content.begin(), prepared.content.end());
    args.emplace_back(nowMs);
    args.push_back(prepared.deletedAt);
    args.emplace_back(nextVersion(*stored));
    args.emplace_back(prepared.syncStatus);
    args.emplace_back(annotation.diveId);
    tx.execute(kUpdateSql, args);
}

} // namespace

void DiveAnnotationsDao::upsert(const model::DiveAnnotation& annotation)
{
    // The clock is read and the model checked before the transaction starts, so a refused
    // annotation never opens one.
    const std::int64_t nowMs = m_nowMs();
    const PreparedAnnotationUpsert prepared = prepareAnnotationUpsert(annotation);
    m_sync.writeTransaction([&](SyncWriteContext& tx) { writeAnnotationUpsert(tx, prepared, m_session, nowMs); });
}

std::vector<std::string> DiveAnnotationsDao::upsertAll(std::span<const model::DiveAnnotation> annotations)
{
    return upsertAll(annotations, {});
}

// Checks all annotations first and then writes the good ones together. With three annotations of
// which the second is refused, prepared holds two entries while errors holds three, with text only
// at index 1, so an index in errors matches the caller's list.
std::vector<std::string> DiveAnnotationsDao::upsertAll(
    std::span<const model::DiveAnnotation> annotations,
    const std::function<void(SyncWriteContext&, std::span<const std::string> errors)>& alongside)
{
    std::vector<std::string> errors(annotations.size());
    std::vector<PreparedAnnotationUpsert> prepared;
    prepared.reserve(annotations.size());
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        try {
            prepared.push_back(prepareAnnotationUpsert(annotations[i]));
        } catch (const std::invalid_argument& e) {
            errors[i] = e.what();
        }
    }
    // With nothing to write and no callback there is no reason to open a transaction. With a
    // callback it is opened even when each annotation was refused, because the callback still has
    // to run and see the errors.
    if (prepared.empty() && !alongside) {
        return errors;
    }
    // One reading of the clock for the batch, so its rows share the same updated_at.
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        for (const PreparedAnnotationUpsert& one : prepared) {
            writeAnnotationUpsert(tx, one, m_session, nowMs);
        }
        if (alongside)
            alongside(tx, errors);
    });
    return errors;
}

namespace {

using AnnotationCylinderMap = std::map<std::int64_t, std::optional<std::string>>;

constexpr std::string_view kLiveAnnotationSql =
    "SELECT * FROM dive_annotations WHERE dive_id = ? AND deleted_at IS NULL";
constexpr std::string_view kLiveCylindersSql =
    "SELECT gas_mix_index, cylinder_id FROM dive_cylinders WHERE dive_id = ? AND deleted_at IS NULL "
    "ORDER BY gas_mix_index ASC";

// Lists what the merge compares and copies, with the names that saveEdit and applyChanges report.
// The list is built on the first call and shared afterwards. It covers the 24 content columns in
// 23 fields, as the position joins two. A new content column needs an entry here, or an edit to it
// alone is not seen as a change. Deletion time, version and sync status are left out: they are not
// the diver's values.
const std::vector<MergeField<model::DiveAnnotation>>& annotationFields()
{
    static const std::vector<MergeField<model::DiveAnnotation>> fields = [] {
        std::vector<MergeField<model::DiveAnnotation>> f;
        f.push_back(memberField("site name", &model::DiveAnnotation::siteName));
        // Latitude and longitude are set together: half of another writer's
        // position under half of the diver's would be a place nobody chose.
        f.push_back(MergeField<model::DiveAnnotation>{
            "site position",
            [](const model::DiveAnnotation& a, const model::DiveAnnotation& b) {
                // Compares the optionals exactly: two missing halves are equal, while a missing
                // half differs from 0.0.
                return a.siteLatitude == b.siteLatitude && a.siteLongitude == b.siteLongitude;
            },
            [](model::DiveAnnotation& into, const model::DiveAnnotation& from) {
                into.siteLatitude = from.siteLatitude;
                into.siteLongitude = from.siteLongitude;
            }});
        f.push_back(memberField("notes", &model::DiveAnnotation::notes));
        f.push_back(memberField("divemaster", &model::DiveAnnotation::divemaster));
        // Sets: another writer's added, removed or renamed name stays beside
        // the diver's. Weights keep their order and pairing: one field.
        f.push_back(nameSetField("buddy list", &model::DiveAnnotation::buddies));
        f.push_back(nameSetField("tags", &model::DiveAnnotation::tags));
        f.push_back(memberField("rating", &model::DiveAnnotation::rating));
        f.push_back(memberField("conditions", &model::DiveAnnotation::conditions));
        f.push_back(memberField("visibility", &model::DiveAnnotation::visibility));
        f.push_back(memberField("wave size", &model::DiveAnnotation::wavesize));
        f.push_back(memberField("current", &model::DiveAnnotation::current));
        f.push_back(memberField("surge", &model::DiveAnnotation::surge));
        f.push_back(memberField("chill", &model::DiveAnnotation::chill));
        f.push_back(memberField("air temperature", &model::DiveAnnotation::airTempC));
        f.push_back(memberField("water temperature", &model::DiveAnnotation::waterTempC));
        f.push_back(memberField("suit", &model::DiveAnnotation::suit));
        f.push_back(memberField("undersuit", &model::DiveAnnotation::undersuit));
        f.push_back(memberField("weight system", &model::DiveAnnotation::weightSystem));
        f.push_back(memberField("DPV", &model::DiveAnnotation::dpv));
        f.push_back(memberField("camera", &model::DiveAnnotation::camera));
        f.push_back(memberField("weights", &model::DiveAnnotation::weights));
        f.push_back(memberField("deco algorithm", &model::DiveAnnotation::displayDecoAlgorithm));
        f.push_back(memberField("dive number", &model::DiveAnnotation::userDiveNumber));
        return f;
    }();
    return fields;
}

// A template so that the same query serves the read transaction of getRecord and the write
// transaction of saveEdit. Deleted rows are left out, so a mix whose row is deleted looks like a
// mix without an entry.
template <class Reader>
AnnotationCylinderMap readDiveCylinderMap(Reader& reader, const std::string& diveId)
{
    AnnotationCylinderMap out;
    for (const SqlRow& row : reader.getAll(kLiveCylindersSql, {diveId})) {
        out.insert_or_assign(row.integer("gas_mix_index"), row.optText("cylinder_id"));
    }
    return out;
}

// Takes either kind of transaction, like readDiveCylinderMap. Reading through the given context,
// and not through the database object, is what keeps the result within that transaction.
template <class Reader>
std::optional<model::DiveAnnotation> readLiveDiveAnnotation(Reader& reader, const std::string& diveId)
{
    const std::optional<SqlRow> row = reader.getOptional(kLiveAnnotationSql, {diveId});
    if (!row) {
        return std::nullopt;
    }
    return DiveAnnotationsDao::rowToAnnotation(*row);
}

// The dive's annotation row, live or deleted (deletedAt set), or none.
std::optional<model::DiveAnnotation> readAnyDiveAnnotation(SyncWriteContext& tx, const std::string& diveId)
{
    const std::optional<SqlRow> row = tx.getOptional("SELECT * FROM dive_annotations WHERE dive_id = ?", {diveId});
    if (!row) {
        return std::nullopt;
    }
    return DiveAnnotationsDao::rowToAnnotation(*row);
}

// A mix's entry as a page holds it: absent and "no cylinder" differ, since
// the page writes an entry it holds even when it names no cylinder.
std::optional<std::optional<std::string>> annotationCylinderEntry(const AnnotationCylinderMap& map, std::int64_t index)
{
    // The outer optional tells whether there is an entry, the inner one whether it names a
    // cylinder: for a map with 0 to A and 1 to none, index 0 gives A, index 1 an entry without
    // cylinder and index 2 no entry.
    const auto it = map.find(index);
    if (it == map.end()) {
        return std::nullopt;
    }
    return it->second;
}

// One mix's cylinder, inserted or updated as the equipment store does it (a
// deleted row stays deleted).
void writeDiveCylinder(SyncWriteContext& tx, const SessionSource& session, const std::string& diveId,
                       std::int64_t gasMixIndex, const std::optional<std::string>& cylinderId, std::int64_t nowMs)
{
    // The row id is derived from the dive and the mix index, so writing the same mix again finds
    // the same row and updates it.
    const std::string id = diveCylinderId(diveId, gasMixIndex);
    const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM dive_cylinders WHERE id = ?", {id});
    if (!stored) {
        tx.execute("INSERT INTO dive_cylinders (id, owner_id, dive_id, gas_mix_index, cylinder_id, created_at, "
                   "updated_at, deleted_at, version, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1, 0)",
                   {id, ownerIdValue(session), diveId, gasMixIndex, sqlValue(cylinderId), nowMs, nowMs});
        return;
    }
    tx.execute("UPDATE dive_cylinders SET owner_id = ?, cylinder_id = ?, updated_at = ?, version = ? WHERE id = ?",
               {ownerIdValue(session), sqlValue(cylinderId), nowMs, nextVersion(*stored), id});
}

} // namespace

std::span<const MergeField<model::DiveAnnotation>> DiveAnnotationsDao::editedFields() { return annotationFields(); }

std::pair<std::optional<model::DiveAnnotation>, std::map<std::int64_t, std::optional<std::string>>>
DiveAnnotationsDao::getRecord(const std::string& diveId)
{
    // One snapshot: a save of another connection or process landing between
    // the two reads would make a record nobody wrote, and the page would
    // take its difference for another writer's change.
    return m_sync.readTransaction([&](SyncReadContext& rx) {
        std::optional<model::DiveAnnotation> annotation = readLiveDiveAnnotation(rx, diveId);
        return std::make_pair(std::move(annotation), readDiveCylinderMap(rx, diveId));
    });
}

// A three-way merge of what the page read, what the diver holds now and what is stored now,
// followed by the same comparison for each gas mix. Reading, merging, writing and the final read
// share one transaction, so the returned record is the one this save left behind.
DiveAnnotationSave DiveAnnotationsDao::saveEdit(const DiveAnnotationRecord& loaded, const DiveAnnotationRecord& edited)
{
    const std::string& diveId = edited.annotation.diveId;
    // Whatever the merge picks comes from these two: checked before any write.
    (void)prepareAnnotationUpsert(edited.annotation);
    (void)prepareAnnotationUpsert(loaded.annotation);
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // Starts with the loaded record as the stored one, so the early return for a deleted
        // annotation hands back what the page had read, with both field lists empty.
        DiveAnnotationSave out{false, {loaded.annotation, loaded.cylinderForMix, loaded.live}, std::nullopt, {}, {}};
        std::optional<model::DiveAnnotation> stored = readAnyDiveAnnotation(tx, diveId);
        const bool live = stored && !stored->deletedAt;
        // Must come before the reset below, which would erase the difference between a deleted row
        // and no row. Only a row that is present and marked deleted stops the save; if the page
        // read a live annotation and no row exists at all, the save goes on and writes a new one.
        if (loaded.live && stored && !live) {
            // Deleted meanwhile (on another device): a save must not bring
            // it back with the page's copy. The page keeps the diver's
            // values and says so.
            out.recordGone = true;
            return out;
        }
        if (!live) {
            // The page began a new annotation over none, or over one deleted
            // before it read: written new, nothing of the deleted one kept.
            stored.reset();
        }
        out.found = stored;
        // Without a stored annotation the loaded one stands in for it, so nothing can count as
        // another writer's change. With one: loaded rating 3, edited 4 and stored 5 writes 4 and
        // lists rating as changed and as overwritten; had the store still held 3, rating would be
        // listed as changed only.
        MergedEdit<model::DiveAnnotation> merged =
            mergeEdit(loaded.annotation, edited.annotation, stored ? *stored : loaded.annotation, editedFields());
        // An unchanged annotation is not written, so its version and update time stay as they are
        // even when the save changes a cylinder.
        if (!merged.changed.empty()) {
            writeAnnotationUpsert(tx, prepareAnnotationUpsert(merged.record), m_session, nowMs);
        }
        out.changed = std::move(merged.changed);
        out.overwritten = std::move(merged.overwritten);

        // Each mix is a row of its own: only the mixes the diver changed are
        // written, so another writer's choice for another mix stays.
        const AnnotationCylinderMap storedCylinders = readDiveCylinderMap(tx, diveId);
        bool cylindersChanged = false;
        bool cylindersOverwritten = false;
        // Walks the mixes of the edited record only. A mix that was loaded but is not in the
        // edited record is left as stored; taking a cylinder away is expressed by an entry without
        // an id.
        for (const auto& [index, cylinderId] : edited.cylinderForMix) {
            const auto before = annotationCylinderEntry(loaded.cylinderForMix, index);
            // The explicit outer optional keeps both levels in the comparison: an entry that names
            // no cylinder is then unequal to having no entry, and gets written.
            if (before == std::optional<std::optional<std::string>>(cylinderId)) {
                continue;
            }
            cylindersChanged = true;
            const auto now = annotationCylinderEntry(storedCylinders, index);
            // Counts as overwritten only if the store moved away from what was loaded and to
            // something other than the diver's choice. Loaded A, edited B: a stored C is
            // overwritten, while a stored A or B is not.
            if (now != before && now != std::optional<std::optional<std::string>>(cylinderId)) {
                cylindersOverwritten = true;
            }
            writeDiveCylinder(tx, m_session, diveId, index, cylinderId, nowMs);
        }
        if (cylindersChanged) {
            out.changed.emplace_back(kCylinderAssignmentField);
        }
        if (cylindersOverwritten) {
            out.overwritten.emplace_back(kCylinderAssignmentField);
        }

        // The record as it stands now, for the page to go on from.
        if (std::optional<model::DiveAnnotation> written = readLiveDiveAnnotation(tx, diveId)) {
            out.stored.annotation = std::move(*written);
        } else {
            // Reached when no live annotation exists after the save, such as when the diver
            // changed only cylinders on a dive that had no annotation. The page then goes on from
            // the merged values, and live below is false.
            out.stored.annotation = merged.record;
        }
        // Read again within the transaction, so the map holds the entries just written along with
        // other writers' choices for mixes the diver left alone.
        out.stored.cylinderForMix = readDiveCylinderMap(tx, diveId);
        out.stored.live = readLiveDiveAnnotation(tx, diveId).has_value();
        return out;
    });
}

// Gives one outcome per change, at the same index. Values are checked before the transaction, and
// a refused change is skipped without stopping the others. Changes are handled in order and each
// reads its row inside the transaction, so a second change to the same dive meets what the first
// one wrote.
std::vector<AnnotationChangeOutcome> DiveAnnotationsDao::applyChanges(
    std::span<const AnnotationChange> changes,
    const std::function<void(SyncWriteContext&, std::span<const AnnotationChangeOutcome>)>& alongside)
{
    std::vector<AnnotationChangeOutcome> outcomes(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        try {
            (void)prepareAnnotationUpsert(changes[i].to);
        } catch (const std::invalid_argument& e) {
            outcomes[i].error = e.what();
        }
    }
    const std::int64_t nowMs = m_nowMs();
    // Opened even if each change was refused, so alongside, when given, still receives the
    // outcomes.
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            AnnotationChangeOutcome& outcome = outcomes[i];
            if (!outcome.error.empty()) {
                continue;
            }
            const AnnotationChange& change = changes[i];
            const std::optional<model::DiveAnnotation> row = readAnyDiveAnnotation(tx, change.to.diveId);
            const bool live = row && !row->deletedAt;
            // A change based on an existing annotation needs a live one to go onto. A row marked
            // deleted and a row no longer present both count as gone.
            if (change.from && !live) {
                outcome.gone = true;
                continue;
            }
            // The change read none and there is still no live one, so its annotation is written
            // whole. A deleted row left behind is updated, and takes its deletion time from the
            // change.
            if (!live) {
                writeAnnotationUpsert(tx, prepareAnnotationUpsert(change.to), m_session, nowMs);
                outcome.applied = true;
                continue;
            }
            // Read none, one stored since: the change's fields go onto it
            // as onto an empty annotation.
            const model::DiveAnnotation base =
                change.from ? *change.from : model::DiveAnnotation(change.to.diveId, change.to.createdAt, change.to.updatedAt);
            MergedEdit<model::DiveAnnotation> merged =
                mergeEdit(base, change.to, *row, editedFields(), OnConflict::storeWins);
            // Under storeWins these names are the fields where the store's value stood against the
            // change. One such field holds back the whole change, including its fields that would
            // have fitted.
            if (!merged.overwritten.empty()) {
                outcome.changedMeanwhile = std::move(merged.overwritten);
                continue;
            }
            // Compares with the stored row, not with the base. If the store already holds the
            // change's values, the write is skipped and the version does not rise, yet the change
            // counts as applied.
            if (!differingFields(*row, merged.record, editedFields()).empty()) {
                writeAnnotationUpsert(tx, prepareAnnotationUpsert(merged.record), m_session, nowMs);
            }
            outcome.applied = true;
        }
        if (alongside) {
            alongside(tx, outcomes);
        }
    });
    return outcomes;
}

bool DiveAnnotationsDao::editInWrite(const std::string& diveId,
                                     const std::function<bool(model::DiveAnnotation&)>& edit)
{
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        std::optional<model::DiveAnnotation> annotation = readLiveDiveAnnotation(tx, diveId);
        // The callback works on a copy of the row. If it returns false, that copy is dropped with
        // whatever the callback did to it, and nothing is written.
        if (!annotation || !edit(*annotation)) {
            return false;
        }
        // The values are checked here, after the edit, since the callback may have put in
        // something that cannot be stored. The exception then comes before the write statement.
        writeAnnotationUpsert(tx, prepareAnnotationUpsert(*annotation), m_session, nowMs);
        return true;
    });
}

// The db qualifier is needed: inside the class the plain name would find this method and not the
// free function.
std::unique_ptr<SyncWatch> DiveAnnotationsDao::watchChanges() { return db::watchChanges(m_sync, "dive_annotations"); }

// Looks up the column positions for this one row, which suits single reads. Loops over many rows
// build one AnnotationRowReader and reuse it.
model::DiveAnnotation DiveAnnotationsDao::rowToAnnotation(const SqlRow& row)
{
    return AnnotationRowReader(row.columnNames()).read(row);
}

} // namespace kb::db
