#include "analysis/planner/stop_ladder.h"

#include <algorithm>
#include <cmath>

#include "analysis/deco/deco_planner.h"
#include "analysis/gas/gas_naming.h"
#include "util/number_text.h"

namespace kb::analysis {

namespace {

constexpr double kClosedCircuitSetpoint = 0.1;

double ambientBar(double depthM) { return depthM / 10 + kPlannerSurfaceBar; }

struct LoopFractions {
    double o2 = 0;
    double he = 0;
};

LoopFractions loopFractions(const model::DiveGasMix& gas, std::optional<double> setpointBar, double depthM)
{
    const double gasO2 = gas.o2 / 100.0;
    const double gasHe = gas.he / 100.0;
    LoopFractions f{gasO2, gasHe};
    if (setpointBar && *setpointBar > kClosedCircuitSetpoint) {
        const double loopO2 = std::clamp(*setpointBar / ambientBar(depthM), 0.0, 1.0);
        if (loopO2 < 1 && gasO2 < 1) {
            f.o2 = loopO2;
            f.he = (1 - loopO2) * gasHe / (1 - gasO2);
        }
    }
    return f;
}

ConsolidatedStopRow travelRow(const model::DiveGasMixPtr& gas, const std::optional<double>& setpoint,
                              std::chrono::seconds duration, double endDepth, double litres, std::size_t firstLeg,
                              std::size_t endLeg)
{
    ConsolidatedStopRow row{false, endDepth, duration, gas, litres, setpoint, std::chrono::seconds{0}};
    row.firstLeg = firstLeg;
    row.endLeg = endLeg;
    return row;
}

/// "low–high", or one figure when both read the same.
std::string figureRange(const std::string& from, const std::string& to)
{
    return from == to ? from : from + "\u2013" + to;
}

/// The lower bounds of the density bands above the green one (g/L).

bool onTheLoop(const AscentStop& leg) { return leg.setpointBar && *leg.setpointBar > kClosedCircuitSetpoint; }

double deeperEnd(const AscentStop& leg) { return std::max(leg.fromDepthM, leg.toDepthM); }

bool dangerouslyRich(const AscentStop& leg)
{
    if (onTheLoop(leg) || !leg.gas || leg.duration.count() <= 0)
        return false;
    // Over the limit and past where the planner's own gas choice would
    // breathe it: oxygen at 6 m (1.61 bar) is the planner's switch, no fault.
    const double deep = deeperEnd(leg);
    return leg.gas->o2 / 100.0 * ambientBar(deep) > kHighestPpo2Bar && !withinHighLimitAt(*leg.gas, 0, deep);
}

/// Travel folded into a row of another gas that must be read beside its own
/// gas: a gas the diver switches to for it (neither the row's nor the one
/// breathed on the row above), or breathed outside its limits, or so dense
/// where it is deepest that its figure leaves the green band.
bool needsARowOfItsOwn(const AscentStop& leg, const model::DiveGasMixPtr& rowGas,
                       const model::DiveGasMixPtr& previousGas)
{
    if (!leg.gas || leg.gas == rowGas || leg.fromDepthM == leg.toDepthM || leg.duration.count() <= 0)
        return false;
    return leg.gas != previousGas || breathedOutsideLimits(leg) ||
        densityBandFor(densityAtDeeperEnd(leg)) != DensityBand::green;
}

/// Travel rows of legs [first, end), one per run of one gas; level legs
/// without time among them are skipped but stay in the rows' leg ranges, and
/// travel without time, breathed by no one, joins the run it is in.
void pushTravelByGas(std::vector<ConsolidatedStopRow>& rows, const std::vector<AscentStop>& legs, std::size_t first,
                     std::size_t end)
{
    std::optional<ConsolidatedStopRow> run;
    std::size_t runStart = first;
    for (std::size_t i = first; i < end; ++i) {
        const AscentStop& leg = legs[i];
        if (leg.fromDepthM == leg.toDepthM)
            continue;
        if (leg.duration.count() <= 0) {
            if (run) {
                run->litres += leg.litres;
                run->depthM = leg.toDepthM;
            }
            continue;
        }
        if (run && run->gas != leg.gas) {
            run->endLeg = i;
            rows.push_back(*run);
            run.reset();
            runStart = i;
        }
        if (!run)
            run = travelRow(leg.gas, leg.setpointBar, std::chrono::seconds{0}, 0, 0, runStart, end);
        run->duration += leg.duration;
        run->litres += leg.litres;
        run->depthM = leg.toDepthM;
    }
    if (run) {
        run->endLeg = end;
        rows.push_back(*run);
    }
}

} // namespace

bool breathedOutsideLimits(const AscentStop& leg)
{
    if (onTheLoop(leg) || !leg.gas || leg.duration.count() <= 0)
        return false;
    // The planner's own limits: hypoxic where the leg is shallowest, too
    // rich where it is deepest.
    return !breathableAt(*leg.gas, 0, std::min(leg.fromDepthM, leg.toDepthM)) || dangerouslyRich(leg);
}

std::vector<ConsolidatedStopRow> consolidateLegs(const std::vector<AscentStop>& legs)
{
    std::vector<ConsolidatedStopRow> rows;
    model::DiveGasMixPtr runGas;
    std::optional<double> runSetpoint;
    std::chrono::seconds runDuration{0};
    double runEndDepth = 0;
    double litreSum = 0;
    // The travel's litres split by gas: those breathed on the gas of the row
    // above (the stop it left) and the rest, each summed in leg order.
    double aboveGasLitres = 0;
    double otherGasLitres = 0;
    bool pending = false;
    bool seenStop = false;
    // The first leg not yet folded into a row.
    std::size_t rowStart = 0;

    const auto clearRun = [&] {
        runGas.reset();
        runSetpoint.reset();
        runDuration = std::chrono::seconds{0};
    };
    // Whether travel since the last stop, about to be folded into a row on
    // `rowGas`, holds a leg that must be read beside its own gas instead.
    const auto travelNeedsRows = [&](std::size_t end, const model::DiveGasMixPtr& rowGas) {
        if (!pending || !seenStop)
            return false;
        const model::DiveGasMixPtr& previousGas = rows.back().gas;
        for (std::size_t i = rowStart; i < end; ++i) {
            if (needsARowOfItsOwn(legs[i], rowGas, previousGas))
                return true;
        }
        return false;
    };

    for (std::size_t i = 0; i < legs.size(); ++i) {
        const AscentStop& leg = legs[i];
        if (leg.fromDepthM == leg.toDepthM) {
            if (leg.duration.count() < 1)
                continue;
            if (pending && !seenStop) {
                rows.push_back(travelRow(runGas, runSetpoint, runDuration, runEndDepth, litreSum, rowStart, i));
                rowStart = i;
                litreSum = 0;
                aboveGasLitres = 0;
                otherGasLitres = 0;
            } else if (travelNeedsRows(i, leg.gas)) {
                pushTravelByGas(rows, legs, rowStart, i);
                rowStart = i;
                litreSum = 0;
                aboveGasLitres = 0;
                otherGasLitres = 0;
                pending = false;
            }
            // Travel since the last stop has no row: the stop carries its
            // time. Its litres stay with the gas they were breathed on: travel
            // still on the gas of the stop it left counts on that stop's row,
            // which names it, so that each gas's rows add up to its total.
            const bool folded = pending && seenStop;
            const std::chrono::seconds travel = folded ? runDuration : std::chrono::seconds{0};
            double litres = leg.litres + litreSum;
            if (folded && rows.back().gas != leg.gas && aboveGasLitres != 0) {
                rows.back().litres += aboveGasLitres;
                litres = leg.litres + otherGasLitres;
            }
            rows.push_back(ConsolidatedStopRow{true, leg.fromDepthM, leg.duration, leg.gas, litres, leg.setpointBar,
                                               travel, rowStart, i + 1});
            rowStart = i + 1;
            clearRun();
            litreSum = 0;
            aboveGasLitres = 0;
            otherGasLitres = 0;
            pending = false;
            seenStop = true;
            continue;
        }
        if (pending && !seenStop && runGas != leg.gas) {
            rows.push_back(travelRow(runGas, runSetpoint, runDuration, runEndDepth, litreSum, rowStart, i));
            rowStart = i;
            clearRun();
            litreSum = 0;
            aboveGasLitres = 0;
            otherGasLitres = 0;
        }
        runDuration += leg.duration;
        litreSum += leg.litres;
        if (seenStop && leg.gas == rows.back().gas)
            aboveGasLitres += leg.litres;
        else
            otherGasLitres += leg.litres;
        if (!runGas) {
            runGas = leg.gas;
            runSetpoint = leg.setpointBar;
        }
        pending = true;
        runEndDepth = leg.toDepthM;
    }
    if (pending) {
        if (travelNeedsRows(legs.size(), runGas))
            pushTravelByGas(rows, legs, rowStart, legs.size());
        else {
            double litres = litreSum;
            if (seenStop && rows.back().gas != runGas && aboveGasLitres != 0) {
                rows.back().litres += aboveGasLitres;
                litres = otherGasLitres;
            }
            rows.push_back(travelRow(runGas, runSetpoint, runDuration, runEndDepth, litres, rowStart, legs.size()));
        }
    }
    return rows;
}

double densityAt(const model::DiveGasMix& gas, std::optional<double> setpointBar, double depthM)
{
    const LoopFractions f = loopFractions(gas, setpointBar, depthM);
    return mixDensityAt1Atm(f.o2, f.he) * ambientBar(depthM);
}

double densityAtDeeperEnd(const AscentStop& leg) { return densityAt(*leg.gas, leg.setpointBar, deeperEnd(leg)); }

double endAt(const model::DiveGasMix& gas, std::optional<double> setpointBar, double depthM)
{
    const LoopFractions f = loopFractions(gas, setpointBar, depthM);
    const double end = (depthM + 10) * (1 - f.he) - 10;
    return end < 0 ? 0 : end;
}

std::string mixLabel(const model::DiveGasMix& gas) { return gasMixName(gas.o2, gas.he); }

std::string fmtMinutes(std::chrono::seconds duration) { return std::to_string((duration.count() + 59) / 60); }

double rowPpo2(const ConsolidatedStopRow& row)
{
    const double ambient = ambientBar(row.depthM);
    if (row.setpointBar && *row.setpointBar > kClosedCircuitSetpoint)
        return std::min(*row.setpointBar, ambient);
    return row.gas ? row.gas->o2 / 100.0 * ambient : 0;
}

std::optional<double> lowestOpenCircuitPpo2(const std::vector<AscentStop>& legs, const ConsolidatedStopRow& row)
{
    std::optional<double> lowest;
    const std::size_t end = std::min(row.endLeg, legs.size());
    for (std::size_t i = row.firstLeg; i < end; ++i) {
        const AscentStop& leg = legs[i];
        if (onTheLoop(leg) || !leg.gas || leg.duration.count() <= 0)
            continue;
        const double ppo2 = leg.gas->o2 / 100.0 * ambientBar(std::min(leg.fromDepthM, leg.toDepthM));
        if (!lowest || ppo2 < *lowest)
            lowest = ppo2;
    }
    return lowest;
}

std::optional<double> highestDangerousPpo2(const std::vector<AscentStop>& legs, const ConsolidatedStopRow& row)
{
    std::optional<double> highest;
    const std::size_t end = std::min(row.endLeg, legs.size());
    for (std::size_t i = row.firstLeg; i < end; ++i) {
        const AscentStop& leg = legs[i];
        if (!dangerouslyRich(leg))
            continue;
        const double ppo2 = leg.gas->o2 / 100.0 * ambientBar(deeperEnd(leg));
        if (!highest || ppo2 > *highest)
            highest = ppo2;
    }
    return highest;
}

std::optional<double> highestDensity(const std::vector<AscentStop>& legs, const ConsolidatedStopRow& row)
{
    std::optional<double> highest;
    const std::size_t end = std::min(row.endLeg, legs.size());
    for (std::size_t i = row.firstLeg; i < end; ++i) {
        const AscentStop& leg = legs[i];
        // A gas other than the row's lends it no figure: where such travel
        // is dense enough to matter it has a row of its own.
        if (!leg.gas || leg.gas != row.gas || leg.duration.count() <= 0)
            continue;
        const double density = densityAtDeeperEnd(leg);
        if (!highest || density > *highest)
            highest = density;
    }
    return highest;
}

IcdSeverity icdSeverityOfSwitch(const model::DiveGasMix& from, const model::DiveGasMix& to)
{
    const int deltaHe = to.he - from.he;
    const int deltaO2 = to.o2 - from.o2;
    if (deltaHe < 0 && deltaO2 > 0 && static_cast<double>(deltaO2) / -deltaHe > 0.2)
        return -deltaHe < 20 ? IcdSeverity::marginal : IcdSeverity::severe;
    return IcdSeverity::none;
}

namespace {

/// The density figures of a row: its own, and the densest breath of any leg
/// with time on its gas, each leg where it is deepest.
struct RowDensity {
    double own = 0;
    double sameGas = 0; ///< densest breath on the row's own gas
    /// Densest breath the row holds on its gas: its own legs', and those of
    /// travel on its gas folded into the row below it.
    double any = 0;
};

/// The density figures of every row (0 for a row without a gas). A breath
/// on folded travel counts on the row naming its gas, as its litres do: the
/// row holding it, else the row above it.
std::vector<RowDensity> rowDensities(const std::vector<AscentStop>& legs, const std::vector<ConsolidatedStopRow>& rows)
{
    std::vector<RowDensity> out(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const ConsolidatedStopRow& row = rows[r];
        if (!row.gas)
            continue;
        RowDensity& d = out[r];
        d.own = densityAt(*row.gas, row.setpointBar, row.depthM);
        d.sameGas = std::max(d.own, highestDensity(legs, row).value_or(0));
        d.any = std::max(d.any, d.sameGas);
        const std::size_t end = std::min(row.endLeg, legs.size());
        for (std::size_t i = row.firstLeg; i < end; ++i) {
            const AscentStop& leg = legs[i];
            if (!leg.gas || leg.gas == row.gas || leg.duration.count() <= 0)
                continue;
            const bool above = r > 0 && rows[r - 1].gas == leg.gas;
            RowDensity& holder = above ? out[r - 1] : d;
            holder.any = std::max(holder.any, densityAtDeeperEnd(leg));
        }
    }
    return out;
}

} // namespace

double ladderDensestGPerL(const std::vector<AscentStop>& legs)
{
    double densest = 0;
    for (const RowDensity& d : rowDensities(legs, consolidateLegs(legs)))
        densest = std::max(densest, d.any);
    return densest;
}

std::vector<StopLadderLine> buildStopLadder(const std::vector<AscentStop>& legs, std::chrono::seconds startRunTime)
{
    const std::vector<ConsolidatedStopRow> rows = consolidateLegs(legs);
    std::vector<StopLadderLine> lines;
    lines.reserve(rows.size());
    const std::vector<RowDensity> densities = rowDensities(legs, rows);
    std::chrono::seconds runTime = startRunTime;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ConsolidatedStopRow& row = rows[i];
        const ConsolidatedStopRow* previous = i > 0 ? &rows[i - 1] : nullptr;
        runTime += row.travelBefore + row.duration;
        StopLadderLine line;
        const std::string depth = util::fixedDecimals(row.depthM, 0);
        if (row.isStop)
            line.depth = depth + " m";
        else
            line.depth = row.depthM == 0 ? "\u2192 surface" : "\u2192 " + depth + " m";
        line.stopTime = row.isStop ? fmtMinutes(row.duration) : "\u2014";
        line.runTime = fmtMinutes(runTime);
        line.runTimeSpan = runTime;
        const bool sameGas = previous && previous->gas == row.gas;
        line.gas = sameGas || !row.gas ? "\u2014" : mixLabel(*row.gas);
        // Always the figure: a dash for an unchanged ppO2 read as a missing one.
        const double own = rowPpo2(row);
        double low = own;
        double high = own;
        if (const std::optional<double> lowest = lowestOpenCircuitPpo2(legs, row);
            lowest && *lowest < kHypoxicPpo2Bar) {
            line.hypoxic = true;
            low = std::min(low, *lowest);
        }
        if (const std::optional<double> richest = highestDangerousPpo2(legs, row)) {
            line.hyperoxic = true;
            high = std::max(high, *richest);
        }
        // The breath that makes the row red stands beside the row's own
        // figure (its arrival, its stop): the lean one before it, the rich
        // one after it, so the cell reads as the range breathed. A figure
        // past a limit reads past it: 0.157 bar in a red row is "0.15".
        const auto ppo2Figure = [&line](double ppo2) {
            if (line.hypoxic && ppo2 < kHypoxicPpo2Bar)
                return util::figureBelowLimit(ppo2, kHypoxicPpo2Bar, 2);
            if (line.hyperoxic && ppo2 > kHighestPpo2Bar)
                return util::figureAboveLimit(ppo2, kHighestPpo2Bar, 2);
            return util::fixedDecimals(ppo2, 2);
        };
        line.ppo2 = figureRange(ppo2Figure(low), ppo2Figure(high));
        if (row.gas) {
            line.end = util::fixedDecimals(endAt(*row.gas, row.setpointBar, row.depthM), 0) + " m";
            const RowDensity& d = densities[i];
            line.densityBand = densityBandFor(d.sameGas);
            line.densestGPerL = line.densityBand == DensityBand::green ? d.own : d.sameGas;
            line.density = figureRange(densityFigure(d.own), densityFigure(line.densestGPerL));
        } else {
            line.end = "\u2014";
            line.density = "\u2014";
        }
        line.volume = util::fixedDecimals(row.litres, 0);
        if (previous && !sameGas) {
            line.isSwitch = true;
            if (previous->gas && row.gas)
                line.severity = icdSeverityOfSwitch(*previous->gas, *row.gas);
        }
        lines.push_back(std::move(line));
    }

