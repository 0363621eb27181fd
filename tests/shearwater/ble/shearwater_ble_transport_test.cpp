/*
 * Runs ShearwaterBleTransport through sessions against a simulated dive computer, so that
 * requests, events and errors can be checked without a radio. A test fills `device` with dives or
 * a fault and builds a transport through the fixture; the transport then gets its SimulatedBleIo,
 * tied to that same device, from the injected factory. Downloads come back as a queue of events,
 * which consume() drains into a list plus an error text. Connecting and reading the device info
 * must come before a download, and replyLimit and serviceMissing should be in place before the
 * transport is built.
 */
#include "shearwater/ble/shearwater_ble_transport.h"

#include <QCoro/QCoroTask>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/ble/simulated_ble_io.h"
#include "ble_test_support.h"

using namespace kb::shearwater;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Offsets divisible by 4 stay zero; the others mix seed and offset and wrap at 256. With seed 1,
// offset 1 gives 7 + 11 = 18 and offset 4 gives 0.
Bytes diveLog(std::size_t size, std::uint8_t seed)
{
    Bytes log(size, 0);
    for (std::size_t i = 0; i < size; ++i)
        if (i % 4 != 0)
            log[i] = static_cast<std::uint8_t>(seed * 7 + i * 11);
    return log;
}

// `error` stays empty when the stream ended without a ProtocolException, so a test asserts success
// by comparing it with "".
struct Consumed {
    std::vector<DownloadEvent> events;
    std::string error;
};

// Awaits next() until it yields an empty optional, which marks the end of the stream. `out` lives
// outside the try block, so events received before a ProtocolException are kept beside its
// message. Other exception types pass through to the test.
Consumed consume(DownloadEventQueue& queue)
{
    Consumed out;
    try {
        while (auto event = test::run(queue.next()))
            out.events.push_back(std::move(*event));
    } catch (const ProtocolException& e) {
        out.error = e.message();
    }
    return out;
}

struct TransportTest : testing::Test {
    std::shared_ptr<SimulatedDiveComputer> device = std::make_shared<SimulatedDiveComputer>();
    // Null until the transport calls the factory, so look at it only after a connect attempt.
    std::shared_ptr<SimulatedBleIo> io;
    std::chrono::milliseconds replyLimit{5000};
    bool serviceMissing = false;

    void SetUp() override { test::keepDebugLogInMemory(); }

