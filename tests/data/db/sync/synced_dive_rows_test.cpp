/*
 * Checks how dives and their packed sample columns are stored in the synced database and read
 * back. The database tests write through the insert SQL and its argument builder, select the row
 * and pass it to the matching reader, then compare the result with what went in. Some then damage
 * the stored row with a plain UPDATE and expect the reader to throw an error naming the column. A
 * separate test needs no database and compares the column lists of the two samples tables, since
 * the readers and writers depend on those names.
 */
#include "data/db/sync/synced_dive_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/db/rows/dive_sample_row.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/powersync_schema.h"
#include "data/models/sample_columns.h"
#include "support/temp_dir.h"

namespace kb::db {
namespace {

// Leaves the high gradient factor and the tanks unset so that their columns can be seen to be
// NULL, and fills the raw log so that its absence after reading is noticeable. The start and end
// times are in seconds, 3600 apart like the duration, while deletedAt is in milliseconds.
Dive syncedSampleDive()
{
    Dive dive;
    dive.id = "5f2b0c1d9e8a7b6c5d4e3f2a1b0c9d8e";
    dive.dcSerial = 0x1234ABCD;
    dive.dcDiveNumber = 211;
    dive.startTime = 1718000000;
    dive.endTime = 1718003600;
    dive.durationSeconds = 3600;
    dive.maxDepthMm = 45123;
    dive.diveMode = 0;
    dive.decoModel = 0;
    dive.gfLow = 30;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = 6;
    dive.sampleIntervalMs = 10000;
    dive.gasMixesJson = R"([{"o2":10,"he":50,"dil":true}])";
    dive.sensorCalibrationJson = "[0.0021]";
    dive.rawBlob = {9, 9, 9};
    dive.parserVersion = 1;
    dive.importedAt = 1718100000;
    dive.deletedAt = 1718200000123;
    return dive;
}

// Gives each test a new database file in its own temporary directory. Members are destroyed in
// reverse order, so the fixture lets go of the database before the directory; swapping the two
// declarations would also open the file before dir exists.
class SyncedDiveRowsTest : public testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<PowerSyncDatabase> db = openPowerSyncDatabase(dir.file("powersync.db"));
};

TEST_F(SyncedDiveRowsTest, DiveRowRoundTripsWithoutItsRawLog)
{
    const Dive dive = syncedSampleDive();
    db->execute(syncedDiveInsertSql(), syncedDiveInsertArgs(dive, std::string("user-1")));
    const SqlRow row = db->get("SELECT * FROM dives");
    EXPECT_EQ(row.text("owner_id"), "user-1");
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 0);
    EXPECT_TRUE(row.isNull("tanks_json"));
    EXPECT_TRUE(row.isNull("gf_high"));

    // The synced row carries no raw log, so the read dive can equal the original only once that
    // field is emptied. The hash is then compared over two separate reads, because equal dives
    // must hash alike.
    Dive expected = dive;
    expected.rawBlob.clear();
    const Dive read = syncedRowToDive(row);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(std::hash<Dive>{}(read), std::hash<Dive>{}(syncedRowToDive(db->get("SELECT * FROM dives"))));
}

TEST_F(SyncedDiveRowsTest, RequiredDiveColumnsMustHoldTheirKind)
{
    // A dive without an owner is accepted and stored as NULL, unlike a dive without a serial,
    // which the reader refuses below.
    db->execute(syncedDiveInsertSql(), syncedDiveInsertArgs(syncedSampleDive(), std::nullopt));
    EXPECT_TRUE(db->get("SELECT owner_id FROM dives").isNull("owner_id"));
    db->execute("UPDATE dives SET dc_serial = NULL");
    EXPECT_THAT([&] { (void)syncedRowToDive(db->get("SELECT * FROM dives")); },
                testing::ThrowsMessage<ColumnTypeError>(testing::StrEq("NULL in non-null column dc_serial")));
    // Text in an integer column is reported as the wrong kind, with a different message from the
    // one for NULL.
    db->execute("UPDATE dives SET dc_serial = 'serial'");
    EXPECT_THAT([&] { (void)syncedRowToDive(db->get("SELECT * FROM dives")); },
                testing::ThrowsMessage<ColumnTypeError>(
                    testing::StrEq("column dc_serial holds a text where INTEGER was expected")));
}

