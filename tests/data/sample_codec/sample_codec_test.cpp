/*
 * Checks a codec that packs a sample set into keyed zlib streams, one per column, and restores it
 * bit for bit. Tanks share one extra blob that frames a separate stream for each tank. The caller
 * passes the sample count and interval to decode; the count caps the length of a column but does
 * not stretch one beyond what its stream holds. Missing fixed columns and broken streams throw
 * SampleCodecError. Several tests build or open streams with zlib directly, so the format is
 * checked apart from the codec's own inverse.
 */
#include "data/sample_codec/sample_codec.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "data/models/sample_columns.h"
#include "support/sample_set_testing.h"

using namespace kb;
using model::SampleSet;

namespace {

// Chooses values that a careless round trip would damage, such as a NaN payload, a negative zero
// and negative times. With no tanks tankPressures stays empty, which is the case where encode
// leaves out the tank key.
SampleSet makeSet(int count, int tanks)
{
    SampleSet s;
    s.sampleCount = count;
    s.sampleIntervalMs = 2000;
    for (int i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        s.depth.push_back(f * 0.5f);
        s.temperature.push_back(20.0f - f * 0.01f);
        s.ppo2.push_back(1.3f);
        s.cellMv0.push_back(40.1f);
        s.cellMv1.push_back(std::bit_cast<float>(0x7FC01234u)); // NaN with a payload
        // Negative zero equals 0.0f under ==, and a NaN does not even equal itself, so these two
        // columns need a bitwise comparison.
        s.cellMv2.push_back(-0.0f);
        s.setpoint.push_back(i % 2 ? 1.3f : 0.7f);
        s.cns.push_back(f / 1000.0f);
        s.decoDepth.push_back(i % 3 ? 0.0f : 6.0f);
        s.decoTime.push_back(-i);
        s.tts.push_back(i * 60);
        s.gasMixIdx.push_back(static_cast<std::uint8_t>(i % 3));
        // Runs from 255 down to 0 and starts again at i = 256, so a set of 300 samples covers each
        // byte value.
        s.status.push_back(static_cast<std::uint8_t>(255 - i % 256));
    }
    // Each tank starts 10 lower than the one before, 200 then 190, so swapped tanks do not compare
    // equal.
    for (int t = 0; t < tanks; ++t) {
        std::vector<float> column;
        for (int i = 0; i < count; ++i)
            column.push_back(200.0f - static_cast<float>(t * 10 + i));
        s.tankPressures.push_back(column);
    }
    return s;
}

// Offers one byte more than expected, so a stream that holds too much gives a longer result or a
// zlib error instead of passing as a match. The spare byte also keeps the buffer from being empty
// when size is 0.
ByteVector inflated(const ByteVector& packed, std::size_t size)
{
    ByteVector out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    out.resize(length);
    return out;
}

// Reference packing at level 6, without the codec. compressBound gives the worst case, so the
// buffer is large enough; compress2 then sets size to the real length.
ByteVector zlibOf(const ByteVector& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    ByteVector out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// Keeps the stored order, so comparing the result checks the order of the keys as well as their
// names.
std::vector<std::string> keysOf(const PackedColumns& columns)
{
    std::vector<std::string> keys;
    for (const auto& c : columns)
        keys.push_back(c.first);
    return keys;
}

} // namespace

TEST(SampleCodecTest, EncodesThirteenKeysOrFourteenWithTanksLast)
{
    const std::vector<std::string> fixed = {"depth",   "temperature", "ppo2",  "cellMv0",   "cellMv1",
                                            "cellMv2", "setpoint",    "cns",   "decoDepth", "decoTime",
                                            "tts",     "gasMixIdx",   "status"};
    EXPECT_EQ(keysOf(SampleCodec::encode(makeSet(5, 0))), fixed);
    auto withTanks = fixed;
    withTanks.push_back("tankPressures");
    EXPECT_EQ(keysOf(SampleCodec::encode(makeSet(5, 2))), withTanks);
}

TEST(SampleCodecTest, EmptyColumnIsZlibOfNothing)
{
    // An empty column is still a complete stream of 8 bytes. Zero bytes are something else and
    // fail to unpack when a sample is expected.
    EXPECT_EQ(ColumnPacker::packFloat32({}), (ByteVector{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(SampleCodecTest, RoundTripIsBitIdenticalIncludingNaNPayloads)
{
    for (int tanks : {0, 3}) {
        SCOPED_TRACE(tanks);
        const SampleSet s = makeSet(300, tanks);
        const SampleSet d = SampleCodec::decode(SampleCodec::encode(s), s.sampleCount, s.sampleIntervalMs);
        EXPECT_TRUE(test::sameSamples(d, s));
    }
}

// Each column of the table is stored under its own key as exactly its
// little-endian elements: a column the codec left out or put under another
// key fails here, whatever the table holds.
TEST(SampleCodecTest, EveryTableColumnIsStoredUnderItsKey)
{
    const SampleSet s = test::distinctColumnSamples(7);
    const PackedColumns packed = SampleCodec::encode(s);
    ASSERT_EQ(packed.size(), model::kSampleColumnCount);
    std::size_t index = 0;
    // Keys are compared by position: index moves on once per visited column, so encode has to emit
    // the columns in the table's order.
    model::forEachColumn(s, [&](const auto& column, const auto& values) {
        SCOPED_TRACE(std::string(column.key));
        const auto& [key, bytes] = packed[index++];
        EXPECT_EQ(key, column.key);
        const std::size_t size = values.size() * sizeof(values[0]);
        const ByteVector raw = inflated(bytes, size);
        ASSERT_EQ(raw.size(), size);
        // The values are compared as they lie in memory, which matches the little-endian stream on
        // a little-endian machine.
        EXPECT_EQ(std::memcmp(raw.data(), values.data(), size), 0);
    });
}

TEST(SampleCodecTest, TankBlobHasCountByteAndBigEndianLengths)
{
    const SampleSet s = makeSet(10, 3);
    const ByteVector blob = SampleCodec::packTankBlob(s.tankPressures);
    ASSERT_GE(blob.size(), 5U);
    EXPECT_EQ(blob[0], 3);
    std::size_t offset = 1;
    for (int t = 0; t < 3; ++t) {
        // The most significant byte comes first: 0, 0, 1, 2 means 1 * 256 + 2 = 258. The casts
        // come before the shifts because a byte of 128 or more, promoted to int, would turn
        // negative at << 24.
        const std::size_t length = (std::size_t(blob[offset]) << 24) | (std::size_t(blob[offset + 1]) << 16) |
            (std::size_t(blob[offset + 2]) << 8) | blob[offset + 3];
        const ByteVector expected = ColumnPacker::packFloat32(s.tankPressures[static_cast<std::size_t>(t)]);
        ASSERT_EQ(length, expected.size());
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), blob.begin() + static_cast<std::ptrdiff_t>(offset + 4)));
        offset += 4 + length;
    }
    // The frames must fill the blob exactly, with no bytes after the last tank.
    EXPECT_EQ(offset, blob.size());
    const auto tanks = SampleCodec::unpackTankBlob(blob, 10);
    ASSERT_EQ(tanks.size(), 3U);
    for (const auto& column : tanks)
        EXPECT_EQ(column.size(), 10U);
}

TEST(SampleCodecTest, TankBlobEdgeCases)
{
    // No bytes at all and a count byte of 0 both mean no tanks. A promised tank without a length,
    // or a length of 9 with one byte left, is an error.
    EXPECT_TRUE(SampleCodec::unpackTankBlob(ByteVector{}, 10).empty());
    EXPECT_TRUE(SampleCodec::unpackTankBlob(ByteVector{0}, 10).empty());
    EXPECT_THROW((void)SampleCodec::unpackTankBlob(ByteVector{1}, 10), SampleCodecError);
    EXPECT_THROW((void)SampleCodec::unpackTankBlob(ByteVector{1, 0, 0, 0, 9, 0x78}, 10), SampleCodecError);
    // Count 0 still reads the blob's structure.
    EXPECT_THROW((void)SampleCodec::unpackTankBlob(ByteVector{1}, 0), SampleCodecError);
    // Two tanks: the first has length 1 and a byte that is no zlib stream, the second has length
    // 0. With a sample count of 0 they are framed but not inflated, so the bad byte does no harm.
    const auto empties = SampleCodec::unpackTankBlob(ByteVector{2, 0, 0, 0, 1, 0xAA, 0, 0, 0, 0}, 0);
    ASSERT_EQ(empties.size(), 2U);
    EXPECT_TRUE(empties[0].empty());
}

TEST(SampleCodecTest, DecodeRequiresFixedColumnsOnly)
{
    // Encoded without tanks, so the first decode shows that a missing tankPressures key is
    // accepted.
    PackedColumns columns = SampleCodec::encode(makeSet(4, 0));
    EXPECT_NO_THROW((void)SampleCodec::decode(columns, 4, 1000));
    std::erase_if(columns, [](const auto& c) { return c.first == "decoTime"; });
    EXPECT_THAT([&] { (void)SampleCodec::decode(columns, 4, 1000); },
                testing::ThrowsMessage<SampleCodecError>(testing::HasSubstr("decoTime")));
}

TEST(SampleCodecTest, CountZeroGivesEmptyColumnsWithoutInflating)
{
    PackedColumns garbage;
    for (const auto& key : SampleCodec::fixedKeys())
        garbage.emplace_back(key, ByteVector{0xDE, 0xAD});
    garbage.emplace_back("tankPressures", ByteVector{2, 0, 0, 0, 1, 0xFF, 0, 0, 0, 0});
    const SampleSet s = SampleCodec::decode(garbage, 0, 1000);
    EXPECT_TRUE(s.depth.empty());
    EXPECT_TRUE(s.status.empty());
    EXPECT_EQ(s.tankPressures.size(), 2U);
    // The same bytes fail once a single sample is expected, which shows that count 0 really
    // skipped the inflating.
    EXPECT_THROW((void)SampleCodec::decode(garbage, 1, 1000), SampleCodecError);
}

TEST(SampleCodecTest, PartialElementsAreIgnored)
{
    ByteVector raw(41, 0);
    // 41 bytes hold 10 whole floats and 1 spare byte. The count of 100 does not pad the result.
    EXPECT_EQ(ColumnPacker::unpackFloat32(zlibOf(raw), 100).size(), 10U);
}

TEST(SampleCodecTest, TruncatedStreamIsAnError)
{
    ByteVector packed = ColumnPacker::packFloat32(std::vector<float>(1000, 1.0f));
    // The remaining half still starts like a valid stream, so the error has to come from its
    // missing end.
    packed.resize(packed.size() / 2);
    EXPECT_THROW((void)ColumnPacker::unpackFloat32(packed, 1000), SampleCodecError);
    EXPECT_THROW((void)ColumnPacker::unpackFloat32(ByteVector{}, 1), SampleCodecError);
}

TEST(SampleCodecTest, InflationStopsAtTheSampleCountAndTheCompressedSizeBound)
{
    // 8 MiB of zeros compresses to about 8 KiB.
    const ByteVector bomb = zlibOf(ByteVector(8u << 20, 0));
    // Readers never use more than the count: a column is never longer.
    EXPECT_EQ(ColumnPacker::unpackFloat32(bomb, 10).size(), 10U);
    // A hostile count cannot make it inflate past what the compressed size
    // could honestly hold.
    const auto huge = ColumnPacker::unpackUint8(bomb, std::numeric_limits<std::int64_t>::max() / 8);
    // The limit is computed from the compressed length alone, so the claimed count has no
    // influence on it.
    EXPECT_LE(huge.size(), ColumnPacker::maxInflatedSize(bomb.size()));
    // A small stream that claims a huge count is not amplified.
    const ByteVector small = zlibOf(ByteVector(4000, 7));
    EXPECT_EQ(ColumnPacker::unpackUint8(small, 1'000'000'000).size(), 4000U);
}

TEST(SampleCodecTest, PaddedColumnsWithAHugeCountDecodeToWhatTheirStreamsHold)
{
    // A 21-byte stream of the floats 1, 2, 3, 4, zero-padded to 64 KiB, in
    // every fixed float column and 255 times in the tank blob, with a claimed
    // count of 10^9: memory must follow the streams, not the count and the
    // stored lengths (peak memory is measured in the codec benchmark).
    const ByteVector stream = {0x78, 0x9c, 0x63, 0x60, 0x68, 0xb0, 0x67, 0x60, 0x60, 0x70, 0x00,
                               0x22, 0x20, 0x6e, 0x70, 0x00, 0x00, 0x10, 0x83, 0x02, 0x40};
    ByteVector padded = stream;
    // The zeros come after the end of the zlib stream and must be ignored. They raise the stored
    // length from 21 to 65536 bytes, while the data is still 16 bytes.
    padded.resize(65536, 0);
    const std::vector<float> expected = {1.0f, 2.0f, 3.0f, 4.0f};

    // 255 is the largest number of tanks that the single count byte can express.
    ByteVector blob{255};
    for (int t = 0; t < 255; ++t) {
        // 0x00010000 is 65536, the padded length, in the blob's big-endian order.
        blob.insert(blob.end(), {0x00, 0x01, 0x00, 0x00});
        blob.insert(blob.end(), padded.begin(), padded.end());
    }
    PackedColumns columns;
    for (const auto& key : SampleCodec::fixedKeys())
        columns.emplace_back(key, padded);
    columns.emplace_back("tankPressures", blob);

    const SampleSet s = SampleCodec::decode(columns, 1'000'000'000, 1000);
    // The claimed count is kept although the columns hold 4 values, so code that indexes a column
    // has to go by that column's own size.
    EXPECT_EQ(s.sampleCount, 1'000'000'000);
    EXPECT_EQ(s.depth, expected);
    // The same 16 bytes read as 32-bit integers give the bit patterns of 1, 2, 3 and 4; read as
    // bytes they give 16 status entries.
    EXPECT_EQ(s.decoTime, (std::vector<std::int32_t>{0x3F800000, 0x40000000, 0x40400000, 0x40800000}));
    EXPECT_EQ(s.status.size(), 16U);
    ASSERT_EQ(s.tankPressures.size(), 255U);
    for (const auto& tank : s.tankPressures) {
        EXPECT_EQ(tank, expected);
        EXPECT_EQ(tank.capacity(), tank.size()); // no spare room kept per column
    }

    // The same padded stream cut inside the compressed data still fails.
    EXPECT_THROW((void)ColumnPacker::unpackFloat32(std::span(stream).first(12), 1'000'000'000), SampleCodecError);
}

TEST(SampleCodecTest, LongColumnsGrowPastTheFirstBufferAndPackToTheSameBytes)
{
    // Columns larger than any buffer the codec starts with: inflated data
    // must grow the column intact, and packing twice gives the same stream.
    std::vector<float> column(300'000);
    for (std::size_t i = 0; i < column.size(); ++i)
        column[i] = static_cast<float>(i) * 0.25f;
    const ByteVector packed = ColumnPacker::packFloat32(column);
    ByteVector raw(column.size() * sizeof(float));
    std::memcpy(raw.data(), column.data(), raw.size());
    // Equal bytes, not just equal content, so a change of the codec's compression level would fail
    // here.
    EXPECT_EQ(packed, zlibOf(raw));
    EXPECT_EQ(ColumnPacker::packFloat32(column), packed);
    const std::vector<float> unpacked = ColumnPacker::unpackFloat32(packed, static_cast<std::int64_t>(column.size()));
    ASSERT_EQ(unpacked.size(), column.size());
    EXPECT_EQ(std::memcmp(unpacked.data(), column.data(), column.size() * sizeof(float)), 0);
    EXPECT_EQ(ColumnPacker::unpackFloat32(packed, 70'000).size(), 70'000U);
}
