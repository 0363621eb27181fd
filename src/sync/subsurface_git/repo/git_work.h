// What the clone's workers share: the library kept initialised while one
// runs, its errors as failures, running a worker on the git pool and carrying
// its result back, and the small readings of a clone every step makes.
// Internal to the repository layer.
#pragma once

#include "platform/git_ssl_certs.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "sync/subsurface_git/repo/own_work.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include <QFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <git2.h>

#include <exception>
#include <mutex>
#include <optional>

namespace kb::subsurface::git_work {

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

/// The library's text for its last error, or "git error" and `code`.
QString lastErrorText(int code);

[[noreturn]] void fail(GitFailure::Kind kind, const QString& message, int code = 0);

/// A library error outside the translated steps: passed on as it is.
void check(int code);

/// A library error of a translated step: "prefix" and the library's text.
void checkStep(int code, const QString& prefix);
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

/// The clone at `path`, opened without searching upwards, its byte-exact
/// configuration in place; fails naming a link or a pipe in ".git".
RepoPtr openRepo(const QString& path);

/// The branch HEAD names, "main" of "refs/heads/main", also while it has no
/// commit yet (a clone of an empty remote).
QString currentBranch(git_repository* repo);

/// The commit HEAD is at; none on an unborn branch.
std::optional<git_oid> headCommit(git_repository* repo);

QString oidText(const git_oid& oid);

/// The commit's first line, or its short id when it has none.
QString commitSubject(git_repository* repo, const git_oid& oid);

/// True when the commit carries the sync's name as author and committer.
bool madeBy(git_repository* repo, const git_oid& oid, const QString& committerName);

/// The clone's status as `show` asks, untracked files listed one by one
/// (ignored ones not).
StatusListPtr statusWithUntracked(git_repository* repo, git_status_show_t show);

/// Every difference between the last commit, the index and the working
/// tree, untracked files one by one (ignored ones not): what the hand-work
/// check judges and, within a sync, all that staging has to take in.
StatusListPtr changesList(git_repository* repo);
using Checkpoint = SubsurfaceRepo::Checkpoint;

inline void reach(const Checkpoint& checkpoint, const char* point)
{
    if (checkpoint)
        checkpoint(point);
}

} // namespace kb::subsurface::git_work
