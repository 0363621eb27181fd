/*
 * Moves an unreadable clone out of the way, has the repository cloned again, and tells the diver
 * what the old copy still holds. setAsideAndCloneAgain renames the folder, writes a record into
 * it, clones, then runs workInSetAside on a worker and turns the result into text with heldText.
 * Later syncs come through noteKeptCopies, which finds the copies by name and judges those whose
 * record has no verdict yet. In a record, an unset `held` means not judged, and an empty one means
 * judged with nothing to name. m_setAsideNow and m_setAsideNote carry the outcome within the
 * object.
 */
#include "sync/subsurface_git/repo/clone_set_aside.h"

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "util/debug_log.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIODevice>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace kb::subsurface::git_work {

// Works in two stages: it collects candidate paths, from the old clone's status or else from a
// walk over its files, then drops each one whose bytes are accounted for by the journal or by the
// fresh clone's objects.
std::pair<CloneWork, bool> workInSetAside(const QString& setAside, const QString& fresh, const QString& committerName)
{
    CloneWork found;
    bool statusRead = false;
    git_repository* rawFresh = nullptr;
    // Opened outside the try blocks below, so a failure here reaches the caller: without the fresh
    // clone's objects there is nothing to compare with. Failures of the old clone are expected and
    // caught.
    checkStep(git_repository_open_ext(&rawFresh, QFile::encodeName(fresh).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                      nullptr),
              QString());
    const RepoPtr freshRepo(rawFresh);
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, freshRepo.get()));
    const std::unique_ptr<git_odb, GitFree<git_odb_free>> freshObjects(rawOdb);
    Journal journal;
    // An unreadable journal stays empty. Files are then judged by the fresh clone's objects alone,
    // which can name too much but hides nothing.
    try {
        journal = readJournal(setAside);
    } catch (const WorkerFailure&) {
    }
    try {
        git_repository* raw = nullptr;
        checkStep(git_repository_open_ext(&raw, QFile::encodeName(setAside).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                          nullptr),
                  QString());
        const RepoPtr repo(raw);
        const StatusListPtr changes = changesList(repo.get());
        findChanges(repo.get(), setAside, changes.get(), found, journal, {}, JournalGone::EarlierReleaseUnlessMarked);
        // Set before the commits are walked, so a history that breaks off later does not throw
        // away the status already read.
        statusRead = true;
        // Commits the repository lacks, newest first, as far as they read.
        if (const std::optional<git_oid> head = headCommit(repo.get())) {
            git_revwalk* rawWalk = nullptr;
            check(git_revwalk_new(&rawWalk, repo.get()));
            const RevwalkPtr walk(rawWalk);
            check(git_revwalk_push(walk.get(), &*head));
            git_oid oid;
            // Any nonzero result ends the walk, the end of the history as well as a commit that
            // cannot be read; subjects gathered until then are kept.
            while (git_revwalk_next(&oid, walk.get()) == 0) {
                if (git_odb_exists(freshObjects.get(), &oid)) {
                    check(git_revwalk_hide(walk.get(), &oid));
                    continue;
                }
                if (!madeBy(repo.get(), oid, committerName))
                    found.commits << commitSubject(repo.get(), oid);
            }
        }
    } catch (const WorkerFailure&) {
        git_error_clear();
    }
    QList<QByteArray> candidates = found.paths;
    // findChanges may have stopped halfway, so its partial list is replaced by every file in the
    // folder rather than added to.
    if (!statusRead) {
        candidates.clear();
        const QDir root(setAside);
        QDirIterator files(setAside, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QByteArray relative = root.relativeFilePath(files.next()).toUtf8();
            // The slash matters: ".git/config" is skipped, while ".gitignore" is the diver's file
            // and stays a candidate.
            if (relative != ".git" && !relative.startsWith(".git/"))
                candidates << relative;
        }
    }
    // Only the commits are carried over from `found`; the paths are added again one by one as they
    // pass the checks below.
    CloneWork work;
    work.commits = found.commits;
    for (const QByteArray& relative : candidates) {
        QFile reader(setAside + QLatin1Char('/') + QString::fromUtf8(relative));
        // A file removed by hand in the old clone: nothing there to take.
        if (!reader.exists() && !QFileInfo(reader.fileName()).isSymLink())
            continue;
        // A file that cannot be opened cannot be judged, so it is named rather than passed over. A
        // link whose target is gone ends up here as well: exists() is false for it, but
        // isSymLink() is true.
        if (!reader.open(QIODevice::ReadOnly)) {
            work.paths << relative;
            continue;
        }
        const QByteArray id = blobId(reader.readAll());
        // Path and content must both match. A file that a sync wrote and the diver edited
        // afterwards has another id and goes on to the next check.
        if (journal.written.value(relative) == id)
            continue;
        git_oid oid;
        // The id depends on the content alone, so a file moved to another folder with its bytes
        // unchanged is still found here and not named.
        if (git_oid_fromstr(&oid, id.constData()) == 0 && git_odb_exists(freshObjects.get(), &oid))
            continue;
        work.paths << relative;
    }
    git_error_clear();
    return {work, !statusRead};
}

