// Who holds a git lock in a clone: the kernel's process table (Linux /proc).
// A git commit releases its index lock's file before it opens the editor, or
// keeps the file without keeping it open, so the folder a process works in
// is what tells most often. Internal to the repository layer.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <map>
#include <optional>
#include <vector>

namespace kb::subsurface::git_work {

struct GitLockHolder {
    qint64 pid = 0;
    QString command; ///< the process's name as the kernel gives it ("git", "vim")
    bool inClone = false; ///< working in the clone; otherwise it has the lock file open
};

/// For each of `lockPaths` (files inside the clone `cloneDir`), the processes
/// holding it; a lock nobody holds has an empty list. None when the table
/// cannot tell. Processes whose entries this one may not read (another
/// user's) are passed over.
std::optional<std::map<QString, std::vector<GitLockHolder>>>
gitLockHolders(const QString& procRoot, const QString& cloneDir, const QStringList& lockPaths);

/// "git (process 4321) working in the clone", "sleep (process 4330) with the
/// lock open", several joined with ", " and " and ": what the diver can look
/// for in a process list.
QString holdersText(const std::vector<GitLockHolder>& holders);

} // namespace kb::subsurface::git_work
