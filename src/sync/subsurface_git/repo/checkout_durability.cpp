/*
 * Makes a clone's branch, index and working tree match one commit, or no commit at all, in an
 * order that a power cut can interrupt. resetTo drives the rest: it notes the target in the
 * journal, lets libgit2 write while a CheckoutWatch gathers the touched paths, puts files and
 * index on the disk, drops untracked files, and empties the journal last. The watch is the state
 * shared between resetTo and the progress callback. Most failures leave through fail, check or
 * checkStep, and the journal entry then stays in place.
 */
#include "sync/subsurface_git/repo/checkout_durability.h"

#include "sync/subsurface_git/repo/clone_file_writer.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

namespace kb::subsurface::git_work {

void removeEmptyFolders(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Only the top-level ".git" is left unentered; a folder of that name deeper down is walked
        // like any other.
        if (it->path().filename() == ".git" && it.depth() == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    }
    // A parent's path is a prefix of its child's and so shorter: "a/b/c" (5 characters) comes
    // before "a/b" (3) and "a" (1). Each folder is thus tested after its subfolders had their
    // chance to go. The folders are gathered first so that nothing is removed under the running
    // iterator.
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const std::filesystem::path& folder : folders) {
        if (std::filesystem::is_empty(folder, ec) && !ec)
            std::filesystem::remove(folder, ec);
    }
}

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
        // Listed before the error is looked at, so the caller's list also holds the path whose
        // removal failed.
        removed.push_back(relative.generic_string());
        if (ec)
            fail(GitFailure::Kind::Git,
                 QStringLiteral("cannot remove untracked %1: %2")
                     .arg(QString::fromStdString(relative.string()), QString::fromStdString(ec.message())));
    }
    removeEmptyFolders(root);
}

void removeEmptyFoldersOf(const std::filesystem::path& root, const QList<QByteArray>& paths)
{
    std::set<std::filesystem::path> folders;
    for (const QByteArray& path : paths) {
        // Climbs from the file's folder to the root: "x/y/f.txt" gives "x/y", then "x", then an
        // empty path, which ends the loop. Normalising first turns "x/../../f" into "../f", so a
        // path leading out of the root is refused, as are absolute paths and those in ".git". The
        // set keeps a folder shared by several files once.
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
        struct stat info { };
        // The result of rmdir is ignored on purpose of the rule above: a folder that still holds
        // something simply stays.
        if (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ::rmdir(full.c_str());
    }
}

void flushIndex(const QString& workdir, const QString& step)
{
    if (const int error = makeFileDurable(workdir + QStringLiteral("/.git/index")))
        fail(GitFailure::Kind::Git,
             step + QStringLiteral("cannot put the index on the disk: ") +
                 QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

// Called by libgit2 as the checkout advances, with a null path when there is no file to report.
// With a total of 3, the call that reports 3 flushes all the gathered paths, while libgit2 is
// still inside the checkout. A total of 0 flushes nothing here and leaves that to requireDurable.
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

} // namespace

void noteCheckout(const QString& workdir, const std::optional<git_oid>& target, const QString& step,
                  const Checkpoint& checkpoint)
{
    if (const auto problem = appendToJournal(workdir, checkoutLine(target)))
        fail(GitFailure::Kind::Git, step + *problem);
    reach(checkpoint, "checkout noted");
}

// The options keep the address of `watch`, so it must outlive the checkout, and its checkpoint
// must be set before the first file is reported. The caller may still add strategy flags to the
// returned copy.
git_checkout_options forcedCheckout(CheckoutWatch& watch)
{
    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
    checkout.progress_cb = checkoutFileWritten;
    checkout.progress_payload = &watch;
    return checkout;
}

void removeUnfinishedWrites(const QString& workdir)
{
    const QDir gitDir(workdir + QStringLiteral("/.git"));
    for (const QString& name : gitDir.entryList({QStringLiteral("keelbright-writing.*")}, QDir::Files | QDir::Hidden))
        QFile::remove(gitDir.filePath(name));
}

void resetTo(git_repository* repo, const QString& workdir, const QString& branch, const std::optional<git_oid>& target,
             const Checkpoint& checkpoint)
{
    const QString step = QStringLiteral("reset failed: ");
    // Comes before any lookup or write, so a reset that stops at any later step leaves its target
    // in the journal.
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
        // Runs before the index is cleared, because the entries and their paths belong to it. A
        // removal error is passed over here: once the index is empty the file counts as untracked,
        // and removeUntracked tries it again unless it is ignored.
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
        // A branch that has no reference yet fails the lookup, so there is nothing to delete and
        // the reset goes on.
        if (git_reference_lookup(&rawBranch, repo, name.constData()) == 0) {
            ReferencePtr branchRef(rawBranch);
            check(git_reference_delete(branchRef.get()));
        }
    }
    // After a commit's checkout this mostly reports the error kept from the callback's flush,
    // since flush acts once. On the way to no commit no callback ran, so the removals gathered
    // above are flushed here.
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

} // namespace kb::subsurface::git_work
