// The Bluetooth LE central over QtBluetooth: the adapter state from
// QBluetoothLocalDevice and a low-energy scan with
// QBluetoothDeviceDiscoveryAgent. Without an adapter the state stays
// "unavailable" and a scan fails through scanFailed.
#pragma once

#include <QHash>

#include <memory>
#include <set>

#include "platform/ble/ble_central.h"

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

    /// The identifier a device is listed under: its address, or the
    /// platform's device UUID where the address is hidden.
    [[nodiscard]] static QString remoteIdOf(const QBluetoothDeviceInfo& info);

private:
    void report(const QBluetoothDeviceInfo& info);

    std::unique_ptr<QBluetoothLocalDevice> m_local;
    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> m_agent;
    std::optional<QBluetoothUuid> m_filter;
    std::set<QString> m_reported;
    QHash<QString, QString> m_names;
};

} // namespace kb::platform
