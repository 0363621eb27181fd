/*
 * Exercises the equipment data access object on dive computers, pressure channel mappings and
 * scrubber packs. The cases write through `dao`, move the fixed clock `nowMs` by hand so that
 * timestamps and clock-based ids can be told apart, then read back the rows and the queue of
 * changes. An insert is queued as PUT and a later change, soft deletion of a pack included, as
 * PATCH. Raw SQL through `sync` sets up states that the calls here do not produce, such as a
 * deleted computer or a pack without a start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "equipment_test_support.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;

constexpr std::int64_t kFeb1 = 1706745600; // 2024-02-01 00:00:00 UTC, epoch seconds
constexpr std::int64_t kMar1 = 1709251200;
constexpr std::int64_t kApr1 = 1711929600;

using EquipmentComputersTest = test::EquipmentDaoTest;

TEST_F(EquipmentComputersTest, UpsertRegistersOnceAndRefreshesModelAndFirmware)
{
    // The id is the serial in lowercase hex after a dc_ prefix: 4095 is fff. A second upsert of
    // the same serial lands on the same row.
    EXPECT_EQ(dao.upsertDiveComputer(4095, 8, 92), "dc_fff");
    nowMs += 10;
    (void)dao.saveComputerNickname(*dao.getDiveComputerBySerial(4095), std::string("Yellow"));
    nowMs += 10;
    // No firmware is passed this time, which clears the stored 92 instead of keeping it. The
    // nickname, which is no argument of the upsert, survives.
    EXPECT_EQ(dao.upsertDiveComputer(4095, 9), "dc_fff");

    const DiveComputer dc = *dao.getDiveComputerBySerial(4095);
    EXPECT_EQ(dc.id, "dc_fff");
    EXPECT_EQ(dc.serial, 4095);
    EXPECT_EQ(dc.model, 9);
    EXPECT_EQ(dc.firmwareVersion, std::nullopt);
    EXPECT_EQ(dc.nickname, "Yellow");
    // The insert gives 1, the nickname save 2 and the second upsert 3.
    EXPECT_EQ(dc.version, 3);
    EXPECT_EQ(dc.createdAt, kStartMs);
    EXPECT_EQ(dc.updatedAt, nowMs);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_computers"), 1);

    (void)dao.saveComputerNickname(*dao.getDiveComputerBySerial(4095), std::nullopt);
    EXPECT_EQ(dao.getDiveComputerBySerial(4095)->nickname, std::nullopt);
    EXPECT_EQ(dao.getDiveComputerBySerial(1), std::nullopt);
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "dive_computers", "dc_fff"},
                            QueuedChange{"PATCH", "dive_computers", "dc_fff"},
                            QueuedChange{"PATCH", "dive_computers", "dc_fff"},
                            QueuedChange{"PATCH", "dive_computers", "dc_fff"}));
}

// Deletion hides a computer from the list only: the upsert still writes its row without lifting
// the deletion mark, and the lookup by serial still returns it.
TEST_F(EquipmentComputersTest, SoftDeletedComputerIsRefreshedButStaysOutOfTheList)
{
    (void)dao.upsertDiveComputer(255, 1);
    nowMs += 10;
    (void)dao.upsertDiveComputer(16, 2);
    EXPECT_THAT(dao.listDiveComputers(), testing::SizeIs(2));
    EXPECT_EQ(dao.listDiveComputers()[0].id, "dc_10"); // most recently updated first

    sync->execute("UPDATE dive_computers SET deleted_at = 1 WHERE id = 'dc_ff'");
    nowMs += 10;
    EXPECT_EQ(dao.upsertDiveComputer(255, 3, 7), "dc_ff");
    EXPECT_EQ(dao.getDiveComputerBySerial(255)->deletedAt, 1);
    EXPECT_EQ(dao.getDiveComputerBySerial(255)->firmwareVersion, 7);
    ASSERT_EQ(dao.listDiveComputers().size(), 1u);
    EXPECT_EQ(dao.listDiveComputers()[0].id, "dc_10");
}

TEST_F(EquipmentComputersTest, RecentImportsAreTheTenNewestLiveDivesOfThatComputer)
{
    // Hourly dives d0 to d24, all with addDive's default serial 4095; the ten newest are d24 down
    // to d15.
    for (int i = 0; i < 25; ++i) {
        addDive("d" + std::to_string(i), kMar1 + i * 3600, 600);
    }
    // This dive and the one of serial 77 both start after d24, so either would head the result if
    // its filter failed.
    addDive("newestButDeleted", kMar1 + 100 * 3600, 600);
    dives.softDeleteDive("newestButDeleted");
    addDive("otherComputer", kMar1 + 200 * 3600, 600, model::SampleSet{}, 77);

    const std::vector<Dive> recent = dao.recentImportsForComputer(4095);
    ASSERT_EQ(recent.size(), 10u);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i].id, "d" + std::to_string(24 - i));
        EXPECT_EQ(recent[i].dcSerial, 4095);
    }
    EXPECT_EQ(recent[0].startTime, kMar1 + 24 * 3600);
}

TEST_F(EquipmentComputersTest, PressureChannelMappedToNoneKeepsItsRow)
{
    // Channel 1 is stored before channel 0, so the ascending list below does not come from
    // insertion order.
    dao.setPressureMapping(1, "dc_fff", std::string("cyl_b"));
    dao.setPressureMapping(0, "dc_fff", std::string("cyl_a"));
    dao.setPressureMapping(0, "dc_other", std::string("cyl_a"));
    nowMs += 10;
    // Mapping to none updates the row dc_fff:0 to version 2 with no cylinder. The same channel of
    // dc_other is a row of its own and stays out of the list.
    dao.setPressureMapping(0, "dc_fff", std::nullopt);

    const std::vector<PressureMapping> list = dao.listPressureMappings("dc_fff");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].channelIndex, 0);
    EXPECT_EQ(list[0].diveComputerId, "dc_fff");
    EXPECT_EQ(list[0].cylinderId, std::nullopt);
    EXPECT_EQ(list[0].version, 2);
    EXPECT_EQ(list[0].updatedAt, nowMs);
    EXPECT_EQ(list[1].cylinderId, "cyl_b");
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "pressure_mappings", "dc_fff:1"},
                            QueuedChange{"PUT", "pressure_mappings", "dc_fff:0"},
                            QueuedChange{"PUT", "pressure_mappings", "dc_other:0"},
                            QueuedChange{"PATCH", "pressure_mappings", "dc_fff:0"}));
}

TEST_F(EquipmentComputersTest, PacksListOpenFirstThenLaterStartFirst)
{
    const std::string feb = dao.addScrubberSession(ms(kFeb1 * 1000));
    // The id holds the creation clock in microseconds, not the pack's start, so the clock is moved
    // on before each further pack.
    EXPECT_EQ(feb, "scrub_" + std::to_string(kStartMs * 1000));
    nowMs += 1;
    const std::string mar = dao.addScrubberSession(ms(kMar1 * 1000));
    nowMs += 1;
    const std::string apr = dao.addScrubberSession(ms(kApr1 * 1000));
    dao.closeScrubberSession(feb, ms(kMar1 * 1000));
    dao.closeScrubberSession(apr, ms(kApr1 * 1000 + 1000));

    std::vector<std::string> ids;
    for (const ScrubberSession& s : dao.listScrubberSessions()) {
        ids.push_back(s.id);
    }
    // mar is the one pack never closed, so it leads; the closed ones follow by start, April before
    // February.
    EXPECT_THAT(ids, ElementsAre(mar, apr, feb));
}

// A pack's window runs from its start, included, to the start of the next live pack, excluded.
TEST_F(EquipmentComputersTest, MinutesCountLiveDivesUpToTheNextPack)
{
    const std::string mar = dao.addScrubberSession(ms(kMar1 * 1000));
    nowMs += 1;
    const std::string apr = dao.addScrubberSession(ms(kApr1 * 1000));
    addDive("lastFebruary", kMar1 - 1, 6000);
    addDive("atStart", kMar1, 59);
    addDive("lastSecond", kApr1 - 1, 60);
    addDive("deleted", kMar1 + 86400, 6000);
    dives.softDeleteDive("deleted");
    addDive("nextPack", kApr1, 600, model::SampleSet{}, 77); // any computer counts

    // 119 s give 1, as a part minute is cut off rather than rounded.
    EXPECT_EQ(dao.accumulatedMinutesForSession(mar), 1); // 59 s + 60 s
    // An explicit end replaces the next pack's start. One second past kApr1 lets in the dive
    // starting at kApr1: 59 + 60 + 600 = 719 s, which is 11 whole minutes.
    EXPECT_EQ(dao.accumulatedMinutesForSession(mar, ms(kApr1 * 1000 + 1000)), 11);
    EXPECT_EQ(dao.accumulatedMinutesForSession(mar, ms(kApr1 * 1000 + 999)), 1); // bounds are whole seconds
    EXPECT_EQ(dao.accumulatedMinutesForSession(apr), 10);
    dao.deleteScrubberSession(apr);
    EXPECT_EQ(dao.accumulatedMinutesForSession(mar), 11); // no later pack: no end
    EXPECT_EQ(dao.accumulatedMinutesForSession("scrub_missing"), 0);

    clearQueue();
    nowMs += 100;
    // Closing stores the minutes up to the given end, so the dive starting exactly at kApr1 stays
    // out of the total.
    dao.closeScrubberSession(mar, ms(kApr1 * 1000));
    const ScrubberSession closed = *dao.getScrubberSession(mar);
    EXPECT_EQ(closed.totalMinutes, 1);
    EXPECT_EQ(closed.version, 2);
    EXPECT_EQ(closed.updatedAt, nowMs);
    EXPECT_EQ(closed.startedDate, kMar1 * 1000);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "scrubber_sessions", mar}));
}

TEST_F(EquipmentComputersTest, PackWithoutStartCountsNothingAndClosesAtZero)
{
    // The row gets no start. Without one there is no window, so the 100 minute dive below is not
    // counted, neither when asked for nor on closing.
    sync->execute("INSERT INTO scrubber_sessions (id, created_at, updated_at) VALUES ('scrub_1', 1, 1)");
    addDive("d", kMar1, 6000);
    EXPECT_EQ(dao.accumulatedMinutesForSession("scrub_1"), 0);
    dao.closeScrubberSession("scrub_1", ms(kApr1 * 1000));
    EXPECT_EQ(dao.getScrubberSession("scrub_1")->totalMinutes, 0);
    // A stored NULL version counts as 0, so the close writes 1.
    EXPECT_EQ(sync->get("SELECT version FROM scrubber_sessions WHERE id = 'scrub_1'").optInteger("version"), 1);
}

TEST_F(EquipmentComputersTest, EditingAPackNeverMovesItsStart)
{
    const std::string id = dao.addScrubberSession(ms(kMar1 * 1000));
    nowMs += 10;
    (void)edit<ScrubberSession>(dao.getScrubberSession(id), [](ScrubberSession& p) {
        p.mediaType = "Sofnolime 797";
        p.notes = "";
    });
    ScrubberSession s = *dao.getScrubberSession(id);
    EXPECT_EQ(s.startedDate, kMar1 * 1000);
    EXPECT_EQ(s.mediaType, "Sofnolime 797");
    EXPECT_EQ(s.notes, ""); // an empty text is kept, not NULL
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.totalMinutes, std::nullopt);

    (void)edit<ScrubberSession>(dao.getScrubberSession(id), [](ScrubberSession& p) { p.mediaType.reset(); });
    s = *dao.getScrubberSession(id);
    EXPECT_EQ(s.startedDate, kMar1 * 1000);
    EXPECT_EQ(s.mediaType, std::nullopt);

    nowMs += 10;
    dao.deleteScrubberSession(id);
    // Neither call finds a row, so neither adds one or queues a change: the PATCH entries below
    // are the two edits and the one deletion.
    dao.deleteScrubberSession("scrub_missing");
    dao.closeScrubberSession("scrub_missing", ms(0));
    EXPECT_TRUE(dao.listScrubberSessions().empty());
    EXPECT_EQ(dao.getScrubberSession(id)->deletedAt, nowMs);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM scrubber_sessions"), 1);
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"PUT", "scrubber_sessions", id}, QueuedChange{"PATCH", "scrubber_sessions", id},
                    QueuedChange{"PATCH", "scrubber_sessions", id}, QueuedChange{"PATCH", "scrubber_sessions", id}));

    clearQueue();
    // No dive is stored and the only pack is deleted, so this call must queue nothing.
    dao.applyScrubberEvents(4095);
    EXPECT_TRUE(queue().empty());
}

} // namespace
} // namespace kb::db
