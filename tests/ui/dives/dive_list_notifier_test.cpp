#include "ui/dives/dive_list_notifier.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <random>

#include "data/db/dao/dive_dao.h"
#include "data/db/sync/sync_watch.h"
#include "dive_list_test_log.h"
#include "support/qt/run_task.h"

namespace kb::ui {
namespace {

using test::DiveListTestLog;
using test::runTask;
using test::spinUntil;

void load(DiveListNotifier& notifier)
{
    runTask(notifier.loadDives());
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
}

// Runs a write, then waits until the list has followed it: the load its
// committed change starts (a throttle window after the commit) has published.
// A load the write awaited itself ended before that one and proves nothing.
template <typename Write>
void writeAndFollow(DiveListNotifier& notifier, Write write)
{
    const int before = notifier.changeLoads();
    write();
    ASSERT_TRUE(spinUntil([&] { return notifier.changeLoads() > before && !notifier.loading(); }));
}

// A watch of the list's tables made after the notifier's. A commit marks both
// at once and timers of one interval fire in the order they were started, so
// once this one has ticked the notifier's has ticked as well and started the
// load it owes (loading() shows it): the positive event a test waits for
// before it says that no further load came.
class TickProbe {
public:
    explicit TickProbe(DiveListTestLog& log)
        : m_watch(log.dives().watchListChanges())
    {
        QObject::connect(m_watch.get(), &db::SyncWatch::changed, [this] { ++m_ticks; });
        EXPECT_TRUE(spinUntil([&] { return m_ticks > 0; })) << "the first tick never came";
    }
    /// Waits until the ticks since the first reach `count`. A commit made
    /// before the last one's tick came shares that tick: wait for each.
    [[nodiscard]] bool waitForTicks(int count)
    {
        return spinUntil([&] { return m_ticks - 1 >= count; });
    }

private:
    std::unique_ptr<db::SyncWatch> m_watch;
    int m_ticks = 0;
};

std::vector<std::string> ids(const std::vector<DiveRow>& dives)
{
    std::vector<std::string> out;
    for (const DiveRow& dive : dives)
        out.push_back(dive->id);
    return out;
}

// Holds the worker of a chosen load until released.
struct HeldLoad {
    QSemaphore release;
    std::atomic<int> holdNumber{0};
    std::atomic<bool> fail{false};

