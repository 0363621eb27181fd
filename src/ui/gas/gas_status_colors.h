// The status colours of the gas screens. They do not follow the theme: a
// green match or a red error must read the same in every palette.
#pragma once

#include <QColor>

#include "analysis/gas/mix_grading.h"

namespace kb::ui::gas_colors {

inline constexpr QRgb kGreen = 0xFF4ADE80; ///< match, stable, saved, printed
inline constexpr QRgb kOrange = 0xFFF39C12; ///< warning, settling, needs sign-off
inline constexpr QRgb kRed = 0xFFE74C3C; ///< error, invalid input
inline constexpr QRgb kHelium = 0xFF5BC0EB;

/// Green for a match, orange for orange, red for red and hard.
[[nodiscard]] inline QColor gradeColor(analysis::MixMatchLevel level)
{
    switch (level) {
    case analysis::MixMatchLevel::match:
        return QColor::fromRgba(kGreen);
    case analysis::MixMatchLevel::orange:
        return QColor::fromRgba(kOrange);
    case analysis::MixMatchLevel::red:
    case analysis::MixMatchLevel::hard:
        break;
    }
    return QColor::fromRgba(kRed);
}

} // namespace kb::ui::gas_colors
