// The git operations on a clone, against a real HTTPS git server on loopback
// (lighttpd running git-http-backend, see git_https_server.h), with the
// account read through the keyring adapter over an in-memory store.
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"

#include "platform/git_ssl_certs.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "sync/subsurface_git/repo/git_https_server.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

using namespace kb::subsurface;
using kb::test::GitHttpsServer;
using kb::test::runTask;
using namespace std::chrono_literals;

namespace {

const QString kCommitter = QStringLiteral("Keelbright");
const QString kNoReply = QStringLiteral("no-reply@keelbright.invalid");

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

/// Runs `task` and gives the GitException it failed with (by its text form,
/// which names the type), or "<no failure>".
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const GitException& error) {
        if (qEnvironmentVariableIsSet("KB_PRINT_GIT_FAILURES"))
            std::fprintf(stderr, "failure: %s\n", error.what());
        return error.toString();
    }
    return QStringLiteral("<no failure>");
}

/// Where a sync's steps are ended in another process: the `times`-th time
/// it reaches `point` (see SubsurfaceRepo::setCheckpoint).
struct EndPoint {
    const char* point;
    int times;
    bool fastForward = false;
};

class SubsurfaceRepoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new GitHttpsServer;
        s_startError = s_server->start();
        if (s_startError.isEmpty())
            trustServer();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static void trustServer()
    {
        if (const auto problem = kb::platform::configureGitSslCerts({s_server->certificate().toStdString()}))
            s_startError = QString::fromStdString(*problem);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        setPassword(GitHttpsServer::kPassword);
    }

    void setPassword(const QString& password)
    {
        store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
        store.values.insert(QStringLiteral("subsurface_password"), password.toUtf8());
    }

    [[nodiscard]] QString clonePath(const QString& name) const
    {
        return QString::fromStdString(temp.path().string()) + QStringLiteral("/clones/") + name;
    }

    SubsurfaceRepo repoFor(const QString& name, const QString& folder = {}) const
    {
        return SubsurfaceRepo(clonePath(folder.isEmpty() ? name : folder), s_server->urlFor(name), kCommitter, kNoReply,
                              credentials);
    }

    /// Writes, stages and commits one file; gives the commit id.
    QString commitFile(SubsurfaceRepo& repo, const QString& path, const QString& text)
    {
        repo.writeFile(path, text.toUtf8());
        runTask(repo.stageAll());
        const std::optional<QString> id = runTask(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
        EXPECT_TRUE(id.has_value());
        return id.value_or(QString());
    }

    [[nodiscard]] QString localHead(const SubsurfaceRepo& repo) const
    {
        return s_server->git({QStringLiteral("-C"), repo.localDir(), QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    }

    /// Ends a sync's steps in another process at each of `cases`, then
    /// checks that the next sync completes and loses nothing.
    void endAtEach(const std::vector<EndPoint>& cases);
    /// Fills a small disk under the clone to 0 to 64 KiB free before the
    /// sync or after its pull, then checks what the sync reports and leaves,
    /// and that the sync after space is freed completes.
    void fillTheDiskDuringASync(bool afterPull);

    static inline GitHttpsServer* s_server = nullptr;
    static inline QString s_startError;

    kb::test::TempDir temp;
    kb::test::MemoryKeyStore store;
    std::shared_ptr<SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<SecureStorageSubsurfaceCredentials>(store);
};

TEST_F(SubsurfaceRepoTest, ClonesCommitsPushesAndPullsByFastForward)
{
    s_server->createSeeded(QStringLiteral("roundtrip"), {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(QStringLiteral("roundtrip"));
    runTask(repo.ensureCloned());
    ASSERT_TRUE(repo.isAlreadyCloned());
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("one\n"));

    const QString id = commitFile(repo, QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), QStringLiteral("dive\n"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(id).hasMatch()) << id.toStdString();
    runTask(repo.stageAll());
    EXPECT_EQ(runTask(repo.commit(QStringLiteral("again"))), std::nullopt) << "an unchanged tree makes no commit";
    EXPECT_EQ(localHead(repo), id);

    runTask(repo.push());
    EXPECT_EQ(s_server->remoteHead(QStringLiteral("roundtrip")), id);
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(QStringLiteral("roundtrip")), QStringLiteral("log"),
                             QStringLiteral("-1"), QStringLiteral("--format=%an|%ae|%cn|%s"), QStringLiteral("master")}),
              QStringLiteral("Keelbright|no-reply@keelbright.invalid|Keelbright|Keelbright sync — 1 dive"));

    // Unchanged remote: nothing moves. Moved remote: the branch follows it and
    // tracked files take the remote's content.
    const PullOutcome quiet = runTask(repo.pull());
    EXPECT_TRUE(quiet.upToDate);
    EXPECT_EQ(localHead(repo), id);
    s_server->commitElsewhere(QStringLiteral("roundtrip"), {{QStringLiteral("a.txt"), QStringLiteral("two\n")}});
    const PullOutcome moved = runTask(repo.pull());
    EXPECT_TRUE(moved.fastForwarded);
    EXPECT_EQ(localHead(repo), s_server->remoteHead(QStringLiteral("roundtrip")));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("two\n"));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/2024/03/15-Fri-10=30=00/Dive-1")), QStringLiteral("dive\n"));

    // A clone that is there is not cloned again: the keyring is not even read.
    store.failure = QStringLiteral("keyring locked");
    EXPECT_NO_THROW(runTask(repo.ensureCloned()));
}

TEST_F(SubsurfaceRepoTest, PushToAMovedRemoteIsAConflictAndOurUnpushedCommitsCanBeDropped)
{
    const QString name = QStringLiteral("moved");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    s_server->commitElsewhere(name, {{QStringLiteral("theirs.txt"), QStringLiteral("theirs\n")}});
    const QString theirs = s_server->remoteHead(name);

    // libgit2 refuses the non-fast-forward itself; nothing is forced over the
    // other commit.
    const QString rejected = failureOf(repo.push());
    EXPECT_TRUE(rejected.startsWith(QStringLiteral("PullConflictException: push rejected: "))) << rejected.toStdString();
    EXPECT_EQ(s_server->remoteHead(name), theirs);

    EXPECT_EQ(failureOf(repo.pull()), QStringLiteral("PullConflictException: remote diverged from local; analysis=normal"));

    repo.writeFile(QStringLiteral("stray/left-over.txt"), "half-written\n");
    ASSERT_TRUE(QDir().mkpath(repo.localDir() + QStringLiteral("/2024/05/17-Fri-09=00=00")));
    const PullOutcome reset = runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_EQ(reset.droppedOwnCommits, 1);
    EXPECT_EQ(localHead(repo), theirs);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/ours.txt")));
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/stray"))) << "untracked files are dropped";
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/2024"))) << "and empty folders";
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/theirs.txt")), QStringLiteral("theirs\n"));

    const QString again = commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    runTask(repo.push());
    EXPECT_EQ(s_server->remoteHead(name), again);
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-parse"),
                             QStringLiteral("master^")}),
              theirs);
}

