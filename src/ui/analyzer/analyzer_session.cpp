/*
 * Runs the analyzer link for the gas screens and keeps the log-on-OK machinery in step with it.
 * Changes of the controller and of the settings both arrive in onChanged(), which compares the
 * wanted state with what is running, starts or stops loggers, and then emits changed(). A USB
 * source gets its own OK logger and the keep-awake lock, while a bridge gets an OK handler and a
 * state reporter. Loggers share one record processor and are stopped by detached coroutines that
 * may finish later, so that processor is shared rather than owned by the session alone. After
 * dispose() nothing is started again.
 */
#include "ui/analyzer/analyzer_session.h"

#include <QPointer>

#include <algorithm>

#include "analyzer/bridge/ble_bridge_transport.h"
#include "analyzer/bridge/bridge_ok_handler.h"
#include "analyzer/bridge/bridge_state_reporter.h"
#include "analyzer/bridge/usb_ok_logger.h"
#include "analyzer/transport/recent_blend_target_source.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "label_printer/label_print_service.h"
#include "platform/keep_awake/keep_awake.h"
#include "platform/settings/settings_notifier.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

using analyzer::AnalyzerConnectionStatus;

/// Lets a logger finish the press it is handling, then lets it go. The
/// processor is held for as long as the logger may still use it.
template <typename Logger>
QCoro::Task<void> disposeDetached(std::shared_ptr<Logger> logger, std::shared_ptr<analyzer::OkRecordProcessor> processor)
{
    try {
        auto disposing = logger->dispose();
        co_await std::move(disposing);
    } catch (...) {
        util::logFailure("Log on OK: stopping the logger", std::current_exception());
    }
    (void)processor;
}

