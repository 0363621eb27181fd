// A sync cut short on the clone, by a crash (a child process ended by
// SIGKILL at a named point of its git steps, libgit2's own lock on the index
// included), a full disk or a git lock, and what an earlier release or a
// damaged journal left: the next sync completes, nothing is lost and
// nothing is taken for work done by hand. Against the loopback HTTPS git
// server, as the rest of the clone's tests.
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"

#include "subsurface_repo_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <git2/common.h>
#include <git2/sys/alloc.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace kb::subsurface;
using kb::test::GitHttpsServer;
using kb::test::runTask;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStepClone = "KB_REPO_STEP_CLONE";
constexpr const char* kStepUrl = "KB_REPO_STEP_URL";
constexpr const char* kStepCertificate = "KB_REPO_STEP_CERTIFICATE";
constexpr const char* kStepEndAt = "KB_REPO_STEP_END_AT"; ///< "point:n", or "point:n:index.lock"
constexpr const char* kStepFastForward = "KB_REPO_STEP_FAST_FORWARD";

/// Where a sync's steps are ended in another process: the `times`-th time
/// it reaches `point` (see SubsurfaceRepo::setCheckpoint), or, with
/// `whileIndexLocked`, from there on the first moment libgit2 works with its
/// lock on the index held.
struct EndPoint {
    const char* point;
    int times;
    bool fastForward = false;
    bool whileIndexLocked = false;
    /// Subsurface commits again after the crash, before the next sync.
    bool subsurfaceMovesAgain = false;
};

/// "checkout_file_75_fast_forward": the case's name, in test names and the
/// name of its repository.
std::string nameOf(const EndPoint& end)
{
    std::string name = end.point;
    std::replace(name.begin(), name.end(), ' ', '_');
    name += '_' + std::to_string(end.times);
    if (end.fastForward)
        name += "_fast_forward";
    if (end.whileIndexLocked)
        name += "_index_lock_held";
    if (end.subsurfaceMovesAgain)
        name += "_Subsurface_commits_again";
    return name;
}

void PrintTo(const EndPoint& end, std::ostream* out)
{
    *out << nameOf(end);
}

/// libgit2's allocations, watched once armed: the first one made while
/// ".git/index.lock" exists ends the process. libgit2 takes that lock, writes
/// the new index beside it and renames it into place with no call back into
/// the caller on the way, but it allocates there (the index's tree cache is
/// built into a growing buffer), so a crash at that moment is a crash inside
/// libgit2 with its lock held, as a power loss or a kill would find it.
struct EndWhileIndexLocked {
    static inline std::atomic<bool> armed{false};
    static inline std::string lock;
    static inline std::string said;

    static void check(const char* file, int line)
    {
        if (!armed.load() || ::access(lock.c_str(), F_OK) != 0)
            return;
        std::printf("%s\n", said.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "libgit2 holds %s at %s:%d\n", lock.c_str(), file, line);
        ::raise(SIGKILL);
    }
    // What libgit2's standard allocator does (the C library's), watched.
    static void* gmalloc(size_t n, const char* file, int line)
    {
        check(file, line);
        return std::malloc(n);
    }
    static void* gcalloc(size_t count, size_t size, const char* file, int line)
    {
        check(file, line);
        return std::calloc(count, size);
    }
    static char* gstrdup(const char* text, const char* file, int line)
    {
        check(file, line);
        return ::strdup(text);
    }
    static char* gstrndup(const char* text, size_t n, const char* file, int line)
    {
        check(file, line);
        return ::strndup(text, n);
    }
    static char* gsubstrdup(const char* text, size_t n, const char* file, int line)
    {
        check(file, line);
        auto* copy = static_cast<char*>(std::malloc(n + 1));
        if (copy) {
            std::memcpy(copy, text, n);
            copy[n] = '\0';
        }
        return copy;
    }
    static void* grealloc(void* old, size_t size, const char* file, int line)
    {
        check(file, line);
        return std::realloc(old, size);
    }
    static void* greallocarray(void* old, size_t count, size_t size, const char* file, int line)
    {
        check(file, line);
        return size != 0 && count > SIZE_MAX / size ? nullptr : std::realloc(old, count * size);
    }
    static void* gmallocarray(size_t count, size_t size, const char* file, int line)
    {
        check(file, line);
        return size != 0 && count > SIZE_MAX / size ? nullptr : std::malloc(count * size);
    }
    static void gfree(void* memory) { std::free(memory); }

