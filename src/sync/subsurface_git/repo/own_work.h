// Whose a change in the Subsurface clone is: the sync's own, which its next
// pull may drop and write again, or the diver's, which it must never touch.
//
// Everything the sync writes into the clone is noted first in a journal
// inside ".git" (".git/keelbright-written"): each file it writes (the blob id
// of its content and its path) and each checkout it starts (the commit the
// pull's reset or fast-forward brings the working tree to). The rules that
// take a change for the sync's, each with the exact set of files it covers:
//
// - Journal entry: a file that holds, byte for byte, the content the journal
//   says was last written at its path.
// - Noted checkout: a file that holds what a noted checkout's commit holds at
//   its path, or is absent where that commit has none.
// - Prefix: a file that holds a proper start of a noted checkout's blob (the
//   empty file included), only where that checkout had to write the path:
//   the blob there differs from HEAD's, or HEAD has none. A checkout cut
//   short leaves such a file; a file the checkout never had to write is as
//   the diver left it.
// - Remote's content: a file that already holds what the caller's next step
//   brings anyway (the remote's commit, for the pull).
// - Earlier release: a clone with no journal and no mark of this release was
//   left by a release that kept none; there a change to a file such a sync
//   wrote ("00-Subsurface", a site file, a dive's "Dive-N" or
//   "Divecomputer") is that release's, and so is the unfinished copy its
//   writer (QSaveFile) leaves beside one: the name, "." and six letters.
//
// Anything else in the working tree or the index is the diver's. A commit is
// the sync's when it carries the sync's name as author and committer, which
// an amend, a rebase or a commit by hand never gives it (judged by the pull).
//
// The journal is emptied, never removed, once a pull has brought the clone to
// the remote's commit, and the clone's configuration then carries this
// release's mark: a clone whose journal is gone but that carries the mark is
// this release's, and every change there without a note is the diver's.
#pragma once

#include "sync/subsurface_git/repo/git_failure.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <git2.h>

#include <optional>
#include <vector>

namespace kb::subsurface {

/// Thrown inside a git worker only, caught at its edge and handed back as a
/// value.
struct WorkerFailure {
    GitFailure failure;
};

/// "<workdir>/.git/keelbright-written".
[[nodiscard]] QString journalPath(const QString& workdir);

/// git's id of a blob holding `content`, in hex.
[[nodiscard]] QByteArray blobId(const QByteArray& content);

/// Appends one line to the journal, creating it; on a line cut short by an
/// earlier write that never ended, on a line of its own. The line is on the
/// disk (and, for a journal made now, its name in the folder) before this
/// returns, so the write it announces never reaches the disk first. The
/// reason it failed, or none.
[[nodiscard]] std::optional<QString> appendToJournal(const QString& workdir, const QByteArray& line);
/// Empties the journal (creating it): nothing of the sync's is pending.
[[nodiscard]] std::optional<QString> emptyJournal(const QString& workdir);

struct Journal {
    bool exists = false; ///< false: no journal at all
    QHash<QByteArray, QByteArray> written; ///< path → blob id (hex) of the content last written there
    std::vector<git_oid> checkouts; ///< commits a checkout was started to (zero: to no commit)
    [[nodiscard]] bool pending() const { return !written.isEmpty() || !checkouts.empty(); }
};

/// The journal's line for a checkout started to `target` (none: to no commit).
[[nodiscard]] QByteArray checkoutLine(const std::optional<git_oid>& target);

/// Reads the journal. Only whole lines count: one cut short by a process
/// that ended mid-write is a note of a write that never began. Throws
/// WorkerFailure naming the journal when it is no regular file or larger
/// than any sync writes, with what to do: replace it with an empty file
/// (removing it would make the clone look like an earlier release's).
[[nodiscard]] Journal readJournal(const QString& workdir);

/// True when the clone's own configuration carries this release's mark.
[[nodiscard]] bool carriesThisReleasesMark(git_repository* repo);
/// Sets the mark where it is missing; 0, or a libgit2 error code.
int markAsThisReleases(git_repository* repo);

/// The working file of a change judged the sync's, as it was when judged.
struct JudgedFile {
    bool read = false; ///< false: taken for an earlier release's by its name alone
    bool present = false;
    git_oid id{}; ///< the blob id of its bytes, when present
};

/// What the clone holds beyond the remote's commit.
struct CloneWork {
    QStringList commits; ///< subjects of commits no sync made, newest first
    QList<QByteArray> paths; ///< changed, staged, removed or new files no sync wrote, as git names them
    /// Files a sync wrote or checked out and never committed, as git names them.
    QHash<QByteArray, JudgedFile> own;
    [[nodiscard]] bool byHand() const { return !commits.isEmpty() || !paths.isEmpty(); }
};

/// Whether the missing journal of a clone may mean an earlier release's.
enum class JournalGone {
    /// Never (a hand commit is on the branch, or the judge is staging).
    HandWork,
    /// When the clone carries no mark of this release.
    EarlierReleaseUnlessMarked,
};

/// Sorts every difference between the last commit, the index and the
/// working tree that `list` holds (a status with untracked files one by one)
/// into the sync's (CloneWork::own) and the diver's (CloneWork::paths).
/// `reached` are commits whose content the caller's next step brings anyway
/// (the remote's, for the pull).
void findChanges(git_repository* repo, const QString& workdir, git_status_list* list, CloneWork& work,
                 const Journal& journal, const std::vector<git_oid>& reached, JournalGone journalGone);

/// What `workdir`/`path` holds now, judged before the sync replaces it: none
/// when it holds what the sync may replace (`expected`: the blob id the
/// plan read there, none for no file; or `ownWrite`, what this sync wrote
/// there last), otherwise the hand-work text naming it. Anything but a
/// regular file is left to the writer, which refuses it in its own words.
[[nodiscard]] std::optional<QString> handEditBeforeWrite(const QString& workdir, const QByteArray& path,
                                                         const std::optional<git_oid>& expected,
                                                         const std::optional<QByteArray>& ownWrite);

/// A file's path as git prints it with core.quotePath on.
[[nodiscard]] QString quotedPath(const QByteArray& path);

/// Tells the diver what the clone holds that the sync did not make, and
/// where, and what lasts: work left in the clone never reaches Subsurface,
/// and a change there to what this log writes is written over by the next
/// sync.
[[nodiscard]] QString handWorkText(const QString& workdir, const CloneWork& work);

/// What puts the journal's bytes on the disk (fdatasync). A test replaces it
/// to see each call, and gets the one it replaced.
using JournalDataSync = int (*)(int fd);
JournalDataSync replaceJournalDataSync(JournalDataSync sync);

} // namespace kb::subsurface