TEST_F(SubsurfaceRepoTest, CommitsLeftUnderTheFormerNameAreStillOursToDrop)
{
    const QString name = QStringLiteral("former-name");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    {
        // A clone an earlier release committed to and never pushed.
        SubsurfaceRepo earlier(clonePath(name), s_server->urlFor(name), QStringLiteral("Selkar"), kNoReply, credentials);
        runTask(earlier.ensureCloned());
        earlier.writeFile(QStringLiteral("ours.txt"), "ours\n");
        runTask(earlier.stageAll());
        ASSERT_TRUE(runTask(earlier.commit(QStringLiteral("Selkar sync — 1 dive"))).has_value());
    }
    s_server->commitElsewhere(name, {{QStringLiteral("theirs.txt"), QStringLiteral("theirs\n")}});
    SubsurfaceRepo repo = repoFor(name);
    const PullOutcome reset = runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_EQ(reset.droppedOwnCommits, 1);
    EXPECT_EQ(localHead(repo), s_server->remoteHead(name));
}

TEST_F(SubsurfaceRepoTest, ARemoteRewrittenToAnUnrelatedHistoryIsTakenAsItIsAndBuiltOn)
{
    const QString name = QStringLiteral("rewritten");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    runTask(repo.push());
    const QString foreign = QStringLiteral("dive 1 2024-03-15 10:30:00\r\n  odd   spacing\n");
    s_server->commitElsewhere(name, {{QStringLiteral("2024/03/15-Fri-10=30=00/Dive-foreign"), foreign}}, true);
    const QString rewritten = s_server->remoteHead(name);

    EXPECT_EQ(failureOf(repo.pull()), QStringLiteral("PullConflictException: remote diverged from local; analysis=normal"));
    // Both the seed and our pushed commit were on the remote once: nothing of
    // ours was lost by us, so the clone simply follows the remote.
    const PullOutcome reset = runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_EQ(reset.droppedOwnCommits, 0);
    EXPECT_EQ(localHead(repo), rewritten);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/ours.txt")));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/2024/03/15-Fri-10=30=00/Dive-foreign")), foreign);

    commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    runTask(repo.push());
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-parse"),
                             QStringLiteral("master^")}),
              rewritten);
}

TEST_F(SubsurfaceRepoTest, UnpushedCommitsAreKeptByDefaultAndForeignOnesAreNeverDropped)
{
    const QString name = QStringLiteral("ahead");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const QString ours = commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    EXPECT_TRUE(runTask(repo.pull()).upToDate) << "a branch only ahead of the remote stays as it is";
    EXPECT_EQ(localHead(repo), ours);

    // Someone committed by hand in the clone: not ours to throw away. The
    // diver is told which commit and where the clone is.
    QFile::remove(repo.localDir() + QStringLiteral("/a.txt"));
    s_server->git({QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("by hand")}, repo.localDir());
    const QString byHand = localHead(repo);
    EXPECT_EQ(failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)),
              QStringLiteral("HandWorkException: Keelbright's working copy of your Subsurface repository, %1, holds "
                             "work Keelbright did not make: the commit \u201Cby hand\u201D. The sync stopped and left "
                             "everything there as it is. Undo that work there, then sync again. To keep a change, make "
                             "it where it lasts: a dive's notes, rating, tags, buddies, divemaster, suit, conditions, "
                             "temperatures or weights in Keelbright (each sync writes them from this log over the "
                             "repository's), anything else (sites, cylinders, trips) in Subsurface.")
                  .arg(repo.localDir()));
    EXPECT_EQ(localHead(repo), byHand);
    EXPECT_TRUE(QFileInfo::exists(repo.localDir() + QStringLiteral("/ours.txt")));
}

// The sync's pull: a file the sync wrote and never committed is its own and
// goes; any other difference in the working tree or the index is the
// diver's, stops the pull before anything is touched and is named.
TEST_F(SubsurfaceRepoTest, TheSyncsPullDropsOnlyItsOwnWorkAndNamesEveryHandChange)
{
    const QString name = QStringLiteral("hand-changes");
    s_server->createSeeded(
        name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}, {QStringLiteral("b.txt"), QStringLiteral("two\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const QString head = localHead(repo);
    const auto status = [&] {
        return s_server->git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")},
                             repo.localDir());
    };
    const auto write = [&](const QString& path, const QByteArray& text) {
        QFile file(repo.localDir() + QLatin1Char('/') + path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const auto add = [&](const QString& path) { s_server->git({QStringLiteral("add"), path}, repo.localDir()); };

    // Nothing new upstream and nothing here: nothing at all is done.
    EXPECT_TRUE(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).upToDate);
    EXPECT_EQ(localHead(repo), head);

    const struct {
        const char* name;
        std::function<void()> handWork;
        QString named; ///< the changes the diver is told of
    } cases[] = {
        {"a new file staged", [&] { write(QStringLiteral("notes.txt"), "mine\n"), add(QStringLiteral("notes.txt")); },
         QStringLiteral("changes to notes.txt")},
        {"a tracked file changed", [&] { write(QStringLiteral("a.txt"), "edited\n"); },
         QStringLiteral("changes to a.txt")},
        {"a tracked file removed", [&] { QFile::remove(repo.localDir() + QStringLiteral("/b.txt")); },
         QStringLiteral("changes to b.txt")},
        {"an untracked file", [&] { write(QStringLiteral("dir/deep/new.txt"), "x\n"); },
         QStringLiteral("changes to dir/deep/new.txt")},
        {"a file the sync wrote, edited since",
         [&] {
             repo.writeFile(QStringLiteral("a.txt"), "sync\n");
             write(QStringLiteral("a.txt"), "sync, then mine\n");
         },
         QStringLiteral("changes to a.txt")},
        {"a file the sync wrote and one of the diver's",
         [&] {
             repo.writeFile(QStringLiteral("2024/Dive-1"), "dive\n");
             write(QStringLiteral("b.txt"), "mine\n");
         },
         QStringLiteral("changes to b.txt")},
        {"names git quotes: a line end, bytes that are no UTF-8, a quote",
         [&] {
             write(QStringLiteral("line\nend.txt"), "x\n");
             const QByteArray raw = QFile::encodeName(repo.localDir()) + "/\xff\xfe.txt";
             const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
             write(QStringLiteral("say \"hi\".txt"), "x\n");
         },
         QStringLiteral("changes to \"line\\nend.txt\", \"say \\\"hi\\\".txt\" and \"\\377\\376.txt\"")},
        {"seven files",
         [&] {
             for (int i = 1; i <= 7; ++i)
                 write(QStringLiteral("n%1.txt").arg(i), "x\n");
         },
         QStringLiteral("changes to n1.txt, n2.txt, n3.txt, n4.txt, n5.txt and 2 more files")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.handWork();
        const QString before = status();
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: Keelbright's working copy of your Subsurface "
                                                      "repository, %1, holds work Keelbright did not make: %2. ")
                                           .arg(repo.localDir(), c.named)))
            << failure.toStdString();
        EXPECT_EQ(status(), before) << "nothing was touched";
        EXPECT_EQ(localHead(repo), head);
        // The diver undoes it; the sync's own leftovers then go with the next pull.
        s_server->git({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard")}, repo.localDir());
        s_server->git({QStringLiteral("clean"), QStringLiteral("-qfd")}, repo.localDir());
    }

    // Only the sync's own writes, staged or not, new or over a tracked file:
    // dropped, and the plan writes them again.
    repo.writeFile(QStringLiteral("a.txt"), "sync\n");
    repo.writeFile(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "dive\n");
    runTask(repo.stageAll());
    repo.writeFile(QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2"), "dive\n");
    EXPECT_EQ(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).droppedOwnCommits, 0);
    EXPECT_EQ(status(), QString());
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("one\n"));
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/2024")));
}

// Between the sync's pull and its stage or commit (while the plan runs) the
// diver works by hand: a file changed then is never staged, a commit made
// then is never built on; each is named, and stays as the diver left it.
TEST_F(SubsurfaceRepoTest, HandWorkDoneAfterTheSyncsPullIsNeverStagedOrBuiltOn)
{
    const QString name = QStringLiteral("hand-commit-midway");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    commitFile(repo, QStringLiteral("first.txt"), QStringLiteral("sync\n"));

    s_server->git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--allow-empty"),
                   QStringLiteral("-m"), QStringLiteral("Fix the buddy's name")},
                  repo.localDir());
    const QString byHand = localHead(repo);
    repo.writeFile(QStringLiteral("second.txt"), "sync\n");
    runTask(repo.stageAll());
    const QString failure = failureOf(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
    EXPECT_TRUE(failure.contains(QStringLiteral("the commit \u201CFix the buddy's name\u201D.")))
        << failure.toStdString();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: "))) << failure.toStdString();
    EXPECT_EQ(localHead(repo), byHand);

    // The diver pushes it; the next sync's pull drops the sync's own staged
    // file and starts from there.
    s_server->git({QStringLiteral("push"), QStringLiteral("--quiet"), s_server->barePath(name), QStringLiteral("HEAD:master")},
                  repo.localDir());
    EXPECT_TRUE(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).upToDate);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/second.txt")));
    repo.writeFile(QStringLiteral("third.txt"), "sync\n");
    {
        QFile a(repo.localDir() + QStringLiteral("/a.txt"));
        ASSERT_TRUE(a.open(QIODevice::WriteOnly));
        a.write("mine\n");
    }
    const QString staging = failureOf(repo.stageAll());
    EXPECT_TRUE(staging.startsWith(QStringLiteral("HandWorkException: ")) &&
                staging.contains(QStringLiteral("did not make: changes to a.txt. ")))
        << staging.toStdString();
    EXPECT_EQ(s_server->git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")},
                            repo.localDir()),
              QString())
        << "nothing staged";
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("mine\n"));
}

