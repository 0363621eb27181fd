/*
 * Does the disk work of the data-folder move with POSIX calls and std::filesystem, keeping no
 * state between calls. Entries are looked up with lstat, and copy() recurses through folders and
 * hands plain files to copyRegularFile(). Failures leave as filesystem_error with the native code,
 * which the free functions at the end interpret so that AppDataMigration can choose between
 * retrying, copying and giving up.
 */
#include "data/app_data_file_ops.h"

#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kb {
namespace {

using Fd = util::UniqueFd;

// The error number is an argument so that errno is read before building the exception can change
// it.
[[noreturn]] void fail(const char* what, const fs::path& p1, int error)
{
    throw fs::filesystem_error(what, p1, std::error_code(error, std::system_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& p1, const fs::path& p2, int error)
{
    throw fs::filesystem_error(what, p1, p2, std::error_code(error, std::system_category()));
}

// A new name is only durable once its folder is flushed too.
void syncFolderBestEffort(const fs::path& folder)
{
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        (void)::fsync(dir.get());
}

fs::path parentOf(const fs::path& path)
{
    // A bare name such as "a.db" has an empty parent, which open() would reject; "." names the
    // same folder.
    const auto parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void copyRegularFile(const fs::path& from, const fs::path& to)
{
    // O_NONBLOCK so a FIFO cannot hang the start; it changes nothing for a file.
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        fail("cannot open for copying", from, errno);
    // Asks the open descriptor, so the type checked belongs to the very file read below, whatever
    // happens to the name.
    struct stat st { };
    if (::fstat(in.get(), &st) != 0)
        fail("cannot read file status", from, errno);
    if (!S_ISREG(st.st_mode))
        fail("cannot copy a special file", from, ENOTSUP);

    // O_EXCL fails with EEXIST rather than overwrite. The umask still filters the mode: 0666 under
    // umask 022 becomes 0644. A later error leaves a partial file for the caller to remove.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0)
        fail("cannot create copy", from, to, errno);

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read for copying", from, errno);
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        // write() may take fewer bytes than asked: with got = 1000 and a first put of 400, the
        // next call starts at offset 400 with 600 left.
        while (done < got) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                fail("cannot write copy", from, to, errno);
            }
            done += put;
        }
    }
    // Delayed write errors must surface here or at the close, because moveByCopying() deletes the
    // originals once the copies are in place.
    if (::fsync(out.get()) != 0)
        fail("cannot flush copy", from, to, errno);
    if (const int error = out.closeNow(); error != 0)
        fail("cannot close copy", from, to, error);
}

} // namespace

bool LocalAppDataFileOps::exists(const fs::path& path) const
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    // ENOTDIR means a parent in the path is no folder, so nothing can be there. Other errors
    // throw, since false would pass off an unreadable entry as absent.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    fail("cannot look up", path, errno);
}

std::optional<fs::path> LocalAppDataFileOps::linkTarget(const fs::path& path) const
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        fail("cannot look up", path, errno);
    }
    if (!S_ISLNK(st.st_mode))
        return std::nullopt;
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    if (ec)
        throw fs::filesystem_error("cannot read link", path, ec);
    return target;
}

void LocalAppDataFileOps::createFolders(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        throw fs::filesystem_error("cannot create folder", path, ec);
}

void LocalAppDataFileOps::rename(const fs::path& from, const fs::path& to)
{
    // Plain rename() would silently replace an entry already at `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        syncFolderBestEffort(parentOf(to));
        return;
    }
    // Saved now because exists() below may overwrite errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // A file system without no-replace renames: look first. Nothing else
        // writes these names while the move runs at start-up.
        if (exists(to))
            fail("cannot rename", from, to, EEXIST);
        if (::rename(from.c_str(), to.c_str()) == 0) {
            syncFolderBestEffort(parentOf(to));
            return;
        }
        // The plain rename's own error now counts, so a cross-device failure still leads to the
        // copying fallback.
        error = errno;
    }
    fail("cannot rename", from, to, error);
}

void LocalAppDataFileOps::copy(const fs::path& from, const fs::path& to)
{
    struct stat st { };
    if (::lstat(from.c_str(), &st) != 0)
        fail("cannot look up", from, errno);

    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = fs::read_symlink(from, ec);
        if (ec)
            throw fs::filesystem_error("cannot read link", from, ec);
        fs::create_symlink(target, to, ec);
        if (ec)
            throw fs::filesystem_error("cannot create link", from, to, ec);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        createFolders(to);
        std::error_code ec;
        // A failed increment(ec) turns the iterator into end, so only ec tells a broken listing
        // from a finished one. Links are recreated, not entered, so they cannot make the recursion
        // circle.
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            copy(it->path(), to / it->path().filename());
        if (ec)
            throw fs::filesystem_error("cannot list folder", from, ec);
        syncFolderBestEffort(to);
        return;
    }
    copyRegularFile(from, to);
}

void LocalAppDataFileOps::remove(const fs::path& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        // Absence counts as success, so moveByCopying() can clear a leftover temporary name
        // without looking first.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        fail("cannot look up", path, errno);
    }
    // A link to a folder is no folder to lstat, so it goes to unlink() and its target stays.
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec)
            throw fs::filesystem_error("cannot delete folder", path, ec);
        return;
    }
    if (::unlink(path.c_str()) != 0)
        fail("cannot delete", path, errno);
}

bool isDifferentDriveError(const std::error_code& code)
{
#ifdef _WIN32
    constexpr int kErrorNotSameDevice = 17;
    // The category matters because numbers overlap: 17 is EEXIST on Linux.
    return code.category() == std::system_category() && code.value() == kErrorNotSameDevice;
#else
    return code == std::errc::cross_device_link;
#endif
}

bool isAlreadyExistsError(const std::error_code& code)
{
#ifdef _WIN32
    constexpr int kErrorFileExists = 80;
    constexpr int kErrorAlreadyExists = 183;
    if (code.category() == std::system_category() &&
        (code.value() == kErrorFileExists || code.value() == kErrorAlreadyExists))
        return true;
#endif
    // Compares by meaning, so it also matches generic codes such as the one conflict() builds.
    return code == std::errc::file_exists;
}

std::optional<int> osErrorNumber(const std::error_code& code)
{
    // Zero means success, and other categories number their errors in their own way.
    if (code.value() != 0 && (code.category() == std::system_category() || code.category() == std::generic_category()))
        return code.value();
    return std::nullopt;
}

} // namespace kb
