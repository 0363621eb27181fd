// Writes one planned file into the Subsurface clone, and only inside it: the
// clone's content comes from a remote that anyone with the account can push
// to, so a path or a symbolic link in it must not lead a write out of the
// folder or into the repository's own ".git".
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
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
/// until the new one is complete and on the disk (written first to a
/// "keelbright-writing.*" file in the clone's ".git", then renamed: a full
/// disk or a process ended midway leaves no part-written file in the working
/// tree, and nothing is called written that did not reach the disk). Refuses an absolute path, an empty, "." or
/// ".." segment, a backslash or control character, any ".git" segment, and a
/// symbolic link or non-folder on the way or at the target. Fails with
/// CloneWriteException.
/// `unfinished`, when given, is called once the new content is complete and
/// before it takes the target's name.
void writeCloneFile(const QString& cloneDir, const QString& relativePath, const QByteArray& content,
                    const std::function<void()>& unfinished = {});

/// Writes all of `content` to `fd`, going on after a short write; false with
/// `error` set (an errno value) when the system refuses some of it.
[[nodiscard]] bool writeAllChecked(int fd, const QByteArray& content, int& error);

} // namespace kb::subsurface
