// One point of the analyzer's two-minute live chart.
#pragma once

namespace kb::analyzer {

struct AnalyzerHistoryPoint {
    /// Seconds since connect.
    double elapsedSeconds = 0.0;
    double o2 = 0.0;
    double he = 0.0;
};

} // namespace kb::analyzer
