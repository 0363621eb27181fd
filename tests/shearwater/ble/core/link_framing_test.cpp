/*
 * Pins down the three layers of link framing with byte-exact examples: the packet header, SLIP
 * escaping, and the split into BLE fragments. Sending goes through them in that order and
 * receiving in reverse, so a changed byte in one layer breaks the exchange with the device.
 */
#include "shearwater/ble/core/link_framing.h"

#include <gtest/gtest.h>

using namespace kb::shearwater;

TEST(LinkFramingTest, BuildsRequestPackets)
{
    // The third byte is the payload length plus one: three bytes give 0x04, an empty payload 0x01.
    EXPECT_EQ(Packet::buildRequest(Bytes{0x22, 0x80, 0x10}), (Bytes{0xFF, 0x01, 0x04, 0x00, 0x22, 0x80, 0x10}));
    EXPECT_EQ(Packet::buildRequest(Bytes{}), (Bytes{0xFF, 0x01, 0x01, 0x00}));
}

TEST(LinkFramingTest, ParsesReplies)
{
    struct Case {
        const char* name;
        Bytes reply;
        bool valid;
        Bytes payload;
        bool nak;
        std::uint8_t code;
    };
    // Replies start with 01 FF, the reverse of a request. In length_too_large 0x05 promises four
    // payload bytes but three follow. A payload starting with 0x7F is a NAK whose third byte is
    // the code; without that byte the reply stays valid with code 0.
    const Case cases[] = {
        {"empty_payload", {0x01, 0xFF, 0x01, 0x00}, true, {}, false, 0},
        {"nak_with_code", {0x01, 0xFF, 0x04, 0x00, 0x7F, 0x22, 0x31}, true, {0x7F, 0x22, 0x31}, true, 0x31},
        {"nak_without_code", {0x01, 0xFF, 0x03, 0x00, 0x7F, 0x22}, true, {0x7F, 0x22}, true, 0},
        {"length_too_large", {0x01, 0xFF, 0x05, 0x00, 0x62, 0x80, 0x10}, false, {}, false, 0},
        {"length_zero", {0x01, 0xFF, 0x00, 0x00}, false, {}, false, 0},
        {"request_direction", {0xFF, 0x01, 0x01, 0x00}, false, {}, false, 0},
        {"short", {0x01, 0xFF, 0x01}, false, {}, false, 0},
        {"byte3_not_zero", {0x01, 0xFF, 0x01, 0x01}, false, {}, false, 0},
        {"plain", {0x01, 0xFF, 0x04, 0x00, 0x62, 0x80, 0x10}, true, {0x62, 0x80, 0x10}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Packet::parseResponse(c.reply);
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.payload, c.payload);
        EXPECT_EQ(r.isNak, c.nak);
        EXPECT_EQ(r.nakCode, c.code);
    }
}

TEST(LinkFramingTest, SlipEncodeAndDecode)
{
    // C0 becomes DB DC, DB becomes DB DD, and a bare C0 closes the frame.
    EXPECT_EQ(slipEncode(Bytes{0x01, 0xC0, 0xDB, 0x02}), (Bytes{0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
    struct Case {
        Bytes in;
        Bytes out;
    };
    // Leading C0 bytes are skipped, and the first one after data ends the frame, so 03 is dropped.
    // After DB an unknown byte is taken as it is, even C0, which then does not end the frame. A
    // trailing DB vanishes.
    const Case cases[] = {
        {{0xC0, 0xC0, 0x01, 0x02, 0xC0, 0x03}, {0x01, 0x02}},
        {{0x01, 0xDB, 0xC0, 0x02, 0xC0}, {0x01, 0xC0, 0x02}},
        {{0x01, 0xDB, 0x41}, {0x01, 0x41}},
        {{0x01, 0xDB}, {0x01}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slipDecode(c.in), c.out);
}

TEST(LinkFramingTest, FragmentsAtThirtyBytesAndJoinsInArrivalOrder)
{
    // 30 data bytes without specials give a 31-byte frame.
    Bytes packet(30, 0x11);
    auto fragments = BleSlipCodec::encode(packet);
    // The 31-byte frame fills one fragment with 30 bytes plus two of header, leaving the closing
    // C0 alone in the second.
    ASSERT_EQ(fragments.size(), 2U);
    EXPECT_EQ(fragments[0].size(), 32U);
    EXPECT_EQ(fragments[0][0], 2);
    EXPECT_EQ(fragments[0][1], 0);
    EXPECT_EQ(fragments[1], (Bytes{0x02, 0x01, 0xC0}));
    EXPECT_EQ(BleSlipCodec::decode(fragments), packet);

    // With 29 bytes the C0 is the thirtieth and still fits, so one fragment is enough.
    const auto one = BleSlipCodec::encode(Bytes(29, 0x22));
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].size(), 32U);
    EXPECT_EQ(one[0][0], 1);

    // Swapped fragments join swapped: no error at this layer.
    Bytes mixed(40);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<std::uint8_t>(i + 1);
    auto parts = BleSlipCodec::encode(mixed);
    ASSERT_EQ(parts.size(), 2U);
    // The closing C0 now follows bytes 31 to 40 and comes ahead of bytes 1 to 30.
    std::swap(parts[0], parts[1]);
    const Bytes joined = BleSlipCodec::decode(parts);
    EXPECT_NE(joined, mixed);
    EXPECT_FALSE(joined.empty());
    // Fragments of two bytes or fewer carry nothing.
    EXPECT_EQ(BleSlipCodec::decode({{0x01, 0x00}, {0x05}, {0x01, 0x00, 0x07, 0xC0}}), (Bytes{0x07}));
}
