/*
 * Runs the session core on top of a protocol core against a simulated dive computer, with no radio
 * involved. The session turns a task, such as reading the identity, the manifest or dives, into a
 * chain of requests; runAgainst carries requests and replies between it and the simulator until
 * the task ends or throws. Results are then collected with the matching take call, and events
 * gathered before a failure remain available. The simulator keeps the requests it received, which
 * lets the tests check what was not asked for as well as what was.
 */
#include "shearwater/ble/core/shearwater_session_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/ble/core/simulated_dive_computer.h"

using namespace kb::shearwater;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// A dive log of `size` bytes with zero stretches, as real logs have.
Bytes diveLog(std::size_t size, std::uint8_t seed)
{
    Bytes log(size, 0);
    // Indices 0, 5, 10 and so on stay zero; the rest follow seed + 13i modulo 256. Seed 1 gives 0,
    // 14, 27, 40, 53, 0.
    for (std::size_t i = 0; i < size; ++i)
        if (i % 5 != 0)
            log[i] = static_cast<std::uint8_t>(seed + i * 13);
    return log;
}

struct SessionCoreTest : testing::Test {
    SimulatedDiveComputer sim;
    std::vector<std::string> logLines;
    // Both cores log into the same list, so their lines appear in the order written. protocol
    // stands before session because session is constructed from it.
    ShearwaterProtocolCore protocol{[this](const std::string& l) { logLines.push_back(l); }};
    ShearwaterSessionCore session{protocol, [this](const std::string& l) { logLines.push_back(l); }};
    std::int64_t clock = 0;

    SessionCoreTest()
        : sim(SimulatedDiveComputer::Config{})
    {
    }

