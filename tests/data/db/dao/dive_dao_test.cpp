/*
 * Checks how DiveDao spreads a converted dive over two databases: the header and samples rows go
 * to the sync database, the raw log to the app database. Helpers build dives with known values,
 * the fixture holds one DiveDao over both databases, and the tests compare its writes through
 * plain SQL, rawLog and the DAO's own reads. The session decides the owner stamped on rows and
 * nowMs the time, so a test changes them before the call whose stamps it checks. The change queue
 * shows which synced writes were made, and tests about a single call clear it first.
 */
#include "data/db/dao/dive_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "dao_test_support.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/sample_codec/sample_codec.h"
#include "data/db/table_ops.h"
#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/sample_set_testing.h"
#include "support/simulated_dives.h"
#include "util/digest.h"

namespace kb::db {
namespace {

using model::ConvertedDive;
using test::QueuedChange;
using testing::ElementsAre;
using testing::ThrowsMessage;
using testing::UnorderedElementsAre;

// Stands for a missing reading in the float columns. NaN never equals itself, so sample sets
// holding it are compared with test::sameSamples, not with == on the vectors.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A small closed-circuit dive with hand-picked values: two gases, three
// samples with a missing reading, no tanks.
ConvertedDive smallDive(std::int64_t number, double maxDepth = 10.0625)
{
    // The number fixes the start time, one day apart per number, and the id is generated from
    // serial, number and start time. Two calls with the same number therefore give the same dive
    // id even when the depth differs, which the repeat-import test relies on. Number 7 starts at
    // 1715000000 + 7 * 86400 = 1715604800.
    ConvertedDive converted;
    model::Dive& dive = converted.dive;
    dive.dcSerial = 0xB89641E4;
    dive.dcDiveNumber = number;
    dive.startTime = model::EpochSeconds(std::chrono::seconds(1715000000 + number * 86400));
    dive.endTime = dive.startTime + std::chrono::seconds(1800);
    dive.id = model::generateDiveId(dive.dcSerial, number, dive.startTime.time_since_epoch().count());
    dive.duration = std::chrono::seconds(1800);
    // The default 10.0625 is exact in binary, so in millimetres it is exactly 10062.5, a true tie
    // that shows which way the stored depth is rounded.
    dive.maxDepth = maxDepth;
    dive.diveMode = model::DiveMode::avelo;
    dive.decoModel = model::DecoModel::vpmbGfs;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = model::ShearwaterModel::perdix2;
    dive.gasMixes = {model::makeGasMix(21, 35, true), model::makeGasMix(50, 0, false)};
    dive.sampleIntervalMs = 2000;
    dive.sensorCalibration = {0.0123, 0.5, 2.0};
    dive.configuredStackSeconds = 10800;
    dive.stackRemainingAtEndSeconds = 7000;

    model::SampleSet& s = converted.samples;
    // The vectors below must have this many entries. Together they fill the 13 columns that a dive
    // without tanks stores.
    s.sampleCount = 3;
    s.sampleIntervalMs = 2000;
    s.depth = {0.5f, 10.0625f, 2.25f};
    s.temperature = {21.5f, kNaNf, 19.0f};
    s.ppo2 = {0.7f, 1.3f, 1.2f};
    s.cellMv0 = {40.1f, 41.2f, 40.9f};
    s.cellMv1 = {39.5f, kNaNf, 39.9f};
    s.cellMv2 = {42.0f, 42.5f, 42.1f};
    s.setpoint = {0.7f, 1.3f, 1.3f};
    s.cns = {0.01f, 0.02f, 0.03f};
    s.decoDepth = {0.0f, 3.0f, 0.0f};
    s.decoTime = {0, 60, 0};
    s.tts = {60, 240, 30};
    // Indexes into dive.gasMixes, so the highest value here has to stay below the two mixes set
    // above.
    s.gasMixIdx = {0, 0, 1};
    s.status = {1, 3, 255};
    return converted;
}

// Takes the dive by value, so the caller's copy keeps no tanks. The id does not depend on tanks
// and stays that of the dive passed in.
ConvertedDive withTanks(ConvertedDive converted)
{
    converted.dive.tanks = {model::DiveTank{1, model::TankUsage::diluent, "Dil", 123456, 200.5, 150.0, 232, 50},
                            model::DiveTank{2, model::TankUsage::oxygen, "O2", 654321, 190.0, 120.25, 207, 40}};
    // One series per tank in the order of dive.tanks, and each as long as sampleCount. The NaN
    // makes the tank column carry a missing reading too.
    converted.samples.tankPressures = {{200.5f, 180.0f, 150.0f}, {190.0f, kNaNf, 120.25f}};
    return converted;
}

// The simulated dive computer's dive n, parsed and converted as the import does.
ConvertedDive simulatedDive(int number)
{
    const shearwater::ShearwaterDiveParser parser(model::ShearwaterModel::petrel3);
    const auto parsed = parser.parseOne(test::simulatedDiveLog(number)).dive;
    return shearwater::DiveConverter::convert(number, model::ShearwaterModel::petrel3, 0xB89641E4, parsed);
}

// Adds to the shared DAO fixture a direct look at the stored raw log, a way to plant carry rows,
// and the DAO under test.
class DiveDaoTest : public test::DaoTestBase {
protected:
    // Reads the app database past the DAO. The result keeps two cases apart that tests depend on:
    // nullopt means no row was written, while an empty Bytes means a row exists with an empty log.
    [[nodiscard]] std::optional<Bytes> rawLog(const std::string& id)
    {
        const SqlValue key{id};
        auto rows = selectWhere(app.connection(), AppDatabase::diveRawBlobs(), "dive_id = ?", std::span(&key, 1));
        if (rows.empty()) {
            return std::nullopt;
        }
        return rows.front().rawBlob;
    }