    // The ladder's densest breath (the plan's "ρ max") is read on a row: where
    // no row shows it yet (a green breath of travel folded into a row that
    // reads its own figure), the row holding it reads it beside its own.
    std::optional<std::size_t> holder;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].gas && (!holder || densities[i].any > densities[*holder].any))
            holder = i;
    }
    if (holder) {
        const std::string densest = densityFigure(densities[*holder].any);
        const bool shown = std::any_of(lines.begin(), lines.end(), [&](const StopLadderLine& l) {
            return l.density == densest || l.density.ends_with("\u2013" + densest);
        });
        if (!shown) {
            StopLadderLine& line = lines[*holder];
            line.densestGPerL = densities[*holder].any;
            line.densityBand = densityBandFor(line.densestGPerL);
            line.density = figureRange(densityFigure(densities[*holder].own), densest);
        }
    }
    return lines;
}

std::optional<std::uint32_t> stopLadderRowTint(const StopLadderLine& line, std::uint32_t severe, std::uint32_t marginal,
                                               std::uint32_t switchColour)
{
    const auto withOpacity = [](std::uint32_t argb, double opacity) {
        const auto alpha = static_cast<std::uint32_t>(std::lround(opacity * 255));
        return (alpha << 24) | (argb & 0x00FFFFFFu);
    };
    switch (line.severity) {
    case IcdSeverity::severe:
        return withOpacity(severe, 0.16);
    case IcdSeverity::marginal:
        return withOpacity(marginal, 0.14);
    case IcdSeverity::none:
        break;
    }
    if (line.isSwitch)
        return withOpacity(switchColour, 0.12);
    return std::nullopt;
}

std::vector<AscentStop> shareEqualGases(std::vector<AscentStop> legs)
{
    std::vector<model::DiveGasMixPtr> seen;
    for (AscentStop& leg : legs) {
        if (!leg.gas)
            continue;
        const auto same = std::find_if(seen.begin(), seen.end(), [&](const model::DiveGasMixPtr& g) {
            return g->o2 == leg.gas->o2 && g->he == leg.gas->he && g->dil == leg.gas->dil;
        });
        if (same == seen.end())
            seen.push_back(leg.gas);
        else
            leg.gas = *same;
    }
    return legs;
}

} // namespace kb::analysis
