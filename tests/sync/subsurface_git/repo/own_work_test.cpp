// Whose a change in the clone is: for each rule that takes a change for the
// sync's own, the diver's edit inside the set of files it covers is named and
// kept, beside the sync's own case it is there for, which the next sync
// takes and completes. The remote is a bare repository on this computer
// (no network step), the clone the sync's own.
#include "sync/subsurface_git/repo/own_work.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "local_git.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

using kb::subsurface::SubsurfaceRepo;
using kb::test::runTask;

namespace own_work_test {

const QString kSite = QStringLiteral("01-Divesites/Site-1a2b3c4d");
const QString kDive = QStringLiteral("2023/01/01-Sun-09=00=00/Dive-6");
const QString kComputer = QStringLiteral("2023/01/01-Sun-09=00=00/Divecomputer");
const QByteArray kSiteText = "name \"Blue Hole\"\ngps 28.572000 34.537000\ndescription \"the arch\"\n";
const QByteArray kDiveText = "duration 41:00 min\nbuddy \"Ana\"\nsuit \"Drysuit\"\n";
const QByteArray kDiveMoved = "duration 41:00 min\nbuddy \"Ana\"\nsuit \"Drysuit\"\nrating 4\nnotes \"arch\"\n";
const QByteArray kComputerText = "model \"Keel\"\n  0:10 1.0m\n  0:20 2.0m\n  0:30 3.0m\n";

using kb::test::localGit;

void put(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// The text a failure carried, or "<no failure>".
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const kb::subsurface::GitException& error) {
        return error.toString();
    }
    return QStringLiteral("<no failure>");
}

class OwnWorkTest : public ::testing::Test {
public:
    void SetUp() override
    {
        store.values.insert(QStringLiteral("subsurface_email"), QByteArray("diver@example.com"));
        store.values.insert(QStringLiteral("subsurface_password"), QByteArray("secret"));
    }

    [[nodiscard]] QString root() const { return QString::fromStdString(temp.path().string()); }

