// The connection strip and its notices over the real analyzer session:
// what they say for each state of the link, the bridge's own status, and
// choosing, connecting and disconnecting a source.
#include "ui/analyzer/connection_strip.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "analyzer/bridge/ble_bridge_transport.h"
#include "analyzer/bridge/central_bridge_link.h"
#include "analyzer_page_test_support.h"
#include "support/qt/screenshot.h"
#include "ui/components/painted_label.h"

namespace kb::ui {
namespace {

using analyzer::AnalyzerConnectionStatus;

// Puts both widgets on one visible host and refreshes them whenever the session reports a change,
// so a test drives the session or a transport and then reads the texts, colours and visible
// buttons. The host belongs to this class and is destroyed before the session in the base class,
// so the widgets never outlive the session they refer to.
class ConnectionStripTest : public test::AnalyzerPageTestBase {
protected:
    ConnectionStripTest()
    {
        strip = host.hold(new ConnectionStrip(*session));
        notices = host.hold(new ConnectionNotices(*session));
        // With strip as the context object, Qt drops this connection when the strip is destroyed,
        // so the lambda cannot run on a deleted widget.
        QObject::connect(session.get(), &AnalyzerSession::changed, strip, [this] {
            strip->refresh();
            notices->refresh();
        });
        host.showAt(QSize(520, 200));
    }

    QString status() const { return strip->findChild<PaintedLabel*>("analyzer-status")->text(); }
    // Gives null both for a widget that does not exist and for one that is hidden. isVisible()
    // also needs every parent to be shown, which is why the constructor shows the host.
    QWidget* shown(const char* name) const
    {
        auto* w = host.findChild<QWidget*>(name);
        return w && w->isVisible() ? w : nullptr;
    }

    test::ThemedHost host;
    ConnectionStrip* strip = nullptr;
    ConnectionNotices* notices = nullptr;
};

TEST_F(ConnectionStripTest, StatesOfTheLink)
{
    EXPECT_EQ(status(), "Not connected");
    // The idle dot takes its colour from the theme, while the connecting and connected dots below
    // have fixed colours.
    EXPECT_EQ(strip->dotColor(), ColorRef(&ThemePalette::textMuted).resolve(strip));
    EXPECT_TRUE(shown("analyzer-connect"));
    EXPECT_TRUE(shown("analyzer-transport"));
    EXPECT_FALSE(shown("analyzer-disconnect"));
    EXPECT_FALSE(shown("analyzer-error-banner"));
    test::saveScreenshot(host, "analyzer_strip_not_connected");

    // Connecting: orange, only Disconnect, the choice cannot change.
    usbConnectsAtOnce = false;
    // With usbConnectsAtOnce off, this returns while the link is still being made. The transport
    // stays in that state until finishConnect() is called.
    connect(usb);
    ASSERT_EQ(controller().status(), AnalyzerConnectionStatus::connecting);
    EXPECT_EQ(status(), "Connecting…");
    EXPECT_EQ(strip->dotColor(), QColor(0xF3, 0x9C, 0x12));
    EXPECT_TRUE(shown("analyzer-disconnect"));
    EXPECT_FALSE(shown("analyzer-connect"));
    EXPECT_FALSE(shown("analyzer-transport"));
    test::saveScreenshot(host, "analyzer_strip_connecting");

    usbTransport.lock()->finishConnect();
    // No waiting is needed: the transport's change passes through the session's signal to the
    // refresh within the call above.
    EXPECT_EQ(status(), "SOLO connected · USB");
    EXPECT_EQ(strip->dotColor(), QColor(0x4A, 0xDE, 0x80));
    test::saveScreenshot(host, "analyzer_strip_connected_usb");

    // A failure without a message, then one with.
    usbTransport.lock()->fail(std::nullopt);
    EXPECT_EQ(status(), "Not connected");
    ASSERT_TRUE(shown("analyzer-error-banner"));
    // The notice falls back to its own sentence when the failure carries no message; a message, as
    // in the second failure, is shown unchanged.
    EXPECT_EQ(notices->errorBanner()->text(), "Connection to the analyzer failed.");
    EXPECT_TRUE(shown("analyzer-connect"));
    test::saveScreenshot(host, "analyzer_strip_failed");
    usbConnectsAtOnce = true;
    connect(usb);
    // A new connection clears the old error, and it can be started straight from the failed state
    // without a disconnect.
    EXPECT_FALSE(shown("analyzer-error-banner"));
    usbTransport.lock()->fail(QStringLiteral("Serial port /dev/ttyUSB0 vanished"));
    EXPECT_EQ(notices->errorBanner()->text(), "Serial port /dev/ttyUSB0 vanished");

    // Disconnect goes through the session.
    connect(usb);
    QTest::mouseClick(strip->findChild<QPushButton*>("analyzer-disconnect"), Qt::LeftButton);
    // The click only starts the disconnect and does not wait for it, unlike the helpers that run a
    // task to its end.
    ASSERT_TRUE(test::spinUntil([&] { return controller().status() == AnalyzerConnectionStatus::disconnected; }));
    EXPECT_EQ(status(), "Not connected");
}

TEST_F(ConnectionStripTest, PickerListsTheSessionsSourcesAndSelects)
{
    auto* picker = strip->findChild<QComboBox*>("analyzer-transport");
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "USB");
    EXPECT_EQ(picker->itemText(1), "Demo");
    EXPECT_EQ(picker->itemText(2), "Bridge");
    EXPECT_EQ(picker->currentIndex(), 0);
    // One step down from entry 0 selects entry 1, and the picker passes this on to the session at
    // once.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(session->selectedIndex(), 1);

