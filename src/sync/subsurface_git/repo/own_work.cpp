#include "sync/subsurface_git/repo/own_work.h"

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kb::subsurface {
// Named: in a unity build this file shares its anonymous namespace with the
// repository's own helpers.
namespace own_work {
namespace {

JournalDataSync g_dataSync = ::fdatasync;

/// More than any sync writes between two pulls (8,000 dives of three files
/// each take about 3 MB): a journal beyond it is not one the sync wrote.
constexpr qint64 kJournalLimit = qint64(64) * 1024 * 1024;

/// The setting that marks a clone this release has kept a journal in.
constexpr const char* kMarkKey = "keelbright.journal";

/// What the diver does with a journal the sync cannot use: an empty file
/// keeps the clone this release's (with nothing pending), where a missing
/// journal could read as an earlier release's clone.
const QString kReplaceWithEmpty = QStringLiteral("replace it with an empty file of that name, then sync again");

[[noreturn]] void fail(const QString& message) { throw WorkerFailure{GitFailure{GitFailure::Kind::Git, message, 0}}; }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString hex(const git_oid& oid)
{
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, &oid);
    return QString::fromLatin1(text);
}

/// What is wrong with the journal's place for the sync to read or write it
/// there: nothing when it is a regular file or is not there.
std::optional<QString> journalKindProblem(const QString& journal, const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return std::nullopt;
    const QString kind = S_ISDIR(info.st_mode) ? QStringLiteral("a folder")
        : S_ISFIFO(info.st_mode)               ? QStringLiteral("a named pipe")
        : S_ISLNK(info.st_mode)                ? QStringLiteral("a symbolic link")
        : S_ISSOCK(info.st_mode)               ? QStringLiteral("a socket")
                                               : QStringLiteral("a device");
    return QStringLiteral("the sync's journal of its own writes, %1, is %2, not a file; %3")
        .arg(QDir::toNativeSeparators(journal), kind, kReplaceWithEmpty);
}

/// Opens the journal with `flags` (never following a link, never waiting
/// on a pipe) once it is known to be a regular file; -1 with `missing` set
/// when it is not there and `flags` does not create it, `created` set when
/// this open made it. Fails with the reason otherwise.
int openJournal(const QString& workdir, int flags, bool& missing, bool& created, QString& problem)
{
    missing = false;
    created = false;
    const QString path = journalPath(workdir);
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info { };
    const bool there = ::lstat(encoded.constData(), &info) == 0;
    if (there) {
        if (const auto kind = journalKindProblem(path, info)) {
            problem = *kind;
            return -1;
        }
    } else if (errno == ENOENT && !(flags & O_CREAT)) {
        missing = true;
        return -1;
    }
    // Made by this open or not: only a journal made now has a name that
    // still has to reach the disk.
    int fd = -1;
    if ((flags & O_CREAT) && !there) {
        fd = ::open(encoded.constData(), flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(encoded.constData(), (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } else {
        fd = ::open(encoded.constData(), (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ENOENT && !(flags & O_CREAT)) {
            missing = true;
            return -1;
        }
        problem = QStringLiteral("cannot open the sync's journal %1: %2")
                      .arg(QDir::toNativeSeparators(path), errnoText(errno));
        return -1;
    }
    // Made something else between the look and the open.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        problem =
            journalKindProblem(path, info)
                .value_or(QStringLiteral("cannot read the sync's journal %1").arg(QDir::toNativeSeparators(path)));
        return -1;
    }
    return fd;
}

/// Puts the journal's bytes on the disk, and its name too when this write
/// made it: a power cut after the write the journal announces must not keep
/// the write and lose its note. The reason it failed, or none.
std::optional<QString> syncJournal(const QString& workdir, int fd, bool created)
{
    if (g_dataSync(fd) != 0)
        return errnoText(errno);
    if (!created)
        return std::nullopt;
    const QByteArray folder = QFile::encodeName(workdir + QStringLiteral("/.git"));
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errnoText(errno);
    const int synced = ::fsync(dir);
    const int error = errno;
    ::close(dir);
    return synced == 0 ? std::nullopt : std::optional<QString>(errnoText(error));
}

QString journalWriteProblem(const QString& workdir, const QString& reason)
{
    return QStringLiteral("cannot write the sync's journal %1: %2")
        .arg(QDir::toNativeSeparators(journalPath(workdir)), reason);
}

/// "a, b and c", or the first `shown` and "N more".
QString listed(const QStringList& items, qsizetype shown, const QString& more)
{
    QStringList named = items.mid(0, shown);
    if (items.size() > shown)
        named << more.arg(items.size() - shown);
    if (named.size() == 1)
        return named.front();
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

/// The files an earlier release's sync wrote: "00-Subsurface", a site file
/// "01-Divesites/Site-…", and a dive's "Dive-N" and "Divecomputer" inside
/// its folder; also the unfinished copy its writer (QSaveFile, whose
/// temporary name is the file's, "." and six random letters) left beside
/// one when it ended midway.
bool isEarlierSyncFile(const QByteArray& path)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(00-Subsurface|01-Divesites/Site-[0-9a-fA-F]+|([^/]+/)+(Dive-[0-9]+|Divecomputer))(\.[A-Za-z]{6})?$)"));
    return pattern.match(QString::fromUtf8(path)).hasMatch();
}

/// The trees whose content counts as the sync's own: the commits of the
/// checkouts the journal notes (cut short, so a file of theirs may be part
/// written) and commits whose content a reset brings anyway; and the last
/// commit's, which tells which files a noted checkout had to write.
struct Targets {
    std::vector<TreePtr> started; ///< a null tree: a checkout to no commit
    std::vector<TreePtr> reached;
    TreePtr head; ///< null: no commit yet
};

TreePtr treeOf(git_repository* repo, const git_oid& commitId)
{
    if (git_oid_is_zero(&commitId))
        return {};
    git_commit* rawCommit = nullptr;
    if (git_commit_lookup(&rawCommit, repo, &commitId) < 0) {
        git_error_clear();
        return {};
    }
    CommitPtr commit(rawCommit);
    git_tree* rawTree = nullptr;
    if (git_commit_tree(&rawTree, commit.get()) < 0) {
        git_error_clear();
        return {};
    }
    return TreePtr(rawTree);
}

TreePtr headTree(git_repository* repo)
{
    git_oid head;
    if (git_reference_name_to_id(&head, repo, "HEAD") < 0) {
        git_error_clear();
        return {};
    }
    return treeOf(repo, head);
}

/// The blob id `tree` holds at `path`; none where it holds no file there
/// (a null tree holds nothing).
std::optional<git_oid> blobAt(git_tree* tree, const QByteArray& path)
{
    if (!tree)
        return std::nullopt;
    git_tree_entry* raw = nullptr;
    if (git_tree_entry_bypath(&raw, tree, path.constData()) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<git_tree_entry, GitFree<git_tree_entry_free>> entry(raw);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
        return std::nullopt;
    return *git_tree_entry_id(entry.get());
}

bool sameBlob(const std::optional<git_oid>& a, const std::optional<git_oid>& b)
{
    return a.has_value() == b.has_value() && (!a || git_oid_equal(&*a, &*b));
}

/// One side (index or working tree) of a path: absent, or a blob.
struct Side {
    bool present = false;
    git_oid id{};
    QByteArray content; ///< the working file's bytes (empty for the index)
    bool file = false; ///< a working file, whose content may be part of a blob
};

/// Prefix: a file that holds a proper start of a noted checkout's blob (the
/// empty file too) is that checkout's, cut short while it wrote the file;
/// only where the checkout had to write it (its blob differs from the last
/// commit's, or the last commit has none there). Elsewhere the checkout left
/// the file as it was, and a shortened or emptied file is the diver's.
bool isCutShortCheckout(git_repository* repo, const Targets& targets, const QByteArray& path, const Side& side)
{
    const std::optional<git_oid> inHead = blobAt(targets.head.get(), path);
    for (const TreePtr& tree : targets.started) {
        const std::optional<git_oid> blob = blobAt(tree.get(), path);
        if (!blob || sameBlob(blob, inHead))
            continue;
        git_blob* rawBlob = nullptr;
        if (git_blob_lookup(&rawBlob, repo, &*blob) < 0) {
            git_error_clear();
            continue;
        }
        const BlobPtr object(rawBlob);
        const auto size = static_cast<qsizetype>(git_blob_rawsize(object.get()));
        if (side.content.size() < size &&
            std::memcmp(git_blob_rawcontent(object.get()), side.content.constData(),
                        static_cast<size_t>(side.content.size())) == 0)
            return true;
    }
    return false;
}

bool sideIsTheSyncs(git_repository* repo, const Targets& targets, const Journal& journal, const QByteArray& path,
                    const Side& side)
{
    std::vector<git_tree*> trees;
    for (const TreePtr& tree : targets.started)
        trees.push_back(tree.get());
    for (const TreePtr& tree : targets.reached)
        trees.push_back(tree.get());
    // Noted checkout, remote's content: absent where a target has no file.
    if (!side.present)
        return std::any_of(trees.begin(), trees.end(), [&](git_tree* tree) { return !blobAt(tree, path); });
    // Journal entry.
    const auto written = journal.written.constFind(path);
    if (written != journal.written.cend() && hex(side.id).toLatin1() == *written)
        return true;
    // Noted checkout, remote's content: what a target holds there.
    for (git_tree* tree : trees) {
        if (const auto blob = blobAt(tree, path); blob && git_oid_equal(&*blob, &side.id))
            return true;
    }
    if (!side.file)
        return false;
    // The file as git would store it (a checkout through a filter writes
    // other bytes than the blob holds).
    git_oid filtered;
    if (git_repository_hashfile(&filtered, repo, path.constData(), GIT_OBJECT_BLOB, nullptr) == 0) {
        for (git_tree* tree : trees) {
            if (const auto blob = blobAt(tree, path); blob && git_oid_equal(&*blob, &filtered))
                return true;
        }
    } else {
        git_error_clear();
    }
    return isCutShortCheckout(repo, targets, path, side);
}

/// True when the status entry of `path` is the sync's own work: both the
/// index (where it differs from the last commit) and the working file hold
/// what the sync wrote or checked out there.
bool changeIsTheSyncs(git_repository* repo, const QString& workdir, const git_status_entry& entry,
                      const QByteArray& path, const Journal& journal, const Targets& targets, bool earlierRelease,
                      JudgedFile& judged)
{
    // Neither the sync nor a checkout renames, retypes or leaves a conflict.
    constexpr unsigned kNeverBySync = GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED | GIT_STATUS_INDEX_TYPECHANGE |
        GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_CONFLICTED | GIT_STATUS_WT_UNREADABLE;
    if (entry.status & kNeverBySync)
        return false;
    // Earlier release: it wrote, staged and committed, and never removed.
    if (earlierRelease && isEarlierSyncFile(path) &&
        !(entry.status & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)))
        return true;

    Side file;
    struct stat info { };
    const QByteArray encoded = QFile::encodeName(workdir) + '/' + path;
    if (::lstat(encoded.constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return false;
        QFile reader(QFile::decodeName(encoded));
        if (!reader.open(QIODevice::ReadOnly))
            return false;
        file.present = true;
        file.file = true;
        file.content = reader.readAll();
        git_oid_fromstrn(&file.id, blobId(file.content).constData(), GIT_OID_HEXSZ);
    }
    judged.read = true;
    judged.present = file.present;
    judged.id = file.id;
    if (!sideIsTheSyncs(repo, targets, journal, path, file))
        return false;
    if (!entry.head_to_index)
        return true;
    Side index;
    index.present = !(entry.status & GIT_STATUS_INDEX_DELETED);
    index.id = entry.head_to_index->new_file.id;
    if (index.present && file.present) {
        // The index holds the file as git stores it (after any filter).
        git_oid onDisk;
        if (git_repository_hashfile(&onDisk, repo, path.constData(), GIT_OBJECT_BLOB, nullptr) == 0 &&
            git_oid_equal(&onDisk, &index.id))
            return true;
        git_error_clear();
    }
    return sideIsTheSyncs(repo, targets, journal, path, index);
}

} // namespace
} // namespace own_work

QString journalPath(const QString& workdir) { return workdir + QStringLiteral("/.git/keelbright-written"); }

QByteArray blobId(const QByteArray& content)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayLiteral("blob ") + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return hash.result().toHex();
}

std::optional<QString> appendToJournal(const QString& workdir, const QByteArray& line)
{
    bool missing = false;
    bool created = false;
    QString problem;
    const int fd = own_work::openJournal(workdir, O_RDWR | O_APPEND | O_CREAT, missing, created, problem);
    if (fd < 0)
        return problem;
    QByteArray text = line + '\n';
    struct stat info { };
    char last = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        text.prepend('\n');
    int error = 0;
    const bool written = writeAllChecked(fd, text, error);
    std::optional<QString> unsynced = written ? own_work::syncJournal(workdir, fd, created) : std::nullopt;
    if (::close(fd) != 0 && written && !unsynced)
        error = errno;
    if (!written || error != 0)
        return own_work::journalWriteProblem(workdir, own_work::errnoText(error));
    if (unsynced)
        return own_work::journalWriteProblem(workdir, *unsynced);
    return std::nullopt;
}

std::optional<QString> emptyJournal(const QString& workdir)
{
    bool missing = false;
    bool created = false;
    QString problem;
    const int fd = own_work::openJournal(workdir, O_WRONLY | O_CREAT | O_TRUNC, missing, created, problem);
    if (fd < 0)
        return problem;
    // Emptied, it must stay there: a journal lost to a power cut would make
    // the clone read as an earlier release's.
    const std::optional<QString> unsynced = own_work::syncJournal(workdir, fd, created);
    if (::close(fd) != 0 && !unsynced)
        return own_work::journalWriteProblem(workdir, own_work::errnoText(errno));
    if (unsynced)
        return own_work::journalWriteProblem(workdir, *unsynced);
    return std::nullopt;
}

QByteArray checkoutLine(const std::optional<git_oid>& target)
{
    git_oid none;
    std::memset(&none, 0, sizeof none);
    return "checkout " + own_work::hex(target ? *target : none).toLatin1();
}

Journal readJournal(const QString& workdir)
{
    Journal journal;
    bool missing = false;
    bool created = false;
    QString problem;
    const int fd = own_work::openJournal(workdir, O_RDONLY, missing, created, problem);
    if (missing)
        return journal;
    if (fd < 0)
        own_work::fail(problem);
    journal.exists = true;
    struct stat info { };
    QByteArray content;
    if (::fstat(fd, &info) == 0 && info.st_size > own_work::kJournalLimit) {
        ::close(fd);
        own_work::fail(QStringLiteral("the sync's journal of its own writes, %1, holds %2 bytes, more than a sync "
                                      "writes (%3 MB at most); %4")
                           .arg(QDir::toNativeSeparators(journalPath(workdir)))
                           .arg(qint64(info.st_size))
                           .arg(own_work::kJournalLimit / (1024 * 1024))
                           .arg(own_work::kReplaceWithEmpty));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            own_work::fail(QStringLiteral("cannot read the sync's journal %1: %2")
                               .arg(QDir::toNativeSeparators(journalPath(workdir)), own_work::errnoText(error)));
        }
        if (got == 0)
            break;
        content.append(buffer, got);
        if (content.size() > own_work::kJournalLimit)
            break; // grew while read: the rest is not read
    }
    ::close(fd);
    qsizetype start = 0;
    for (qsizetype end = content.indexOf('\n'); end >= 0; start = end + 1, end = content.indexOf('\n', start)) {
        const QByteArray line = content.mid(start, end - start);
        git_oid oid;
        if (line.size() == 9 + GIT_OID_HEXSZ && line.startsWith("checkout ") &&
            git_oid_fromstrn(&oid, line.constData() + 9, GIT_OID_HEXSZ) == 0)
            journal.checkouts.push_back(oid);
        else if (line.size() > GIT_OID_HEXSZ + 1 && line.at(GIT_OID_HEXSZ) == ' ')
            journal.written.insert(line.mid(GIT_OID_HEXSZ + 1), line.left(GIT_OID_HEXSZ));
    }
    return journal;
}

bool carriesThisReleasesMark(git_repository* repo)
{
    // The clone's own file only: the mark says what a sync did in this clone.
    ConfigPtr local;
    if (openLocalConfig(repo, local) < 0) {
        git_error_clear();
        return false;
    }
    // Entry by entry: a bare "journal" reads as true, and a mark given twice
    // counts as git reads it, by its last entry.
    std::vector<SettingEntry> entries;
    if (settingEntries(local.get(), own_work::kMarkKey, entries) < 0) {
        git_error_clear();
        return false;
    }
    return effectiveBool(entries).value_or(false);
}

int markAsThisReleases(git_repository* repo)
{
    ConfigPtr local;
    if (int code = openLocalConfig(repo, local); code < 0)
        return code;
    const char* gitDir = git_repository_path(repo);
    return setSingleSetting(local.get(), own_work::kMarkKey, "true",
                            gitDir ? std::string(gitDir) + "config" : std::string("the clone's configuration"));
}

void findChanges(git_repository* repo, const QString& workdir, git_status_list* list, CloneWork& work,
                 const Journal& journal, const std::vector<git_oid>& reached, JournalGone journalGone)
{
    const size_t count = git_status_list_entrycount(list);
    if (count == 0)
        return;
    own_work::Targets targets;
    for (const git_oid& oid : journal.checkouts)
        targets.started.push_back(own_work::treeOf(repo, oid));
    for (const git_oid& oid : reached)
        targets.reached.push_back(own_work::treeOf(repo, oid));
    targets.head = own_work::headTree(repo);
    const bool earlierRelease =
        journalGone == JournalGone::EarlierReleaseUnlessMarked && !journal.exists && !carriesThisReleasesMark(repo);
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list, i);
        if (entry->status == GIT_STATUS_CURRENT || (entry->status & GIT_STATUS_IGNORED))
            continue;
        const git_diff_delta* delta = entry->head_to_index ? entry->head_to_index : entry->index_to_workdir;
        if (!delta)
            continue;
        const char* name = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        const QByteArray path(name ? name : "");
        JudgedFile judged;
        if (own_work::changeIsTheSyncs(repo, workdir, *entry, path, journal, targets, earlierRelease, judged))
            work.own.insert(path, judged);
        else
            work.paths << path;
    }
}

