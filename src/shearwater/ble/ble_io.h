// The raw link to the dive computer: it carries the 32-byte fragments of the
// link framing and nothing else. Implementations: CentralBleIo over the
// platform's Bluetooth LE central, SimulatedBleIo over the protocol-level
// simulated dive computer.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "shearwater/ble/core/link_framing.h"

namespace kb::shearwater {

/// "Not connected": a write or read on a link without its characteristics.
class LinkStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BleIo : public QObject {
    Q_OBJECT
public:
    explicit BleIo(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~BleIo() override = default;

    /// Connects, finds the dive computer's service and characteristics and
    /// starts collecting notifications into the pending fragments.
    virtual QCoro::Task<void> connect() = 0;
    /// Writes one fragment; throws LinkStateError "Not connected" without a
    /// write characteristic.
    virtual QCoro::Task<void> writeBytes(Bytes fragment) = 0;
    /// Cancels notifications, forgets the characteristics, clears the
    /// pending fragments and disconnects.
    virtual QCoro::Task<void> disconnect() = 0;
    /// Asks for a high-priority connection; does nothing where the platform
    /// offers no such request.
    virtual QCoro::Task<void> requestHighPriority();

    /// The fragments of the next complete reply, removed from the pending
    /// ones, in arrival order; none when `limit` passes first. A reply is
    /// complete once as many fragments are pending as the first one's count
    /// byte says. Throws LinkStateError "Not connected" without a notify
    /// characteristic (also when the link drops while waiting).
    QCoro::Task<std::optional<std::vector<Bytes>>> readFrames(std::chrono::milliseconds limit);
    /// Discards the pending fragments, logging how many when there were any.
    void drainPendingFrames();

    [[nodiscard]] std::size_t pendingFragmentCount() const { return m_pending.size(); }

Q_SIGNALS:
    void pendingChanged();

protected:
    /// A notify characteristic is known.
    [[nodiscard]] virtual bool canRead() const = 0;
    /// Called by implementations for every notification.
    void appendFragment(Bytes fragment);
    /// Drops the pending fragments and wakes a waiting readFrames, which then
    /// sees whether the link is still readable.
    void clearPending()
    {
        m_pending.clear();
        Q_EMIT pendingChanged();
    }

private:
    std::optional<std::vector<Bytes>> takeCompleteReply();

    std::vector<Bytes> m_pending;
};

} // namespace kb::shearwater
