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

/// The id of the clone's newest commit (HEAD's), or none without one.
[[nodiscard]] std::optional<std::string> headCommitId(const QString& cloneDir);

/// Of `commitIds`, those the clone's current branch holds (its newest
/// commit or one before it): after a pull, the commits the remote's history
/// holds. Ids that name no commit of the clone are left out.
[[nodiscard]] std::set<std::string> commitsInHistory(const QString& cloneDir, const std::set<std::string>& commitIds);

/// The owned facts (and site) of dives as the newest commit of this
/// application on the clone's current branch holds them: the last point at
/// which a log synced with the repository and the repository agreed. By
/// dive id, from `diveFiles` (dive id to the Dive file's path); a dive whose
/// file that commit lacks, or that cannot be read, is absent, and all are
/// when no such commit exists. Commits are the application's when author
/// and committer carry `committerNames`.
[[nodiscard]] KnownDiveFacts ownCommitDiveFacts(const QString& cloneDir,
                                                const std::map<std::string, std::string>& diveFiles,
                                                const std::vector<std::string>& committerNames);

} // namespace kb::subsurface