    // Plants a row straight in the sync database, with the id built as dive id, colon, cylinder
    // id. The owner 'old-owner' and the time 1000 differ from what the DAO stamps, so a later
    // change to the row is visible. Passing std::monostate stores NULL, which for deletedAt means
    // a live row.
    void insertCarry(const std::string& diveId, const std::string& cylinderId, SqlValue deletedAt,
                     SqlValue version = std::int64_t{1})
    {
        sync->execute("INSERT INTO dive_bailout_carry (id, owner_id, dive_id, cylinder_id, gas_mix, "
                      "fill_pressure_bar, bailout_order, created_at, updated_at, deleted_at, version, sync_status) "
                      "VALUES (?, 'old-owner', ?, ?, '50/0', 200, 1, 1000, 1000, ?, ?, 1)",
                      {diveId + ":" + cylinderId, diveId, cylinderId, deletedAt, version});
    }

    // Built after the base class, whose constructor must already have set sync, because the
    // pointer is dereferenced here. The DAO shares session and clock with the tests, so signing
    // out or moving nowMs affects its next call.
    DiveDao dao{app, *sync, session, clock};
};

// Pins the stored form of a dive column by column, so a changed enum code, unit or JSON layout
// fails here before it reaches rows that other devices or older data must agree with.
TEST_F(DiveDaoTest, ImportWritesOneHeaderOneSamplesRowAndTheRawLog)
{
    const ConvertedDive dive = smallDive(7);
    const Bytes log{0x01, 0x02, 0xFF};
    ASSERT_TRUE(dao.importDive(dive, 1, log));

    const SqlRow row = sync->get("SELECT * FROM dives");
    EXPECT_EQ(row.text("id"), dive.dive.id);
    EXPECT_EQ(row.text("owner_id"), "user-1");
    EXPECT_EQ(row.integer("dc_serial"), 0xB89641E4);
    EXPECT_EQ(row.integer("dc_dive_number"), 7);
    EXPECT_EQ(row.integer("start_time"), 1715000000 + 7 * 86400);
    EXPECT_EQ(row.integer("end_time"), 1715000000 + 7 * 86400 + 1800);
    EXPECT_TRUE(row.isNull("utc_offset_minutes"));
    EXPECT_EQ(row.integer("duration_seconds"), 1800);
    EXPECT_EQ(row.integer("max_depth_mm"), 10063); // 10062.5 rounds away from zero, not to even
    EXPECT_EQ(row.integer("dive_mode"), 12); // avelo's code, not its position
    EXPECT_EQ(row.integer("deco_model"), 2);
    EXPECT_EQ(row.integer("gf_low"), 30);
    EXPECT_EQ(row.integer("gf_high"), 70);
    EXPECT_EQ(row.integer("atmospheric_pressure_mbar"), 1013);
    EXPECT_EQ(row.integer("water_density"), 1025);
    EXPECT_EQ(row.integer("log_version"), 14);
    EXPECT_EQ(row.integer("dc_model"), 8); // perdix2's position
    EXPECT_TRUE(row.isNull("dc_firmware"));
    EXPECT_EQ(row.integer("sample_interval_ms"), 2000);
    // The text is compared as a whole, so key order, spacing and the order of the mixes are part
    // of the stored format.
    EXPECT_EQ(row.text("gas_mixes_json"), R"([{"o2":21,"he":35,"dil":true},{"o2":50,"he":0,"dil":false}])");
    EXPECT_TRUE(row.isNull("tanks_json"));
    // Whole numbers in this list keep their decimal point: 2.0 is stored as 2.0, not as 2.
    EXPECT_EQ(row.text("sensor_calibration_json"), "[0.0123,0.5,2.0]");
    EXPECT_EQ(row.integer("configured_stack_seconds"), 10800);
    EXPECT_TRUE(row.isNull("stack_remaining_at_start_seconds"));
    EXPECT_EQ(row.integer("stack_remaining_at_end_seconds"), 7000);
    EXPECT_EQ(row.integer("parser_version"), 1);
    // Whole seconds, like start_time, while the samples row's created_at and updated_at below are
    // compared with the clock's milliseconds.
    EXPECT_EQ(row.integer("imported_at"), 1718000000);
    EXPECT_TRUE(row.isNull("subsurface_uploaded_at"));
    EXPECT_TRUE(row.isNull("deleted_at"));
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 0);