namespace {

// Lying under ".git/", the record is left out when workInSetAside walks the files, and it goes
// when the diver removes the folder.
QString setAsideRecordPath(const QString& kept) { return kept + QStringLiteral("/.git/keelbright-set-aside"); }

} // namespace

// Reads the lines writeSetAsideRecord writes and ignores others. A missing or unusable record
// comes back with `held` unset, which makes noteKeptCopies judge the copy again.
SetAsideRecord readSetAsideRecord(const QString& kept)
{
    SetAsideRecord record;
    QFile file(setAsideRecordPath(kept));
    const QFileInfo info(file.fileName());
    // The checks come before the open: a named pipe is no regular file, so the read never waits on
    // one, and anything above 1 MiB (1 << 20 bytes) is not loaded.
    if (info.isSymLink() || !info.isFile() || info.size() > (1 << 20) || !file.open(QIODevice::ReadOnly))
        return record;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("damage "))
            record.damage = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("held "))
            record.held = QString::fromUtf8(line.mid(5));
        else if (line == "held")
            record.held = QString();
    }
    return record;
}

void writeSetAsideRecord(const QString& kept, const SetAsideRecord& record)
{
    // The record is read line by line, so a line break inside a text would split it: a damage of
    // "x", a line break and "held" would read back as a copy already judged.
    const auto oneLine = [](QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8(); };
    QByteArray text = "damage " + oneLine(record.damage) + '\n';
    // An unset `held` writes no line at all, which keeps "not judged" apart from the bare "held"
    // of "judged, nothing found".
    if (record.held)
        text += record.held->isEmpty() ? QByteArray("held\n") : "held " + oneLine(*record.held) + '\n';
    const QByteArray target = QFile::encodeName(setAsideRecordPath(kept));
    const QByteArray temporary = target + ".new";
    // O_TRUNC clears what an interrupted write left behind, and O_NOFOLLOW makes the open fail on
    // a link under that name. Failures in this function are not reported; a record that was never
    // written only means the copy is judged again.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    int error = 0;
    // Flushed before the rename, or a crash could leave the final name on a file whose bytes never
    // reached the disk.
    const bool written = writeAllChecked(fd, text, error) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return;
    }
    (void)makeFileDurable(setAsideRecordPath(kept));
}

// Each text starts with "; " because the callers append it to a sentence. The failure text is
// stored as `held` like a verdict, so that copy is not compared again.
QString heldText(const WorkerResult<std::pair<CloneWork, bool>>& judged)
{
    if (judged.failure)
        return QStringLiteral("; what it holds could not be compared, and all of it stays there");
    const CloneWork& work = judged.value.first;
    if (!work.byHand())
        return {};
    QStringList named;
    for (const QString& subject : work.commits)
        named << QStringLiteral("the commit \u201C%1\u201D").arg(subject);
    QList<QByteArray> paths = work.paths;
    std::sort(paths.begin(), paths.end());
    QStringList files;
    for (const QByteArray& path : paths)
        files << quotedPath(path);
    // At most eight files are spelled out: with 11, the list shows the first 8 in sorted order and
    // then "3 more".
    if (files.size() > 8) {
        const qsizetype more = files.size() - 8;
        files = files.mid(0, 8);
        files << QStringLiteral("%1 more").arg(more);
    }
    if (!files.isEmpty())
        named << QStringLiteral("changes to ") + files.join(QStringLiteral(", "));
    // Judged by content alone (its history unreadable), a file is named as
    // what it is: bytes the repository never held.
    return judged.value.second
        ? QStringLiteral("; its history could not be read, and these files there hold what your repository never "
                         "held: %1")
              .arg(files.join(QStringLiteral(", ")))
        : QStringLiteral("; it holds work Keelbright did not make, which stays there: %1")
              .arg(named.join(QStringLiteral("; ")));
}

} // namespace kb::subsurface::git_work

