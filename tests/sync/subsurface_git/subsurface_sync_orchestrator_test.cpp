// The whole sync against a real HTTPS git server on loopback (lighttpd with
// git-http-backend), a real local dive log in temporary databases and the
// account in an in-memory keyring. Each test gets its own remote repository:
// the factory checks the URL the orchestrator asks for and points the clone
// at that test's repository, and can act just before each push.
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"

#include "platform/git_ssl_certs.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/git_https_server.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "sync/subsurface_git/repository_history.h"
#include "long_history.h"
#include "subsurface_test_log.h"
#include "sync/subsurface_git/repo/git_network_wait.h"
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "support/debug_lines.h"
#include "support/temp_dir.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "util/json.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

#include <QDateTime>

#include <algorithm>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace kb::subsurface;
using kb::test::GitHttpsServer;
using kb::test::runTask;

namespace {

const QString kSyncNoReply = QStringLiteral("no-reply@keelbright.invalid");
constexpr std::int64_t kNow = 1760000000;
constexpr std::int64_t kFirstStart = 1710498600; // 2024-03-15 10:30:00 UTC

/// A repository whose push first runs a hook (another diver pushing, say).
class HookedRepo : public SubsurfaceRepo {
public:
    HookedRepo(const QString& dir, const QString& url, std::shared_ptr<SubsurfaceCredentialsSource> credentials,
               std::function<void()> beforePush, int* pushes, std::function<void()> afterPush = {})
        : SubsurfaceRepo(dir, url, QStringLiteral("Selkar"), kSyncNoReply, std::move(credentials))
        , m_beforePush(std::move(beforePush))
        , m_afterPush(std::move(afterPush))
        , m_pushes(pushes)
    {
    }
    QCoro::Task<void> push() override
    {
        ++*m_pushes;
        if (m_beforePush)
            m_beforePush();
        auto pushing = SubsurfaceRepo::push();
        co_await std::move(pushing);
        if (m_afterPush)
            m_afterPush();
    }

private:
    std::function<void()> m_beforePush;
    std::function<void()> m_afterPush;
    int* m_pushes;
};

/// Every file of a working tree (".git" left out), by relative path.
QMap<QString, QByteArray> treeFiles(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QStringLiteral(".git/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(relative, file.readAll());
    }
    return files;
}

class SubsurfaceSyncOrchestratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new GitHttpsServer;
        s_startError = s_server->start();
        if (s_startError.isEmpty()) {
            if (const auto problem = kb::platform::configureGitSslCerts({s_server->certificate().toStdString()}))
                s_startError = QString::fromStdString(*problem);
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
        store.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        remote = QString::fromLatin1(info->name());
    }

    [[nodiscard]] QString baseDir() const { return log.folder(QStringLiteral("subsurface_clone")); }
    [[nodiscard]] QString cloneDir() const { return baseDir() + QLatin1Char('/') + GitHttpsServer::kUser; }

    /// An orchestrator over the test's log and keyring whose clones reach
    /// `url` (the test's repository unless given).
    std::shared_ptr<SubsurfaceSyncOrchestrator> orchestrator(const QString& url = {},
                                                             std::shared_ptr<SubsurfaceSyncDataSource> data = {})
    {
        const QString target = url.isEmpty() ? s_server->urlFor(remote) : url;
        SubsurfaceRepoFactory factory = [this, target](const QString& dir, const QString& remoteUrl,
                                                       std::shared_ptr<SubsurfaceCredentialsSource> source) {
            EXPECT_EQ(remoteUrl, QStringLiteral("https://%1/git/diver+keel@example.com").arg(s_server->host()));
            EXPECT_EQ(dir, cloneDir());
            return std::make_unique<HookedRepo>(dir, target, std::move(source), beforePush, &pushes, afterPush);
        };
        if (!data)
            data = std::make_shared<DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment);
        return std::make_shared<SubsurfaceSyncOrchestrator>(credentials, std::move(data), baseDir(),
                                                            SubsurfaceCloudConfig{s_server->host(), kSyncNoReply},
                                                            std::move(factory), [] { return kNow; });
    }

    /// A commit made in Subsurface (by another author) on the remote:
    /// `files` written whole, `removed` taken away. It is dated a minute
    /// ahead unless `authoredAt` (epoch seconds) says otherwise: an edit made
    /// there after everything the test did here, as the diver's clock and
    /// git's whole seconds could not tell apart within one second.
    void subsurfaceCommit(const QList<std::pair<QString, QString>>& files, const QStringList& removed = {},
                          std::optional<qint64> authoredAt = std::nullopt)
    {
        const QString work = cliClone(QUuid::createUuid().toString(QUuid::WithoutBraces));
        for (const auto& [path, text] : files) {
            QDir().mkpath(QFileInfo(work + QLatin1Char('/') + path).path());
            QFile file(work + QLatin1Char('/') + path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text.toUtf8());
        }
        for (const QString& path : removed)
            git({QStringLiteral("-C"), work, QStringLiteral("rm"), QStringLiteral("-q"), path});
        git({QStringLiteral("-C"), work, QStringLiteral("add"), QStringLiteral("-A")});
        git({QStringLiteral("-C"), work, QStringLiteral("-c"), QStringLiteral("user.name=Subsurface"),
             QStringLiteral("-c"), QStringLiteral("user.email=subsurface@example.com"), QStringLiteral("commit"),
             QStringLiteral("--quiet"),
             QStringLiteral("--date=@%1").arg(authoredAt.value_or(QDateTime::currentSecsSinceEpoch() + 60)),
             QStringLiteral("-m"), QStringLiteral("Subsurface")});
        git({QStringLiteral("-C"), work, QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"),
             QStringLiteral("HEAD:master")});
    }
    /// The remote's file at `path` as master holds it, without its last line end.
    [[nodiscard]] QString remoteFile(const QString& path) const
    {
        return git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("show"),
                    QStringLiteral("master:") + path});
    }

    /// Two dives stored locally; their ids.
    std::vector<std::string> storeTwoDives()
    {
        return {log.store(kb::test::subsurfaceTestDive(1, kFirstStart)),
                log.store(kb::test::subsurfaceTestDive(2, kFirstStart + 86400))};
    }

    /// The one-time import of the test's repository into the log (or into
    /// another one).
    void importRemote() { importRemote(log); }
    void importRemote(kb::test::SubsurfaceTestLog& into)
    {
        const QString target = s_server->urlFor(remote);
        SubsurfaceRepoFactory factory = [target](const QString& dir, const QString&,
                                                 std::shared_ptr<SubsurfaceCredentialsSource> source) {
            return std::make_unique<SubsurfaceRepo>(dir, target, QStringLiteral("Selkar"), kSyncNoReply,
                                                    std::move(source));
        };
        auto importer = std::make_shared<SubsurfaceBootstrapImporter>(
            credentials, into.folder(QStringLiteral("subsurface_clone")),
            std::make_shared<DaoBootstrapDataSource>(into.dives, into.annotations), SubsurfaceToSelkarMapper{},
            SubsurfaceCloudConfig{s_server->host(), kSyncNoReply}, std::move(factory));
        const auto events = importer->import();
        for (const auto& event : runTask(events->drain()))
            if (const auto* failed = std::get_if<BootstrapFailed>(&event))
                FAIL() << failed->error->what();
    }

    QString git(const QStringList& arguments) const { return s_server->git(arguments); }
    /// How many commits the remote's master holds.
    int remoteCommits() const
    {
        return git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("rev-list"),
                    QStringLiteral("--count"), QStringLiteral("master")})
            .trimmed()
            .toInt();
    }
    [[nodiscard]] QString remoteLog() const
    {
        return git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("log"),
                    QStringLiteral("--format=%s"), QStringLiteral("master")});
    }
    /// A command-line clone of the test's repository, as it is now.
    [[nodiscard]] QString cliClone(const QString& name) const
    {
        const QString target = log.folder(QStringLiteral("cli-") + name);
        git({QStringLiteral("clone"), QStringLiteral("--quiet"), s_server->barePath(remote), target});
        return target;
    }

    static inline GitHttpsServer* s_server = nullptr;
    static inline QString s_startError;

    kb::test::SubsurfaceTestLog log;
    kb::test::MemoryKeyStore store;
    std::shared_ptr<SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<SecureStorageSubsurfaceCredentials>(store);
    QString remote;
    std::function<void()> beforePush;
    std::function<void()> afterPush;
    int pushes = 0;
};

/// The message of the SubsurfaceSyncException the task ends with (its text
/// form, which names the kind only through the type), or "<no failure>".
template <typename Kind = SubsurfaceSyncException>
QString syncFailureOf(QCoro::Task<SubsurfaceSyncResult> task)
{
    try {
        runTask(std::move(task));
    } catch (const Kind& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("<other failure> ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no failure>");
}

TEST_F(SubsurfaceSyncOrchestratorTest, FirstSyncClonesCommitsAndPushesTheSecondFindsNothingToDo)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    const std::vector<std::string> ids = storeTwoDives();
    auto sync = orchestrator();

    const SubsurfaceSyncResult first = runTask(sync->syncNow());
    EXPECT_EQ(first.pushed, 2);
    EXPECT_EQ(first.unchanged, 0);
    EXPECT_TRUE(first.aborted.empty());
    EXPECT_EQ(remoteLog(), QStringLiteral("Keelbright sync — 2 dives\nelsewhere"));
    for (const std::string& id : ids)
        EXPECT_EQ(log.dives.getDive(id)->subsurfaceUploadedAt, kNow);

    // What went up is what the plan wrote into our clone, byte for byte.
    const QMap<QString, QByteArray> pushed = treeFiles(cliClone(QStringLiteral("first")));
    EXPECT_EQ(pushed, treeFiles(cloneDir()));
    EXPECT_TRUE(pushed.contains(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1")));
    EXPECT_TRUE(pushed.contains(QStringLiteral("2024/03/15-Fri-10=30=00/Divecomputer")));
    EXPECT_TRUE(pushed.contains(QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2")));
    EXPECT_TRUE(pushed.contains(QStringLiteral("00-Subsurface")));
    EXPECT_EQ(pushed.value(QStringLiteral("README")), QByteArray("theirs\n"));

    const QString head = s_server->remoteHead(remote);
    const SubsurfaceSyncResult second = runTask(sync->syncNow());
    EXPECT_EQ(second.pushed, 0);
    EXPECT_EQ(second.unchanged, 2);
    EXPECT_EQ(s_server->remoteHead(remote), head) << "nothing changed: no commit";
    EXPECT_EQ(pushes, 1);
}

TEST_F(SubsurfaceSyncOrchestratorTest, ARemoteThatMovesIsFollowedAndARejectedPushIsTriedAgain)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    storeTwoDives();
    auto sync = orchestrator();
    runTask(sync->syncNow());

    // Another clone pushed meanwhile: pulled by fast-forward, ours on top.
    s_server->commitElsewhere(remote, {{QStringLiteral("README"), QStringLiteral("moved\n")}});
    log.store(kb::test::subsurfaceTestDive(3, kFirstStart + 2 * 86400));
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_EQ(remoteLog(), QStringLiteral("Keelbright sync — 1 dive\nelsewhere\nKeelbright sync — 2 dives\nelsewhere"));

    // It moves again between our pull and our push: the push is refused, the
    // sync pulls, plans again and gets through on the second attempt.
    bool once = true;
    beforePush = [&] {
        if (std::exchange(once, false))
            s_server->commitElsewhere(remote, {{QStringLiteral("README"), QStringLiteral("raced\n")}});
    };
    log.store(kb::test::subsurfaceTestDive(4, kFirstStart + 3 * 86400));
    pushes = 0;
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_EQ(pushes, 2);
    EXPECT_TRUE(
        remoteLog().startsWith(QStringLiteral("Keelbright sync — 1 dive\nelsewhere\nKeelbright sync — 1 dive\n")))
        << remoteLog().toStdString();
    const QMap<QString, QByteArray> files = treeFiles(cliClone(QStringLiteral("raced")));
    EXPECT_EQ(files.value(QStringLiteral("README")), QByteArray("raced\n"));
    EXPECT_TRUE(files.contains(QStringLiteral("2024/03/18-Mon-10=30=00/Dive-4")));

    // Refused every time: three attempts, then the sync gives up.
    beforePush = [&] {
        s_server->commitElsewhere(remote, {{QStringLiteral("README"), QUuid::createUuid().toString()}});
    };
    log.store(kb::test::subsurfaceTestDive(5, kFirstStart + 4 * 86400));
    pushes = 0;
    EXPECT_EQ(syncFailureOf<UnresolvedConflictException>(sync->syncNow()),
              QStringLiteral("push rejected after 3 attempt(s)"));
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(log.dives.getDive(kb::model::generateDiveId(kb::test::kLogSerial, 5, kFirstStart + 4 * 86400))
                  ->subsurfaceUploadedAt,
              std::nullopt);
}

TEST_F(SubsurfaceSyncOrchestratorTest, ARemoteRewrittenUnderUsGetsOurDivesBackWithoutForcing)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    const QString seed = s_server->remoteHead(remote);
    storeTwoDives();
    auto sync = orchestrator();
    runTask(sync->syncNow());

    // Forced back to before our push: our dives are written again.
    git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("update-ref"),
         QStringLiteral("refs/heads/master"), seed});
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 2);
    EXPECT_EQ(remoteLog(), QStringLiteral("Keelbright sync — 2 dives\nelsewhere"));

    // Forced to an unrelated history holding someone else's dive: ours come
    // back next to it, on top of that history, and their file stays as it is.
    const QString foreignDive = QStringLiteral("2023/01/05-Thu-09=00=00/Dive-7");
    const QString foreignText = QStringLiteral("duration 41:00 min\nnotes \"their dive, their words\"\n");
    s_server->commitElsewhere(remote,
                              {{foreignDive, foreignText},
                               {QStringLiteral("2023/01/05-Thu-09=00=00/Divecomputer"),
                                QStringLiteral("model \"Other\"\ndeviceid 0badcafe\n")}},
                              true);
    const QString rewritten = s_server->remoteHead(remote);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 2);
    EXPECT_EQ(git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("rev-parse"),
                   QStringLiteral("master~1")}),
              rewritten)
        << "our commit sits on the rewritten history";
    const QMap<QString, QByteArray> files = treeFiles(cliClone(QStringLiteral("rewritten")));
    EXPECT_EQ(files.value(foreignDive), foreignText.toUtf8());
    EXPECT_TRUE(files.contains(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1")));
    EXPECT_FALSE(files.contains(QStringLiteral("README")));
}

TEST_F(SubsurfaceSyncOrchestratorTest, OurUnpushedCommitGoesUpWithTheNextSyncAndSomeoneElsesStopsIt)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    s_server->declinePushes(remote);
    storeTwoDives();
    auto sync = orchestrator();
    EXPECT_EQ(syncFailureOf(sync->syncNow()), QStringLiteral("push failed: push rejected: pre-receive hook declined"));
    ASSERT_TRUE(QFile::remove(s_server->barePath(remote) + QStringLiteral("/hooks/pre-receive")));

    // The commit of the failed sync is ours and never reached the remote: it
    // is made again and pushed, not taken for "up to date".
    const SubsurfaceSyncResult retried = runTask(sync->syncNow());
    EXPECT_EQ(retried.pushed, 2);
    EXPECT_EQ(remoteLog(), QStringLiteral("Keelbright sync — 2 dives\nelsewhere"));

    // A commit of someone else's in our clone is not ours to drop.
    QFile extra(cloneDir() + QStringLiteral("/local.txt"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write("by hand\n");
    extra.close();
    git({QStringLiteral("-C"), cloneDir(), QStringLiteral("add"), QStringLiteral("local.txt")});
    git({QStringLiteral("-C"), cloneDir(), QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"),
         QStringLiteral("by hand")});
    const QString stopped = syncFailureOf(sync->syncNow());
    EXPECT_TRUE(stopped.contains(QStringLiteral("the commit \u201Cby hand\u201D")) && stopped.contains(cloneDir()))
        << stopped.toStdString();
    EXPECT_TRUE(QFileInfo::exists(cloneDir() + QStringLiteral("/local.txt")));
}

/// An editor for a hand `git commit` that stays open until `folder`/close
/// exists (it makes `folder`/open once it runs), then writes `message`.
QString waitingEditor(const QString& folder, const QString& message)
{
    const QString editor = folder + QStringLiteral("/edit.sh");
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile script(editor);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1/open'\nwhile [ ! -e '%1/close' ]; do sleep 0.05; done\n"
                                "echo '%2' > \"$1\"\n")
                     .arg(folder, message)
                     .toUtf8());
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return editor;
}

/// Starts `git <arguments>` in the clone as a diver would, with `editor`.
void startHandGit(QProcess& git, const QString& clone, const QString& editor, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_EDITOR"), editor);
    git.setProcessEnvironment(environment);
    git.setWorkingDirectory(clone);
    git.start(QStringLiteral("git"),
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Diver"), QStringLiteral("-c"),
                          QStringLiteral("user.email=diver@example.com")} +
                  arguments);
}

