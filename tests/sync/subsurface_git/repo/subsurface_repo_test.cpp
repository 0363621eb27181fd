// The git operations on a clone, against a real HTTPS git server on loopback
// (lighttpd running git-http-backend, see git_https_server.h), with the
// account read through the keyring adapter over an in-memory store. A sync
// cut short by a crash, a full disk or a git lock is in
// subsurface_repo_crash_test.cpp.
#include "sync/subsurface_git/repo/subsurface_repo.h"
#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"

#include "subsurface_repo_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace kb::subsurface;
using kb::test::GitHttpsServer;
using kb::test::runTask;
using namespace std::chrono_literals;

namespace {

using SubsurfaceRepoTest = SubsurfaceRepoFixture;

// One clone goes through the whole cycle and each stage rests on the one before: the id commitFile
// returns is what the remote must show after the push, and the remote's next commit is then pulled
// on top of that same history.
TEST_F(SubsurfaceRepoTest, ClonesCommitsPushesAndPullsByFastForward)
{
    s_server->createSeeded(QStringLiteral("roundtrip"), {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(QStringLiteral("roundtrip"));
    runTask(repo.ensureCloned());
    ASSERT_TRUE(repo.isAlreadyCloned());
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("one\n"));

    const QString id = commitFile(repo, QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), QStringLiteral("dive\n"));
    // The id is compared as text with remoteHead and localHead below, so it has to be the full
    // lower-case name of 40 digits, not an abbreviation.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(id).hasMatch()) << id.toStdString();
    // Nothing was written since the commit, so staging leaves the index equal to the tree of HEAD.
    // The commit then answers nullopt and the branch stays at `id`, so a sync without changes adds
    // no empty commit.
    runTask(repo.stageAll());
    EXPECT_EQ(runTask(repo.commit(QStringLiteral("again"))), std::nullopt) << "an unchanged tree makes no commit";
    EXPECT_EQ(localHead(repo), id);

    runTask(repo.push());
    EXPECT_EQ(s_server->remoteHead(QStringLiteral("roundtrip")), id);
    // Read in the bare repository, so this is the commit as it was pushed: author name, author
    // address, committer name and subject, with %an and %cn both checked because git stores the
    // two separately.
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(QStringLiteral("roundtrip")), QStringLiteral("log"),
                             QStringLiteral("-1"), QStringLiteral("--format=%an|%ae|%cn|%s"), QStringLiteral("master")}),
              QStringLiteral("Keelbright|no-reply@keelbright.invalid|Keelbright|Keelbright sync — 1 dive"));

    // Unchanged remote: nothing moves. Moved remote: the branch follows it and
    // tracked files take the remote's content.
    const PullOutcome quiet = runTask(repo.pull());
    EXPECT_TRUE(quiet.upToDate);
    EXPECT_EQ(localHead(repo), id);
    // Our commit is already on the remote, so this one lands on top of it and the clone is only
    // behind. With an unpushed commit here the two would have diverged and the plain pull would
    // throw instead.
    s_server->commitElsewhere(QStringLiteral("roundtrip"), {{QStringLiteral("a.txt"), QStringLiteral("two\n")}});
    const PullOutcome moved = runTask(repo.pull());
    EXPECT_TRUE(moved.fastForwarded);
    EXPECT_EQ(localHead(repo), s_server->remoteHead(QStringLiteral("roundtrip")));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("two\n"));
    // The fast-forward rewrites what differs between the two commits; the file pushed earlier is
    // in both trees and has to come through untouched.
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/2024/03/15-Fri-10=30=00/Dive-1")), QStringLiteral("dive\n"));

    // A clone that is there is not cloned again: the keyring is not even read.
    store.failure = QStringLiteral("keyring locked");
    EXPECT_NO_THROW(runTask(repo.ensureCloned()));
}

