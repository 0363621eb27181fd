/*
 * Gathers what the bailout planner needs from a logged dive and the cylinders carried on it, then
 * runs the planner. planLoggedDiveBailout leads: the maximum depth yields the bailout point, and
 * that index yields the depth, time, diluent and tissue replay, so these steps must keep their
 * order. The carried rows are parsed and summed per gas on the way. The functions keep no state
 * between calls.
 */
#include "ui/dive_detail/dive_bailout_inputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "analysis/gas/one_mix.h"

namespace kb::ui {
namespace {

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, so "21 "
// and "+21" give none, as does a value too large for int. "-5" is read as -5, which leaves the
// range to the caller.
std::optional<int> readInt(std::string_view text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

// Reads O2 and an optional helium percentage: "21/35" gives 21 and 35, "50" gives 50 and 0. Null
// means the text names no usable gas.
model::DiveGasMixPtr parseBailoutGasMix(std::string_view text)
{
    if (text.empty())
        return nullptr;
    const std::size_t slash = text.find('/');
    // Without a slash, find returns npos and substr takes the whole text.
    const std::optional<int> o2 = readInt(text.substr(0, slash));
    if (!o2 || *o2 < 1 || *o2 > 100)
        return nullptr;
    int he = 0;
    if (slash != std::string_view::npos) {
        std::string_view rest = text.substr(slash + 1);
        rest = rest.substr(0, rest.find('/')); // parts after the second are ignored
        he = readInt(rest).value_or(0);
    }
    if (he < 0 || *o2 + he > 100)
        return nullptr;
    return model::makeGasMix(*o2, he, false);
}

std::vector<analysis::TankSpec> bailoutTankCatalogue(bool tank68L300Available, bool tank12L300Available)
{
    // The 300 bar sizes are appended after these three, so the list is not sorted by volume: with
    // both switched on, 6.8 follows 11.1.
    std::vector<analysis::TankSpec> tanks{{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};
    if (tank68L300Available)
        tanks.push_back({"6.8L/300", 6.8, 300});
    if (tank12L300Available)
        tanks.push_back({"12L/300", 12.0, 300});
    return tanks;
}

// Starts from 0 and passes over NaN samples, so a dive without any usable depth gives 0.
double bailoutMaxDepth(const model::SampleSet& samples)
{
    double deepest = 0;
    for (const float d : samples.depth)
        if (!std::isnan(d) && d > deepest)
            deepest = d;
    return deepest;
}

// Finds the last sample no more than 5 shallower than the maximum. For depths 0, 38, 40, 36, 20
// the limit is 35, and the search from the end stops at 36, index 3. With no usable sample it
// returns 0, which is then not necessarily a valid index.
std::int64_t bailoutPointIndex(const model::SampleSet& samples, double maxDepth)
{
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // does not wrap inside the loop.
    for (std::size_t i = samples.depth.size(); i-- > 0;) {
        const float d = samples.depth[i];
        if (!std::isnan(d) && d >= maxDepth - 5.0)
            return static_cast<std::int64_t>(i);
    }
    return 0;
}

// Prefers the gas in use at the index if it is a diluent, else takes the first diluent in the
// list, else null. The bounds checks cover samples without a gas index and indexes beyond the
// list.
model::DiveGasMixPtr bailoutDiluent(const model::SampleSet& samples, std::int64_t index,
                                    const std::vector<model::DiveGasMixPtr>& gases)
{
    if (index >= 0 && static_cast<std::size_t>(index) < samples.gasMixIdx.size()) {
        const std::size_t mix = samples.gasMixIdx[static_cast<std::size_t>(index)];
        if (mix < gases.size() && gases[mix] && gases[mix]->dil)
            return gases[mix];
    }
    for (const auto& gas : gases)
        if (gas && gas->dil)
            return gas;
    return nullptr;
}

CarriedBailoutGases carriedBailoutGases(const std::vector<db::BailoutCarryWithCylinder>& rows)
{
    CarriedBailoutGases carried;
    for (const db::BailoutCarryWithCylinder& row : rows) {
        model::DiveGasMixPtr gas = parseBailoutGasMix(row.carry.gasMix);
        if (!gas)
            continue;
        // The same fallback as DiveBailoutCarrySection::shownFill, so the plan counts the fill the
        // row shows.
        const double fill =
            static_cast<double>(row.carry.fillPressureBar.value_or(row.cylinder.workingPressureBar));
        const double litres = row.cylinder.volumeLiters * fill;
        // Cylinders of one mix share an entry: two of 7.0 litres at 232 bar add up to 3248. The
        // parser made a new object for this row, so the litres go to the entry stored first.
        if (const model::DiveGasMixPtr* same = analysis::entryOfMix(carried.gases, *gas)) {
            carried.litres.valueFor(*same) += litres;
        } else {
            carried.gases.push_back(gas);
            carried.litres.set(gas, litres);
        }
    }
    return carried;
}

LoggedDiveBailout planLoggedDiveBailout(const model::SampleSet& samples, const std::vector<model::DiveGasMixPtr>& gases,
                                        std::optional<int> gfLow, std::optional<int> gfHigh,
                                        const TriggeredReplay& replay,
                                        const std::vector<db::BailoutCarryWithCylinder>& carried,
                                        const BailoutSettings& settings, int buddies)
{
    LoggedDiveBailout plan;
    plan.maxDepth = bailoutMaxDepth(samples);
    plan.bailoutIndex = bailoutPointIndex(samples, plan.maxDepth);
    // With no samples the index is 0 and there is nothing to read, so bailoutDepth keeps its
    // initial value.
    if (static_cast<std::size_t>(plan.bailoutIndex) < samples.depth.size())
        plan.bailoutDepth = samples.depth[static_cast<std::size_t>(plan.bailoutIndex)];
    plan.bailoutTime = std::chrono::milliseconds(plan.bailoutIndex * samples.sampleIntervalMs);
    plan.diluent = bailoutDiluent(samples, plan.bailoutIndex, gases);
    plan.catalogue = bailoutTankCatalogue(settings.tank68L300Available, settings.tank12L300Available);
    plan.gfLow = gfLow.value_or(30);
    plan.gfHigh = gfHigh.value_or(85);
    plan.carried = carriedBailoutGases(carried);
    // A negative buddy count is treated as 0, so there is at least one diver; two buddies make
    // three.
    plan.divers = std::max(0, buddies) + 1;

    const std::shared_ptr<const analysis::DecoReplayResult> result = replay(plan.bailoutIndex);
    // An empty nitrogen list at the trigger switches both gases to the values at maximum depth, so
    // the pair comes from the same moment.
    const bool atTrigger = result && !result->n2AtTrigger().empty();
    static const std::vector<double> none;
    const std::vector<double>& n2 = result ? (atTrigger ? result->n2AtTrigger() : result->n2AtMaxDepth()) : none;
    const std::vector<double>& he = result ? (atTrigger ? result->heAtTrigger() : result->heAtMaxDepth()) : none;

    // This call passes gfHigh before gfLow and he before n2. Each pair shares one type, so
    // swapping them would still compile.
    plan.result = analysis::planBailout(settings.ascentFast, settings.ascentSlow, plan.catalogue, plan.gfHigh,
                                        plan.gfLow, settings.gueDiluentConfig, plan.maxDepth, plan.bailoutDepth,
                                        plan.diluent, settings.sacBottom, settings.sacDeco, he, n2,
                                        plan.carried.gases, plan.carried.litres);
    plan.team = analysis::distributeForTeam(plan.catalogue, plan.result, plan.divers);
    return plan;
}

} // namespace kb::ui
