/*
 * Exercises the storage of gas cylinders, of the cylinder assigned to each gas mix of a dive, and
 * of the bailout cylinders a dive carries. The cases write through `dao`, step the clock `nowMs`
 * by hand and read back both the rows and the queue of changes, which clearQueue() empties once a
 * setup is done. The three tables treat deletion differently: a deleted cylinder stays readable by
 * id, a deleted gas mix row takes new values but stays deleted, and a deleted carry row comes back
 * when its cylinder is added again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "data/db/dao/named_argument_error.h"
#include "data/db/sync/sync_watch.h"
#include "equipment_test_support.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;

// Adds a way to store cylinders that addCylinder would refuse or alter, such as one with an
// unknown role.
class EquipmentCylindersTest : public test::EquipmentDaoTest {
protected:
    // A row as another device might have left it, bypassing the writer's checks.
    void insertRawCylinder(const std::string& id, const std::string& label, const std::string& role,
                           const SqlValue& order)
    {
        // Volume, pressure, times, version and sync state are fixed, as the list order does not
        // rest on them. `order` is a SqlValue so that a test can pass a number or, as
        // std::monostate, none.
        sync->execute("INSERT INTO cylinders (id, label, role, bailout_order, volume_liters, working_pressure_bar, "
                      "created_at, updated_at, version, sync_status) VALUES (?, ?, ?, ?, 11, 200, 1, 1, 1, 0)",
                      {id, label, role, order});
    }
};

TEST_F(EquipmentCylindersTest, SeedingAddsTheStandardRigInListOrder)
{
    // All three cylinders are made at this one clock reading; their ids still differ because the
    // role is part of each.
    nowMs = 1718000000000;
    dao.seedStandardCcrCylinders();
    const std::vector<Cylinder> list = dao.listCylinders();
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(list[0].id, "cyl_1718000000000_oxygen");
    EXPECT_EQ(list[0].label, "O2");
    EXPECT_EQ(list[0].role, "oxygen");
    EXPECT_EQ(list[0].volumeLiters, 2.0);
    EXPECT_EQ(list[0].workingPressureBar, 207);
    EXPECT_EQ(list[0].bailoutOrder, std::nullopt);

    EXPECT_EQ(list[1].id, "cyl_1718000000000_diluent");
    EXPECT_EQ(list[1].label, "Diluent");
    EXPECT_EQ(list[1].volumeLiters, 3.0);
    EXPECT_EQ(list[1].workingPressureBar, 232);

    EXPECT_EQ(list[2].label, "Bailout");
    EXPECT_EQ(list[2].role, "bailout");
    EXPECT_EQ(list[2].volumeLiters, 7.0);
    EXPECT_EQ(list[2].workingPressureBar, 232);
    EXPECT_EQ(list[2].bailoutOrder, 1);

    for (const Cylinder& c : list) {
        EXPECT_EQ(c.createdAt, nowMs);
        EXPECT_EQ(c.updatedAt, nowMs);
        EXPECT_EQ(c.deletedAt, std::nullopt);
        EXPECT_EQ(c.version, 1);
        EXPECT_EQ(c.syncStatus, 0);
        EXPECT_EQ(c.ownerId, "user-1");
    }
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "cylinders", "cyl_1718000000000_oxygen"},
                            QueuedChange{"PUT", "cylinders", "cyl_1718000000000_diluent"},
                            QueuedChange{"PUT", "cylinders", "cyl_1718000000000_bailout"}));
}

// Roles rank oxygen, diluent, bailout, offboard, and a role outside these comes last instead of
// being dropped.
TEST_F(EquipmentCylindersTest, ListSortsByRoleThenOrderThenLabelByCodeUnit)
{
    insertRawCylinder("u", "Unknown", "stage", std::monostate{});
    insertRawCylinder("o", "Off", "offboard", std::monostate{});
    insertRawCylinder("b2", "B2", "bailout", std::int64_t{2});
    insertRawCylinder("b1", "B1", "bailout", std::int64_t{1});
    // Without an order, so it sorts ahead of orders 1 and 2.
    insertRawCylinder("b0", "Bnone", "bailout", std::monostate{});
    insertRawCylinder("da", "alpha", "diluent", std::monostate{});
    // Z is code unit 90 and a is 97, so Zeta precedes alpha; a comparison that ignores case would
    // swap them.
    insertRawCylinder("dz", "Zeta", "diluent", std::monostate{});
    insertRawCylinder("x", "O2", "oxygen", std::monostate{});
    sync->execute("UPDATE cylinders SET deleted_at = 5 WHERE id = 'o'");
    insertRawCylinder("o2", "Off2", "offboard", std::monostate{});

    std::vector<std::string> ids;
    for (const Cylinder& c : dao.listCylinders()) {
        ids.push_back(c.id);
    }
    EXPECT_THAT(ids, ElementsAre("x", "dz", "da", "b0", "b1", "b2", "o2", "u"));
}

TEST_F(EquipmentCylindersTest, UnknownRoleIsRefusedByNameBeforeAnythingIsWritten)
{
    const std::string id = dao.addCylinder("Dil", "diluent", 3, 232);
    clearQueue();

    // The check is case-sensitive: bailout is a role, Bailout is not. The error of a refused add
    // lists the accepted roles.
    try {
        (void)dao.addCylinder("Stage", "Bailout", 7, 232);
        FAIL() << "no error";
    } catch (const NamedArgumentError& e) {
        EXPECT_STREQ(e.what(), "must be one of [oxygen, diluent, bailout, offboard]");
        EXPECT_EQ(e.name(), "role");
        EXPECT_EQ(e.value(), "Bailout");
        EXPECT_EQ(e.message(), "must be one of [oxygen, diluent, bailout, offboard]");
    }
    try {
        (void)edit<Cylinder>(dao.getCylinder(id), [](Cylinder& c) { c.role = "stage"; });
        FAIL() << "no error";
    } catch (const NamedArgumentError& e) {
        EXPECT_EQ(e.name(), "role");
        EXPECT_EQ(e.value(), "stage");
        // A refused edit names the field and the value but carries no message, unlike a refused
        // add.
        EXPECT_EQ(e.message(), std::nullopt);
    }
    // The refused add left no row, and the refused edit neither changed the role nor raised the
    // version.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM cylinders"), 1);
    EXPECT_EQ(dao.getCylinder(id)->role, "diluent");
    EXPECT_EQ(dao.getCylinder(id)->version, 1);
    EXPECT_TRUE(queue().empty());
}

// Cylinders of one role made within one millisecond (a deleted one's id is
// kept too) each get an id of their own, the next free millisecond's.
TEST_F(EquipmentCylindersTest, CylindersOfOneRoleMadeInOneMillisecondEachGetTheirOwnId)
{
    // The clock stands still, so each bailout cylinder finds the ids before it taken and moves on:
    // the one ending in 000 is held by the deleted first, 001 by the second, which leaves 002 for
    // the third.
    nowMs = 1718000000000;
    const std::string first = dao.addCylinder("Bailout A", "bailout", 7, 232, 1);
    dao.softDeleteCylinder(first);
    const std::string second = dao.addCylinder("Bailout B", "bailout", 7, 232, 2);
    const std::string third = dao.addCylinder("Bailout C", "bailout", 11, 232, 3);
    // The role is part of the id, so a diluent cylinder does not collide with the bailout ones and
    // gets the unshifted 000.
    const std::string diluent = dao.addCylinder("Dil", "diluent", 3, 232);
    EXPECT_EQ(first, "cyl_1718000000000_bailout");
    EXPECT_EQ(second, "cyl_1718000000001_bailout");
    EXPECT_EQ(third, "cyl_1718000000002_bailout");
    EXPECT_EQ(diluent, "cyl_1718000000000_diluent");
    EXPECT_EQ(dao.getCylinder(third)->label, "Bailout C");
    // createdAt follows the millisecond in the id, two past the clock.
    EXPECT_EQ(dao.getCylinder(third)->createdAt, 1718000000002);
    EXPECT_EQ(dao.getCylinder(first)->label, "Bailout A");
}

TEST_F(EquipmentCylindersTest, BailoutOrderIsKeptOnlyForBailoutCylinders)
{
    // The order 3 is dropped without an error, as the role is diluent; the notes are kept.
    const std::string dil = dao.addCylinder("Dil", "diluent", 3, 232, 3, "blue valve");
    EXPECT_EQ(dao.getCylinder(dil)->bailoutOrder, std::nullopt);
    EXPECT_EQ(dao.getCylinder(dil)->notes, "blue valve");

    nowMs += 1;
    const std::string stage = dao.addCylinder("Stage", "bailout", 7, 232, 2);
    nowMs += 1;
    (void)edit<Cylinder>(dao.getCylinder(stage), [](Cylinder& c) { c.role = "oxygen"; });
    // Only the role was edited, yet the stored order 2 is gone: saving clears it for a role that
    // takes none.
    EXPECT_EQ(dao.getCylinder(stage)->bailoutOrder, std::nullopt);
    (void)edit<Cylinder>(dao.getCylinder(stage), [](Cylinder& c) {
        c.role = "oxygen";
        c.bailoutOrder = 4;
    });
    EXPECT_EQ(dao.getCylinder(stage)->bailoutOrder, std::nullopt) << "an order only for a bailout cylinder";
    (void)edit<Cylinder>(dao.getCylinder(stage), [](Cylinder& c) {
        c.role = "bailout";
        c.bailoutOrder = 4;
    });
    EXPECT_EQ(dao.getCylinder(stage)->bailoutOrder, 4);
}

TEST_F(EquipmentCylindersTest, AnEditKeepsWhatTheDiverLeftAndRaisesTheVersion)
{
    const std::string id = dao.addCylinder("Stage", "bailout", 7.5, 232, 1, "old");
    sync->execute("UPDATE cylinders SET sync_status = 7, version = NULL WHERE id = ?", {id});
    EXPECT_EQ(dao.getCylinder(id)->syncStatus, 7); // kept as stored, not clamped
    EXPECT_EQ(dao.getCylinder(id)->version, 1); // NULL reads as 1
    clearQueue();

    nowMs += 500;
    // The save takes the owner from the session, so saving while signed out clears it.
    session.signOut();
    (void)edit<Cylinder>(dao.getCylinder(id), [](Cylinder& c) {
        c.label = "Deco";
        c.notes.reset();
    });
    const Cylinder c = *dao.getCylinder(id);
    EXPECT_EQ(c.label, "Deco");
    EXPECT_EQ(c.volumeLiters, 7.5);
    EXPECT_EQ(c.workingPressureBar, 232);
    EXPECT_EQ(c.bailoutOrder, 1);
    EXPECT_EQ(c.notes, std::nullopt);
    EXPECT_EQ(c.version, 1); // NULL counted as 0, plus one
    EXPECT_EQ(c.updatedAt, nowMs);
    EXPECT_EQ(c.createdAt, kStartMs);
    EXPECT_EQ(c.syncStatus, 7);
    EXPECT_EQ(c.ownerId, std::nullopt);

    (void)edit<Cylinder>(dao.getCylinder(id), [](Cylinder& c) {
        c.volumeLiters = 11.0;
        c.workingPressureBar = 300;
    });
    // The first edit wrote 1 over NULL, so the version seen by a reader stayed at 1; from there
    // each edit raises it by one.
    EXPECT_EQ(dao.getCylinder(id)->version, 2);
    EXPECT_EQ(dao.getCylinder(id)->volumeLiters, 11.0);
    EXPECT_EQ(dao.getCylinder(id)->workingPressureBar, 300);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "cylinders", id}, QueuedChange{"PATCH", "cylinders", id}));
}

TEST_F(EquipmentCylindersTest, SoftDeletedCylinderLeavesTheListButIsStillFound)
{
    const std::string id = dao.addCylinder("O2", "oxygen", 2, 207);
    clearQueue();
    nowMs += 1000;
    // Deletion marks the row and counts as a change: the version goes to 2, and deletedAt and
    // updatedAt both take the current clock.
    dao.softDeleteCylinder(id);
    // An unknown id is ignored: no error and, as the queue below shows, no change to upload.
    dao.softDeleteCylinder("cyl_missing");
    EXPECT_TRUE(dao.listCylinders().empty());
    const Cylinder c = *dao.getCylinder(id);
    EXPECT_EQ(c.deletedAt, nowMs);
    EXPECT_EQ(c.updatedAt, nowMs);
    EXPECT_EQ(c.version, 2);
    EXPECT_EQ(dao.getCylinder("cyl_missing"), std::nullopt);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "cylinders", id}));
}

TEST_F(EquipmentCylindersTest, DiveCylindersUpsertOneRowPerGasMix)
{
    // Each pair is a cylinder, or none, and a gas mix index. Dive id and index form the row id, so
    // a repeated call updates the row instead of adding one.
    dao.setDiveCylinders("d1", {{std::string("cyl_a"), 0}, {std::nullopt, 1}});
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"PUT", "dive_cylinders", "d1:0"}, QueuedChange{"PUT", "dive_cylinders", "d1:1"}));
    clearQueue();

    nowMs += 10;
    // Index 1 is not in this call and its row stays as it was: its version reaches 2 only with the
    // cyl_b write below.
    dao.setDiveCylinders("d1", {{std::nullopt, 0}}); // assignment to none keeps its row
    dao.setDiveCylinders("d1", {}); // writes nothing
    sync->execute("UPDATE dive_cylinders SET deleted_at = 1 WHERE id = 'd1:1'");
    clearQueue();
    dao.setDiveCylinders("d1", {{std::string("cyl_b"), 1}});

    const std::vector<DiveCylinder> live = dao.listCylindersForDive("d1");
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].diveId, "d1");
    EXPECT_EQ(live[0].gasMixIndex, 0);
    EXPECT_EQ(live[0].cylinderId, std::nullopt);
    EXPECT_EQ(live[0].version, 2);
    EXPECT_EQ(live[0].updatedAt, nowMs);
    EXPECT_EQ(live[0].createdAt, kStartMs);

    // The deleted assignment took the new cylinder and stayed deleted.
    const SqlRow hidden = sync->get("SELECT cylinder_id, deleted_at, version FROM dive_cylinders WHERE id = 'd1:1'");
    EXPECT_EQ(hidden.text("cylinder_id"), "cyl_b");
    EXPECT_EQ(hidden.optInteger("deleted_at"), 1);
    EXPECT_EQ(hidden.integer("version"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_cylinders"), 2);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "dive_cylinders", "d1:1"}));
}

TEST_F(EquipmentCylindersTest, BailoutCarryLivesDiesAndRevivesInPlace)
{
    const std::string cyl = dao.addCylinder("Stage", "bailout", 7, 232, 1);
    const std::string id = dao.addBailoutCarry("d1", cyl, 1);
    // Dive id and cylinder id make up the row id, so a cylinder has one carry row for each dive.
    EXPECT_EQ(id, "d1:" + cyl);
    std::vector<BailoutCarryWithCylinder> list = dao.listBailoutCarryWithCylinders("d1");
    ASSERT_EQ(list.size(), 1u);
    // A new row starts with gas 21 and no fill pressure; neither is an argument of the call.
    EXPECT_EQ(list[0].carry.gasMix, "21");
    EXPECT_EQ(list[0].carry.fillPressureBar, std::nullopt);
    EXPECT_EQ(list[0].carry.bailoutOrder, 1);
    EXPECT_EQ(list[0].carry.version, 1);
    EXPECT_EQ(list[0].carry.ownerId, "user-1");
    EXPECT_EQ(list[0].cylinder.id, cyl);

    // Gas and fill: updated_at moves, version and owner do not.
    nowMs += 100;
    // Another user signs in here, and the row still stays with user-1 through the gas edit and the
    // revival.
    session.signIn("user-2");
    dao.updateBailoutCarry(id, std::string("32"), 180);
    nowMs += 100;
    dao.updateBailoutCarry(id); // neither value: nothing written, not even updated_at
    list = dao.listBailoutCarryWithCylinders("d1");
    EXPECT_EQ(list[0].carry.gasMix, "32");
    EXPECT_EQ(list[0].carry.fillPressureBar, 180);
    EXPECT_EQ(list[0].carry.updatedAt, kStartMs + 100);
    EXPECT_EQ(list[0].carry.version, 1);
    EXPECT_EQ(list[0].carry.ownerId, "user-1");

    nowMs += 100;
    dao.deleteBailoutCarry(id);
    EXPECT_TRUE(dao.listBailoutCarryWithCylinders("d1").empty());
    // Deleting does not raise the version either, unlike soft-deleting a cylinder.
    EXPECT_EQ(sync->get("SELECT version FROM dive_bailout_carry WHERE id = ?", {id}).integer("version"), 1);

    nowMs += 100;
    // Adding again revives the deleted row under its old id: gas and fill fall back to their
    // starting values, the new order 3 is taken, the version rises to 2, and creation time and
    // owner stay.
    EXPECT_EQ(dao.addBailoutCarry("d1", cyl, 3), id);
    list = dao.listBailoutCarryWithCylinders("d1");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].carry.gasMix, "21");
    EXPECT_EQ(list[0].carry.fillPressureBar, std::nullopt);
    EXPECT_EQ(list[0].carry.bailoutOrder, 3);
    EXPECT_EQ(list[0].carry.version, 2);
    EXPECT_EQ(list[0].carry.deletedAt, std::nullopt);
    EXPECT_EQ(list[0].carry.createdAt, kStartMs);
    EXPECT_EQ(list[0].carry.updatedAt, nowMs);
    EXPECT_EQ(list[0].carry.ownerId, "user-1");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_bailout_carry"), 1);
    // Two inserts, then the gas edit, the deletion and the revival; the update call without values
    // left no entry.
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "cylinders", cyl}, QueuedChange{"PUT", "dive_bailout_carry", id},
                            QueuedChange{"PATCH", "dive_bailout_carry", id},
                            QueuedChange{"PATCH", "dive_bailout_carry", id},
                            QueuedChange{"PATCH", "dive_bailout_carry", id}));
}

// Carrying a cylinder the dive carries already (a page that had not drawn
// the row another device wrote, say) leaves that row alone: nothing written,
// nothing uploaded. A row removed meanwhile takes no gas or fill and keeps
// the time it was removed.
TEST_F(EquipmentCylindersTest, ALiveCarryRowKeepsItsGasAndFillAndARemovedOneStaysRemoved)
{
    const std::string cyl = dao.addCylinder("Stage", "bailout", 11.1, 232, 1);
    const std::string id = dao.addBailoutCarry("d1", cyl, 1);
    dao.updateBailoutCarry(id, std::string("18/45"), 200);
    // Taken before the clock moves on, so the later check shows that the repeated add left
    // updated_at alone.
    const std::int64_t edited = nowMs;
    clearQueue();

    nowMs += 100;
    EXPECT_EQ(dao.addBailoutCarry("d1", cyl, 4), id);
    std::vector<BailoutCarryWithCylinder> list = dao.listBailoutCarryWithCylinders("d1");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].carry.gasMix, "18/45");
    EXPECT_EQ(list[0].carry.fillPressureBar, 200);
    EXPECT_EQ(list[0].carry.bailoutOrder, 1);
    EXPECT_EQ(list[0].carry.version, 1);
    EXPECT_EQ(list[0].carry.updatedAt, edited);
    EXPECT_TRUE(queue().empty());

    nowMs += 100;
    dao.deleteBailoutCarry(id);
    const std::int64_t removed = nowMs;
    clearQueue();
    nowMs += 100;
    dao.updateBailoutCarry(id, std::string("21/35"), 180);
    // A second deletion must not move deleted_at forward, nor queue anything.
    dao.deleteBailoutCarry(id);
    const SqlRow row = sync->get("SELECT gas_mix, fill_pressure_bar, deleted_at FROM dive_bailout_carry WHERE id = ?", {id});
    EXPECT_EQ(row.text("gas_mix"), "18/45");
    EXPECT_EQ(row.optInteger("fill_pressure_bar"), 200);
    EXPECT_EQ(row.optInteger("deleted_at"), removed);
    EXPECT_TRUE(queue().empty());
}

TEST_F(EquipmentCylindersTest, CarryListJoinsDeletedCylindersAndDropsMissingOnes)
{
    const std::string b = dao.addCylinder("B", "bailout", 7, 232, 1);
    nowMs += 1;
    const std::string a = dao.addCylinder("A", "bailout", 11, 232, 2);
    (void)dao.addBailoutCarry("d1", a, 2);
    (void)dao.addBailoutCarry("d1", b, 1);
    (void)dao.addBailoutCarry("d1", "cyl_gone", 0);
    (void)dao.addBailoutCarry("d2", b, 1);
    // The cylinder is deleted only after it was carried; its carry row is still listed, with the
    // deleted cylinder attached.
    dao.softDeleteCylinder(a);

    // Order 0 would put cyl_gone first, but it has no cylinder row to join and drops out. b comes
    // before a, with order 1 against 2, though its carry was added later.
    const std::vector<BailoutCarryWithCylinder> list = dao.listBailoutCarryWithCylinders("d1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].cylinder.id, b);
    EXPECT_EQ(list[1].cylinder.id, a);
    EXPECT_EQ(list[1].cylinder.deletedAt, nowMs);
    EXPECT_EQ(list[1].carry.diveId, "d1");
}

TEST_F(EquipmentCylindersTest, PurgeRemovesOnlyRowsWhoseDiveRowIsGone)
{
    addDive("live", 1715000000);
    addDive("deleted", 1715100000);
    dives.softDeleteDive("deleted");
    (void)dao.addBailoutCarry("live", "c1", 1);
    (void)dao.addBailoutCarry("deleted", "c1", 1);
    // A soft-deleted dive still has its row, so its carry is no orphan.
    EXPECT_EQ(dao.purgeOrphanedBailoutCarry(), 0);

    for (const char* orphanDive : {"gone1", "gone2", "gone3"}) {
        (void)dao.addBailoutCarry(orphanDive, "c1", 1);
    }
    clearQueue();
    // These rows are really removed and queued as DELETE, unlike with deleteBailoutCarry, which
    // marks the row and queues a PATCH.
    EXPECT_EQ(dao.purgeOrphanedBailoutCarry(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_bailout_carry"), 2);
    EXPECT_EQ(queue().size(), 3u);
    for (const QueuedChange& change : queue()) {
        EXPECT_EQ(change.op, "DELETE");
    }
}

TEST_F(EquipmentCylindersTest, BailoutCarrySignalIsOneSharedWatch)
{
    SyncWatch& first = dao.watchDiveBailoutCarry();
    SyncWatch& second = dao.watchDiveBailoutCarry();
    // Both calls return the same object, so the one spy below sees what either caller would.
    EXPECT_EQ(&first, &second);

    // The spy is attached once the watch exists, and wait() runs the event loop that delivers the
    // first tick, which comes before this test has written anything.
    QSignalSpy ticks(&first, &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    // Three throttle periods leave time for a stray extra tick, so a count of 1 means just one.
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 1);
    (void)dao.addBailoutCarry("d1", "c1", 1);
    // The write brings one further tick; the second pause below shows that it is not repeated.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 2);
}

TEST_F(EquipmentCylindersTest, RowWithANullRequiredColumnFailsTheRead)
{
    sync->execute(
        "INSERT INTO cylinders (id, label, role, volume_liters, working_pressure_bar, created_at, updated_at) "
        "VALUES ('c1', 'X', 'oxygen', 2, NULL, 1, 1)");
    // working_pressure_bar is NULL and, unlike version, has no fallback value, so the read throws.
    // One such row fails the whole list as well.
    EXPECT_THROW((void)dao.getCylinder("c1"), ColumnTypeError);
    EXPECT_THROW((void)dao.listCylinders(), ColumnTypeError);
}

} // namespace
} // namespace kb::db
