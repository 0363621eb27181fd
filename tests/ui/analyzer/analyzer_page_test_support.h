// What the analyzer page tests share: the real analyzer session over a
// temporary sync database, the settings store, the blend holder and the
// label print service, with four sources: "USB" (a transport the test
// scripts, as no serial analyzer runs here), "Demo" (the real demo), a
// "Bridge" option over the simulated bridge behind the simulated central,
// and a configured option the test answers by hand.
#pragma once

#include <QApplication>
#include <QSignalSpy>

#include <memory>
#include <optional>

#include "analyzer/bridge/simulated_bridge_peer.h"
#include "analyzer/transport/analyzer_controller.h"
#include "analyzer/transport/analyzer_transport.h"
#include "analyzer/transport/demo_analyzer_transport.h"
#include "data/db/dao/dao_test_support.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/preferences_store.h"
#include "label_printer/label_print_service.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/manual_flow_clock.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/gas/blend_notifier.h"
#include "ui/labels/label_printing.h"
#include "ui/themed_host.h"

namespace kb::test {

/// An analyzer link the test drives: connecting holds until told (or
/// completes at once), lines and failures come on cue.
class ScriptedTransport : public analyzer::AnalyzerTransport {
public:
    explicit ScriptedTransport(QString name, bool connectAtOnce = true)
        : m_name(std::move(name))
        , m_connectAtOnce(connectAtOnce)
    {
    }
    [[nodiscard]] QString name() const override { return m_name; }
    // The status passes through connecting even when the link comes up at once. Built with
    // connectAtOnce false, the task still finishes, but the status stays at connecting until
    // finishConnect() or fail().
    QCoro::Task<void> connect() override
    {
        setStatus(analyzer::AnalyzerConnectionStatus::connecting);
        if (m_connectAtOnce)
            setStatus(analyzer::AnalyzerConnectionStatus::connected);
        co_return;
    }
    QCoro::Task<void> disconnect() override
    {
        // A link that is already down gets no second disconnected status. After fail() the status
        // is error, so a disconnect still moves it on.
        if (status() != analyzer::AnalyzerConnectionStatus::disconnected)
            setStatus(analyzer::AnalyzerConnectionStatus::disconnected);
        co_return;
    }
    void finishConnect() { setStatus(analyzer::AnalyzerConnectionStatus::connected); }
    void send(const QString& line) { publishLine(line); }
    void fail(std::optional<QString> message)
    {
        // The message goes in before the status, so code that reacts to the error status finds the
        // text already there.
        setErrorMessage(std::move(message));
        setStatus(analyzer::AnalyzerConnectionStatus::error);
    }

private:
    QString m_name;
    bool m_connectAtOnce;
};

// These lines give helium before oxygen, while the mix label turns them round: the trimix line
// reads as Tx18.2/45.1.
inline const QString kAirLine = QStringLiteral("He 0.0 O2 20.9 % Ti 21.4 ~C 1013.2 hPa");
inline const QString kTrimixLine = QStringLiteral("He 45.1 O2 18.2 % Ti 21.4 ~C 1013.2 hPa");
inline const QString kBridgeId = QStringLiteral("AA:BB:CC:00:00:38");

// Fixture that builds the session over members declared below. Their declaration order matters,
// because later ones are built from earlier ones and destruction runs the other way.
class AnalyzerPageTestBase : public DaoTestBase {
protected:
    // The values are positions in the list of sources filled by the constructor and are passed to
    // select() as they are, so a reordering there must be repeated here.
    enum Source { usb = 0, demo = 1, bridge = 2 };

