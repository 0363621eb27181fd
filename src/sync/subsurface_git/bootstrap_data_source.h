// The local dive log as the one-time import of a Subsurface repository uses
// it, and its adapter over the data access objects (synchronous local writes).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/models/dive.h"
#include "data/models/dive_annotation.h"
#include "sync/subsurface_git/sync_planner.h"

namespace kb::db {
class DiveAnnotationsDao;
class DiveDao;
} // namespace kb::db

namespace kb::subsurface {

/// (dive computer serial, start time in epoch seconds, dive number). The
/// number counts only when the serial is unknown (0): then it is what keeps
/// two dives of one second apart; with a serial it is always 0.
using DiveKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

[[nodiscard]] inline DiveKey makeDiveKey(std::int64_t serial, std::int64_t startTime, std::int64_t diveNumber)
{
    return {serial, startTime, serial == 0 ? diveNumber : 0};
}

/// What storing one dive of a group did.
enum class BootstrapStoreResult { inserted, alreadyStored, failed };

class BootstrapDataSource {
public:
    virtual ~BootstrapDataSource() = default;

    /// The key of every live local dive.
    [[nodiscard]] virtual std::set<DiveKey> existingDiveKeys() = 0;
    /// Stores the dive; true when inserted, false when a dive with its id was
    /// already stored (live or not).
    virtual bool importDive(const model::ConvertedDive& converted) = 0;
    /// Stores a group of dives, one result per dive in the given order; a dive
    /// that fails fails alone. By default one importDive after the other.
    virtual std::vector<BootstrapStoreResult> importDives(std::vector<model::ConvertedDive> dives);
    /// Inserts or replaces the annotation of its dive.
    virtual void upsertAnnotation(const model::DiveAnnotation& annotation) = 0;
    /// Inserts or replaces the annotations of a group, one result per
    /// annotation in the given order (true when written); one that fails
    /// fails alone. By default one upsertAnnotation after the other.
    virtual std::vector<bool> upsertAnnotations(std::span<const model::DiveAnnotation> annotations);
    /// Remembers, for the sync of `repository`, the facts the import gave
    /// the dives of each site it read, where the log knows none there yet:
    /// facts this log wrote or read later are newer than the import's.
    virtual void rememberImportedSiteFacts(const std::string& repository, const KnownSiteFacts& facts) = 0;
    /// Records, for the sync of `repository`, each stored dive's owned facts
    /// (by dive id) as the import read them: what the two logs agreed on, so
    /// that the first sync tells an edit made here from one made in
    /// Subsurface since by them, not by dates. By default nothing.
    virtual void recordImportedDiveFacts(const std::string& repository, const KnownDiveFacts& facts);
    /// As SubsurfaceSyncDataSource's: the import moves the records an
    /// earlier release kept by its clone's first commit, as the sync does.
    [[nodiscard]] virtual bool hasFirstCommitRecords() = 0;
    virtual std::int64_t moveRecords(const std::string& from, const std::string& to) = 0;
};

/// The application's: the dive and annotation stores, which must outlive it.
class DaoBootstrapDataSource : public BootstrapDataSource {
public:
    /// The parser version a dive from a Subsurface repository is stored with.
    static constexpr std::int64_t kParserVersion = -1;

    DaoBootstrapDataSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations);

    std::set<DiveKey> existingDiveKeys() override;
    /// With parser version -1 and an empty raw log (which never replaces a
    /// stored one).
    bool importDive(const model::ConvertedDive& converted) override;
    /// Through the grouped store: about two commits per group instead of two per dive.
    std::vector<BootstrapStoreResult> importDives(std::vector<model::ConvertedDive> dives) override;
    void upsertAnnotation(const model::DiveAnnotation& annotation) override;
    /// In one write transaction: one commit per group instead of one per
    /// dive. When that transaction fails, one by one.
    std::vector<bool> upsertAnnotations(std::span<const model::DiveAnnotation> annotations) override;
    void rememberImportedSiteFacts(const std::string& repository, const KnownSiteFacts& facts) override;
    /// A dive the sync recorded already keeps its record.
    void recordImportedDiveFacts(const std::string& repository, const KnownDiveFacts& facts) override;
    bool hasFirstCommitRecords() override;
    std::int64_t moveRecords(const std::string& from, const std::string& to) override;

private:
    db::DiveDao& m_dives;
    db::DiveAnnotationsDao& m_annotations;
};

} // namespace kb::subsurface
