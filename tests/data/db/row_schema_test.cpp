/*
 * Pins the exact SQL text, column maps, text forms and error messages that the table specs and row
 * types yield, without opening a database. Rows go out through toColumns, toJson and toString, and
 * come back in through hand-built SqlRow results passed to the static map functions. Companions
 * are the write side, where a field can be absent as well as null, and Table::validateIntegrity
 * decides whether one holds enough for an insert. Most checks compare literal text, so changing a
 * covered column name, field order or message wording fails here.
 */
#include "data/db/row_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_bailout_carry_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_cylinder_row.h"
#include "data/db/rows/dive_derived_stat_row.h"
#include "data/db/rows/dive_raw_blob_row.h"
#include "data/db/rows/dive_row.h"
#include "data/db/rows/dive_sample_row.h"
#include "data/db/rows/import_state_row.h"
#include "data/db/rows/pressure_mapping_row.h"
#include "data/db/rows/scrubber_session_row.h"
#include "data/db/rows/sync_quarantine_row.h"
#include "data/db/table.h"

namespace kb::db {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Keeps the order of the column map, so the ElementsAre checks that use it pin column order as
// well as presence. A column whose value is null is still listed if the map holds an entry for it;
// only a column left out of the map is missing.
std::vector<std::string> keysOf(const ColumnValues& values)
{
    std::vector<std::string> keys;
    for (const auto& [name, value] : values) {
        keys.push_back(name);
    }
    return keys;
}

// Names and values pair up by position, so callers must pass both lists in the same order and of
// the same length.
SqlRow resultOf(std::vector<std::string> names, std::vector<SqlValue> values)
{
    return SqlRow(std::make_shared<const std::vector<std::string>>(std::move(names)), std::move(values));
}

TEST(TableDefinitionTest, DivesColumnsNullabilityAndKeyConstraint)
{
    const std::string sql = createTableSql(kDivesTable);
    // Only the head and the tail of the statement are compared, so a new column in the middle of
    // the table passes both checks. The whole statement is passed on as the failure text to show
    // what was really generated.
    EXPECT_TRUE(
        sql.starts_with(R"(CREATE TABLE IF NOT EXISTS "dives" ("id" TEXT NOT NULL, "dc_serial" INTEGER NOT NULL, )"
                        R"("dc_dive_number" INTEGER NOT NULL, "start_time" INTEGER NOT NULL, )"
                        R"("end_time" INTEGER NOT NULL, "utc_offset_minutes" INTEGER NULL, )"))
        << sql;
    EXPECT_TRUE(sql.ends_with(R"("raw_blob" BLOB NOT NULL, "parser_version" INTEGER NOT NULL, )"
                              R"("imported_at" INTEGER NOT NULL, "subsurface_uploaded_at" INTEGER NULL, )"
                              R"("deleted_at" INTEGER NULL, PRIMARY KEY ("id"));)"))
        << sql;
    // This search covers the whole statement, including the middle columns that the two checks
    // above leave out.
    EXPECT_EQ(sql.find("DEFAULT"), std::string::npos);
}

TEST(TableDefinitionTest, ConstraintsDefaultsAndKeysOfOtherTables)
{
    // The fragment is looked up as a substring of the generated statement, so its punctuation
    // matters: a trailing comma or closing bracket also pins what follows the column. For example,
    // the tank_pressures_blob fragment runs on into PRIMARY KEY, which proves it is the last
    // column.
    struct Case {
        const char* name;
        const TableSpec* table;
        std::string_view fragment;
    };
    // The raw_blob_no_reference fragment runs from the opening bracket to the final semicolon, so
    // it fixes the complete column list. That is how it shows that dive_id has no REFERENCES
    // clause there, although the same column in dive_samples has one.
    const Case cases[] = {
        {"sample_reference", &kDiveSamplesTable, R"("dive_id" TEXT NOT NULL REFERENCES dives (id), )"},
        {"sample_tank_nullable", &kDiveSamplesTable, R"("tank_pressures_blob" BLOB NULL, PRIMARY KEY ("dive_id"));)"},
        {"raw_blob_no_reference", &kDiveRawBlobsTable,
         R"(("dive_id" TEXT NOT NULL, "raw_blob" BLOB NOT NULL, PRIMARY KEY ("dive_id"));)"},
        {"serial_unique", &kDiveComputersTable, R"("serial" INTEGER NOT NULL UNIQUE, )"},
        {"version_default", &kCylindersTable, R"("version" INTEGER NOT NULL DEFAULT 1, )"},
        {"sync_status_default", &kCylindersTable, R"("sync_status" INTEGER NOT NULL DEFAULT 0, )"},
        {"composite_key", &kPressureMappingsTable, R"(PRIMARY KEY ("dive_computer_id", "channel_index"));)"},
        {"dive_cylinders_key", &kDiveCylindersTable, R"(PRIMARY KEY ("dive_id", "gas_mix_index"));)"},
        {"carry_references", &kDiveBailoutCarryTable,
         R"("dive_id" TEXT NOT NULL REFERENCES dives (id), "cylinder_id" TEXT NOT NULL REFERENCES cylinders (id), )"},
        {"deco_default", &kDiveDerivedStatsTable, R"("time_in_deco_seconds" INTEGER NOT NULL DEFAULT 0, )"},
        {"autoincrement_no_table_key", &kSyncQuarantineTable,
         R"(("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "op_client_id" INTEGER NOT NULL, )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(createTableSql(*c.table).find(c.fragment), std::string::npos) << createTableSql(*c.table);
    }
    // An autoincrement key has to be declared on the column itself, and SQLite refuses a second
    // primary key at table level. The search includes the bracket and quote so that it doesn't
    // match the inline PRIMARY KEY AUTOINCREMENT.
    EXPECT_EQ(createTableSql(kSyncQuarantineTable).find("PRIMARY KEY (\""), std::string::npos);
}

TEST(TableDefinitionTest, AliasedDescriptorNamesItselfByTheAlias)
{
    const Table<Cylinder> cylinders(kCylindersTable);
    // The alias replaces the name in aliasedName and in the generated CREATE statement, while
    // actualTableName still gives the name from the spec. The copy therefore creates a table with
    // the same columns under a temporary name.
    const Table<Cylinder> copy = cylinders.createAlias("tmp_for_copy_cylinders");
    EXPECT_EQ(cylinders.aliasedName(), "cylinders");
    EXPECT_EQ(copy.aliasedName(), "tmp_for_copy_cylinders");
    EXPECT_EQ(copy.actualTableName(), "cylinders");
    EXPECT_TRUE(copy.createTableSql().starts_with(R"(CREATE TABLE IF NOT EXISTS "tmp_for_copy_cylinders" ("id" TEXT)"));
    // Type and nullability come from the spec entry with that column name. The column has to be
    // nullable here because SQLite can't add a NOT NULL column without a non-null default.
    EXPECT_EQ(addColumnSql(kDivesTable, "tanks_json"), R"(ALTER TABLE "dives" ADD COLUMN "tanks_json" TEXT NULL;)");
}

TEST(RowTest, ColumnMapLeavesNullFieldsOutButJsonKeepsThem)
{
    // Four nullable fields stay unset: bailoutOrder, notes, deletedAt and ownerId. The JSON
    // therefore has 13 keys, four of them null, while the column map has 9 entries.
    Cylinder cylinder;
    cylinder.id = "cyl_1700000000000_diluent";
    cylinder.label = "Dil 3L";
    cylinder.role = "diluent";
    cylinder.volumeLiters = 3.0;
    cylinder.workingPressureBar = 232;
    cylinder.createdAt = 1700000000000;
    cylinder.updatedAt = 1700000000000;
    cylinder.version = 1;
    cylinder.syncStatus = 0;
    EXPECT_THAT(keysOf(cylinder.toColumns()),
                testing::ElementsAre("id", "label", "role", "volume_liters", "working_pressure_bar", "created_at",
                                     "updated_at", "version", "sync_status"));
    // JSON uses the camel-case field names, the column map the SQL names. A real keeps its
    // fraction, so 3.0 is not shortened to 3, while the integer 232 is written without one.
    EXPECT_EQ(util::toCompactJson(cylinder.toJson()),
              R"({"id":"cyl_1700000000000_diluent","label":"Dil 3L","role":"diluent","bailoutOrder":null,)"
              R"("volumeLiters":3.0,"workingPressureBar":232,"notes":null,"createdAt":1700000000000,)"
              R"("updatedAt":1700000000000,"deletedAt":null,"version":1,"syncStatus":0,"ownerId":null})");

    // The last four expected columns are never assigned here. They are not nullable, so they go
    // into the map with whatever default the row type gives them.
    ScrubberSession pack;
    pack.id = "scrub_1";
    pack.startedDate = 5;
    pack.mediaType = "";
    pack.notes = "";
    // An empty text is a value, not null.
    EXPECT_THAT(keysOf(pack.toColumns()),
                testing::ElementsAre("id", "started_date", "media_type", "notes", "created_at", "updated_at", "version",
                                     "sync_status"));
}

TEST(RowTest, TextFormNamesEveryFieldWithNullAsWord)
{
    // The fields not assigned show both kinds of default: fillPressureBar, deletedAt and ownerId
    // print as null, but the non-null syncStatus prints as 0.
    DiveBailoutCarryData carry;
    carry.id = "d1:cyl_1_bailout";
    carry.diveId = "d1";
    carry.cylinderId = "cyl_1_bailout";
    carry.gasMix = "21/35";
    carry.bailoutOrder = 1;
    carry.createdAt = 10;
    carry.updatedAt = 11;
    carry.version = 1;
    EXPECT_EQ(carry.toString(),
              "DiveBailoutCarryData(id: d1:cyl_1_bailout, diveId: d1, cylinderId: cyl_1_bailout, gasMix: 21/35, "
              "fillPressureBar: null, bailoutOrder: 1, createdAt: 10, updatedAt: 11, deletedAt: null, version: 1, "
              "syncStatus: 0, ownerId: null)");

    // A blob prints as a list of decimal byte values, so 255 appears as a number and not as a raw
    // character.
    ImportState state{"A1B2", Bytes{7, 0, 255}, 1700000000};
    EXPECT_EQ(state.toString(), "ImportState(dcSerial: A1B2, lastFingerprint: [7, 0, 255], lastImportAt: 1700000000)");
    DiveDerivedStat stat{"d1", 1, 12.5, std::nullopt, 0};
    EXPECT_EQ(stat.toString(),
              "DiveDerivedStat(diveId: d1, parserVersion: 1, minWaterTempC: 12.5, maxWaterTempC: null, "
              "timeInDecoSeconds: 0)");
}

TEST(RowTest, BlobRowsEqualAndHashAlikeByContent)
{
    Bytes first{1, 2, 3};
    Bytes second{1, 2, 3};
    // Makes sure the two blobs lie in separate buffers. If they shared one, the equality and hash
    // checks below could pass by comparing addresses instead of content.
    ASSERT_NE(first.data(), second.data());
    const DiveRawBlob a{"d1", first};
    const DiveRawBlob b{"d1", second};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DiveRawBlob>{}(a), std::hash<DiveRawBlob>{}(b));
    EXPECT_NE(a, (DiveRawBlob{"d1", Bytes{1, 2, 4}}));