    /// Two states of the remote, made once: Subsurface's first commit (a
    /// site, a dive and its computer), and the same moved on (the dive
    /// changed, a site added, the first site as it was).
    void seedRemotes()
    {
        if (!m_first.isEmpty())
            return;
        const QString work = root() + QStringLiteral("/seed");
        m_first = root() + QStringLiteral("/first.git");
        m_moved = root() + QStringLiteral("/moved.git");
        localGit(root(),
                 {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master"), work});
        put(work + QStringLiteral("/00-Subsurface"), "version 3\n");
        put(work + QLatin1Char('/') + kSite, kSiteText);
        put(work + QLatin1Char('/') + kDive, kDiveText);
        put(work + QLatin1Char('/') + kComputer, kComputerText);
        localGit(work, {QStringLiteral("add"), QStringLiteral("-A")});
        localGit(work, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")});
        localGit(root(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work, m_first});
        put(work + QLatin1Char('/') + kDive, kDiveMoved);
        put(work + QStringLiteral("/01-Divesites/Site-99990000"), "name \"New\"\n");
        localGit(work, {QStringLiteral("add"), QStringLiteral("-A")});
        localGit(work, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("moved")});
        localGit(root(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work, m_moved});
    }

    /// A copy of `bare` as the remote named `name`.
    void copyRemote(const QString& bare, const QString& name)
    {
        const QString remote = root() + QStringLiteral("/remote-") + name + QStringLiteral(".git");
        QDir(remote).removeRecursively();
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), bare, remote});
        ASSERT_TRUE(copy.waitForFinished(30'000) && copy.exitCode() == 0);
    }

    /// A clone the sync made of the first state and pulled once. `name`
    /// keeps each case's apart.
    SubsurfaceRepo cloned(const QString& name)
    {
        seedRemotes();
        copyRemote(m_first, name);
        SubsurfaceRepo repo(root() + QStringLiteral("/clone-") + name,
                            root() + QStringLiteral("/remote-") + name + QStringLiteral(".git"),
                            QStringLiteral("Keelbright"), QStringLiteral("no-reply@keelbright.invalid"), credentials);
        runTask(repo.ensureCloned());
        runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        return repo;
    }

    /// Subsurface moves the remote on; the clone fetches it (its objects are
    /// there), and its journal notes a checkout to it that a crash cut short.
    QString movedOnWithACheckoutCutShort(const SubsurfaceRepo& repo)
    {
        copyRemote(m_moved, QFileInfo(repo.localDir()).fileName().mid(6));
        localGit(repo.localDir(), {QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
        const QString target =
            localGit(repo.localDir(), {QStringLiteral("rev-parse"), QStringLiteral("origin/master")});
        QFile journal(kb::subsurface::journalPath(repo.localDir()));
        EXPECT_TRUE(journal.open(QIODevice::Append));
        journal.write("checkout " + target.toLatin1() + '\n');
        return target;
    }

    kb::test::TempDir temp;
    kb::test::MemoryKeyStore store;
    std::shared_ptr<kb::subsurface::SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<kb::subsurface::SecureStorageSubsurfaceCredentials>(store);
    QString m_first;
    QString m_moved;
};

/// What a case leaves in the clone before the sync's pull.
struct Case {
    const char* name;
    std::function<void(OwnWorkTest&, SubsurfaceRepo&)> make;
    QString named; ///< the hand work the pull names; empty: the sync's own, and the pull completes
    QString kept; ///< a file that keeps the diver's bytes (relative), when named
};

void noJournal(SubsurfaceRepo& repo) { ASSERT_TRUE(QFile::remove(kb::subsurface::journalPath(repo.localDir()))); }

void noMark(SubsurfaceRepo& repo)
{
    localGit(repo.localDir(),
             {QStringLiteral("config"), QStringLiteral("--unset"), QStringLiteral("keelbright.journal")});
}

QString in(const SubsurfaceRepo& repo, const QString& path) { return repo.localDir() + QLatin1Char('/') + path; }

const QByteArray kGpsEdited = "name \"Blue Hole\"\ngps 28.572100 34.537000\ndescription \"the arch\"\n";

// Each rule beside the diver's edit inside its set.
TEST_F(OwnWorkTest, TheDiversEditInsideEachRulesSetIsNamedAndKeptAndTheSyncsOwnIsTaken)
{
    const Case cases[] = {
        // Prefix, with a checkout pending: only where the checkout had to
        // write the path.
        {"prefix of a file the checkout changes (the sync's, cut short)",
         [](OwnWorkTest& t, SubsurfaceRepo& repo) {
             t.movedOnWithACheckoutCutShort(repo);
             put(in(repo, kDive), kDiveMoved.left(30));
         },
         {},
         {}},
        {"empty file the checkout changes (the sync's, cut short)",
         [](OwnWorkTest& t, SubsurfaceRepo& repo) {
             t.movedOnWithACheckoutCutShort(repo);
             put(in(repo, kDive), {});
         },
         {},
         {}},
        {"last line of a site file the checkout does not change, deleted",
         [](OwnWorkTest& t, SubsurfaceRepo& repo) {
             t.movedOnWithACheckoutCutShort(repo);
             put(in(repo, kSite), kSiteText.left(kSiteText.indexOf("description")));
         },
         kSite, kSite},
        {"last samples of a dive computer the checkout does not change, deleted",
         [](OwnWorkTest& t, SubsurfaceRepo& repo) {
             t.movedOnWithACheckoutCutShort(repo);
             put(in(repo, kComputer), kComputerText.left(kComputerText.indexOf("  0:30")));
         },
         kComputer, kComputer},
        {"site file the checkout does not change, emptied",
         [](OwnWorkTest& t, SubsurfaceRepo& repo) {
             t.movedOnWithACheckoutCutShort(repo);
             put(in(repo, kSite), {});
         },
         kSite, kSite},
        {"file the checkout changes, edited to no prefix of its blob",
         [](OwnWorkTest& t, SubsurfaceRepo& repo) {
             t.movedOnWithACheckoutCutShort(repo);
             put(in(repo, kDive), "duration 41:00 min\nbuddy \"Bo\"\n");
         },
         kDive, kDive},
        // No journal: an earlier release's clone only without this release's
        // mark.
        {"an earlier release's gps write, no journal and no mark",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             noMark(repo);
             put(in(repo, kSite), kGpsEdited);
         },
         {},
         {}},
        {"an earlier release's unfinished copy beside a dive, no journal and no mark",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             noMark(repo);
             put(in(repo, kDive + QStringLiteral(".aKqXzB")), kDiveText.left(12));
         },
         {},
         {}},
        {"a gps edit in a clone of this release whose journal is gone",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             put(in(repo, kSite), kGpsEdited);
         },
         kSite, kSite},
        {"the same gps edit staged",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             put(in(repo, kSite), kGpsEdited);
             localGit(repo.localDir(), {QStringLiteral("add"), kSite});
         },
         kSite, kSite},
        {"a dive computer edit, journal gone",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             put(in(repo, kComputer), kComputerText + "  0:40 4.0m\n");
         },
         kComputer, kComputer},
        {"a dive folder typed by hand, journal gone",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             put(in(repo, QStringLiteral("2024/05/05-Sun-10=00=00/Dive-9")), "duration 30:00 min\n");
         },
         QStringLiteral("2024/05/05-Sun-10=00=00/Dive-9"), QStringLiteral("2024/05/05-Sun-10=00=00/Dive-9")},
        {"a backup copy Dive-6.backup, journal gone",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             noJournal(repo);
             put(in(repo, kDive + QStringLiteral(".backup")), kDiveText);
         },
         kDive + QStringLiteral(".backup"), kDive + QStringLiteral(".backup")},
        {"a backup copy Dive-6.backup beside a journal",
         [](OwnWorkTest&, SubsurfaceRepo& repo) { put(in(repo, kDive + QStringLiteral(".backup")), kDiveText); },
         kDive + QStringLiteral(".backup"), kDive + QStringLiteral(".backup")},
        // Journal entry.
        {"a file the journal notes, as written (the sync's)",
         [](OwnWorkTest&, SubsurfaceRepo& repo) { repo.writeFile(kDive, kDiveMoved); },
         {},
         {}},
        {"a file the journal notes, edited since",
         [](OwnWorkTest&, SubsurfaceRepo& repo) {
             repo.writeFile(kDive, kDiveMoved);
             put(in(repo, kDive), kDiveMoved + "notes \"mine\"\n");
         },
         kDive, kDive},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("case-%1").arg(++index);
        SubsurfaceRepo repo = cloned(name);
        c.make(*this, repo);
        const QByteArray kept = c.kept.isEmpty() ? QByteArray() : bytesOf(in(repo, c.kept));
        const QString status = localGit(
            repo.localDir(), {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")});
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        if (c.named.isEmpty()) {
            EXPECT_EQ(failure, QStringLiteral("<no failure>"));
            EXPECT_EQ(localGit(repo.localDir(),
                               {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")}),
                      QString());
            continue;
        }
        EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: ")) &&
                    failure.contains(QStringLiteral("did not make: changes to %1. ").arg(c.named)))
            << failure.toStdString();
        EXPECT_EQ(bytesOf(in(repo, c.kept)), kept) << "kept as the diver left it";
        EXPECT_EQ(localGit(repo.localDir(),
                           {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")}),
                  status)
            << "nothing touched";
    }
}

// A file the sync is about to replace holds what the plan read there; one
// edited by hand since (after the pull, or while its write was being noted)
// is named, and the diver's bytes stay.
TEST_F(OwnWorkTest, AFileEditedWhileTheSyncWritesIsNamedAndKept)
{
    const QByteArray mine = "duration 41:00 min\nbuddy \"Ana\"\nsuit \"Wetsuit\"\n";
    {
        SubsurfaceRepo repo = cloned(QStringLiteral("after-pull"));
        put(in(repo, kDive), mine);
        try {
            repo.writeFile(kDive, kDiveMoved);
            ADD_FAILURE() << "written over the diver's edit";
        } catch (const kb::subsurface::HandWorkException& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("did not make: changes to %1. ").arg(kDive)))
                << error.what();
        }
        EXPECT_EQ(bytesOf(in(repo, kDive)), mine);
    }
    {
        SubsurfaceRepo repo = cloned(QStringLiteral("while-noted"));
        // The sync's own second write of a file is no hand work.
        repo.writeFile(kComputer, kComputerText + "  0:40 4.0m\n");
        repo.writeFile(kComputer, kComputerText + "  0:50 5.0m\n");
        // A new file where the diver made one by hand is.
        put(in(repo, QStringLiteral("2024/05/05-Sun-10=00=00/Dive-9")), "duration 1:00 min\n");
        EXPECT_THROW(repo.writeFile(QStringLiteral("2024/05/05-Sun-10=00=00/Dive-9"), "duration 30:00 min\n"),
                     kb::subsurface::HandWorkException);
        repo.setCheckpoint([&](const char* point) {
            if (QByteArray(point) == "write noted")
                put(in(repo, kDive), mine);
        });
        EXPECT_THROW(repo.writeFile(kDive, kDiveMoved), kb::subsurface::HandWorkException);
        repo.setCheckpoint({});
        EXPECT_EQ(bytesOf(in(repo, kDive)), mine);
        // The note of a write that never happened does not make the edit the
        // sync's: the next pull names it too.
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        EXPECT_TRUE(failure.contains(QStringLiteral("changes to %1 and 2024/05/05-Sun-10=00=00/Dive-9. ").arg(kDive)))
            << failure.toStdString();
        EXPECT_EQ(bytesOf(in(repo, kDive)), mine);
    }
}

// Where the journal cannot be used, the text asks for an empty file in its
// place; once there, the clone is this release's with nothing pending: the
// sync goes on, and a hand edit is still named.
TEST_F(OwnWorkTest, AnUnusableJournalIsReplacedByAnEmptyFileAndTheCloneStaysThisReleases)
{
    SubsurfaceRepo repo = cloned(QStringLiteral("unusable"));
    const QString journal = kb::subsurface::journalPath(repo.localDir());
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QDir().mkdir(journal));
    const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_TRUE(failure.contains(QStringLiteral("%1, is a folder, not a file; replace it with an empty file of that "
                                                "name, then sync again")
                                     .arg(journal)))
        << failure.toStdString();
    ASSERT_TRUE(QDir().rmdir(journal));
    put(journal, {});
    put(in(repo, kSite), kGpsEdited);
    EXPECT_TRUE(failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn))
                    .contains(QStringLiteral("did not make: changes to %1. ").arg(kSite)));
    EXPECT_EQ(bytesOf(in(repo, kSite)), kGpsEdited);
}

