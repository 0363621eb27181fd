#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "platform/git_ssl_certs.h"
#include "platform/process_descriptors.h"
#include "sync/subsurface_git/repo/clone_bytes.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/clone_git_files.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_stall_proxy.h"
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "sync/subsurface_git/repo/own_work.h"
#include "util/debug_log.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace kb::subsurface {
namespace {

// Keeps the library initialised for the worker's life. The application holds
// one initialisation from start-up (with the certificate locations), so this
// never tears down its settings.
struct LibGit2Session {
    LibGit2Session()
    {
        git_libgit2_init();
        // Set once, for every later use: libgit2 then puts each object, pack,
        // reference and index it writes on the disk before it names it, so a
        // power cut never leaves a reference to an object that is not there.
        static std::once_flag durable;
        std::call_once(durable, [] { git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1); });
    }
    ~LibGit2Session() { git_libgit2_shutdown(); }
    LibGit2Session(const LibGit2Session&) = delete;
    LibGit2Session& operator=(const LibGit2Session&) = delete;
};

QString lastErrorText(int code)
{
    const git_error* error = git_error_last();
    if (error && error->message && *error->message)
        return QString::fromUtf8(error->message);
    return QStringLiteral("git error %1").arg(code);
}

[[noreturn]] void fail(GitFailure::Kind kind, const QString& message, int code = 0)
{
    throw WorkerFailure{GitFailure{kind, message, code}};
}

/// A library error outside the translated steps: passed on as it is.
void check(int code)
{
    if (code < 0)
        fail(GitFailure::Kind::Library, lastErrorText(code), code);
}

/// A library error of a translated step: "prefix" and the library's text.
void checkStep(int code, const QString& prefix)
{
    if (code < 0)
        fail(GitFailure::Kind::Git, prefix + lastErrorText(code), code);
}

// ---- Credentials: offered once; asked again means the server refused them.

struct CredentialPayload {
    std::string user;
    std::string password;
    int calls = 0;
    bool refused = false;
    GitNetworkWait* wait = nullptr; ///< the step's record of its network wait
    const GitStallProxy* relay = nullptr;
};

int credentialCallback(git_credential** out, const char* /*url*/, const char* /*userFromUrl*/,
                       unsigned int allowedTypes, void* payload)
{
    auto* credentials = static_cast<CredentialPayload*>(payload);
    if (++credentials->calls > 1) {
        credentials->refused = true;
        git_error_set_str(GIT_ERROR_HTTP, "authentication failed: the server refused the e-mail and password");
        return GIT_EAUTH;
    }
    if (!(allowedTypes & GIT_CREDENTIAL_USERPASS_PLAINTEXT))
        return GIT_PASSTHROUGH;
    return git_credential_userpass_plaintext_new(out, credentials->user.c_str(), credentials->password.c_str());
}

void checkRemote(int code, const CredentialPayload& credentials, const QString& step)
{
    if (code >= 0)
        return;
    // Cut by the relay (no answer, or cancelled): say so, not how the
    // library saw its connection end.
    if (credentials.wait && credentials.wait->ended() != GitNetworkWait::End::none)
        throw WorkerFailure{GitFailure{GitFailure::Kind::NoAnswer, credentials.wait->endText(), code, true}};
    // A server the relay could not reach: its reason, not the relay's status.
    QString text = lastErrorText(code);
    const git_error* error = git_error_last();
    int errorClass = error ? error->klass : -1;
    if (credentials.relay) {
        if (const std::optional<QString> unreachable = credentials.relay->upstreamError()) {
            text = *unreachable;
            errorClass = GIT_ERROR_NET;
        }
    }
    throw WorkerFailure{classifyRemoteError({code, text, credentials.refused, errorClass}, step)};
}

// ---- One network step: the relay it goes through, and the library's
// progress callbacks, which count as activity and stop a step that ended.

/// The relay's login, handed to the library when the relay asks for it.
struct RelayLogin {
    QByteArray user;
    QByteArray token;
    int asked = 0;
};

int relayCredentialCallback(git_credential** out, const char* /*url*/, const char* /*userFromUrl*/,
                            unsigned int allowedTypes, void* payload)
{
    auto* login = static_cast<RelayLogin*>(payload);
    // The relay asks once a connection; more asks than it gives tunnels mean
    // it refuses the login.
    if (++login->asked > GitStallProxy::kMaxTunnels) {
        git_error_set_str(GIT_ERROR_NET, "the loopback relay refused its own login");
        return GIT_EAUTH;
    }
    if (!(allowedTypes & GIT_CREDENTIAL_USERPASS_PLAINTEXT))
        return GIT_PASSTHROUGH;
    return git_credential_userpass_plaintext_new(out, login->user.constData(), login->token.constData());
}

class NetworkStep {
public:
    NetworkStep(std::shared_ptr<GitNetworkWait> wait, CredentialPayload& payload)
        : m_wait(std::move(wait))
        , m_relay(m_wait)
        , m_url(m_relay.url())
        , m_login{m_relay.user(), m_relay.token()}
    {
        payload.wait = m_wait.get();
        payload.relay = &m_relay;
        // Whatever the worker did before (opening and mending the clone) was
        // local: the server is waited on from here.
        m_wait->networkStarts();
    }
    /// Sends the library's connections for `remoteUrl` through the relay,
    /// which lets through only that URL's host and port.
    void route(git_proxy_options& options, const char* remoteUrl)
    {
        const QUrl url(QString::fromUtf8(remoteUrl ? remoteUrl : ""));
        const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const bool http = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
        // A remote on this computer (a folder, file://) uses no network.
        if (!m_relay.running() || !(https || http))
            return;
        const int port = url.port(https ? 443 : 80);
        if (!url.host().isEmpty() && port > 0)
            m_relay.allow(url.host(), static_cast<quint16>(port));
        options.type = GIT_PROXY_SPECIFIED;
        options.url = m_url.constData();
        options.credentials = relayCredentialCallback;
        options.payload = &m_login;
    }
    /// The network part is over: what follows is local work.
    void done() const { m_wait->networkDone(); }

private:
    std::shared_ptr<GitNetworkWait> m_wait;
    GitStallProxy m_relay;
    QByteArray m_url;
    RelayLogin m_login;
};

int keepGoing(CredentialPayload& payload)
{
    if (!payload.wait)
        return 0;
    if (payload.wait->ended() != GitNetworkWait::End::none) {
        git_error_set_str(GIT_ERROR_NET, "stopped: no answer from the server");
        return GIT_EUSER;
    }
    payload.wait->noteActivity();
    return 0;
}

int fetchTransferProgress(const git_indexer_progress* progress, void* payload)
{
    auto& credentials = *static_cast<CredentialPayload*>(payload);
    // Every object is in: resolving the deltas is local work, owed no bytes.
    if (credentials.wait && progress && progress->total_objects > 0 &&
        progress->received_objects == progress->total_objects)
        credentials.wait->noteLocalWork();
    return keepGoing(credentials);
}

/// The server's own progress reports: before a fetch's pack it counts and
/// compresses objects, after a push's it resolves the deltas, and all the
/// while sends nothing else.
int serverProgress(CredentialPayload& credentials, const char* text, int length)
{
    if (credentials.wait && text && length > 0)
        credentials.wait->noteServerProgress(std::string_view(text, static_cast<std::size_t>(length)));
    return keepGoing(credentials);
}

int fetchSidebandProgress(const char* text, int length, void* payload)
{
    return serverProgress(*static_cast<CredentialPayload*>(payload), text, length);
}

void checkoutProgress(const char* /*path*/, size_t /*completed*/, size_t /*total*/, void* payload)
{
    // The clone's checkout comes after everything is received: local work,
    // however many files it writes, is never the network's.
    auto* wait = static_cast<GitNetworkWait*>(payload);
    wait->noteLocalWork();
    wait->networkDone();
}

void watchFetch(git_remote_callbacks& callbacks)
{
    callbacks.transfer_progress = fetchTransferProgress;
    callbacks.sideband_progress = fetchSidebandProgress;
}

CredentialPayload payloadFor(const QString& email, const QString& password)
{
    return CredentialPayload{email.toStdString(), password.toStdString()};
}

// ---- Running a worker and carrying its result back.

struct Nothing { };

template <typename T>
struct WorkerResult {
    T value{};
    std::optional<GitFailure> failure;
};

template <typename T, typename Work>
WorkerResult<T> guarded(Work&& work)
{
    WorkerResult<T> result;
    try {
        // Start-up configures the CA bundle in the background; no remote is
        // reached before it is in place.
        platform::waitForGitSslCerts();
        LibGit2Session session;
        result.value = work();
    } catch (const WorkerFailure& failure) {
        result.failure = failure.failure;
    } catch (const std::exception& error) {
        result.failure = GitFailure{GitFailure::Kind::Library, QString::fromUtf8(error.what()), -1};
    } catch (...) {
        result.failure = GitFailure{GitFailure::Kind::Library, QStringLiteral("unknown failure in a git worker"), -1};
    }
    return result;
}

template <typename T, typename Work>
QFuture<WorkerResult<T>> onWorker(Work work)
{
    return QtConcurrent::run(&gitWorkerPool(), [work = std::move(work)]() mutable { return guarded<T>(work); });
}

template <typename T>
T valueOrRaise(WorkerResult<T> result)
{
    if (result.failure)
        raiseGitFailure(*result.failure);
    return std::move(result.value);
}

// ---- Helpers the workers share.

RepoPtr openRepo(const QString& path)
{
    // Before the library reads anything: it follows a link there and waits
    // on a pipe.
    if (const auto problem = cloneGitFilesProblem(path))
        fail(GitFailure::Kind::Git, *problem);
    git_repository* raw = nullptr;
    const int code = git_repository_open_ext(&raw, path.toUtf8().constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    RepoPtr repo(raw);
    checkStep(code, QStringLiteral("cannot open repository at %1: ").arg(path));
    // A clone made before its configuration turned conversions off gets it
    // here, before anything reads or checks out a file.
    checkStep(keepCloneBytesExact(repo.get()), QStringLiteral("cannot configure the clone at %1: ").arg(path));
    return repo;
}

/// The branch HEAD names, "main" of "refs/heads/main", also while it has no
/// commit yet (a clone of an empty remote).
QString currentBranch(git_repository* repo)
{
    git_reference* raw = nullptr;
    const int code = git_reference_lookup(&raw, repo, "HEAD");
    ReferencePtr head(raw);
    check(code);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
        fail(GitFailure::Kind::Git, QStringLiteral("HEAD is not on a branch"));
    const QString target = QString::fromUtf8(git_reference_symbolic_target(head.get()));
    const QString prefix = QStringLiteral("refs/heads/");
    if (!target.startsWith(prefix))
        fail(GitFailure::Kind::Git, QStringLiteral("HEAD names no local branch: %1").arg(target));
    return target.mid(prefix.size());
}

bool hasRemoteBranches(git_repository* repo)
{
    git_reference_iterator* raw = nullptr;
    check(git_reference_iterator_glob_new(&raw, repo, "refs/remotes/origin/*"));
    ReferenceIteratorPtr iterator(raw);
    const char* name = nullptr;
    while (git_reference_next_name(&name, iterator.get()) == 0) {
        if (QByteArray(name) != "refs/remotes/origin/HEAD")
            return true;
    }
    return false;
}

std::optional<git_oid> headCommit(git_repository* repo)
{
    git_oid oid;
    const int code = git_reference_name_to_id(&oid, repo, "HEAD");
    if (code == GIT_ENOTFOUND || code == GIT_EUNBORNBRANCH)
        return std::nullopt;
    check(code);
    return oid;
}

QString oidText(const git_oid& oid)
{
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, &oid);
    return QString::fromLatin1(text);
}

