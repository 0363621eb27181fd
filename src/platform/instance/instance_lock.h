// One running instance per data folder: a lock file in the folder, held from
// start-up until the process ends. Two instances on one folder would both
// move it, rotate the debug log, open both databases and sync one clone.
#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

class QLockFile;

namespace kb::platform {

/// Thrown when another process holds the data folder.
class AlreadyRunningError : public std::runtime_error {
public:
    AlreadyRunningError()
        : std::runtime_error("Keelbright is already running")
    {
    }
};

/// The lock of one data folder. A lock left by a process that has ended
/// (a crash, a kill) is stale and taken over; one held by a live process on
/// this machine is not, however old it is.
class InstanceLock {
public:
    static inline const QString kFileName = QStringLiteral("keelbright.lock");

    enum class Outcome {
        taken,
        /// A live process holds the folder.
        heldByAnother,
        /// The lock file could not be written (no folder, no permission).
        failed,
    };

    /// For `folder`; takes nothing yet.
    explicit InstanceLock(const QString& folder);
    /// Releases the lock when held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// Creates the folder when missing and tries once to take the lock,
    /// without waiting.
    [[nodiscard]] Outcome tryTake();
    [[nodiscard]] bool isHeld() const;
    [[nodiscard]] const QString& filePath() const { return m_filePath; }
    /// Why the last tryTake failed; empty after success.
    [[nodiscard]] const QString& errorText() const { return m_error; }

private:
    QString m_folder;
    QString m_filePath;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
};

/// Locks this process's data folder (LOCALAPPDATA joined with the maker and
/// application folders, supplied from the XDG data home on Linux) before
/// anything in it is touched. Throws AlreadyRunningError when another
/// instance holds it, and std::runtime_error when the lock cannot be written.
[[nodiscard]] std::unique_ptr<InstanceLock> lockDataFolder();

} // namespace kb::platform
