/*
 * Checks the dive row type: its column table, equality and hash by content, copying with a new
 * duration and depth, and its text and JSON forms. Column order matters beyond the first test,
 * since both output forms start from id and follow it.
 */
#include "data/db/rows/dive_row.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace kb::db {
namespace {

// Leaves the tanks, upload time and deletion time unset, so the null output can be checked as
// well.
Dive sampleDive()
{
    Dive dive;
    dive.id = "d1";
    dive.dcSerial = 305419896;
    dive.dcDiveNumber = 42;
    dive.startTime = 1700000000;
    dive.endTime = 1700003600;
    dive.durationSeconds = 3600;
    dive.maxDepthMm = 30500;
    dive.diveMode = 0;
    dive.decoModel = 0;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = 6;
    dive.sampleIntervalMs = 10000;
    dive.gasMixesJson = "[]";
    dive.rawBlob = {1, 2, 255};
    dive.parserVersion = 1;
    dive.importedAt = 1700009999;
    return dive;
}

TEST(DiveRowTest, ColumnsAreTheTwentyNineOfTableDivesInOrder)
{
    ASSERT_EQ(Dive::columns.size(), 29U);
    EXPECT_EQ(Dive::columns.front().sqlName, "id");
    EXPECT_EQ(Dive::columns[24].sqlName, "raw_blob");
    EXPECT_EQ(Dive::columns[24].fieldName, "rawBlob");
    EXPECT_EQ(Dive::columns.back().sqlName, "deleted_at");
    // 18 required columns out of 29 leave 11 that may be null.
    int notNull = 0;
    for (const ColumnDef& column : Dive::columns) {
        notNull += column.nullable ? 0 : 1;
    }
    EXPECT_EQ(notNull, 18);
}

TEST(DiveRowTest, EqualByContentAndHashAlike)
{
    const Dive a = sampleDive();
    Dive b = sampleDive();
    b.rawBlob = Bytes{1, 2, 255};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Dive>{}(a), std::hash<Dive>{}(b));
    // One more byte, even a zero, makes the rows differ, so the blob's length counts and not just
    // its leading content.
    b.rawBlob.push_back(0);
    EXPECT_NE(a, b);
    std::unordered_set<Dive> set{a};
    EXPECT_EQ(set.count(sampleDive()), 1U);
}

TEST(DiveRowTest, CopyWithReplacesOnlyDurationAndDepth)
{
    const Dive a = sampleDive();
    const Dive b = a.copyWith(4000, 41000);
    EXPECT_EQ(b.durationSeconds, 4000);
    EXPECT_EQ(b.maxDepthMm, 41000);
    // Comparing whole rows also proves that no other field changed.
    Dive expected = a;
    expected.durationSeconds = 4000;
    expected.maxDepthMm = 41000;
    EXPECT_EQ(b, expected);
}

TEST(DiveRowTest, TextAndJsonForms)
{
    const Dive a = sampleDive();
    const std::string text = a.toString();
    EXPECT_TRUE(text.starts_with("Dive(id: d1, dcSerial: 305419896, dcDiveNumber: 42, "));
    EXPECT_NE(text.find(", rawBlob: [1, 2, 255], parserVersion: 1, "), std::string::npos);
    EXPECT_TRUE(text.ends_with(", subsurfaceUploadedAt: null, deletedAt: null)"));
    const util::Json json = a.toJson();
    // Keys keep the column order; sorted by name, atmosphericPressureMbar would come before id.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_TRUE(json["tanksJson"].is_null());
    EXPECT_EQ(util::toCompactJson(json["rawBlob"]), "[1,2,255]");
}

} // namespace
} // namespace kb::db
