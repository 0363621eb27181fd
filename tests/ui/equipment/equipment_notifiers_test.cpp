/*
 * Checks that the list holders of the equipment registers stay in step with the database without
 * reading it more often than needed. The fixture tests let a holder read through one data access
 * object while a second one writes, and then watch the rows and the changed signal. A table of
 * cases drives the same save steps over cylinders, cells, packs and dive computers through the
 * common base class. The last two tests use a holder of plain ints with its loader and row rules
 * given as lambdas, so failures can be raised at will.
 */
#include "ui/equipment/equipment_notifiers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <stdexcept>
#include <thread>

#include "data/db/dao/dao_test_support.h"
#include "data/db/sync/sync_watch.h"
#include "support/qt/run_task.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;

// Both data access objects share the same sync, session and clock. Holders are built on dao, and a
// write through other passes through no holder, so it can reach a list only by way of the
// database.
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
    // The reload follows the commit through the event loop and is throttled, so the row is not
    // there at once; spinUntil keeps the loop turning until it is.
    ASSERT_TRUE(test::spinUntil([&] { return holder.size() == 1; }));
    EXPECT_TRUE(before.empty()); // an earlier copy keeps the earlier rows
    EXPECT_EQ(holder.cylinders().front().label, "Left bailout");

    QSignalSpy changes(&holder, &ListHolderBase::changed);
    holder.dispose();
    ++nowMs; // ids carry the millisecond
    other.addCylinder("Stage", "bailout", 11.1, 207.0);
    // Three throttle periods give a reload that still came time to show itself; without the wait
    // the count of zero would prove nothing.
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    // The table now holds two cylinders, but a disposed holder ignores even a direct load(), so it
    // stays at one row and sends no signal.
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
    // There is no event loop turn between this call and the checks: by the time the id comes back,
    // the pack is already in the list.
    const std::string id = packs.addPack(model::EpochMillis(1718000000000ms));
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs.sessions().front().id, id);
}

TEST_F(EquipmentNotifiersTest, LoadingFlagIsSeenWithTheOldListThenClearedWithTheNew)
{
    CellsNotifier cells(dao);
    other.addCell(1);
    // Each signal stores what the holder shows at that moment. Values read after load() would give
    // only the final state and hide the step in between.
    std::vector<std::pair<bool, std::size_t>> seen;
    QObject::connect(&cells, &ListHolderBase::changed, [&] { seen.emplace_back(cells.loading(), cells.size()); });
    cells.load();
    // The first signal comes with the flag set and the old, still empty list, the second with the
    // flag cleared and the one stored cell.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::size_t>>{{true, 0}, {false, 1}}));
}

// A save through a register's holder: what one case of the table needs. Two
// rows are stored before the load: "mine" (what an own save may change) and
// "theirs" (what another writer changes meanwhile).
struct OwnSaveCase {
    const char* name;
    std::function<std::unique_ptr<ListHolderBase>(db::EquipmentDao&)> make;
    /// Stores the two rows; gives {mine, theirs}.
    std::function<std::pair<std::string, std::string>(db::EquipmentDao&)> seed;
    /// The save through the holder (with the data access object it writes by).
    std::function<void(ListHolderBase&, db::EquipmentDao&, const std::string& mine)> save;
    /// The list shows the save, in the list operation's order.
    std::function<bool(ListHolderBase&, const std::string& mine)> shows;
    /// Another writer changes "theirs" so that `mark` shows in the list.
    std::function<void(db::EquipmentDao&, const std::string& theirs, const std::string& mark)> elsewhere;
    std::function<bool(ListHolderBase&, const std::string& mark)> showsMark;
};

// Row must be the row type the holder was made with, since static_cast checks nothing at run time.
// The result is returned by value, so callers may walk it while the holder goes on changing.
template <typename Row>
const std::vector<Row> rowsOf(ListHolderBase& holder)
{
    return static_cast<ListHolder<Row>&>(holder).rows();
}

template <typename Row>
std::vector<std::string> idsOf(ListHolderBase& holder)
{
    std::vector<std::string> ids;
    for (const Row& row : rowsOf<Row>(holder))
        ids.push_back(row.id);
    return ids;
}

template <typename Row, typename Field>
bool anyRowHas(ListHolderBase& holder, Field field, const std::string& mark)
{
    for (const Row& row : rowsOf<Row>(holder))
        if (row.*field == mark)
            return true;
    return false;
}

