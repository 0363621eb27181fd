// The stop ladder a diver reads from a planned ascent: legs folded into one
// row per decompression stop and one per run of travel, with what each row
// shows (depth, stop and run time, gas, ppO2, END, density, volume) and the
// isobaric counterdiffusion risk of each gas switch. Gases are compared by
// identity: the same gas is the same object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "analysis/bailout/icd_risk.h"
#include "analysis/series/breathing_gas_series.h"
#include "data/models/dive.h"

namespace kb::analysis {

/// One row of the ladder. A stop row's depth is the stop depth; a travel
/// row's is where the travel ends.
struct ConsolidatedStopRow {
    bool isStop = false;
    double depthM = 0;
    std::chrono::seconds duration{0};
    model::DiveGasMixPtr gas;
    double litres = 0;
    std::optional<double> setpointBar;
    /// Time of the travel folded into this row that was made before it (the
    /// moves from the previous stop): not shown in T, but part of the run time.
    std::chrono::seconds travelBefore{0};
    /// The legs folded into this row: indexes [firstLeg, endLeg) of the legs
    /// consolidated, level legs without time among them.
    std::size_t firstLeg = 0;
    std::size_t endLeg = 0;
};

/// Whether `leg`, breathed open circuit, is outside its gas's limits: below
/// kHypoxicPpo2Bar at its shallower end, or above kHighestPpo2Bar at its deeper
/// end deeper than the gas's own switch depth (oxygen at 6 m, 1.61 bar, is
/// where the planner switches to it, not a fault). A leg on the loop
/// (setpoint above 0.1 bar) or without time never is.
[[nodiscard]] bool breathedOutsideLimits(const AscentStop& leg);

/// Before the first stop, every change of gas during travel starts a new
/// travel row; between stops travel has no row of its own (its time goes to
/// the next stop's travelBefore, its litres to the row naming the gas they
/// were breathed on: the next stop's, or for travel still on the gas of the
/// stop it left, that stop's); travel after the last stop is one row with its
/// own time and litres (those of its gas, as between stops). Level legs
/// without time are skipped. The rows' travelBefore and durations add up to
/// the legs', and each gas's rows' litres to the litres breathed on it.
/// Travel after a stop on a gas other than its row's gets rows of its own,
/// one per gas as before the first stop, when it is on a gas the diver must
/// switch to (neither its row's nor the row above's: a climb flown on
/// another gas than the levels on either side of it), is breathed outside
/// its gas's limits (breathedOutsideLimits), or is dense enough where it is
/// deepest to leave the green band: every gas breathed is named on or just
/// above the row that holds its time, and a red or orange figure stands
/// beside the gas it is breathed on (a transit down on the rich gas of the
/// level it leaves, not on the gas of the level it reaches). Each such row
/// counts its own litres and time.
[[nodiscard]] std::vector<ConsolidatedStopRow> consolidateLegs(const std::vector<AscentStop>& legs);

/// Gas density of the breathed gas (g/L) at `depthM`: the loop gas of the
/// diluent at `setpointBar` when one above 0.1 bar is given.
[[nodiscard]] double densityAt(const model::DiveGasMix& gas, std::optional<double> setpointBar, double depthM);
/// densityAt where `leg` is deepest: the breath a ladder row of it reads.
/// Not for a leg without a gas.
[[nodiscard]] double densityAtDeeperEnd(const AscentStop& leg);
/// Equivalent narcotic depth (m, never below 0) of the same breathed gas;
/// oxygen counts as narcotic.
[[nodiscard]] double endAt(const model::DiveGasMix& gas, std::optional<double> setpointBar, double depthM);
/// The gas name ("Air", "EAN50", "Tx18/45").
[[nodiscard]] std::string mixLabel(const model::DiveGasMix& gas);
/// Whole minutes rounded up from the whole seconds: 61 s "2", 60 s "1".
[[nodiscard]] std::string fmtMinutes(std::chrono::seconds duration);
/// The ppO2 breathed on a row: the setpoint (capped by the ambient pressure)
/// when above 0.1 bar, else the gas's O2 fraction at ambient pressure.
[[nodiscard]] double rowPpo2(const ConsolidatedStopRow& row);

/// The lowest ppO2 breathed open circuit (no setpoint above 0.1 bar) along
/// the legs with time folded into `row`, each leg at its shallower end where
/// its gas carries the least oxygen; none when no such leg is breathed open
/// circuit. `legs` are the legs `row` was consolidated from.
[[nodiscard]] std::optional<double> lowestOpenCircuitPpo2(const std::vector<AscentStop>& legs,
                                                          const ConsolidatedStopRow& row);

/// The highest ppO2 breathed open circuit along the legs with time folded
/// into `row`, each leg at its deeper end, counting only legs above
/// kHighestPpo2Bar there and deeper than their gas's switch depth (see
/// breathedOutsideLimits); none when no leg is.
[[nodiscard]] std::optional<double> highestDangerousPpo2(const std::vector<AscentStop>& legs,
                                                         const ConsolidatedStopRow& row);

/// The highest gas density (g/L) breathed along the legs with time folded
/// into `row`, each leg at its deeper end; none when the row has no such leg.
[[nodiscard]] std::optional<double> highestDensity(const std::vector<AscentStop>& legs, const ConsolidatedStopRow& row);


/// The densest breath of the ladder of `legs` (g/L): every leg with time
/// where it is deepest, and every row's own figure. buildStopLadder shows it
/// on a row; the plan's "ρ max" reads it.
[[nodiscard]] double ladderDensestGPerL(const std::vector<AscentStop>& legs);

/// Risk of switching from `from` to `to`: helium falls, oxygen rises by more
/// than a fifth of the fall; marginal under a 20-point fall, else severe.
[[nodiscard]] IcdSeverity icdSeverityOfSwitch(const model::DiveGasMix& from, const model::DiveGasMix& to);

/// One ladder row as shown.
struct StopLadderLine {
    std::string depth;
    std::string stopTime;
    std::string runTime;
    /// The run time at the end of the row, every leg before it counted.
    std::chrono::seconds runTimeSpan{0};
    std::string gas;
    std::string ppo2;
    std::string end;
    std::string density;
    std::string volume;
    bool isSwitch = false;
    IcdSeverity severity = IcdSeverity::none;
    /// A leg of the row is breathed open circuit below kHypoxicPpo2Bar. The
    /// ppO2 cell then reads the leanest breath, then the row's own figure
    /// ("0.10–1.10" for a descent from the surface on Tx10/70), so the figure
    /// that makes the row a danger is on it; one figure when both read the
    /// same ("0.10" on the way up to the surface).
    bool hypoxic = false;
    /// A leg of the row is breathed open circuit above kHighestPpo2Bar deeper
    /// than its gas's switch depth. The ppO2 cell then reads the row's own
    /// figure, then the richest breath ("2.81–4.41" for a climb from 34 m on
    /// oxygen), or the one figure when both read the same.
    bool hyperoxic = false;
    /// The band of the densest breath of the row on its gas. When that breath
    /// is denser than the row's own figure and outside the green band, the
    /// density cell reads both, the row's own figure first ("3.1–5.8"); so
    /// does the row holding the ladder's densest breath where no row shows it.
    DensityBand densityBand = DensityBand::green;
    /// The density (g/L) behind the density cell's last figure.
    double densestGPerL = 0;

