// The decompression ascent planner: the stop ladder from a depth to the
// surface on the ZHL-16C compartments with gradient factors, switching to the
// best deco gas on the way. Used for planned dives and for bailout ascents.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive.h"

namespace kb::analysis {

/// Deeper than any water on earth: the deepest depth the planners accept
/// (m). The ascent walks 1 m at a time, so a garbage depth of 1e300 would
/// never finish; it is refused instead.
inline constexpr double kDeepestPlannableDepthM = 11000;

/// One step of a planned ascent. A stop or a gas switch has equal depths.
struct DecoStep {
    double fromDepthM = 0;
    double toDepthM = 0;
    /// Whole seconds for an ascent step, whole minutes for a stop, 60 s for a
    /// gas switch on the way up.
    std::chrono::seconds duration{0};
    model::DiveGasMixPtr gas;
};

/// The ascent rates of one ascent, m/min.
struct AscentRates {
    int fast = 0; ///< to the first stop
    int slow = 0; ///< between stops and to the surface
};

/// The optional settings of planDeco.
struct DecoPlanOptions {
    /// Setpoint (bar) deeper than decoSwitchDepthMeters; none means
    /// setpointBar everywhere.
    std::optional<double> ascentSetpointBar;
    double decoSwitchDepthMeters = 0;
    double lastStopDepthMeters = 3;
    /// Setpoint (bar) elsewhere; 0.1 bar or less is open circuit.
    double setpointBar = 0;
    /// Where the ascent ends (m): 0 for the surface, deeper for a climb to a
    /// shallower plan segment, which keeps every stop of the same ascent to
    /// the surface that is deeper than it.
    double targetDepthMeters = 0;
    /// A climb to a plan segment at the target, the surface included: its
    /// steps are flown even when no stop is needed. An ascent to a target
    /// above 0 is always such a climb.
    bool climb = false;
    /// The first stop the dive has already made (m), when it made one on an
    /// earlier climb: the gradient factor line stays anchored there, so the
    /// search for a stop and every stop use that line rather than GF low.
    std::optional<double> firstStopMeters;
    /// A stop the ascent must make (m): its first stop is at least this deep,
    /// deeper when its search stops deeper, and lasts at least a minute. It
    /// counts only where that first stop is deeper than the target: a climb
    /// to a level at or below it flies its 1 m steps to the level. planAscent
    /// passes the last stop depth when the ascent to the surface would wait
    /// nowhere and its straight leg cannot be flown. At 0 or less there is no
    /// such stop: the ascent climbs as the search did, 1 m at a time at the
    /// fast rate.
    std::optional<double> requiredFirstStopMeters;
};

/// A planned ascent and the first stop that anchors its gradient factor line.
struct DecoAscent {
    std::vector<DecoStep> steps;
    /// The anchor of the gradient factor line: the given one, else the depth
    /// where this ascent's stops began; none when no stop was needed.
    std::optional<double> firstStopM;
    /// Where this ascent's own stops begin: the depth its 1 m steps end at
    /// when the stops start deeper than the target; none otherwise (no stop
    /// needed, or on a climb the stops start at or above its target). Gas
    /// switches on the way there are not stops.
    std::optional<double> stopsBeginM;
    /// The compartments where the ascent ends.
    TissueState tissues;
    /// Whether the gas breathed where the ascent ends is breathable there
    /// (see breathableAt); also true when it has no step.
    bool endsBreathable = true;
    /// Whether the gas breathed where the ascent starts is within its high
    /// limit there (see withinHighLimitAt); also true when it has no step.
    bool startsWithinLimit = true;
};

/// Below this ppO2 (bar) a gas breathed open circuit is hypoxic: the usual
/// lower limit of a breathing gas, with a margin before a diver blacks out.
/// The planner's choice of a gas and the ladder's red rows judge by it alike.
inline constexpr double kHypoxicPpo2Bar = 0.16;

/// Whether `gas` can be breathed at `depthM`: on the loop (`setpointBar`
/// above 0.1 bar) always, open circuit when its ppO2 at depth / 10 + 1.013
/// bar is at least kHypoxicPpo2Bar.
[[nodiscard]] bool breathableAt(const model::DiveGasMix& gas, double setpointBar, double depthM);

/// Above this ppO2 (bar) a gas breathed open circuit risks oxygen toxicity:
/// the usual upper limit of a deco gas.
inline constexpr double kHighestPpo2Bar = 1.6;

/// Whether `gas` may be breathed at `depthM` for its oxygen: on the loop
/// (`setpointBar` above 0.1 bar) always; open circuit no deeper than its
/// switch depth (standardSwitchDepth, the depth from which the ascent's own
/// gas choice breathes it: the 1.6 bar MOD, 1.4 bar with helium, or the
/// taught depth of a standard mix). A gas whose switch depth is held at the
/// table's deepest, 90 m, is judged deeper than that by its ppO2 at depth /
/// 10 + 1.013 bar, at most kHighestPpo2Bar. Never for a gas without oxygen.
[[nodiscard]] bool withinHighLimitAt(const model::DiveGasMix& gas, double setpointBar, double depthM);

/// Both limits at once: breathableAt and withinHighLimitAt.
[[nodiscard]] bool withinLimitsAt(const model::DiveGasMix& gas, double setpointBar, double depthM);

/// Depth (m) from which a deco gas may be breathed: 6 for oxygen, 21 for
/// EAN50, 33 for EAN32, 36 for 35/25, 57 for 21/35, 66 for 18/45, 75 for 15/55
/// and 90 for 12/65 (exact percentages); any other mix its maximum operating
/// depth at a ppO2 of 1.6 bar (no helium) or 1.4 bar (with helium), rounded
/// down to a multiple of 3 m and held within 3 to 90 m.
/// None for a gas without oxygen (0 % or less): no depth makes it breathable,
/// and the formula would divide by zero.
[[nodiscard]] std::optional<int> standardSwitchDepth(const model::DiveGasMix& gas);

/// The gases an ascent may breathe, each with its switch depth
/// (standardSwitchDepth) worked out once: the ascent planner's gas choice,
/// and the bailout list's check that every depth of the ascent has a
/// breathable gas. Each mix is held once, by the first entry of it given
/// (firstOfEachMix): the planner switches wherever the best gas is another
/// entry, and two entries of one mix (two back-gas cylinders) would
/// otherwise make it switch between them, the leanest being the last of
/// equals and the richest the first.
class AscentGases {
public:
    explicit AscentGases(const std::vector<model::DiveGasMixPtr>& gases);

