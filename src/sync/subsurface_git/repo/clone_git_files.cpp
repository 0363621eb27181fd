/*
 * Inspects a clone's ".git" with lstat before it is opened and words the sentence the diver reads
 * when something there is not what it should be. cloneGitFilesProblem checks the folder first,
 * then the files in it, and stops at the first problem; kindOf and whatToDo supply parts of its
 * text. The configuration's path goes to includeProblem last, once it is known to be a regular
 * file or absent.
 */
#include "sync/subsurface_git/repo/clone_git_files.h"

#include "sync/subsurface_git/repo/git_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kb::subsurface {
namespace clone_git_files {
namespace {

// The link case can match only because the caller fills `info` with lstat; stat would describe the
// link's target.
QString kindOf(const struct stat& info)
{
    return S_ISLNK(info.st_mode) ? QStringLiteral("a symbolic link")
        : S_ISFIFO(info.st_mode) ? QStringLiteral("a named pipe")
        : S_ISDIR(info.st_mode)  ? QStringLiteral("a folder")
        : S_ISSOCK(info.st_mode) ? QStringLiteral("a socket")
        : S_ISREG(info.st_mode)  ? QStringLiteral("a file")
                                 : QStringLiteral("a device");
}

/// Moving the clone aside keeps whatever it holds; the next sync then
/// clones the repository into a folder of its own making.
QString whatToDo(const QString& workdir)
{
    return QStringLiteral("Keelbright reads and writes nothing through it. Move the folder %1 aside (anything you "
                          "changed there stays in it), then sync again: the sync clones your Subsurface repository "
                          "afresh")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(workdir).absoluteFilePath())));
}

} // namespace
} // namespace clone_git_files

std::optional<QString> cloneGitFilesProblem(const QString& workdir)
{
    using namespace clone_git_files;
    const QString gitDir = workdir + QStringLiteral("/.git");
    struct stat info { };
    if (::lstat(QFile::encodeName(gitDir).constData(), &info) != 0)
        return std::nullopt; // no clone: nothing of it to read
    // A ".git" that links to a real folder is refused too, since lstat reports the link itself.
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is %2, not a folder; %3.")
            .arg(QDir::toNativeSeparators(gitDir), kindOf(info), whatToDo(workdir));
    for (const char* name : {"config", "index", "HEAD"}) {
        const QString path = gitDir + QLatin1Char('/') + QLatin1String(name);
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            // Only absence is passed over. Any other error, such as a folder that may not be
            // searched, leaves the file unjudged, so it is reported.
            if (errno == ENOENT)
                continue;
            return QStringLiteral("cannot look at %1: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (!S_ISREG(info.st_mode))
            return QStringLiteral("%1 is %2, not a file; %3.")
                .arg(QDir::toNativeSeparators(path), kindOf(info), whatToDo(workdir));
    }
    // What the configuration includes is read with it, through any link.
    if (const auto problem = includeProblem(QFile::encodeName(gitDir + QStringLiteral("/config")).toStdString()))
        return QString::fromStdString(*problem);
    return std::nullopt;
}

} // namespace kb::subsurface
