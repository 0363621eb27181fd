// What the sync does with a clone that is valid git but not as it made it:
// settings given without a value or more than once, a link or a named pipe
// where git keeps its configuration, index or HEAD, and a clone whose
// objects, references or index can no longer be read. Against the loopback
// HTTPS git server, as the rest of the clone's tests.
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repository_history.h"

#include "subsurface_repo_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kb::subsurface;
using kb::test::runTask;

namespace {

void appendTo(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(text), text.size());
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// Ends the process when a case has not ended within two minutes: a wait on
/// a named pipe is a failure, never a hung suite.
struct NoHang {
    NoHang() { ::alarm(120); }
    ~NoHang() { ::alarm(0); }
    NoHang(const NoHang&) = delete;
    NoHang& operator=(const NoHang&) = delete;
};

} // namespace

class CloneRepairTest : public SubsurfaceRepoFixture {
protected:
    /// A clone of its own remote, synced once.
    SubsurfaceRepo syncedClone(const QString& name)
    {
        seedSmallRemote(name);
        SubsurfaceRepo repo = repoFor(name);
        runTask(repo.ensureCloned());
        syncSteps(repo);
        return repo;
    }
    QString localSetting(const SubsurfaceRepo& repo, const QString& name) const
    {
        return s_server->git({QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--get-all"), name},
                             repo.localDir());
    }
};

// Settings the sync reads and writes, given without a value (valid git,
// read as true) or more than once, alone or among others: the sync
// replaces them, or keeps them where git already reads the value it needs;
// it never ends the process, and leaves no lock on the configuration.
TEST_F(CloneRepairTest, SettingsWithoutAValueOrGivenTwiceAreReplacedOrNamed)
{
    const struct {
        const char* name;
        QByteArray appended;
        QString setting;
        bool replaceOwn; ///< the sync's own entry is removed first
        QString after; ///< what `git config --get-all` gives once the sync completed
    } cases[] = {
        {"bare autocrlf alone", "[core]\n\tautocrlf\n", QStringLiteral("core.autocrlf"), true, QStringLiteral("false")},
        {"bare eol alone", "[core]\n\teol\n", QStringLiteral("core.eol"), true, QStringLiteral("lf")},
        {"bare autocrlf after the sync's", "[core]\n\tautocrlf\n", QStringLiteral("core.autocrlf"), false,
         QStringLiteral("false")},
        {"autocrlf given twice more", "[core]\n\tautocrlf = true\n\tautocrlf = input\n",
         QStringLiteral("core.autocrlf"), false, QStringLiteral("false")},
        {"autocrlf bare among others", "[core]\n\tautocrlf ; by hand\n\tautocrlf = true\n",
         QStringLiteral("core.autocrlf"), false, QStringLiteral("false")},
        {"the mark given twice", "[keelbright]\n\tjournal = true\n", QStringLiteral("keelbright.journal"), false,
         QStringLiteral("true\ntrue")},
        {"the mark bare, after itself", "[keelbright]\n\tjournal\n", QStringLiteral("keelbright.journal"), false,
         QStringLiteral("true")},
        {"the mark bare among others, last false", "[keelbright]\n\tjournal\n\tjournal = no\n",
         QStringLiteral("keelbright.journal"), false, QStringLiteral("true")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubsurfaceRepo repo = syncedClone(QStringLiteral("settings-%1").arg(++index));
        const QString config = repo.localDir() + QStringLiteral("/.git/config");
        if (c.replaceOwn)
            s_server->git(
                {QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--unset-all"), c.setting},
                repo.localDir());
        appendTo(config, c.appended);
        QString failure;
        try {
            syncSteps(repo);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral(".lock")));
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(localSetting(repo, c.setting), c.after) << bytesOf(config).toStdString();
        EXPECT_EQ(s_server->git({QStringLiteral("status"), QStringLiteral("--porcelain")}, repo.localDir()), QString());
    }
}

// The first commit the clone's configuration keeps, given twice (and the
// commit it was found from): read as git reads it and written back once.
TEST_F(CloneRepairTest, AKeptFirstCommitGivenTwiceIsReadAndWrittenOnce)
{
    SubsurfaceRepo repo = syncedClone(QStringLiteral("first-commit-twice"));
    const std::optional<std::string> identity = repositoryIdentity(repo.localDir());
    ASSERT_TRUE(identity.has_value());
    appendTo(repo.localDir() + QStringLiteral("/.git/config"),
             "[keelbright]\n\tfirstcommit = 0123\n\tfirstcommitfrom\n");
    EXPECT_EQ(repositoryIdentity(repo.localDir()), identity);
    EXPECT_EQ(localSetting(repo, QStringLiteral("keelbright.firstcommit")),
              QString::fromStdString(identity->substr(std::string("git-root:").size())));
    EXPECT_EQ(localSetting(repo, QStringLiteral("keelbright.firstcommitfrom")), localHead(repo));
}

// A symbolic link or a named pipe where git keeps the clone's configuration,
// index or HEAD: every step names it and says what to do; nothing is
// written through the link, and nothing waits on the pipe.
TEST_F(CloneRepairTest, ALinkOrAPipeAtConfigIndexOrHeadIsNamedNeverFollowed)
{
    int index = 0;
    for (const char* file : {"config", "index", "HEAD"}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(file) + (pipe ? " as a named pipe" : " as a symbolic link"));
            const NoHang bounded;
            SubsurfaceRepo repo = syncedClone(QStringLiteral("special-%1").arg(++index));
            s_server->commitElsewhere(
                QStringLiteral("special-%1").arg(index),
                {{QStringLiteral("01-Divesites/Site-30000000"), QStringLiteral("name \"New\"\n")}});
            const QString path = repo.localDir() + QStringLiteral("/.git/") + QLatin1String(file);
            const QString outside =
                QString::fromStdString(temp.path().string()) + QStringLiteral("/outside-%1").arg(index);
            ASSERT_TRUE(QFile::rename(path, outside));
            const QByteArray before = bytesOf(outside);
            if (pipe)
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            else
                ASSERT_TRUE(QFile::link(outside, path));
            const QString kind = pipe ? QStringLiteral(" is a named pipe, not a file; ")
                                      : QStringLiteral(" is a symbolic link, not a file; ");
            const QString pulled = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
            EXPECT_TRUE(pulled.contains(path + kind)) << pulled.toStdString();
            EXPECT_TRUE(
                pulled.contains(QStringLiteral("Move the folder ") + repo.localDir() + QStringLiteral(" aside")))
                << pulled.toStdString();
            EXPECT_TRUE(failureOf(repo.stageAll()).contains(path + kind));
            EXPECT_TRUE(failureOf(repo.commit(QStringLiteral("sync"))).contains(path + kind));
            try {
                repo.writeFile(QStringLiteral("00-Subsurface"), "version 3\n");
                ADD_FAILURE() << "written";
            } catch (const CloneWriteException& error) {
                EXPECT_TRUE(error.message().contains(path + kind)) << error.what();
            }
            EXPECT_EQ(repositoryIdentity(repo.localDir()), std::nullopt);
            EXPECT_EQ(bytesOf(outside), before);
            EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral(".lock")));
        }
    }
}

