/*
 * Backs the flow clock with Qt: wall time comes from the system clock, and each timer request gets
 * its own single-shot QTimer, owned through the handle returned to the caller.
 */
#include "platform/clock/flow_clock.h"

#include <QDateTime>
#include <QTimer>

namespace kb::platform {
namespace {

class QtTimer final : public FlowClock::Timer {
public:
    QtTimer(std::chrono::milliseconds delay, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fire));
        m_timer->start(delay);
    }
    // The owner may drop the timer from inside its own timeout.
    ~QtTimer() override
    {
        m_timer->stop();
        m_timer->disconnect();
        // Stopping and disconnecting act at once; only the freeing waits for the event loop,
        // because a plain delete could destroy the QTimer while it is still emitting.
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer;
};

class SystemClock final : public FlowClock {
public:
    std::int64_t nowMs() override { return QDateTime::currentMSecsSinceEpoch(); }
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        return std::make_unique<QtTimer>(delay, std::move(fire));
    }
};

} // namespace

std::shared_ptr<FlowClock> FlowClock::system() { return std::make_shared<SystemClock>(); }

} // namespace kb::platform