// Each side adds one commit to the same seed, ours.txt here and theirs.txt there. Push and plain
// pull must both refuse, DropOwn gives way to the remote, and the same work is then committed
// again on top of it.
TEST_F(SubsurfaceRepoTest, PushToAMovedRemoteIsAConflictAndOurUnpushedCommitsCanBeDropped)
{
    const QString name = QStringLiteral("moved");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    // The remote moves after our commit and with no pull in between, so neither head is an
    // ancestor of the other. Had we pulled first, the push would be a plain fast-forward and there
    // would be no conflict to test.
    s_server->commitElsewhere(name, {{QStringLiteral("theirs.txt"), QStringLiteral("theirs\n")}});
    const QString theirs = s_server->remoteHead(name);

    // libgit2 refuses the non-fast-forward itself; nothing is forced over the
    // other commit.
    const QString rejected = failureOf(repo.push());
    EXPECT_TRUE(rejected.startsWith(QStringLiteral("PullConflictException: push rejected: "))) << rejected.toStdString();
    EXPECT_EQ(s_server->remoteHead(name), theirs);

    // "normal" is libgit2's merge analysis for two sides that each have commits of their own:
    // neither up to date nor a fast-forward. The default pull makes no merge out of it and throws.
    EXPECT_EQ(failureOf(repo.pull()), QStringLiteral("PullConflictException: remote diverged from local; analysis=normal"));

    // Written through the repository, so it counts as the sync's own leftover and may be dropped.
    // The same file written past writeFile would stop the pull as hand work.
    repo.writeFile(QStringLiteral("stray/left-over.txt"), "half-written\n");
    // Git does not track folders, so no status lists this one. It has to be found on the disk
    // itself, not through the list of changed files.
    ASSERT_TRUE(QDir().mkpath(repo.localDir() + QStringLiteral("/2024/05/17-Fri-09=00=00")));
    const PullOutcome reset = runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    // Only the commit of ours.txt is counted; the stray file and the empty folder are removed
    // without adding to the number.
    EXPECT_EQ(reset.droppedOwnCommits, 1);
    EXPECT_EQ(localHead(repo), theirs);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/ours.txt")));
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/stray"))) << "untracked files are dropped";
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/2024"))) << "and empty folders";
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/theirs.txt")), QStringLiteral("theirs\n"));

    // The same file and content as in the dropped commit, now on top of theirs. The push goes
    // through without force, and master^ shows that their commit is the parent of ours.
    const QString again = commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    runTask(repo.push());
    EXPECT_EQ(s_server->remoteHead(name), again);
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-parse"),
                             QStringLiteral("master^")}),
              theirs);
}

// The commit carries another committer name but the same address as today's repository object.
// DropOwn has to take it as ours, so ownership cannot rest on the current name alone.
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
        // A real commit is required here: with nullopt the branch would still be at the seed and
        // the count of one dropped commit below could not come about.
        ASSERT_TRUE(runTask(earlier.commit(QStringLiteral("Selkar sync — 1 dive"))).has_value());
    }
    s_server->commitElsewhere(name, {{QStringLiteral("theirs.txt"), QStringLiteral("theirs\n")}});
    SubsurfaceRepo repo = repoFor(name);
    const PullOutcome reset = runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    EXPECT_EQ(reset.droppedOwnCommits, 1);
    EXPECT_EQ(localHead(repo), s_server->remoteHead(name));
}