// Builds the table of cases. The lambdas keep a reference to nowMs and advance it between writes,
// so the counter must outlive the returned cases. Each save has to work twice in a row on the same
// store, because the test calls it once alone and once after another writer's change.
std::vector<OwnSaveCase> ownSaveCases(std::int64_t& nowMs)
{
    const auto cylinders = [](db::EquipmentDao& dao) { return std::make_unique<CylindersNotifier>(dao); };
    // The diluent is mine and stands before the bailout in the list, so a change of role to
    // offboard, which sorts last, really moves it from front to back.
    const auto seedCylinders = [&nowMs](db::EquipmentDao& dao) {
        const std::string mine = dao.addCylinder("Dil", "diluent", 3.0, 232);
        ++nowMs;
        return std::pair{mine, dao.addCylinder("Stage", "bailout", 11.1, 207, 1)};
    };
    const auto renameCylinder = [](db::EquipmentDao& dao, const std::string& id, const std::string& mark) {
        // The optional is dereferenced unchecked, so the row must exist. It does, as the own saves
        // change or delete only mine and this function gets theirs.
        const db::Cylinder loaded = *dao.getCylinder(id);
        db::Cylinder edited = loaded;
        edited.label = mark;
        (void)dao.saveCylinderEdit(loaded, edited);
    };
    const auto cylinderMark = [](ListHolderBase& h, const std::string& mark) {
        return anyRowHas<db::Cylinder>(h, &db::Cylinder::label, mark);
    };
    const auto cells = [](db::EquipmentDao& dao) { return std::make_unique<CellsNotifier>(dao); };
    const auto seedCells = [&nowMs](db::EquipmentDao& dao) {
        const std::string mine = dao.addCell(1, model::EpochMillis(std::chrono::milliseconds(2000)));
        ++nowMs;
        return std::pair{mine, dao.addCell(2, model::EpochMillis(std::chrono::milliseconds(1000)))};
    };
    const auto packs = [](db::EquipmentDao& dao) { return std::make_unique<ScrubberSessionsNotifier>(dao); };
    // Mine starts at 2000 and theirs at 1000. The list shows the newest open pack first, so mine
    // leads until a save closes it.
    const auto seedPacks = [&nowMs](db::EquipmentDao& dao) {
        const std::string mine = dao.addScrubberSession(model::EpochMillis(std::chrono::milliseconds(2000)));
        ++nowMs;
        return std::pair{mine, dao.addScrubberSession(model::EpochMillis(std::chrono::milliseconds(1000)))};
    };
    const auto markPack = [](db::EquipmentDao& dao, const std::string& id, const std::string& mark) {
        const db::ScrubberSession loaded = *dao.getScrubberSession(id);
        db::ScrubberSession edited = loaded;
        edited.mediaType = mark;
        (void)dao.saveScrubberEdit(loaded, edited);
    };
    const auto packMark = [](ListHolderBase& h, const std::string& mark) {
        for (const db::ScrubberSession& pack : rowsOf<db::ScrubberSession>(h))
            if (pack.mediaType == mark)
                return true;
        return false;
    };
    return {
        {"AddedCylinderGoesFirstByRole", cylinders, seedCylinders,
         [&nowMs](ListHolderBase& h, db::EquipmentDao& dao, const std::string&) {
             ++nowMs;
             (void)static_cast<CylindersNotifier&>(h).addRow([&] { return dao.addCylinder("O2", "oxygen", 2.0, 207); });
         },
         [](ListHolderBase& h, const std::string&) {
             const auto rows = rowsOf<db::Cylinder>(h);
             // At least three, not exactly three: the save runs twice in the test, so the list
             // holds 3 rows after the first run and 4 after the second.
             return rows.size() >= 3 && rows.front().label == "O2";
         },
         renameCylinder, cylinderMark},
        {"EditedCylinderMovesToItsRole", cylinders, seedCylinders,
         [](ListHolderBase& h, db::EquipmentDao& dao, const std::string& mine) {
             // Read again on each run. In the second run the stored role is already offboard, so
             // loaded and edited are equal and the list must still look the same.
             const db::Cylinder loaded = *dao.getCylinder(mine);
             db::Cylinder edited = loaded;
             edited.role = "offboard";
             (void)static_cast<CylindersNotifier&>(h).saveRow(mine,
                                                               [&] { return dao.saveCylinderEdit(loaded, edited); });
         },
         [](ListHolderBase& h, const std::string& mine) {
             const auto rows = rowsOf<db::Cylinder>(h);
             return rows.size() == 2 && rows.back().id == mine && rows.back().role == "offboard";
         },
         renameCylinder, cylinderMark},
        {"DeletedCylinderLeaves", cylinders, seedCylinders,
         [](ListHolderBase& h, db::EquipmentDao& dao, const std::string& mine) {
             static_cast<CylindersNotifier&>(h).saveRow(mine, [&] { dao.softDeleteCylinder(mine); });
         },
         [](ListHolderBase& h, const std::string& mine) {
             const auto ids = idsOf<db::Cylinder>(h);
             return ids.size() == 1 && ids.front() != mine;
         },
         renameCylinder, cylinderMark},
        {"RetiredCellGoesAfterThoseInService", cells, seedCells,
         [](ListHolderBase& h, db::EquipmentDao& dao, const std::string& mine) {
             static_cast<CellsNotifier&>(h).saveRow(
                 mine, [&] { dao.retireCell(mine, model::EpochMillis(std::chrono::milliseconds(3000))); });
         },
         [](ListHolderBase& h, const std::string& mine) {
             const auto rows = rowsOf<db::OxygenCell>(h);
             return rows.size() == 2 && rows.back().id == mine && rows.back().retiredDate;
         },
         [](db::EquipmentDao& dao, const std::string& id, const std::string& mark) {
             const db::OxygenCell loaded = *dao.getCell(id);
             db::OxygenCell edited = loaded;
             edited.label = mark;
             (void)dao.saveCellEdit(loaded, edited);
         },
         [](ListHolderBase& h, const std::string& mark) {
             for (const db::OxygenCell& cell : rowsOf<db::OxygenCell>(h))
                 if (cell.label == mark)
                     return true;
             return false;
         }},
        {"ClosedPackGoesAfterTheOpenOnes", packs, seedPacks,
         [&nowMs](ListHolderBase& h, db::EquipmentDao& dao, const std::string& mine) {
             static_cast<ScrubberSessionsNotifier&>(h).saveRow(
                 mine, [&] { dao.closeScrubberSession(mine, model::EpochMillis(std::chrono::milliseconds(nowMs))); });
         },
         [](ListHolderBase& h, const std::string& mine) {
             const auto rows = rowsOf<db::ScrubberSession>(h);
             return rows.size() == 2 && rows.back().id == mine && rows.back().totalMinutes;
         },
         markPack, packMark},
        {"AddedPackIsListedAtOnce", packs, seedPacks,
         [&nowMs](ListHolderBase& h, db::EquipmentDao&, const std::string&) {
             ++nowMs;
             (void)static_cast<ScrubberSessionsNotifier&>(h).addPack(model::EpochMillis(std::chrono::milliseconds(500)));
         },
         [](ListHolderBase& h, const std::string&) {
             const auto rows = rowsOf<db::ScrubberSession>(h);
             // 500 is earlier than both seeded starts, 2000 and 1000, so newest first puts the
             // added pack last.
             return rows.size() >= 3 && rows.back().startedDate == 500;
         },
         markPack, packMark},
        {"RenamedComputerComesFirst",
         [](db::EquipmentDao& dao) { return std::make_unique<DiveComputersNotifier>(dao); },
         [&nowMs](db::EquipmentDao& dao) {
             const std::string mine = dao.upsertDiveComputer(0x10, 1);
             ++nowMs;
             return std::pair{mine, dao.upsertDiveComputer(0x20, 1)};
         },
         [&nowMs](ListHolderBase& h, db::EquipmentDao& dao, const std::string& mine) {
             // The nickname contains nowMs, so the second run writes a different text than the
             // first, and the check below compares only the start of the nickname.
             ++nowMs;
             const db::DiveComputer loaded = *dao.getDiveComputerBySerial(0x10);
             (void)static_cast<DiveComputersNotifier&>(h).saveNickname(loaded, "Mine " + std::to_string(nowMs));
             (void)mine;
         },
         [](ListHolderBase& h, const std::string& mine) {
             const auto rows = rowsOf<db::DiveComputer>(h);
             return rows.size() == 2 && rows.front().id == mine && rows.front().nickname.value_or("").starts_with("Mine");
         },
         [](db::EquipmentDao& dao, const std::string& id, const std::string& mark) {
             for (const db::DiveComputer& computer : dao.listDiveComputers())
                 if (computer.id == id)
                     (void)dao.saveComputerNickname(computer, mark);
         },
         [](ListHolderBase& h, const std::string& mark) {
             for (const db::DiveComputer& computer : rowsOf<db::DiveComputer>(h))
                 if (computer.nickname == mark)
                     return true;
             return false;
         }},
    };
}