    DiveListNotifier::Options options()
    {
        DiveListNotifier::Options o;
        o.beforeListRead = [this](int number) {
            if (number == holdNumber.load())
                release.acquire();
            if (fail.load())
                throw std::runtime_error("disk I/O error");
        };
        return o;
    }
};

class DiveListNotifierTest : public testing::Test {
protected:
    DiveListTestLog log;
};

TEST_F(DiveListNotifierTest, LoadBuildsRowsAndNumbersAndSelectAllTakesAGroupsEarliestMember)
{
    (void)log.merges().mergeDives(std::vector<std::string>{log.idOf(713), log.idOf(712)});
    log.annotate(log.idOf(715), "Wreck", {}, {}, 100);
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    EXPECT_TRUE(notifier.listItems().empty());
    load(notifier);

    ASSERT_EQ(notifier.dives().size(), 8U);
    ASSERT_EQ(notifier.listItems().size(), 7U);
    // Kept per load, with the values a fresh computation gives.
    const std::vector<DiveListItem> rebuilt = buildListItems(notifier.dives(), notifier.links());
    ASSERT_EQ(rebuilt.size(), notifier.listItems().size());
    for (std::size_t i = 0; i < rebuilt.size(); ++i)
        EXPECT_EQ(representativeDive(rebuilt[i]).id, representativeDive(notifier.listItems()[i]).id);
    const DiveNumbers& numbers = notifier.sequenceByDiveId();
    EXPECT_EQ(numbers.at(log.idOf(711)), 1);
    EXPECT_EQ(numbers.at(log.idOf(714)), 4);
    EXPECT_EQ(numbers.at(log.idOf(715)), 100);
    EXPECT_EQ(numbers.at(log.idOf(718)), 103);

    notifier.selectAll();
    const std::vector<std::string> selected = notifier.selectedDiveIds();
    EXPECT_TRUE(notifier.selectionMode());
    EXPECT_EQ(selected.size(), 7U);
    EXPECT_NE(std::find(selected.begin(), selected.end(), log.idOf(712)), selected.end());
    EXPECT_EQ(std::find(selected.begin(), selected.end(), log.idOf(713)), selected.end());
}

TEST_F(DiveListNotifierTest, TogglingTheOnlySelectedDiveLeavesSelectionMode)
{
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    load(notifier);
    notifier.enterSelectionMode(log.idOf(711));
    EXPECT_TRUE(notifier.isSelected(log.idOf(711)));
    notifier.toggleSelected(log.idOf(712));
    EXPECT_EQ(notifier.selectedCount(), 2);
    notifier.toggleSelected(log.idOf(712));
    notifier.toggleSelected(log.idOf(711));
    EXPECT_FALSE(notifier.selectionMode());
    EXPECT_EQ(notifier.selectedCount(), 0);
}

TEST_F(DiveListNotifierTest, RenumberCountsUpByDateSkippingVanishedIdsAndResetClears)
{
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    load(notifier);
    // Selected newest first, with an id that is no longer in the list.
    notifier.enterSelectionMode(log.idOf(715));
    notifier.toggleSelected("gone");
    notifier.toggleSelected(log.idOf(713));
    notifier.toggleSelected(log.idOf(714));
    writeAndFollow(notifier, [&] { runTask(notifier.renumberSelected(5)); });
    EXPECT_FALSE(notifier.selectionMode());
    EXPECT_EQ(log.annotations().get(log.idOf(713))->userDiveNumber, 5);
    EXPECT_EQ(log.annotations().get(log.idOf(714))->userDiveNumber, 6);
    EXPECT_EQ(log.annotations().get(log.idOf(715))->userDiveNumber, 7);
    EXPECT_FALSE(log.annotations().get("gone"));
    EXPECT_EQ(notifier.sequenceByDiveId().at(log.idOf(716)), 8);

    notifier.enterSelectionMode(log.idOf(714));
    writeAndFollow(notifier, [&] { runTask(notifier.resetNumberingSelected()); });
    EXPECT_EQ(log.annotations().get(log.idOf(714))->userDiveNumber, std::nullopt);
    EXPECT_EQ(notifier.sequenceByDiveId().at(log.idOf(714)), 6); // 713 keeps 5

    // Nothing selected: nothing written, the mode stays as it was.
    runTask(notifier.renumberSelected(40));
    runTask(notifier.resetNumberingSelected());
    EXPECT_FALSE(notifier.selectionMode());
    EXPECT_EQ(log.annotations().get(log.idOf(713))->userDiveNumber, 5);
}

TEST_F(DiveListNotifierTest, MergeTakesOnlyTheSelectedDivesStillInTheList)
{
    // 10:00-10:30, 10:40-11:10, 11:20-11:50 on 1 March 2026.
    const std::string a = log.store({.number = 901, .startUtc = 1772359200});
    const std::string b = log.store({.number = 902, .startUtc = 1772359200 + 40 * 60});
    const std::string c = log.store({.number = 903, .startUtc = 1772359200 + 80 * 60});
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    load(notifier);
    notifier.enterSelectionMode(a);
    notifier.toggleSelected(b);
    notifier.toggleSelected(c);
    EXPECT_TRUE(notifier.mergeEligibility().ok);

    // b is deleted elsewhere while it is selected.
    writeAndFollow(notifier, [&] { log.dives().softDeleteDive(b); });
    ASSERT_EQ(notifier.selectedCount(), 3);
    EXPECT_TRUE(notifier.mergeEligibility().ok);
    writeAndFollow(notifier, [&] { runTask(notifier.mergeSelected()); });

    std::vector<std::string> members;
    for (const db::MergeLink& link : log.merges().getActiveLinks())
        members.push_back(link.id);
    std::sort(members.begin(), members.end());
    std::vector<std::string> expected{a, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);
    EXPECT_FALSE(notifier.selectionMode());
}

TEST_F(DiveListNotifierTest, OneLoadAtStartThenOnePerCommittedChange)
{
    std::atomic<int> reads{0};
    DiveListNotifier::Options counting;
    counting.beforeListRead = [&reads](int) { ++reads; };
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges(), counting);
    // Construction reads nothing; the screen's first showing starts the load,
    // and the watches' first ticks (no change behind them) add none.
    TickProbe probe(log);
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(reads.load(), 0);
    EXPECT_FALSE(notifier.loading());
    notifier.startLoad();
    ASSERT_TRUE(spinUntil([&] { return notifier.publishCount() == 1 && !notifier.loading(); }));
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(notifier.dives().size(), 8U);