// The packed columns of both samples tables are exactly those of the column
// table (named after its keys) and the tank column, in its order: a column
// added to the table without its stored column, or the other way round,
// fails here.
TEST(SampleColumnStorageTest, BothSamplesTablesHoldExactlyTheTableColumns)
{
    std::vector<std::string> expected;
    for (std::string_view key : model::kSampleColumnKeys) {
        expected.push_back(sampleBlobColumn(key));
    }
    expected.push_back(sampleBlobColumn(kTankPressuresKey));
    EXPECT_EQ(expected.front(), "depth_blob");
    EXPECT_EQ(sampleBlobColumn("cellMv0"), "cell_mv0_blob");
    EXPECT_EQ(sampleBlobColumn("gasMixIdx"), "gas_mix_idx_blob");
    EXPECT_EQ(expected.back(), "tank_pressures_blob");

    std::vector<std::string> app;
    // Other columns are skipped, and comparing whole vectors checks the order as well as the
    // names.
    for (const ColumnDef& column : DiveSample::columns) {
        if (column.sqlName.ends_with("_blob")) {
            app.emplace_back(column.sqlName);
        }
    }
    EXPECT_EQ(app, expected);

    std::vector<std::string> synced;
    for (const SyncColumn& column : findSyncTable("dive_samples")->columns) {
        if (column.name.ends_with("_blob")) {
            synced.emplace_back(column.name);
        }
    }
    EXPECT_EQ(synced, expected);

    std::vector<std::string> mapped;
    for (const SampleColumnKey& key : sampleColumnKeys()) {
        mapped.emplace_back(key.column);
    }
    EXPECT_EQ(mapped, expected);
}

TEST_F(SyncedDiveRowsTest, PackedColumnsAreStoredAsBase64AndReadBackByteForByte)
{
    PackedColumns packed;
    std::uint8_t seed = 0;
    // Fills the columns that come before the tank column, which is last in the list. The seed
    // rises by two, giving {0, 1, 255}, then {2, 3, 255}, so bytes stored under the wrong column
    // would show up in the comparison.
    for (const SampleColumnKey& key : sampleColumnKeys()) {
        if (key.codecKey == kTankPressuresKey) {
            break;
        }
        packed.emplace_back(std::string(key.codecKey), ByteVector{seed, static_cast<std::uint8_t>(seed + 1), 0xFF});
        seed = static_cast<std::uint8_t>(seed + 2);
    }
    // Four bytes force base64 padding: 0, 1, 2 become AAEC and the remaining 3 becomes Aw==.
    packed.front().second = {0, 1, 2, 3};
    db->execute(syncedSamplesInsertSql(), syncedSamplesInsertArgs("d1", std::nullopt, 3, packed, 1718000000123));

    const SqlRow row = db->get("SELECT * FROM dive_samples WHERE id = 'd1'");
    EXPECT_EQ(row.text("depth_blob"), "AAECAw==");
    EXPECT_TRUE(row.isNull("tank_pressures_blob"));
    EXPECT_EQ(row.integer("created_at"), 1718000000123);
    EXPECT_EQ(row.integer("updated_at"), row.integer("created_at"));
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 0);
    const SyncedSamples read = readSyncedSamples(row);
    EXPECT_EQ(read.sampleCount, 3);
    EXPECT_EQ(read.packed, packed);

    // An empty tank column differs from a missing one. It is stored as empty text and read back as
    // an entry with no bytes, whereas the NULL in row d1 gave no entry at all.
    packed.emplace_back(kTankPressuresKey, ByteVector{});
    db->execute(syncedSamplesInsertSql(), syncedSamplesInsertArgs("d2", std::string("u"), 0, packed, 5));
    EXPECT_EQ(db->get("SELECT tank_pressures_blob FROM dive_samples WHERE id = 'd2'").text("tank_pressures_blob"), "");
    EXPECT_EQ(readSyncedSamples(db->get("SELECT * FROM dive_samples WHERE id = 'd2'")).packed, packed);

    // With depth gone, building the arguments already throws, so no statement for d3 reaches the
    // database.
    packed.erase(packed.begin());
    EXPECT_THAT([&] { (void)syncedSamplesInsertArgs("d3", std::nullopt, 0, packed, 5); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("packed samples lack the column depth")));
    db->execute("UPDATE dive_samples SET ppo2_blob = 'not base64!' WHERE id = 'd1'");
    EXPECT_THAT([&] { (void)readSyncedSamples(db->get("SELECT * FROM dive_samples WHERE id = 'd1'")); },
                testing::ThrowsMessage<SyncFormatError>(testing::StrEq("column ppo2_blob is not valid base64")));
    // NULL means absent for the tank column alone among the cases here; in ppo2_blob it is an
    // error.
    db->execute("UPDATE dive_samples SET ppo2_blob = NULL WHERE id = 'd1'");
    EXPECT_THAT([&] { (void)readSyncedSamples(db->get("SELECT * FROM dive_samples WHERE id = 'd1'")); },
                testing::ThrowsMessage<ColumnTypeError>(testing::StrEq("column ppo2_blob: expected text, found NULL")));
}

} // namespace
} // namespace kb::db
