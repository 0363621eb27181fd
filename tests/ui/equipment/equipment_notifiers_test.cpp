#include "ui/equipment/equipment_notifiers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

#include "data/db/dao/dao_test_support.h"
#include "data/db/sync/sync_watch.h"
#include "support/qt/run_task.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;

class EquipmentNotifiersTest : public test::DaoTestBase {
protected:
    db::EquipmentDao dao{*sync, session, clock};
    /// Another screen (or replication) writing through its own object.
    db::EquipmentDao other{*sync, session, clock};
};

TEST_F(EquipmentNotifiersTest, AnEditElsewhereReloadsAnOpenListUntilDisposed)
{
    CylindersNotifier holder(dao);
    holder.load();
    EXPECT_TRUE(holder.cylinders().empty());
    const auto before = holder.cylinders();

    other.addCylinder("Left bailout", "bailout", 7.0, 232.0);
    ASSERT_TRUE(test::spinUntil([&] { return holder.size() == 1; }));
    EXPECT_TRUE(before.empty()); // an earlier copy keeps the earlier rows
    EXPECT_EQ(holder.cylinders().front().label, "Left bailout");

    QSignalSpy changes(&holder, &ListHolderBase::changed);
    holder.dispose();
    ++nowMs; // ids carry the millisecond
    other.addCylinder("Stage", "bailout", 11.1, 207.0);
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    holder.load();
    EXPECT_EQ(holder.size(), 1u);
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(EquipmentNotifiersTest, SeedTwiceGivesSixAndAddPackReturnsOnceListed)
{
    CylindersNotifier cylinders(dao);
    cylinders.seedStandard();
    EXPECT_EQ(cylinders.size(), 3u);
    ++nowMs; // ids carry the millisecond
    cylinders.seedStandard();
    EXPECT_EQ(cylinders.size(), 6u);

    ScrubberSessionsNotifier packs(dao);
    const std::string id = packs.addPack(model::EpochMillis(1718000000000ms));
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs.sessions().front().id, id);
}

TEST_F(EquipmentNotifiersTest, LoadingFlagIsSeenWithTheOldListThenClearedWithTheNew)
{
    CellsNotifier cells(dao);
    other.addCell(1);
    std::vector<std::pair<bool, std::size_t>> seen;
    QObject::connect(&cells, &ListHolderBase::changed, [&] { seen.emplace_back(cells.loading(), cells.size()); });
    cells.load();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::size_t>>{{true, 0}, {false, 1}}));
}

TEST(ListHolderTest, AFailedLoadKeepsTheListAndTheFlag)
{
    int calls = 0;
    ListHolder<int> holder(
        [&]() -> std::vector<int> {
            if (++calls == 2)
                throw std::runtime_error("database is locked");
            return {calls};
        },
        nullptr, true);
    holder.load();
    QSignalSpy changes(&holder, &ListHolderBase::changed);
    EXPECT_THROW(holder.load(), std::runtime_error);
    EXPECT_EQ(holder.rows(), std::vector<int>{1});
    EXPECT_TRUE(holder.loading()); // the list screen keeps its spinner
    EXPECT_EQ(changes.size(), 1); // only the flag, no list
    holder.load();
    EXPECT_EQ(holder.rows(), std::vector<int>{3});
    EXPECT_FALSE(holder.loading());
}

} // namespace
} // namespace kb::ui
