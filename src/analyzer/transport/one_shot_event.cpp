/*
 * Pairs a lasting flag with a signal: wait checks the flag first, because a late waiter would miss
 * the signal.
 */
#include "analyzer/transport/one_shot_event.h"

#include "shearwater/ble/signal_wait.h"

namespace kb::analyzer {

void OneShotEvent::set()
{
    if (m_set)
        return;
    m_set = true;
    Q_EMIT happened();
}

QCoro::Task<bool> OneShotEvent::wait(std::chrono::milliseconds limit)
{
    if (m_set)
        co_return true;
    const bool came = co_await shearwater::SignalWait(this, &OneShotEvent::happened, limit);
    // The flag also counts an event set just as the limit ran out.
    co_return came || m_set;
}

} // namespace kb::analyzer
