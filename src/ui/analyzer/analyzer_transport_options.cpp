#include "ui/analyzer/analyzer_transport_options.h"

#include "analyzer/transport/demo_analyzer_transport.h"
#include "analyzer/transport/desktop_serial_transport.h"
#include "ui/analyzer/serial_port_picker_dialog.h"

namespace kb::ui {

namespace {

QString& rememberedPortValue()
{
    static QString port;
    return port;
}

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
    if (!chosen)
        co_return std::shared_ptr<analyzer::AnalyzerTransport>();
    setRememberedSerialPort(*chosen);
    std::shared_ptr<analyzer::AnalyzerTransport> transport =
        std::make_shared<analyzer::DesktopSerialTransport>(*chosen, environment.openPort);
    co_return transport;
}

} // namespace

QString rememberedSerialPort() { return rememberedPortValue(); }

void setRememberedSerialPort(const QString& port) { rememberedPortValue() = port; }

std::vector<AnalyzerTransportOption>
defaultAnalyzerTransportOptions(const std::optional<AnalyzerTransportOption>& /*bridgeOption*/,
                                AnalyzerTransportEnvironment environment)
{
    std::vector<AnalyzerTransportOption> options;

    AnalyzerTransportOption usb;
    usb.label = QStringLiteral("USB");
    usb.isDemo = false;
    usb.create = [environment]() -> std::shared_ptr<analyzer::AnalyzerTransport> {
        QString port = rememberedSerialPort();
        if (port.isEmpty()) {
            QStringList ports;
            try {
                ports = environment.listPorts ? environment.listPorts() : QStringList();
            } catch (const std::exception&) {
                ports.clear();
            }
            port = analyzer::preselectSerialPort(ports, std::nullopt).value_or(QString());
        }
        return std::make_shared<analyzer::DesktopSerialTransport>(port, environment.openPort);
    };
    usb.configure = [environment](QWidget* parent) { return configureSerial(parent, environment); };
    options.push_back(std::move(usb));

    AnalyzerTransportOption demo;
    demo.label = QStringLiteral("Demo");
    demo.isDemo = true;
    demo.create = []() -> std::shared_ptr<analyzer::AnalyzerTransport> {
        return std::make_shared<analyzer::DemoAnalyzerTransport>();
    };
    options.push_back(std::move(demo));
    return options;
}

} // namespace kb::ui
