// The local dive log as the Subsurface sync reads it, and its adapter over the
// data access objects. The calls are synchronous: they are local SQLite reads
// and writes on the UI thread, short enough between the git workers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive_annotation.h"
#include "data/models/sample_set.h"
#include "sync/subsurface_git/sync_planner.h"

namespace kb::db {
class DiveAnnotationsDao;
class DiveDao;
class EquipmentDao;
} // namespace kb::db

namespace kb::subsurface {

/// A record as the table keeps it (a JSON text), and back; none for a text
/// that is no record. Earlier releases' records read too: a record of facts
/// alone (kept after a push) as pending facts, one of facts read at a commit
/// and pending at another as agreed and pending facts, the commits dropped;
/// neither says the log held its facts.
[[nodiscard]] std::string encodeDiveFactsRecord(const DiveFactsRecord& record);
[[nodiscard]] std::optional<DiveFactsRecord> decodeDiveFactsRecord(const std::string& text);

/// The records of one repository as read, or why the table could not be used.
struct DiveFactsTable {
    DiveFactsRecords records;
    /// The words naming a table of another shape (or one that failed to
    /// read): the sync then goes on without records and writes none.
    std::optional<std::string> problem;
};

class SubsurfaceSyncDataSource {
public:
    virtual ~SubsurfaceSyncDataSource() = default;

    /// The live dives, newest start first.
    [[nodiscard]] virtual std::vector<db::Dive> getAllDives() = 0;
    /// The dives deleted here that no live dive stands in for, newest start
    /// first: the sync keeps them in the repository and says so.
    [[nodiscard]] virtual std::vector<db::Dive> getDeletedDives() = 0;
    /// The dive's samples, or none when it has no stored samples.
    [[nodiscard]] virtual std::optional<model::SampleSet> getSamples(const std::string& diveId) = 0;
    /// The ids of the dives that have stored samples, without reading any.
    [[nodiscard]] virtual std::set<std::string> diveIdsWithSamples() = 0;
    /// Every live annotation, by dive id.
    [[nodiscard]] virtual std::unordered_map<std::string, model::DiveAnnotation> liveAnnotations() = 0;
    /// The dive's live annotation, or none.
    [[nodiscard]] virtual std::optional<model::DiveAnnotation> getAnnotation(const std::string& diveId) = 0;
    /// The cylinder linked to each gas-mix index of the dive.
    [[nodiscard]] virtual std::map<int, db::Cylinder> cylindersByMixIndex(const std::string& diveId) = 0;
    /// Every live dive computer.
    [[nodiscard]] virtual std::vector<db::DiveComputer> listAllDiveComputers() = 0;
    /// Records `seconds` as the Subsurface upload time of the dives.
    virtual void markSubsurfaceUploaded(std::span<const std::string> diveIds, std::int64_t seconds) = 0;
    /// Gives each dive the site facts carried to it, where its annotation
    /// still holds the facts the plan read; a dive edited since is left.
    /// Gives the ids of the dives that took them.
    virtual std::unordered_set<std::string> carrySiteFacts(std::span<const SiteCarry> carries) = 0;
    /// Gives each dive the facts the repository changed since the plan read
    /// its annotation, written onto the annotation as stored now: what
    /// another writer wrote since stays; a dive where one of those facts
    /// changed meanwhile to another value (or whose annotation was deleted)
    /// takes nothing. With a `repository`, each dive that takes them gets its record
    /// in `records` in the same transaction; a dive that does not keeps the
    /// record it had. Gives how many dives took them, and their ids in `took`.
    virtual std::int64_t takeRepositoryFacts(std::span<const DiveTake> takes, const std::string& repository = {},
                                             const DiveFactsRecords& records = {},
                                             std::unordered_set<std::string>* took = nullptr) = 0;
    /// The facts this log and each site of the repository (by its
    /// identity, repositoryIdentity(): its remote and branch) last agreed on, as the log keeps them
    /// (to 1e-5 degree).
    [[nodiscard]] virtual KnownSiteFacts knownSiteFacts(const std::string& repository) = 0;
    /// The site facts a commit of ours carries that may not have reached the
    /// remote yet.
    [[nodiscard]] virtual KnownSiteFacts pendingSiteFacts(const std::string& repository) = 0;
    /// Records, in one transaction, the sites' facts both logs now agree on
    /// (their pending facts go) and those a commit of ours carries, before
    /// its push; other sites keep theirs.
    virtual void recordSiteFacts(const std::string& repository, const KnownSiteFacts& agreed,
                                 const KnownSiteFacts& pending) = 0;
    /// The words naming why the site record cannot be kept (a table of
    /// another shape), or none.
    [[nodiscard]] virtual std::optional<std::string> siteFactsProblem() = 0;
    /// What the sync recorded of each dive of the repository. A record that
    /// cannot be read (another type, another form) is left out: that dive is
    /// known as nothing.
    [[nodiscard]] virtual DiveFactsTable diveFactsRecords(const std::string& repository) = 0;
    /// Replaces the records of the dives in `records`; other dives keep theirs.
    virtual void recordDiveFacts(const std::string& repository, const DiveFactsRecords& records) = 0;
    /// True when an earlier release kept site facts by the account's e-mail,
    /// not yet given to the repository they were read from.
    [[nodiscard]] virtual bool hasAccountSiteFacts(const std::string& email) = 0;
    /// Gives them to `repository`; a site it knows already keeps its own.
    virtual void adoptAccountSiteFacts(const std::string& email, const std::string& repository) = 0;
    /// True when records are kept by a repository's first commit
    /// ("git-root:"), as an earlier release kept them.
    [[nodiscard]] virtual bool hasFirstCommitRecords() = 0;
    /// Gives the records of `from` (the dives', the sites' agreed and
    /// pending) to `to` in one transaction; a dive or site `to` has a record
    /// of keeps its own. Gives how many moved.
    virtual std::int64_t moveRecords(const std::string& from, const std::string& to) = 0;
};

/// The application's data source: the dive, annotation and equipment stores,
/// which must outlive it.
class DaoSubsurfaceSyncDataSource : public SubsurfaceSyncDataSource {
public:
    DaoSubsurfaceSyncDataSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::EquipmentDao& equipment);

