/*
 * Drives the protocol core by hand, with no radio and no real clock: a test starts an operation,
 * unwraps the fragments the core wants written, and feeds back reply fragments built here. An
 * operation goes on as long as onReply returns another request; an empty optional means it has
 * finished and takeResult has its bytes. Failures arrive as ProtocolException and leave the core
 * free for the next start. Times are plain millisecond numbers passed in by the test, so a timeout
 * needs no waiting.
 */
#include "shearwater/ble/core/shearwater_protocol_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shearwater/ble/core/protocol_exception.h"

using namespace kb::shearwater;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The request payload carried by the fragments the core asks to write.
Bytes payloadOf(const LinkRequest& r)
{
    // Requests start FF 01 where replies start 01 FF, so a packet in the wrong direction fails
    // here. The payload begins at index 4 with the service code.
    const Bytes packet = BleSlipCodec::decode(r.fragments);
    EXPECT_GE(packet.size(), 4u);
    EXPECT_EQ(packet[0], 0xFF);
    EXPECT_EQ(packet[1], 0x01);
    return Bytes(packet.begin() + 4, packet.end());
}

// The fragments of a reply packet 01 FF (n + 1) 00 payload.
std::vector<Bytes> reply(const Bytes& payload)
{
    // The length byte is one more than the payload size: three payload bytes give 4. Being a
    // single byte, it can describe at most 254 payload bytes.
    Bytes packet{0x01, 0xFF, static_cast<std::uint8_t>(payload.size() + 1), 0x00};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return BleSlipCodec::encode(packet);
}

Bytes block(std::uint8_t n, const Bytes& data)
{
    Bytes p{0x76, n};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// logLines is declared before core because core's logger writes into it: it is built first and
// destroyed last. gtest makes a new fixture for each test, so no state passes between tests.
struct ProtocolCoreTest : testing::Test {
    std::vector<std::string> logLines;
    ShearwaterProtocolCore core{[this](const std::string& l) { logLines.push_back(l); }};
    std::int64_t now = 0;

    // Plays one round: reports the pending request as written, then delivers the reply. Returns
    // the follow-up request, or nothing when the operation has ended; a protocol error passes
    // through as an exception.
    std::optional<LinkRequest> answer(const Bytes& payload)
    {
        core.requestWritten(now);
        return core.onReply(reply(payload), now);
    }
};

} // namespace

TEST_F(ProtocolCoreTest, RdbiSendsIdentifierAndReturnsData)
{
    EXPECT_EQ(payloadOf(core.startRdbi(0x8010, now)), (Bytes{0x22, 0x80, 0x10}));
    // A positive reply repeats the request with 0x40 added to the service code, so 22 becomes 62.
    // Those three bytes are checked and removed, and the result starts at 41.
    EXPECT_FALSE(answer({0x62, 0x80, 0x10, 0x41, 0x42}));
    EXPECT_EQ(core.takeResult(), (Bytes{0x41, 0x42}));
    EXPECT_FALSE(core.busy());
}