    // "Connect" connects what is selected: the demo's own name shows.
    QTest::mouseClick(strip->findChild<QPushButton*>("analyzer-connect"), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return controller().isConnected(); }));
    EXPECT_EQ(status(), "SOLO connected · Demo");
}

TEST_F(ConnectionStripTest, BridgeStatusTexts)
{
    (void)settings.setAnalyzerBridge(test::kBridgeId, QStringLiteral("Keel Bridge"));
    connect(bridge);
    ASSERT_TRUE(controller().isConnected());
    auto* transport = dynamic_cast<analyzer::BleBridgeTransport*>(controller().transport());
    ASSERT_TRUE(transport);
    // The greeting reports the SOLO and 3900 mV.
    ASSERT_TRUE(test::spinUntil([&] { return status() == "Bridge · SOLO connected · battery 3.9 V"; }))
        << status().toStdString();
    // Battery values are in millivolts and shown in volts with one decimal, so 3750 becomes 3.8.
    // The limit is tested on the raw value: 2999 counts as USB powered although it would round to
    // 3.0, and 3000 is the first value shown as a battery.
    struct Case {
        const char* status;
        const char* text;
    } cases[] = {
        {"ST solo=1 data=1 pending=0 batt=3750 up=61000", "Bridge · SOLO connected · battery 3.8 V"},
        {"ST solo=1 data=1 pending=0 batt=2999 up=61000", "Bridge · SOLO connected · USB powered"},
        {"ST solo=1 data=1 pending=0 batt=3000 up=61000", "Bridge · SOLO connected · battery 3.0 V"},
        {"ST solo=0 data=0 pending=0 batt=3750 up=61000", "Bridge · no SOLO · battery 3.8 V"},
    };
    // Each expected text differs from the one before it, so the wait cannot succeed on a text left
    // over from the previous case.
    for (const Case& c : cases) {
        peer->sendRaw(c.status);
        ASSERT_TRUE(test::spinUntil([&] { return status() == c.text; })) << status().toStdString();
    }
    // The USB power switch is read when the text is made.
    (void)settings.setAnalyzerBridgeVbus(true);
    // No new status line was sent, yet the suffix appears, because the settings change alone leads
    // to a refresh.
    EXPECT_EQ(status(), "Bridge · no SOLO · battery 3.8 V · 5 V on");
    peer->sendRaw("ST solo=1 data=1 pending=0 batt=2999 up=62000");
    ASSERT_TRUE(test::spinUntil([&] { return status() == "Bridge · SOLO connected · USB powered · 5 V on"; }));
    test::saveScreenshot(host, "analyzer_strip_bridge");
}