QString analysisText(git_merge_analysis_t analysis)
{
    QStringList names;
    if (analysis & GIT_MERGE_ANALYSIS_NORMAL)
        names << QStringLiteral("normal");
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE)
        names << QStringLiteral("up-to-date");
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD)
        names << QStringLiteral("fast-forward");
    if (analysis & GIT_MERGE_ANALYSIS_UNBORN)
        names << QStringLiteral("unborn");
    if (names.isEmpty())
        names << QStringLiteral("none");
    return names.join(QLatin1Char('|'));
}

/// The commits on HEAD that were never on the remote, newest first: neither
/// reachable from `upstream` nor from any earlier value of the
/// remote-tracking branch (its reflog). A commit that was pushed and then
/// dropped by a force-push on the remote was the remote owner's to drop.
std::vector<git_oid> localOnlyCommits(git_repository* repo, const QString& branch,
                                      const std::optional<git_oid>& upstream)
{
    std::vector<git_oid> commits;
    const std::optional<git_oid> head = headCommit(repo);
    if (!head)
        return commits;
    git_revwalk* raw = nullptr;
    check(git_revwalk_new(&raw, repo));
    RevwalkPtr walk(raw);
    check(git_revwalk_push(walk.get(), &*head));
    if (upstream)
        check(git_revwalk_hide(walk.get(), &*upstream));
    git_reflog* rawLog = nullptr;
    const QByteArray tracking = (QStringLiteral("refs/remotes/origin/") + branch).toUtf8();
    if (git_reflog_read(&rawLog, repo, tracking.constData()) == 0) {
        ReflogPtr log(rawLog);
        for (size_t i = 0, n = git_reflog_entrycount(log.get()); i < n; ++i) {
            const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), i);
            for (const git_oid* id : {git_reflog_entry_id_old(entry), git_reflog_entry_id_new(entry)}) {
                // An id whose commit is gone (or zero, for the ref's creation)
                // hides nothing.
                if (!git_oid_is_zero(id) && git_revwalk_hide(walk.get(), id) < 0)
                    git_error_clear();
            }
        }
    }
    git_oid oid;
    while (git_revwalk_next(&oid, walk.get()) == 0)
        commits.push_back(oid);
    return commits;
}

QString commitSubject(git_repository* repo, const git_oid& oid)
{
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, &oid));
    CommitPtr commit(raw);
    const char* summary = git_commit_summary(commit.get());
    return summary && *summary ? QString::fromUtf8(summary) : oidText(oid).left(12);
}

bool madeBy(git_repository* repo, const git_oid& oid, const QString& committerName)
{
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, &oid));
    CommitPtr commit(raw);
    const git_signature* author = git_commit_author(commit.get());
    const git_signature* committer = git_commit_committer(commit.get());
    // Earlier releases committed under the application's former name; a
    // clone they left behind still holds our own commits.
    const auto ours = [&committerName](const char* name) {
        const QString text = QString::fromUtf8(name);
        return text == committerName || text == QLatin1String("Selkar");
    };
    return author && committer && ours(author->name) && ours(committer->name);
}

/// Removes the empty folders of the working tree (outside ".git"), deepest
/// first: git keeps no folders, and a half-made dive folder would read as an
/// unreadable dive. Symbolic links are not followed.
void removeEmptyFolders(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == ".git" && it.depth() == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const std::filesystem::path& folder : folders) {
        if (std::filesystem::is_empty(folder, ec) && !ec)
            std::filesystem::remove(folder, ec);
    }
}

/// The clone's status as `show` asks, untracked files listed one by one
/// (ignored ones not).
StatusListPtr statusWithUntracked(git_repository* repo, git_status_show_t show)
{
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = show;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    git_status_list* raw = nullptr;
    check(git_status_list_new(&raw, repo, &options));
    return StatusListPtr(raw);
}

/// Every difference between the last commit, the index and the working
/// tree, untracked files one by one (ignored ones not): what the hand-work
/// check judges and, within a sync, all that staging has to take in.
StatusListPtr changesList(git_repository* repo)
{
    return statusWithUntracked(repo, GIT_STATUS_SHOW_INDEX_AND_WORKDIR);
}

/// Deletes untracked files (not ignored ones) and the folders left empty,
/// adding each file's path to `removed`. Symbolic links are removed as
/// links, never followed.
void removeUntracked(git_repository* repo, const QString& workdir, std::vector<std::string>& removed)
{
    const StatusListPtr list = statusWithUntracked(repo, GIT_STATUS_SHOW_WORKDIR_ONLY);
    const std::filesystem::path root = workdir.toStdString();
    for (size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (!(entry->status & GIT_STATUS_WT_NEW) || !entry->index_to_workdir)
            continue;
        const std::filesystem::path relative = entry->index_to_workdir->new_file.path;
        std::error_code ec;
        std::filesystem::remove(root / relative, ec);
        removed.push_back(relative.generic_string());
        if (ec)
            fail(GitFailure::Kind::Git, QStringLiteral("cannot remove untracked %1: %2")
                                            .arg(QString::fromStdString(relative.string()),
                                                 QString::fromStdString(ec.message())));
    }
    removeEmptyFolders(root);
}

/// Removes the folders of `paths` (relative to `root`) that are empty, and
/// their parents that are left so, up to `root`: the only folders a write
/// makes, so a write cut short is mended without walking the whole tree.
void removeEmptyFoldersOf(const std::filesystem::path& root, const QList<QByteArray>& paths)
{
    std::set<std::filesystem::path> folders;
    for (const QByteArray& path : paths) {
        for (std::filesystem::path folder = std::filesystem::path(path.toStdString()).lexically_normal().parent_path();
             !folder.empty() && folder.is_relative() && *folder.begin() != ".." && *folder.begin() != ".git";
             folder = folder.parent_path())
            folders.insert(folder);
    }
    // Deepest first, so that a parent is judged once its children are gone.
    std::vector<std::filesystem::path> ordered(folders.begin(), folders.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const std::filesystem::path& folder : ordered) {
        // rmdir takes only an empty folder, and never follows a link.
        const std::filesystem::path full = root / folder;
        struct stat info {};
        if (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ::rmdir(full.c_str());
    }
}

using Checkpoint = SubsurfaceRepo::Checkpoint;

void reach(const Checkpoint& checkpoint, const char* point)
{
    if (checkpoint)
        checkpoint(point);
}

/// Puts the index libgit2 just wrote on the disk. libgit2 renames a new
/// index into place without flushing it (its own fsync setting covers
/// objects, packs and references only), so the next flush of anything on
/// the file system could make the new name durable with no content behind
/// it: each index write is flushed at once, before any other.
void flushIndex(const QString& workdir, const QString& step)
{
    if (const int error = makeFileDurable(workdir + QStringLiteral("/.git/index")))
        fail(GitFailure::Kind::Git,
             step + QStringLiteral("cannot put the index on the disk: ") +
                 QString::fromLocal8Bit(std::strerror(error)));
}

/// What a checkout wrote and removed, put on the disk once it has done all
/// of it: before the library writes its index and moves the branch, so
/// neither ever names files that a power cut would leave empty or old.
struct CheckoutWatch {
    const Checkpoint* checkpoint = nullptr;
    QString workdir;
    std::vector<std::string> paths;
    bool flushed = false;
    int flushError = 0;

    void flush()
    {
        if (flushed)
            return;
        flushed = true;
        flushError = makeDurable(workdir, paths);
    }
    /// After the checkout returned: on the disk, or the step fails.
    void requireDurable(const QString& step)
    {
        flush();
        if (flushError != 0)
            fail(GitFailure::Kind::Git,
                 step + QStringLiteral("cannot put the checked-out files on the disk: ") +
                     QString::fromLocal8Bit(std::strerror(flushError)));
    }
};

void checkoutFileWritten(const char* path, size_t completed, size_t total, void* payload)
{
    auto* watch = static_cast<CheckoutWatch*>(payload);
    if (path) {
        watch->paths.emplace_back(path);
        reach(*watch->checkpoint, "checkout file");
    }
    if (total > 0 && completed == total)
        watch->flush();
}

/// Notes in the journal that a checkout to `target` (none: to no commit)
/// starts, before it writes anything.
void noteCheckout(const QString& workdir, const std::optional<git_oid>& target, const QString& step,
                  const Checkpoint& checkpoint)
{
    if (const auto problem = appendToJournal(workdir, checkoutLine(target)))
        fail(GitFailure::Kind::Git, step + *problem);
    reach(checkpoint, "checkout noted");
}

/// A forced checkout that tells `watch` of each file it writes or removes.
git_checkout_options forcedCheckout(CheckoutWatch& watch)
{
    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
    checkout.progress_cb = checkoutFileWritten;
    checkout.progress_payload = &watch;
    return checkout;
}

/// Removes what the clone writer left in ".git" when it ended midway.
void removeUnfinishedWrites(const QString& workdir)
{
    const QDir gitDir(workdir + QStringLiteral("/.git"));
    for (const QString& name : gitDir.entryList({QStringLiteral("keelbright-writing.*")}, QDir::Files | QDir::Hidden))
        QFile::remove(gitDir.filePath(name));
}

/// Resets the branch, index and working tree to `target` (or, for an empty
/// remote, to no commit at all) and drops untracked files, the checkout
/// noted in the journal before it starts.
void resetTo(git_repository* repo, const QString& workdir, const QString& branch, const std::optional<git_oid>& target,
             const Checkpoint& checkpoint)
{
    const QString step = QStringLiteral("reset failed: ");
    noteCheckout(workdir, target, step, checkpoint);
    CheckoutWatch watch;
    watch.checkpoint = &checkpoint;
    watch.workdir = workdir;
    if (target) {
        git_object* raw = nullptr;
        check(git_object_lookup(&raw, repo, &*target, GIT_OBJECT_COMMIT));
        ObjectPtr commit(raw);
        git_checkout_options checkout = forcedCheckout(watch);
        // The reset writes the index itself once it has moved the branch (a
        // flush): the checkout writing it too, before that, would leave it
        // named and empty on the disk.
        checkout.checkout_strategy |= GIT_CHECKOUT_DONT_WRITE_INDEX;
        checkStep(git_reset(repo, commit.get(), GIT_RESET_HARD, &checkout), step);
        flushIndex(workdir, step);
    } else {
        // Back to an unborn branch: no commit, empty index, no tracked file.
        git_index* rawIndex = nullptr;
        check(git_repository_index(&rawIndex, repo));
        IndexPtr index(rawIndex);
        for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
            const git_index_entry* entry = git_index_get_byindex(index.get(), i);
            std::error_code ec;
            std::filesystem::remove(std::filesystem::path(workdir.toStdString()) / entry->path, ec);
            watch.paths.emplace_back(entry->path);
        }
        check(git_index_clear(index.get()));
        check(git_index_write(index.get()));
        flushIndex(workdir, step);
        git_reference* rawBranch = nullptr;
        const QByteArray name = (QStringLiteral("refs/heads/") + branch).toUtf8();
        if (git_reference_lookup(&rawBranch, repo, name.constData()) == 0) {
            ReferencePtr branchRef(rawBranch);
            check(git_reference_delete(branchRef.get()));
        }
    }
    watch.requireDurable(step);
    reach(checkpoint, "checked out");
    // The journal is emptied only once what it names is on the disk: emptied
    // first, a power cut would leave files it no longer accounts for.
    std::vector<std::string> removed;
    removeUntracked(repo, workdir, removed);
    if (const int error = makeDurable(workdir, removed))
        fail(GitFailure::Kind::Git,
             step + QStringLiteral("cannot put the removals on the disk: ") +
                 QString::fromLocal8Bit(std::strerror(error)));
    removeUnfinishedWrites(workdir);
    if (const auto problem = emptyJournal(workdir))
        fail(GitFailure::Kind::Git, step + *problem);
}

