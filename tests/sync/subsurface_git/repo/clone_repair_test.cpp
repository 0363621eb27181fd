// What the sync does with a clone that is valid git but not as it made it:
// settings given without a value or more than once, a link or a named pipe
// where git keeps its configuration, index or HEAD, and a clone whose
// objects, references or index can no longer be read. Against the loopback
// HTTPS git server, as the rest of the clone's tests.
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repository_history.h"

#include "subsurface_repo_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>


#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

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

/// The pack the clone's last commit wrote (its trees and itself): the
/// newest of ".git/objects/pack".
QString newestPack(const QString& clone)
{
    const QDir packs(clone + QStringLiteral("/.git/objects/pack"));
    const QStringList names = packs.entryList({QStringLiteral("*.pack")}, QDir::Files, QDir::Time);
    return names.isEmpty() ? QString() : packs.filePath(names.front());
}

/// The last commit gone: its pack and the pack's index removed.
void removeLastCommit(const QString& clone)
{
    const QString pack = newestPack(clone);
    ASSERT_FALSE(pack.isEmpty());
    ASSERT_TRUE(QFile::remove(pack));
    QString index = pack;
    index.replace(index.size() - 5, 5, QStringLiteral(".idx"));
    ASSERT_TRUE(QFile::remove(index));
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
    /// The copies set aside beside `repo`'s clone.
    QStringList keptCopies(const SubsurfaceRepo& repo) const
    {
        const QFileInfo clone(repo.localDir());
        QStringList kept;
        for (const QString& name :
             clone.dir().entryList({clone.fileName() + QStringLiteral(".unreadable-*")}, QDir::Dirs | QDir::Hidden))
            kept << clone.dir().filePath(name);
        return kept;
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
    const std::optional<std::string> identity = firstCommitIdentity(repo.localDir());
    ASSERT_TRUE(identity.has_value());
    appendTo(repo.localDir() + QStringLiteral("/.git/config"),
             "[keelbright]\n\tfirstcommit = 0123\n\tfirstcommitfrom\n");
    EXPECT_EQ(firstCommitIdentity(repo.localDir()), identity);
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
            EXPECT_TRUE(firstCommitIdentities(repo.localDir()).empty());
            EXPECT_EQ(bytesOf(outside), before);
            EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral(".lock")));
        }
    }
}

