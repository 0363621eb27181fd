#include "sync/subsurface_git/repo/clone_damage.h"

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/clone_git_files.h"
#include "sync/subsurface_git/repo/git_work.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>

#include <sys/stat.h>

#include <cstdio>

namespace kb::subsurface::git_work {

namespace {

/// Reads every blob of `tree`, depth first; the first failure's text, or none.
std::optional<QString> unreadableIn(git_repository* repo, const git_tree* tree)
{
    for (size_t i = 0, n = git_tree_entrycount(tree); i < n; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const git_object_t type = git_tree_entry_type(entry);
        if (type == GIT_OBJECT_TREE) {
            git_tree* raw = nullptr;
            if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0)
                return lastErrorText(-1);
            const TreePtr sub(raw);
            if (auto problem = unreadableIn(repo, sub.get()))
                return problem;
        } else if (type == GIT_OBJECT_BLOB) {
            git_blob* raw = nullptr;
            if (git_blob_lookup(&raw, repo, git_tree_entry_id(entry)) < 0)
                return lastErrorText(-1);
            git_blob_free(raw);
        }
    }
    return std::nullopt;
}

/// True when `bytes` are an index as git writes it: "DIRC", a version git
/// knows and the SHA-1 of everything before it at its end. A damaged
/// index (cut short, overwritten) fails the checksum.
bool indexGitWrote(const QByteArray& bytes)
{
    constexpr int kHash = 20;
    if (bytes.size() < 12 + kHash || !bytes.startsWith("DIRC"))
        return false;
    const quint32 version = (quint32(uchar(bytes[4])) << 24) | (quint32(uchar(bytes[5])) << 16) |
        (quint32(uchar(bytes[6])) << 8) | quint32(uchar(bytes[7]));
    if (version < 2 || version > 4)
        return false;
    const QByteArray body = bytes.left(bytes.size() - kHash);
    return QCryptographicHash::hash(body, QCryptographicHash::Sha1) == bytes.right(kHash);
}

/// The clone's index, unreadable to libgit2: named when git wrote it (the
/// diver's git, with a feature libgit2 lacks), else rebuilt from the last
/// commit, the unreadable one kept beside it. The working files are not
/// touched: the pull then judges each of them as it always does.
CloneVerdict mendIndex(git_repository* repo, const QString& path, const QString& why)
{
    const QString indexPath = path + QStringLiteral("/.git/index");
    QFile file(indexPath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(256 << 20) : QByteArray();
    file.close();
    if (indexGitWrote(bytes)) {
        const bool split =
            !QDir(path + QStringLiteral("/.git")).entryList({QStringLiteral("sharedindex.*")}, QDir::Files).isEmpty();
        return {CloneVerdict::Kind::IndexNamed,
                QStringLiteral("the index of the clone %1 (.git/index) is in a form git writes and Keelbright "
                               "cannot read (%2)%3; nothing was changed there")
                    .arg(QDir::toNativeSeparators(path), why,
                         split ? QStringLiteral(": it is a split index; run \u201Cgit update-index "
                                                "--no-split-index\u201D in that folder (and set core.splitIndex "
                                                "to false), then sync again")
                               : QStringLiteral(": run \u201Cgit update-index --index-version 2\u201D in that "
                                                "folder, then sync again"))};
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString kept = indexPath + QStringLiteral(".unreadable-") + stamp;
    if (::rename(QFile::encodeName(indexPath).constData(), QFile::encodeName(kept).constData()) != 0)
        return {CloneVerdict::Kind::Damaged, why};
    std::optional<git_oid> head;
    try {
        head = headCommit(repo);
    } catch (const WorkerFailure&) {
        return {CloneVerdict::Kind::Damaged, why};
    }
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo) < 0)
        return {CloneVerdict::Kind::Damaged, why};
    const IndexPtr index(rawIndex);
    if (git_index_read(index.get(), 1) < 0)
        return {CloneVerdict::Kind::Damaged, why};
    if (head) {
        git_commit* rawCommit = nullptr;
        git_tree* rawTree = nullptr;
        if (git_commit_lookup(&rawCommit, repo, &*head) < 0)
            return {CloneVerdict::Kind::Damaged, why};
        const CommitPtr commit(rawCommit);
        if (git_commit_tree(&rawTree, commit.get()) < 0)
            return {CloneVerdict::Kind::Damaged, why};
        const TreePtr tree(rawTree);
        if (git_index_read_tree(index.get(), tree.get()) < 0)
            return {CloneVerdict::Kind::Damaged, why};
    } else {
        git_index_clear(index.get());
    }
    if (git_index_write(index.get()) < 0)
        return {CloneVerdict::Kind::Damaged, why};
    if (makeFileDurable(indexPath) != 0)
        return {CloneVerdict::Kind::Damaged, why};
    return {CloneVerdict::Kind::IndexRebuilt,
            QStringLiteral("The index of the clone %1 (.git/index) could not be read (%2); it was rebuilt from the "
                           "last commit, and the unreadable one kept as %3")
                .arg(QDir::toNativeSeparators(path), why, QDir::toNativeSeparators(kept))};
}

} // namespace

