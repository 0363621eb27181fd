/*
 * Checks the copy of dives from the app database into the sync database: which dives are taken,
 * what each copy holds and what remains after a failure. Tests seed app rows through insertAppRow,
 * call migrate(), then read the sync database and the collected debug lines. A copied dive ends up
 * in two places: its dive and samples rows in the sync database, and its raw log in dive_raw_blobs
 * of the app database. The last test also calls writeDiveRawLog directly, since the copy follows
 * the same rule for logs already stored.
 */
#include "data/db/sync/dives_powersync_migrator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/db/app_database.h"
#include "data/db/sync/dive_raw_log_writer.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/db/table_ops.h"
#include "data/sample_codec/sample_codec.h"
#include "support/fake_session_source.h"
#include "support/sample_set_testing.h"
#include "support/temp_dir.h"
#include "util/digest.h"

namespace kb::db {
namespace {

using testing::ElementsAre;

// The migrator gets this as its clock, so the created_at and updated_at stamps on copied samples
// can be compared exactly.
constexpr std::int64_t kNowMs = 1718000000123;

// The number makes each dive distinct in start time, depth and the last byte of its raw log.
// Number 1 starts at 1700010000 and ends at 1700013000, well before number 2 starts at 1700020000.
// The byte wraps above 255, so larger numbers could give two dives the same log.
Dive appDive(const std::string& id, std::int64_t number)
{
    Dive dive;
    dive.id = id;
    dive.dcSerial = 0xA1B2C3;
    dive.dcDiveNumber = number;
    dive.startTime = 1700000000 + number * 10000;
    dive.endTime = dive.startTime + 3000;
    dive.durationSeconds = 3000;
    dive.maxDepthMm = 30000 + number;
    dive.diveMode = 0;
    dive.decoModel = 0;
    dive.gfLow = 40;
    dive.gfHigh = 85;
    dive.atmosphericPressureMbar = 1012;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = 6;
    dive.dcFirmware = 93;
    dive.sampleIntervalMs = 2000;
    dive.gasMixesJson = R"([{"o2":21,"he":0,"dil":true}])";
    dive.tanksJson = std::nullopt;
    dive.configuredStackSeconds = 10800;
    dive.rawBlob = {0xDE, 0xAD, static_cast<std::uint8_t>(number)};
    dive.parserVersion = 1;
    dive.importedAt = 1700500000;
    return dive;
}

DiveSample appSamples(const std::string& id, bool withTanks)
{
    DiveSample samples;
    samples.diveId = id;
    samples.sampleCount = 2;
    std::uint8_t next = 1;
    // Visits every field but fills only the plain Bytes ones: the first gets {1, 3, 0, 255}, the
    // second {2, 6, 0, 255} and so on. The zero byte would expose any handling of blobs as
    // terminated text. The nullable tank column is an optional, so this branch skips it.
    DiveSample::forEachField(samples, [&](const ColumnDef& column, auto& field) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, Bytes>) {
            field = Bytes{next, static_cast<std::uint8_t>(next * 3), 0x00, 0xFF};
            ++next;
        }
        (void)column;
    });
    if (withTanks) {
        samples.tankPressuresBlob = Bytes{0x01, 0x00, 0x00, 0x00, 0x04, 0x78, 0x9C, 0x03, 0x00};
    }
    return samples;
}

// Null fields are not in the column map, so the statement doesn't name them. The statement and the
// bound values must come from the same map, as its order ties each value to its placeholder.
template <typename Row>
void insertAppRow(AppDatabase& app, std::string_view table, const Row& row)
{
    const ColumnValues values = row.toColumns();
    app.connection().execute(detail::insertSql(table, values), detail::boundValues(values));
}

class DivesPowerSyncMigratorTest : public testing::Test {
protected:
    // Builds a new migrator for each call. A second call in the same test can therefore only know
    // what was copied from the databases, not from anything kept in memory.
    int migrate()
    {
        DivesPowerSyncMigrator migrator(
            app, *sync, session, [this](const std::string& line) { debug.push_back(line); }, [] { return kNowMs; });
        return migrator.migrate();
    }