// A save through the holder takes the written row in place: one
// notification, and its own commit reloads nothing. Another writer's change,
// committed on another thread just before the save or after it, still
// reaches the list.
TEST_F(EquipmentNotifiersTest, AnOwnSaveIsTakenInPlaceAndAnotherWritersChangeStillReloads)
{
    for (const OwnSaveCase& c : ownSaveCases(nowMs)) {
        SCOPED_TRACE(c.name);
        // All cases share one database. The tables are emptied so that checks on an exact number
        // of rows, such as size() == 2, hold for the next case too.
        sync->execute("DELETE FROM cylinders");
        sync->execute("DELETE FROM oxygen_cells");
        sync->execute("DELETE FROM scrubber_sessions");
        sync->execute("DELETE FROM dive_computers");
        ++nowMs;
        const auto [mine, theirs] = c.seed(other);
        const std::unique_ptr<ListHolderBase> holder = c.make(dao);
        holder->reload();
        QTest::qWait(3 * db::SyncWatch::kThrottleMs); // the first tick, and the seeds' echo

        // Alone: one notification, and nothing more once the echo would have come.
        QSignalSpy changes(holder.get(), &ListHolderBase::changed);
        c.save(*holder, dao, mine);
        EXPECT_TRUE(c.shows(*holder, mine));
        EXPECT_EQ(changes.size(), 1);
        QTest::qWait(3 * db::SyncWatch::kThrottleMs);
        EXPECT_EQ(changes.size(), 1) << "the own commit read the register again";

        // Another writer's change to a row committed just before a save is
        // not lost, nor is one committed after it.
        ++nowMs;
        // The thread is joined at once, so the other commit is finished before the save starts,
        // while anything it posted to this thread still waits. The holder therefore saves with a
        // list that is already out of date, and taking its own row in place must not make it miss
        // the other one.
        std::thread([&] { c.elsewhere(other, theirs, "theirs-before"); }).join();
        c.save(*holder, dao, mine);
        EXPECT_TRUE(c.shows(*holder, mine));
        EXPECT_TRUE(test::spinUntil([&] { return c.showsMark(*holder, "theirs-before"); }, 2000));
        std::thread([&] { c.elsewhere(other, theirs, "theirs-after"); }).join();
        EXPECT_TRUE(test::spinUntil([&] { return c.showsMark(*holder, "theirs-after"); }, 2000));
        holder->dispose();
    }
}

