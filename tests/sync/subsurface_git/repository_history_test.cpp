#include "sync/subsurface_git/repository_history.h"

#include "sync/subsurface_git/format/repository_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "long_history.h"
#include "repo/local_git.h"

#include <chrono>
#include <set>

namespace kb::subsurface {
namespace {

QString git(const QString& dir, const QStringList& arguments) { return kb::test::localGit(dir, arguments); }

/// Writes `text` to `relative` in `dir`, making its folders.
void put(const QString& dir, const QString& relative, const QByteArray& text)
{
    const QString path = dir + QLatin1Char('/') + relative;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

/// Stages everything in `dir` and commits it as commit `n`.
void commitAll(const QString& dir, int n)
{
    git(dir, {QStringLiteral("add"), QStringLiteral("-A")});
    git(dir,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
         QStringLiteral("c%1").arg(n)});
}

QByteArray siteText(const char* name, const char* gps)
{
    return QByteArray("name \"") + name + "\"\ndescription \"\"\nnotes \"\"\ngps " + gps + "\n";
}

void commit(const QString& dir, int n)
{
    git(dir,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
         QStringLiteral("c%1").arg(n)});
}

// The key an earlier release kept its records by, read only to move them:
// the first commit is found from the clone's newest one; a long history is
// walked once and a later call stops where the last walk began, and a
// history made afresh is walked whole whatever was kept. The first commit
// kept from before stays among the keys the move looks for while the clone
// holds it.
TEST(RepositoryHistory, TheFirstCommitKeyIsFoundOnceAndAKeptOneStaysAKeyToMove)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clone = dir.path();
    git(clone, {QStringLiteral("init"), QStringLiteral("-q")});
    EXPECT_EQ(firstCommitIdentity(clone), std::nullopt) << "no commit yet";
    for (int i = 0; i < 40; ++i)
        commit(clone, i);
    const QString root =
        git(clone, {QStringLiteral("rev-list"), QStringLiteral("--max-parents=0"), QStringLiteral("HEAD")});
    EXPECT_EQ(firstCommitIdentity(clone), "git-root:" + root.toStdString());
    EXPECT_EQ(git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit")}), root);

    // What was kept is used: another first commit of this clone, kept for
    // the commit the walk began at, is what a later walk through that
    // commit finds.
    const QString made = git(
        clone,
        {QStringLiteral("commit-tree"), QStringLiteral("-m"), QStringLiteral("other"), QStringLiteral("HEAD^{tree}")});
    git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit"), made});
    commit(clone, 40);
    EXPECT_EQ(firstCommitIdentity(clone), "git-root:" + made.toStdString());

    // A kept value that is no first commit of this clone is walked again and
    // written anew: another repository's first commit, a later commit here,
    // text that names no commit.
    const QString seenFrom = git(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    for (const QString& forged :
         {QStringLiteral("9b2f0c7e6a1d4b3c8e5f7a9b0c1d2e3f4a5b6c7d"),
          git(clone, {QStringLiteral("rev-parse"), QStringLiteral("HEAD~25")}), QString(40, QLatin1Char('a'))}) {
        SCOPED_TRACE(forged.toStdString());
        git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit"), forged});
        git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommitfrom"), seenFrom});
        EXPECT_EQ(firstCommitIdentity(clone), "git-root:" + root.toStdString());
        EXPECT_EQ(git(clone, {QStringLiteral("config"), QStringLiteral("keelbright.firstcommit")}), root);
    }

    // A history made afresh never reaches the kept commit.
    git(clone,
        {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--orphan"), QStringLiteral("afresh")});
    commit(clone, 100);
    commit(clone, 101);
    const QString newRoot =
        git(clone, {QStringLiteral("rev-list"), QStringLiteral("--max-parents=0"), QStringLiteral("HEAD")});
    ASSERT_NE(newRoot, root);
    EXPECT_EQ(firstCommitIdentities(clone),
              (std::vector<std::string>{"git-root:" + newRoot.toStdString(), "git-root:" + root.toStdString()}));
    EXPECT_EQ(firstCommitIdentity(clone), "git-root:" + newRoot.toStdString());
    EXPECT_EQ(firstCommitIdentities(clone), std::vector<std::string>{"git-root:" + newRoot.toStdString()});
    EXPECT_TRUE(firstCommitIdentities(clone + QStringLiteral("/missing")).empty());
}

// The records' key: the origin's URL as one repository, however it was
// written, and never with its credentials.
TEST(RepositoryHistory, ARemoteUrlIsKeyedWithoutCredentialsCaseDefaultPortOrTrailingGit)
{
    const struct {
        const char* url;
        const char* key;
    } cases[] = {
        {"https://cloud.example.com/git/diver@example.com", "https://cloud.example.com/git/diver@example.com"},
        {"HTTPS://Cloud.Example.COM:443/git/Diver@Example.com.git/", "https://cloud.example.com/git/Diver@Example.com"},
        {"https://diver%40example.com:s3cret@cloud.example.com/git/x", "https://cloud.example.com/git/x"},
        {"https://user:p@ss@cloud.example.com:8443/git/x.git", "https://cloud.example.com:8443/git/x"},
        {"http://host:80/repo/", "http://host/repo"},
        {"http://host:8080/repo", "http://host:8080/repo"},
        {"https://host:80/repo", "https://host:80/repo"},
        {"ssh://git@Host.example:22/srv/repo.git", "ssh://host.example/srv/repo"},
        {"ssh://git@host:2222/srv/repo", "ssh://host:2222/srv/repo"},
        {"https://[::1]:443/git/x", "https://[::1]/git/x"},
        {"https://[::1]:8443/git/x", "https://[::1]:8443/git/x"},
        {"https://host", "https://host"},
        {"git@GitHub.example:Diver/Log.git", "ssh://github.example/~/Diver/Log"},
        {"/srv/git/Log.git/", "/srv/git/Log"},
        {"C:/Repos/Log.git", "C:/Repos/Log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(normalisedRemoteUrl(c.url), c.key);
    }
}

// The identity is the branch and the origin's URL: the same through a
// rewrite of every commit from the first, before any commit, and never
// holding the password the URL carried; none without a branch or an origin.
TEST(RepositoryHistory, TheIdentityIsTheBranchAndTheRemoteWhateverTheHistory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clone = dir.path();
    git(clone, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    EXPECT_EQ(repositoryIdentity(clone), std::nullopt) << "no origin";
    git(clone,
        {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
         QStringLiteral("https://diver:s3cret@Cloud.Example.com:443/git/diver@example.com.git")});
    const std::string key = "remote:master https://cloud.example.com/git/diver@example.com";
    EXPECT_EQ(repositoryIdentity(clone), key) << "before the first commit";
    commit(clone, 1);
    commit(clone, 2);
    EXPECT_EQ(repositoryIdentity(clone), key);
    const std::optional<std::string> oldRoot = firstCommitIdentity(clone);

    // Every commit made again from the first, as a rebase of the root does.
    const QString root = git(clone,
                             {QStringLiteral("commit-tree"), QStringLiteral("-m"), QStringLiteral("c1 again"),
                              QStringLiteral("HEAD~1^{tree}")});
    const QString tip = git(clone,
                            {QStringLiteral("commit-tree"), QStringLiteral("-p"), root, QStringLiteral("-m"),
                             QStringLiteral("c2 again"), QStringLiteral("HEAD^{tree}")});
    git(clone, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), tip});
    EXPECT_NE(firstCommitIdentity(clone), oldRoot);
    EXPECT_EQ(repositoryIdentity(clone), key);
    EXPECT_EQ(repositoryIdentity(clone)->find("s3cret"), std::string::npos);

    git(clone, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("Logbook")});
    EXPECT_EQ(repositoryIdentity(clone), "remote:Logbook https://cloud.example.com/git/diver@example.com");
    git(clone, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    EXPECT_EQ(repositoryIdentity(clone), std::nullopt) << "no branch";
    EXPECT_EQ(repositoryIdentity(clone + QStringLiteral("/missing")), std::nullopt);
}

// Every file a site held in any commit the clone's branch reaches counts
// once, each distinct set of facts once: through commits that leave the sites
// alone, a folder taken away and brought back, and a side branch whose own
// commits hold facts its merge no longer has. Files that do not read, an
// entry that is a folder, and sites no one asked for tell nothing.
TEST(RepositoryHistory, PastSiteFactsHoldEveryVersionOfTheSitesAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clone = dir.path();
    git(clone, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    EXPECT_TRUE(pastSiteFacts(clone, {"aaaa0001"}).empty()) << "no commit yet";
    const QString a = QStringLiteral("01-Divesites/Site-aaaa0001");
    const QString b = QStringLiteral("01-Divesites/Site-bbbb0002");
    put(clone, a, siteText("North", "30.100000 34.100000"));
    put(clone, b, siteText("South", "10.000000 20.000000"));
    put(clone, QStringLiteral("01-Divesites/Site-cccc0003/inside"), siteText("Folder", "1.0 2.0"));
    put(clone, QStringLiteral("01-Divesites/Site-dddd0004"), siteText("Not asked", "1.0 2.0"));
    commitAll(clone, 1);
    put(clone, QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "duration 0:40 min\n");
    commitAll(clone, 2);
    put(clone, a, siteText("North", "30.200000 34.200000"));
    commitAll(clone, 3);

    git(clone, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("side")});
    put(clone, b, siteText("South bay", "10.000000 20.000000"));
    commitAll(clone, 4);
    put(clone, b, siteText("South cove", "10.000000 20.000000"));
    commitAll(clone, 5);
    git(clone, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("master")});
    put(clone, a, "name \"never closed\n");
    commitAll(clone, 6);
    git(clone, {QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-edit"), QStringLiteral("side")});
    git(clone, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("01-Divesites")});
    commitAll(clone, 7);
    put(clone, a, siteText("North", "30.100000 34.100000"));
    put(clone, b, "name \"South\"\ndescription \"reef\"\nnotes \"\"\ngps 10.000000 20.000000\n"); // facts as before
    commitAll(clone, 8);

    const auto past = pastSiteFacts(clone, {"aaaa0001", "bbbb0002", "cccc0003", "eeee0005"});
    EXPECT_EQ(past.size(), 2U);
    EXPECT_THAT(
        past.at("aaaa0001"),
        testing::UnorderedElementsAre(LocalSiteFacts{"North", 30.1, 34.1}, LocalSiteFacts{"North", 30.2, 34.2}));
    EXPECT_THAT(past.at("bbbb0002"),
                testing::UnorderedElementsAre(LocalSiteFacts{"South", 10.0, 20.0},
                                              LocalSiteFacts{"South bay", 10.0, 20.0},
                                              LocalSiteFacts{"South cove", 10.0, 20.0}));
    EXPECT_TRUE(pastSiteFacts(clone, {}).empty());
    EXPECT_TRUE(pastSiteFacts(clone + QStringLiteral("/missing"), {"aaaa0001"}).empty());
}

// An origin URL git cannot read (a raw "/" in its password) keys nothing, so
// no part of the password reaches a record's key; the sync can tell why.
TEST(RepositoryHistory, AnOriginUrlGitCannotReadNamesNoRepository)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clone = dir.path();
    git(clone, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    git(clone,
        {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
         QStringLiteral("https://diver:Zq7sec/retWord@cloud.example.com/git/diver@example.com")});
    EXPECT_EQ(repositoryIdentity(clone), std::nullopt);
    EXPECT_TRUE(originUrlUnreadable(clone));
    git(clone,
        {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
         QStringLiteral("https://diver:Zq7secretWord@cloud.example.com/git/diver%40example.com")});
    EXPECT_EQ(repositoryIdentity(clone), "remote:master https://cloud.example.com/git/diver@example.com");
    EXPECT_FALSE(originUrlUnreadable(clone));
}

// A long history is walked once, each version of the dive's file read once
// and each distinct set of facts kept once, a file larger than the tree
// reader takes passed over unread; the walk ends early, saying it did, at
// its deadline or when told to stop.
TEST(RepositoryHistory, AWalkOfALongHistoryReadsEachVersionOnceAndEndsWhenTold)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clone = dir.path();
    git(clone, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    const QString dive = QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1");
    constexpr int kVersions = 2000;
    constexpr int kDistinct = 500;
    // Each set of facts four times over, in files that differ only where
    // no owned fact is (the duration).
    ASSERT_NO_FATAL_FAILURE(kb::test::writeLongHistory(clone, {}, dive, kVersions, kMaxStorageFileBytes + 1, [](int n) {
        return "duration 0:4" + QByteArray::number(n / kDistinct) + " min\n" + kb::test::versionNotes(n % kDistinct);
    }));
    const std::int64_t start = 1710498600;

    const RepositoryPast past = repositoryPast(clone, {start}, {});
    EXPECT_TRUE(past.complete);
    ASSERT_EQ(past.dives.size(), 1U);
    const std::vector<OwnedDiveFacts>& versions = past.dives.at(start);
    EXPECT_EQ(versions.size(), std::size_t(kDistinct));
    EXPECT_EQ(std::set<OwnedDiveFacts>(versions.begin(), versions.end()).size(), versions.size());
    for (const OwnedDiveFacts& facts : versions)
        for (const auto& [key, value] : facts)
            EXPECT_LT(value.size(), 1000U) << key << ": the file too large to read was read";

    PastWalkLimits over;
    over.deadline = std::chrono::steady_clock::now();
    EXPECT_FALSE(repositoryPast(clone, {start}, {}, over).complete);
    int asked = 0;
    PastWalkLimits stop;
    stop.stopped = [&asked] { return ++asked > 100; };
    const RepositoryPast stopped = repositoryPast(clone, {start}, {}, stop);
    EXPECT_FALSE(stopped.complete);
    EXPECT_LE(asked, 102);
    EXPECT_LT(stopped.dives.at(start).size(), versions.size());
}

} // namespace
} // namespace kb::subsurface
