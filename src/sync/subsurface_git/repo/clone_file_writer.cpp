#include "sync/subsurface_git/repo/clone_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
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

namespace {

/// The checks of a write, the folders made on the way, and the unfinished
/// file holding the new content (flushed when `flush`); what is left is to
/// give it the target's name.
struct PreparedWrite {
    QString target;
    QStringList made; ///< folders this write made, outermost first
    PendingFile pending;
};

void prepareWrite(PreparedWrite& write, const QString& cloneDir, const QString& relativePath,
                  const QByteArray& content, bool flush)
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
        } else {
            write.made << segments.mid(0, i + 1).join('/');
        }
    }
    write.target = cloneDir + QLatin1Char('/') + relativePath;
    const QFileInfo targetInfo(write.target);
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
    const QString folder = gitDir.isDir() && !gitDir.isSymLink() ? gitDir.filePath() : QFileInfo(write.target).path();
    PendingFile& pending = write.pending;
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
    if (::fchmod(pending.fd, 0644) != 0 || (flush && ::fsync(pending.fd) != 0) || ::fstat(pending.fd, &written) != 0)
        refuse(relativePath, errnoText(errno));
    if (written.st_size != content.size())
        refuse(relativePath, QStringLiteral("only %1 of %2 bytes reached the disk").arg(written.st_size).arg(content.size()));
    const int fd = pending.fd;
    pending.fd = -1;
    if (::close(fd) != 0)
        refuse(relativePath, errnoText(errno));
}

/// Gives the unfinished file the target's name, and notes the folders
/// whose entries changed: the target's, and the parent of each it made.
void placeWrite(PreparedWrite& write, const QString& relativePath, std::set<std::string>& folders)
{
    if (::rename(write.pending.path.constData(), QFile::encodeName(write.target).constData()) != 0)
        refuse(relativePath, errnoText(errno));
    write.pending.path.clear();
    const auto parentOf = [](const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? std::string() : path.left(slash).toStdString();
    };
    folders.insert(parentOf(relativePath));
    for (const QString& made : write.made)
        folders.insert(parentOf(made));
}

} // namespace

void writeCloneFile(const QString& cloneDir, const QString& relativePath, const QByteArray& content,
                    const std::function<void()>& unfinished, std::set<std::string>* unflushedFolders)
{
    PreparedWrite write;
    prepareWrite(write, cloneDir, relativePath, content, true);
    if (unfinished)
        unfinished();
    std::set<std::string> folders;
    placeWrite(write, relativePath, unflushedFolders ? *unflushedFolders : folders);
    // The new name on the disk too, with any folder made for it: a file
    // called written is one the next sync finds after a power cut. A caller
    // that flushes the folders itself before anything names the file does
    // so once for all its writes.
    if (!unflushedFolders) {
        if (const int error = makeFoldersDurable(cloneDir, folders))
            refuse(relativePath, errnoText(error));
    }
}

struct CloneFileBatch::Pending {
    QString relativePath;
    PreparedWrite write;
};

CloneFileBatch::CloneFileBatch(QString cloneDir)
    : m_cloneDir(std::move(cloneDir))
{
}

CloneFileBatch::~CloneFileBatch() = default;

void CloneFileBatch::add(const QString& relativePath, const QByteArray& content)
{
    auto pending = std::make_unique<Pending>();
    pending->relativePath = relativePath;
    prepareWrite(pending->write, m_cloneDir, relativePath, content, false);
    m_pending.push_back(std::move(pending));
}

void CloneFileBatch::commit()
{
    if (m_pending.empty())
        return;
    // Every new content on the disk at once, before any takes its name.
    std::vector<std::string> unfinished;
    for (const auto& pending : m_pending)
        unfinished.push_back(QDir(m_cloneDir).relativeFilePath(QFile::decodeName(pending->write.pending.path)).toStdString());
    if (const int error = makeDurable(m_cloneDir, unfinished))
        refuse(m_pending.front()->relativePath, errnoText(error));
    std::set<std::string> folders;
    for (const auto& pending : m_pending)
        placeWrite(pending->write, pending->relativePath, folders);
    const QString first = m_pending.front()->relativePath;
    m_pending.clear();
    if (const int error = makeFoldersDurable(m_cloneDir, folders))
        refuse(first, errnoText(error));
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

#ifdef __linux__
/// One flush of the whole file system `root` is on.
int flushFileSystem(const QByteArray& root)
{
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}
#endif

} // namespace
} // namespace clone_durable

int makeDurable(const QString& cloneDir, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return 0;
    const QByteArray root = QFile::encodeName(cloneDir);
#ifdef __linux__
    if (paths.size() > clone_durable::kFlushEachUpTo)
        return clone_durable::flushFileSystem(root);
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

int makeFoldersDurable(const QString& cloneDir, const std::set<std::string>& folders)
{
    if (folders.empty())
        return 0;
    const QByteArray root = QFile::encodeName(cloneDir);
#ifdef __linux__
    if (folders.size() > clone_durable::kFlushEachUpTo)
        return clone_durable::flushFileSystem(root);
#endif
    // The deepest first, each once.
    std::vector<std::string> ordered(folders.begin(), folders.end());
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') + !a.empty() > std::count(b.begin(), b.end(), '/') + !b.empty();
    });
    for (const std::string& folder : ordered) {
        const QByteArray path = folder.empty() ? root : root + '/' + QByteArray::fromStdString(folder);
        if (const int error = clone_durable::flushPath(path, true))
            return error;
    }
    return 0;
}

int makeFileDurable(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (const int error = clone_durable::flushPath(encoded, false))
        return error;
    return clone_durable::flushPath(QFile::encodeName(QFileInfo(path).absolutePath()), true);
}

} // namespace kb::subsurface