    log.annotate(log.idOf(715), "Wreck", {}, {}, 100);
    ASSERT_TRUE(probe.waitForTicks(1));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    EXPECT_EQ(reads.load(), 2);
    (void)log.merges().mergeDives(std::vector<std::string>{log.idOf(713), log.idOf(712)});
    ASSERT_TRUE(probe.waitForTicks(2));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    EXPECT_EQ(reads.load(), 3);
    EXPECT_EQ(notifier.listItems().size(), 7U);
}

// The list hears of the dives themselves, not only of annotations and merge
// links: whatever stores or deletes a dive, the list follows without being
// asked, and a burst of commits costs one load, not one per commit.
TEST_F(DiveListNotifierTest, TheListFollowsEveryWriterOfTheDives)
{
    test::DiveListTestLog empty(false);
    DiveListNotifier notifier(empty.dives(), empty.annotations(), empty.merges());
    // Each wait below is for the probe's tick of a commit: the notifier's
    // tick came before it, so the count of loads is final when none runs.
    TickProbe probe(empty);
    load(notifier);
    EXPECT_TRUE(notifier.dives().empty());

    // Six commits in one go (as an import's groups) tick once: one load.
    for (int i = 0; i < 6; ++i)
        (void)empty.store({.number = 900 + i, .startUtc = 1772359200 + i * 86400});
    ASSERT_TRUE(probe.waitForTicks(1));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    EXPECT_EQ(notifier.dives().size(), 6U);
    EXPECT_EQ(notifier.changeLoads(), 1);

    const std::string oldest = notifier.dives().back()->id;
    empty.dives().softDeleteDive(oldest);
    ASSERT_TRUE(probe.waitForTicks(2));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    EXPECT_EQ(notifier.dives().size(), 5U);
    empty.dives().restoreDive(oldest);
    ASSERT_TRUE(probe.waitForTicks(3));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    EXPECT_EQ(notifier.dives().size(), 6U);
    EXPECT_EQ(notifier.listItems().size(), 6U);

    // One commit that writes a dive and its annotation ticks two watches:
    // it costs one load, not one per table.
    const std::string added = empty.store({.number = 950, .startUtc = 1772359200 + 10 * 86400});
    empty.annotate(added, "Wreck");
    ASSERT_TRUE(probe.waitForTicks(4));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    ASSERT_NE(notifier.annotationOf(added), nullptr);
    const int before = notifier.changeLoads();
    empty.syncDatabase().writeTransaction([&](db::SyncWriteContext& tx) {
        tx.execute("UPDATE dives SET version = version + 1 WHERE id = ?", {added});
        tx.execute("UPDATE dive_annotations SET site_name = ? WHERE dive_id = ?", {std::string("Wall"), added});
    });
    ASSERT_TRUE(probe.waitForTicks(5));
    ASSERT_TRUE(spinUntil([&] { return !notifier.loading(); }));
    ASSERT_NE(notifier.annotationOf(added), nullptr);
    EXPECT_EQ(notifier.annotationOf(added)->siteName, "Wall");
    EXPECT_EQ(notifier.changeLoads(), before + 1);

    // After dispose no change starts a load.
    notifier.dispose();
    const int loads = notifier.changeLoads();
    empty.dives().softDeleteDive(oldest);
    ASSERT_TRUE(probe.waitForTicks(6));
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(notifier.changeLoads(), loads);
}

// A commit in the turn the notifier is made in, before its watch first
// ticks, is followed like any other: that first tick is no change of its own.
TEST_F(DiveListNotifierTest, ACommitBeforeTheWatchFirstTicksIsFollowed)
{
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    log.dives().softDeleteDive(log.idOf(718));
    ASSERT_TRUE(spinUntil([&] { return notifier.changeLoads() == 1 && !notifier.loading(); }));
    EXPECT_EQ(notifier.dives().size(), 7U);
}

// Loads run one after another: one asked for while another reads waits for
// it, then reads what was committed meanwhile; no older read ever replaces
// a newer list.
TEST_F(DiveListNotifierTest, ALoadAskedWhileAnotherReadsRunsAfterIt)
{
    HeldLoad held;
    held.holdNumber = 1;
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges(), held.options());
    notifier.startLoad(); // load 1 waits before it reads
    ASSERT_TRUE(spinUntil([&] { return notifier.fullReads() == 1; }));

