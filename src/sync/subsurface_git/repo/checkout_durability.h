// Checkout durability: what a checkout or reset writes and removes in the
// clone reaches the disk before anything names it (the index, the branch, an
// emptied journal), so a power cut never leaves a clone that calls empty or
// old files its own; and the folders and leftovers a write cut short leaves
// are mended. Internal to the repository layer.
#pragma once

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/git_work.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kb::subsurface::git_work {

/// Removes the empty folders of the working tree (outside ".git"), deepest
/// first: git keeps no folders, and a half-made dive folder would read as an
/// unreadable dive. Symbolic links are not followed.
void removeEmptyFolders(const std::filesystem::path& root);

/// Deletes untracked files (not ignored ones) and the folders left empty,
/// adding each file's path to `removed`. Symbolic links are removed as
/// links, never followed.
void removeUntracked(git_repository* repo, const QString& workdir, std::vector<std::string>& removed);

/// Removes the folders of `paths` (relative to `root`) that are empty, and
/// their parents that are left so, up to `root`: the only folders a write
/// makes, so a write cut short is mended without walking the whole tree.
void removeEmptyFoldersOf(const std::filesystem::path& root, const QList<QByteArray>& paths);

/// Puts the index libgit2 just wrote on the disk. libgit2 renames a new
/// index into place without flushing it (its own fsync setting covers
/// objects, packs and references only), so the next flush of anything on
/// the file system could make the new name durable with no content behind
/// it: each index write is flushed at once, before any other.
void flushIndex(const QString& workdir, const QString& step);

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

/// Notes in the journal that a checkout to `target` (none: to no commit)
/// starts, before it writes anything.
void noteCheckout(const QString& workdir, const std::optional<git_oid>& target, const QString& step,
                  const Checkpoint& checkpoint);

/// A forced checkout that tells `watch` of each file it writes or removes.
git_checkout_options forcedCheckout(CheckoutWatch& watch);

/// Removes what the clone writer left in ".git" when it ended midway.
void removeUnfinishedWrites(const QString& workdir);

/// Resets the branch, index and working tree to `target` (or, for an empty
/// remote, to no commit at all) and drops untracked files, the checkout
/// noted in the journal before it starts.
void resetTo(git_repository* repo, const QString& workdir, const QString& branch, const std::optional<git_oid>& target,
             const Checkpoint& checkpoint);

} // namespace kb::subsurface::git_work