// Holds the lock object by shared pointer, because the caller drops the task and the switch may
// finish after the session has gone. A failure ends in a debug line and the link carries on.
QCoro::Task<void> switchKeepAwake(std::shared_ptr<platform::KeepAwake> keepAwake, bool on)
{
    std::exception_ptr failure;
    try {
        auto switching = on ? keepAwake->enable() : keepAwake->disable();
        co_await std::move(switching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        util::debugLog(std::string("Wakelock ") + (on ? "enable" : "disable") +
                       " failed (non-fatal): " + util::errorText(failure) + "\n");
}

QCoro::Task<void> printLabel(label_printer::LabelPrintService* service, model::GasAnalysis analysis, int copies)
{
    auto printing = service->printAnalysis(std::move(analysis), copies);
    (void)co_await std::move(printing);
}

QCoro::Task<void> connectDetached(analyzer::AnalyzerController* controller,
                                  std::shared_ptr<analyzer::AnalyzerTransport> transport)
{
    try {
        auto connecting = controller->connect(std::move(transport));
        co_await std::move(connecting);
    } catch (...) {
        util::logFailure("Analyzer connect", std::current_exception());
    }
}

/// Every swallowed log-on-OK failure is written as a debug line; all but a
/// printer's (which reaches the user as feedback) go to the crash reports.
void reportOkError(const std::function<void(std::exception_ptr)>& sink, std::exception_ptr error) noexcept
{
    // The function is noexcept and is called from error paths, so the outer catch also swallows
    // whatever the logging or the sink itself throws.
    try {
        util::logFailure("Log on OK", error);
        // Rethrowing is how the type behind an exception_ptr is found out. A printer exception
        // returns here, and the empty catch lets any other type go on to the sink.
        try {
            std::rethrow_exception(error);
        } catch (const label_printer::LabelPrinterException&) {
            return;
        } catch (...) {
        }
        if (sink)
            sink(error);
    } catch (...) {
    }
}

QCoro::Task<void> sendToBridge(QPointer<analyzer::BleBridgeTransport> target, std::string line)
{
    // The bridge may have been destroyed since the send function was built; the line is then
    // dropped without an error.
    if (!target)
        co_return;
    auto sending = target->send(std::move(line));
    co_await std::move(sending);
}

} // namespace

AnalyzerSession::AnalyzerSession(SettingsNotifier& settings, db::GasAnalysesDao& analyses,
                                 label_printer::LabelPrintService& printService,
                                 analyzer::RecentBlendTargetSource& blendTarget,
                                 std::shared_ptr<platform::KeepAwake> keepAwake, AnalyzerSessionOptions options,
                                 QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_analyses(analyses)
    , m_printService(printService)
    , m_blendTarget(blendTarget)
    , m_keepAwake(std::move(keepAwake))
    , m_sessionOptions(std::move(options))
{
    // Must come before the bridge option is built, which takes this clock, as does the state
    // reporter later.
    if (!m_sessionOptions.clock)
        m_sessionOptions.clock = platform::FlowClock::system();
    m_controller = std::make_unique<analyzer::AnalyzerController>(m_sessionOptions.controllerClock,
                                                                 m_sessionOptions.controllerTiming);
    m_bridgeOption = bridgeTransportOption(m_settings, m_sessionOptions.central, m_sessionOptions.clock,
                                           m_sessionOptions.findBridge);
    // Replacement options are taken as they are, so the bridge option is among them only if the
    // caller put it there. It is built either way for bridgeOption().
    m_options = m_sessionOptions.transportOptions
                    ? *m_sessionOptions.transportOptions
                    : defaultAnalyzerTransportOptions(m_bridgeOption, m_sessionOptions.environment);

    // The callbacks below capture these pointers and a copy of the sink instead of the session,
    // since a detached logger can keep the processor alive longer than the session. The DAO and
    // the print service must therefore outlive any press still being handled.
    db::GasAnalysesDao* dao = &m_analyses;
    label_printer::LabelPrintService* service = &m_printService;
    auto sink = m_sessionOptions.crashSink;
    m_processor = std::make_shared<analyzer::OkRecordProcessor>(
        [dao](const std::string& id, const model::NewGasAnalysis& analysis) { return dao->addFromBridge(id, analysis); },
        [dao](const std::string& id) { dao->setNeedsSignoff(id, false); },
        [service](model::GasAnalysis analysis, int copies) { return printLabel(service, std::move(analysis), copies); },
        [sink](std::exception_ptr error) { reportOkError(sink, error); });

    QObject::connect(m_controller.get(), &analyzer::AnalyzerController::changed, this, &AnalyzerSession::onChanged);
    QObject::connect(&m_settings, &SettingsNotifier::changed, this, &AnalyzerSession::onChanged);
}

AnalyzerSession::~AnalyzerSession() { dispose(); }

void AnalyzerSession::reportError(std::exception_ptr error) const
{
    reportOkError(m_sessionOptions.crashSink, error);
}

void AnalyzerSession::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void AnalyzerSession::select(int index)
{
    // Refusing a change while busy keeps the selection on the source that is running. Together
    // with the range check below, it means an accepted index can be used with m_options.at().
    if (m_disposed || m_controller->isBusy() || index == m_selected)
        return;
    if (index < 0 || index >= static_cast<int>(m_options.size()))
        return;
    m_selected = index;
    notify();
}

QCoro::Task<void> AnalyzerSession::connectSelected(QWidget* parent)
{
    if (m_disposed || m_controller->isBusy() || m_options.empty())
        co_return;
    // Copied, because the dialog behind configure() can stay open while the session and its option
    // list go away.
    const AnalyzerTransportOption option = m_options.at(static_cast<std::size_t>(m_selected));
    QPointer<AnalyzerSession> self(this);
    std::shared_ptr<analyzer::AnalyzerTransport> transport;
    try {
        // configure() may ask the user and is preferred; create() serves options that have nothing
        // to ask. If either throws, the session is left as it was.
        if (option.configure) {
            auto asking = option.configure(parent);
            transport = co_await std::move(asking);
        } else if (option.create) {
            transport = option.create();
        }
    } catch (...) {
        util::logFailure("Analyzer source", std::current_exception());
        co_return;
    }
    if (!transport)
        co_return;
    // The wait above may have outlived the session, so the pointer is tested before any member is
    // read. The controller has not taken the new transport yet, so it has to be disposed of here.
    if (!self || m_disposed) {
        auto disposing = transport->dispose();
        co_await std::move(disposing);
        co_return;
    }
    // Set before connecting, because the controller's notifications on the way up lead to
    // okWanted() and sourceIsDemo(), which read it.
    m_runningDemo = option.isDemo;
    notify();
    auto connecting = connectDetached(m_controller.get(), std::move(transport));
    co_await std::move(connecting);
}

QCoro::Task<void> AnalyzerSession::disconnect()
{
    if (m_disposed)
        co_return;
    try {
        auto stopping = m_controller->disconnect();
        co_await std::move(stopping);
    } catch (...) {
        util::logFailure("Analyzer disconnect", std::current_exception());
    }
}

bool AnalyzerSession::sourceIsDemo() const
{
    // While busy, the flag of the running connection counts. m_runningDemo is not cleared on
    // disconnect, so without the busy test an ended demo would still decide after another source
    // was selected.
    if (m_controller->isBusy() && m_runningDemo)
        return *m_runningDemo;
    if (m_selected < 0 || m_selected >= static_cast<int>(m_options.size()))
        return false;
    return m_options.at(static_cast<std::size_t>(m_selected)).isDemo;
}

analyzer::OkLogger* AnalyzerSession::okLogger() const
{
    if (m_usbLogger)
        return m_usbLogger.get();
    // The bridge handler exists for any busy bridge, whatever the setting says, so the setting has
    // to be tested here. The USB logger needs no such test, as syncOkLogger() stops it when the
    // setting goes off.
    if (m_settings.analyzerLogOnOk())
        return m_bridgeHandler.get();
    return nullptr;
}

bool AnalyzerSession::held() const
{
    if (!okLogger() || !m_controller->hasData())
        return false;
    return m_controller->noData();
}

void AnalyzerSession::onChanged()
{
    if (m_disposed)
        return;
    // Listeners are notified only after the three sync steps, so okLogger() and keepAwakeWanted()
    // already give the new state when a widget asks.
    util::runLogged("Analyzer session update", [this] {
        syncOkLogger();
        syncBridge();
        syncBridgeOk();
    });
    notify();
}

bool AnalyzerSession::okWanted() const
{
    // m_runningDemo is optional, and comparing with false also rejects the unset value: before a
    // first connection the result is false, not true. Bridges are excluded because startBridgeOk()
    // gives them their own handler.
    return m_settings.analyzerLogOnOk() && m_runningDemo == false &&
           m_controller->status() == AnalyzerConnectionStatus::connected &&
           dynamic_cast<analyzer::BleBridgeTransport*>(m_controller->transport()) == nullptr;
}

void AnalyzerSession::syncOkLogger()
{
    analyzer::AnalyzerTransport* transport = m_controller->transport();
    if (!okWanted() || !transport) {
        stopUsbOkLogger();
        return;
    }
    // A reconnect can bring a new transport without a change here in between. The logger is
    // attached to the old one, so it is replaced; a destroyed transport reads as null and also
    // differs.
    if (m_usbLogger && m_usbLoggerTransport != transport)
        stopUsbOkLogger();
    if (m_usbLogger)
        return;
    auto processor = m_processor;
    auto logger = std::make_shared<analyzer::UsbOkLogger>(
        *processor, [this](std::exception_ptr error) { reportError(error); });
    // Subscribed before attaching, so that a result of the very first press is not missed.
    watchResults(*logger);
    logger->attach(*transport);
    m_usbLogger = std::move(logger);
    m_usbLoggerTransport = transport;
    setKeepAwake(true);
}

void AnalyzerSession::stopUsbOkLogger()
{
    if (!m_usbLogger)
        return;
    // The members are cleared before the disposal starts, so okLogger() no longer offers this
    // logger. Its result subscription stays, which lets a press that finishes during the disposal
    // still mark the blend target used.
    std::shared_ptr<analyzer::UsbOkLogger> logger = std::move(m_usbLogger);
    m_usbLogger.reset();
    m_usbLoggerTransport = nullptr;
    (void)disposeDetached(std::move(logger), m_processor);
    setKeepAwake(false);
}

void AnalyzerSession::setKeepAwake(bool on)
{
    // Records what is wanted, even without a lock object or when the platform refuses the switch.
    m_keepAwakeOn = on;
    if (m_keepAwake)
        (void)switchKeepAwake(m_keepAwake, on);
}

void AnalyzerSession::watchResults(analyzer::OkLogger& logger)
{
    m_resultSubscriptions.push_back(QObject::connect(&logger, &analyzer::OkLogger::results, this,
                                                     [this](const analyzer::OkLogResult& result) {
                                                         util::runLogged("Log on OK: blend target", [&] {
                                                             useTargetIfSaved(result);
                                                         });
                                                     }));
    // A logger that goes away takes its subscription with it.
    std::erase_if(m_resultSubscriptions, [](const QMetaObject::Connection& c) { return !c; });
}

void AnalyzerSession::useTargetIfSaved(const analyzer::OkLogResult& result)
{
    // Checking for an unused target first avoids reading the whole list of analyses after each
    // press when there is nothing to mark.
    if (m_disposed || !result.complete || !result.analysisId || !m_blendTarget.unusedRecentTarget())
        return;
    std::optional<model::DesiredMix> wanted;
    bool found = false;
    try {
        for (const model::GasAnalysis& analysis : m_analyses.list()) {
            if (analysis.id == *result.analysisId) {
                wanted = analysis.desiredMix();
                found = true;
                break;
            }
        }
    } catch (...) {
        util::debugLog("Log on OK: reading the saved entry back failed: " +
                       util::errorText(std::current_exception()) + "\n");
        return;
    }
    if (!found || m_disposed)
        return;
    // Asked again after the database read, so that the comparison uses the current target. Testing
    // target first matters because two empty optionals compare equal: an analysis without a
    // desired mix would otherwise match a missing target.
    const std::optional<model::DesiredMix> target = m_blendTarget.unusedRecentTarget();
    if (target && wanted == target) {
        m_blendTarget.markRecentTargetUsed();
        notify();
    }
}

void AnalyzerSession::syncBridge()
{
    auto* bridge = dynamic_cast<analyzer::BleBridgeTransport*>(m_controller->transport());
    // The subscription follows the transport: the old bridge is disconnected before the new one is
    // watched, so its changes no longer reach the listeners.
    if (bridge != m_watchedBridge.data()) {
        QObject::disconnect(m_bridgeChanges);
        m_watchedBridge = bridge;
        if (bridge)
            m_bridgeChanges =
                QObject::connect(bridge, &analyzer::BleBridgeTransport::bridgeChanges, this, [this] { notify(); });
    }
    if (!bridge || m_controller->status() != AnalyzerConnectionStatus::connected) {
        // Forgetting the pair when the connection drops makes the next connection count as newly
        // configured, even on the same bridge object.
        m_lastBridgeConfig.reset();
        m_configuredBridge = nullptr;
        return;
    }
    const std::pair<bool, bool> current{m_settings.analyzerLogOnOk(), m_settings.analyzerBridgeVbus()};
    if (m_configuredBridge.data() == bridge) {
        // onChanged() also runs for unrelated changes, so a configuration goes out only when the
        // pair differs. With {true, false} recorded, switching the second setting on gives {true,
        // true} and one send; the next notification finds equal pairs and sends nothing.
        if (m_lastBridgeConfig != current) {
            m_lastBridgeConfig = current;
            (void)bridge->sendConfig();
        }
        return;
    }
    // The opening lines carried this pair already.
    m_configuredBridge = bridge;
    m_lastBridgeConfig = current;
}

void AnalyzerSession::syncBridgeOk()
{
    auto* transport = dynamic_cast<analyzer::BleBridgeTransport*>(m_controller->transport());
    // Busy is enough here, so the handler is in place before the connection is up; the reporter
    // below waits for connected.
    analyzer::BleBridgeTransport* bridge = transport && m_controller->isBusy() ? transport : nullptr;
    // The second condition covers a bridge that was destroyed: m_okBridge has then turned null and
    // equals the null bridge, yet the old handler still has to be stopped.
    if (bridge != m_okBridge.data() || (!bridge && m_bridgeHandler)) {
        stopBridgeOk();
        if (bridge)
            startBridgeOk(bridge);
    }
    if (!m_reporter)
        return;
    if (m_controller->status() == AnalyzerConnectionStatus::connected) {
        m_reporter->start();
        m_reporter->update(m_controller->latestReading(), m_controller->stability());
    } else {
        m_reporter->stop();
    }
}

void AnalyzerSession::startBridgeOk(analyzer::BleBridgeTransport* bridge)
{
    m_okBridge = bridge;
    QPointer<analyzer::BleBridgeTransport> target(bridge);
    analyzer::BridgeSendFunction send = [target](std::string line) { return sendToBridge(target, std::move(line)); };
    m_reporter = std::make_unique<analyzer::BridgeStateReporter>(send, m_sessionOptions.clock);
    QPointer<analyzer::AnalyzerController> controller(m_controller.get());
    // True only while the controller still runs this very bridge and is connected, so a handler
    // left over from an earlier bridge does not take a newer connection for its own.
    auto live = [controller, target] {
        return controller && target && controller->transport() == target.data() &&
               controller->status() == AnalyzerConnectionStatus::connected;
    };
    m_bridgeHandler = std::make_shared<analyzer::BridgeOkHandler>(
        *m_processor, send, live, [this](std::exception_ptr error) { reportError(error); });
    watchResults(*m_bridgeHandler);
    // The bridge may have greeted before this handler existed, so the last HELLO is replayed, and
    // that before new messages are connected.
    if (bridge->lastHello())
        m_bridgeHandler->onMessage(*bridge->lastHello());
    analyzer::BridgeOkHandler* handler = m_bridgeHandler.get();
    // The handler is the context object of the connection, so the raw pointer in the lambda is not
    // used once the handler is destroyed.
    m_bridgeMessages = QObject::connect(bridge, &analyzer::BleBridgeTransport::messages, handler,
                                        [handler](const analyzer::BridgeMessage& message) {
                                            util::runLogged("Bridge: OK record", [&] { handler->onMessage(message); });
                                        });
}

void AnalyzerSession::stopBridgeOk()
{
    m_okBridge = nullptr;
    if (m_reporter) {
        m_reporter->stop();
        m_reporter.reset();
    }
    // Cut before the disposal starts, so no further messages reach the handler while it finishes
    // the record in hand.
    QObject::disconnect(m_bridgeMessages);
    if (m_bridgeHandler) {
        std::shared_ptr<analyzer::BridgeOkHandler> handler = std::move(m_bridgeHandler);
        m_bridgeHandler.reset();
        (void)disposeDetached(std::move(handler), m_processor);
    }
}

void AnalyzerSession::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that a nested call returns at once and notify() stays silent during the
    // teardown.
    m_disposed = true;
    // Signals are cut before anything is stopped; otherwise the controller's own shutdown could
    // lead back into onChanged().
    QObject::disconnect(m_controller.get(), nullptr, this, nullptr);
    QObject::disconnect(&m_settings, nullptr, this, nullptr);
    QObject::disconnect(m_bridgeChanges);
    for (const QMetaObject::Connection& c : m_resultSubscriptions)
        QObject::disconnect(c);
    m_resultSubscriptions.clear();
    stopUsbOkLogger();
    stopBridgeOk();
    // Comes last, after the loggers and the reporter, which work on the controller's transport,
    // have been told to stop.
    m_controller->dispose();
}

} // namespace kb::ui
