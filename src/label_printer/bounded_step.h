// Waits for a coroutine with a time limit. QCoro tasks cannot be cancelled,
// so the step runs on alone once the limit has passed and its outcome is
// dropped; callers close the link to end it.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>

namespace kb::label_printer {

class StepSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

/// True when `step` finished within `limit` (its error is rethrown), false
/// when the limit passed first.
QCoro::Task<bool> runBounded(QCoro::Task<void> step, std::chrono::milliseconds limit);

} // namespace kb::label_printer
