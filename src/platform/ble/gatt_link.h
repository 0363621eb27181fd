// One GATT connection over QLowEnergyController, as a sequence of awaitable
// steps (connect, service discovery, details of a service, notification
// subscription, acknowledged write, disconnect), each bounded by a time
// limit. The dive computer's link (CentralBleIo) and the central's own GATT
// operations (QtBleCentral, used by the label printer) both go through it.
#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyService>

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

namespace kb::platform {

/// A step that failed or timed out: "BLE <step> timed out", the controller's
/// error text, "Disconnected", "BLE service error" or "BLE write failed".
class GattStepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[nodiscard]] inline bool canWrite(const QLowEnergyCharacteristic& c)
{
    return c.properties() & (QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
}

[[nodiscard]] inline bool canNotify(const QLowEnergyCharacteristic& c)
{
    return c.properties() & (QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate);
}

class GattLink : public QObject {
    Q_OBJECT
public:
    /// How long each step may take.
    static constexpr std::chrono::milliseconds kStepLimit{20000};

    explicit GattLink(QBluetoothDeviceInfo device, QObject* parent = nullptr);
    ~GattLink() override;

    /// Connects with the controller's default options.
    QCoro::Task<void> connect();
    /// The services the device offers, in discovery order.
    QCoro::Task<QList<QBluetoothUuid>> discoverServices();
    /// Discovers the characteristics of one service; the service object is
    /// kept by the link (null when the controller offers none).
    QCoro::Task<QLowEnergyService*> discoverDetails(const QBluetoothUuid& service);
    /// Enables notifications (or indications where that is all it offers).
    QCoro::Task<void> subscribe(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic);
    /// Disables them again; does nothing without a configuration descriptor.
    QCoro::Task<void> unsubscribe(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic);
    /// An acknowledged write where the characteristic offers one (waits for
    /// the acknowledgement), else a write without response.
    QCoro::Task<void> write(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic,
                            QByteArray data);
    /// Disconnects and waits for the link to go (bounded).
    QCoro::Task<void> disconnect();
    /// Disconnects without waiting and forgets the services.
    void disconnectNow();

    [[nodiscard]] bool isConnected() const;
    /// The negotiated ATT MTU (23 until the platform reports more).
    [[nodiscard]] int mtu() const;
    [[nodiscard]] QLowEnergyService* service(const QBluetoothUuid& uuid) const;

Q_SIGNALS:
    void notified(const QBluetoothUuid& service, const QBluetoothUuid& characteristic, const QByteArray& value);
    /// The link went down (asked for or not).
    void linkLost();
    void stepFinished();

private:
    QCoro::Task<void> awaitStep(const char* what);
    void finishStep(const QString& error = {});
    void beginStep();

    QBluetoothDeviceInfo m_device;
    std::unique_ptr<QLowEnergyController> m_controller;
    std::map<QBluetoothUuid, std::unique_ptr<QLowEnergyService>> m_services;
    bool m_stepDone = true;
    QString m_stepError;
};

} // namespace kb::platform
