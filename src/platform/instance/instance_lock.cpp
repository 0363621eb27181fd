#include "platform/instance/instance_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <chrono>

#include "data/app_data_paths.h"
#include "platform/local_app_data.h"
#include "util/debug_log.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/unique_fd.h"
#endif

namespace kb::platform {

namespace {

/// A name beside the lock for something that is not a lock file, so nothing
/// the diver put there is lost.
QString asideName(const QString& path)
{
    const QString base = path + QStringLiteral(".moved-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

#ifdef Q_OS_UNIX

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

/// Every start on one folder judges and takes its lock while it holds an
/// flock on the folder itself. A lock file found then was made by a start
/// that had finished taking it (its flock included) or by one that died, so
/// a lock file nobody holds is one nobody will ever hold: taking it over
/// cannot race a start that is between creating the file and locking it.
class FolderGuard {
public:
    explicit FolderGuard(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (!m_fd.valid())
            return;
        // Taking a lock is quick: a start that waits this long for another
        // one's judgement goes on without the guard rather than hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return; // a folder that cannot be flocked (some network shares)
            if (std::chrono::steady_clock::now() > deadline) {
                util::debugLog("InstanceLock: the data folder stayed guarded by another start; going on without it");
                return;
            }
            QThread::msleep(10);
        }
        m_held = true;
    }

    /// Whether this start holds the folder: only then may it clear what it
    /// finds at the lock's name.
    [[nodiscard]] bool held() const { return m_held; }

private:
    util::UniqueFd m_fd;
    bool m_held = false;
};

/// What sits at the lock's path when Qt could not create it there.
enum class Verdict { held, cleared, unreadable, unwritable };

/// What a file of this kind is called in a message.
QString kindName(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

/// Clears what is not a regular file at the lock's path (`mode` from its
/// lstat): no instance ever holds its lock through one.
Verdict clearNonFile(const QString& path, mode_t mode, QString& why)
{
    const QByteArray native = QFile::encodeName(path);
    if (S_ISLNK(mode)) {
        // Qt makes its lock with O_EXCL, which never follows a link: no
        // instance holds a lock through one.
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return why = errnoText(errno), Verdict::unwritable;
        util::debugLog(("InstanceLock: removed the link " + path).toStdString());
        return Verdict::cleared;
    }
    // A folder, a pipe, a socket or a device: never a lock.
    if (S_ISDIR(mode) && ::rmdir(native.constData()) == 0)
        return Verdict::cleared;
    const QString aside = asideName(path);
    if (::rename(native.constData(), QFile::encodeName(aside).constData()) != 0)
        return why = errnoText(errno), Verdict::unwritable;
    util::debugLog(("InstanceLock: moved " + path + " aside to " + aside).toStdString());
    return Verdict::cleared;
}

/// Asks the operating system, not the lock file's text, whether any process
/// still holds the lock at `path`; clears it away when none does.
Verdict judgeAndClear(const QString& path, QString& why)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat link {};
    if (::lstat(native.constData(), &link) != 0)
        return errno == ENOENT ? Verdict::cleared : (why = errnoText(errno), Verdict::unreadable);
    if (!S_ISREG(link.st_mode))
        return clearNonFile(path, link.st_mode, why);
    const util::UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT ? Verdict::cleared : (why = errnoText(errno), Verdict::unreadable);
    // A running instance keeps its lock file flocked for its whole life
    // (QLockFile does), whatever the file says and wherever it was written.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Verdict::held : (why = errnoText(errno), Verdict::unreadable);
    struct stat opened {};
    struct stat now {};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(native.constData(), &now) == 0 && opened.st_dev == now.st_dev &&
        opened.st_ino == now.st_ino) {
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return why = errnoText(errno), Verdict::unwritable;
        util::debugLog(("InstanceLock: took over " + path + ", which no process held").toStdString());
    }
    return Verdict::cleared;
}

#endif

} // namespace

InstanceLock::InstanceLock(const QString& folder)
    : m_folder(folder)
    , m_filePath(QDir(folder).filePath(kFileName))
{
}

InstanceLock::~InstanceLock()
{
    if (m_lock && m_lock->isLocked())
        m_lock->unlock();
}

QString InstanceLock::cannotWriteText(const QString& cause) const
{
    return QStringLiteral("The data folder %1 cannot be written: %2").arg(QDir::toNativeSeparators(m_folder), cause);
}

InstanceLock::Outcome InstanceLock::tryTake()
{
    m_error.clear();
    if (isHeld())
        return Outcome::taken;
    if (!QDir().mkpath(m_folder)) {
        m_error = cannotWriteText(QStringLiteral("it cannot be created"));
        return Outcome::failed;
    }
#ifdef Q_OS_UNIX
    const FolderGuard guard(m_folder);
    // Qt's lock reads the file at its name before this judgement runs: a
    // pipe there would block it for good, a link to a device feed it for
    // ever. What is not a regular file is looked at first, without opening
    // it, and cleared only while this start holds the folder.
    {
        struct stat found {};
        if (::lstat(QFile::encodeName(m_filePath).constData(), &found) == 0 && !S_ISREG(found.st_mode)) {
            if (!guard.held()) {
                // Another start may be judging the folder (or it cannot be
                // guarded at all): clearing now could remove its lock.
                m_error = QStringLiteral("The lock file %1 is %2, not a lock file, and could not be cleared "
                                         "safely; remove it and start again")
                              .arg(m_filePath, kindName(found.st_mode));
                return Outcome::failed;
            }
            QString why;
            if (clearNonFile(m_filePath, found.st_mode, why) != Verdict::cleared) {
                m_error = cannotWriteText(QStringLiteral("the lock file %1 is %2 and cannot be cleared: %3")
                                              .arg(m_filePath, kindName(found.st_mode), why));
                return Outcome::failed;
            }
        }
    }
#endif
    m_lock = std::make_unique<QLockFile>(m_filePath);
    // Never stale by age: an instance may run for weeks. A lock whose process
    // is gone (the file records its id and name) is stale and taken over.
    m_lock->setStaleLockTime(0);
    const auto heldByAnother = [this] {
        m_error = QStringLiteral("Keelbright is already running");
        return Outcome::heldByAnother;
    };
    // The second round follows a lock judged to be held by no process; every
    // way through it returns.
    for (int round = 0;; ++round) {
        if (m_lock->tryLock(0))
            return Outcome::taken;
        switch (m_lock->error()) {
        case QLockFile::LockFailedError:
            break;
        case QLockFile::PermissionError:
            m_error = cannotWriteText(QStringLiteral("permission denied"));
            return Outcome::failed;
        case QLockFile::NoError:
        case QLockFile::UnknownError:
            m_error = cannotWriteText(QStringLiteral("the lock file %1 cannot be made").arg(m_filePath));
            return Outcome::failed;
        }
        if (round == 1)
            return heldByAnother();
#ifdef Q_OS_UNIX
        // Qt took over only a lock it could read that names a process of
        // this machine that is gone. An empty or garbled file, one written
        // on another machine or under another machine id, a folder or a
        // link there would refuse every start for good.
        QString why;
        switch (judgeAndClear(m_filePath, why)) {
        case Verdict::held:
            return heldByAnother();
        case Verdict::unreadable:
            m_error = QStringLiteral("The lock file %1 cannot be checked: %2").arg(m_filePath, why);
            return Outcome::failed;
        case Verdict::unwritable:
            m_error = cannotWriteText(why);
            return Outcome::failed;
        case Verdict::cleared:
            break;
        }
#else
        // On Windows a held lock file cannot be deleted: a delete that
        // succeeds shows that no process held it.
        const QFileInfo info(m_filePath);
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().rename(m_filePath, asideName(m_filePath)))
                return heldByAnother();
        } else if (!QFile::remove(m_filePath)) {
            return heldByAnother();
        }
#endif
    }
}

bool InstanceLock::isHeld() const { return m_lock && m_lock->isLocked(); }

std::unique_ptr<InstanceLock> lockDataFolder()
{
    supplyLocalAppData();
    const AppDataLocation location = appDataLocationFor(processEnvironment());
    auto lock = std::make_unique<InstanceLock>(QString::fromStdString(location.folder.string()));
    switch (lock->tryTake()) {
    case InstanceLock::Outcome::taken:
        return lock;
    case InstanceLock::Outcome::heldByAnother:
        throw AlreadyRunningError();
    case InstanceLock::Outcome::failed:
        break;
    }
    throw std::runtime_error(lock->errorText().toStdString());
}

} // namespace kb::platform
