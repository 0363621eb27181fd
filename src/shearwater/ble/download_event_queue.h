// The dive download as a single-listener stream consumed in order: the
// producer adds events, one error or the end; the consumer takes one event
// at a time, so it finishes storing dive k before it takes dive k + 1.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "shearwater/ble/core/download_event.h"

namespace kb::shearwater {

class DownloadEventQueue : public QObject {
    Q_OBJECT
public:
    explicit DownloadEventQueue(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    /// `onListen` starts the producer; it runs once, at the first next().
    void setOnListen(std::function<void()> onListen) { m_onListen = std::move(onListen); }

    // Consumer side.
    /// The next event; none at the end of the stream. Throws the stream's
    /// error once it is reached; after that the stream is at its end.
    QCoro::Task<std::optional<DownloadEvent>> next();
    /// Stops listening: what is queued and what comes later is dropped.
    void cancel();

    // Producer side.
    /// Neither closed nor cancelled: events added now reach the listener.
    [[nodiscard]] bool isOpen() const { return !m_closed && !m_cancelled; }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
    void add(DownloadEvent event);
    /// Adds the error and closes the stream.
    void addError(std::exception_ptr error);
    void close();

Q_SIGNALS:
    void changed();

private:
    std::function<void()> m_onListen;
    bool m_listened = false;
    std::deque<DownloadEvent> m_events;
    std::exception_ptr m_error;
    bool m_closed = false;
    bool m_cancelled = false;
};

} // namespace kb::shearwater
