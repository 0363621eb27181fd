#include "analysis/planner/plan_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "analysis/deco/deco_planner.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/gas/one_mix.h"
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

    BottomPhase(DivePlanMode mode, const TissueState& start)
        : m_mode(mode)
        , m_state(start)
    {
    }

    /// One leg: `seconds` at `depthM` on `gas`, the loop at `setpoint` in
    /// closed circuit.
    void advance(const DivePlanGas& gas, double depthM, double setpoint, std::chrono::seconds seconds)
    {
        if (seconds.count() <= 0)
            return;
        const Breathed b = breathed(gas, depthM, setpoint);
        LoadingStep(static_cast<double>(seconds.count())).applyInPlace(m_state, b.inspired);
        count(b, seconds);
    }

    /// The oxygen and density of a leg whose loading was worked out elsewhere.
    void countExposure(const DivePlanGas& gas, double depthM, double setpoint, std::chrono::seconds seconds)
    {
        if (seconds.count() <= 0)
            return;
        count(breathed(gas, depthM, setpoint), seconds);
    }

    /// Takes over the compartments an ascent planned elsewhere ended with.
    void setState(const TissueState& state) { m_state = state; }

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

    [[nodiscard]] const TissueState& state() const { return m_state; }

    /// Notes the state at the end of a segment for the bailout's worst case.
    void segmentEnded()
    {
        if (!m_segmentEnded) {
            m_out.worstSegmentEndTissues = m_state;
            m_segmentEnded = true;
            return;
        }
        for (std::size_t i = 0; i < kCompartmentCount; ++i) {
            m_out.worstSegmentEndTissues.n2[i] = std::max(m_out.worstSegmentEndTissues.n2[i], m_state.n2[i]);
            m_out.worstSegmentEndTissues.he[i] = std::max(m_out.worstSegmentEndTissues.he[i], m_state.he[i]);
        }
    }

    /// The output with the tissue state reached.
    PlanSimulatorOutput finish()
    {
        m_out.tissues = m_state;
        if (!m_segmentEnded)
            m_out.worstSegmentEndTissues = m_state;
        return std::move(m_out);
    }

private:
    struct Breathed {
        double ppO2 = 0;
        double density = 0;
        InspiredInertGas inspired;
    };

    [[nodiscard]] Breathed breathed(const DivePlanGas& gas, double depthM, double setpoint) const
    {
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
        Breathed b;
        b.ppO2 = fO2 * ambient;
        b.inspired = InspiredInertGas{fN2 * ambient, fHe * ambient};
        b.density = mixDensityAt1Atm(fO2, fHe) * ambient;
        return b;
    }

    void count(const Breathed& b, std::chrono::seconds seconds)
    {
        if (b.density > 0 && b.density > m_out.maxDensityGPerL)
            m_out.maxDensityGPerL = b.density;
        const auto t = static_cast<double>(seconds.count());
        const double limit = noaaCnsLimitMinutes(b.ppO2);
        if (limit > 0)
            m_out.cnsPercent += t / 60 / limit * 100;
        if (b.ppO2 > kOtuThresholdBar)
            m_out.otu += hamiltonOtuPerMinute(b.ppO2) * t / 60;
    }

    DivePlanMode m_mode;
    TissueState m_state;
    PlanSimulatorOutput m_out;
    bool m_segmentEnded = false;
};

/// Climbs from one segment to a shallower one, never past the ceiling.
///
/// A climb is the final ascent from the level it leaves, cut at the level it
/// climbs to (planAscent, the one rule of every ascent), unless its own leg
/// straight up (at the fast rate, on the gas breathed, in closed circuit at
/// the ascent setpoint) can be flown: it ends under the ceiling of the
/// first-stop search, on a gas breathable there whenever the planned ascent
/// ends on one and within its high limit where it starts whenever the planned
/// ascent starts on one, and that ascent keeps no stop deeper than the target.
/// There is never a wait at the depth being left.
class Climber {
public:
    Climber(BottomPhase& phase, const std::vector<DivePlanGas>& gases, DivePlanMode mode, int fastAscentRate,
            double ascentSetpoint, double bottomSetpoint, const PlanClimbRules& rules)
        : m_phase(phase)
        , m_gases(gases)
        , m_mode(mode)
        , m_fastRate(fastAscentRate)
        , m_ascentSetpoint(ascentSetpoint)
        , m_bottomSetpoint(bottomSetpoint)
        , m_rules(rules)
    {
    }

