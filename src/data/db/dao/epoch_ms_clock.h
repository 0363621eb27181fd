// The clock of the data access objects: now in epoch milliseconds, injected
// so tests can fix the time.
#pragma once

#include <cstdint>
#include <functional>

namespace kb::db {

/// Now in epoch milliseconds. Data access objects take one so tests can fix
/// the time; an empty clock means the system clock.
using EpochMsClock = std::function<std::int64_t()>;

/// The system clock in epoch milliseconds.
[[nodiscard]] std::int64_t systemNowMs();

/// `clock` itself, or the system clock when it is empty.
[[nodiscard]] EpochMsClock orSystemClock(EpochMsClock clock);

/// Epoch seconds of an instant in epoch milliseconds, rounded toward zero.
[[nodiscard]] constexpr std::int64_t epochSecondsOf(std::int64_t epochMs) { return epochMs / 1000; }

} // namespace kb::db