TEST_F(SubsurfaceRepoTest, AWrongPasswordIsAnAuthFailureAfterAtMostTwoAsks)
{
    const QString name = QStringLiteral("auth");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo cloned = repoFor(name);
    runTask(cloned.ensureCloned());
    commitFile(cloned, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    const QString wrong = QStringLiteral("wrong horse 9");
    setPassword(wrong);

    SubsurfaceRepo fresh = repoFor(name, QStringLiteral("fresh"));
    const struct {
        const char* operation;
        std::function<QCoro::Task<void>()> run;
        QString prefix;
    } cases[] = {
        {"clone", [&] { return fresh.ensureCloned(); }, QStringLiteral("GitAuthException: clone failed: ")},
        {"pull", [&]() -> QCoro::Task<void> { co_await cloned.pull(); }, QStringLiteral("GitAuthException: fetch failed: ")},
        {"push", [&] { return cloned.push(); }, QStringLiteral("GitAuthException: push failed: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const int refusedBefore = s_server->requestsWithStatus(name, 401);
        const QString failure = failureOf(c.run());
        EXPECT_TRUE(failure.startsWith(c.prefix)) << failure.toStdString();
        EXPECT_FALSE(failure.contains(wrong));
        EXPECT_LE(s_server->requestsWithStatus(name, 401) - refusedBefore, 2) << "the wrong password is not retried";
    }
    EXPECT_FALSE(fresh.isAlreadyCloned());
    EXPECT_TRUE(QDir(fresh.localDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(SubsurfaceRepoTest, AnUnknownAuthorityIsNotAnAuthFailure)
{
    s_server->createSeeded(QStringLiteral("tls"), {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    ASSERT_FALSE(kb::platform::configureGitSslCerts({s_server->unknownCertificate().toStdString()}));
    SubsurfaceRepo repo = repoFor(QStringLiteral("tls"));
    const QString failure = failureOf(repo.ensureCloned());
    trustServer();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("GitException: clone failed: "))) << failure.toStdString();
    EXPECT_FALSE(repo.isAlreadyCloned());
    EXPECT_EQ(s_server->requestsWithStatus(QStringLiteral("tls"), 401), 0) << "no credentials go to an unverified host";
}

TEST_F(SubsurfaceRepoTest, ARefusedConnectionFailsTheCloneAndALaterCloneIntoTheSameFolderWorks)
{
    s_server->createSeeded(QStringLiteral("later"), {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    int closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    SubsurfaceRepo offline(clonePath(QStringLiteral("later")),
                           QStringLiteral("https://127.0.0.1:%1/git/later").arg(closedPort), kCommitter, kNoReply,
                           credentials);
    const QString failure = failureOf(offline.ensureCloned());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("GitException: clone failed: "))) << failure.toStdString();
    EXPECT_FALSE(offline.isAlreadyCloned());

    SubsurfaceRepo online = repoFor(QStringLiteral("later"));
    runTask(online.ensureCloned());
    EXPECT_EQ(readFile(online.localDir() + QStringLiteral("/a.txt")), QStringLiteral("one\n"));
}

TEST_F(SubsurfaceRepoTest, ADecliningHookFailsThePushInTheServersWords)
{
    const QString name = QStringLiteral("hooked");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    s_server->declinePushes(name);
    const QString before = s_server->remoteHead(name);
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    EXPECT_EQ(failureOf(repo.push()), QStringLiteral("GitException: push rejected: pre-receive hook declined"));
    EXPECT_EQ(s_server->remoteHead(name), before);
}

TEST_F(SubsurfaceRepoTest, AnEmptyRemoteIsUpToDateAndTakesTheFirstPush)
{
    const QString name = QStringLiteral("empty");
    s_server->createBare(name);
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const PullOutcome first = runTask(repo.pull());
    EXPECT_TRUE(first.remoteEmpty);
    EXPECT_TRUE(first.upToDate);

    // An unpushed root commit of ours is dropped back to an unborn branch.
    commitFile(repo, QStringLiteral("dropped.txt"), QStringLiteral("x\n"));
    EXPECT_EQ(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).droppedOwnCommits, 1);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/dropped.txt")));

    SubsurfaceRepo unconfigured(repo.localDir(), repo.remoteUrl(), kCommitter, QString(), credentials);
    repo.writeFile(QStringLiteral("2024/first.txt"), "first\n");
    runTask(unconfigured.stageAll());
    EXPECT_EQ(failureOf(unconfigured.commit(QStringLiteral("m"))),
              QStringLiteral("GitException: commit failed: no committer e-mail address configured"));

    const QString root = commitFile(repo, QStringLiteral("2024/first.txt"), QStringLiteral("first\n"));
    runTask(repo.push());
    EXPECT_EQ(s_server->remoteHead(name), root);
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-list"),
                             QStringLiteral("--count"), QStringLiteral("master")}),
              QStringLiteral("1"));
    EXPECT_TRUE(runTask(repo.pull()).upToDate);
}

TEST_F(SubsurfaceRepoTest, TheAccountsEmailNamesTheRemoteWithPlusAndAtKept)
{
    s_server->createSeeded(GitHttpsServer::kUser, {{QStringLiteral("a.txt"), QStringLiteral("mine\n")}});
    const QString url = SubsurfaceRepo::urlForEmail(GitHttpsServer::kUser, s_server->host());
    EXPECT_EQ(url, QStringLiteral("https://%1/git/diver+keel@example.com").arg(s_server->host()));
    const std::unique_ptr<SubsurfaceRepo> repo =
        defaultRepoFactory({s_server->host(), kNoReply})(clonePath(QStringLiteral("by-email")), url, credentials);
    runTask(repo->ensureCloned());
    EXPECT_EQ(readFile(repo->localDir() + QStringLiteral("/a.txt")), QStringLiteral("mine\n"));
    EXPECT_EQ(repo->committerName(), QStringLiteral("Keelbright"));
    EXPECT_EQ(repo->committerEmail(), kNoReply);
}

TEST_F(SubsurfaceRepoTest, WithoutSavedCredentialsNothingTouchesTheRemoteOrTheDisk)
{
    store.values.clear();
    SubsurfaceRepo repo = repoFor(QStringLiteral("nobody"));
    const QString expected = QStringLiteral("GitAuthException: no Subsurface Cloud credentials saved");
    EXPECT_EQ(failureOf(repo.ensureCloned()), expected);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir()));
    EXPECT_EQ(failureOf(repo.pull()), expected);
    EXPECT_EQ(failureOf(repo.push()), expected);
}

