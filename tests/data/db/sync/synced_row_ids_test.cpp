/*
 * Pins the exact text of the row ids built from timestamps, serials, names and other ids, so that
 * the same input gives the same id wherever it is computed. The merge group id is a digest that
 * must not depend on the order of its input, while the random id is checked by its form.
 */
#include "data/db/sync/synced_row_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace kb::db {
namespace {

TEST(SyncedRowIdsTest, BuildsEachTablesIdForm)
{
    EXPECT_EQ(cylinderId(1718000000123, "bailout"), "cyl_1718000000123_bailout");
    EXPECT_EQ(oxygenCellId(1718000000123, 2), "cell_1718000000123_2");
    EXPECT_EQ(scrubberSessionId(1718000000123456), "scrub_1718000000123456");
    // The serial is written in lower-case hex without leading zeros, so 0x00A1B2C3 gives a1b2c3,
    // and zero still gives one digit.
    EXPECT_EQ(diveComputerId(0x00A1B2C3), "dc_a1b2c3");
    EXPECT_EQ(diveComputerId(0), "dc_0");
    EXPECT_EQ(pressureMappingId("dc_a1b2c3", 1), "dc_a1b2c3:1");
    EXPECT_EQ(diveCylinderId("0123abcd", 0), "0123abcd:0");
    EXPECT_EQ(diveBailoutCarryId("0123abcd", "cyl_1_bailout"), "0123abcd:cyl_1_bailout");
    EXPECT_THAT(
        [] { (void)diveComputerId(-1); },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("a dive computer serial is not negative")));
}

TEST(SyncedRowIdsTest, MergeGroupIdIgnoresPickOrderAndSortsByCharacter)
{
    // Expected digests computed independently (SHA-256 of the joined text).
    EXPECT_EQ(mergeGroupId({"b", "a"}), "bee3a050f1192081adfb5cfdd310643a");
    EXPECT_EQ(mergeGroupId({"a", "b"}), "bee3a050f1192081adfb5cfdd310643a");
    // Sorting by character puts dive-10 between dive-1 and dive-2; a numeric sort would change the
    // digest.
    EXPECT_EQ(mergeGroupId({"dive-2", "dive-10", "dive-1"}), "bf005d118066097acb77e858f50caa00");
    EXPECT_THAT([] { (void)mergeGroupId({}); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("diveIds must not be empty")));
}

TEST(SyncedRowIdsTest, UuidV4CarriesVersionAndVariant)
{
    // All-zero and all-one input shows which bits are overwritten: the seventh byte becomes 40 or
    // 4f, the ninth 80 or bf.
    EXPECT_EQ(uuidV4FromBytes({}), "00000000-0000-4000-8000-000000000000");
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xFF);
    EXPECT_EQ(uuidV4FromBytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = randomUuidV4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, randomUuidV4());
}

} // namespace
} // namespace kb::db