    ImportState withNull{"A1", std::nullopt, 5};
    ImportState withEmpty{"A1", Bytes{}, 5};
    EXPECT_NE(withNull, withEmpty); // a null blob equals only a null blob
    EXPECT_EQ(withNull, (ImportState{"A1", std::nullopt, 5}));

    DiveSample s1;
    s1.diveId = "d1";
    s1.depthBlob = {9, 9};
    DiveSample s2 = s1;
    s2.depthBlob = Bytes{9, 9};
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(std::hash<DiveSample>{}(s1), std::hash<DiveSample>{}(s2));

    // NaN is unequal to itself, but a row is always equal to itself.
    const DiveDerivedStat nan{"d1", 1, std::numeric_limits<double>::quiet_NaN(), std::nullopt, 0};
    // The reference names the same object, so equality has to be decided by identity before the
    // fields are compared. The copy made two lines down holds the same values at another address,
    // falls through to the field comparison and is unequal because of its NaN.
    const DiveDerivedStat& same = nan;
    EXPECT_EQ(nan, same);
    EXPECT_NE(nan, DiveDerivedStat(nan));

    DiveCylinder c1{"d1", 0, "cyl_a", 1, 1, std::nullopt, 1, 0, std::nullopt};
    DiveCylinder c2 = c1;
    c2.cylinderId = "cyl_b";
    EXPECT_NE(c1, c2);
}

