// The one-instance lock between real processes: this test program starts
// itself again as the other instance (KB_INSTANCE_LOCK_HOLDER names the
// folder), which reports what it got and holds the lock until its input ends.
// Tests run as root, whom no permission bit stops: the unwritable folder is
// made real by starting that other instance as the unprivileged user
// "nobody" over a folder root owns and keeps read-only.
#include "platform/instance/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kb::platform {
namespace {

constexpr const char* kInstanceHolderVariable = "KB_INSTANCE_LOCK_HOLDER";
/// When set, the other instance says "ready" and waits for this file before
/// it tries, so that two of them try at the same moment.
constexpr const char* kGoVariable = "KB_INSTANCE_LOCK_GO";
constexpr uid_t kNobody = 65534;

// The other instance, run only as the process the tests below start (with a
// test filter and KB_INSTANCE_LOCK_HOLDER); skipped in a normal run.
TEST(InstanceLockOtherInstance, TakesTheLockAndHoldsItUntilItsInputEnds)
{
    const QByteArray folder = qgetenv(kInstanceHolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the InstanceLock tests";
    {
        if (const QByteArray go = qgetenv(kGoVariable); !go.isEmpty()) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
            while (!QFile::exists(QString::fromLocal8Bit(go)))
                QThread::usleep(200);
        }
        InstanceLock lock(QString::fromLocal8Bit(folder));
        const InstanceLock::Outcome outcome = lock.tryTake();
        const char* word = outcome == InstanceLock::Outcome::taken           ? "taken"
                           : outcome == InstanceLock::Outcome::heldByAnother ? "held"
                                                                             : "failed";
        std::printf("%s %s\n", word, lock.errorText().toLocal8Bit().constData());
        std::fflush(stdout);
        if (outcome == InstanceLock::Outcome::taken) {
            char byte = 0;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
        }
    } // released here, as an instance that quits releases it
    std::exit(0);
}

class InstanceHolderProcess {
public:
    explicit InstanceHolderProcess(const QString& folder, bool asNobody = false, const QString& go = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInstanceHolderVariable), folder);
        if (!go.isEmpty())
            environment.insert(QString::fromLatin1(kGoVariable), go);
        if (asNobody) {
            // The leak checker's report needs nothing of this user's. These
            // options replace the run's, so they keep its guard against the
            // sanitizer runtime's __tls_get_addr fault (see test.sh).
            environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:intercept_tls_get_addr=0"));
            m_process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(3);
            });
        }
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=InstanceLockOtherInstance.*")});
    }
    ~InstanceHolderProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    /// The first answer the other instance wrote: "taken", "held" or
    /// "failed" (or "ready" when it waits for the go file).
    QString answer() { return answerLine().section(QLatin1Char(' '), 0, 0); }
    /// The answer with the lock's error text after it.
    QString answerLine()
    {
        // The test framework's own lines come first.
        for (;;) {
            while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
            }
            if (!m_process.canReadLine())
                return QStringLiteral("<no answer>");
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            for (const char* word : {"taken", "held", "failed", "ready"})
                if (line == QLatin1String(word) || line.startsWith(QLatin1String(word) + QLatin1Char(' ')))
                    return line;
        }
    }
    /// Ends it the way it would end itself.
    bool finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    /// Ends it the way a crash would, leaving its lock file behind.
    void crash()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

TEST(InstanceLock, ASecondProcessOnTheSameFolderIsRefusedUntilTheFirstEnds)
{
    test::TempDir dir;
    const QString folder = QString::fromStdString((dir.path() / "Quillmarsh" / "Keelbright").string());
    {
        InstanceHolderProcess first(folder);
        ASSERT_EQ(first.answer(), QStringLiteral("taken"));
        InstanceLock second(folder);
        EXPECT_EQ(second.tryTake(), InstanceLock::Outcome::heldByAnother);
        EXPECT_EQ(second.errorText(), QStringLiteral("Keelbright is already running"));
        EXPECT_FALSE(second.isHeld());
        ASSERT_TRUE(first.finish());
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/keelbright.lock")));
        EXPECT_EQ(second.tryTake(), InstanceLock::Outcome::taken);
        EXPECT_TRUE(second.isHeld());

        // Now this process holds it: another start is refused.
        InstanceHolderProcess third(folder);
        EXPECT_EQ(third.answer(), QStringLiteral("held"));
    }
    // Released with the object: the next process takes it.
    InstanceHolderProcess fourth(folder);
    EXPECT_EQ(fourth.answer(), QStringLiteral("taken"));
}

TEST(InstanceLock, ALockLeftByAProcessThatDiedIsTakenOver)
{
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    InstanceHolderProcess crashed(folder);
    ASSERT_EQ(crashed.answer(), QStringLiteral("taken"));
    crashed.crash();
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/keelbright.lock"))) << "the crash left its lock";
    InstanceLock next(folder);
    EXPECT_EQ(next.tryTake(), InstanceLock::Outcome::taken);
}

