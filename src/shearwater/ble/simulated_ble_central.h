// A Bluetooth LE central without radio, for tests, benchmarks and trying the
// import without hardware: a scripted adapter, devices that appear some time
// after a scan starts, scans that fail on request, and behind every device a
// protocol-level SimulatedDiveComputer reached through SimulatedBleIo by the
// transport's link factory (ioFactory). GATT devices (SimulatedGattPeer, such
// as the simulated label printer) are reached through the central's own GATT
// operations.
#pragma once

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ble/ble_central.h"
#include "shearwater/ble/core/simulated_dive_computer.h"
#include "shearwater/ble/shearwater_ble_transport.h"
#include "shearwater/ble/simulated_ble_io.h"
#include "shearwater/ble/simulated_gatt_peer.h"

#include <map>

namespace kb::shearwater {

class SimulatedBleCentral final : public platform::BleCentral {
    Q_OBJECT
public:
    explicit SimulatedBleCentral(platform::BleAdapterState initial = platform::BleAdapterState::on,
                                 QObject* parent = nullptr);

    /// Sets the adapter state now and announces it.
    void setAdapterState(platform::BleAdapterState state);
    /// Sets it after `delay` on the event loop.
    void setAdapterStateLater(std::chrono::milliseconds delay, platform::BleAdapterState state);

    /// A device a scan reports `appearAfter` after it starts. `remoteId` is a
    /// Bluetooth address text ("AA:BB:CC:00:00:01"); `name` may be empty (a
    /// device that advertises none).
    void addDevice(const QString& remoteId, const QString& name, std::shared_ptr<SimulatedDiveComputer> device,
                   std::chrono::milliseconds appearAfter = std::chrono::milliseconds(0),
                   std::chrono::milliseconds latency = std::chrono::milliseconds(0));
    /// A GATT device a scan reports `appearAfter` after it starts (a filtered
    /// scan only when the device advertises the filter's service).
    void addGattPeer(const QString& remoteId, const QString& name, std::shared_ptr<SimulatedGattPeer> peer,
                     std::chrono::milliseconds appearAfter = std::chrono::milliseconds(0));
    /// The next scan fails with `error` (through scanFailed) and finds nothing.
    void failNextScan(const QString& error) { m_failures.push_back(error); }

    [[nodiscard]] platform::BleAdapterState adapterState() const override { return m_state; }
    void startScan(std::chrono::milliseconds duration, std::optional<QBluetoothUuid> serviceFilter) override;
    void stopScan() override;
    [[nodiscard]] bool isScanning() const override { return m_scanning; }
    [[nodiscard]] QString knownName(const QString& remoteId) const override;
    QCoro::Task<void> connectDevice(QString remoteId) override;
    QCoro::Task<QList<platform::BleGattService>> discoverServices(QString remoteId) override;
    QCoro::Task<void> writeCharacteristic(QString remoteId, QBluetoothUuid service, QBluetoothUuid characteristic,
                                          QByteArray value, bool withResponse) override;
    QCoro::Task<void> setNotify(QString remoteId, QBluetoothUuid service, QBluetoothUuid characteristic,
                                bool enabled) override;
    void disconnectDevice(const QString& remoteId) override;
    [[nodiscard]] int mtu(const QString& /*remoteId*/) const override { return m_mtu; }
    /// The MTU every connection reports (185 unless set).
    void setMtu(int mtu) { m_mtu = mtu; }
    [[nodiscard]] bool isConnected(const QString& remoteId) const;
    [[nodiscard]] int connectsStarted() const { return m_connectsStarted; }
    [[nodiscard]] int disconnects() const { return m_disconnects; }

    /// The transport's link factory: a SimulatedBleIo to the device listed
    /// under the address of the chosen device info. An unknown device gets a
    /// link whose connect fails as one without the dive computer's service.
    [[nodiscard]] ShearwaterBleTransport::IoFactory ioFactory();

    /// The last link the factory made (none before the first connect).
    [[nodiscard]] std::shared_ptr<SimulatedBleIo> lastIo() const { return m_lastIo; }
    [[nodiscard]] int scansStarted() const { return m_scansStarted; }
    [[nodiscard]] int scansStopped() const { return m_scansStopped; }
    [[nodiscard]] std::optional<QBluetoothUuid> lastServiceFilter() const { return m_lastFilter; }

private:
    struct Device {
        platform::BleDevice ble;
        std::shared_ptr<SimulatedDiveComputer> computer;
        std::chrono::milliseconds appearAfter;
        std::chrono::milliseconds latency;
    };

    struct Peer {
        platform::BleDevice ble;
        std::shared_ptr<SimulatedGattPeer> peer;
        std::chrono::milliseconds appearAfter;
    };
    struct Connection {
        std::shared_ptr<SimulatedGattPeer> peer;
        int generation = 0;
        bool ready = false;
    };
    [[nodiscard]] const Peer* peerOf(const QString& remoteId) const;
    Connection& readyConnection(const QString& remoteId);
    /// Waits until the connection of that generation is gone.
    QCoro::Task<void> waitForDisconnect(QString remoteId, int generation);

    platform::BleAdapterState m_state;
    std::vector<Peer> m_peers;
    std::map<QString, Connection> m_connections;
    int m_generation = 0;
    int m_mtu = 185;
    int m_connectsStarted = 0;
    int m_disconnects = 0;
    std::vector<Device> m_devices;
    std::deque<QString> m_failures;
    bool m_scanning = false;
    int m_scansStarted = 0;
    int m_scansStopped = 0;
    std::optional<QBluetoothUuid> m_lastFilter;
    std::unique_ptr<QObject> m_scan; ///< owns the running scan's timers
    std::shared_ptr<SimulatedBleIo> m_lastIo; ///< kept, so tests can look at it after the transport let go
};

} // namespace kb::shearwater