    DeviceInfo readDeviceInfo()
    {
        runAgainst(session, session.startReadDeviceInfo(clock), sim, clock);
        return session.takeDeviceInfo();
    }
    std::vector<ManifestEntry> readManifest(std::optional<Fingerprint> fp = std::nullopt)
    {
        runAgainst(session, session.startReadManifest(fp, clock), sim, clock);
        return session.takeManifest();
    }
    // Runs a download; returns its events, and the error text when it failed.
    std::vector<DownloadEvent> download(const std::vector<ManifestEntry>& entries, std::uint32_t base,
                                        std::int64_t msPerReply = 0, std::string* error = nullptr)
    {
        if (auto first = session.startDownloadDives(entries, base, clock)) {
            try {
                runAgainst(session, std::move(*first), sim, clock, msPerReply);
            } catch (const ProtocolException& e) {
                // Without an error pointer an unexpected failure must reach gtest. With one, the
                // text is stored and the events from before the failure are still returned.
                if (!error)
                    throw;
                *error = e.message();
            }
        }
        return session.takeEvents();
    }
    int countRequests(std::uint8_t service) const
    {
        int n = 0;
        // Byte 0 of a request is its service code: 35 starts a download, 36 asks for a block, 37
        // ends it. The empty check comes first because r[0] needs a byte.
        for (const auto& r : sim.requests())
            n += (!r.empty() && r[0] == service) ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(SessionCoreTest, ReadsIdentity)
{
    const DeviceInfo info = readDeviceInfo();
    EXPECT_EQ(info.serial, "B89641E4");
    EXPECT_EQ(info.firmware, "V103 DiveCAN");
    EXPECT_EQ(info.hardwareId, 0xB407);
    EXPECT_EQ(info.model, kb::model::ShearwaterModel::petrel3);
    EXPECT_EQ(info.logBaseAddress, 0x80000000u);
    EXPECT_EQ(parseDeviceSerial(info.serial), 0xB89641E4);
    ASSERT_EQ(sim.requests().size(), 4u);
    EXPECT_EQ(sim.requests()[3], (Bytes{0x22, 0x80, 0x21}));
}

TEST(DeviceInfoTest, MapsLogBase)
{
    // Two values are translated to 0xC0000000; the rest tried here, including an arbitrary one,
    // come back as they went in.
    EXPECT_EQ(mapLogBaseAddress(0xDD000000u), 0xC0000000u);
    EXPECT_EQ(mapLogBaseAddress(0x90000000u), 0xC0000000u);
    EXPECT_EQ(mapLogBaseAddress(0xC0000000u), 0xC0000000u);
    EXPECT_EQ(mapLogBaseAddress(0x80000000u), 0x80000000u);
    EXPECT_EQ(mapLogBaseAddress(0x12345678u), 0x12345678u);
}

TEST(DeviceInfoTest, ValidatesSerialText)
{
    // One to fifteen hex digits in either case are accepted. Sixteen are refused, which keeps the
    // number within a signed 64-bit range; so are a space, a 0x prefix and the empty text.
    EXPECT_EQ(parseDeviceSerial("0"), 0);
    EXPECT_EQ(parseDeviceSerial("fFfFfFfFfFfFfFf"), 0xFFFFFFFFFFFFFFF);
    for (const char* bad : {"", "B8964 1E4", "0x12", "1234567890ABCDEF", "G1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT([&] { (void)parseDeviceSerial(bad); },
                    ThrowsMessage<ProtocolException>(StrEq("Invalid serial from dive computer")));
    }
}

TEST(DeviceInfoTest, FirmwareBytesAboveAsciiBecomeUtf8)
{
    // Byte 0xB0 is taken as character U+00B0, which UTF-8 writes as two bytes, so the text can be
    // longer than the reply.
    EXPECT_EQ(textFromDeviceBytes(Bytes{'V', '1', 0xB0}), "V1\xC2\xB0");
}

TEST_F(SessionCoreTest, IdentityFaults)
{
    // The session rejects the value for its length, names the identifier in the error, and is idle
    // again afterwards.
    sim.setFault({SimulatedFault::shortIdentity});
    EXPECT_THAT([&] { (void)readDeviceInfo(); },
                ThrowsMessage<ProtocolException>(StrEq("Identity reply too short: 0x8050 gave 1 byte(s), need 2")));
    EXPECT_FALSE(session.busy());

    // The serial is set at construction, so this case needs its own simulator. The bad text is
    // caught while the identity is read, not first when a caller parses it.
    SimulatedDiveComputer badSerial(SimulatedDiveComputer::Config{.serial = "B896-1E4"});
    ShearwaterProtocolCore p;
    ShearwaterSessionCore s(p);
    EXPECT_THAT([&] { runAgainst(s, s.startReadDeviceInfo(clock), badSerial, clock); },
                ThrowsMessage<ProtocolException>(StrEq("Invalid serial from dive computer")));
}

TEST_F(SessionCoreTest, ManifestOfFiftyDivesOverTwoPages)
{
    for (int n = 1; n <= 50; ++n)
        sim.addDive(static_cast<std::uint16_t>(n), 1700000000u + n, diveLog(64, static_cast<std::uint8_t>(n)));
    const auto manifest = readManifest();
    ASSERT_EQ(manifest.size(), 50u);
    EXPECT_EQ(manifest.front().diveNumber, 50); // newest first
    EXPECT_EQ(manifest.back().diveNumber, 1);
    EXPECT_EQ(manifest, sim.manifest());
    // A page has room for 48 records. The first is full, so a second is read; it holds the
    // remaining 2 and, not being full, ends the manifest.
    EXPECT_EQ(session.manifestPagesRead(), 2);
    EXPECT_EQ(countRequests(0x35), 2);
}

TEST_F(SessionCoreTest, ManifestPagingCountsDeletedRecords)
{
    // 45 dives and 3 deleted records fill the first page exactly: a second,
    // empty page is read; 47 records end the manifest after one page.
    for (int n = 1; n <= 45; ++n)
        sim.addDive(static_cast<std::uint16_t>(n), 1700000000u + n, diveLog(40, 1));
    for (int n = 0; n < 3; ++n)
        sim.addDeletedRecord(static_cast<std::uint16_t>(100 + n));
    // Deleted records take up room on the page but are left out of the returned list: 48 records,
    // 45 entries.
    EXPECT_EQ(readManifest().size(), 45u);
    EXPECT_EQ(session.manifestPagesRead(), 2);

    SimulatedDiveComputer small;
    for (int n = 1; n <= 47; ++n)
        small.addDive(static_cast<std::uint16_t>(n), 1700000000u + n, diveLog(40, 1));
    // The same session is used again; its page count starts anew, so it reads 1 and not 3.
    runAgainst(session, session.startReadManifest(std::nullopt, clock), small, clock);
    EXPECT_EQ(session.takeManifest().size(), 47u);
    EXPECT_EQ(session.manifestPagesRead(), 1);
}

TEST_F(SessionCoreTest, FingerprintStopsManifestAtThatRecord)
{
    for (int n = 1; n <= 50; ++n)
        sim.addDive(static_cast<std::uint16_t>(n), 1700000000u + n, diveLog(40, 1));
    // The list is newest first, so index 2 is dive 48. The matching record is itself left out, and
    // reading stops there although the first page is full.
    const Fingerprint third = sim.manifest()[2].fingerprint; // dive 48
    const auto manifest = readManifest(third);
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0].diveNumber, 50);
    EXPECT_EQ(manifest[1].diveNumber, 49);
    EXPECT_EQ(countRequests(0x35), 1); // no second page
}

