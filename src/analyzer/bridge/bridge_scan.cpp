/*
 * Runs a bridge scan as an object that ends exactly once, whatever ends it. start waits for the
 * adapter in a coroutine, then run subscribes to the central and starts the timed scan. Failure,
 * the time limit and cancel all lead to end, which cuts the subscriptions and emits finished. The
 * module remembers the current run only weakly, so the caller must hold the shared pointer for the
 * run to live.
 */
#include "analyzer/bridge/bridge_scan.h"

#include <QTimer>

#include <QCoro/QCoroTask>

#include "analyzer/bridge/bridge_link.h"
#include "analyzer/bridge/central_bridge_link.h"
#include "util/debug_log.h"

namespace kb::analyzer {

namespace {

std::weak_ptr<BridgeScanRun>& currentRun()
{
    static std::weak_ptr<BridgeScanRun> run;
    return run;
}

QCoro::Task<bool> adapterOn(QPointer<platform::BleCentral> central, std::chrono::milliseconds limit)
{
    if (!central)
        co_return false;
    try {
        auto waiting = central->waitUntilOn(limit);
        co_await std::move(waiting);
        co_return true;
    } catch (const std::exception& e) {
        // A plain time-out is recognised by its text and stays out of the log; the caller gets
        // false either way.
        if (std::string_view(e.what()).find("did not turn on") == std::string_view::npos)
            util::debugLog(std::string("Bridge BLE: adapter state failed: ") + e.what() + "\n");
        co_return false;
    }
}

QCoro::Task<void> runScan(QPointer<BridgeScanRun> run, std::function<void(bool)> afterAdapter,
                          QPointer<platform::BleCentral> central, std::chrono::milliseconds limit)
{
    auto waiting = adapterOn(central, limit);
    const bool on = co_await std::move(waiting);
    // The run may have been destroyed during the wait; the callback is then not called.
    if (run)
        afterAdapter(on);
}

} // namespace

BridgeScanRun::BridgeScanRun(platform::BleCentral& central, BridgeScanOptions options)
    : m_central(&central)
    , m_options(options)
{
}

BridgeScanRun::~BridgeScanRun() { m_ended = true; }

void BridgeScanRun::start()
{
    if (m_started || m_ended)
        return;
    m_started = true;
    // Serves as receiver for the central's signals and the timer, so destroying this one object in
    // end stops them all.
    m_context = std::make_unique<QObject>();
    QPointer<BridgeScanRun> self(this);
    (void)runScan(
        self,
        [self](bool on) {
            // cancel may have ended the run while the adapter was awaited.
            if (!self || self->m_ended)
                return;
            if (!on) {
                self->fail(QString::fromLatin1(bridge_messages::bluetoothOff));
                return;
            }
            self->run();
        },
        m_central, m_options.adapterLimit);
}

void BridgeScanRun::run()
{
    if (!m_central) {
        fail(QString::fromLatin1(bridge_messages::scanFailed));
        return;
    }
    QObject* context = m_context.get();
    QObject::connect(m_central.data(), &platform::BleCentral::scanResults, context,
                     [this](const QList<platform::BleDevice>& batch) {
                         if (m_ended)
                             return;
                         for (const platform::BleDevice& device : batch) {
                             // The name falls back from the advertised one to the one the central
                             // knows, then to a generic label.
                             QString name = device.name.trimmed();
                             if (name.isEmpty() && m_central)
                                 name = m_central->knownName(device.remoteId).trimmed();
                             if (name.isEmpty())
                                 name = QStringLiteral("Analyzer bridge");
                             // Keyed by device id, so a bridge seen again replaces its entry,
                             // perhaps with a better name, and is not listed twice.
                             m_found.insert(device.remoteId, FoundBridge{device.remoteId, name});
                         }
                         Q_EMIT found(m_found.values());
                     });
    QObject::connect(m_central.data(), &platform::BleCentral::scanFailed, context, [this](const QString& error) {
        if (m_ended)
            return;
        util::debugLog("Bridge BLE: scan failed: " + error.toStdString() + "\n");
        fail(QString::fromLatin1(bridge_messages::scanFailed));
    });
    QTimer::singleShot(m_options.scanLimit, context, [this] { end(); });
    try {
        m_central->startScan(m_options.scanLimit, bridgeServiceUuid());
    } catch (const std::exception& e) {
        util::debugLog(std::string("Bridge BLE: startScan failed: ") + e.what() + "\n");
        fail(QString::fromLatin1(bridge_messages::scanFailed));
    }
}

void BridgeScanRun::fail(const QString& message)
{
    if (m_ended)
        return;
    // Sent before end, so listeners get the reason first and finished last.
    Q_EMIT failed(message);
    end();
}

void BridgeScanRun::end()
{
    if (m_ended)
        return;
    // Set before finished is emitted, so a listener that calls cancel in response does not cause a
    // second finished.
    m_ended = true;
    m_context.reset();
    Q_EMIT finished();
}

std::shared_ptr<BridgeScanRun> scanForBridges(platform::BleCentral& central, BridgeScanOptions options)
{
    // The previous run's listener gets its finished here, before the new run is registered.
    if (const auto previous = currentRun().lock())
        previous->cancel();
    auto run = std::make_shared<BridgeScanRun>(central, options);
    currentRun() = run;
    return run;
}

void stopBridgeScan(platform::BleCentral& central)
{
    // Cancelled before the central stops, so nothing the central reports while stopping reaches
    // the run's listeners.
    if (const auto run = currentRun().lock())
        run->cancel();
    currentRun().reset();
    try {
        central.stopScan();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Bridge BLE: stopScan failed: ") + e.what() + "\n");
    }
}

} // namespace kb::analyzer
