// Storage of the dives of the log: the dive header and its packed samples in
// the synced tables dives and dive_samples (uploaded by the replication
// client), the dive computer's raw log in the app database only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "data/db/dao/epoch_ms_clock.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive.h"

namespace kb::db {

class AppDatabase;
class PowerSyncDatabase;
class SessionSource;
class SyncWatch;

/// One dive of a group handed to DiveDao::importDives: the converted dive,
/// the parser version (1 for a download, -1 for a Subsurface import) and the
/// raw log (may be empty).
struct DiveImport {
    model::ConvertedDive converted;
    std::int64_t parserVersion = 1;
    Bytes rawLog;
};

/// What storing one dive of a group did.
enum class DiveImportResult {
    stored, ///< header and samples committed, raw log written
    alreadyStored, ///< the id was there (live or soft-deleted): only the raw log was written
    failed, ///< see `error`; nothing of the dive reached the sync database
};

struct DiveImportOutcome {
    std::string diveId;
    DiveImportResult result = DiveImportResult::failed;
    std::string error; ///< the failure's text when failed, else empty
};

/// The few columns of a live dive that the statistics aggregate.
struct DiveStatsRow {
    std::string id;
    std::int64_t startTime = 0; ///< epoch seconds
    std::int64_t durationSeconds = 0;
    std::int64_t maxDepthMm = 0;
    std::int64_t diveMode = 0; ///< the dive computer's code
    std::int64_t parserVersion = 0;
};

/// The shell creates one for the life of the window. Holds the database
/// handles only, no rows. Every call is synchronous; database errors
/// (DatabaseError and its kinds) reach the caller.
class DiveDao {
public:
    /// Sample interval used for samples whose dive row is missing or has none.
    static constexpr std::int64_t kFallbackSampleIntervalMs = 10000;

    DiveDao(AppDatabase& app, PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {});

    /// Stores a converted dive with its samples and raw log. True when the
    /// dive was stored, false when its id was already there (live or
    /// soft-deleted): then the synced rows stay untouched.
    ///
    /// The raw log is written first, in every case, through the one raw-log
    /// writer: the import flow skips dives that exist, so a log that missed
    /// its write after the dive was committed would be lost for good. The
    /// write is idempotent and never replaces a stored non-empty log with an
    /// empty one (a Subsurface import brings zero bytes). The header and the
    /// samples then go in one write transaction of the sync database.
    ///
    /// Throws std::invalid_argument for a dive whose values have no stored
    /// form (a non-finite depth or calibration, a missing gas mix) and
    /// SampleCodecError for samples the codec refuses; nothing is written
    /// then.
    bool importDive(const model::ConvertedDive& converted, std::int64_t parserVersion, const Bytes& rawLog);

    /// Stores a group of dives (the import flow hands over 10 to 25 at a time)
    /// at the cost of about two commits instead of two per dive. Every dive is
    /// checked and encoded first; a dive that is refused there fails alone
    /// and nothing of it is written. The raw logs of the others go in one
    /// transaction of the app database, so they are on disk before anything
    /// refers to them; then the headers and samples of the dives not yet
    /// stored go in one write transaction of the sync database. When that
    /// transaction fails, the group is stored again dive by dive, each in its
    /// own transaction, so that one bad dive fails alone; when the raw-log
    /// transaction fails, every dive goes the way of importDive instead.
    ///
    /// Gives one outcome per dive, in the order given. Never throws for a
    /// single dive's failure; a caller that writes a bookmark after the group
    /// can rely on every `stored` and `alreadyStored` dive being committed.
    [[nodiscard]] std::vector<DiveImportOutcome> importDives(std::span<const DiveImport> group);

    /// Whether table dives has the id, live or soft-deleted.
    [[nodiscard]] bool diveExists(const std::string& id);

    /// The dive's samples, or none without a samples row. Soft deletion is
    /// not checked. The interval comes from the dive row (read in the same
    /// statement), 10,000 ms when the row or its value is missing. Throws
    /// ColumnTypeError when sample_count or
    /// a fixed column is NULL or of another kind, SyncFormatError for text
    /// that is not base64, SampleCodecError for undecodable columns.
    [[nodiscard]] std::optional<model::SampleSet> getSamples(const std::string& id);

    /// The id of every dive that has a samples row (soft deletion not
    /// checked), in one pass over the table's key: no sample is read.
    [[nodiscard]] std::set<std::string> idsWithSamples();

