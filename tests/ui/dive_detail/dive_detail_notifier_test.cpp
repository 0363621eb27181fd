/*
 * Tests the notifier that holds the state of one dive's detail view: its samples, the oxygen cells
 * in service, the cylinders mapped to pressure channels and the crosshair position. loadSamples()
 * emits changed once with loading() true and again with it false, and the tests record that flag
 * at each signal. A failed sample read throws and leaves the notifier loading, whereas a failed
 * equipment read is absorbed and gives empty maps.
 */
#include "ui/dive_detail/dive_detail_notifier.h"

#include <gtest/gtest.h>

#include "dive_detail_test_support.h"

namespace kb::ui {
namespace {

class DiveDetailNotifierTest : public test::DiveDetailSectionTest {
protected:
    /// Counts notifications and records loading() at each.
    struct Recorder {
        // The connected lambda keeps this and a reference to n, so a Recorder must stay at one
        // address for as long as n can emit. Create it before loadSamples(), or the first signal
        // is missed.
        explicit Recorder(DiveDetailNotifier& n)
        {
            QObject::connect(&n, &DiveDetailNotifier::changed, [this, &n] { loading.push_back(n.loading()); });
        }
        std::vector<bool> loading;
    };
};

TEST_F(DiveDetailNotifierTest, LoadsSamplesCellsAndMappedCylindersBetweenTwoNotifications)
{
    const db::Dive dive = diveRow(714);
    // The cell went into service a day (86400 s) before the dive. The second cell starts a day
    // after it and must not count as active.
    const std::string inService =
        equipment.addCell(1, model::EpochMillis(std::chrono::seconds(dive.startTime - 86400)), std::string("A-17"));
    (void)equipment.addCell(2, model::EpochMillis(std::chrono::seconds(dive.startTime + 86400))); // later
    const std::string dc = equipment.upsertDiveComputer(dive.dcSerial, dive.dcModel);
    const std::string left = equipment.addCylinder("Left", "diluent", 3.0, 232);
    const std::string gone = equipment.addCylinder("Gone", "oxygen", 3.0, 232);
    const std::string right = equipment.addCylinder("Right", "oxygen", 3.0, 232);
    // The four channels cover each case: a live cylinder, a deleted one, no cylinder, and another
    // live one. Only 0 and 3 may come through, under their own numbers and not renumbered.
    equipment.setPressureMapping(0, dc, left);
    equipment.setPressureMapping(1, dc, gone);
    equipment.setPressureMapping(2, dc, std::nullopt);
    equipment.setPressureMapping(3, dc, right);
    equipment.softDeleteCylinder(gone);

    DiveDetailNotifier detail(log.diveDao(), dive, equipment, nullptr);
    Recorder rec(detail);
    EXPECT_FALSE(detail.loading());
    detail.loadSamples();
    EXPECT_EQ(rec.loading, (std::vector<bool>{true, false}));
    ASSERT_TRUE(detail.samples());
    EXPECT_GT(detail.samples()->sampleCount, 0);
    ASSERT_EQ(detail.activeCells().size(), 1U);
    EXPECT_EQ(detail.activeCells().at(1).id, inService);
    ASSERT_EQ(detail.mappedCylinders().size(), 2U);
    EXPECT_EQ(detail.mappedCylinders().at(0).label, "Left");
    EXPECT_EQ(detail.mappedCylinders().at(3).label, "Right");
}

TEST_F(DiveDetailNotifierTest, PreloadedSamplesAreNotReadButCellsAndCylindersAre)
{
    const db::Dive dive = diveRow(712);
    (void)equipment.addCell(3, model::EpochMillis(std::chrono::seconds(dive.startTime - 60)));
    // The preloaded set is told apart from one read from the database by comparing pointers, so
    // its contents matter little. Cells are still looked up as usual.
    auto preloaded = std::make_shared<model::SampleSet>();
    preloaded->sampleCount = 3;
    preloaded->sampleIntervalMs = 1000;
    preloaded->depth = {1, 2, 1};
    DiveDetailNotifier detail(log.diveDao(), dive, equipment, preloaded);
    detail.loadSamples();
    EXPECT_EQ(detail.samples().get(), preloaded.get());
    EXPECT_EQ(detail.activeCells().count(3), 1U);
}

TEST_F(DiveDetailNotifierTest, UnknownSerialGivesNoCylindersAndADiveWithoutSamplesEndsLoaded)
{
    db::Dive dive = diveRow(711);
    // Neither the id nor the serial matches a stored row. Both lookups come back empty, which
    // counts as a finished load with null samples and not as a failure.
    dive.id = "no-such-dive";
    dive.dcSerial = 424242;
    DiveDetailNotifier detail(log.diveDao(), dive, equipment, nullptr);
    detail.loadSamples();
    EXPECT_FALSE(detail.loading());
    EXPECT_TRUE(detail.loaded());
    EXPECT_EQ(detail.samples(), nullptr);
    EXPECT_TRUE(detail.mappedCylinders().empty());
}

TEST_F(DiveDetailNotifierTest, AFailedSampleReadLeavesItLoading)
{
    const db::Dive dive = diveRow(713);
    // Replaces the stored depth data with text that cannot be decoded, so the row is found but
    // reading it throws.
    log.syncDatabase().execute("UPDATE dive_samples SET depth_blob = '***' WHERE id = ?", {dive.id});
    DiveDetailNotifier detail(log.diveDao(), dive, equipment, nullptr);
    Recorder rec(detail);
    EXPECT_ANY_THROW(detail.loadSamples());
    EXPECT_TRUE(detail.loading());
    EXPECT_FALSE(detail.loaded());
    // The exception leaves loadSamples() before the closing signal, so listeners have seen only
    // the start.
    EXPECT_EQ(rec.loading, std::vector<bool>{true});
}

TEST_F(DiveDetailNotifierTest, AFailedEquipmentReadEndsLoadedWithEmptyMaps)
{
    const db::Dive dive = diveRow(714);
    (void)equipment.addCell(1, model::EpochMillis(std::chrono::seconds(dive.startTime - 86400)));
    const std::string dc = equipment.upsertDiveComputer(dive.dcSerial, dive.dcModel);
    equipment.setPressureMapping(0, dc, equipment.addCylinder("Left", "diluent", 3.0, 232));
    // The drops add up: the first pass lacks only the cell table, the second lacks both. Each pass
    // builds a new notifier, so nothing carries over from the one before.
    for (const char* table : {"oxygen_cells", "pressure_mappings"}) {
        SCOPED_TRACE(table);
        log.syncDatabase().execute(std::string("DROP TABLE IF EXISTS ") + table, {});
        DiveDetailNotifier detail(log.diveDao(), dive, equipment, nullptr);
        Recorder rec(detail);
        EXPECT_NO_THROW(detail.loadSamples());
        EXPECT_TRUE(detail.loaded());
        EXPECT_EQ(rec.loading, (std::vector<bool>{true, false}));
        // The samples must survive the failed equipment read, since the view can be shown without
        // cells or cylinders.
        ASSERT_TRUE(detail.samples());
        EXPECT_TRUE(detail.activeCells().empty());
    }
}

TEST_F(DiveDetailNotifierTest, CrosshairNotifiesEvenWhenUnchanged)
{
    DiveDetailNotifier detail(log.diveDao(), diveRow(711), equipment, nullptr);
    int notes = 0;
    QObject::connect(&detail, &DiveDetailNotifier::changed, [&] { ++notes; });
    detail.setCrosshairIndex(5);
    detail.setCrosshairIndex(5);
    EXPECT_EQ(detail.crosshairIndex(), 5);
    detail.clearCrosshair();
    EXPECT_EQ(detail.crosshairIndex(), std::nullopt);
    // Two sets, the second with the same index, and one clear make three signals; equal values are
    // not filtered out.
    EXPECT_EQ(notes, 3);
}

} // namespace
} // namespace kb::ui
