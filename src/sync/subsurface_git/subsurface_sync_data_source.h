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
    virtual void carrySiteFacts(std::span<const SiteCarry> carries) = 0;
    /// Gives each dive the repository's facts, where its annotation is still
    /// the one the plan read (or it still has none); a dive edited since is
    /// left. Gives how many dives took them.
    virtual std::int64_t takeRepositoryFacts(std::span<const DiveTake> takes) = 0;
    /// The facts this log last wrote to, or read from, each site of the
    /// repository (by its identity, repositoryIdentity()), as the log keeps
    /// them (to 1e-5 degree).
    [[nodiscard]] virtual KnownSiteFacts knownSiteFacts(const std::string& repository) = 0;
    /// Remembers the sites' facts for the next sync; other sites keep theirs.
    virtual void rememberSiteFacts(const std::string& repository, const KnownSiteFacts& facts) = 0;
    /// The owned facts this log last wrote to, or read from, each dive of the
    /// repository, by dive id.
    [[nodiscard]] virtual KnownDiveFacts knownDiveFacts(const std::string& repository) = 0;
    /// Remembers the dives' owned facts for the next sync; other dives keep theirs.
    virtual void rememberDiveFacts(const std::string& repository, const KnownDiveFacts& facts) = 0;
    /// True when an earlier release kept site facts by the account's e-mail,
    /// not yet given to the repository they were read from.
    [[nodiscard]] virtual bool hasAccountSiteFacts(const std::string& email) = 0;
    /// Gives them to `repository`; a site it knows already keeps its own.
    virtual void adoptAccountSiteFacts(const std::string& email, const std::string& repository) = 0;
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
    void carrySiteFacts(std::span<const SiteCarry> carries) override;
    std::int64_t takeRepositoryFacts(std::span<const DiveTake> takes) override;
    KnownSiteFacts knownSiteFacts(const std::string& repository) override;
    void rememberSiteFacts(const std::string& repository, const KnownSiteFacts& facts) override;
    /// A remembered text that does not read as facts counts as none.
    KnownDiveFacts knownDiveFacts(const std::string& repository) override;
    void rememberDiveFacts(const std::string& repository, const KnownDiveFacts& facts) override;
    bool hasAccountSiteFacts(const std::string& email) override;
    void adoptAccountSiteFacts(const std::string& email, const std::string& repository) override;

private:
    db::DiveDao& m_dives;
    db::DiveAnnotationsDao& m_annotations;
    db::EquipmentDao& m_equipment;
};

} // namespace kb::subsurface
