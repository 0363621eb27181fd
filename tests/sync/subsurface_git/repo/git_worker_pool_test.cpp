// Quitting while a sync waits on a git server that stopped answering: the
// process must still end within seconds. This test program starts itself
// again as the application (KB_GIT_STALL_CLONE names the clone), which runs a
// pull against a loopback server that takes the connection and says
// nothing, quits its event loop and ends the way the application's main does.
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "support/qt/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace kb::subsurface {
namespace {

constexpr const char* kStalledCloneVariable = "KB_GIT_STALL_CLONE";

class FixedStallCredentials : public SubsurfaceCredentialsSource {
public:
    QCoro::Task<std::optional<SubsurfaceCredentials>> read() override
    {
        co_return SubsurfaceCredentials{QStringLiteral("diver@example.invalid"), QStringLiteral("secret")};
    }
};

/// Runs the event loop long enough for the git work to reach the server and
/// wait on it, says "quitting", then does what the application's main does
/// once its window has closed.
void runThenEndLikeMain()
{
    QTimer::singleShot(800, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    std::fputs("quitting\n", stdout);
    std::fflush(stdout);
    QThreadPool::globalInstance()->waitForDone();
    (void)waitForGitWork(std::chrono::seconds(3));
}

// The application's side, run only as the process the test below starts
// (with a test filter and KB_GIT_STALL_CLONE); skipped in a normal run.
TEST(GitWorkerPoolStalledApplication, PullsQuitsAndEndsLikeMain)
{
    const QByteArray clone = qgetenv(kStalledCloneVariable);
    if (clone.isEmpty())
        GTEST_SKIP() << "run by GitWorkerPool.QuittingDuringASyncStalledOnASilentServerEndsWithinSeconds";
    {
        SubsurfaceRepo repo(QString::fromLocal8Bit(clone), QString(), QStringLiteral("Selkar"),
                            QStringLiteral("no-reply@keelbright.invalid"), std::make_shared<FixedStallCredentials>());
        auto pulling = repo.pull(SubsurfaceRepo::LocalCommits::DropOwn);
        runThenEndLikeMain();
    }
    std::exit(0);
}

constexpr const char* kStalledFreshCloneVariable = "KB_GIT_STALL_FRESH_CLONE";
constexpr const char* kStalledRemoteVariable = "KB_GIT_STALL_REMOTE";

// The application's side of the cut-short clone below: a first clone from a
// server that never answers, then the end of the process as main ends it.
TEST(GitWorkerPoolStalledApplication, ClonesQuitsAndEndsLikeMain)
{
    const QByteArray clone = qgetenv(kStalledFreshCloneVariable);
    if (clone.isEmpty())
        GTEST_SKIP() << "run by GitWorkerPool.ACloneCutShortByTheEndOfTheProcessIsMadeAgainByTheNextSync";
    {
        SubsurfaceRepo repo(QString::fromLocal8Bit(clone), QString::fromLocal8Bit(qgetenv(kStalledRemoteVariable)),
                            QStringLiteral("Selkar"), QStringLiteral("no-reply@keelbright.invalid"),
                            std::make_shared<FixedStallCredentials>());
        auto cloning = repo.ensureCloned();
        runThenEndLikeMain();
    }
    std::exit(0);
}

/// How a run of this test program as the application went.
struct StalledApplicationRun {
    bool started = false;
    bool quitting = false; ///< it said "quitting": its event loop was quit
    bool ended = false;    ///< it ended within 15 s of that
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;

    [[nodiscard]] bool endedCleanly() const
    {
        return quitting && ended && exitStatus == QProcess::NormalExit && exitCode == 0;
    }
};

/// Starts this test program as the application with `environment` added,
/// waits for its "quitting" line and then for its end.
StalledApplicationRun runStalledApplication(const QString& filter,
                                            const QList<std::pair<const char*, QString>>& environment)
{
    StalledApplicationRun run;
    QProcess app;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        variables.insert(QString::fromLatin1(name), value);
    app.setProcessEnvironment(variables);
    app.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    run.started = app.waitForStarted(10000);
    if (!run.started)
        return run;
    // The test framework's own lines come first.
    while (!run.quitting) {
        while (!app.canReadLine() && app.waitForReadyRead(20000)) {
        }
        if (!app.canReadLine())
            break;
        run.quitting = QString::fromLatin1(app.readLine()).trimmed() == QStringLiteral("quitting");
    }
    if (!run.quitting) {
        app.kill();
        app.waitForFinished(5000);
        return run;
    }
    run.ended = app.waitForFinished(15000);
    if (!run.ended) {
        app.kill();
        app.waitForFinished(5000);
        return run;
    }
    run.exitStatus = app.exitStatus();
    run.exitCode = app.exitCode();
    return run;
}

QString runGit(const QString& folder, const QStringList& arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    git.waitForFinished(20000);
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

/// A new repository in `folder` with one committed dive file; its head.
QString commitOneDive(const QString& folder)
{
    runGit(folder, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    QFile dive(folder + QStringLiteral("/dive.txt"));
    if (!dive.open(QIODevice::WriteOnly))
        return {};
    dive.write("depth 30m\n");
    dive.close();
    runGit(folder, {QStringLiteral("add"), QStringLiteral(".")});
    runGit(folder, {QStringLiteral("-c"), QStringLiteral("user.name=Selkar"), QStringLiteral("-c"),
                    QStringLiteral("user.email=no-reply@keelbright.invalid"), QStringLiteral("commit"),
                    QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one dive")});
    return runGit(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
}

TEST(GitWorkerPool, QuittingDuringASyncStalledOnASilentServerEndsWithinSeconds)
{
    // The server: the system takes the connection into the backlog and
    // nobody ever reads or answers it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    test::TempDir dir;
    const QString clone = QString::fromStdString((dir.path() / "subsurface_clone").string());
    ASSERT_TRUE(QDir().mkpath(clone));
    const QString head = commitOneDive(clone);
    ASSERT_EQ(head.size(), 40);
    runGit(clone, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                   QStringLiteral("http://127.0.0.1:%1/git/diver@example.invalid").arg(silent.serverPort())});

    const StalledApplicationRun run = runStalledApplication(
        QStringLiteral("GitWorkerPoolStalledApplication.PullsQuitsAndEndsLikeMain"), {{kStalledCloneVariable, clone}});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.quitting) << "the application never quit its event loop";
    // The application waits 3 s for git work; a loaded machine adds its own
    // teardown time, so only a process that hangs on fails here.
    ASSERT_TRUE(run.ended) << "the process still ran 15 s after its quit";
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);

    // The fetch did reach the server and was left waiting there.
    EXPECT_TRUE(silent.waitForNewConnection(2000));
    // The clone is as it was: same commit, clean tree, no lock left.
    EXPECT_EQ(runGit(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
    EXPECT_EQ(runGit(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_FALSE(QFile::exists(clone + QStringLiteral("/.git/index.lock")));
}

// A first clone cut short by the end of the process (its server took the
// connection and never answered) leaves nothing the next sync takes for a
// finished clone: the next clone is made in full.
TEST(GitWorkerPool, ACloneCutShortByTheEndOfTheProcessIsMadeAgainByTheNextSync)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    test::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    const QString clone = root + QStringLiteral("/subsurface_clone");

    ASSERT_TRUE(runStalledApplication(
        QStringLiteral("GitWorkerPoolStalledApplication.ClonesQuitsAndEndsLikeMain"),
        {{kStalledFreshCloneVariable, clone},
         {kStalledRemoteVariable, QStringLiteral("http://127.0.0.1:%1/git/diver@example.invalid").arg(silent.serverPort())}})
                    .endedCleanly())
        << "the application did not quit and end";
    EXPECT_TRUE(silent.waitForNewConnection(2000)) << "the clone reached the server";
    EXPECT_FALSE(QFileInfo::exists(clone + QStringLiteral("/.git")));

    // The remote answers again (a local one here): the next sync clones.
    const QString source = root + QStringLiteral("/source");
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_EQ(commitOneDive(source).size(), 40);
    SubsurfaceRepo next(clone, QUrl::fromLocalFile(source).toString(), QStringLiteral("Selkar"),
                        QStringLiteral("no-reply@keelbright.invalid"), std::make_shared<FixedStallCredentials>());
    EXPECT_FALSE(next.isAlreadyCloned());
    ASSERT_NO_THROW(test::runTask(next.ensureCloned()));
    EXPECT_TRUE(next.isAlreadyCloned());
    EXPECT_TRUE(QFileInfo::exists(clone + QStringLiteral("/dive.txt")));
    EXPECT_EQ(runGit(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("source"), QStringLiteral("subsurface_clone")}))
        << "no unfinished clone is left beside the clone";
}

} // namespace
} // namespace kb::subsurface
