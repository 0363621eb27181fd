#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "sync/subsurface_git/repo/checkout_durability.h"
#include "sync/subsurface_git/repo/clone_bytes.h"
#include "sync/subsurface_git/repo/clone_damage.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/clone_git_files.h"
#include "sync/subsurface_git/repo/clone_set_aside.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_work.h"
#include "sync/subsurface_git/repo/network_step.h"
#include "sync/subsurface_git/repo/object_batch.h"
#include "sync/subsurface_git/repo/own_work.h"
#include "util/debug_log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kb::subsurface {
namespace {

using namespace git_work;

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
            fail(GitFailure::Kind::Git,
                 QStringLiteral("clone failed: cannot put the configuration on the disk: ") +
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

/// Fetches "origin" through the step's relay.
void fetchOrigin(git_repository* repo, const QString& email, const QString& password,
                 const std::shared_ptr<GitNetworkWait>& wait)
{
    CredentialPayload credentials = payloadFor(email, password);
    // Declared before the remote: the relay outlives every connection.
    NetworkStep step(wait, credentials);
    git_remote* raw = nullptr;
    const int code = git_remote_lookup(&raw, repo, "origin");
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

/// The commit the remote-tracking branch of `branch` is at; none, with
/// `remoteEmpty` set, when the remote has no commit at all.
std::optional<git_oid> upstreamCommit(git_repository* repo, const QString& branch, bool& remoteEmpty)
{
    git_oid oid;
    const QByteArray tracking = (QStringLiteral("refs/remotes/origin/") + branch).toUtf8();
    const int code = git_reference_name_to_id(&oid, repo, tracking.constData());
    if (code == GIT_ENOTFOUND && !hasRemoteBranches(repo)) {
        // The remote has no commit at all: nothing to bring in. Our first
        // push will create its branch.
        remoteEmpty = true;
        return std::nullopt;
    }
    checkStep(code, QStringLiteral("no remote-tracking branch for %1: ").arg(branch));
    return oid;
}

/// The sync's pull once fetched (LocalCommits::DropOwn): stops at the
/// diver's work, else leaves an unmoved clone as it is or resets it to
/// `upstream`.
PullOutcome dropOwnWork(git_repository* repo, const QString& path, const QString& branch,
                        const std::optional<git_oid>& upstream, const QString& committerName,
                        const Checkpoint& checkpoint, PullOutcome outcome)
{
    // Everything in the clone that no sync made stays as it is, and the
    // sync stops before touching anything: it is the diver's to push or
    // undo.
    const std::vector<git_oid> ahead = localOnlyCommits(repo, branch, upstream);
    CloneWork work;
    for (const git_oid& oid : ahead) {
        if (!madeBy(repo, oid, committerName))
            work.commits << commitSubject(repo, oid);
    }
    const Journal journal = readJournal(path);
    // What the reset brings anyway is never lost by it: a file that
    // already holds the remote's content, or is gone where the remote
    // has none.
    std::vector<git_oid> reached;
    if (upstream)
        reached.push_back(*upstream);
    const StatusListPtr changes = changesList(repo);
    // With no journal, the files a sync writes count as an earlier
    // release's only while no hand commit is on the branch.
    findChanges(repo, path, changes.get(), work, journal, reached,
                work.commits.isEmpty() ? JournalGone::EarlierReleaseUnlessMarked : JournalGone::HandWork);
    if (work.byHand())
        fail(GitFailure::Kind::HandWork, handWorkText(path, work));
    const std::optional<git_oid> before = headCommit(repo);
    const bool same = before.has_value() == upstream.has_value() && (!before || git_oid_equal(&*before, &*upstream));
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
        checkStep(markAsThisReleases(repo), QStringLiteral("pull failed: "));
        outcome.upToDate = true;
        outcome.head = before ? oidText(*before) : QString();
        return outcome;
    }
    resetTo(repo, path, branch, upstream, checkpoint);
    // The journal is there first: a clone marked without one would take
    // an earlier release's leftovers for the diver's.
    checkStep(markAsThisReleases(repo), QStringLiteral("pull failed: "));
    outcome.droppedOwnCommits = int(ahead.size());
    outcome.upToDate = same;
    outcome.fastForwarded = !same && ahead.empty();
    outcome.head = upstream ? oidText(*upstream) : QString();
    return outcome;
}

/// Moves `branch` to `upstream`, the files first, noted before, then the
/// branch: a checkout cut short leaves the branch where its files still
/// mostly are, and what it wrote is known for the sync's own.
void fastForward(git_repository* repo, const QString& path, const QString& branch, const git_oid& upstream,
                 const Checkpoint& checkpoint)
{
    const QString prefix = QStringLiteral("fast-forward failed: ");
    const QByteArray refName = (QStringLiteral("refs/heads/") + branch).toUtf8();
    noteCheckout(path, upstream, prefix, checkpoint);
    {
        git_object* rawTarget = nullptr;
        check(git_object_lookup(&rawTarget, repo, &upstream, GIT_OBJECT_COMMIT));
        ObjectPtr target(rawTarget);
        CheckoutWatch watch;
        watch.checkpoint = &checkpoint;
        watch.workdir = path;
        git_checkout_options checkout = forcedCheckout(watch);
        checkStep(git_checkout_tree(repo, target.get(), &checkout), prefix);
        flushIndex(path, prefix);
        // On the disk before the branch names them.
        watch.requireDurable(prefix);
    }
    reach(checkpoint, "checked out");
    git_reference* rawRef = nullptr;
    const int code = git_reference_create(&rawRef, repo, refName.constData(), &upstream, 1, "pull: fast-forward");
    ReferencePtr ref(rawRef);
    checkStep(code, prefix);
    checkStep(git_repository_set_head(repo, refName.constData()), prefix);
}

PullOutcome pullWorker(const QString& path, const QString& email, const QString& password,
                       SubsurfaceRepo::LocalCommits localCommits, const QString& committerName,
                       const std::shared_ptr<GitNetworkWait>& wait, const Checkpoint& checkpoint)
{
    RepoPtr repo = openRepo(path);
    fetchOrigin(repo.get(), email, password, wait);
    reach(checkpoint, "fetched");

    PullOutcome outcome;
    const QString branch = currentBranch(repo.get());
    const std::optional<git_oid> upstream = upstreamCommit(repo.get(), branch, outcome.remoteEmpty);
    if (localCommits == SubsurfaceRepo::LocalCommits::DropOwn)
        return dropOwnWork(repo.get(), path, branch, upstream, committerName, checkpoint, outcome);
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
        fastForward(repo.get(), path, branch, *upstream, checkpoint);
        outcome.fastForwarded = true;
        return outcome;
    }
    fail(GitFailure::Kind::PullConflict,
         QStringLiteral("remote diverged from local; analysis=") + analysisText(analysis));
}

/// Brings into `index` each working file that `list` (see changesList) finds
/// different from it, path by path: a file there is added, one gone is
/// removed, and nothing else of the working tree is read. With `judged`, a
/// file whose bytes are not those the hand-work check judged the sync's
/// changed since; it is named, and the index is left unwritten.
void stageListed(git_index* index, const QString& workdir, git_status_list* list, const CloneWork* judged)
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
        checkStep(
            parent ? git_reference_create_matching(&rawRef, repo.get(), branch.constData(), &commitId, 1,
                                                   git_commit_id(parent.get()), logLine.constData())
                   : git_reference_create(&rawRef, repo.get(), branch.constData(), &commitId, 0, logLine.constData()),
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

bool isControl(QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; }

} // namespace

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

bool SubsurfaceRepo::isAlreadyCloned() const { return QFileInfo(m_localDir + QStringLiteral("/.git")).isDir(); }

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
    std::shared_ptr<GitNetworkWait> wait =
        m_networkWatch ? m_networkWatch->begin() : std::make_shared<GitNetworkWait>();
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

QCoro::Task<void> SubsurfaceRepo::stageAll()
{
    std::set<std::string> folders = m_writeBase ? m_writeBase->unflushedFolders : std::set<std::string>();
    auto work = [path = m_localDir, withinSync = m_syncBase.has_value(), checkpoint = m_checkpoint,
                 folders = std::move(folders)] {
        // The written files' names on the disk before the index names them.
        if (const int error = makeFoldersDurable(path, folders))
            fail(GitFailure::Kind::Git,
                 QStringLiteral("stageAll failed: cannot put the written files on the disk: ") +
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
                 checkpoint = m_checkpoint] { return commitWorker(path, message, name, email, base, checkpoint); };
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
        if (git_repository_open_ext(&raw, QFile::encodeName(dir).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
            0) {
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
        writeCloneFile(
            m_localDir, files[i].first, files[i].second, [this] { reach(m_checkpoint, "write unfinished"); },
            &m_writeBase->unflushedFolders);
        m_writeBase->written.insert(one.path, one.id);
        reach(m_checkpoint, "written");
    }
}

} // namespace kb::subsurface
