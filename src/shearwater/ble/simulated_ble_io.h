// A BleIo over the protocol-level simulated dive computer: the fragments the
// application writes reach the simulator, and its reply fragments come back
// as notifications after a chosen latency, on the event loop like real ones.
#pragma once

#include <chrono>
#include <memory>

#include "shearwater/ble/ble_io.h"
#include "shearwater/ble/core/simulated_dive_computer.h"

namespace kb::shearwater {

class SimulatedBleIo final : public BleIo {
    Q_OBJECT
public:
    explicit SimulatedBleIo(std::shared_ptr<SimulatedDiveComputer> device,
                            std::chrono::milliseconds latency = std::chrono::milliseconds(0),
                            QObject* parent = nullptr);

    QCoro::Task<void> connect() override;
    QCoro::Task<void> writeBytes(Bytes fragment) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> requestHighPriority() override;

    /// connect() then fails as a device without the dive computer's service.
    void setServiceMissing(bool missing) { m_serviceMissing = missing; }
    /// Delivers a notification nobody asked for (a stale fragment).
    void injectNotification(Bytes fragment) { appendFragment(std::move(fragment)); }

    [[nodiscard]] bool isConnected() const { return m_connected; }
    [[nodiscard]] int highPriorityRequests() const { return m_highPriorityRequests; }
    [[nodiscard]] int disconnects() const { return m_disconnects; }
    [[nodiscard]] SimulatedDiveComputer& device() { return *m_device; }

protected:
    [[nodiscard]] bool canRead() const override { return m_connected; }

private:
    std::shared_ptr<SimulatedDiveComputer> m_device;
    std::chrono::milliseconds m_latency;
    bool m_connected = false;
    bool m_serviceMissing = false;
    int m_highPriorityRequests = 0;
    int m_disconnects = 0;
};

} // namespace kb::shearwater
