/*
 * Implements the central over QtBluetooth, with a discovery agent for scans and one GattLink per
 * remote id for connections. What a scan sees is kept in m_infos and m_names, and connectDevice()
 * builds its link from there. Services must be discovered before writeCharacteristic() and
 * setNotify(), which look up their characteristic in the service objects the link keeps. Failures
 * of a link's steps leave here as BleCentralError.
 */
#include "platform/ble/qt_ble_central.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QBluetoothAddress>

namespace kb::platform {

QtBleCentral::QtBleCentral(QObject* parent)
    : BleCentral(parent)
    , m_local(std::make_unique<QBluetoothLocalDevice>())
{
    connect(m_local.get(), &QBluetoothLocalDevice::hostModeStateChanged, this,
            [this] { Q_EMIT adapterStateChanged(adapterState()); });
}

QtBleCentral::~QtBleCentral()
{
    for (auto& entry : m_links)
        if (entry.second)
            entry.second->disconnectNow();
    if (m_agent)
        m_agent->stop();
}

BleAdapterState QtBleCentral::adapterState() const
{
    // Validity is tested first so that a missing adapter is not taken for one that is switched
    // off. Every host mode except powered off counts as on.
    if (!m_local->isValid())
        return BleAdapterState::unavailable;
    return m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleAdapterState::off : BleAdapterState::on;
}

// The result is the key of all the maps here, and connectDevice() parses it back into an address
// or a UUID, so its format must suit both uses.
QString QtBleCentral::remoteIdOf(const QBluetoothDeviceInfo& info)
{
    if (!info.address().isNull())
        return info.address().toString();
    return info.deviceUuid().toString(QUuid::WithoutBraces);
}

void QtBleCentral::startScan(std::chrono::milliseconds duration, std::optional<QBluetoothUuid> serviceFilter)
{
    // The old scan ends before its filter and its agent are replaced.
    stopScan();
    m_filter = serviceFilter;
    // Only the once-per-scan record is emptied; m_infos and m_names keep what earlier scans found,
    // so those devices can still be connected by id.
    m_reported.clear();
    if (!m_local->isValid()) {
        Q_EMIT scanFailed(QStringLiteral("no Bluetooth adapter"));
        return;
    }
    m_agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>(m_local->address());
    // This timeout is what ends the scan. Qt takes 0 as no limit, so such a scan runs until
    // stopScan().
    m_agent->setLowEnergyDiscoveryTimeout(static_cast<int>(duration.count()));
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBleCentral::report);
    // Updates go through report() too: a device whose first advertisement lacked the wanted
    // service can pass the filter later.
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { report(info); });
    // A scan that runs out and one that is stopped both end in scanFinished.
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::finished, this, &BleCentral::scanFinished);
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::canceled, this, &BleCentral::scanFinished);
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothDeviceDiscoveryAgent::Error) { Q_EMIT scanFailed(m_agent->errorString()); });
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBleCentral::report(const QBluetoothDeviceInfo& info)
{
    // Devices that offer only classic Bluetooth are dropped; those that offer both kinds pass.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    if (m_filter && !info.serviceUuids().contains(*m_filter))
        return;
    const QString id = remoteIdOf(info);
    // Refreshed at every sighting, even after the device was reported, so a connection uses the
    // latest details. An empty name does not replace a known one.
    m_infos.insert(id, info);
    if (!info.name().isEmpty())
        m_names.insert(id, info.name());
    // A name that arrives after the first report is therefore found through knownName(), not in
    // another batch.
    if (!m_reported.insert(id).second)
        return;
    Q_EMIT scanResults({BleDevice{id, info.name(), info}});
}

void QtBleCentral::stopScan()
{
    if (m_agent && m_agent->isActive())
        m_agent->stop();
}

bool QtBleCentral::isScanning() const { return m_agent && m_agent->isActive(); }

QString QtBleCentral::knownName(const QString& remoteId) const { return m_names.value(remoteId); }

} // namespace kb::platform

