/*
 * Turns negative libgit2 codes into WorkerFailure exceptions and answers small questions about a
 * clone, such as its branch, head commit and status. Codes pass through check or checkStep to
 * fail, which throws, so the lines after a check can count on the call having worked. The guarded
 * template in the header catches the exception and keeps the library initialised meanwhile.
 */
#include "sync/subsurface_git/repo/git_work.h"

#include "sync/subsurface_git/repo/clone_bytes.h"
#include "sync/subsurface_git/repo/clone_git_files.h"

#include <QByteArray>
#include <QLatin1String>

namespace kb::subsurface::git_work {

QString lastErrorText(int code)
{
    const git_error* error = git_error_last();
    // libgit2 keeps its last error per thread, so this must run on the failing call's thread,
    // before another library call replaces the text. With no text, code -3 gives "git error -3".
    if (error && error->message && *error->message)
        return withoutCredentials(QString::fromUtf8(error->message));
    return QStringLiteral("git error %1").arg(code);
}

void fail(GitFailure::Kind kind, const QString& message, int code)
{
    throw WorkerFailure{GitFailure{kind, message, code}};
}

void check(int code)
{
    if (code < 0)
        fail(GitFailure::Kind::Library, lastErrorText(code), code);
}

void checkStep(int code, const QString& prefix)
{
    if (code < 0)
        fail(GitFailure::Kind::Git, prefix + lastErrorText(code), code);
}

RepoPtr openRepo(const QString& path)
{
    // Before the library reads anything: it follows a link there and waits
    // on a pipe.
    if (const auto problem = cloneGitFilesProblem(path))
        fail(GitFailure::Kind::Git, *problem);
    git_repository* raw = nullptr;
    const int code = git_repository_open_ext(&raw, path.toUtf8().constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    // Owned before any check, so a throw from the configuration step below still closes the
    // repository.
    RepoPtr repo(raw);
    checkStep(code, QStringLiteral("cannot open repository at %1: ").arg(path));
    // A clone made before its configuration turned conversions off gets it
    // here, before anything reads or checks out a file.
    checkStep(keepCloneBytesExact(repo.get()), QStringLiteral("cannot configure the clone at %1: ").arg(path));
    return repo;
}

QString currentBranch(git_repository* repo)
{
    git_reference* raw = nullptr;
    // Looks up HEAD itself without following it: git_repository_head would fail where the branch
    // has no commit yet.
    const int code = git_reference_lookup(&raw, repo, "HEAD");
    ReferencePtr head(raw);
    check(code);
    // A detached HEAD holds a commit id directly and has no symbolic target to read.
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
        fail(GitFailure::Kind::Git, QStringLiteral("HEAD is not on a branch"));
    const QString target = QString::fromUtf8(git_reference_symbolic_target(head.get()));
    const QString prefix = QStringLiteral("refs/heads/");
    if (!target.startsWith(prefix))
        fail(GitFailure::Kind::Git, QStringLiteral("HEAD names no local branch: %1").arg(target));
    // Only the prefix goes, so "refs/heads/logs/2020" gives "logs/2020".
    return target.mid(prefix.size());
}

std::optional<git_oid> headCommit(git_repository* repo)
{
    git_oid oid;
    const int code = git_reference_name_to_id(&oid, repo, "HEAD");
    // A HEAD whose branch has no commit is an ordinary state here; other errors still throw.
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

QString commitSubject(git_repository* repo, const git_oid& oid)
{
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, &oid));
    CommitPtr commit(raw);
    const char* summary = git_commit_summary(commit.get());
    // The fallback is the first 12 hex digits of the id.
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
    // Both names must match: amending one of the sync's commits under another name keeps the
    // author but changes the committer, so it no longer counts.
    return author && committer && ours(author->name) && ours(committer->name);
}

StatusListPtr statusWithUntracked(git_repository* repo, git_status_show_t show)
{
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = show;
    // Without the recursion a new folder would be one entry, and findChanges, which accepts only
    // regular files as the sync's, would report it as hand work.
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    git_status_list* raw = nullptr;
    check(git_status_list_new(&raw, repo, &options));
    return StatusListPtr(raw);
}

StatusListPtr changesList(git_repository* repo) { return statusWithUntracked(repo, GIT_STATUS_SHOW_INDEX_AND_WORKDIR); }

} // namespace kb::subsurface::git_work