    AnalyzerPageTestBase()
    {
        (void)settings.load();
        central->addGattPeer(kBridgeId, QStringLiteral("Keel Bridge"), peer);
        printService = ui::makeLabelPrintService(settings, central, nullptr);

        ui::AnalyzerSessionOptions options;
        options.central = central;
        options.clock = flowClock;
        // Read once, while the fixture is being constructed. Changing noDataMs in a test body no
        // longer reaches these options.
        options.controllerTiming.noDataTimeout = std::chrono::milliseconds(noDataMs);
        std::vector<ui::AnalyzerTransportOption> sources;
        // usbConnectsAtOnce is read when this factory runs, so a test that wants a held connection
        // clears it before connecting.
        sources.push_back({QStringLiteral("USB"), false, [this] {
                               auto transport = std::make_shared<ScriptedTransport>(QStringLiteral("USB"),
                                                                                    usbConnectsAtOnce);
                               usbTransport = transport;
                               return std::shared_ptr<analyzer::AnalyzerTransport>(transport);
                           }, {}});
        sources.push_back({QStringLiteral("Demo"), true, [this] {
                               // The callback returns a constant, so it adds no variation between
                               // runs.
                               auto transport = std::make_shared<analyzer::DemoAnalyzerTransport>([] { return 0.5; });
                               demoTransport = transport;
                               return std::shared_ptr<analyzer::AnalyzerTransport>(transport);
                           }, {}});
        // The session's own bridge option, asking this test instead of
        // the find dialog.
        sources.push_back(ui::bridgeTransportOption(
            settings, central, flowClock,
            [this](QWidget*, platform::BleCentral&) -> QCoro::Task<std::optional<analyzer::FoundBridge>> {
                // The count lets a test tell whether the search was asked for at all. The answer
                // is whatever foundBridge holds at that moment, and that is nothing unless the
                // test sets it first.
                ++findBridgeAsked;
                co_return foundBridge;
            }));
        options.transportOptions = std::move(sources);
        session = std::make_unique<ui::AnalyzerSession>(settings, dao, *printService, blend, nullptr, options);
    }

    ~AnalyzerPageTestBase() override
    {
        // The session was given the print service, so it is disposed and pending events are run
        // before that service is deleted.
        session->dispose();
        QCoreApplication::processEvents();
        delete printService;
    }

    analyzer::AnalyzerController& controller() { return session->controller(); }

    void connect(Source source)
    {
        // connectSelected() takes no source of its own, so the choice has to be made first.
        session->select(source);
        runTask(session->connectSelected(nullptr));
    }

    /// One analyzer line over USB.
    void sendUsb(const QString& line) { usbTransport.lock()->send(line); }

    int noDataMs = 150;
    bool usbConnectsAtOnce = true;
    int findBridgeAsked = 0;
    std::optional<analyzer::FoundBridge> foundBridge;

    // Declared before the store that keeps its file here, so the directory exists first and goes
    // last.
    TempDir prefsDir;
    PreferencesStore preferences{QString::fromStdString(prefsDir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    // The qualified name is needed because this class has its own session member, which hides the
    // one in the base.
    db::GasAnalysesDao dao{*sync, DaoTestBase::session, DaoTestBase::clock};
    // The blend holder's clock reads this on each call, so a test moves the time by assigning to
    // it.
    qint64 blendNowUs = 1'781'000'000'000'000;
    ui::BlendNotifier blend{settings, preferences, [this] { return blendNowUs; }};
    std::shared_ptr<ManualFlowClock> flowClock = std::make_shared<ManualFlowClock>(1714550400123);
    std::shared_ptr<shearwater::SimulatedBleCentral> central = std::make_shared<shearwater::SimulatedBleCentral>();
    std::shared_ptr<analyzer::SimulatedBridgePeer> peer = std::make_shared<analyzer::SimulatedBridgePeer>();
    // A raw pointer created with a null last argument and deleted by the destructor above.
    label_printer::LabelPrintService* printService = nullptr;
    // Weak, so the fixture does not keep a transport alive. lock() gives null before the first one
    // is made and after its last owner lets go.
    std::weak_ptr<ScriptedTransport> usbTransport;
    std::weak_ptr<analyzer::DemoAnalyzerTransport> demoTransport;
    // Declared last and so destroyed first, while the settings, dao and blend it was given still
    // exist.
    std::unique_ptr<ui::AnalyzerSession> session;
};

} // namespace kb::test
