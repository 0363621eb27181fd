// Planned files land inside the clone and nowhere else.
#include "sync/subsurface_git/repo/clone_file_writer.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kb::subsurface;

namespace {

// An unreadable or absent file gives "<missing>", so a comparison can tell it from an empty one.
QString text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

class CloneFileWriterTest : public ::testing::Test {
protected:
    // Both folders are siblings under the temporary one, so "../outside/x" taken from the clone
    // points into a folder that really exists.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(clone));
        ASSERT_TRUE(QDir().mkpath(outside));
    }
    // Declared before the two paths: members are initialised in this order, and both initialisers
    // call temp.path().
    kb::test::TempDir temp;
    QString clone = QString::fromStdString(temp.path().string()) + QStringLiteral("/clone");
    QString outside = QString::fromStdString(temp.path().string()) + QStringLiteral("/outside");
};

TEST_F(CloneFileWriterTest, WritesNestedFilesAndReplacesTheirWholeContent)
{
    writeCloneFile(clone, QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "first version, long\n");
    // Shorter on purpose: 7 bytes over 20, so a write that did not drop the old content would
    // leave a 13-byte tail.
    writeCloneFile(clone, QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "second\n");
    EXPECT_EQ(text(clone + QStringLiteral("/2024/03/15-Fri-10=30=00/Dive-1")), QStringLiteral("second\n"));
}

TEST_F(CloneFileWriterTest, RefusesPathsThatLeaveTheCloneOrEnterGit)
{
    // "a/../../outside/x" climbs out only after entering "a", and ".GIT" is the same folder as
    // ".git" where the file system ignores case.
    const QString paths[] = {
        QString(), QStringLiteral("/etc/x"), QStringLiteral("../outside/x"), QStringLiteral("a/../../outside/x"),
        QStringLiteral("a//b"), QStringLiteral("./a"), QStringLiteral("a\\b"), QStringLiteral(".git/config"),
        QStringLiteral("sub/.GIT/hooks/pre-commit"), QStringLiteral("a\nb"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(writeCloneFile(clone, path, "x"), CloneWriteException);
    }
    EXPECT_TRUE(QDir(outside).isEmpty());
    // Hidden entries count here, so a ".git" made before the refusal fails the test, as would a
    // leftover "a" or "sub".
    EXPECT_TRUE(QDir(clone).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(CloneFileWriterTest, NeverFollowsASymbolicLinkOutOfTheClone)
{
    // A remote can commit symbolic links; the checkout makes them real.
    ASSERT_TRUE(QFile::link(outside, clone + QStringLiteral("/2024")));
    QFile target(outside + QStringLiteral("/victim"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept\n");
    target.close();
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim"), clone + QStringLiteral("/Dive-link")));

    // Here the link is a parent folder of the file; in the next call it is the file itself.
    EXPECT_THROW(writeCloneFile(clone, QStringLiteral("2024/03/Dive-1"), "x"), CloneWriteException);
    EXPECT_THROW(writeCloneFile(clone, QStringLiteral("Dive-link"), "x"), CloneWriteException);
    EXPECT_EQ(text(outside + QStringLiteral("/victim")), QStringLiteral("kept\n"));
    // A refusal that came only after the parent folders were made would leave "03" behind the
    // link.
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/03")));
}

} // namespace
