// Grading of a measured mix against the mix the user wanted, and the guess of
// which mix an analysis was meant to be.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "data/models/desired_mix.h"

namespace kb::analysis {

/// Best first; a later value is a worse grade.
enum class MixMatchLevel { match, orange, red, hard };

struct MixMatch {
    MixMatchLevel level = MixMatchLevel::match;
    double o2Diff = 0; ///< |measured - wanted| O2, percentage points, one decimal
    double heDiff = 0; ///< the same for helium
};

/// Grades a measured mix against the wanted one. The differences are rounded
/// to one decimal as round(x * 10) / 10 and the limits apply to the rounded
/// values: O2 match <= 1 < orange <= 2 < red <= 5 < hard, He match <= 2 <
/// orange <= 4 < red <= 10 < hard; the worse of the two wins. A NaN
/// measurement grades hard.
[[nodiscard]] MixMatch gradeMix(int wantedO2, int wantedHe, double measuredO2, double measuredHe);

/// "O2 1.6 off EAN32", "O2 3.0, He 4.1 off Tx18/45" or "Matches EAN32".
[[nodiscard]] std::string mixMatchText(const MixMatch& match, std::string_view mixName);

enum class MixPickSource { blendTarget, standard };

struct MixPick {
    MixMatchLevel level = MixMatchLevel::match;
    model::DesiredMix mix;
    MixPickSource source = MixPickSource::standard;
};

/// The mixes offered when no blend target fits, in the order ties keep.
inline constexpr std::array<model::DesiredMix, 11> kStandardMixes{{
    {21, 0},
    {32, 0},
    {50, 0},
    {100, 0},
    {30, 30},
    {21, 35},
    {18, 45},
    {15, 55},
    {12, 65},
    {10, 70},
    {35, 25},
}};

/// The blend target when it grades match or orange; otherwise the standard
/// mix with the best grade (then the smaller O2 difference, then the smaller
/// He difference, then the earlier in kStandardMixes) among those grading
/// match or orange; none when nothing fits that closely.
[[nodiscard]] std::optional<MixPick> pickDesiredMix(const std::optional<model::DesiredMix>& blendTarget,
                                                    double measuredO2, double measuredHe);

} // namespace kb::analysis
