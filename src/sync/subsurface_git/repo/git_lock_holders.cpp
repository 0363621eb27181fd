/*
 * Finds out from the process table which processes may be behind a clone's lock files.
 * gitLockHolders first asks processTableCanTell whether the table can be relied on, then goes
 * through the numeric folders and matches each process's working folder and open descriptors
 * against the clone and the locks. Both sides are compared as resolved paths. holdersText turns
 * one lock's list into words for a message.
 */
#include "sync/subsurface_git/repo/git_lock_holders.h"

#include "platform/process_descriptors.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace kb::subsurface {
namespace git_work {
namespace {

// readlink cuts a long target short without an error and adds no terminator. A completely filled
// buffer may therefore be a cut path and counts as unreadable.
std::optional<std::string> readProcLink(const std::string& path)
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// The table's links name real paths, so a lock reached through a linked folder would never match
// unresolved. When realpath fails, for example because the lock is already gone, the path is used
// as given.
std::string resolvedPath(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : encoded.toStdString();
}

// The separator is checked so that a sibling does not count: "/d/clone/x" is inside "/d/clone",
// "/d/clone-old" is not.
bool isInsideFolder(const std::string& path, const std::string& folder)
{
    return path == folder ||
        (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

struct ProcDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using ProcDirPtr = std::unique_ptr<DIR, ProcDirCloser>;

/// The numeric entries of a folder: the processes of the table.
std::vector<std::string> numericNames(const std::string& folder)
{
    std::vector<std::string> names;
    const ProcDirPtr dir(::opendir(folder.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

// The process may end between the listing and this read; the name is then empty and the general
// wording stands in.
QString processCommand(const std::string& process)
{
    std::ifstream comm(process + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? QStringLiteral("a process") : QString::fromStdString(name);
}

} // namespace

// No value means that the table cannot answer; a lock with an empty list means that no holder was
// seen. Callers must keep the two apart.
std::optional<std::map<QString, std::vector<GitLockHolder>>>
gitLockHolders(const QString& procRoot, const QString& cloneDir, const QStringList& lockPaths)
{
    if (!processTableCanTell(procRoot))
        return std::nullopt;
    std::map<QString, std::vector<GitLockHolder>> holders;
    std::map<std::string, QString> byRealPath;
    for (const QString& lock : lockPaths) {
        // Creates the entry, so a lock without holders still appears in the result.
        holders[lock];
        byRealPath.emplace(resolvedPath(lock), lock);
    }
    const std::string clone = resolvedPath(cloneDir);
    const std::string root = QFile::encodeName(procRoot).toStdString();
    const std::string own = std::to_string(::getpid());
    for (const std::string& pid : numericNames(root)) {
        const std::string process = root + '/' + pid;
        // This program started from a shell in the clone works there too,
        // and holds nothing by that.
        const std::optional<std::string> cwd = pid == own ? std::nullopt : readProcLink(process + "/cwd");
        if (cwd && isInsideFolder(*cwd, clone)) {
            // std::stoll throws on text that is not a number; numericNames lets only digits
            // through.
            const GitLockHolder holder{std::stoll(pid), processCommand(process), true};
            for (auto& [lock, list] : holders)
                list.push_back(holder);
            // The process is already listed for every lock, so looking at its descriptors too
            // would name it twice.
            continue;
        }
        // A set, because a process can have the same lock open on several descriptors and should
        // be named once. This program's own descriptors are examined too; only its working folder
        // is left out.
        std::set<QString> open;
        for (const std::string& target : platform::descriptorTargets(process).value_or(std::vector<std::string>{})) {
            if (const auto it = byRealPath.find(target); it != byRealPath.end())
                open.insert(it->second);
        }
        for (const QString& lock : open)
            holders[lock].push_back(GitLockHolder{std::stoll(pid), processCommand(process), false});
    }
    return holders;
}

QString holdersText(const std::vector<GitLockHolder>& holders)
{
    QStringList named;
    for (const GitLockHolder& holder : holders)
        named << QStringLiteral("%1 (process %2) %3")
                     .arg(holder.command)
                     .arg(holder.pid)
                     .arg(holder.inClone ? QStringLiteral("working in the clone")
                                         : QStringLiteral("with the lock open"));
    // No holders give an empty text and one gives its own words. Three read "a, b and c", the last
    // being taken off before the others are joined.
    if (named.size() <= 1)
        return named.value(0);
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
} // namespace git_work

// Tests the table on this process itself: if even its own working folder or descriptors cannot be
// read there, finding no holder among the others would prove nothing.
bool processTableCanTell(const QString& procRoot)
{
    const std::string self = QFile::encodeName(procRoot).toStdString() + "/self";
    if (!git_work::readProcLink(self + "/cwd"))
        return false;
    if (!git_work::ProcDirPtr(::opendir((self + "/fd").c_str())))
        return false;
    // "NSpid:" lists this process's id in each process namespace it is in,
    // outermost first: more than one, and the table here is a sandbox's.
    std::ifstream status(self + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("NSpid:", 0) != 0)
            continue;
        // The label "NSpid:" is six characters long, and the ids follow it. "NSpid: 4021" counts
        // one and passes; "NSpid: 4021 7" counts two and does not.
        std::istringstream ids(line.substr(6));
        std::string id;
        int count = 0;
        while (ids >> id)
            ++count;
        return count == 1;
    }
    // Reached when no "NSpid:" line was found or the status file could not be read; the two checks
    // above then decide alone.
    return true;
}

} // namespace kb::subsurface