    const SqlRow samples = sync->get("SELECT * FROM dive_samples");
    // The samples row shares the dive's id, which is how the two rows belong together.
    EXPECT_EQ(samples.text("id"), dive.dive.id);
    EXPECT_EQ(samples.text("owner_id"), "user-1");
    EXPECT_EQ(samples.integer("sample_count"), 3);
    const PackedColumns packed = SampleCodec::encode(dive.samples);
    ASSERT_EQ(packed.size(), 13u);
    // The first 13 keys are the columns that every dive here fills; the tank pressure column is
    // left out and checked for NULL below. The loop ties each column name to its codec key, so two
    // swapped columns fail even though both hold valid data.
    for (const SampleColumnKey& key : sampleColumnKeys().first(13)) {
        SCOPED_TRACE(std::string(key.column));
        // The sync database holds the packed bytes as base64 text, so they are decoded before
        // being compared with the codec's output.
        const auto bytes = util::base64Decode(samples.text(key.column));
        ASSERT_TRUE(bytes.has_value());
        const auto want =
            std::find_if(packed.begin(), packed.end(), [&](const auto& c) { return c.first == key.codecKey; });
        // Must stop the test when the key is absent, since the next line would otherwise
        // dereference the end iterator.
        ASSERT_NE(want, packed.end());
        EXPECT_EQ(*bytes, want->second);
    }
    EXPECT_TRUE(samples.isNull("tank_pressures_blob"));
    EXPECT_EQ(samples.integer("created_at"), kStartMs);
    EXPECT_EQ(samples.integer("updated_at"), kStartMs);
    EXPECT_EQ(samples.integer("version"), 1);
    EXPECT_EQ(samples.integer("sync_status"), 0);

    EXPECT_EQ(rawLog(dive.dive.id), log);
    // ElementsAre also fixes the order: the header is queued before its samples. The raw log adds
    // no entry, as it lives in the app database.
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"PUT", "dives", dive.dive.id}, QueuedChange{"PUT", "dive_samples", dive.dive.id}));
}

TEST_F(DiveDaoTest, DiveWithTanksStoresTanksJsonAndTankPressuresAndReadsBackBitIdentical)
{
    const ConvertedDive dive = withTanks(smallDive(8));
    // With nobody signed in the dive must still be stored, with a NULL owner.
    session.signOut();
    ASSERT_TRUE(dao.importDive(dive, -1, {}));

    const SqlRow row = sync->get("SELECT owner_id, tanks_json FROM dives");
    EXPECT_TRUE(row.isNull("owner_id"));
    // Readings keep a decimal point (190.0) while serials and the maximum and reserve pressures
    // are plain integers. Usage is stored as a number: 3 for diluent and 2 for oxygen.
    EXPECT_EQ(
        row.text("tanks_json"),
        R"([{"slot":1,"usage":3,"name":"Dil","serial":123456,"beginBar":200.5,"endBar":150.0,"maxBar":232,"reserveBar":50},)"
        R"({"slot":2,"usage":2,"name":"O2","serial":654321,"beginBar":190.0,"endBar":120.25,"maxBar":207,"reserveBar":40}])");
    EXPECT_FALSE(sync->get("SELECT tank_pressures_blob FROM dive_samples").isNull("tank_pressures_blob"));
    // An empty log on a first import still writes a row. Had it been skipped, rawLog would give
    // nullopt, which does not equal Bytes{}.
    EXPECT_EQ(rawLog(dive.dive.id), Bytes{});

    const std::optional<model::SampleSet> back = dao.getSamples(dive.dive.id);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sampleIntervalMs, 2000);
    EXPECT_TRUE(test::sameSamples(*back, dive.samples));
}

// Repeats the round trip with parsed logs, so the columns hold the values and lengths that the
// parser and converter produce rather than three hand-picked samples.
TEST_F(DiveDaoTest, SimulatedDivesReadBackBitIdentical)
{
    for (int n : {test::kFirstSimulatedDive, test::kLastSimulatedDive}) {
        SCOPED_TRACE(n);
        const ConvertedDive dive = simulatedDive(n);
        ASSERT_TRUE(dao.importDive(dive, 1, test::simulatedDiveLog(n)));
        const std::optional<model::SampleSet> back = dao.getSamples(dive.dive.id);
        ASSERT_TRUE(back.has_value());
        // The interval is compared with the header's value because getSamples takes it from the
        // dives row, as the fallback test further down shows.
        EXPECT_EQ(back->sampleIntervalMs, dive.dive.sampleIntervalMs);
        EXPECT_TRUE(test::sameSamples(*back, dive.samples));
        EXPECT_EQ(rawLog(dive.dive.id), test::simulatedDiveLog(n));
    }
}

