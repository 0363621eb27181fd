// The analyzer session over real parts: a temporary sync database, the
// settings store, the blend holder, the label print service printing to the
// simulated label printer, and the simulated bridge behind the simulated
// central. Only the USB analyzer is a hand-fed transport and the keep-awake
// lock a recording double (neither can run here).
#include "ui/analyzer/analyzer_session.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "analyzer/bridge/ble_bridge_transport.h"
#include "analyzer/bridge/central_bridge_link.h"
#include "analyzer/bridge/simulated_bridge_peer.h"
#include "analyzer/bridge/usb_ok_logger.h"
#include "analyzer/transport/analyzer_test_support.h"
#include "analyzer/transport/demo_analyzer_transport.h"
#include "data/db/dao/dao_test_support.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/preferences_store.h"
#include "label_printer/label_print_service.h"
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "label_printer/simulated_label_printer.h"
#include "platform/keep_awake/keep_awake.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/manual_flow_clock.h"
#include "support/qt/run_task.h"
#include "ui/gas/blend_notifier.h"
#include "ui/labels/cylinder_label_renderer.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;
using analyzer::AnalyzerConnectionStatus;
using analyzer::OkLogResult;
using analyzer::OkSetupRecord;
using analyzer::SimulatedBridgePeer;
using analyzer::test::ManualTransport;

const QString kBridge = QStringLiteral("AA:BB:CC:00:00:36");
const QString kPrinter = QStringLiteral("AA:BB:CC:00:00:35");
// An oxygen share of 18.0 and a helium share of 45.0 in this line become the short name "Tx18/45"
// that the bridge tests expect in the result, the feedback and the state line.
const std::string kTrimix = "He 45.0 O2 18.0 % Ti 21.4 ~C 1013.2 hPa";
const std::string kNitrox = "He 0.0 O2 32.0 % Ti 21.4 ~C 1013.2 hPa";

// Both coroutines run to their end without suspending, and a QCoro task starts as soon as it is
// called, so held is already up to date when the call returns. Tests rely on this when they check
// it right after a settings change.
class RecordingKeepAwake : public platform::KeepAwake {
public:
    QCoro::Task<void> enable() override
    {
        held = true;
        // Counts calls, because held alone could not tell a lock that was never taken from one
        // that was taken and released again.
        ++enables;
        co_return;
    }
    QCoro::Task<void> disable() override
    {
        held = false;
        co_return;
    }
    [[nodiscard]] bool isHeld() const override { return held; }
    bool held = false;
    int enables = 0;
};

// Each test gets a fresh session whose printer, bridge and settings are wired together here.
// Bridge records travel from peer through central to the session's OK logger, which stores them
// with dao, prints through printService and answers the peer, so tests check both ends: the
// database and printer on one side, the lines in peer->received() on the other. The members
// session and clock hide the ones of the same name in DaoTestBase.
class AnalyzerSessionTest : public test::DaoTestBase {
protected:
    // The values are positions in the transport list built by the constructor and go to select()
    // as plain indexes. Inserting or moving an option there means renumbering here.
    enum Option { usb = 0, demo = 1, cancelled = 2, bridge = 3 };

