// Writes one planned file into the Subsurface clone, and only inside it: the
// clone's content comes from a remote that anyone with the account can push
// to, so a path or a symbolic link in it must not lead a write out of the
// folder or into the repository's own ".git".
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <set>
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
/// before it takes the target's name. With `unflushedFolders`, the folders
/// whose entries the write changed (relative, "" for the clone's own) are
/// added there for the caller to flush once, with makeFoldersDurable, before
/// anything names the file; without, they are flushed here.
void writeCloneFile(const QString& cloneDir, const QString& relativePath, const QByteArray& content,
                    const std::function<void()>& unfinished = {},
                    std::set<std::string>* unflushedFolders = nullptr);

/// Many files written as writeCloneFile writes one, for the cost of a few
/// flushes: each content goes to an unfinished file of its own, all of them
/// reach the disk together, then each takes its target's name, and the
/// folders are flushed once. Files added and never committed are removed.
class CloneFileBatch {
public:
    explicit CloneFileBatch(QString cloneDir);
    ~CloneFileBatch();
    CloneFileBatch(const CloneFileBatch&) = delete;
    CloneFileBatch& operator=(const CloneFileBatch&) = delete;
    /// Checks the path and writes the content beside it (see writeCloneFile).
    void add(const QString& relativePath, const QByteArray& content);
    /// Puts every added file in place, on the disk.
    void commit();
    [[nodiscard]] std::size_t size() const { return m_pending.size(); }

private:
    struct Pending;
    QString m_cloneDir;
    std::vector<std::unique_ptr<Pending>> m_pending;
};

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

/// Puts the entries of `folders` (relative to `cloneDir`, "" for itself) on
/// the disk, each once, the deepest first; many take one flush of the whole
/// file system. 0, or an errno value.
[[nodiscard]] int makeFoldersDurable(const QString& cloneDir, const std::set<std::string>& folders);

/// Puts the file at `path` (not followed when a link) and its folder on the
/// disk; 0, or an errno value.
[[nodiscard]] int makeFileDurable(const QString& path);

} // namespace kb::subsurface
