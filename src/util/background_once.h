#pragma once

#include <future>
#include <mutex>
#include <utility>

namespace kb::util {

// One piece of start-up work run on its own thread at most once, whose result
// the first user takes when it needs it (or computes itself when nobody
// started the work). Keep instances in function-local statics: the work's
// thread must not outlive the value it fills.
template <typename T>
class BackgroundOnce {
public:
    // Starts `work` on a new thread unless it was started before.
    template <typename Work>
    void start(Work&& work)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_running.valid())
            m_running = std::async(std::launch::async, std::forward<Work>(work)).share();
    }

    // The started work, or an empty future when nothing was started.
    std::shared_future<T> started() const
    {
        const std::lock_guard lock(m_mutex);
        return m_running;
    }

    // The started work's result, once it is there; `fallback()`, run on this
    // thread, when nothing was started.
    template <typename Fallback>
    T resultOr(Fallback&& fallback) const
    {
        if (const std::shared_future<T> running = started(); running.valid())
            return running.get();
        return std::forward<Fallback>(fallback)();
    }

    // Returns once started work has finished; at once when nothing was started.
    void wait() const
    {
        if (const std::shared_future<T> running = started(); running.valid())
            running.wait();
    }

private:
    mutable std::mutex m_mutex;
    std::shared_future<T> m_running;
};

} // namespace kb::util
