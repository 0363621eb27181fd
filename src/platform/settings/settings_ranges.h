// The range of every setting that is brought into range: the settings store
// clamps to them on load and in its setters, and a form that takes one of
// these values checks against the same bounds, so a field never shows a
// value the store would quietly change.
#pragma once

namespace kb::SettingsRanges {

struct IntRange {
    int lo;
    int hi;
};
struct RealRange {
    double lo;
    double hi;
};

inline constexpr IntRange kConservatismRange{0, 4};
inline constexpr IntRange kBailoutSacRange{10, 60}; // L/min
inline constexpr IntRange kBailoutAscentRange{3, 30}; // m/min
inline constexpr IntRange kGradientFactorRange{1, 100}; // percent
inline constexpr IntRange kPlannerOcSacRange{5, 60}; // L/min
inline constexpr IntRange kTopoffO2Range{1, 100}; // percent
inline constexpr IntRange kTopoffHeRange{0, 99}; // percent
inline constexpr RealRange kWatermarkRange{0.0, 0.2};
inline constexpr RealRange kSetpointRange{0.4, 1.5}; // bar
inline constexpr RealRange kDecoSetpointRange{0.4, 1.6}; // bar
inline constexpr RealRange kLastStopRange{3.0, 9.0}; // metres
inline constexpr RealRange kDecoSwitchRange{0.0, 200.0}; // metres
inline constexpr RealRange kCostRange{0.0, 1000.0}; // money
inline constexpr RealRange kBlendTempRange{-20.0, 80.0}; // °C

} // namespace kb::SettingsRanges
