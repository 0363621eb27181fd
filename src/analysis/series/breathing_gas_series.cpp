/*
 * Turns logged depths, gas indexes and loop ppO2 readings into END and gas density curves, and
 * sorts single figures into green, orange and red bands. Both curves run through one template:
 * each gas's depth-independent value is worked out once, replaced by a loop-gas value for samples
 * with a positive ppO2, then scaled to the sample's depth. Samples without a usable gas stay NaN,
 * so the result keeps the length of the depth series. The band functions and the figure functions
 * share the same bounds, which keeps a printed figure in step with its colour.
 */
#include "analysis/series/breathing_gas_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/number_text.h"

namespace kb::analysis {

namespace {

/// Where the orange and the red band start (inclusive).
constexpr double kEndBandBoundsM[] = {30, 40};
constexpr double kDensityBandBoundsGPerL[] = {5.2, 5.7};

/// The bands start at their bounds, so only a figure rounded up can read as
/// the band above its own: it is kept below that bound.
std::string figureOnBandSide(double value, const double (&bounds)[2], int decimals)
{
    // The bounds must ascend, because the first one above the value decides. A density of 5.68
    // passes 5.2 and is held below 5.7, where plain rounding would print 5.7; from the last bound
    // up, ordinary rounding applies.
    for (const double bound : bounds) {
        if (value < bound)
            return util::figureBelowLimit(value, bound, decimals);
    }
    return util::fixedDecimals(value, decimals);
}

// Dividing a nitrogen fraction by this makes air (21 % O2) come out as exactly 1, so its END
// equals its depth.
constexpr double kAirN2 = 0.79;

/// The breathing-gas pattern shared by the END and density series. `ownValue`
/// gives a gas's open-circuit value, `loopValue` the value of loop fractions,
/// `atDepth` turns a value into the sample's figure.
template <typename OwnValue, typename LoopValue, typename AtDepth>
std::vector<float> breathingGasSeries(const std::vector<float>& depth, const std::vector<std::uint8_t>& gasMixIdx,
                                      const std::vector<model::DiveGasMixPtr>& gases,
                                      const std::vector<float>* loopPpo2, OwnValue ownValue, LoopValue loopValue,
                                      AtDepth atDepth)
{
    constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
    // Each gas's own value is held as 32-bit, like the series.
    std::vector<float> own(gases.size(), kNoValue);
    for (std::size_t g = 0; g < gases.size(); ++g) {
        if (gases[g]) {
            own[g] = static_cast<float>(ownValue(gases[g]->o2 / 100.0, gases[g]->he / 100.0));
        }
    }
    const model::DiveGasMixPtr deepest = deepestDiluent(gases);

    std::vector<float> series(depth.size(), kNoValue);
    for (std::size_t i = 0; i < depth.size(); ++i) {
        // The index is checked before it is used, and a null gas counts as no gas; the sample
        // keeps its NaN.
        if (i >= gasMixIdx.size() || gasMixIdx[i] >= gases.size() || !gases[gasMixIdx[i]]) {
            continue;
        }
        const auto& gas = gases[gasMixIdx[i]];
        const double d = depth[i];
        double ppo2 = 0;
        if (loopPpo2) {
            // A ppO2 series shorter than the depths yields NaN here, which fails the test below,
            // so those samples use the open-circuit value.
            ppo2 = i < loopPpo2->size() ? double{(*loopPpo2)[i]} : std::numeric_limits<double>::quiet_NaN();
        }
        double value = own[gasMixIdx[i]];
        if (ppo2 > 0) {
            // A bailout gas logged on a closed-circuit sample: the loop is on
            // the deepest diluent.
            const model::DiveGasMix* loopGas = gas->dil ? gas.get() : deepest.get();
            // Without any diluent in the list the open-circuit value stands.
            if (loopGas) {
                value = loopValue(loopGasAt(*loopGas, d, ppo2, kSeriesSurfacePressureBar));
            }
        }
        series[i] = static_cast<float>(atDepth(value, d));
    }
    return series;
}

} // namespace

double mixDensityAt1Atm(double fO2, double fHe)
{
    return fO2 * kO2DensityGramsPerLitre + fHe * kHeDensityGramsPerLitre + (1 - fO2 - fHe) * kN2DensityGramsPerLitre;
}

// The loop holds the oxygen needed for the ppO2, and the rest is split in the diluent's own He to
// N2 ratio. For 10/70 at 55 m, 1.3 bar and 1 bar at the surface: 1.3 / 6.5 = 0.2 O2, then 0.7 /
// 0.9 * 0.8 = 0.62 He and 0.18 N2.
LoopGasFractions loopGasAt(const model::DiveGasMix& diluent, double depthM, double ppO2, double atmosphericPressureBar)
{
    // A ppO2 above ambient pressure cannot be reached, so the fraction stops at 1.
    const double fO2 = std::clamp(ppO2 / (atmosphericPressureBar + depthM / 10), 0.0, 1.0);
    const double fHe = diluent.he / 100.0;
    const double fN2 = 1 - diluent.o2 / 100.0 - fHe;
    const double inert = fHe + fN2;
    // A pure oxygen diluent has no inert part to divide by.
    if (inert > 0 && fO2 < 1) {
        return {fO2, fHe / inert * (1 - fO2), (1 - fO2) * fN2 / inert};
    }
    return {fO2, 0.0, 0.0};
}

// Lowest O2 wins, helium is not looked at, and the first of equals is kept; null when no gas is
// flagged as diluent.
model::DiveGasMixPtr deepestDiluent(const std::vector<model::DiveGasMixPtr>& gases)
{
    model::DiveGasMixPtr best;
    for (const auto& gas : gases) {
        if (gas && gas->dil && (!best || gas->o2 < best->o2)) {
            best = gas;
        }
    }
    return best;
}

double narcoticFraction(bool oxygenNarcotic, double fHe, double fO2)
{
    return oxygenNarcotic ? 1 - fHe : (1 - fO2 - fHe) / kAirN2;
}

// Ten metres count as one bar. Tx18/45 at 60 m with narcotic oxygen gives 70 * 0.55 - 10 = 28.5 m;
// near the surface the result would go negative, hence the floor at 0.
double endMeters(bool oxygenNarcotic, double depthM, double fHe, double fO2)
{
    const double end = (depthM + 10) * narcoticFraction(oxygenNarcotic, fHe, fO2) - 10;
    return end < 0 ? 0.0 : end;
}

std::vector<float> computeEndSeries(bool oxygenNarcotic, const std::vector<float>& depth,
                                    const std::vector<std::uint8_t>& gasMixIdx,
                                    const std::vector<model::DiveGasMixPtr>& gases, const std::vector<float>* loopPpo2)
{
    return breathingGasSeries(
        depth, gasMixIdx, gases, loopPpo2,
        [&](double fO2, double fHe) { return narcoticFraction(oxygenNarcotic, fHe, fO2); },
        [&](const LoopGasFractions& loop) { return oxygenNarcotic ? 1 - loop.heFraction : loop.n2Fraction / kAirN2; },
        [](double fraction, double d) {
            // Same formula as endMeters, on a fraction already worked out; change the two
            // together.
            const double end = (d + 10) * fraction - 10;
            return end < 0 ? 0.0 : end;
        });
}

std::vector<float> computeDensitySeries(const std::vector<float>& depth, const std::vector<std::uint8_t>& gasMixIdx,
                                        const std::vector<model::DiveGasMixPtr>& gases,
                                        const std::vector<float>* loopPpo2)
{
    return breathingGasSeries(
        depth, gasMixIdx, gases, loopPpo2, [](double fO2, double fHe) { return mixDensityAt1Atm(fO2, fHe); },
        [](const LoopGasFractions& loop) { return mixDensityAt1Atm(loop.o2Fraction, loop.heFraction); },
        [](double gramsPerLitre, double d) { return gramsPerLitre * (d / 10 + kSeriesSurfacePressureBar); });
}

EndBand endBandFor(double endM)
{
    if (endM >= kEndBandBoundsM[1]) {
        return EndBand::red;
    }
    return endM >= kEndBandBoundsM[0] ? EndBand::orange : EndBand::green;
}

// Judges the unrounded value, red first: 5.68 is orange and 5.7 is red.
DensityBand densityBandFor(double gramsPerLitre)
{
    if (gramsPerLitre >= kDensityBandBoundsGPerL[1]) {
        return DensityBand::red;
    }
    return gramsPerLitre >= kDensityBandBoundsGPerL[0] ? DensityBand::orange : DensityBand::green;
}

std::string endFigure(double endM) { return figureOnBandSide(endM, kEndBandBoundsM, 0); }

std::string densityFigure(double gramsPerLitre) { return figureOnBandSide(gramsPerLitre, kDensityBandBoundsGPerL, 1); }

} // namespace kb::analysis
