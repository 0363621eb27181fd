// The fixed colours of the dive charts: those that mean the same in every
// theme (deco shading, gas warnings, density and END bands, the replay
// traces) and the colour cycle of tank pressure lines. Everything else comes
// from the theme palette.
#pragma once

#include <QColor>

#include <array>
#include <cstddef>

namespace kb::analysis {
enum class EndBand;
enum class DensityBand;
} // namespace kb::analysis

namespace kb::ui::chart_colors {

inline constexpr QRgb kDecoArea = 0xFFF39C12;
inline constexpr QRgb kWaterTemp = 0xFF4DD0E1;
inline constexpr QRgb kGasChange = 0xFF60A5FA;
inline constexpr QRgb kGasWarning = 0xFFE74C3C;
inline constexpr QRgb kBandGreen = 0xFF4ADE80;
inline constexpr QRgb kBandOrange = 0xFFF59E0B;
inline constexpr QRgb kBandRed = 0xFFDC2626;
inline constexpr QRgb kGf99 = 0xFF9333EA;
inline constexpr QRgb kCeiling = 0xFFEAB308;

/// The END and density bands by their order: green, orange, red.
inline constexpr std::array<QRgb, 3> kBands = {kBandGreen, kBandOrange, kBandRed};

/// The colour of an END or density band: a figure shown beside the chart
/// reads in the colour the chart draws it in.
[[nodiscard]] inline QColor bandColor(analysis::EndBand band)
{
    return QColor::fromRgba(kBands[static_cast<std::size_t>(band)]);
}
[[nodiscard]] inline QColor bandColor(analysis::DensityBand band)
{
    return QColor::fromRgba(kBands[static_cast<std::size_t>(band)]);
}

/// Tank pressure lines and legend swatches, by tank column index modulo 6.
inline constexpr std::array<QRgb, 6> kTankCycle = {0xFF80DEEA, 0xFFFFAB91, 0xFFCE93D8,
                                                   0xFFB0BEC5, 0xFFA5D6A7, 0xFFFFE082};

[[nodiscard]] inline QColor tankColor(std::size_t index)
{
    return QColor::fromRgba(kTankCycle[index % kTankCycle.size()]);
}

} // namespace kb::ui::chart_colors
