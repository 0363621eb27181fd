#include "sync/subsurface_git/repository_history.h"

#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"
#include "sync/subsurface_git/repo/clone_git_files.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_settings.h"
#include "util/debug_log.h"

#include <QFile>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace kb::subsurface {
namespace {

constexpr const char* kRootKey = "keelbright.firstcommit";
constexpr const char* kRootSeenFromKey = "keelbright.firstcommitfrom";

// Keeps the library initialised while a worker reads (the application holds
// its own initialisation from start-up).
struct LibGit2Use {
    LibGit2Use() { git_libgit2_init(); }
    ~LibGit2Use() { git_libgit2_shutdown(); }
    LibGit2Use(const LibGit2Use&) = delete;
    LibGit2Use& operator=(const LibGit2Use&) = delete;
};

RepoPtr openClone(const QString& cloneDir)
{
    // A link or a pipe in ".git": the library would read (and write) through
    // it or wait on it; the sync's pull names it.
    if (cloneGitFilesProblem(cloneDir))
        return RepoPtr();
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, QFile::encodeName(cloneDir).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                nullptr) < 0)
        return RepoPtr();
    return RepoPtr(raw);
}

/// A walk of the history from HEAD, in `sorting` order; none when the clone
/// has no HEAD to walk from.
RevwalkPtr walkFromHead(git_repository* repo, unsigned int sorting)
{
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, repo) < 0) {
        git_error_clear();
        return RevwalkPtr();
    }
    RevwalkPtr walk(raw);
    git_revwalk_sorting(walk.get(), sorting);
    if (git_revwalk_push_head(walk.get()) < 0) {
        git_error_clear();
        return RevwalkPtr();
    }
    return walk;
}

std::string idText(const git_oid* id)
{
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, id);
    return text;
}

constexpr std::string_view kSitePrefix = "Site-";

/// The id of the commit's "01-Divesites" folder, or none (no such folder).
std::optional<git_oid> sitesFolderOf(const git_commit* commit)
{
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, commit) < 0)
        return std::nullopt;
    const TreePtr root(raw);
    const git_tree_entry* entry = git_tree_entry_byname(root.get(), "01-Divesites");
    if (entry == nullptr || git_tree_entry_type(entry) != GIT_OBJECT_TREE)
        return std::nullopt;
    return *git_tree_entry_id(entry);
}

TreePtr treeOf(git_repository* repo, const git_oid& id)
{
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, &id) < 0)
        return TreePtr();
    return TreePtr(raw);
}

/// True when `id` names a commit of the clone that has no parents.
bool isFirstCommit(git_repository* repo, const std::string& id)
{
    git_oid oid;
    git_commit* raw = nullptr;
    if (id.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, id.data(), GIT_OID_HEXSZ) < 0 ||
        git_commit_lookup(&raw, repo, &oid) < 0) {
        git_error_clear();
        return false;
    }
    const CommitPtr commit(raw);
    return git_commit_parentcount(commit.get()) == 0;
}

/// Calls `brought` with every file entry of `after` that `before` (may be
/// null) does not hold with the same name and content: both lists are sorted
/// by name, so one pass over them compares the raw ids.
template <typename Brought>
void forEachBroughtFile(const git_tree* after, const git_tree* before, Brought&& brought)
{
    const std::size_t count = git_tree_entrycount(after);
    const std::size_t beforeCount = before != nullptr ? git_tree_entrycount(before) : 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(after, i);
        if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
            continue;
        bool held = false;
        while (j < beforeCount) {
            const git_tree_entry* other = git_tree_entry_byindex(before, j);
            const int order = git_tree_entry_cmp(other, entry);
            if (order < 0) {
                ++j;
                continue;
            }
            held = order == 0 && git_tree_entry_type(other) == GIT_OBJECT_BLOB &&
                git_oid_equal(git_tree_entry_id(other), git_tree_entry_id(entry));
            break;
        }
        if (!held)
            brought(entry);
    }
}

bool sameFacts(const LocalSiteFacts& a, const LocalSiteFacts& b)
{
    return a.name == b.name && storedE5(a.latitude) == storedE5(b.latitude) &&
        storedE5(a.longitude) == storedE5(b.longitude);
}

} // namespace