// ---- Who holds a git lock: the kernel's process table (Linux /proc). A git
// commit releases its index lock's file before it opens the editor, or keeps
// the file without keeping it open, so the folder a process works in is
// what tells most often.

struct GitLockHolder {
    qint64 pid = 0;
    QString command; ///< the process's name as the kernel gives it ("git", "vim")
    bool inClone = false; ///< working in the clone; otherwise it has the lock file open
};

std::optional<std::string> readProcLink(const std::string& path)
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::string resolvedPath(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : encoded.toStdString();
}

bool isInsideFolder(const std::string& path, const std::string& folder)
{
    return path == folder ||
        (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

struct ProcDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using ProcDirPtr = std::unique_ptr<DIR, ProcDirCloser>;

/// The numeric entries of a folder: the processes of the table.
std::vector<std::string> numericNames(const std::string& folder)
{
    std::vector<std::string> names;
    const ProcDirPtr dir(::opendir(folder.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

QString processCommand(const std::string& process)
{
    std::ifstream comm(process + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? QStringLiteral("a process") : QString::fromStdString(name);
}

/// For each of `lockPaths` (files inside the clone `cloneDir`), the processes
/// holding it; a lock nobody holds has an empty list. None when the table
/// cannot tell. Processes whose entries this one may not read (another
/// user's) are passed over.
std::optional<std::map<QString, std::vector<GitLockHolder>>>
gitLockHolders(const QString& procRoot, const QString& cloneDir, const QStringList& lockPaths)
{
    if (!processTableCanTell(procRoot))
        return std::nullopt;
    std::map<QString, std::vector<GitLockHolder>> holders;
    std::map<std::string, QString> byRealPath;
    for (const QString& lock : lockPaths) {
        holders[lock];
        byRealPath.emplace(resolvedPath(lock), lock);
    }
    const std::string clone = resolvedPath(cloneDir);
    const std::string root = QFile::encodeName(procRoot).toStdString();
    const std::string own = std::to_string(::getpid());
    for (const std::string& pid : numericNames(root)) {
        const std::string process = root + '/' + pid;
        // This program started from a shell in the clone works there too,
        // and holds nothing by that.
        const std::optional<std::string> cwd = pid == own ? std::nullopt : readProcLink(process + "/cwd");
        if (cwd && isInsideFolder(*cwd, clone)) {
            const GitLockHolder holder{std::stoll(pid), processCommand(process), true};
            for (auto& [lock, list] : holders)
                list.push_back(holder);
            continue;
        }
        std::set<QString> open;
        for (const std::string& target : platform::descriptorTargets(process).value_or(std::vector<std::string>{})) {
            if (const auto it = byRealPath.find(target); it != byRealPath.end())
                open.insert(it->second);
        }
        for (const QString& lock : open)
            holders[lock].push_back(GitLockHolder{std::stoll(pid), processCommand(process), false});
    }
    return holders;
}

/// "git (process 4321) working in the clone", "sleep (process 4330) with the
/// lock open", several joined with ", " and " and ": what the diver can look
/// for in a process list.
QString holdersText(const std::vector<GitLockHolder>& holders)
{
    QStringList named;
    for (const GitLockHolder& holder : holders)
        named << QStringLiteral("%1 (process %2) %3")
                     .arg(holder.command)
                     .arg(holder.pid)
                     .arg(holder.inClone ? QStringLiteral("working in the clone")
                                         : QStringLiteral("with the lock open"));
    if (named.size() <= 1)
        return named.value(0);
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// ---- The workers.

Nothing cloneWorker(const QString& url, const QString& path, const QString& email, const QString& password,
                    const std::shared_ptr<GitNetworkWait>& wait)
{
    CredentialPayload credentials = payloadFor(email, password);
    NetworkStep step(wait, credentials);
    git_clone_options options = GIT_CLONE_OPTIONS_INIT;
    options.fetch_opts.callbacks.credentials = credentialCallback;
    options.fetch_opts.callbacks.payload = &credentials;
    watchFetch(options.fetch_opts.callbacks);
    const QByteArray remoteUrl = url.toUtf8();
    step.route(options.fetch_opts.proxy_opts, remoteUrl.constData());
    // Writing out a large working tree after the download is work, not silence.
    options.checkout_opts.progress_cb = checkoutProgress;
    options.checkout_opts.progress_payload = wait.get();
    // The clone holds the repository's bytes, whatever the user's git
    // configuration or the repository's attributes say.
    options.repository_cb = createCloneKeepingBytes;
    options.checkout_opts.disable_filters = 1;
    git_repository* raw = nullptr;
    const int code = git_clone(&raw, remoteUrl.constData(), path.toUtf8().constData(), &options);
    RepoPtr repo(raw);
    step.done();
    checkRemote(code, credentials, QStringLiteral("clone failed"));
    // The checked-out files reach the disk before the journal says nothing is
    // pending: otherwise a power cut could leave them empty in a clone that
    // calls every difference the diver's.
    {
        flushIndex(path, QStringLiteral("clone failed: "));
        // The configuration libgit2 wrote for the remote, unflushed too.
        if (const int error = makeFileDurable(path + QStringLiteral("/.git/config")))
            fail(GitFailure::Kind::Git, QStringLiteral("clone failed: cannot put the configuration on the disk: ") +
                                            QString::fromLocal8Bit(std::strerror(error)));
        std::vector<std::string> files;
        git_index* rawIndex = nullptr;
        check(git_repository_index(&rawIndex, repo.get()));
        const IndexPtr index(rawIndex);
        for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i)
            files.emplace_back(git_index_get_byindex(index.get(), i)->path);
        if (const int error = makeDurable(path, files))
            fail(GitFailure::Kind::Git,
                 QStringLiteral("clone failed: cannot put the files on the disk: ") +
                     QString::fromLocal8Bit(std::strerror(error)));
    }
    // An empty journal: this clone is this release's, with nothing pending.
    if (const auto problem = emptyJournal(path))
        fail(GitFailure::Kind::Git, QStringLiteral("clone failed: ") + *problem);
    checkStep(markAsThisReleases(repo.get()), QStringLiteral("clone failed: "));
    return {};
}

PullOutcome pullWorker(const QString& path, const QString& email, const QString& password,
                       SubsurfaceRepo::LocalCommits localCommits, const QString& committerName,
                       const std::shared_ptr<GitNetworkWait>& wait, const Checkpoint& checkpoint)
{
    RepoPtr repo = openRepo(path);
    CredentialPayload credentials = payloadFor(email, password);
    {
        // Declared before the remote: the relay outlives every connection.
        NetworkStep step(wait, credentials);
        git_remote* raw = nullptr;
        const int code = git_remote_lookup(&raw, repo.get(), "origin");
        RemotePtr remote(raw);
        checkRemote(code, credentials, QStringLiteral("fetch failed"));
        git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
        options.callbacks.credentials = credentialCallback;
        options.callbacks.payload = &credentials;
        watchFetch(options.callbacks);
        step.route(options.proxy_opts, git_remote_url(remote.get()));
        const int fetched = git_remote_fetch(remote.get(), nullptr, &options, nullptr);
        step.done();
        checkRemote(fetched, credentials, QStringLiteral("fetch failed"));
    }
    reach(checkpoint, "fetched");

    PullOutcome outcome;
    const QString branch = currentBranch(repo.get());
    std::optional<git_oid> upstream;
    {
        git_oid oid;
        const QByteArray tracking = (QStringLiteral("refs/remotes/origin/") + branch).toUtf8();
        const int code = git_reference_name_to_id(&oid, repo.get(), tracking.constData());
        if (code == GIT_ENOTFOUND && !hasRemoteBranches(repo.get())) {
            // The remote has no commit at all: nothing to bring in. Our first
            // push will create its branch.
            outcome.remoteEmpty = true;
        } else {
            checkStep(code, QStringLiteral("no remote-tracking branch for %1: ").arg(branch));
            upstream = oid;
        }
    }

    if (localCommits == SubsurfaceRepo::LocalCommits::DropOwn) {
        // Everything in the clone that no sync made stays as it is, and the
        // sync stops before touching anything: it is the diver's to push or
        // undo.
        const std::vector<git_oid> ahead = localOnlyCommits(repo.get(), branch, upstream);
        CloneWork work;
        for (const git_oid& oid : ahead) {
            if (!madeBy(repo.get(), oid, committerName))
                work.commits << commitSubject(repo.get(), oid);
        }
        const Journal journal = readJournal(path);
        // What the reset brings anyway is never lost by it: a file that
        // already holds the remote's content, or is gone where the remote
        // has none.
        std::vector<git_oid> reached;
        if (upstream)
            reached.push_back(*upstream);
        const StatusListPtr changes = changesList(repo.get());
        // With no journal, the files a sync writes count as an earlier
        // release's only while no hand commit is on the branch.
        findChanges(repo.get(), path, changes.get(), work, journal, reached,
                    work.commits.isEmpty() ? JournalGone::EarlierReleaseUnlessMarked : JournalGone::HandWork);
        if (work.byHand())
            fail(GitFailure::Kind::HandWork, handWorkText(path, work));
        const std::optional<git_oid> before = headCommit(repo.get());
        const bool same = before.has_value() == upstream.has_value() &&
            (!before || git_oid_equal(&*before, &*upstream));
        if (same && work.own.isEmpty()) {
            // Nothing new upstream and nothing of ours to drop: the branch,
            // the index and the files stay exactly as they are. Only the
            // empty folders and unfinished files of a write cut short go
            // (git keeps no folders, and a half-made dive folder reads as an
            // unreadable dive).
            if (!journal.checkouts.empty())
                removeEmptyFolders(path.toStdString());
            else
                removeEmptyFoldersOf(path.toStdString(), journal.written.keys());
            removeUnfinishedWrites(path);
            if (journal.pending() || !journal.exists) {
                if (const auto problem = emptyJournal(path))
                    fail(GitFailure::Kind::Git, QStringLiteral("pull failed: ") + *problem);
            }
            checkStep(markAsThisReleases(repo.get()), QStringLiteral("pull failed: "));
            outcome.upToDate = true;
            outcome.head = before ? oidText(*before) : QString();
            return outcome;
        }
        resetTo(repo.get(), path, branch, upstream, checkpoint);
        // The journal is there first: a clone marked without one would take
        // an earlier release's leftovers for the diver's.
        checkStep(markAsThisReleases(repo.get()), QStringLiteral("pull failed: "));
        outcome.droppedOwnCommits = int(ahead.size());
        outcome.upToDate = same;
        outcome.fastForwarded = !same && ahead.empty();
        outcome.head = upstream ? oidText(*upstream) : QString();
        return outcome;
    }

    if (!upstream) {
        outcome.upToDate = true;
        return outcome;
    }
    git_annotated_commit* rawAnnotated = nullptr;
    check(git_annotated_commit_lookup(&rawAnnotated, repo.get(), &*upstream));
    AnnotatedPtr annotated(rawAnnotated);
    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    git_merge_preference_t preference = GIT_MERGE_PREFERENCE_NONE;
    const git_annotated_commit* heads[] = {annotated.get()};
    check(git_merge_analysis(&analysis, &preference, repo.get(), heads, 1));
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) {
        outcome.upToDate = true;
        return outcome;
    }
    if (analysis & (GIT_MERGE_ANALYSIS_FASTFORWARD | GIT_MERGE_ANALYSIS_UNBORN)) {
        const QString prefix = QStringLiteral("fast-forward failed: ");
        const QByteArray refName = (QStringLiteral("refs/heads/") + branch).toUtf8();
        // The files first, noted before, then the branch: a checkout cut
        // short leaves the branch where its files still mostly are, and
        // what it wrote is known for the sync's own.
        noteCheckout(path, upstream, prefix, checkpoint);
        {
            git_object* rawTarget = nullptr;
            check(git_object_lookup(&rawTarget, repo.get(), &*upstream, GIT_OBJECT_COMMIT));
            ObjectPtr target(rawTarget);
            CheckoutWatch watch;
            watch.checkpoint = &checkpoint;
            watch.workdir = path;
            git_checkout_options checkout = forcedCheckout(watch);
            checkStep(git_checkout_tree(repo.get(), target.get(), &checkout), prefix);
            flushIndex(path, prefix);
            // On the disk before the branch names them.
            watch.requireDurable(prefix);
        }
        reach(checkpoint, "checked out");
        git_reference* rawRef = nullptr;
        const int code = git_reference_create(&rawRef, repo.get(), refName.constData(), &*upstream, 1,
                                              "pull: fast-forward");
        ReferencePtr ref(rawRef);
        checkStep(code, prefix);
        checkStep(git_repository_set_head(repo.get(), refName.constData()), prefix);
        outcome.fastForwarded = true;
        return outcome;
    }
    fail(GitFailure::Kind::PullConflict, QStringLiteral("remote diverged from local; analysis=") + analysisText(analysis));
}

/// Brings into `index` each working file that `list` (see changesList) finds
/// different from it, path by path: a file there is added, one gone is
/// removed, and nothing else of the working tree is read. With `judged`, a
/// file whose bytes are not those the hand-work check judged the sync's
/// changed since; it is named, and the index is left unwritten.
void stageListed(git_index* index, const QString& workdir, git_status_list* list,
                 const CloneWork* judged)
{
    const QString prefix = QStringLiteral("stageAll failed: ");
    CloneWork since;
    for (size_t i = 0, n = git_status_list_entrycount(list); i < n; ++i) {
        const git_status_entry* entry = git_status_byindex(list, i);
        const git_diff_delta* delta = entry->index_to_workdir;
        // The index already holds the working file (staged before).
        if (!delta || (entry->status & GIT_STATUS_IGNORED))
            continue;
        const char* name = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (!name)
            continue;
        const QByteArray path(name);
        if (entry->status & GIT_STATUS_WT_DELETED) {
            checkStep(git_index_remove_bypath(index, name), prefix);
            continue;
        }
        checkStep(git_index_add_bypath(index, name), prefix);
        if (!judged)
            continue;
        const auto found = judged->own.constFind(path);
        const git_index_entry* staged = git_index_get_bypath(index, name, 0);
        if (found == judged->own.cend() || !found->read || !found->present || !staged ||
            !git_oid_equal(&staged->id, &found->id))
            since.paths << path;
    }
    if (since.byHand())
        fail(GitFailure::Kind::HandWork, handWorkText(workdir, since));
}

/// The objects a step makes (a stage's blobs, a commit's trees and the
/// commit), kept in memory and written as one pack, on the disk, before
/// anything names them. libgit2 flushes each loose object and its folder
/// as it writes it: hundreds of flushes for a sync of a hundred dives,
/// where git itself makes a pack or flushes once for the batch.
class ObjectBatch {
public:
    explicit ObjectBatch(git_repository* repo)
        : m_repo(repo)
    {
        check(git_repository_odb(&m_odb, repo));
        if (git_mempack_new(&m_backend) < 0 || git_odb_add_backend(m_odb, m_backend, 1000) < 0) {
            git_odb_free(m_odb);
            check(-1);
        }
        // The object database owns the backend from here.
    }
    ~ObjectBatch() { git_odb_free(m_odb); }
    ObjectBatch(const ObjectBatch&) = delete;
    ObjectBatch& operator=(const ObjectBatch&) = delete;

    /// An object the step may have made; kept only when it did.
    void add(const git_oid& id)
    {
        if (m_backend->exists(m_backend, &id))
            m_made.push_back(id);
    }
    /// A tree the step made, with every tree and blob under it that it
    /// made too: a folder it did not touch is not read.
    void addTree(const git_oid& id)
    {
        if (!m_backend->exists(m_backend, &id))
            return;
        m_made.push_back(id);
        git_tree* raw = nullptr;
        check(git_tree_lookup(&raw, m_repo, &id));
        const TreePtr tree(raw);
        for (size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
            const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
            if (git_tree_entry_type(entry) == GIT_OBJECT_TREE)
                addTree(*git_tree_entry_id(entry));
            else if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
                add(*git_tree_entry_id(entry));
        }
    }

    /// Writes what was made as one pack, flushed (the library flushes
    /// packs), and empties the memory; nothing when nothing was made.
    void write(const QString& step)
    {
        if (!m_made.empty()) {
            git_packbuilder* raw = nullptr;
            checkStep(git_packbuilder_new(&raw, m_repo), step);
            const std::unique_ptr<git_packbuilder, GitFree<git_packbuilder_free>> pack(raw);
            for (const git_oid& id : m_made)
                checkStep(git_packbuilder_insert(pack.get(), &id, nullptr), step);
            checkStep(git_packbuilder_write(pack.get(), nullptr, 0, nullptr, nullptr), step);
            m_made.clear();
        }
        checkStep(git_mempack_reset(m_backend), step);
    }

private:
    git_repository* m_repo;
    git_odb* m_odb = nullptr;
    git_odb_backend* m_backend = nullptr;
    std::vector<git_oid> m_made;
};

Nothing stageWorker(const QString& path, bool refuseHandWork, const Checkpoint& checkpoint)
{
    RepoPtr repo = openRepo(path);
    // One look at the working tree serves the hand-work check and the
    // staging: the sync writes a few files into a clone of thousands, and
    // only what this list names is read again.
    const StatusListPtr changes = changesList(repo.get());
    CloneWork work;
    if (refuseHandWork) {
        // A file the diver changed since the sync's pull (while the plan
        // ran) is not the sync's to commit and push.
        findChanges(repo.get(), path, changes.get(), work, readJournal(path), {}, JournalGone::HandWork);
        if (work.byHand())
            fail(GitFailure::Kind::HandWork, handWorkText(path, work));
    }
    reach(checkpoint, "changes judged");
    git_index* raw = nullptr;
    check(git_repository_index(&raw, repo.get()));
    IndexPtr index(raw);
    ObjectBatch objects(repo.get());
    stageListed(index.get(), path, changes.get(), refuseHandWork ? &work : nullptr);
    for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i)
        objects.add(git_index_get_byindex(index.get(), i)->id);
    // The blobs on the disk before the index names them.
    objects.write(QStringLiteral("stageAll failed: "));
    checkStep(git_index_write(index.get()), QStringLiteral("stageAll failed: "));
    flushIndex(path, QStringLiteral("stageAll failed: "));
    reach(checkpoint, "staged");
    return {};
}

/// Fails naming the commits that reached the branch since the sync's pull
/// left it at `expected` (empty: no commit), when it moved.
void checkBranchUnmoved(git_repository* repo, const QString& workdir, const QString& expected)
{
    const std::optional<git_oid> head = headCommit(repo);
    if ((head ? oidText(*head) : QString()) == expected)
        return;
    CloneWork work;
    git_revwalk* raw = nullptr;
    check(git_revwalk_new(&raw, repo));
    RevwalkPtr walk(raw);
    if (head)
        check(git_revwalk_push(walk.get(), &*head));
    git_oid base;
    if (!expected.isEmpty() && git_oid_fromstr(&base, expected.toLatin1().constData()) == 0 &&
        git_revwalk_hide(walk.get(), &base) < 0)
        git_error_clear();
    git_oid oid;
    while (head && git_revwalk_next(&oid, walk.get()) == 0)
        work.commits << commitSubject(repo, oid);
    // Moved back (a reset by hand): name where it points now.
    if (work.commits.isEmpty() && head)
        work.commits << commitSubject(repo, *head);
    if (work.commits.isEmpty())
        work.paths << QByteArrayLiteral(".git/HEAD");
    fail(GitFailure::Kind::HandWork, handWorkText(workdir, work));
}

std::optional<QString> commitWorker(const QString& path, const QString& message, const QString& name,
                                    const QString& email, const std::optional<QString>& expectedHead,
                                    const Checkpoint& checkpoint)
{
    RepoPtr repo = openRepo(path);
    // A commit made by hand since the sync's pull is not the sync's to build on.
    if (expectedHead)
        checkBranchUnmoved(repo.get(), path, *expectedHead);
    const QString prefix = QStringLiteral("commit failed: ");
    git_index* rawIndex = nullptr;
    checkStep(git_repository_index(&rawIndex, repo.get()), prefix);
    IndexPtr index(rawIndex);
    ObjectBatch objects(repo.get());
    git_oid treeId;
    checkStep(git_index_write_tree(&treeId, index.get()), prefix);
    reach(checkpoint, "commit tree written");
    git_tree* rawTree = nullptr;
    checkStep(git_tree_lookup(&rawTree, repo.get(), &treeId), prefix);
    TreePtr tree(rawTree);

    CommitPtr parent;
    if (const std::optional<git_oid> head = headCommit(repo.get())) {
        git_commit* rawParent = nullptr;
        checkStep(git_commit_lookup(&rawParent, repo.get(), &*head), prefix);
        parent.reset(rawParent);
        if (git_oid_equal(git_commit_tree_id(parent.get()), &treeId))
            return std::nullopt;
    }
    git_signature* rawSignature = nullptr;
    checkStep(git_signature_now(&rawSignature, name.toUtf8().constData(), email.toUtf8().constData()), prefix);
    SignaturePtr signature(rawSignature);
    const git_commit* parents[] = {parent.get()};
    git_oid commitId;
    // Made without moving the branch: its trees and itself reach the disk
    // first, in one pack, and only then does the branch name it.
    const QByteArray text = message.toUtf8();
    checkStep(git_commit_create(&commitId, repo.get(), nullptr, signature.get(), signature.get(), nullptr,
                                text.constData(), tree.get(), parent ? 1 : 0, parent ? parents : nullptr),
              prefix);
    objects.addTree(treeId);
    objects.add(commitId);
    objects.write(prefix);
    {
        const QByteArray branch = (QStringLiteral("refs/heads/") + currentBranch(repo.get())).toUtf8();
        const QByteArray logLine = (parent ? QByteArray("commit: ") : QByteArray("commit (initial): ")) +
            text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n'));
        git_reference* rawRef = nullptr;
        // Only from the parent it was made on: a branch moved meanwhile is not overwritten.
        checkStep(parent ? git_reference_create_matching(&rawRef, repo.get(), branch.constData(), &commitId, 1,
                                                         git_commit_id(parent.get()), logLine.constData())
                         : git_reference_create(&rawRef, repo.get(), branch.constData(), &commitId, 0,
                                                logLine.constData()),
                  prefix);
        git_reference_free(rawRef);
    }
    // Writing the tree filled the index's cache of the folders' trees: kept,
    // the next commit builds only the folders a sync changed, not every one
    // of the repository's thousands. Only a cache: the commit stands without it.
    if (git_index_write(index.get()) < 0)
        git_error_clear();
    else
        flushIndex(path, prefix);
    reach(checkpoint, "committed");
    return oidText(commitId);
}

struct PushPayload {
    CredentialPayload credentials;
    QString status;
    Checkpoint checkpoint;
};

int pushUpdateReference(const char* /*refname*/, const char* status, void* payload)
{
    auto* push = static_cast<PushPayload*>(payload);
    if (status && *status)
        push->status = QString::fromUtf8(status);
    else
        reach(push->checkpoint, "push accepted");
    return 0;
}

int pushCredentialCallback(git_credential** out, const char* url, const char* user, unsigned int types, void* payload)
{
    return credentialCallback(out, url, user, types, &static_cast<PushPayload*>(payload)->credentials);
}

int pushTransferProgress(unsigned int /*current*/, unsigned int /*total*/, size_t /*bytes*/, void* payload)
{
    reach(static_cast<PushPayload*>(payload)->checkpoint, "push sending");
    return keepGoing(static_cast<PushPayload*>(payload)->credentials);
}

int pushSidebandProgress(const char* text, int length, void* payload)
{
    return serverProgress(static_cast<PushPayload*>(payload)->credentials, text, length);
}

int pushPackProgress(int /*stage*/, uint32_t /*current*/, uint32_t /*total*/, void* payload)
{
    reach(static_cast<PushPayload*>(payload)->checkpoint, "push packing");
    CredentialPayload& credentials = static_cast<PushPayload*>(payload)->credentials;
    // Building the pack is local work, owed no bytes.
    if (credentials.wait)
        credentials.wait->noteLocalWork();
    return keepGoing(credentials);
}

Nothing pushWorker(const QString& path, const QString& email, const QString& password,
                   const std::shared_ptr<GitNetworkWait>& wait, const Checkpoint& checkpoint)
{
    RepoPtr repo = openRepo(path);
    const QString branch = currentBranch(repo.get());
    // Never "+": a remote that moved refuses the update instead of losing
    // someone else's commits.
    const QByteArray refspec = QStringLiteral("refs/heads/%1:refs/heads/%1").arg(branch).toUtf8();
    PushPayload payload{payloadFor(email, password), {}, checkpoint};
    // Declared before the remote: the relay outlives every connection.
    NetworkStep network(wait, payload.credentials);
    const QString step = QStringLiteral("push failed");
    git_remote* raw = nullptr;
    const int code = git_remote_lookup(&raw, repo.get(), "origin");
    RemotePtr remote(raw);
    checkRemote(code, payload.credentials, step);
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks.credentials = pushCredentialCallback;
    options.callbacks.push_update_reference = pushUpdateReference;
    options.callbacks.payload = &payload;
    options.callbacks.push_transfer_progress = pushTransferProgress;
    options.callbacks.pack_progress = pushPackProgress;
    options.callbacks.sideband_progress = pushSidebandProgress;
    const char* pushUrl = git_remote_pushurl(remote.get());
    network.route(options.proxy_opts, pushUrl ? pushUrl : git_remote_url(remote.get()));
    char* specs[] = {const_cast<char*>(refspec.constData())};
    const git_strarray refspecs{specs, 1};
    const int pushed = git_remote_push(remote.get(), &refspecs, &options);
    network.done();
    checkRemote(pushed, payload.credentials, step);
    if (const std::optional<GitFailure> rejected = classifyPushStatus(payload.status))
        throw WorkerFailure{*rejected};
    return {};
}

// ---- A clone the sync cannot read: a missing or damaged object, a broken
// reference. Looked for only once a pull failed for a reason the remote's
// answer does not explain, so a healthy clone, and one that is offline,
// costs nothing. Valid git is never damage: a tag may name a tree or a
// blob, an index may be in a form git writes and libgit2 cannot read (a
// split index), and a configuration libgit2 refuses (an include of
// itself) is the diver's to mend, not a reason to clone again.

/// Reads every blob of `tree`, depth first; the first failure's text, or none.
std::optional<QString> unreadableIn(git_repository* repo, const git_tree* tree)
{
    for (size_t i = 0, n = git_tree_entrycount(tree); i < n; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const git_object_t type = git_tree_entry_type(entry);
        if (type == GIT_OBJECT_TREE) {
            git_tree* raw = nullptr;
            if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0)
                return lastErrorText(-1);
            const TreePtr sub(raw);
            if (auto problem = unreadableIn(repo, sub.get()))
                return problem;
        } else if (type == GIT_OBJECT_BLOB) {
            git_blob* raw = nullptr;
            if (git_blob_lookup(&raw, repo, git_tree_entry_id(entry)) < 0)
                return lastErrorText(-1);
            git_blob_free(raw);
        }
    }
    return std::nullopt;
}

/// What a look at a clone whose pull failed found.
struct CloneVerdict {
    enum class Kind {
        Sound, ///< nothing unreadable: the pull's own failure stands
        IndexRebuilt, ///< a damaged index was rebuilt from the last commit: pull again
        IndexNamed, ///< an index git can read and libgit2 cannot: named, nothing changed
        Damaged, ///< objects or references unreadable: set aside and clone afresh
    };
    Kind kind = Kind::Sound;
    QString text;
};

/// True when `bytes` are an index as git writes it: "DIRC", a version git
/// knows and the SHA-1 of everything before it at its end. A damaged
/// index (cut short, overwritten) fails the checksum.
bool indexGitWrote(const QByteArray& bytes)
{
    constexpr int kHash = 20;
    if (bytes.size() < 12 + kHash || !bytes.startsWith("DIRC"))
        return false;
    const quint32 version = (quint32(uchar(bytes[4])) << 24) | (quint32(uchar(bytes[5])) << 16) |
        (quint32(uchar(bytes[6])) << 8) | quint32(uchar(bytes[7]));
    if (version < 2 || version > 4)
        return false;
    const QByteArray body = bytes.left(bytes.size() - kHash);
    return QCryptographicHash::hash(body, QCryptographicHash::Sha1) == bytes.right(kHash);
}

/// The clone's index, unreadable to libgit2: named when git wrote it (the
/// diver's git, with a feature libgit2 lacks), else rebuilt from the last
/// commit, the unreadable one kept beside it. The working files are not
/// touched: the pull then judges each of them as it always does.
CloneVerdict mendIndex(git_repository* repo, const QString& path, const QString& why)
{
    const QString indexPath = path + QStringLiteral("/.git/index");
    QFile file(indexPath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(256 << 20) : QByteArray();
    file.close();
    if (indexGitWrote(bytes)) {
        const bool split =
            !QDir(path + QStringLiteral("/.git")).entryList({QStringLiteral("sharedindex.*")}, QDir::Files).isEmpty();
        return {CloneVerdict::Kind::IndexNamed,
                QStringLiteral("the index of the clone %1 (.git/index) is in a form git writes and Keelbright "
                               "cannot read (%2)%3; nothing was changed there")
                    .arg(QDir::toNativeSeparators(path), why,
                         split ? QStringLiteral(": it is a split index; run \u201Cgit update-index "
                                                "--no-split-index\u201D in that folder (and set core.splitIndex "
                                                "to false), then sync again")
                               : QStringLiteral(": run \u201Cgit update-index --index-version 2\u201D in that "
                                                "folder, then sync again"))};
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString kept = indexPath + QStringLiteral(".unreadable-") + stamp;
    if (::rename(QFile::encodeName(indexPath).constData(), QFile::encodeName(kept).constData()) != 0)
        return {CloneVerdict::Kind::Damaged, why};
    std::optional<git_oid> head;
    try {
        head = headCommit(repo);
    } catch (const WorkerFailure&) {
        return {CloneVerdict::Kind::Damaged, why};
    }
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo) < 0)
        return {CloneVerdict::Kind::Damaged, why};
    const IndexPtr index(rawIndex);
    if (git_index_read(index.get(), 1) < 0)
        return {CloneVerdict::Kind::Damaged, why};
    if (head) {
        git_commit* rawCommit = nullptr;
        git_tree* rawTree = nullptr;
        if (git_commit_lookup(&rawCommit, repo, &*head) < 0)
            return {CloneVerdict::Kind::Damaged, why};
        const CommitPtr commit(rawCommit);
        if (git_commit_tree(&rawTree, commit.get()) < 0)
            return {CloneVerdict::Kind::Damaged, why};
        const TreePtr tree(rawTree);
        if (git_index_read_tree(index.get(), tree.get()) < 0)
            return {CloneVerdict::Kind::Damaged, why};
    } else {
        git_index_clear(index.get());
    }
    if (git_index_write(index.get()) < 0)
        return {CloneVerdict::Kind::Damaged, why};
    if (makeFileDurable(indexPath) != 0)
        return {CloneVerdict::Kind::Damaged, why};
    return {CloneVerdict::Kind::IndexRebuilt,
            QStringLiteral("The index of the clone %1 (.git/index) could not be read (%2); it was rebuilt from the "
                           "last commit, and the unreadable one kept as %3")
                .arg(QDir::toNativeSeparators(path), why, QDir::toNativeSeparators(kept))};
}

/// What makes the clone at `path` unreadable, in the library's words, and
/// what was done about it. A clone that cannot be looked at safely (a link
/// or a pipe in ".git", an include that is no file) or whose configuration
/// the library refuses is not judged here: its own text names it.
CloneVerdict examineClone(const QString& path)
{
    using Kind = CloneVerdict::Kind;
    if (cloneGitFilesProblem(path))
        return {};
    git_repository* rawRepo = nullptr;
    if (git_repository_open_ext(&rawRepo, QFile::encodeName(path).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                nullptr) < 0) {
        const git_error* error = git_error_last();
        if (error && error->klass == GIT_ERROR_CONFIG)
            return {};
        return {Kind::Damaged, lastErrorText(-1)};
    }
    const RepoPtr repo(rawRepo);
    {
        git_config* rawConfig = nullptr;
        if (git_repository_config(&rawConfig, repo.get()) < 0)
            return {};
        git_config_free(rawConfig);
    }
    // References first: a rebuilt index needs a last commit that reads.
    git_reference* rawHead = nullptr;
    int code = git_repository_head(&rawHead, repo.get());
    const ReferencePtr head(rawHead);
    if (code < 0 && code != GIT_EUNBORNBRANCH && code != GIT_ENOTFOUND)
        return {Kind::Damaged, QStringLiteral("HEAD: ") + lastErrorText(code)};
    git_revwalk* rawWalk = nullptr;
    check(git_revwalk_new(&rawWalk, repo.get()));
    const RevwalkPtr walk(rawWalk);
    git_reference_iterator* rawIterator = nullptr;
    if (git_reference_iterator_new(&rawIterator, repo.get()) < 0)
        return {Kind::Damaged, lastErrorText(-1)};
    const ReferenceIteratorPtr references(rawIterator);
    git_reference* rawRef = nullptr;
    while ((code = git_reference_next(&rawRef, references.get())) == 0) {
        const ReferencePtr ref(rawRef);
        // A symbolic reference to a branch that is gone (origin/HEAD after
        // the remote's default branch was deleted) is one git passes over.
        if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
            continue;
        // Peeled to whatever it names: a tag may name a tree or a blob.
        git_object* rawTarget = nullptr;
        if (git_reference_peel(&rawTarget, ref.get(), GIT_OBJECT_ANY) < 0)
            return {Kind::Damaged,
                    QStringLiteral("%1: %2").arg(QString::fromUtf8(git_reference_name(ref.get())), lastErrorText(-1))};
        const ObjectPtr target(rawTarget);
        if (git_object_type(target.get()) == GIT_OBJECT_COMMIT) {
            if (git_revwalk_push(walk.get(), git_object_id(target.get())) < 0)
                return {Kind::Damaged, lastErrorText(-1)};
        } else if (git_object_type(target.get()) == GIT_OBJECT_TREE) {
            if (auto problem = unreadableIn(repo.get(), reinterpret_cast<const git_tree*>(target.get())))
                return {Kind::Damaged, *problem};
        }
    }
    if (code != GIT_ITEROVER)
        return {Kind::Damaged, lastErrorText(code)};
    git_error_clear();
    git_oid id;
    while ((code = git_revwalk_next(&id, walk.get())) == 0) {
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &id) < 0)
            return {Kind::Damaged, lastErrorText(-1)};
        const CommitPtr commit(rawCommit);
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, commit.get()) < 0)
            return {Kind::Damaged, lastErrorText(-1)};
        git_tree_free(rawTree);
    }
    if (code != GIT_ITEROVER)
        return {Kind::Damaged, lastErrorText(code)};
    git_error_clear();
    if (head) {
        git_object* rawTree = nullptr;
        if (git_reference_peel(&rawTree, head.get(), GIT_OBJECT_TREE) < 0)
            return {Kind::Damaged, lastErrorText(-1)};
        const ObjectPtr tree(rawTree);
        if (auto problem = unreadableIn(repo.get(), reinterpret_cast<const git_tree*>(tree.get())))
            return {Kind::Damaged, *problem};
    }
    // The index last: it is only git's list of what to commit next.
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo.get()) < 0)
        return mendIndex(repo.get(), path, lastErrorText(-1));
    const IndexPtr index(rawIndex);
    if (git_index_read(index.get(), 1) < 0)
        return mendIndex(repo.get(), path, lastErrorText(-1));
    // Each blob the index names: the stage reads them. One that is gone
    // is a staged change lost, not a reason to lose the clone's others.
    for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (!S_ISREG(entry->mode) && !S_ISLNK(entry->mode))
            continue;
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, repo.get(), &entry->id) < 0)
            return {Kind::Damaged,
                    QStringLiteral("%1 in the index: %2").arg(QString::fromUtf8(entry->path), lastErrorText(-1))};
        git_blob_free(raw);
    }
    return {};
}

