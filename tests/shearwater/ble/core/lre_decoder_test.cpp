/*
 * Tests the decompression of downloaded logs, which has two stages: LRE decoding of 9-bit codes,
 * then an XOR pass over the decoded bytes. Hand-made inputs fix the meaning of the codes, random
 * ones compare decoding in pieces with decoding in one go, and the simulator's compressor closes
 * the circle.
 */
#include "shearwater/ble/core/lre_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/ble/core/simulated_dive_computer.h"

using namespace kb::shearwater;

TEST(LreDecoderTest, DecodesCodeExamples)
{
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
        bool end;
    };
    // Codes are read from the highest bit on. A0 80 starts with 1 0100 0001, or 0x141: the top bit
    // marks a literal, 0x41. Without that bit the code is a count of zeros, and 0 is the end
    // marker. Fewer than nine leftover bits are no code, even if all are zero.
    const Case cases[] = {
        {"literal_then_end", {0xA0, 0x80, 0x00}, {0x41}, true}, // codes 0x141, 0
        {"zero_run_then_end", {0x01, 0x80, 0x00}, {0x00, 0x00, 0x00}, true}, // codes 3, 0
        {"bits_left_over", {0x80, 0x40, 0x00}, {0x00, 0x00}, false}, // codes 0x100, 0x100, 6 bits
        {"empty", {}, {}, false},
        {"eight_bits_only", {0xFF}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LreResult r = lreDecode(c.in);
        EXPECT_EQ(r.bytes, c.out);
        EXPECT_EQ(r.endSeen, c.end);
    }
}

TEST(LreDecoderTest, StopsAtEndMarkerAndIgnoresWhatFollows)
{
    // codes 0x141, 0, 0x142: the literal after the end marker is not decoded
    const Bytes in{0xA0, 0x80, 0x00, 0x50, 0x80};
    EXPECT_EQ(lreDecode(in).bytes, Bytes{0x41});
    LreDecoder d;
    d.feed(Bytes{0xA0, 0x80, 0x00});
    // Data fed after the end marker in a later call is ignored as well.
    d.feed(Bytes{0x50, 0x80, 0x00});
    EXPECT_TRUE(d.endSeen());
    EXPECT_EQ(d.output(), Bytes{0x41});
}

TEST(LreDecoderTest, ChunkedDecodingEqualsWholeBufferDecoding)
{
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 rng(12);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // Random bytes decode to an arbitrary mix of literals, runs and possibly an end marker.
        Bytes in(1 + rng() % 700);
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng());
        const LreResult whole = lreDecode(in);
        LreDecoder d;
        for (std::size_t at = 0; at < in.size();) {
            // Pieces of 1 to 241 bytes cut through 9-bit codes, so the decoder has to carry its
            // unused bits over to the next feed().
            const std::size_t n = std::min<std::size_t>(1 + rng() % 241, in.size() - at);
            d.feed(std::span(in).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(d.output(), whole.bytes);
        EXPECT_EQ(d.endSeen(), whole.endSeen);
    }
}

TEST(LreDecoderTest, RefusesOutputPastItsLimit)
{
    // Three literals into a limit of two; then one run of 3 zeros into a limit of 2.
    const Bytes literals = SimulatedDiveComputer::lreEncode(Bytes{1, 2, 3});
    LreDecoder a(2);
    EXPECT_THAT([&] { a.feed(literals); },
                testing::ThrowsMessage<ProtocolException>(
                    testing::StrEq("Decompressed data exceeds the requested size of 2 bytes")));
    LreDecoder b(2);
    EXPECT_THROW(b.feed(Bytes{0x01, 0x80, 0x00}), ProtocolException);
    // Output that just reaches the limit is accepted.
    LreDecoder exact(3);
    exact.feed(literals);
    EXPECT_EQ(exact.output(), (Bytes{1, 2, 3}));
}

TEST(LreDecoderTest, XorPassUsesFinalBytes32Back)
{
    Bytes forty(40);
    for (std::size_t i = 0; i < forty.size(); ++i)
        forty[i] = static_cast<std::uint8_t>(i + 1);
    Bytes expected = forty;
    // Only bytes from index 32 on change: byte 32 becomes 33 ^ 1 = 32.
    for (std::size_t j = 32; j < 40; ++j)
        expected[j] = static_cast<std::uint8_t>((j + 1) ^ (j - 32 + 1));
    xorPass32(forty);
    EXPECT_EQ(forty, expected);

    // Byte 64 chains through byte 32's final value: 3 ^ (2 ^ 1).
    Bytes chain(65, 0);
    chain[0] = 1;
    chain[32] = 2;
    chain[64] = 3;
    xorPass32(chain);
    EXPECT_EQ(chain[32], 3);
    // With byte 32's original value, 2, this would be 1, so the pass must run forward in place.
    EXPECT_EQ(chain[64], 0);

    Bytes short32(32, 0x5A);
    xorPass32(short32);
    EXPECT_EQ(short32, Bytes(32, 0x5A));
}

TEST(LreDecoderTest, SimulatorCompressionRoundTrips)
{
    Bytes log(3000);
    // One byte in seven is set and the rest are zero, which mixes literals with runs.
    for (std::size_t i = 0; i < log.size(); ++i)
        log[i] = (i % 7 == 0) ? static_cast<std::uint8_t>(i * 31) : 0;
    LreResult r = lreDecode(SimulatedDiveComputer::compress(log));
    ASSERT_TRUE(r.endSeen);
    // The XOR pass works on decompressed bytes, so it comes after decoding.
    xorPass32(r.bytes);
    EXPECT_EQ(r.bytes, log);
}