// A server preparing a large pack, or checking a large push, sends nothing
// but its progress reports for minutes: that is the server at work, not a
// trickle, and the floor gives it the time. (The window is shortened to
// 4 s; the server reports alone for 8 s, at a few hundred bytes a second:
// under the floor.)
TEST_F(SubsurfaceRepoTest, AServerThatReportsOnlyProgressWhileItWorksIsNotGivenUp)
{
    const QString name = QStringLiteral("preparing");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    s_server->reportProgressBeforeEachPack(name, 32);
    s_server->reportProgressBeforeAcceptingPushes(name, 32);
    GitNetworkWatch watch(GitWaitLimits{2s, 60s, 1024, 4s});
    QStringList shown;
    QObject::connect(&watch, &GitNetworkWatch::changed, &watch, [&] { shown << watch.stallText(); });
    const auto shownSlowly = [&](const QString& direction) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const QString& text) { return text.startsWith(direction + QStringLiteral(" slowly: ")); });
    };
    SubsurfaceRepo repo = repoFor(name);
    repo.setNetworkWatch(&watch);

    EXPECT_EQ(failureOf(repo.ensureCloned()), QStringLiteral("<no failure>"));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("one\n"));
    EXPECT_TRUE(shownSlowly(QStringLiteral("Receiving"))) << shown.join(QStringLiteral(" | ")).toStdString();

    shown.clear();
    const QString ours = commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    EXPECT_EQ(failureOf(repo.push()), QStringLiteral("<no failure>"));
    EXPECT_EQ(s_server->remoteHead(name), ours);
    EXPECT_TRUE(shownSlowly(QStringLiteral("Sending"))) << shown.join(QStringLiteral(" | ")).toStdString();
}

// ---- Without the server.

/// Dates `path` `seconds` after the epoch, to the second, whatever the range
/// of the standard library's clocks.
void dateFile(const QString& path, std::int64_t seconds)
{
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

std::int64_t fileDate(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? std::int64_t(info.st_mtim.tv_sec) : -1;
}

const QStringList kLockKinds = {QStringLiteral("index.lock"),
                                QStringLiteral("HEAD.lock"),
                                QStringLiteral("packed-refs.lock"),
                                QStringLiteral("config.lock"),
                                QStringLiteral("refs/heads/master.lock"),
                                QStringLiteral("refs/remotes/origin/master.lock"),
                                QStringLiteral("logs/refs/heads/master.lock")};

/// A lock file of `kind` in `gitDir`, dated `age` before now (after, when negative).
QString placeLock(const QString& gitDir, const QString& kind, std::chrono::seconds age)
{
    const QString path = gitDir + QLatin1Char('/') + kind;
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile(path).open(QIODevice::WriteOnly);
    dateFile(path, std::int64_t(::time(nullptr)) - age.count());
    return path;
}

// Where the process table shows who works in the clone, it alone decides:
// a lock some process holds stays however old it is (with every other lock
// beside it), named with its holder, and goes at once once nobody holds it,
// however young.
TEST(SubsurfaceRepoLocks, ALockStaysWhileAProcessHoldsItAndGoesAtOnceWhenNobodyDoes)
{
    if (!processTableCanTell(QStringLiteral("/proc")))
        GTEST_SKIP() << "this process cannot see the others here (no /proc, or a process namespace of its own)";
    kb::test::TempDir temp;
    const QString clone = QString::fromStdString((temp.path() / "clone").string());
    const QString gitDir = clone + QStringLiteral("/.git");
    const SubsurfaceRepo repo(clone, QStringLiteral("https://127.0.0.1:1/git/x"), kCommitter, kNoReply, nullptr);
    for (const QString& kind : kLockKinds) {
        SCOPED_TRACE(kind.toStdString());
        const QString old = placeLock(gitDir, kind, 2h);
        EXPECT_EQ(repo.removeStaleLocks(), QStringList{old}) << "nobody holds it";
        EXPECT_FALSE(QFileInfo::exists(old));
        const QString young = placeLock(gitDir, kind, 0s);
        EXPECT_EQ(repo.removeStaleLocks(), QStringList{young}) << "nobody holds it, young as it is";
    }

    const struct {
        const char* name;
        QString program;
        QStringList arguments;
        QString workdir;
        QString how;
    } holders[] = {
        {"has the lock open",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 600"),
          gitDir + QStringLiteral("/index.lock")},
         QString::fromStdString(temp.path().string()),
         QStringLiteral("with the lock open")},
        {"works in the clone",
         QStringLiteral("sleep"),
         {QStringLiteral("600")},
         clone + QStringLiteral("/dives"),
         QStringLiteral("working in the clone")},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        const QString lock = placeLock(gitDir, QStringLiteral("index.lock"), 2h);
        const QString other = placeLock(gitDir, QStringLiteral("refs/heads/master.lock"), 3h);
        ASSERT_TRUE(QDir().mkpath(holder.workdir));
        QProcess process;
        process.setWorkingDirectory(holder.workdir);
        process.start(holder.program, holder.arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
        const QString comm = QStringLiteral("/proc/%1/comm").arg(process.processId());
        ASSERT_TRUE(kb::test::spinUntil([&] { return readFile(comm) == QStringLiteral("sleep\n"); }));
        try {
            (void)repo.removeStaleLocks();
            ADD_FAILURE() << "a held lock was taken for a leftover";
        } catch (const GitException& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("the clone is in use: %1 is held by sleep (process %2) %3; let "
                                     "it finish or close it, then try again")
                          .arg(lock)
                          .arg(process.processId())
                          .arg(holder.how));
        }
        EXPECT_TRUE(QFileInfo::exists(lock) && QFileInfo::exists(other));
        process.kill();
        ASSERT_TRUE(process.waitForFinished(5000));
        QStringList removed = repo.removeStaleLocks();
        removed.sort();
        EXPECT_EQ(removed, (QStringList{lock, other}));
    }
}

