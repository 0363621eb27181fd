// The bridge transport and its Bluetooth LE link against the simulated
// bridge behind the simulated central: real GATT writes and notifications,
// the 5-second HELLO wait and the link's retries on a manual clock.
#include "analyzer/bridge/ble_bridge_transport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "analyzer/bridge/central_bridge_link.h"
#include "analyzer/bridge/simulated_bridge_peer.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/manual_flow_clock.h"
#include "support/qt/run_task.h"

using namespace kb::analyzer;
using namespace std::chrono_literals;
using kb::analyzer::AnalyzerConnectionStatus;

namespace {

const QString kBridge = QStringLiteral("AA:BB:CC:00:00:36");

// Wires a transport to a simulated bridge. The peer, the central and the clock are shared with the
// code under test, so a test can act as the bridge, switch the adapter or move time while a
// connection is open.
class BridgeTransportTest : public testing::Test {
protected:
    // The members are declared further down but are already initialised when this body runs, so
    // central and peer exist.
    BridgeTransportTest() { central->addGattPeer(kBridge, QStringLiteral("Keel Bridge"), peer); }

    // Also replaces the fixture's link, so a test that makes several transports sees the link of
    // the latest one. The settings callbacks read recOn and vbusOn through this when they are
    // called, so the transport must not use them after the fixture is gone. An empty vbus function
    // selects the fixture's flag.
    std::shared_ptr<BleBridgeTransport> makeTransport(std::function<bool()> vbus = {})
    {
        CentralBridgeLinkOptions linkOptions;
        linkOptions.clock = clock;
        // The Bluetooth off case lets connect run to its end without moving the manual clock, so
        // the adapter limit is kept short.
        linkOptions.adapterLimit = 100ms;
        link = std::make_shared<CentralBridgeLink>(central, kBridge, linkOptions);
        BleBridgeTransportOptions options;
        options.clock = clock;
        return std::make_shared<BleBridgeTransport>(
            link, [this] { return recOn; }, vbus ? std::move(vbus) : [this] { return vbusOn; }, options);
    }

    /// Lines the bridge received that are not the repeated state.
    QStringList received(qsizetype from = 0) const
    {
        QStringList out;
        for (qsizetype i = from; i < peer->received().size(); ++i)
            out << peer->received().at(i);
        return out;
    }

    bool recOn = true;
    bool vbusOn = false;
    // The start value reappears in the TIME line that the bridge receives on connecting.
    std::shared_ptr<kb::test::ManualFlowClock> clock = std::make_shared<kb::test::ManualFlowClock>(1714550400123);
    std::shared_ptr<kb::shearwater::SimulatedBleCentral> central =
        std::make_shared<kb::shearwater::SimulatedBleCentral>();
    std::shared_ptr<SimulatedBridgePeer> peer = std::make_shared<SimulatedBridgePeer>();
    std::shared_ptr<CentralBridgeLink> link;
};

} // namespace

TEST_F(BridgeTransportTest, OpensWithTimeConfigAndLiveOnThenSplitsLiveLinesFromMessages)
{
    auto transport = makeTransport();
    QSignalSpy lines(transport.get(), &AnalyzerTransport::lines);
    QSignalSpy messages(transport.get(), &BleBridgeTransport::messages);
    kb::test::runTask(transport->connect());
    ASSERT_EQ(transport->status(), AnalyzerConnectionStatus::connected);
    kb::test::runTask(transport->connect()); // a second connect returns at once
    // The opening lines may still be on their way when connect returns, so the test waits for all
    // three before comparing.
    ASSERT_TRUE(kb::test::spinUntil([&] { return peer->received().size() >= 3; }));
    EXPECT_EQ(received(), (QStringList{"TIME 1714550400123", "CFG rec=on vbus=off", "LIVE ON"}));
    // Had the second connect opened the link again, this would be 2.
    EXPECT_EQ(peer->connections(), 1);
    ASSERT_TRUE(transport->lastHello());
    EXPECT_EQ(transport->lastHello()->bridgeId, "B1");
    ASSERT_TRUE(transport->lastStatus());
    // The messages checked below hold no ST before the one this test sends, so this first battery
    // figure comes with the HELLO.
    EXPECT_EQ(transport->lastStatus()->battery, 3900);

    peer->sendLive("He 0.0 O2 32.1 % Ti 21.4 ~C 1013.2 hPa");
    peer->sendRaw("ST solo=1 data=1 pending=0 batt=3800 up=61000");
    peer->sendRaw("nonsense");
    // The live line was sent ahead of these two, so once the third message is in, it has been
    // sorted as well.
    ASSERT_TRUE(kb::test::spinUntil([&] { return messages.size() >= 3; }));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(), "He 0.0 O2 32.1 % Ti 21.4 ~C 1013.2 hPa");
    // HELLO, ST and the unknown line, never the live line.
    EXPECT_TRUE(std::holds_alternative<BridgeHello>(messages.at(0).at(0).value<BridgeMessage>()));
    // The ST line is passed on as a message and also replaces the stored status, so the battery
    // falls from 3900 to 3800.
    EXPECT_TRUE(std::holds_alternative<BridgeStatus>(messages.at(1).at(0).value<BridgeMessage>()));
    EXPECT_TRUE(std::holds_alternative<BridgeUnknown>(messages.at(2).at(0).value<BridgeMessage>()));
    EXPECT_EQ(transport->lastStatus()->battery, 3800);
    kb::test::runTask(transport->dispose());
}

