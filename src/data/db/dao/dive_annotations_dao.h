// What the diver adds to a dive (site, buddies, tags, rating, notes, kit,
// conditions, weights, own dive number), one row per dive in the synced
// table dive_annotations keyed by the dive id, and the statistics and
// suggestion lists built over all annotations at once (buddies and sites
// are not tables of their own: they exist only inside the annotations).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/db/dao/field_merge.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/models/dive_annotation.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;
class SyncWatch;
class SyncWriteContext;

/// One buddy across the live dives that name it. Times are dive starts in
/// epoch seconds.
struct BuddyStat {
    std::int64_t diveCount = 0;
    std::int64_t firstDiveTime = 0;
    std::int64_t lastDiveTime = 0;
    std::string name;

    bool operator==(const BuddyStat&) const = default;
};

/// One site name across the live dives that use it, with the position of
/// the most recently updated annotation that had one.
struct SiteStat {
    std::int64_t diveCount = 0;
    std::int64_t firstDiveTime = 0;
    std::int64_t lastDiveTime = 0;
    std::optional<double> lat; ///< degrees
    std::optional<double> lon; ///< degrees
    std::string name;

    bool operator==(const SiteStat&) const = default;
};

/// One distinct place on the map, named after its most recently updated
/// annotation.
struct SitePosition {
    double lat = 0; ///< degrees
    double lon = 0; ///< degrees
    std::optional<std::string> siteName;
    /// The dive of the annotation that names the place.
    std::string diveId;

    bool operator==(const SitePosition&) const = default;
};

/// What the running dive numbers of the log are counted from: one live dive,
/// its start and the number the user gave it, if any.
struct DiveNumberingEntry {
    std::string diveId;
    std::int64_t startTime = 0; ///< epoch seconds
    std::optional<std::int64_t> userDiveNumber;

    bool operator==(const DiveNumberingEntry&) const = default;
};

/// The latest stored position of a site; either half may be missing.
struct LatestSiteCoords {
    std::optional<double> lat;
    std::optional<double> lon;

    bool operator==(const LatestSiteCoords&) const = default;
};

/// An argument refused for its value: what() is the fixed message, name()
/// the argument and value() what the caller passed.
class ArgumentValueError : public std::invalid_argument {
public:
    ArgumentValueError(std::string name, std::string value, const std::string& message)
        : std::invalid_argument(message)
        , m_name(std::move(name))
        , m_value(std::move(value))
    {
    }
    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::string& value() const { return m_value; }

private:
    std::string m_name;
    std::string m_value;
};

/// What a dive's page loads and saves: the diver's annotation and the
/// cylinder chosen for each of the dive's gas mixes.
struct DiveAnnotationRecord {
    model::DiveAnnotation annotation;
    /// Gas-mix index to cylinder (none: the mix has no cylinder).
    std::map<std::int64_t, std::optional<std::string>> cylinderForMix;
    /// The annotation was stored and live when read; false: the dive had
    /// none (or a deleted one), and the page began a new one.
    bool live = true;
};

/// What a page's save wrote: the record as stored afterwards, and the names
/// of the fields the diver changed and of those it wrote over another
/// writer's change (see mergeEdit).
struct DiveAnnotationSave {
    /// The annotation the page read was deleted meanwhile (on another
    /// device): nothing was written, and the page keeps the diver's values.
    bool recordGone = false;
    DiveAnnotationRecord stored;
    /// The live annotation as the save found it, before writing: what
    /// another writer left there.
    std::optional<model::DiveAnnotation> found;
    std::vector<std::string> changed;
    std::vector<std::string> overwritten;
};

/// What a writer that has no page open brings to an annotation (the
/// Subsurface sync's take of the repository's facts): the annotation as it
/// read it (none: the dive had none) and the one it means to write.
struct AnnotationChange {
    std::optional<model::DiveAnnotation> from;
    model::DiveAnnotation to;
};

/// How one change went (see DiveAnnotationsDao::applyChanges).
struct AnnotationChangeOutcome {
    /// The store holds the change's facts now (written, or there already).
    bool applied = false;
    /// The annotation was deleted since the change's read: nothing written.
    bool gone = false;
    /// Fields (by editedFields' names) the store changed since the read to
    /// another value than the change's: nothing of the change was written.
    std::vector<std::string> changedMeanwhile;
    /// Why the change was refused (as upsert refuses), else empty.
    std::string error;
};

/// A dive id and the user's own number for it (none clears the number).
using UserDiveNumber = std::pair<std::string, std::optional<std::int64_t>>;

/// The shell creates one for the life of the window. Holds the database
/// handle and the session source only, no rows. Calls are synchronous;
/// database errors (SyncSqlError) reach the caller, a malformed row fails the
/// read that meets it with ColumnTypeError, and buddy, tag and weight lists
/// that do not decode read as empty.
///
/// Names compare exactly, in UTF-16 code unit order (Bob before ann).
class DiveAnnotationsDao {
public:
    /// Positions are stored as degrees times this, rounded half away from zero.
    static constexpr double kCoordinateScale = 100000.0;

    DiveAnnotationsDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {});

    /// The dive's live annotation, or none (none too when it is soft-deleted).
    [[nodiscard]] std::optional<model::DiveAnnotation> get(const std::string& diveId);

    /// The live annotations of the dives, by dive id; dives without one are
    /// absent. An empty list runs no query; the ids are looked up 500 per
    /// statement.
    [[nodiscard]] std::unordered_map<std::string, model::DiveAnnotation>
    getAnnotationsForDives(std::span<const std::string> diveIds);

    /// What rows of the table with these ids (the change signal names them)
    /// mean for the dives' annotations now: `diveIds` holds every dive they
    /// concern (each id, and the dive of each row found), `live` the live
    /// annotation of each of those dives that has one. Costs the rows asked
    /// for, not the table. An empty list runs no query.
    struct ChangedAnnotations {
        std::vector<std::string> diveIds;
        std::unordered_map<std::string, model::DiveAnnotation> live;
    };
    [[nodiscard]] ChangedAnnotations annotationsChangedAmong(std::span<const std::string> rowIds);

    /// Every live annotation, by dive id, in one pass over the table: for a
    /// caller that needs them for (nearly) every dive, where looking each
    /// dive up costs an index search per dive.
    [[nodiscard]] std::unordered_map<std::string, model::DiveAnnotation> getAllLiveAnnotations();
    /// The same pass, each live annotation handed to `take` as it is read
    /// (in no order; of a dive with several rows, the later wins where the
    /// caller keeps the last): a caller with a map of its own fills it
    /// without a map of them all in between.
    void readLiveAnnotations(const std::function<void(model::DiveAnnotation&&)>& take);

    /// The site name of every live annotation, by dive id, exactly as stored
    /// (none stays none), in one pass that reads only those two columns: the
    /// statistics want a name for nearly every dive and nothing else of the
    /// notes. Throws ColumnTypeError for a dive_id that is not text or a
    /// site_name that is neither text nor NULL.
    [[nodiscard]] std::unordered_map<std::string, std::optional<std::string>> liveSiteNames();

    /// Writes the annotation in one write transaction: a new row takes the
    /// model's version, sync status, creation and deletion time; an existing
    /// row (live or soft-deleted) gets every content column, the model's sync
    /// status and deletion time, version + 1 and keeps its creation time.
    /// A field the model holds as none clears the stored value; an empty list
    /// is stored as NULL. Throws std::invalid_argument naming the field for a
    /// non-finite position, temperature or weight, writing nothing.
    void upsert(const model::DiveAnnotation& annotation);

    /// As upsert for each annotation, all in one write transaction (one
    /// commit for a whole group of imported dives). An annotation upsert
    /// would refuse is left out, its error text at its index of the result
    /// (empty for each one written); a database error rolls every one back
    /// and reaches the caller.
    [[nodiscard]] std::vector<std::string> upsertAll(std::span<const model::DiveAnnotation> annotations);
    /// As upsertAll, running `alongside` in the same transaction after the
    /// annotations, with the error texts upsertAll would give: what is
    /// written with them is written, or rolled back, with them.
    [[nodiscard]] std::vector<std::string>
    upsertAll(std::span<const model::DiveAnnotation> annotations,
              const std::function<void(SyncWriteContext&, std::span<const std::string> errors)>& alongside);

    /// The fields a dive's page edits, named as the page words them ("buddy
    /// list", "rating"); a list and the site position are one field each.
    [[nodiscard]] static std::span<const MergeField<model::DiveAnnotation>> editedFields();
    /// The name the gas-mix to cylinder assignment goes by in a save's lists.
    static constexpr std::string_view kCylinderAssignmentField = "cylinder assignment";

    /// The dive's live annotation (none without one) and its live cylinder
    /// assignment, read in one read transaction: never half of another
    /// writer's save.
    [[nodiscard]] std::pair<std::optional<model::DiveAnnotation>, std::map<std::int64_t, std::optional<std::string>>>
    getRecord(const std::string& diveId);

    /// A page's save: `loaded` is what the page read, `edited` what the diver
    /// holds now. In one write transaction the stored record is read afresh
    /// and only what the diver changed since the load is written over it
    /// (mergeEdit over editedFields; buddies and tags element by element; a
    /// gas mix's cylinder is one entry each, so another writer's choice for
    /// another mix stays): every other field keeps what the store holds now.
    /// An annotation the page read live that is marked deleted now is not
    /// brought back: nothing is written and recordGone says so. Without a
    /// stored annotation (or, when the page read none, with a deleted one)
    /// the edited one is written as upsert writes it. Nothing changed writes
    /// nothing. Refuses as upsert does, writing nothing; database errors
    /// roll the whole save back and reach the caller.
    DiveAnnotationSave saveEdit(const DiveAnnotationRecord& loaded, const DiveAnnotationRecord& edited);

    /// Writes each change's facts onto the annotation as stored now, all in
    /// one write transaction, each annotation read inside it: only the
    /// fields that differ from `from` to `to` are written (buddies and tags
    /// element by element), so whatever else another writer (a cloud pull,
    /// a page's save) wrote since the change's read stays, whatever its
    /// version says. A change where the store changed one of those fields
    /// (or elements) meanwhile to another value, or whose annotation was
    /// deleted since, writes nothing. `alongside` runs in the same
    /// transaction with the outcomes; a database error rolls every one back.
    std::vector<AnnotationChangeOutcome>
    applyChanges(std::span<const AnnotationChange> changes,
                 const std::function<void(SyncWriteContext&, std::span<const AnnotationChangeOutcome>)>& alongside = {});

    /// The database the annotations live in.
    [[nodiscard]] PowerSyncDatabase& database() const { return m_sync; }

    /// The change signal of dive_annotations: a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchChanges();

    /// One result row as the model. Throws ColumnTypeError when dive_id,
    /// created_at or updated_at is missing or of another kind.
    [[nodiscard]] static model::DiveAnnotation rowToAnnotation(const SqlRow& row);

    // ---- Aggregates over every annotation ----

    /// Buddies of the annotations of live dives: names trimmed, blanks
    /// dropped, a name counted once per dive; by count descending, then name.
    [[nodiscard]] std::vector<BuddyStat> buddyStats();

    /// Trimmed site names of the annotations of live dives, by count
    /// descending, then name. The position is that of the latest-updated row
    /// that had at least one coordinate.
    [[nodiscard]] std::vector<SiteStat> siteStats();

    /// One entry per position (both coordinates to 5 decimals), named after
    /// the latest-updated annotation there; by name ignoring case, unnamed
    /// last. Annotations of soft-deleted dives count.
    [[nodiscard]] std::vector<SitePosition> distinctSiteCoords();
    /// Every live dive with its start and the user's number from its live
    /// annotation, unordered: what a screen needs to write "dive #4" the way
    /// the dive list numbers it.
    [[nodiscard]] std::vector<DiveNumberingEntry> diveNumbering();

    /// Every tag of the live annotations, as stored, in first-met order.
    [[nodiscard]] std::vector<std::string> distinctTags();
    /// Every buddy of the live annotations, as stored, in first-met order.
    [[nodiscard]] std::vector<std::string> distinctBuddies();

    /// The stored values of one equipment column ("suit", "undersuit",
    /// "weight_system", "dpv" or "camera") that are not blank. Any other name
    /// throws ArgumentValueError("not an equipment column", name "column",
    /// value the name given) before any SQL.
    [[nodiscard]] std::vector<std::string> distinctEquipmentValues(std::string_view column);

    /// Every stored site name of the live annotations, blanks included.
    [[nodiscard]] std::vector<std::string> distinctSiteNames();

    /// The position of the latest-updated live annotation whose site name is
    /// exactly `siteName` and that has a coordinate. A blank name gives none
    /// without a query.
    [[nodiscard]] std::optional<LatestSiteCoords> getLatestSiteCoords(const std::string& siteName);

    /// Renames a buddy (both names trimmed) in every live annotation naming
    /// it, collapsing repeats; each annotation is written by its own upsert.
    /// Gives the number changed; 0 for a blank name or equal names.
    std::int64_t renameBuddy(std::string_view oldName, std::string_view newName);
    /// Removes the buddy (trimmed) from every live annotation; the count.
    std::int64_t deleteBuddy(std::string_view name);
    /// Renames a site (names trimmed) wherever the trimmed site name matches;
    /// positions stay. The count.
    std::int64_t renameSite(std::string_view oldName, std::string_view newName);
    /// Clears name and position wherever the trimmed site name matches.
    std::int64_t deleteSite(std::string_view name);

    /// Sets the user's dive numbers in one write transaction (versions read
    /// 500 ids per statement inside it): a dive without an annotation gets a
    /// bare row (version 1, sync status pending); an existing row, live or
    /// soft-deleted, gets the number, version + 1 and sync status pending,
    /// owner and deletion untouched. A dive named twice is written twice, in
    /// order.
    void setUserDiveNumbers(std::span<const UserDiveNumber> numbers);

private:
    /// Reads afresh every live annotation whose `column` is set and upserts
    /// those `edit` changed (it returns true for them); gives their number.
    std::int64_t editEach(std::string_view column, const std::function<bool(model::DiveAnnotation&)>& edit);
    /// Reads the dive's live annotation inside one write transaction and
    /// writes it when `edit` changed it (returns true), so no other writer's
    /// change can land between the read and the write. True when written.
    bool editInWrite(const std::string& diveId, const std::function<bool(model::DiveAnnotation&)>& edit);

    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
};

} // namespace kb::db
