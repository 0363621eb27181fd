/*
 * Passes download events from a producer to one awaiting consumer; the two sides meet only in the
 * members they share. The producer's calls and cancel() change that state and emit changed(),
 * which wakes a waiting next() to check everything again from the top of its loop.
 */
#include "shearwater/ble/download_event_queue.h"

#include "shearwater/ble/signal_wait.h"

namespace kb::shearwater {

QCoro::Task<std::optional<DownloadEvent>> DownloadEventQueue::next()
{
    if (!m_listened) {
        m_listened = true;
        if (m_onListen)
            m_onListen();
    }
    for (;;) {
        if (m_cancelled)
            co_return std::nullopt;
        // Queued events go out before the error or the end, so a stream closed after two adds
        // still yields both.
        if (!m_events.empty()) {
            DownloadEvent event = std::move(m_events.front());
            m_events.pop_front();
            co_return event;
        }
        // Cleared as it is thrown; addError() has also set m_closed, so the following call returns
        // nullopt.
        if (m_error) {
            auto error = std::exchange(m_error, nullptr);
            std::rethrow_exception(error);
        }
        if (m_closed)
            co_return std::nullopt;
        (void)co_await SignalWait(this, &DownloadEventQueue::changed, std::chrono::milliseconds(-1));
    }
}

void DownloadEventQueue::cancel()
{
    m_cancelled = true;
    m_events.clear();
    m_error = nullptr;
    Q_EMIT changed();
}

void DownloadEventQueue::add(DownloadEvent event)
{
    if (!isOpen())
        return;
    m_events.push_back(std::move(event));
    Q_EMIT changed();
}

void DownloadEventQueue::addError(std::exception_ptr error)
{
    if (!isOpen())
        return;
    m_error = std::move(error);
    m_closed = true;
    Q_EMIT changed();
}

void DownloadEventQueue::close()
{
    if (m_closed)
        return;
    m_closed = true;
    Q_EMIT changed();
}

} // namespace kb::shearwater
