/*
 * Links the application to a simulated dive computer: each written fragment is handled at once,
 * and the replies are queued as notifications that readers of the base class receive.
 */
#include "shearwater/ble/simulated_ble_io.h"

#include <QTimer>

#include "shearwater/ble/core/protocol_exception.h"

namespace kb::shearwater {

SimulatedBleIo::SimulatedBleIo(std::shared_ptr<SimulatedDiveComputer> device, std::chrono::milliseconds latency,
                               QObject* parent)
    : BleIo(parent)
    , m_device(std::move(device))
    , m_latency(latency)
{
}

QCoro::Task<void> SimulatedBleIo::connect()
{
    if (m_serviceMissing)
        throw ProtocolException("Shearwater BLE service not found");
    m_connected = true;
    co_return;
}

QCoro::Task<void> SimulatedBleIo::writeBytes(Bytes fragment)
{
    if (!m_connected)
        throw LinkStateError("Not connected");
    auto reply = m_device->receive(fragment);
    if (!reply.empty()) {
        // The timer is started even at zero latency, so writeBytes() returns before its reply
        // arrives. m_connected is checked per fragment, since a disconnect may come first or in
        // between.
        QTimer::singleShot(m_latency, this, [this, reply = std::move(reply)]() mutable {
            for (Bytes& notification : reply)
                if (m_connected)
                    appendFragment(std::move(notification));
        });
    }
    co_return;
}

QCoro::Task<void> SimulatedBleIo::disconnect()
{
    m_connected = false;
    ++m_disconnects;
    clearPending();
    co_return;
}

QCoro::Task<void> SimulatedBleIo::requestHighPriority()
{
    ++m_highPriorityRequests;
    co_return;
}

} // namespace kb::shearwater
