/*
 * Rounds fill pressures up to whole bar and takes the first catalogue tank whose rating covers the
 * result. Only when no single tank does is the amount split over several of the last entry, so
 * catalogue order decides both choices.
 */
#include "analysis/bailout/tank_spec.h"

#include <cmath>
#include <limits>

namespace kb::analysis {
namespace {

// ceil(value) as an int, or none when it is NaN, infinite or out of range.
std::optional<int> ceilToInt(double value)
{
    const double c = std::ceil(value);
    // Written negated so that NaN, which fails both comparisons, is rejected too; casting it to
    // int would be undefined.
    if (!(c >= std::numeric_limits<int>::min() && c <= std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(c);
}

} // namespace

double largestTankContentL(const std::vector<TankSpec>& catalogue)
{
    double largest = 0;
    for (const TankSpec& t : catalogue) {
        const double content = t.waterCapacityL * t.workingPressureBar;
        if (content > largest) {
            largest = content;
        }
    }
    return largest;
}

std::optional<TankRecommendation> recommend(const std::vector<TankSpec>& catalogue, double litres)
{
    if (catalogue.empty() || !std::isfinite(litres)) {
        return std::nullopt;
    }
    if (litres < 0) {
        litres = 0;
    }
    for (const TankSpec& t : catalogue) {
        // A zero capacity divides to infinity or NaN, which gives no pressure and skips the tank.
        const std::optional<int> pressure = ceilToInt(litres / t.waterCapacityL);
        if (pressure && *pressure <= t.workingPressureBar) {
            return TankRecommendation{t, *pressure, 1};
        }
    }
    const TankSpec& last = catalogue.back();
    const std::optional<int> count = ceilToInt(litres / (last.workingPressureBar * last.waterCapacityL));
    if (!count || *count < 1) {
        return std::nullopt;
    }
    // For 5000 L and a last tank of 11.1 L at 207 bar, 5000 / 2297.7 rounds up to 3 tanks, and
    // 5000 / 3 / 11.1 to 151 bar each.
    const std::optional<int> pressure = ceilToInt(litres / *count / last.waterCapacityL);
    if (!pressure) {
        return std::nullopt;
    }
    return TankRecommendation{last, *pressure, *count};
}

} // namespace kb::analysis
