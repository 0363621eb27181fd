/*
 * Carries text lines over a GATT connection and restores that connection after a drop. connect
 * waits for the adapter and runs open, which connects, discovers and subscribes; after a drop,
 * scheduleRetry and retry run open again with growing pauses. connect and disconnect each raise
 * m_generation, so a coroutine or timer from an earlier attempt finds a different number when it
 * resumes and stops. m_characteristics is set only while the UART characteristics may be used, and
 * receiving, writing and drop handling all check it. Outgoing lines take tickets and are written
 * in that order.
 */
#include "analyzer/bridge/central_bridge_link.h"

#include <QList>

#include <algorithm>

#include "shearwater/ble/signal_wait.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::analyzer {

namespace {

void logBle(std::string_view step, const std::exception_ptr& error)
{
    util::debugLog("Bridge BLE: " + std::string(step) + " failed: " + util::errorText(error) + "\n");
}

/// The characteristic with the usual UUID when it fits, else the first that
/// does: bridges that keep the service but number their characteristics
/// differently still work.
const platform::BleGattCharacteristic* pick(const QList<platform::BleGattCharacteristic>& characteristics,
                                            const QBluetoothUuid& usual, bool (*fits)(const platform::BleGattCharacteristic&))
{
    const platform::BleGattCharacteristic* first = nullptr;
    for (const platform::BleGattCharacteristic& c : characteristics) {
        if (!fits(c))
            continue;
        if (c.uuid == usual)
            return &c;
        if (!first)
            first = &c;
    }
    return first;
}

bool writable(const platform::BleGattCharacteristic& c) { return c.write || c.writeWithoutResponse; }
bool notifying(const platform::BleGattCharacteristic& c) { return c.notify; }

} // namespace

QBluetoothUuid bridgeServiceUuid() { return QBluetoothUuid(QStringLiteral("6e400001-b5a3-f393-e0a9-e50e24dcca9e")); }
// Receive and transmit are named from the bridge's side: the application writes to the first and
// is notified by the second.
QBluetoothUuid bridgeReceiveUuid() { return QBluetoothUuid(QStringLiteral("6e400002-b5a3-f393-e0a9-e50e24dcca9e")); }
QBluetoothUuid bridgeTransmitUuid() { return QBluetoothUuid(QStringLiteral("6e400003-b5a3-f393-e0a9-e50e24dcca9e")); }

CentralBridgeLink::CentralBridgeLink(std::shared_ptr<platform::BleCentral> central, QString bridgeId,
                                     CentralBridgeLinkOptions options, QObject* parent)
    : BridgeLink(parent)
    , m_central(std::move(central))
    , m_bridgeId(std::move(bridgeId))
    , m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = platform::FlowClock::system();
    m_nextRetry = m_options.firstRetry;
    if (m_central) {
        // The central's signals carry the device id, and the handlers drop those of other devices.
        QObject::connect(m_central.get(), &platform::BleCentral::characteristicNotified, this,
                         &CentralBridgeLink::onNotified);
        QObject::connect(m_central.get(), &platform::BleCentral::deviceDisconnected, this,
                         &CentralBridgeLink::onDeviceDisconnected);
    }
}

CentralBridgeLink::~CentralBridgeLink()
{
    m_retryTimer.reset();
    if (m_characteristics && m_central) {
        m_characteristics.reset();
        util::runLogged("Bridge BLE: disconnect", [&] { m_central->disconnectDevice(m_bridgeId); });
    }
}

void CentralBridgeLink::setState(BridgeLinkState state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so a listener that asks state() sees the new value.
    m_state = state;
    if (!m_closed)
        Q_EMIT states(state);
}

void CentralBridgeLink::ensureCurrent(int generation) const
{
    // Unwinds a stale attempt without touching the state, which by then belongs to whoever raised
    // the generation.
    if (generation != m_generation)
        throw BridgeLinkException(bridge_messages::notFound);
}

void CentralBridgeLink::giveUp()
{
    closeLink();
    setState(BridgeLinkState::disconnected);
}

