#include "analysis/planner/plan_simulator.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "analysis/deco/tissue_state.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/series/breathing_gas_series.h"
#include "util/number_text.h"

namespace kb::analysis {

namespace {

using model::DivePlanGas;
using model::DivePlanMode;
using model::DivePlanSegment;

/// NOAA single-exposure limits: ppO2 (bar) against minutes.
struct CnsRow {
    double ppO2;
    double minutes;
};
constexpr CnsRow kNoaaCnsLimits[] = {
    {0.5, 720}, {0.6, 720}, {0.7, 570}, {0.8, 450}, {0.9, 360}, {1.0, 300},
    {1.1, 240}, {1.2, 210}, {1.3, 180}, {1.4, 150}, {1.5, 120}, {1.6, 45},
};
/// The limit where ppO2 falls between no two rows (NaN).
constexpr double kCnsLimitOutsideTable = 720;

constexpr double kOtuThresholdBar = 0.5;
constexpr double kOtuExponent = 0.8333333333333334; // 5/6

/// The plan's depths stay inside what the ascent planner accepts.
constexpr double kDeepestPlannableDepthM = 11000;

/// Whole seconds to cover `distanceM` at `rateMPerMin`, halves away from zero.
std::chrono::seconds travelTime(double distanceM, int rateMPerMin)
{
    return std::chrono::seconds(util::roundHalfAway(distanceM / rateMPerMin * 60));
}

class BottomPhase {
public:
    explicit BottomPhase(DivePlanMode mode)
        : m_mode(mode)
    {
        m_state.n2.fill(kPlanStartN2Bar);
        m_state.he.fill(0);
    }

    /// One leg: `seconds` at `depthM` on `gas`, the loop at `setpoint` in
    /// closed circuit.
    void advance(const DivePlanGas& gas, double depthM, double setpoint, std::chrono::seconds seconds)
    {
        if (seconds.count() <= 0)
            return;
        const double ambient = depthM / 10 + kPlannerSurfaceBar;
        double fO2 = 0;
        double fHe = 0;
        double fN2 = 0;
        if (m_mode == DivePlanMode::cc) {
            const LoopGasFractions loop =
                loopGasAt(model::DiveGasMix{gas.o2, gas.he, gas.dil}, depthM, setpoint, kPlannerSurfaceBar);
            fO2 = loop.o2Fraction;
            fHe = loop.heFraction;
            fN2 = loop.n2Fraction;
        } else {
            fO2 = gas.o2 / 100.0;
            fHe = gas.he / 100.0;
            fN2 = 1 - fO2 - fHe;
        }
        const double ppO2 = fO2 * ambient;
        const InspiredInertGas inspired{fN2 * ambient, fHe * ambient};

        const double density = (fO2 * kO2DensityGramsPerLitre + (1 - fO2 - fHe) * kN2DensityGramsPerLitre +
                                fHe * kHeDensityGramsPerLitre) *
            ambient;
        if (density > 0 && density > m_out.maxDensityGPerL)
            m_out.maxDensityGPerL = density;

        const auto t = static_cast<double>(seconds.count());
        LoadingStep(t).applyInPlace(m_state, inspired);

        const double limit = noaaCnsLimitMinutes(ppO2);
        if (limit > 0)
            m_out.cnsPercent += t / 60 / limit * 100;
        if (ppO2 > kOtuThresholdBar)
            m_out.otu += hamiltonOtuPerMinute(ppO2) * t / 60;
    }

    void addLeg(double from, double to, std::chrono::seconds duration, const DivePlanGas& gas, double setpoint)
    {
        AscentStop leg;
        leg.fromDepthM = from;
        leg.toDepthM = to;
        leg.duration = duration;
        leg.gas = model::makeGasMix(gas.o2, gas.he, gas.dil);
        leg.litres = 0;
        if (m_mode == DivePlanMode::cc)
            leg.setpointBar = setpoint;
        m_out.legs.push_back(std::move(leg));
        m_out.runtime += duration;
    }

    PlanSimulatorOutput& output() { return m_out; }

