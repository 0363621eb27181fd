// Writes one planned file into the Subsurface clone, and only inside it: the
// clone's content comes from a remote that anyone with the account can push
// to, so a path or a symbolic link in it must not lead a write out of the
// folder or into the repository's own ".git".
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <vector>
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

namespace kb::subsurface {

/// Puts on the disk what a checkout or a removal did to `paths` (relative
/// to `cloneDir`, forward slashes) before anything that names the result is
/// written: each file still there, and every folder on the way to it (the
/// entries made or removed there). Many paths take one flush of the whole
/// file system instead. Links are never followed. 0, or the errno value of
/// the first flush the system refused.
[[nodiscard]] int makeDurable(const QString& cloneDir, const std::vector<std::string>& paths);

/// Puts the file at `path` (not followed when a link) and its folder on the
/// disk; 0, or an errno value.
[[nodiscard]] int makeFileDurable(const QString& path);

} // namespace kb::subsurface