TEST_F(SessionCoreTest, NeverEndingManifestIsCapped)
{
    sim.setFault({SimulatedFault::endlessManifest});
    // The usual end, a page that is not full, does not come, so the cap must stop the reading. The
    // error is raised after page 1366, before another request goes out.
    EXPECT_THAT([&] { (void)readManifest(); },
                ThrowsMessage<ProtocolException>(StrEq("Dive manifest did not end after 1366 pages")));
    EXPECT_EQ(countRequests(0x35), 1366);
}

TEST_F(SessionCoreTest, DownloadsDivesInStartAddressOrderWithOriginalBytes)
{
    std::vector<Bytes> logs;
    for (int n = 0; n < 3; ++n) {
        logs.push_back(diveLog(2000 + 700 * n, static_cast<std::uint8_t>(n)));
        sim.addDive(static_cast<std::uint16_t>(10 + n), 1700000000u + n, logs.back());
    }
    const DeviceInfo info = readDeviceInfo();
    const auto manifest = readManifest(); // newest first: 12, 11, 10
    const auto events = download(manifest, info.logBaseAddress);

    std::vector<int> order;
    for (const auto& ev : events)
        if (const auto* dive = std::get_if<DownloadedDive>(&ev)) {
            order.push_back(dive->entry.diveNumber);
            const Bytes* original = sim.diveLog(dive->entry.startAddress);
            ASSERT_NE(original, nullptr);
            EXPECT_EQ(dive->bytes, *original);
        }
    EXPECT_EQ(order, (std::vector<int>{10, 11, 12}));
    // Zero latency: each dive has exactly its first and last progress event.
    ASSERT_EQ(events.size(), 9u);
    // Events come per dive as progress, progress, dive. events[0] belongs to dive 10, last in the
    // manifest but first by address, hence manifest[2] for the expected span.
    const auto& first = std::get<DownloadProgressEvent>(events[0]);
    EXPECT_EQ(first.diveIndex, 0);
    EXPECT_EQ(first.diveCount, 3);
    EXPECT_EQ(first.bytesReceived, 0);
    EXPECT_EQ(first.bytesExpected, manifest[2].endAddress - manifest[2].startAddress);
    const auto& last = std::get<DownloadProgressEvent>(events[1]);
    EXPECT_EQ(last.bytesReceived, last.bytesExpected);
    EXPECT_EQ(logLines[logLines.size() - 1 - 0], "dive 3/3: #12 done (3400 decompressed bytes)");
}

TEST_F(SessionCoreTest, ProgressEventsAtMostEvery200Ms)
{
    const auto entry = sim.addDive(7, 1700000000u, diveLog(60000, 3));
    const auto events = download({entry}, 0x80000000u, /*msPerReply=*/30);
    std::vector<std::int64_t> received;
    for (const auto& ev : events)
        if (const auto* p = std::get_if<DownloadProgressEvent>(&ev))
            received.push_back(p->bytesReceived);
    // The start request's reply comes 30 ms after the dive's stopwatch
    // starts and block k's at 30 + 30k ms: the first throttled event needs
    // more than 199 ms (block 6, 210 ms), the next more than 199 ms after
    // that (block 13, 420 ms), and so on every 7th block.
    const std::int64_t span = entry.endAddress - entry.startAddress;
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received.front(), 0);
    EXPECT_EQ(received.back(), span);
    // Progress counts block data as received, before decompression: six blocks of 240 bytes give
    // 1440.
    EXPECT_EQ(received[1], 6 * 240);
    EXPECT_EQ(received[2], 13 * 240);
    const std::size_t blocks = (static_cast<std::size_t>(span) + 239) / 240;
    // The first and last events make 2; blocks 6, 13, 20 and so on add the rest. With 20 blocks,
    // for example, the sum would be 2 + 14 / 7 + 1 = 5.
    EXPECT_EQ(received.size(), 2 + (blocks - 6) / 7 + 1);
}

TEST_F(SessionCoreTest, EqualStartAndEndGiveExpectedOneThenDecompressedLength)
{
    auto entry = sim.addDive(7, 1700000000u, diveLog(500, 3));
    // This changes the test's copy; the simulator still serves the whole log. A span of 0 is
    // reported as 1 in the first event and as the 500 decompressed bytes in the last, so the
    // expected size is not 0 in either.
    entry.endAddress = entry.startAddress;
    const auto events = download({entry}, 0x80000000u);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<DownloadProgressEvent>(events[0]).bytesExpected, 1);
    EXPECT_EQ(std::get<DownloadProgressEvent>(events[1]).bytesReceived, 500);
    EXPECT_EQ(std::get<DownloadProgressEvent>(events[1]).bytesExpected, 500);
}