// After the rewrite the remote shares no commit with the clone. The plain pull refuses, DropOwn
// moves the clone over to the new history, and the next push has to build on that history without
// bringing the old one back.
TEST_F(SubsurfaceRepoTest, ARemoteRewrittenToAnUnrelatedHistoryIsTakenAsItIsAndBuiltOn)
{
    const QString name = QStringLiteral("rewritten");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    runTask(repo.push());
    // The CRLF and the runs of spaces are there to be lost: a checkout that converted line ends or
    // tidied the text would fail the comparison of the file below.
    const QString foreign = QStringLiteral("dive 1 2024-03-15 10:30:00\r\n  odd   spacing\n");
    // The last argument makes this a replaced history and not a commit on top. Without it the
    // clone would simply be behind and the plain pull would fast-forward.
    s_server->commitElsewhere(name, {{QStringLiteral("2024/03/15-Fri-10=30=00/Dive-foreign"), foreign}}, true);
    const QString rewritten = s_server->remoteHead(name);

    EXPECT_EQ(failureOf(repo.pull()), QStringLiteral("PullConflictException: remote diverged from local; analysis=normal"));
    // Both the seed and our pushed commit were on the remote once: nothing of
    // ours was lost by us, so the clone simply follows the remote.
    const PullOutcome reset = runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    // The number covers commits the remote has not had. The commit of ours.txt was pushed before
    // the rewrite, so it is 0 here, where the same commit unpushed gives 1 in the test of the
    // moved remote.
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

// Two rules meet here: by default an unpushed commit of ours is left alone, and with DropOwn a
// commit made by hand stops the pull as a whole, our own commit below it included.
TEST_F(SubsurfaceRepoTest, UnpushedCommitsAreKeptByDefaultAndForeignOnesAreNeverDropped)
{
    const QString name = QStringLiteral("ahead");
    s_server->createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const QString ours = commitFile(repo, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    // upToDate says that the remote has nothing new, not that the two heads are equal: the branch
    // is one commit ahead at this point.
    EXPECT_TRUE(runTask(repo.pull()).upToDate) << "a branch only ahead of the remote stays as it is";
    EXPECT_EQ(localHead(repo), ours);

    // Someone committed by hand in the clone: not ours to throw away. The
    // diver is told which commit and where the clone is.
    QFile::remove(repo.localDir() + QStringLiteral("/a.txt"));
    // The -a stages the removal of the tracked a.txt, so git has a change to commit. The commit is
    // made with the git command and not through the repository object, which is what makes it
    // foreign.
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
    // The clone held two unpushed commits, ours and the one by hand on top. The branch must not
    // have moved and ours.txt must still be there: our part is not dropped while the rest is
    // refused.
    EXPECT_EQ(localHead(repo), byHand);
    EXPECT_TRUE(QFileInfo::exists(repo.localDir() + QStringLiteral("/ours.txt")));
}

// The sync's pull: a file the sync wrote and never committed is its own and
// goes; any other difference in the working tree or the index is the
// diver's, stops the pull before anything is touched and is named.
TEST_F(SubsurfaceRepoTest, TheSyncsPullDropsOnlyItsOwnWorkAndNamesEveryHandChange)
{
    const QString name = QStringLiteral("hand-changes");
    // Two tracked files, so that a case can have the sync write in one place while the diver
    // changes the other.
    s_server->createSeeded(
        name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}, {QStringLiteral("b.txt"), QStringLiteral("two\n")}});
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const QString head = localHead(repo);
    // With -uall each untracked file is listed by its own path and not just by its topmost new
    // folder, so the comparison before and after the pull sees a file deep in dir/deep as well.
    const auto status = [&] {
        return s_server->git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")},
                             repo.localDir());
    };
    // Goes past repo.writeFile, so the sync has no part in what is written: that makes it the
    // diver's work. The file is closed when the lambda ends, before git or the pull looks at it.
    const auto write = [&](const QString& path, const QByteArray& text) {
        QFile file(repo.localDir() + QLatin1Char('/') + path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const auto add = [&](const QString& path) { s_server->git({QStringLiteral("add"), path}, repo.localDir()); };

    // Nothing new upstream and nothing here: nothing at all is done.
    EXPECT_TRUE(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).upToDate);
    EXPECT_EQ(localHead(repo), head);

    // Each case starts from a clean clone and makes one kind of change. `named` is the exact
    // wording expected between "did not make: " and the full stop, so it also fixes the order, the
    // quoting and the cutting short of long lists.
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
             // The path alone does not make a file the sync's. It wrote a.txt, but the content is
             // no longer what it wrote, so the file counts as the diver's.
             repo.writeFile(QStringLiteral("a.txt"), "sync\n");
             write(QStringLiteral("a.txt"), "sync, then mine\n");
         },
         QStringLiteral("changes to a.txt")},
        {"a file the sync wrote and one of the diver's",
         [&] {
             // Only b.txt may be named, since Dive-1 is the sync's own. It still stays where it
             // is, because one foreign change stops the pull before it drops anything.
             repo.writeFile(QStringLiteral("2024/Dive-1"), "dive\n");
             write(QStringLiteral("b.txt"), "mine\n");
         },
         QStringLiteral("changes to b.txt")},
        {"names git quotes: a line end, bytes that are no UTF-8, a quote",
         [&] {
             write(QStringLiteral("line\nend.txt"), "x\n");
             // Built as bytes because 0xff 0xfe is no valid UTF-8 and would not survive as a
             // QString. The message shows the two bytes in octal, \377 and \376, and lists the
             // name last, since these bytes sort after the letters.
             const QByteArray raw = QFile::encodeName(repo.localDir()) + "/\xff\xfe.txt";
             const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
             // Quotes inside a name have to be escaped in the message, or the reader could not
             // tell where the name ends.
             write(QStringLiteral("say \"hi\".txt"), "x\n");
         },
         QStringLiteral("changes to \"line\\nend.txt\", \"say \\\"hi\\\".txt\" and \"\\377\\376.txt\"")},
        {"seven files",
         [&] {
             // Five names are written out and the rest is counted: 7 files give n1 to n5 and "2
             // more files".
             for (int i = 1; i <= 7; ++i)
                 write(QStringLiteral("n%1.txt").arg(i), "x\n");
         },
         QStringLiteral("changes to n1.txt, n2.txt, n3.txt, n4.txt, n5.txt and 2 more files")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.handWork();
        // Taken after the hand work and before the pull. It covers index and working tree
        // together, so a file unstaged, restored or deleted by the refused pull would show as a
        // difference.
        const QString before = status();
        const QString failure = failureOf(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
        // The full stop after the names is part of the comparison, so one file too many or too few
        // in the list fails it. The advice that follows is left open here.
        EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: Keelbright's working copy of your Subsurface "
                                                      "repository, %1, holds work Keelbright did not make: %2. ")
                                           .arg(repo.localDir(), c.named)))
            << failure.toStdString();
        EXPECT_EQ(status(), before) << "nothing was touched";
        EXPECT_EQ(localHead(repo), head);
        // The diver undoes it; the sync's own leftovers then go with the next pull.
        s_server->git({QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard")}, repo.localDir());
        // The reset brings back the index and the tracked files but leaves untracked ones;
        // removing those takes clean, with -d for the folders. Both are needed for the next case
        // to start from nothing.
        s_server->git({QStringLiteral("clean"), QStringLiteral("-qfd")}, repo.localDir());
    }

    // Only the sync's own writes, staged or not, new or over a tracked file:
    // dropped, and the plan writes them again.
    repo.writeFile(QStringLiteral("a.txt"), "sync\n");
    repo.writeFile(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "dive\n");
    // The order puts the sync's leftovers into three states: a.txt changed and staged, Dive-1 new
    // and staged, and Dive-2, written after this, untracked. The pull has to clear all three.
    runTask(repo.stageAll());
    repo.writeFile(QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2"), "dive\n");
    // The count is 0 although files are thrown away, because none of them had been committed.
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
    // This pull opens the sync. The staging and the commits after it are held against the state it
    // leaves, which is how hand work done later can be told from the sync's own.
    runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn));
    // The sync's own commit moves HEAD as well and must pass: a head different from the one after
    // the pull is not by itself a sign of hand work.
    commitFile(repo, QStringLiteral("first.txt"), QStringLiteral("sync\n"));

    // With --allow-empty the commit moves the branch and changes no file. Only a look at the head
    // can find it; a comparison of files would see nothing.
    s_server->git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--allow-empty"),
                   QStringLiteral("-m"), QStringLiteral("Fix the buddy's name")},
                  repo.localDir());
    const QString byHand = localHead(repo);
    repo.writeFile(QStringLiteral("second.txt"), "sync\n");
    // Staging still goes through, because the one file that differs is the sync's. It is the
    // commit that has to notice the foreign head it would be built on.
    runTask(repo.stageAll());
    const QString failure = failureOf(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
    EXPECT_TRUE(failure.contains(QStringLiteral("the commit \u201CFix the buddy's name\u201D.")))
        << failure.toStdString();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: "))) << failure.toStdString();
    // The refusal comes before the branch is moved, so the diver's commit is still the newest one.
    EXPECT_EQ(localHead(repo), byHand);

    // The diver pushes it; the next sync's pull drops the sync's own staged
    // file and starts from there.
    s_server->git({QStringLiteral("push"), QStringLiteral("--quiet"), s_server->barePath(name), QStringLiteral("HEAD:master")},
                  repo.localDir());
    // Once pushed, the commit by hand is the remote's and no longer stands in the way. The pull
    // reports upToDate even though it removes the staged second.txt: the flag speaks of commits,
    // not of leftovers.
    EXPECT_TRUE(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).upToDate);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/second.txt")));
    // A file of the sync's beside the diver's a.txt: one foreign change has to stop the whole
    // staging, so third.txt must stay out of the index too.
    repo.writeFile(QStringLiteral("third.txt"), "sync\n");
    {
        // The block closes the file at its end, so the text is on the file system before stageAll
        // compares it.
        QFile a(repo.localDir() + QStringLiteral("/a.txt"));
        ASSERT_TRUE(a.open(QIODevice::WriteOnly));
        a.write("mine\n");
    }
    const QString staging = failureOf(repo.stageAll());
    EXPECT_TRUE(staging.startsWith(QStringLiteral("HandWorkException: ")) &&
                staging.contains(QStringLiteral("did not make: changes to a.txt. ")))
        << staging.toStdString();
    // Compares the index with HEAD; an empty answer means that neither the diver's file nor the
    // sync's was added before the refusal.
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
    // Done before the password changes: the pull and the push below need a clone that exists, and
    // the push needs a commit the remote lacks.
    commitFile(cloned, QStringLiteral("ours.txt"), QStringLiteral("ours\n"));
    const QString wrong = QStringLiteral("wrong horse 9");
    // `cloned` has already logged in once, yet its pull and push have to fail like the fresh
    // clone. An earlier success must not be carried over to a later operation.
    setPassword(wrong);

    SubsurfaceRepo fresh = repoFor(name, QStringLiteral("fresh"));
    const struct {
        const char* operation;
        // Held as a function so that the operation starts in its own turn, after the count of
        // refusals was read. pull answers with a PullOutcome, so it is wrapped in a coroutine that
        // drops the result and fits the common type.
        std::function<QCoro::Task<void>()> run;
        QString prefix;
    } cases[] = {
        {"clone", [&] { return fresh.ensureCloned(); }, QStringLiteral("GitAuthException: clone failed: ")},
        {"pull", [&]() -> QCoro::Task<void> { co_await cloned.pull(); }, QStringLiteral("GitAuthException: fetch failed: ")},
        {"push", [&] { return cloned.push(); }, QStringLiteral("GitAuthException: push failed: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The three cases share one repository name on the server, so the count keeps growing and
        // only the difference belongs to this operation.
        const int refusedBefore = s_server->requestsWithStatus(name, 401);
        const QString failure = failureOf(c.run());
        EXPECT_TRUE(failure.startsWith(c.prefix)) << failure.toStdString();
        // The message is meant for display, so the password must not turn up in it.
        EXPECT_FALSE(failure.contains(wrong));
        // Two 401 answers are the normal price of one try: one for the request without
        // credentials, one for the wrong password. A third would mean that the same password was
        // sent again.
        EXPECT_LE(s_server->requestsWithStatus(name, 401) - refusedBefore, 2) << "the wrong password is not retried";
    }
    EXPECT_FALSE(fresh.isAlreadyCloned());
    // Hidden entries are part of the filter because what a broken-off clone leaves behind is a
    // .git folder, which a plain listing would pass over.
    EXPECT_TRUE(QDir(fresh.localDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(SubsurfaceRepoTest, AnUnknownAuthorityIsNotAnAuthFailure)
{
    s_server->createSeeded(QStringLiteral("tls"), {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    // Replaces the trusted authorities with one that did not sign the server's certificate. The
    // call returns something that tests as false when it worked, hence ASSERT_FALSE.
    ASSERT_FALSE(kb::platform::configureGitSslCerts({s_server->unknownCertificate().toStdString()}));
    SubsurfaceRepo repo = repoFor(QStringLiteral("tls"));
    const QString failure = failureOf(repo.ensureCloned());
    // The certificates are not tied to this repository object, so they are put back right after
    // the attempt and before the checks. Otherwise the tests that follow would distrust the server
    // as well.
    trustServer();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("GitException: clone failed: "))) << failure.toStdString();
    EXPECT_FALSE(repo.isAlreadyCloned());
    // The TLS handshake fails before an HTTP request is sent, so the server has nothing to answer
    // with 401.
    EXPECT_EQ(s_server->requestsWithStatus(QStringLiteral("tls"), 401), 0) << "no credentials go to an unverified host";
}

TEST_F(SubsurfaceRepoTest, ARefusedConnectionFailsTheCloneAndALaterCloneIntoTheSameFolderWorks)
{
    s_server->createSeeded(QStringLiteral("later"), {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    int closedPort = 0;
    {
        // Port 0 lets the system choose a free port, and leaving the block closes the listener.
        // The number is then known but nobody listens there, so the connection is refused at once
        // and the test needs no timeout.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Points at the same folder that repoFor uses for this name; only the address differs.
    // Whatever the failed clone left there is what the second one has to cope with.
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
    // The whole text can be compared because the reason is the server's own. It is a GitException
    // and not a PullConflictException: the remote has not moved, so pulling again would not help.
    EXPECT_EQ(failureOf(repo.push()), QStringLiteral("GitException: push rejected: pre-receive hook declined"));
    EXPECT_EQ(s_server->remoteHead(name), before);
}

TEST_F(SubsurfaceRepoTest, AnEmptyRemoteIsUpToDateAndTakesTheFirstPush)
{
    const QString name = QStringLiteral("empty");
    s_server->createBare(name);
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    // Both flags are set: there is nothing to take over, so the clone is up to date, and
    // remoteEmpty tells this apart from a remote whose commits are already here.
    const PullOutcome first = runTask(repo.pull());
    EXPECT_TRUE(first.remoteEmpty);
    EXPECT_TRUE(first.upToDate);

    // An unpushed root commit of ours is dropped back to an unborn branch.
    commitFile(repo, QStringLiteral("dropped.txt"), QStringLiteral("x\n"));
    EXPECT_EQ(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).droppedOwnCommits, 1);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir() + QStringLiteral("/dropped.txt")));

    // A second object on the same clone, this one without a committer address. Staging works
    // without it, and the commit is where the missing address is reported.
    SubsurfaceRepo unconfigured(repo.localDir(), repo.remoteUrl(), kCommitter, QString(), credentials);
    repo.writeFile(QStringLiteral("2024/first.txt"), "first\n");
    runTask(unconfigured.stageAll());
    EXPECT_EQ(failureOf(unconfigured.commit(QStringLiteral("m"))),
              QStringLiteral("GitException: commit failed: no committer e-mail address configured"));

    // The same content that the failed attempt had already staged. It must still give a commit,
    // since that attempt left the file in the index and no commit behind.
    const QString root = commitFile(repo, QStringLiteral("2024/first.txt"), QStringLiteral("first\n"));
    runTask(repo.push());
    EXPECT_EQ(s_server->remoteHead(name), root);
    // Exactly one commit: neither the root commit dropped earlier nor the attempt without an
    // address may have become a parent of this one.
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-list"),
                             QStringLiteral("--count"), QStringLiteral("master")}),
              QStringLiteral("1"));
    EXPECT_TRUE(runTask(repo.pull()).upToDate);
}

TEST_F(SubsurfaceRepoTest, TheAccountsEmailNamesTheRemoteWithPlusAndAtKept)
{
    // The repository carries the account's address as its name, so the URL built from the address
    // finds it only if the encoding leaves that name as it is.
    s_server->createSeeded(GitHttpsServer::kUser, {{QStringLiteral("a.txt"), QStringLiteral("mine\n")}});
    const QString url = SubsurfaceRepo::urlForEmail(GitHttpsServer::kUser, s_server->host());
    // A plus and an at sign are allowed as they stand in a path segment of a URL, so they are not
    // turned into %2B and %40.
    EXPECT_EQ(url, QStringLiteral("https://%1/git/diver+keel@example.com").arg(s_server->host()));
    // Goes through the factory instead of repoFor. It is given the host and the address for
    // commits but no committer name, so the name checked below is the one the factory supplies.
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
    // No such repository was made on the server. An operation that got as far as a request would
    // fail with a different message, so the exact text also shows that the missing account is
    // noticed first.
    SubsurfaceRepo repo = repoFor(QStringLiteral("nobody"));
    const QString expected = QStringLiteral("GitAuthException: no Subsurface Cloud credentials saved");
    EXPECT_EQ(failureOf(repo.ensureCloned()), expected);
    EXPECT_FALSE(QFileInfo::exists(repo.localDir()));
    // There is no clone here either. That the account is reported, and not the missing folder,
    // shows that credentials are looked at before the clone is opened.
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
    // The 8 s of reports alone cover the 4 s window twice over. A limit that looked only at the
    // amount of data would end the transfer before the pack arrives.
    GitNetworkWatch watch(GitWaitLimits{2s, 60s, 1024, 4s});
    QStringList shown;
    // Keeps each text as it is shown, because the state of the watch after the transfer no longer
    // tells what it said on the way.
    QObject::connect(&watch, &GitNetworkWatch::changed, &watch, [&] { shown << watch.stallText(); });
    const auto shownSlowly = [&](const QString& direction) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const QString& text) { return text.startsWith(direction + QStringLiteral(" slowly: ")); });
    };
    SubsurfaceRepo repo = repoFor(name);
    // The watch is declared before the repository and so outlives it; the order matters because
    // only its address is handed over.
    repo.setNetworkWatch(&watch);

    // failureOf instead of runTask: if the transfer is given up after all, the comparison prints
    // the message instead of just ending in an exception.
    EXPECT_EQ(failureOf(repo.ensureCloned()), QStringLiteral("<no failure>"));
    EXPECT_EQ(readFile(repo.localDir() + QStringLiteral("/a.txt")), QStringLiteral("one\n"));
    // Proves that the case took place: the transfer did fall under the floor and was reported as
    // slow. Without this, a server that answered quickly would pass the test as well.
    EXPECT_TRUE(shownSlowly(QStringLiteral("Receiving"))) << shown.join(QStringLiteral(" | ")).toStdString();

    // Drops the texts of the clone, so that the check and its failure output below speak of the
    // push alone.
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
    // The first entry is the access time, the second the modification time. The nanoseconds are
    // zero because fileDate and the judging of locks work in whole seconds.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// Gives -1 for a file that cannot be read, a date that these tests do not set, so a missing file
