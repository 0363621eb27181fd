// What a diver actually breathed and how it rates: the closed-circuit loop
// gas at a depth, the equivalent narcotic depth (END) and the gas density of
// each sample, and their colour bands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/models/dive.h"

namespace kb::analysis {

/// Gas densities at 1 atm, grams per litre.
inline constexpr double kO2DensityGramsPerLitre = 1.314;
inline constexpr double kHeDensityGramsPerLitre = 0.166;
inline constexpr double kN2DensityGramsPerLitre = 1.2013;

/// Surface pressure the series assume (bar): they are computed for display
/// and do not know the dive's own barometer.
inline constexpr double kSeriesSurfacePressureBar = 1.013;

/// Fractions of 1 of the gas in a closed-circuit loop.
struct LoopGasFractions {
    double o2Fraction = 0;
    double heFraction = 0;
    double n2Fraction = 0;
};

enum class EndBand { green, orange, red };
enum class DensityBand { green, orange, red };

/// Density (g/L) at 1 atm of a gas with these O2 and He fractions, nitrogen the rest.
[[nodiscard]] double mixDensityAt1Atm(double fO2, double fHe);

/// The loop at `depthM` held at `ppO2` bar: oxygen at ppO2 / ambient (clamped
/// to 0..1), the rest split between helium and nitrogen as in the diluent. A
/// pure-oxygen diluent, or an oxygen fraction of 1, leaves no inert gas.
[[nodiscard]] LoopGasFractions loopGasAt(const model::DiveGasMix& diluent, double depthM, double ppO2,
                                         double atmosphericPressureBar = kSeriesSurfacePressureBar);

/// The diluent with the least oxygen (the first of equals), or null when no
/// gas of the list is a diluent.
[[nodiscard]] model::DiveGasMixPtr deepestDiluent(const std::vector<model::DiveGasMixPtr>& gases);

/// Share of the gas that counts as narcotic: 1 − fHe when oxygen counts, else
/// nitrogen relative to air, (1 − fO2 − fHe) / 0.79.
[[nodiscard]] double narcoticFraction(bool oxygenNarcotic, double fHe, double fO2);

/// END (m) at `depthM`: (depth + 10) × narcotic fraction − 10, never below 0.
[[nodiscard]] double endMeters(bool oxygenNarcotic, double depthM, double fHe, double fO2);

/// END per sample (m), one value per element of `depth`. `loopPpo2` is the
/// measured ppO2 column of a closed-circuit dive, or null for open circuit;
/// where it holds a value above 0 the sample breathes the loop of its own gas
/// when that is a diluent, else of the deepest diluent (its own gas when the
/// list has no diluent). NaN where the sample has no gas index, or one past
/// the gas list. Past the end of a shorter ppO2 column a sample is open circuit.
[[nodiscard]] std::vector<float> computeEndSeries(bool oxygenNarcotic, const std::vector<float>& depth,
                                                  const std::vector<std::uint8_t>& gasMixIdx,
                                                  const std::vector<model::DiveGasMixPtr>& gases,
                                                  const std::vector<float>* loopPpo2);

/// Gas density per sample (g/L at the sample's ambient pressure), chosen
/// breathing gas as for computeEndSeries.
[[nodiscard]] std::vector<float> computeDensitySeries(const std::vector<float>& depth,
                                                      const std::vector<std::uint8_t>& gasMixIdx,
                                                      const std::vector<model::DiveGasMixPtr>& gases,
                                                      const std::vector<float>* loopPpo2);

/// red from 40 m, orange from 30 m, else green (bounds inclusive).
[[nodiscard]] EndBand endBandFor(double endM);
/// red from 5.7 g/L, orange from 5.2 g/L, else green (bounds inclusive).
[[nodiscard]] DensityBand densityBandFor(double gramsPerLitre);

/// An END (m) with no decimals on the side of its band: 29.6 m, green, reads
/// "29", not the orange "30".
[[nodiscard]] std::string endFigure(double endM);
/// A gas density (g/L) with 1 decimal on the side of its band: 5.68 g/L,
/// orange, reads "5.6", not the red "5.7".
[[nodiscard]] std::string densityFigure(double gramsPerLitre);

} // namespace kb::analysis
