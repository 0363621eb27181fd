/*
 * Supplies wall-clock time, which can step backwards, as the fallback for an empty clock.
 */
#include "data/db/dao/epoch_ms_clock.h"

#include <chrono>

namespace kb::db {

std::int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

EpochMsClock orSystemClock(EpochMsClock clock)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (clock) {
        return clock;
    }
    return &systemNowMs;
}

} // namespace kb::db