// Where the process table cannot tell, a lock is judged by its date on this
// computer's clock, in whole seconds: young (either side of now) it may
// belong to a git that runs now and everything stays, named with when a
// sync will remove it; old, or dated far ahead (left while the clock was
// ahead, centuries ahead included), it is a leftover and goes.
TEST(SubsurfaceRepoLocks, WhereNoProcessCanBeSeenALockIsJudgedByItsDate)
{
    kb::test::TempDir temp;
    const QString clone = QString::fromStdString((temp.path() / "clone").string());
    const QString gitDir = clone + QStringLiteral("/.git");
    SubsurfaceRepo repo(clone, QStringLiteral("https://127.0.0.1:1/git/x"), kCommitter, kNoReply, nullptr);
    repo.setProcessTable(QString::fromStdString((temp.path() / "no-proc").string()));
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool leftover;
    } ages[] = {
        {"two_hours_old", 120min, true},
        {"eleven_minutes_old", 11min, true},
        {"nine_minutes_old", 9min, false},
        {"just_made", 0min, false},
        {"five_minutes_ahead", -5min, false},
        {"two_hours_ahead", -120min, true},
        {"ten_minutes_and_a_second_old", 601s, true},
    };
    for (const auto& age : ages) {
        for (const QString& kind : kLockKinds) {
            SCOPED_TRACE(age.name + std::string(" ") + kind.toStdString());
            const QString path = placeLock(gitDir, kind, age.age);
            if (age.leftover) {
                EXPECT_EQ(repo.removeStaleLocks(), QStringList{path});
                EXPECT_FALSE(QFileInfo::exists(path));
            } else {
                const QString clears =
                    QDateTime::fromSecsSinceEpoch(fileDate(path) + 600).toString(QStringLiteral("HH:mm"));
                try {
                    (void)repo.removeStaleLocks();
                    ADD_FAILURE() << "a young lock was taken for a leftover";
                } catch (const GitException& error) {
                    EXPECT_EQ(error.message(),
                              QStringLiteral("the clone is in use: %1 is less than 10 minutes old, so "
                                             "another git program may still be working in the "
                                             "clone; let it finish, then try again (if none is, the "
                                             "first sync after %2 removes it)")
                                  .arg(path, clears));
                }
                EXPECT_TRUE(QFileInfo::exists(path));
                QFile::remove(path);
            }
        }
    }

    // Dated in 2611: past the range of a clock counting nanoseconds in 64
    // bits, and no git will ever finish it.
    constexpr std::int64_t k2611 = 20'222'000'000;
    const QString far = placeLock(gitDir, QStringLiteral("index.lock"), 0s);
    dateFile(far, k2611);
    ASSERT_GT(fileDate(far), std::int64_t(9'223'372'036)) << "the file system keeps a date past 2262";
    EXPECT_EQ(repo.removeStaleLocks(), QStringList{far});

    // Beside a young lock even the leftovers stay: git may be midway
    // through a write that holds several.
    const QString old = placeLock(gitDir, QStringLiteral("refs/heads/master.lock"), 120min);
    const QString young = placeLock(gitDir, QStringLiteral("index.lock"), 1min);
    EXPECT_THROW((void)repo.removeStaleLocks(), GitException);
    EXPECT_TRUE(QFileInfo::exists(old) && QFileInfo::exists(young));
}

TEST(SubsurfaceRepoUrl, EmailBecomesOneEncodedPathSegmentOrIsRefused)
{
    const struct {
        QString email;
        QString path; ///< empty: refused
    } cases[] = {
        {QStringLiteral("diver+log@example.com"), QStringLiteral("/git/diver+log@example.com")},
        {QStringLiteral("a b@example.com"), QStringLiteral("/git/a%20b@example.com")},
        {QStringLiteral("jürgen@example.com"), QStringLiteral("/git/j%C3%BCrgen@example.com")},
        {QStringLiteral("a?b#c%d@example.com"), QStringLiteral("/git/a%3Fb%23c%25d@example.com")},
        {QString(), {}},
        {QStringLiteral("."), {}},
        {QStringLiteral(".."), {}},
        {QStringLiteral("../x@example.com"), {}},
        {QStringLiteral("a\\b@example.com"), {}},
        {QStringLiteral("a\nb@example.com"), {}},
        {QStringLiteral("a\tb@example.com"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email.toStdString());
        if (c.path.isEmpty()) {
            EXPECT_TRUE(SubsurfaceRepo::emailProblem(c.email).has_value());
            EXPECT_THROW((void)SubsurfaceRepo::urlForEmail(c.email, QStringLiteral("git.example")), std::invalid_argument);
        } else {
            EXPECT_EQ(SubsurfaceRepo::emailProblem(c.email), std::nullopt);
            EXPECT_EQ(SubsurfaceRepo::urlForEmail(c.email, QStringLiteral("git.example")),
                      QStringLiteral("https://git.example") + c.path);
        }
    }
    EXPECT_THROW((void)SubsurfaceRepo::urlForEmail(QStringLiteral("a@b.c"), QString()), std::invalid_argument);
}

} // namespace

// ---- Every writer of the clone cut short, by a crash, a full disk or a
// git lock, leaves only work the next sync knows for its own.

namespace {

constexpr const char* kStepClone = "KB_REPO_STEP_CLONE";
constexpr const char* kStepUrl = "KB_REPO_STEP_URL";
constexpr const char* kStepCertificate = "KB_REPO_STEP_CERTIFICATE";
constexpr const char* kStepEndAt = "KB_REPO_STEP_END_AT"; ///< "point:n"
constexpr const char* kStepFastForward = "KB_REPO_STEP_FAST_FORWARD";

/// The files the sync writes in these tests: a dive of the log, its dive
/// computer, and the top-level file.
QList<std::pair<QString, QByteArray>> ourFiles()
{
    const QString dive = QStringLiteral("2024/03/15-Fri-10=30=00/");
    return {{QStringLiteral("00-Subsurface"), QByteArray("version 3\nautogroup\n").repeated(40)},
            {dive + QStringLiteral("Dive-1"), QByteArray("duration 40:00 min\nnotes \"ours\"\n").repeated(120)},
            {dive + QStringLiteral("Divecomputer"), QByteArray("model \"Keel\"\n  0:10 1.0m\n").repeated(200)}};
}

/// One sync's git steps, as the orchestrator runs them: the sync's pull,
/// the writes, stage, commit and push. `fastForward`: the plain pull the
/// one-time import uses instead.
void syncSteps(SubsurfaceRepo& repo, bool fastForward = false)
{
    runTask(repo.pull(fastForward ? SubsurfaceRepo::LocalCommits::Keep : SubsurfaceRepo::LocalCommits::DropOwn));
    for (const auto& [path, content] : ourFiles())
        repo.writeFile(path, content);
    runTask(repo.stageAll());
    runTask(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
    runTask(repo.push());
}

} // namespace

// The sync's steps in a process of their own, ended by SIGKILL the n-th
// time they reach a checkpoint; run only by the tests below (with a test
// filter and the variables above), skipped in a normal run.
TEST(SubsurfaceRepoStep, RunsTheSyncsStepsUntilItsEnd)
{
    const QString clone = qEnvironmentVariable(kStepClone);
    if (clone.isEmpty())
        GTEST_SKIP() << "run by the SubsurfaceRepoTest crash tests";
    ASSERT_FALSE(kb::platform::configureGitSslCerts({qEnvironmentVariable(kStepCertificate).toStdString()}));
    kb::test::MemoryKeyStore store;
    store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
    store.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
    SubsurfaceRepo repo(clone, qEnvironmentVariable(kStepUrl), kCommitter, kNoReply,
                        std::make_shared<SecureStorageSubsurfaceCredentials>(store));
    const QStringList endAt = qEnvironmentVariable(kStepEndAt).split(QLatin1Char(':'));
    const QByteArray point = endAt.value(0).toUtf8();
    const int times = endAt.value(1).toInt();
    auto reached = std::make_shared<std::atomic<int>>(0);
    repo.setCheckpoint([point, times, reached](const char* name) {
        if (point == name && ++*reached == times) {
            std::printf("ending at %s\n", name);
            std::fflush(stdout);
            ::raise(SIGKILL);
        }
    });
    syncSteps(repo, qEnvironmentVariableIsSet(kStepFastForward));
    std::printf("finished\n");
}

namespace {

/// Runs the sync's steps on `clone` in another process, ended as a crash
/// ends it the `times`-th time it reaches `point`; its last line.
QString syncEndedAt(const QString& clone, const QString& url, const QString& certificate, const QString& point,
                    int times, bool fastForward)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kStepClone), clone);
    environment.insert(QString::fromLatin1(kStepUrl), url);
    environment.insert(QString::fromLatin1(kStepCertificate), certificate);
    environment.insert(QString::fromLatin1(kStepEndAt), point + QLatin1Char(':') + QString::number(times));
    if (fastForward)
        environment.insert(QString::fromLatin1(kStepFastForward), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SubsurfaceRepoStep.*")});
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<no end>");
    }
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("ending at ")) || line == QStringLiteral("finished"))
            return process.exitStatus() == QProcess::CrashExit ? line : line + QStringLiteral(" (and lived)");
    }
    return QStringLiteral("<no answer> ") + QString::fromUtf8(process.readAllStandardError()).right(2000);
}

