#include "sync/subsurface_git/repo/clone_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <git2.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync/subsurface_git/repo/git_handles.h"

namespace kb::subsurface {
// Named: in a unity build this file shares its anonymous namespace with
// the repository's own helpers.
namespace clone_bytes {
namespace {


/// The text `name` holds at this level, or none when it is not set there.
std::optional<std::string> localValue(git_config* local, const char* name)
{
    git_buf value = GIT_BUF_INIT;
    if (git_config_get_string_buf(&value, local, name) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::string text(value.ptr, value.size);
    git_buf_dispose(&value);
    return text;
}

int setWhereDifferent(git_config* local, const char* name, const char* wanted)
{
    if (localValue(local, name) == wanted)
        return 0;
    return git_config_set_string(local, name, wanted);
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

QString attributesPath(git_repository* repo)
{
    const char* gitDir = git_repository_path(repo);
    return gitDir != nullptr ? QString::fromUtf8(gitDir) + QStringLiteral("info/attributes") : QString();
}

/// True when the repository's own configuration and attributes already
/// keep its bytes exact; reads only, so nothing is cached from it.
bool alreadyExact(git_repository* repo, git_config* local)
{
    for (const auto& [name, wanted] : kExactSettings)
        if (localValue(local, name) != wanted)
            return false;
    const QByteArray wanted = exactBytesAttributes().toUtf8();
    QFile current(attributesPath(repo));
    return current.open(QIODevice::ReadOnly) && current.size() == wanted.size() && current.readAll() == wanted;
}

int writeAttributes(git_repository* repo)
{
    const QString path = attributesPath(repo);
    if (path.isEmpty()) {
        git_error_set_str(GIT_ERROR_OS, "the repository has no folder");
        return -1;
    }
    const QByteArray wanted = exactBytesAttributes().toUtf8();
    QSaveFile file(path);
    const bool written = QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
        file.write(wanted) == wanted.size() && file.flush() && file.commit();
    if (!written) {
        const std::string message = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        git_error_set_str(GIT_ERROR_OS, message.c_str());
        return -1;
    }
    return 0;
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
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(static_cast<const char*>(git_blob_rawcontent(blob.get())), size) != size || !file.flush() ||
            !file.commit()) {
            const std::string message = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
            git_error_set_str(GIT_ERROR_OS, message.c_str());
            return -1;
        }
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
    return git_index_write(index.get());
}

} // namespace
} // namespace clone_bytes

int keepCloneBytesExact(git_repository* repo)
{
    git_config* raw = nullptr;
    if (int code = git_repository_config(&raw, repo); code < 0)
        return code;
    const ConfigPtr config(raw);
    git_config* rawLocal = nullptr;
    if (int code = git_config_open_level(&rawLocal, config.get(), GIT_CONFIG_LEVEL_LOCAL); code < 0)
        return code;
    const ConfigPtr local(rawLocal);
    if (clone_bytes::alreadyExact(repo, local.get()))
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
        if (int code = clone_bytes::setWhereDifferent(local.get(), name, wanted); code < 0)
            return code;
    }
    if (int code = clone_bytes::writeAttributes(repo); code < 0)
        return code;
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
