/*
 * Names the adapter states, gives the text shown for those that block a scan, and waits with a
 * bound for the adapter to come on. The wait uses nothing but adapterState() and the
 * adapterStateChanged signal, so a central that implements both can use it unchanged.
 */
#include "platform/ble/ble_central.h"

#include "shearwater/ble/signal_wait.h"

#include <QPointer>

namespace kb::platform {

QString bleAdapterStateName(BleAdapterState state)
{
    switch (state) {
    case BleAdapterState::unavailable:
        return QStringLiteral("unavailable");
    case BleAdapterState::off:
        return QStringLiteral("off");
    case BleAdapterState::on:
        return QStringLiteral("on");
    case BleAdapterState::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

std::optional<QString> bleAdapterProblemText(BleAdapterState state)
{
    switch (state) {
    case BleAdapterState::unavailable:
        return QString::fromLatin1(kNoBluetoothAdapterText);
    case BleAdapterState::off:
        return QString::fromLatin1(kBluetoothOffText);
    case BleAdapterState::unknown:
    case BleAdapterState::on:
        break;
    }
    return std::nullopt;
}

QCoro::Task<void> BleCentral::waitUntilOn(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so state changes do not extend the wait: with a limit of 5000 ms
    // and a change to off after 2000 ms, the next wait gets at most 3000 ms.
    const auto deadline = Clock::now() + limit;
    QPointer<BleCentral> self(this);
    while (adapterState() != BleAdapterState::on) {
        // A missing adapter does not appear later: the platform reports it
        // once, when the central is made.
        if (adapterState() == BleAdapterState::unavailable)
            throw BleCentralError("adapter did not turn on (state: unavailable)");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Awaited outside any condition: GCC 12 mishandles a co_await in
        // one (the awaited frame leaks).
        bool changed = false;
        if (left.count() > 0)
            changed = co_await shearwater::SignalWait(this, &BleCentral::adapterStateChanged, left);
        // The central may be destroyed while this is suspended, so no member may be touched before
        // this check.
        if (!self)
            throw BleCentralError("the Bluetooth central went away");
        // The state is read once more after a timeout, so an adapter that is on by then still
        // counts.
        if (!changed && adapterState() != BleAdapterState::on)
            throw BleCentralError("adapter did not turn on within " + std::to_string(limit.count()) +
                                  " ms (state: " + bleAdapterStateName(adapterState()).toStdString() + ")");
    }
}

} // namespace kb::platform