    /// Only the depth column of the dive's samples (metres, one per sample),
    /// or none without a samples row: the list thumbnails need nothing else,
    /// so the other columns are neither read nor inflated. Throws as
    /// getSamples does for that column.
    [[nodiscard]] std::optional<std::vector<float>> getDepthSeries(const std::string& id);

    /// The live dives, latest start first; equal starts by id ascending
    /// (diveListsBefore), so a list patched with changed rows keeps the very
    /// order a full read gives.
    [[nodiscard]] std::vector<Dive> getAllDives();
    /// The dives of getAllDives, in its order, each handed to `take` as it
    /// is read: a caller that keeps them its own way holds no second copy.
    void readAllDives(const std::function<void(Dive&&)>& take);

    /// The rows of these ids, live and soft-deleted alike, in no particular
    /// order; ids without a row are absent. The read of what changed since a
    /// list was loaded (the change signal names the rows): it costs the rows
    /// asked for, not the log. An empty list runs no query; a long one runs
    /// one query per 500 ids.
    [[nodiscard]] std::vector<Dive> getDivesAmong(std::span<const std::string> ids);

    /// The order of getAllDives: whether `a` is listed before `b`.
    [[nodiscard]] static bool diveListsBefore(const Dive& a, const Dive& b)
    {
        return a.startTime != b.startTime ? a.startTime > b.startTime : a.id < b.id;
    }

    /// The soft-deleted dives, latest start first, leaving out each one that a
    /// live dive starting in the same second stands in for (the same dive
    /// stored again under another id): what was deleted here and is nowhere
    /// in the live log.
    [[nodiscard]] std::vector<Dive> getDeletedDives();

    /// The live dives as getAllDives orders them, each with only the columns
    /// of DiveStatsRow: over a long log the full rows (JSON texts and all)
    /// cost many times what the statistics use. Throws ColumnTypeError when
    /// one of those columns is NULL or of another kind.
    [[nodiscard]] std::vector<DiveStatsRow> getLiveDiveStatsRows();

    /// The dive with this id, live or soft-deleted, or none.
    [[nodiscard]] std::optional<Dive> getDive(const std::string& id);

    /// One result row of table dives as a `Dive` row with an empty raw log.
    /// Throws ColumnTypeError when a required column is NULL or of another kind.
    [[nodiscard]] static Dive rowToDive(const SqlRow& row);

    /// The stored row of a converted dive: maximum depth in millimetres
    /// rounded half away from zero, whole seconds, codes and positions of the
    /// enumerations, the JSON list columns, no firmware, upload and deletion
    /// time, and an empty raw log. Throws std::invalid_argument as importDive.
    [[nodiscard]] static Dive storedDiveRow(const model::Dive& dive, std::int64_t parserVersion,
                                            std::int64_t importedAtSeconds);

    /// Those of `ids` that have a dives row, live or soft-deleted. An empty
    /// list runs no query; a long one runs one query per 500 ids.
    [[nodiscard]] std::set<std::string> existingDiveIdsAmong(std::span<const std::string> ids);

    /// Marks the dive deleted and its live bailout-carry rows with the same
    /// time, in one write transaction. An unknown id writes nothing.
    void softDeleteDive(const std::string& id);

    /// Revives the dive (raising its version even when it was live) and the
    /// carry rows deleted at the very time the dive was, in one write
    /// transaction. Carry rows deleted at any other time stay deleted.
    void restoreDive(const std::string& id);

    /// The latest Subsurface upload time among live dives, epoch seconds.
    [[nodiscard]] std::optional<std::int64_t> lastSubsurfaceUploadedAt();

    /// Stamps the upload time (epoch seconds) on each dive that has a row,
    /// soft-deleted ones included, in one write transaction; unknown ids are
    /// skipped.
    void markSubsurfaceUploaded(std::span<const std::string> ids, std::int64_t uploadedAtSeconds);

    /// The change signal of table dives: a new watch per call. Every writer
    /// of a dive header goes through the sync database, so this one signal
    /// hears a download, a grouped or Subsurface import, a merge's dives, a
    /// delete or restore and what the replication client brings down.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchChanges();
    /// The change signal of the dive list: one watch of the dives, their
    /// annotations and their merge links (all in this dao's sync database),
    /// so that a commit writing several of them ticks once.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchListChanges();

private:
    AppDatabase& m_app;
    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
};

} // namespace kb::db