TEST_F(BridgeTransportTest, WithoutAnAdapterConnectFailsAtOnceRatherThanAfterTheLimit)
{
    // No adapter can appear later, so the minute-long limit is never waited.
    central->setAdapterState(kb::platform::BleAdapterState::unavailable);
    CentralBridgeLinkOptions linkOptions;
    linkOptions.clock = clock;
    linkOptions.adapterLimit = 60s;
    // The fixture's link has a limit of 100 ms, which would hide whether the limit was waited for;
    // this one has a minute.
    link = std::make_shared<CentralBridgeLink>(central, kBridge, linkOptions);
    BleBridgeTransport transport(link, [] { return false; }, [] { return false; });
    // The task is kept and not awaited yet, so the spin can watch the status. Its bound of 5
    // seconds is far below the minute, and a connect that sat out the limit would fail here.
    auto connecting = transport.connect();
    ASSERT_TRUE(kb::test::spinUntil([&] { return transport.status() == AnalyzerConnectionStatus::error; }, 5000));
    kb::test::runTask(std::move(connecting));
    EXPECT_EQ(transport.errorMessage(), "Bluetooth is off");
    EXPECT_EQ(peer->connections(), 0);
    kb::test::runTask(transport.dispose());

    // The central itself says so without waiting either.
    auto waiting = central->waitUntilOn(60s);
    // The task has already finished when it is returned, before the event loop has turned. Its
    // error stays inside until the task is awaited.
    EXPECT_TRUE(waiting.isReady());
    std::string failure;
    // The closure owns the captured references that the coroutine uses, so it has to outlive it.
    // As a temporary it lasts until runTask returns, which is after the coroutine has ended.
    kb::test::runTask([&]() -> QCoro::Task<> {
        try {
            co_await std::move(waiting);
        } catch (const kb::platform::BleCentralError& e) {
            failure = e.what();
        }
    }());
    EXPECT_EQ(failure, "adapter did not turn on (state: unavailable)");
}

TEST_F(BridgeTransportTest, LinesGoOutWholeInMtuPiecesAndInCallOrder)
{
    // Three bytes of an MTU of 23 go to the ATT header, which leaves 20 for data in a write.
    central->setMtu(23);
    auto transport = makeTransport();
    kb::test::runTask(transport->connect());
    ASSERT_TRUE(kb::test::spinUntil([&] { return peer->received().size() >= 3; }));
    // Both counts are taken after the opening lines have arrived, so the differences below cover
    // just the two sends.
    const qsizetype before = peer->received().size();
    const int writesBefore = peer->writes();
    // 14 + 60 characters and the LF make 75 bytes: three full pieces and one of 15.
    const std::string longLine = "FB r1 printed " + std::string(60, 'x');
    auto first = transport->send(longLine);
    auto second = transport->send("ACK r2");
    // Awaiting the later send first shows that the order on the wire follows the calls and not the
    // awaits. It also must not mix its bytes into the pieces of the long line.
    kb::test::runTask(std::move(second));
    kb::test::runTask(std::move(first));
    EXPECT_EQ(received(before), (QStringList{QString::fromStdString(longLine), "ACK r2"}));
    // 75 bytes with the LF in 20-byte pieces, then one for the short line.
    EXPECT_EQ(peer->writes() - writesBefore, 5);
    kb::test::runTask(transport->dispose());
}

