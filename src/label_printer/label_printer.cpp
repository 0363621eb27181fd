/*
 * Turns the adapter wait, which reports failure by throwing, into a yes or no answer.
 */
#include "label_printer/label_printer.h"

#include <QPointer>

#include "platform/ble/ble_central.h"
#include "util/debug_log.h"

namespace kb::label_printer {

QCoro::Task<bool> waitForBluetoothOn(platform::BleCentral& central, std::chrono::milliseconds limit)
{
    QPointer<platform::BleCentral> alive(&central);
    try {
        co_await central.waitUntilOn(limit);
        co_return true;
    } catch (const platform::BleCentralError& e) {
        // An error that says "did not turn on" is not logged; alive is tested first because
        // central may be destroyed by now.
        if (alive && central.adapterState() != platform::BleAdapterState::on &&
            std::string_view(e.what()).find("did not turn on") == std::string_view::npos)
            util::debugLog(std::string("Phomemo BLE: adapter state failed: ") + e.what() + "\n");
        co_return false;
    }
}

} // namespace kb::label_printer