    /// The output with the tissue state reached.
    PlanSimulatorOutput finish()
    {
        m_out.tissues = m_state;
        return std::move(m_out);
    }

private:
    DivePlanMode m_mode;
    TissueState m_state;
    PlanSimulatorOutput m_out;
};

void checkArguments(int fastAscentRate, int descentRate, const std::vector<DivePlanGas>& gases,
                    const std::vector<DivePlanSegment>& segments)
{
    if (fastAscentRate < 1)
        throw std::invalid_argument("ascent rate must be at least 1 m/min");
    if (descentRate < 1)
        throw std::invalid_argument("descent rate must be at least 1 m/min");
    for (const DivePlanSegment& s : segments) {
        if (!(std::abs(s.depthMeters) <= kDeepestPlannableDepthM))
            throw std::invalid_argument("segment depths must be numbers within 11000 m of the surface");
        if (s.gasMixIndex < 0 || static_cast<std::size_t>(s.gasMixIndex) >= gases.size())
            throw std::invalid_argument("segment gas index outside the gas list");
    }
}

} // namespace

double noaaCnsLimitMinutes(double ppO2)
{
    constexpr std::size_t rows = std::size(kNoaaCnsLimits);
    if (ppO2 < kNoaaCnsLimits[0].ppO2)
        return 0;
    if (ppO2 >= kNoaaCnsLimits[rows - 1].ppO2)
        return kNoaaCnsLimits[rows - 1].minutes;
    for (std::size_t i = 0; i + 1 < rows; ++i) {
        const CnsRow& lo = kNoaaCnsLimits[i];
        const CnsRow& hi = kNoaaCnsLimits[i + 1];
        if (ppO2 >= lo.ppO2 && ppO2 < hi.ppO2)
            return lo.minutes + (hi.minutes - lo.minutes) * (ppO2 - lo.ppO2) / (hi.ppO2 - lo.ppO2);
    }
    return kCnsLimitOutsideTable;
}

double hamiltonOtuPerMinute(double ppO2)
{
    const double x = (ppO2 - kOtuThresholdBar) / kOtuThresholdBar;
    if (x <= 0)
        return 0;
    if (x == 1)
        return 1;
    return std::pow(x, kOtuExponent);
}

PlanSimulatorOutput simulatePlan(int fastAscentRate, int descentRate, const std::vector<DivePlanGas>& gases,
                                 DivePlanMode mode, const std::vector<DivePlanSegment>& segments, double ascentSetpoint,
                                 double bottomSetpoint)
{
    BottomPhase phase(mode);
    if (segments.empty())
        return phase.finish();
    checkArguments(fastAscentRate, descentRate, gases, segments);

    for (const DivePlanSegment& s : segments) {
        if (s.durationMinutes >= 1 && s.depthMeters > phase.output().maxDepthM)
            phase.output().maxDepthM = s.depthMeters;
    }

    // Descent to the first segment, on its gas even when it is only a switch.
    double h = segments.front().depthMeters;
    std::size_t g = static_cast<std::size_t>(segments.front().gasMixIndex);
    const std::chrono::seconds descent = travelTime(h, descentRate);
    phase.advance(gases[g], h / 2, ascentSetpoint, descent);
    phase.addLeg(0, h, descent, gases[g], ascentSetpoint);

    for (const DivePlanSegment& s : segments) {
        if (s.durationMinutes == 0) {
            g = static_cast<std::size_t>(s.gasMixIndex);
            continue;
        }
        const double u = s.depthMeters;
        if (u != h) {
            const int rate = u > h ? descentRate : fastAscentRate;
            const std::chrono::seconds transit = travelTime(std::abs(u - h), rate);
            phase.advance(gases[g], (u + h) / 2, ascentSetpoint, transit);
            phase.addLeg(h, u, transit, gases[g], ascentSetpoint);
        }
        g = static_cast<std::size_t>(s.gasMixIndex);
        const double setpoint = s.setpoint.value_or(bottomSetpoint);
        const std::chrono::seconds stay = std::chrono::minutes(s.durationMinutes);
        phase.advance(gases[g], u, setpoint, stay);
        phase.addLeg(u, u, stay, gases[g], setpoint);
        h = u;
    }
    return phase.finish();
}

} // namespace kb::analysis