TEST_F(DiveDaoTest, ImportingAgainReturnsFalseLeavesSyncedRowsAndKeepsANonEmptyLog)
{
    const ConvertedDive dive = smallDive(9);
    ASSERT_TRUE(dao.importDive(dive, 1, {0xAA}));
    nowMs += 60000;
    // Deleting first proves two things at once: a soft-deleted dive still counts as stored, and
    // importing it again does not bring it back. The snapshots are taken after this, so they
    // include the deletion.
    dao.softDeleteDive(dive.dive.id);
    const SqlRows diveBefore = sync->getAll("SELECT * FROM dives");
    const SqlRows samplesBefore = sync->getAll("SELECT * FROM dive_samples");
    clearQueue();

    // Moves the clock so that a rewrite stamping the current time would differ from the snapshot.
    nowMs += 60000;
    // Same number, hence the same id, but another depth: 44 m must not reach the stored row.
    ConvertedDive changed = smallDive(9, 44.0);
    EXPECT_FALSE(dao.importDive(changed, 1, {0xBB, 0xCC}));
    EXPECT_EQ(rawLog(dive.dive.id), (Bytes{0xBB, 0xCC})); // a new log replaces the stored one
    EXPECT_FALSE(dao.importDive(changed, -1, {}));
    EXPECT_EQ(rawLog(dive.dive.id), (Bytes{0xBB, 0xCC})); // an empty one never does

    EXPECT_EQ(sync->getAll("SELECT * FROM dives")[0].values(), diveBefore[0].values());
    EXPECT_EQ(sync->getAll("SELECT * FROM dive_samples")[0].values(), samplesBefore[0].values());
    EXPECT_TRUE(queue().empty());
}

// The two writes go to separate databases and cannot share a transaction, so their order decides
// what a failure leaves behind. The log goes first: a log without a dive is harmless and is
// completed by a retry, whereas a dive without its log would be skipped as already stored.
TEST_F(DiveDaoTest, RawLogIsWrittenBeforeTheSyncedRows)
{
    const ConvertedDive dive = smallDive(10);
    // The app database refuses the log: nothing may reach the sync database,
    // or the next import would skip the dive and its log would be lost.
    app.connection().execute("CREATE TRIGGER refuse_log BEFORE INSERT ON dive_raw_blobs "
                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_THROW((void)dao.importDive(dive, 1, {0x01}), SqlStatementError);
    EXPECT_FALSE(dao.diveExists(dive.dive.id));
    EXPECT_TRUE(queue().empty());

    app.connection().execute("DROP TRIGGER refuse_log");
    // Returns true, which means the failed attempt left nothing that makes the dive count as
    // stored.
    EXPECT_TRUE(dao.importDive(dive, 1, {0x01}));
    EXPECT_EQ(rawLog(dive.dive.id), Bytes{0x01});

    // The other way round: the sync write fails after the log is stored; the
    // log stays and a retry stores the dive.
    const ConvertedDive other = smallDive(11);
    // A samples row with the same id makes the DAO's own insert break the unique key after the log
    // has been written.
    sync->execute("INSERT INTO dive_samples (id, sample_count) VALUES (?, 0)", {other.dive.id});
    EXPECT_THROW((void)dao.importDive(other, 1, {0x02}), SqlStatementError);
    // The header must not survive alone: it and the samples row succeed or fail together.
    EXPECT_FALSE(dao.diveExists(other.dive.id));
    EXPECT_EQ(rawLog(other.dive.id), Bytes{0x02});
    sync->execute("DELETE FROM dive_samples WHERE id = ?", {other.dive.id});
    // The log left over from the failed attempt does not make this a repeat import; what counts is
    // the synced dive.
    EXPECT_TRUE(dao.importDive(other, 1, {0x02}));
    EXPECT_TRUE(dao.diveExists(other.dive.id));
}

// One group mixes the possible results, so it shows that a failure at one position neither stops
// nor undoes the dives around it.
TEST_F(DiveDaoTest, GroupStoreStoresTheGoodDivesAndReportsEachBadOneAlone)
{
    const ConvertedDive known = smallDive(20);
    ASSERT_TRUE(dao.importDive(known, 1, {0x20}));
    const ConvertedDive clash = smallDive(24);
    // A samples row already there: the group's sync transaction fails on it.
    sync->execute("INSERT INTO dive_samples (id, sample_count) VALUES (?, 0)", {clash.dive.id});
    clearQueue();

    std::vector<DiveImport> group;
    // In order: a new dive, a known one with a new log, one whose depth has no stored form, one
    // with tanks and an empty log, and one whose samples row is already taken. The array want
    // below follows the same order.
    group.push_back({smallDive(21), 1, {0x21}});
    group.push_back({known, 1, {0x20, 0x20}});
    group.push_back({smallDive(22, std::nan("")), 1, {0x22}});
    group.push_back({withTanks(smallDive(23)), 1, {}});
    group.push_back({clash, 1, {0x24}});
    const std::vector<DiveImportOutcome> outcomes = dao.importDives(group);

    ASSERT_EQ(outcomes.size(), group.size());
    const DiveImportResult want[] = {DiveImportResult::stored, DiveImportResult::alreadyStored,
                                     DiveImportResult::failed, DiveImportResult::stored, DiveImportResult::failed};
    // Outcomes match the input by position and also carry the dive's id. The error text is filled
    // exactly when the result is failed.
    for (std::size_t i = 0; i < group.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].diveId, group[i].converted.dive.id);
        EXPECT_EQ(outcomes[i].result, want[i]);
        EXPECT_EQ(outcomes[i].error.empty(), want[i] != DiveImportResult::failed);
    }
    EXPECT_EQ(outcomes[2].error, "the dive's maximum depth is not a finite number");
    EXPECT_THAT(outcomes[4].error, testing::HasSubstr("UNIQUE constraint failed"));

    EXPECT_TRUE(dao.diveExists(group[0].converted.dive.id));
    EXPECT_TRUE(dao.diveExists(group[3].converted.dive.id));
    EXPECT_FALSE(dao.diveExists(group[2].converted.dive.id));
    EXPECT_FALSE(dao.diveExists(clash.dive.id));
    EXPECT_TRUE(test::sameSamples(*dao.getSamples(group[3].converted.dive.id), group[3].converted.samples));
    EXPECT_EQ(rawLog(group[0].converted.dive.id), Bytes{0x21});
    // As with a single import, the known dive's synced rows stay but its non-empty log replaces
    // the old one.
    EXPECT_EQ(rawLog(known.dive.id), (Bytes{0x20, 0x20}));
    // The NaN depth is refused before anything is written, so unlike the clashing dive it leaves
    // no log.
    EXPECT_FALSE(rawLog(group[2].converted.dive.id).has_value());
    EXPECT_EQ(rawLog(group[3].converted.dive.id), Bytes{});
    // As with importDive: the log of a dive whose synced rows failed stays.
    EXPECT_EQ(rawLog(clash.dive.id), Bytes{0x24});
    // Only the two stored dives appear. The clashing dive's failed attempt leaves no queue entry,
    // and the known dive's new log is not a synced change. The order between dives is left open.
    EXPECT_THAT(queue(),
                UnorderedElementsAre(QueuedChange{"PUT", "dives", group[0].converted.dive.id},
                                     QueuedChange{"PUT", "dive_samples", group[0].converted.dive.id},
                                     QueuedChange{"PUT", "dives", group[3].converted.dive.id},
                                     QueuedChange{"PUT", "dive_samples", group[3].converted.dive.id}));
    EXPECT_TRUE(dao.importDives({}).empty());
}

