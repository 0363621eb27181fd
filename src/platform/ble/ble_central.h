// The Bluetooth LE central as the import flow and the label printer use it:
// the adapter's state with a bounded wait for "on", a bounded scan that
// reports devices in batches, stopping the scan, the name known for a
// device, and GATT connections to devices by remote id (connect, service
// discovery, write, notifications, immediate disconnect). QtBleCentral runs it over QtBluetooth; tests and the simulated
// dive computer use SimulatedBleCentral.
#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace kb::platform {

enum class BleAdapterState { unknown, unavailable, off, on };

/// "unknown", "unavailable", "off" or "on".
[[nodiscard]] QString bleAdapterStateName(BleAdapterState state);

inline constexpr const char* kNoBluetoothAdapterText = "No Bluetooth adapter found on this computer";
inline constexpr const char* kBluetoothOffText = "Bluetooth is off";

/// Why a scan cannot find anything, in the diver's words: no adapter, or
/// the adapter is off. None while it is on or its state is not known yet.
[[nodiscard]] std::optional<QString> bleAdapterProblemText(BleAdapterState state);

/// One device a scan found: its remote identifier (the address, or the
/// platform's device UUID where addresses are hidden), the name it
/// advertised (may be empty) and the platform's handle for connecting.
struct BleDevice {
    QString remoteId;
    QString name;
    QBluetoothDeviceInfo info;
};

/// One characteristic of a discovered service.
struct BleGattCharacteristic {
    QBluetoothUuid uuid;
    bool write = false; ///< acknowledged writes
    bool writeWithoutResponse = false;
    bool notify = false; ///< notifications or indications
};

/// One discovered service with its characteristics.
struct BleGattService {
    QBluetoothUuid uuid;
    QList<BleGattCharacteristic> characteristics;
};

/// A failure of the central: the adapter never came on, a scan that could
/// not start. Its text is shown after the flow's own prefix.
class BleCentralError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BleCentral : public QObject {
    Q_OBJECT
public:
    explicit BleCentral(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~BleCentral() override = default;

    [[nodiscard]] virtual BleAdapterState adapterState() const = 0;

    /// Completes once the adapter is on (at once when it already is). Throws
    /// BleCentralError "adapter did not turn on within <n> ms (state: <s>)"
    /// when `limit` passes first, and "adapter did not turn on (state:
    /// unavailable)" at once when there is no adapter to wait for.
    QCoro::Task<void> waitUntilOn(std::chrono::milliseconds limit);

    /// Starts a scan that ends by itself after `duration`; devices arrive
    /// through scanResults in batches, each device once per scan. Without
    /// `serviceFilter` every device is reported. A scan that cannot start or
    /// fails later is reported through scanFailed; nothing is thrown.
    virtual void startScan(std::chrono::milliseconds duration,
                           std::optional<QBluetoothUuid> serviceFilter = std::nullopt) = 0;
    /// Ends a running scan; does nothing when none runs.
    virtual void stopScan() = 0;
    [[nodiscard]] virtual bool isScanning() const = 0;

    /// The name the central knows for the device with this remote
    /// identifier (empty when it knows none).
    [[nodiscard]] virtual QString knownName(const QString& remoteId) const = 0;

    // GATT, one connection per remote id. Every operation throws
    // BleCentralError with the platform's text when it fails (a device that
    // is not connected among them).

    /// Connects with the platform's default options.
    virtual QCoro::Task<void> connectDevice(QString remoteId) = 0;
    /// The device's services with their characteristics.
    virtual QCoro::Task<QList<BleGattService>> discoverServices(QString remoteId) = 0;
    /// Writes one value; `withResponse` waits for the device's acknowledgement.
    virtual QCoro::Task<void> writeCharacteristic(QString remoteId, QBluetoothUuid service,
                                                  QBluetoothUuid characteristic, QByteArray value,
                                                  bool withResponse) = 0;
    /// Turns notifications of a characteristic on or off; values arrive
    /// through characteristicNotified.
    virtual QCoro::Task<void> setNotify(QString remoteId, QBluetoothUuid service, QBluetoothUuid characteristic,
                                        bool enabled) = 0;
    /// Drops the connection at once, not queued behind pending operations;
    /// does nothing when there is none.
    virtual void disconnectDevice(const QString& remoteId) = 0;
    /// The negotiated ATT MTU of a connection (23 when unknown).
    [[nodiscard]] virtual int mtu(const QString& remoteId) const = 0;

Q_SIGNALS:
    void adapterStateChanged(kb::platform::BleAdapterState state);
    void scanResults(const QList<kb::platform::BleDevice>& batch);
    void scanFailed(const QString& error);
    void scanFinished();
    void characteristicNotified(const QString& remoteId, const QBluetoothUuid& service,
                                const QBluetoothUuid& characteristic, const QByteArray& value);
    /// A connection went down, asked for or not.
    void deviceDisconnected(const QString& remoteId);
};

} // namespace kb::platform
