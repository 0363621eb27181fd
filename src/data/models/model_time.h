// Time points of the model types. Row bookkeeping and analysis times are
// stored as epoch milliseconds, so the model keeps exactly that precision.
#pragma once

#include <chrono>

namespace kb::model {

using EpochMillis = std::chrono::sys_time<std::chrono::milliseconds>;

} // namespace kb::model