TEST_F(DiveDaoTest, GroupStoreLeavesNoHalfWrittenDiveWhenARawLogIsRefused)
{
    std::vector<DiveImport> group;
    for (int n : {30, 31, 32}) {
        // The one-byte log equals the dive number, so a log stored under the wrong dive would be
        // noticed.
        group.push_back({smallDive(n), 1, {static_cast<std::uint8_t>(n)}});
    }
    const std::string refused = group[1].converted.dive.id;
    // Refuses just the middle dive. The id is joined into the text because SQLite allows no bound
    // parameters inside a trigger.
    app.connection().execute("CREATE TRIGGER refuse_one BEFORE INSERT ON dive_raw_blobs WHEN NEW.dive_id = '" +
                             refused + "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    std::vector<DiveImportOutcome> outcomes = dao.importDives(group);
    EXPECT_EQ(outcomes[0].result, DiveImportResult::stored);
    EXPECT_EQ(outcomes[1].result, DiveImportResult::failed);
    EXPECT_THAT(outcomes[1].error, testing::HasSubstr("disk full"));
    // The dive after the refused one is still stored, so the failure does not end the group.
    EXPECT_EQ(outcomes[2].result, DiveImportResult::stored);
    EXPECT_FALSE(dao.diveExists(refused));
    EXPECT_FALSE(rawLog(refused).has_value());
    EXPECT_EQ(rawLog(group[2].converted.dive.id), Bytes{32});

    // Every log refused: nothing of the group is written anywhere.
    app.connection().execute("CREATE TRIGGER refuse_all BEFORE INSERT ON dive_raw_blobs "
                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Drops the entries of the first group, so the queue check at the end speaks for the second
    // group alone.
    clearQueue();
    group.clear();
    for (int n : {33, 34}) {
        group.push_back({smallDive(n), 1, {static_cast<std::uint8_t>(n)}});
    }
    outcomes = dao.importDives(group);
    for (const DiveImportOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, DiveImportResult::failed);
        EXPECT_FALSE(dao.diveExists(outcome.diveId));
        EXPECT_FALSE(rawLog(outcome.diveId).has_value());
    }
    EXPECT_TRUE(queue().empty());
}

TEST_F(DiveDaoTest, StoredRowRoundsDepthAndRefusesValuesWithoutAStoredForm)
{
    struct Case {
        double metres;
        std::int64_t mm;
    };
    // Metres become millimetres, rounded to nearest with ties away from zero: 10062.5 gives 10063,
    // 0.4 gives 0 and -62.5 gives -63. The ties are exact in binary, so the result does not hang
    // on floating-point error.
    for (const Case c : {Case{10.0625, 10063}, Case{0.0004, 0}, Case{-0.0625, -63}, Case{120.0, 120000}}) {
        SCOPED_TRACE(c.metres);
        EXPECT_EQ(DiveDao::storedDiveRow(smallDive(1, c.metres).dive, 1, 0).maxDepthMm, c.mm);
    }
    EXPECT_THROW((void)DiveDao::storedDiveRow(smallDive(1, std::nan("")).dive, 1, 0), std::invalid_argument);

    // Two empty lists, two stored forms: no gas mixes become the text [], while no calibration
    // becomes an absent value.
    ConvertedDive noGases = smallDive(2);
    noGases.dive.gasMixes.clear();
    noGases.dive.sensorCalibration.clear();
    const Dive row = DiveDao::storedDiveRow(noGases.dive, 1, 0);
    EXPECT_EQ(row.gasMixesJson, "[]");
    EXPECT_FALSE(row.sensorCalibrationJson.has_value());

    ConvertedDive badCalibration = smallDive(3);
    badCalibration.dive.sensorCalibration = {1.0, std::numeric_limits<double>::infinity()};
    // The header row is worked out before the log is written, so a value that cannot be stored
    // leaves neither a dive nor a log behind.
    EXPECT_THROW((void)dao.importDive(badCalibration, 1, {0x01}), std::invalid_argument);
    EXPECT_FALSE(dao.diveExists(badCalibration.dive.id));
    EXPECT_FALSE(rawLog(badCalibration.dive.id).has_value());
}

TEST_F(DiveDaoTest, GetSamplesFallsBackToTenSecondsAndFailsOnDamagedColumns)
{
    EXPECT_FALSE(dao.getSamples("nope").has_value());

    const ConvertedDive dive = smallDive(12);
    ASSERT_TRUE(dao.importDive(dive, 1, {}));
    // Removes the header with plain SQL and leaves its samples row alone. The interval is read
    // from the header, so getSamples has to use its fallback.
    sync->execute("DELETE FROM dives WHERE id = ?", {dive.dive.id});
    const std::optional<model::SampleSet> orphan = dao.getSamples(dive.dive.id);
    ASSERT_TRUE(orphan.has_value());
    EXPECT_EQ(orphan->sampleIntervalMs, DiveDao::kFallbackSampleIntervalMs);
    // Pins the constant's value as well, since the line above would still pass if it changed.
    EXPECT_EQ(orphan->sampleIntervalMs, 10000);
    // smallDive uses 2000 ms, so the expected set needs the fallback interval before the whole
    // sets can be compared.
    model::SampleSet atFallback = dive.samples;
    atFallback.sampleIntervalMs = DiveDao::kFallbackSampleIntervalMs;
    EXPECT_TRUE(test::sameSamples(*orphan, atFallback));

    sync->execute("UPDATE dive_samples SET cns_blob = '***' WHERE id = ?", {dive.dive.id});
    EXPECT_THAT([&] { (void)dao.getSamples(dive.dive.id); },
                ThrowsMessage<SyncFormatError>(testing::StrEq("column cns_blob is not valid base64")));
    // A NULL in a required column is a different failure from bad text and raises a different
    // exception type. Neither is passed off as missing samples, which would be nullopt.
    sync->execute("UPDATE dive_samples SET cns_blob = NULL WHERE id = ?", {dive.dive.id});
    EXPECT_THROW((void)dao.getSamples(dive.dive.id), ColumnTypeError);
}

TEST_F(DiveDaoTest, ListsLiveDivesLatestFirstAndReadsOneDiveEvenWhenDeleted)
{
    // Imported out of order so that insertion order cannot pass for the expected one. A higher
    // number means a later start, so 3 comes before 1, and 2 drops out once deleted.
    for (int n : {3, 1, 2}) {
        ASSERT_TRUE(dao.importDive(smallDive(n), 1, {}));
    }
    const std::string deleted = smallDive(2).dive.id;
    dao.softDeleteDive(deleted);

    std::vector<std::int64_t> numbers;
    for (const Dive& dive : dao.getAllDives()) {
        numbers.push_back(dive.dcDiveNumber);
        EXPECT_TRUE(dive.rawBlob.empty());
    }
    EXPECT_THAT(numbers, ElementsAre(3, 1));

    // The statistics' narrow read: the same dives in the same order.
    const std::vector<Dive> full = dao.getAllDives();
    const std::vector<DiveStatsRow> narrow = dao.getLiveDiveStatsRows();
    ASSERT_EQ(narrow.size(), full.size());
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        EXPECT_EQ(narrow[i].id, full[i].id);
        EXPECT_EQ(narrow[i].startTime, full[i].startTime);
        EXPECT_EQ(narrow[i].durationSeconds, full[i].durationSeconds);
        EXPECT_EQ(narrow[i].maxDepthMm, full[i].maxDepthMm);
        EXPECT_EQ(narrow[i].diveMode, full[i].diveMode);
        EXPECT_EQ(narrow[i].parserVersion, 1);
    }
    // One live dive without a parser version makes the whole narrow read throw; the row is not
    // skipped.
    sync->execute("UPDATE dives SET parser_version = NULL WHERE id = ?", {narrow[0].id});
    EXPECT_THROW((void)dao.getLiveDiveStatsRows(), ColumnTypeError);

    // Reading by id ignores the deletion mark, unlike the two lists above, and returns it in
    // deletedAt.
    const std::optional<Dive> one = dao.getDive(deleted);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->deletedAt, kStartMs);
    EXPECT_EQ(one->maxDepthMm, 10063);
    EXPECT_EQ(one->gasMixesJson, R"([{"o2":21,"he":35,"dil":true},{"o2":50,"he":0,"dil":false}])");
    EXPECT_FALSE(dao.getDive("nope").has_value());
}