// cannot pass for a dated one.
std::int64_t fileDate(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? std::int64_t(info.st_mtim.tv_sec) : -1;
}

// Paths below .git. Git makes a lock beside the file it is about to replace, so they lie at
// different depths: finding them takes a look into refs and logs, not only into .git itself.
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
    // No git init is run in these tests, so folders such as refs/heads or logs/refs/heads do not
    // exist until a lock needs them.
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile(path).open(QIODevice::WriteOnly);
    // The age is subtracted from now: 2h gives a date 7200 s back, -5min one 300 s ahead. Dating
    // comes after the file is made, since making it sets the date to now.
    dateFile(path, std::int64_t(::time(nullptr)) - age.count());
    return path;
}

// Where the process table shows who works in the clone, it alone decides:
// a lock some process holds stays however old it is (with every other lock
// beside it), named with its holder, and goes at once once nobody holds it,
// however young.
TEST(SubsurfaceRepoLocks, ALockStaysWhileAProcessHoldsItAndGoesAtOnceWhenNobodyDoes)
{
    // Without a view of the other processes a lock is judged by its date, which the next test
    // covers. The young locks below would then stay and the results here would not hold.
    if (!processTableCanTell(QStringLiteral("/proc")))
        GTEST_SKIP() << "this process cannot see the others here (no /proc, or a process namespace of its own)";
    kb::test::TempDir temp;
    const QString clone = QString::fromStdString((temp.path() / "clone").string());
    const QString gitDir = clone + QStringLiteral("/.git");
    // Nothing is cloned: .git holds only the locks placed here. The address and the null account
    // are not needed, because looking for locks involves neither the remote nor the keyring.
    const SubsurfaceRepo repo(clone, QStringLiteral("https://127.0.0.1:1/git/x"), kCommitter, kNoReply, nullptr);
    for (const QString& kind : kLockKinds) {
        SCOPED_TRACE(kind.toStdString());
        const QString old = placeLock(gitDir, kind, 2h);
        const QStringList removed = repo.removeStaleLocks();
        EXPECT_EQ(removed, QStringList{old}) << "nobody holds it";
        // The list holds full paths, while the note for the diver names the lock relative to the
        // clone, and adds which processes cannot be seen and so did not count.
        EXPECT_EQ(repo.staleLocksNote(removed),
                  QStringLiteral("Removed a leftover git lock (.git/%1) that no process of yours held; git run by "
                                 "another user or in a container can't be seen")
                      .arg(kind));
        EXPECT_FALSE(QFileInfo::exists(old));
        // The counterpart to the old lock: judged by its date, a lock made this second would stay
        // for ten minutes. It goes because the process table shows that nobody holds it.
        const QString young = placeLock(gitDir, kind, 0s);
        EXPECT_EQ(repo.removeStaleLocks(), QStringList{young}) << "nobody holds it, young as it is";
    }

    // The two ways a process counts as a holder, kept apart: the first has the lock open but works
    // outside the clone, the second works in a folder of the clone and has no file of it open.
    const struct {
        const char* name;
        QString program;
        // After sh -c the argument behind the script becomes $0, here the lock. The first exec
        // opens it as descriptor 3; the second turns the shell into sleep, which keeps both the
        // descriptor and the process number.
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
        // Both locks are hours old, so by their date they would be leftovers. Only the running
        // process keeps them, and it also protects the second lock, which it has nothing to do
        // with.
        const QString lock = placeLock(gitDir, QStringLiteral("index.lock"), 2h);
        const QString other = placeLock(gitDir, QStringLiteral("refs/heads/master.lock"), 3h);
        // The working folder has to exist before the start, or the process could not be started in
        // it.
        ASSERT_TRUE(QDir().mkpath(holder.workdir));
        QProcess process;
        process.setWorkingDirectory(holder.workdir);
        process.start(holder.program, holder.arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
        const QString comm = QStringLiteral("/proc/%1/comm").arg(process.processId());
        // Being started is not enough: the first holder begins as a shell. Once its name reads
        // "sleep", the lock has been opened, since the script does that first, and the message
        // below can name the right program.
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
        // Waiting also collects the ended process, so it is gone from the process table before the
        // locks are looked at again.
        ASSERT_TRUE(process.waitForFinished(5000));
        QStringList removed = repo.removeStaleLocks();
        // The order in which locks are found is left open, so the list is sorted; "index.lock"
        // comes before "refs" in the expected one.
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
    // Names a folder that was never made, so the judging by date is tested on a computer with a
    // working /proc too.
    repo.setProcessTable(QString::fromStdString((temp.path() / "no-proc").string()));
    // The limit is ten minutes to either side of now: 601 s back is a leftover, nine minutes back
    // or five ahead is not, two hours ahead is one again. The nine minutes leave a margin, so a
    // slow run does not push the lock over the limit.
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
                // Taken from the file's own date and not from the clock, so a minute that ends
                // meanwhile changes nothing. A lock made at 11:51 and met at 12:00 is announced
                // for 12:01, one dated 12:05 for 12:15.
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
                // The young lock was rightly left in place and has to be cleared by hand, or the
                // next round would find two locks and be refused because of this one.
                QFile::remove(path);
            }
        }
    }

    // Dated in 2611: past the range of a clock counting nanoseconds in 64
    // bits, and no git will ever finish it.
    constexpr std::int64_t k2611 = 20'222'000'000;
    const QString far = placeLock(gitDir, QStringLiteral("index.lock"), 0s);
    dateFile(far, k2611);
    // 9,223,372,036 s is what 64 signed bits hold in nanoseconds. The date is not compared for
    // equality, since a file system may cut it to its own latest date; anything beyond this bound
    // still tests the overflow.
    ASSERT_GT(fileDate(far), std::int64_t(9'223'372'036)) << "the file system keeps a date past 2262";
    const QStringList removedFar = repo.removeStaleLocks();
    EXPECT_EQ(removedFar, QStringList{far});
    // Said so, with what decided: its age, since nobody can be seen.
    EXPECT_EQ(repo.staleLocksNote(removedFar),
              QStringLiteral("Removed a leftover git lock (.git/index.lock) not made in the last 10 minutes; no other "
                             "process can be seen from here, so its age alone decided"));
    // With no lock removed there is nothing to report, and the caller gets nullopt rather than an
    // empty note.
    EXPECT_EQ(repo.staleLocksNote({}), std::nullopt);

    // Beside a young lock even the leftovers stay: git may be midway
    // through a write that holds several.
    const QString old = placeLock(gitDir, QStringLiteral("refs/heads/master.lock"), 120min);
    const QString young = placeLock(gitDir, QStringLiteral("index.lock"), 1min);
    // All locks have to be judged before the first is deleted. Removing them as they are found
    // could take the old one away before the young one is reached.
    EXPECT_THROW((void)repo.removeStaleLocks(), GitException);
    EXPECT_TRUE(QFileInfo::exists(old) && QFileInfo::exists(young));
}

TEST(SubsurfaceRepoUrl, EmailBecomesOneEncodedPathSegmentOrIsRefused)
{
    // What would end or split the path is encoded: ? and # would start a query or a fragment, and
    // % becomes %25 so that it is not read as an escape. The ü is written as its two UTF-8 bytes,
    // %C3%BC. Separators, control characters and the path steps "." and ".." are refused instead.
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
            // The two functions have to agree: an address that emailProblem objects to must also
            // make urlForEmail throw, so a caller that skips the check still gets no URL.
            EXPECT_TRUE(SubsurfaceRepo::emailProblem(c.email).has_value());
            EXPECT_THROW((void)SubsurfaceRepo::urlForEmail(c.email, QStringLiteral("git.example")), std::invalid_argument);
        } else {
            EXPECT_EQ(SubsurfaceRepo::emailProblem(c.email), std::nullopt);
            EXPECT_EQ(SubsurfaceRepo::urlForEmail(c.email, QStringLiteral("git.example")),
                      QStringLiteral("https://git.example") + c.path);
        }
    }
    // The address is fine here; it is the missing host that is refused.
    EXPECT_THROW((void)SubsurfaceRepo::urlForEmail(QStringLiteral("a@b.c"), QString()), std::invalid_argument);
}