/// Subsurface's side: 150 new site files, two changed tracked files and a
/// removed one, committed elsewhere and pushed.
void subsurfaceMovesOn(GitHttpsServer& server, const QString& name, const QString& workRoot)
{
    QList<std::pair<QString, QString>> files;
    for (int i = 0; i < 150; ++i)
        files.append({QStringLiteral("01-Divesites/Site-%1").arg(0x10000000 + i, 8, 16, QLatin1Char('0')),
                      QStringLiteral("name \"Site %1\"\ngps 12.%2 34.5\n").arg(i).arg(i, 6, 10, QLatin1Char('0'))});
    files.append({QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\nrating 5\n")});
    files.append({QStringLiteral("00-Subsurface"), QStringLiteral("version 3\nsubsurface\n")});
    server.commitElsewhere(name, files);
    const QString work = workRoot + QStringLiteral("/remove-") + name;
    server.git({QStringLiteral("clone"), QStringLiteral("--quiet"), server.barePath(name), work});
    server.git({QStringLiteral("rm"), QStringLiteral("--quiet"), QStringLiteral("gone.txt")}, work);
    server.git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("Remove")}, work);
    server.git({QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"), QStringLiteral("HEAD")}, work);
}

} // namespace

// A sync ended at every point where it writes the clone (the pull's reset
// and the import's fast-forward mid-checkout, a write, the stage, the
// commit): the next sync completes, with Subsurface's files and ours all in
// the repository and nothing left over.
TEST_F(SubsurfaceRepoTest, APullEndedAtAnyPointNeverStopsTheNextSyncOrLosesAnything)
{
    endAtEach({{"fetched", 1},
               {"checkout noted", 1},
               {"checkout file", 1},
               {"checkout file", 75},
               {"checkout file", 1, true},
               {"checked out", 1}});
}

TEST_F(SubsurfaceRepoTest, AWriteStageOrCommitEndedAtAnyPointNeverStopsTheNextSyncOrLosesAnything)
{
    endAtEach({{"write noted", 2},
               {"write unfinished", 2},
               {"written", 3},
               {"staged", 1},
               {"commit tree written", 1},
               {"committed", 1}});
}

void SubsurfaceRepoTest::endAtEach(const std::vector<EndPoint>& cases)
{
    const QString workRoot = QString::fromStdString(temp.path().string()) + QStringLiteral("/work");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.times) + (c.fastForward ? " (fast-forward)" : ""));
        const QString name = QStringLiteral("ended-%1-%2").arg(QString::fromUtf8(c.point).replace(' ', '-')).arg(++index);
        s_server->createSeeded(name, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                                      {QStringLiteral("gone.txt"), QStringLiteral("soon gone\n")},
                                      {QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\n")}});
        SubsurfaceRepo repo = repoFor(name);
        runTask(repo.ensureCloned());
        syncSteps(repo);
        subsurfaceMovesOn(*s_server, name, workRoot);
        const QString remoteBefore = s_server->remoteHead(name);

        EXPECT_EQ(syncEndedAt(repo.localDir(), repo.remoteUrl(), s_server->certificate(), QString::fromUtf8(c.point),
                              c.times, c.fastForward),
                  QStringLiteral("ending at ") + QString::fromUtf8(c.point));
        // What a crash leaves: locks nobody holds (the orchestrator removes
        // them before each sync).
        repo.removeStaleLocks();
        try {
            syncSteps(repo);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the next sync stopped: " << error.what();
            continue;
        }
        EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
        EXPECT_EQ(s_server->git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")},
                                repo.localDir()),
                  QString());
        // Subsurface's commit is under ours, whole.
        EXPECT_EQ(s_server->git({QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), remoteBefore,
                                 QStringLiteral("HEAD")},
                                repo.localDir()),
                  QString());
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/01-Divesites/Site-10000095")),
                  QStringLiteral("name \"Site 149\"\ngps 12.000149 34.5\n"));
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/2023/01/01-Sun-09=00=00/Dive-7")),
                  QStringLiteral("duration 30:00 min\nrating 5\n"));
        EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/gone.txt")));
        for (const auto& [path, content] : ourFiles())
            EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + path), QString::fromUtf8(content)) << path.toStdString();
        EXPECT_TRUE(QDir(repo.localDir() + QStringLiteral("/.git"))
                        .entryList({QStringLiteral("keelbright-writing.*")}, QDir::Files | QDir::Hidden)
                        .isEmpty());
    }
}

