/*
 * Plays a Bluetooth LE central from lists of scripted devices, with event-loop timers in place of
 * a radio. Two kinds of device take separate paths: dive computers are reported by a scan and then
 * reached through the links ioFactory() makes, while GATT peers are connected, discovered and
 * written to through the coroutines here. Those coroutines share m_connections, where an entry is
 * usable once it is ready. Each connect gets a new generation number, by which a waiting coroutine
 * or a queued callback tells its own connection from a later one to the same device.
 */
#include "shearwater/ble/simulated_ble_central.h"

#include <QBluetoothAddress>

#include <QCoro/QCoroTimer>

#include "shearwater/ble/signal_wait.h"

namespace kb::shearwater {

SimulatedBleCentral::SimulatedBleCentral(platform::BleAdapterState initial, QObject* parent)
    : BleCentral(parent)
    , m_state(initial)
{
}

// The state is stored before the signal goes out, so a slot that asks adapterState() gets the new
// value. Running scans and open connections are left as they are.
void SimulatedBleCentral::setAdapterState(platform::BleAdapterState state)
{
    m_state = state;
    Q_EMIT adapterStateChanged(state);
}

void SimulatedBleCentral::setAdapterStateLater(std::chrono::milliseconds delay, platform::BleAdapterState state)
{
    // With the central as context object the call is dropped if the central is destroyed before
    // the delay is over.
    QTimer::singleShot(delay, this, [this, state] { setAdapterState(state); });
}

void SimulatedBleCentral::addDevice(const QString& remoteId, const QString& name,
                                    std::shared_ptr<SimulatedDiveComputer> device,
                                    std::chrono::milliseconds appearAfter, std::chrono::milliseconds latency)
{
    QBluetoothDeviceInfo info(QBluetoothAddress(remoteId), name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    m_devices.push_back(Device{platform::BleDevice{remoteId, name, info}, std::move(device), appearAfter, latency});
}

void SimulatedBleCentral::startScan(std::chrono::milliseconds duration, std::optional<QBluetoothUuid> serviceFilter)
{
    // A scan still running is ended first, with its own scanFinished, so two scans never report
    // side by side.
    stopScan();
    ++m_scansStarted;
    m_lastFilter = serviceFilter;
    // Context object of every timer below: destroying it cancels all reports of this scan that
    // have not fired yet.
    m_scan = std::make_unique<QObject>();
    // Each scan uses up one queued failure. m_scanning stays false on this path, so a failed scan
    // emits scanFailed but no scanFinished.
    if (!m_failures.empty()) {
        const QString error = m_failures.front();
        m_failures.pop_front();
        // Deferred to the event loop, so the caller has returned from startScan() before it hears
        // of the failure.
        QTimer::singleShot(0, m_scan.get(), [this, error] {
            m_scan.reset();
            Q_EMIT scanFailed(error);
        });
        return;
    }
    m_scanning = true;
    for (const Device& device : m_devices) {
        // The simulated dive computers advertise no service: a filtered scan
        // finds none of them, as it would not find a real one either.
        if (serviceFilter || device.appearAfter >= duration)
            continue;
        // The timer gets a copy, because a device added during the scan may move the elements of
        // m_devices.
        const platform::BleDevice ble = device.ble;
        QTimer::singleShot(device.appearAfter, m_scan.get(), [this, ble] { Q_EMIT scanResults({ble}); });
    }
    for (const Peer& peer : m_peers) {
        // A peer due at or after the end is left out: with a duration of 4000 ms one at 3999 is
        // reported, one at 4000 is not.
        if (peer.appearAfter >= duration)
            continue;
        if (serviceFilter && !peer.peer->advertisedServices().contains(*serviceFilter))
            continue;
        const platform::BleDevice ble = peer.ble;
        QTimer::singleShot(peer.appearAfter, m_scan.get(), [this, ble] { Q_EMIT scanResults({ble}); });
    }
    // m_scan stays set after the scan has run out. A later stopScan() therefore still counts in
    // m_scansStopped, but emits no second scanFinished, since m_scanning is already false.
    QTimer::singleShot(duration, m_scan.get(), [this] {
        m_scanning = false;
        Q_EMIT scanFinished();
    });
}

void SimulatedBleCentral::stopScan()
{
    if (!m_scan)
        return;
    ++m_scansStopped;
    m_scan.reset();
    if (m_scanning) {
        m_scanning = false;
        Q_EMIT scanFinished();
    }
}

QString SimulatedBleCentral::knownName(const QString& remoteId) const
{
    for (const Device& device : m_devices)
        if (device.ble.remoteId == remoteId)
            return device.ble.name;
    if (const Peer* peer = peerOf(remoteId))
        return peer->ble.name;
    return {};
}

ShearwaterBleTransport::IoFactory SimulatedBleCentral::ioFactory()
{
    // The factory may outlive the central. It then still returns a link, one whose connect()
    // fails.
    QPointer<SimulatedBleCentral> self(this);
    return [self](const QBluetoothDeviceInfo& info) -> std::shared_ptr<BleIo> {
        std::shared_ptr<SimulatedDiveComputer> computer;
        std::chrono::milliseconds latency{0};
        if (self) {
            for (const Device& device : self->m_devices) {
                // Compared by address, as the factory is given no remoteId. If two devices share
                // an address, the last one added wins.
                if (device.ble.info.address() == info.address()) {
                    computer = device.computer;
                    latency = device.latency;
                }
            }
        }
        // SimulatedBleIo uses its device without a null check, so an unknown address gets a fresh
        // computer as a placeholder.
        auto io =
            std::make_shared<SimulatedBleIo>(computer ? computer : std::make_shared<SimulatedDiveComputer>(), latency);
        io->setServiceMissing(!computer);
        if (self)
            self->m_lastIo = io;
        return io;
    };
}

} // namespace kb::shearwater

namespace kb::shearwater {

using platform::BleCentralError;

// `peer` must not be null: its advertised services are read here, before the pointer is moved into
// the list.
void SimulatedBleCentral::addGattPeer(const QString& remoteId, const QString& name,
                                      std::shared_ptr<SimulatedGattPeer> peer, std::chrono::milliseconds appearAfter)
{
    QBluetoothDeviceInfo info(QBluetoothAddress(remoteId), name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    info.setServiceUuids(peer->advertisedServices());
    m_peers.push_back(Peer{platform::BleDevice{remoteId, name, info}, std::move(peer), appearAfter});
}

// The pointer leads into m_peers and may dangle after the next addGattPeer(), so it must not be
// kept across a co_await.
const SimulatedBleCentral::Peer* SimulatedBleCentral::peerOf(const QString& remoteId) const
{
    for (const Peer& peer : m_peers)
        if (peer.ble.remoteId == remoteId)
            return &peer;
    return nullptr;
}

bool SimulatedBleCentral::isConnected(const QString& remoteId) const
{
    const auto it = m_connections.find(remoteId);
    return it != m_connections.end() && it->second.ready;
}

// The reference ends with the connection's map entry. Callers copy what they need from it before
// they suspend, and call this again afterwards to learn whether the device is still connected.
SimulatedBleCentral::Connection& SimulatedBleCentral::readyConnection(const QString& remoteId)
{
    const auto it = m_connections.find(remoteId);
    if (it == m_connections.end() || !it->second.ready)
        throw BleCentralError("device " + remoteId.toStdString() + " is not connected");
    return it->second;
}

QCoro::Task<void> SimulatedBleCentral::waitForDisconnect(QString remoteId, int generation)
{
    QPointer<SimulatedBleCentral> self(this);
    // deviceDisconnected is emitted for every device, so each signal is checked against the map. A
    // differing generation also ends the wait: a waiter for generation 3 is done when the device
    // is already back as 4.
    for (;;) {
        (void)co_await SignalWait(this, &SimulatedBleCentral::deviceDisconnected, std::chrono::milliseconds(-1));
        if (!self)
            co_return;
        const auto it = m_connections.find(remoteId);
        if (it == m_connections.end() || it->second.generation != generation)
            co_return;
    }
}

QCoro::Task<void> SimulatedBleCentral::connectDevice(QString remoteId)
{
    ++m_connectsStarted;
    // Drops an earlier connection or connect attempt to the same device, which also releases the
    // coroutines waiting on it.
    disconnectDevice(remoteId);
    if (m_state != platform::BleAdapterState::on)
        throw BleCentralError("adapter is " + platform::bleAdapterStateName(m_state).toStdString());
    const Peer* found = peerOf(remoteId);
    if (!found)
        throw BleCentralError("device " + remoteId.toStdString() + " not found");
    std::shared_ptr<SimulatedGattPeer> peer = found->peer;
    const int generation = ++m_generation;
    // Entered before the connect completes, so that disconnectDevice() can abort it. Until `ready`
    // is set, isConnected() is false and the GATT operations throw.
    m_connections[remoteId] = Connection{peer, generation, false};
    QPointer<SimulatedBleCentral> self(this);
    if (peer->stallsConnect()) {
        co_await waitForDisconnect(remoteId, generation);
        throw BleCentralError("Disconnected");
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (!self)
        throw BleCentralError("Disconnected");
    // During the sleep the entry may have been removed, or replaced by another connect to the same
    // device; this attempt then has lost and must not mark the other one ready.
    auto it = m_connections.find(remoteId);
    if (it == m_connections.end() || it->second.generation != generation)
        throw BleCentralError("Disconnected");
    it->second.ready = true;
    peer->connected(
        [self, remoteId, generation](const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                                     const QByteArray& value) {
            if (!self)
                return;
            // Queued, so a peer that answers from within written() has returned before the
            // notification goes out. By then the link may have ended or been replaced, hence the
            // check of generation and ready.
            QTimer::singleShot(0, self.data(), [self, remoteId, generation, service, characteristic, value] {
                const auto c = self->m_connections.find(remoteId);
                if (c != self->m_connections.end() && c->second.generation == generation && c->second.ready)
                    Q_EMIT self->characteristicNotified(remoteId, service, characteristic, value);
            });
        },
        [self, remoteId, generation] {
            if (!self)
                return;
            // Queued as well: disconnectDevice() calls the peer's disconnected(), which would
            // otherwise run inside the peer's own call to drop.
            QTimer::singleShot(0, self.data(), [self, remoteId, generation] {
                const auto c = self->m_connections.find(remoteId);
                if (c != self->m_connections.end() && c->second.generation == generation)
                    self->disconnectDevice(remoteId);
            });
        });
}

QCoro::Task<QList<platform::BleGattService>> SimulatedBleCentral::discoverServices(QString remoteId)
{
    std::shared_ptr<SimulatedGattPeer> peer = readyConnection(remoteId).peer;
    QPointer<SimulatedBleCentral> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The central may be gone by now (its owner closed while a step was
    // pending): the link is then as good as disconnected.
    if (!self)
        throw BleCentralError("Disconnected");
    (void)readyConnection(remoteId);
    co_return peer->services();
}

QCoro::Task<void> SimulatedBleCentral::writeCharacteristic(QString remoteId, QBluetoothUuid service,
                                                           QBluetoothUuid characteristic, QByteArray value,
                                                           bool withResponse)
{
    Connection& connection = readyConnection(remoteId);
    std::shared_ptr<SimulatedGattPeer> peer = connection.peer;
    const int generation = connection.generation;
    // The peer sees the write at once, before this coroutine first suspends, so writes arrive in
    // the order they are started.
    const bool acknowledged = peer->written(service, characteristic, value);
    if (!withResponse)
        co_return;
    // An unanswered write stays pending until its connection is gone and then fails. There is no
    // time limit of its own.
    if (!acknowledged) {
        co_await waitForDisconnect(remoteId, generation);
        throw BleCentralError("Disconnected");
    }
    QPointer<SimulatedBleCentral> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        throw BleCentralError("Disconnected");
    (void)readyConnection(remoteId);
}

QCoro::Task<void> SimulatedBleCentral::setNotify(QString remoteId, QBluetoothUuid service,
                                                 QBluetoothUuid characteristic, bool enabled)
{
    std::shared_ptr<SimulatedGattPeer> peer = readyConnection(remoteId).peer;
    QPointer<SimulatedBleCentral> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        throw BleCentralError("Disconnected");
    (void)readyConnection(remoteId);
    peer->notifyChanged(service, characteristic, enabled);
}

// An unknown device is ignored: nothing is counted and no signal is sent.
void SimulatedBleCentral::disconnectDevice(const QString& remoteId)
{
    const auto it = m_connections.find(remoteId);
    if (it == m_connections.end())
        return;
    std::shared_ptr<SimulatedGattPeer> peer = it->second.peer;
    const bool ready = it->second.ready;
    // Removed before the peer and the listeners are told, so they find the device disconnected and
    // waitForDisconnect() sees its entry gone.
    m_connections.erase(it);
    ++m_disconnects;
    // A connect that never became ready was not announced to the peer, so its end is not either.
    if (ready && peer)
        peer->disconnected();
    Q_EMIT deviceDisconnected(remoteId);
}

} // namespace kb::shearwater
