// One local clone of a diver's Subsurface Cloud repository and the git
// operations the sync and the one-time import need on it: clone once, pull by
// fast-forward only (or, for the sync, drop our own unpushed work first, and
// stop at any work of the diver's),
// stage everything, commit, push. Everything talks libgit2 over HTTPS with
// the account's e-mail and password.
//
// Each operation runs on a worker thread of its own that opens the clone from
// its folder, does its work, releases every git object it made and ends; only
// texts cross to it and back, so the UI thread never blocks on the network or
// the disk. Failures arrive as the GitException family (git_exception.h); a
// library error outside the translated steps arrives as GitLibraryError.
//
// TLS verification is always on and relies on the certificate locations set
// once at start-up. libgit2 1.5 has no network time-out of its own: every
// network step goes through a loopback relay (git_stall_proxy.h) that gives
// it up after a time without an answer, or when the diver cancels it through
// the network watch, and the step then fails with GitNoAnswerException.
#pragma once

#include "sync/subsurface_git/repo/git_exception.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/repo/git_network_wait.h"
#include "sync/subsurface_git/subsurface_credentials.h"

#include <QByteArray>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kb::subsurface {

/// What a pull found and did.
struct PullOutcome {
    bool upToDate = false; ///< nothing changed locally
    bool fastForwarded = false; ///< the branch moved to the remote's commit
    bool remoteEmpty = false; ///< the remote has no branch yet (counts as up to date)
    int droppedOwnCommits = 0; ///< our never-pushed commits reset away (LocalCommits::DropOwn)
    QString head; ///< the commit the branch is at after a LocalCommits::DropOwn pull; empty for none
};

/// True when the kernel's process table at `procRoot` ("/proc") shows every
/// process that could hold a git lock in a clone: it is there, this
/// process's own entry reads, and this process is not in a process namespace
/// of its own (a sandbox, which sees only its own processes).
[[nodiscard]] bool processTableCanTell(const QString& procRoot);

class SubsurfaceRepo {
public:
    /// What a pull does with local commits the remote lacks.
    enum class LocalCommits {
        /// Keep them: a branch that is only ahead stays so, a diverged one fails
        /// with PullConflictException.
        Keep,
        /// The sync's pull. Work in the clone that no sync made (a commit
        /// never on the remote that is not ours by author and committer name,
        /// or a changed, staged, removed or new file that holds neither what
        /// writeFile wrote there nor what a checkout the sync started, cut
        /// short or not, brought there, nor what the remote's commit holds)
        /// fails with HandWorkException naming it and the clone, before
        /// anything is touched. A clone with no journal of the sync's work
        /// (an earlier release's, which kept none) and no hand commit takes
        /// changes to the files a sync writes for that release's. Otherwise, when the clone is at
        /// the remote's commit with nothing of ours pending, nothing changes;
        /// else the branch, index and working tree are reset to the remote's
        /// commit and our untracked files dropped: the next plan writes our
        /// dives again on top of whatever the remote holds now (moved on,
        /// force-pushed back or rewritten). Commits that were on the remote
        /// once and are gone from it were dropped by its owner. A later
        /// stageAll() or commit() on this object then refuses work done by
        /// hand since.
        DropOwn,
    };

    SubsurfaceRepo(QString localDir, QString remoteUrl, QString committerName, QString committerEmail,
                   std::shared_ptr<SubsurfaceCredentialsSource> credentials);
    // The operations are virtual so that a test can act between them (move
    // the remote just before a push, for one).
    virtual ~SubsurfaceRepo() = default;
    SubsurfaceRepo(const SubsurfaceRepo&) = delete;
    SubsurfaceRepo& operator=(const SubsurfaceRepo&) = delete;
    SubsurfaceRepo(SubsurfaceRepo&&) = default;
    SubsurfaceRepo& operator=(SubsurfaceRepo&&) = default;

    /// Why `email` cannot name the clone folder and the remote repository
    /// (empty, ".", "..", a slash, a backslash or a control character), or
    /// none when it can.
    [[nodiscard]] static std::optional<QString> emailProblem(const QString& email);
    /// "https://", `host`, "/git/" and the e-mail percent-encoded as one path
    /// segment, keeping "+" and "@". Throws std::invalid_argument for an
    /// e-mail that emailProblem refuses or an empty host.
    [[nodiscard]] static QString urlForEmail(const QString& email, const QString& host);