std::optional<std::string> repositoryIdentity(const QString& cloneDir)
{
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return std::nullopt;
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repo.get(), "HEAD^{commit}") < 0)
        return std::nullopt;
    CommitPtr commit(reinterpret_cast<git_commit*>(raw));
    const std::string head = idText(git_commit_id(commit.get()));
    // A long history is walked once: the clone's own configuration keeps the
    // first commit and the commit it was found from, and a later walk stops
    // where it reaches that commit (a pull adds a few commits on top). A
    // history made afresh never reaches it and is walked whole.
    git_config* rawAll = nullptr;
    const ConfigPtr all(git_repository_config(&rawAll, repo.get()) == 0 ? rawAll : nullptr);
    git_config* rawConfig = nullptr;
    const ConfigPtr config(all && git_config_open_level(&rawConfig, all.get(), GIT_CONFIG_LEVEL_LOCAL) == 0 ? rawConfig
                                                                                                             : nullptr);
    const auto stored = [&config](const char* key) -> std::string {
        // Entry by entry: a bare name or a repeated one is read as git reads it.
        std::vector<SettingEntry> entries;
        if (!config || settingEntries(config.get(), key, entries) < 0) {
            git_error_clear();
            return {};
        }
        return effectiveValue(entries).value_or(std::string());
    };
    const std::string seenFrom = stored(kRootSeenFromKey);
    const std::string knownRoot = stored(kRootKey);
    // Trusted only as a commit of this clone without parents: a value copied
    // from another clone, or naming a later commit, is walked again and
    // written anew.
    const bool cached = seenFrom.size() == GIT_OID_HEXSZ && isFirstCommit(repo.get(), knownRoot);
    std::optional<std::string> root;
    // A history is finite and acyclic; the count only guards against a
    // broken object store that claims otherwise.
    for (std::size_t steps = 0; !root; ++steps) {
        if (cached && idText(git_commit_id(commit.get())) == seenFrom) {
            root = knownRoot;
            break;
        }
        if (git_commit_parentcount(commit.get()) == 0) {
            root = idText(git_commit_id(commit.get()));
            break;
        }
        git_commit* parent = nullptr;
        if (steps > 100'000'000 || git_commit_parent(&parent, commit.get(), 0) < 0) {
            util::debugLog("Subsurface sync: the history of " + cloneDir.toStdString() + " cannot be followed to "
                           "its first commit");
            return std::nullopt;
        }
        commit.reset(parent);
    }
    // Only a cache: a clone whose configuration cannot be written is walked
    // again next time.
    if (config && (head != seenFrom || *root != knownRoot) &&
        (setSingleSetting(config.get(), kRootKey, root->c_str(), cloneDir.toStdString() + "/.git/config") < 0 ||
         setSingleSetting(config.get(), kRootSeenFromKey, head.c_str(), cloneDir.toStdString() + "/.git/config") < 0))
        util::debugLog("Subsurface sync: the first commit of " + cloneDir.toStdString() + " was not kept");
    return "git-root:" + *root;
}

std::map<std::string, std::vector<LocalSiteFacts>> pastSiteFacts(const QString& cloneDir,
                                                                const std::set<std::string>& siteIds)
{
    std::map<std::string, std::vector<LocalSiteFacts>> past;
    if (siteIds.empty())
        return past;
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return past;
    const RevwalkPtr walk = walkFromHead(repo.get(), GIT_SORT_NONE);
    if (!walk)
        return past;
    // Every file a commit holds was brought by it or by a commit before it:
    // each commit is compared with its first parent, and only the site files
    // it brings are read. A file both parents of a merge hold was brought on
    // the side it came from, which the walk visits too. Most commits leave
    // the sites folder as it was (the same id), and cost one lookup each.
    std::unordered_set<std::string> seenFiles; // raw blob ids
    TreePtr loaded; // the parent's sites folder of the last commit compared
    git_oid id;
    while (git_revwalk_next(&id, walk.get()) == 0) {
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &id) < 0)
            continue;
        const CommitPtr commit(rawCommit);
        const std::optional<git_oid> folder = sitesFolderOf(commit.get());
        if (!folder)
            continue;
        std::optional<git_oid> parentFolder;
        if (git_commit_parentcount(commit.get()) > 0) {
            git_commit* rawParent = nullptr;
            if (git_commit_parent(&rawParent, commit.get(), 0) == 0) {
                const CommitPtr parent(rawParent);
                parentFolder = sitesFolderOf(parent.get());
            }
        }
        if (parentFolder && git_oid_equal(&*parentFolder, &*folder))
            continue;
        TreePtr sites = loaded && git_oid_equal(git_tree_id(loaded.get()), &*folder) ? std::move(loaded)
                                                                                    : treeOf(repo.get(), *folder);
        if (!sites)
            continue;
        TreePtr before = parentFolder ? treeOf(repo.get(), *parentFolder) : TreePtr();
        forEachBroughtFile(sites.get(), before.get(), [&](const git_tree_entry* entry) {
            const std::string_view name = git_tree_entry_name(entry);
            if (!name.starts_with(kSitePrefix))
                return;
            const std::string siteId(name.substr(kSitePrefix.size()));
            if (!siteIds.contains(siteId))
                return;
            const git_oid* blobId = git_tree_entry_id(entry);
            if (!seenFiles.emplace(reinterpret_cast<const char*>(blobId->id), GIT_OID_RAWSZ).second)
                return;
            git_blob* rawBlob = nullptr;
            if (git_blob_lookup(&rawBlob, repo.get(), blobId) < 0)
                return;
            const BlobPtr blob(rawBlob);
            const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
            try {
                const LocalSiteFacts facts = siteFactsOf(parseSubsurfaceFile(text, SubsurfaceFileKind::site).lines);
                std::vector<LocalSiteFacts>& list = past[siteId];
                if (std::none_of(list.begin(), list.end(),
                                 [&facts](const LocalSiteFacts& held) { return sameFacts(held, facts); }))
                    list.push_back(facts);
            } catch (const SubsurfaceFormatException&) {
                // An earlier file that cannot be read tells nothing.
            }
        });
        // The walk goes from a commit to its parent: the parent's folder is
        // usually the next one compared.
        loaded = std::move(before);
    }
    return past;
}

