#include "sync/subsurface_git/repo/clone_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <git2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_settings.h"

namespace kb::subsurface {
// Named: in a unity build this file shares its anonymous namespace with
// the repository's own helpers.
namespace clone_bytes {
namespace {

/// True when git reads `name` at this level as `wanted` (its last entry;
/// a bare name reads as "true").
bool holdsOnly(git_config* local, const char* name, const char* wanted)
{
    std::vector<SettingEntry> entries;
    if (settingEntries(local, name, entries) < 0) {
        git_error_clear();
        return false;
    }
    return effectiveValue(entries) == wanted;
}

/// The clone's own configuration file, for a text that names it.
std::string configFileOf(git_repository* repo)
{
    const char* gitDir = git_repository_path(repo);
    return gitDir != nullptr ? std::string(gitDir) + "config" : std::string("the clone's configuration");
}

/// A path that names no file: attributes are looked up nowhere else.
constexpr const char* kNoAttributesFile = "/dev/null";

} // namespace
} // namespace clone_bytes

QString exactBytesAttributes()
{
    // Unset, not merely left out: unset outranks what a lower file sets.
    return QStringLiteral("# Keelbright's working copy holds the repository's bytes exactly.\n"
                          "* -text -crlf -eol -ident -filter -working-tree-encoding\n");
}

namespace clone_bytes {
namespace {


constexpr std::pair<const char*, const char*> kExactSettings[] = {
    {"core.autocrlf", "false"},
    {"core.eol", "lf"},
    {"core.safecrlf", "false"},
    {"core.attributesfile", kNoAttributesFile},
};

/// The attributes file inside ".git/info", reached without following a
/// link and never waiting on a pipe: ".git/info" must be a real folder (or
/// absent), the file a regular one (or absent). Anything else is named with
/// what to do, as a libgit2 error, before libgit2 reads either.
class InfoAttributes {
public:
    explicit InfoAttributes(git_repository* repo)
    {
        const char* gitDir = git_repository_path(repo);
        if (gitDir == nullptr) {
            m_problem = "the repository has no folder";
            return;
        }
        m_info = std::string(gitDir) + "info";
        m_path = m_info + "/attributes";
    }
    InfoAttributes(const InfoAttributes&) = delete;
    InfoAttributes& operator=(const InfoAttributes&) = delete;
    ~InfoAttributes()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }

    /// Opens ".git/info" (making it with `make`) and looks at the file;
    /// false with the problem set when either is not what it must be.
    bool open(bool make)
    {
        if (!m_problem.empty())
            return false;
        struct stat info {};
        if (::lstat(m_info.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return failed(m_info, std::strerror(errno));
            if (!make)
                return true; // no folder, no file: nothing to read
            if (::mkdir(m_info.c_str(), 0755) != 0 && errno != EEXIST)
                return failed(m_info, std::strerror(errno));
        } else if (!S_ISDIR(info.st_mode)) {
            return wrongKind(m_info, info, "a folder", "remove it (git makes it again)");
        }
        m_folder = ::open(m_info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_folder < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // Made a link or a file since the look.
            m_problem = m_info + " is not a folder; remove it (git makes it again)";
            git_error_set_str(GIT_ERROR_OS, m_problem.c_str());
            return false;
        }
        if (m_folder < 0)
            return failed(m_info, std::strerror(errno));
        if (::fstatat(m_folder, "attributes", &info, AT_SYMLINK_NOFOLLOW) == 0) {
            m_exists = true;
            if (!S_ISREG(info.st_mode))
                return wrongKind(m_path, info, "a file", "remove it, then sync again (Keelbright writes it anew)");
        } else if (errno != ENOENT) {
            return failed(m_path, std::strerror(errno));
        }
        return true;
    }

    /// The file's content, when it is there and no larger than `limit`.
    std::optional<QByteArray> read(qint64 limit) const
    {
        if (m_folder < 0 || !m_exists)
            return std::nullopt;
        const int fd = ::openat(m_folder, "attributes", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::optional<QByteArray> content;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
            QByteArray bytes(static_cast<qsizetype>(info.st_size), '\0');
            if (::read(fd, bytes.data(), static_cast<size_t>(bytes.size())) == bytes.size())
                content = bytes;
        }
        ::close(fd);
        return content;
    }

    /// Replaces the file with `content`: a file of its own first, on the
    /// disk, then renamed over the old one (a rename replaces a link, never
    /// follows it).
    bool write(const QByteArray& content)
    {
        if (m_folder < 0)
            return failed(m_info, "is not open");
        const char* temporary = "attributes.keelbright-writing";
        ::unlinkat(m_folder, temporary, 0);
        const int fd = ::openat(m_folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                0644);
        if (fd < 0)
            return failed(m_path, std::strerror(errno));
        const ssize_t written = ::write(fd, content.constData(), static_cast<size_t>(content.size()));
        const bool ok = written == content.size() && ::fsync(fd) == 0;
        const int error = written < 0 ? errno : ENOSPC;
        ::close(fd);
        if (!ok || ::renameat(m_folder, temporary, m_folder, "attributes") != 0) {
            const int reason = ok ? errno : error;
            ::unlinkat(m_folder, temporary, 0);
            return failed(m_path, std::strerror(reason));
        }
        ::fsync(m_folder);
        return true;
    }

    [[nodiscard]] const std::string& problem() const { return m_problem; }

private:
    bool failed(const std::string& path, const std::string& reason)
    {
        m_problem = "cannot use " + path + ": " + reason;
        git_error_set_str(GIT_ERROR_OS, m_problem.c_str());
        return false;
    }
    bool wrongKind(const std::string& path, const struct stat& info, const char* wanted, const char* todo)
    {
        const char* kind = S_ISLNK(info.st_mode) ? "a symbolic link"
            : S_ISFIFO(info.st_mode)             ? "a named pipe"
            : S_ISDIR(info.st_mode)              ? "a folder"
            : S_ISSOCK(info.st_mode)             ? "a socket"
            : S_ISREG(info.st_mode)              ? "a file"
                                                 : "a device";
        m_problem = path + " is " + kind + ", not " + wanted + "; " + todo;
        git_error_set_str(GIT_ERROR_OS, m_problem.c_str());
        return false;
    }

    std::string m_info;
    std::string m_path;
    std::string m_problem;
    int m_folder = -1;
    bool m_exists = false;
};

/// True when the repository's own configuration and attributes already
/// keep its bytes exact; reads only, so nothing is cached from it.
bool alreadyExact(const InfoAttributes& attributes, git_config* local)
{
    for (const auto& [name, wanted] : kExactSettings)
        if (!holdsOnly(local, name, wanted))
            return false;
    const QByteArray wanted = exactBytesAttributes().toUtf8();
    return attributes.read(wanted.size()) == wanted;
}

/// The tracked files whose working copy differs from the index as git sees
/// it under the configuration in force now (a conversion is no difference).
int changedUnderCurrentSettings(const char* workdir, std::set<std::string>& changed)
{
    git_repository* raw = nullptr;
    if (int code = git_repository_open_ext(&raw, workdir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); code < 0)
        return code;
    const RepoPtr repo(raw);
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    git_status_list* rawList = nullptr;
    if (int code = git_status_list_new(&rawList, repo.get(), &options); code < 0)
        return code;
    const StatusListPtr list(rawList);
    for (size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        const git_diff_delta* delta = entry->index_to_workdir;
        if (delta == nullptr || delta->old_file.path == nullptr)
            continue;
        // libgit2 takes a size other than the one the index recorded for a
        // change: a copy written again by an open cut short is no change
        // when its content, read under these settings, is the index's.
        if (entry->status == GIT_STATUS_WT_MODIFIED) {
            git_oid content;
            if (git_repository_hashfile(&content, repo.get(), (std::string(workdir) + delta->old_file.path).c_str(),
                                        GIT_OBJECT_BLOB, delta->old_file.path) == 0 &&
                git_oid_equal(&content, &delta->old_file.id))
                continue;
            git_error_clear();
        }
        changed.insert(delta->old_file.path);
    }
    return 0;
}

/// Writes every tracked file but those in `keep` whose bytes are not the
/// blob the index names again as that blob, byte for byte. The bytes alone
/// decide, whatever the settings: a converted copy may match its index
/// entry's recorded size and date, which would hide it from a checkout.
int rewriteExactly(git_repository* repo, const char* workdir, const std::set<std::string>& keep)
{
    git_index* rawIndex = nullptr;
    if (int code = git_repository_index(&rawIndex, repo); code < 0)
        return code;
    const IndexPtr index(rawIndex);
    const QString root = QString::fromUtf8(workdir);
    // All of them flushed together: a clone of thousands of files is
    // rewritten for the cost of a few flushes, not one (or more) a file.
    CloneFileBatch batch(root.chopped(1));
    for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (git_index_entry_stage(entry) != 0 || keep.contains(entry->path) ||
            (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE))
            continue;
        const QString path = root + QString::fromUtf8(entry->path);
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue; // not a converted copy: the hand-work check names it
        git_oid onDisk;
        if (git_odb_hashfile(&onDisk, QFile::encodeName(path).constData(), GIT_OBJECT_BLOB) < 0) {
            git_error_clear();
            continue;
        }
        if (git_oid_equal(&onDisk, &entry->id))
            continue;
        git_blob* rawBlob = nullptr;
        if (git_blob_lookup(&rawBlob, repo, &entry->id) < 0) {
            git_error_clear();
            continue;
        }
        const BlobPtr blob(rawBlob);
        const auto size = static_cast<qint64>(git_blob_rawsize(blob.get()));
        // Through the clone's own writer: a folder on the way that is a link
        // leads no write out of the clone.
        try {
            batch.add(QString::fromUtf8(entry->path),
                      QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())), size));
        } catch (const CloneWriteException& error) {
            git_error_set_str(GIT_ERROR_OS, error.what());
            return -1;
        }
    }
    try {
        batch.commit();
    } catch (const CloneWriteException& error) {
        git_error_set_str(GIT_ERROR_OS, error.what());
        return -1;
    }
    return 0;
}

