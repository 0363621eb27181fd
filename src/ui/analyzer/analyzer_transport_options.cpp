/*
 * Builds the list of sources the analyzer can be connected to, each as an option with a create
 * function that asks nothing and, for USB and the bridge, a configure function that may show a
 * dialog first. A configure coroutine yields a transport, or null when the user cancels. The
 * serial choice is kept in a static value for the life of the process, while a chosen bridge is
 * stored in the settings. The function objects hold copies of what they need, except for the
 * settings, which must outlive them.
 */
#include "ui/analyzer/analyzer_transport_options.h"

#include "analyzer/bridge/ble_bridge_transport.h"
#include "analyzer/bridge/central_bridge_link.h"
#include "analyzer/transport/demo_analyzer_transport.h"
#include "analyzer/transport/desktop_serial_transport.h"
#include "platform/ble/ble_central.h"
#include "platform/clock/flow_clock.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "ui/analyzer/find_bridge_dialog.h"
#include "ui/analyzer/serial_port_picker_dialog.h"

namespace kb::ui {

namespace {

// One value for the whole process, created on first use. The picker, the USB option and the public
// accessors all work on it through this reference.
QString& rememberedPortValue()
{
    static QString port;
    return port;
}

// Turns the empty string, which stands for no choice yet, into an empty optional for the picker.
std::optional<QString> rememberedOrNone()
{
    const QString port = rememberedPortValue();
    return port.isEmpty() ? std::nullopt : std::optional<QString>(port);
}

/// A coroutine of its own, taking everything by value: the option's function
/// object may be gone before the user answers.
QCoro::Task<std::shared_ptr<analyzer::AnalyzerTransport>> configureSerial(QWidget* parent,
                                                                          AnalyzerTransportEnvironment environment)
{
    const std::optional<QString> initial = rememberedOrNone();
    std::optional<QString> chosen;
    if (environment.pickPort)
        chosen = co_await environment.pickPort(parent, initial, environment.listPorts);
    else
        chosen = co_await showSerialPortPicker(parent, initial, environment.listPorts);
    // Cancelling gives a null transport and leaves the remembered port untouched.
    if (!chosen)
        co_return std::shared_ptr<analyzer::AnalyzerTransport>();
    // Remembered before any connection is tried, so a port that then fails to open is still the
    // one offered next time.
    setRememberedSerialPort(*chosen);
    std::shared_ptr<analyzer::AnalyzerTransport> transport =
        std::make_shared<analyzer::DesktopSerialTransport>(*chosen, environment.openPort);
    co_return transport;
}

// What a bridge transport is built from, copied into the option's functions and into the coroutine
// frame. Central and clock are kept alive by these copies; the settings are only pointed to.
struct BridgeParts {
    SettingsNotifier* settings;
    std::shared_ptr<platform::BleCentral> central;
    std::shared_ptr<platform::FlowClock> clock;
};

std::shared_ptr<analyzer::AnalyzerTransport> makeBridgeTransport(const BridgeParts& parts, const QString& bridgeId)
{
    analyzer::CentralBridgeLinkOptions linkOptions;
    linkOptions.clock = parts.clock;
    auto link = std::make_shared<analyzer::CentralBridgeLink>(parts.central, bridgeId, linkOptions);
    // The two callbacks read the settings each time they are called, so a change made after the
    // transport was built is seen without building a new one.
    SettingsNotifier* settings = parts.settings;
    analyzer::BleBridgeTransportOptions options;
    options.clock = parts.clock;
    return std::make_shared<analyzer::BleBridgeTransport>(
        std::move(link), [settings] { return settings->analyzerLogOnOk(); },
        [settings] { return settings->analyzerBridgeVbus(); }, options);
}

QCoro::Task<std::shared_ptr<analyzer::AnalyzerTransport>> configureBridge(QWidget* parent, BridgeParts parts,
                                                                          FindBridgeFunction findBridge)
{
    // A stored bridge is used without asking; an empty stored id counts as none and leads to the
    // search.
    if (const auto& stored = parts.settings->analyzerBridgeId(); stored && !stored->isEmpty())
        co_return makeBridgeTransport(parts, *stored);
    std::optional<analyzer::FoundBridge> chosen;
    if (findBridge) {
        auto asking = findBridge(parent, *parts.central);
        chosen = co_await std::move(asking);
    } else {
        auto asking = showFindBridgeDialog(parent, *parts.central);
        chosen = co_await std::move(asking);
    }
    if (!chosen)
        co_return std::shared_ptr<analyzer::AnalyzerTransport>();
    (void)parts.settings->setAnalyzerBridge(chosen->remoteId, chosen->name);
    co_return makeBridgeTransport(parts, chosen->remoteId);
}

} // namespace

AnalyzerTransportOption bridgeTransportOption(SettingsNotifier& settings, std::shared_ptr<platform::BleCentral> central,
                                              std::shared_ptr<platform::FlowClock> clock, FindBridgeFunction findBridge)
{
    if (!central)
        central = std::make_shared<shearwater::SimulatedBleCentral>(platform::BleAdapterState::unavailable);
    if (!clock)
        clock = platform::FlowClock::system();
    BridgeParts parts{&settings, std::move(central), std::move(clock)};
    AnalyzerTransportOption option;
    option.label = QStringLiteral("Bridge");
    option.isDemo = false;
    // Reads the stored id when called, not when the option is built, so a bridge chosen in the
    // meantime is used.
    option.create = [parts]() {
        return makeBridgeTransport(parts, parts.settings->analyzerBridgeId().value_or(QString()));
    };
    option.configure = [parts, findBridge](QWidget* parent) { return configureBridge(parent, parts, findBridge); };
    return option;
}

QString rememberedSerialPort() { return rememberedPortValue(); }

void setRememberedSerialPort(const QString& port) { rememberedPortValue() = port; }

// The order is USB, Demo, then the bridge if given, so indexes 0, 1 and 2. The session starts with
// index 0 selected, which makes USB the default; a new entry in front would change that.
std::vector<AnalyzerTransportOption>
defaultAnalyzerTransportOptions(const std::optional<AnalyzerTransportOption>& bridgeOption,
                                AnalyzerTransportEnvironment environment)
{
    std::vector<AnalyzerTransportOption> options;

    AnalyzerTransportOption usb;
    usb.label = QStringLiteral("USB");
    usb.isDemo = false;
    usb.create = [environment]() -> std::shared_ptr<analyzer::AnalyzerTransport> {
        QString port = rememberedSerialPort();
        // Without a remembered port one is picked from the current list. The pick is not
        // remembered, so the next call looks at the ports again.
        if (port.isEmpty()) {
            QStringList ports;
            try {
                ports = environment.listPorts ? environment.listPorts() : QStringList();
            } catch (const std::exception&) {
                // A failed listing is treated like a list without ports, so create() still returns
                // a transport and does not throw for it.
                ports.clear();
            }
            port = analyzer::preselectSerialPort(ports, std::nullopt).value_or(QString());
        }
        return std::make_shared<analyzer::DesktopSerialTransport>(port, environment.openPort);
    };
    usb.configure = [environment](QWidget* parent) { return configureSerial(parent, environment); };
    options.push_back(std::move(usb));

    AnalyzerTransportOption demo;
    // Has no configure function, as there is nothing to ask; connectSelected() then falls back to
    // create().
    demo.label = QStringLiteral("Demo");
    demo.isDemo = true;
    demo.create = []() -> std::shared_ptr<analyzer::AnalyzerTransport> {
        return std::make_shared<analyzer::DemoAnalyzerTransport>();
    };
    options.push_back(std::move(demo));
    if (bridgeOption)
        options.push_back(*bridgeOption);
    return options;
}

} // namespace kb::ui