// A clone whose objects, references or index cannot be read (what a power
// cut left before libgit2's writes were flushed, or a disk fault) is set
// aside under a name the note gives, the repository is cloned afresh, and
// the sync completes; the diver's work in the old clone stays there, named.
TEST_F(CloneRepairTest, AnUnreadableCloneIsSetAsideWithTheDiversWorkNamedAndClonedAfresh)
{
    const auto looseObject = [](const SubsurfaceRepo& repo, const QString& id) {
        return repo.localDir() + QStringLiteral("/.git/objects/") + id.left(2) + QLatin1Char('/') + id.mid(2);
    };
    const struct {
        const char* name;
        std::function<void(const SubsurfaceRepo&, const QString& head)> damage;
    } cases[] = {
        {"the last commit's object removed",
         [&](const SubsurfaceRepo& repo, const QString& head) { ASSERT_TRUE(QFile::remove(looseObject(repo, head))); }},
        {"the last commit's object emptied",
         [&](const SubsurfaceRepo& repo, const QString& head) {
             const QString object = looseObject(repo, head);
             ::chmod(QFile::encodeName(object).constData(), 0644);
             ASSERT_EQ(::truncate(QFile::encodeName(object).constData(), 0), 0);
         }},
        {"the branch holds no id",
         [](const SubsurfaceRepo& repo, const QString&) {
             QFile ref(repo.localDir() + QStringLiteral("/.git/refs/heads/master"));
             ASSERT_TRUE(ref.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ref.write(QByteArray(41, '\0'));
         }},
        {"the index is garbage",
         [](const SubsurfaceRepo& repo, const QString&) {
             QFile index(repo.localDir() + QStringLiteral("/.git/index"));
             ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
             index.write(QByteArray(200, 'x'));
         }},
    };
    const QString dive7 = QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("unreadable-%1").arg(++index);
        SubsurfaceRepo repo = syncedClone(name);
        s_server->commitElsewhere(name,
                                  {{QStringLiteral("01-Divesites/Site-30000000"), QStringLiteral("name \"New\"\n")}});
        const QString head = localHead(repo);
        // The diver's work: a file of the repository changed, and a new one.
        appendTo(repo.localDir() + QLatin1Char('/') + dive7, "rating 2\n");
        appendTo(repo.localDir() + QStringLiteral("/my-notes.txt"), "keep me\n");
        c.damage(repo, head);

        try {
            syncSteps(repo);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the sync stopped: " << error.what();
            continue;
        }
        ASSERT_TRUE(repo.setAsideNote().has_value());
        const QString note = *repo.setAsideNote();
        const QStringList aside =
            QDir(QFileInfo(repo.localDir()).path()).entryList({name + QStringLiteral(".unreadable-*")}, QDir::Dirs);
        ASSERT_EQ(aside.size(), 1) << note.toStdString();
        const QString setAside = QFileInfo(repo.localDir()).path() + QLatin1Char('/') + aside.front();
        EXPECT_TRUE(note.contains(QStringLiteral("it was set aside as ") + setAside)) << note.toStdString();
        EXPECT_TRUE(note.contains(dive7) && note.contains(QStringLiteral("my-notes.txt"))) << note.toStdString();
        EXPECT_EQ(readFile(setAside + QStringLiteral("/my-notes.txt")), QStringLiteral("keep me\n"));
        EXPECT_TRUE(readFile(setAside + QLatin1Char('/') + dive7).endsWith(QStringLiteral("rating 2\n")));
        // The fresh clone holds Subsurface's commit and ours, and is clean.
        EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/01-Divesites/Site-30000000")),
                  QStringLiteral("name \"New\"\n"));
        for (const auto& [path, content] : ourFiles())
            EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + path), QString::fromUtf8(content));
        EXPECT_EQ(s_server->git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")},
                                repo.localDir()),
                  QString());
    }
}

// A pull that fails for a reason a readable clone has (here: the server
// refuses the password) leaves the clone where it is.
TEST_F(CloneRepairTest, AFailureOfAReadableCloneSetsNothingAside)
{
    SubsurfaceRepo repo = syncedClone(QStringLiteral("readable"));
    setPassword(QStringLiteral("wrong"));
    EXPECT_TRUE(failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).startsWith(QStringLiteral("GitAuth")));
    EXPECT_FALSE(repo.setAsideNote().has_value());
    EXPECT_TRUE(QDir(QFileInfo(repo.localDir()).path()).entryList({QStringLiteral("readable.unreadable-*")}).isEmpty());
}
