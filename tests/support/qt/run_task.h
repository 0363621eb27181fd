// Runs coroutines and the event loop from plain test code.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace kb::test {

/// Runs a coroutine to its end in a nested event loop; returns its result or
/// rethrows its exception (QCoro's waitFor never returns from a task that
/// throws).
template <typename T>
T runTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                co_await task;
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                result.emplace(co_await task);
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

/// Runs the event loop until `done` holds or `limitMs` pass; returns done().
/// Deferred deletes are delivered on every turn, as a running event loop
/// (and QTest::qWaitFor) delivers them: processEvents() alone leaves those
/// posted outside any event handler (a bar dismissed by the test itself)
/// waiting for ever. The limit only bounds a wait for what never comes: a
/// passing test returns as soon as `done` holds, and eight composed windows
/// at once on a loaded two-core machine can take seconds to open a page.
template <typename Done>
bool spinUntil(Done done, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

/// Lets the work already queued run: posted events and queued signals,
/// zero-time timers and the deferred deletes they leave. Each round is a
/// zero-time timer of its own that has fired, so `rounds` chains of queued
/// work that deep go through. A test that expects something NOT to happen
/// waits for this instead of a guessed time. False when a round did not
/// come within `limitMs`.
inline bool runQueuedWork(int rounds = 3, int limitMs = 5000)
{
    for (int i = 0; i < rounds; ++i) {
        QObject context; // a round still queued when the wait ends is dropped with it
        bool fired = false;
        QTimer::singleShot(0, &context, [&fired] { fired = true; });
        if (!spinUntil([&] { return fired; }, limitMs))
            return false;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace kb::test
