// The one-instance lock between real processes: this test program starts
// itself again as the other instance (KB_INSTANCE_LOCK_HOLDER names the
// folder), which reports what it got and holds the lock until its input ends.
#include "platform/instance/instance_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kb::platform {
namespace {

constexpr const char* kInstanceHolderVariable = "KB_INSTANCE_LOCK_HOLDER";

// The other instance, run only as the process the tests below start (with a
// test filter and KB_INSTANCE_LOCK_HOLDER); skipped in a normal run.
TEST(InstanceLockOtherInstance, TakesTheLockAndHoldsItUntilItsInputEnds)
{
    const QByteArray folder = qgetenv(kInstanceHolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the InstanceLock tests";
    {
        InstanceLock lock(QString::fromLocal8Bit(folder));
        const InstanceLock::Outcome outcome = lock.tryTake();
        const char* word = outcome == InstanceLock::Outcome::taken           ? "taken\n"
                           : outcome == InstanceLock::Outcome::heldByAnother ? "held\n"
                                                                             : "failed\n";
        std::fputs(word, stdout);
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
    explicit InstanceHolderProcess(const QString& folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInstanceHolderVariable), folder);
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
    /// The first line the other instance wrote: "taken", "held" or "failed".
    QString answer()
    {
        // The test framework's own lines come first.
        for (;;) {
            while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
            }
            if (!m_process.canReadLine())
                return QStringLiteral("<no answer>");
            const QString line = QString::fromLatin1(m_process.readLine()).trimmed();
            if (line == QStringLiteral("taken") || line == QStringLiteral("held") || line == QStringLiteral("failed"))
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

} // namespace
} // namespace kb::platform