TEST_F(ProtocolCoreTest, RdbiFailures)
{
    struct Case {
        const char* name;
        std::vector<Bytes> fragments;
        const char* message;
    };
    // The last case's header announces length 5, which means four payload bytes, but the frame
    // ends with none. The NAK cases show that codes print as bare hex, so 05 becomes 0x5.
    const Case cases[] = {
        {"other_identifier", reply({0x62, 0x80, 0x11, 0x41}), "Unexpected RDBI response"},
        {"wrong_code", reply({0x63, 0x80, 0x10}), "Unexpected RDBI response"},
        {"too_short", reply({0x62, 0x80}), "Unexpected RDBI response"},
        {"nak_31", reply({0x7F, 0x22, 0x31}), "RDBI NAK: error code 0x31"},
        {"nak_05_no_leading_zero", reply({0x7F, 0x22, 0x05}), "RDBI NAK: error code 0x5"},
        {"invalid_packet", {Bytes{0x01, 0x00, 0x01, 0xFF, 0x05, 0x00, 0xC0}}, "Invalid RDBI response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)core.startRdbi(0x8010, now);
        // The same core serves the next case, which works because a failure ends the operation.
        EXPECT_THAT([&] { (void)core.onReply(c.fragments, now); }, ThrowsMessage<ProtocolException>(StrEq(c.message)));
        EXPECT_FALSE(core.busy());
    }
}

TEST_F(ProtocolCoreTest, WdbiWritesFixedIdentifier)
{
    // The caller passes just the data byte; the core puts 2E and the identifier 90 20 in front.
    EXPECT_EQ(payloadOf(core.startWdbi(Bytes{0x00}, now)), (Bytes{0x2E, 0x90, 0x20, 0x00}));
    EXPECT_FALSE(answer({0x6E, 0x90, 0x20}));
    (void)core.startWdbi(Bytes{0x00}, now);
    EXPECT_THAT(
        [&] {
            (void)answer({0x7F, 0x2E, 0x22});
        },
        ThrowsMessage<ProtocolException>(StrEq("WDBI NAK: error code 0x22")));
    (void)core.startWdbi(Bytes{0x00}, now);
    EXPECT_THAT(
        [&] {
            (void)core.onReply({Bytes{0x01, 0x00, 0x01, 0xFF, 0x00, 0x00, 0xC0}}, now);
        },
        ThrowsMessage<ProtocolException>(StrEq("Invalid WDBI response")));
}

TEST_F(ProtocolCoreTest, StartRequestsOfCompressedAndPlainReads)
{
    const LinkRequest compressed = core.startDownload(0xC0001234, true, 0xFFFFFF, now);
    EXPECT_TRUE(compressed.drainFirst);
    // After 35 come 10 for compressed or 00 for plain, 34, the address in four bytes and the size
    // in three, both high byte first. Size 0x600 below is thus sent as 00 06 00.
    EXPECT_EQ(payloadOf(compressed), (Bytes{0x35, 0x10, 0x34, 0xC0, 0x00, 0x12, 0x34, 0xFF, 0xFF, 0xFF}));
    // The start line waits for the driver's drain, whose line comes first.
    EXPECT_TRUE(logLines.empty());
    core.requestStarting();
    EXPECT_EQ(logLines, (std::vector<std::string>{"→ Init (0x35) addr=0xc0001234 size=16777215 compressed=true"}));

    ShearwaterProtocolCore plain;
    EXPECT_EQ(payloadOf(plain.startDownload(0xE0000000, false, 0x600, now)),
              (Bytes{0x35, 0x00, 0x34, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00}));
}

TEST_F(ProtocolCoreTest, SizeZeroGoesStraightToEndRequest)
{
    (void)core.startDownload(0xE0000000, false, 0, now);
    // With nothing to fetch, the init reply leads directly to 37, without a 36 request in between.
    const auto quit = answer({0x75, 0x10, 0x00});
    ASSERT_TRUE(quit);
    EXPECT_EQ(payloadOf(*quit), Bytes{0x37});
    EXPECT_EQ(logLines.back(), "← Init response valid=true payload=75 10 00");
    EXPECT_FALSE(answer({0x77, 0x00}));
    EXPECT_TRUE(core.takeResult().empty());
}

TEST_F(ProtocolCoreTest, InitAndQuitFailures)
{
    (void)core.startDownload(0xE0000000, false, 16, now);
    EXPECT_THAT(
        [&] {
            (void)answer({0x7F, 0x35, 0x31});
        },
        ThrowsMessage<ProtocolException>(StrEq("Unexpected download init response")));
    (void)core.startDownload(0xE0000000, false, 16, now);
    EXPECT_THAT(
        [&] {
            (void)core.onReply({Bytes{0x01, 0x00, 0xC0}}, now);
        },
        ThrowsMessage<ProtocolException>(StrEq("Invalid download init response")));
    EXPECT_EQ(logLines.back(), "← Init response valid=false payload=");

    (void)core.startDownload(0xE0000000, false, 2, now);
    (void)answer({0x75, 0x10, 0x00});
    (void)answer(block(1, {0xAA, 0xBB}));
    // Two bytes complete the download of size 2, so this reply answers the end request. A second
    // byte of 01 instead of 00 fails the download although the data arrived.
    EXPECT_THAT(
        [&] {
            (void)answer({0x77, 0x01});
        },
        ThrowsMessage<ProtocolException>(StrEq("Unexpected download quit response")));

    (void)core.startDownload(0xE0000000, false, 0, now);
    (void)answer({0x75, 0x10, 0x00});
    EXPECT_THAT(
        [&] {
            (void)core.onReply({Bytes{0x01, 0x00, 0x01, 0xFF, 0x09, 0x00, 0x77, 0x00, 0xC0}}, now);
        },
        ThrowsMessage<ProtocolException>(StrEq("Invalid download quit response")));
}

TEST_F(ProtocolCoreTest, PlainDownloadKeepsOvershootingLastBlock)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    (void)core.startDownload(0xE0000000, false, 5, now,
                             [&](std::int64_t got, std::int64_t size) { progress.emplace_back(got, size); });
    auto next = answer({0x75, 0x10, 0x00});
    EXPECT_EQ(payloadOf(*next), (Bytes{0x36, 0x01}));
    next = answer(block(1, {1, 2, 3}));
    EXPECT_EQ(payloadOf(*next), (Bytes{0x36, 0x02}));
    // Three bytes are short of 5, so block 2 was requested; it brings the total to 6, which ends
    // the blocks. The extra byte stays in the result, and progress reports 6 of 5.
    next = answer(block(2, {4, 5, 6}));
    EXPECT_EQ(payloadOf(*next), Bytes{0x37});
    EXPECT_FALSE(answer({0x77, 0x00}));
    EXPECT_EQ(core.takeResult(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 5}, {6, 5}}));
}