// Taken rows keep the list operation's order; a row the list would not show
// leaves it; a read back that fails loads the whole list rather than leave
// the write out.
TEST(ListHolderTest, ATakenRowGoesInPlaceAndAFailedReadBackLoadsInstead)
{
    int loads = 0;
    ListHolder<int> holder(
        [&] {
            ++loads;
            // The loader gives the same rows each time, so a full load can be told from a row
            // taken in place: it drops the 4 and brings back the 3.
            return std::vector<int>{1, 3, 5};
        },
        nullptr);
    // The rules are, in this order: the id of a row, whether the list shows it, the sort order,
    // and the read back of one row by its id.
    holder.setRowRules({[](int v) { return std::to_string(v); }, [](int v) { return v >= 0; }, std::less<int>{},
                        [](const std::string& id) -> std::optional<int> {
                            if (id == "locked")
                                throw std::runtime_error("database is locked");
                            return std::stoi(id);
                        }});
    holder.load();
    QSignalSpy changes(&holder, &ListHolderBase::changed);
    bool wrote = false;
    // After the write the row is read back by id: "4" becomes 4, passes the rule for shown rows
    // and is placed between 3 and 5.
    holder.saveRow("4", [&] { wrote = true; });
    EXPECT_TRUE(wrote);
    EXPECT_EQ(holder.rows(), (std::vector<int>{1, 3, 4, 5}));
    // No value means the row is gone, so 3 leaves the list. The next call has a value, but -1
    // fails the rule for shown rows and does not enter.
    holder.takeRow("3", std::nullopt);
    holder.takeRow("-1", -1);
    EXPECT_EQ(holder.rows(), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(changes.size(), 3);
    EXPECT_EQ(loads, 1);

    // The write itself succeeds and only the read back throws. The error stays inside saveRow,
    // which then runs the loader.
    holder.saveRow("locked", [] {});
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(holder.rows(), (std::vector<int>{1, 3, 5}));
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
    // The error reaches the caller of load(). By then the flag is set and announced, and the rows
    // of the first load stay.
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
