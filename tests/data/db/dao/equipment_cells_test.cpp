/*
 * Exercises the oxygen-cell side of the equipment DAO: slot ownership, editing, listing, lookup by
 * time, millivolt history, health grading and deletion. Tests create cells through `dao` or raw
 * SQL, add dives with packed samples, then compare the returned objects and the queued sync
 * changes. The fixture's clock `nowMs` feeds both cell ids and update times, so tests advance it
 * where a later write must be distinguishable. Queue assertions match the complete list, which is
 * why setup writes are cleared first when only the last step matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/models/slot_in_use_exception.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/sample_codec/column_packer.h"
#include "equipment_test_support.h"

namespace kb::db {
namespace {

using analysis::CellMvStatus;
using test::cellSamples;
using test::kMissing;
using test::QueuedChange;
using testing::ElementsAre;

// 64-bit so that products such as 30 * kDayMs (2,592,000,000) do not overflow a 32-bit int.
constexpr std::int64_t kDayMs = 86400000;

class EquipmentCellsTest : public test::EquipmentDaoTest {
protected:
    // Writes the row by SQL with a chosen id, which lets a test put overlapping cells in one slot;
    // addCell would refuse them. A nullopt date leaves that end of the service window unset.
    void insertCell(const std::string& id, std::int64_t slot, std::optional<std::int64_t> installed,
                    std::optional<std::int64_t> retired)
    {
        sync->execute("INSERT INTO oxygen_cells (id, slot, installed_date, retired_date, created_at, updated_at, "
                      "version, sync_status) VALUES (?, ?, ?, ?, 1, 1, 1, 0)",
                      {id, slot, sqlValue(installed), sqlValue(retired)});
    }

    // Keeps order and duplicates, so ElementsAre on the result also checks the order of the
    // points.
    [[nodiscard]] static std::vector<std::string> idsOf(const std::vector<CellMvPoint>& points)
    {
        std::vector<std::string> ids;
        for (const CellMvPoint& p : points) {
            ids.push_back(p.diveId);
        }
        return ids;
    }
};

TEST_F(EquipmentCellsTest, TakenSlotThrowsAndWritesNothingUntilTheHolderRetires)
{
    const std::string left = dao.addCell(2, ms(kStartMs - kDayMs), std::string("Left"));
    EXPECT_EQ(left, "cell_" + std::to_string(kStartMs) + "_2");
    // Ids are built from the clock and the slot. The tick gives the second attempt a different id,
    // so its refusal comes from the occupied slot and not from an id clash.
    nowMs += 1;
    try {
        (void)dao.addCell(2, ms(kStartMs), std::string("New"));
        FAIL() << "no error";
    } catch (const model::SlotInUseException& e) {
        EXPECT_EQ(e.slot(), 2);
        EXPECT_EQ(e.otherCellId(), left);
        EXPECT_EQ(e.otherLabel(), "Left");
        EXPECT_EQ(std::string(e.what()), "SlotInUseException(slot=2, otherCellId=" + left + ", otherLabel=Left)");
    }
    // The refused call must leave neither a row nor a queue entry behind; only the first cell's
    // PUT remains.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM oxygen_cells"), 1);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PUT", "oxygen_cells", left}));

    // A cell keeps its own slot; another cell may not move into it.
    const std::string right = dao.addCell(3);
    (void)edit<OxygenCell>(dao.getCell(left), [](OxygenCell& c) { c.notes = "ok"; });
    EXPECT_THROW((void)edit<OxygenCell>(dao.getCell(right), [](OxygenCell& c) { c.slot = 2; }),
                 model::SlotInUseException);
    EXPECT_EQ(dao.getCell(right)->slot, 3);

    nowMs += 1;
    // Retirement and the successor's installation share the instant kStartMs, and that must not
    // count as an overlap.
    dao.retireCell(left, ms(kStartMs));
    const std::string replacement = dao.addCell(2, ms(kStartMs), std::string("New"));
    EXPECT_EQ(dao.getCell(replacement)->slot, 2);
    const OxygenCell retired = *dao.getCell(left);
    EXPECT_EQ(retired.retiredDate, kStartMs);
    // Three writes: the insert, the notes edit and the retirement. The refused move of the other
    // cell does not touch this row.
    EXPECT_EQ(retired.version, 3);
    EXPECT_EQ(retired.notes, "ok");
}

TEST_F(EquipmentCellsTest, AnEditWritesWhatTheDiverChangedAndKeepsTheRetirement)
{
    const std::string id = dao.addCell(1, ms(1000), std::string("A"), std::string("n"));
    dao.retireCell(id, ms(5000));
    clearQueue();
    nowMs += 50;
    // The edit runs without a signed-in user, and the saved row is expected to carry no owner.
    session.signOut();
    (void)edit<OxygenCell>(dao.getCell(id), [](OxygenCell& c) {
        c.installedDate.reset();
        c.label.reset();
        c.notes.reset();
    });
    const OxygenCell cell = *dao.getCell(id);
    EXPECT_EQ(cell.slot, 1);
    EXPECT_EQ(cell.installedDate, std::nullopt);
    EXPECT_EQ(cell.label, std::nullopt);
    EXPECT_EQ(cell.notes, std::nullopt);
    // The edit clears three optional fields but leaves the retirement alone, so the cell must not
    // return to service.
    EXPECT_EQ(cell.retiredDate, 5000);
    EXPECT_EQ(cell.ownerId, std::nullopt);
    EXPECT_EQ(cell.updatedAt, nowMs);
    EXPECT_EQ(cell.version, 3);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "oxygen_cells", id}));
}

// Cells in service come first, newest installation leading and undated ones last; retired cells
// follow, latest retirement first. Both retired rows share installation date 10, so only the
// retirement date can order them.
TEST_F(EquipmentCellsTest, ListPutsCellsInServiceFirst)
{
    insertCell("undated", 1, std::nullopt, std::nullopt);
    insertCell("old", 2, 1000, std::nullopt);
    insertCell("new", 3, 9000, std::nullopt);
    insertCell("retiredEarly", 1, 10, 2000);
    insertCell("retiredLate", 1, 10, 8000);
    insertCell("gone", 1, 10, std::nullopt);
    sync->execute("UPDATE oxygen_cells SET deleted_at = 1 WHERE id = 'gone'");
    std::vector<std::string> ids;
    for (const OxygenCell& c : dao.listCells()) {
        ids.push_back(c.id);
    }
    EXPECT_THAT(ids, ElementsAre("new", "old", "undated", "retiredLate", "retiredEarly"));
}

TEST_F(EquipmentCellsTest, ActiveCellsAtHonoursBothEndsAndPrefersTheLaterInstallation)
{
    // At t, slot 1 is covered by both olderStill and installedAtT; the start is inclusive, so the
    // later installation wins. In slot 2 a dated cell beats an undated one. Slot 3 has no entry,
    // since one cell starts 1 ms later and the other is soft-deleted.
    const std::int64_t t = 1718000000000;
    insertCell("retiredAtT", 1, t - 5000, t);
    insertCell("olderStill", 1, t - 4000, t + 5000);
    insertCell("installedAtT", 1, t, std::nullopt);
    insertCell("undated", 2, std::nullopt, std::nullopt);
    insertCell("slot2", 2, t - 1, std::nullopt);
    insertCell("future", 3, t + 1, std::nullopt);
    insertCell("deleted", 3, t - 1, std::nullopt);
    sync->execute("UPDATE oxygen_cells SET deleted_at = 1 WHERE id = 'deleted'");

    const std::map<std::int64_t, OxygenCell> active = dao.activeCellsAt(ms(t));
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active.at(1).id, "installedAtT");
    EXPECT_EQ(active.at(2).id, "slot2");
    // One millisecond earlier installedAtT has not started, while retiredAtT still serves beside
    // olderStill. The latter wins because it was installed 1000 ms later.
    EXPECT_EQ(dao.activeCellsAt(ms(t - 1)).at(1).id, "olderStill");
}

TEST_F(EquipmentCellsTest, SeriesSkipsMissingReadingsAndCountsTheSurfaceStrictlyAboveOneMetre)
{
    const std::int64_t diveStart = 1718100000; // 10:00:00 UTC
    // A window from 10:00:00.999 still holds the dive that starts at 10:00:00.000.
    const std::string cell = dao.addCell(2, ms(diveStart * 1000 + 999));
    // The last argument of cellSamples is a zero-based column, so slot 2 reads column 1. This dive
    // starts a minute before installation and must stay out of the series.
    addDive("before", diveStart - 60, 600, cellSamples({0.5f}, {50.0f}, 1));
    // The surface mean takes 40 at 0.5 m and 5.0 at 0.9 m. It leaves out the missing reading, the
    // 44 without a depth, the 47 at exactly 1.0 m and the 4.9, which is under the 5 mV floor. The
    // peak is 60.
    addDive("main", diveStart, 600,
            cellSamples({0.5f, 0.2f, kMissing, 1.0f, 20.0f, 25.0f, 0.9f, 0.3f},
                        {40.0f, kMissing, 44.0f, 47.0f, 60.0f, kMissing, 5.0f, 4.9f}, 1));
    addDive("noSamples", diveStart + 3600, 600, std::nullopt);
    // Both readings lie under 5 mV, so the dive yields no point in either list.
    addDive("allLow", diveStart + 7200, 600, cellSamples({0.5f, 20.0f}, {4.9f, 3.0f}, 1));
    // Never shallower than 1 m, so it gives a peak but no surface point; the two lists can differ
    // in length.
    addDive("deepOnly", diveStart + 9000, 600, cellSamples({15.0f, 20.0f}, {50.0f, 52.0f}, 1));
    addDive("otherSlot", diveStart + 10800, 600, cellSamples({0.5f}, {50.0f}, 0));

    const CellMvSeries series = dao.mvSeriesForCell(cell);
    EXPECT_THAT(idsOf(series.peak), ElementsAre("main", "deepOnly"));
    EXPECT_THAT(idsOf(series.surface), ElementsAre("main"));
    ASSERT_EQ(series.peak.size(), 2u);
    EXPECT_EQ(series.peak[0].mv, 60.0);
    EXPECT_EQ(series.peak[1].mv, 52.0);
    ASSERT_EQ(series.surface.size(), 1u);
    EXPECT_EQ(series.surface[0].mv, 22.5); // (40 + 5) / 2
    // Points carry local wall time, here two hours ahead of UTC: 10:00 becomes 12:00.
    EXPECT_EQ(series.peak[0].date, LocalTimeMs(std::chrono::milliseconds(diveStart * 1000 + 7200000)));
    EXPECT_EQ(series.surface[0].date, series.peak[0].date);

    EXPECT_TRUE(dao.mvSeriesForCell("cell_missing").peak.empty());
}

// Samples have cell columns for slots 1 to 3 only. A slot 4 cell must get an empty series and
// insufficientData, not readings borrowed from another column.
TEST_F(EquipmentCellsTest, CellsOutsideTheThreeColumnSlotsHaveNoHistory)
{
    const std::string cell = dao.addCell(4, ms(1000));
    addDive("d", 1718100000, 600, cellSamples({0.5f}, {50.0f}, 0));
    const CellMvSeries series = dao.mvSeriesForCell(cell);
    EXPECT_TRUE(series.peak.empty());
    EXPECT_TRUE(series.surface.empty());
    const analysis::CellHealth health = dao.evaluateHealthForCell(cell);
    EXPECT_EQ(health.diveCount, 0);
    EXPECT_EQ(health.status, CellMvStatus::insufficientData);
    EXPECT_EQ(health.earlyPeakMv, std::nullopt);

    // An unknown id yields an empty grade without an age instead of an exception.
    const analysis::CellHealth unknown = dao.evaluateHealthForCell("cell_missing");
    EXPECT_EQ(unknown.ageMonths, std::nullopt);
    EXPECT_EQ(unknown.diveCount, 0);
    EXPECT_EQ(unknown.status, CellMvStatus::insufficientData);
}

TEST_F(EquipmentCellsTest, ColumnShorterThanTheSampleCountFailsTheSeries)
{
    const std::string cell = dao.addCell(1, ms(1000));
    addDive("d", 1718100000, 600, cellSamples({0.5f, 20.0f, 0.5f}, {40.0f, 60.0f, 41.0f}, 0));
    // The blob still holds three values, so the stored count now disagrees with it. The series
    // must fail instead of pairing depths and readings of unequal length.
    sync->execute("UPDATE dive_samples SET sample_count = 4 WHERE id = 'd'");
    try {
        (void)dao.mvSeriesForCell(cell);
        FAIL() << "no error";
    } catch (const SampleCodecError& e) {
        EXPECT_STREQ(e.what(), "column cell_mv0_blob of dive d holds 3 values for 4 samples");
    }
    EXPECT_THROW((void)dao.evaluateHealthForCell(cell), SampleCodecError);

    // Restoring the count to 3 rules out the length mismatch, leaving the undecodable depth column
    // as the cause of this different error type.
    sync->execute("UPDATE dive_samples SET sample_count = 3, depth_blob = 'not base64!' WHERE id = 'd'");
    EXPECT_THROW((void)dao.mvSeriesForCell(cell), SyncFormatError);
}

TEST_F(EquipmentCellsTest, DeleteIfUnusedLooksForLiveDivesInTheWindow)
{
    const std::int64_t lastMonth = kStartMs - 30 * kDayMs;
    const std::string used = dao.addCell(1, ms(lastMonth));
    nowMs += 1;
    const std::string unused = dao.addCell(2, ms(lastMonth));
    nowMs += 1;
    const std::string undated = dao.addCell(3);
    // The slot-2 cell served from day 1.5 to day 2.5 after installation of
    // the other: only the soft-deleted dive of day 2 fell in its window.
    (void)edit<OxygenCell>(dao.getCell(unused), [&](OxygenCell& c) { c.installedDate = lastMonth + 36 * 3600000; });
    dao.retireCell(unused, ms(lastMonth + 60 * 3600000));
    // Starts 24 h after lastMonth: inside the open-ended window of the slot 1 cell, but before the
    // 36 h start of the slot 2 cell.
    addDive("live", epochSecondsOf(lastMonth) + 86400, 600);
    addDive("deleted", epochSecondsOf(lastMonth) + 86400 * 2, 600);
    dives.softDeleteDive("deleted");
    clearQueue();

    EXPECT_FALSE(dao.deleteCellIfUnused(used));
    EXPECT_TRUE(dao.deleteCellIfUnused(unused));
    // Without an installation date no dive is attributed to the cell, so it can go even though a
    // live dive exists.
    EXPECT_TRUE(dao.deleteCellIfUnused(undated));
    EXPECT_FALSE(dao.deleteCellIfUnused("cell_missing"));
    EXPECT_TRUE(dao.getCell(used).has_value());
    EXPECT_FALSE(dao.getCell(unused).has_value());
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"DELETE", "oxygen_cells", unused}, QueuedChange{"DELETE", "oxygen_cells", undated}));
}

// One grading scenario. The name becomes part of the test name, so it must be unique and hold only
// letters, digits and underscores.
struct HealthCase {
    const char* name;
    float recentPeak; ///< of dives 2 to 6; dive 1 peaks at 100 mV
    CellMvStatus expected;
};

class EquipmentCellHealthTest : public test::EquipmentDaoTest, public testing::WithParamInterface<HealthCase> { };

TEST_P(EquipmentCellHealthTest, GradesSixDivesDespiteDropouts)
{
    // The extra hour must be dropped from the age: 61 / 30.44 is about 2.004 months, whereas
    // counting it would give about 2.005.
    const std::int64_t installed = kStartMs - 61 * kDayMs - 3600000; // 61 whole days ago
    const std::string cell = dao.addCell(3, ms(installed));
    for (int i = 0; i < 6; ++i) {
        const float peak = i == 0 ? 100.0f : GetParam().recentPeak;
        // A dropout at the surface, one between the peaks and one with no depth.
        addDive("d" + std::to_string(i), epochSecondsOf(installed) + 86400 * (i + 1), 3600,
                cellSamples({0.5f, 0.4f, 30.0f, 31.0f, kMissing, 0.5f}, {kMissing, 21.0f, peak, kMissing, 60.0f, 20.0f},
                            2));
    }
    const analysis::CellHealth health = dao.evaluateHealthForCell(cell);
    EXPECT_EQ(health.diveCount, 6);
    EXPECT_EQ(health.status, GetParam().expected);
    EXPECT_EQ(health.earlyPeakMv, 100.0);
    // Widening the float keeps the comparison exact; 84.9f converted to double is not the same
    // number as the literal 84.9.
    EXPECT_EQ(health.recentPeakMv, static_cast<double>(GetParam().recentPeak));
    ASSERT_TRUE(health.ageMonths.has_value());
    EXPECT_DOUBLE_EQ(*health.ageMonths, 61 / 30.44);

    const CellMvSeries series = dao.mvSeriesForCell(cell);
    ASSERT_EQ(series.surface.size(), 6u);
    // The mean of 21 and 20. Counting the depthless 60 as surface would give about 33.7.
    EXPECT_EQ(series.surface[0].mv, 20.5); // NaN at the surface skipped, the depthless sample not surface
}

// With an early peak of 100 mV the recent peak reads as a percentage. Both limits belong to the
// better grade: 85 is still healthy and 70 still watch, while 0.1 mV less drops a grade.
constexpr HealthCase kHealthCases[] = {
    {"healthy_at_085", 85.0f, CellMvStatus::healthy},
    {"watch_below_085", 84.9f, CellMvStatus::watch},
    {"watch_at_07", 70.0f, CellMvStatus::watch},
    {"replace_below_07", 69.9f, CellMvStatus::replace},
};
INSTANTIATE_TEST_SUITE_P(Cases, EquipmentCellHealthTest, testing::ValuesIn(kHealthCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kb::db
