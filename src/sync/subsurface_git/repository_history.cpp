#include "sync/subsurface_git/repository_history.h"

#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"
#include "sync/subsurface_git/repo/clone_git_files.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_settings.h"
#include "sync/subsurface_git/remote_url.h"
#include "util/debug_log.h"

#include <QFile>

#include <algorithm>
#include <string_view>
#include <unordered_map>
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
    if (git_repository_open_ext(&raw, QFile::encodeName(cloneDir).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
        0)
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

} // namespace

namespace {

/// The first commit of the clone's branch (following first parents), and,
/// in `kept`, the first commit the clone's configuration named before this
/// reading when that is still a commit of the clone without parents.
std::optional<std::string> firstCommitOf(const QString& cloneDir, std::optional<std::string>* kept)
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
    const bool knownIsFirst = isFirstCommit(repo.get(), knownRoot);
    if (kept != nullptr && knownIsFirst)
        *kept = knownRoot;
    const bool cached = seenFrom.size() == GIT_OID_HEXSZ && knownIsFirst;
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
            util::debugLog("Subsurface sync: the history of " + cloneDir.toStdString() +
                           " cannot be followed to "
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
    return root;
}

} // namespace

std::optional<std::string> firstCommitIdentity(const QString& cloneDir)
{
    const std::optional<std::string> root = firstCommitOf(cloneDir, nullptr);
    if (!root)
        return std::nullopt;
    return std::string(kFirstCommitKeyPrefix) + *root;
}

std::vector<std::string> firstCommitIdentities(const QString& cloneDir)
{
    std::optional<std::string> kept;
    const std::optional<std::string> root = firstCommitOf(cloneDir, &kept);
    std::vector<std::string> identities;
    if (root)
        identities.push_back(std::string(kFirstCommitKeyPrefix) + *root);
    if (kept && kept != root)
        identities.push_back(std::string(kFirstCommitKeyPrefix) + *kept);
    return identities;
}

