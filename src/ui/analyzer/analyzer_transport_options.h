// The sources the analyzer page offers: the USB serial port and the built-in
// demo. Each option builds its transport at once or after asking the user.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analyzer/transport/analyzer_transport.h"
#include "analyzer/transport/serial_port.h"
#include "analyzer/transport/serial_port_list.h"

class QWidget;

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

/// "USB" then "Demo". The bridge option is taken but not offered.
[[nodiscard]] std::vector<AnalyzerTransportOption>
defaultAnalyzerTransportOptions(const std::optional<AnalyzerTransportOption>& bridgeOption,
                                AnalyzerTransportEnvironment environment = {});

/// The port last chosen in the picker during this run; empty at start and
/// never stored.
[[nodiscard]] QString rememberedSerialPort();
void setRememberedSerialPort(const QString& port);

} // namespace kb::ui
