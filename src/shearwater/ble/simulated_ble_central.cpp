#include "shearwater/ble/simulated_ble_central.h"

#include <QBluetoothAddress>

namespace kb::shearwater {

SimulatedBleCentral::SimulatedBleCentral(platform::BleAdapterState initial, QObject* parent)
    : BleCentral(parent)
    , m_state(initial)
{
}

void SimulatedBleCentral::setAdapterState(platform::BleAdapterState state)
{
    m_state = state;
    Q_EMIT adapterStateChanged(state);
}

void SimulatedBleCentral::setAdapterStateLater(std::chrono::milliseconds delay, platform::BleAdapterState state)
{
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
    stopScan();
    ++m_scansStarted;
    m_lastFilter = serviceFilter;
    m_scan = std::make_unique<QObject>();
    if (!m_failures.empty()) {
        const QString error = m_failures.front();
        m_failures.pop_front();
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
        const platform::BleDevice ble = device.ble;
        QTimer::singleShot(device.appearAfter, m_scan.get(), [this, ble] { Q_EMIT scanResults({ble}); });
    }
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
    return {};
}

ShearwaterBleTransport::IoFactory SimulatedBleCentral::ioFactory()
{
    QPointer<SimulatedBleCentral> self(this);
    return [self](const QBluetoothDeviceInfo& info) -> std::shared_ptr<BleIo> {
        std::shared_ptr<SimulatedDiveComputer> computer;
        std::chrono::milliseconds latency{0};
        if (self) {
            for (const Device& device : self->m_devices) {
                if (device.ble.info.address() == info.address()) {
                    computer = device.computer;
                    latency = device.latency;
                }
            }
        }
        auto io =
            std::make_shared<SimulatedBleIo>(computer ? computer : std::make_shared<SimulatedDiveComputer>(), latency);
        io->setServiceMissing(!computer);
        if (self)
            self->m_lastIo = io;
        return io;
    };
}

} // namespace kb::shearwater
