// Awaits one emission of a signal, or a time limit, resuming the coroutine
// exactly once from the event loop. (QCoro 0.8's signal awaiter with a time
// limit resumes again on a second queued emission, after its frame is gone.)
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace kb::shearwater {

template <typename Sender, typename Signal>
class SignalWait {
public:
    /// A negative limit waits without one.
    SignalWait(Sender* sender, Signal signal, std::chrono::milliseconds limit)
        : m_sender(sender)
        , m_signal(signal)
        , m_limit(limit)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_context = std::make_unique<QObject>();
        auto state = m_state;
        auto resume = [handle, state](bool emitted) {
            if (state->resumed)
                return;
            state->resumed = true;
            state->emitted = emitted;
            handle.resume();
        };
        QObject::connect(
            m_sender, m_signal, m_context.get(), [resume] { resume(true); }, Qt::QueuedConnection);
        // Precise: from two seconds up Qt's single shot is a coarse timer,
        // which may end a wait up to 5 % before its limit.
        if (m_limit.count() >= 0)
            QTimer::singleShot(m_limit, Qt::PreciseTimer, m_context.get(), [resume] { resume(false); });
    }

    /// True when the signal came, false when the limit passed first.
    bool await_resume()
    {
        m_context.reset();
        return m_state->emitted;
    }

private:
    struct State {
        bool resumed = false;
        bool emitted = false;
    };
    Sender* m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_limit;
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kb::shearwater
