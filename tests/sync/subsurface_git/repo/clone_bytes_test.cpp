// What the clone's byte-exact settings write inside ".git" is written as
// safely as the journal: never through a link, never waiting on a pipe, and
// a setting given several values is left with the one the clone needs.
#include "sync/subsurface_git/repo/clone_bytes.h"
#include "sync/subsurface_git/repo/git_handles.h"

#include "support/temp_dir.h"
#include "local_git.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace clone_bytes_test {

using kb::test::localGit;

struct Library {
    Library() { git_libgit2_init(); }
    ~Library() { git_libgit2_shutdown(); }
};

/// keepCloneBytesExact on a fresh handle of `dir`, on a thread of its own
/// as the clone's workers run it (the library keeps a thread's error text
/// until the thread ends); its error text, or "<done>".
QString keepExact(const QString& dir)
{
    QString said;
    std::thread worker([&] {
        const Library library;
        git_repository* raw = nullptr;
        if (git_repository_open(&raw, QFile::encodeName(dir).constData()) < 0) {
            said = QStringLiteral("<cannot open>");
            return;
        }
        const kb::subsurface::RepoPtr repo(raw);
        if (kb::subsurface::keepCloneBytesExact(repo.get()) == 0) {
            said = QStringLiteral("<done>");
            return;
        }
        const git_error* error = git_error_last();
        said = QString::fromUtf8(error && error->message ? error->message : "<no text>");
    });
    worker.join();
    return said;
}

class CloneBytesTest : public ::testing::Test {
protected:
    [[nodiscard]] QString root() const { return QString::fromStdString(temp.path().string()); }

    QString repository(const QString& name)
    {
        const QString dir = root() + QLatin1Char('/') + name;
        localGit(root(), {QStringLiteral("init"), QStringLiteral("-q"), dir});
        QFile file(dir + QStringLiteral("/00-Subsurface"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("version 3\r\n");
        file.close();
        localGit(dir, {QStringLiteral("add"), QStringLiteral("-A")});
        localGit(dir, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")});
        return dir;
    }

    kb::test::TempDir temp;
};

TEST_F(CloneBytesTest, TheAttributesFileIsReplacedOnlyAsAFileInAFolderOfTheClone)
{
    const QString outside = root() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString victim = outside + QStringLiteral("/attributes");
    const struct {
        const char* name;
        std::function<void(const QString& info)> make;
        QString named; ///< relative to the clone
        QString said;
    } cases[] = {
        {"the file a link outside the clone",
         [&](const QString& info) {
             QFile file(victim);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("mine\n");
             file.close();
             ASSERT_TRUE(QFile::link(victim, info + QStringLiteral("/attributes")));
         },
         QStringLiteral(".git/info/attributes"), QStringLiteral("is a symbolic link, not a file; remove it")},
        {"the file a named pipe",
         [&](const QString& info) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(info + QStringLiteral("/attributes")).constData(), 0644), 0);
         },
         QStringLiteral(".git/info/attributes"), QStringLiteral("is a named pipe, not a file; remove it")},
        {"the folder a link outside the clone",
         [&](const QString& info) {
             ASSERT_TRUE(QDir(info).removeRecursively());
             ASSERT_TRUE(QFile::link(outside, info));
         },
         QStringLiteral(".git/info"), QStringLiteral("is a symbolic link, not a folder; remove it")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clone = repository(QStringLiteral("clone-%1").arg(++index));
        const QString info = clone + QStringLiteral("/.git/info");
        QDir().mkpath(info);
        QFile::remove(victim);
        c.make(info);
        const auto started = std::chrono::steady_clock::now();
        const QString said = keepExact(clone);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "nothing waits";
        EXPECT_TRUE(said.startsWith(clone + QLatin1Char('/') + c.named + QLatin1Char(' ')) && said.contains(c.said))
            << said.toStdString();
        // Nothing written outside: the linked file as it was, the linked
        // folder without a file of ours.
        EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QFileInfo::exists(victim) ? QStringList{QStringLiteral("attributes")} : QStringList{});
        if (QFileInfo::exists(victim)) {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("mine\n"));
        }
        // Done as the text says: the clone gets its own file.
        QFile::remove(info + QStringLiteral("/attributes"));
        if (QFileInfo(info).isSymLink())
            QFile::remove(info);
        EXPECT_EQ(keepExact(clone), QStringLiteral("<done>"));
        QFile written(info + QStringLiteral("/attributes"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), kb::subsurface::exactBytesAttributes().toUtf8());
    }
}

// core.autocrlf given twice, as a user's own `git config --add` leaves it:
// every value goes, the one the clone needs stays.
TEST_F(CloneBytesTest, ASettingGivenSeveralValuesIsLeftWithTheOneTheCloneNeeds)
{
    const QString clone = repository(QStringLiteral("multivar"));
    localGit(
        clone,
        {QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("core.autocrlf"), QStringLiteral("true")});
    localGit(
        clone,
        {QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("core.autocrlf"), QStringLiteral("input")});
    localGit(clone,
             {QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("core.eol"), QStringLiteral("crlf")});
    localGit(clone,
             {QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("core.eol"), QStringLiteral("crlf")});
    EXPECT_EQ(keepExact(clone), QStringLiteral("<done>"));
    EXPECT_EQ(localGit(clone,
                       {QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--get-all"),
                        QStringLiteral("core.autocrlf")}),
              QStringLiteral("false"));
    EXPECT_EQ(localGit(clone,
                       {QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--get-all"),
                        QStringLiteral("core.eol")}),
              QStringLiteral("lf"));
    EXPECT_EQ(localGit(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_EQ(keepExact(clone), QStringLiteral("<done>")) << "and again, with nothing to do";
}

} // namespace clone_bytes_test