    [[nodiscard]] const QString& localDir() const { return m_localDir; }
    [[nodiscard]] const QString& remoteUrl() const { return m_remoteUrl; }
    [[nodiscard]] const QString& committerName() const { return m_committerName; }
    [[nodiscard]] const QString& committerEmail() const { return m_committerEmail; }

    /// The watch the network steps report to, and through which the diver
    /// can cancel them; without one each step still ends after the default
    /// time without an answer.
    void setNetworkWatch(GitNetworkWatch* watch) { m_networkWatch = watch; }

    /// True when `localDir`/.git exists.
    [[nodiscard]] bool isAlreadyCloned() const;

    /// Clones `remoteUrl` into `localDir` (created with its parents) unless a
    /// clone is there already, in which case nothing is read or fetched. The
    /// clone is made beside the folder and moved into it once complete, so a
    /// failed one leaves the folder as empty as it found it and one cut short
    /// (the process ended) is removed and made again by the next call.
    virtual QCoro::Task<void> ensureCloned();
    /// Fetches "origin" and brings the current branch to its remote-tracking
    /// branch by fast-forward. An empty remote counts as up to date.
    virtual QCoro::Task<PullOutcome> pull(LocalCommits localCommits = LocalCommits::Keep);
    /// Stages every new, changed and removed file of the working tree
    /// (ignored ones not), reading the tree once and then only the files that
    /// differ from the index. After a LocalCommits::DropOwn pull, a file
    /// changed by hand since (one that writeFile did not write as it is now),
    /// also while this runs, fails with HandWorkException and nothing is
    /// staged.
    virtual QCoro::Task<void> stageAll();
    /// Commits the index on the current branch, author and committer ours;
    /// gives the new commit's id (40 lower-case hex digits), or none when the
    /// staged tree equals the last commit's. After a LocalCommits::DropOwn
    /// pull, a branch that moved since (a commit by hand) fails with
    /// HandWorkException and nothing is committed.
    virtual QCoro::Task<std::optional<QString>> commit(QString message);
    /// Pushes the current branch to the same branch of "origin", never forced.
    virtual QCoro::Task<void> push();
    /// Writes one file inside the clone (see writeCloneFile), synchronously,
    /// noting it first in a journal inside ".git" so that the sync's pull
    /// knows the file for the sync's own. Fails with CloneWriteException,
    /// also when the journal cannot be written (it is then named). A file
    /// that holds neither what the commit the sync's pull left the branch at
    /// holds there (the current commit's, outside a sync; no file where it
    /// has none) nor what this object wrote there last was changed by hand
    /// since the plan read it: nothing is written, and HandWorkException
    /// names it.
    void writeFile(const QString& relativePath, const QByteArray& content) const;
    /// Writes several files as writeFile writes one, noting them all in the
    /// journal with one flush; each is checked for hand work before the
    /// note and again before it is written. The folders the writes changed
    /// reach the disk once, with the next stageAll.
    void writeFiles(const std::vector<std::pair<QString, QByteArray>>& files) const;
    /// Where nobody can be seen, how long a git lock file is taken to belong
    /// to a git that may still run: a git run by hand seldom holds a lock
    /// this long (a commit waiting on its editor is the longest), and a
    /// crash's leftover blocks the syncs for no longer than this.
    static constexpr std::chrono::minutes kLiveLockAge{10};
    /// Removes the lock files a git write cut short leaves in the clone
    /// (".git/index.lock", "HEAD.lock", "packed-refs.lock", any "*.lock"
    /// under ".git/refs" and ".git/logs"), each one named in the debug log;
    /// gives their paths. The process table decides first: a lock some
    /// process holds (has it open, or works in the clone: its current folder
    /// is inside it, as every git run there has, and the editor a `git
    /// commit` opens) stays whatever its age, so nothing is removed and
    /// GitException names the lock and its holder; a lock nobody holds is a
    /// leftover and goes at once. Where the table cannot tell, a lock dated
    /// within kLiveLockAge of now (either side) stays, named with the time
    /// after which a sync removes it; an older one, or one dated further
    /// ahead (left while the clock was ahead, centuries ahead included), is
    /// a leftover. Only for a caller that knows none of its own git work runs
    /// on the clone: the instance lock and the sync's own per-clone exclusion.
    QStringList removeStaleLocks() const;
    /// What removeStaleLocks did with `removed` (its result), in a line for
    /// the diver, or none when it removed nothing: "Removed a leftover git
    /// lock (.git/index.lock) that no process of yours held; …", saying that
    /// a git of another user or in a container cannot be seen, or, where no
    /// other process can be seen at all, that its age decided.
    [[nodiscard]] std::optional<QString> staleLocksNote(const QStringList& removed) const;
    /// Called on the worker at named points of the steps that write the
    /// clone, so that a test can end the process right there as a crash
    /// would: "fetched", "checkout noted" (the checkout's commit is in the
    /// journal, nothing written yet), "checkout file" (after each file a
    /// checkout writes), "checked out" (files and index done, untracked
    /// files not yet dropped), "write noted", "write unfinished" (the new
    /// content complete but not yet in place), "written", "changes judged"
    /// (stageAll has found every change the sync's own, nothing staged
    /// yet), "staged", "commit tree written", "committed", "push packing"
    /// (building the pack), "push sending" (as the pack goes out) and "push
    /// accepted" (the remote's branch moved, the remote-tracking branch here
    /// not yet).
    using Checkpoint = std::function<void(const char* point)>;
    void setCheckpoint(Checkpoint checkpoint) { m_checkpoint = std::move(checkpoint); }
    /// What the sync's pull did to a clone it could not read, in a line for
    /// the diver: where it set the clone aside (and whether the clone made
    /// afresh in its place is there) and the work of the diver's it holds
    /// there; a copy set aside by an earlier sync, named by every sync while
    /// it is there; an index rebuilt. None when there is nothing of the kind.
    [[nodiscard]] const std::optional<QString>& setAsideNote() const { return m_setAsideNote; }
    /// Where removeStaleLocks reads the kernel's process table ("/proc");
    /// a folder that holds none makes it judge by age alone.
    void setProcessTable(const QString& procRoot) { m_processTable = procRoot; }

private:
    QCoro::Task<SubsurfaceCredentials> readCredentialsOrThrow();
    /// One pull on a worker: its outcome, or its failure.
    QCoro::Task<void> pullOnce(SubsurfaceCredentials credentials, LocalCommits localCommits, PullOutcome& outcome,
                               std::optional<GitFailure>& failure);
    /// Moves the unreadable clone aside, clones afresh in its place and says
    /// so (with the diver's work left there) in setAsideNote.
    QCoro::Task<void> setAsideAndCloneAgain(QString damage);
    /// The copies set aside before ("<clone>.unreadable-*"), oldest first.
    [[nodiscard]] QStringList keptCopies() const;
    /// Names them in setAsideNote, judging first the work of one that was
    /// never compared with a fresh clone (the sync that set it aside ended).
    QCoro::Task<void> noteKeptCopies();

    /// Where a clone is made before it is moved into `localDir`.
    [[nodiscard]] QString unfinishedClonePath() const;
    /// A network step's wait, watched by the network watch when there is one.
    [[nodiscard]] std::shared_ptr<GitNetworkWait> beginNetworkStep() const;
    void endNetworkStep(const std::shared_ptr<GitNetworkWait>& wait) const;

    QString m_localDir;
    QString m_remoteUrl;
    QString m_committerName;
    QString m_committerEmail;
    std::shared_ptr<SubsurfaceCredentialsSource> m_credentials;
    QPointer<GitNetworkWatch> m_networkWatch;
    QString m_processTable = QStringLiteral("/proc");
    Checkpoint m_checkpoint;
    /// The commit the sync's pull left the branch at, then its own commit's
    /// (empty: no commit); none before a LocalCommits::DropOwn pull.
    std::optional<QString> m_syncBase;
    std::optional<QString> m_setAsideNote;
    bool m_setAsideNow = false; ///< this object set a clone aside
    /// What writeFile compares a file with before it replaces it: opened at
    /// the first write after a pull or a commit.
    struct WriteBase;
    mutable std::shared_ptr<WriteBase> m_writeBase;
};

} // namespace kb::subsurface
