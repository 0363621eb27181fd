#include "analysis/deco/deco_planner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <stdexcept>

#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/inspired_gas.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/gas/one_mix.h"
#include "util/number_text.h"

namespace kb::analysis {
namespace {

using model::DiveGasMix;
using model::DiveGasMixPtr;

struct StandardSwitch {
    int o2;
    int he;
    int depthM;
};

// The switch depths divers are taught for the common deco and travel gases;
// they sit a little shallower than the plain MOD of some of these mixes.
constexpr std::array<StandardSwitch, 8> kStandardSwitches{{
    {100, 0, 6},
    {50, 0, 21},
    {32, 0, 33},
    {35, 25, 36},
    {21, 35, 57},
    {18, 45, 66},
    {15, 55, 75},
    {12, 65, 90},
}};

constexpr double kNitroxSwitchPpo2Bar = 1.6;
constexpr double kTrimixSwitchPpo2Bar = 1.4;
constexpr int kShallowestSwitchM = 3;
constexpr int kDeepestSwitchM = 90;

constexpr double kSearchStepM = 1;
constexpr double kStopSpacingM = 3;
constexpr int kStopUnitSeconds = 60;
constexpr int kGasSwitchSeconds = 60;
constexpr int kLongestStopMinutes = 600;
constexpr double kCeilingToleranceM = 1e-6;

// Loading steps of the lengths the ascent uses again and again (one metre,
// one stop spacing, one minute), so the exponentials are worked out once.
// A deque keeps handed-out references valid as steps are added.
class LoadingSteps {
public:
    const LoadingStep& forSeconds(std::int64_t seconds)
    {
        for (const LoadingStep& s : m_steps) {
            if (s.seconds() == static_cast<double>(seconds)) {
                return s;
            }
        }
        m_steps.emplace_back(static_cast<double>(seconds));
        return m_steps.back();
    }

private:
    std::deque<LoadingStep> m_steps;
};

class AscentPlanner {
public:
    AscentPlanner(int fastRate, const AscentGases& gases, const DecoPlanOptions& options)
        : m_fastRate(fastRate)
        , m_gases(gases)
        , m_options(options)
    {
    }

    [[nodiscard]] double setpointAt(double depthM) const
    {
        if (m_options.ascentSetpointBar && depthM > m_options.decoSwitchDepthMeters) {
            return *m_options.ascentSetpointBar;
        }
        return m_options.setpointBar;
    }

    void load(TissueState& state, double ambientBar, const DiveGasMix& gas, double setpointBar, std::int64_t seconds)
    {
        m_steps.forSeconds(seconds).applyInPlace(state, ascentInspired(ambientBar, gas, setpointBar));
    }

    [[nodiscard]] static std::int64_t secondsFor(double metres, int rate)
    {
        return util::roundHalfAway(metres / rate * 60);
    }

    struct FirstStopSearch {
        /// The depth where the search ends (the ceiling at `gfAt` of the
        /// next metre passes that metre there), or none when the target is
        /// reached.
        std::optional<double> end;
        /// Whether the best gas changes on the metres searched: the ascent
        /// flown then switches on its way, which the search does not load.
        bool gasChanges = false;
    };