// A plain `git commit` holds no lock while its editor is open, so only the
// staged file tells of it: the sync stops before touching anything and says
// what and where; the hand commit then lands with its file. The clone now
// holds a commit no sync made: the sync stops again, naming it, until the
// diver has pushed it, and then goes on on top of it.
TEST_F(SubsurfaceSyncOrchestratorTest, AHandCommitWaitingOnItsEditorKeepsItsStagedFileAndItsCommit)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 1);
    const QString synced = s_server->remoteHead(remote);
    const auto inClone = [&](const QStringList& arguments) {
        return git(QStringList{QStringLiteral("-C"), cloneDir()} + arguments);
    };

    {
        QFile notes(cloneDir() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("wreck penetration plan\n");
    }
    inClone({QStringLiteral("add"), QStringLiteral("notes.txt")});
    const QString work = log.folder(QStringLiteral("editor"));
    QProcess hand;
    startHandGit(hand, cloneDir(), waitingEditor(work, QStringLiteral("By hand")), {QStringLiteral("commit")});
    ASSERT_TRUE(kb::test::spinUntil([&] { return QFileInfo::exists(work + QStringLiteral("/open")); }, 20000));

    log.store(kb::test::subsurfaceTestDive(2, kFirstStart + 86400));
    EXPECT_EQ(syncFailureOf(sync->syncNow()),
              QStringLiteral("Keelbright's working copy of your Subsurface repository, %1, holds work Keelbright did "
                             "not make: changes to notes.txt. The sync stopped and left everything there as it is. "
                             "Undo that work there, then sync again. To keep a change, make it where it lasts: a "
                             "dive's notes, rating, tags, buddies, divemaster, suit, conditions, temperatures or "
                             "weights in Keelbright (each sync writes them from this log over the repository's), "
                             "anything else (sites, cylinders, trips) in Subsurface.")
                  .arg(cloneDir()));
    EXPECT_EQ(inClone({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
              QStringLiteral("notes.txt"));
    EXPECT_EQ(inClone({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), synced);
    EXPECT_EQ(s_server->remoteHead(remote), synced) << "nothing went up";

    QFile(work + QStringLiteral("/close")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(hand.waitForFinished(20000));
    EXPECT_EQ(hand.exitCode(), 0) << hand.readAllStandardError().toStdString();
    EXPECT_EQ(inClone({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%an %s")}),
              QStringLiteral("Diver By hand"));
    EXPECT_EQ(inClone({QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="),
                       QStringLiteral("HEAD")}),
              QStringLiteral("notes.txt"));
    const QString byHand = inClone({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});

    // A plain sync failure, not a conflict: the Sync tab shows a conflict in
    // fixed words of its own, and these must reach the diver.
    const QString stopped = syncFailureOf<UnresolvedConflictException>(sync->syncNow());
    EXPECT_TRUE(stopped.startsWith(QStringLiteral("<other failure> SubsurfaceSyncException: Keelbright's working "
                                                  "copy of your Subsurface repository, %1, holds work Keelbright did "
                                                  "not make: the commit \u201CBy hand\u201D. ")
                                       .arg(cloneDir())))
        << stopped.toStdString();
    EXPECT_EQ(inClone({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), byHand);
    EXPECT_EQ(inClone({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_EQ(s_server->remoteHead(remote), synced);

    // The diver pushes it as the message says; the sync builds on it.
    inClone(
        {QStringLiteral("push"), QStringLiteral("--quiet"), s_server->barePath(remote), QStringLiteral("HEAD:master")});
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_EQ(git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("log"), QStringLiteral("-2"),
                   QStringLiteral("--format=%s"), QStringLiteral("master")}),
              QStringLiteral("Keelbright sync — 1 dive\nBy hand"));
}

TEST_F(SubsurfaceSyncOrchestratorTest, LeftoversOfAProcessKilledMidWriteNeverBlockTheNextSync)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    auto sync = orchestrator();

    // A plain file where the first clone is made.
    const QString unfinished = cloneDir() + QStringLiteral(".cloning");
    ASSERT_TRUE(QDir().mkpath(baseDir()));
    {
        QFile stray(unfinished);
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("left by a crash\n");
    }
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_FALSE(QFileInfo::exists(unfinished) || QFileInfo(unfinished).isSymLink());

    // The locks a commit and a reference update hold while they write, left
    // as a process killed between taking and releasing them leaves them: an
    // hour or more ago, or while the clock was two hours ahead (dated in
    // the future, and no git will ever finish them).
    const QString gitDir = cloneDir() + QStringLiteral("/.git");
    const std::pair<QString, std::chrono::minutes> locks[] = {
        {gitDir + QStringLiteral("/index.lock"), std::chrono::hours(-2)},
        {gitDir + QStringLiteral("/HEAD.lock"), std::chrono::hours(1)},
        {gitDir + QStringLiteral("/refs/heads/master.lock"), std::chrono::hours(-2)},
        {gitDir + QStringLiteral("/refs/remotes/origin/master.lock"), std::chrono::minutes(11)}};
    for (const auto& [lock, age] : locks) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(lock).path()));
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << lock.toStdString();
        file.close();
        std::filesystem::last_write_time(lock.toStdString(), std::filesystem::file_time_type::clock::now() - age);
    }
    // One dated in 2611 (a clock set wildly wrong once), and, where this
    // process can see that nobody holds it, one just made.
    const QString far = gitDir + QStringLiteral("/packed-refs.lock");
    QFile(far).open(QIODevice::WriteOnly);
    const timespec in2611[2] = {{20'222'000'000, 0}, {20'222'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(far).constData(), in2611, 0), 0);
    const QString young = gitDir + QStringLiteral("/ORIG_HEAD.lock");
    if (processTableCanTell(QStringLiteral("/proc")))
        QFile(young).open(QIODevice::WriteOnly);
    s_server->commitElsewhere(remote, {{QStringLiteral("theirs.txt"), QStringLiteral("moved\n")}});
    log.store(kb::test::subsurfaceTestDive(2, kFirstStart + 86400));
    const SubsurfaceSyncResult cleared = runTask(sync->syncNow());
    EXPECT_EQ(cleared.pushed, 1);
    const bool seen = processTableCanTell(QStringLiteral("/proc"));
    EXPECT_TRUE(cleared.locksRemoved.value_or(QString()).startsWith(
        QStringLiteral("Removed %1 leftover git locks (").arg(seen ? 6 : 5)))
        << cleared.locksRemoved.value_or(QString()).toStdString();
    EXPECT_TRUE(cleared.locksRemoved.value_or(QString()).contains(QStringLiteral(".git/refs/heads/master.lock")));
    for (const auto& [lock, age] : locks)
        EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
    EXPECT_FALSE(QFileInfo::exists(far));
    EXPECT_FALSE(QFileInfo::exists(young));
    EXPECT_EQ(s_server->remoteHead(remote),
              git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-parse"), QStringLiteral("HEAD")}))
        << "the fetch, the commit and the push all went through";
    EXPECT_TRUE(QFileInfo::exists(cloneDir() + QStringLiteral("/theirs.txt")));
}

// A `git commit -a` run by hand in the clone keeps the index lock's file
// (though not open) while its editor is open, here for two hours: git works
// in the clone, so the lock is its own however old, and the sync leaves it
// (and the clone) alone and fails naming it and git; the hand commit, once
// its editor closes, lands on the branch.
TEST_F(SubsurfaceSyncOrchestratorTest, AGitLockOfAGitAtWorkInTheCloneIsLeftHoweverOldAndNamed)
{
    if (!processTableCanTell(QStringLiteral("/proc")))
        GTEST_SKIP() << "this process cannot see the others here (no /proc, or a process namespace of its own)";
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 1);
    const QString head = git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-parse"), QStringLiteral("HEAD")});

    {
        QFile readme(cloneDir() + QStringLiteral("/README"));
        ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
        readme.write("mine\n");
    }
    const QString work = log.folder(QStringLiteral("editor"));
    QProcess hand;
    startHandGit(hand, cloneDir(), waitingEditor(work, QStringLiteral("By hand")),
                 {QStringLiteral("commit"), QStringLiteral("-a")});
    ASSERT_TRUE(kb::test::spinUntil([&] { return QFileInfo::exists(work + QStringLiteral("/open")); }, 20000));
    const QString lock = cloneDir() + QStringLiteral("/.git/index.lock");
    ASSERT_TRUE(QFileInfo::exists(lock));
    std::filesystem::last_write_time(lock.toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));

    log.store(kb::test::subsurfaceTestDive(2, kFirstStart + 86400));
    const QString failure = syncFailureOf(sync->syncNow());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("the clone is in use: %1 is held by ").arg(lock)) &&
                failure.contains(QStringLiteral("git (process %1) working in the clone").arg(hand.processId())))
        << failure.toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_EQ(git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);

    QFile(work + QStringLiteral("/close")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(hand.waitForFinished(20000));
    EXPECT_EQ(hand.exitCode(), 0) << hand.readAllStandardError().toStdString();
    EXPECT_EQ(git({QStringLiteral("-C"), cloneDir(), QStringLiteral("log"), QStringLiteral("-1"),
                   QStringLiteral("--format=%an %s")}),
              QStringLiteral("Diver By hand"))
        << "the hand commit is on the branch";
}

/// Runs a sync in the background and keeps how it ended.
struct BackgroundSync {
    explicit BackgroundSync(std::shared_ptr<SubsurfaceSyncOrchestrator> sync)
        : task(run(std::move(sync)))
    {
    }
    QCoro::Task<> run(std::shared_ptr<SubsurfaceSyncOrchestrator> sync)
    {
        try {
            auto syncing = sync->syncNow();
            co_await std::move(syncing);
            ended = QStringLiteral("<no failure>");
        } catch (const SubsurfaceSyncException& error) {
            ended = error.message();
        } catch (const std::exception& error) {
            ended = QStringLiteral("<other failure> ") + QString::fromUtf8(error.what());
        }
    }
    std::optional<QString> ended;
    QCoro::Task<> task;
};

// A server that takes the connection and never answers: after the notice
// time the watch says so, Cancel ends the sync at once, and without Cancel
// the sync gives up after the further time; either way the clone and the
// local log are as they were, and the next sync against a working server
// goes through with nothing left behind. (The times are shortened: the
// application's are 30 s and 60 s more.)
TEST_F(SubsurfaceSyncOrchestratorTest, ASilentServerIsNamedCancelledOrGivenUpAndTheNextSyncStartsClean)
{
    using namespace std::chrono_literals;
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    const std::vector<std::string> ids = storeTwoDives();
    QTcpServer silent; // listens, takes every connection and says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString silentUrl = QStringLiteral("https://127.0.0.1:%1/git/x").arg(silent.serverPort());
    GitNetworkWatch watch(GitWaitLimits{400ms, 800ms});
    const auto attempt = [&](const QString& url, GitNetworkWatch& by) {
        auto sync = orchestrator(url);
        sync->setNetworkWatch(&by);
        return std::make_unique<BackgroundSync>(sync);
    };
    const QString prefix = QStringLiteral("No answer from the Subsurface server for ");

    // The first clone, cancelled once the notice shows. Its watch would give
    // up only after a minute, so nothing but Cancel ends it within the wait.
    GitNetworkWatch cancelWatch(GitWaitLimits{400ms, 60s});
    QElapsedTimer clock;
    clock.start();
    auto cancelled = attempt(silentUrl, cancelWatch);
    ASSERT_TRUE(kb::test::spinUntil([&] { return cancelWatch.stalled() || cancelled->ended; }, 10000));
    EXPECT_GE(clock.elapsed(), 400);
    ASSERT_FALSE(cancelled->ended) << cancelled->ended->toStdString();
    EXPECT_TRUE(cancelWatch.stallText().startsWith(prefix)) << cancelWatch.stallText().toStdString();
    EXPECT_TRUE(cancelWatch.stallText().endsWith(QStringLiteral(" s\u2026")));
    cancelWatch.cancel();
    ASSERT_TRUE(kb::test::spinUntil([&] { return cancelled->ended.has_value(); }, 5000)) << "Cancel ends the wait";
    EXPECT_TRUE(cancelled->ended->startsWith(prefix) && cancelled->ended->endsWith(QStringLiteral("; cancelled.")))
        << cancelled->ended->toStdString();
    EXPECT_FALSE(cancelWatch.stalled());
    EXPECT_FALSE(QFileInfo::exists(cloneDir() + QStringLiteral("/.git")));
    EXPECT_FALSE(QFileInfo::exists(cloneDir() + QStringLiteral(".cloning")));

    // Left alone, the clone gives up after the notice and the further time.
    clock.restart();
    auto givenUp = attempt(silentUrl, watch);
    ASSERT_TRUE(kb::test::spinUntil([&] { return givenUp->ended.has_value(); }, 15000));
    EXPECT_GE(clock.elapsed(), 1200);
    EXPECT_TRUE(givenUp->ended->startsWith(prefix) &&
                givenUp->ended->endsWith(QStringLiteral("; the attempt was stopped. Try again later.")))
        << givenUp->ended->toStdString();
    EXPECT_FALSE(QFileInfo::exists(cloneDir() + QStringLiteral("/.git")));

    // A working server: the clone, commit and push go through (with the
    // application's own limits: the shortened ones are for the silence).
    auto working = orchestrator();
    EXPECT_EQ(runTask(working->syncNow()).pushed, 2);
    for (const std::string& id : ids)
        EXPECT_EQ(log.dives.getDive(id)->subsurfaceUploadedAt, kNow);
    const QString head = s_server->remoteHead(remote);

    // A fetch of the existing clone that meets silence leaves the clone and
    // the log as they were.
    const auto setOrigin = [&](const QString& url) {
        git({QStringLiteral("-C"), cloneDir(), QStringLiteral("remote"), QStringLiteral("set-url"),
             QStringLiteral("origin"), url});
    };
    setOrigin(silentUrl);
    const std::string third = log.store(kb::test::subsurfaceTestDive(3, kFirstStart + 2 * 86400));
    const QMap<QString, QByteArray> before = treeFiles(cloneDir());
    auto stalledFetch = attempt(s_server->urlFor(remote), watch);
    ASSERT_TRUE(kb::test::spinUntil([&] { return stalledFetch->ended.has_value(); }, 15000));
    EXPECT_TRUE(stalledFetch->ended->startsWith(prefix)) << stalledFetch->ended->toStdString();
    EXPECT_EQ(treeFiles(cloneDir()), before);
    EXPECT_EQ(git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
    EXPECT_FALSE(log.dives.getDive(third)->subsurfaceUploadedAt) << "not marked as pushed";

    // The next sync against the working server starts clean and pushes the new dive.
    setOrigin(s_server->urlFor(remote));
    EXPECT_EQ(runTask(working->syncNow()).pushed, 1);
    EXPECT_NE(s_server->remoteHead(remote), head);
    QDirIterator locks(cloneDir() + QStringLiteral("/.git"), {QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    EXPECT_FALSE(locks.hasNext()) << locks.next().toStdString();
    EXPECT_FALSE(QFileInfo::exists(cloneDir() + QStringLiteral(".cloning")));
}

TEST_F(SubsurfaceSyncOrchestratorTest, AnEmptyRemoteTakesTheFirstPushAndTwoSyncsAtOnceMakeOneCommit)
{
    s_server->createBare(remote);
    const std::vector<std::string> ids = storeTwoDives();
    auto sync = orchestrator();
    auto other = orchestrator(); // the settings block's sync button and the shell's push share the clone

    std::optional<SubsurfaceSyncResult> a;
    std::optional<SubsurfaceSyncResult> b;
    auto first = [&]() -> QCoro::Task<> { a = co_await sync->syncNow(); };
    auto second = [&]() -> QCoro::Task<> { b = co_await other->syncNow(); };
    QCoro::Task<> firstRun = first();
    QCoro::Task<> secondRun = second();
    ASSERT_TRUE(kb::test::spinUntil([&] { return a && b; }, 60000));
    EXPECT_EQ(a->pushed, 2);
    EXPECT_EQ(b->pushed, 2) << "the second call joined the first";
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(remoteLog(), QStringLiteral("Keelbright sync — 2 dives"));
}

TEST_F(SubsurfaceSyncOrchestratorTest, ASyncThatJoinsAFailingOneFailsTheSameWay)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    s_server->declinePushes(remote);
    storeTwoDives();
    auto sync = orchestrator();
    BackgroundSync a(sync);
    BackgroundSync b(sync);
    ASSERT_TRUE(kb::test::spinUntil([&] { return a.ended && b.ended; }, 60000));
    EXPECT_EQ(*a.ended, QStringLiteral("push failed: push rejected: pre-receive hook declined"));
    EXPECT_EQ(*b.ended, *a.ended);
    EXPECT_EQ(pushes, 1);
}

TEST_F(SubsurfaceSyncOrchestratorTest, GitFailuresArriveAsSyncFailures)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    storeTwoDives();

    // Nobody listens: the clone fails, and a later sync clones into the same folder.
    int closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString refused =
        syncFailureOf(orchestrator(QStringLiteral("https://127.0.0.1:%1/git/x").arg(closedPort))->syncNow());
    EXPECT_TRUE(refused.startsWith(QStringLiteral("clone failed: "))) << refused.toStdString();
    EXPECT_FALSE(refused.startsWith(QStringLiteral("clone failed: clone failed"))) << refused.toStdString();
    EXPECT_FALSE(QFileInfo::exists(cloneDir() + QStringLiteral("/.git")));

    // A wrong password is an authentication failure that never shows the password.
    const QString wrong = QStringLiteral("not-the-pässword-42");
    store.values.insert(QStringLiteral("subsurface_password"), wrong.toUtf8());
    try {
        runTask(orchestrator()->syncNow());
        ADD_FAILURE() << "synced with a wrong password";
    } catch (const AuthFailedSyncException& error) {
        EXPECT_FALSE(error.message().contains(wrong));
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(wrong));
    }

    store.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
    EXPECT_EQ(runTask(orchestrator()->syncNow()).pushed, 2);
}

TEST_F(SubsurfaceSyncOrchestratorTest, NothingIsTouchedWithoutAnAccountAHostOrAUsableEmail)
{
    storeTwoDives();
    const struct {
        const char* why;
        std::optional<QByteArray> email;
        std::optional<QByteArray> password;
        QString host;
        QString message;
        bool noCredentials;
    } cases[] = {
        {"no account", std::nullopt, std::nullopt, QStringLiteral("h"),
         QStringLiteral("No Subsurface Cloud credentials saved"), true},
        {"empty password", GitHttpsServer::kUser.toUtf8(), "", QStringLiteral("h"),
         QStringLiteral("No Subsurface Cloud credentials saved"), true},
        {"no host", GitHttpsServer::kUser.toUtf8(), "pw", QString(), SubsurfaceCloudConfig::noHostText(), false},
        {"dot-dot", "..", "pw", QStringLiteral("h"), QStringLiteral("The Subsurface Cloud e-mail cannot be \"..\""),
         false},
        {"slash", "../../elsewhere", "pw", QStringLiteral("h"),
         QStringLiteral("The Subsurface Cloud e-mail cannot contain a slash or a backslash"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        store.values.clear();
        if (c.email)
            store.values.insert(QStringLiteral("subsurface_email"), *c.email);
        if (c.password)
            store.values.insert(QStringLiteral("subsurface_password"), *c.password);
        SubsurfaceSyncOrchestrator sync(
            credentials, std::make_shared<DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
            baseDir(), SubsurfaceCloudConfig{c.host, kSyncNoReply});
        try {
            runTask(sync.syncNow());
            ADD_FAILURE() << "synced";
        } catch (const SubsurfaceSyncException& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(dynamic_cast<const NoCredentialsException*>(&error) != nullptr, c.noCredentials);
        }
        EXPECT_FALSE(QFileInfo::exists(baseDir()));
    }
}

/// The site ids a tree's Dive files name, and the ids of its site files.
struct TreeSites {
    std::set<QString> named;
    std::set<QString> files;
};

TreeSites treeSites(const QMap<QString, QByteArray>& files)
{
    TreeSites sites;
    const QString sitePrefix = QStringLiteral("01-Divesites/Site-");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(sitePrefix))
            sites.files.insert(it.key().mid(sitePrefix.size()));
        if (!it.key().contains(QStringLiteral("/Dive-")))
            continue;
        for (const QByteArray& line : it.value().split('\n'))
            if (line.startsWith("divesiteid "))
                sites.named.insert(QString::fromUtf8(line.mid(11)));
    }
    return sites;
}

kb::model::DiveAnnotation annotationOf(kb::test::SubsurfaceTestLog& log, const std::string& diveId)
{
    return log.annotations.get(diveId).value_or(kb::model::DiveAnnotation(diveId, {}, {}));
}

TEST_F(SubsurfaceSyncOrchestratorTest, SitesGivenRenamedOrMovedOnPushedDivesReachTheirDiveFiles)
{
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    const std::vector<std::string> ids = storeTwoDives();
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 2);
    const QString dive1 = QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1");
    const QString dive2 = QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2");

    // A positioned site on one pushed dive, a site by name alone on the other.
    auto ras = annotationOf(log, ids[0]);
    ras.siteName = "Ras Mohammed";
    ras.siteLatitude = 27.73;
    ras.siteLongitude = 34.25;
    log.annotations.upsert(ras);
    auto zenobia = annotationOf(log, ids[1]);
    zenobia.siteName = "Zenobia";
    log.annotations.upsert(zenobia);
    const QString rasId = QString::fromStdString(*SelkarToSubsurfaceMapper::siteIdFor(ras));
    const QString zenobiaId = QString::fromStdString(*SelkarToSubsurfaceMapper::siteIdFor(zenobia));
    const SubsurfaceSyncResult given = runTask(sync->syncNow());
    EXPECT_EQ(given.pushed, 2);
    const QMap<QString, QByteArray> withSites = treeFiles(cliClone(QStringLiteral("given")));
    EXPECT_TRUE(withSites.value(dive1).contains("\ndivesiteid " + rasId.toUtf8() + "\n"));
    EXPECT_TRUE(withSites.value(dive2).contains("\ndivesiteid " + zenobiaId.toUtf8() + "\n"));
    EXPECT_EQ(withSites.value(QStringLiteral("01-Divesites/Site-") + rasId),
              QByteArray("name \"Ras Mohammed\"\ndescription \"\"\nnotes \"\"\ngps 27.730000 34.250000\n"));
    EXPECT_EQ(withSites.value(QStringLiteral("01-Divesites/Site-") + zenobiaId),
              QByteArray("name \"Zenobia\"\ndescription \"\"\nnotes \"\"\n"));
    EXPECT_EQ(treeSites(withSites).files, (std::set<QString>{rasId, zenobiaId}));

    // Renamed by name alone and moved: the same site files change, the Dive
    // files keep the ids they name, and no other site file appears.
    zenobia.siteName = "Hidden Cove";
    log.annotations.upsert(zenobia);
    ras.siteLatitude = 27.7401;
    log.annotations.upsert(ras);
    const SubsurfaceSyncResult edited = runTask(sync->syncNow());
    EXPECT_EQ(edited.pushed, 2);
    EXPECT_EQ(remoteLog().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Keelbright sync — 2 dives"));
    const QMap<QString, QByteArray> after = treeFiles(cliClone(QStringLiteral("edited")));
    EXPECT_EQ(after.value(dive1), withSites.value(dive1));
    EXPECT_EQ(after.value(dive2), withSites.value(dive2));
    EXPECT_EQ(after.value(QStringLiteral("01-Divesites/Site-") + zenobiaId),
              QByteArray("name \"Hidden Cove\"\ndescription \"\"\nnotes \"\"\n"));
    EXPECT_EQ(after.value(QStringLiteral("01-Divesites/Site-") + rasId),
              QByteArray("name \"Ras Mohammed\"\ndescription \"\"\nnotes \"\"\ngps 27.740100 34.250000\n"));
    const TreeSites sites = treeSites(after);
    EXPECT_EQ(sites.files, sites.named) << "every site file is a dive's site";

    // The repository now says what the log says: nothing more to push.
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
}

TEST_F(SubsurfaceSyncOrchestratorTest, ANotesEditOfAnImportedDiveCommitsExactlyItsDiveFile)
{
    const QString folder = QStringLiteral("2024/03/15-Fri-10=30=00");
    s_server->createSeeded(
        remote,
        {{QStringLiteral("00-Subsurface"),
          QStringLiteral("version 3\n"
                         "divecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe serial=\"b89641e4\"\n"
                         "fingerprint model=00000003 serial=b89641e4 deviceid=0badcafe diveid=1a2b3c4d data=\"\"\n")},
         {folder + QStringLiteral("/Dive-1"), QStringLiteral("duration 0:40 min\nnotes \"From Subsurface\"\n")},
         {folder + QStringLiteral("/Divecomputer"),
          QStringLiteral("model \"Shearwater Petrel 3\"\ndeviceid 0badcafe\nkeyvalue \"Serial\" \"b89641e4\"\n"
                         "  0:10 3.5m\n  0:20 5.0m\n")}});
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = log.dives.getAllDives();
    ASSERT_EQ(dives.size(), 1U);
    ASSERT_EQ(dives[0].dcSerial, kb::test::kLogSerial) << "a keyed dive";

    auto annotation = annotationOf(log, dives[0].id);
    annotation.notes = "Edited here";
    log.annotations.upsert(annotation);
    const SubsurfaceSyncResult result = runTask(orchestrator()->syncNow());
    EXPECT_EQ(result.pushed, 1);
    EXPECT_EQ(git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("show"),
                   QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("master")}),
              folder + QStringLiteral("/Dive-1"));
}

// Sites that several imported dives name, edited from one dive's detail: a
// move, a rename of a site known by name alone, and a site given to a dive
// that had none at the rounded position of another dive's site under
// another name (a site of its own). Each goes up once and stays: three
// syncs make one commit, the site file holds the edit, and the other dives
// of the site show it locally too. A site never edited keeps the
// repository's own text, six decimals and all.
TEST_F(SubsurfaceSyncOrchestratorTest, ASiteSharedByImportedDivesTakesAnEditFromOneDiveOnceAndKeepsIt)
{
    const QString blueHole = QStringLiteral("01-Divesites/Site-0badc0de");
    const QString cove = QStringLiteral("01-Divesites/Site-5ca1ab1e");
    const QString reef = QStringLiteral("01-Divesites/Site-00c0ffee");
    const QString quiet = QStringLiteral("01-Divesites/Site-0000aaaa");
    QList<std::pair<QString, QString>> files{
        {QStringLiteral("00-Subsurface"),
         QStringLiteral("version 3\ndivecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe serial=\"b89641e4\"\n")},
        {blueHole, QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.000001 34.000001\n")},
        {cove, QStringLiteral("name \"Hidden Cove\"\ndescription \"Generated\"\n")},
        {reef, QStringLiteral("name \"Reef\"\ndescription \"\"\nnotes \"\"\ngps 27.123456 33.654321\n")},
        {quiet, QStringLiteral("name \"Quiet Bay\"\ngps 28.000001 34.000009\n")},
    };
    const QString sites[] = {QStringLiteral("0badc0de"), QStringLiteral("0badc0de"), QStringLiteral("5ca1ab1e"),
                             QStringLiteral("5ca1ab1e"), QStringLiteral("00c0ffee"), QString(),
                             QStringLiteral("0000aaaa")};
    std::vector<QString> folders;
    for (int n = 1; n <= 7; ++n) {
        const auto segments = SelkarToSubsurfaceMapper::folderSegments(kFirstStart + (n - 1) * 86400);
        folders.push_back(QString::fromStdString(segments[0] + "/" + segments[1] + "/" + segments[2]));
        const QString& site = sites[n - 1];
        files.append({folders.back() + QStringLiteral("/Dive-%1").arg(n),
                      QStringLiteral("duration 0:40 min\n") +
                          (site.isEmpty() ? QString() : QStringLiteral("divesiteid ") + site + QLatin1Char('\n'))});
        files.append(
            {folders.back() + QStringLiteral("/Divecomputer"),
             QStringLiteral("model \"Shearwater Petrel 3\"\ndeviceid 0badcafe\nkeyvalue \"Serial\" \"b89641e4\"\n"
                            "  0:10 3.5m\n  0:20 5.0m\n")});
    }
    s_server->createSeeded(remote, files);
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto idOf = [this](int n) {
        for (const auto& dive : log.dives.getAllDives())
            if (dive.startTime == kFirstStart + (n - 1) * 86400)
                return dive.id;
        ADD_FAILURE() << "no dive " << n;
        return std::string();
    };
    auto sync = orchestrator();
    const auto commits = [this] { return remoteCommits(); };
    const int seeded = commits();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0) << "right after the import";
    EXPECT_EQ(commits(), seeded);

    int round = 0;
    const auto editThenSyncThrice = [&](int n, const std::function<void(kb::model::DiveAnnotation&)>& edit) {
        auto annotation = annotationOf(log, idOf(n));
        edit(annotation);
        log.annotations.upsert(annotation);
        const int before = commits();
        std::vector<std::int64_t> pushed;
        for (int i = 0; i < 3; ++i)
            pushed.push_back(runTask(sync->syncNow()).pushed);
        EXPECT_EQ(pushed, (std::vector<std::int64_t>{1, 0, 0}));
        EXPECT_EQ(commits(), before + 1) << "one commit, and it stays";
        return treeFiles(cliClone(QStringLiteral("round-%1").arg(++round)));
    };

    {
        SCOPED_TRACE("moved from one of its dives");
        const auto tree = editThenSyncThrice(1, [](kb::model::DiveAnnotation& a) {
            a.siteLatitude = 30.5;
            a.siteLongitude = 34.5;
        });
        EXPECT_EQ(tree.value(blueHole),
                  QByteArray("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.500000 34.500000\n"));
        const auto other = annotationOf(log, idOf(2));
        EXPECT_EQ(other.siteName, "Blue Hole");
        EXPECT_EQ(other.siteLatitude, 30.5) << "the other dive of the site shows the move";
        EXPECT_EQ(other.siteLongitude, 34.5);
    }
    {
        SCOPED_TRACE("a site known by name alone, renamed from one of its dives");
        const auto tree = editThenSyncThrice(3, [](kb::model::DiveAnnotation& a) { a.siteName = "Secret Cove"; });
        EXPECT_EQ(tree.value(cove), QByteArray("name \"Secret Cove\"\ndescription \"Generated\"\n"));
        EXPECT_EQ(annotationOf(log, idOf(4)).siteName, "Secret Cove");
    }
    {
        SCOPED_TRACE("a site given to a dive at the rounded position of another dive's site, under another name");
        const auto tree = editThenSyncThrice(6, [](kb::model::DiveAnnotation& a) {
            a.siteName = "Reef Wall";
            a.siteLatitude = 27.12346;
            a.siteLongitude = 33.65432;
        });
        EXPECT_EQ(tree.value(reef),
                  QByteArray("name \"Reef\"\ndescription \"\"\nnotes \"\"\ngps 27.123456 33.654321\n"))
            << "a name typed on one dive never renames the site of another";
        const QString own = QStringLiteral("01-Divesites/Site-") +
            QString::fromStdString(*SelkarToSubsurfaceMapper::siteIdFor(annotationOf(log, idOf(6))));
        EXPECT_EQ(tree.value(own),
                  QByteArray("name \"Reef Wall\"\ndescription \"\"\nnotes \"\"\ngps 27.123460 33.654320\n"));
        EXPECT_TRUE(
            tree.value(folders[5] + QStringLiteral("/Dive-6")).contains("\ndivesiteid " + own.mid(18).toUtf8() + "\n"));
        EXPECT_EQ(annotationOf(log, idOf(5)).siteName, "Reef");
        EXPECT_EQ(annotationOf(log, idOf(6)).siteName, "Reef Wall");
        EXPECT_EQ(tree.value(quiet), QByteArray("name \"Quiet Bay\"\ngps 28.000001 34.000009\n"));
        EXPECT_EQ(treeSites(tree).files, treeSites(tree).named) << "every site file is a dive's site";
    }
}

namespace {

/// The folder ("2024/03/15-Fri-10=30=00") of a dive starting at `start`.
QString folderOf(std::int64_t start)
{
    const auto segments = SelkarToSubsurfaceMapper::folderSegments(start);
    return QString::fromStdString(segments[0] + "/" + segments[1] + "/" + segments[2]);
}

/// The repository's files for `count` dives of the test computer, a day
/// apart from kFirstStart, each naming `siteId`, and the site file.
QList<std::pair<QString, QString>> divesOfOneSite(int count, const QString& siteId, const QString& siteText)
{
    QList<std::pair<QString, QString>> files{
        {QStringLiteral("00-Subsurface"),
         QStringLiteral("version 3\ndivecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe serial=\"b89641e4\"\n")},
        {QStringLiteral("01-Divesites/Site-") + siteId, siteText}};
    for (int n = 1; n <= count; ++n) {
        const QString folder = folderOf(kFirstStart + (n - 1) * 86400);
        files.append({folder + QStringLiteral("/Dive-%1").arg(n),
                      QStringLiteral("duration 0:40 min\ndivesiteid ") + siteId + QLatin1Char('\n')});
        files.append(
            {folder + QStringLiteral("/Divecomputer"),
             QStringLiteral("model \"Shearwater Petrel 3\"\ndeviceid 0badcafe\nkeyvalue \"Serial\" \"b89641e4\"\n"
                            "  0:10 3.5m\n  0:20 5.0m\n")});
    }
    return files;
}

/// The log's live dives, earliest first.
std::vector<kb::db::Dive> divesByStart(kb::test::SubsurfaceTestLog& log)
{
    auto dives = log.dives.getAllDives();
    std::sort(dives.begin(), dives.end(), [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    return dives;
}

} // namespace

// A site five imported dives name, moved from one of them while another has
// no samples here (its samples have not arrived from another device): the
// sync leaves that dive out, yet it shows the move (even when the first
// push is declined), so once its samples are back the next syncs write
// nothing and the site file keeps the move as it was written. A move made in Subsurface afterwards stays there and
// reaches every dive here: they still hold what this log last wrote to the site.
TEST_F(SubsurfaceSyncOrchestratorTest, ASiteMoveReachesADiveLeftOutOfTheSyncAndStays)
{
    const QString site = QStringLiteral("01-Divesites/Site-0badc0de");
    s_server->createSeeded(remote,
                           divesOfOneSite(5, QStringLiteral("0badc0de"),
                                          QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\n"
                                                         "gps 30.000001 34.000001\n")));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 5U);
    const auto commits = [this] { return remoteCommits(); };
    const auto everyDiveShows = [&](double latitude, double longitude) {
        for (const auto& dive : dives) {
            const auto annotation = annotationOf(log, dive.id);
            EXPECT_EQ(annotation.siteName, "Blue Hole") << dive.dcDiveNumber;
            EXPECT_EQ(annotation.siteLatitude, latitude) << dive.dcDiveNumber;
            EXPECT_EQ(annotation.siteLongitude, longitude) << dive.dcDiveNumber;
        }
    };

    auto sync = orchestrator();
    const int seeded = commits();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0) << "right after the import";

    // The last dive's samples set aside, as on a device they have not reached.
    const std::string leftOut = dives[4].id;
    log.sync->execute("CREATE TABLE set_aside AS SELECT * FROM dive_samples WHERE id = '" + leftOut + "'");
    log.sync->execute("DELETE FROM dive_samples WHERE id = ?", {leftOut});
    ASSERT_FALSE(log.dives.getSamples(leftOut));

    auto moved = annotationOf(log, dives[0].id);
    moved.siteLatitude = 30.5;
    moved.siteLongitude = 34.5;
    log.annotations.upsert(moved);
    // A push the server declines leaves the move for the next sync: what
    // this log knows of the site is what reached the repository.
    s_server->declinePushes(remote);
    EXPECT_NE(syncFailureOf(sync->syncNow()), QStringLiteral("<no failure>"));
    ASSERT_TRUE(QFile::remove(s_server->barePath(remote) + QStringLiteral("/hooks/pre-receive")));
    EXPECT_EQ(commits(), seeded);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_EQ(commits(), seeded + 1);
    everyDiveShows(30.5, 34.5);

    log.sync->execute("INSERT INTO dive_samples SELECT * FROM set_aside");
    ASSERT_TRUE(log.dives.getSamples(leftOut));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 0) << "sync " << i + 2;
    EXPECT_EQ(commits(), seeded + 1) << "no further commit";
    EXPECT_EQ(treeFiles(cliClone(QStringLiteral("kept"))).value(site).toStdString(),
              "name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.500000 34.500000\n");
    everyDiveShows(30.5, 34.5);

    // Moved again in Subsurface: no dive here edited the site since.
    s_server->commitElsewhere(
        remote,
        {{site, QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 29.900000 33.900000\n")}});
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    EXPECT_EQ(commits(), seeded + 2) << "only Subsurface's commit";
    everyDiveShows(29.9, 33.9);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    EXPECT_EQ(commits(), seeded + 2);
}

namespace {

/// The user's git configuration (HOME and XDG_CONFIG_HOME) made to turn on
/// line-end conversions, as Git for Windows does, for libgit2 and git alike;
/// put back as it was when the object goes.
class ConvertingUserGitConfig {
public:
    ConvertingUserGitConfig()
        : m_home(qgetenv("HOME"))
        , m_xdg(qgetenv("XDG_CONFIG_HOME"))
        , m_hadXdg(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        std::filesystem::create_directories(m_dir.path() / "xdg" / "git");
        std::ofstream(m_dir.path() / ".gitconfig") << "[core]\n\tautocrlf = true\n";
        std::ofstream(m_dir.path() / "xdg" / "git" / "config") << "[core]\n\tautocrlf = true\n\teol = crlf\n";
        qputenv("HOME", QByteArray::fromStdString(m_dir.path().string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((m_dir.path() / "xdg").string()));
        rereadSearchPaths();
    }
    ~ConvertingUserGitConfig()
    {
        qputenv("HOME", m_home);
        if (m_hadXdg)
            qputenv("XDG_CONFIG_HOME", m_xdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        rereadSearchPaths();
    }
    ConvertingUserGitConfig(const ConvertingUserGitConfig&) = delete;
    ConvertingUserGitConfig& operator=(const ConvertingUserGitConfig&) = delete;

private:
    /// libgit2 reads HOME once; a null path makes it look again.
    static void rereadSearchPaths()
    {
        for (const int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
    }

    kb::test::TempDir m_dir;
    QByteArray m_home;
    QByteArray m_xdg;
    bool m_hadXdg;
};

/// Five dives of one site with notes and buddies, in a repository whose own
/// attributes ask for CRLF line ends in the working tree.
QList<std::pair<QString, QString>> convertedRepository()
{
    QList<std::pair<QString, QString>> files =
        divesOfOneSite(5, QStringLiteral("0badc0de"),
                       QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"Wall\"\n"
                                      "gps 30.123450 34.543210\n"));
    for (auto& [path, text] : files)
        if (path.contains(QStringLiteral("/Dive-")))
            text += QStringLiteral("notes \"Drift along %1\"\nbuddy \"Ann, Bob\"\n").arg(path.section(u'-', -1));
    files.append({QStringLiteral(".gitattributes"), QStringLiteral("* text eol=crlf\n")});
    return files;
}

} // namespace

// With the user's git configuration and the repository's own attributes
// both asking for CRLF line ends, the import's clone and the sync's hold the
// repository's bytes: every site name, note and buddy is read, and the
// first sync writes nothing. A sync clone an earlier release checked out
// with CRLF line ends is brought to the repository's bytes on its next
// sync, not taken for hand work.
TEST_F(SubsurfaceSyncOrchestratorTest, ClonesHoldTheRepositorysBytesWhateverLineEndsGitIsToldToMake)
{
    const QList<std::pair<QString, QString>> files = convertedRepository();
    s_server->createSeeded(remote, files);
    const ConvertingUserGitConfig converting;
    const auto commits = [this] { return remoteCommits(); };
    const int seeded = commits();
    const auto holdsTheRepositorysBytes = [&files](const QString& clone) {
        const QMap<QString, QByteArray> held = treeFiles(clone);
        EXPECT_EQ(held.size(), files.size()) << clone.toStdString();
        for (const auto& [path, text] : files)
            EXPECT_EQ(held.value(path).toStdString(), text.toStdString()) << path.toStdString();
    };

    ASSERT_NO_FATAL_FAILURE(importRemote());
    holdsTheRepositorysBytes(baseDir() + QLatin1Char('/') + GitHttpsServer::kUser + QStringLiteral("-bootstrap"));
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 5U);
    for (const auto& dive : dives) {
        SCOPED_TRACE(dive.dcDiveNumber);
        const auto annotation = annotationOf(log, dive.id);
        EXPECT_EQ(annotation.siteName, "Blue Hole");
        EXPECT_EQ(annotation.siteLatitude, 30.12345);
        EXPECT_EQ(annotation.notes, "Drift along " + std::to_string(dive.dcDiveNumber));
        EXPECT_EQ(annotation.buddies, (std::vector<std::string>{"Ann", "Bob"}));
    }

    auto sync = orchestrator();
    const SubsurfaceSyncResult first = runTask(sync->syncNow());
    EXPECT_EQ(first.pushed, 0);
    EXPECT_EQ(first.unchanged, 5);
    EXPECT_EQ(commits(), seeded) << "no commit";
    holdsTheRepositorysBytes(cloneDir());

    // A clone checked out with the conversions, as an earlier release left it.
    ASSERT_TRUE(QDir(cloneDir()).removeRecursively());
    git({QStringLiteral("-c"), QStringLiteral("core.autocrlf=true"), QStringLiteral("clone"), QStringLiteral("--quiet"),
         s_server->barePath(remote), cloneDir()});
    ASSERT_TRUE(treeFiles(cloneDir()).value(QStringLiteral("00-Subsurface")).contains("\r\n"));
    // The release before this one kept a journal of its own writes (here
    // none yet), so an edit of a dive file is not taken for an older
    // release's unfinished sync.
    {
        QFile journal(cloneDir() + QStringLiteral("/.git/keelbright-written"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    }
    // An edit by hand there is no conversion: it stays, and stops the sync.
    const QString edited = folderOf(kFirstStart) + QStringLiteral("/Dive-1");
    const QByteArray byHand = "duration 0:41 min\r\ndivesiteid 0badc0de\r\n";
    {
        QFile file(cloneDir() + QLatin1Char('/') + edited);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(byHand);
    }
    const QString stopped = syncFailureOf(sync->syncNow());
    EXPECT_TRUE(stopped.contains(edited)) << stopped.toStdString();
    EXPECT_FALSE(stopped.contains(QStringLiteral("00-Subsurface"))) << "converted copies are no edit";
    EXPECT_EQ(treeFiles(cloneDir()).value(edited), byHand);
    EXPECT_EQ(treeFiles(cloneDir()).value(QStringLiteral("00-Subsurface")).toStdString(),
              files.front().second.toStdString());
    git({QStringLiteral("-C"), cloneDir(), QStringLiteral("checkout"), QStringLiteral("--"), edited});
    const SubsurfaceSyncResult again = runTask(sync->syncNow());
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(commits(), seeded);
    holdsTheRepositorysBytes(cloneDir());
    EXPECT_EQ(git({QStringLiteral("-C"), cloneDir(), QStringLiteral("status"), QStringLiteral("--porcelain")}),
              QString());
}

namespace {

/// The one-time import as an earlier release ran it: the clone checked out
/// with CRLF line ends (git's conversions on), each dive folder read as it
/// stands there and stored with what that reading gives.
void importAsAnEarlierReleaseDid(kb::test::SubsurfaceTestLog& log, const QString& clone)
{
    DaoBootstrapDataSource store(log.dives, log.annotations);
    KnownSiteFacts sites;
    for (const auto& folder : SubsurfaceBootstrapImporter::enumerateDiveFolders(clone)) {
        const auto parsed = SubsurfaceBootstrapImporter::parseDiveFolder(folder);
        ASSERT_TRUE(parsed) << folder.label.toStdString();
        const auto siteId = SubsurfaceToSelkarMapper::divesiteIdOf(parsed->diveLines);
        const auto siteLines = siteId ? SubsurfaceBootstrapImporter::readSiteFile(clone, *siteId) : std::nullopt;
        const ImportedSubsurfaceDive mapped = SubsurfaceToSelkarMapper().mapDive(
            parsed->diveLines, parsed->divecomputerLines, siteLines ? &*siteLines : nullptr,
            kb::model::EpochSeconds(std::chrono::seconds(parsed->start)), parsed->diveNumber);
        ASSERT_TRUE(store.importDive(mapped.converted));
        if (mapped.annotation)
            store.upsertAnnotation(*mapped.annotation);
        if (siteId)
            sites[*siteId] = mapped.annotation
                ? LocalSiteFacts{mapped.annotation->siteName, mapped.annotation->siteLatitude,
                                 mapped.annotation->siteLongitude}
                : LocalSiteFacts{};
    }
    store.rememberImportedSiteFacts(*repositoryIdentity(clone), sites);
}

} // namespace

// A log whose one-time import an earlier release ran on a clone with CRLF
// line ends holds no buddy, suit, divemaster, note or site name: none of the
// quoted texts read. Its first sync with this release reads the repository
// right; the log takes the repository's facts, and nothing of it is pushed
// over them. A dive edited here since still writes its edit, and a fact
// Subsurface changes later reaches the log the same way.
TEST_F(SubsurfaceSyncOrchestratorTest, AnEarlierReleasesReadingOfACrlfCloneIsMendedFromTheRepositoryNotPushed)
{
    QList<std::pair<QString, QString>> files =
        divesOfOneSite(4, QStringLiteral("0badc0de"),
                       QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.123450 34.543210\n"));
    for (auto& [path, text] : files)
        if (path.contains(QStringLiteral("/Dive-")))
            text += QStringLiteral("divemaster \"Dee\"\nbuddy \"Ann, Bob\"\nsuit \"Drysuit %1\"\nnotes \"Drift %1\"\n")
                        .arg(path.section(u'-', -1));
    s_server->createSeeded(remote, files);
    const ConvertingUserGitConfig converting;
    const auto commits = [this] { return remoteCommits(); };
    const int seeded = commits();

    // The import's clone and the sync's, as the earlier release left them.
    const QString importClone = cloneDir() + QStringLiteral("-bootstrap");
    for (const QString& clone : {importClone, cloneDir()})
        git({QStringLiteral("-c"), QStringLiteral("core.autocrlf=true"), QStringLiteral("clone"),
             QStringLiteral("--quiet"), s_server->barePath(remote), clone});
    ASSERT_TRUE(treeFiles(cloneDir()).value(folderOf(kFirstStart) + QStringLiteral("/Dive-1")).contains("\r\n"));
    {
        QFile journal(cloneDir() + QStringLiteral("/.git/keelbright-written"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    }
    ASSERT_NO_FATAL_FAILURE(importAsAnEarlierReleaseDid(log, importClone));
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 4U);
    for (const auto& dive : dives) {
        const auto annotation = log.annotations.get(dive.id);
        EXPECT_TRUE(!annotation ||
                    (annotation->buddies.empty() && !annotation->suit && !annotation->notes &&
                     !annotation->divemaster && !annotation->siteName))
            << "the fixture reads as the earlier release did";
    }

    auto sync = orchestrator();
    const SubsurfaceSyncResult first = runTask(sync->syncNow());
    EXPECT_EQ(first.pushed, 0);
    EXPECT_EQ(first.taken, 4);
    EXPECT_EQ(commits(), seeded) << "no commit";
    for (const auto& dive : dives) {
        SCOPED_TRACE(dive.dcDiveNumber);
        const auto annotation = annotationOf(log, dive.id);
        const std::string n = std::to_string(dive.dcDiveNumber);
        EXPECT_EQ(annotation.buddies, (std::vector<std::string>{"Ann", "Bob"}));
        EXPECT_EQ(annotation.suit, "Drysuit " + n);
        EXPECT_EQ(annotation.divemaster, "Dee");
        EXPECT_EQ(annotation.notes, "Drift " + n);
        EXPECT_EQ(annotation.siteName, "Blue Hole");
    }
    const SubsurfaceSyncResult second = runTask(sync->syncNow());
    EXPECT_EQ(second.pushed, 0);
    EXPECT_EQ(second.taken, 0);
    EXPECT_EQ(commits(), seeded);

    // Edited here: the edit goes up, the facts beside it stay as they are.
    auto edited = annotationOf(log, dives[0].id);
    edited.suit = "Semi-dry";
    log.annotations.upsert(edited);
    // Edited in Subsurface: the log takes it.
    const QString changedThere = folderOf(kFirstStart + 86400) + QStringLiteral("/Dive-2");
    s_server->commitElsewhere(remote,
                              {{changedThere,
                                QStringLiteral("duration 0:40 min\ndivesiteid 0badc0de\ndivemaster \"Dee\"\n"
                                               "buddy \"Cy\"\nsuit \"Drysuit 2\"\nnotes \"Drift 2\"\n")}});
    const SubsurfaceSyncResult third = runTask(sync->syncNow());
    EXPECT_EQ(third.pushed, 1);
    EXPECT_EQ(third.taken, 1);
    // The repository's blob (the server's git gives it without its last line feed).
    const auto pushed = [this](const QString& path) {
        return git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("show"),
                    QStringLiteral("master:") + path})
                   .toStdString() +
            "\n";
    };
    EXPECT_EQ(pushed(folderOf(kFirstStart) + QStringLiteral("/Dive-1")),
              "duration 0:40 min\ndivesiteid 0badc0de\ndivemaster \"Dee\"\nbuddy \"Ann, Bob\"\nsuit \"Semi-dry\"\n"
              "notes \"Drift 1\"\n");
    EXPECT_THAT(pushed(changedThere), testing::HasSubstr("buddy \"Cy\"")) << "Subsurface's edit stays";
    EXPECT_EQ(annotationOf(log, dives[1].id).buddies, (std::vector<std::string>{"Cy"}));
    EXPECT_EQ(annotationOf(log, dives[0].id).suit, "Semi-dry");
    const SubsurfaceSyncResult fourth = runTask(sync->syncNow());
    EXPECT_EQ(fourth.pushed, 0);
    EXPECT_EQ(fourth.taken, 0);
}

// A site moved in Subsurface between the one-time import and the first
// sync: the dives here still hold what the import read there, so the move is
// kept, reaches every dive, and no commit of ours follows. Facts the log
// learnt later are not replaced by a later import's.
TEST_F(SubsurfaceSyncOrchestratorTest, ASiteMovedInSubsurfaceAfterTheImportIsKeptAndReachesEveryDive)
{
    const QString site = QStringLiteral("01-Divesites/Site-0badc0de");
    s_server->createSeeded(remote,
                           divesOfOneSite(4, QStringLiteral("0badc0de"),
                                          QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\n"
                                                         "gps 30.000010 34.000010\n")));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 4U);
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    EXPECT_TRUE(source.knownSiteFacts(*repositoryIdentity(cloneDir() + QStringLiteral("-bootstrap"))).at("0badc0de") ==
                (LocalSiteFacts{"Blue Hole", 30.00001, 34.00001}));

    const QString moved = QStringLiteral("name \"Blue Hole North\"\ndescription \"\"\nnotes \"\"\n"
                                         "gps 29.912340 33.912340\n");
    s_server->commitElsewhere(remote, {{site, moved}});
    const QString subsurfaces = s_server->remoteHead(remote);
    auto sync = orchestrator();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
        EXPECT_EQ(s_server->remoteHead(remote), subsurfaces) << "no commit of ours";
        for (const auto& dive : dives) {
            const auto annotation = annotationOf(log, dive.id);
            EXPECT_EQ(annotation.siteName, "Blue Hole North") << dive.dcDiveNumber;
            EXPECT_EQ(annotation.siteLatitude, 29.91234) << dive.dcDiveNumber;
            EXPECT_EQ(annotation.siteLongitude, 33.91234) << dive.dcDiveNumber;
        }
    }
    EXPECT_EQ(treeFiles(cliClone(QStringLiteral("kept"))).value(site), moved.toUtf8());

    // The log knows the move now; an import run again (the same dives are
    // already here) does not set it back to what that import reads.
    s_server->commitElsewhere(
        remote,
        {{site, QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.000010 34.000010\n")}});
    ASSERT_NO_FATAL_FAILURE(importRemote());
    EXPECT_TRUE(source.knownSiteFacts(*repositoryIdentity(cloneDir() + QStringLiteral("-bootstrap"))).at("0badc0de") ==
                (LocalSiteFacts{"Blue Hole North", 29.91234, 33.91234}));
}

namespace {

const QString kBlueHole = QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.000010 34.000010\n");
const QString kBlueHoleNorth =
    QStringLiteral("name \"Blue Hole North\"\ndescription \"\"\nnotes \"\"\ngps 29.912340 33.912340\n");

/// Gives the dive's site these facts, as an edit made here.
void editSite(kb::test::SubsurfaceTestLog& log, const std::string& diveId, const std::string& name, double latitude,
              double longitude)
{
    auto annotation = annotationOf(log, diveId);
    annotation.siteName = name;
    annotation.siteLatitude = latitude;
    annotation.siteLongitude = longitude;
    log.annotations.upsert(annotation);
}

} // namespace

// What this log knows of a repository's sites is kept by the repository's
// remote: an e-mail change whose clone still reaches that remote (the
// server keeps the one it knows) keeps it (an edit made here back to a name
// the site had before is still an edit, and goes up), and another remote
// (a repository made afresh under yet another account) gets none of it.
TEST_F(SubsurfaceSyncOrchestratorTest, SiteFactsGoWithTheRepositoryThroughAnEmailChangeAndNeverToAnother)
{
    const QString site = QStringLiteral("01-Divesites/Site-0badc0de");
    s_server->createSeeded(remote, divesOfOneSite(4, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 4U);
    s_server->commitElsewhere(remote, {{site, kBlueHoleNorth}});
    ASSERT_EQ(runTask(orchestrator()->syncNow()).pushed, 0);
    EXPECT_EQ(annotationOf(log, dives[0].id).siteName, "Blue Hole North");

    // The account's e-mail changes; the server still takes the one it knows.
    kb::test::MemoryKeyStore serverKeys;
    serverKeys.values = store.values;
    const auto serverCredentials = std::make_shared<SecureStorageSubsurfaceCredentials>(serverKeys);
    const auto syncAs = [&](const QString& email, const QString& repository) {
        store.values.insert(QStringLiteral("subsurface_email"), email.toUtf8());
        const QString target = s_server->urlFor(repository);
        SubsurfaceRepoFactory factory = [target, serverCredentials](const QString& dir, const QString&,
                                                                    std::shared_ptr<SubsurfaceCredentialsSource>) {
            return std::make_unique<SubsurfaceRepo>(dir, target, QStringLiteral("Selkar"), kSyncNoReply,
                                                    serverCredentials);
        };
        auto sync = std::make_shared<SubsurfaceSyncOrchestrator>(
            credentials, std::make_shared<DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
            baseDir(), SubsurfaceCloudConfig{s_server->host(), kSyncNoReply}, std::move(factory), [] { return kNow; });
        return runTask(sync->syncNow());
    };
    editSite(log, dives[0].id, "Blue Hole", 30.00001, 34.00001);
    const QString before = s_server->remoteHead(remote);
    EXPECT_GE(syncAs(QStringLiteral("diver.renamed@example.com"), remote).pushed, 1);
    EXPECT_NE(s_server->remoteHead(remote), before) << "the edit made here went up";
    EXPECT_TRUE(treeFiles(cliClone(QStringLiteral("renamed"))).value(site).startsWith("name \"Blue Hole\"\n"));
    for (const auto& dive : dives)
        EXPECT_EQ(annotationOf(log, dive.id).siteName, "Blue Hole") << dive.dcDiveNumber;

    // Another repository under a third address: its own history, and a site
    // of the same id that never had the name this log holds. The log's
    // name is an edit made here there, not a name it knew.
    const QString other = remote + QStringLiteral("-afresh");
    s_server->createSeeded(other, divesOfOneSite(4, QStringLiteral("0badc0de"), kBlueHoleNorth));
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    const QString third = baseDir() + QStringLiteral("/diver.third@example.com");
    (void)syncAs(QStringLiteral("diver.third@example.com"), other);
    const std::optional<std::string> otherIdentity = repositoryIdentity(third);
    ASSERT_TRUE(otherIdentity.has_value());
    EXPECT_NE(otherIdentity, repositoryIdentity(cloneDir()));
    EXPECT_TRUE(treeFiles(third).value(site).startsWith("name \"Blue Hole\"\n"));
    EXPECT_EQ(annotationOf(log, dives[1].id).siteName, "Blue Hole");
    // Written there by this sync: pending until a sync finds it held.
    EXPECT_EQ(source.pendingSiteFacts(*otherIdentity).at("0badc0de").name, "Blue Hole");
    EXPECT_FALSE(source.knownSiteFacts(*otherIdentity).contains("0badc0de"));
    const KnownSiteFacts first = source.knownSiteFacts(*repositoryIdentity(cloneDir()));
    const KnownSiteFacts firstPending = source.pendingSiteFacts(*repositoryIdentity(cloneDir()));
    EXPECT_EQ((firstPending.contains("0badc0de") ? firstPending : first).at("0badc0de").name, "Blue Hole");
}

// Site facts an earlier release kept by the account's e-mail (the database
// file's opening marks them so) go to the repository of the clone they were
// read from at the next sync, and decide as they did: an edit made here back
// to the site's earlier name goes up.
TEST_F(SubsurfaceSyncOrchestratorTest, SiteFactsAnEarlierReleaseKeptByEmailReachTheRepositoryOfItsClone)
{
    const QString site = QStringLiteral("01-Divesites/Site-0badc0de");
    s_server->createSeeded(remote, divesOfOneSite(3, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    s_server->commitElsewhere(remote, {{site, kBlueHoleNorth}});
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 0);
    log.sync->execute("UPDATE subsurface_site_facts SET repository = ?",
                      {kb::db::SqlValue("account:" + GitHttpsServer::kUser.toStdString())});
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    ASSERT_TRUE(source.hasAccountSiteFacts(GitHttpsServer::kUser.toStdString()));

    editSite(log, dives[2].id, "Blue Hole", 30.00001, 34.00001);
    EXPECT_GE(runTask(sync->syncNow()).pushed, 1);
    EXPECT_TRUE(treeFiles(cliClone(QStringLiteral("edited"))).value(site).startsWith("name \"Blue Hole\"\n"));
    EXPECT_FALSE(source.hasAccountSiteFacts(GitHttpsServer::kUser.toStdString()));
    EXPECT_EQ(source.pendingSiteFacts(*repositoryIdentity(cloneDir())).at("0badc0de").name, "Blue Hole")
        << "written: pending until a sync finds it there";
}

// A second computer of the diver: the dives came through the cloud, no
// import ran here, so it knows no site facts. The site's history decides:
// a move made in Subsurface (the dives hold what the site file held before)
// is kept and carried to every dive, with no commit; a site edit the
// repository never held (made on the first computer, not yet synced) goes
// up; a name the site never had beside a position it had goes up alone.
TEST_F(SubsurfaceSyncOrchestratorTest, ASecondComputerWithoutSiteFactsKeepsASubsurfaceMoveAndPushesAnEditNeverPushed)
{
    const QString site = QStringLiteral("01-Divesites/Site-0badc0de");
    s_server->createSeeded(remote, divesOfOneSite(4, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 4U);
    const auto forgetFacts = [this] { log.sync->execute("DELETE FROM subsurface_site_facts"); };
    forgetFacts();

    s_server->commitElsewhere(remote, {{site, kBlueHoleNorth}});
    const QString subsurfaces = s_server->remoteHead(remote);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    EXPECT_EQ(s_server->remoteHead(remote), subsurfaces) << "the move made in Subsurface is not undone";
    for (const auto& dive : dives) {
        const auto annotation = annotationOf(log, dive.id);
        EXPECT_EQ(annotation.siteName, "Blue Hole North") << dive.dcDiveNumber;
        EXPECT_EQ(annotation.siteLatitude, 29.91234) << dive.dcDiveNumber;
    }
    EXPECT_EQ(treeFiles(cliClone(QStringLiteral("kept"))).value(site), kBlueHoleNorth.toUtf8());

    for (const auto& dive : dives)
        editSite(log, dive.id, "Blue Hole South", 28.5, 33.5);
    forgetFacts();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1) << "the newest edit, which the other dives take";
    const QByteArray south = treeFiles(cliClone(QStringLiteral("south"))).value(site);
    EXPECT_TRUE(south.startsWith("name \"Blue Hole South\"\n")) << south.toStdString();
    EXPECT_TRUE(south.contains("gps 28.5")) << south.toStdString();

    // Back to the position of the start under a name never held: the name
    // goes up, the position (one the site had and left) follows the site.
    for (const auto& dive : dives)
        editSite(log, dive.id, "Blue Hole West", 30.00001, 34.00001);
    forgetFacts();
    (void)runTask(sync->syncNow());
    const QByteArray west = treeFiles(cliClone(QStringLiteral("west"))).value(site);
    EXPECT_TRUE(west.startsWith("name \"Blue Hole West\"\n")) << west.toStdString();
    EXPECT_TRUE(west.contains("gps 28.5")) << west.toStdString();
    EXPECT_EQ(annotationOf(log, dives[0].id).siteLatitude, 28.5);
    EXPECT_EQ(annotationOf(log, dives[0].id).siteName, "Blue Hole West");
}

// A git lock nobody visible holds is removed, and the result says so, with
// what the holder search cannot see.
TEST_F(SubsurfaceSyncOrchestratorTest, ARemovedLeftoverLockIsSaidInTheResult)
{
    if (!processTableCanTell(QStringLiteral("/proc")))
        GTEST_SKIP() << "this process cannot see the others here (no /proc, or a process namespace of its own)";
    s_server->createSeeded(remote, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    auto sync = orchestrator();
    EXPECT_FALSE(runTask(sync->syncNow()).locksRemoved.has_value()) << "nothing removed, nothing said";
    QFile(cloneDir() + QStringLiteral("/.git/index.lock")).open(QIODevice::WriteOnly);
    const SubsurfaceSyncResult result = runTask(sync->syncNow());
    EXPECT_EQ(result.locksRemoved,
              QStringLiteral("Removed a leftover git lock (.git/index.lock) that no process of yours held; git run by "
                             "another user or in a container can't be seen"));
    EXPECT_FALSE(QFileInfo::exists(cloneDir() + QStringLiteral("/.git/index.lock")));

    // A sync that then stops (on hand work here) says it as well.
    QFile(cloneDir() + QStringLiteral("/.git/index.lock")).open(QIODevice::WriteOnly);
    {
        QFile mine(cloneDir() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine\n");
    }
    try {
        (void)runTask(sync->syncNow());
        ADD_FAILURE() << "the sync went on over hand work";
    } catch (const SubsurfaceSyncException& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("did not make: changes to notes.txt. ")) &&
                    error.message().endsWith(QStringLiteral(
                        "in Subsurface. Removed a leftover git lock (.git/index.lock) that no process of yours "
                        "held; git run by another user or in a container can't be seen.")))
            << error.what();
    }
}

// New dives at one rounded position under two names are two sites, each
// dive keeping its name here and in the repository (a fresh import reads
// them back); a new dive at a repository site's rounded position under
// another name gets a site of its own and leaves that site, and the names
// its dives show, as they were.
TEST_F(SubsurfaceSyncOrchestratorTest, ANameTypedOnANewDiveNeverRenamesASite)
{
    // The repository's site has the id its position gives, as a site this
    // program made has: the new site there needs an id of its own.
    kb::model::DiveAnnotation quad("quad", {}, {});
    quad.siteLatitude = 25.12345;
    quad.siteLongitude = 35.54321;
    const QString quadId = QString::fromStdString(*SelkarToSubsurfaceMapper::siteIdFor(quad));
    const QString quadText =
        QStringLiteral("name \"Quad Reef\"\ndescription \"\"\nnotes \"\"\ngps 25.123450 35.543210\n");
    s_server->createSeeded(remote, divesOfOneSite(5, quadId, quadText));
    ASSERT_NO_FATAL_FAILURE(importRemote());

    const struct {
        const char* name;
        double latitude;
        double longitude;
    } added[] = {{"North Buoy", 26.000001, 36.0}, {"South Buoy", 26.0, 35.999999}, {"My Spot", 25.12345, 35.54321}};
    std::vector<std::int64_t> starts;
    for (int i = 0; i < 3; ++i) {
        starts.push_back(kFirstStart + (10 + i) * 86400);
        auto annotation = annotationOf(log, log.store(kb::test::subsurfaceTestDive(10 + i, starts.back())));
        annotation.siteName = added[i].name;
        annotation.siteLatitude = added[i].latitude;
        annotation.siteLongitude = added[i].longitude;
        log.annotations.upsert(annotation);
    }
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 3);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    const auto tree = treeFiles(cliClone(QStringLiteral("named")));
    EXPECT_EQ(tree.value(QStringLiteral("01-Divesites/Site-") + quadId).toStdString(), quadText.toStdString());
    std::set<QString> ids;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(added[i].name);
        const QString prefix = folderOf(starts[i]) + QStringLiteral("/Dive-");
        QString siteId;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            if (it.key().startsWith(prefix))
                for (const QByteArray& line : it.value().split('\n'))
                    if (line.startsWith("divesiteid "))
                        siteId = QString::fromUtf8(line.mid(11));
        ASSERT_FALSE(siteId.isEmpty());
        ids.insert(siteId);
        EXPECT_TRUE(tree.value(QStringLiteral("01-Divesites/Site-") + siteId)
                        .startsWith(QByteArray("name \"") + added[i].name + "\"\n"));
    }
    EXPECT_EQ(ids.size(), 3U) << "a site of its own for each name";
    EXPECT_FALSE(ids.contains(quadId));
    EXPECT_EQ(treeSites(tree).files.size(), 4U);
    EXPECT_EQ(treeSites(tree).files, treeSites(tree).named);

    const auto namesIn = [](kb::test::SubsurfaceTestLog& in) {
        std::vector<std::string> names;
        for (const auto& dive : divesByStart(in))
            names.push_back(annotationOf(in, dive.id).siteName.value_or("<none>"));
        return names;
    };
    const std::vector<std::string> expected{"Quad Reef", "Quad Reef",  "Quad Reef",  "Quad Reef",
                                            "Quad Reef", "North Buoy", "South Buoy", "My Spot"};
    EXPECT_EQ(namesIn(log), expected) << "here";
    kb::test::SubsurfaceTestLog again;
    ASSERT_NO_FATAL_FAILURE(importRemote(again));
    EXPECT_EQ(namesIn(again), expected) << "after a fresh import";
}

TEST_F(SubsurfaceSyncOrchestratorTest, NothingToWriteMakesNoCommitAndAnotherAccountsDivesAreHeldBack)
{
    // The dives came from the import of another account; this one's
    // repository is empty.
    s_server->createBare(remote);
    for (std::int64_t n : {1, 2}) {
        auto dive = kb::test::subsurfaceTestDive(n, kFirstStart + n * 86400);
        log.dives.importDive(dive, -1, {});
    }
    const SubsurfaceSyncResult result = runTask(orchestrator()->syncNow());
    EXPECT_EQ(result.pushed, 0);
    EXPECT_EQ(result.unchanged, 0);
    EXPECT_EQ(result.heldBack, 2);
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(s_server->remoteHead(remote), QString()) << "no commit of nothing";
    EXPECT_EQ(git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-list"), QStringLiteral("--all")}), QString());
}

// A dive deleted here stays in the repository, which the sync never
// deletes from, and the result counts it: the two logs differ by it. A dive
// deleted before it ever reached the repository, or one that a live dive of
// the same second now stands in for, is not counted.
TEST_F(SubsurfaceSyncOrchestratorTest, DivesDeletedHereAreKeptInTheRepositoryAndCounted)
{
    s_server->createBare(remote);
    const std::vector<std::string> ids = storeTwoDives();
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 2);
    const QString head = s_server->remoteHead(remote);

    log.dives.softDeleteDive(ids[0]);
    const std::string neverPushed = log.store(kb::test::subsurfaceTestDive(3, kFirstStart + 2 * 86400));
    log.dives.softDeleteDive(neverPushed);
    const SubsurfaceSyncResult deleted = runTask(sync->syncNow());
    EXPECT_EQ(deleted.pushed, 0);
    EXPECT_EQ(deleted.unchanged, 1);
    EXPECT_EQ(deleted.deletedHereKept, 1);
    EXPECT_EQ(deleted.heldBack, 0) << "deleted here is told apart from another account's dives";
    EXPECT_EQ(s_server->remoteHead(remote), head) << "nothing written, nothing deleted there";
    EXPECT_TRUE(
        treeFiles(cliClone(QStringLiteral("after-delete"))).contains(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1")));

    // The same second stored again under another id: the repository's
    // folder is that live dive's now.
    log.store(kb::test::subsurfaceTestDive(9, kFirstStart));
    EXPECT_EQ(runTask(sync->syncNow()).deletedHereKept, 0);
}

// A dive whose samples are not stored here yet (replicated from another
// device before them) is left out of the sync, and every result counts it:
// beside a dive pushed, and when the only change is an edit of that dive,
// which then goes nowhere, so the logs are not up to date. Once the samples
// arrive the edit goes up and nothing is counted.
TEST_F(SubsurfaceSyncOrchestratorTest, ADiveLeftOutForWantOfSamplesIsCountedInEveryResult)
{
    s_server->createBare(remote);
    const std::vector<std::string> ids = storeTwoDives();
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 2);
    const QString dive2 = QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2");

    log.sync->execute("CREATE TEMP TABLE parked_samples AS SELECT * FROM dive_samples WHERE id = ?", {ids[1]});
    log.sync->execute("DELETE FROM dive_samples WHERE id = ?", {ids[1]});
    auto annotation = annotationOf(log, ids[1]);
    annotation.notes = "Edited on this computer";
    log.annotations.upsert(annotation);
    log.store(kb::test::subsurfaceTestDive(3, kFirstStart + 2 * 86400));

    const SubsurfaceSyncResult withANewDive = runTask(sync->syncNow());
    EXPECT_EQ(withANewDive.pushed, 1);
    EXPECT_EQ(withANewDive.withoutSamples, 1);
    ASSERT_EQ(withANewDive.withoutSamplesDives.size(), 1U);
    EXPECT_EQ(withANewDive.withoutSamplesDives[0].diveId, ids[1]) << "found again by its id";
    EXPECT_EQ(withANewDive.withoutSamplesDives[0].dcDiveNumber, 2) << "and the computer's number";
    const QString head = s_server->remoteHead(remote);
    const SubsurfaceSyncResult onlyTheEdit = runTask(sync->syncNow());
    EXPECT_EQ(onlyTheEdit.pushed, 0);
    EXPECT_EQ(onlyTheEdit.unchanged, 2);
    EXPECT_EQ(onlyTheEdit.withoutSamples, 1) << "its edit is not in the repository";
    EXPECT_EQ(s_server->remoteHead(remote), head);
    EXPECT_FALSE(treeFiles(cliClone(QStringLiteral("left-out"))).value(dive2).contains("Edited on this computer"));

    log.sync->execute("INSERT INTO dive_samples SELECT * FROM parked_samples");
    const SubsurfaceSyncResult arrived = runTask(sync->syncNow());
    EXPECT_EQ(arrived.pushed, 1);
    EXPECT_EQ(arrived.withoutSamples, 0);
    EXPECT_TRUE(arrived.withoutSamplesDives.empty());
    EXPECT_TRUE(treeFiles(cliClone(QStringLiteral("arrived"))).value(dive2).contains("Edited on this computer"));
}

// A repository file the sync would change but cannot read is left as it is,
// and the result says so rather than "up to date".
TEST_F(SubsurfaceSyncOrchestratorTest, AnUnreadableFileLeftAsItIsIsCounted)
{
    // A quote the file never closes.
    s_server->createSeeded(remote,
                           {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\nautogroup \"open\n")}});
    storeTwoDives();
    auto sync = orchestrator();
    const SubsurfaceSyncResult first = runTask(sync->syncNow());
    EXPECT_EQ(first.pushed, 2);
    EXPECT_EQ(first.unreadableLeft, 1) << "its new fingerprint lines are not written there";
    EXPECT_EQ(treeFiles(cliClone(QStringLiteral("unreadable"))).value(QStringLiteral("00-Subsurface")),
              QByteArray("version 3\nautogroup \"open\n"));
}

// Set up with a server alone, as the application's own repository factory
// builds it: the commits carry the account's e-mail.
TEST_F(SubsurfaceSyncOrchestratorTest, WithoutACommitterAddressTheAccountsEmailCommits)
{
    // The server's repository of the account's own URL, "/git/<e-mail>".
    const QString account = GitHttpsServer::kUser;
    s_server->createSeeded(account, {{QStringLiteral("README"), QStringLiteral("theirs\n")}});
    storeTwoDives();
    SubsurfaceSyncOrchestrator sync(
        credentials, std::make_shared<DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
        baseDir(), SubsurfaceCloudConfig{s_server->host(), QString()}, {}, [] { return kNow; });
    EXPECT_EQ(runTask(sync.syncNow()).pushed, 2);
    EXPECT_EQ(git({QStringLiteral("-C"), s_server->barePath(account), QStringLiteral("log"), QStringLiteral("-1"),
                   QStringLiteral("--format=%an <%ae> %cn <%ce>"), QStringLiteral("master")}),
              QStringLiteral("Keelbright <%1> Keelbright <%1>").arg(account));

    // A configured address wins.
    EXPECT_EQ(SubsurfaceSyncOrchestrator::committerEmailFor(SubsurfaceCloudConfig{QStringLiteral("h"), kSyncNoReply},
                                                            account),
              kSyncNoReply);
    EXPECT_EQ(SubsurfaceSyncOrchestrator::committerEmailFor(
                  SubsurfaceCloudConfig{QStringLiteral("h"), QStringLiteral(" ")}, account),
              account);
}

namespace {

struct SiteHere {
    std::optional<std::string> name;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool operator==(const SiteHere&) const = default;
};

void PrintTo(const SiteHere& site, std::ostream* os)
{
    *os << site.name.value_or("-") << " " << (site.latitude ? std::to_string(*site.latitude) : "-") << " "
        << (site.longitude ? std::to_string(*site.longitude) : "-");
}

/// The Dive file of dive `n` of a repository of dives a day apart from
/// kFirstStart, naming `siteId`.
std::pair<QString, QString> diveNamingSite(int n, const QString& siteId, const QString& more = {})
{
    return {folderOf(kFirstStart + (n - 1) * 86400) + QStringLiteral("/Dive-%1").arg(n),
            QStringLiteral("duration 0:40 min\ndivesiteid ") + siteId + QLatin1Char('\n') + more};
}

} // namespace

// Ten dives at three sites, each moved or merged in Subsurface with nothing
// edited here: a dive given another site there takes that site's facts here,
// its old site facts rename or move nothing, and a site file a merge removed
// asks for nothing. No sync makes a commit; the other site's dives keep
// theirs.
TEST_F(SubsurfaceSyncOrchestratorTest, ADiveGivenAnotherSiteInSubsurfaceTakesThatSiteAndChangesNoSite)
{
    const QString reef = QStringLiteral("0000aa01");
    const QString named = QStringLiteral("0000aa02");
    const QString lone = QStringLiteral("0000bb03");
    const QString reefText =
        QStringLiteral("name \"Quad Reef\"\ndescription \"\"\nnotes \"\"\ngps 30.000000 40.000000\n");
    QList<std::pair<QString, QString>> files{
        {QStringLiteral("00-Subsurface"),
         QStringLiteral("version 3\ndivecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe serial=\"b89641e4\"\n")},
        {QStringLiteral("01-Divesites/Site-") + reef, reefText},
        {QStringLiteral("01-Divesites/Site-") + named, QStringLiteral("name \"Quad Name\"\ndescription \"\"\n")},
        {QStringLiteral("01-Divesites/Site-") + lone,
         QStringLiteral("name \"Lone Reef\"\ndescription \"\"\nnotes \"\"\ngps 31.000000 41.000000\n")}};
    for (int n = 1; n <= 10; ++n) {
        files.append(diveNamingSite(n, n <= 5 ? reef : n <= 9 ? named : lone));
        files.append({folderOf(kFirstStart + (n - 1) * 86400) + QStringLiteral("/Divecomputer"),
                      QStringLiteral("model \"Shearwater Petrel 3\"\ndeviceid 0badcafe\nkeyvalue \"Serial\" "
                                     "\"b89641e4\"\n  0:10 3.5m\n  0:20 5.0m\n")});
    }
    s_server->createSeeded(remote, files);
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 10U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    const SiteHere quadReef{"Quad Reef", 30.0, 40.0};
    const SiteHere quadName{"Quad Name", std::nullopt, std::nullopt};
    const SiteHere loneReef{"Lone Reef", 31.0, 41.0};
    struct Step {
        const char* name;
        QList<std::pair<QString, QString>> written;
        QStringList removed;
        std::vector<SiteHere> here; ///< dives 1 to 10 afterwards
    };
    const auto sites = [&](std::initializer_list<std::pair<int, SiteHere>> changed, std::vector<SiteHere> before) {
        for (const auto& [n, site] : changed)
            before[n - 1] = site;
        return before;
    };
    std::vector<SiteHere> start(10, quadReef);
    for (int n = 6; n <= 9; ++n)
        start[n - 1] = quadName;
    start[9] = loneReef;
    const auto afterMove = sites({{4, loneReef}}, start);
    const auto afterLoneMerge = sites({{4, quadReef}, {10, quadReef}}, afterMove);
    const std::vector<SiteHere> afterNameMerge(10, quadReef);
    const Step steps[] = {
        {"dive 4 given Lone Reef", {diveNamingSite(4, lone)}, {}, afterMove},
        {"Lone Reef merged into Quad Reef",
         {diveNamingSite(4, reef), diveNamingSite(10, reef)},
         {QStringLiteral("01-Divesites/Site-") + lone},
         afterLoneMerge},
        {"Quad Name merged into Quad Reef",
         {diveNamingSite(6, reef), diveNamingSite(7, reef), diveNamingSite(8, reef), diveNamingSite(9, reef)},
         {QStringLiteral("01-Divesites/Site-") + named},
         afterNameMerge},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(subsurfaceCommit(step.written, step.removed));
        const QString theirs = s_server->remoteHead(remote);
        for (int i = 0; i < 2; ++i) {
            const SubsurfaceSyncResult result = runTask(sync->syncNow());
            EXPECT_EQ(result.pushed, 0);
            EXPECT_TRUE(result.keptOverSubsurface.empty());
            EXPECT_EQ(s_server->remoteHead(remote), theirs) << "no commit";
        }
        for (int n = 1; n <= 10; ++n) {
            const auto annotation = annotationOf(log, dives[n - 1].id);
            EXPECT_EQ((SiteHere{annotation.siteName, annotation.siteLatitude, annotation.siteLongitude}),
                      step.here[n - 1])
                << "dive " << n;
        }
        EXPECT_EQ(remoteFile(QStringLiteral("01-Divesites/Site-") + reef), reefText.trimmed());
    }
}

namespace {

/// A data source that saves an edit of a dive here just before the sync
/// takes Subsurface's facts of it, as a diver saving the dive page would.
class SavingDuringTakeSource : public DaoSubsurfaceSyncDataSource {
public:
    using DaoSubsurfaceSyncDataSource::DaoSubsurfaceSyncDataSource;
    std::function<void()> beforeTake;
    std::int64_t takeRepositoryFacts(std::span<const DiveTake> takes, const std::string& repository,
                                     const DiveFactsRecords& records, std::unordered_set<std::string>* took) override
    {
        if (beforeTake)
            std::exchange(beforeTake, {})();
        return DaoSubsurfaceSyncDataSource::takeRepositoryFacts(takes, repository, records, took);
    }
};

} // namespace

// Whose a fact is goes by what the repository recorded, whatever happened to
// the last sync: after a push refused, a push raced and retried, a push
// accepted and then cut short, a dive saved here while the sync took
// Subsurface's facts of it, a second computer and a sign-in again (no
// record), the next edit made in Subsurface is taken here, never written over.
TEST_F(SubsurfaceSyncOrchestratorTest, ASubsurfaceEditAfterAnySyncIsTakenNeverWrittenOver)
{
    s_server->createSeeded(remote, divesOfOneSite(2, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 2U);
    auto source = std::make_shared<SavingDuringTakeSource>(log.dives, log.annotations, log.equipment);
    auto sync = orchestrator({}, source);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    const auto path = [](int n) { return diveNamingSite(n, QStringLiteral("0badc0de")).first; };
    // Subsurface sets a fact of dive n, keeping the rest of its file.
    const auto inSubsurface = [&](int n, const QString& key, const QString& value) {
        QStringList lines = remoteFile(path(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf([&key](const QString& line) { return line.startsWith(key + QLatin1Char(' ')); });
        lines.append(key + QStringLiteral(" \"") + value + QLatin1Char('"'));
        subsurfaceCommit({{path(n), lines.join(QLatin1Char('\n')) + QLatin1Char('\n')}});
    };
    const auto here = [&](int n) { return annotationOf(log, dives[n - 1].id); };
    const auto editHere = [&](int n, const std::function<void(kb::model::DiveAnnotation&)>& edit) {
        auto annotation = here(n);
        edit(annotation);
        log.annotations.upsert(annotation);
    };
    const auto holds = [&](int n, const QString& line) {
        return remoteFile(path(n)).split(QLatin1Char('\n')).contains(line);
    };

    {
        SCOPED_TRACE("a push refused");
        inSubsurface(1, QStringLiteral("notes"), QStringLiteral("A"));
        editHere(2, [](auto& a) { a.buddies = {"Kim"}; });
        s_server->declinePushes(remote);
        EXPECT_THAT(syncFailureOf(sync->syncNow()).toStdString(), ::testing::HasSubstr("push"));
        EXPECT_EQ(here(1).notes, "A") << "taken before the push";
        ASSERT_TRUE(QFile::remove(s_server->barePath(remote) + QStringLiteral("/hooks/pre-receive")));
        inSubsurface(1, QStringLiteral("notes"), QStringLiteral("B"));
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
        EXPECT_EQ(here(1).notes, "B");
        EXPECT_TRUE(holds(1, QStringLiteral("notes \"B\"")));
        EXPECT_TRUE(holds(2, QStringLiteral("buddy \"Kim\"")));
    }
    {
        SCOPED_TRACE("a push raced and retried");
        inSubsurface(1, QStringLiteral("notes"), QStringLiteral("C"));
        editHere(2, [](auto& a) { a.buddies = {"Lee"}; });
        bool once = true;
        beforePush = [&] {
            if (std::exchange(once, false))
                inSubsurface(1, QStringLiteral("notes"), QStringLiteral("D"));
        };
        pushes = 0;
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
        beforePush = {};
        EXPECT_EQ(pushes, 2);
        EXPECT_EQ(here(1).notes, "D");
        EXPECT_TRUE(holds(1, QStringLiteral("notes \"D\"")));
        EXPECT_TRUE(holds(2, QStringLiteral("buddy \"Lee\"")));
    }
    {
        SCOPED_TRACE("a push accepted, then the sync cut short");
        editHere(2, [](auto& a) { a.buddies = {"Max"}; });
        afterPush = [] { throw std::runtime_error("killed"); };
        EXPECT_THAT(syncFailureOf(sync->syncNow()).toStdString(), ::testing::HasSubstr("killed"));
        afterPush = {};
        ASSERT_TRUE(holds(2, QStringLiteral("buddy \"Max\"")));
        inSubsurface(2, QStringLiteral("buddy"), QStringLiteral("Nia"));
        const QString theirs = s_server->remoteHead(remote);
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
        EXPECT_EQ(s_server->remoteHead(remote), theirs);
        EXPECT_EQ(here(2).buddies, (std::vector<std::string>{"Nia"}));
    }
    {
        SCOPED_TRACE("a dive saved here while the sync takes");
        inSubsurface(1, QStringLiteral("buddy"), QStringLiteral("Ola"));
        source->beforeTake = [&] { editHere(1, [](auto& a) { a.suit = "Drysuit"; }); };
        const SubsurfaceSyncResult both = runTask(sync->syncNow());
        EXPECT_EQ(both.takesRefused, 0);
        EXPECT_EQ(both.taken, 1) << "the buddy goes beside the save";
        EXPECT_EQ(here(1).buddies, (std::vector<std::string>{"Ola"}));
        EXPECT_EQ(here(1).suit, "Drysuit");
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 1) << "the suit goes up";
        EXPECT_TRUE(holds(1, QStringLiteral("buddy \"Ola\"")));
        EXPECT_TRUE(holds(1, QStringLiteral("suit \"Drysuit\"")));

        // The same fact saved here meanwhile: the take is refused, and the
        // next sync writes the log's over Subsurface's, saying so.
        inSubsurface(1, QStringLiteral("divemaster"), QStringLiteral("Ulla"));
        source->beforeTake = [&] { editHere(1, [](auto& a) { a.divemaster = "Vera"; }); };
        const SubsurfaceSyncResult refused = runTask(sync->syncNow());
        EXPECT_EQ(refused.takesRefused, 1);
        EXPECT_EQ(refused.taken, 0);
        EXPECT_EQ(here(1).divemaster, "Vera");
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
        EXPECT_TRUE(holds(1, QStringLiteral("divemaster \"Vera\"")));
    }
    const auto forgetRecords = [&] {
        log.sync->writeTransaction(
            [](kb::db::SyncWriteContext& tx) { tx.execute("DELETE FROM subsurface_dive_facts"); });
    };
    {
        SCOPED_TRACE("a second computer: a clone of its own, no record");
        editHere(2, [](auto& a) { a.suit = "Wetsuit"; });
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
        inSubsurface(2, QStringLiteral("suit"), QStringLiteral("Semi-dry"));
        inSubsurface(1, QStringLiteral("notes"), QStringLiteral("E"));
        forgetRecords();
        ASSERT_TRUE(QDir(cloneDir()).removeRecursively());
        const QString theirs = s_server->remoteHead(remote);
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
        EXPECT_EQ(s_server->remoteHead(remote), theirs);
        EXPECT_EQ(here(2).suit, "Semi-dry");
        EXPECT_EQ(here(1).notes, "E");
        EXPECT_EQ(here(1).suit, "Drysuit");
    }
    {
        SCOPED_TRACE("a sign-in again: the records cleared");
        editHere(1, [](auto& a) { a.notes = "Here"; });
        forgetRecords();
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
        EXPECT_TRUE(holds(1, QStringLiteral("notes \"Here\"")));
        inSubsurface(1, QStringLiteral("notes"), QStringLiteral("Theirs"));
        forgetRecords();
        EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
        EXPECT_EQ(here(1).notes, "Theirs");
    }
}

// What the result says is what happened: a fact both sides changed is named
// and the log's goes up; notes and a rating emptied here are emptied there;
// a record table of another shape is named, and the sync goes on without it
// (judging by our last commit), before any push and after.
TEST_F(SubsurfaceSyncOrchestratorTest, BothSidesChangedEmptiedFactsAndAnOddRecordTableAreSaidAsTheyAre)
{
    s_server->createSeeded(remote, divesOfOneSite(2, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 2U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    const QString path = diveNamingSite(2, QStringLiteral("0badc0de")).first;
    const auto editHere = [&](const std::function<void(kb::model::DiveAnnotation&)>& edit) {
        auto annotation = annotationOf(log, dives[1].id);
        edit(annotation);
        log.annotations.upsert(annotation);
    };

    editHere([](auto& a) {
        a.notes = "Mine";
        a.rating = 4;
    });
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    subsurfaceCommit({{path, QStringLiteral("duration 0:40 min\ndivesiteid 0badc0de\nrating 4\nnotes \"Theirs\"\n")}});
    editHere([](auto& a) { a.notes = "Mine, later"; });
    const SubsurfaceSyncResult both = runTask(sync->syncNow());
    EXPECT_EQ(both.pushed, 1);
    ASSERT_EQ(both.keptOverSubsurface.size(), 1U);
    EXPECT_EQ(both.keptOverSubsurface.front().diveId, dives[1].id);
    EXPECT_EQ(both.keptOverSubsurface.front().keys, (std::vector<std::string>{"notes"}));
    EXPECT_TRUE(remoteFile(path).contains(QStringLiteral("notes \"Mine, later\"")));

    editHere([](auto& a) {
        a.notes.reset();
        a.rating.reset();
    });
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_EQ(remoteFile(path), QStringLiteral("duration 0:40 min\ndivesiteid 0badc0de"));
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0) << "the logs agree";

    log.sync->writeTransaction([](kb::db::SyncWriteContext& tx) {
        tx.execute("DROP TABLE subsurface_dive_facts");
        tx.execute("CREATE TABLE subsurface_dive_facts (repository TEXT, dive_id TEXT)");
    });
    editHere([](auto& a) { a.suit = "Wetsuit"; });
    const SubsurfaceSyncResult odd = runTask(sync->syncNow());
    EXPECT_EQ(odd.pushed, 1);
    ASSERT_TRUE(odd.recordProblem);
    EXPECT_THAT(odd.recordProblem->toStdString(), ::testing::HasSubstr("subsurface_dive_facts"));
    subsurfaceCommit({{path, QStringLiteral("duration 0:40 min\ndivesiteid 0badc0de\nsuit \"Drysuit\"\n")}});
    const SubsurfaceSyncResult next = runTask(sync->syncNow());
    EXPECT_EQ(next.pushed, 0);
    EXPECT_EQ(next.taken, 1);
    EXPECT_EQ(annotationOf(log, dives[1].id).suit, "Drysuit");
}

// A dive the import stored with nothing of its own, given notes here while
// the clock runs an hour behind the import's: what the import read decides
// that the notes are an edit made here, not the dates.
TEST_F(SubsurfaceSyncOrchestratorTest, NotesGivenHereWithTheClockBehindTheImportAreAnEditAndGoUp)
{
    const QString folder = folderOf(kFirstStart);
    s_server->createSeeded(remote,
                           {{QStringLiteral("00-Subsurface"),
                             QStringLiteral("version 3\ndivecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe "
                                            "serial=\"b89641e4\"\n")},
                            {folder + QStringLiteral("/Dive-1"), QStringLiteral("duration 0:40 min\n")},
                            {folder + QStringLiteral("/Divecomputer"),
                             QStringLiteral("model \"Shearwater Petrel 3\"\ndeviceid 0badcafe\nkeyvalue \"Serial\" "
                                            "\"b89641e4\"\n  0:10 3.5m\n  0:20 5.0m\n")}});
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = log.dives.getAllDives();
    ASSERT_EQ(dives.size(), 1U);
    ASSERT_FALSE(log.annotations.get(dives[0].id)) << "the import gave it no annotation";
    const kb::model::EpochMillis hourBehind{std::chrono::milliseconds((dives[0].importedAt - 3600) * 1000)};
    kb::model::DiveAnnotation notes(dives[0].id, hourBehind, hourBehind);
    notes.notes = "Mine";
    log.annotations.upsert(notes);
    EXPECT_EQ(runTask(orchestrator()->syncNow()).pushed, 1);
    EXPECT_EQ(remoteFile(folder + QStringLiteral("/Dive-1")), QStringLiteral("duration 0:40 min\nnotes \"Mine\""));
    EXPECT_EQ(annotationOf(log, dives[0].id).notes, "Mine");
}

namespace {

/// The Dive file of dive `n` (of dives a day apart naming site 0badc0de)
/// with the owned facts Subsurface holds.
std::pair<QString, QString> factfulDive(int n, const QString& more = {})
{
    return diveNamingSite(
        n, QStringLiteral("0badc0de"),
        QStringLiteral("divemaster \"Dee\"\nbuddy \"Ann, Bob\"\nsuit \"Drysuit %1\"\nnotes \"Drift %1\"\n").arg(n) +
            more);
}

/// The repository of the content tests: three dives of the Blue Hole with
/// their facts.
QList<std::pair<QString, QString>> factfulRepository()
{
    QList<std::pair<QString, QString>> files = divesOfOneSite(3, QStringLiteral("0badc0de"), kBlueHole);
    for (auto& [path, text] : files)
        if (path.contains(QStringLiteral("/Dive-")))
            text = factfulDive(path.section(u'-', -1).toInt()).second;
    return files;
}

/// `file` (a Dive file's text without its last line feed) with the line of
/// `line`'s key replaced by `line`, or `line` added.
QString withLine(const QString& file, const QString& line)
{
    const QString key = line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ');
    QStringList lines = file.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([&key](const QString& held) { return held.startsWith(key); });
    lines.append(line);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

/// Runs git in a command-line clone of the test's repository, returning its
/// trimmed output.
using CliGit = std::function<QString(const QStringList&)>;

/// One way a diver rewrites the branch's last two commits (ours, then
/// Subsurface's) in their own clone before forcing it up.
struct Rewrite {
    const char* name;
    void (*rewrite)(const CliGit& git);
};

const Rewrite kRewrites[] = {
    {"none", [](const CliGit&) {}},
    {"amend_of_subsurfaces_tip",
     [](const CliGit& git) {
         git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--amend"), QStringLiteral("-m"),
              QStringLiteral("Subsurface, amended")});
     }},
    {"amend_of_ours",
     [](const CliGit& git) {
         const QString ours = git({QStringLiteral("commit-tree"), QStringLiteral("HEAD~1^{tree}"), QStringLiteral("-p"),
                                   QStringLiteral("HEAD~2"), QStringLiteral("-m"), QStringLiteral("ours, amended")});
         const QString tip = git({QStringLiteral("commit-tree"), QStringLiteral("HEAD^{tree}"), QStringLiteral("-p"),
                                  ours, QStringLiteral("-m"), QStringLiteral("Subsurface")});
         git({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard"), tip});
     }},
    {"rebase",
     [](const CliGit& git) {
         git({QStringLiteral("rebase"), QStringLiteral("--quiet"), QStringLiteral("--force-rebase"),
              QStringLiteral("HEAD~2")});
     }},
    {"squash",
     [](const CliGit& git) {
         git({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--soft"), QStringLiteral("HEAD~2")});
         git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("squashed")});
     }},
    {"cherry_pick",
     [](const CliGit& git) {
         const QString ours = git({QStringLiteral("rev-parse"), QStringLiteral("HEAD~1")});
         const QString theirs = git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
         git({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard"), QStringLiteral("HEAD~2")});
         git({QStringLiteral("cherry-pick"), ours, theirs});
     }},
    {"reset_past_subsurfaces_tip",
     [](const CliGit& git) {
         git({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard"), QStringLiteral("HEAD~1")});
     }},
};

/// The sync's fixture over a table of cases, each with a remote of its own.
template <typename Case>
class SubsurfaceCasesTest : public SubsurfaceSyncOrchestratorTest, public ::testing::WithParamInterface<Case> {
};

using SubsurfaceRewriteTest = SubsurfaceCasesTest<Rewrite>;

} // namespace

// What the two logs last agreed on is the facts themselves: the diver
// rewrites the branch in their own clone (an amend of Subsurface's last
// commit or of ours, a rebase, a squash, a cherry-pick, a reset) and forces
// it up; Subsurface's next edit is still taken here with no commit, and the
// edit made here earlier stays in the repository.
TEST_P(SubsurfaceRewriteTest, SubsurfacesNextEditIsTakenWithoutACommit)
{
    remote = QStringLiteral("rewrite-") + QString::fromLatin1(GetParam().name);
    s_server->createSeeded(remote, factfulRepository());
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 3U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    auto mine = annotationOf(log, dives[0].id);
    mine.notes = "Mine";
    log.annotations.upsert(mine);
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 1) << "our commit";
    subsurfaceCommit({factfulDive(2, QStringLiteral("tags \"wreck\"\n"))});
    const SubsurfaceSyncResult took = runTask(sync->syncNow());
    EXPECT_EQ(took.pushed, 0);
    EXPECT_EQ(took.taken, 1);
    ASSERT_EQ(annotationOf(log, dives[1].id).tags, (std::vector<std::string>{"wreck"}));

    const QString work = cliClone(QStringLiteral("rewrite"));
    GetParam().rewrite([&](const QStringList& arguments) {
        return git(QStringList{QStringLiteral("-C"), work} + arguments);
    });
    git({QStringLiteral("-C"), work, QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("--force"),
         QStringLiteral("origin"), QStringLiteral("HEAD:master")});

    // Subsurface's next edit: a buddy of dive 3 and the notes of dive 2.
    const QString before = s_server->remoteHead(remote);
    subsurfaceCommit(
        {{factfulDive(3).first, withLine(remoteFile(factfulDive(3).first), QStringLiteral("buddy \"Cy\""))},
         {factfulDive(2).first, withLine(remoteFile(factfulDive(2).first), QStringLiteral("notes \"Theirs\""))}});
    const QString theirs = s_server->remoteHead(remote);
    ASSERT_NE(theirs, before);
    const SubsurfaceSyncResult next = runTask(sync->syncNow());
    EXPECT_EQ(next.pushed, 0);
    EXPECT_TRUE(next.keptOverSubsurface.empty());
    EXPECT_EQ(s_server->remoteHead(remote), theirs) << "no commit";
    EXPECT_EQ(annotationOf(log, dives[2].id).buddies, (std::vector<std::string>{"Cy"}));
    EXPECT_EQ(annotationOf(log, dives[1].id).notes, "Theirs");
    const bool tagged = remoteFile(factfulDive(2).first).contains(QStringLiteral("tags \"wreck\""));
    EXPECT_EQ(tagged, std::string(GetParam().name) != "reset_past_subsurfaces_tip");
    EXPECT_EQ(annotationOf(log, dives[1].id).tags.empty(), !tagged) << "the log follows the repository";
    EXPECT_TRUE(remoteFile(factfulDive(1).first).contains(QStringLiteral("notes \"Mine\"")));
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    EXPECT_EQ(s_server->remoteHead(remote), theirs);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, SubsurfaceRewriteTest, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

/// The application's data source, counting the records moved from an
/// earlier release's key; a move can be made to fail, and what the new
/// key holds right after each move is kept.
class MovingSource : public DaoSubsurfaceSyncDataSource {
public:
    using DaoSubsurfaceSyncDataSource::DaoSubsurfaceSyncDataSource;
    std::int64_t moveRecords(const std::string& from, const std::string& to) override
    {
        if (failures > 0) {
            --failures;
            throw std::runtime_error("disk I/O error");
        }
        const std::int64_t n = DaoSubsurfaceSyncDataSource::moveRecords(from, to);
        moved += n;
        if (afterMove)
            afterMove(to);
        return n;
    }
    int failures = 0;
    std::int64_t moved = 0;
    std::function<void(const std::string&)> afterMove;
};

/// The raw record texts kept under `key`, by dive id.
std::map<std::string, std::string> recordTexts(kb::test::SubsurfaceTestLog& log, const std::string& key)
{
    std::map<std::string, std::string> texts;
    for (const kb::db::SqlRow& row : log.sync->getAll("SELECT dive_id, facts FROM subsurface_dive_facts WHERE "
                                                      "repository = ?",
                                                      {kb::db::SqlValue(key)}))
        texts.emplace(row.text("dive_id"), row.text("facts"));
    return texts;
}

/// How many rows of both record tables are kept under a first-commit key.
std::int64_t firstCommitRows(kb::test::SubsurfaceTestLog& log)
{
    return log.sync
        ->get("SELECT (SELECT COUNT(*) FROM subsurface_dive_facts WHERE repository LIKE 'git-root:%') + "
              "(SELECT COUNT(*) FROM subsurface_site_facts WHERE repository LIKE 'git-root:%') AS n")
        .integer("n");
}

/// Puts every record under `key` (the sites' pending ones under its
/// pending key) back under `oldKey`, as an earlier release kept them;
/// gives how many rows.
std::int64_t keepAsAnEarlierRelease(kb::test::SubsurfaceTestLog& log, const std::string& key, const std::string& oldKey)
{
    std::int64_t rows = 0;
    log.sync->writeTransaction([&](kb::db::SyncWriteContext& tx) {
        rows += tx.execute("UPDATE subsurface_dive_facts SET repository = ? WHERE repository = ?",
                           {kb::db::SqlValue(oldKey), kb::db::SqlValue(key)})
                    .rowsAffected;
        rows += tx.execute("UPDATE subsurface_site_facts SET repository = ? WHERE repository = ?",
                           {kb::db::SqlValue(oldKey), kb::db::SqlValue(key)})
                    .rowsAffected;
        rows += tx.execute("UPDATE subsurface_site_facts SET repository = ? WHERE repository = ?",
                           {kb::db::SqlValue(oldKey + "#pending"), kb::db::SqlValue(key + "#pending")})
                    .rowsAffected;
    });
    return rows;
}

} // namespace

// The diver rewrites the branch from its first commit (every commit made
// again, as a rebase of the root or an amend of the first commit and what
// follows does) and forces it up. What the two logs agreed on is kept by the
// repository's remote and branch, which no rewrite changes: Subsurface's
// next edit is taken with no commit. Records an earlier release kept by the
// first commit move to that key before the pull follows the rewrite (a
// record already under the new key wins); a move that fails is written to
// the debug log, the sync goes on, and the next sync moves them, though
// the clone no longer reaches that first commit.
TEST_F(SubsurfaceSyncOrchestratorTest, ARewriteOfTheFirstCommitForcedUpKeepsWhatTheLogsAgreedOn)
{
    s_server->createSeeded(remote, factfulRepository());
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 3U);
    auto source = std::make_shared<MovingSource>(log.dives, log.annotations, log.equipment);
    auto sync = orchestrator({}, source);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    subsurfaceCommit({factfulDive(2, QStringLiteral("tags \"wreck\"\n"))});
    const SubsurfaceSyncResult took = runTask(sync->syncNow());
    ASSERT_EQ(took.taken, 1);
    ASSERT_EQ(took.pushed, 0);

    const std::optional<std::string> key = repositoryIdentity(cloneDir());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, "remote:master " + normalisedRemoteUrl(s_server->urlFor(remote).toStdString()));
    ASSERT_EQ(recordTexts(log, *key).size(), 3U);

    // Every commit from the first made again in the diver's own clone, forced up.
    int rewrites = 0;
    const auto rewriteFromTheFirstCommit = [&] {
        const QString work = cliClone(QStringLiteral("root-%1").arg(++rewrites));
        const auto inWork = [&](const QStringList& arguments) {
            return git(QStringList{QStringLiteral("-C"), work} + arguments).trimmed();
        };
        QString parent;
        for (const QString& commit : inWork({QStringLiteral("rev-list"), QStringLiteral("--reverse"),
                                             QStringLiteral("--first-parent"), QStringLiteral("HEAD")})
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QStringList arguments{QStringLiteral("commit-tree"), commit + QStringLiteral("^{tree}"),
                                  QStringLiteral("-m"), QStringLiteral("rewritten %1 of %2").arg(rewrites).arg(commit)};
            if (!parent.isEmpty())
                arguments << QStringLiteral("-p") << parent;
            parent = inWork(arguments);
        }
        inWork({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard"), parent});
        git({QStringLiteral("-C"), work, QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("--force"),
             QStringLiteral("origin"), QStringLiteral("HEAD:master")});
    };
    const auto inSubsurface = [&](int n, const QString& line) {
        subsurfaceCommit({{factfulDive(n).first, withLine(remoteFile(factfulDive(n).first), line)}});
    };

    {
        SCOPED_TRACE("records an earlier release kept by the first commit");
        const std::string oldKey = *firstCommitIdentity(cloneDir());
        // Dive 1's record under today's key too, as the same facts in other
        // words: it, not the earlier release's, stays.
        const std::string dive1Record = recordTexts(log, *key).at(dives[0].id);
        const std::int64_t earlier = keepAsAnEarlierRelease(log, *key, oldKey);
        ASSERT_GE(earlier, 4) << "three dives and the site";
        const std::string winner = "{ " + dive1Record.substr(1);
        log.sync->writeTransaction([&](kb::db::SyncWriteContext& tx) {
            tx.execute("INSERT INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                       {kb::db::SqlValue(*key), kb::db::SqlValue(dives[0].id), kb::db::SqlValue(winner)});
        });
        std::map<std::string, std::string> afterMove;
        source->afterMove = [&](const std::string& to) { afterMove = recordTexts(log, to); };

        rewriteFromTheFirstCommit();
        inSubsurface(3, QStringLiteral("buddy \"Cy\""));
        const QString theirs = s_server->remoteHead(remote);
        const SubsurfaceSyncResult next = runTask(sync->syncNow());
        EXPECT_EQ(next.pushed, 0);
        EXPECT_EQ(next.taken, 1);
        EXPECT_TRUE(next.keptOverSubsurface.empty());
        EXPECT_FALSE(next.recordProblem.has_value());
        EXPECT_EQ(s_server->remoteHead(remote), theirs) << "no commit";
        EXPECT_EQ(annotationOf(log, dives[2].id).buddies, (std::vector<std::string>{"Cy"}));
        EXPECT_EQ(source->moved, earlier - 1) << "all but dive 1's";
        EXPECT_EQ(afterMove.at(dives[0].id), winner) << "the record under today's key wins";
        EXPECT_EQ(recordTexts(log, *key).at(dives[0].id), winner);
        EXPECT_EQ(firstCommitRows(log), 0);
        EXPECT_NE(firstCommitIdentity(cloneDir()), oldKey) << "the clone followed the rewrite";
        EXPECT_EQ(repositoryIdentity(cloneDir()), key);
        source->afterMove = {};
    }
    {
        SCOPED_TRACE("a move that fails, and the next sync");
        const std::string oldKey = *firstCommitIdentity(cloneDir());
        ASSERT_GE(keepAsAnEarlierRelease(log, *key, oldKey), 4);
        source->failures = 1;
        rewriteFromTheFirstCommit();
        inSubsurface(2, QStringLiteral("notes \"Theirs\""));
        kb::test::DebugLines lines;
        QString theirs = s_server->remoteHead(remote);
        const SubsurfaceSyncResult failed = runTask(sync->syncNow());
        EXPECT_TRUE(lines.any("Subsurface sync: moving the records kept by " + oldKey + " failed: disk I/O error"));
        EXPECT_EQ(failed.pushed, 0);
        EXPECT_EQ(s_server->remoteHead(remote), theirs) << "no commit";
        EXPECT_EQ(annotationOf(log, dives[1].id).notes, "Theirs");
        EXPECT_GE(firstCommitRows(log), 4) << "kept for the next sync";
        // (Read by git itself: the clone's own reading keeps what it found.)
        EXPECT_NE("git-root:" +
                      git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-list"),
                           QStringLiteral("--max-parents=0"), QStringLiteral("HEAD")})
                          .trimmed()
                          .toStdString(),
                  oldKey)
            << "the clone no longer reaches the first commit the records were kept by";

        inSubsurface(1, QStringLiteral("suit \"Wetsuit\""));
        theirs = s_server->remoteHead(remote);
        const SubsurfaceSyncResult next = runTask(sync->syncNow());
        EXPECT_EQ(next.pushed, 0);
        EXPECT_EQ(s_server->remoteHead(remote), theirs) << "no commit";
        EXPECT_EQ(annotationOf(log, dives[0].id).suit, "Wetsuit");
        EXPECT_EQ(firstCommitRows(log), 0) << "moved by the first commit the clone kept";
        EXPECT_EQ(recordTexts(log, *key).size(), 3U);
    }
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
}

namespace {

/// A commit on the remote's master by someone else whose author and
/// committer both carry `name` (as this application signs its own), with
/// `files` written whole.
void commitNamed(kb::test::GitHttpsServer& server, const QString& remote, const QString& work, const QString& name,
                 const QList<std::pair<QString, QString>>& files)
{
    const auto git = [&](const QStringList& arguments) {
        return server.git(QStringList{QStringLiteral("-C"), work} + arguments);
    };
    for (const auto& [path, text] : files) {
        QFile file(work + QLatin1Char('/') + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    git({QStringLiteral("add"), QStringLiteral("-A")});
    const QString tree = git({QStringLiteral("write-tree")});
    const QString parent = git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    // Made after everything the test did here (see subsurfaceCommit).
    const QString who =
        name + QStringLiteral(" <no-reply@keelbright.invalid> %1 +0000").arg(QDateTime::currentSecsSinceEpoch() + 60);
    const QString object = work + QStringLiteral("/../commit-object");
    {
        QFile file(object);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("tree %1\nparent %2\nauthor %3\ncommitter %3\n\nKeelbright sync — 1 dive\n")
                       .arg(tree, parent, who)
                       .toUtf8());
    }
    const QString id = git(
        {QStringLiteral("hash-object"), QStringLiteral("-t"), QStringLiteral("commit"), QStringLiteral("-w"), object});
    git({QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"),
         id + QStringLiteral(":refs/heads/master")});
    (void)remote;
}

} // namespace

// A take made on one device leaves no commit. A device without this one's
// record (a second computer: the same log, a clone of its own, no record;
// a sign-in again: the records cleared) judges as one with it: the log's
// buddy is a value the repository held, so Subsurface's next edit is taken,
// never written over. A commit signed with this application's name, or the
// former one, by someone else is Subsurface's like any other. Only a value
// the repository never held is an edit made here and goes up.
TEST_F(SubsurfaceSyncOrchestratorTest, ATakeThenASecondDeviceOrASignInAgainTakesSubsurfacesNextEdit)
{
    s_server->createSeeded(remote, factfulRepository());
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 3U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    // A commit of ours exists, holding dive 1's buddies as they were.
    auto suit = annotationOf(log, dives[1].id);
    suit.suit = "Semi-dry";
    log.annotations.upsert(suit);
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 1);

    const QString path = factfulDive(1).first;
    const auto inSubsurface = [&](const QString& line) {
        subsurfaceCommit({{path, withLine(remoteFile(path), line)}});
    };
    inSubsurface(QStringLiteral("buddy \"First\""));
    const SubsurfaceSyncResult took = runTask(sync->syncNow());
    EXPECT_EQ(took.pushed, 0);
    EXPECT_EQ(took.taken, 1);
    const auto buddies = [&] { return annotationOf(log, dives[0].id).buddies; };
    ASSERT_EQ(buddies(), (std::vector<std::string>{"First"}));

    const auto forgetRecords = [&] {
        log.sync->writeTransaction([](kb::db::SyncWriteContext& tx) {
            tx.execute("DELETE FROM subsurface_dive_facts");
            tx.execute("DELETE FROM subsurface_site_facts");
        });
    };
    struct Step {
        const char* name;
        bool freshClone;
        QString signedAs; ///< the name another's commit carries; empty: Subsurface's own
        QString buddy;
    };
    const Step steps[] = {
        {"a second computer", true, {}, QStringLiteral("Second")},
        {"a sign-in again", false, {}, QStringLiteral("Third")},
        {"a commit signed Keelbright by someone else", false, QStringLiteral("Keelbright"), QStringLiteral("Fourth")},
        {"a commit signed Selkar by someone else", true, QStringLiteral("Selkar"), QStringLiteral("Fifth")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        forgetRecords();
        if (step.freshClone) {
            ASSERT_TRUE(QDir(cloneDir()).removeRecursively());
        }
        const QString line = QStringLiteral("buddy \"") + step.buddy + QLatin1Char('"');
        if (step.signedAs.isEmpty()) {
            inSubsurface(line);
        } else {
            const QString work = cliClone(QStringLiteral("signed-") + step.signedAs);
            ASSERT_NO_FATAL_FAILURE(
                commitNamed(*s_server, remote, work, step.signedAs, {{path, withLine(remoteFile(path), line)}}));
        }
        const QString theirs = s_server->remoteHead(remote);
        const SubsurfaceSyncResult result = runTask(sync->syncNow());
        EXPECT_EQ(result.pushed, 0);
        EXPECT_TRUE(result.keptOverSubsurface.empty());
        EXPECT_EQ(s_server->remoteHead(remote), theirs) << "no commit";
        EXPECT_EQ(buddies(), (std::vector<std::string>{step.buddy.toStdString()}));
        EXPECT_EQ(annotationOf(log, dives[1].id).suit, "Semi-dry");
    }

    // A value the repository never held was made here, records or not.
    auto mine = annotationOf(log, dives[0].id);
    mine.buddies = {"Mine"};
    log.annotations.upsert(mine);
    forgetRecords();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    EXPECT_TRUE(remoteFile(path).contains(QStringLiteral("buddy \"Mine\"")));
}

namespace {

/// How an earlier release left the log: its one-time import read the clone
/// with or without git's CRLF conversion, it synced one edit made here (a
/// commit of its own writing dive 1's suit), and kept a record of it in the
/// form that release kept, if any.
struct EarlierRelease {
    const char* name;
    bool crlfReading;
    const char* record; ///< "none", "facts_alone" (kept after its push) or "read_at_a_commit"
};

const EarlierRelease kEarlierReleases[] = {
    {"crlf_reading_without_records", true, "none"},
    {"crlf_reading_with_a_record_of_facts_alone", true, "facts_alone"},
    {"clean_reading_without_records", false, "none"},
    {"clean_reading_with_a_record_of_facts_alone", false, "facts_alone"},
    {"clean_reading_with_a_record_read_at_a_commit", false, "read_at_a_commit"},
};

using SubsurfaceUpgradeTest = SubsurfaceCasesTest<EarlierRelease>;

} // namespace

// An upgrade from an earlier release, with or without its lossy reading of
// a CRLF clone (no quoted text: no buddy, suit, divemaster, note or site
// name), after it synced one edit made here: today's first sync removes no
// fact from the repository and makes no commit (the edit is there already);
// the log takes the repository's facts.
TEST_P(SubsurfaceUpgradeTest, TheFirstSyncRemovesNoFactAndMakesNoCommit)
{
    const EarlierRelease& release = GetParam();
    remote = QStringLiteral("upgrade-") + QString::fromLatin1(release.name);
    s_server->createSeeded(remote, factfulRepository());
    const QString importClone = cloneDir() + QStringLiteral("-bootstrap");
    QStringList clone;
    if (release.crlfReading)
        clone << QStringLiteral("-c") << QStringLiteral("core.autocrlf=true");
    clone << QStringLiteral("clone") << QStringLiteral("--quiet") << s_server->barePath(remote) << importClone;
    git(clone);
    ASSERT_NO_FATAL_FAILURE(importAsAnEarlierReleaseDid(log, importClone));
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 3U);
    ASSERT_EQ(annotationOf(log, dives[0].id).buddies.empty(), release.crlfReading);

    // The edit made here, and that release's commit of it: its writing kept
    // the repository's lines where the log had nothing.
    auto edited = annotationOf(log, dives[0].id);
    edited.suit = "Semi-dry";
    log.annotations.upsert(edited);
    const QString path = factfulDive(1).first;
    const QString written = withLine(factfulDive(1).second, QStringLiteral("suit \"Semi-dry\""));
    ASSERT_NO_FATAL_FAILURE(commitNamed(*s_server, remote, cliClone(QStringLiteral("earlier")),
                                        QStringLiteral("Keelbright"), {{path, written}}));
    const std::string identity = *firstCommitIdentity(importClone);
    const auto factsJson = [](const OwnedDiveFacts& facts) {
        kb::util::Json json = kb::util::Json::object();
        for (const auto& [key, text] : facts)
            json[key] = text;
        return json;
    };
    const auto factsOfText = [](const QString& text) {
        return diveFactsOf(parseSubsurfaceFile(text.toStdString(), SubsurfaceFileKind::dive).lines);
    };
    std::string record;
    if (std::string(release.record) == "facts_alone") {
        record = kb::util::toCompactJson(factsJson(factsOfText(written)));
    } else if (std::string(release.record) == "read_at_a_commit") {
        kb::util::Json json = kb::util::Json::object();
        json["at"] = std::string(40, 'a');
        json["facts"] = factsJson(factsOfText(factfulDive(1).second));
        json["pendingAt"] = std::string(40, 'b');
        json["pending"] = factsJson(factsOfText(written));
        record = kb::util::toCompactJson(json);
    }
    if (!record.empty())
        log.sync->writeTransaction([&](kb::db::SyncWriteContext& tx) {
            tx.execute("INSERT INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                       {kb::db::SqlValue(identity), kb::db::SqlValue(dives[0].id), kb::db::SqlValue(record)});
        });

    const QString before = s_server->remoteHead(remote);
    const SubsurfaceSyncResult first = runTask(orchestrator()->syncNow());
    EXPECT_EQ(first.pushed, 0);
    EXPECT_EQ(s_server->remoteHead(remote), before) << "no commit";
    EXPECT_EQ(firstCommitRows(log), 0) << "moved by the import clone's first commit";
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const auto annotation = annotationOf(log, dives[n - 1].id);
        EXPECT_EQ(annotation.buddies, (std::vector<std::string>{"Ann", "Bob"}));
        EXPECT_EQ(annotation.divemaster, "Dee");
        EXPECT_EQ(annotation.notes, "Drift " + std::to_string(n));
        EXPECT_EQ(annotation.suit, n == 1 ? std::string("Semi-dry") : "Drysuit " + std::to_string(n));
        EXPECT_EQ(annotation.siteName, "Blue Hole");
    }
    EXPECT_EQ(runTask(orchestrator()->syncNow()).pushed, 0);
    EXPECT_EQ(s_server->remoteHead(remote), before);
}

INSTANTIATE_TEST_SUITE_P(EarlierReleases, SubsurfaceUpgradeTest, ::testing::ValuesIn(kEarlierReleases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

/// A site change on each side, and what the sync says of it.
struct SiteChange {
    const char* name;
    std::int64_t pushed;
    std::int64_t taken;
    std::vector<std::string> kept; ///< the keys named as changed on both sides, on dive 1
};

const SiteChange kSiteChanges[] = {
    {"deleted_in_subsurface", 0, 2, {}},
    {"deleted_with_the_dives_lines_in_subsurface", 0, 2, {}},
    {"moved_on_both_sides", 1, 0, {"divesiteid"}},
    {"renamed_on_both_sides", 1, 0, {"sitename"}},
};

using SubsurfaceSiteChangeTest = SubsurfaceCasesTest<SiteChange>;

} // namespace

// Sites are facts too. A site Subsurface deletes (its file, or its file and
// the dives' lines naming it) goes here too, the dives' site cleared, and
// nothing comes back. A dive moved here to another place while Subsurface
// gave it another site, or a site renamed on both sides, is settled as a
// dive's fact is (the log's goes up) and named in the result.
TEST_P(SubsurfaceSiteChangeTest, EachSideChangeIsSettledAndSaid)
{
    const SiteChange& change = GetParam();
    remote = QStringLiteral("site-") + QString::fromLatin1(change.name);
    const QString blueHole = QStringLiteral("01-Divesites/Site-0badc0de");
    const QString reef = QStringLiteral("01-Divesites/Site-5ca1ab1e");
    QList<std::pair<QString, QString>> files = divesOfOneSite(2, QStringLiteral("0badc0de"), kBlueHole);
    files.append({reef, QStringLiteral("name \"Reef\"\ndescription \"\"\nnotes \"\"\ngps 27.100000 33.600000\n")});
    s_server->createSeeded(remote, files);
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 2U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    const QString dive1 = diveNamingSite(1, QStringLiteral("0badc0de")).first;
    const QString dive2 = diveNamingSite(2, QStringLiteral("0badc0de")).first;
    const std::string name = change.name;

    if (name == "deleted_in_subsurface") {
        subsurfaceCommit({}, {blueHole});
    } else if (name == "deleted_with_the_dives_lines_in_subsurface") {
        subsurfaceCommit(
            {{dive1, QStringLiteral("duration 0:40 min\n")}, {dive2, QStringLiteral("duration 0:40 min\n")}},
            {blueHole});
    } else if (name == "moved_on_both_sides") {
        editSite(log, dives[0].id, "Canyon", 31.0, 35.0);
        subsurfaceCommit({diveNamingSite(1, QStringLiteral("5ca1ab1e"))});
    } else {
        editSite(log, dives[0].id, "Blue Hole East", 30.00001, 34.00001);
        subsurfaceCommit(
            {{blueHole,
              QStringLiteral("name \"Blue Hole West\"\ndescription \"\"\nnotes \"\"\ngps 30.000010 34.000010\n")}});
    }
    const QString theirs = s_server->remoteHead(remote);
    const SubsurfaceSyncResult result = runTask(sync->syncNow());
    EXPECT_EQ(result.pushed, change.pushed);
    EXPECT_EQ(result.taken, change.taken);
    if (change.kept.empty()) {
        EXPECT_TRUE(result.keptOverSubsurface.empty());
    } else {
        ASSERT_EQ(result.keptOverSubsurface.size(), 1U);
        EXPECT_EQ(result.keptOverSubsurface.front().diveId, dives[0].id);
        EXPECT_EQ(result.keptOverSubsurface.front().keys, change.kept);
    }
    const QMap<QString, QByteArray> tree = treeFiles(cliClone(QStringLiteral("after")));
    if (change.pushed == 0) {
        EXPECT_EQ(s_server->remoteHead(remote), theirs) << "nothing comes back";
        EXPECT_FALSE(tree.contains(blueHole));
        for (const auto& dive : dives) {
            const auto annotation = annotationOf(log, dive.id);
            EXPECT_FALSE(annotation.siteName) << dive.dcDiveNumber;
            EXPECT_FALSE(annotation.siteLatitude) << dive.dcDiveNumber;
        }
    } else if (name == "moved_on_both_sides") {
        EXPECT_TRUE(tree.value(dive1).contains("\ndivesiteid 0badc0de\n")) << "back at its own site";
        EXPECT_EQ(tree.value(blueHole),
                  QByteArray("name \"Canyon\"\ndescription \"\"\nnotes \"\"\ngps 31.000000 35.000000\n"));
        EXPECT_EQ(annotationOf(log, dives[0].id).siteName, "Canyon");
    } else {
        EXPECT_EQ(tree.value(blueHole),
                  QByteArray("name \"Blue Hole East\"\ndescription \"\"\nnotes \"\"\ngps 30.000010 34.000010\n"));
        EXPECT_EQ(annotationOf(log, dives[1].id).siteName, "Blue Hole East");
    }
    EXPECT_EQ(tree.value(reef), QByteArray("name \"Reef\"\ndescription \"\"\nnotes \"\"\ngps 27.100000 33.600000\n"));
    const QString settled = s_server->remoteHead(remote);
    const SubsurfaceSyncResult again = runTask(sync->syncNow());
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(again.taken, 0);
    EXPECT_EQ(s_server->remoteHead(remote), settled);
}

INSTANTIATE_TEST_SUITE_P(SiteChanges, SubsurfaceSiteChangeTest, ::testing::ValuesIn(kSiteChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A site's facts go on record with the commit that carries them, before the
// push: a sync killed once the push went through, then a rename made in
// Subsurface, keeps the rename, which reaches every dive of the site here.
TEST_F(SubsurfaceSyncOrchestratorTest, ASiteRenameAfterAPushCutShortIsKept)
{
    const QString blueHole = QStringLiteral("01-Divesites/Site-0badc0de");
    s_server->createSeeded(remote, divesOfOneSite(2, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 2U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    editSite(log, dives[0].id, "Canyon", 30.00001, 34.00001);
    afterPush = [] { throw std::runtime_error("killed"); };
    EXPECT_THAT(syncFailureOf(sync->syncNow()).toStdString(), ::testing::HasSubstr("killed"));
    afterPush = {};
    ASSERT_TRUE(remoteFile(blueHole).contains(QStringLiteral("name \"Canyon\"")));

    const QString grotto = QStringLiteral("name \"Grotto\"\ndescription \"\"\nnotes \"\"\ngps 30.000010 34.000010\n");
    subsurfaceCommit({{blueHole, grotto}});
    const QString theirs = s_server->remoteHead(remote);
    const SubsurfaceSyncResult result = runTask(sync->syncNow());
    EXPECT_EQ(result.pushed, 0);
    EXPECT_TRUE(result.keptOverSubsurface.empty());
    EXPECT_EQ(s_server->remoteHead(remote), theirs) << "the rename is kept";
    for (const auto& dive : dives)
        EXPECT_EQ(annotationOf(log, dive.id).siteName, "Grotto");
}

// A record table the sync cannot write (a column of another's that every
// row must fill) is named in the result, and the sync goes on without
// records: Subsurface's edit is taken and the edit made here goes up.
TEST_F(SubsurfaceSyncOrchestratorTest, ARecordTableThatCannotBeWrittenIsNamedAndTheSyncGoesOn)
{
    s_server->createSeeded(remote, factfulRepository());
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 3U);
    log.sync->writeTransaction([](kb::db::SyncWriteContext& tx) {
        tx.execute("CREATE TABLE kept AS SELECT repository, dive_id, facts FROM subsurface_dive_facts");
        tx.execute("DROP TABLE subsurface_dive_facts");
        tx.execute("CREATE TABLE subsurface_dive_facts (repository TEXT NOT NULL, dive_id TEXT NOT NULL, facts TEXT "
                   "NOT NULL, owner TEXT NOT NULL, PRIMARY KEY (repository, dive_id))");
        tx.execute("INSERT INTO subsurface_dive_facts SELECT repository, dive_id, facts, 'x' FROM kept");
    });
    auto mine = annotationOf(log, dives[0].id);
    mine.notes = "Mine";
    log.annotations.upsert(mine);
    const QString path = factfulDive(2).first;
    subsurfaceCommit({{path, withLine(remoteFile(path), QStringLiteral("buddy \"Cy\""))}});
    const SubsurfaceSyncResult result = runTask(orchestrator()->syncNow());
    EXPECT_EQ(result.pushed, 1);
    EXPECT_EQ(result.taken, 1);
    ASSERT_TRUE(result.recordProblem);
    EXPECT_THAT(result.recordProblem->toStdString(), ::testing::HasSubstr("subsurface_dive_facts"));
    EXPECT_EQ(annotationOf(log, dives[1].id).buddies, (std::vector<std::string>{"Cy"}));
    EXPECT_TRUE(remoteFile(factfulDive(1).first).contains(QStringLiteral("notes \"Mine\"")));
    EXPECT_EQ(runTask(orchestrator()->syncNow()).pushed, 0);
}

TEST(SubsurfaceSyncOrchestratorTexts, CommitMessagesAndStoredGasAndTankTexts)
{
    EXPECT_EQ(SubsurfaceSyncOrchestrator::commitMessage(0), QStringLiteral("Keelbright sync — 0 dives"));
    EXPECT_EQ(SubsurfaceSyncOrchestrator::commitMessage(1), QStringLiteral("Keelbright sync — 1 dive"));
    EXPECT_EQ(SubsurfaceSyncOrchestrator::commitMessage(3), QStringLiteral("Keelbright sync — 3 dives"));

    const auto mixes = SubsurfaceSyncOrchestrator::decodeGasMixes(R"([{"o2":21,"he":35,"dil":true}])");
    ASSERT_EQ(mixes.size(), 1U);
    EXPECT_EQ(mixes[0]->he, 35);
    EXPECT_TRUE(mixes[0]->dil);
    for (const char* bad : {"", "not json", "{}", R"([{"o2":"21","he":0,"dil":false}])"})
        EXPECT_TRUE(SubsurfaceSyncOrchestrator::decodeGasMixes(bad).empty()) << bad;

    const auto tanks = SubsurfaceSyncOrchestrator::decodeTanks(std::string(
        R"([{"slot":1,"usage":3,"name":"Dil","serial":7,"beginBar":200,"endBar":150.5,"maxBar":232,"reserveBar":50}])"));
    ASSERT_EQ(tanks.size(), 1U);
    EXPECT_EQ(tanks[0].usage, kb::model::TankUsage::diluent);
    EXPECT_EQ(tanks[0].endBar, 150.5);
    EXPECT_TRUE(SubsurfaceSyncOrchestrator::decodeTanks(std::nullopt).empty());
    EXPECT_TRUE(SubsurfaceSyncOrchestrator::decodeTanks(std::string("[1]")).empty());
}

TEST(DaoSubsurfaceSyncDataSource, CylindersByGasMixIndexSkipUnassignedAndMissingCylinders)
{
    kb::test::SubsurfaceTestLog log;
    const std::string dive = log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    const std::string dil = log.equipment.addCylinder("Dil 3", "diluent", 3, 232);
    const std::string bailout = log.equipment.addCylinder("BO", "bailout", 7, 232, 1);
    log.equipment.setDiveCylinders(dive, {{dil, 0}, {std::nullopt, 1}, {std::string("cyl_gone"), 2}, {bailout, 3}});
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    const std::map<int, kb::db::Cylinder> byIndex = source.cylindersByMixIndex(dive);
    ASSERT_EQ(byIndex.size(), 2U);
    EXPECT_EQ(byIndex.at(0).label, "Dil 3");
    EXPECT_EQ(byIndex.at(3).label, "BO");
    EXPECT_TRUE(source.cylindersByMixIndex("no-such-dive").empty());
}

// What the log last knew of a repository's sites: kept per repository at
// the store's 1e-5 degree, replaced site by site, on this device alone (no
// upload is queued) and gone with the signed-out user's data.
TEST(DaoSubsurfaceSyncDataSource, SiteFactsAreKeptPerRepositoryAndNeverUploaded)
{
    kb::test::SubsurfaceTestLog log;
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    ASSERT_FALSE(log.sync->getCrudBatch());
    source.recordSiteFacts(
        "git-root:a",
        {{"0badc0de", {"Blue Hole", 30.0000049, 34.5}}, {"5ca1ab1e", {"Hidden Cove", std::nullopt, std::nullopt}}}, {});
    source.recordSiteFacts("git-root:b", {{"0badc0de", {std::nullopt, 1.0, 2.0}}}, {});
    // Written by a commit of ours before its push: pending beside the agreed
    // facts, until a later sync records the site as agreed.
    source.recordSiteFacts("git-root:a", {}, {{"5ca1ab1e", {"Secret Cove", 27.5, std::nullopt}}});
    EXPECT_TRUE(source.knownSiteFacts("git-root:a").at("5ca1ab1e") ==
                (LocalSiteFacts{"Hidden Cove", std::nullopt, std::nullopt}));
    EXPECT_TRUE(source.pendingSiteFacts("git-root:a").at("5ca1ab1e") ==
                (LocalSiteFacts{"Secret Cove", std::nullopt, std::nullopt}));
    source.recordSiteFacts("git-root:a", {{"5ca1ab1e", {"Secret Cove", 27.5, std::nullopt}}}, {});
    EXPECT_TRUE(source.pendingSiteFacts("git-root:a").empty()) << "settled";
    const KnownSiteFacts a = source.knownSiteFacts("git-root:a");
    ASSERT_EQ(a.size(), 2U);
    EXPECT_TRUE(a.at("0badc0de") == (LocalSiteFacts{"Blue Hole", 30.0, 34.5}));
    EXPECT_TRUE(a.at("5ca1ab1e") == (LocalSiteFacts{"Secret Cove", std::nullopt, std::nullopt}))
        << "half a position is none";
    EXPECT_TRUE(source.knownSiteFacts("git-root:b").at("0badc0de") == (LocalSiteFacts{std::nullopt, 1.0, 2.0}));
    EXPECT_FALSE(log.sync->getCrudBatch()) << "nothing to replicate";
    EXPECT_FALSE(source.siteFactsProblem());
    log.sync->disconnectAndClear();
    EXPECT_TRUE(source.knownSiteFacts("git-root:a").empty());
}

// What this device recorded of a repository's dives: kept per repository,
// replaced dive by dive, never uploaded and gone with the user's data; a
// text that cannot be kept, or read back, is known as nothing. Earlier
// releases' records read by their facts, their commits dropped: facts alone
// (kept after a push) as pending, facts read at a commit as agreed; neither
// says the log held them.
TEST(DaoSubsurfaceSyncDataSource, DiveFactsAreKeptPerRepositoryByContentAndEarlierRecordsRead)
{
    kb::test::SubsurfaceTestLog log;
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    const OwnedDiveFacts kim{{"buddy", "buddy \"Kim\"\n"}, {"suit", "suit \"\"\n"}, {"divesiteid", "0badc0de"}};
    const OwnedDiveFacts notes{{"notes", "notes \"N\"\n"}};
    const DiveFactsRecord both{kim, notes, true, true};
    const DiveFactsRecord written{std::nullopt, notes, true, true};
    source.recordDiveFacts("git-root:a",
                           {{"d1", both},
                            {"d2", {OwnedDiveFacts{{"notes", "notes \"\xff\"\n"}}, std::nullopt, true, true}},
                            {"d3", written}});
    source.recordDiveFacts("git-root:b", {{"d1", {OwnedDiveFacts{}, std::nullopt, true, true}}});
    EXPECT_EQ(source.diveFactsRecords("git-root:a").records, (DiveFactsRecords{{"d1", both}, {"d3", written}}))
        << "not UTF-8: known as nothing";
    EXPECT_EQ(source.diveFactsRecords("git-root:b").records,
              (DiveFactsRecords{{"d1", {OwnedDiveFacts{}, std::nullopt, true, true}}}));
    EXPECT_FALSE(log.sync->getCrudBatch()) << "nothing to replicate";

    struct Stored {
        const char* dive;
        kb::db::SqlValue value;
        std::optional<DiveFactsRecord> read;
    };
    const std::vector<Stored> stored{
        {"facts_alone", kb::db::SqlValue(std::string(R"({"buddy":"buddy \"Kim\"\n"})")),
         DiveFactsRecord{std::nullopt, OwnedDiveFacts{{"buddy", "buddy \"Kim\"\n"}}, true, false}},
        {"read_at_a_commit", kb::db::SqlValue(std::string(R"({"at":"c1","facts":{"buddy":"buddy \"Kim\"\n"}})")),
         DiveFactsRecord{OwnedDiveFacts{{"buddy", "buddy \"Kim\"\n"}}, std::nullopt, false, true}},
        {"pending_at_a_commit",
         kb::db::SqlValue(
             std::string(R"({"at":"c1","facts":{},"pendingAt":"c2","pending":{"notes":"notes \"N\"\n"}})")),
         DiveFactsRecord{OwnedDiveFacts{}, notes, false, true}},
        {"blob", kb::db::SqlValue(std::vector<std::uint8_t>{'{', '}'}), std::nullopt},
        {"number", kb::db::SqlValue(std::int64_t{7}), std::nullopt},
        {"text", kb::db::SqlValue(std::string("not json")), std::nullopt},
        {"wrong_shape", kb::db::SqlValue(std::string(R"({"agreed":{"buddy":7}})")), std::nullopt},
    };
    for (const Stored& row : stored)
        log.sync->writeTransaction([&](kb::db::SyncWriteContext& tx) {
            tx.execute(
                "INSERT INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                {kb::db::SqlValue(std::string("git-root:a")), kb::db::SqlValue(std::string(row.dive)), row.value});
        });
    const DiveFactsTable read = source.diveFactsRecords("git-root:a");
    EXPECT_FALSE(read.problem);
    for (const Stored& row : stored) {
        SCOPED_TRACE(row.dive);
        const auto found = read.records.find(row.dive);
        ASSERT_EQ(found != read.records.end(), row.read.has_value());
        if (row.read) {
            EXPECT_EQ(found->second, *row.read);
        }
    }

    log.sync->disconnectAndClear();
    EXPECT_TRUE(source.diveFactsRecords("git-root:b").records.empty()) << "a sign-out clears the records";
}

// A record table the sync cannot keep its record in is named, never read:
// another shape, or a column of another's that every row must fill.
TEST(DaoSubsurfaceSyncDataSource, ARecordTableTheSyncCannotWriteIsNamed)
{
    struct Case {
        const char* name;
        const char* table;
        const char* create;
        const char* named;
    };
    const Case cases[] = {
        {"a_column_missing", "subsurface_dive_facts",
         "CREATE TABLE subsurface_dive_facts (repository TEXT, dive TEXT, facts BLOB)", "no column dive_id"},
        {"an_extra_required_column", "subsurface_dive_facts",
         "CREATE TABLE subsurface_dive_facts (repository TEXT NOT NULL, dive_id TEXT NOT NULL, facts TEXT NOT NULL, "
         "owner TEXT NOT NULL, PRIMARY KEY (repository, dive_id))",
         "column owner the sync cannot fill"},
        {"a_site_table_with_an_extra_required_column", "subsurface_site_facts",
         "CREATE TABLE subsurface_site_facts (repository TEXT NOT NULL, site_id TEXT NOT NULL, name TEXT, "
         "latitude_e5 INTEGER, longitude_e5 INTEGER, owner TEXT NOT NULL, PRIMARY KEY (repository, site_id))",
         "subsurface_site_facts has a column owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kb::test::SubsurfaceTestLog log;
        DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
        log.sync->writeTransaction([&c](kb::db::SyncWriteContext& tx) {
            tx.execute(std::string("DROP TABLE ") + c.table);
            tx.execute(c.create);
        });
        const std::optional<std::string> problem = std::string(c.table) == "subsurface_dive_facts"
            ? source.diveFactsRecords("git-root:a").problem
            : source.siteFactsProblem();
        ASSERT_TRUE(problem);
        EXPECT_THAT(*problem, ::testing::HasSubstr(c.named));
    }
    // A column with a default, or one that may be empty, is no problem.
    kb::test::SubsurfaceTestLog log;
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    log.sync->execute("ALTER TABLE subsurface_dive_facts ADD COLUMN seen INTEGER NOT NULL DEFAULT 0");
    log.sync->execute("ALTER TABLE subsurface_dive_facts ADD COLUMN note TEXT");
    EXPECT_FALSE(source.diveFactsRecords("git-root:a").problem);
}

// A take is decided by what the store holds when it writes: a dive saved
// meanwhile in another field, or given an annotation since, takes the
// repository's buddy beside that save; one whose buddy was renamed here
// meanwhile as Subsurface renamed it keeps both new names, the old one gone.
TEST(DaoSubsurfaceSyncDataSource, ATakeIsRecordedWithTheLogAndARefusedOneKeepsItsRecord)
{
    kb::test::SubsurfaceTestLog log;
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    const std::string read = log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    const std::string edited = log.store(kb::test::subsurfaceTestDive(2, kFirstStart + 86400));
    const std::string none = log.store(kb::test::subsurfaceTestDive(3, kFirstStart + 2 * 86400));
    const std::string madeSince = log.store(kb::test::subsurfaceTestDive(4, kFirstStart + 3 * 86400));
    const std::string otherField = log.store(kb::test::subsurfaceTestDive(5, kFirstStart + 4 * 86400));
    for (const std::string& id : {read, edited, otherField})
        log.annotations.upsert(kb::model::DiveAnnotation(id, {}, {}));
    // Pat, renamed Ann in Subsurface and Kim here meanwhile.
    auto pat = annotationOf(log, edited);
    pat.buddies = {"Pat"};
    log.annotations.upsert(pat);
    const auto plannedFrom = [&log](const std::string& id) { return log.annotations.get(id); };
    std::vector<DiveTake> takes;
    const std::vector<std::string> all = {read, edited, none, madeSince, otherField};
    for (const std::string& id : all) {
        kb::model::DiveAnnotation to(id, {}, {});
        to.buddies = {"Ann"};
        takes.push_back({id, plannedFrom(id), to});
    }
    auto since = annotationOf(log, edited);
    since.buddies = {"Kim"};
    log.annotations.upsert(since);
    auto suit = annotationOf(log, otherField);
    suit.suit = "Semi-dry";
    log.annotations.upsert(suit);
    log.annotations.upsert(kb::model::DiveAnnotation(madeSince, {}, {}));
    const DiveFactsRecord before{OwnedDiveFacts{{"buddy", "buddy \"\"\n"}}, std::nullopt, true, true};
    DiveFactsRecords records;
    for (const std::string& id : all)
        records.emplace(id, before);
    source.recordDiveFacts("git-root:c", records);
    const DiveFactsRecord after{OwnedDiveFacts{{"buddy", "buddy \"Ann\"\n"}}, std::nullopt, true, true};
    for (auto& [id, record] : records)
        record = after;
    std::unordered_set<std::string> took;
    EXPECT_EQ(source.takeRepositoryFacts(takes, "git-root:c", records, &took), 5);
    EXPECT_EQ(took, (std::unordered_set<std::string>{read, edited, none, madeSince, otherField}));
    const DiveFactsRecords recorded = source.diveFactsRecords("git-root:c").records;
    for (const std::string& id : {read, none, madeSince, otherField}) {
        EXPECT_EQ(recorded.at(id), after);
        EXPECT_EQ(annotationOf(log, id).buddies, (std::vector<std::string>{"Ann"}));
    }
    EXPECT_EQ(recorded.at(edited), after) << "the repository's value is what both now agree on";
    EXPECT_EQ(annotationOf(log, edited).buddies, (std::vector<std::string>{"Kim", "Ann"}));
    EXPECT_EQ(annotationOf(log, otherField).suit, "Semi-dry") << "the save meanwhile stays";
}

// A cloud pull lands between the take's plan and its write: another device's
// buddy at the very version the plan read (versions are each device's own
// counters) and a tag written with no version raised. The take writes
// Subsurface's buddy and notes onto them; nothing reverted goes up.
TEST(DaoSubsurfaceSyncDataSource, APullLandingBeforeTheTakesWriteKeepsItsValues)
{
    kb::test::SubsurfaceTestLog log;
    DaoSubsurfaceSyncDataSource source(log.dives, log.annotations, log.equipment);
    const std::string id = log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    kb::model::DiveAnnotation first(id, {}, {});
    first.siteName = "Blue Hole";
    first.buddies = {"Old"};
    first.tags = {"reef"};
    log.annotations.upsert(first);
    const kb::model::DiveAnnotation planned = annotationOf(log, id);
    kb::model::DiveAnnotation to = planned;
    to.buddies = {"Old", "Lee"};
    to.notes = "From Subsurface";

    // The pull, as the replication client applies it: nothing queued.
    log.sync->applyDownloaded([&](kb::db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_annotations SET buddies_json = '[\"Old\",\"Zoe\"]', version = ? WHERE id = ?",
                   {kb::db::SqlValue(planned.version), kb::db::SqlValue(id)});
    });
    log.sync->applyDownloaded([&](kb::db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_annotations SET tags_json = '[\"reef\",\"night\"]' WHERE id = ?",
                   {kb::db::SqlValue(id)});
    });
    log.sync->execute("DELETE FROM ps_crud");
    ASSERT_EQ(annotationOf(log, id).version, planned.version);

    const std::vector<DiveTake> takes = {{id, planned, to}};
    EXPECT_EQ(source.takeRepositoryFacts(takes), 1);
    const kb::model::DiveAnnotation now = annotationOf(log, id);
    EXPECT_EQ(now.buddies, (std::vector<std::string>{"Old", "Zoe", "Lee"}));
    EXPECT_EQ(now.tags, (std::vector<std::string>{"reef", "night"}));
    EXPECT_EQ(now.notes, "From Subsurface");
    EXPECT_EQ(now.siteName, "Blue Hole");
    // What goes up holds the pulled values with Subsurface's.
    const auto queued = log.sync->getAll("SELECT data FROM ps_crud");
    ASSERT_EQ(queued.size(), 1U);
    const std::string data = queued.front().text("data");
    EXPECT_THAT(data, ::testing::HasSubstr("Zoe"));
    EXPECT_THAT(data, ::testing::Not(::testing::HasSubstr("[\\\"reef\\\"]"))) << data;

    // The same buddy renamed by the pull and by Subsurface: a rename is a
    // removal and an addition, so both names stay and the old one goes.
    const kb::model::DiveAnnotation planned2 = annotationOf(log, id);
    kb::model::DiveAnnotation to2 = planned2;
    to2.buddies = {"Old", "Zoe", "Lena"};
    log.sync->applyDownloaded([&](kb::db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_annotations SET buddies_json = '[\"Old\",\"Zoe\",\"Leo\"]' WHERE id = ?",
                   {kb::db::SqlValue(id)});
    });
    const std::vector<DiveTake> takes2 = {{id, planned2, to2}};
    EXPECT_EQ(source.takeRepositoryFacts(takes2), 1);
    EXPECT_EQ(annotationOf(log, id).buddies, (std::vector<std::string>{"Old", "Zoe", "Leo", "Lena"}));

    // Deleted by the pull meanwhile: not brought back.
    const kb::model::DiveAnnotation planned3 = annotationOf(log, id);
    kb::model::DiveAnnotation to3 = planned3;
    to3.notes = "Later";
    log.sync->applyDownloaded([&](kb::db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_annotations SET deleted_at = 5 WHERE id = ?", {kb::db::SqlValue(id)});
    });
    const std::vector<DiveTake> takes3 = {{id, planned3, to3}};
    EXPECT_EQ(source.takeRepositoryFacts(takes3), 0);
    EXPECT_FALSE(log.annotations.get(id).has_value());
}

} // namespace

namespace {

/// Every file under the log's folder but the clones (whose configuration
/// holds the origin URL as the diver wrote it) that holds `part`.
QStringList filesHolding(const kb::test::SubsurfaceTestLog& log, const QByteArray& part)
{
    QStringList holding;
    const QString root = log.folder(QString());
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/subsurface_clone/")) || path.contains(QStringLiteral("/cli-")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(part))
            holding << path;
    }
    return holding;
}

/// The keys the result names as changed on both sides for a dive.
std::vector<std::string> keptKeys(const SubsurfaceSyncResult& result, const std::string& diveId)
{
    for (const KeptOverSubsurface& kept : result.keptOverSubsurface)
        if (kept.diveId == diveId)
            return kept.keys;
    return {};
}

/// `file` with every line of `key` replaced by `line` (none: taken away).
QString withKey(const QString& file, const QString& key, const std::optional<QString>& line)
{
    QStringList lines = file.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([&key](const QString& l) { return l.startsWith(key + QLatin1Char(' ')); });
    if (line)
        lines.append(*line);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

// A password in the clone's origin URL, in every form git cannot read (a raw
// "/", "#" or "?" in it, a space in it or in the path, an authority ending
// in "::", digits before a "/" that read as a port) and in one it can: the
// sync's failure or result, the debug log, and the log's databases (the
// records an earlier release kept by the first commit, which a key made of
// such a URL would move) hold no part of it; an unreadable URL keys nothing,
// and the result says so when the sync gets that far.
TEST_F(SubsurfaceSyncOrchestratorTest, APasswordInTheOriginUrlReachesNoTextNoTableAndNoLog)
{
    s_server->createSeeded(remote, factfulRepository());
    ASSERT_NO_FATAL_FAILURE(importRemote());
    auto sync = orchestrator();
    ASSERT_EQ(runTask(sync->syncNow()).pushed, 0);
    const std::optional<std::string> key = repositoryIdentity(cloneDir());
    ASSERT_TRUE(key.has_value());
    const QString root = git({QStringLiteral("-C"), cloneDir(), QStringLiteral("rev-list"),
                              QStringLiteral("--max-parents=0"), QStringLiteral("HEAD")})
                             .trimmed();
    const std::int64_t earlier = keepAsAnEarlierRelease(log, *key, "git-root:" + root.toStdString());
    ASSERT_GT(earlier, 0);

    const QString url = s_server->urlFor(remote);
    const QString host = s_server->host();
    const QString path = url.mid(url.indexOf(host) + host.size());
    const QStringList forms = {
        QStringLiteral("https://diver:Zq7sec/retWord@%1%2"),     QStringLiteral("https://diver:Zq7sec#retWord@%1%2"),
        QStringLiteral("https://diver:Zq7sec?retWord@%1%2"),     QStringLiteral("https://diver:Zq7sec retWord@%1%2"),
        QStringLiteral("https://diver:Zq7secretWord@%1%2 log"),  QStringLiteral("https://diver:Zq7secretWord@%1::%2"),
        QStringLiteral("https://d@e.com:12/Zq7secretWord@%1%2"), QStringLiteral("https://diver:Zq7secretWord@%1%2"),
    };
    kb::test::DebugLines lines;
    QStringList texts;
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        git({QStringLiteral("-C"), cloneDir(), QStringLiteral("remote"), QStringLiteral("set-url"),
             QStringLiteral("origin"), form.arg(host, path)});
        try {
            const SubsurfaceSyncResult result = runTask(sync->syncNow());
            for (const std::optional<QString>& said :
                 {result.recordProblem, result.historyNotRead, result.locksRemoved})
                texts << said.value_or(QString());
            const bool readable = form.endsWith(QLatin1String("@%1%2"));
            if (!readable) {
                EXPECT_THAT(result.recordProblem.value_or(QString()).toStdString(),
                            ::testing::HasSubstr("origin URL is not one git can read"));
            }
        } catch (const std::exception& error) {
            texts << QString::fromUtf8(error.what());
        }
    }
    for (const char* part : {"Zq7sec", "retWord"}) {
        EXPECT_FALSE(texts.join(QLatin1Char('\n')).contains(QLatin1String(part))) << texts.join('\n').toStdString();
        EXPECT_FALSE(lines.any(part));
        EXPECT_EQ(filesHolding(log, part), QStringList());
    }
    git({QStringLiteral("-C"), cloneDir(), QStringLiteral("remote"), QStringLiteral("set-url"),
         QStringLiteral("origin"), url});
}

namespace {

/// Polls `watch` on the event loop for the walk of the history: when it is
/// first seen running, when it was last, and `act` called once it has run
/// for `after`.
struct WalkWatch {
    WalkWatch(const GitNetworkWatch& watch, std::chrono::milliseconds after, std::function<void()> act)
    {
        clock.start();
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [this, &watch, after, act = std::move(act)] {
            const bool walking = std::any_of(watch.running().begin(), watch.running().end(), [](const auto& wait) {
                return wait->statusText().startsWith(QLatin1String("Reading the history"));
            });
            if (!walking) {
                if (seen && !ended)
                    ended = clock.elapsed();
                return;
            }
            seen = seen.value_or(clock.elapsed());
            if (act && !acted && clock.elapsed() - *seen >= after.count()) {
                acted = clock.elapsed();
                act();
            }
        });
        poll.start();
    }

    QElapsedTimer clock;
    QTimer poll;
    std::optional<qint64> seen;
    std::optional<qint64> acted;
    std::optional<qint64> ended;
};

} // namespace

// 100,000 versions of one dive and a 50 MB Dive file in the history, and a
// dive here that differs from the repository's with no record: the walk of
// the history runs inside the sync's watch. Cancel ends it within a second,
// and so does the sync's owner tearing it down (the git pool is then free,
// so the application's quit waits for nothing); past its budget the sync
// decides without the history, and says so.
TEST_F(SubsurfaceSyncOrchestratorTest, ALongHistoryIsReadWithinItsBudgetAndEndsAtCancelOrTeardown)
{
    s_server->createBare(remote);
    const QString dive = folderOf(kFirstStart) + QStringLiteral("/Dive-1");
    QList<std::pair<QString, QString>> base = divesOfOneSite(1, QStringLiteral("0badc0de"), kBlueHole);
    ASSERT_NO_FATAL_FAILURE(
        kb::test::writeLongHistory(s_server->barePath(remote), base, dive, 100'000, 50LL * 1024 * 1024, [](int n) {
            return "duration 0:40 min\ndivesiteid 0badc0de\n" + kb::test::versionNotes(n);
        }));
    // Cloned as the file system allows (its objects linked, not packed
    // anew); the sync reaches the server for what is new.
    git({QStringLiteral("clone"), QStringLiteral("--quiet"), s_server->barePath(remote), cloneDir()});
    git({QStringLiteral("-C"), cloneDir(), QStringLiteral("remote"), QStringLiteral("set-url"),
         QStringLiteral("origin"), s_server->urlFor(remote)});
    // A write of ours the repository never held, still pending here: only
    // the history can tell whether it arrived.
    const std::string id = log.store(kb::test::subsurfaceTestDive(1, kFirstStart));
    auto data = std::make_shared<DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment);
    const std::optional<std::string> key = repositoryIdentity(cloneDir());
    ASSERT_TRUE(key.has_value());
    DiveFactsRecord record;
    record.pending = OwnedDiveFacts{{"notes", "\"never held\""}};
    data->recordDiveFacts(*key, {{id, record}});
    GitNetworkWatch watch;
    auto sync = orchestrator({}, data);
    sync->setNetworkWatch(&watch);
    constexpr auto kAfter = std::chrono::milliseconds(300);

    sync->setHistoryBudget(std::chrono::minutes(5));
    {
        WalkWatch walk(watch, kAfter, [&watch] { watch.cancel(); });
        const QString failure = syncFailureOf<NoAnswerSyncException>(sync->syncNow());
        const qint64 done = walk.clock.elapsed();
        ASSERT_TRUE(walk.acted) << failure.toStdString();
        EXPECT_LT(done - *walk.acted, 1000) << "Cancel ends the walk";
        EXPECT_THAT(failure.toStdString(), ::testing::HasSubstr("Reading the history"));
        EXPECT_THAT(failure.toStdString(), ::testing::HasSubstr("cancelled"));
    }
    {
        WalkWatch walk(watch, kAfter, [&sync] { sync->stopLongWork(); });
        const QString failure = syncFailureOf(sync->syncNow());
        const qint64 done = walk.clock.elapsed();
        ASSERT_TRUE(walk.acted) << failure.toStdString();
        EXPECT_LT(done - *walk.acted, 1000) << "the owner's teardown ends the walk";
        EXPECT_TRUE(waitForGitWork(std::chrono::milliseconds(0))) << "nothing left for a quit to wait for";
        EXPECT_THAT(failure.toStdString(), ::testing::HasSubstr("stopped"));
    }
    // The stopped syncs may have read the dive and recorded it: the write
    // is pending again, so only the history can tell once more.
    data->recordDiveFacts(*key, {{id, record}});
    auto budgeted = orchestrator({}, data);
    budgeted->setNetworkWatch(&watch);
    budgeted->setHistoryBudget(std::chrono::milliseconds(400));
    WalkWatch walk(watch, {}, {});
    const SubsurfaceSyncResult result = runTask(budgeted->syncNow());
    ASSERT_TRUE(walk.seen) << result.historyNotRead.value_or(QStringLiteral("(read)")).toStdString();
    // The sync may end before the next poll sees the walk gone: it ended no
    // later than the sync did.
    if (!walk.ended)
        walk.ended = walk.clock.elapsed();
    EXPECT_LT(*walk.ended - *walk.seen, 400 + 1000) << "the walk ends within its budget";
    EXPECT_EQ(result.historyNotRead,
              QStringLiteral("The history of the Subsurface repository could not be read within 1 s; this sync "
                             "decided without it"));
}

// A value set back here (Subsurface's change undone, the diver's own undone,
// a note emptied that was once empty, a site renamed back) is the diver's,
// though the repository held it before: through a push refused once and a
// push Subsurface races, the repository ends with it, and so does the log.
TEST_F(SubsurfaceSyncOrchestratorTest, AValueSetBackHereGoesUpThroughARefusedOrRacedPush)
{
    s_server->createSeeded(remote, divesOfOneSite(4, QStringLiteral("0badc0de"), kBlueHole));
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 4U);
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    const auto path = [](int n) { return diveNamingSite(n, QStringLiteral("0badc0de")).first; };
    const QString sitePath = QStringLiteral("01-Divesites/Site-0badc0de");
    const auto here = [&](int n) { return annotationOf(log, dives[n - 1].id); };
    const auto editHere = [&](int n, const std::function<void(kb::model::DiveAnnotation&)>& edit) {
        auto annotation = here(n);
        edit(annotation);
        log.annotations.upsert(annotation);
    };
    const auto notesLine = [](const std::string& notes) {
        return QStringLiteral("notes \"%1\"").arg(QString::fromStdString(notes));
    };
    const auto holds = [&](int n, const QString& line) {
        return remoteFile(path(n)).split(QLatin1Char('\n')).contains(line);
    };
    const auto forgetRecords = [&] {
        log.sync->writeTransaction([](kb::db::SyncWriteContext& tx) {
            tx.execute("DELETE FROM subsurface_dive_facts");
            tx.execute("DELETE FROM subsurface_site_facts");
        });
    };

    struct Round {
        const char* name;
        bool raced; ///< Subsurface pushes another dive while the sync commits; else the push is refused once
        bool withoutRecords;
    };
    const Round rounds[] = {
        {"a push refused once", false, false},
        {"a Subsurface push racing the commit", true, false},
    };
    int r = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        const std::string early = "Early " + std::to_string(++r);
        const std::string mine = "Mine " + std::to_string(r);
        // Subsurface's values are new each round: a value returning from an
        // earlier round would be dated by the commit that brought it then.
        const std::string theirs = "Theirs " + std::to_string(r);
        const std::string filled = "Filled " + std::to_string(r);
        const std::string renamed = "Red Hole " + std::to_string(r);
        // Agreed first: dive 1's and 2's notes given here, dive 3 without.
        editHere(1, [&](auto& a) { a.notes = early; });
        editHere(2, [&](auto& a) { a.notes = mine; });
        editHere(3, [](auto& a) { a.notes.reset(); });
        runTask(sync->syncNow());
        // Then Subsurface changes dive 1, fills dive 3's note and renames the
        // site; the diver changes dive 2 again. Without records, long ago.
        const std::optional<qint64> when =
            round.withoutRecords ? std::optional<qint64>(QDateTime::currentSecsSinceEpoch() - 3600) : std::nullopt;
        subsurfaceCommit({{path(1), withKey(remoteFile(path(1)), QStringLiteral("notes"), notesLine(theirs))},
                          {path(3), withKey(remoteFile(path(3)), QStringLiteral("notes"), notesLine(filled))},
                          {sitePath,
                           withKey(remoteFile(sitePath), QStringLiteral("name"),
                                   QStringLiteral("name \"%1\"").arg(QString::fromStdString(renamed)))}},
                         {}, when);
        editHere(2, [&](auto& a) { a.notes = mine + " again"; });
        runTask(sync->syncNow());
        ASSERT_EQ(here(1).notes, theirs);
        ASSERT_EQ(here(3).notes, filled);
        ASSERT_EQ(here(4).siteName, renamed);
        ASSERT_TRUE(holds(2, notesLine(mine + " again")));

        // Every one set back here.
        editHere(1, [&](auto& a) { a.notes = early; });
        editHere(2, [&](auto& a) { a.notes = mine; });
        editHere(3, [](auto& a) { a.notes.reset(); });
        editHere(4, [](auto& a) { a.siteName = "Blue Hole"; });
        if (round.withoutRecords)
            forgetRecords();
        SubsurfaceSyncResult result;
        if (round.raced) {
            bool once = true;
            beforePush = [&] {
                if (std::exchange(once, false))
                    subsurfaceCommit(
                        {{path(4),
                          withKey(remoteFile(path(4)), QStringLiteral("suit"), QStringLiteral("suit \"Drysuit\""))}});
            };
            pushes = 0;
            result = runTask(sync->syncNow());
            beforePush = {};
            EXPECT_EQ(pushes, 2);
        } else {
            s_server->declinePushes(remote);
            EXPECT_THAT(syncFailureOf(sync->syncNow()).toStdString(), ::testing::HasSubstr("push"));
            ASSERT_TRUE(QFile::remove(s_server->barePath(remote) + QStringLiteral("/hooks/pre-receive")));
            result = runTask(sync->syncNow());
        }

        EXPECT_TRUE(holds(1, notesLine(early)));
        EXPECT_TRUE(holds(2, notesLine(mine)));
        EXPECT_FALSE(remoteFile(path(3)).contains(QString::fromStdString(filled)));
        EXPECT_TRUE(remoteFile(sitePath).contains(QStringLiteral("name \"Blue Hole\"")));
        EXPECT_EQ(here(1).notes, early);
        EXPECT_EQ(here(2).notes, mine);
        EXPECT_FALSE(here(3).notes.has_value() && !here(3).notes->empty());
        EXPECT_EQ(here(1).siteName, "Blue Hole");
        if (round.withoutRecords) {
            // Nothing recorded tells whose they are: written, and named.
            for (int n : {1, 2, 3})
                EXPECT_THAT(keptKeys(result, dives[n - 1].id), ::testing::Contains("notes")) << n;
        }
        EXPECT_EQ(result.taken, round.raced ? 1 : 0) << "nothing of the diver's taken over, the racing suit taken";
        // And it stays: the next sync finds nothing to do.
        const SubsurfaceSyncResult again = runTask(sync->syncNow());
        EXPECT_EQ(again.pushed, 0);
        EXPECT_EQ(again.taken, 0);
    }
}

// The dive page's merge table run through the sync: the repository's buddy
// list is what the store holds, the one saved here the diver's edit, and the
// list both last agreed on what the page loaded. The repository and the log
// end with what the page's own merge gives, and the sync names a buddy both
// changed as the page does.
TEST_F(SubsurfaceSyncOrchestratorTest, ThePagesMergeTableHoldsThroughTheSync)
{
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        Names stored, edited;
    };
    const Names loaded = {"Old", "Pat"};
    const std::vector<Case> cases = {
        {"they add Lee, the diver adds Zoe", {"Old", "Pat", "Lee"}, {"Old", "Pat", "Zoe"}},
        {"they remove Pat, the diver adds Zoe", {"Old"}, {"Old", "Pat", "Zoe"}},
        {"they rename Pat to Lee, the diver adds Zoe", {"Old", "Lee"}, {"Old", "Pat", "Zoe"}},
        {"they rename Pat to Lee, the diver removes Old", {"Old", "Lee"}, {"Pat"}},
        {"both add Zoe", {"Old", "Pat", "Zoe"}, {"Old", "Pat", "Zoe"}},
        {"both remove Pat", {"Old"}, {"Old"}},
        {"they rename Pat to Lee, the diver renames it Sam", {"Old", "Lee"}, {"Old", "Sam"}},
        {"they rename Pat to Lee, the diver removes Pat", {"Old", "Lee"}, {"Old"}},
        {"they remove Pat, the diver renames it Sam", {"Old"}, {"Old", "Sam"}},
        {"a rename onto a name they added", {"Old", "Pat", "Sam"}, {"Old", "Sam"}},
    };
    const auto joined = [](const Names& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + name;
        return QString::fromStdString(text);
    };
    const int count = static_cast<int>(cases.size());
    QList<std::pair<QString, QString>> seeded = divesOfOneSite(count, QStringLiteral("0badc0de"), kBlueHole);
    for (auto& [file, text] : seeded)
        if (file.contains(QStringLiteral("/Dive-")))
            text += QStringLiteral("buddy \"") + joined(loaded) + QStringLiteral("\"\n");
    s_server->createSeeded(remote, seeded);
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), cases.size());
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);

    QList<std::pair<QString, QString>> theirs;
    for (int n = 1; n <= count; ++n) {
        const QString path = diveNamingSite(n, QStringLiteral("0badc0de")).first;
        theirs.append({path,
                       withKey(remoteFile(path), QStringLiteral("buddy"),
                               QStringLiteral("buddy \"") + joined(cases[n - 1].stored) + QLatin1Char('"'))});
        auto annotation = annotationOf(log, dives[n - 1].id);
        annotation.buddies = cases[n - 1].edited;
        log.annotations.upsert(annotation);
    }
    subsurfaceCommit(theirs);
    const SubsurfaceSyncResult result = runTask(sync->syncNow());

    for (int n = 1; n <= count; ++n) {
        const Case& c = cases[n - 1];
        SCOPED_TRACE(c.what);
        kb::model::DiveAnnotation page(dives[n - 1].id, {}, {});
        auto edited = page;
        auto stored = page;
        page.buddies = loaded;
        edited.buddies = c.edited;
        stored.buddies = c.stored;
        const auto merged = kb::db::mergeEdit(page, edited, stored, kb::db::DiveAnnotationsDao::editedFields());
        EXPECT_EQ(annotationOf(log, dives[n - 1].id).buddies, merged.record.buddies);
        const QString line = QStringLiteral("buddy \"") + joined(merged.record.buddies) + QLatin1Char('"');
        EXPECT_TRUE(
            remoteFile(diveNamingSite(n, QStringLiteral("0badc0de")).first).split(QLatin1Char('\n')).contains(line))
            << line.toStdString();
        const bool named = !keptKeys(result, dives[n - 1].id).empty();
        EXPECT_EQ(named, !merged.overwritten.empty());
    }
    const SubsurfaceSyncResult again = runTask(sync->syncNow());
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(again.taken, 0);
}

// A dive Subsurface renumbered, and a dive of our computer whose time
// Subsurface corrected: each is still the same dive, so both sides' edits
// cross, no second copy is written, and nothing is "up to date" that is not.
TEST_F(SubsurfaceSyncOrchestratorTest, ARenumberedOrRetimedDiveStaysOneDiveAndItsEditsCross)
{
    // Dive 1 has no serial in its Divecomputer file: Subsurface's own.
    QList<std::pair<QString, QString>> seeded = divesOfOneSite(1, QStringLiteral("0badc0de"), kBlueHole);
    for (auto& [file, text] : seeded)
        if (file.endsWith(QStringLiteral("/Divecomputer")))
            text = QStringLiteral("model \"Suunto\"\n  0:10 3.5m\n");
    s_server->createSeeded(remote, seeded);
    ASSERT_NO_FATAL_FAILURE(importRemote());
    const std::string ours = log.store(kb::test::subsurfaceTestDive(7, kFirstStart + 5 * 86400));
    auto sync = orchestrator();
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);
    const auto dives = divesByStart(log);
    ASSERT_EQ(dives.size(), 2U);
    const std::string unkeyed = dives[0].id;

    // In Subsurface: dive 1 renumbered to 9, our dive moved an hour on, each
    // given notes.
    const QString work = cliClone(QStringLiteral("moves"));
    const auto gitIn = [&](const QStringList& arguments) { git(QStringList{QStringLiteral("-C"), work} + arguments); };
    const QString oldFolder = folderOf(kFirstStart + 5 * 86400);
    const QString newFolder = folderOf(kFirstStart + 5 * 86400 + 3600);
    const QString first = folderOf(kFirstStart);
    gitIn({QStringLiteral("mv"), first + QStringLiteral("/Dive-1"), first + QStringLiteral("/Dive-9")});
    gitIn({QStringLiteral("mv"), oldFolder, newFolder});
    QString ourDiveFile;
    for (const QString& name : QDir(work + QLatin1Char('/') + newFolder).entryList({QStringLiteral("Dive-*")}))
        ourDiveFile = newFolder + QLatin1Char('/') + name;
    ASSERT_FALSE(ourDiveFile.isEmpty());
    const auto edit = [&](const QString& file, const QString& line) {
        QFile f(work + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = withKey(QString::fromUtf8(f.readAll()), line.section(u' ', 0, 0), line);
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    };
    edit(first + QStringLiteral("/Dive-9"), QStringLiteral("notes \"Renumbered\""));
    edit(ourDiveFile, QStringLiteral("notes \"Retimed\""));
    gitIn({QStringLiteral("add"), QStringLiteral("-A")});
    gitIn({QStringLiteral("-c"), QStringLiteral("user.name=Subsurface"), QStringLiteral("-c"),
           QStringLiteral("user.email=subsurface@example.com"), QStringLiteral("commit"), QStringLiteral("--quiet"),
           QStringLiteral("--date=@%1").arg(QDateTime::currentSecsSinceEpoch() + 60), QStringLiteral("-m"),
           QStringLiteral("Subsurface")});
    gitIn({QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"), QStringLiteral("HEAD:master")});
    // Here: buddies on both.
    for (const std::string& id : {unkeyed, ours}) {
        auto annotation = annotationOf(log, id);
        annotation.buddies = {"Kim"};
        log.annotations.upsert(annotation);
    }

    const SubsurfaceSyncResult result = runTask(sync->syncNow());
    EXPECT_EQ(result.pushed, 2);
    EXPECT_EQ(result.taken, 2);
    EXPECT_EQ(annotationOf(log, unkeyed).notes, "Renumbered");
    EXPECT_EQ(annotationOf(log, ours).notes, "Retimed");
    EXPECT_TRUE(remoteFile(first + QStringLiteral("/Dive-9")).contains(QStringLiteral("buddy \"Kim\"")));
    EXPECT_TRUE(remoteFile(ourDiveFile).contains(QStringLiteral("buddy \"Kim\"")));
    const QString tree = git({QStringLiteral("-C"), s_server->barePath(remote), QStringLiteral("ls-tree"),
                              QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("master")});
    EXPECT_FALSE(tree.contains(oldFolder)) << "no second copy at the old time";
    EXPECT_EQ(tree.count(QStringLiteral("/Dive-")), 2);
    const SubsurfaceSyncResult again = runTask(sync->syncNow());
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(again.taken, 0);
}