// A clone whose objects or references cannot be read (what a power cut left
// before libgit2's writes were flushed, or a disk fault) is set aside under
// a name the note gives, the repository is cloned afresh, and the sync
// completes; the diver's work in the old clone stays there, named, and
// only that: the files the repository holds are not.
TEST_F(CloneRepairTest, AnUnreadableCloneIsSetAsideWithTheDiversWorkNamedAndClonedAfresh)
{
    const struct {
        const char* name;
        std::function<void(const SubsurfaceRepo&, const QString& head)> damage;
    } cases[] = {
        {"the last commit's objects removed",
         [](const SubsurfaceRepo& repo, const QString&) { removeLastCommit(repo.localDir()); }},
        {"the last commit's objects emptied",
         [](const SubsurfaceRepo& repo, const QString&) {
             const QString pack = newestPack(repo.localDir());
             ::chmod(QFile::encodeName(pack).constData(), 0644);
             ASSERT_EQ(::truncate(QFile::encodeName(pack).constData(), 0), 0);
         }},
        {"the branch holds no id",
         [](const SubsurfaceRepo& repo, const QString&) {
             QFile ref(repo.localDir() + QStringLiteral("/.git/refs/heads/master"));
             ASSERT_TRUE(ref.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ref.write(QByteArray(41, '\0'));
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
        EXPECT_TRUE(note.contains(QStringLiteral("it was set aside as ") + setAside +
                                  QStringLiteral(" and the repository cloned afresh")))
            << note.toStdString();
        EXPECT_TRUE(note.contains(dive7) && note.contains(QStringLiteral("my-notes.txt"))) << note.toStdString();
        for (const auto& [path, content] : ourFiles())
            EXPECT_FALSE(note.contains(path)) << note.toStdString();
        EXPECT_FALSE(note.contains(QStringLiteral("00-Subsurface"))) << note.toStdString();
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

namespace {

/// Gives the account's password at its first read only, and a wrong one
/// after: the pull's fetch passes, the clone after it is refused.
class FirstReadOnly : public SubsurfaceCredentialsSource {
public:
    QCoro::Task<std::optional<SubsurfaceCredentials>> read() override
    {
        std::optional<SubsurfaceCredentials> credentials = SubsurfaceCredentials{
            kb::test::GitHttpsServer::kUser, m_reads++ == 0 ? kb::test::GitHttpsServer::kPassword : QStringLiteral("no")};
        co_return credentials;
    }

private:
    int m_reads = 0;
};



} // namespace

// Failures the remote's answer explains, and valid git the library handles
// in part, set nothing aside: an unreachable server, an HTTP 500, a tag of a
// tree or a blob (with a failure of the clone's own that is no damage: a
// lock left on the index), a split index (named: git wrote it, libgit2
// cannot read it), an include of the configuration by itself (git refuses
// it too: named).
TEST_F(CloneRepairTest, ValidGitAndFailuresTheRemoteExplainsSetNothingAside)
{
    const struct {
        const char* name;
        std::function<void(const SubsurfaceRepo&, const QString& name)> arrange;
        QString said; ///< in the pull's failure
    } cases[] = {
        {"an unreachable server",
         [](const SubsurfaceRepo& repo, const QString&) {
             s_server->git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
                            QStringLiteral("https://127.0.0.1:1/git/gone")},
                           repo.localDir());
         },
         QStringLiteral("fetch failed")},
        {"an HTTP 500",
         [](const SubsurfaceRepo&, const QString& name) {
             // The server's git cannot read its repository: the CGI ends
             // without an answer, and the server says 500.
             appendTo(s_server->barePath(name) + QStringLiteral("/config"), "[[[\n");
         },
         QStringLiteral("500")},
        {"a tag of a tree and one of a blob, and a lock on the index",
         [](const SubsurfaceRepo& repo, const QString& name) {
             s_server->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("tree"),
                            QStringLiteral("tree-tag"), QStringLiteral("HEAD^{tree}")},
                           repo.localDir());
             s_server->git({QStringLiteral("tag"), QStringLiteral("blob-tag"), QStringLiteral("HEAD:00-Subsurface")},
                           repo.localDir());
             s_server->commitElsewhere(
                 name, {{QStringLiteral("01-Divesites/Site-30000000"), QStringLiteral("name \"New\"\n")}});
             QFile lock(repo.localDir() + QStringLiteral("/.git/index.lock"));
             ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
         },
         QStringLiteral("the index is locked")},
        {"a split index",
         [](const SubsurfaceRepo& repo, const QString&) {
             s_server->git({QStringLiteral("update-index"), QStringLiteral("--split-index")}, repo.localDir());
         },
         QStringLiteral("it is a split index; run \u201Cgit update-index --no-split-index\u201D")},
        {"an include of itself",
         [](const SubsurfaceRepo& repo, const QString&) {
             appendTo(repo.localDir() + QStringLiteral("/.git/config"), "[include]\n\tpath = config\n");
         },
         QStringLiteral("include depth")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("valid-%1").arg(++index);
        SubsurfaceRepo repo = syncedClone(name);
        c.arrange(repo, name);
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        EXPECT_TRUE(failure.contains(c.said)) << failure.toStdString();
        EXPECT_EQ(keptCopies(repo), QStringList());
        EXPECT_FALSE(repo.setAsideNote().has_value()) << repo.setAsideNote()->toStdString();
        EXPECT_TRUE(QFileInfo(repo.localDir() + QStringLiteral("/.git/objects")).isDir());
    }
}

// An index that is damaged (not one git wrote) is rebuilt from the last
// commit, the old one kept beside it; the pull then judges the working files
// as always, and names the diver's changes there. Nothing is set aside.
TEST_F(CloneRepairTest, ADamagedIndexIsRebuiltNotAReasonToCloneAgain)
{
    SubsurfaceRepo repo = syncedClone(QStringLiteral("garbage-index"));
    appendTo(repo.localDir() + QStringLiteral("/my-notes.txt"), "keep me\n");
    {
        QFile index(repo.localDir() + QStringLiteral("/.git/index"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write(QByteArray(200, 'x'));
    }
    const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException")) && failure.contains(QStringLiteral("my-notes.txt")))
        << failure.toStdString();
    ASSERT_TRUE(repo.setAsideNote().has_value());
    EXPECT_TRUE(repo.setAsideNote()->contains(QStringLiteral("it was rebuilt from the last commit")))
        << repo.setAsideNote()->toStdString();
    EXPECT_EQ(keptCopies(repo), QStringList());
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/my-notes.txt")), QStringLiteral("keep me\n"));
    // Once the diver's file is gone, the sync goes on in the same clone.
    ASSERT_TRUE(QFile::remove(repo.localDir() + QStringLiteral("/my-notes.txt")));
    SubsurfaceRepo next = repoFor(QStringLiteral("garbage-index"));
    syncSteps(next);
    EXPECT_EQ(s_server->remoteHead(QStringLiteral("garbage-index")), localHead(next));
}

// A clone set aside stays the only one: every later sync names it (and the
// diver's work in it) until the diver removes it, and a clone unreadable
// again meanwhile is named, not set aside a second time.
TEST_F(CloneRepairTest, ARealDamageIsSetAsideOnceAndNamedInEveryResult)
{
    const QString name = QStringLiteral("damaged-once");
    SubsurfaceRepo first = syncedClone(name);
    appendTo(first.localDir() + QStringLiteral("/my-notes.txt"), "keep me\n");
    removeLastCommit(first.localDir());
    syncSteps(first);
    ASSERT_EQ(keptCopies(first).size(), 1);
    const QString kept = keptCopies(first).front();
    ASSERT_TRUE(first.setAsideNote().has_value());
    EXPECT_TRUE(first.setAsideNote()->contains(QStringLiteral("and the repository cloned afresh")));

    SubsurfaceRepo second = repoFor(name);
    syncSteps(second);
    ASSERT_TRUE(second.setAsideNote().has_value());
    const QString note = *second.setAsideNote();
    EXPECT_TRUE(note.contains(QStringLiteral("set aside as ") + kept) && note.contains(QStringLiteral("is still there")) &&
                note.contains(QStringLiteral("my-notes.txt")) &&
                note.contains(QStringLiteral("remove that folder once you have what you need from it")))
        << note.toStdString();

    // Unreadable again: named with the copy kept, nothing set aside.
    s_server->commitElsewhere(name, {{QStringLiteral("01-Divesites/Site-30000001"), QStringLiteral("name \"B\"\n")}});
    removeLastCommit(second.localDir());
    SubsurfaceRepo third = repoFor(name);
    const QString failure = failureOf(third.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_TRUE(failure.contains(QStringLiteral("it is not set aside again while ") + kept)) << failure.toStdString();
    EXPECT_EQ(keptCopies(third), QStringList{kept});
    ASSERT_TRUE(third.setAsideNote().has_value());
    EXPECT_TRUE(third.setAsideNote()->contains(kept));

    // Removed by the diver: no longer named, and the next damage may be set aside.
    ASSERT_TRUE(QDir(kept).removeRecursively());
    SubsurfaceRepo fourth = repoFor(name);
    syncSteps(fourth);
    EXPECT_EQ(keptCopies(fourth).size(), 1);
    SubsurfaceRepo fifth = repoFor(name);
    syncSteps(fifth);
    ASSERT_TRUE(fifth.setAsideNote().has_value());
    EXPECT_FALSE(fifth.setAsideNote()->contains(QStringLiteral("my-notes.txt")));
}

// The fresh clone fails after the clone was set aside (as a sync ended
// midway would leave it): the result says so, never "cloned afresh", and
// the next sync, which clones, names the diver's work in the kept copy.
TEST_F(CloneRepairTest, WorkInACopySetAsideBeforeItsFreshCloneIsNamedByTheNextSync)
{
    const QString name = QStringLiteral("fresh-clone-failed");
    {
        SubsurfaceRepo synced = syncedClone(name);
        appendTo(synced.localDir() + QStringLiteral("/my-notes.txt"), "keep me\n");
        removeLastCommit(synced.localDir());
    }
    SubsurfaceRepo cut(clonePath(name), s_server->urlFor(name), kCommitter, kNoReply,
                       std::make_shared<FirstReadOnly>());
    const QString failure = failureOf(cut.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("GitAuth"))) << failure.toStdString();
    ASSERT_TRUE(cut.setAsideNote().has_value());
    EXPECT_TRUE(cut.setAsideNote()->contains(QStringLiteral("cloning the repository afresh failed")));
    EXPECT_FALSE(cut.setAsideNote()->contains(QStringLiteral("cloned afresh")));
    ASSERT_EQ(keptCopies(cut).size(), 1);

    SubsurfaceRepo next = repoFor(name);
    runTask(next.ensureCloned());
    syncSteps(next);
    ASSERT_TRUE(next.setAsideNote().has_value());
    EXPECT_TRUE(next.setAsideNote()->contains(QStringLiteral("my-notes.txt")) &&
                next.setAsideNote()->contains(keptCopies(next).front()))
        << next.setAsideNote()->toStdString();
    EXPECT_EQ(s_server->remoteHead(name), localHead(next));
}

namespace {

constexpr const char* kKilledClone = "KB_CLONE_REPAIR_KILLED_CLONE";
constexpr const char* kKilledUrl = "KB_CLONE_REPAIR_KILLED_URL";
constexpr const char* kKilledCertificate = "KB_CLONE_REPAIR_KILLED_CERTIFICATE";

} // namespace

// A sync's git steps in a process of their own, for the test below to end
// by SIGKILL from outside; skipped in a normal run.
TEST(CloneRepairStep, RunsTheSyncsStepsUntilKilled)
{
    const QString clone = qEnvironmentVariable(kKilledClone);
    if (clone.isEmpty())
        GTEST_SKIP() << "run by the kill test below";
    ASSERT_FALSE(kb::platform::configureGitSslCerts({qEnvironmentVariable(kKilledCertificate).toStdString()}));
    kb::test::MemoryKeyStore keys;
    keys.values.insert(QStringLiteral("subsurface_email"), kb::test::GitHttpsServer::kUser.toUtf8());
    keys.values.insert(QStringLiteral("subsurface_password"), kb::test::GitHttpsServer::kPassword.toUtf8());
    SubsurfaceRepo repo(clone, qEnvironmentVariable(kKilledUrl), kCommitter, kNoReply,
                        std::make_shared<SecureStorageSubsurfaceCredentials>(keys));
    std::printf("started\n");
    std::fflush(stdout);
    syncSteps(repo);
    std::printf("finished\n");
}

// A sync sets an unreadable clone aside and clones afresh, and the process
// is killed (SIGKILL, from outside) while that clone receives its pack:
// the next sync clones, completes, and names the diver's work in the kept
// copy, which the killed one never got to compare.
TEST_F(CloneRepairTest, AKillDuringTheFreshCloneLeavesTheKeptCopysWorkNamedByTheNextSync)
{
    const NoHang bounded;
    const QString name = QStringLiteral("killed-fresh-clone");
    const QString dive7 = QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7");
    {
        SubsurfaceRepo synced = syncedClone(name);
        appendTo(synced.localDir() + QLatin1Char('/') + dive7, "rating 2\n");
        appendTo(synced.localDir() + QStringLiteral("/my-notes.txt"), "keep me\n");
        removeLastCommit(synced.localDir());
    }
    // The server dwells on each pack it serves: the fresh clone is still
    // receiving when the kill comes.
    s_server->reportProgressBeforeEachPack(name, 40);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kKilledClone), clonePath(name));
    environment.insert(QString::fromLatin1(kKilledUrl), s_server->urlFor(name));
    environment.insert(QString::fromLatin1(kKilledCertificate), s_server->certificate());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CloneRepairStep.*")});
    ASSERT_TRUE(child.waitForStarted());
    const QString unfinished = clonePath(name) + QStringLiteral(".cloning");
    QElapsedTimer waited;
    waited.start();
    const SubsurfaceRepo probe = repoFor(name);
    while (child.state() == QProcess::Running && waited.elapsed() < 60000 &&
           (keptCopies(probe).isEmpty() || !QFileInfo(unfinished + QStringLiteral("/.git")).isDir()))
        QThread::msleep(5);
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().right(2000).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(child.readAllStandardOutput().contains("finished"));
    s_server->reportProgressBeforeEachPack(name, 0);
    ASSERT_EQ(keptCopies(probe).size(), 1);
    const QString kept = keptCopies(probe).front();
    EXPECT_TRUE(QFileInfo(unfinished).isDir()) << "ended during the fresh clone";
    EXPECT_FALSE(QFileInfo::exists(clonePath(name) + QStringLiteral("/.git")));

    SubsurfaceRepo next = repoFor(name);
    runTask(next.ensureCloned());
    syncSteps(next);
    ASSERT_TRUE(next.setAsideNote().has_value());
    const QString note = *next.setAsideNote();
    EXPECT_TRUE(note.contains(QStringLiteral("set aside as ") + kept) &&
                note.contains(QStringLiteral("my-notes.txt")) && note.contains(dive7))
        << note.toStdString();
    for (const auto& [path, content] : ourFiles())
        EXPECT_FALSE(note.contains(path)) << note.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unfinished));
    EXPECT_EQ(readFile(kept + QStringLiteral("/my-notes.txt")), QStringLiteral("keep me\n"));
    EXPECT_EQ(s_server->remoteHead(name), localHead(next));
    EXPECT_EQ(keptCopies(next), QStringList{kept});
}

