// The sources the analyzer page offers: the USB serial port, the built-in
// demo and the Bluetooth bridge. Each option builds its transport at once or
// after asking the user.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analyzer/bridge/bridge_scan.h"
#include "analyzer/transport/analyzer_transport.h"
#include "analyzer/transport/serial_port.h"
#include "analyzer/transport/serial_port_list.h"

class QWidget;

namespace kb {
class SettingsNotifier;
}
namespace kb::platform {
class BleCentral;
class FlowClock;
} // namespace kb::platform

namespace kb::ui {

struct AnalyzerTransportOption {
    QString label;
    bool isDemo = false;
    /// Builds the transport without asking the user.
    std::function<std::shared_ptr<analyzer::AnalyzerTransport>()> create;
    /// Asks the user first; a null transport means the user cancelled. Empty
    /// when the option needs no question.
    std::function<QCoro::Task<std::shared_ptr<analyzer::AnalyzerTransport>>(QWidget* parent)> configure;
};

/// What the options reach outside: the port list, the port picker and the
/// opener of the serial transport. Tests swap them.
struct AnalyzerTransportEnvironment {
    analyzer::SerialPortLister listPorts = [] { return analyzer::listDesktopSerialPorts(); };
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, std::optional<QString> initial,
                                                      analyzer::SerialPortLister lister)>
        pickPort; // empty: the serial port picker dialog
    analyzer::SerialPortOpener openPort = analyzer::openDesktopSerialPort;
};

/// "USB", "Demo", then the bridge option when one is given.
[[nodiscard]] std::vector<AnalyzerTransportOption>
defaultAnalyzerTransportOptions(const std::optional<AnalyzerTransportOption>& bridgeOption,
                                AnalyzerTransportEnvironment environment = {});

/// Asks the user for a bridge; none when the user cancelled.
using FindBridgeFunction =
    std::function<QCoro::Task<std::optional<analyzer::FoundBridge>>(QWidget* parent, platform::BleCentral& central)>;

/// "Bridge": without asking, a bridge transport for the stored bridge id
/// (empty when none is stored) whose CFG line reads log-on-OK and the
/// bridge's USB power from the settings. Its configure step does the same
/// when a bridge is stored, else asks with `findBridge` (the find dialog
/// when empty), stores the chosen bridge and builds its transport, or gives
/// none. `settings` must outlive the option.
[[nodiscard]] AnalyzerTransportOption bridgeTransportOption(SettingsNotifier& settings,
                                                            std::shared_ptr<platform::BleCentral> central,
                                                            std::shared_ptr<platform::FlowClock> clock = {},
                                                            FindBridgeFunction findBridge = {});

/// The port last chosen in the picker during this run; empty at start and
/// never stored.
[[nodiscard]] QString rememberedSerialPort();
void setRememberedSerialPort(const QString& port);

} // namespace kb::ui