/// The diver's work in a clone set aside as unreadable, judged by content
/// against the clone made in its place (`fresh`): a file counts only when
/// the repository never held its bytes (no object of the fresh clone has
/// them) and no sync of ours wrote them (the set-aside journal). Where the
/// old clone's status reads, only what it finds changed is looked at, and
/// its commits that the repository lacks and no sync made are named too.
/// Gives the work, and whether the old clone's own status could not be read.
std::pair<CloneWork, bool> workInSetAside(const QString& setAside, const QString& fresh, const QString& committerName)
{
    CloneWork found;
    bool statusRead = false;
    git_repository* rawFresh = nullptr;
    checkStep(git_repository_open_ext(&rawFresh, QFile::encodeName(fresh).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                      nullptr),
              QString());
    const RepoPtr freshRepo(rawFresh);
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, freshRepo.get()));
    const std::unique_ptr<git_odb, GitFree<git_odb_free>> freshObjects(rawOdb);
    Journal journal;
    try {
        journal = readJournal(setAside);
    } catch (const WorkerFailure&) {
    }
    try {
        git_repository* raw = nullptr;
        checkStep(git_repository_open_ext(&raw, QFile::encodeName(setAside).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                          nullptr),
                  QString());
        const RepoPtr repo(raw);
        const StatusListPtr changes = changesList(repo.get());
        findChanges(repo.get(), setAside, changes.get(), found, journal, {}, JournalGone::EarlierReleaseUnlessMarked);
        statusRead = true;
        // Commits the repository lacks, newest first, as far as they read.
        if (const std::optional<git_oid> head = headCommit(repo.get())) {
            git_revwalk* rawWalk = nullptr;
            check(git_revwalk_new(&rawWalk, repo.get()));
            const RevwalkPtr walk(rawWalk);
            check(git_revwalk_push(walk.get(), &*head));
            git_oid oid;
            while (git_revwalk_next(&oid, walk.get()) == 0) {
                if (git_odb_exists(freshObjects.get(), &oid)) {
                    check(git_revwalk_hide(walk.get(), &oid));
                    continue;
                }
                if (!madeBy(repo.get(), oid, committerName))
                    found.commits << commitSubject(repo.get(), oid);
            }
        }
    } catch (const WorkerFailure&) {
        git_error_clear();
    }
    QList<QByteArray> candidates = found.paths;
    if (!statusRead) {
        candidates.clear();
        const QDir root(setAside);
        QDirIterator files(setAside, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QByteArray relative = root.relativeFilePath(files.next()).toUtf8();
            if (relative != ".git" && !relative.startsWith(".git/"))
                candidates << relative;
        }
    }
    CloneWork work;
    work.commits = found.commits;
    for (const QByteArray& relative : candidates) {
        QFile reader(setAside + QLatin1Char('/') + QString::fromUtf8(relative));
        // A file removed by hand in the old clone: nothing there to take.
        if (!reader.exists() && !QFileInfo(reader.fileName()).isSymLink())
            continue;
        if (!reader.open(QIODevice::ReadOnly)) {
            work.paths << relative;
            continue;
        }
        const QByteArray id = blobId(reader.readAll());
        if (journal.written.value(relative) == id)
            continue;
        git_oid oid;
        if (git_oid_fromstr(&oid, id.constData()) == 0 && git_odb_exists(freshObjects.get(), &oid))
            continue;
        work.paths << relative;
    }
    git_error_clear();
    return {work, !statusRead};
}


