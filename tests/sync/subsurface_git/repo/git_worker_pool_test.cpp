// Quitting while a sync waits on a git server that stopped answering: the
// process must still end within seconds. This test program starts itself
// again as the application (KB_GIT_STALL_CLONE names the clone), which runs a
// pull against a loopback server that takes the connection and says
// nothing, quits its event loop and ends the way the application's main does.
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>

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
        // Long enough for the fetch to reach the server and wait on it.
        QTimer::singleShot(800, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        std::fputs("quitting\n", stdout);
        std::fflush(stdout);
        // What the application's main does once its window has closed.
        QThreadPool::globalInstance()->waitForDone();
        (void)waitForGitWork(std::chrono::seconds(3));
    }
    std::exit(0);
}

QString runGit(const QString& folder, const QStringList& arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    git.waitForFinished(20000);
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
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
    runGit(clone, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    QFile dive(clone + QStringLiteral("/dive.txt"));
    ASSERT_TRUE(dive.open(QIODevice::WriteOnly));
    dive.write("depth 30m\n");
    dive.close();
    runGit(clone, {QStringLiteral("add"), QStringLiteral(".")});
    runGit(clone, {QStringLiteral("-c"), QStringLiteral("user.name=Selkar"), QStringLiteral("-c"),
                   QStringLiteral("user.email=no-reply@keelbright.invalid"), QStringLiteral("commit"),
                   QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one dive")});
    const QString head = runGit(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    ASSERT_EQ(head.size(), 40);
    runGit(clone, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                   QStringLiteral("http://127.0.0.1:%1/git/diver@example.invalid").arg(silent.serverPort())});

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kStalledCloneVariable), clone);
    app.setProcessEnvironment(environment);
    app.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=GitWorkerPoolStalledApplication.PullsQuitsAndEndsLikeMain")});
    ASSERT_TRUE(app.waitForStarted(10000));
    // The test framework's own lines come first.
    bool quitting = false;
    while (!quitting) {
        while (!app.canReadLine() && app.waitForReadyRead(20000)) {
        }
        if (!app.canReadLine())
            break;
        quitting = QString::fromLatin1(app.readLine()).trimmed() == QStringLiteral("quitting");
    }
    ASSERT_TRUE(quitting) << "the application never quit its event loop";
    QElapsedTimer quit;
    quit.start();
    const bool ended = app.waitForFinished(15000);
    const qint64 took = quit.elapsed();
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the process still ran 15 s after its quit";
    EXPECT_LT(took, 5000);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    // The fetch did reach the server and was left waiting there.
    EXPECT_TRUE(silent.waitForNewConnection(2000));
    // The clone is as it was: same commit, clean tree, no lock left.
    EXPECT_EQ(runGit(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
    EXPECT_EQ(runGit(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_FALSE(QFile::exists(clone + QStringLiteral("/.git/index.lock")));
}

} // namespace
} // namespace kb::subsurface
