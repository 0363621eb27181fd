/*
 * Tests the receiving side of the BLE link on a simulated dive computer, without a radio.
 * Notifications are injected as fragments, and readFrames() or drainPendingFrames() takes them
 * from the pending queue. A fragment starts with the reply's fragment count and its own index,
 * then carries data. The last test runs a whole download to check the order of its log lines.
 */
#include "shearwater/ble/simulated_ble_io.h"

#include "shearwater/ble/shearwater_protocol.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <gtest/gtest.h>

#include "ble_test_support.h"

using namespace kb::shearwater;

namespace {

std::vector<QString>* g_ioConsole = nullptr;

void captureIoConsole(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (g_ioConsole)
        g_ioConsole->push_back(message);
}

struct BleIoTest : testing::Test {
    SimulatedBleIo io{std::make_shared<SimulatedDiveComputer>()};
    void SetUp() override
    {
        // The logger is redirected before connect(), so that nothing logged while connecting lands
        // in the user's log file.
        test::keepDebugLogInMemory();
        test::run(io.connect());
    }
};

} // namespace

TEST_F(BleIoTest, ReadFramesWaitsForAllFragmentsOfOneReply)
{
    // The timer fires while run() spins the event loop, so readFrames() is already waiting when
    // the fragments arrive.
    QTimer::singleShot(5, &io, [this] {
        io.injectNotification(Bytes{0x02, 0x00, 0x01});
        io.injectNotification(Bytes{0x02, 0x01, 0x02});
        io.injectNotification(Bytes{0x01, 0x00, 0x03}); // the next reply
    });
    const auto first = test::run(io.readFrames(std::chrono::milliseconds(2000)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2u);
    // {0x02, 0x00, ..} and {0x02, 0x01, ..} complete the first reply; the third fragment announces
    // a reply of one and must stay queued for the next call.
    EXPECT_EQ(io.pendingFragmentCount(), 1u);
    const auto second = test::run(io.readFrames(std::chrono::milliseconds(2000)));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (std::vector<Bytes>{{0x01, 0x00, 0x03}}));
}

TEST_F(BleIoTest, ReadFramesGivesUpAtItsLimit)
{
    io.injectNotification(Bytes{0x02, 0x00, 0x01}); // half a reply
    // A timeout is an empty result, whereas a closed link throws, as the next test shows.
    EXPECT_FALSE(test::run(io.readFrames(std::chrono::milliseconds(20))));
}

TEST_F(BleIoTest, NotConnected)
{
    test::run(io.disconnect());
    EXPECT_THROW((void)test::run(io.readFrames(std::chrono::milliseconds(20))), LinkStateError);
    try {
        test::run(io.writeBytes(Bytes{0x01, 0x00}));
        FAIL();
    } catch (const LinkStateError& e) {
        EXPECT_STREQ(e.what(), "Not connected");
    }
}

TEST_F(BleIoTest, DrainLogsOnlyWhenFragmentsArePending)
{
    std::vector<QString> console;
    g_ioConsole = &console;
    const auto previous = qInstallMessageHandler(captureIoConsole);
    // Nothing is pending yet, so this call must stay silent; the single expected line comes from
    // the second drain.
    io.drainPendingFrames();
    io.injectNotification(Bytes{0x01, 0x00, 0x01});
    io.injectNotification(Bytes{0x01, 0x00, 0x02});
    io.drainPendingFrames();
    qInstallMessageHandler(previous);
    g_ioConsole = nullptr;
    EXPECT_EQ(console, (std::vector<QString>{"[BLE] drainPendingFrames: dropped 2 stale frame(s)"}));
    EXPECT_EQ(io.pendingFragmentCount(), 0u);
}

TEST_F(BleIoTest, DownloadDrainsStaleFragmentsBeforeLoggingItsStart)
{
    std::vector<QString> console;
    g_ioConsole = &console;
    const auto previous = qInstallMessageHandler(captureIoConsole);
    ShearwaterProtocol protocol(io);
    io.injectNotification(Bytes{0x01, 0x00, 0x01}); // left over from an earlier reply
    io.injectNotification(Bytes{0x01, 0x00, 0x02});
    const Bytes manifest = test::run(protocol.download(0xE0000000u, false, 0x600));
    qInstallMessageHandler(previous);
    g_ioConsole = nullptr;
    EXPECT_EQ(manifest.size(), 0x600u);
    std::vector<QString> lines;
    // The handler sees every Qt message, so only the logger's own lines are kept before positions
    // are compared.
    for (const QString& line : console)
        if (line.startsWith("[BLE] "))
            lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[BLE] drainPendingFrames: dropped 2 stale frame(s)");
    // 1536 is the requested 0x600. In the next line the reply code 0x75 is the request's 0x35 plus
    // 0x40.
    EXPECT_EQ(lines[1], "[BLE] → Init (0x35) addr=0xe0000000 size=1536 compressed=false");
    EXPECT_TRUE(lines[2].startsWith("[BLE] ← Init response valid=true payload=75 10")) << lines[2].toStdString();
}