namespace {

/// The clone's origin URL as its configuration holds it; none without one.
std::optional<std::string> originUrl(git_repository* repo)
{
    git_remote* rawRemote = nullptr;
    if (git_remote_lookup(&rawRemote, repo, "origin") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const RemotePtr remote(rawRemote);
    const char* url = git_remote_url(remote.get());
    if (url == nullptr || *url == '\0')
        return std::nullopt;
    return std::string(url);
}

} // namespace

bool originUrlUnreadable(const QString& cloneDir)
{
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    const std::optional<std::string> url = repo ? originUrl(repo.get()) : std::nullopt;
    return url && !isReadableRemoteUrl(*url);
}

std::optional<std::string> repositoryIdentity(const QString& cloneDir)
{
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return std::nullopt;
    git_reference* rawHead = nullptr;
    if (git_reference_lookup(&rawHead, repo.get(), "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const ReferencePtr head(rawHead);
    constexpr std::string_view kBranches = "refs/heads/";
    const char* target =
        git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC ? git_reference_symbolic_target(head.get()) : nullptr;
    if (target == nullptr || !std::string_view(target).starts_with(kBranches))
        return std::nullopt;
    // A URL git cannot read names no repository to key by, and its text
    // may hold a password.
    const std::optional<std::string> url = originUrl(repo.get());
    if (!url || !isReadableRemoteUrl(*url))
        return std::nullopt;
    return "remote:" + std::string(std::string_view(target).substr(kBranches.size())) + " " + normalisedRemoteUrl(*url);
}

namespace {

constexpr std::string_view kSitesFolder = "01-Divesites";

/// The entries of tree `after` that tree `before` (may be null) does not
/// hold with the same name, kind and content, each with the entry of that
/// name in `before` (or null). Both lists are sorted by name: one pass.
template <typename Changed>
void forEachChangedEntry(const git_tree* after, const git_tree* before, Changed&& changed)
{
    const std::size_t count = git_tree_entrycount(after);
    const std::size_t beforeCount = before != nullptr ? git_tree_entrycount(before) : 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(after, i);
        const git_tree_entry* same = nullptr;
        while (j < beforeCount) {
            const git_tree_entry* other = git_tree_entry_byindex(before, j);
            const int order = git_tree_entry_cmp(other, entry);
            if (order < 0) {
                ++j;
                continue;
            }
            if (order == 0)
                same = other;
            break;
        }
        if (same != nullptr && git_tree_entry_type(same) == git_tree_entry_type(entry) &&
            git_oid_equal(git_tree_entry_id(same), git_tree_entry_id(entry)))
            continue;
        changed(entry, same);
    }
}

/// "Dive-" and a decimal number: a Dive file, whichever of several a
/// folder holds is the one read now.
bool isDiveFileName(std::string_view name)
{
    return name.starts_with("Dive-") && name.size() > 5 &&
        name.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

/// One walk of a clone's history gathering the past of the asked dives and
/// sites.
class PastReader {
public:
    PastReader(git_repository* repo, const std::set<std::int64_t>& diveStarts, const std::set<std::string>& siteIds,
               const PastWalkLimits& limits)
        : m_repo(repo)
        , m_diveStarts(diveStarts)
        , m_siteIds(siteIds)
        , m_limits(limits)
    {
        if (git_repository_odb(&m_odb, repo) < 0) {
            git_error_clear();
            m_odb = nullptr;
        }
    }
    ~PastReader() { git_odb_free(m_odb); }
    PastReader(const PastReader&) = delete;
    PastReader& operator=(const PastReader&) = delete;

    /// True once the walk's time is up or it was told to stop; asked between
    /// commits and before each file is read.
    bool mustEnd()
    {
        if (!m_ended)
            m_ended = (m_limits.deadline && std::chrono::steady_clock::now() >= *m_limits.deadline) ||
                (m_limits.stopped && m_limits.stopped());
        return m_ended;
    }

    /// Every file a commit holds was brought by it or by a commit before
    /// it: each commit is compared with its first parent, and only what it
    /// brings is read. A file both parents of a merge hold was brought on
    /// the side it came from, which the walk visits too.
    void readCommit(const git_commit* commit)
    {
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, commit) < 0) {
            git_error_clear();
            return;
        }
        const TreePtr tree(rawTree);
        m_authoredAt = git_commit_author(commit) != nullptr ? git_commit_author(commit)->when.time : 0;
        m_committedAt = git_commit_time(commit);
        TreePtr parentTree;
        if (git_commit_parentcount(commit) > 0) {
            git_commit* rawParent = nullptr;
            if (git_commit_parent(&rawParent, commit, 0) == 0) {
                const CommitPtr parent(rawParent);
                git_tree* rawParentTree = nullptr;
                if (git_commit_tree(&rawParentTree, parent.get()) == 0)
                    parentTree.reset(rawParentTree);
            }
            git_error_clear();
        }
        forEachChangedEntry(tree.get(), parentTree.get(), [&](const git_tree_entry* entry, const git_tree_entry* was) {
            const std::string_view name = git_tree_entry_name(entry);
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
                return;
            if (name == kSitesFolder && !m_siteIds.empty())
                descend(entry, was,
                        [this](const git_tree_entry* file, const git_tree_entry* fileWas) { siteFile(file, fileWas); });
            else if (!m_diveStarts.empty() && isFourDigit(name))
                yearFolder(entry, was, std::string(name));
        });
    }

    RepositoryPast take()
    {
        m_past.complete = !m_ended;
        return std::move(m_past);
    }

private:
    /// Calls `changed` for the entries of the folder `entry` that its
    /// earlier form `was` (may be null or no folder) did not hold.
    template <typename Changed>
    void descend(const git_tree_entry* entry, const git_tree_entry* was, Changed&& changed)
    {
        const TreePtr folder = treeOf(m_repo, *git_tree_entry_id(entry));
        if (!folder)
            return;
        TreePtr before;
        if (was != nullptr && git_tree_entry_type(was) == GIT_OBJECT_TREE)
            before = treeOf(m_repo, *git_tree_entry_id(was));
        forEachChangedEntry(folder.get(), before.get(), changed);
    }

    void yearFolder(const git_tree_entry* entry, const git_tree_entry* was, const std::string& year)
    {
        descend(entry, was, [&](const git_tree_entry* month, const git_tree_entry* monthWas) {
            const std::string monthName = git_tree_entry_name(month);
            if (git_tree_entry_type(month) != GIT_OBJECT_TREE || !isTwoDigit(monthName))
                return;
            descend(month, monthWas, [&](const git_tree_entry* day, const git_tree_entry* dayWas) {
                const std::string dayName = git_tree_entry_name(day);
                if (git_tree_entry_type(day) != GIT_OBJECT_TREE)
                    return;
                if (isDiveFolderName(dayName)) {
                    diveFolder(day, dayWas, {year, monthName, dayName});
                } else if (isTripFolderName(dayName)) {
                    descend(day, dayWas, [&](const git_tree_entry* dive, const git_tree_entry* diveWas) {
                        const std::string diveName = git_tree_entry_name(dive);
                        if (git_tree_entry_type(dive) == GIT_OBJECT_TREE && isTripDiveFolderName(diveName))
                            diveFolder(dive, diveWas, {year, monthName, dayName, diveName});
                    });
                }
            });
        });
    }

    void diveFolder(const git_tree_entry* entry, const git_tree_entry* was, const std::vector<std::string>& segments)
    {
        const std::optional<std::int64_t> start = startTimeFromFolderSegments(segments);
        if (!start || !m_diveStarts.contains(*start))
            return;
        descend(entry, was, [&](const git_tree_entry* file, const git_tree_entry* fileWas) {
            if (git_tree_entry_type(file) != GIT_OBJECT_BLOB || !isDiveFileName(git_tree_entry_name(file)))
                return;
            const auto read = [this](const git_tree_entry* blob) {
                return parsedBlob<OwnedDiveFacts>(blob, m_diveFiles, [](std::string_view text) {
                    const auto lines = parseSubsurfaceFile(text, SubsurfaceFileKind::dive).lines;
                    return diveFactsOf(lines);
                });
            };
            const auto facts = read(file);
            if (!facts)
                return;
            if (m_diveFactsSeen[*start].insert(*facts).second)
                m_past.dives[*start].push_back(*facts);
            const bool wasBlob = fileWas != nullptr && git_tree_entry_type(fileWas) == GIT_OBJECT_BLOB;
            addStep(m_past.diveSteps[*start], stepKey(std::to_string(*start), wasBlob ? fileWas : nullptr, file),
                    wasBlob ? read(fileWas) : std::nullopt, *facts);
        });
    }

    /// A step of one file by the blobs it goes between (none before: no file).
    static std::string stepKey(const std::string& file, const git_tree_entry* before, const git_tree_entry* after)
    {
        const auto raw = [](const git_tree_entry* entry) {
            return entry == nullptr
                ? std::string()
                : std::string(reinterpret_cast<const char*>(git_tree_entry_id(entry)->id), GIT_OID_RAWSZ);
        };
        return file + '\0' + raw(before) + raw(after);
    }

    /// Notes the step from `before` to `after` at this commit's dates, once
    /// per distinct pair of blobs, keeping its latest dates.
    template <typename Facts>
    void addStep(std::vector<FactsStep<Facts>>& steps, std::string key, std::optional<Facts> before, const Facts& after)
    {
        const auto [found, added] = m_steps.try_emplace(std::move(key), steps.size());
        if (!added) {
            FactsStep<Facts>& step = steps[found->second];
            step.authoredAt = std::max(step.authoredAt, m_authoredAt);
            step.committedAt = std::max(step.committedAt, m_committedAt);
            return;
        }
        steps.push_back({std::move(before), after, m_authoredAt, m_committedAt});
    }

    void siteFile(const git_tree_entry* file, const git_tree_entry* was)
    {
        const std::string_view name = git_tree_entry_name(file);
        if (git_tree_entry_type(file) != GIT_OBJECT_BLOB || !name.starts_with(kSitePrefix))
            return;
        const std::string siteId(name.substr(kSitePrefix.size()));
        if (!m_siteIds.contains(siteId))
            return;
        const auto read = [this](const git_tree_entry* blob) {
            return parsedBlob<LocalSiteFacts>(blob, m_siteFiles, [](std::string_view text) {
                return siteFactsOf(parseSubsurfaceFile(text, SubsurfaceFileKind::site).lines);
            });
        };
        const auto facts = read(file);
        if (!facts)
            return;
        if (m_siteFactsSeen[siteId].insert(siteFactsKey(*facts)).second)
            m_past.sites[siteId].push_back(*facts);
        const bool wasBlob = was != nullptr && git_tree_entry_type(was) == GIT_OBJECT_BLOB;
        addStep(m_past.siteSteps[siteId], stepKey(siteId, wasBlob ? was : nullptr, file),
                wasBlob ? read(was) : std::nullopt, *facts);
    }

    /// The blob's facts, parsed once however many commits or folders hold
    /// it; none for a file that cannot be read or parsed.
    template <typename Facts, typename Parse>
    std::optional<Facts> parsedBlob(const git_tree_entry* file,
                                    std::unordered_map<std::string, std::optional<Facts>>& cache, Parse&& parse)
    {
        const git_oid* blobId = git_tree_entry_id(file);
        const std::string key(reinterpret_cast<const char*>(blobId->id), GIT_OID_RAWSZ);
        if (const auto found = cache.find(key); found != cache.end())
            return found->second;
        if (mustEnd())
            return std::nullopt;
        std::optional<Facts> facts;
        git_blob* rawBlob = nullptr;
        if (fitsTheReader(*blobId) && git_blob_lookup(&rawBlob, m_repo, blobId) == 0) {
            const BlobPtr blob(rawBlob);
            const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
            try {
                facts = parse(text);
            } catch (const SubsurfaceFormatException&) {
                // An earlier file that cannot be read tells nothing.
            }
        }
        git_error_clear();
        cache.emplace(key, facts);
        return facts;
    }

    /// A file the tree reader would take: one no larger than it reads. The
    /// header alone is read, so a file of any size costs nothing to pass.
    bool fitsTheReader(const git_oid& id) const
    {
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (m_odb == nullptr || git_odb_read_header(&size, &type, m_odb, &id) < 0) {
            git_error_clear();
            return false;
        }
        return type == GIT_OBJECT_BLOB && size <= static_cast<std::size_t>(kMaxStorageFileBytes);
    }

    struct DiveFactsHash {
        std::size_t operator()(const OwnedDiveFacts& facts) const
        {
            std::size_t hash = facts.size();
            for (const auto& [key, value] : facts)
                hash = hash * 1000003 ^ (std::hash<std::string>{}(key)*31 + std::hash<std::string>{}(value));
            return hash;
        }
    };

    /// Site facts as the plan compares them: the name and the stored
    /// position.
    static std::string siteFactsKey(const LocalSiteFacts& facts)
    {
        const auto e5 = [](const std::optional<double>& degrees) {
            const std::optional<std::int64_t> stored = storedE5(degrees);
            return stored ? std::to_string(*stored) : std::string("-");
        };
        return (facts.name ? "=" + *facts.name : std::string("-")) + '\0' + e5(facts.latitude) + '\0' +
            e5(facts.longitude);
    }

    git_repository* m_repo;
    git_odb* m_odb = nullptr;
    const std::set<std::int64_t>& m_diveStarts;
    const std::set<std::string>& m_siteIds;
    const PastWalkLimits& m_limits;
    bool m_ended = false;
    std::unordered_map<std::string, std::optional<OwnedDiveFacts>> m_diveFiles; ///< by raw blob id
    std::unordered_map<std::string, std::optional<LocalSiteFacts>> m_siteFiles;
    std::map<std::int64_t, std::unordered_set<OwnedDiveFacts, DiveFactsHash>> m_diveFactsSeen;
    std::map<std::string, std::unordered_set<std::string>> m_siteFactsSeen;
    RepositoryPast m_past;
    std::unordered_map<std::string, std::size_t> m_steps; ///< by stepKey, the place in its file's steps
    std::int64_t m_authoredAt = 0; ///< of the commit read now
    std::int64_t m_committedAt = 0;
};

} // namespace

RepositoryPast repositoryPast(const QString& cloneDir, const std::set<std::int64_t>& diveStarts,
                              const std::set<std::string>& siteIds, const PastWalkLimits& limits)
{
    if (diveStarts.empty() && siteIds.empty())
        return {};
    const LibGit2Use library;
    const RepoPtr repo = openClone(cloneDir);
    if (!repo)
        return {};
    const RevwalkPtr walk = walkFromHead(repo.get(), GIT_SORT_NONE);
    if (!walk)
        return {};
    PastReader reader(repo.get(), diveStarts, siteIds, limits);
    git_oid id;
    while (!reader.mustEnd() && git_revwalk_next(&id, walk.get()) == 0) {
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &id) < 0) {
            git_error_clear();
            continue;
        }
        const CommitPtr commit(rawCommit);
        reader.readCommit(commit.get());
    }
    git_error_clear();
    return reader.take();
}

std::map<std::string, std::vector<LocalSiteFacts>> pastSiteFacts(const QString& cloneDir,
                                                                 const std::set<std::string>& siteIds)
{
    return repositoryPast(cloneDir, {}, siteIds).sites;
}

} // namespace kb::subsurface