std::optional<QString> handEditBeforeWrite(const QString& workdir, const QByteArray& path,
                                           const std::optional<git_oid>& expected,
                                           const std::optional<QByteArray>& ownWrite)
{
    const QByteArray encoded = QFile::encodeName(workdir) + '/' + path;
    struct stat info { };
    std::optional<QByteArray> now;
    if (::lstat(encoded.constData(), &info) == 0) {
        // Anything but a file: the writer refuses it with its own words.
        if (!S_ISREG(info.st_mode))
            return std::nullopt;
        QFile reader(QFile::decodeName(encoded));
        if (reader.open(QIODevice::ReadOnly))
            now = blobId(reader.readAll());
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    // Either is what the plan knew there: the sync's own last write, or the
    // content it read (the diver undoing an edit of the sync's loses nothing
    // by it).
    if (ownWrite && now == *ownWrite)
        return std::nullopt;
    if (now.has_value() == expected.has_value() && (!now || *now == own_work::hex(*expected).toLatin1()))
        return std::nullopt;
    CloneWork work;
    work.paths << path;
    return handWorkText(workdir, work);
}

/// A file's path as git prints it with core.quotePath on: as it is when
/// every byte is printable ASCII other than a quote or backslash, otherwise
/// in double quotes with C escapes and octal for control and non-ASCII bytes
/// (invalid UTF-8 included), so a newline or a stray byte never garbles the
/// text it is named in.
QString quotedPath(const QByteArray& path)
{
    const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
    if (std::all_of(path.begin(), path.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return QString::fromLatin1(path);
    QByteArray quoted = "\"";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\a':
            quoted += "\\a";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\v':
            quoted += "\\v";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        default:
            if (plain(c)) {
                quoted += ch;
            } else {
                quoted += '\\';
                quoted += char('0' + ((c >> 6) & 7));
                quoted += char('0' + ((c >> 3) & 7));
                quoted += char('0' + (c & 7));
            }
        }
    }
    quoted += '"';
    return QString::fromLatin1(quoted);
}

/// Tells the diver what the clone holds that the sync did not make, and
/// where, and what lasts: work left in the clone never reaches Subsurface,
/// and a change there to what this log writes is written over by the next
/// sync.
QString handWorkText(const QString& workdir, const CloneWork& work)
{
    QStringList quoted;
    for (const QString& subject : work.commits)
        quoted << QStringLiteral("\u201C%1\u201D").arg(subject);
    QStringList parts;
    if (quoted.size() == 1)
        parts << QStringLiteral("the commit ") + quoted.front();
    else if (!quoted.isEmpty())
        parts << QStringLiteral("the commits ") + own_work::listed(quoted, 3, QStringLiteral("%1 more"));
    if (!work.paths.isEmpty()) {
        QList<QByteArray> sorted = work.paths;
        std::sort(sorted.begin(), sorted.end());
        QStringList paths;
        for (const QByteArray& path : sorted)
            paths << quotedPath(path);
        parts << QStringLiteral("changes to ") +
                own_work::listed(paths, 5,
                                 work.paths.size() - 5 == 1 ? QStringLiteral("%1 more file")
                                                            : QStringLiteral("%1 more files"));
    }
    return QStringLiteral("Keelbright's working copy of your Subsurface repository, %1, holds work Keelbright did not "
                          "make: %2. The sync stopped and left everything there as it is. Undo that work there, then "
                          "sync again. To keep a change, make it where it lasts: a dive's notes, rating, tags, "
                          "buddies, divemaster, suit, conditions, temperatures or weights in Keelbright (each sync "
                          "writes them from this log over the repository's), anything else (sites, cylinders, "
                          "trips) in Subsurface.")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(workdir).absoluteFilePath())),
             parts.join(QStringLiteral(", and ")));
}

JournalDataSync replaceJournalDataSync(JournalDataSync sync)
{
    const JournalDataSync before = own_work::g_dataSync;
    own_work::g_dataSync = sync ? sync : ::fdatasync;
    return before;
}

} // namespace kb::subsurface
