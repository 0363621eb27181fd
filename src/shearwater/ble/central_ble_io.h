// The link to a real dive computer over the platform's Bluetooth LE central
// (QLowEnergyController, through the GATT steps of GattLink, which the
// central's own GATT operations share). Which service is the dive computer's is decided by
// connect(): it skips the standard services (isStandardService) and takes the
// first other one, in discovery order, that pickLinkCharacteristics accepts.
#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/ble/gatt_link.h"
#include "shearwater/ble/ble_io.h"

namespace kb::shearwater {

/// The write and notify characteristics a service offers the link.
struct LinkCharacteristics {
    QLowEnergyCharacteristic write;
    QLowEnergyCharacteristic notify;
};

/// A service defined by the Bluetooth SIG (a 16- or 32-bit UUID on the
/// Bluetooth base UUID): never the dive computer's own.
[[nodiscard]] bool isStandardService(const QBluetoothUuid& uuid);

/// The first characteristic that can be written and the first that notifies
/// or indicates (they may be the same), among the `characteristics` of one
/// service; none when either is missing, and the service is then not the
/// dive computer's.
[[nodiscard]] std::optional<LinkCharacteristics>
pickLinkCharacteristics(const QList<QLowEnergyCharacteristic>& characteristics);

class CentralBleIo final : public BleIo {
    Q_OBJECT
public:
    /// How long each connect step (link, discovery, subscription) may take.
    static constexpr std::chrono::milliseconds kStepLimit = platform::GattLink::kStepLimit;

    explicit CentralBleIo(QBluetoothDeviceInfo device, QObject* parent = nullptr);
    ~CentralBleIo() override;

    /// Throws ProtocolException "Shearwater BLE service not found" when no
    /// service qualifies; a step that takes longer than kStepLimit as
    /// "BLE <step> timed out"; the controller's own failures, a disconnect
    /// during the connect among them, as ProtocolException with its error text.
    QCoro::Task<void> connect() override;
    QCoro::Task<void> writeBytes(Bytes fragment) override;
    QCoro::Task<void> disconnect() override;

protected:
    [[nodiscard]] bool canRead() const override { return m_notify.isValid(); }

private:
    void forgetLink();

    QBluetoothDeviceInfo m_device;
    std::unique_ptr<platform::GattLink> m_link;
    QLowEnergyService* m_service = nullptr; ///< owned by m_link
    QLowEnergyCharacteristic m_write;
    QLowEnergyCharacteristic m_notify;
};

} // namespace kb::shearwater
