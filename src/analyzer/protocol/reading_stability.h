// The verdict on whether the analyzer's readings have settled.
#pragma once

namespace kb::analyzer {

enum class ReadingStability { noData, settling, stable, sensorError };

} // namespace kb::analyzer