TEST_F(SessionCoreTest, EmptySelectionSendsNothing)
{
    ManifestEntry deleted;
    // Records marked deleted are filtered out before anything is sent, so the start call gives no
    // request and the session stays idle.
    deleted.marker = kDeletedDiveMarker;
    EXPECT_FALSE(session.startDownloadDives({deleted}, 0x80000000u, clock));
    EXPECT_TRUE(session.takeEvents().empty());
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_FALSE(session.busy());
}

TEST_F(SessionCoreTest, FailureInSecondOfThreeDivesEndsTheDownload)
{
    struct Case {
        const char* name;
        SimulatedFaultPlan fault;
        const char* message;
    };
    // A plan names the fault, the dive, the block and, for a NAK, its code. {nak, 2, 2, 0x22} lets
    // dive 2 deliver 240 bytes in block 1 and refuses block 2.
    const Case cases[] = {
        {"silence",
         {SimulatedFault::silence, 2, 2},
         "BLE read timed out after 5s — link stalled or end-of-data over-run"},
        {"wrong_block_number",
         {SimulatedFault::wrongBlockNumber, 2, 2},
         "Download block sequence mismatch: expected 2, got 3 (blocksRead=2, nbytes=240, inFlight=[], "
         "pipelineWindow=1)"},
        {"wrong_reply_code",
         {SimulatedFault::wrongReplyCode, 2, 1},
         "Download block wrong opcode: 0x75 (expected 0x76, blocksRead=1, nbytes=0, expectedBlock=1)"},
        {"nak",
         {SimulatedFault::nak, 2, 2, 0x22},
         "Download NAK from Petrel: service=0x36, NRC=0x22 (blocksRead=2, nbytes=240, expectedBlock=2, inFlight=[])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator and new cores per case keep recorded requests and events of one fault
        // out of the next.
        SimulatedDiveComputer device;
        std::vector<ManifestEntry> entries;
        for (int n = 0; n < 3; ++n)
            entries.push_back(device.addDive(static_cast<std::uint16_t>(20 + n), 1700000000u + n, diveLog(3000, 9)));
        device.setFault(c.fault);
        ShearwaterProtocolCore p;
        ShearwaterSessionCore s(p);
        std::int64_t t = 0;
        std::string error;
        auto first = s.startDownloadDives(entries, 0x80000000u, t);
        ASSERT_TRUE(first);
        try {
            runAgainst(s, std::move(*first), device, t);
        } catch (const ProtocolException& e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.message);
        const auto events = s.takeEvents();
        // first dive: progress, progress, dive; second: its first progress only
        ASSERT_EQ(events.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<DownloadedDive>(events[2]));
        EXPECT_EQ(std::get<DownloadProgressEvent>(events[3]).entry.diveNumber, 21);
        int starts = 0;
        for (const auto& r : device.requests())
            starts += r[0] == 0x35 ? 1 : 0;
        EXPECT_EQ(starts, 2); // the third dive is never requested
        EXPECT_FALSE(s.busy());
    }
}

TEST_F(SessionCoreTest, EndlessDiveStopsAtDecompressedBound)
{
    const auto entry = sim.addDive(5, 1700000000u, diveLog(100, 1));
    // The dive is requested at size 0xFFFFFF whatever its real length, so that bound, 16777215
    // decompressed bytes, is what ends a stream that does not stop.
    sim.setFault({SimulatedFault::endlessDive, 1, 0});
    std::string error;
    (void)download({entry}, 0x80000000u, 0, &error);
    EXPECT_EQ(error, "Decompressed data exceeds the requested size of 16777215 bytes");
}

TEST_F(SessionCoreTest, DeviceEndingSessionWithNak24CountsAsComplete)
{
    // The device ends the download itself after the first block of data.
    const auto entry = sim.addDive(5, 1700000000u, diveLog(3000, 1));
    // Block 1 arrives, then the request for block 2 is answered with code 0x24. The dive is still
    // delivered, and no end request follows.
    sim.setFault({SimulatedFault::nak, 1, 2, 0x24});
    const auto events = download({entry}, 0x80000000u);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<DownloadedDive>(events[2]));
    EXPECT_EQ(countRequests(0x37), 0);
}

TEST_F(SessionCoreTest, DownloadLogLines)
{
    const auto entry = sim.addDive(711, 1700000000u, diveLog(100, 1));
    (void)download({entry}, 0x80000000u);
    // The download is the first operation of this test, so its lines have fixed positions. The
    // address printed is the base 0x80000000 plus the entry's start address.
    EXPECT_EQ(logLines[0], "per-dive downloads: 1 dive(s) at size=0xFFFFFF");
    EXPECT_EQ(logLines[1], "dive 1/1: #711 addr=0x80001000");
}
