// What a clone's history tells the sync beyond its newest commit: which
// repository it is, and what each dive's and site's files held before. They
// read the clone's objects only (no network, no writes) and run on a worker.
#pragma once

#include "sync/subsurface_git/sync_planner.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kb::subsurface {

/// The repository the clone holds: "git-root:" and the id of the commit its
/// current branch starts from, following first parents. It stays the same
/// when the account's e-mail, the server or the clone's folder change, and
/// a repository made afresh (another history) has another. None for a clone
/// without a commit, or one that cannot be read.
[[nodiscard]] std::optional<std::string> repositoryIdentity(const QString& cloneDir);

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
};

/// The past of the dives starting at `diveStarts` and of the sites
/// `siteIds`, in one walk of the history: each commit is compared with its
/// first parent folder by folder, descending only where a folder changed,
/// and only the asked files a commit brings are read, each distinct file
/// once. Files that cannot be read or parsed are passed over. Empty for a
/// clone without a commit or one that cannot be read.
[[nodiscard]] RepositoryPast repositoryPast(const QString& cloneDir, const std::set<std::int64_t>& diveStarts,
                                            const std::set<std::string>& siteIds);

/// The sites' part of repositoryPast.
[[nodiscard]] std::map<std::string, std::vector<LocalSiteFacts>>
pastSiteFacts(const QString& cloneDir, const std::set<std::string>& siteIds);

} // namespace kb::subsurface