    /// Adds `gas` when it has a switch depth and its mix is not held yet;
    /// whether it did.
    bool add(const model::DiveGasMixPtr& gas);
    [[nodiscard]] bool contains(const model::DiveGasMixPtr& gas) const;
    [[nodiscard]] bool empty() const { return m_gases.empty(); }

    /// Among the gases allowed at `depthM`, the richest (first of equals);
    /// when none is allowed, the leanest (last of equals). Not for an empty
    /// list.
    [[nodiscard]] const model::DiveGasMixPtr& bestAt(double depthM) const;

private:
    struct Entry {
        model::DiveGasMixPtr gas;
        int switchDepthM;
    };
    std::vector<Entry> m_gases;
};

/// What the ascent planner's compartments load toward at ambient pressure
/// `ambientBar` on `gas`: water vapour taken off, the loop held at
/// `setpointBar` when that is above 0.1 bar, open circuit otherwise. A leg
/// judged or flown by the ascent's rules loads with this.
[[nodiscard]] InspiredInertGas ascentInspired(double ambientBar, const model::DiveGasMix& gas, double setpointBar);

/// Plans the ascent from `startDepthMeters` to the surface, starting from
/// `tissues`, and returns its steps, or an empty list when no stop is needed.
///
/// `rates.fast` (to the first stop) and `rates.slow` (between stops and to the
/// surface) are m/min, at least 1. The first stop is found in 1 m steps at GF
/// low and rounded up to the 3 m grid, deep enough for the ascent as flown:
/// once it has switched gas on its way (a minute at the switch depth), no
/// step before the first stop, nor a switch, ends above the GF-low ceiling
/// at its end, the first stop moving down to the grid stop where one would.
/// Stops wait whole minutes (at most 600 at one stop) until the ceiling at
/// that stop's gradient factor reaches the next stop.
///
/// Gases without oxygen (and null entries) are never breathed; when no usable
/// gas is left, as with an empty list, the result is empty. A mix listed
/// twice is breathed from its first entry (AscentGases): the ascent switches
/// only to another mix. A start depth of 0
/// or less (or NaN) gives an empty list. When the ceiling is already deeper
/// than the start depth, the first stop is held at the start depth itself (the
/// diver is never sent down) and the ascent continues on the 3 m grid below it.
///
/// Throws std::invalid_argument for a rate below 1 m/min, a start or last stop
/// depth that is infinite or deeper than 11,000 m, or a NaN last stop depth.
[[nodiscard]] std::vector<DecoStep> planDeco(const AscentRates& rates, const std::vector<model::DiveGasMixPtr>& gases,
                                             const GradientFactors& gf, const TissueState& tissues,
                                             double startDepthMeters, const DecoPlanOptions& options = {});

/// planDeco with the anchor of its gradient factor line. With
/// `options.targetDepthMeters` above 0 the ascent ends there and is the
/// ascent to the surface cut at the target: the first stop is searched for
/// all the way to the surface, the stops deeper than the target are that
/// ascent's, the next stop of the last one being the target itself, and no
/// step is shallower than the target. Such an ascent, and any with
/// `options.climb`, always has its steps, 1 m at a time at the fast rate
/// up to the target when none of its stops is deeper; the line is anchored
/// only when a stop at or deeper than the target began. A target at or deeper than the start gives no step. Throws
/// std::invalid_argument as planDeco does, and for a target or anchor that
/// is NaN, negative or too deep.
[[nodiscard]] DecoAscent planDecoAscent(const AscentRates& rates, const std::vector<model::DiveGasMixPtr>& gases,
                                        const GradientFactors& gf, const TissueState& tissues,
                                        double startDepthMeters, const DecoPlanOptions& options = {});

/// The gradient factor the first-stop search judges `depthM` by, the one
/// rule every climb and every ascent to the surface is judged by: GF low
/// before the dive's first stop (`firstStopM` none), after it the line from
/// there to GF high at `lastStopM`.
[[nodiscard]] double firstStopSearchFactor(const GradientFactors& gf, double lastStopM,
                                           std::optional<double> firstStopM, double depthM);

/// One leg flown straight up with no stop, loaded as the ascent planner loads
/// its legs (water vapour taken off, at the leg's mean depth).
struct StraightLeg {
    double fromM = 0;
    double toM = 0;
    std::chrono::seconds duration{0};
    /// The compartments where the leg ends.
    TissueState tissues;
    /// Whether it ends under the ceiling of firstStopSearchFactor at its end
    /// (a leg above the surface is judged at the surface).
    bool endsUnderCeiling = false;
    /// Whether its gas is breathable at its shallow end (breathableAt).
    bool breathable = true;
    /// Whether its gas is within its high limit at its deep end
    /// (withinHighLimitAt).
    bool startsWithinLimit = true;
};

/// The leg from `fromM` up to `toM` at `rateMPerMin` (at least 1) on `gas`,
/// the loop at `setpointBar` (0.1 bar or less: open circuit), from `start`,
/// judged by firstStopSearchFactor.
[[nodiscard]] StraightLeg straightLeg(const TissueState& start, double fromM, double toM, int rateMPerMin,
                                      const model::DiveGasMix& gas, double setpointBar, const GradientFactors& gf,
                                      double lastStopM, std::optional<double> firstStopM);

/// The judgement of every climb and every ascent to the surface: it is flown
/// as its straight leg only when the ascent planned for the same climb,
/// `planned` (from the same depth and tissues, to the same target), would
/// have flown it too in every respect it checks: the leg ends under its
/// ceiling, `planned` waits at no stop of its own (a gas switch on the way to
/// the first stop is no stop), the leg's gas is breathable where it ends
/// whenever the gas `planned` ends on is, and within its high limit where it
/// starts whenever the gas `planned` starts on is.
[[nodiscard]] bool fliesStraight(const StraightLeg& leg, const DecoAscent& planned);

/// How a straight leg is flown: at `rateMPerMin` (at least 1) on `gas`, the
/// loop at `setpointBar` (0.1 bar or less: open circuit).
struct LegFlight {
    int rateMPerMin = 0;
    model::DiveGasMixPtr gas;
    double setpointBar = 0;
};

/// An ascent as it is flown, and whether it is its straight leg.
struct FlownAscent {
    /// One step when straight; the anchor of the gradient factor line and the
    /// compartments where the ascent ends.
    DecoAscent ascent;
    bool straight = true;
};

/// Every ascent, to a level (`options.targetDepthMeters` above 0) or to the
/// surface, with one rule. The ascent to the surface from
/// `startDepthMeters` is its straight leg (`surface`, to 0 m) when
/// fliesStraight says so; otherwise it is planned, and when the planned
/// ascent waits nowhere it makes a stop of a minute at least at the last
/// stop depth (or its search's first stop, when deeper): the fast rate to
/// it, the slow rate from it. An ascent to a level is that ascent to the
/// surface cut at the level (its stops deeper than the level, the required
/// one included, the last of them clearing the way to the level only),
/// unless its own straight leg (`leg`, to the level) can be flown: judged
/// by fliesStraight against the cut ascent, required stop included.
/// `surface` none means `leg` (the final ascent, a bailout). With no usable
/// gas in `gases` the straight leg is all there is; a start at or above the
/// target, or a leg without a gas, gives no step. Throws
/// std::invalid_argument as planDecoAscent does.
[[nodiscard]] FlownAscent planAscent(const AscentRates& rates, const std::vector<model::DiveGasMixPtr>& gases,
                                     const GradientFactors& gf, const TissueState& tissues, double startDepthMeters,
                                     const DecoPlanOptions& options, const LegFlight& leg,
                                     const std::optional<LegFlight>& surface = std::nullopt);

/// As above, with the rates, the gradient factors (percent) and the tissue
/// lists (16 compartment pressures in bar each, in table order, not changed)
/// passed one by one. Throws std::invalid_argument as above, and for a tissue
/// list that does not hold 16 values.
[[nodiscard]] std::vector<DecoStep> planDeco(int fastAscentRate, int slowAscentRate,
                                             const std::vector<model::DiveGasMixPtr>& gases, int gfHigh, int gfLow,
                                             std::span<const double> heTissues, double startDepthMeters,
                                             std::span<const double> n2Tissues, const DecoPlanOptions& options = {});

} // namespace kb::analysis
