// What a clone's history tells the sync beyond its newest commit: which
// repository it is, and what each dive's and site's files held before. They
// read the clone's objects only (no network, no writes) and run on a worker.
#pragma once

#include "sync/subsurface_git/remote_url.h"
#include "sync/subsurface_git/sync_planner.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kb::subsurface {

/// How an earlier release keyed the records: by the first commit.
inline constexpr std::string_view kFirstCommitKeyPrefix = "git-root:";

/// The repository the clone holds, as the sync keeps its records by it:
/// "remote:", the branch HEAD names, a space and the origin's URL
/// (normalisedRemoteUrl). No commit id plays a part: a history rewritten
/// and forced up (a rebase, an amend or a reset of the first commit) keeps
/// it, while an account e-mail that moves the URL starts another. Known
/// also before the first commit. None for a clone that cannot be read,
/// without an origin, with an origin URL git cannot read
/// (isReadableRemoteUrl), or whose HEAD names no branch.
[[nodiscard]] std::optional<std::string> repositoryIdentity(const QString& cloneDir);

/// True when the clone's origin URL is one git cannot read: the sync then
/// keeps no records, and says why.
[[nodiscard]] bool originUrlUnreadable(const QString& cloneDir);

/// The key an earlier release kept the records by: "git-root:" and the id of
/// the commit the clone's current branch starts from, following first
/// parents. Only the move of those records to repositoryIdentity() reads it.
/// None for a clone without a commit, or one that cannot be read.
[[nodiscard]] std::optional<std::string> firstCommitIdentity(const QString& cloneDir);

/// Every "git-root:" key the clone can name: the first commit of its branch
/// now, and the one its configuration kept from an earlier reading while
/// that commit is still in the clone (a pull that followed a rewritten
/// history since leaves the records under that one). Empty for a clone
/// that cannot be read.
[[nodiscard]] std::vector<std::string> firstCommitIdentities(const QString& cloneDir);

/// What the commits of a clone's current branch held of some dives and
/// sites, by content: every distinct set of owned facts a Dive file of each
/// asked dive held, and every distinct set of facts each asked site's file
/// held, in no set order. A dive is found by the start its folder names
/// ("~" suffixes, trips and dive numbers aside), so a dive renumbered or put
/// into a trip keeps its past. Whoever made a commit, and whether its id
/// survives a rewrite, plays no part.
struct RepositoryPast {
    std::map<std::int64_t, std::vector<OwnedDiveFacts>> dives; ///< by dive start, epoch seconds
    std::map<std::string, std::vector<LocalSiteFacts>> sites; ///< by site id
    /// False when the walk ended before the first commit (its time was up,
    /// or it was stopped): what it holds is then only part of the past.
    bool complete = true;
    /// Each distinct change a commit made to an asked file against its first
    /// parent (by the same file name there), with the latest dates it was
    /// made at: what tells which facts followed which.
    std::map<std::int64_t, std::vector<DiveFactsStep>> diveSteps;
    std::map<std::string, std::vector<SiteFactsStep>> siteSteps;
};

/// How long a walk of the history may run, and what stops it sooner.
struct PastWalkLimits {
    /// The walk ends at this time, what it read so far kept; none: no limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    /// Asked between commits and files: true ends the walk (the diver
    /// cancelled, the application quits). Any thread may make it true.
    std::function<bool()> stopped;
};

/// The past of the dives starting at `diveStarts` and of the sites
/// `siteIds`, in one walk of the history: each commit is compared with its
/// first parent folder by folder, descending only where a folder changed,
/// and only the asked files a commit brings are read, each distinct file
/// once. Distinct files are known by their blob id, distinct facts by a
/// hashed set, so each version costs the same however long the history.
/// Files that cannot be read or parsed, and files larger than the tree
/// reader takes (kMaxStorageFileBytes), are passed over. Empty for a clone
/// without a commit or one that cannot be read. Ends early, incomplete, at
/// the deadline of `limits` or once it says stop.
[[nodiscard]] RepositoryPast repositoryPast(const QString& cloneDir, const std::set<std::int64_t>& diveStarts,
                                            const std::set<std::string>& siteIds, const PastWalkLimits& limits = {});

/// The sites' part of repositoryPast.
[[nodiscard]] std::map<std::string, std::vector<LocalSiteFacts>> pastSiteFacts(const QString& cloneDir,
                                                                               const std::set<std::string>& siteIds);

} // namespace kb::subsurface
