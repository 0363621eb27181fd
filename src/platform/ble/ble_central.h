// The Bluetooth LE central as the import flow (and later the label printer)
// uses it: the adapter's state with a bounded wait for "on", a bounded scan
// that reports devices in batches, stopping the scan, and the name known for
// a device. QtBleCentral runs it over QtBluetooth; tests and the simulated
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

/// One device a scan found: its remote identifier (the address, or the
/// platform's device UUID where addresses are hidden), the name it
/// advertised (may be empty) and the platform's handle for connecting.
struct BleDevice {
    QString remoteId;
    QString name;
    QBluetoothDeviceInfo info;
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
    /// when `limit` passes first.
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

Q_SIGNALS:
    void adapterStateChanged(kb::platform::BleAdapterState state);
    void scanResults(const QList<kb::platform::BleDevice>& batch);
    void scanFailed(const QString& error);
    void scanFinished();
};

} // namespace kb::platform