TEST_F(DiveDaoTest, ExistingIdsIncludeDeletedDivesAndSurviveListsBeyondTheParameterLimit)
{
    EXPECT_TRUE(dao.existingDiveIdsAmong({}).empty());
    const std::string a = smallDive(1).dive.id;
    const std::string b = smallDive(2).dive.id;
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, {}));
    ASSERT_TRUE(dao.importDive(smallDive(2), 1, {}));
    dao.softDeleteDive(b);

    // More ids than SQLite binds in one statement (32,766), the stored ones
    // deep inside and at the very end.
    std::vector<std::string> ids;
    for (int i = 0; i < 40000; ++i) {
        ids.push_back("unknown-" + std::to_string(i));
    }
    // Index 33000 lies beyond the first 32,766 ids and b becomes the last entry, so a lookup that
    // dropped the rest of a long list would lose one or both. The overwritten entry was an unknown
    // id, so the expected result does not change.
    ids[33000] = a;
    ids.push_back(b);
    EXPECT_THAT(dao.existingDiveIdsAmong(ids), UnorderedElementsAre(a, b));
}

// Follows four carry rows through delete and restore: two live ones, one deleted earlier and one
// of another dive. Just the first two may change, since restoring must not revive a row that was
// removed on its own before the dive.
TEST_F(DiveDaoTest, SoftDeleteCarriesLiveCarryRowsAndRestoreRevivesOnlyThose)
{
    const std::string id = smallDive(1).dive.id;
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, {}));
    insertCarry(id, "cyl_a", std::monostate{});
    insertCarry(id, "cyl_b", std::monostate{}, std::monostate{}); // version NULL counts as 0
    insertCarry(id, "cyl_old", std::int64_t{5000});
    insertCarry("other-dive", "cyl_a", std::monostate{});
    clearQueue();

    nowMs = kStartMs + 1000;
    dao.softDeleteDive(id);
    SqlRow dive = sync->get("SELECT * FROM dives WHERE id = ?", {id});
    EXPECT_EQ(dive.integer("deleted_at"), kStartMs + 1000);
    EXPECT_EQ(dive.integer("version"), 2);
    const auto carry = [&](const std::string& rowId) {
        return sync->get("SELECT * FROM dive_bailout_carry WHERE id = ?", {rowId});
    };
    for (const char* cyl : {"cyl_a", "cyl_b"}) {
        SCOPED_TRACE(cyl);
        const SqlRow row = carry(id + ":" + cyl);
        EXPECT_EQ(row.integer("deleted_at"), kStartMs + 1000);
        EXPECT_EQ(row.integer("updated_at"), kStartMs + 1000);
        // The change also replaces 'old-owner' with the signed-in user.
        EXPECT_EQ(row.text("owner_id"), "user-1");
        EXPECT_EQ(row.integer("sync_status"), 1);
    }
    // The version rises by one from what was stored: 1 becomes 2, and NULL, taken as 0, becomes 1.
    EXPECT_EQ(carry(id + ":cyl_a").integer("version"), 2);
    EXPECT_EQ(carry(id + ":cyl_b").integer("version"), 1);
    EXPECT_EQ(carry(id + ":cyl_old").integer("deleted_at"), 5000);
    EXPECT_EQ(carry(id + ":cyl_old").integer("version"), 1);
    EXPECT_TRUE(carry("other-dive:cyl_a").isNull("deleted_at"));
    // Neither the row deleted earlier nor the other dive's row is queued, so they were not even
    // rewritten with equal values.
    EXPECT_THAT(queue(),
                UnorderedElementsAre(QueuedChange{"PATCH", "dives", id},
                                     QueuedChange{"PATCH", "dive_bailout_carry", id + ":cyl_a"},
                                     QueuedChange{"PATCH", "dive_bailout_carry", id + ":cyl_b"}));

    nowMs = kStartMs + 2000;
    // Restoring while signed out clears the owner, so the stamp follows the session at the time of
    // the call and not the row's former owner.
    session.signOut();
    dao.restoreDive(id);
    dive = sync->get("SELECT * FROM dives WHERE id = ?", {id});
    EXPECT_TRUE(dive.isNull("deleted_at"));
    EXPECT_TRUE(dive.isNull("owner_id"));
    // 1 at import, 2 after the delete, 3 after the restore.
    EXPECT_EQ(dive.integer("version"), 3);
    for (const char* cyl : {"cyl_a", "cyl_b"}) {
        SCOPED_TRACE(cyl);
        const SqlRow row = carry(id + ":" + cyl);
        EXPECT_TRUE(row.isNull("deleted_at"));
        EXPECT_EQ(row.integer("updated_at"), kStartMs + 2000);
        EXPECT_TRUE(row.isNull("owner_id"));
    }
    EXPECT_EQ(carry(id + ":cyl_a").integer("version"), 3);
    // Its deletion time, 5000, differs from the dive's, kStartMs + 1000, so it was not part of
    // this deletion and stays deleted.
    EXPECT_EQ(carry(id + ":cyl_old").integer("deleted_at"), 5000);
}