    log.dives().softDeleteDive(log.idOf(718));
    bool done = false;
    auto asked = [](DiveListNotifier& n, bool& flag) -> QCoro::Task<> {
        co_await n.loadDives();
        flag = true;
    }(notifier, done);
    QTest::qWait(50);
    EXPECT_FALSE(done);
    EXPECT_EQ(notifier.publishCount(), 0);

    held.release.release();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(notifier.dives().size(), 7U);
    EXPECT_EQ(notifier.publishCount(), 2);
    EXPECT_EQ(notifier.fullReads(), 2);
}

TEST_F(DiveListNotifierTest, AFailedLoadKeepsTheListAndLoadingUntilALaterLoadSucceeds)
{
    HeldLoad held;
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges(), held.options());
    load(notifier);
    const auto before = ids(notifier.dives());

    held.fail = true;
    EXPECT_THROW(runTask(notifier.loadDives()), std::runtime_error);
    EXPECT_TRUE(notifier.loading());
    EXPECT_EQ(ids(notifier.dives()), before);

    held.fail = false;
    load(notifier);
    EXPECT_FALSE(notifier.loading());
}

TEST_F(DiveListNotifierTest, DisposeDuringALoadPublishesAndNotifiesNothing)
{
    HeldLoad held;
    held.holdNumber = 1;
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges(), held.options());
    notifier.startLoad();
    QSignalSpy changed(&notifier, &DiveListNotifier::changed);
    notifier.dispose();
    held.release.release();
    QTest::qWait(100);
    EXPECT_EQ(notifier.publishCount(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(notifier.dives().empty());
}

TEST_F(DiveListNotifierTest, SparklinesReadTheDepthColumnAndAreCachedOnlyWhenPresent)
{
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    const std::string first = log.idOf(711);
    const DepthSeries series = runTask(notifier.getSparklineData(first));
    ASSERT_TRUE(series);
    EXPECT_EQ(*series, log.dives().getSamples(first)->depth);
    EXPECT_TRUE(notifier.sparklineCached(first));
    EXPECT_EQ(runTask(notifier.getSparklineData(first)).get(), series.get()); // a hit

    EXPECT_EQ(runTask(notifier.getSparklineData("no-such-dive")), nullptr);
    EXPECT_FALSE(notifier.sparklineCached("no-such-dive"));

    const DepthSeries joined =
        runTask(notifier.getMergedSparklineData({first, "no-such-dive", log.idOf(712)}));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->size(), series->size() + log.dives().getSamples(log.idOf(712))->depth.size());
    EXPECT_EQ(runTask(notifier.getMergedSparklineData({"no-such-dive"})), nullptr);
}

// What one list shows, in a form two lists compare by: every dive in order,
// the rows, the running numbers, the search texts and the annotations'
// values the rows and the search read.
std::vector<std::string> shownState(const DiveListNotifier& notifier)
{
    std::vector<std::string> out;
    const std::shared_ptr<const DiveListSnapshot> snapshot = notifier.snapshot();
    for (std::size_t i = 0; i < snapshot->dives->size(); ++i) {
        const db::Dive& dive = *(*snapshot->dives)[i];
        std::string line = dive.id + " start " + std::to_string(dive.startTime) + " deleted " +
            std::to_string(dive.deletedAt.value_or(-1)) + " #" +
            std::to_string(notifier.sequenceOf(dive.id).value_or(-1)) + " text " +
            snapshot->searchTexts().at(i).toStdString();
        if (const model::DiveAnnotation* a = notifier.annotationOf(dive.id))
            line += " note v" + std::to_string(a->version) + " n" + std::to_string(a->userDiveNumber.value_or(-1)) +
                " site " + a->siteName.value_or("-");
        out.push_back(std::move(line));
    }
    for (const DiveListItem& item : *snapshot->items) {
        std::string line = "row " + representativeDive(item).id;
        if (const auto* group = std::get_if<MergedGroupItem>(&item))
            for (const DiveRow& member : group->group.dives)
                line += " " + member->id;
        out.push_back(std::move(line));
    }
    std::vector<std::string> annotated;
    snapshot->annotations.forEach([&](const std::string& id, const auto&) { annotated.push_back(id); });
    std::sort(annotated.begin(), annotated.end());
    std::string line = "annotations " + std::to_string(snapshot->annotations.size()) + " numbers " +
        std::to_string(snapshot->sequence.size()) + ":";
    for (const std::string& id : annotated)
        line += " " + id;
    out.push_back(std::move(line));
    return out;
}

