// What this log last wrote to, or read from, each site of a Subsurface
// repository: the site's name and position as the log keeps them. The sync
// tells by them a dive that missed a site edit (it still holds these facts)
// from a dive the diver edited. A table of this device alone in the sync
// database: it is never uploaded nor replicated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kb::db {

class PowerSyncDatabase;
class SyncWriteContext;

struct SubsurfaceSiteFactsRow {
    std::string siteId;
    std::optional<std::string> name;
    std::optional<std::int64_t> latitudeE5; ///< degrees × 100000, rounded
    std::optional<std::int64_t> longitudeE5;
    bool operator==(const SubsurfaceSiteFactsRow&) const = default;
};

class SubsurfaceSiteFactsDao {
public:
    explicit SubsurfaceSiteFactsDao(PowerSyncDatabase& sync)
        : m_sync(sync)
    {
    }

    /// `repository` is the repository's identity: "remote:", the branch, a
    /// space and the origin's URL without credentials (see
    /// repositoryIdentity() of the sync). Rows earlier releases kept are
    /// under "git-root:" and the id of the repository's first commit until
    /// the sync moves them, or under "account:" and the account's e-mail
    /// until they are adopted.
    /// The remembered facts of every site of `repository`, by site id.
    [[nodiscard]] std::vector<SubsurfaceSiteFactsRow> list(const std::string& repository);
    /// Replaces the remembered facts of the rows' sites, in one write
    /// transaction; other sites keep theirs.
    void remember(const std::string& repository, std::span<const SubsurfaceSiteFactsRow> rows);
    /// The facts a commit of ours carries for sites of `repository` that may
    /// not have reached the remote yet (kept beside the agreed ones, under
    /// the repository's identity and "#pending").
    [[nodiscard]] std::vector<SubsurfaceSiteFactsRow> listPending(const std::string& repository);
    /// In one write transaction: the agreed facts of `agreed`, the pending
    /// facts of `pending`, and the pending facts of `settled` taken away.
    void record(const std::string& repository, std::span<const SubsurfaceSiteFactsRow> agreed,
                std::span<const SubsurfaceSiteFactsRow> pending, std::span<const std::string> settled);
    /// See subsurfaceRecordTableProblem.
    [[nodiscard]] std::optional<std::string> shapeProblem();
    /// Gives the facts an earlier release kept for the account `email` to
    /// `repository`, the one they were read from, in one write transaction;
    /// a site `repository` knows already keeps its own. Gives how many rows
    /// it moved.
    std::int64_t adoptAccountFacts(const std::string& email, const std::string& repository);
    /// True when an earlier release kept facts for the account `email`.
    [[nodiscard]] bool hasAccountFacts(const std::string& email);
    /// Gives the facts kept under `from`, agreed and pending, to `to`, inside
    /// a write transaction the caller runs: a site `to` knows already keeps
    /// its own, and nothing stays under `from`. Gives how many rows moved.
    static std::int64_t moveIn(SyncWriteContext& tx, const std::string& from, const std::string& to);
    /// True when facts are kept under a key that starts with `prefix`.
    [[nodiscard]] bool hasKeysStartingWith(const std::string& prefix);

private:
    PowerSyncDatabase& m_sync;
};

} // namespace kb::db