// The dive's deleted_at is already NULL, so no carry row can share its deletion time. The header
// is still written, which shows only in the version.
TEST_F(DiveDaoTest, RestoringALiveDiveRaisesItsVersionOnly)
{
    const std::string id = smallDive(1).dive.id;
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, {}));
    insertCarry(id, "cyl_old", std::int64_t{5000});
    const SqlRow before = sync->get("SELECT * FROM dives");
    dao.restoreDive(id);
    const SqlRow after = sync->get("SELECT * FROM dives");
    EXPECT_EQ(after.integer("version"), 2);
    for (const std::string& column : before.columnNames()) {
        if (column != "version") {
            EXPECT_EQ(after.value(column), before.value(column)) << column;
        }
    }
    EXPECT_EQ(sync->get("SELECT deleted_at FROM dive_bailout_carry").integer("deleted_at"), 5000);
}

// Covers the calls that change a dive by id: an unknown id is neither an error nor a write, and
// the same holds for an empty upload list.
TEST_F(DiveDaoTest, UnknownIdsWriteNothing)
{
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, {}));
    clearQueue();
    const SqlRow before = sync->get("SELECT * FROM dives");
    dao.softDeleteDive("nope");
    dao.restoreDive("nope");
    const std::vector<std::string> unknown{"nope", "none"};
    dao.markSubsurfaceUploaded(unknown, 1700000000);
    dao.markSubsurfaceUploaded({}, 1700000000);
    EXPECT_EQ(sync->get("SELECT * FROM dives").values(), before.values());
    EXPECT_TRUE(queue().empty());
}

