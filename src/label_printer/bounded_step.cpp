/*
 * Races a coroutine against a time limit: the step runs in its own detached coroutine and reports
 * through a StepState that it shares with the waiting caller.
 */
#include "label_printer/bounded_step.h"

#include <exception>
#include <memory>

#include "shearwater/ble/signal_wait.h"

namespace kb::label_printer {

namespace {

struct StepState {
    bool done = false;
    std::exception_ptr error;
    StepSignal signal;
};

QCoro::Task<> runDetached(QCoro::Task<void> step, std::shared_ptr<StepState> state)
{
    try {
        co_await std::move(step);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    Q_EMIT state->signal.done();
}

} // namespace

QCoro::Task<bool> runBounded(QCoro::Task<void> step, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<StepState>();
    runDetached(std::move(step), state);
    // A step that never suspends has already emitted done() by now, so waiting for the signal
    // would use up the whole limit.
    if (!state->done)
        (void)co_await shearwater::SignalWait(&state->signal, &StepSignal::done, limit);
    if (!state->done)
        co_return false;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return true;
}

} // namespace kb::label_printer