TEST(RowTest, ReadsByNameOrPrefixAndRefusesNullInNonNullColumn)
{
    // The columns are in a different order from the struct's fields, so reading by position would
    // put 42 where the serial belongs.
    const SqlRow plain = resultOf({"last_import_at", "dc_serial", "last_fingerprint"},
                                  {SqlValue(std::int64_t{42}), SqlValue(std::string("S1")), SqlValue{}});
    EXPECT_EQ(ImportState::map(plain), (ImportState{"S1", std::nullopt, 42}));

    // With the prefix "i", dc_serial is read from "i.dc_serial". The unprefixed dc_serial holding
    // "other" imitates a second table in a join and must not be picked up, so the expected serial
    // is S2.
    const SqlRow joined =
        resultOf({"i.dc_serial", "i.last_fingerprint", "i.last_import_at", "dc_serial"},
                 {SqlValue(std::string("S2")), SqlValue(Bytes{1}), SqlValue{}, SqlValue(std::string("other"))});
    EXPECT_EQ(ImportState::map(joined, "i"), (ImportState{"S2", Bytes{1}, std::nullopt}));

    // A real column read back from an integer storage class widens.
    const SqlRow integral =
        resultOf({"dive_id", "parser_version", "min_water_temp_c", "max_water_temp_c", "time_in_deco_seconds"},
                 {SqlValue(std::string("d")), SqlValue(std::int64_t{1}), SqlValue(std::int64_t{12}), SqlValue{},
                  SqlValue(std::int64_t{0})});
    EXPECT_EQ(DiveDerivedStat::map(integral).minWaterTempC, 12.0);

    // All three values are null, but only dc_serial is named in the error, since the other two
    // columns are nullable.
    const SqlRow nullSerial =
        resultOf({"dc_serial", "last_fingerprint", "last_import_at"}, {SqlValue{}, SqlValue{}, SqlValue{}});
    EXPECT_THAT([&] { (void)ImportState::map(nullSerial); },
                ThrowsMessage<ColumnTypeError>(StrEq("NULL in non-null column dc_serial")));
    // A column missing from the result is an error even when it is nullable, so a query that
    // forgets it is not mistaken for one that read NULL. Two columns are missing, and the message
    // names the first in field order.
    const SqlRow missing = resultOf({"dc_serial"}, {SqlValue(std::string("S"))});
    EXPECT_THAT([&] { (void)ImportState::map(missing); },
                ThrowsMessage<ColumnTypeError>(StrEq("result has no column last_fingerprint")));
}

