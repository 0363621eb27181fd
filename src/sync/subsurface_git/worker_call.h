// Runs one piece of blocking file work (reading a clone, parsing dive
// folders) on a worker of the global thread pool while the UI thread's event
// loop goes on, and hands its result or its failure back to the awaiting
// coroutine on the UI thread. The work must share nothing mutable with the
// UI thread: it gets its inputs by value and gives its result back whole.
#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace kb::subsurface {

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> runOnWorker(Work work)
{
    using Result = std::invoke_result_t<Work&>;
    // The result travels as a shared pointer: a future copies what it hands out.
    struct Outcome {
        std::shared_ptr<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value = std::make_shared<Result>(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace kb::subsurface
