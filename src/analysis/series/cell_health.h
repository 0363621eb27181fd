// Health grade of an oxygen cell from its millivolt peaks over many dives: a
// cell that no longer reaches the peaks it reached when new is wearing out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kb::analysis {

using CellTimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

enum class CellMvStatus { healthy, watch, replace, insufficientData };

/// The highest reading of the cell on one dive (reached near the setpoint at
/// depth) and the dive's start.
struct CellDivePeak {
    double peakMv = 0;
    CellTimePoint start{};
};

struct CellHealth {
    /// Months since installation (whole days / 30.44); none without a date.
    std::optional<double> ageMonths;
    std::int64_t diveCount = 0;
    CellMvStatus status = CellMvStatus::insufficientData;
    /// Best peak of the first five dives; none with fewer than five dives.
    std::optional<double> earlyPeakMv;
    /// Best peak of the last five dives; none with fewer than five dives.
    std::optional<double> recentPeakMv;
};

/// Average days per month used for the cell's age.
inline constexpr double kDaysPerMonth = 30.44;

/// Grades a cell: with at least five dives (in start order), the best recent
/// peak over the best early peak is healthy from 0.85, watch from 0.7, else
/// replace. Fewer than five dives, an early peak of 0 or less, or peaks that
/// are all NaN give insufficientData. NaN peaks are passed over.
[[nodiscard]] CellHealth evaluateCellHealth(std::vector<CellDivePeak> dives, std::optional<CellTimePoint> installed,
                                            CellTimePoint now);

} // namespace kb::analysis