TEST(CompanionTest, TextFormAndColumnMapHoldPresentFields)
{
    // lastImportAt and rowid are not passed, so they stay absent. The text form still lists them,
    // but the column map drops them, which keeps them out of an insert built from it.
    const auto companion = ImportStatesCompanion::insert("S1", std::optional<Bytes>(Bytes{1, 2}));
    EXPECT_EQ(companion.toString(),
              "ImportStatesCompanion(dcSerial: Value(S1), lastFingerprint: Value([1, 2]), "
              "lastImportAt: Value.absent(), rowid: Value.absent())");
    EXPECT_THAT(keysOf(companion.toColumns()), testing::ElementsAre("dc_serial", "last_fingerprint"));

    // A present null is written as NULL, unlike an absent field.
    const auto withNull = ImportStatesCompanion::insert("S1", std::nullopt);
    EXPECT_EQ(withNull.toString(),
              "ImportStatesCompanion(dcSerial: Value(S1), lastFingerprint: Value(null), "
              "lastImportAt: Value.absent(), rowid: Value.absent())");
    // Both columns are in the map, and the second holds monostate, the SqlValue alternative for
    // NULL. An absent fingerprint would have left only one entry.
    const ColumnValues values = withNull.toColumns();
    ASSERT_EQ(values.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(values[1].second));

    // The nullable opData is the last argument, but the text form puts it in column order before
    // error. The id stays absent because SQLite assigns the autoincrement key.
    const auto quarantine = SyncQuarantineCompanion::insert(7, "delete", "dives", "d1", "refused", 1000, std::nullopt);
    EXPECT_EQ(quarantine.toString(),
              "SyncQuarantineCompanion(id: Value.absent(), opClientId: Value(7), opType: Value(delete), "
              "targetTable: Value(dives), rowId: Value(d1), opData: Value(null), error: Value(refused), "
              "quarantinedAt: Value(1000))");
}

