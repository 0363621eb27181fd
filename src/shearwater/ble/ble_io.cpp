/*
 * Collects link fragments in arrival order and groups them into replies. Each appended fragment
 * raises pendingChanged; readFrames wakes on it and tries takeCompleteReply again until a reply is
 * whole, the time is up or the link is no longer readable.
 */
#include "shearwater/ble/ble_io.h"

#include <QDeadlineTimer>

#include <algorithm>

#include "shearwater/ble/ble_debug_logger.h"
#include "shearwater/ble/signal_wait.h"

namespace kb::shearwater {

QCoro::Task<void> BleIo::requestHighPriority() { co_return; }

void BleIo::appendFragment(Bytes fragment)
{
    m_pending.push_back(std::move(fragment));
    Q_EMIT pendingChanged();
}

std::optional<std::vector<Bytes>> BleIo::takeCompleteReply()
{
    if (m_pending.empty())
        return std::nullopt;
    // The first fragment's header says how many fragments the reply has; a
    // header too short to say counts as a reply of one.
    const Bytes& first = m_pending.front();
    // A first byte of 3 with two fragments pending means waiting for one more. A 0 is raised to 1,
    // so a reply takes at least one fragment and the buffer moves on.
    const std::size_t count = first.empty() ? 1 : std::max<std::size_t>(first[0], 1);
    if (m_pending.size() < count)
        return std::nullopt;
    std::vector<Bytes> reply(std::make_move_iterator(m_pending.begin()),
                             std::make_move_iterator(m_pending.begin() + static_cast<std::ptrdiff_t>(count)));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    return reply;
}

QCoro::Task<std::optional<std::vector<Bytes>>> BleIo::readFrames(std::chrono::milliseconds limit)
{
    if (!canRead())
        throw LinkStateError("Not connected");
    // One deadline covers the whole call, so arriving fragments do not extend the limit.
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // Tried before the clock is read, so a reply already pending is returned even with a limit
        // of zero.
        if (auto reply = takeCompleteReply())
            co_return reply;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        if (remaining.count() <= 0)
            co_return std::nullopt;
        (void)co_await SignalWait(this, &BleIo::pendingChanged, remaining);
        if (!canRead())
            throw LinkStateError("Not connected");
    }
}

void BleIo::drainPendingFrames()
{
    if (m_pending.empty())
        return;
    BleDebugLogger::instance().log("drainPendingFrames: dropped " + std::to_string(m_pending.size()) +
                                   " stale frame(s)");
    m_pending.clear();
}

} // namespace kb::shearwater