/// Records in the index the size and date of every tracked file but those
/// in `keep`, read under the settings now in force (a fresh handle: a
/// repository caches the settings it has read). libgit2 takes a size that
/// differs from the index's record for a change without reading the file,
/// so a file written again, or one whose converted size was recorded, would
/// read as changed.
int recordFiles(const char* workdir, const std::set<std::string>& keep)
{
    git_repository* raw = nullptr;
    if (int code = git_repository_open_ext(&raw, workdir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); code < 0)
        return code;
    const RepoPtr repo(raw);
    git_index* rawIndex = nullptr;
    if (int code = git_repository_index(&rawIndex, repo.get()); code < 0)
        return code;
    const IndexPtr index(rawIndex);
    std::vector<std::string> paths;
    for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (git_index_entry_stage(entry) == 0 && !keep.contains(entry->path) &&
            (entry->mode == GIT_FILEMODE_BLOB || entry->mode == GIT_FILEMODE_BLOB_EXECUTABLE))
            paths.emplace_back(entry->path);
    }
    if (paths.empty())
        return 0;
    for (const std::string& path : paths) {
        const QFileInfo info(QString::fromUtf8(workdir) + QString::fromStdString(path));
        if (info.isSymLink() || !info.isFile())
            continue;
        if (git_index_add_bypath(index.get(), path.c_str()) < 0)
            git_error_clear(); // left as it was: the hand-work check judges it
    }
    if (int code = git_index_write(index.get()); code < 0)
        return code;
    // libgit2 renames the new index into place without flushing it.
    if (const int error = makeFileDurable(QString::fromUtf8(workdir) + QStringLiteral(".git/index"))) {
        git_error_set_str(GIT_ERROR_OS,
                          (std::string("cannot put the index on the disk: ") + std::strerror(error)).c_str());
        return -1;
    }
    return 0;
}

} // namespace
} // namespace clone_bytes

int keepCloneBytesExact(git_repository* repo)
{
    ConfigPtr local;
    if (int code = openLocalConfig(repo, local); code < 0)
        return code;
    // Looked at before anything reads it: libgit2 reads the attributes file
    // through any link, and waits on a pipe there for ever.
    clone_bytes::InfoAttributes attributes(repo);
    if (!attributes.open(false))
        return -1;
    if (clone_bytes::alreadyExact(attributes, local.get()))
        return 0;

    // A clone checked out under conversions (an earlier release's, or one a
    // user's configuration reached) holds converted copies that git saw as
    // unchanged: they are written again as the repository holds them, so
    // they never read as changes. What differed already is left as it is.
    const char* workdir = git_repository_workdir(repo);
    std::set<std::string> changed;
    if (workdir != nullptr) {
        if (int code = clone_bytes::changedUnderCurrentSettings(workdir, changed); code < 0)
            return code;
    }
    // The files first, the settings last: cut short, the next open does it
    // all again (a file already written is unchanged under either).
    if (workdir != nullptr) {
        if (int code = clone_bytes::rewriteExactly(repo, workdir, changed); code < 0)
            return code;
    }
    for (const auto& [name, wanted] : clone_bytes::kExactSettings) {
        if (int code = setSingleSetting(local.get(), name, wanted, clone_bytes::configFileOf(repo)); code < 0)
            return code;
    }
    clone_bytes::InfoAttributes writable(repo);
    if (!writable.open(true) || !writable.write(exactBytesAttributes().toUtf8()))
        return -1;
    if (workdir != nullptr)
        return clone_bytes::recordFiles(workdir, changed);
    return 0;
}

int createCloneKeepingBytes(git_repository** out, const char* path, int bare, void* /*payload*/)
{
    if (int code = git_repository_init(out, path, static_cast<unsigned>(bare)); code < 0)
        return code;
    if (int code = keepCloneBytesExact(*out); code < 0) {
        git_repository_free(*out);
        *out = nullptr;
        return code;
    }
    return 0;
}

} // namespace kb::subsurface