QCoro::Task<void> CentralBridgeLink::connect()
{
    if (m_disposed || m_state != BridgeLinkState::disconnected)
        co_return;
    // The attempt's own number: if it takes 1 and a disconnect raises the counter to 2, the
    // comparison after the next wait fails and the attempt ends.
    const int generation = ++m_generation;
    m_nextRetry = m_options.firstRetry;
    setState(BridgeLinkState::connecting);
    QPointer<CentralBridgeLink> self(this);

    bool on = false;
    std::exception_ptr adapterFailure;
    try {
        if (m_central) {
            auto waiting = m_central->waitUntilOn(m_options.adapterLimit);
            co_await std::move(waiting);
            on = true;
        }
    } catch (...) {
        adapterFailure = std::current_exception();
    }
    // The link may have been destroyed during the wait, so this comes before any member is read.
    if (!self)
        throw BridgeLinkException(bridge_messages::notFound);
    if (!on) {
        if (m_central && m_central->adapterState() != platform::BleAdapterState::on && adapterFailure) {
            // A plain time-out is what "off" means; anything else is worth a line.
            const std::string text = util::errorText(adapterFailure);
            if (text.find("did not turn on") == std::string::npos)
                logBle("adapter state", adapterFailure);
        }
        // Only the current attempt may reset the link; a stale one would undo what replaced it.
        if (generation == m_generation)
            giveUp();
        throw BridgeLinkException(bridge_messages::bluetoothOff);
    }
    ensureCurrent(generation);

    std::exception_ptr failure;
    try {
        auto opening = open(generation);
        co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A disconnect while connecting made this attempt stale: its failure
        // is only the consequence.
        if (!self || generation != m_generation)
            throw BridgeLinkException(bridge_messages::notFound);
        // Done before rethrowing, so the caller finds the link disconnected and can call connect
        // again.
        giveUp();
        try {
            std::rethrow_exception(failure);
        } catch (const BridgeLinkException&) {
            // Already worded for the user; other errors are logged first and then passed on
            // unchanged.
            throw;
        } catch (...) {
            logBle("connect", failure);
            throw;
        }
    }
}

// Shared by connect and retry. It throws on failure and leaves closing the connection to them.
// After each wait it checks first that the link still exists, then that the attempt is current.
QCoro::Task<void> CentralBridgeLink::open(int generation)
{
    QPointer<CentralBridgeLink> self(this);
    auto connecting = m_central->connectDevice(m_bridgeId);
    co_await std::move(connecting);
    if (!self)
        throw BridgeLinkException(bridge_messages::notFound);
    ensureCurrent(generation);

    auto discovering = m_central->discoverServices(m_bridgeId);
    const QList<platform::BleGattService> services = co_await std::move(discovering);
    if (!self)
        throw BridgeLinkException(bridge_messages::notFound);
    ensureCurrent(generation);

    // This pointer and the two picked below point into the local services list; found copies what
    // must outlive it.
    const platform::BleGattService* uart = nullptr;
    for (const platform::BleGattService& service : services)
        if (service.uuid == bridgeServiceUuid())
            uart = &service;
    if (!uart)
        throw std::runtime_error("the device offers no Nordic UART service");
    const platform::BleGattCharacteristic* receive = pick(uart->characteristics, bridgeReceiveUuid(), &writable);
    const platform::BleGattCharacteristic* transmit = pick(uart->characteristics, bridgeTransmitUuid(), &notifying);
    if (!receive || !transmit)
        throw std::runtime_error("the bridge's UART service lacks a writable or a notifying characteristic");
    // The write flag is kept so that write asks for acknowledged writes whenever the
    // characteristic offers them, even if it also allows unacknowledged ones.
    Characteristics found{receive->uuid, receive->write, transmit->uuid};

    // Notifications may come as soon as they are on: the characteristics are
    // known before, and the buffer starts empty.
    m_buffer.clear();
    m_characteristics = found;
    auto subscribing = m_central->setNotify(m_bridgeId, bridgeServiceUuid(), found.transmit, true);
    try {
        co_await std::move(subscribing);
    } catch (...) {
        // A stale attempt must leave the field alone, as it may by now hold the characteristics of
        // a newer one.
        if (self && generation == m_generation)
            m_characteristics.reset();
        throw;
    }
    if (!self)
        throw BridgeLinkException(bridge_messages::notFound);
    ensureCurrent(generation);
    if (!m_characteristics)
        throw BridgeLinkException(bridge_messages::notFound); // dropped while subscribing
    // After a success the next drop starts again from the shortest pause.
    m_nextRetry = m_options.firstRetry;
    setState(BridgeLinkState::connected);
}

// Leaves the state and the generation to its callers. A failing disconnect is only logged, so they
// still go on to publish the disconnected state.
void CentralBridgeLink::closeLink()
{
    m_retryTimer.reset();
    m_buffer.clear();
    // Forgotten before the central is asked, so the disconnect it reports is
    // not taken for a drop.
    m_characteristics.reset();
    if (!m_central)
        return;
    try {
        m_central->disconnectDevice(m_bridgeId);
    } catch (...) {
        logBle("disconnect", std::current_exception());
    }
}

QCoro::Task<void> CentralBridgeLink::disconnect()
{
    // Raised first, so that a suspended attempt or a pending retry is stale before anything is
    // closed.
    ++m_generation;
    closeLink();
    setState(BridgeLinkState::disconnected);
    co_return;
}

QCoro::Task<void> CentralBridgeLink::dispose()
{
    if (m_disposed)
        co_return;
    // Comes before m_closed is set, so the final change to disconnected is still published.
    co_await disconnect();
    m_disposed = true;
    m_closed = true;
}