    // No value means there is no row for the dive, while empty bytes mean a row holding a log of
    // zero length. A NULL in the column would make std::get throw.
    [[nodiscard]] std::optional<Bytes> rawLog(const std::string& id)
    {
        const std::optional<SqlRow> row = app.connection().selectOne(
            "SELECT raw_blob FROM dive_raw_blobs WHERE dive_id = ?", std::vector<SqlValue>{id});
        if (!row) {
            return std::nullopt;
        }
        return std::get<Bytes>(*row->find("raw_blob"));
    }

    // Comes first so that it outlives both databases, whose files are in this directory.
    test::TempDir dir;
    AppDatabase app{dir.file("brinemoor.sqlite")};
    std::shared_ptr<PowerSyncDatabase> sync = openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session;
    std::vector<std::string> debug;
};

TEST_F(DivesPowerSyncMigratorTest, AppDatabaseWithoutDivesCopiesNothingAndSaysNothing)
{
    EXPECT_FALSE(app.isOpen());
    EXPECT_EQ(migrate(), 0);
    EXPECT_TRUE(app.isOpen()); // its first statement opened (created) the app database
    EXPECT_TRUE(debug.empty());
}

TEST_F(DivesPowerSyncMigratorTest, CopiesOnlyMissingDivesWithOwnerSamplesAndRawLog)
{
    session.signIn("user-9");
    const Dive live = appDive("aaaa", 1);
    Dive softDeleted = appDive("bbbb", 2);
    softDeleted.deletedAt = 1700600000999;
    const Dive noSamples = appDive("cccc", 3);
    const Dive alreadySynced = appDive("dddd", 4);
    for (const Dive& dive : {live, softDeleted, noSamples, alreadySynced}) {
        insertAppRow(app, "dives", dive);
    }
    insertAppRow(app, "dive_samples", appSamples("aaaa", false));
    insertAppRow(app, "dive_samples", appSamples("bbbb", true));
    insertAppRow(app, "dive_samples", appSamples("dddd", false));
    // dddd is already in the sync database, deleted there, and stays as it is.
    Dive syncedCopy = alreadySynced;
    // The synced row differs from the app row in number, owner, version and deletion mark, so
    // overwriting it would show in the checks at the end.
    syncedCopy.dcDiveNumber = 99;
    syncedCopy.deletedAt = 5;
    sync->execute(syncedDiveInsertSql(), syncedDiveInsertArgs(syncedCopy, std::string("other"), 7, 1));

    // Of four dives, aaaa and bbbb are copied. cccc has no samples row and dddd is already synced;
    // being soft-deleted does not keep bbbb out.
    EXPECT_EQ(migrate(), 2);
    EXPECT_THAT(debug,
                ElementsAre("DivesPowerSyncMigrator: skipping cccc \u2014 no samples row",
                            "DivesPowerSyncMigrator: copied 2 dive(s) from the app database into the sync "
                            "database"));

    for (const Dive* dive : std::initializer_list<const Dive*>{&live, &softDeleted}) {
        SCOPED_TRACE(dive->id);
        const SqlRow row = sync->get("SELECT * FROM dives WHERE id = ?", {dive->id});
        Dive expected = *dive;
        // The dive read back from the sync database has no raw log, so the expected one is emptied
        // before comparing. The log itself is checked in the app database at the end of the loop.
        expected.rawBlob.clear();
        EXPECT_EQ(syncedRowToDive(row), expected);
        EXPECT_EQ(row.text("owner_id"), "user-9");
        EXPECT_EQ(row.integer("version"), 1);
        EXPECT_EQ(row.integer("sync_status"), 0);
        EXPECT_FALSE(row.hasColumn("created_at"));

        const SqlRow samples = sync->get("SELECT * FROM dive_samples WHERE id = ?", {dive->id});
        EXPECT_EQ(samples.text("owner_id"), "user-9");
        EXPECT_EQ(samples.integer("created_at"), kNowMs);
        EXPECT_EQ(samples.integer("updated_at"), kNowMs);
        const DiveSample stored = appSamples(dive->id, dive == &softDeleted);
        EXPECT_EQ(samples.integer("sample_count"), stored.sampleCount);
        // Every packed column, each under its own name: the app row gives
        // each column different bytes, so a swapped pair shows.
        int packedColumns = 0;
        // The sync database holds blobs as base64 text, so each is decoded before comparing.
        // toColumns omits a null tank column, which is why 13 blobs are expected for aaaa and 14
        // for bbbb; the count also keeps the loop from passing without comparing anything.
        for (const auto& [column, value] : stored.toColumns()) {
            if (const auto* bytes = std::get_if<Bytes>(&value)) {
                SCOPED_TRACE(column);
                EXPECT_EQ(util::base64Decode(samples.text(column)), *bytes);
                ++packedColumns;
            }
        }
        EXPECT_EQ(packedColumns, stored.tankPressuresBlob ? 14 : 13);
        if (!stored.tankPressuresBlob) {
            EXPECT_TRUE(samples.isNull("tank_pressures_blob"));
        }
        EXPECT_EQ(rawLog(dive->id), dive->rawBlob);
    }
    EXPECT_EQ(sync->get("SELECT deleted_at FROM dives WHERE id = 'bbbb'").integer("deleted_at"), 1700600000999);

    const SqlRow untouched = sync->get("SELECT * FROM dives WHERE id = 'dddd'");
    EXPECT_EQ(untouched.integer("dc_dive_number"), 99);
    EXPECT_EQ(untouched.integer("version"), 7);
    // A dive that is already synced is skipped entirely, so its raw log isn't written to the app
    // database either.
    EXPECT_FALSE(rawLog("dddd").has_value());
    EXPECT_FALSE(sync->getOptional("SELECT id FROM dives WHERE id = 'cccc'").has_value());

    // Both inserts of each copied dive wait in the upload queue.
    EXPECT_EQ(sync->get("SELECT COUNT(*) AS n FROM ps_crud WHERE json_extract(data, '$.op') = 'PUT' AND "
                        "json_extract(data, '$.data.owner_id') = 'user-9'")
                  .integer("n"),
              4);

    // On the second run aaaa and bbbb are found in the sync database. cccc left nothing there, so
    // it is examined and reported again, and with nothing copied there is no summary line.
    debug.clear();
    EXPECT_EQ(migrate(), 0);
    EXPECT_THAT(debug, ElementsAre("DivesPowerSyncMigrator: skipping cccc \u2014 no samples row"));
}