    std::vector<db::Dive> getAllDives() override;
    std::vector<db::Dive> getDeletedDives() override;
    std::optional<model::SampleSet> getSamples(const std::string& diveId) override;
    std::set<std::string> diveIdsWithSamples() override;
    std::unordered_map<std::string, model::DiveAnnotation> liveAnnotations() override;
    std::optional<model::DiveAnnotation> getAnnotation(const std::string& diveId) override;
    /// The dive's live links by gas-mix index; a link without a cylinder, or
    /// whose cylinder is gone, is passed over; a later link of the same
    /// index replaces an earlier one.
    std::map<int, db::Cylinder> cylindersByMixIndex(const std::string& diveId) override;
    std::vector<db::DiveComputer> listAllDiveComputers() override;
    void markSubsurfaceUploaded(std::span<const std::string> diveIds, std::int64_t seconds) override;
    std::unordered_set<std::string> carrySiteFacts(std::span<const SiteCarry> carries) override;
    std::int64_t takeRepositoryFacts(std::span<const DiveTake> takes, const std::string& repository = {},
                                     const DiveFactsRecords& records = {},
                                     std::unordered_set<std::string>* took = nullptr) override;
    KnownSiteFacts knownSiteFacts(const std::string& repository) override;
    KnownSiteFacts pendingSiteFacts(const std::string& repository) override;
    void recordSiteFacts(const std::string& repository, const KnownSiteFacts& agreed,
                         const KnownSiteFacts& pending) override;
    std::optional<std::string> siteFactsProblem() override;
    DiveFactsTable diveFactsRecords(const std::string& repository) override;
    void recordDiveFacts(const std::string& repository, const DiveFactsRecords& records) override;
    bool hasAccountSiteFacts(const std::string& email) override;
    void adoptAccountSiteFacts(const std::string& email, const std::string& repository) override;
    bool hasFirstCommitRecords() override;
    std::int64_t moveRecords(const std::string& from, const std::string& to) override;

private:
    db::DiveDao& m_dives;
    db::DiveAnnotationsDao& m_annotations;
    db::EquipmentDao& m_equipment;
};

} // namespace kb::subsurface