namespace kb::platform {

namespace {

// Takes the task by value, so it lives in this coroutine's frame until the step ends. Exceptions
// other than GattStepError pass through unchanged.
QCoro::Task<void> guarded(QCoro::Task<void> step)
{
    try {
        co_await std::move(step);
    } catch (const GattStepError& e) {
        throw BleCentralError(e.what());
    }
}

} // namespace

// The entry is made when connecting begins, so a link found here may not be up yet. The reference
// must not be used after disconnectDevice() has let the link go.
GattLink& QtBleCentral::linkOf(const QString& remoteId) const
{
    const auto it = m_links.find(remoteId);
    if (it == m_links.end() || !it->second)
        throw BleCentralError("device " + remoteId.toStdString() + " is not connected");
    return *it->second;
}

QCoro::Task<void> QtBleCentral::connectDevice(QString remoteId)
{
    QBluetoothDeviceInfo info = m_infos.value(remoteId);
    // A device that no scan has seen is built from its id alone. Text that does not parse as an
    // address is taken as a device UUID, and the low-energy flag is set by hand because no
    // advertisement supplied it.
    if (!info.isValid()) {
        const QBluetoothAddress address(remoteId);
        info = address.isNull() ? QBluetoothDeviceInfo(QBluetoothUuid(remoteId), m_names.value(remoteId), 0)
                                : QBluetoothDeviceInfo(address, m_names.value(remoteId), 0);
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    // Keeps one link per id. Overwriting the map entry instead would destroy the old link at once,
    // perhaps with a coroutine still inside one of its steps.
    disconnectDevice(remoteId);
    auto link = std::make_unique<GattLink>(info);
    GattLink* raw = link.get();
    // A link does not know its remote id, so the handlers carry a copy and add it to each signal.
    connect(raw, &GattLink::notified, this,
            [this, remoteId](const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                             const QByteArray& value) {
                Q_EMIT characteristicNotified(remoteId, service, characteristic, value);
            });
    connect(raw, &GattLink::linkLost, this, [this, remoteId] { Q_EMIT deviceDisconnected(remoteId); });
    // Stored before the wait, so that disconnectDevice() can find the link and break off a
    // connection attempt.
    m_links[remoteId] = std::move(link);
    co_await guarded(raw->connect());
}

QCoro::Task<QList<BleGattService>> QtBleCentral::discoverServices(QString remoteId)
{
    GattLink& link = linkOf(remoteId);
    QList<BleGattService> result;
    try {
        const QList<QBluetoothUuid> uuids = co_await link.discoverServices();
        for (const QBluetoothUuid& uuid : uuids) {
            // One service at a time, since the link can run only one step at once. A service
            // without an object is left out, while a failed step discards the whole result.
            QLowEnergyService* service = co_await link.discoverDetails(uuid);
            if (!service)
                continue;
            BleGattService entry{uuid, {}};
            for (const QLowEnergyCharacteristic& c : service->characteristics())
                entry.characteristics.push_back(
                    {c.uuid(), bool(c.properties() & QLowEnergyCharacteristic::Write),
                     bool(c.properties() & QLowEnergyCharacteristic::WriteNoResponse), canNotify(c)});
            result.push_back(entry);
        }
    } catch (const GattStepError& e) {
        throw BleCentralError(e.what());
    }
    co_return result;
}

QCoro::Task<void> QtBleCentral::writeCharacteristic(QString remoteId, QBluetoothUuid service,
                                                    QBluetoothUuid characteristic, QByteArray value,
                                                    bool withResponse)
{
    GattLink& link = linkOf(remoteId);
    QLowEnergyService* s = link.service(service);
    // An invalid characteristic covers both a service not yet discovered and one that lacks this
    // UUID.
    const QLowEnergyCharacteristic c = s ? s->characteristic(characteristic) : QLowEnergyCharacteristic();
    if (!c.isValid())
        throw BleCentralError("characteristic " + characteristic.toString().toStdString() + " not found");
    if (!withResponse) {
        // Goes straight to the service because there is no step to wait for.
        s->writeCharacteristic(c, value, QLowEnergyService::WriteWithoutResponse);
        co_return;
    }
    co_await guarded(link.write(s, c, std::move(value)));
}

QCoro::Task<void> QtBleCentral::setNotify(QString remoteId, QBluetoothUuid service, QBluetoothUuid characteristic,
                                          bool enabled)
{
    GattLink& link = linkOf(remoteId);
    QLowEnergyService* s = link.service(service);
    // Held in this coroutine's frame because the link's steps take it by reference and may
    // suspend.
    const QLowEnergyCharacteristic c = s ? s->characteristic(characteristic) : QLowEnergyCharacteristic();
    if (!c.isValid())
        throw BleCentralError("characteristic " + characteristic.toString().toStdString() + " not found");
    co_await guarded(enabled ? link.subscribe(s, c) : link.unsubscribe(s, c));
}

void QtBleCentral::disconnectDevice(const QString& remoteId)
{
    const auto it = m_links.find(remoteId);
    if (it == m_links.end())
        return;
    // The entry leaves the map before the link is closed, so code reached by the signals sent
    // meanwhile no longer finds it and may change the map.
    std::unique_ptr<GattLink> link = std::move(it->second);
    m_links.erase(it);
    link->disconnectNow();
    // A coroutine may still be inside one of its steps: let it finish with
    // the event loop before the link goes.
    link.release()->deleteLater();
}

int QtBleCentral::mtu(const QString& remoteId) const
{
    const auto it = m_links.find(remoteId);
    return it == m_links.end() || !it->second ? 23 : it->second->mtu();
}

} // namespace kb::platform