TEST_F(ProtocolCoreTest, BlockNumbersWrapFrom255To0)
{
    (void)core.startDownload(0, false, 300, now);
    auto next = answer({0x75, 0x10, 0x00});
    // Size 300 keeps the download open through 258 one-byte blocks. The cast gives the expected
    // number: i = 255 stays 255, i = 256 becomes 0 and i = 257 becomes 1.
    for (int i = 1; i <= 258; ++i) {
        const auto n = static_cast<std::uint8_t>(i);
        ASSERT_EQ(payloadOf(*next), (Bytes{0x36, n})) << i;
        next = answer(block(n, {0x00}));
    }
    // 258 blocks of one byte; the 259th request carries 259 mod 256 = 3.
    EXPECT_EQ(payloadOf(*next), (Bytes{0x36, 0x03}));
}

TEST_F(ProtocolCoreTest, PeerSendingOnlyEmptyBlocksIsGivenUp)
{
    (void)core.startDownload(0, false, 100, now);
    auto next = answer({0x75, 0x10, 0x00});
    // An empty block between data blocks is tolerated.
    next = answer(block(1, {0x01}));
    next = answer(block(2, {}));
    next = answer(block(3, {0x02}));
    // Blocks 4 to 18 are 15 empties in a row, one below the limit, and block 19 is the sixteenth.
    // If data block 3 had not reset the count, the empty block 2 would make this loop throw at
    // block 18.
    for (int i = 4; i < 4 + 15; ++i)
        next = answer(block(static_cast<std::uint8_t>(i), {}));
    EXPECT_THAT([&] { (void)answer(block(19, {})); },
                testing::ThrowsMessage<ProtocolException>(
                    testing::HasSubstr("Dive computer sent 16 empty download blocks in a row")));
}