TEST(CompanionTest, InsertCheckNamesEveryMissingRequiredField)
{
    const Table<ImportState> importStates(kImportStatesTable);
    // lastFingerprint is absent too, yet only dcSerial is reported, because a nullable column may
    // be left out.
    ImportStatesCompanion noSerial;
    noSerial.lastImportAt = std::optional<std::int64_t>(5);
    EXPECT_THAT([&] { importStates.validateIntegrity(noSerial); },
                ThrowsMessage<InvalidDataException>(
                    StrEq("Sorry, ImportStatesCompanion(dcSerial: Value.absent(), lastFingerprint: Value.absent(), "
                          "lastImportAt: Value(5), rowid: Value.absent()) cannot be used for that because: \n"
                          "\u2022 dcSerial: This value was required, but isn't present\n")));

    const Table<DiveRawBlob> rawBlobs(kDiveRawBlobsTable);
    // Problems are collected before throwing, so both missing fields get a bullet instead of only
    // the first. The space before the first newline and the newline at the end belong to the
    // expected message.
    EXPECT_THAT([&] { rawBlobs.validateIntegrity(DiveRawBlobsCompanion{}); },
                ThrowsMessage<InvalidDataException>(
                    StrEq("Sorry, DiveRawBlobsCompanion(diveId: Value.absent(), rawBlob: Value.absent(), "
                          "rowid: Value.absent()) cannot be used for that because: \n"
                          "\u2022 diveId: This value was required, but isn't present\n"
                          "\u2022 rawBlob: This value was required, but isn't present\n")));

    // Defaults, nullable columns and the autoincrement key are not required.
    const Table<DiveDerivedStat> stats(kDiveDerivedStatsTable);
    EXPECT_NO_THROW(stats.validateIntegrity(DiveDerivedStatsCompanion::insert("d1", 1)));
    const Table<SyncQuarantineData> quarantine(kSyncQuarantineTable);
    EXPECT_NO_THROW(quarantine.validateIntegrity(SyncQuarantineCompanion::insert(1, "put", "dives", "d1", "e", 2)));
}

} // namespace
} // namespace kb::db