    AnalyzerSessionTest()
    {
        (void)settings.load();
        (void)settings.setLabelPrinter(kPrinter, QStringLiteral("Phomemo M110"));
        // Both simulated devices sit behind one central and are told apart only by their id, so
        // the session and the print service reach the right one through the ids held in the
        // settings.
        central->addGattPeer(kBridge, QStringLiteral("Keel Bridge"), peer);
        central->addGattPeer(kPrinter, QStringLiteral("Phomemo M110"), printer);
        label_printer::PhomemoPrinterOptions printing;
        printing.adapterLimit = 200ms;
        printing.answerLimit = 2000ms;
        printing.writePause = 0ms;
        printService = std::make_unique<label_printer::LabelPrintService>(
            std::make_shared<label_printer::PhomemoBleScanner>(*central), 5s,
            [](const labels::CylinderLabel& label) { return renderCylinderLabel(label); },
            [this, printing](const QString& id) -> std::unique_ptr<label_printer::LabelPrinter> {
                // Runs for every printer the service asks for, after the constructor has returned.
                // That is why printing is captured by value, while central is read through the
                // fixture at the time of the call.
                return std::make_unique<label_printer::PhomemoBlePrinter>(*central, id, printing);
            },
            [this] { return settings.labelPrinterId(); }, [] { return false; },
            [] { return model::EpochMillis(std::chrono::sys_days(std::chrono::year(2026) / 12 / 3)); });

        AnalyzerSessionOptions options;
        // Exceptions that reach the sink are only counted, so a test has to check crashReports
        // itself to notice them.
        options.crashSink = [this](std::exception_ptr) { ++crashReports; };
        options.central = central;
        options.clock = clock;
        // Keeps the silence watchdog short, so a test can wait for it in real time instead of
        // moving a clock.
        options.controllerTiming.noDataTimeout = 150ms;
        std::vector<AnalyzerTransportOption> transports;
        transports.push_back({QStringLiteral("USB"), false, [this] {
                                  auto transport = std::make_shared<ManualTransport>();
                                  // Only a weak reference is kept, so the fixture does not prolong
                                  // the life of the transport. usbTransport.lock() gives a usable
                                  // pointer only while somebody else, such as the session, still
                                  // owns it.
                                  usbTransport = transport;
                                  return std::shared_ptr<analyzer::AnalyzerTransport>(transport);
                              }, {}});
        transports.push_back({QStringLiteral("Demo"), true,
                              [] { return std::make_shared<analyzer::DemoAnalyzerTransport>(); }, {}});
        // Has no factory, only a configure step, and that step yields a null transport just as a
        // closed port dialog would. The inner lambda captures nothing, so its coroutine does not
        // depend on the temporary closure it was started from.
        transports.push_back({QStringLiteral("Picker"), false, {}, [](QWidget*) {
                                  return []() -> QCoro::Task<std::shared_ptr<analyzer::AnalyzerTransport>> {
                                      co_return std::shared_ptr<analyzer::AnalyzerTransport>();
                                  }();
                              }});
        transports.push_back(bridgeTransportOption(settings, central, clock));
        options.transportOptions = std::move(transports);
        session = std::make_unique<AnalyzerSession>(settings, dao, *printService, blend, keepAwake, options);
    }

    ~AnalyzerSessionTest() override
    {
        // Dispose first and then let queued events run, while the settings, the database and the
        // devices the session refers to still exist. Member destruction begins only after this
        // body.
        session->dispose();
        QCoreApplication::processEvents();
    }

    void connect(Option option)
    {
        // select() is ignored while a link is busy, so a test must disconnect before it uses this
        // helper to change to another source.
        session->select(option);
        test::runTask(session->connectSelected(nullptr));
    }

    /// Connects the bridge with log-on-OK on and the page's setup bound.
    void connectBridge(OkSetupRecord setup)
    {
        (void)settings.setAnalyzerBridge(kBridge, QStringLiteral("Keel Bridge"));
        (void)settings.setAnalyzerLogOnOk(true);
        // Both settings have to be stored before this call: the bridge id so that no search is
        // started, and the switch so that an OK logger exists for the lines below.
        connect(bridge);
        ASSERT_EQ(session->controller().status(), AnalyzerConnectionStatus::connected);
        ASSERT_TRUE(session->okLogger());
        session->okLogger()->setSetupProvider([setup] { return setup; });
        // The spy is tied to this one logger object. After a reconnect that creates another
        // logger, a new spy would be needed.
        results = std::make_unique<QSignalSpy>(session->okLogger(), &analyzer::OkLogger::results);
    }

    // The print flag sets the wish to print and the printer's readiness together, so true leads to
    // a label and false to a record that is only saved.
    static OkSetupRecord namedSetup(bool print)
    {
        OkSetupRecord setup;
        setup.setup.analysedBy = "TX";
        setup.setup.printOnOk = print;
        setup.setup.printReady = print;
        return setup;
    }