TEST_F(BridgeTransportTest, FailuresWhileConnecting)
{
    {
        SCOPED_TRACE("another protocol");
        // The blocks below share one peer and one central, so a block that changes them has to put
        // the setting back before the next one starts.
        peer->setProtocolVersion(2);
        auto transport = makeTransport();
        kb::test::runTask(transport->connect());
        EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::error);
        EXPECT_EQ(transport->errorMessage(), "Bridge firmware speaks protocol 2. Update the app or the bridge.");
        // Refusing the protocol must also close the link; otherwise the bridge would stay occupied
        // by a transport in error.
        EXPECT_EQ(link->state(), BridgeLinkState::disconnected);
        EXPECT_FALSE(central->isConnected(kBridge));
        kb::test::runTask(transport->dispose());
        peer->setProtocolVersion(1);
    }
    {
        SCOPED_TRACE("a silent bridge");
        peer->setSilent(true);
        auto transport = makeTransport();
        auto connecting = transport->connect();
        // The link is up while the transport still reports connecting, because it waits for the
        // HELLO. Time is moved after this point, so the 5000 ms counted below belong to that wait.
        ASSERT_TRUE(kb::test::spinUntil([&] { return link->state() == BridgeLinkState::connected; }));
        clock->advanceBy(4999);
        EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::connecting);
        clock->advanceBy(1);
        kb::test::runTask(std::move(connecting));
        EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::error);
        EXPECT_EQ(transport->errorMessage(), "The bridge did not answer.");
        // A HELLO after the time-out does not revive the transport.
        peer->setSilent(false);
        // A well-formed HELLO of the accepted protocol, so its content gives no reason to turn it
        // down; it is merely late.
        peer->sendRaw("HELLO proto=1 fw=1 bridge=B1 epoch=1 boot=3 up=1 solo=1 rec=on vbus=off batt=1 pending=0");
        // Gives the late line a chance to be delivered, without which the check below would pass
        // for lack of any event.
        QCoreApplication::processEvents();
        EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::error);
        kb::test::runTask(transport->dispose());
    }
    {
        SCOPED_TRACE("Bluetooth off");
        central->setAdapterState(kb::platform::BleAdapterState::off);
        auto transport = makeTransport();
        kb::test::runTask(transport->connect());
        EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::error);
        EXPECT_EQ(transport->errorMessage(), "Bluetooth is off");
        kb::test::runTask(transport->dispose());
        central->setAdapterState(kb::platform::BleAdapterState::on);
    }
    {
        SCOPED_TRACE("no such device");
        CentralBridgeLinkOptions linkOptions;
        linkOptions.clock = clock;
        // No peer was registered under this address, so the adapter is on but the connection
        // itself fails. That gives a different message from the adapter failure above.
        link = std::make_shared<CentralBridgeLink>(central, QStringLiteral("AA:BB:CC:00:00:99"), linkOptions);
        BleBridgeTransport transport(link, [] { return false; }, [] { return false; });
        kb::test::runTask(transport.connect());
        EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::error);
        EXPECT_EQ(transport.errorMessage(), "Could not connect to the bridge.");
        kb::test::runTask(transport.dispose());
    }
}

TEST_F(BridgeTransportTest, ADroppedLinkComesBackWithTheOpeningLinesAgain)
{
    auto transport = makeTransport();
    QSignalSpy statuses(transport.get(), &AnalyzerTransport::statusChanges);
    kb::test::runTask(transport->connect());
    // All three opening lines must be in before the drop, because received(3) below takes
    // everything after them as belonging to the second connection.
    ASSERT_TRUE(kb::test::spinUntil([&] { return peer->received().size() >= 3; }));
    // Discards the changes of the first connect, so the count below covers the drop and the return
    // alone.
    statuses.clear();

    peer->drop();
    // A lost link shows as connecting and not as an error, since it is going to be tried again.
    ASSERT_TRUE(kb::test::spinUntil([&] { return transport->status() == AnalyzerConnectionStatus::connecting; }));
    EXPECT_EQ(link->state(), BridgeLinkState::connecting);
    // The first retry is due 1000 ms after the drop: nothing at 999, one attempt at 1000.
    clock->advanceBy(999);
    EXPECT_EQ(link->retries(), 0);
    clock->advanceBy(1);
    EXPECT_EQ(link->retries(), 1);
    ASSERT_TRUE(kb::test::spinUntil([&] { return transport->status() == AnalyzerConnectionStatus::connected; }));
    ASSERT_TRUE(kb::test::spinUntil([&] { return peer->received().size() >= 6; }));
    // The time is read afresh for the new connection: the second that was advanced turns ...400123
    // into ...401123.
    EXPECT_EQ(received(3), (QStringList{"TIME 1714550401123", "CFG rec=on vbus=off", "LIVE ON"}));
    EXPECT_EQ(peer->connections(), 2);
    // Exactly two changes, so neither disconnected nor error appears between the drop and the
    // return.
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses.at(0).at(0).value<AnalyzerConnectionStatus>(), AnalyzerConnectionStatus::connecting);
    EXPECT_EQ(statuses.at(1).at(0).value<AnalyzerConnectionStatus>(), AnalyzerConnectionStatus::connected);
    kb::test::runTask(transport->dispose());
}

