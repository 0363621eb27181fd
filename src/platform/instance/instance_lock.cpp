#include "platform/instance/instance_lock.h"

#include <QDir>
#include <QLockFile>

#include "data/app_data_paths.h"
#include "platform/local_app_data.h"

namespace kb::platform {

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

InstanceLock::Outcome InstanceLock::tryTake()
{
    m_error.clear();
    if (isHeld())
        return Outcome::taken;
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("cannot create %1").arg(m_folder);
        return Outcome::failed;
    }
    m_lock = std::make_unique<QLockFile>(m_filePath);
    // Never stale by age: an instance may run for weeks. A lock whose process
    // is gone (the file records its id and name) is stale and taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Outcome::taken;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError:
        m_error = QStringLiteral("Keelbright is already running");
        return Outcome::heldByAnother;
    case QLockFile::PermissionError:
        m_error = QStringLiteral("no permission to write %1").arg(m_filePath);
        return Outcome::failed;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    m_error = QStringLiteral("cannot write %1").arg(m_filePath);
    return Outcome::failed;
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
