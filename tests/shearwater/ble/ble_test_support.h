// Shared by the link tests: keeps the process's BLE debug log out of the
// user's data folder, and runs coroutines to their end.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>

#include <exception>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

#include "shearwater/ble/ble_debug_logger.h"

namespace kb::shearwater::test {

/// Runs a coroutine to its end in a nested event loop and returns its result
/// or throws its exception (QCoro 0.8's waitFor never returns from a task
/// that throws).
template<typename T>
T run(QCoro::Task<T> task)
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

/// Runs the event loop until `done` holds or `limitMs` pass; returns `done()`.
template<typename Done>
bool spinUntil(Done done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

/// Points the process logger at a path that cannot be opened, so it only
/// prints to the console.
inline void keepDebugLogInMemory()
{
    BleDebugLogger::instance().setPathsProvider([] {
        return QtFuture::makeReadyFuture(BleDebugLogger::Paths{"/proc/kb-no-such-dir/ble-debug.log",
                                                               "/proc/kb-no-such-dir/ble-debug.log.prev"});
    });
}

} // namespace kb::shearwater::test
