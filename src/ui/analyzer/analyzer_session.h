// The window's one owner of the analyzer link: the transport options and the
// choice among them, the reading pipeline, and the log-on-OK machinery it
// starts and stops from the settings and the connection (the USB OK logger
// with the keep-awake lock, or for a bridge the OK handler and the state
// reporter). It keeps the bridge's recording configuration in step with the
// settings and marks the recent blend target used once an OK press saved an
// analysis that took it. The gas screens listen to it and call it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analyzer/bridge/ok_logger.h"
#include "analyzer/bridge/ok_record_processor.h"
#include "analyzer/transport/analyzer_controller.h"
#include "platform/clock/flow_clock.h"
#include "ui/analyzer/analyzer_transport_options.h"

class QWidget;

namespace kb {
class SettingsNotifier;
}
namespace kb::db {
class GasAnalysesDao;
}
namespace kb::label_printer {
class LabelPrintService;
}
namespace kb::platform {
class BleCentral;
class KeepAwake;
} // namespace kb::platform
namespace kb::analyzer {
class BleBridgeTransport;
class BridgeOkHandler;
class BridgeStateReporter;
class RecentBlendTargetSource;
class UsbOkLogger;
} // namespace kb::analyzer

namespace kb::ui {

struct AnalyzerSessionOptions {
    /// Where unexpected log-on-OK errors go (the crash reports); printer
    /// errors never reach it.
    std::function<void(std::exception_ptr)> crashSink;
    /// The Bluetooth LE central of the bridge; none: the bridge option
    /// finds nothing.
    std::shared_ptr<platform::BleCentral> central;
    /// Timers of the bridge (HELLO wait, state repeat, link retries).
    std::shared_ptr<platform::FlowClock> clock;
    AnalyzerTransportEnvironment environment;
    analyzer::AnalyzerController::Clock controllerClock;
    analyzer::AnalyzerControllerTiming controllerTiming;
    /// Replaces the options the session offers (tests add the bridge).
    std::optional<std::vector<AnalyzerTransportOption>> transportOptions;
    /// How the bridge option asks for a bridge; empty: the find dialog.
    FindBridgeFunction findBridge;
};

class AnalyzerSession : public QObject {
    Q_OBJECT
public:
    AnalyzerSession(SettingsNotifier& settings, db::GasAnalysesDao& analyses,
                    label_printer::LabelPrintService& printService, analyzer::RecentBlendTargetSource& blendTarget,
                    std::shared_ptr<platform::KeepAwake> keepAwake, AnalyzerSessionOptions options = {},
                    QObject* parent = nullptr);
    ~AnalyzerSession() override;

    [[nodiscard]] analyzer::AnalyzerController& controller() const { return *m_controller; }
    [[nodiscard]] const std::vector<AnalyzerTransportOption>& options() const { return m_options; }
    /// The "Bridge" option built from the settings (the last of the options).
    [[nodiscard]] const AnalyzerTransportOption& bridgeOption() const { return m_bridgeOption; }
    [[nodiscard]] int selectedIndex() const { return m_selected; }
    [[nodiscard]] std::optional<bool> runningDemo() const { return m_runningDemo; }
    [[nodiscard]] db::GasAnalysesDao& analyses() const { return m_analyses; }
    [[nodiscard]] label_printer::LabelPrintService& printService() const { return m_printService; }

    /// Ignored while the controller is busy or for the selected index.
    void select(int index);
    /// Asks the selected option for a transport and connects it; nothing
    /// while busy or when the user cancels.
    QCoro::Task<void> connectSelected(QWidget* parent);
    QCoro::Task<void> disconnect();

    [[nodiscard]] bool sourceIsDemo() const;
    /// The USB OK logger when one runs; else, while log-on-OK is on, the
    /// bridge OK handler (if any); else none.
    [[nodiscard]] analyzer::OkLogger* okLogger() const;
    [[nodiscard]] bool okRunning() const { return okLogger() != nullptr; }
    /// An OK logger is active, data came, and readings stopped arriving.
    [[nodiscard]] bool held() const;
    [[nodiscard]] bool keepAwakeWanted() const { return m_keepAwakeOn; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    void dispose();

Q_SIGNALS:
    void changed();

private:
    void onChanged();
    void notify();
    [[nodiscard]] bool okWanted() const;
    void syncOkLogger();
    void stopUsbOkLogger();
    void syncBridge();
    void syncBridgeOk();
    void startBridgeOk(analyzer::BleBridgeTransport* bridge);
    void stopBridgeOk();
    void watchResults(analyzer::OkLogger& logger);
    void useTargetIfSaved(const analyzer::OkLogResult& result);
    void setKeepAwake(bool on);
    void reportError(std::exception_ptr error) const;

    SettingsNotifier& m_settings;
    db::GasAnalysesDao& m_analyses;
    label_printer::LabelPrintService& m_printService;
    analyzer::RecentBlendTargetSource& m_blendTarget;
    std::shared_ptr<platform::KeepAwake> m_keepAwake;
    AnalyzerSessionOptions m_sessionOptions;
    std::unique_ptr<analyzer::AnalyzerController> m_controller;
    AnalyzerTransportOption m_bridgeOption;
    std::vector<AnalyzerTransportOption> m_options;
    std::shared_ptr<analyzer::OkRecordProcessor> m_processor;
    std::vector<QMetaObject::Connection> m_resultSubscriptions;
    int m_selected = 0;
    std::optional<bool> m_runningDemo;

    std::shared_ptr<analyzer::UsbOkLogger> m_usbLogger;
    QPointer<analyzer::AnalyzerTransport> m_usbLoggerTransport;
    bool m_keepAwakeOn = false;

    std::optional<std::pair<bool, bool>> m_lastBridgeConfig;
    QPointer<analyzer::BleBridgeTransport> m_configuredBridge;
    QMetaObject::Connection m_bridgeChanges;
    QPointer<analyzer::BleBridgeTransport> m_watchedBridge;
    QPointer<analyzer::BleBridgeTransport> m_okBridge;
    std::shared_ptr<analyzer::BridgeOkHandler> m_bridgeHandler;
    QMetaObject::Connection m_bridgeMessages;
    std::unique_ptr<analyzer::BridgeStateReporter> m_reporter;
    bool m_disposed = false;
};

} // namespace kb::ui