    /// From `h` to the shallower `u` on gas `g`.
    void climb(double h, double u, std::size_t g)
    {
        // A segment above the surface is reached from the surface.
        const double target = std::max(u, 0.0);
        const FlownAscent ascent = plannedClimb(h, target, g);
        if (ascent.straight) {
            for (const DecoStep& step : ascent.ascent.steps)
                flyStraight(step.fromDepthM, step.toDepthM, step.duration, g);
            m_phase.setState(ascent.ascent.tissues);
        } else {
            flyPlanned(ascent.ascent);
        }
        if (u < target) {
            const DivePlanGas& gas = m_gases[g];
            const StraightLeg above =
                straightLeg(m_phase.state(), target, u, m_fastRate, model::DiveGasMix{gas.o2, gas.he, gas.dil},
                            legSetpoint(), m_rules.gf, m_rules.lastStopDepthMeters, m_phase.output().firstStopM);
            flyStraight(above.fromM, above.toM, above.duration, g);
            m_phase.setState(above.tissues);
        }
    }

private:
    [[nodiscard]] double legSetpoint() const { return m_mode == DivePlanMode::cc ? m_ascentSetpoint : 0; }

    void flyStraight(double from, double to, std::chrono::seconds duration, std::size_t g)
    {
        const DivePlanGas& gas = m_gases[g];
        m_phase.countExposure(gas, (from + to) / 2, m_ascentSetpoint, duration);
        m_phase.addLeg(from, to, duration, gas, m_ascentSetpoint);
    }

    /// The climb from `h` to `target` as the one rule flies it: its straight
    /// leg, or the final ascent from `h` cut at `target`.
    [[nodiscard]] FlownAscent plannedClimb(double h, double target, std::size_t g) const
    {
        std::vector<model::DiveGasMixPtr> gases;
        if (m_mode == DivePlanMode::cc)
            gases.push_back(model::makeGasMix(m_gases[g].o2, m_gases[g].he, m_gases[g].dil));
        else
            gases = openCircuitAscentGases(m_gases);
        const model::DiveGasMixPtr breathed = ascentEntryOf(gases, m_gases[g]);
        DecoPlanOptions options = climbDecoOptions(m_mode, m_rules, m_bottomSetpoint);
        options.targetDepthMeters = target;
        options.firstStopMeters = m_phase.output().firstStopM;
        const bool cc = m_mode == DivePlanMode::cc;
        // The final ascent from `h` would fly its straight leg at the slow
        // rate, the loop at the setpoint of such a leg.
        const LegFlight surface{.rateMPerMin = m_rules.slowAscentRate,
                                .gas = breathed,
                                .setpointBar = cc ? finalAscentSetpoint(m_rules, m_bottomSetpoint, h / 2) : 0};
        return planAscent(AscentRates{.fast = m_fastRate, .slow = m_rules.slowAscentRate}, gases, m_rules.gf,
                          m_phase.state(), h, options,
                          LegFlight{.rateMPerMin = m_fastRate, .gas = breathed, .setpointBar = legSetpoint()}, surface);
    }

    void flyPlanned(const DecoAscent& ascent)
    {
        const DecoPlanOptions options = climbDecoOptions(m_mode, m_rules, m_bottomSetpoint);
        // The compartments are loaded as the final ascent loads them, so a
        // climb stops exactly where the same ascent to the surface would.
        m_phase.setState(ascent.tissues);
        for (const DecoStep& step : ascent.steps) {
            const DivePlanGas gas{step.gas->o2, step.gas->he, step.gas->dil};
            const bool belowSwitch =
                options.ascentSetpointBar && step.fromDepthM > m_rules.decoSwitchDepthMeters;
            const double setpoint = belowSwitch ? *options.ascentSetpointBar : options.setpointBar;
            m_phase.countExposure(gas, (step.fromDepthM + step.toDepthM) / 2, setpoint, step.duration);
            m_phase.addLeg(step.fromDepthM, step.toDepthM, step.duration, gas, setpoint);
        }
        m_phase.output().climbDecompresses = true;
        if (!m_phase.output().firstStopM)
            m_phase.output().firstStopM = ascent.firstStopM;
    }

