/*
 * Checks how single columns of a synced row are turned into values when the stored data is
 * missing, out of range or of another kind. Each case builds a row with one column and hands it to
 * a reader, which falls back to a default or an empty result instead of throwing.
 */
#include "data/db/sync/synced_row_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kb::db {
namespace {

// Builds a row of one column, with the name list and the value list both of length one.
SqlRow rowOf(std::string name, SqlValue value)
{
    return SqlRow(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{std::move(name)}),
                  {std::move(value)});
}

TEST(SyncedRowReadersTest, VersionAndSyncStatusDefaults)
{
    EXPECT_EQ(readVersion(rowOf("version", std::monostate{})), 1);
    EXPECT_EQ(readVersion(rowOf("version", std::int64_t{4})), 4);
    // A missing version gives 1 here as well, not the default of 1 plus one.
    EXPECT_EQ(nextVersion(rowOf("version", std::monostate{})), 1);
    EXPECT_EQ(nextVersion(rowOf("version", std::int64_t{4})), 5);
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    // The largest integer stays as it is, since adding one would overflow.
    EXPECT_EQ(nextVersion(rowOf("version", kLargest)), kLargest);
    // Codes are clamped to the range 0 to 2: 3 and 99 become 2, -1 becomes 0, and NULL reads as 0.
    const std::pair<SqlValue, int> statuses[] = {
        {std::monostate{}, 0}, {std::int64_t{0}, 0},  {std::int64_t{1}, 1},  {std::int64_t{2}, 2},
        {std::int64_t{3}, 2},  {std::int64_t{99}, 2}, {std::int64_t{-1}, 0},
    };
    for (const auto& [stored, expected] : statuses) {
        EXPECT_EQ(readSyncStatusCode(rowOf("sync_status", stored)), expected) << kindName(stored);
    }
}

TEST(SyncedRowReadersTest, ModPpo2ListIsLenientExactlyAsStored)
{
    // Members that are not numbers are dropped one by one, so [1.4,"x",1.6,null,2] keeps three
    // values, the whole number as 2.0. Anything that is not text holding a JSON array gives an
    // empty list.
    const std::pair<SqlValue, std::vector<double>> cases[] = {
        {std::monostate{}, {}},        {std::string(""), {}},
        {std::string("not json"), {}}, {std::string(R"({"a":1.4})"), {}},
        {std::string("[]"), {}},       {std::string(R"([1.4,"x",1.6,null,2])"), {1.4, 1.6, 2.0}},
        {std::int64_t{3}, {}},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(readModPpo2s(rowOf("mod_ppo2s", stored)), expected);
    }
}

TEST(SyncedRowReadersTest, FlagsWholeNumbersAndTextEnumerations)
{
    EXPECT_TRUE(readFlag(rowOf("stable", std::int64_t{2}), "stable"));
    EXPECT_TRUE(readFlag(rowOf("stable", std::int64_t{-1}), "stable"));
    EXPECT_FALSE(readFlag(rowOf("stable", std::int64_t{0}), "stable"));
    EXPECT_FALSE(readFlag(rowOf("stable", std::monostate{}), "stable"));

    // Fractions are cut towards zero, so 32.9 gives 32 and -0.5 gives 0, where rounding down would
    // give -1.
    EXPECT_EQ(readWholeNumber(rowOf("t", 32.9), "t"), 32);
    EXPECT_EQ(readWholeNumber(rowOf("t", -0.5), "t"), 0);
    EXPECT_EQ(readWholeNumber(rowOf("t", std::int64_t{21}), "t"), 21);
    EXPECT_EQ(readWholeNumber(rowOf("t", std::monostate{}), "t"), std::nullopt);
    // A real too large for a 64-bit integer, or NaN, has no whole-number form and reads as no
    // value.
    EXPECT_EQ(readWholeNumber(rowOf("t", 1e300), "t"), std::nullopt);
    EXPECT_EQ(readWholeNumber(rowOf("t", std::nan("")), "t"), std::nullopt);

    EXPECT_EQ(readIntegerOr(rowOf("display_order", std::monostate{}), "display_order", 0), 0);
    EXPECT_EQ(readRealOr(rowOf("o2_percent", std::int64_t{21}), "o2_percent", 0.0), 21.0);
    EXPECT_EQ(readRealOr(rowOf("o2_percent", std::monostate{}), "o2_percent", 0.0), 0.0);

    EXPECT_EQ(readGasRole(rowOf("gas_role", std::string("diluent"))), model::GasRole::diluent);
    // Names are matched with their case, so "Diluent" is unknown and falls back to bailout, as
    // NULL does.
    EXPECT_EQ(readGasRole(rowOf("gas_role", std::string("Diluent"))), model::GasRole::bailout);
    EXPECT_EQ(readGasRole(rowOf("gas_role", std::monostate{})), model::GasRole::bailout);
    EXPECT_EQ(readCaptureSource(rowOf("capture_source", std::string("usb_ok"))), model::CaptureSource::usbOk);
    EXPECT_EQ(readCaptureSource(rowOf("capture_source", std::string("bridge_ok"))), model::CaptureSource::bridgeOk);
    // A value that is not text falls back to screen.
    EXPECT_EQ(readCaptureSource(rowOf("capture_source", std::int64_t{1})), model::CaptureSource::screen);
}

} // namespace
} // namespace kb::db