// A tool that makes the index lock again every millisecond while the
// sync's reset runs: the reset fails or goes through, and once the tool is
// gone the next sync completes with the files the reset wrote taken for
// its own.
TEST_F(SubsurfaceRepoTest, AnIndexLockMadeAgainAndAgainWhileTheResetRunsBlocksNoLaterSync)
{
    const QString name = QStringLiteral("index-lock-loop");
    s_server->createSeeded(name, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                                  {QStringLiteral("gone.txt"), QStringLiteral("soon gone\n")},
                                  {QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    syncSteps(repo);
    subsurfaceMovesOn(*s_server, name, QString::fromStdString(temp.path().string()) + QStringLiteral("/work"));

    const QByteArray lock = QFile::encodeName(repo.localDir() + QStringLiteral("/.git/index.lock"));
    std::atomic<bool> stop{false};
    std::thread tool([&] {
        while (!stop) {
            const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(1ms);
        }
    });
    QString failure;
    try {
        runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    } catch (const GitException& error) {
        failure = error.message();
    }
    stop = true;
    tool.join();
    EXPECT_FALSE(failure.startsWith(QStringLiteral("Keelbright's working copy"))) << failure.toStdString();
    repo.removeStaleLocks();
    ASSERT_NO_THROW(syncSteps(repo));
    EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/01-Divesites/Site-10000000")),
              QStringLiteral("name \"Site 0\"\ngps 12.000000 34.5\n"));
    EXPECT_EQ(s_server->git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")},
                            repo.localDir()),
              QString());
}

// The previous release wrote a sync's files, then staged, then committed,
// with no journal; a clone it left between those steps syncs today. Its
// files are taken for its own only while no hand commit is on the branch,
// and a file no sync writes stays the diver's.
TEST_F(SubsurfaceRepoTest, AClonePreviousReleaseLeftMidSyncSyncsToday)
{
    const QString dive3 = QStringLiteral("2023/01/01-Sun-09=00=00/Dive-3");
    const QString dive400 = QStringLiteral("2024/02/02-Fri-08=00=00/Dive-400");
    const QString computer400 = QStringLiteral("2024/02/02-Fri-08=00=00/Divecomputer");
    const struct {
        const char* name;
        bool staged;
        QString handCommit; ///< a commit by hand on top, when not empty
        QString handFile; ///< a file no sync writes, changed by hand
        QString named; ///< the hand work the sync names; empty: it completes
    } cases[] = {
        {"files written", false, {}, {}, {}},
        {"files staged", true, {}, {}, {}},
        {"files written, a hand commit on the branch", false, QStringLiteral("My fix"), {},
         QStringLiteral("the commit \u201CMy fix\u201D, and changes to 00-Subsurface, %1, %2 and %3").arg(dive3, dive400, computer400)},
        {"files staged, a file no sync writes changed", true, {}, QStringLiteral("notes.txt"),
         QStringLiteral("changes to notes.txt")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("earlier-release-%1").arg(++index);
        s_server->createSeeded(name, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                                      {dive3, QStringLiteral("duration 30:00 min\n")}});
        SubsurfaceRepo repo = repoFor(name);
        runTask(repo.ensureCloned());
        const auto write = [&](const QString& path, const QByteArray& text) {
            QFile file(repo.localDir() + QLatin1Char('/') + path);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        // What the earlier release left: its four files, no journal.
        ASSERT_TRUE(QFile::remove(repo.localDir() + QStringLiteral("/.git/keelbright-written")));
        write(QStringLiteral("00-Subsurface"), "version 3\nautogroup\n");
        write(dive3, "duration 31:00 min\n");
        write(dive400, "duration 45:00 min\n");
        write(computer400, "model \"Keel\"\n");
        if (!c.handFile.isEmpty())
            write(c.handFile, "mine\n");
        if (c.staged)
            s_server->git({QStringLiteral("add"), QStringLiteral("-A")}, repo.localDir());
        if (!c.handCommit.isEmpty())
            s_server->git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--allow-empty"),
                           QStringLiteral("-m"), c.handCommit},
                          repo.localDir());
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        if (c.named.isEmpty()) {
            EXPECT_EQ(failure, QStringLiteral("<no failure>"));
            EXPECT_NO_THROW(syncSteps(repo));
            EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
            EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + dive3), QStringLiteral("duration 30:00 min\n"));
        } else {
            EXPECT_TRUE(failure.contains(QStringLiteral("did not make: ") + c.named + QStringLiteral(". ")))
                << failure.toStdString();
            EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + dive400), QStringLiteral("duration 45:00 min\n"));
        }
    }
}

// A journal cut mid-line (a process ended while it noted a write) keeps
// the notes before it; the next note starts a line of its own. One that is
// no regular file, or larger than any sync writes, is named at once and
// nothing waits on it.
TEST_F(SubsurfaceRepoTest, TheJournalIsReadOnlyAsAFileOfBoundedSize)
{
    const QString name = QStringLiteral("journal-kinds");
    s_server->createSeeded(name, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const QString journal = repo.localDir() + QStringLiteral("/.git/keelbright-written");

    repo.writeFile(QStringLiteral("00-Subsurface"), "version 3\nours\n");
    {
        QFile cut(journal);
        ASSERT_TRUE(cut.open(QIODevice::Append));
        cut.write("0123456789abcdef 2024/03/15-Fri-10=30=00/Di");
    }
    repo.writeFile(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "dive\n");
    EXPECT_EQ(failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)), QStringLiteral("<no failure>"));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/00-Subsurface")), QStringLiteral("version 3\n"));

    const struct {
        const char* name;
        std::function<void()> make;
        QString said;
    } kinds[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0); },
         QStringLiteral("is a named pipe, not a file; remove it, then sync again")},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(journal)); },
         QStringLiteral("is a folder, not a file; remove it, then sync again")},
        {"2 GB with no line end",
         [&] {
             QFile big(journal);
             ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(2) << 30));
         },
         QStringLiteral("holds 2147483648 bytes, more than a sync writes")},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QDir().rmdir(journal);
        QFile::remove(journal);
        kind.make();
        const auto started = std::chrono::steady_clock::now();
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        EXPECT_TRUE(failure.startsWith(QStringLiteral("GitException: the sync's journal of its own writes, %1, ")
                                           .arg(journal)) &&
                    failure.contains(kind.said))
            << failure.toStdString();
        if (QFileInfo(journal).isFile())
            continue; // a write appends to a large journal; only reading it is refused
        try {
            repo.writeFile(QStringLiteral("00-Subsurface"), "x\n");
            ADD_FAILURE() << "written";
        } catch (const CloneWriteException& error) {
            EXPECT_TRUE(error.message().contains(journal)) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/00-Subsurface")), QStringLiteral("version 3\n"));
    }
    // Removed as the text says: the sync goes on.
    if (QFileInfo(journal).isDir())
        QDir().rmdir(journal);
    QFile::remove(journal);
    EXPECT_NO_THROW(syncSteps(repo));
    EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
}

namespace {

/// A tmpfs of `size` mounted on `folder` for the test's life.
class SmallDisk {
public:
    SmallDisk(const QString& folder, const QByteArray& size)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + size;
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
            m_mounted = true;
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const QString& error() const { return m_error; }

