// A device behind SimulatedBleCentral's GATT operations: it lists its
// services, sees every write and may answer with notifications or drop the
// link. The simulated label printer is one.
#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>

#include <functional>

#include "platform/ble/ble_central.h"

namespace kb::shearwater {

class SimulatedGattPeer {
public:
    /// Sends a notification to the central (delivered from the event loop).
    using Notify = std::function<void(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                                      const QByteArray& value)>;
    /// Drops the link from the device's side.
    using Drop = std::function<void()>;

    virtual ~SimulatedGattPeer() = default;

    [[nodiscard]] virtual QList<platform::BleGattService> services() const = 0;
    /// The service UUIDs the device advertises in scans.
    [[nodiscard]] virtual QList<QBluetoothUuid> advertisedServices() const { return {}; }
    /// True: a connect never completes (until the central disconnects it).
    [[nodiscard]] virtual bool stallsConnect() const { return false; }

    virtual void connected(Notify notify, Drop drop) = 0;
    /// One write from the central. Returns false to leave an acknowledged
    /// write unanswered (the device stopped answering).
    virtual bool written(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                         const QByteArray& value) = 0;
    virtual void notifyChanged(const QBluetoothUuid& service, const QBluetoothUuid& characteristic, bool enabled)
    {
        (void)service;
        (void)characteristic;
        (void)enabled;
    }
    virtual void disconnected() {}
};

} // namespace kb::shearwater