    // Returns matching lines in order of arrival. Callers include the trailing space, as in "ACK
    // ", so that the whole keyword has to match.
    [[nodiscard]] QStringList received(const QString& prefix) const
    {
        QStringList out;
        for (const QString& line : peer->received())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    // Unpacks the first argument of emission i, counted from zero. Wait until results holds more
    // than i entries before calling it.
    [[nodiscard]] OkLogResult result(int i) const { return results->at(i).at(0).value<OkLogResult>(); }

    // The order of these members matters. Each is built after the ones it refers to, and
    // destruction runs backwards, so the spy goes first, then the session, and the settings and
    // the temporary directory last.
    test::TempDir prefsDir;
    PreferencesStore preferences{QString::fromStdString(prefsDir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    // The base class names must be spelled out. Unqualified, session and clock would mean this
    // fixture's own members further down, which have other types and are not yet constructed here.
    db::GasAnalysesDao dao{*sync, DaoTestBase::session, DaoTestBase::clock};
    // The blend holder reads this through a lambda on each call, so its time stands still unless a
    // test changes the value.
    qint64 blendNowUs = 1'781'000'000'000'000;
    BlendNotifier blend{settings, preferences, [this] { return blendNowUs; }};
    std::shared_ptr<test::ManualFlowClock> clock = std::make_shared<test::ManualFlowClock>(1714550400123);
    std::shared_ptr<shearwater::SimulatedBleCentral> central = std::make_shared<shearwater::SimulatedBleCentral>();
    std::shared_ptr<SimulatedBridgePeer> peer = std::make_shared<SimulatedBridgePeer>();
    std::shared_ptr<label_printer::SimulatedLabelPrinter> printer =
        std::make_shared<label_printer::SimulatedLabelPrinter>();
    std::unique_ptr<label_printer::LabelPrintService> printService;
    std::shared_ptr<RecordingKeepAwake> keepAwake = std::make_shared<RecordingKeepAwake>();
    std::weak_ptr<ManualTransport> usbTransport;
    int crashReports = 0;
    std::unique_ptr<AnalyzerSession> session;
    std::unique_ptr<QSignalSpy> results;
};

} // namespace

TEST_F(AnalyzerSessionTest, SelectionAndConnectRules)
{
    QSignalSpy changed(session.get(), &AnalyzerSession::changed);
    session->select(usb);
    EXPECT_EQ(changed.size(), 0); // already selected
    session->select(cancelled);
    // Exactly one signal for a real change, while choosing the current entry again gave none.
    EXPECT_EQ(changed.size(), 1);
    // The user cancels the port picker: nothing connects, nothing recorded.
    test::runTask(session->connectSelected(nullptr));
    EXPECT_EQ(session->controller().status(), AnalyzerConnectionStatus::disconnected);
    EXPECT_FALSE(session->runningDemo());

    connect(demo);
    EXPECT_TRUE(session->controller().isBusy());
    EXPECT_EQ(session->runningDemo(), true);
    EXPECT_TRUE(session->sourceIsDemo());
    // Drops the earlier signals, so the check below sees only what the refused selection might
    // have sent.
    changed.clear();
    session->select(usb); // refused while busy
    EXPECT_EQ(session->selectedIndex(), demo);
    EXPECT_TRUE(changed.isEmpty());
    test::runTask(session->disconnect());
    EXPECT_EQ(session->controller().status(), AnalyzerConnectionStatus::disconnected);
    session->select(usb);
    EXPECT_FALSE(session->sourceIsDemo());
}

TEST_F(AnalyzerSessionTest, UsbOkLoggerFollowsTheSwitchAndTheConnection)
{
    (void)settings.setAnalyzerLogOnOk(true);
    // The switch is already on here, so it is the demo source alone that keeps the logger from
    // running and the keep-awake lock from being taken.
    connect(demo);
    EXPECT_FALSE(session->okRunning()); // a demo never logs
    EXPECT_EQ(keepAwake->enables, 0);
    test::runTask(session->disconnect());

    (void)settings.setAnalyzerLogOnOk(false);
    connect(usb);
    ASSERT_EQ(session->controller().status(), AnalyzerConnectionStatus::connected);
    EXPECT_FALSE(session->okRunning());
    (void)settings.setAnalyzerLogOnOk(true);
    // The link was made with the switch off, so this shows that a logger is started on a live
    // connection. No events are processed in between: the session reacts within the settings call
    // itself. The cast confirms that it is the USB kind of logger.
    EXPECT_TRUE(dynamic_cast<analyzer::UsbOkLogger*>(session->okLogger()));
    EXPECT_TRUE(keepAwake->held);
    (void)settings.setAnalyzerLogOnOk(false);
    EXPECT_FALSE(session->okRunning());
    EXPECT_FALSE(keepAwake->held);

    // Pulling the cable stops the logger and lets the machine sleep again.
    (void)settings.setAnalyzerLogOnOk(true);
    EXPECT_TRUE(keepAwake->held);
    // A dropped cable ends in the error status, not in disconnected, and the lock has to be
    // released on that path too.
    usbTransport.lock()->drop();
    EXPECT_EQ(session->controller().status(), AnalyzerConnectionStatus::error);
    EXPECT_FALSE(session->okRunning());
    EXPECT_FALSE(keepAwake->held);

    test::runTask(session->disconnect());
    connect(usb);
    EXPECT_TRUE(keepAwake->held);
    // Disposing without a disconnect must also release the lock, which may take a pass of the
    // event loop. The fixture's destructor disposes the same session again, so dispose() has to
    // tolerate a second call.
    session->dispose();
    QCoreApplication::processEvents();
    EXPECT_FALSE(keepAwake->held);
}

TEST_F(AnalyzerSessionTest, HeldWhileAnOkLoggerWaitsAndReadingsStopped)
{
    (void)settings.setAnalyzerLogOnOk(true);
    connect(usb);
    // Being held needs three things together: a running OK logger, at least one reading, and then
    // silence. The steps below add them one by one and finally take the logger away.
    EXPECT_FALSE(session->held()); // no data yet
    usbTransport.lock()->send(QString::fromStdString(kNitrox));
    EXPECT_FALSE(session->held());
    ASSERT_TRUE(test::spinUntil([&] { return session->held(); })); // the no-data watchdog
    (void)settings.setAnalyzerLogOnOk(false);
    EXPECT_FALSE(session->held()); // no OK logger: nothing is held
}

TEST_F(AnalyzerSessionTest, ABridgeRecordIsSavedPrintedAcknowledgedAndAnsweredOnce)
{
    connectBridge(namedSetup(true));
    // The opening lines arrive through the event loop after the connect task has finished, and
    // their order is part of the check: time, configuration, then live readings.
    ASSERT_TRUE(test::spinUntil([&] { return peer->received().size() >= 3; }));
    EXPECT_TRUE(peer->received().at(0).startsWith("TIME "));
    EXPECT_EQ(peer->received().at(1), "CFG rec=on vbus=off");
    EXPECT_EQ(peer->received().at(2), "LIVE ON");

    peer->addRecord(peer->record("r1", kTrimix));
    // The result comes only after saving and printing are done, hence the longer limit.
    ASSERT_TRUE(test::spinUntil([&] { return results->size() == 1; }, 10000));
    const OkLogResult first = result(0);
    EXPECT_EQ(first.code, analyzer::FeedbackCode::printed);
    EXPECT_EQ(first.text, "Tx18/45");
    EXPECT_TRUE(first.complete);
    const auto stored = dao.list();
    ASSERT_EQ(stored.size(), 1u);
    // A fixed literal can be expected only because the id is derived from the bridge and the
    // record and not drawn at random. A resent record therefore leads to the same row.
    EXPECT_EQ(stored.front().id, "4ea00f44-2c26-5739-b805-85f967c15c95"); // the row id of B1/r1
    EXPECT_FALSE(stored.front().needsSignoff);
    EXPECT_EQ(printer->printed().size(), 1u);
    EXPECT_EQ(received("ACK "), QStringList{"ACK r1"});
    EXPECT_EQ(received("FB "), QStringList{"FB r1 printed Tx18/45"});
    // The acknowledgement is what removes the record from the bridge's queue.
    EXPECT_EQ(peer->pendingRecords(), 0u);

    // The bridge lost the ACK and sends the record again.
    peer->addRecord(peer->record("r1", kTrimix));
    ASSERT_TRUE(test::spinUntil([&] { return results->size() == 2; }, 10000));
    // A repeat has to be acknowledged again, or the bridge would keep it pending. It must not add
    // a second row or a second label, so the feedback says saved instead of printed.
    EXPECT_TRUE(result(1).duplicate);
    EXPECT_EQ(received("ACK "), (QStringList{"ACK r1", "ACK r1"}));
    EXPECT_EQ(received("FB ").last(), "FB r1 saved ALREADY SAVED");
    EXPECT_EQ(dao.list().size(), 1u);
    EXPECT_EQ(printer->printed().size(), 1u);
    EXPECT_EQ(crashReports, 0);

    // The state line shows the live reading on the bridge's display.
    peer->sendLive(kTrimix);
    ASSERT_TRUE(test::spinUntil([&] { return !received("STATE ").isEmpty(); }));
    EXPECT_EQ(received("STATE ").first(), "STATE settling Tx18/45");

    test::runTask(session->disconnect());
    // Disconnecting switches the live readings off as the last line sent, the counterpart of "LIVE
    // ON" in the opening.
    EXPECT_EQ(peer->received().back(), "LIVE OFF");
}

TEST_F(AnalyzerSessionTest, ConfigIsResentWhenASettingChangesWhileConnected)
{
    connectBridge(namedSetup(false));
    // Waiting for all three opening lines gives a settled count of one CFG line, from which the
    // later counts of two and three follow.
    ASSERT_TRUE(test::spinUntil([&] { return peer->received().size() >= 3; }));
    EXPECT_EQ(received("CFG "), QStringList{"CFG rec=on vbus=off"}); // the opening pair only
    (void)settings.setAnalyzerBridgeVbus(true);
    ASSERT_TRUE(test::spinUntil([&] { return received("CFG ").size() == 2; }));
    EXPECT_EQ(received("CFG ").last(), "CFG rec=on vbus=on");
    (void)settings.setAnalyzerLogOnOk(false);
    ASSERT_TRUE(test::spinUntil([&] { return received("CFG ").size() == 3; }));
    // Every CFG line carries both values, so vbus stays on here although only the recording switch
    // has changed.
    EXPECT_EQ(received("CFG ").last(), "CFG rec=off vbus=on");
    EXPECT_FALSE(session->okRunning()); // the handler runs on but is not offered
    (void)settings.setThemeId(QStringLiteral("wreck")); // another setting: nothing sent
    // Gives a wrongly sent line the chance to go out before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(received("CFG ").size(), 3);
}

TEST_F(AnalyzerSessionTest, ARecordBeforeTheGreetingWaitsForItsResend)
{
    SimulatedBridgePeer::Options options;
    options.recordsBeforeHello = true;
    options.resendPeriod = 100ms;
    // These options are passed when a peer is constructed, so the test needs a new peer, and a new
    // central to register it under the same id.
    peer = std::make_shared<SimulatedBridgePeer>(options);
    central = std::make_shared<shearwater::SimulatedBleCentral>();
    central->addGattPeer(kBridge, QStringLiteral("Keel Bridge"), peer);
    peer->addRecord(peer->record("r7", kNitrox));
    // The old session is silenced before it is replaced. In the assignment below the new session
    // is built first, so for a moment both exist.
    session->dispose();
    AnalyzerSessionOptions sessionOptions;
    sessionOptions.central = central;
    sessionOptions.clock = clock;
    // The bridge is the only entry here and therefore has index 0, which is selected from the
    // start. That is why this test calls connectSelected() directly; the enum value bridge would
    // point past the end of this list.
    sessionOptions.transportOptions =
        std::vector<AnalyzerTransportOption>{bridgeTransportOption(settings, central, clock)};
    session = std::make_unique<AnalyzerSession>(settings, dao, *printService, blend, keepAwake, sessionOptions);
    (void)settings.setAnalyzerBridge(kBridge, QStringLiteral("Keel Bridge"));
    (void)settings.setAnalyzerLogOnOk(true);
    test::runTask(session->connectSelected(nullptr));
    ASSERT_EQ(session->controller().status(), AnalyzerConnectionStatus::connected);
    ASSERT_TRUE(test::spinUntil([&] { return peer->pendingRecords() == 0; }, 10000));
    // Only a lower bound is certain, since further resends may fit in before the acknowledgement
    // arrives. However many copies were sent, one row is stored.
    EXPECT_GE(peer->recordsSent(), 2); // the first copy came before the HELLO
    EXPECT_EQ(dao.list().size(), 1u);
    EXPECT_EQ(received("ACK ").first(), "ACK r7");
}

TEST_F(AnalyzerSessionTest, TheRecentBlendTargetIsUsedOnlyByAnAnalysisThatWantedIt)
{
    blend.setTargetMix(32, 0);
    ASSERT_TRUE(blend.unusedRecentTarget());
    OkSetupRecord other = namedSetup(false);
    // The target is 32 percent oxygen and this analysis wants 36, so even a complete result must
    // leave the target unused.
    other.setup.wantedMix = model::DesiredMix{36, 0};
    connectBridge(other);
    peer->addRecord(peer->record("n36", "He 0.0 O2 36.0 % Ti 21.4 ~C 1013.2 hPa"));
    ASSERT_TRUE(test::spinUntil([&] { return results->size() == 1; }, 10000));
    EXPECT_TRUE(result(0).complete);
    // Lets any late work of the session run first. Without it the check could pass merely because
    // it came too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(blend.unusedRecentTarget());

    OkSetupRecord wanted = namedSetup(false);
    wanted.setup.wantedMix = model::DesiredMix{32, 0};
    // Replacing the provider on the live logger is enough for the next record to use the new
    // setup, with no reconnect.
    session->okLogger()->setSetupProvider([wanted] { return wanted; });
    peer->addRecord(peer->record("n32", kNitrox));
    ASSERT_TRUE(test::spinUntil([&] { return results->size() == 2; }, 10000));
    EXPECT_TRUE(result(1).complete);
    // The target may be marked as used after the result signal, hence the wait. It is only marked:
    // recentTarget() still returns it afterwards.
    ASSERT_TRUE(test::spinUntil([&] { return !blend.unusedRecentTarget(); }));
    EXPECT_TRUE(blend.recentTarget());
}

TEST_F(AnalyzerSessionTest, TheBridgeOptionAsksForABridgeOnlyWhenNoneIsStored)
{
    int asked = 0;
    std::optional<analyzer::FoundBridge> answer;
    FindBridgeFunction find = [&](QWidget*, platform::BleCentral&) {
        ++asked;
        // The answer goes in as a parameter, not as a capture, because a coroutine copies its
        // parameters into its own frame while the closure is gone once this statement ends.
        return [](std::optional<analyzer::FoundBridge> a) -> QCoro::Task<std::optional<analyzer::FoundBridge>> {
            co_return a;
        }(answer);
    };
    const AnalyzerTransportOption option = bridgeTransportOption(settings, central, clock, find);
    EXPECT_EQ(option.label, "Bridge");
    EXPECT_FALSE(option.isDemo);
    EXPECT_FALSE(test::runTask(option.configure(nullptr))); // cancelled: no transport, nothing stored
    EXPECT_FALSE(settings.analyzerBridgeId());

    answer = analyzer::FoundBridge{kBridge, QStringLiteral("Keel Bridge")};
    auto transport = test::runTask(option.configure(nullptr));
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->name(), "Bridge");
    EXPECT_EQ(settings.analyzerBridgeId(), kBridge);
    EXPECT_EQ(settings.analyzerBridgeName(), QStringLiteral("Keel Bridge"));
    auto* bleTransport = dynamic_cast<analyzer::BleBridgeTransport*>(transport.get());
    ASSERT_TRUE(bleTransport);
    // The cast is to a reference, so a link of another type throws and fails the test.
    EXPECT_EQ(dynamic_cast<analyzer::CentralBridgeLink&>(bleTransport->link()).bridgeId(), kBridge);

    EXPECT_TRUE(test::runTask(option.configure(nullptr))); // stored now: no question
    // One question for the cancelled attempt and one for the answered attempt. The third call
    // found the stored id and built a transport without asking.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(session->options().empty());
    // The bridge comes last, after the USB port and the demo.
    const auto offered = defaultAnalyzerTransportOptions(option);
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].label, "USB");
    EXPECT_EQ(offered[1].label, "Demo");
    EXPECT_EQ(offered[2].label, "Bridge");
}

} // namespace kb::ui
