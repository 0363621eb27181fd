/*
 * Drives one Bluetooth LE label printer through connect, printLabel and disconnect. connect finds
 * the printer's service and subscribes to its notifications; printLabel then sends the job in
 * pieces and, after each copy, waits until onNotified has counted another finished status reply. A
 * lost link, a failed write or a missing reply ends the job through stoppedAnswering. Since the
 * printer object or the central can be destroyed while a coroutine is suspended, QPointers are
 * tested after a wait before members are used again.
 */
#include "label_printer/phomemo_ble_printer.h"

#include <QCoro/QCoroTimer>

#include "label_printer/bounded_step.h"
#include "label_printer/phomemo_protocol.h"
#include "shearwater/ble/signal_wait.h"
#include "util/debug_log.h"

namespace kb::label_printer {

namespace {

void logFailure(const char* step, const std::exception& e)
{
    util::debugLog(std::string("Phomemo BLE: ") + step + " failed: " + e.what() + "\n");
}

} // namespace

PhomemoBlePrinter::PhomemoBlePrinter(platform::BleCentral& central, QString remoteId, PhomemoPrinterOptions options,
                                     QObject* parent)
    : LabelPrinter(parent)
    , m_central(&central)
    , m_remoteId(std::move(remoteId))
    , m_options(options)
{
}

PhomemoBlePrinter::~PhomemoBlePrinter()
{
    QObject::disconnect(m_notifySubscription);
    QObject::disconnect(m_dropSubscription);
}

// Called after each wait in connect. If attempt 1 is suspended and disconnect raises the counter
// to 2, the attempt resumes with 1, differs and fails here.
void PhomemoBlePrinter::ensureCurrent(int generation) const
{
    if (generation != m_connectGeneration)
        throw LabelPrinterException(messages::notFound);
}

QCoro::Task<void> PhomemoBlePrinter::connect()
{
    const int generation = ++m_connectGeneration;
    // Unlike m_connectGeneration, this one is not raised by disconnect. It names the newest
    // connect, which abandon needs to know whether the link is still its own to close.
    m_activeGeneration = generation;
    QPointer<PhomemoBlePrinter> self(this);
    if (!m_central)
        throw LabelPrinterException(messages::notFound);
    const bool on = co_await waitForBluetoothOn(*m_central, m_options.adapterLimit);
    if (!self)
        throw LabelPrinterException(messages::notFound);
    if (!on)
        throw LabelPrinterException(messages::bluetoothOff);
    ensureCurrent(generation);
    try {
        co_await m_central->connectDevice(m_remoteId);
        if (!self || !m_central)
            throw LabelPrinterException(messages::notFound);
        ensureCurrent(generation);
        const QList<platform::BleGattService> services = co_await m_central->discoverServices(m_remoteId);
        if (!self || !m_central)
            throw LabelPrinterException(messages::notFound);
        ensureCurrent(generation);

        // A service without its write or notify characteristic could take a
        // label but would never say it is done: it is refused like any other
        // device.
        const platform::BleGattService* printer = nullptr;
        for (const platform::BleGattService& service : services)
            if (service.uuid == phomemo::serviceUuid())
                printer = &service;
        if (!printer)
            throw LabelPrinterException(messages::unsupported);
        std::optional<platform::BleGattCharacteristic> write;
        std::optional<platform::BleGattCharacteristic> notify;
        for (const platform::BleGattCharacteristic& c : printer->characteristics) {
            // Either kind of write will do here. When the characteristic offers both, the
            // acknowledged one is used, as m_writeAcknowledged is taken from its write flag.
            if (c.uuid == phomemo::writeUuid() && (c.write || c.writeWithoutResponse))
                write = c;
            if (c.uuid == phomemo::notifyUuid() && c.notify)
                notify = c;
        }
        if (!write || !notify)
            throw LabelPrinterException(messages::unsupported);
        m_writeAcknowledged = write->write;

        // Connected before setNotify turns notifications on, so that a status sent right after
        // that is not missed.
        m_notifySubscription =
            QObject::connect(m_central.data(), &platform::BleCentral::characteristicNotified, this,
                             &PhomemoBlePrinter::onNotified);
        m_dropSubscription = QObject::connect(m_central.data(), &platform::BleCentral::deviceDisconnected, this,
                                              [this](const QString& id) {
                                                  // closeLink clears m_connected before it disconnects
                                                  // the device, so a link closed from this side is not
                                                  // recorded as dropped.
                                                  if (id == m_remoteId && m_connected) {
                                                      m_dropped = true;
                                                      Q_EMIT linkDropped();
                                                  }
                                              });
        co_await m_central->setNotify(m_remoteId, phomemo::serviceUuid(), phomemo::notifyUuid(), true);
        if (!self || !m_central)
            throw LabelPrinterException(messages::notFound);
        ensureCurrent(generation);
        m_dropped = false;
        // Set only after the last check, because printLabel and writeAll take this flag as proof
        // that connect went all the way through.
        m_connected = true;
    } catch (const LabelPrinterException&) {
        if (self)
            abandon(generation);
        throw;
    } catch (const platform::BleCentralError& e) {
        // The cause goes to the log only; the caller gets the one error type whose message can be
        // shown to the user.
        logFailure("connect", e);
        if (self)
            abandon(generation);
        throw LabelPrinterException(messages::notFound);
    } catch (...) {
        if (self)
            abandon(generation);
        throw;
    }
}

void PhomemoBlePrinter::abandon(int generation)
{
    QObject::disconnect(m_notifySubscription);
    QObject::disconnect(m_dropSubscription);
    // After a plain disconnect the generations still match, so a link that came up late is closed
    // again. After a newer connect they differ, and the link is left to that attempt.
    if (generation == m_activeGeneration)
        closeLink();
}

void PhomemoBlePrinter::closeLink()
{
    m_connected = false;
    if (!m_central)
        return;
    try {
        m_central->disconnectDevice(m_remoteId);
    } catch (const std::exception& e) {
        logFailure("disconnect", e);
    }
}

QCoro::Task<void> PhomemoBlePrinter::disconnect()
{
    // Makes a connect that is still suspended fail at its next ensureCurrent.
    ++m_connectGeneration;
    QObject::disconnect(m_notifySubscription);
    QObject::disconnect(m_dropSubscription);
    closeLink();
    co_return;
}

void PhomemoBlePrinter::onNotified(const QString& remoteId, const QBluetoothUuid& service,
                                   const QBluetoothUuid& characteristic, const QByteArray& value)
{
    if (remoteId != m_remoteId || service != phomemo::serviceUuid() || characteristic != phomemo::notifyUuid())
        return;
    // One notification can yield several events. Faults collect in a set, so a warning repeated
    // during a job is reported once.
    for (PhomemoEvent event : phomemo::parseStatus(value)) {
        Q_EMIT statusEvent(event);
        if (const auto fault = phomemo::faultOf(event))
            m_faults.insert(*fault);
        if (event == PhomemoEvent::statusEnd) {
            // Raised before the signal, because awaitStatusEnd looks at the count, not at the
            // signal, when it wakes.
            ++m_statusEnds;
            Q_EMIT statusEnded();
        }
    }
}

// Closes the link before throwing, so later writes are refused until a new connect. It uses
// members: where self is already null, callers throw the same message themselves.
void PhomemoBlePrinter::stoppedAnswering()
{
    closeLink();
    throw LabelPrinterException(messages::stoppedAnswering);
}

// data is a reference, so it must outlive the whole coroutine; the temporaries in printLabel do,
// since they last until their co_await is complete.
QCoro::Task<void> PhomemoBlePrinter::writeAll(const QByteArray& data)
{
    QPointer<PhomemoBlePrinter> self(this);
    // The central may be gone by the time a print reaches its bytes (the
    // window closing under it): there is no link to measure then.
    if (!m_central || m_dropped || !m_connected)
        stoppedAnswering();
    for (const QByteArray& piece : phomemo::chunks(data, m_central->mtu(m_remoteId))) {
        // The printer may have been closed while the last piece was paused
        // over: nothing of it may be touched then.
        if (!self)
            throw LabelPrinterException(messages::stoppedAnswering);
        if (!m_central || m_dropped || !m_connected)
            stoppedAnswering();
        bool inTime = false;
        try {
            inTime = co_await runBounded(m_central->writeCharacteristic(m_remoteId, phomemo::serviceUuid(),
                                                                        phomemo::writeUuid(), piece,
                                                                        m_writeAcknowledged),
                                         m_options.answerLimit);
        } catch (const platform::BleCentralError& e) {
            logFailure("write", e);
            if (self)
                stoppedAnswering();
            throw LabelPrinterException(messages::stoppedAnswering);
        }
        if (!self)
            throw LabelPrinterException(messages::stoppedAnswering);
        if (!inTime)
            stoppedAnswering();
        // Unacknowledged writes have no reply to pace them, so a short pause, 5 ms by default,
        // separates the pieces.
        if (!m_writeAcknowledged && m_options.writePause.count() > 0)
            co_await QCoro::sleepFor(m_options.writePause);
    }
    // A normal return promises the caller a printer that is still there.
    if (!self)
        throw LabelPrinterException(messages::stoppedAnswering);
}

QCoro::Task<void> PhomemoBlePrinter::awaitStatusEnd(int seen)
{
    QPointer<PhomemoBlePrinter> self(this);
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that waking early does not extend the limit: with the default 10000 ms, a
    // pass that begins after 4000 ms waits at most 6000 more.
    const auto deadline = Clock::now() + m_options.answerLimit;
    while (self && m_statusEnds == seen && !m_dropped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // A local relay lets either signal, a finished status or a dropped link, end the same
        // wait.
        StepSignal wake;
        auto a = QObject::connect(this, &PhomemoBlePrinter::statusEnded, &wake, &StepSignal::done);
        auto b = QObject::connect(this, &PhomemoBlePrinter::linkDropped, &wake, &StepSignal::done);
        (void)co_await shearwater::SignalWait(&wake, &StepSignal::done, left);
        if (self) {
            QObject::disconnect(a);
            QObject::disconnect(b);
        }
    }
    if (!self)
        throw LabelPrinterException(messages::stoppedAnswering);
    // The count decides, not the drop: a reply that arrived just before the link was lost still
    // completes the copy.
    if (m_statusEnds == seen)
        stoppedAnswering();
}

QCoro::Task<std::vector<PrinterFault>> PhomemoBlePrinter::printLabel(labels::LabelBitmap bitmap, int copies)
{
    if (!m_connected || !m_central)
        throw PrinterStateError("PhomemoBlePrinter is not connected");
    // Warnings that arrived before this job, for example during connect, do not count towards its
    // result.
    m_faults.clear();
    co_await writeAll(phomemo::jobStart());
    for (int i = 0; i < copies; ++i) {
        // The reply may come while the last piece is still being
        // acknowledged: count from before the copy is sent.
        const int seen = m_statusEnds;
        // The next copy is not sent until this one has been answered, so each copy gets its own
        // time limit. With seen at 3, the reply that raises m_statusEnds to 4 ends the wait.
        co_await writeAll(phomemo::copy(bitmap));
        co_await awaitStatusEnd(seen);
    }
    co_await writeAll(phomemo::jobEnd());
    // The set sorts by enum value, not by arrival: batteryLow followed by coverOpen is returned as
    // coverOpen, batteryLow. Reading it is valid because writeAll returns normally only while this
    // object exists.
    co_return std::vector<PrinterFault>(m_faults.begin(), m_faults.end());
}

} // namespace kb::label_printer
