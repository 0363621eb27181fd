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

/// The lock of one data folder. Whether a lock is live is asked of the
/// operating system (a running instance keeps its lock file flocked), not
/// read from the file: a lock no process holds is taken over whatever it
/// says (empty, garbled, written on another machine) and whatever sits under
/// its name (a folder or anything else is moved aside, a link removed); one
/// held by a live process is not, however old it is.
class InstanceLock {
public:
    static inline const QString kFileName = QStringLiteral("keelbright.lock");

    enum class Outcome {
        taken,
        /// A live process holds the folder.
        heldByAnother,
        /// The lock could not be written (no folder, no permission) or what
        /// holds its name could not be checked; errorText names the cause.
        failed,
    };

    /// For `folder`; takes nothing yet.
    explicit InstanceLock(const QString& folder);
    /// Releases the lock when held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// Creates the folder when missing and tries once to take the lock,
    /// without waiting. Whatever is not a regular file at the lock's name (a
    /// pipe, a socket, a device, a link, a folder) is never opened: it is
    /// cleared while this start guards the folder, and otherwise the take
    /// fails naming what is there.
    [[nodiscard]] Outcome tryTake();
    [[nodiscard]] bool isHeld() const;
    [[nodiscard]] const QString& filePath() const { return m_filePath; }
    /// Why the last tryTake failed; empty after success. A folder that
    /// cannot be written reads "The data folder <folder> cannot be
    /// written: <cause>".
    [[nodiscard]] const QString& errorText() const { return m_error; }

private:
    [[nodiscard]] QString cannotWriteText(const QString& cause) const;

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