// Staging reads only the files that differ from the index: everything new,
// changed or removed is still taken in (a removed file as removed), an
// ignored file is not, and within a sync a file the diver changes after the
// hand-work check judged it the sync's is named and nothing is staged.
TEST_F(SubsurfaceRepoTest, StagingTakesEveryChangedFileAndNothingChangedAfterTheCheck)
{
    const QString name = QStringLiteral("stage-exact");
    seedSmallRemote(name);
    SubsurfaceRepo repo = repoFor(name);
    runTask(repo.ensureCloned());
    const auto git = [&](const QStringList& arguments) { return s_server->git(arguments, repo.localDir()); };
    {
        // This file holds ignore rules for one clone and is not part of the working tree, so
        // unlike a .gitignore it does not show up as a change itself. The block closes it before
        // staging reads the rules.
        QFile exclude(repo.localDir() + QStringLiteral("/.git/info/exclude"));
        ASSERT_TRUE(exclude.open(QIODevice::Append));
        exclude.write("*.bak\n");
    }
    // Removed by hand, and still staged below: no pull with DropOwn has run on this object yet, so
    // there is no sync whose work would have to be told from the diver's.
    ASSERT_TRUE(QFile::remove(repo.localDir() + QStringLiteral("/gone.txt")));
    repo.writeFile(QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), "duration 31:00 min\n");
    repo.writeFile(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), "dive\n");
    // The ignored file lies in the same new folder as Dive-1. Staging has to decide file by file;
    // adding the folder as a whole would take it in.
    writeCloneFile(repo.localDir(), QStringLiteral("2024/03/15-Fri-10=30=00/notes.bak"), "ignored\n");
    runTask(repo.stageAll());
    EXPECT_EQ(git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-status")}),
              QStringLiteral("M\t2023/01/01-Sun-09=00=00/Dive-7\nA\t2024/03/15-Fri-10=30=00/Dive-1\nD\tgone.txt"));
    // The first column is the index, the second the working tree. The blank second column says
    // that the files on the disk match what was staged, and "!!" marks the ignored file.
    EXPECT_EQ(git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored")}),
              QStringLiteral("M  2023/01/01-Sun-09=00=00/Dive-7\nA  2024/03/15-Fri-10=30=00/Dive-1\nD  gone.txt\n"
                             "!! 2024/03/15-Fri-10=30=00/notes.bak"));
    const std::optional<QString> id = runTask(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
    ASSERT_TRUE(id.has_value());
    // Read from the commit and not from the index: gone.txt is missing from the tree, and the
    // ignored file did not get in.
    EXPECT_EQ(git({QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("HEAD")}),
              QStringLiteral("00-Subsurface\n2023/01/01-Sun-09=00=00/Dive-7\n2024/03/15-Fri-10=30=00/Dive-1"));
    // With the commit on the remote, the pull that opens the next sync has nothing of ours to drop
    // and reports upToDate.
    runTask(repo.push());

    // Within a sync: the diver rewrites the sync's file between the check
    // and the staging.
    ASSERT_TRUE(runTask(repo.pull(SubsurfaceRepo::LocalCommits::DropOwn)).upToDate);
    const QString dive = QStringLiteral("2024/03/16-Sat-10=30=00/Dive-2");
    repo.writeFile(dive, "dive\n");
    // A second file of the sync's that nobody touches. It would be fit for staging, but must stay
    // out together with the changed one.
    repo.writeFile(QStringLiteral("00-Subsurface"), "version 3\nsync\n");
    // The callback runs inside stageAll, at the point between the hand-work check and the adding
    // of files. The check has by then taken the file for the sync's, so the change is caught only
    // if the content is compared again while staging.
    repo.setCheckpoint([&](const char* point) {
        if (std::strcmp(point, "changes judged") == 0)
            writeCloneFile(repo.localDir(), dive, "the diver's\n");
    });
    const QString failure = failureOf(repo.stageAll());
    // Taken off again so that the later calls on this repository do not overwrite the file once
    // more.
    repo.setCheckpoint({});
    EXPECT_TRUE(failure.startsWith(QStringLiteral("HandWorkException: ")) &&
                failure.contains(QStringLiteral("did not make: changes to ") + dive + QStringLiteral(". ")))
        << failure.toStdString();
    // Empty means that 00-Subsurface was not left behind in the index either: staging takes all
    // the files or none.
    EXPECT_EQ(git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}), QString())
        << "nothing staged";
    EXPECT_EQ(readFile(repo.localDir() + QLatin1Char('/') + dive), QStringLiteral("the diver's\n"));
}

} // namespace