TEST(InstanceLock, AFolderThatCannotBeMadeFailsWithoutClaimingAnotherInstance)
{
    test::TempDir dir;
    QFile blocker(QString::fromStdString((dir.path() / "file").string()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    InstanceLock lock(blocker.fileName() + QStringLiteral("/Keelbright"));
    EXPECT_EQ(lock.tryTake(), InstanceLock::Outcome::failed);
    EXPECT_FALSE(lock.errorText().isEmpty());
    EXPECT_NE(lock.errorText(), QStringLiteral("Keelbright is already running"));
}

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Each case leaves something at the lock's path (or makes the folder
// unwritable) and says how a start must end: it starts, or it names the true
// cause. Only a lock a live process holds may say "already running".
TEST(InstanceLock, EveryLeftoverEitherGivesWayOrNamesItsTrueCause)
{
    // A pid that is surely running here: a lock that names it is not stale
    // by its text, only by what the operating system says.
    const std::string livePid = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> leave;
        bool asNobody;
        InstanceLock::Outcome expected;
        /// What must still be there afterwards (empty: nothing to check).
        std::function<void(const fs::path& folder)> check;
        /// Tried by another process, whose answer is awaited with a guard:
        /// a start that hangs on what it finds fails the case instead of
        /// hanging the test.
        bool inOtherProcess = false;
    };
    const auto lockOf = [](const fs::path& folder) { return folder / "keelbright.lock"; };
    const std::vector<Case> cases{
        {"an empty lock file (a crash between creating and writing it)",
         [&](const fs::path& f) { writeFile(lockOf(f), ""); }, false, InstanceLock::Outcome::taken, {}},
        {"a garbled lock file", [&](const fs::path& f) { writeFile(lockOf(f), "\x01\xff not a lock\n\n"); }, false,
         InstanceLock::Outcome::taken, {}},
        {"a lock written under another machine id (the folder restored onto another computer)",
         [&](const fs::path& f) {
             writeFile(lockOf(f), livePid + "\nkeelbright\n" + QSysInfo::machineHostName().toStdString() +
                                      "\nffffffffffffffffffffffffffffffff\nsome-boot-id\n");
         },
         false, InstanceLock::Outcome::taken, {}},
        {"a lock written on another host",
         [&](const fs::path& f) { writeFile(lockOf(f), livePid + "\nkeelbright\nanother-host.example\n"); }, false,
         InstanceLock::Outcome::taken, {}},
        {"a folder named like the lock, with something in it",
         [&](const fs::path& f) {
             fs::create_directories(lockOf(f));
             writeFile(lockOf(f) / "kept.txt", "mine");
         },
         false, InstanceLock::Outcome::taken,
         [&](const fs::path& f) {
             // Moved aside, not deleted: nothing the diver put there is lost.
             bool kept = false;
             for (const auto& entry : fs::directory_iterator(f))
                 kept = kept || fs::exists(entry.path() / "kept.txt");
             EXPECT_TRUE(kept);
         }},
        {"a dangling link named like the lock",
         [&](const fs::path& f) { fs::create_symlink(f / "gone" / "keelbright.lock", lockOf(f)); }, false,
         InstanceLock::Outcome::taken, {}},
        {"a link to a file of the diver's",
         [&](const fs::path& f) {
             writeFile(f / "notes.txt", "mine");
             fs::create_symlink(f / "notes.txt", lockOf(f));
         },
         false, InstanceLock::Outcome::taken,
         [](const fs::path& f) { EXPECT_TRUE(fs::exists(f / "notes.txt")); }},
        // Nothing at the lock's name is opened before it is judged: a pipe
        // would block the start for good, a device would feed it for ever.
        {"a named pipe", [&](const fs::path& f) { ASSERT_EQ(::mkfifo(lockOf(f).c_str(), 0600), 0); }, false,
         InstanceLock::Outcome::taken, {}, true},
        {"a link to /dev/zero", [&](const fs::path& f) { fs::create_symlink("/dev/zero", lockOf(f)); }, false,
         InstanceLock::Outcome::taken, [](const fs::path&) { EXPECT_TRUE(fs::exists("/dev/zero")); }, true},
        {"a socket",
         [&](const fs::path& f) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(lockOf(f).string().size(), sizeof(address.sun_path));
             std::strcpy(address.sun_path, lockOf(f).c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
             ::close(fd);
         },
         false, InstanceLock::Outcome::taken, {}, true},
        {"a read-only folder another user owns", [](const fs::path& f) { fs::permissions(f, fs::perms(0555)); }, true,
         InstanceLock::Outcome::failed, {}},
        {"a read-only folder with a leftover lock in it",
         [&](const fs::path& f) {
             writeFile(lockOf(f), "");
             fs::permissions(f, fs::perms(0555));
         },
         true, InstanceLock::Outcome::failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The other user must reach the folder to find it read-only.
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path folder = dir.path() / "Keelbright";
        fs::create_directories(folder);
        c.leave(folder);
        const QString qFolder = QString::fromStdString(folder.string());
        InstanceLock::Outcome outcome{};
        QString text;
        if (c.inOtherProcess || (c.asNobody && ::geteuid() == 0)) {
            InstanceHolderProcess other(qFolder, c.asNobody);
            const QString line = other.answerLine();
            outcome = line.startsWith(QStringLiteral("taken")) ? InstanceLock::Outcome::taken
                : line.startsWith(QStringLiteral("held"))      ? InstanceLock::Outcome::heldByAnother
                                                               : InstanceLock::Outcome::failed;
            text = line.section(QLatin1Char(' '), 1);
            ASSERT_NE(line, QStringLiteral("<no answer>"));
            if (outcome == InstanceLock::Outcome::taken) {
                // A real lock now: this process is refused.
                InstanceLock here(qFolder);
                EXPECT_EQ(here.tryTake(), InstanceLock::Outcome::heldByAnother);
            }
        } else {
            InstanceLock lock(qFolder);
            outcome = lock.tryTake();
            text = lock.errorText();
            if (outcome == InstanceLock::Outcome::taken) {
                EXPECT_TRUE(lock.isHeld());
                // A real lock now: another process is refused.
                InstanceHolderProcess next(qFolder);
                EXPECT_EQ(next.answer(), QStringLiteral("held"));
            }
        }
        EXPECT_EQ(outcome, c.expected) << text.toStdString();
        if (c.expected == InstanceLock::Outcome::failed) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("The data folder ") + qFolder + QStringLiteral(" cannot be written: ")))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("already running")));
        }
        if (c.check)
            c.check(folder);
        fs::permissions(folder, fs::perms(0755));
    }
}