TEST(ConnectedText, BeforeTheBridgesFirstStatusAndWithoutATransport)
{
    auto central = std::make_shared<shearwater::SimulatedBleCentral>();
    bool vbus = false;
    // This transport is never connected, so it has no status from a bridge to show. The last
    // argument reads vbus by reference each time it is asked, which lets the test change the
    // answer later.
    analyzer::BleBridgeTransport bridge(std::make_shared<analyzer::CentralBridgeLink>(central, QString()),
                                        [] { return false; }, [&] { return vbus; });
    // Before the first status the battery part is left out altogether, and the SOLO counts as
    // absent.
    EXPECT_EQ(connectedText(&bridge), "Bridge · no SOLO");
    vbus = true;
    EXPECT_EQ(connectedText(&bridge), "Bridge · no SOLO · 5 V on");
    // A null transport is allowed and gets the wording for other sources, with nothing after the
    // separator where the name would stand.
    EXPECT_EQ(connectedText(nullptr), "SOLO connected · ");
}

TEST_F(ConnectionStripTest, BridgeWithoutAStoredBridge)
{
    // The find dialog is closed without a choice: nothing connects.
    session->select(bridge);
    QTest::mouseClick(strip->findChild<QPushButton*>("analyzer-connect"), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return findBridgeAsked == 1; }));
    // The search has been asked for at this point, but its empty answer may still have to travel
    // back, so events run before the status is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller().status(), AnalyzerConnectionStatus::disconnected);
    EXPECT_EQ(status(), "Not connected");
    EXPECT_FALSE(settings.analyzerBridgeId());

    // A bridge chosen in the dialog is remembered and connected.
    foundBridge = analyzer::FoundBridge{test::kBridgeId, QStringLiteral("Keel Bridge")};
    connect(bridge);
    EXPECT_EQ(findBridgeAsked, 2);
    EXPECT_EQ(settings.analyzerBridgeId(), test::kBridgeId);
    EXPECT_EQ(settings.analyzerBridgeName(), QStringLiteral("Keel Bridge"));
    ASSERT_TRUE(controller().isConnected());
    // Only the start is compared, since the rest depends on whether the bridge's first status has
    // already arrived.
    EXPECT_TRUE(status().startsWith("Bridge · "));
    // Next time it is not asked again.
    test::runTask(session->disconnect());
    connect(bridge);
    // The count stays at two, so the stored id was used for this connection.
    EXPECT_EQ(findBridgeAsked, 2);
    EXPECT_TRUE(controller().isConnected());
}

TEST_F(ConnectionStripTest, NoDataHintOnlyForAnAnalyzerThatNeverSent)
{
    connect(usb);
    EXPECT_FALSE(shown("analyzer-no-data-hint"));
    // The controller's silence watchdog (shortened here) fires.
    ASSERT_TRUE(test::spinUntil([&] { return controller().noData(); }));
    ASSERT_TRUE(shown("analyzer-no-data-hint"));
    EXPECT_EQ(notices->noDataHint()->text(),
              "No data is arriving. On the SOLO set Menu → Preferences → \"Send data to USB\" above zero, and turn "
              "printer mode off.");
    test::saveScreenshot(host, "analyzer_strip_no_data");
    // A line takes it away; going quiet after lines does not bring it back.
    sendUsb(test::kAirLine);
    EXPECT_FALSE(shown("analyzer-no-data-hint"));
    // The line above restarted the watchdog, so this waits for a second silence. Without the wait,
    // the last check would say nothing about an analyzer that has gone quiet.
    ASSERT_TRUE(test::spinUntil([&] { return controller().noData(); }));
    EXPECT_FALSE(shown("analyzer-no-data-hint"));
}

} // namespace
} // namespace kb::ui