std::optional<std::string> headCommitId(const QString& cloneDir)
{
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return std::nullopt;
    git_oid head;
    if (git_reference_name_to_id(&head, repo.get(), "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return idText(&head);
}

std::set<std::string> commitsInHistory(const QString& cloneDir, const std::set<std::string>& commitIds)
{
    std::set<std::string> held;
    if (commitIds.empty())
        return held;
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return held;
    git_oid head;
    if (git_reference_name_to_id(&head, repo.get(), "HEAD") < 0) {
        git_error_clear();
        return held;
    }
    for (const std::string& text : commitIds) {
        git_oid id;
        if (text.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, text.data(), GIT_OID_HEXSZ) < 0) {
            git_error_clear();
            continue;
        }
        if (git_oid_equal(&id, &head) || git_graph_descendant_of(repo.get(), &head, &id) == 1)
            held.insert(text);
        git_error_clear();
    }
    return held;
}

KnownDiveFacts ownCommitDiveFacts(const QString& cloneDir, const std::map<std::string, std::string>& diveFiles,
                                  const std::vector<std::string>& committerNames)
{
    KnownDiveFacts facts;
    if (diveFiles.empty())
        return facts;
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return facts;
    const RevwalkPtr walk = walkFromHead(repo.get(), GIT_SORT_TIME);
    if (!walk)
        return facts;
    const auto ours = [&committerNames](const git_signature* who) {
        return who != nullptr &&
            std::find(committerNames.begin(), committerNames.end(), who->name) != committerNames.end();
    };
    CommitPtr own;
    git_oid id;
    while (!own && git_revwalk_next(&id, walk.get()) == 0) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo.get(), &id) < 0)
            continue;
        CommitPtr commit(raw);
        if (ours(git_commit_author(commit.get())) && ours(git_commit_committer(commit.get())))
            own = std::move(commit);
    }
    git_error_clear();
    if (!own)
        return facts;
    git_tree* rawTree = nullptr;
    if (git_commit_tree(&rawTree, own.get()) < 0)
        return facts;
    const TreePtr root(rawTree);
    for (const auto& [diveId, path] : diveFiles) {
        git_tree_entry* rawEntry = nullptr;
        if (git_tree_entry_bypath(&rawEntry, root.get(), path.c_str()) < 0) {
            git_error_clear();
            continue;
        }
        const std::unique_ptr<git_tree_entry, GitFree<git_tree_entry_free>> entry(rawEntry);
        if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
            continue;
        git_blob* rawBlob = nullptr;
        if (git_blob_lookup(&rawBlob, repo.get(), git_tree_entry_id(entry.get())) < 0)
            continue;
        const BlobPtr blob(rawBlob);
        const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                    static_cast<std::size_t>(git_blob_rawsize(blob.get())));
        try {
            const auto lines = parseSubsurfaceFile(text, SubsurfaceFileKind::dive).lines;
            if (!lines.empty())
                facts.emplace(diveId, diveFactsOf(lines));
        } catch (const SubsurfaceFormatException&) {
            // A file that cannot be read tells nothing.
        }
    }
    return facts;
}

} // namespace kb::subsurface
