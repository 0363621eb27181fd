// Writes one planned file into the Subsurface clone, and only inside it: the
// clone's content comes from a remote that anyone with the account can push
// to, so a path or a symbolic link in it must not lead a write out of the
// folder or into the repository's own ".git".
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace kb::subsurface {

class CloneWriteException : public std::runtime_error {
public:
    explicit CloneWriteException(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

/// Replaces the whole content of `cloneDir`/`relativePath` (forward slashes)
/// with `content`, creating missing folders; the old content stays whole
/// until the new one is complete. Refuses an absolute path, an empty, "." or
/// ".." segment, a backslash or control character, any ".git" segment, and a
/// symbolic link or non-folder on the way or at the target. Fails with
/// CloneWriteException.
void writeCloneFile(const QString& cloneDir, const QString& relativePath, const QByteArray& content);

} // namespace kb::subsurface