TEST_F(BridgeTransportTest, ADroppedLinkRetriesAfterOneTwoFourUpToTenSecondsUntilDisconnect)
{
    auto transport = makeTransport();
    kb::test::runTask(transport->connect());
    peer->drop();
    ASSERT_TRUE(kb::test::spinUntil([&] { return link->state() == BridgeLinkState::connecting; }));
    // The bridge stays out of reach: every attempt fails at once.
    central->setAdapterState(kb::platform::BleAdapterState::off);
    int expected = 0;
    // The pause doubles from one second and is capped at ten: after 8 s the next would be 16 s,
    // but 10 s is used and then repeated.
    for (const int pause : {1000, 2000, 4000, 8000, 10000, 10000}) {
        clock->advanceBy(pause - 1);
        // A failed attempt has to finish before the next pause is set up, so events are processed
        // between the clock steps.
        QCoreApplication::processEvents();
        EXPECT_EQ(link->retries(), expected) << pause;
        clock->advanceBy(1);
        QCoreApplication::processEvents();
        // The increment sits inside the macro, which evaluates its arguments once, so expected
        // grows by one per pause.
        EXPECT_EQ(link->retries(), ++expected) << pause;
    }
    // Six failed attempts over 35 s of clock time have not turned the state into an error; the
    // retries go on until disconnect.
    EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::connecting);
    kb::test::runTask(transport->disconnect());
    EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::disconnected);
    // Disconnect must also take back the retry already scheduled. The minute that follows is
    // longer than the longest pause, so a timer left behind would show as another attempt.
    EXPECT_EQ(clock->pendingCount(), 0u);
    clock->advanceBy(60000);
    EXPECT_EQ(link->retries(), expected);
    kb::test::runTask(transport->dispose());
}

TEST_F(BridgeTransportTest, DisconnectSaysLiveOffOnlyWhenConnected)
{
    auto transport = makeTransport();
    QSignalSpy changes(transport.get(), &BleBridgeTransport::bridgeChanges);
    kb::test::runTask(transport->connect());
    ASSERT_TRUE(kb::test::spinUntil([&] { return peer->received().size() >= 3; }));
    kb::test::runTask(transport->disconnect());
    // The line must be sent while the link is still open, so it is the last one the bridge
    // receives.
    EXPECT_EQ(peer->received().back(), "LIVE OFF");
    EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::disconnected);
    // The stored HELLO belongs to the closed connection and is cleared with it.
    EXPECT_FALSE(transport->lastHello());
    EXPECT_FALSE(peer->isConnected());
    EXPECT_GE(changes.size(), 2); // the HELLO, then the disconnect

    // Connecting again works; a disconnect while still waiting for the
    // HELLO says nothing and shows no error.
    peer->setSilent(true);
    auto connecting = transport->connect();
    // Stops between link and HELLO, the one stretch where the link is open but the transport is
    // not yet connected.
    ASSERT_TRUE(kb::test::spinUntil([&] { return link->state() == BridgeLinkState::connected; }));
    const qsizetype before = peer->received().size();
    kb::test::runTask(transport->disconnect());
    // The pending connect ends because of the disconnect: the manual clock has not moved, so the
    // 5-second limit cannot have released it.
    kb::test::runTask(std::move(connecting));
    EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::disconnected);
    EXPECT_FALSE(transport->errorMessage());
    // Live lines were never turned on for this connection, so there is nothing to turn off.
    EXPECT_FALSE(received(before).contains("LIVE OFF"));
    kb::test::runTask(transport->dispose());
}

TEST_F(BridgeTransportTest, AFailingSettingsProviderStopsOnlyTheOpeningLines)
{
    // The vbus value is needed for the CFG line, so the exception strikes after TIME has been sent
    // and before CFG and LIVE ON.
    auto transport = makeTransport([]() -> bool { throw std::runtime_error("settings gone"); });
    kb::test::runTask(transport->connect());
    // The HELLO was accepted, and that decides the status; a failure while sending the opening
    // lines does not undo it.
    EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::connected);
    // Lets any further line reach the bridge before the list is compared, so that a stray CFG or
    // LIVE ON would be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(received(), (QStringList{"TIME 1714550400123"}));
    kb::test::runTask(transport->sendConfig()); // logged, not thrown
    kb::test::runTask(transport->dispose());
}