// While another start holds the folder's guard nothing at the lock's name
// may be cleared (it could be that start's lock in the making): a pipe there
// ends this start naming it, without waiting on the pipe.
TEST(InstanceLock, APipeAtTheLocksNameThatCannotBeClearedSafelyIsNamed)
{
    test::TempDir dir;
    const fs::path lock = dir.path() / "keelbright.lock";
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    const int guard = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(guard, 0);
    ASSERT_EQ(::flock(guard, LOCK_EX), 0);
    InstanceHolderProcess other(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(other.answerLine(), QStringLiteral("failed The lock file ") + QString::fromStdString(lock.string()) +
                                      QStringLiteral(" is a named pipe, not a lock file, and could not be cleared "
                                                     "safely; remove it and start again"));
    ::close(guard);
    struct stat still {};
    ASSERT_EQ(::lstat(lock.c_str(), &still), 0);
    EXPECT_TRUE(S_ISFIFO(still.st_mode));
}

TEST(InstanceLock, ALiveInstanceIsNeverTakenOverWhateverItsFileSays)
{
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    InstanceHolderProcess running(folder);
    ASSERT_EQ(running.answer(), QStringLiteral("taken"));
    // Its file garbled under it changes nothing: the process still holds it.
    QFile file(folder + QStringLiteral("/keelbright.lock"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("garbage");
    file.close();
    InstanceLock second(folder);
    EXPECT_EQ(second.tryTake(), InstanceLock::Outcome::heldByAnother);
    EXPECT_EQ(second.errorText(), QStringLiteral("Keelbright is already running"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/keelbright.lock")));
}

TEST(InstanceLock, OfTwoStartsAtTheSameMomentExactlyOneRuns)
{
    // Over a stale lock each time, where both starts judge and take over.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        test::TempDir dir;
        const fs::path folder = dir.path() / "Keelbright";
        fs::create_directories(folder);
        if (round % 2 == 0)
            writeFile(folder / "keelbright.lock", "");
        else
            fs::create_directories(folder / "keelbright.lock");
        const QString go = QString::fromStdString((dir.path() / "go").string());
        const QString qFolder = QString::fromStdString(folder.string());
        InstanceHolderProcess first(qFolder, false, go);
        InstanceHolderProcess second(qFolder, false, go);
        ASSERT_EQ(first.answer(), QStringLiteral("ready"));
        ASSERT_EQ(second.answer(), QStringLiteral("ready"));
        writeFile(dir.path() / "go", "");
        const QStringList answers{first.answer(), second.answer()};
        EXPECT_EQ(answers.count(QStringLiteral("taken")), 1) << answers.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(answers.count(QStringLiteral("held")), 1) << answers.join(QLatin1Char(',')).toStdString();
    }
}

} // namespace
} // namespace kb::platform
