#include "sync/subsurface_git/repo/clone_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kb::subsurface {
namespace {

[[noreturn]] void refuse(const QString& relativePath, const QString& reason)
{
    throw CloneWriteException(QStringLiteral("cannot write %1 in the clone: %2").arg(relativePath, reason));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString pathProblem(const QString& relativePath)
{
    if (relativePath.isEmpty())
        return QStringLiteral("empty path");
    if (relativePath.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute path");
    for (const QChar c : relativePath) {
        if (c == QLatin1Char('\\'))
            return QStringLiteral("backslash in path");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("control character in path");
    }
    for (const QString& segment : relativePath.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QStringLiteral("path leaves its folder");
        if (segment.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("path inside .git");
    }
    return {};
}

/// Closes the descriptor and removes the unfinished file unless released.
struct PendingFile {
    int fd = -1;
    QByteArray path;
    ~PendingFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
};

} // namespace

bool writeAllChecked(int fd, const QByteArray& content, int& error)
{
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (written == 0) {
            error = ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

void writeCloneFile(const QString& cloneDir, const QString& relativePath, const QByteArray& content,
                    const std::function<void()>& unfinished)
{
    if (const QString problem = pathProblem(relativePath); !problem.isEmpty())
        refuse(relativePath, problem);
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    QString current = cloneDir;
    QStringList made; // folders this write made, outermost first
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        current += QLatin1Char('/') + segments[i];
        const QFileInfo info(current);
        if (info.isSymLink())
            refuse(relativePath, QStringLiteral("%1 is a symbolic link").arg(segments.mid(0, i + 1).join('/')));
        if (info.exists()) {
            if (!info.isDir())
                refuse(relativePath, QStringLiteral("%1 is not a folder").arg(segments.mid(0, i + 1).join('/')));
        } else if (!QDir().mkdir(current)) {
            refuse(relativePath, QStringLiteral("cannot create folder %1").arg(segments.mid(0, i + 1).join('/')));
        } else {
            made << segments.mid(0, i + 1).join('/');
        }
    }
    const QString target = cloneDir + QLatin1Char('/') + relativePath;
    const QFileInfo targetInfo(target);
    if (targetInfo.isSymLink())
        refuse(relativePath, QStringLiteral("the file is a symbolic link"));
    if (targetInfo.exists() && !targetInfo.isFile())
        refuse(relativePath, QStringLiteral("not a regular file"));

    // The new content goes to a file of its own first, and takes the
    // target's name only once every byte is on the disk: a full disk or a
    // process ended midway leaves the old content whole. Inside ".git" where
    // there is one, so that an unfinished file is never seen as a file of
    // the working tree.
    const QFileInfo gitDir(cloneDir + QStringLiteral("/.git"));
    const QString folder = gitDir.isDir() && !gitDir.isSymLink() ? gitDir.filePath() : QFileInfo(target).path();
    PendingFile pending;
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/keelbright-writing.XXXXXX"));
    pending.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (pending.fd < 0)
        refuse(relativePath, errnoText(errno));
    pending.path = pattern;
    int error = 0;
    if (!writeAllChecked(pending.fd, content, error))
        refuse(relativePath, errnoText(error));
    // Handed to the disk and read back in size before it is called written:
    // a buffered write can report success for bytes that never found room.
    struct stat written {};
    if (::fchmod(pending.fd, 0644) != 0 || ::fsync(pending.fd) != 0 || ::fstat(pending.fd, &written) != 0)
        refuse(relativePath, errnoText(errno));
    if (written.st_size != content.size())
        refuse(relativePath, QStringLiteral("only %1 of %2 bytes reached the disk").arg(written.st_size).arg(content.size()));
    const int fd = pending.fd;
    pending.fd = -1;
    if (::close(fd) != 0)
        refuse(relativePath, errnoText(errno));
    if (unfinished)
        unfinished();
    if (::rename(pending.path.constData(), QFile::encodeName(target).constData()) != 0)
        refuse(relativePath, errnoText(errno));
    pending.path.clear();
    // The new name on the disk too, with any folder made for it: a file
    // called written is one the next sync finds after a power cut.
    std::vector<std::string> names{relativePath.toStdString()};
    for (const QString& folder : made)
        names.push_back(folder.toStdString());
    if (const int error = makeDurable(cloneDir, names))
        refuse(relativePath, errnoText(error));
}

} // namespace kb::subsurface

namespace kb::subsurface {
namespace clone_durable {
namespace {

/// Past this many paths one flush of the file system costs less than a
/// flush of each file and folder (a first checkout writes thousands).
constexpr std::size_t kFlushEachUpTo = 256;

/// Flushes what `fd` names; a file system that cannot flush a folder
/// (EINVAL) keeps its entries by itself.
int flushed(int fd)
{
    if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS)
        return 0;
    return errno;
}

/// Flushes the file or folder at `path` when it is there; 0 when it is gone.
int flushPath(const QByteArray& path, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(path.constData(), flags);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : errno;
    struct stat info { };
    int error = 0;
    // Only a file or a folder: a pipe or device the diver made is not ours.
    if (::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        error = flushed(fd);
    ::close(fd);
    return error;
}

} // namespace
} // namespace clone_durable

int makeDurable(const QString& cloneDir, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return 0;
    const QByteArray root = QFile::encodeName(cloneDir);
#ifdef __linux__
    if (paths.size() > clone_durable::kFlushEachUpTo) {
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        const int error = ::syncfs(fd) == 0 ? 0 : errno;
        ::close(fd);
        return error;
    }
#endif
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        if (const int error = clone_durable::flushPath(root + '/' + QByteArray::fromStdString(path), false))
            return error;
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            folders.insert(path.substr(0, slash));
    }
    // The deepest first: a folder's own entry is in its parent.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (const int error = clone_durable::flushPath(root + '/' + QByteArray::fromStdString(*it), true))
            return error;
    }
    return clone_durable::flushPath(root, true);
}

int makeFileDurable(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (const int error = clone_durable::flushPath(encoded, false))
        return error;
    return clone_durable::flushPath(QFile::encodeName(QFileInfo(path).absolutePath()), true);
}

} // namespace kb::subsurface