/// What the sync noted in a clone it set aside (".git/keelbright-set-aside"):
/// why, and, once the clone made in its place could be compared with it,
/// what it holds of the diver's (the text the results give).
struct SetAsideRecord {
    QString damage;
    std::optional<QString> held;
};

QString setAsideRecordPath(const QString& kept) { return kept + QStringLiteral("/.git/keelbright-set-aside"); }

SetAsideRecord readSetAsideRecord(const QString& kept)
{
    SetAsideRecord record;
    QFile file(setAsideRecordPath(kept));
    const QFileInfo info(file.fileName());
    if (info.isSymLink() || !info.isFile() || info.size() > (1 << 20) || !file.open(QIODevice::ReadOnly))
        return record;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("damage "))
            record.damage = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("held "))
            record.held = QString::fromUtf8(line.mid(5));
        else if (line == "held")
            record.held = QString();
    }
    return record;
}

/// Written whole to a file of its own, flushed, then renamed over the old.
void writeSetAsideRecord(const QString& kept, const SetAsideRecord& record)
{
    const auto oneLine = [](QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8(); };
    QByteArray text = "damage " + oneLine(record.damage) + '\n';
    if (record.held)
        text += record.held->isEmpty() ? QByteArray("held\n") : "held " + oneLine(*record.held) + '\n';
    const QByteArray target = QFile::encodeName(setAsideRecordPath(kept));
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    int error = 0;
    const bool written = writeAllChecked(fd, text, error) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return;
    }
    (void)makeFileDurable(setAsideRecordPath(kept));
}

