// Shared by the link tests: keeps the process's BLE debug log out of the
// user's data folder, and runs coroutines to their end.
#pragma once

#include <QFuture>

#include <QCoro/QCoroTask>

#include "shearwater/ble/ble_debug_logger.h"
#include "support/qt/run_task.h"

namespace kb::shearwater::test {

/// The link tests' names for the shared runners.
template <typename T>
T run(QCoro::Task<T> task)
{
    return kb::test::runTask(std::move(task));
}
using kb::test::spinUntil;

/// Points the process logger at a path that cannot be opened, so it only
/// prints to the console.
inline void keepDebugLogInMemory()
{
    BleDebugLogger::instance().setPathsProvider([] {
        return QtFuture::makeReadyFuture(
            BleDebugLogger::Paths{"/proc/kb-no-such-dir/ble-debug.log", "/proc/kb-no-such-dir/ble-debug.log.prev"});
    });
}

} // namespace kb::shearwater::test