    BottomPhase& m_phase;
    const std::vector<DivePlanGas>& m_gases;
    DivePlanMode m_mode;
    int m_fastRate;
    double m_ascentSetpoint;
    double m_bottomSetpoint;
    const PlanClimbRules& m_rules;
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

DecoPlanOptions climbDecoOptions(DivePlanMode mode, const PlanClimbRules& rules, double bottomSetpoint)
{
    const bool cc = mode == DivePlanMode::cc;
    DecoPlanOptions options;
    options.setpointBar = cc ? rules.decoSetpoint : 0;
    if (cc && rules.decoSwitchDepthMeters > 0)
        options.ascentSetpointBar = bottomSetpoint;
    options.decoSwitchDepthMeters = rules.decoSwitchDepthMeters;
    options.lastStopDepthMeters = rules.lastStopDepthMeters;
    return options;
}

std::vector<model::DiveGasMixPtr> openCircuitAscentGases(const std::vector<DivePlanGas>& gases)
{
    std::vector<model::DiveGasMixPtr> entries;
    entries.reserve(gases.size());
    for (const DivePlanGas& gas : gases)
        entries.push_back(model::makeGasMix(gas.o2, gas.he, gas.dil));
    return firstOfEachMix(entries);
}

const model::DiveGasMixPtr& ascentEntryOf(const std::vector<model::DiveGasMixPtr>& ascentGases, const DivePlanGas& gas)
{
    const model::DiveGasMixPtr* entry = entryOfMix(ascentGases, model::DiveGasMix{gas.o2, gas.he, gas.dil});
    if (!entry)
        throw std::invalid_argument("the ascent's gases do not hold the gas breathed");
    return *entry;
}

double finalAscentSetpoint(const PlanClimbRules& rules, double bottomSetpoint, double meanDepthM)
{
    const bool belowSwitch = rules.decoSwitchDepthMeters > 0 && meanDepthM > rules.decoSwitchDepthMeters;
    return belowSwitch ? bottomSetpoint : rules.decoSetpoint;
}

PlanSimulatorOutput simulatePlan(int fastAscentRate, int descentRate, const std::vector<DivePlanGas>& gases,
                                 DivePlanMode mode, const std::vector<DivePlanSegment>& segments, double ascentSetpoint,
                                 double bottomSetpoint, const PlanClimbRules& climbs)
{
    BottomPhase phase(mode);
    if (segments.empty())
        return phase.finish();
    checkArguments(fastAscentRate, descentRate, gases, segments);
    if (climbs.slowAscentRate < 1)
        throw std::invalid_argument("ascent rate must be at least 1 m/min");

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

    Climber climber(phase, gases, mode, fastAscentRate, ascentSetpoint, bottomSetpoint, climbs);
    for (const DivePlanSegment& s : segments) {
        if (s.durationMinutes == 0) {
            g = static_cast<std::size_t>(s.gasMixIndex);
            continue;
        }
        const double u = s.depthMeters;
        if (u > h) {
            const std::chrono::seconds transit = travelTime(u - h, descentRate);
            phase.advance(gases[g], (u + h) / 2, ascentSetpoint, transit);
            phase.addLeg(h, u, transit, gases[g], ascentSetpoint);
        } else if (u < h) {
            climber.climb(h, u, g);
        }
        g = static_cast<std::size_t>(s.gasMixIndex);
        const double setpoint = s.setpoint.value_or(bottomSetpoint);
        const std::chrono::seconds stay = std::chrono::minutes(s.durationMinutes);
        phase.advance(gases[g], u, setpoint, stay);
        phase.addLeg(u, u, stay, gases[g], setpoint);
        phase.segmentEnded();
        if (u == phase.output().maxDepthM)
            phase.output().legsToDeepestEnd = phase.output().legs.size();
        h = u;
    }
    return phase.finish();
}

} // namespace kb::analysis
