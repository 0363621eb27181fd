#include "sync/subsurface_git/repo/clone_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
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
}

} // namespace kb::subsurface