// Random edits, deletes, restores, merges, unmerges, renumberings, imports
// (start times shared with other dives among them) and batches a sync
// applies, each followed by the list row by row: after every step the
// patched list equals a list read afresh. Seeded, so a failing step repeats.
TEST_F(DiveListNotifierTest, APatchedListEqualsAFreshReadAfterEveryKindOfChange)
{
    DiveListNotifier patched(log.dives(), log.annotations(), log.merges());
    DiveListNotifier fresh(log.dives(), log.annotations(), log.merges());
    load(patched);
    const int fullReadsAtStart = patched.fullReads();
    std::mt19937 random(20260419);
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const char* const sites[] = {"Mar Wall", "Wreck", "Reef"};
    std::vector<std::string> deleted;
    int imported = 0;
    for (int step = 0; step < 60; ++step) {
        std::vector<std::string> live = ids(patched.dives());
        const int kind = std::uniform_int_distribution<int>(0, 7)(random);
        SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
        if (kind == 0 && !live.empty()) {
            const std::optional<std::string> site =
                random() % 4 == 0 ? std::nullopt : std::optional<std::string>(sites[random() % 3]);
            log.annotate(pick(live), site, {"Sam"}, {random() % 2 ? "deep" : "reef"},
                         random() % 3 == 0 ? std::optional<std::int64_t>(random() % 50) : std::nullopt);
        } else if (kind == 1 && live.size() > 2) {
            const std::string id = pick(live);
            runTask(patched.softDeleteDive(id));
            deleted.push_back(id);
        } else if (kind == 2 && !deleted.empty()) {
            const std::string id = pick(deleted);
            std::erase(deleted, id);
            runTask(patched.restoreDive(id));
        } else if (kind == 3 && live.size() > 2) {
            const std::string a = pick(live);
            const std::string b = pick(live);
            if (a != b)
                (void)log.merges().mergeDives(std::vector<std::string>{a, b});
        } else if (kind == 4 && !patched.links().empty()) {
            runTask(patched.unmergeGroup(patched.links()[random() % patched.links().size()].groupId));
        } else if (kind == 5 && !live.empty()) {
            patched.enterSelectionMode(pick(live));
            patched.toggleSelected(pick(live));
            if (random() % 3 == 0)
                runTask(patched.resetNumberingSelected());
            else if (patched.selectedCount() > 0)
                runTask(patched.renumberSelected(static_cast<std::int64_t>(random() % 30)));
            else
                patched.exitSelectionMode();
        } else if (kind == 6) {
            // Some share a start with a dive already stored: ties by id.
            const std::int64_t start = random() % 2 ? patched.dives().at(random() % patched.dives().size())->startTime
                                                    : 1772359200 + static_cast<std::int64_t>(random() % 40) * 3600;
            (void)log.store({.number = 950 + imported++, .startUtc = start});
        } else if (!live.empty()) {
            // A batch the sync applies: a start moved, a note, a dive gone.
            const std::string moved = pick(live);
            const std::string noted = pick(live);
            const bool drop = live.size() > 3 && random() % 2 == 0;
            log.applySyncBatch(moved, noted, drop ? std::optional<std::string>(pick(live)) : std::nullopt);
        }
        runTask(patched.catchUp());
        runTask(fresh.loadDives());
        ASSERT_EQ(shownState(patched), shownState(fresh));
    }
    // Every step was patched in, none read the whole log again.
    EXPECT_EQ(patched.fullReads(), fullReadsAtStart);
}

} // namespace
} // namespace kb::ui