TEST_F(ProtocolCoreTest, BlockReplyFailures)
{
    struct Case {
        const char* name;
        Bytes secondBlock;
        const char* message;
    };
    // blocksRead in these texts is the number of the block awaited, starting at 1, so it reads 2
    // after one block of 30 bytes. A NAK without a code byte is reported as 0xff.
    const Case cases[] = {
        {"sequence_mismatch",
         {0x76, 0x05},
         "Download block sequence mismatch: expected 2, got 5 (blocksRead=2, nbytes=30, inFlight=[], "
         "pipelineWindow=1)"},
        {"too_short", {0x76}, "Download block response too short: 1 bytes (blocksRead=2, nbytes=30)"},
        {"nak",
         {0x7F, 0x36, 0x31},
         "Download NAK from Petrel: service=0x36, NRC=0x31 (blocksRead=2, nbytes=30, expectedBlock=2, inFlight=[])"},
        {"nak_without_code",
         {0x7F, 0x36},
         "Download NAK from Petrel: service=0x36, NRC=0xff (blocksRead=2, nbytes=30, expectedBlock=2, inFlight=[])"},
        {"wrong_opcode",
         {0x75, 0x02, 0x00},
         "Download block wrong opcode: 0x75 (expected 0x76, blocksRead=2, nbytes=30, expectedBlock=2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)core.startDownload(0x80001000, false, 100, now);
        (void)answer({0x75, 0x10, 0x00});
        (void)answer(block(1, Bytes(30, 0x11)));
        EXPECT_THAT([&] { (void)answer(c.secondBlock); }, ThrowsMessage<ProtocolException>(StrEq(c.message)));
        EXPECT_FALSE(core.busy());
    }
}

TEST_F(ProtocolCoreTest, Nak24EndsSessionOnlyAfterData)
{
    (void)core.startDownload(0x80001000, false, 100, now);
    (void)answer({0x75, 0x10, 0x00});
    EXPECT_THAT(
        [&] {
            (void)answer({0x7F, 0x36, 0x24});
        },
        ThrowsMessage<ProtocolException>(StrEq("Download NAK from Petrel: service=0x36, NRC=0x24 (blocksRead=1, "
                                               "nbytes=0, expectedBlock=1, inFlight=[])")));

    (void)core.startDownload(0x80001000, false, 100, now);
    (void)answer({0x75, 0x10, 0x00});
    (void)answer(block(1, Bytes(30, 0x22)));
    // Once 30 bytes are in, the same code counts as the end of the data, and they become the
    // result although 100 were requested.
    EXPECT_FALSE(answer({0x7F, 0x36, 0x24})); // no end request follows
    EXPECT_EQ(core.takeResult(), Bytes(30, 0x22));
    ASSERT_GE(logLines.size(), 2u);
    EXPECT_EQ(
        logLines[logLines.size() - 2],
        "← Petrel NAK 0x24 after 2 blocks, 30 bytes (done-via-LRE=false, inFlight=[]) — session retired by Petrel; "
        "skipping Quit");
    EXPECT_EQ(logLines.back(), "skip Quit — sessionEndedByPeer=true (Petrel retired session via its own NAK 0x24)");
}

TEST_F(ProtocolCoreTest, CompressedDownloadStopsAtEndMarkerAndUndoesXor)
{
    // Literal codes 0x101..0x128 (40 bytes 1..40), then the end marker,
    // split over two blocks at a byte that cuts a code in half.
    Bytes compressed;
    {
        std::uint32_t acc = 0;
        int bits = 0;
        // Appends a nine-bit code, high bit first. Code 0x101 emits 0x80 and leaves one bit, a 1;
        // 0x102 then emits 0xC0 and leaves the bits 10.
        auto put = [&](std::uint32_t code) {
            acc = (acc << 9) | code;
            bits += 9;
            while (bits >= 8) {
                bits -= 8;
                compressed.push_back(static_cast<std::uint8_t>(acc >> bits));
            }
            // Keeps just the bits not yet emitted, so old codes do not pile up in acc.
            acc &= (1u << bits) - 1;
        };
        for (std::uint32_t b = 1; b <= 40; ++b)
            put(0x100 | b);
        put(0);
        // Pads the last byte with zeros on the right. 41 codes take 369 bits: 46 full bytes and
        // one bit, so the stream is 47 bytes long.
        if (bits > 0)
            compressed.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
    (void)core.startDownload(0x80001000, true, 0xFFFFFF, now);
    (void)answer({0x75, 0x10, 0x00});
    // 23 bytes are 184 bits: 20 whole codes and four bits of the next, which the core must carry
    // over to block 2.
    const auto half = static_cast<std::ptrdiff_t>(compressed.size() / 2);
    auto next = answer(block(1, Bytes(compressed.begin(), compressed.begin() + half)));
    EXPECT_EQ(payloadOf(*next), (Bytes{0x36, 0x02}));
    next = answer(block(2, Bytes(compressed.begin() + half, compressed.end())));
    EXPECT_EQ(payloadOf(*next), Bytes{0x37}); // end marker seen: no third block
    EXPECT_FALSE(answer({0x77, 0x00}));
    Bytes expected(40);
    for (std::size_t i = 0; i < 40; ++i)
        expected[i] = static_cast<std::uint8_t>(i + 1);
    // From index 32 on, a byte is XORed with the one 32 places before. The stream holds 33 at
    // index 32 and the output has 1 at index 0, so the result is 33 ^ 1 = 32.
    for (std::size_t j = 32; j < 40; ++j)
        expected[j] = static_cast<std::uint8_t>((j + 1) ^ (j - 31));
    EXPECT_EQ(core.takeResult(), expected);
}

TEST_F(ProtocolCoreTest, DecompressedOutputPastSizeFailsAndFreesTheCore)
{
    // Codes 0x101, 0x102, 0x103, 0: three literal bytes for a region of two.
    (void)core.startDownload(0x80001000, true, 2, now);
    (void)answer({0x75, 0x10, 0x00});
    // The bound applies to decompressed bytes, and the third literal passes it although the end
    // marker follows.
    EXPECT_THAT(
        [&] {
            (void)answer(block(1, {0x80, 0xC0, 0xA0, 0x60, 0x00}));
        },
        ThrowsMessage<ProtocolException>(StrEq("Decompressed data exceeds the requested size of 2 bytes")));
    // The failed download is abandoned: the goodbye write can still go out.
    EXPECT_FALSE(core.busy());
    EXPECT_EQ(payloadOf(core.startWdbi(Bytes{0x00}, now)), (Bytes{0x2E, 0x90, 0x20, 0x00}));
}

TEST_F(ProtocolCoreTest, ReplyTimeOutWithFakeClock)
{
    (void)core.startRdbi(0x8010, 1000);
    // The five seconds run from the reported write at 1200, not from the start at 1000. Counted
    // from the start, 6199 would already be too late. The write time checked at the end is 1200 -
    // 1000 = 200.
    core.requestWritten(1200);
    core.checkTimeout(6199); // 4,999 ms: still waiting
    EXPECT_TRUE(core.busy());
    EXPECT_THAT(
        [&] { core.checkTimeout(6200); },
        ThrowsMessage<ProtocolException>(StrEq("BLE read timed out after 5s — link stalled or end-of-data over-run")));
    EXPECT_FALSE(core.busy());
    EXPECT_EQ(core.lastWriteMs(), 200);
}

TEST(ProtocolExceptionTest, TextForm)
{
    const ProtocolException e("Invalid RDBI response");
    EXPECT_EQ(e.message(), "Invalid RDBI response");
    EXPECT_EQ(e.toString(), "ProtocolException: Invalid RDBI response");
}

TEST_F(ProtocolCoreTest, RefusesSecondOperationWhileBusy)
{
    (void)core.startRdbi(0x8010, now);
    // A start during an open operation is a mistake of the caller, not of the peer, hence
    // logic_error and not ProtocolException.
    EXPECT_THROW((void)core.startWdbi(Bytes{0}, now), std::logic_error);
}