TEST_F(DiveDaoTest, SubsurfaceUploadMarksKnownDivesAndReportsTheLatestLiveUpload)
{
    const std::string a = smallDive(1).dive.id;
    const std::string b = smallDive(2).dive.id;
    const std::string c = smallDive(3).dive.id;
    for (int n : {1, 2, 3}) {
        ASSERT_TRUE(dao.importDive(smallDive(n), 1, {}));
    }
    EXPECT_FALSE(dao.lastSubsurfaceUploadedAt().has_value());

    dao.softDeleteDive(b);
    clearQueue();
    // The unknown id sits between two known ones, so skipping it must not end the loop early.
    const std::vector<std::string> ids{a, "x", b};
    dao.markSubsurfaceUploaded(ids, 1720000000);
    const auto stamped = [&](const std::string& id) { return sync->get("SELECT * FROM dives WHERE id = ?", {id}); };
    EXPECT_EQ(stamped(a).integer("subsurface_uploaded_at"), 1720000000);
    EXPECT_EQ(stamped(a).integer("version"), 2);
    EXPECT_EQ(stamped(b).integer("subsurface_uploaded_at"), 1720000000); // soft-deleted dives too
    // Import gives 1, the soft delete 2 and the upload mark 3.
    EXPECT_EQ(stamped(b).integer("version"), 3);
    EXPECT_TRUE(stamped(c).isNull("subsurface_uploaded_at"));
    EXPECT_EQ(stamped(c).integer("version"), 1);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "dives", a}, QueuedChange{"PATCH", "dives", b}));
    // One transaction id over both entries means the dives are marked together or not at all.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT tx_id) AS n FROM ps_crud"), 1); // one write transaction

    EXPECT_EQ(dao.lastSubsurfaceUploadedAt(), 1720000000);
    const std::vector<std::string> later{c};
    dao.markSubsurfaceUploaded(later, 1730000000);
    // Gives the deleted dive the newest time of the three, so a maximum taken over deleted dives
    // as well would return 1740000000 here.
    dao.markSubsurfaceUploaded(std::vector<std::string>{b}, 1740000000);
    EXPECT_EQ(dao.lastSubsurfaceUploadedAt(), 1730000000); // b is deleted and does not count
}

} // namespace
} // namespace kb::db