/// The calls that put the journal on the disk, by the file they were made on.
std::vector<QString>& dataSyncs()
{
    static std::vector<QString> calls;
    return calls;
}

int recordingDataSync(int fd)
{
    char target[4096] = {};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    dataSyncs().push_back(length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QString());
    return ::fdatasync(fd);
}

// The note of a write is on the disk before the write it announces starts:
// a power cut after the write keeps the note with it.
TEST_F(OwnWorkTest, TheJournalIsOnTheDiskBeforeTheWriteItAnnounces)
{
    SubsurfaceRepo repo = cloned(QStringLiteral("data-sync"));
    const QString journal = QFileInfo(kb::subsurface::journalPath(repo.localDir())).canonicalFilePath();
    const auto before = kb::subsurface::replaceJournalDataSync(recordingDataSync);
    dataSyncs().clear();
    std::vector<std::size_t> seenAtNote;
    repo.setCheckpoint([&](const char* point) {
        if (QByteArray(point) == "write noted") {
            seenAtNote.push_back(dataSyncs().size());
            EXPECT_FALSE(dataSyncs().empty() || dataSyncs().back() != journal) << "noted but not on the disk";
        }
    });
    repo.writeFile(kDive, kDiveMoved);
    repo.writeFile(kComputer, kComputerText + "  0:40 4.0m\n");
    runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    kb::subsurface::replaceJournalDataSync(before);
    EXPECT_EQ(seenAtNote, (std::vector<std::size_t>{1, 2}));
    EXPECT_GE(dataSyncs().size(), 3U) << "the emptied journal too";
}

} // namespace own_work_test
