/*
 * Checks the text protocol in both directions: parseBridgeMessage turns a received line into one
 * BridgeMessage variant, and the format functions build the lines sent back. A line that breaks
 * the syntax becomes BridgeUnknown instead of raising an error. BridgeRecordAssembler takes the
 * parsed messages in order and returns a record only at the END that matches the open REC. The
 * last test pins the row ids derived from a bridge id and a record id.
 */
#include "analyzer/protocol/bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace kb::analyzer;

namespace {

const std::string kHello = "HELLO proto=1 fw=1.2.0 bridge=B1 epoch=e7 boot=3 up=12000 solo=1 rec=on vbus=off batt=87 "
                           "pending=2";

bool isUnknown(const BridgeMessage& message) { return std::holds_alternative<BridgeUnknown>(message); }

// Changes the first occurrence only. The text must contain from: otherwise find returns npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

} // namespace

TEST(BridgeProtocolTest, HelloNeedsEveryKeyInItsSyntax)
{
    const auto hello = std::get<BridgeHello>(parseBridgeMessage(kHello + "\r\n"));
    // In order: protocol, bridge id, boot, uptime, solo, battery, pending. The trailing line break
    // does not spoil the last value.
    EXPECT_EQ(hello, (BridgeHello{1, "B1", 3, 12000, true, 87, 2}));

    struct Case {
        std::string line;
        bool accepted;
    };
    // A number must be digits through to its end, so 01x and +1 fail, and a value too large for 64
    // bits is rejected rather than wrapped. Keywords and values are case-sensitive.
    const Case cases[] = {
        {"HELLO", false},
        {"HELLO ", false},
        {replaced(kHello, "proto=1", "proto=01x"), false},
        {replaced(kHello, "proto=1", "proto=+1"), false},
        {replaced(kHello, "proto=1", "proto=99999999999999999999"), false},
        {replaced(kHello, "fw=1.2.0", "fw="), false},
        {replaced(kHello, "solo=1", "solo=yes"), false},
        {replaced(kHello, "rec=on", "rec=ON"), false},
        {replaced(kHello, "pending=2", "pending"), false},
        {"hello" + kHello.substr(5), false},
        // Keys in any order, unknown keys and stray tokens ignored.
        {"HELLO pending=2 batt=87 vbus=off rec=on solo=1 up=12000 boot=3 epoch=e7 bridge=B1 fw=x proto=1 x=y =z q",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!isUnknown(parseBridgeMessage(c.line)), c.accepted) << c.line;

    // Leading zeros are allowed: 007 reads as 7.
    EXPECT_EQ(std::get<BridgeHello>(parseBridgeMessage(replaced(kHello, "proto=1", "proto=007"))).protocolVersion, 7);
    // A repeated key keeps its first value.
    EXPECT_EQ(std::get<BridgeHello>(parseBridgeMessage(kHello + " batt=5 bridge=B2")).bridgeId, "B1");
    EXPECT_EQ(std::get<BridgeHello>(parseBridgeMessage(kHello + " batt=5")).battery, 87);
}

TEST(BridgeProtocolTest, StatusLinesAndWindowLines)
{
    EXPECT_EQ(std::get<BridgeStatus>(parseBridgeMessage("ST up=5 batt=80 pending=0 data=1 solo=0")),
              (BridgeStatus{false, 80, 5}));
    // The value of data is checked even though the expected status above does not include it.
    EXPECT_TRUE(isUnknown(parseBridgeMessage("ST solo=0 data=2 pending=0 batt=80 up=5")));

    // Exactly one space separates the keyword from the text; a second one belongs to the text. The
    // separator is required even when the text is empty, so "L " is valid and "L" is not.
    EXPECT_EQ(std::get<BridgeLiveLine>(parseBridgeMessage("L  x")).line, " x");
    EXPECT_EQ(std::get<BridgeLiveLine>(parseBridgeMessage("L ")).line, "");
    EXPECT_TRUE(isUnknown(parseBridgeMessage("L")));
    EXPECT_EQ(std::get<BridgeHeldLine>(parseBridgeMessage("H O2 32.4 %\r\n")).line, "O2 32.4 %");
    // Only the trailing run of line breaks goes; a CR inside stays.
    EXPECT_EQ(std::get<BridgeLiveLine>(parseBridgeMessage("L a\rb\n\r\n")).line, "a\rb");

    EXPECT_EQ(std::get<BridgeWindowLine>(parseBridgeMessage("W -1500 O2 32.1 %")),
              (BridgeWindowLine{-1500, "O2 32.1 %"}));
    EXPECT_EQ(std::get<BridgeWindowLine>(parseBridgeMessage("W -0 x")).offsetMs, 0);
    EXPECT_EQ(std::get<BridgeWindowLine>(parseBridgeMessage("W 0 ")).line, "");
    // Without a space after the offset there is no text part, unlike "W 0 " above, whose text is
    // empty.
    EXPECT_TRUE(isUnknown(parseBridgeMessage("W -1500")));
    EXPECT_TRUE(isUnknown(parseBridgeMessage("W abc x")));
    EXPECT_TRUE(isUnknown(parseBridgeMessage("W - x")));
    EXPECT_TRUE(isUnknown(parseBridgeMessage("BYE now")));
}

TEST(BridgeProtocolTest, RecordStartAndEnd)
{
    EXPECT_EQ(std::get<BridgeRecordStart>(parseBridgeMessage("REC r1 boot=3 up=9000 wall=1714550400000 live=1")),
              (BridgeRecordStart{"r1", 3, 9000, 1714550400000, true}));
    EXPECT_TRUE(isUnknown(parseBridgeMessage("REC id=1 boot=3 up=9000 wall=0 live=1")));
    EXPECT_TRUE(isUnknown(parseBridgeMessage("REC r1 boot=3 up=9000 wall=0 live=2")));
    // The double space leaves an empty id, which is refused.
    EXPECT_TRUE(isUnknown(parseBridgeMessage("REC  boot=3 up=9000 wall=0 live=1")));
    EXPECT_TRUE(isUnknown(parseBridgeMessage("REC r1 boot=3 up=9000 live=1")));
    // Only the first word after END is the id; the rest is ignored.
    EXPECT_EQ(std::get<BridgeRecordEnd>(parseBridgeMessage("END r1 extra")).recordId, "r1");
    EXPECT_TRUE(isUnknown(parseBridgeMessage("END")));
}

TEST(BridgeProtocolTest, AssemblerJoinsOnlyAMatchingRecord)
{
    BridgeRecordAssembler assembler;
    // The result is empty until a matching END hands over the finished record.
    auto feed = [&](const std::string& line) { return assembler.add(parseBridgeMessage(line)); };

    // A window line or END without an open record is ignored.
    EXPECT_FALSE(feed("W -1 a"));
    EXPECT_FALSE(feed("END 1"));

    EXPECT_FALSE(feed("REC 7 boot=1 up=10 wall=0 live=1"));
    EXPECT_FALSE(feed("W -1000 a"));
    EXPECT_FALSE(feed("H b"));
    EXPECT_FALSE(feed("END 8"));
    EXPECT_FALSE(assembler.hasOpenRecord()); // a mismatched END loses the record

    EXPECT_FALSE(feed("REC 7 boot=1 up=10 wall=0 live=1"));
    EXPECT_FALSE(feed("W -2000 old"));
    // A new REC replaces the open one, so the line "old" from record 7 must not appear in the
    // window of record 9.
    EXPECT_FALSE(feed("REC 9 boot=1 up=20 wall=5 live=0"));
    EXPECT_FALSE(feed("W -1000 a"));
    EXPECT_FALSE(feed("L live lines interleave"));
    EXPECT_FALSE(feed("ST solo=1 data=1 pending=1 batt=80 up=21"));
    EXPECT_FALSE(feed("H first"));
    EXPECT_FALSE(feed("W 0 b"));
    // The last H line wins over "first".
    EXPECT_FALSE(feed("H held"));
    const auto record = feed("END 9");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (BridgeRecord{"9", 1, 20, 5, false, {{-1000, "a"}, {0, "b"}}, "held"}));
    // Handing over the record closed it, so a repeated END yields nothing.
    EXPECT_FALSE(feed("END 9"));
}