// A setting the sync writes that git would read otherwise, and an include
// that is no file: the configuration is put back byte for byte, and the
// text says why, naming the file that decides.
TEST_F(CloneRepairTest, ASettingGitWouldReadOtherwiseIsPutBackAndNamed)
{
    const struct {
        const char* name;
        QString unset; ///< the sync's own setting removed first, so that it writes it again
        QByteArray appended;
        QString said;
    } cases[] = {
        {"after an alias carried on by a backslash", QStringLiteral("keelbright.journal"),
         "[alias]\n\tshow-all = !git log \\\n", QStringLiteral("ends with a backslash")},
        {"an entry on its section's header line", QString(), "[core] autocrlf = true\n",
         QStringLiteral("header line")},
        {"an included file setting it after", QString(), "[include]\n\tpath = extra.config\n",
         QStringLiteral("/.git/extra.config, which ")},
        {"an include of a named pipe", QString(), "[include]\n\tpath = pipe\n",
         QStringLiteral("/.git/pipe, which is a named pipe, not a file")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NoHang bounded;
        SubsurfaceRepo repo = syncedClone(QStringLiteral("read-back-%1").arg(++index));
        const QString gitDir = repo.localDir() + QStringLiteral("/.git");
        if (!c.unset.isEmpty())
            s_server->git({QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--unset-all"), c.unset},
                          repo.localDir());
        appendTo(gitDir + QStringLiteral("/extra.config"), "[core]\n\tautocrlf = true\n");
        ASSERT_EQ(::mkfifo(QFile::encodeName(gitDir + QStringLiteral("/pipe")).constData(), 0644), 0);
        appendTo(gitDir + QStringLiteral("/config"), c.appended);
        const QByteArray before = bytesOf(gitDir + QStringLiteral("/config"));
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        EXPECT_TRUE(failure.contains(c.said)) << failure.toStdString();
        EXPECT_EQ(bytesOf(gitDir + QStringLiteral("/config")), before);
        EXPECT_FALSE(QFileInfo::exists(gitDir + QStringLiteral("/config.lock")));
        EXPECT_EQ(keptCopies(repo), QStringList());
    }
}