/// The diver's work found in a set-aside clone, as the results say it
/// (empty: none).
QString heldText(const WorkerResult<std::pair<CloneWork, bool>>& judged)
{
    if (judged.failure)
        return QStringLiteral("; what it holds could not be compared, and all of it stays there");
    const CloneWork& work = judged.value.first;
    if (!work.byHand())
        return {};
    QStringList named;
    for (const QString& subject : work.commits)
        named << QStringLiteral("the commit \u201C%1\u201D").arg(subject);
    QList<QByteArray> paths = work.paths;
    std::sort(paths.begin(), paths.end());
    QStringList files;
    for (const QByteArray& path : paths)
        files << quotedPath(path);
    if (files.size() > 8) {
        const qsizetype more = files.size() - 8;
        files = files.mid(0, 8);
        files << QStringLiteral("%1 more").arg(more);
    }
    if (!files.isEmpty())
        named << QStringLiteral("changes to ") + files.join(QStringLiteral(", "));
    // Judged by content alone (its history unreadable), a file is named as
    // what it is: bytes the repository never held.
    return judged.value.second
        ? QStringLiteral("; its history could not be read, and these files there hold what your repository never "
                         "held: %1")
              .arg(files.join(QStringLiteral(", ")))
        : QStringLiteral("; it holds work Keelbright did not make, which stays there: %1")
              .arg(named.join(QStringLiteral("; ")));
}

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

} // namespace

bool processTableCanTell(const QString& procRoot)
{
    const std::string self = QFile::encodeName(procRoot).toStdString() + "/self";
    if (!readProcLink(self + "/cwd"))
        return false;
    if (!ProcDirPtr(::opendir((self + "/fd").c_str())))
        return false;
    // "NSpid:" lists this process's id in each process namespace it is in,
    // outermost first: more than one, and the table here is a sandbox's.
    std::ifstream status(self + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("NSpid:", 0) != 0)
            continue;
        std::istringstream ids(line.substr(6));
        std::string id;
        int count = 0;
        while (ids >> id)
            ++count;
        return count == 1;
    }
    return true;
}

SubsurfaceRepo::SubsurfaceRepo(QString localDir, QString remoteUrl, QString committerName, QString committerEmail,
                               std::shared_ptr<SubsurfaceCredentialsSource> credentials)
    : m_localDir(std::move(localDir))
    , m_remoteUrl(std::move(remoteUrl))
    , m_committerName(std::move(committerName))
    , m_committerEmail(std::move(committerEmail))
    , m_credentials(std::move(credentials))
{
}

std::optional<QString> SubsurfaceRepo::emailProblem(const QString& email)
{
    if (email.isEmpty())
        return QStringLiteral("The Subsurface Cloud e-mail is empty");
    if (email == QLatin1String(".") || email == QLatin1String(".."))
        return QStringLiteral("The Subsurface Cloud e-mail cannot be \"%1\"").arg(email);
    if (email.contains(QLatin1Char('/')) || email.contains(QLatin1Char('\\')))
        return QStringLiteral("The Subsurface Cloud e-mail cannot contain a slash or a backslash");
    if (std::any_of(email.begin(), email.end(), isControl))
        return QStringLiteral("The Subsurface Cloud e-mail cannot contain control characters");
    return std::nullopt;
}

QString SubsurfaceRepo::urlForEmail(const QString& email, const QString& host)
{
    if (const auto problem = emailProblem(email))
        throw std::invalid_argument(problem->toStdString());
    if (host.isEmpty())
        throw std::invalid_argument("No Subsurface Cloud host configured");
    return QStringLiteral("https://") + host + QStringLiteral("/git/") +
        QString::fromLatin1(QUrl::toPercentEncoding(email, "+@"));
}

bool SubsurfaceRepo::isAlreadyCloned() const
{
    return QFileInfo(m_localDir + QStringLiteral("/.git")).isDir();
}