TEST(BridgeProtocolTest, AnOpenRecordKeepsOnlyItsNewestLines)
{
    BridgeRecordAssembler assembler;
    (void)assembler.add(parseBridgeMessage("REC r boot=1 up=1 wall=0 live=1"));
    // Offsets run from -total to -1, with 500 lines more than fit. The oldest 500 are dropped, so
    // the first one kept has offset 500 - total, which is -kMaxWindowLines.
    const int total = static_cast<int>(BridgeRecordAssembler::kMaxWindowLines) + 500;
    for (int i = 0; i < total; ++i)
        (void)assembler.add(BridgeWindowLine{i - total, "x"});
    const auto record = assembler.add(BridgeRecordEnd{"r"});
    ASSERT_TRUE(record);
    ASSERT_EQ(record->window.size(), BridgeRecordAssembler::kMaxWindowLines);
    EXPECT_EQ(record->window.back().offsetMs, -1);
    // The cast comes before the minus sign, because negating an unsigned size would wrap around.
    EXPECT_EQ(record->window.front().offsetMs, -static_cast<int>(BridgeRecordAssembler::kMaxWindowLines));
}

TEST(BridgeProtocolTest, LinesSentToTheBridge)
{
    // Takes microseconds and sends whole milliseconds: the last 999 are cut off, not rounded up.
    EXPECT_EQ(formatTime(1714550400123999), "TIME 1714550400123");
    // Rounds down below zero as well; plain integer division would give 0.
    EXPECT_EQ(formatTime(-1), "TIME -1");
    EXPECT_EQ(formatConfig(true, false), "CFG rec=on vbus=off");
    EXPECT_EQ(formatConfig(false, true), "CFG rec=off vbus=on");
    // Missing and empty text both leave the line without a trailing space.
    EXPECT_EQ(formatState(BridgeLiveState::air, std::nullopt), "STATE air");
    EXPECT_EQ(formatState(BridgeLiveState::sensorError, std::string()), "STATE sensor_error");
    // A line break inside the text would end the message early, so CR LF becomes one space and a
    // lone CR or LF becomes one each.
    EXPECT_EQ(formatState(BridgeLiveState::stable, std::string("Tx18/45\r\nbailout\rx\ny")),
              "STATE stable Tx18/45 bailout x y");
    EXPECT_EQ(formatAck("r1"), "ACK r1");
    EXPECT_EQ(formatFeedback("r1", FeedbackCode::saved, "ALREADY SAVED"), "FB r1 saved ALREADY SAVED");
    EXPECT_EQ(formatFeedback("r1", FeedbackCode::printed, "Tx18/45"), "FB r1 printed Tx18/45");
    // Feedback text is cut to 24 characters, here a to x.
    EXPECT_EQ(formatFeedback("r2", FeedbackCode::check, "abcdefghijklmnopqrstuvwxyz0123"),
              "FB r2 check abcdefghijklmnopqrstuvwx");
    // The cut counts characters after the line breaks became spaces, and never
    // splits a multi-byte character.
    EXPECT_EQ(formatFeedback("r3", FeedbackCode::error, "a\r\nb"), "FB r3 error a b");
    // Ä takes two bytes in UTF-8, so a cut at 24 bytes would keep only twelve of them.
    EXPECT_EQ(formatFeedback("r4", FeedbackCode::saved, "ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ"),
              "FB r4 saved ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ");
    EXPECT_EQ(bridgeProtocolMismatchText(2), "Bridge firmware speaks protocol 2. Update the app or the bridge.");
}

TEST(BridgeProtocolTest, RowIdsAreStableNameBasedUuids)
{
    // The same pair of ids must give the same row id, since that is how a record sent again is
    // recognised as already saved. Changing the derivation would let records stored earlier be
    // saved a second time.
    EXPECT_EQ(bridgeRowId("B1", "r1"), "4ea00f44-2c26-5739-b805-85f967c15c95");
    // Holds from the USB logger use "usb" as bridge id and the time in microseconds as record id.
    EXPECT_EQ(bridgeRowId("usb", "1714550400000000"), "96ae98a8-a08a-5758-b804-80a99105c9d4");
}