// Every column of the table reaches the sync database: samples whose columns
// each hold values of their own, packed into the app row under the stored
// column of each key, read back from the synced row as the same set.
TEST_F(DivesPowerSyncMigratorTest, EverySampleColumnOfTheTableIsCopied)
{
    const model::SampleSet want = test::distinctColumnSamples(6, 2000, 2);
    const PackedColumns packed = SampleCodec::encode(want);
    DiveSample samples;
    samples.diveId = "eeee";
    samples.sampleCount = want.sampleCount;
    std::size_t filled = 0;
    // Each packed key is translated to its column name and matched against the fields. Both
    // branches are needed because nullable blob columns are optionals, and the assignment wouldn't
    // compile for the integer and text fields.
    DiveSample::forEachField(samples, [&](const ColumnDef& column, auto& field) {
        for (const auto& [key, bytes] : packed) {
            if (sampleBlobColumn(key) == column.sqlName) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, Bytes>) {
                    field = bytes;
                } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::optional<Bytes>>) {
                    field = bytes;
                }
                ++filled;
            }
        }
    });
    // Every packed key must have found a field. A key without a column would otherwise be dropped
    // here, and the later mismatch would look like a fault of the copy.
    ASSERT_EQ(filled, packed.size());
    insertAppRow(app, "dives", appDive("eeee", 5));
    insertAppRow(app, "dive_samples", samples);

    EXPECT_EQ(migrate(), 1);
    // Decoding goes through the synced row alone, so a column lost or swapped on the way gives a
    // different sample set. The 2000 passed to decode must match the value the samples were made
    // with.
    const SyncedSamples copied = readSyncedSamples(sync->get("SELECT * FROM dive_samples WHERE id = 'eeee'"));
    EXPECT_TRUE(test::sameSamples(SampleCodec::decode(copied.packed, copied.sampleCount, 2000), want));
}

TEST_F(DivesPowerSyncMigratorTest, SignedOutCopyStoresNullOwnerOnBothRows)
{
    // signIn is not called, so the session has no user and the owner has to be stored as NULL.
    insertAppRow(app, "dives", appDive("aaaa", 1));
    insertAppRow(app, "dive_samples", appSamples("aaaa", false));
    EXPECT_EQ(migrate(), 1);
    EXPECT_TRUE(sync->get("SELECT owner_id FROM dives").isNull("owner_id"));
    EXPECT_TRUE(sync->get("SELECT owner_id FROM dive_samples").isNull("owner_id"));
}