    template <typename GfAt>
    [[nodiscard]] FirstStopSearch searchFirstStop(TissueState state, double startM, double targetM, const GfAt& gfAt)
    {
        const std::int64_t metreSeconds = util::roundHalfAway(1.0 / m_fastRate * 60);
        FirstStopSearch search;
        const DiveGasMixPtr& startGas = m_gases.bestAt(startM);
        double m = startM;
        while (m > targetM) {
            const double l = std::max(m - kSearchStepM, targetM);
            const DiveGasMixPtr& gas = m_gases.bestAt(m);
            search.gasChanges = search.gasChanges || gas != startGas;
            // Each metre's time is the time of a whole metre, a shorter last
            // one included, as the ascent to the first stop loads them.
            load(state, (m + l) / 20 + kPlannerSurfaceBar, *gas, setpointAt(m), metreSeconds);
            if (gfCeilingMeters(state, gfAt(l)) > l) {
                search.end = m;
                return search;
            }
            m = l;
        }
        return search;
    }

private:
    int m_fastRate;
    const AscentGases& m_gases;
    const DecoPlanOptions& m_options;
    LoadingSteps m_steps;
};

} // namespace

AscentGases::AscentGases(const std::vector<DiveGasMixPtr>& gases)
{
    for (const DiveGasMixPtr& gas : gases) {
        add(gas);
    }
}

bool AscentGases::add(const DiveGasMixPtr& gas)
{
    if (!gas || std::any_of(m_gases.begin(), m_gases.end(), [&](const Entry& e) { return sameMix(*e.gas, *gas); })) {
        return false;
    }
    const std::optional<int> depth = standardSwitchDepth(*gas);
    if (!depth) {
        return false;
    }
    m_gases.push_back({gas, *depth});
    return true;
}

bool AscentGases::contains(const DiveGasMixPtr& gas) const
{
    return std::any_of(m_gases.begin(), m_gases.end(), [&](const Entry& e) { return e.gas == gas; });
}

const DiveGasMixPtr& AscentGases::bestAt(double depthM) const
{
    const Entry* best = nullptr;
    for (const Entry& e : m_gases) {
        if (e.switchDepthM >= depthM && (!best || e.gas->o2 > best->gas->o2)) {
            best = &e;
        }
    }
    if (best) {
        return best->gas;
    }
    const Entry* leanest = &m_gases.front();
    for (const Entry& e : m_gases) {
        if (e.gas->o2 <= leanest->gas->o2) {
            leanest = &e;
        }
    }
    return leanest->gas;
}

InspiredInertGas ascentInspired(double ambientBar, const DiveGasMix& gas, double setpointBar)
{
    return inspiredInertGas(ambientBar - kWaterVapourBar, gas.o2, gas.he, setpointBar);
}

bool breathableAt(const DiveGasMix& gas, double setpointBar, double depthM)
{
    if (isClosedCircuitSetpoint(setpointBar)) {
        return true;
    }
    return !(gas.o2 / 100.0 * (std::max(depthM, 0.0) / 10 + kPlannerSurfaceBar) < kHypoxicPpo2Bar);
}

bool withinHighLimitAt(const DiveGasMix& gas, double setpointBar, double depthM)
{
    if (isClosedCircuitSetpoint(setpointBar)) {
        return true;
    }
    const std::optional<int> switchDepth = standardSwitchDepth(gas);
    if (!switchDepth) {
        return false;
    }
    if (depthM <= *switchDepth + kCeilingToleranceM) {
        return true;
    }
    // The table holds no switch deeper than 90 m, yet a lean mix is breathed
    // well below it: there its ppO2 is the limit.
    return *switchDepth >= kDeepestSwitchM && !(gas.o2 / 100.0 * (depthM / 10 + kPlannerSurfaceBar) > kHighestPpo2Bar);
}

bool withinLimitsAt(const DiveGasMix& gas, double setpointBar, double depthM)
{
    return breathableAt(gas, setpointBar, depthM) && withinHighLimitAt(gas, setpointBar, depthM);
}

namespace {

void requirePlannableDepth(double depthM, const char* message)
{
    if (std::isinf(depthM) || depthM > kDeepestPlannableDepthM) {
        throw std::invalid_argument(message);
    }
}

void requireDepthWithinWater(std::optional<double> depthM, const char* message)
{
    if (depthM && !(*depthM >= 0 && *depthM <= kDeepestPlannableDepthM)) {
        throw std::invalid_argument(message);
    }
}

} // namespace

std::optional<int> standardSwitchDepth(const DiveGasMix& gas)
{
    for (const StandardSwitch& s : kStandardSwitches) {
        if (s.o2 == gas.o2 && s.he == gas.he) {
            return s.depthM;
        }
    }
    if (gas.o2 <= 0) {
        return std::nullopt;
    }
    const double ppo2 = gas.he > 0 ? kTrimixSwitchPpo2Bar : kNitroxSwitchPpo2Bar;
    const double mod = ((ppo2 / (gas.o2 / 100.0)) - 1) * 10;
    // A mix of 1 % oxygen has a MOD near 1,590 m: far inside int, and clamped below.
    const int onGrid = static_cast<int>(std::floor(mod / 3)) * 3;
    return std::clamp(onGrid, kShallowestSwitchM, kDeepestSwitchM);
}

std::vector<DecoStep> planDeco(int fastAscentRate, int slowAscentRate, const std::vector<DiveGasMixPtr>& gases,
                               int gfHigh, int gfLow, std::span<const double> heTissues, double startDepthMeters,
                               std::span<const double> n2Tissues, const DecoPlanOptions& options)
{
    // Rates are checked first, as they always were, before the tissue lists.
    if (fastAscentRate < 1 || slowAscentRate < 1) {
        throw std::invalid_argument("ascent rates must be at least 1 m/min");
    }
    return planDeco(AscentRates{fastAscentRate, slowAscentRate}, gases, GradientFactors{gfLow, gfHigh},
                    tissueStateFrom(n2Tissues, heTissues), startDepthMeters, options);
}

std::vector<DecoStep> planDeco(const AscentRates& rates, const std::vector<DiveGasMixPtr>& gases,
                               const GradientFactors& gf, const TissueState& tissues, double startDepthMeters,
                               const DecoPlanOptions& options)
{
    return planDecoAscent(rates, gases, gf, tissues, startDepthMeters, options).steps;
}

DecoAscent planDecoAscent(const AscentRates& rates, const std::vector<DiveGasMixPtr>& gases, const GradientFactors& gf,
                          const TissueState& tissues, double startDepthMeters, const DecoPlanOptions& options)
{
    if (rates.fast < 1 || rates.slow < 1) {
        throw std::invalid_argument("ascent rates must be at least 1 m/min");
    }
    requirePlannableDepth(startDepthMeters, "start depth must be at most 11000 m");
    const double lastStop = options.lastStopDepthMeters;
    if (std::isnan(lastStop)) {
        throw std::invalid_argument("last stop depth must be a number");
    }
    requirePlannableDepth(lastStop, "last stop depth must be at most 11000 m");
    requireDepthWithinWater(options.targetDepthMeters, "target depth must be a number within 11000 m");
    requireDepthWithinWater(options.firstStopMeters, "first stop must be a number within 11000 m");
    requireDepthWithinWater(options.requiredFirstStopMeters, "required first stop must be a number within 11000 m");
    const double target = options.targetDepthMeters;

    DecoAscent ascent;
    ascent.firstStopM = options.firstStopMeters;
    ascent.tissues = tissues;
    const AscentGases usable(gases);
    if (usable.empty() || !(startDepthMeters > target)) {
        return ascent;
    }

    TissueState& state = ascent.tissues;

    AscentPlanner planner(rates.fast, usable, options);
    const double D = startDepthMeters;

    // Until the dive has made a stop, the line is GF low; once it has, the
    // line runs from that stop to the last stop depth.
    const auto lineAt = [&](double depthM) {
        if (!options.firstStopMeters) {
            return gf.low / 100.0;
        }
        return GradientFactorRamp{*options.firstStopMeters, lastStop, gf.low, gf.high}.at(depthM);
    };
    // The search runs to the surface also on a climb to a shallower target,
    // so that a climb stops wherever the same ascent to the surface would.
    const auto search = planner.searchFirstStop(state, D, 0, lineAt);
    std::optional<double> searchEnd = search.end;
    const bool stopAsked = options.requiredFirstStopMeters.has_value();
    // An ascent to the surface that needs no stop has no steps.
    const bool stepsOnlyWithAStop = target <= 0 && !options.climb && !stopAsked;
    if (!searchEnd && stepsOnlyWithAStop && !search.gasChanges) {
        return ascent;
    }
    double firstStop = 0;
    bool stopRequired = false;
    bool stops = false;
    double stepsEnd = target;
    const auto placeFirstStop = [&] {
        // No stop at all: a climb still flies its 1 m steps to the target.
        firstStop = 0;
        if (searchEnd) {
            firstStop = std::ceil(*searchEnd / kStopSpacingM) * kStopSpacingM;
            if (firstStop < lastStop) {
                firstStop = lastStop;
            }
        }
        // A required stop at or above the target is the level's business,
        // not this climb's.
        stopRequired = stopAsked && std::max(firstStop, *options.requiredFirstStopMeters) > target;
        if (stopRequired) {
            firstStop = std::max(firstStop, *options.requiredFirstStopMeters);
        }
        stops = searchEnd || firstStop > 0;
        stepsEnd = std::max(firstStop, target);
    };
    placeFirstStop();

    std::vector<DecoStep>& steps = ascent.steps;
    // The gas the ascent ends on, judged where it ends, and the one it starts
    // on, judged where it starts.
    const auto finish = [&]() -> DecoAscent {
        if (!steps.empty()) {
            const DecoStep& last = steps.back();
            ascent.endsBreathable = breathableAt(*last.gas, planner.setpointAt(last.fromDepthM), last.toDepthM);
            const DecoStep& first = steps.front();
            ascent.startsWithinLimit =
                withinHighLimitAt(*first.gas, planner.setpointAt(first.fromDepthM), first.fromDepthM);
        }
        return std::move(ascent);
    };
    const auto addStep = [&steps](double from, double to, std::int64_t seconds, const DiveGasMixPtr& gas) {
        steps.push_back({from, to, std::chrono::seconds(seconds), gas});
    };
    // Travel up from `from` to `to` at `rate`, loaded at its mean depth.
    const auto travel = [&](double from, double to, int rate, const DiveGasMixPtr& gas, double sp) {
        const std::int64_t seconds = AscentPlanner::secondsFor(from - to, rate);
        planner.load(state, (from + to) / 20 + kPlannerSurfaceBar, *gas, sp, seconds);
        addStep(from, to, seconds, gas);
    };

    // Ascent to the first stop (or to a target above it) in 1 m steps,
    // switching gas on the way. Returns the depth it cannot leave: where a
    // step, or a switch, ends above the ceiling the search judges by.
    //
    // The search loads only the metres, not the minute of each switch on the
    // way, so once the ascent has switched gas its steps can end above that
    // ceiling (a minute on a richer gas at 75 m loads the fast compartments
    // the search never loaded). From the first switch on, every step is
    // judged as flown, and a step that ends above its ceiling moves the first
    // stop down to the grid stop at or below where it started, and the ascent
    // is flown again from the start. Before the first switch the steps are
    // the search's own metres, so an ascent that switches nowhere on its way
    // is exactly the search's.
    DiveGasMixPtr current;
    double x = D;
    const auto climbToFirstStop = [&]() -> std::optional<double> {
        current = usable.bestAt(D);
        x = D;
        bool switched = false;
        while (x > stepsEnd) {
            const double o = std::max(x - kSearchStepM, stepsEnd);
            const DiveGasMixPtr& gas = usable.bestAt(x);
            const double sp = planner.setpointAt(x);
            // usable holds each mix once: another entry is another mix.
            if (gas != current) {
                planner.load(state, x / 10 + kPlannerSurfaceBar, *gas, sp, kGasSwitchSeconds);
                addStep(x, x, kGasSwitchSeconds, gas);
                switched = true;
                if (gfCeilingMeters(state, lineAt(x)) > x) {
                    return x;
                }
            }
            travel(x, o, rates.fast, gas, sp);
            current = gas;
            if (switched && gfCeilingMeters(state, lineAt(o)) > o) {
                return x;
            }
            x = o;
        }
        return std::nullopt;
    };
    // Each time round the first stop is deeper, so this ends by the start.
    while (const std::optional<double> stuck = climbToFirstStop()) {
        searchEnd = *stuck;
        placeFirstStop();
        state = tissues;
        steps.clear();
    }
    if (!searchEnd && stepsOnlyWithAStop) {
        // Flown with its switches the ascent still needs no stop.
        steps.clear();
        state = tissues;
        return ascent;
    }

    // The stops begin shallower than the target: none of them is this climb's,
    // and the line is not anchored yet.
    if (!stops || firstStop < target) {
        return finish();
    }

    // When the ceiling was already past the start depth, x is still the start
    // depth and shallower than the rounded first stop: the stop is held here,
    // and the next one is the grid stop below it rather than 3 m under x.
    if (!ascent.firstStopM) {
        ascent.firstStopM = x;
    }
    if (x > target) {
        ascent.stopsBeginM = x;
    }
    const GradientFactorRamp ramp{*ascent.firstStopM, lastStop, gf.low, gf.high};
    double gridStop = firstStop;
    bool firstOfTheseStops = true;
    while (x > target) {
        double o = gridStop - kStopSpacingM;
        if (o < lastStop && o > 0) {
            o = 0;
        }
        // A climb to a segment ends at the segment: its own time starts there.
        o = std::max(o, target);
        const double g = ramp.at(x);
        const DiveGasMixPtr& gas = usable.bestAt(x);
        const double sp = planner.setpointAt(x);
        const double ambient = x / 10 + kPlannerSurfaceBar;

        int minutes = 0;
        while (minutes < kLongestStopMinutes && gfCeilingMeters(state, g) > o + kCeilingToleranceM) {
            planner.load(state, ambient, *gas, sp, kStopUnitSeconds);
            ++minutes;
        }
        // A required stop is a stop: a minute at least, also when the
        // ceiling already allows the next one.
        const bool required = stopRequired && firstOfTheseStops && firstStop > 0;
        if ((gas != current || required) && minutes == 0) {
            planner.load(state, ambient, *gas, sp, kGasSwitchSeconds);
            minutes = 1;
        }
        firstOfTheseStops = false;
        if (minutes > 0) {
            addStep(x, x, std::int64_t{minutes} * kStopUnitSeconds, gas);
        }
        if (o < x) {
            travel(x, o, rates.slow, gas, sp);
        }
        current = gas;
        x = o;
        gridStop = o;
    }
    return finish();
}

namespace {

/// Whether the planned ascent waits at a stop of its own (a gas switch on
/// the way to the first stop is none).
bool stopsOn(const DecoAscent& ascent)
{
    if (!ascent.stopsBeginM) {
        return false;
    }
    const double first = *ascent.stopsBeginM;
    return std::any_of(ascent.steps.begin(), ascent.steps.end(), [first](const DecoStep& s) {
        return s.fromDepthM == s.toDepthM && s.fromDepthM <= first && s.duration.count() > 0;
    });
}

} // namespace

double firstStopSearchFactor(const GradientFactors& gf, double lastStopM, std::optional<double> firstStopM,
                             double depthM)
{
    if (!firstStopM) {
        return gf.low / 100.0;
    }
    return GradientFactorRamp{*firstStopM, lastStopM, gf.low, gf.high}.at(depthM);
}

StraightLeg straightLeg(const TissueState& start, double fromM, double toM, int rateMPerMin, const DiveGasMix& gas,
                        double setpointBar, const GradientFactors& gf, double lastStopM,
                        std::optional<double> firstStopM)
{
    StraightLeg leg;
    leg.fromM = fromM;
    leg.toM = toM;
    leg.duration = std::chrono::seconds(AscentPlanner::secondsFor(fromM - toM, rateMPerMin));
    leg.tissues = start;
    LoadingStep(static_cast<double>(leg.duration.count()))
        .applyInPlace(leg.tissues, ascentInspired((fromM + toM) / 20 + kPlannerSurfaceBar, gas, setpointBar));
    const double end = std::max(toM, 0.0);
    const double factor = firstStopSearchFactor(gf, lastStopM, firstStopM, end);
    leg.endsUnderCeiling = !(gfCeilingMeters(leg.tissues, factor) > end);
    leg.breathable = breathableAt(gas, setpointBar, std::min(fromM, toM));
    leg.startsWithinLimit = withinHighLimitAt(gas, setpointBar, std::max(fromM, toM));
    return leg;
}

bool fliesStraight(const StraightLeg& leg, const DecoAscent& planned)
{
    // A planned ascent breathes the richest gas it may at each depth; a leg
    // flown on one gas throughout must not end on one that leaves the diver
    // hypoxic, nor start on one too rich for its depth (a switch typed for a
    // shallower level), while the planned ascent breathes one that is not.
    return leg.endsUnderCeiling && !stopsOn(planned) && (leg.breathable || !planned.endsBreathable) &&
        (leg.startsWithinLimit || !planned.startsWithinLimit);
}

namespace {

/// Whether the ascent to the surface from `startM` makes the stop a straight
/// leg that cannot be flown asks for: it waits nowhere (`cut`, the ascent to
/// the target with no required stop, waits nowhere deeper than the target),
/// and its straight leg, flown as `surface`, is not flown. When the target is
/// the surface and `surface` is the leg itself, that leg and `cut` are the
/// ones to judge.
bool surfaceAscentMakesAStop(const AscentRates& rates, const std::vector<DiveGasMixPtr>& gases,
                             const GradientFactors& gf, const TissueState& tissues, double startM,
                             const DecoPlanOptions& options, const StraightLeg& leg, const DecoAscent& cut,
                             const LegFlight& surface, bool surfaceFlownApart)
{
    if (options.targetDepthMeters <= 0 && !surfaceFlownApart) {
        return !fliesStraight(leg, cut);
    }
    DecoPlanOptions toSurface = options;
    toSurface.targetDepthMeters = 0;
    toSurface.climb = true;
    toSurface.requiredFirstStopMeters.reset();
    const DecoAscent planned =
        options.targetDepthMeters <= 0 ? cut : planDecoAscent(rates, gases, gf, tissues, startM, toSurface);
    if (stopsOn(planned)) {
        return false;
    }
    const StraightLeg surfaceLeg =
        straightLeg(tissues, startM, 0, surface.rateMPerMin, *surface.gas, surface.setpointBar, gf,
                    options.lastStopDepthMeters, options.firstStopMeters);
    return !fliesStraight(surfaceLeg, planned);
}

} // namespace

FlownAscent planAscent(const AscentRates& rates, const std::vector<DiveGasMixPtr>& gases, const GradientFactors& gf,
                       const TissueState& tissues, double startDepthMeters, const DecoPlanOptions& options,
                       const LegFlight& leg, const std::optional<LegFlight>& surface)
{
    const double target = options.targetDepthMeters;
    const double lastStop = options.lastStopDepthMeters;
    DecoPlanOptions cut = options;
    cut.climb = true;
    cut.requiredFirstStopMeters.reset();
    // Also checks every argument.
    DecoAscent planned = planDecoAscent(rates, gases, gf, tissues, startDepthMeters, cut);

    FlownAscent out;
    out.ascent.firstStopM = options.firstStopMeters;
    out.ascent.tissues = tissues;
    if (!(startDepthMeters > target) || !leg.gas) {
        return out;
    }
    const StraightLeg straight = straightLeg(tissues, startDepthMeters, target, leg.rateMPerMin, *leg.gas,
                                             leg.setpointBar, gf, lastStop, options.firstStopMeters);
    const auto flyStraight = [&] {
        out.ascent.tissues = straight.tissues;
        out.ascent.steps.push_back({straight.fromM, straight.toM, straight.duration, leg.gas});
        out.ascent.endsBreathable = straight.breathable;
        out.ascent.startsWithinLimit = straight.startsWithinLimit;
        return out;
    };
    // Nothing in the gas list can be breathed: the leg is all there is.
    if (planned.steps.empty()) {
        return flyStraight();
    }
    LegFlight surfaceFlight = surface.value_or(leg);
    if (!surfaceFlight.gas) {
        surfaceFlight.gas = leg.gas;
    }
    if (!stopsOn(planned) &&
        surfaceAscentMakesAStop(rates, gases, gf, tissues, startDepthMeters, options, straight, planned, surfaceFlight,
                                surface.has_value())) {
        // The ascent to the surface from here waits nowhere, yet its straight
        // leg cannot be flown: it makes a stop of a minute at least, and so
        // does this climb where that stop is deeper than its level.
        cut.requiredFirstStopMeters = lastStop;
        planned = planDecoAscent(rates, gases, gf, tissues, startDepthMeters, cut);
    }
    if (fliesStraight(straight, planned)) {
        return flyStraight();
    }
    out.straight = false;
    out.ascent = std::move(planned);
    return out;
}

} // namespace kb::analysis