    std::unique_ptr<ShearwaterBleTransport> makeTransport()
    {
        ShearwaterBleTransport::Options options;
        options.replyLimit = replyLimit;
        // Captures the fixture, so serviceMissing is read when the transport asks for its link,
        // whereas replyLimit has already been copied into the options above.
        options.ioFactory = [this](const QBluetoothDeviceInfo&) {
            io = std::make_shared<SimulatedBleIo>(device);
            io->setServiceMissing(serviceMissing);
            return io;
        };
        return std::make_unique<ShearwaterBleTransport>(options);
    }
    // Reads the device info as well as connecting, because a download without it fails with
    // std::logic_error, as DownloadBeforeIdentityIsAnError shows.
    std::unique_ptr<ShearwaterBleTransport> connected()
    {
        auto t = makeTransport();
        test::run(t->connect(QBluetoothDeviceInfo()));
        (void)test::run(t->readDeviceInfo());
        return t;
    }
    // Compares the first byte of each recorded request; the empty check has to come first, since
    // r[0] on an empty request would be out of range.
    int requestsOf(std::uint8_t service) const
    {
        int n = 0;
        for (const auto& r : device->requests())
            n += (!r.empty() && r[0] == service) ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(TransportTest, FullSessionAgainstSimulatedDiveComputer)
{
    // Logs grow by 10 bytes per dive, from 310 for dive 1 to 800 for dive 50, so a log delivered
    // under the wrong entry fails the byte comparison below.
    for (int n = 1; n <= 50; ++n)
        device->addDive(static_cast<std::uint16_t>(n), 1700000000u + n * 3600u,
                        diveLog(300 + n * 10, static_cast<std::uint8_t>(n)));
    auto transport = makeTransport();
    test::run(transport->connect(QBluetoothDeviceInfo()));
    const DeviceInfo info = test::run(transport->readDeviceInfo());
    EXPECT_EQ(info.serial, "B89641E4");
    EXPECT_EQ(info.firmware, "V103 DiveCAN");
    EXPECT_EQ(info.hardwareId, 0xB407);
    EXPECT_EQ(info.model, kb::model::ShearwaterModel::petrel3);
    EXPECT_EQ(info.logBaseAddress, 0x80000000u);
    // The kept device info survives the coroutine's return: the import flow
    // stores dives by its serial.
    ASSERT_TRUE(transport->deviceInfo());
    EXPECT_EQ(transport->deviceInfo()->serial, "B89641E4");
    EXPECT_EQ(transport->deviceInfo()->firmware, "V103 DiveCAN");
    // A second read must give the same identity and leave the kept copy intact.
    const DeviceInfo again = test::run(transport->readDeviceInfo());
    EXPECT_EQ(again.serial, "B89641E4");
    EXPECT_EQ(transport->deviceInfo()->serial, "B89641E4");

    const auto manifest = test::run(transport->readManifest(std::nullopt));
    ASSERT_EQ(manifest.size(), 50u);
    EXPECT_EQ(requestsOf(0x35), 2); // two pages

    // Offer the three newest dives, newest first as the manifest lists them.
    const std::vector<ManifestEntry> chosen(manifest.begin(), manifest.begin() + 3);
    const int before = static_cast<int>(device->requests().size());
    auto queue = transport->downloadDives(chosen);
    EXPECT_EQ(static_cast<int>(device->requests().size()), before); // nothing sent before listening
    const Consumed got = consume(*queue);
    EXPECT_EQ(got.error, "");
    // The queue mixes progress events with finished dives; just the DownloadedDive alternative is
    // compared here.
    std::vector<int> order;
    for (const auto& ev : got.events)
        if (const auto* dive = std::get_if<DownloadedDive>(&ev)) {
            order.push_back(dive->entry.diveNumber);
            EXPECT_EQ(dive->bytes, *device->diveLog(dive->entry.startAddress));
        }
    EXPECT_EQ(order, (std::vector<int>{48, 49, 50})); // start-address order
    EXPECT_GE(io->highPriorityRequests(), 1);

    test::run(transport->disconnect());
    EXPECT_EQ(device->requests().back(), (Bytes{0x2E, 0x90, 0x20, 0x00}));
    EXPECT_FALSE(io->isConnected());
    EXPECT_FALSE(transport->deviceInfo());
}

TEST_F(TransportTest, FingerprintStopsManifest)
{
    for (int n = 1; n <= 50; ++n)
        device->addDive(static_cast<std::uint16_t>(n), 1700000000u + n, diveLog(100, 1));
    auto transport = connected();
    // The manifest is newest first, so index 2 is dive 48. Reading stops there and leaves it out:
    // dives 50 and 49 remain, and the second page is not requested.
    const auto manifest = test::run(transport->readManifest(device->manifest()[2].fingerprint));
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[1].diveNumber, 49);
    EXPECT_EQ(requestsOf(0x35), 1);
}

TEST_F(TransportTest, FailureEndsStreamWithOneErrorAfterEarlierEvents)
{
    std::vector<ManifestEntry> entries;
    for (int n = 0; n < 3; ++n)
        entries.push_back(device->addDive(static_cast<std::uint16_t>(30 + n), 1700000000u + n, diveLog(2000, 3)));
    // Hits the second download: dive 30 passes, then dive 31 receives block 2 where block 1 is
    // due.
    device->setFault({SimulatedFault::wrongBlockNumber, 2, 1});
    auto transport = connected();
    auto queue = transport->downloadDives(entries);
    const Consumed got = consume(*queue);
    EXPECT_EQ(got.error,
              "Download block sequence mismatch: expected 1, got 2 (blocksRead=1, nbytes=0, inFlight=[], "
              "pipelineWindow=1)");
    ASSERT_EQ(got.events.size(), 4u); // dive 30 complete, then the first progress of dive 31
    EXPECT_EQ(std::get<DownloadProgressEvent>(got.events[3]).entry.diveNumber, 31);
    EXPECT_FALSE(test::run(queue->next())); // the stream has ended
    // No manifest was read in this session, so the two 0x35 requests are the downloads of dives 30
    // and 31.
    EXPECT_EQ(requestsOf(0x35), 2); // dive 32 never requested

    // The dive computer still gets its goodbye after a failed download.
    test::run(transport->disconnect());
    EXPECT_EQ(device->requests().back(), (Bytes{0x2E, 0x90, 0x20, 0x00}));
}

TEST_F(TransportTest, SilentDiveComputerTimesOut)
{
    const auto entry = device->addDive(5, 1700000000u, diveLog(2000, 3));
    device->setFault({SimulatedFault::silence, 1, 2});
    // Must come before connected(), which copies the limit into the transport options. 40 ms keeps
    // the wait for the missing reply short.
    replyLimit = std::chrono::milliseconds(40);
    auto transport = connected();
    auto queue = transport->downloadDives({entry});
    const Consumed got = consume(*queue);
    EXPECT_EQ(got.error, "BLE read timed out after 5s — link stalled or end-of-data over-run");
}

TEST_F(TransportTest, CancellingDoesNotStopTheDownload)
{
    std::vector<ManifestEntry> entries;
    for (int n = 0; n < 3; ++n)
        entries.push_back(device->addDive(static_cast<std::uint16_t>(40 + n), 1700000000u + n, diveLog(1500, 5)));
    auto transport = connected();
    auto queue = transport->downloadDives(entries);
    ASSERT_TRUE(test::run(queue->next()));
    // Cancelling ends the stream for the listener, not the transfer: it runs on until three 0x37
    // requests, one per dive, have been sent, although nobody pulls from the queue meanwhile.
    queue->cancel();
    EXPECT_TRUE(test::spinUntil([&] { return requestsOf(0x37) == 3; }, 5000)); // all three dives ended
    EXPECT_FALSE(test::run(queue->next()));
}

TEST_F(TransportTest, EmptySelectionSendsNothing)
{
    auto transport = connected();
    // Taken after connected(), so that requests made while connecting and reading the device info
    // do not count against the download.
    const auto before = device->requests().size();
    ManifestEntry deleted;
    deleted.marker = kDeletedDiveMarker;
    // An entry with the deleted marker is dropped from the selection, which leaves nothing to
    // fetch.
    auto queue = transport->downloadDives({deleted});
    EXPECT_TRUE(consume(*queue).events.empty());
    EXPECT_EQ(device->requests().size(), before);
}

TEST_F(TransportTest, DownloadBeforeIdentityIsAnError)
{
    auto transport = makeTransport();
    test::run(transport->connect(QBluetoothDeviceInfo()));
    auto queue = transport->downloadDives({});
    // downloadDives() itself returns normally without device info; the error surfaces when the
    // first event is awaited.
    EXPECT_THROW((void)test::run(queue->next()), std::logic_error);
}

TEST_F(TransportTest, FailedConnectKeepsLinkForDisconnect)
{
    // connect() throws once the link object already exists, so the transport has to hold on to
    // that link for disconnect() to close it.
    serviceMissing = true;
    auto transport = makeTransport();
    EXPECT_THAT([&] { test::run(transport->connect(QBluetoothDeviceInfo())); },
                ThrowsMessage<ProtocolException>(StrEq("Shearwater BLE service not found")));
    test::run(transport->disconnect());
    EXPECT_EQ(io->disconnects(), 1);
    EXPECT_TRUE(device->requests().empty()); // no goodbye without a protocol
}
