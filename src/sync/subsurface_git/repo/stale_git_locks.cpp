// Locks a git left behind in the clone: removed before a sync only when no
// process holds them (or, where none can be seen, when they are old enough).

#include "sync/subsurface_git/repo/git_lock_holders.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "util/debug_log.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace kb::subsurface {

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
    const QStringList top =
        QDir(gitDir).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::System | QDir::Hidden);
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
        struct stat info { };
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
    if (const auto holders = git_work::gitLockHolders(m_processTable, m_localDir, paths)) {
        for (const Lock& lock : locks) {
            const std::vector<git_work::GitLockHolder>& held = holders->at(lock.path);
            if (!held.empty())
                throw GitException(
                    QStringLiteral("the clone is in use: %1 is held by %2; let it finish or close it, then try again")
                        .arg(lock.path, git_work::holdersText(held)));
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
    const QString what = removed.size() == 1 ? QStringLiteral("Removed a leftover git lock (%1)").arg(names.front())
                                             : QStringLiteral("Removed %1 leftover git locks (%2)")
                                                   .arg(removed.size())
                                                   .arg(names.join(QStringLiteral(", ")));
    // Said plainly: the holder search sees this user's processes on this
    // system only, so a git of someone else's could have lost its lock.
    if (processTableCanTell(m_processTable))
        return what +
            QStringLiteral(" that no process of yours held; git run by another user or in a container can't be seen");
    return what +
        QStringLiteral(" not made in the last %1 minutes; no other process can be seen from here, so its "
                       "age alone decided")
            .arg(kLiveLockAge.count());
}

} // namespace kb::subsurface
