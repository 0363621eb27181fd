/*
 * Scans for Bluetooth LE label printers and reports the growing list through signals. scan() ends
 * a run still in progress and launches start(), a coroutine that waits for the adapter, subscribes
 * to the central and then starts its scan. The time limit, a failure or stop() closes the run
 * through end(), which drops the timer and subscriptions and emits finished. Each scan has its own
 * Run, shared with the coroutine, so code that resumes late can tell that its scan is over.
 */
#include "label_printer/phomemo_ble_scanner.h"

#include "label_printer/phomemo_protocol.h"
#include "util/debug_log.h"

namespace kb::label_printer {

struct PhomemoBleScanner::Run {
    // Not cleared once set; the coroutine keeps its Run alive past end() and tests this after
    // waiting.
    bool ended = false;
    QMap<QString, FoundLabelPrinter> found;
    std::unique_ptr<QObject> context = std::make_unique<QObject>(); ///< owns the timer and subscriptions
};

bool looksLikeLabelPrinter(const platform::BleDevice& device)
{
    if (device.info.serviceUuids().contains(phomemo::serviceUuid()))
        return true;
    static const char* const kNamePrefixes[] = {"phomemo", "m02", "m110", "m120", "m200", "m220", "m221", "t02", "q30", "d30"};
    // The prefixes are lower case, so " M110-7" has to become "m110-7" before it can match "m110".
    const QString name = device.name.trimmed().toLower();
    for (const char* prefix : kNamePrefixes)
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

PhomemoBleScanner::PhomemoBleScanner(platform::BleCentral& central, PhomemoScannerOptions options, QObject* parent)
    : LabelPrinterScanner(parent)
    , m_central(&central)
    , m_options(options)
{
}

PhomemoBleScanner::~PhomemoBleScanner()
{
    if (m_run)
        m_run->ended = true;
}

void PhomemoBleScanner::scan()
{
    if (m_run)
        end(m_run);
    auto run = std::make_shared<Run>();
    m_run = run;
    start(run);
}

QCoro::Task<> PhomemoBleScanner::start(std::shared_ptr<Run> run)
{
    if (run->ended || !m_central)
        co_return;
    // The scanner may be destroyed while the coroutine is suspended, so `self` is tested before
    // m_central, which is read through `this`.
    QPointer<PhomemoBleScanner> self(this);
    auto waiting = waitForBluetoothOn(*m_central, m_options.adapterLimit);
    const bool on = co_await std::move(waiting);
    if (!self || run->ended || !m_central)
        co_return;
    if (!on) {
        fail(run, platform::bleAdapterProblemText(m_central->adapterState())
                      .value_or(QString::fromLatin1(messages::bluetoothOff)));
        co_return;
    }
    QObject* context = run->context.get();
    // A strong pointer in the handlers would form a cycle, because the Run owns the context that
    // their connections live with.
    std::weak_ptr<Run> weak = run;
    connect(m_central.data(), &platform::BleCentral::scanResults, context,
            [this, weak](const QList<platform::BleDevice>& batch) {
                const auto r = weak.lock();
                if (!r || r->ended)
                    return;
                bool added = false;
                for (const platform::BleDevice& device : batch) {
                    if (!looksLikeLabelPrinter(device))
                        continue;
                    QString name = device.name.trimmed();
                    if (name.isEmpty() && m_central)
                        name = m_central->knownName(device.remoteId);
                    if (name.isEmpty())
                        name = QStringLiteral("Label printer");
                    // A repeated sighting replaces the entry, and values() lists the printers by
                    // remote id, not in order of discovery.
                    r->found.insert(device.remoteId, FoundLabelPrinter{device.remoteId, name});
                    added = true;
                }
                if (added)
                    Q_EMIT found(r->found.values());
            });
    connect(m_central.data(), &platform::BleCentral::scanFailed, context, [this, weak](const QString& error) {
        const auto r = weak.lock();
        if (!r || r->ended)
            return;
        util::debugLog("Phomemo BLE: scan failed: " + error.toStdString() + "\n");
        fail(r, QString::fromLatin1(messages::scanFailed));
    });
    QTimer::singleShot(m_options.scanLimit, context, [this, weak] {
        if (const auto r = weak.lock())
            end(r);
    });
    // The handlers are connected by now, so a signal emitted during startScan is not missed.
    try {
        m_central->startScan(m_options.scanLimit, std::nullopt);
    } catch (const std::exception& e) {
        util::debugLog(std::string("Phomemo BLE: startScan failed: ") + e.what() + "\n");
        fail(run, QString::fromLatin1(messages::scanFailed));
    }
}

void PhomemoBleScanner::fail(const std::shared_ptr<Run>& run, const QString& message)
{
    if (run->ended)
        return;
    // If a listener calls stop() here, end() below finds the run ended, and finished still goes
    // out once.
    Q_EMIT failed(message);
    end(run);
}

void PhomemoBleScanner::end(const std::shared_ptr<Run>& run)
{
    if (run->ended)
        return;
    run->ended = true;
    run->context.reset();
    // Cleared before finished is emitted, so its listeners already see isRunning() as false.
    if (m_run == run)
        m_run.reset();
    Q_EMIT finished();
}

void PhomemoBleScanner::stop()
{
    if (m_run)
        end(m_run);
    if (!m_central)
        return;
    try {
        m_central->stopScan();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Phomemo BLE: stopScan failed: ") + e.what() + "\n");
    }
}

} // namespace kb::label_printer
