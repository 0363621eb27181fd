/*
 * Grades an oxygen cell by setting the best peak of its last five dives against the best of its
 * first five. The dives are sorted by start before anything else, because both groups are taken by
 * position, and the ratio of the two peaks then picks the status. Age and dive count are filled in
 * before the check for too few dives, so that early return still carries them.
 */
#include "analysis/series/cell_health.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kb::analysis {

namespace {

constexpr std::size_t kPeakGroup = 5;

/// Highest non-NaN peak of [first, last); NaN when there is none.
double highestPeak(std::vector<CellDivePeak>::const_iterator first, std::vector<CellDivePeak>::const_iterator last)
{
    double best = std::numeric_limits<double>::quiet_NaN();
    for (auto it = first; it != last; ++it) {
        // A comparison with NaN is false, so the first real peak has to be let in by the
        // isnan(best) test.
        if (!std::isnan(it->peakMv) && (std::isnan(best) || it->peakMv > best)) {
            best = it->peakMv;
        }
    }
    return best;
}

} // namespace

CellHealth evaluateCellHealth(std::vector<CellDivePeak> dives, std::optional<CellTimePoint> installed,
                              CellTimePoint now)
{
    std::stable_sort(dives.begin(), dives.end(),
                     [](const CellDivePeak& a, const CellDivePeak& b) { return a.start < b.start; });

    CellHealth health;
    if (installed) {
        // The cast drops the part day: 45 days and 20 hours count as 45, giving 45 / 30.44 = 1.48
        // months.
        const auto wholeDays = std::chrono::duration_cast<std::chrono::days>(now - *installed).count();
        health.ageMonths = static_cast<double>(wholeDays) / kDaysPerMonth;
    }
    health.diveCount = static_cast<std::int64_t>(dives.size());
    if (dives.size() < kPeakGroup) {
        health.status = CellMvStatus::insufficientData;
        return health;
    }

    // With fewer than ten dives the two groups overlap.
    const double early = highestPeak(dives.begin(), dives.begin() + kPeakGroup);
    const double recent = highestPeak(dives.end() - kPeakGroup, dives.end());
    health.earlyPeakMv = early;
    health.recentPeakMv = recent;

    const double ratio = recent / early;
    // Written as !(early > 0) so that a NaN early peak is caught too; a NaN ratio with a good
    // early peak means the recent group held only NaN. Otherwise 50 mV recent over 60 mV early is
    // 0.83, which is watch.
    if (!(early > 0) || std::isnan(ratio)) {
        health.status = CellMvStatus::insufficientData;
    } else if (ratio >= 0.85) {
        health.status = CellMvStatus::healthy;
    } else if (ratio >= 0.7) {
        health.status = CellMvStatus::watch;
    } else {
        health.status = CellMvStatus::replace;
    }
    return health;
}

} // namespace kb::analysis
