// What a clone's history tells the sync beyond its newest commit: which
// repository it is, and what each site's file held before. Both read the
// clone's objects only (no network, no writes) and run on a worker.
#pragma once

#include "sync/subsurface_git/sync_planner.h"

#include <QString>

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

/// For each of `siteIds`, the facts its file "01-Divesites/Site-<id>" held
/// in the commits of the clone's current branch, each distinct one once (in
/// no set order); a site no commit holds is absent. Files that cannot be
/// read or parsed are passed over. Empty for a clone without a commit or
/// one that cannot be read.
[[nodiscard]] std::map<std::string, std::vector<LocalSiteFacts>>
pastSiteFacts(const QString& cloneDir, const std::set<std::string>& siteIds);

} // namespace kb::subsurface