TEST_F(DivesPowerSyncMigratorTest, AFailedDiveKeepsTheDivesCopiedBeforeIt)
{
    insertAppRow(app, "dives", appDive("aaaa", 1));
    insertAppRow(app, "dives", appDive("bbbb", 2));
    insertAppRow(app, "dive_samples", appSamples("aaaa", false));
    insertAppRow(app, "dive_samples", appSamples("bbbb", false));
    // The trigger refuses only the samples row of bbbb. Its dive row must be missing afterwards
    // too, so the two inserts stand or fall together, while aaaa survives because the run is not
    // one big transaction.
    sync->execute("CREATE TRIGGER refuse_b BEFORE INSERT ON dive_samples WHEN NEW.id = 'bbbb' "
                  "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The failure is not swallowed or turned into a count: it leaves migrate() with the trigger's
    // own message.
    EXPECT_THAT([&] { (void)migrate(); }, testing::ThrowsMessage<SqlStatementError>(testing::StrEq("disk full")));
    EXPECT_TRUE(sync->getOptional("SELECT id FROM dives WHERE id = 'aaaa'").has_value());
    EXPECT_TRUE(rawLog("aaaa").has_value());
    EXPECT_FALSE(sync->getOptional("SELECT id FROM dives WHERE id = 'bbbb'").has_value());
    // The raw log is stored in the other database, outside the reach of a sync rollback, so its
    // absence is checked separately.
    EXPECT_FALSE(rawLog("bbbb").has_value());
}

TEST_F(DivesPowerSyncMigratorTest, AnEmptyRawLogNeverReplacesAStoredOne)
{
    const Bytes original{0x10, 0x20, 0x30};
    // With no row yet the log is inserted. Empty bytes over three stored bytes change nothing, but
    // a non-empty log replaces the stored one even when it is shorter.
    EXPECT_EQ(writeDiveRawLog(app, "d1", original), RawLogWrite::inserted);
    EXPECT_EQ(writeDiveRawLog(app, "d1", Bytes{}), RawLogWrite::keptExisting);
    EXPECT_EQ(rawLog("d1"), original);
    EXPECT_EQ(writeDiveRawLog(app, "d1", Bytes{0x42}), RawLogWrite::replaced);
    EXPECT_EQ(rawLog("d1"), Bytes{0x42});

    // A dive imported without a log gets zero bytes, not NULL, and a later
    // download of the same dive fills it.
    EXPECT_EQ(writeDiveRawLog(app, "d2", Bytes{}), RawLogWrite::inserted);
    EXPECT_EQ(app.connection()
                  .selectOne("SELECT typeof(raw_blob) AS t FROM dive_raw_blobs WHERE dive_id = 'd2'")
                  ->values()
                  .front(),
              SqlValue(std::string("blob")));
    // Empty over empty counts as replaced: keptExisting is reported only when there are stored
    // bytes to protect.
    EXPECT_EQ(writeDiveRawLog(app, "d2", Bytes{}), RawLogWrite::replaced);
    EXPECT_EQ(writeDiveRawLog(app, "d2", original), RawLogWrite::replaced);
    EXPECT_EQ(rawLog("d2"), original);

    // The start-up copy goes through the same rule: an older row without a
    // log does not empty the log the dive store already kept.
    Dive withoutLog = appDive("eeee", 5);
    withoutLog.rawBlob.clear();
    withoutLog.parserVersion = -1;
    insertAppRow(app, "dives", withoutLog);
    insertAppRow(app, "dive_samples", appSamples("eeee", false));
    // Stored before the migration runs, so that the copy meets an existing log. An assertion is
    // used because the checks below mean nothing without it.
    ASSERT_EQ(writeDiveRawLog(app, "eeee", original), RawLogWrite::inserted);
    // The dive still counts as copied although its empty log was not written over the stored one.
    EXPECT_EQ(migrate(), 1);
    EXPECT_EQ(rawLog("eeee"), original);
}

} // namespace
} // namespace kb::db
