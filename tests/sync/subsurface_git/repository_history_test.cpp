#include "sync/subsurface_git/repository_history.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kb::subsurface {
namespace {

/// Runs git in `dir` with a fixed author, returning its trimmed output.
QString git(const QString& dir, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("git"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Diver"), QStringLiteral("-c"),
                              QStringLiteral("user.email=diver@example.com")} +
                      arguments);
    EXPECT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void commit(const QString& dir, int n)
{
    git(dir, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
              QStringLiteral("c%1").arg(n)});
}

// The first commit is found from the clone's newest one; a long history is
// walked once and a later call stops where the last walk began, and a
// history made afresh is walked whole whatever was kept.
TEST(RepositoryHistory, TheIdentityIsTheFirstCommitAndALongHistoryIsWalkedOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clone = dir.path();
    git(clone, {QStringLiteral("init"), QStringLiteral("-q")});
    EXPECT_EQ(repositoryIdentity(clone), std::nullopt) << "no commit yet";
    for (int i = 0; i < 40; ++i)
        commit(clone, i);
    const QString root = git(clone, {QStringLiteral("rev-list"), QStringLiteral("--max-parents=0"), QStringLiteral("HEAD")});
    EXPECT_EQ(repositoryIdentity(clone), "git-root:" + root.toStdString());
    EXPECT_EQ(git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit")}), root);

    // What was kept is used: another first commit of this clone, kept for
    // the commit the walk began at, is what a later walk through that
    // commit finds.
    const QString made = git(clone, {QStringLiteral("commit-tree"), QStringLiteral("-m"), QStringLiteral("other"),
                                     QStringLiteral("HEAD^{tree}")});
    git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit"), made});
    commit(clone, 40);
    EXPECT_EQ(repositoryIdentity(clone), "git-root:" + made.toStdString());

    // A kept value that is no first commit of this clone is walked again and
    // written anew: another repository's first commit, a later commit here,
    // text that names no commit.
    const QString seenFrom = git(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    for (const QString& forged : {QStringLiteral("9b2f0c7e6a1d4b3c8e5f7a9b0c1d2e3f4a5b6c7d"),
                                  git(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD~25")}),
                                  QString(40, QLatin1Char('a'))}) {
        SCOPED_TRACE(forged.toStdString());
        git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit"), forged});
        git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommitfrom"), seenFrom});
        EXPECT_EQ(repositoryIdentity(clone), "git-root:" + root.toStdString());
        EXPECT_EQ(git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit")}), root);
    }

    // A history made afresh never reaches the kept commit.
    git(clone, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--orphan"), QStringLiteral("afresh")});
    commit(clone, 100);
    commit(clone, 101);
    const QString newRoot =
        git(clone, {QStringLiteral("rev-list"), QStringLiteral("--max-parents=0"), QStringLiteral("HEAD")});
    ASSERT_NE(newRoot, root);
    EXPECT_EQ(repositoryIdentity(clone), "git-root:" + newRoot.toStdString());
    EXPECT_EQ(repositoryIdentity(clone), "git-root:" + newRoot.toStdString());
}

} // namespace
} // namespace kb::subsurface