    /// Puts the watch between libgit2 and the C library's allocator, which
    /// libgit2 uses by default: memory allocated before is freed alike.
    static bool install(const QString& lockPath, const std::string& text)
    {
        lock = QFile::encodeName(lockPath).toStdString();
        said = text;
        git_allocator watched{gmalloc, gcalloc, gstrdup, gstrndup, gsubstrdup, grealloc, greallocarray, gmallocarray,
                              gfree};
        return git_libgit2_opts(GIT_OPT_SET_ALLOCATOR, &watched) == 0;
    }
};

} // namespace

// The sync's steps in a process of their own, ended by SIGKILL the n-th
// time they reach a checkpoint (or, from there, the first time libgit2
// holds the index's lock); run only by the tests below (with a test filter
// and the variables above), skipped in a normal run.
TEST(SubsurfaceRepoStep, RunsTheSyncsStepsUntilItsEnd)
{
    const QString clone = qEnvironmentVariable(kStepClone);
    if (clone.isEmpty())
        GTEST_SKIP() << "run by the crash tests below";
    ASSERT_FALSE(kb::platform::configureGitSslCerts({qEnvironmentVariable(kStepCertificate).toStdString()}));
    kb::test::MemoryKeyStore store;
    store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
    store.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
    SubsurfaceRepo repo(clone, qEnvironmentVariable(kStepUrl), kCommitter, kNoReply,
                        std::make_shared<SecureStorageSubsurfaceCredentials>(store));
    const QStringList endAt = qEnvironmentVariable(kStepEndAt).split(QLatin1Char(':'));
    const QByteArray point = endAt.value(0).toUtf8();
    const int times = endAt.value(1).toInt();
    const bool whileIndexLocked = endAt.value(2) == QLatin1String("index.lock");
    if (whileIndexLocked) {
        ASSERT_TRUE(EndWhileIndexLocked::install(clone + QStringLiteral("/.git/index.lock"),
                                                 "ending at " + point.toStdString() + " with index.lock held"));
    }
    auto reached = std::make_shared<std::atomic<int>>(0);
    repo.setCheckpoint([point, times, reached, whileIndexLocked](const char* name) {
        if (point == name && ++*reached == times) {
            if (whileIndexLocked) {
                EndWhileIndexLocked::armed = true;
                return;
            }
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
/// ends it at `end`; its last line.
QString syncEndedAt(const QString& clone, const QString& url, const QString& certificate, const EndPoint& end)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kStepClone), clone);
    environment.insert(QString::fromLatin1(kStepUrl), url);
    environment.insert(QString::fromLatin1(kStepCertificate), certificate);
    environment.insert(QString::fromLatin1(kStepEndAt),
                       QString::fromUtf8(end.point) + QLatin1Char(':') + QString::number(end.times) +
                           (end.whileIndexLocked ? QStringLiteral(":index.lock") : QString()));
    if (end.fastForward)
        environment.insert(QString::fromLatin1(kStepFastForward), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SubsurfaceRepoStep.*")});
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<no end>");
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (qEnvironmentVariableIsSet("KB_PRINT_GIT_FAILURES"))
        std::fprintf(stderr, "%s", qPrintable(errors.right(2000)));
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("ending at ")) || line == QStringLiteral("finished"))
            return process.exitStatus() == QProcess::CrashExit ? line : line + QStringLiteral(" (and lived)");
    }
    return QStringLiteral("<no answer> ") + errors.right(2000);
}

/// Removes the locks a crash left, as the orchestrator does before each
/// sync: at once where the process table shows nobody holds them; where it
/// cannot tell, they stay as young locks and the first sync ten minutes on
/// removes them (the test dates them back by that much).
void removeLeftLocks(const SubsurfaceRepo& repo)
{
    try {
        repo.removeStaleLocks();
        return;
    } catch (const GitException& error) {
        if (processTableCanTell(QStringLiteral("/proc"))) {
            ADD_FAILURE() << "a lock of a process that ended was kept: " << error.what();
            return;
        }
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("the clone is in use: "))) << error.what();
    }
    QDirIterator locks(repo.localDir() + QStringLiteral("/.git"), {QStringLiteral("*.lock")},
                       QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const time_t past = ::time(nullptr) - 11 * 60;
    const timespec times[2] = {{past, 0}, {past, 0}};
    while (locks.hasNext())
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(locks.next()).constData(), times, 0), 0);
    EXPECT_NO_THROW(repo.removeStaleLocks());
}

} // namespace