CloneVerdict examineClone(const QString& path)
{
    using Kind = CloneVerdict::Kind;
    if (cloneGitFilesProblem(path))
        return {};
    git_repository* rawRepo = nullptr;
    if (git_repository_open_ext(&rawRepo, QFile::encodeName(path).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
        0) {
        const git_error* error = git_error_last();
        if (error && error->klass == GIT_ERROR_CONFIG)
            return {};
        return {Kind::Damaged, lastErrorText(-1)};
    }
    const RepoPtr repo(rawRepo);
    {
        git_config* rawConfig = nullptr;
        if (git_repository_config(&rawConfig, repo.get()) < 0)
            return {};
        git_config_free(rawConfig);
    }
    // References first: a rebuilt index needs a last commit that reads.
    git_reference* rawHead = nullptr;
    int code = git_repository_head(&rawHead, repo.get());
    const ReferencePtr head(rawHead);
    if (code < 0 && code != GIT_EUNBORNBRANCH && code != GIT_ENOTFOUND)
        return {Kind::Damaged, QStringLiteral("HEAD: ") + lastErrorText(code)};
    git_revwalk* rawWalk = nullptr;
    check(git_revwalk_new(&rawWalk, repo.get()));
    const RevwalkPtr walk(rawWalk);
    git_reference_iterator* rawIterator = nullptr;
    if (git_reference_iterator_new(&rawIterator, repo.get()) < 0)
        return {Kind::Damaged, lastErrorText(-1)};
    const ReferenceIteratorPtr references(rawIterator);
    git_reference* rawRef = nullptr;
    while ((code = git_reference_next(&rawRef, references.get())) == 0) {
        const ReferencePtr ref(rawRef);
        // A symbolic reference to a branch that is gone (origin/HEAD after
        // the remote's default branch was deleted) is one git passes over.
        if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
            continue;
        // Peeled to whatever it names: a tag may name a tree or a blob.
        git_object* rawTarget = nullptr;
        if (git_reference_peel(&rawTarget, ref.get(), GIT_OBJECT_ANY) < 0)
            return {Kind::Damaged,
                    QStringLiteral("%1: %2").arg(QString::fromUtf8(git_reference_name(ref.get())), lastErrorText(-1))};
        const ObjectPtr target(rawTarget);
        if (git_object_type(target.get()) == GIT_OBJECT_COMMIT) {
            if (git_revwalk_push(walk.get(), git_object_id(target.get())) < 0)
                return {Kind::Damaged, lastErrorText(-1)};
        } else if (git_object_type(target.get()) == GIT_OBJECT_TREE) {
            if (auto problem = unreadableIn(repo.get(), reinterpret_cast<const git_tree*>(target.get())))
                return {Kind::Damaged, *problem};
        }
    }
    if (code != GIT_ITEROVER)
        return {Kind::Damaged, lastErrorText(code)};
    git_error_clear();
    git_oid id;
    while ((code = git_revwalk_next(&id, walk.get())) == 0) {
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &id) < 0)
            return {Kind::Damaged, lastErrorText(-1)};
        const CommitPtr commit(rawCommit);
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, commit.get()) < 0)
            return {Kind::Damaged, lastErrorText(-1)};
        git_tree_free(rawTree);
    }
    if (code != GIT_ITEROVER)
        return {Kind::Damaged, lastErrorText(code)};
    git_error_clear();
    if (head) {
        git_object* rawTree = nullptr;
        if (git_reference_peel(&rawTree, head.get(), GIT_OBJECT_TREE) < 0)
            return {Kind::Damaged, lastErrorText(-1)};
        const ObjectPtr tree(rawTree);
        if (auto problem = unreadableIn(repo.get(), reinterpret_cast<const git_tree*>(tree.get())))
            return {Kind::Damaged, *problem};
    }
    // The index last: it is only git's list of what to commit next.
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo.get()) < 0)
        return mendIndex(repo.get(), path, lastErrorText(-1));
    const IndexPtr index(rawIndex);
    if (git_index_read(index.get(), 1) < 0)
        return mendIndex(repo.get(), path, lastErrorText(-1));
    // Each blob the index names: the stage reads them. One that is gone
    // is a staged change lost, not a reason to lose the clone's others.
    for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (!S_ISREG(entry->mode) && !S_ISLNK(entry->mode))
            continue;
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, repo.get(), &entry->id) < 0)
            return {Kind::Damaged,
                    QStringLiteral("%1 in the index: %2").arg(QString::fromUtf8(entry->path), lastErrorText(-1))};
        git_blob_free(raw);
    }
    return {};
}

} // namespace kb::subsurface::git_work
