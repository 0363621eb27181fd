#include "platform/ble/qt_ble_central.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>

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
    if (m_agent)
        m_agent->stop();
}

BleAdapterState QtBleCentral::adapterState() const
{
    if (!m_local->isValid())
        return BleAdapterState::unavailable;
    return m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleAdapterState::off : BleAdapterState::on;
}

QString QtBleCentral::remoteIdOf(const QBluetoothDeviceInfo& info)
{
    if (!info.address().isNull())
        return info.address().toString();
    return info.deviceUuid().toString(QUuid::WithoutBraces);
}

void QtBleCentral::startScan(std::chrono::milliseconds duration, std::optional<QBluetoothUuid> serviceFilter)
{
    stopScan();
    m_filter = serviceFilter;
    m_reported.clear();
    if (!m_local->isValid()) {
        Q_EMIT scanFailed(QStringLiteral("no Bluetooth adapter"));
        return;
    }
    m_agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>(m_local->address());
    m_agent->setLowEnergyDiscoveryTimeout(static_cast<int>(duration.count()));
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBleCentral::report);
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { report(info); });
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::finished, this, &BleCentral::scanFinished);
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::canceled, this, &BleCentral::scanFinished);
    connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothDeviceDiscoveryAgent::Error) { Q_EMIT scanFailed(m_agent->errorString()); });
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBleCentral::report(const QBluetoothDeviceInfo& info)
{
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    if (m_filter && !info.serviceUuids().contains(*m_filter))
        return;
    const QString id = remoteIdOf(info);
    if (!info.name().isEmpty())
        m_names.insert(id, info.name());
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
