// The Bluetooth LE central over QtBluetooth: the adapter state from
// QBluetoothLocalDevice, a low-energy scan with
// QBluetoothDeviceDiscoveryAgent and GATT connections over
// QLowEnergyController (GattLink). Without an adapter the state stays
// "unavailable" and a scan fails through scanFailed.
#pragma once

#include <QHash>

#include <memory>
#include <set>

#include "platform/ble/ble_central.h"
#include "platform/ble/gatt_link.h"

#include <map>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothLocalDevice;

namespace kb::platform {

class QtBleCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit QtBleCentral(QObject* parent = nullptr);
    ~QtBleCentral() override;

    [[nodiscard]] BleAdapterState adapterState() const override;
    void startScan(std::chrono::milliseconds duration, std::optional<QBluetoothUuid> serviceFilter) override;
    void stopScan() override;
    [[nodiscard]] bool isScanning() const override;
    [[nodiscard]] QString knownName(const QString& remoteId) const override;
    QCoro::Task<void> connectDevice(QString remoteId) override;
    QCoro::Task<QList<BleGattService>> discoverServices(QString remoteId) override;
    QCoro::Task<void> writeCharacteristic(QString remoteId, QBluetoothUuid service, QBluetoothUuid characteristic,
                                          QByteArray value, bool withResponse) override;
    QCoro::Task<void> setNotify(QString remoteId, QBluetoothUuid service, QBluetoothUuid characteristic,
                                bool enabled) override;
    void disconnectDevice(const QString& remoteId) override;
    [[nodiscard]] int mtu(const QString& remoteId) const override;

    /// The identifier a device is listed under: its address, or the
    /// platform's device UUID where the address is hidden.
    [[nodiscard]] static QString remoteIdOf(const QBluetoothDeviceInfo& info);

private:
    GattLink& linkOf(const QString& remoteId) const;
    void report(const QBluetoothDeviceInfo& info);

    std::unique_ptr<QBluetoothLocalDevice> m_local;
    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> m_agent;
    std::optional<QBluetoothUuid> m_filter;
    std::set<QString> m_reported;
    QHash<QString, QString> m_names;
    QHash<QString, QBluetoothDeviceInfo> m_infos;
    std::map<QString, std::unique_ptr<GattLink>> m_links;
};

} // namespace kb::platform