namespace kb::subsurface {

// Looks beside the clone for real folders named as setAsideAndCloneAgain names them. The path is
// cleaned first because a trailing "/" would leave fileName() empty and the filter without the
// clone's name.
QStringList SubsurfaceRepo::keptCopies() const
{
    const QFileInfo clone(QDir::cleanPath(QFileInfo(m_localDir).absoluteFilePath()));
    const QDir parent = clone.dir();
    QStringList kept;
    for (const QString& name :
         parent.entryList({clone.fileName() + QStringLiteral(".unreadable-*")},
                          QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        kept << parent.filePath(name);
    return kept;
}

QCoro::Task<void> SubsurfaceRepo::noteKeptCopies()
{
    // A pull again within the sync that set a clone aside keeps its words.
    if (m_setAsideNow)
        co_return;
    // Built anew on each call, so a copy the diver has removed is no longer mentioned.
    m_setAsideNote.reset();
    QStringList notes;
    for (const QString& kept : keptCopies()) {
        git_work::SetAsideRecord record = git_work::readSetAsideRecord(kept);
        // A copy set aside by a sync that ended before the fresh clone was
        // there to compare with (or by an earlier release, which noted
        // nothing) is judged now, once.
        if (!record.held && isAlreadyCloned() && QFileInfo(kept + QStringLiteral("/.git")).isDir()) {
            // The lambda holds copies of the paths and the name, so the worker reads no member of
            // this object while the coroutine is suspended.
            auto judge =
                git_work::onWorker<std::pair<CloneWork, bool>>([kept, fresh = m_localDir, name = m_committerName] {
                    return git_work::workInSetAside(kept, fresh, name);
                });
            const git_work::WorkerResult<std::pair<CloneWork, bool>> judged = co_await std::move(judge);
            record.held = git_work::heldText(judged);
            git_work::writeSetAsideRecord(kept, record);
        }
        const QString shown = QDir::toNativeSeparators(kept);
        QString note = record.damage.isEmpty()
            ? QStringLiteral("The copy of your Subsurface repository that Keelbright set aside as %1 (it could not "
                             "be read) is still there")
                  .arg(shown)
            : QStringLiteral("The copy of your Subsurface repository that Keelbright set aside as %1 (it could not "
                             "be read: %2) is still there")
                  .arg(shown, record.damage);
        // An empty `held` adds nothing here, so the note only says that the folder is still there.
        note += record.held ? *record.held
                            : QStringLiteral("; what it holds of yours is named once the repository is cloned again");
        notes << note + QStringLiteral("; remove that folder once you have what you need from it");
    }
    if (!notes.isEmpty())
        m_setAsideNote = notes.join(QStringLiteral(". "));
}

// The order carries the guarantees: the old folder is renamed before anything is cloned, and the
// reason is recorded in it before the clone starts, so whatever breaks off later leaves the
// diver's files and a record the next sync can finish.
QCoro::Task<void> SubsurfaceRepo::setAsideAndCloneAgain(QString damage)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The ".unreadable-" part must match the filter in keptCopies, or later syncs will not find
    // the copy.
    QString setAside = m_localDir + QStringLiteral(".unreadable-") + stamp;
    // exists() follows links and is false for one whose target is gone, hence the second test. A
    // name already taken gets "-2", then "-3", after the stamp.
    for (int n = 2; QFileInfo::exists(setAside) || QFileInfo(setAside).isSymLink(); ++n)
        setAside = m_localDir + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(setAside).absoluteFilePath()));
    if (!QDir().rename(m_localDir, setAside))
        throw GitException(QStringLiteral("the clone %1 cannot be read (%2), and cannot be moved aside to %3")
                               .arg(QDir::toNativeSeparators(m_localDir), damage, shown));
    (void)makeFileDurable(setAside);
    // Set only after the rename succeeded. From here on noteKeptCopies returns at once, so the
    // note written below is not replaced.
    m_setAsideNow = true;
    util::debugLog(("Subsurface sync: set aside the unreadable clone as " + setAside + ": " + damage).toStdString());
    // Why, in the copy itself: a sync that ends before the fresh clone is
    // complete leaves the next one what to say, and what to judge.
    git_work::SetAsideRecord record{damage, std::nullopt};
    git_work::writeSetAsideRecord(setAside, record);
    const QString said = QStringLiteral("Keelbright's working copy of your Subsurface repository could not be read "
                                        "(%1), so it was set aside as %2")
                             .arg(damage, shown);
    std::exception_ptr cloneFailure;
    try {
        auto clone = ensureCloned();
        co_await std::move(clone);
    } catch (...) {
        cloneFailure = std::current_exception();
    }
    // The note is set before the original exception goes on. The record still has no `held`, so a
    // later sync that finds a fresh clone judges the copy.
    if (cloneFailure) {
        m_setAsideNote = said + QStringLiteral("; cloning the repository afresh failed, and the next sync tries again");
        std::rethrow_exception(cloneFailure);
    }
    auto judge = git_work::onWorker<std::pair<CloneWork, bool>>([setAside, fresh = m_localDir, name = m_committerName] {
        return git_work::workInSetAside(setAside, fresh, name);
    });
    const git_work::WorkerResult<std::pair<CloneWork, bool>> judged = co_await std::move(judge);
    record.held = git_work::heldText(judged);
    git_work::writeSetAsideRecord(setAside, record);
    m_setAsideNote = said + QStringLiteral(" and the repository cloned afresh") + *record.held;
}

} // namespace kb::subsurface