QCoro::Task<SubsurfaceCredentials> SubsurfaceRepo::readCredentialsOrThrow()
{
    // (No co_await inside a conditional expression: g++ 12 frees its
    // temporaries too early there.)
    std::optional<SubsurfaceCredentials> credentials;
    if (m_credentials)
        credentials = co_await m_credentials->read();
    if (!credentials || credentials->email.isEmpty() || credentials->password.isEmpty())
        throw GitAuthException(QStringLiteral("no Subsurface Cloud credentials saved"));
    co_return *credentials;
}

// Each operation names its work and its future before awaiting: g++ 12
// destroys the captures of a lambda temporary inside a co_await expression
// twice.

QString SubsurfaceRepo::unfinishedClonePath() const
{
    return QDir::cleanPath(QFileInfo(m_localDir).absoluteFilePath()) + QStringLiteral(".cloning");
}

std::shared_ptr<GitNetworkWait> SubsurfaceRepo::beginNetworkStep() const
{
    std::shared_ptr<GitNetworkWait> wait = m_networkWatch ? m_networkWatch->begin() : std::make_shared<GitNetworkWait>();
    // The worker opens the clone first; its NetworkStep starts the clock.
    wait->awaitNetwork();
    return wait;
}

void SubsurfaceRepo::endNetworkStep(const std::shared_ptr<GitNetworkWait>& wait) const
{
    if (m_networkWatch)
        m_networkWatch->finish(wait);
}

QCoro::Task<void> SubsurfaceRepo::ensureCloned()
{
    if (isAlreadyCloned())
        co_return;
    const SubsurfaceCredentials credentials = co_await readCredentialsOrThrow();
    // The clone is made in a folder beside its own and moved into place only
    // once complete: a clone cut short (the process ended while the server
    // stood silent) leaves no ".git" that the next sync would take for a
    // finished clone, and the next clone first removes what it left.
    const QString unfinished = unfinishedClonePath();
    const QFileInfo leftover(unfinished);
    // A link (dangling or not) or a plain file there is removed itself; only
    // a real folder is emptied.
    const bool removed = leftover.isSymLink() || (leftover.exists() && !leftover.isDir())
        ? QFile::remove(unfinished)
        : !leftover.exists() || QDir(unfinished).removeRecursively();
    if (!removed)
        throw GitException(QStringLiteral("clone failed: cannot remove the unfinished clone %1").arg(unfinished));
    if (!QDir().mkpath(m_localDir))
        throw GitException(QStringLiteral("clone failed: cannot create %1").arg(m_localDir));
    if (!QDir(m_localDir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        throw GitException(QStringLiteral("clone failed: %1 exists and is not an empty folder").arg(m_localDir));
    const std::shared_ptr<GitNetworkWait> wait = beginNetworkStep();
    auto work = [url = m_remoteUrl, path = unfinished, credentials, wait] {
        return cloneWorker(url, path, credentials.email, credentials.password, wait);
    };
    QFuture<WorkerResult<Nothing>> future = onWorker<Nothing>(std::move(work));
    WorkerResult<Nothing> result = co_await future;
    endNetworkStep(wait);
    if (result.failure) {
        QDir(unfinished).removeRecursively();
        valueOrRaise(std::move(result));
    }
    // The empty folder gives way to the finished clone.
    if (!QDir().rmdir(m_localDir) || !QDir().rename(unfinished, m_localDir)) {
        QDir(unfinished).removeRecursively();
        throw GitException(QStringLiteral("clone failed: cannot move the clone into %1").arg(m_localDir));
    }
    // The move on the disk too: lost, the next sync would clone again.
    (void)makeFileDurable(m_localDir);
}

QCoro::Task<PullOutcome> SubsurfaceRepo::pull(LocalCommits localCommits)
{
    // What a write is compared with is read again after any pull, also one
    // that stops.
    m_writeBase.reset();
    // A copy set aside before is named by every sync while it is there.
    if (localCommits == LocalCommits::DropOwn) {
        auto kept = noteKeptCopies();
        co_await std::move(kept);
    }
    const SubsurfaceCredentials credentials = co_await readCredentialsOrThrow();
    WorkerResult<PullOutcome> result;
    auto first = pullOnce(credentials, localCommits, result.value, result.failure);
    co_await std::move(first);
    // The sync's pull on a clone it cannot read (an object missing or
    // damaged, a reference broken: a power cut before this release put
    // libgit2's writes on the disk, a disk fault) sets it aside and clones
    // afresh; the diver's work in it stays there, named. Only a failure
    // that no answer of the remote's, password or hand work explains is
    // looked into, and a clone is set aside only while no copy set aside
    // before is still there: never twice for one cause, never a pile.
    if (result.failure && localCommits == LocalCommits::DropOwn && !result.failure->remote &&
        (result.failure->kind == GitFailure::Kind::Git || result.failure->kind == GitFailure::Kind::Library)) {
        auto examine = onWorker<CloneVerdict>([path = m_localDir] { return examineClone(path); });
        const WorkerResult<CloneVerdict> verdict = co_await std::move(examine);
        if (!verdict.failure) {
            switch (verdict.value.kind) {
            case CloneVerdict::Kind::Sound:
                break;
            case CloneVerdict::Kind::IndexNamed:
                result.failure = GitFailure{GitFailure::Kind::Git, verdict.value.text};
                break;
            case CloneVerdict::Kind::IndexRebuilt: {
                m_setAsideNote = joinedNotes(m_setAsideNote, verdict.value.text);
                result = {};
                auto again = pullOnce(credentials, localCommits, result.value, result.failure);
                co_await std::move(again);
                break;
            }
            case CloneVerdict::Kind::Damaged: {
                const QStringList kept = keptCopies();
                if (!kept.isEmpty()) {
                    result.failure = GitFailure{
                        GitFailure::Kind::Git,
                        QStringLiteral("the clone %1 cannot be read (%2); it is not set aside again while %3, set "
                                       "aside before, is there: move or remove that folder, then sync again")
                            .arg(QDir::toNativeSeparators(m_localDir), verdict.value.text,
                                 QDir::toNativeSeparators(kept.front()))};
                    break;
                }
                auto mended = setAsideAndCloneAgain(verdict.value.text);
                co_await std::move(mended);
                result = {};
                auto again = pullOnce(credentials, localCommits, result.value, result.failure);
                co_await std::move(again);
                break;
            }
            }
        }
    }
    PullOutcome outcome = valueOrRaise(std::move(result));
    // The sync builds on the commit its pull checked, and on nothing else.
    if (localCommits == LocalCommits::DropOwn)
        m_syncBase = outcome.head;
    co_return outcome;
}

QCoro::Task<void> SubsurfaceRepo::pullOnce(SubsurfaceCredentials credentials, LocalCommits localCommits,
                                           PullOutcome& outcome, std::optional<GitFailure>& failure)
{
    const std::shared_ptr<GitNetworkWait> wait = beginNetworkStep();
    auto work = [path = m_localDir, credentials, localCommits, name = m_committerName, wait,
                 checkpoint = m_checkpoint] {
        return pullWorker(path, credentials.email, credentials.password, localCommits, name, wait, checkpoint);
    };
    QFuture<WorkerResult<PullOutcome>> future = onWorker<PullOutcome>(std::move(work));
    WorkerResult<PullOutcome> result = co_await future;
    endNetworkStep(wait);
    outcome = std::move(result.value);
    failure = std::move(result.failure);
}

struct SubsurfaceRepo::WriteBase {
    QHash<QByteArray, git_oid> files; ///< path → blob id of every file the commit the plan read holds
    QHash<QByteArray, QByteArray> written; ///< path → blob id (hex) this object wrote there last
    std::set<std::string> unflushedFolders; ///< folders whose entries the writes changed, not yet flushed
};

QStringList SubsurfaceRepo::keptCopies() const
{
    const QFileInfo clone(QDir::cleanPath(QFileInfo(m_localDir).absoluteFilePath()));
    const QDir parent = clone.dir();
    QStringList kept;
    for (const QString& name : parent.entryList({clone.fileName() + QStringLiteral(".unreadable-*")},
                                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                QDir::Name))
        kept << parent.filePath(name);
    return kept;
}

QCoro::Task<void> SubsurfaceRepo::noteKeptCopies()
{
    // A pull again within the sync that set a clone aside keeps its words.
    if (m_setAsideNow)
        co_return;
    m_setAsideNote.reset();
    QStringList notes;
    for (const QString& kept : keptCopies()) {
        SetAsideRecord record = readSetAsideRecord(kept);
        // A copy set aside by a sync that ended before the fresh clone was
        // there to compare with (or by an earlier release, which noted
        // nothing) is judged now, once.
        if (!record.held && isAlreadyCloned() && QFileInfo(kept + QStringLiteral("/.git")).isDir()) {
            auto judge = onWorker<std::pair<CloneWork, bool>>(
                [kept, fresh = m_localDir, name = m_committerName] { return workInSetAside(kept, fresh, name); });
            const WorkerResult<std::pair<CloneWork, bool>> judged = co_await std::move(judge);
            record.held = heldText(judged);
            writeSetAsideRecord(kept, record);
        }
        const QString shown = QDir::toNativeSeparators(kept);
        QString note = record.damage.isEmpty()
            ? QStringLiteral("The copy of your Subsurface repository that Keelbright set aside as %1 (it could not "
                             "be read) is still there")
                  .arg(shown)
            : QStringLiteral("The copy of your Subsurface repository that Keelbright set aside as %1 (it could not "
                             "be read: %2) is still there")
                  .arg(shown, record.damage);
        note += record.held ? *record.held
                            : QStringLiteral("; what it holds of yours is named once the repository is cloned again");
        notes << note + QStringLiteral("; remove that folder once you have what you need from it");
    }
    if (!notes.isEmpty())
        m_setAsideNote = notes.join(QStringLiteral(". "));
}

QCoro::Task<void> SubsurfaceRepo::setAsideAndCloneAgain(QString damage)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString setAside = m_localDir + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(setAside) || QFileInfo(setAside).isSymLink(); ++n)
        setAside = m_localDir + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(setAside).absoluteFilePath()));
    if (!QDir().rename(m_localDir, setAside))
        throw GitException(QStringLiteral("the clone %1 cannot be read (%2), and cannot be moved aside to %3")
                               .arg(QDir::toNativeSeparators(m_localDir), damage, shown));
    (void)makeFileDurable(setAside);
    m_setAsideNow = true;
    util::debugLog(("Subsurface sync: set aside the unreadable clone as " + setAside + ": " + damage).toStdString());
    // Why, in the copy itself: a sync that ends before the fresh clone is
    // complete leaves the next one what to say, and what to judge.
    SetAsideRecord record{damage, std::nullopt};
    writeSetAsideRecord(setAside, record);
    const QString said = QStringLiteral("Keelbright's working copy of your Subsurface repository could not be read "
                                        "(%1), so it was set aside as %2")
                             .arg(damage, shown);
    std::exception_ptr cloneFailure;
    try {
        auto clone = ensureCloned();
        co_await std::move(clone);
    } catch (...) {
        cloneFailure = std::current_exception();
    }
    if (cloneFailure) {
        m_setAsideNote = said + QStringLiteral("; cloning the repository afresh failed, and the next sync tries again");
        std::rethrow_exception(cloneFailure);
    }
    auto judge = onWorker<std::pair<CloneWork, bool>>(
        [setAside, fresh = m_localDir, name = m_committerName] { return workInSetAside(setAside, fresh, name); });
    const WorkerResult<std::pair<CloneWork, bool>> judged = co_await std::move(judge);
    record.held = heldText(judged);
    writeSetAsideRecord(setAside, record);
    m_setAsideNote = said + QStringLiteral(" and the repository cloned afresh") + *record.held;
}