class SubsurfaceRepoCrashTest : public SubsurfaceRepoFixture {
protected:
    /// Ends a sync's steps in another process at each of `cases`, then
    /// checks that the next sync completes and loses nothing.
    void endAtEach(const std::vector<EndPoint>& cases);
    /// Fills a small disk under the clone to `kib` KiB free before the
    /// sync or after its pull, then checks what the sync reports and leaves,
    /// and that the sync after space is freed completes.
    void fillTheDiskDuringASync(bool afterPull, int kib);
};

// A sync ended at every point where it writes the clone (the pull's reset
// and the import's fast-forward mid-checkout, a write, the stage, the
// commit, the push): the next sync completes, with Subsurface's files and
// ours all in the repository, our commit on the remote once and nothing
// left over. One test a point, in a suite for each step, run side by side:
// each point costs a sync in another process and two here.
class SubsurfaceRepoEndTest : public SubsurfaceRepoCrashTest, public ::testing::WithParamInterface<EndPoint> { };

TEST_P(SubsurfaceRepoEndTest, TheNextSyncCompletesLosesNothingAndPushesOnce)
{
    endAtEach({GetParam()});
}

namespace {

std::string endPointName(const ::testing::TestParamInfo<EndPoint>& info)
{
    return nameOf(info.param);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Pull, SubsurfaceRepoEndTest,
                         ::testing::Values(EndPoint{"fetched", 1}, EndPoint{"checkout noted", 1},
                                           EndPoint{"checkout file", 1}, EndPoint{"checkout file", 75},
                                           EndPoint{"checkout file", 1, true}, EndPoint{"checked out", 1}),
                         endPointName);

INSTANTIATE_TEST_SUITE_P(Write, SubsurfaceRepoEndTest,
                         ::testing::Values(EndPoint{"write noted", 2}, EndPoint{"write unfinished", 2},
                                           EndPoint{"written", 3}, EndPoint{"staged", 1},
                                           EndPoint{"commit tree written", 1}, EndPoint{"committed", 1}),
                         endPointName);

// libgit2 ended while it holds its own lock on the index: as the pull's
// reset or the import's fast-forward checks out, as the stage writes the
// index, and as the commit keeps the index's tree cache. The lock is a dead
// process's, a leftover like any other.
INSTANTIATE_TEST_SUITE_P(IndexLock, SubsurfaceRepoEndTest,
                         ::testing::Values(EndPoint{"checkout noted", 1, false, true},
                                           EndPoint{"checkout noted", 1, true, true},
                                           EndPoint{"written", 3, false, true},
                                           EndPoint{"commit tree written", 1, false, true}),
                         endPointName);

// A push ended as it builds its pack, as the pack goes out, and once the
// remote's branch has moved but the remote-tracking branch here not yet;
// with and without Subsurface committing again before the next sync.
INSTANTIATE_TEST_SUITE_P(Push, SubsurfaceRepoEndTest,
                         ::testing::Values(EndPoint{"push packing", 1}, EndPoint{"push sending", 1},
                                           EndPoint{"push accepted", 1},
                                           EndPoint{"push sending", 1, false, false, true},
                                           EndPoint{"push accepted", 1, false, false, true}),
                         endPointName);

void SubsurfaceRepoCrashTest::endAtEach(const std::vector<EndPoint>& cases)
{
    const QString workRoot = QString::fromStdString(temp.path().string()) + QStringLiteral("/work");
    const QString laterSite = QStringLiteral("01-Divesites/Site-20000000");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.times) + (c.fastForward ? " (fast-forward)" : "") +
                     (c.whileIndexLocked ? " (index.lock held)" : "") +
                     (c.subsurfaceMovesAgain ? " (Subsurface commits again)" : ""));
        const QString name = QStringLiteral("ended-%1-%2").arg(QString::fromStdString(nameOf(c))).arg(++index);
        seedSmallRemote(name);
        SubsurfaceRepo repo = repoFor(name);
        runTask(repo.ensureCloned());
        syncSteps(repo);
        subsurfaceMovesOn(*s_server, name, workRoot);
        const QString remoteBefore = s_server->remoteHead(name);

        EXPECT_EQ(syncEndedAt(repo.localDir(), repo.remoteUrl(), s_server->certificate(), c),
                  QStringLiteral("ending at ") + QString::fromUtf8(c.point) +
                      (c.whileIndexLocked ? QStringLiteral(" with index.lock held") : QString()));
        const auto inClone = [&](const QStringList& arguments) { return s_server->git(arguments, repo.localDir()); };
        if (c.whileIndexLocked) {
            EXPECT_TRUE(QFileInfo::exists(repo.localDir() + QStringLiteral("/.git/index.lock")));
        }
        if (std::strcmp(c.point, "push accepted") == 0) {
            // The point is the one named: the remote took the commit, the
            // clone's record of the remote does not know it yet.
            EXPECT_EQ(s_server->remoteHead(name), inClone({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
            EXPECT_EQ(inClone({QStringLiteral("rev-parse"), QStringLiteral("refs/remotes/origin/master")}), remoteBefore);
        }
        if (c.subsurfaceMovesAgain)
            s_server->commitElsewhere(name, {{laterSite, QStringLiteral("name \"Later\"\n")}});
        const QString remoteBeforeNext = s_server->remoteHead(name);
        // What a crash leaves: locks nobody holds (the orchestrator removes
        // them before each sync).
        removeLeftLocks(repo);
        try {
            syncSteps(repo);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the next sync stopped: " << error.what();
            continue;
        }
        EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
        EXPECT_EQ(inClone({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")}), QString());
        // Subsurface's commits are under ours, whole, and the sync's commit
        // reached the remote once.
        for (const QString& theirs : {remoteBefore, remoteBeforeNext}) {
            EXPECT_EQ(inClone({QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), theirs, QStringLiteral("HEAD")}),
                      QString());
        }
        EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-list"),
                                 QStringLiteral("--count"), QStringLiteral("--author=") + kNoReply,
                                 remoteBefore + QStringLiteral("..master")}),
                  QStringLiteral("1"));
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/01-Divesites/Site-10000095")),
                  QStringLiteral("name \"Site 149\"\ngps 12.000149 34.5\n"));
        EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/2023/01/01-Sun-09=00=00/Dive-7")),
                  QStringLiteral("duration 30:00 min\nrating 5\n"));
        EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/gone.txt")));
        if (c.subsurfaceMovesAgain) {
            EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + laterSite), QStringLiteral("name \"Later\"\n"));
        }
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
TEST_F(SubsurfaceRepoCrashTest, AnIndexLockMadeAgainAndAgainWhileTheResetRunsBlocksNoLaterSync)
{
    const QString name = QStringLiteral("index-lock-loop");
    seedSmallRemote(name);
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
TEST_F(SubsurfaceRepoCrashTest, AClonePreviousReleaseLeftMidSyncSyncsToday)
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
        s_server->git({QStringLiteral("config"), QStringLiteral("--unset"), QStringLiteral("keelbright.journal")},
                      repo.localDir());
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
TEST_F(SubsurfaceRepoCrashTest, TheJournalIsReadOnlyAsAFileOfBoundedSize)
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
         QStringLiteral("is a named pipe, not a file; replace it with an empty file of that name, then sync again")},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(journal)); },
         QStringLiteral("is a folder, not a file; replace it with an empty file of that name, then sync again")},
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
    // Replaced as the text says: the sync goes on.
    if (QFileInfo(journal).isDir())
        QDir().rmdir(journal);
    QFile::remove(journal);
    QFile(journal).open(QIODevice::WriteOnly);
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
// Before the pull: the disk fills before the sync, its pull's fetch and
// checkout meet it. After the pull: the writes, the stage and the commit
// meet it. One test a case: each is a sync and a half.
class SubsurfaceRepoFullDiskTest : public SubsurfaceRepoCrashTest,
                                   public ::testing::WithParamInterface<std::tuple<bool, int>> { };

TEST_P(SubsurfaceRepoFullDiskTest, IsReportedAndTheSyncAfterSpaceIsFreedCompletes)
{
    fillTheDiskDuringASync(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

namespace {

std::string fullDiskName(const ::testing::TestParamInfo<std::tuple<bool, int>>& info)
{
    return (std::get<0>(info.param) ? "after_the_pull_" : "before_the_pull_") + std::to_string(std::get<1>(info.param)) +
        "_KiB_free";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Sizes, SubsurfaceRepoFullDiskTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 4, 16, 32, 48, 64)), fullDiskName);

void SubsurfaceRepoCrashTest::fillTheDiskDuringASync(bool afterPull, int kibLeft)
{
    for (const int kib : {kibLeft}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB free" + (afterPull ? " after the pull" : ""));
        const QString name = QStringLiteral("full-disk-%1-%2").arg(kib).arg(afterPull);
        const QString folder = QString::fromStdString(temp.path().string()) + QStringLiteral("/disk-%1-%2").arg(kib).arg(afterPull);
        SmallDisk disk(folder, "8m");
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error().toStdString()
                         << "); the full-disk test needs the right to mount";
        seedSmallRemote(name);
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
