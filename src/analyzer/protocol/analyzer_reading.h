// One measurement of the oxygen/helium analyzer as its SOLO line carried it.
#pragma once

#include <optional>

namespace kb::analyzer {

/// A calendar date and time of day as the analyzer printed it. It is the
/// computer's local time; the screens turn it into a zoned time.
struct AnalyzerLocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const AnalyzerLocalTime&, const AnalyzerLocalTime&) = default;
};

/// NaN in any value means the analyzer printed stars: it could not read that
/// sensor.
struct AnalyzerReading {
    double o2 = 0.0;
    /// 0 when the line had no helium value.
    double he = 0.0;
    /// Degrees Celsius.
    std::optional<double> gasTemperature;
    /// hPa.
    std::optional<double> ambientPressure;
    std::optional<AnalyzerLocalTime> analyzerTime;
};

} // namespace kb::analyzer
