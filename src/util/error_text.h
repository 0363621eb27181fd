// The text a caught failure is shown or logged with, and the one shape of the
// "<step> failed: <error>" debug line that slots, timers and handlers write
// when they swallow a failure instead of letting it leave the event loop.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kb::util {

/// The failure's message (`what()`), or "unknown error" for anything that is
/// not a std::exception. A null pointer reads as "unknown error" too.
[[nodiscard]] std::string errorText(const std::exception_ptr& error);

/// Writes "<step> failed: <error>" as a debug line and returns the error text
/// so the caller can also show it.
std::string logFailure(std::string_view step, const std::exception_ptr& error);

/// Runs `action`; a failure is written as "<step> failed: <error>" and not
/// passed on. For slots and handlers whose failure leaves the screen as it
/// is. True when the action finished.
template <typename Action>
bool runLogged(std::string_view step, Action&& action) noexcept
{
    try {
        action();
        return true;
    } catch (...) {
        try {
            logFailure(step, std::current_exception());
        } catch (...) {
        }
        return false;
    }
}

} // namespace kb::util