void CentralBridgeLink::onDeviceDisconnected(const QString& remoteId)
{
    // Only the drop of an established connection counts. One that closeLink asked for has already
    // cleared the characteristics and is ignored here.
    if (remoteId != m_bridgeId || m_state != BridgeLinkState::connected || !m_characteristics)
        return;
    // The bridge went out of range or restarted: keep trying until the
    // application gives up on it.
    m_characteristics.reset();
    m_buffer.clear();
    setState(BridgeLinkState::connecting);
    // Keeps the current generation, so a later disconnect, which raises it, ends the retries.
    scheduleRetry(m_generation);
}

void CentralBridgeLink::scheduleRetry(int generation)
{
    const std::chrono::milliseconds delay = m_nextRetry;
    // The pause doubles up to the limit: with a first retry of 1 s and a longest of 30 s, the
    // pauses are 1, 2, 4, 8, 16 and then 30 s.
    m_nextRetry = std::min(m_nextRetry * 2, m_options.longestRetry);
    QPointer<CentralBridgeLink> self(this);
    m_retryTimer = m_options.clock->startTimer(delay, [self, generation] {
        if (!self || generation != self->m_generation || self->m_state != BridgeLinkState::connecting)
            return;
        (void)self->retry(generation);
    });
}

QCoro::Task<void> CentralBridgeLink::retry(int generation)
{
    QPointer<CentralBridgeLink> self(this);
    ++m_retries;
    std::exception_ptr failure;
    try {
        auto opening = open(generation);
        co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a success open has already published the connected state, and a stale attempt must not
    // touch the link, so only a current failure goes on.
    if (!self || generation != m_generation || !failure)
        co_return;
    logBle("reconnect", failure);
    m_characteristics.reset();
    try {
        // Lets go of whatever open had reached, such as a connection without a subscription,
        // before the next attempt.
        m_central->disconnectDevice(m_bridgeId);
    } catch (...) {
        logBle("disconnect", std::current_exception());
    }
    if (self && generation == m_generation && m_state == BridgeLinkState::connecting)
        scheduleRetry(generation);
}

void CentralBridgeLink::onNotified(const QString& remoteId, const QBluetoothUuid& service,
                                   const QBluetoothUuid& characteristic, const QByteArray& value)
{
    if (remoteId != m_bridgeId || service != bridgeServiceUuid() || !m_characteristics ||
        characteristic != m_characteristics->transmit)
        return;
    util::runLogged("Bridge BLE: receive", [&] {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.constData());
        // A notification need not match a line: the buffer joins pieces across notifications and
        // may return several lines at once, or none.
        for (const std::string& line : m_buffer.add({bytes, static_cast<std::size_t>(value.size())})) {
            // A line may make the transport close the link (a HELLO of
            // another protocol): what came with it is not passed on.
            if (m_closed || !m_characteristics)
                return;
            Q_EMIT lines(QString::fromStdString(line));
        }
    });
}

QCoro::Task<void> CentralBridgeLink::send(QString line)
{
    // Taken before the first wait, so lines go out in the order of the calls. If ticket 5 is being
    // written, the caller holding 6 waits until m_serving reaches 6.
    const int ticket = m_nextTicket++;
    QPointer<CentralBridgeLink> self(this);
    // Each sendTurn wakes every waiting caller, so each checks again whether the turn is its own.
    while (self && m_serving != ticket)
        (void)co_await shearwater::SignalWait(this, &CentralBridgeLink::sendTurn, std::chrono::milliseconds(-1));
    if (!self)
        throw BridgeLinkException(bridge_messages::notConnected);
    std::exception_ptr failure;
    try {
        auto writing = write(std::move(line));
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    // One failed write never holds up the next one.
    if (self) {
        ++m_serving;
        Q_EMIT sendTurn();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CentralBridgeLink::write(QString line)
{
    // Checked when the line's turn comes, not when it was queued, so a line that waited through a
    // drop fails unless the link is back.
    if (!m_characteristics || !m_central || m_state != BridgeLinkState::connected)
        throw BridgeLinkException(bridge_messages::notConnected);
    // Copied because a drop during one of the waits below clears the member.
    const Characteristics target = *m_characteristics;
    const int generation = m_generation;
    const QByteArray data = line.toUtf8() + '\n';
    // An ATT write spends 3 bytes of the MTU on its header, and 20 bytes fit even the smallest MTU
    // of 23. With an MTU of 185 a piece is 182 bytes, so 400 bytes go out as 182, 182 and 36.
    const qsizetype piece = std::max(20, m_central->mtu(m_bridgeId) - 3);
    QPointer<CentralBridgeLink> self(this);
    for (qsizetype at = 0; at < data.size(); at += piece) {
        // The first piece is covered by the check at the top; before each later one the link may
        // have been destroyed, closed or dropped during the previous write.
        if (at > 0 && (!self || generation != m_generation || !m_characteristics))
            throw BridgeLinkException(bridge_messages::notConnected);
        auto writing = m_central->writeCharacteristic(m_bridgeId, bridgeServiceUuid(), target.receive,
                                                      data.mid(at, piece), target.receiveAcknowledged);
        co_await std::move(writing);
    }
}

} // namespace kb::analyzer
