// Stage tank sizes the bailout planner may recommend, and the choice of tank
// size, fill pressure and count for an amount of gas.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kb::analysis {

/// One tank size of the catalogue.
struct TankSpec {
    std::string name; ///< shown in the result lines, e.g. "AL80"
    double waterCapacityL = 0;
    int workingPressureBar = 0;

    bool operator==(const TankSpec&) const = default;
};

/// `count` tanks of size `tank`, each filled to `fillPressureBar`.
struct TankRecommendation {
    TankSpec tank;
    int fillPressureBar = 0;
    int count = 1;

    bool operator==(const TankRecommendation&) const = default;
};

/// The largest water capacity × working pressure (litres) of the catalogue,
/// 0 when it is empty.
[[nodiscard]] double largestTankContentL(const std::vector<TankSpec>& catalogue);

/// The first tank of the catalogue, in order, that holds `litres` at or below
/// its working pressure, filled to ceil(litres / capacity) bar. When no single
/// tank does, several of the last tank: count = ceil(litres / its content),
/// each at ceil(litres / count / capacity) bar.
/// None for an empty catalogue, and for litres that are NaN or infinite or so
/// large that the count or pressure leaves the int range. Negative litres
/// count as 0.
[[nodiscard]] std::optional<TankRecommendation> recommend(const std::vector<TankSpec>& catalogue, double litres);

} // namespace kb::analysis