    /// Fills the disk to leave `free` bytes.
    void fillLeaving(qint64 free)
    {
        m_filler = m_folder + "/filler";
        const int fd = ::open(m_filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), block.size()) == block.size()) {
        }
        struct stat info {};
        ASSERT_EQ(::fstat(fd, &info), 0);
        ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, info.st_size - free)), 0);
        ::close(fd);
    }
    void freeSpace() { ::unlink(m_filler.constData()); }

private:
    QByteArray m_folder;
    QByteArray m_filler;
    bool m_mounted = false;
    QString m_error;
};

} // namespace

// A full disk at several sizes of free space during a sync: the failure is
// reported by the step it stopped, no file is left part-written or empty and
// called written, and once there is room again the next sync completes.
// The disk fills before the sync: its pull's fetch and checkout meet it.
TEST_F(SubsurfaceRepoTest, AFullDiskDuringThePullIsReportedAndTheSyncAfterSpaceIsFreedCompletes)
{
    fillTheDiskDuringASync(false);
}

// The disk fills after the sync's pull: the writes, the stage and the
// commit meet it.
TEST_F(SubsurfaceRepoTest, AFullDiskDuringTheWritesIsReportedAndTheSyncAfterSpaceIsFreedCompletes)
{
    fillTheDiskDuringASync(true);
}

void SubsurfaceRepoTest::fillTheDiskDuringASync(bool afterPull)
{
    for (const int kib : {0, 4, 16, 32, 48, 64}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB free" + (afterPull ? " after the pull" : ""));
        const QString name = QStringLiteral("full-disk-%1-%2").arg(kib).arg(afterPull);
        const QString folder = QString::fromStdString(temp.path().string()) + QStringLiteral("/disk-%1-%2").arg(kib).arg(afterPull);
        SmallDisk disk(folder, "8m");
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error().toStdString()
                         << "); the full-disk test needs the right to mount";
        s_server->createSeeded(name, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                                      {QStringLiteral("gone.txt"), QStringLiteral("soon gone\n")},
                                      {QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\n")}});
        SubsurfaceRepo repo(folder + QStringLiteral("/clone"), s_server->urlFor(name), kCommitter, kNoReply, credentials);
        runTask(repo.ensureCloned());
        runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        subsurfaceMovesOn(*s_server, name, QString::fromStdString(temp.path().string()) + QStringLiteral("/work"));

        QString failure;
        try {
            if (afterPull)
                runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
            disk.fillLeaving(qint64(kib) * 1024);
            syncSteps(repo);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (kib == 0) {
            EXPECT_FALSE(failure.isEmpty()) << "a sync with no room at all reports it";
        }
        // No file of the working tree is left empty (none is, in any commit
        // or write) but the one a failed checkout names; each of ours holds
        // all of what was written, or what a commit holds.
        QDirIterator files(repo.localDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/.git/")) || failure.contains(QLatin1Char('\'') + path + QLatin1Char('\'')))
                continue;
            EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString() << " after: " << failure.toStdString();
        }
        for (const auto& [path, content] : ourFiles()) {
            const QString text = readFile(repo.localDir() + QLatin1Char('/') + path);
            EXPECT_TRUE(text == QString::fromUtf8(content) || text == QStringLiteral("<missing>") ||
                        text == QStringLiteral("version 3\n") || text == QStringLiteral("version 3\nsubsurface\n"))
                << path.toStdString() << " holds " << text.size() << " characters";
        }
        if (qEnvironmentVariableIsSet("KB_PRINT_GIT_FAILURES"))
            std::fprintf(stderr, "%d KiB%s: %s\n", kib, afterPull ? " after the pull" : "", qPrintable(failure));

        disk.freeSpace();
        repo.removeStaleLocks();
        try {
            syncSteps(repo);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the sync after space was freed stopped: " << error.what() << "\n(first: "
                          << failure.toStdString() << ")";
            continue;
        }
        EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/01-Divesites/Site-10000095")),
                  QStringLiteral("name \"Site 149\"\ngps 12.000149 34.5\n"));
        for (const auto& [path, content] : ourFiles())
            EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + path), QString::fromUtf8(content));
    }
}

// Staging reads only the files that differ from the index: everything new,
// changed or removed is still taken in (a removed file as removed), an
// ignored file is not, and within a sync a file the diver changes after the
// hand-work check judged it the sync's is named and nothing is staged.
TEST_F(SubsurfaceRepoTest, StagingTakesEveryChangedFileAndNothingChangedAfterTheCheck)
{
    const QString name = QStringLiteral("stage-exact");
    s_server->createSeeded(name, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                                  {QStringLiteral("gone.txt"), QStringLiteral("soon gone\n")},
                                  {QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const auto git = [&](const QStringList& arguments) { return s_server->git(arguments, repo.localDir()); };
    {
        QFile exclude(repo.localDir() + QStringLiteral("/.git/info/exclude"));
        ASSERT_TRUE(exclude.open(QIODevice::Append));
        exclude.write("*.bak\n");
    }
    ASSERT_TRUE(QFile::remove(repo.localDir() + QStringLiteral("/gone.txt")));
    repo.writeFile(QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), "duration 31:00 min\n");
    repo.writeFile(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "dive\n");
    writeCloneFile(repo.localDir(), QStringLiteral("2024/03/15-Fri-10=30=00/notes.bak"), "ignored\n");
    runTask(repo.stageAll());
    EXPECT_EQ(git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-status")}),
              QStringLiteral("M\t2023/01/01-Sun-09=00=00/Dive-7\nA\t2024/03/15-Fri-10=30=00/Dive-1\nD\tgone.txt"));
    EXPECT_EQ(git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored")}),
              QStringLiteral("M  2023/01/01-Sun-09=00=00/Dive-7\nA  2024/03/15-Fri-10=30=00/Dive-1\nD  gone.txt\n"
                             "!! 2024/03/15-Fri-10=30=00/notes.bak"));
    const std::optional<QString> id = runTask(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(git({QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("HEAD")}),
              QStringLiteral("00-Subsurface\n2023/01/01-Sun-09=00=00/Dive-7\n2024/03/15-Fri-10=30=00/Dive-1"));
    runTask(repo.push());

    // Within a sync: the diver rewrites the sync's file between the check
    // and the staging.
    ASSERT_TRUE(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).upToDate);
    const QString dive = QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2");
    repo.writeFile(dive, "dive\n");
    repo.writeFile(QStringLiteral("00-Subsurface"), "version 3\nsync\n");
    repo.setCheckpoint([&](const char* point) {
        if (std::strcmp(point, "changes judged") == 0)
            writeCloneFile(repo.localDir(), dive, "the diver's\n");
    });
    const QString failure = failureOf(repo.stageAll());
    repo.setCheckpoint({});
    EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: ")) &&
                failure.contains(QStringLiteral("did not make: changes to ") + dive + QStringLiteral(". ")))
        << failure.toStdString();
    EXPECT_EQ(git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}), QString())
        << "nothing staged";
    EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + dive), QStringLiteral("the diver's\n"));
}