QCoro::Task<void> SubsurfaceRepo::stageAll()
{
    std::set<std::string> folders = m_writeBase ? m_writeBase->unflushedFolders : std::set<std::string>();
    auto work = [path = m_localDir, withinSync = m_syncBase.has_value(), checkpoint = m_checkpoint,
                 folders = std::move(folders)] {
        // The written files' names on the disk before the index names them.
        if (const int error = makeFoldersDurable(path, folders))
            fail(GitFailure::Kind::Git, QStringLiteral("stageAll failed: cannot put the written files on the disk: ") +
                                            QString::fromLocal8Bit(std::strerror(error)));
        return stageWorker(path, withinSync, checkpoint);
    };
    QFuture<WorkerResult<Nothing>> future = onWorker<Nothing>(std::move(work));
    WorkerResult<Nothing> result = co_await future;
    valueOrRaise(std::move(result));
    if (m_writeBase)
        m_writeBase->unflushedFolders.clear();
}

QCoro::Task<std::optional<QString>> SubsurfaceRepo::commit(QString message)
{
    // git refuses a signature without an address: say which setting is missing.
    if (m_committerEmail.trimmed().isEmpty())
        throw GitException(QStringLiteral("commit failed: no committer e-mail address configured"));
    auto work = [path = m_localDir, message, name = m_committerName, email = m_committerEmail, base = m_syncBase,
                 checkpoint = m_checkpoint] {
        return commitWorker(path, message, name, email, base, checkpoint);
    };
    QFuture<WorkerResult<std::optional<QString>>> future = onWorker<std::optional<QString>>(std::move(work));
    WorkerResult<std::optional<QString>> result = co_await future;
    std::optional<QString> id = valueOrRaise(std::move(result));
    if (id && m_syncBase)
        m_syncBase = *id;
    if (id)
        m_writeBase.reset();
    co_return id;
}

QCoro::Task<void> SubsurfaceRepo::push()
{
    const SubsurfaceCredentials credentials = co_await readCredentialsOrThrow();
    const std::shared_ptr<GitNetworkWait> wait = beginNetworkStep();
    wait->setSending(true);
    auto work = [path = m_localDir, credentials, wait, checkpoint = m_checkpoint] {
        return pushWorker(path, credentials.email, credentials.password, wait, checkpoint);
    };
    QFuture<WorkerResult<Nothing>> future = onWorker<Nothing>(std::move(work));
    WorkerResult<Nothing> result = co_await future;
    endNetworkStep(wait);
    valueOrRaise(std::move(result));
}

QStringList SubsurfaceRepo::removeStaleLocks() const
{
    QStringList removed;
    const QString gitDir = m_localDir + QStringLiteral("/.git");
    if (!QFileInfo(gitDir).isDir())
        return removed;
    // The locks git takes directly in ".git" (the index, HEAD and the other
    // top-level references, packed-refs, the configuration) and those of the
    // references and their logs.
    QStringList candidates;
    const QStringList top = QDir(gitDir).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : top)
        candidates << gitDir + QLatin1Char('/') + name;
    for (const QString& tree : {QStringLiteral("/refs"), QStringLiteral("/logs")}) {
        QDirIterator it(gitDir + tree, {QStringLiteral("*.lock")}, QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            candidates << it.next();
    }
    struct Lock {
        QString path;
        struct stat info;
    };
    std::vector<Lock> locks;
    QStringList paths;
    for (const QString& path : candidates) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        locks.push_back({path, info});
        paths << path;
    }
    if (locks.empty())
        return removed;

    // Whoever still holds a lock keeps it, however old it is; while any is
    // held even the others stay, since git may be midway through a write
    // that takes several.
    if (const auto holders = gitLockHolders(m_processTable, m_localDir, paths)) {
        for (const Lock& lock : locks) {
            const std::vector<GitLockHolder>& held = holders->at(lock.path);
            if (!held.empty())
                throw GitException(
                    QStringLiteral("the clone is in use: %1 is held by %2; let it finish or close it, then try again")
                        .arg(lock.path, holdersText(held)));
        }
    } else {
        // Nobody can be seen: a lock dated within kLiveLockAge of now (either
        // side, so that one made just before the clock stepped back counts
        // too) may belong to a git that runs now. Whole seconds, as the file
        // system keeps them: a date centuries ahead is still just a number.
        const std::int64_t now = ::time(nullptr);
        const std::int64_t window = std::chrono::seconds(kLiveLockAge).count();
        for (const Lock& lock : locks) {
            const std::int64_t made = lock.info.st_mtim.tv_sec;
            if (made > now - window && made < now + window)
                throw GitException(
                    QStringLiteral("the clone is in use: %1 is less than %2 minutes old, so another git "
                                   "program may still be working in the clone; let it finish, then "
                                   "try again (if none is, the first sync after %3 removes it)")
                        .arg(lock.path)
                        .arg(kLiveLockAge.count())
                        .arg(QDateTime::fromSecsSinceEpoch(made + window).toString(QStringLiteral("HH:mm"))));
        }
    }
    for (const Lock& lock : locks) {
        // Only the file judged: one made since then by a git just started
        // is that git's.
        struct stat now { };
        if (::lstat(QFile::encodeName(lock.path).constData(), &now) != 0 || now.st_dev != lock.info.st_dev ||
            now.st_ino != lock.info.st_ino)
            continue;
        if (QFile::remove(lock.path)) {
            util::debugLog(("Subsurface sync: removed the stale git lock " + lock.path).toStdString());
            removed << lock.path;
        }
    }
    return removed;
}

std::optional<QString> SubsurfaceRepo::staleLocksNote(const QStringList& removed) const
{
    if (removed.isEmpty())
        return std::nullopt;
    QStringList names;
    for (const QString& path : removed)
        names << QDir(m_localDir).relativeFilePath(path);
    const QString what = removed.size() == 1
        ? QStringLiteral("Removed a leftover git lock (%1)").arg(names.front())
        : QStringLiteral("Removed %1 leftover git locks (%2)")
              .arg(removed.size())
              .arg(names.join(QStringLiteral(", ")));
    // Said plainly: the holder search sees this user's processes on this
    // system only, so a git of someone else's could have lost its lock.
    if (processTableCanTell(m_processTable))
        return what +
            QStringLiteral(" that no process of yours held; git run by another user or in a container can't be seen");
    return what + QStringLiteral(" not made in the last %1 minutes; no other process can be seen from here, so its "
                                 "age alone decided")
                      .arg(kLiveLockAge.count());
}

namespace {

int collectBlob(const char* root, const git_tree_entry* entry, void* payload)
{
    if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
        static_cast<QHash<QByteArray, git_oid>*>(payload)->insert(QByteArray(root) + git_tree_entry_name(entry),
                                                                  *git_tree_entry_id(entry));
    return 0;
}

/// Every file `base` (none: the current commit; empty: no commit) holds in
/// the clone at `dir`, by path. On a thread of its own: the library's state
/// for a thread is freed only when the thread ends, and the caller's may
/// live as long as the program.
QHash<QByteArray, git_oid> filesOfCommit(const QString& dir, const std::optional<QString>& base, QString& problem)
{
    QHash<QByteArray, git_oid> files;
    if (const auto unusable = cloneGitFilesProblem(dir)) {
        problem = *unusable;
        return files;
    }
    std::thread reader([&] {
        const LibGit2Session session;
        git_repository* raw = nullptr;
        if (git_repository_open_ext(&raw, QFile::encodeName(dir).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                    nullptr) < 0) {
            problem = lastErrorText(-1);
            return;
        }
        const RepoPtr repo(raw);
        git_oid commit;
        const bool known = base ? !base->isEmpty() && git_oid_fromstr(&commit, base->toLatin1().constData()) == 0
                                : git_reference_name_to_id(&commit, raw, "HEAD") == 0;
        git_commit* rawCommit = nullptr;
        if (!known || git_commit_lookup(&rawCommit, raw, &commit) < 0)
            return; // no commit: no file
        const CommitPtr owner(rawCommit);
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, owner.get()) < 0) {
            problem = lastErrorText(-1);
            return;
        }
        const TreePtr tree(rawTree);
        if (git_tree_walk(tree.get(), GIT_TREEWALK_PRE, collectBlob, &files) < 0)
            problem = lastErrorText(-1);
    });
    reader.join();
    return files;
}

} // namespace

void SubsurfaceRepo::writeFile(const QString& relativePath, const QByteArray& content) const
{
    writeFiles({{relativePath, content}});
}

void SubsurfaceRepo::writeFiles(const std::vector<std::pair<QString, QByteArray>>& files) const
{
    if (files.empty())
        return;
    if (!m_writeBase) {
        auto base = std::make_shared<WriteBase>();
        QString problem;
        base->files = filesOfCommit(m_localDir, m_syncBase, problem);
        if (!problem.isEmpty())
            throw CloneWriteException(
                QStringLiteral("cannot write %1 in the clone: %2").arg(files.front().first, problem));
        m_writeBase = std::move(base);
    }
    struct Planned {
        QByteArray path;
        QByteArray id;
        std::optional<git_oid> expected;
        std::optional<QByteArray> own;
    };
    std::vector<Planned> planned;
    planned.reserve(files.size());
    QByteArray lines;
    for (const auto& [relativePath, content] : files) {
        Planned one{relativePath.toUtf8(), blobId(content), std::nullopt, std::nullopt};
        // What the plan read there (the commit the pull left the branch at,
        // as the working tree then held it), or what this sync wrote since:
        // any other content was put there by hand while the plan ran.
        if (const auto found = m_writeBase->files.constFind(one.path); found != m_writeBase->files.cend())
            one.expected = *found;
        if (const auto written = m_writeBase->written.constFind(one.path); written != m_writeBase->written.cend())
            one.own = *written;
        if (const auto byHand = handEditBeforeWrite(m_localDir, one.path, one.expected, one.own))
            throw HandWorkException(*byHand);
        lines += (lines.isEmpty() ? QByteArray() : QByteArray("\n")) + one.id + ' ' + one.path;
        planned.push_back(std::move(one));
    }
    // Noted before any is written, all in one flush: a write cut short
    // leaves at worst a note of a file that holds something else, which
    // then counts as the diver's (the writer never leaves a part-written
    // file in the working tree).
    if (const auto problem = appendToJournal(m_localDir, lines))
        throw CloneWriteException(
            QStringLiteral("cannot write %1 in the clone: %2").arg(files.front().first, *problem));
    reach(m_checkpoint, "write noted");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Planned& one = planned[i];
        // Looked at again once noted: an edit made while the note was
        // written is named too.
        if (const auto byHand = handEditBeforeWrite(m_localDir, one.path, one.expected, one.own))
            throw HandWorkException(*byHand);
        // The folders reach the disk once for the whole sync, before the
        // stage's index names any file in them.
        writeCloneFile(m_localDir, files[i].first, files[i].second,
                       [this] { reach(m_checkpoint, "write unfinished"); }, &m_writeBase->unflushedFolders);
        m_writeBase->written.insert(one.path, one.id);
        reach(m_checkpoint, "written");
    }
}

} // namespace kb::subsurface