    /// Red: a breath of the row is outside its gas's limits.
    [[nodiscard]] bool danger() const { return hypoxic || hyperoxic; }
};

/// The rows of `legs` as shown, run times counted from `startRunTime` and
/// including all travel (the last row's run time is the start plus every
/// leg's duration). The gas cell reads "—" when it repeats the row above
/// (the same gas object); the ppO2 cell always reads its figure. A figure
/// past a limit reads past it (util::figureBelowLimit,
/// util::figureAboveLimit, densityFigure), so that its colour and its figure agree; the ladder's
/// densest breath (ladderDensestGPerL) is read on the row that holds it.
[[nodiscard]] std::vector<StopLadderLine> buildStopLadder(const std::vector<AscentStop>& legs,
                                                          std::chrono::seconds startRunTime);

/// Background of a row, ARGB, or none: the severe colour at 16 % opacity,
/// the marginal one at 14 %, a switch without risk the switch colour at 12 %.
[[nodiscard]] std::optional<std::uint32_t> stopLadderRowTint(const StopLadderLine& line, std::uint32_t severe,
                                                             std::uint32_t marginal, std::uint32_t switchColour);

/// The legs with every gas of equal O2, He and diluent flag replaced by the
/// first such gas object met, so that the ladder sees one gas where the plan
/// has one. The runner gives each planned leg a gas object of its own.
[[nodiscard]] std::vector<AscentStop> shareEqualGases(std::vector<AscentStop> legs);

} // namespace kb::analysis
