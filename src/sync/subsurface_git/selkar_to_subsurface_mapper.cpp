#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <cmath>
#include <set>

#include "shearwater/parser/shearwater_models.h"
#include "sync/subsurface_git/format/quoting.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "data/models/dive_enums.h"
#include "util/civil_date.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/number_text.h"

namespace kb::subsurface {

namespace {

constexpr std::array<const char*, 14> kModelNames = {
    "Shearwater Predator", "Shearwater Petrel", "Shearwater Petrel 2",  "Shearwater Petrel 3",
    "Shearwater NERD",     "Shearwater NERD 2", "Shearwater Perdix",    "Shearwater Perdix AI",
    "Shearwater Perdix 2", "Shearwater Teric",  "Shearwater Peregrine", "Shearwater Peregrine TX",
    "Shearwater Tern",     "Shearwater",
};

// Site ids are taken from the position rounded to 1e-5 degrees (about a
// metre), so the same spot typed twice gives the same site.
constexpr double kSiteIdScale = 100000.0;

std::string twoDigits(std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string fixed(double value, int decimals) { return SelkarToSubsurfaceMapper::fixedText(value, decimals); }

bool isClosedCircuit(std::int64_t modeCode)
{
    const auto mode = model::diveModeFromValue(modeCode);
    return mode == model::DiveMode::cc || mode == model::DiveMode::cc2 || mode == model::DiveMode::sc;
}

std::array<double, 3> decodeSensorCalibration(const std::optional<std::string>& json)
{
    std::array<double, 3> factors{kDefaultCellFactor, kDefaultCellFactor, kDefaultCellFactor};
    if (!json || json->empty())
        return factors;
    util::Json parsed;
    try {
        parsed = util::parseJson(*json);
    } catch (const std::exception&) {
        return factors;
    }
    if (!parsed.is_array())
        return factors;
    for (std::size_t i = 0; i < factors.size() && i < parsed.size(); ++i) {
        const auto& element = parsed[i];
        if (!element.is_number())
            continue;
        const double value = element.get<double>();
        if (std::isfinite(value) && value > 0)
            factors[i] = value;
    }
    return factors;
}

template <typename T>
std::optional<double> at(const model::SampleSet& samples, const std::vector<T>& column, std::size_t i)
{
    if (i >= samples.usable(column))
        return std::nullopt;
    return static_cast<double>(column[i]);
}

/// Seconds from the start of sample `index`, whole seconds.
std::int64_t sampleSeconds(const model::SampleSet& samples, std::size_t index)
{
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(samples.sampleIntervalMs, static_cast<std::int64_t>(index), &ms))
        ms = std::numeric_limits<std::int64_t>::max();
    return ms / 1000;
}

/// Keeps the last text written for one item and writes a new one only when
/// it differs.
class OnChange {
public:
    bool changed(const std::string& text)
    {
        if (text == m_last)
            return false;
        m_last = text;
        return true;
    }
    /// The next text is written whatever it is.
    void forget() { m_last.clear(); }

private:
    std::string m_last;
};

std::string useFor(const model::DiveGasMix& mix, const model::DiveTank* tank)
{
    if (tank != nullptr) {
        switch (tank->usage) {
        case model::TankUsage::diluent:
            return "diluent";
        case model::TankUsage::oxygen:
            return "oxygen";
        case model::TankUsage::sidemount:
            return {};
        case model::TankUsage::none:
            break;
        }
    }
    if (mix.dil)
        return "diluent";
    if (mix.o2 > 98)
        return "oxygen";
    return {};
}

CylinderLine cylinderLineFor(const db::Cylinder* cylinder, int index, const model::DiveGasMix& mix,
                             const model::SampleSet& samples, const model::DiveTank* tank)
{
    constexpr double kDefaultVolumeLiters = 3;
    constexpr double kDefaultWorkingPressureBar = 232;
    const double volume = cylinder != nullptr ? cylinder->volumeLiters : kDefaultVolumeLiters;
    const double pressure =
        cylinder != nullptr ? static_cast<double>(cylinder->workingPressureBar) : kDefaultWorkingPressureBar;
    CylinderLine line;
    line.fields.push_back({"vol", fixed(volume, 1) + "l"});
    line.fields.push_back({"workpressure", fixed(pressure, 1) + "bar"});
    line.fields.push_back(
        {"description", quoteString(cylinder != nullptr ? cylinder->label : fixed(volume, 0) + "L tank")});
    line.fields.push_back({"o2", fixed(mix.o2, 1) + "%"});
    if (mix.he > 0)
        line.fields.push_back({"he", fixed(mix.he, 1) + "%"});
    if (tank != nullptr && tank->beginBar > 0)
        line.fields.push_back({"start", fixed(tank->beginBar, 1) + "bar"});
    if (tank != nullptr && tank->endBar > 0)
        line.fields.push_back({"end", fixed(tank->endBar, 1) + "bar"});
    if (const auto use = useFor(mix, tank); !use.empty())
        line.fields.push_back({"use", quoteString(use)});
    for (std::size_t i = 0; i < samples.usable(samples.gasMixIdx); ++i) {
        if (samples.gasMixIdx[i] != index)
            continue;
        if (const auto depth = at(samples, samples.depth, i); depth && std::isfinite(*depth))
            line.fields.push_back({"depth", fixed(*depth, 3) + "m"});
        break;
    }
    return line;
}

/// The cylinder line breathed at sample `i`, or none.
std::optional<std::size_t> lineBreathedAt(const CylinderPairing& pairing, const model::SampleSet& samples,
                                          std::size_t i)
{
    const std::size_t index = samples.gasMixIdx[i];
    return index < pairing.lineOfMix.size() ? pairing.lineOfMix[index] : std::nullopt;
}

// A tank's pressure falls by more than this while its gas is breathed, and
// by less from cooling alone (about 0.7 bar per degree): below it the
// samples don't tell which gas a tank holds.
constexpr double kLeastBreathedDropBar = 10;

/// What the samples say about the gas a tank holds: the open-circuit line
/// breathed while its pressure fell, when nearly all of its fall came then.
struct HeldLine {
    std::size_t tank = 0;
    std::size_t line = 0;
    double dropBar = 0;
};

std::optional<HeldLine> lineHeldBy(std::size_t tank, const std::vector<CylinderGas>& lines,
                                   const CylinderPairing& pairing, const model::SampleSet& samples)
{
    if (tank >= samples.tankPressures.size())
        return std::nullopt;
    const auto& column = samples.tankPressures[tank];
    const std::size_t count = std::min(samples.usable(column), samples.usable(samples.gasMixIdx));
    std::vector<double> drop(lines.size(), 0);
    std::optional<double> previous;
    for (std::size_t i = 0; i < count; ++i) {
        const double bar = column[i];
        if (!std::isfinite(bar) || bar <= 0)
            continue;
        if (const auto line = lineBreathedAt(pairing, samples, i); previous && line && *line < lines.size())
            drop[*line] += *previous - bar;
        previous = bar;
    }
    std::optional<std::size_t> best;
    for (std::size_t line = 0; line < lines.size(); ++line)
        if (!lines[line].diluent && (!best || drop[line] > drop[*best]))
            best = line;
    if (!best || drop[*best] < kLeastBreathedDropBar)
        return std::nullopt;
    double elsewhere = 0;
    for (std::size_t line = 0; line < lines.size(); ++line)
        if (line != *best)
            elsewhere += std::max(drop[line], 0.0);
    if (drop[*best] < 2 * elsewhere)
        return std::nullopt;
    return HeldLine{tank, *best, drop[*best]};
}

/// Pairs each tank with the cylinder line of the gas it holds. `pairing`
/// comes with the lines of the dive's gases (`lineOfMix`); the tanks are
/// added. A tank whose gas has no line of a gas gets one of its own: with
/// `ownLines` a new line after the others, else the next line of `lines`
/// that no gas has and that holds that gas (a file's lines that our push
/// added for such tanks). Tanks are paired by the lines of the gases alone
/// and ask for lines of their own in one order, so pairing against the lines
/// a push wrote gives every tank the line the push gave it.
void pairTanks(const std::vector<CylinderGas>& lines, const std::vector<model::DiveGasMixPtr>& mixes,
               const model::SampleSet& samples, const std::vector<model::DiveTank>& tanks, bool ownLines,
               CylinderPairing& pairing)
{
    pairing.lineOfTank.assign(tanks.size(), std::nullopt);
    // A line no gas has counts as taken for the pairing by gas and waits, as
    // a spare, for a tank that needs a line of its own.
    std::vector<bool> spare(lines.size(), true);
    for (const auto& line : pairing.lineOfMix)
        if (line && *line < lines.size())
            spare[*line] = false;
    std::vector<bool> taken = spare;
    std::vector<bool> decided(tanks.size(), false);
    // The line of a kind the dive breathes: the first one a sample breathes,
    // else the first listed; only lines no other tank took count.
    const auto breathed = [&](const auto& kind) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < samples.usable(samples.gasMixIdx); ++i) {
            const auto line = lineBreathedAt(pairing, samples, i);
            if (line && *line < lines.size() && !taken[*line] && kind(lines[*line]))
                return line;
        }
        for (std::size_t line = 0; line < lines.size(); ++line)
            if (!taken[line] && kind(lines[line]))
                return line;
        return std::nullopt;
    };
    const auto give = [&](std::size_t tank, std::size_t line) {
        pairing.lineOfTank[tank] = line;
        taken[line] = true;
        decided[tank] = true;
    };
    const auto giveOwnLine = [&](std::size_t tank, const model::DiveGasMix& gas) {
        decided[tank] = true;
        if (ownLines) {
            pairing.lineOfTank[tank] = lines.size() + pairing.ownLines.size();
            pairing.ownLines.emplace_back(tank, gas);
            return;
        }
        // Without a spare of its gas the file has no line for it.
        for (std::size_t line = 0; line < lines.size(); ++line) {
            const auto& other = lines[line];
            if (spare[line] && !other.diluent && other.o2 == gas.o2 && other.he == gas.he) {
                spare[line] = false;
                pairing.lineOfTank[tank] = line;
                return;
            }
        }
    };
    // A second tank of a gas: a free line of that gas, else one of its own.
    const auto giveAnotherOf = [&](std::size_t tank, const CylinderGas& gas) {
        const auto same = breathed([&gas](const CylinderGas& other) {
            return !other.diluent && other.o2 == gas.o2 && other.he == gas.he;
        });
        if (same)
            give(tank, *same);
        else
            giveOwnLine(tank, model::DiveGasMix{.o2 = gas.o2, .he = gas.he, .dil = false});
    };
    const auto isOxygen = [](const CylinderGas& gas) { return gas.oxygen; };
    const auto isDiluent = [](const CylinderGas& gas) { return gas.diluent; };
    const auto isOpenCircuit = [](const CylinderGas& gas) { return !gas.diluent; };
    const auto isBackGas = [](const CylinderGas& gas) { return !gas.diluent && !gas.oxygen; };

    // The loop's tanks first: their lines are theirs by use, and a bailout
    // taken first could otherwise sit on the oxygen's line.
    for (std::size_t t = 0; t < tanks.size(); ++t) {
        if (tanks[t].usage == model::TankUsage::oxygen) {
            if (const auto line = breathed(isOxygen))
                give(t, *line);
            else
                giveOwnLine(t, model::DiveGasMix{.o2 = 100, .he = 0, .dil = false});
        } else if (tanks[t].usage == model::TankUsage::diluent) {
            if (const auto line = breathed(isDiluent))
                give(t, *line); // a diluent of no listed gas has no gas to write
        }
    }
    // Sidemount tanks hold the gas the dive breathes open circuit, both of
    // them: the second on a free line of that gas, else on one of its own.
    // A bailout of a dive that lists no open-circuit gas still gets a line,
    // so its pressures are written: with the diluent's gas, the likeliest
    // guess, else air.
    std::optional<CylinderGas> sidemountGas;
    for (std::size_t t = 0; t < tanks.size(); ++t) {
        if (tanks[t].usage != model::TankUsage::sidemount)
            continue;
        if (sidemountGas) {
            giveAnotherOf(t, *sidemountGas);
        } else if (const auto line = breathed(isBackGas)) {
            give(t, *line);
            sidemountGas = lines[*line];
        } else {
            model::DiveGasMix guess{.o2 = 21, .he = 0, .dil = false};
            for (const auto& mix : mixes) {
                if (mix && mix->dil) {
                    guess = model::DiveGasMix{.o2 = mix->o2, .he = mix->he, .dil = false};
                    break;
                }
            }
            giveOwnLine(t, guess);
            sidemountGas = CylinderGas{.o2 = guess.o2, .he = guess.he};
        }
    }

    // A tank without a use: the gas it was breathed from, as its pressures
    // tell (the clearest fall first; a second tank of that gas as sidemount
    // tanks are); else the gas its transmitter channel names; else the next
    // open-circuit gas no tank holds; else a line of its own. Its channel
    // names a gas only by chance, so the samples come first.
    const auto unpaired = [&](std::size_t t) { return tanks[t].usage == model::TankUsage::none && !decided[t]; };
    std::vector<HeldLine> held;
    for (std::size_t t = 0; t < tanks.size(); ++t)
        if (unpaired(t))
            if (auto line = lineHeldBy(t, lines, pairing, samples))
                held.push_back(*line);
    std::stable_sort(held.begin(), held.end(),
                     [](const HeldLine& a, const HeldLine& b) { return a.dropBar > b.dropBar; });
    for (const auto& h : held) {
        if (!taken[h.line])
            give(h.tank, h.line);
        else
            giveAnotherOf(h.tank, lines[h.line]);
    }
    for (std::size_t t = 0; t < tanks.size(); ++t) {
        const int slot = tanks[t].slot;
        if (!unpaired(t) || slot < 0 || static_cast<std::size_t>(slot) >= pairing.lineOfMix.size())
            continue;
        if (const auto line = pairing.lineOfMix[static_cast<std::size_t>(slot)]; line && !taken[*line])
            give(t, *line);
    }
    for (std::size_t t = 0; t < tanks.size(); ++t) {
        if (!unpaired(t))
            continue;
        for (std::size_t line = 0; line < lines.size(); ++line) {
            if (!taken[line] && isOpenCircuit(lines[line])) {
                give(t, line);
                break;
            }
        }
    }
    // A tank the log names no gas for: the dive's first open-circuit gas is
    // the likeliest (the back gas, or the bailout), else the diluent's gas
    // breathed open circuit.
    std::optional<model::DiveGasMix> fallback;
    for (const auto& mix : mixes) {
        if (mix && (!fallback || (fallback->dil && !mix->dil)))
            fallback = *mix;
    }
    model::DiveGasMix gas = fallback.value_or(model::DiveGasMix{.o2 = 21, .he = 0, .dil = false});
    gas.dil = false;
    for (std::size_t t = 0; t < tanks.size(); ++t)
        if (unpaired(t))
            giveOwnLine(t, gas);
}

/// Appends the gas change events to `events`; each names the cylinder line
/// the gas is breathed from, and a gas without one gives no event.
void gasChangeEvents(const model::SampleSet& samples, const std::vector<model::DiveGasMixPtr>& mixes,
                     const CylinderPairing& pairing, std::vector<SsLine>& events)
{
    std::optional<int> previous;
    for (std::size_t i = 0; i < samples.usable(samples.gasMixIdx); ++i) {
        const int index = samples.gasMixIdx[i];
        const bool valid = static_cast<std::size_t>(index) < mixes.size() && mixes[static_cast<std::size_t>(index)];
        const auto line = lineBreathedAt(pairing, samples, i);
        if (valid && line && previous != index) {
            const auto& mix = *mixes[static_cast<std::size_t>(index)];
            EventLine event{.time = SelkarToSubsurfaceMapper::formatDurationMmSs(sampleSeconds(samples, i))};
            event.fields = {{"type", "25"},
                            {"flags", "6"},
                            {"name", "\"gaschange\""},
                            {"cylinder", std::to_string(*line)},
                            {"o2", fixed(mix.o2, 1) + "%"}};
            if (mix.he > 0)
                event.fields.push_back({"he", fixed(mix.he, 1) + "%"});
            events.emplace_back(std::move(event));
        }
        previous = index;
    }
}

/// Appends the sample lines to `lines`. A tank's pressures name the
/// cylinder line that carries its start and end; a column no line carries
/// is not written.
void sampleLines(const model::SampleSet& samples, const std::array<double, 3>& factors,
                 const CylinderPairing& pairing, std::vector<SsLine>& lines)
{
    using M = SelkarToSubsurfaceMapper;
    const std::size_t count = samples.usable(samples.depth);
    OnChange temperature;
    std::vector<OnChange> tanks(samples.tankPressures.size());
    OnChange tts, ndl, stopDepth, stopTime, cns, po2, dcPpo2;
    // A reader clears the stop on an ndl field and the ndl on a stop field,
    // so after the state flips the new state's fields are written again even
    // when their texts equal the ones written before the flip.
    enum class DecoState { unknown, ndl, stop } decoState = DecoState::unknown;
    std::array<OnChange, 3> sensors;
    const std::array<const std::vector<float>*, 3> cells{&samples.cellMv0, &samples.cellMv1, &samples.cellMv2};

    for (std::size_t i = 0; i < count; ++i) {
        const double depth = samples.depth[i];
        if (!std::isfinite(depth))
            continue;
        SampleLine line{.time = M::formatDurationMmSs(sampleSeconds(samples, i))};
        line.values.push_back(fixed(depth, 1) + "m");
        if (const auto t = at(samples, samples.temperature, i); t && std::isfinite(*t) && *t != 0) {
            if (auto text = fixed(*t, 1) + "°C"; temperature.changed(text))
                line.values.push_back(std::move(text));
        }
        for (std::size_t j = 0; j < samples.tankPressures.size(); ++j) {
            if (j >= pairing.lineOfTank.size() || !pairing.lineOfTank[j])
                continue;
            const auto p = at(samples, samples.tankPressures[j], i);
            if (p && std::isfinite(*p) && *p > 0) {
                if (auto text = fixed(*p, 3) + "bar:" + std::to_string(*pairing.lineOfTank[j]); tanks[j].changed(text))
                    line.values.push_back(std::move(text));
            }
        }
        if (i < samples.usable(samples.tts) && samples.tts[i] >= 0) {
            if (auto text = M::formatDurationMmSs(samples.tts[i]); tts.changed(text))
                line.fields.push_back({"tts", std::move(text)});
        }
        const auto decoDepth = at(samples, samples.decoDepth, i);
        const bool hasDecoTime = i < samples.usable(samples.decoTime);
        const std::int64_t decoTime = hasDecoTime ? samples.decoTime[i] : 0;
        if (decoDepth && !std::isnan(*decoDepth) && !(*decoDepth > 0) && hasDecoTime && decoTime >= 1) {
            if (decoState == DecoState::stop)
                ndl.forget();
            decoState = DecoState::ndl;
            if (auto text = M::formatDurationMmSs(decoTime); ndl.changed(text))
                line.fields.push_back({"ndl", std::move(text)});
        } else if (decoDepth && *decoDepth > 0) {
            if (decoState == DecoState::ndl) {
                stopDepth.forget();
                stopTime.forget();
            }
            decoState = DecoState::stop;
            if (auto text = fixed(*decoDepth, 1) + "m"; stopDepth.changed(text))
                line.fields.push_back({"stopdepth", std::move(text)});
            if (auto text = M::formatDurationMmSs(decoTime); stopTime.changed(text))
                line.fields.push_back({"stoptime", std::move(text)});
        }
        if (const auto c = at(samples, samples.cns, i); c && std::isfinite(*c) && *c > 0 && util::fitsInt64(*c * 100)) {
            if (auto text = std::to_string(util::roundHalfAway(*c * 100)) + "%"; cns.changed(text))
                line.fields.push_back({"cns", std::move(text)});
        }
        for (std::size_t cell = 0; cell < cells.size(); ++cell) {
            const auto mv = at(samples, *cells[cell], i);
            if (mv && std::isfinite(*mv) && *mv > 0) {
                if (auto text = fixed(*mv * factors[cell], 3) + "bar"; sensors[cell].changed(text))
                    line.fields.push_back({"sensor" + std::to_string(cell + 1), std::move(text)});
            }
        }
        if (const auto sp = at(samples, samples.setpoint, i); sp && std::isfinite(*sp) && *sp > 0) {
            if (auto text = fixed(*sp, 1) + "bar"; po2.changed(text))
                line.fields.push_back({"po2", std::move(text)});
        }
        if (const auto p = at(samples, samples.ppo2, i); p && std::isfinite(*p) && *p > 0) {
            if (auto text = fixed(*p, 2) + "bar"; dcPpo2.changed(text))
                line.fields.push_back({"dc_supplied_ppo2", std::move(text)});
        }
        lines.emplace_back(std::move(line));
    }
}

std::string lowerHex(std::int64_t value)
{
    std::array<char, 24> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
    return std::string(buffer.data(), end);
}

} // namespace

MappedDive SelkarToSubsurfaceMapper::mapDive(const model::DiveAnnotation* annotation,
                                             const std::map<int, db::Cylinder>& cylinders, const db::Dive& dive,
                                             const std::vector<model::DiveGasMixPtr>& mixes,
                                             const model::SampleSet& samples,
                                             const std::vector<model::DiveTank>& tanks) const
{
    const CylinderPairing pairing = pairCylinders(mixes, samples, tanks);
    return {diveLines(annotation, cylinders, dive, mixes, samples, tanks, pairing),
            divecomputerLines(dive, mixes, samples, pairing)};
}

CylinderPairing SelkarToSubsurfaceMapper::pairCylinders(const std::vector<model::DiveGasMixPtr>& mixes,
                                                        const model::SampleSet& samples,
                                                        const std::vector<model::DiveTank>& tanks)
{
    CylinderPairing pairing;
    std::vector<CylinderGas> lines;
    pairing.lineOfMix.assign(mixes.size(), std::nullopt);
    for (std::size_t index = 0; index < mixes.size(); ++index) {
        if (!mixes[index])
            continue; // no gas, no line
        const auto& mix = *mixes[index];
        pairing.lineOfMix[index] = lines.size();
        lines.push_back({.o2 = mix.o2, .he = mix.he, .diluent = mix.dil, .oxygen = !mix.dil && mix.o2 > 98});
    }
    pairTanks(lines, mixes, samples, tanks, true, pairing);
    return pairing;
}

CylinderPairing SelkarToSubsurfaceMapper::pairCylinders(const std::vector<CylinderGas>& lines,
                                                        const std::vector<model::DiveGasMixPtr>& mixes,
                                                        const model::SampleSet& samples,
                                                        const std::vector<model::DiveTank>& tanks)
{
    CylinderPairing pairing;
    pairing.lineOfMix.assign(mixes.size(), std::nullopt);
    // Each gas with a line of its mix, one no other gas took first; a line
    // that doesn't say "diluent" still holds a diluent of its mix.
    std::vector<bool> claimed(lines.size(), false);
    for (const bool sameUse : {true, false}) {
        for (std::size_t index = 0; index < mixes.size(); ++index) {
            if (!mixes[index] || pairing.lineOfMix[index])
                continue;
            const auto& mix = *mixes[index];
            std::optional<std::size_t> found;
            for (std::size_t line = 0; line < lines.size(); ++line) {
                const auto& gas = lines[line];
                if (gas.o2 != mix.o2 || gas.he != mix.he || (sameUse && gas.diluent != mix.dil))
                    continue;
                if (!claimed[line]) {
                    found = line;
                    break;
                }
                if (!found)
                    found = line;
            }
            if (found) {
                pairing.lineOfMix[index] = found;
                claimed[*found] = true;
            }
        }
    }
    pairTanks(lines, mixes, samples, tanks, false, pairing);
    return pairing;
}

std::vector<CylinderGas> SelkarToSubsurfaceMapper::cylinderGasesOf(const std::vector<SsLine>& diveLines)
{
    std::vector<CylinderGas> gases;
    for (const auto& line : diveLines) {
        const auto* cylinder = std::get_if<CylinderLine>(&line);
        if (cylinder == nullptr)
            continue;
        const auto read = SubsurfaceToSelkarMapper::parseCylinderLine(*cylinder);
        CylinderGas gas{.o2 = static_cast<int>(read.o2Percent),
                        .he = static_cast<int>(read.hePercent),
                        .diluent = read.use == "diluent"};
        gas.oxygen = read.use == "oxygen" || (!gas.diluent && gas.o2 > 98);
        gases.push_back(gas);
    }
    return gases;
}

namespace {

void scalar(std::vector<SsLine>& lines, std::string keyword, std::string value)
{
    lines.emplace_back(ScalarLine{.keyword = std::move(keyword), .value = std::move(value)});
}

void quoted(std::vector<SsLine>& lines, std::string keyword, std::string value)
{
    lines.emplace_back(QuotedLine{.keyword = std::move(keyword), .value = std::move(value)});
}

} // namespace

std::vector<SsLine> SelkarToSubsurfaceMapper::diveLines(const model::DiveAnnotation* annotation,
                                                        const std::map<int, db::Cylinder>& cylinders,
                                                        const db::Dive& dive,
                                                        const std::vector<model::DiveGasMixPtr>& mixes,
                                                        const model::SampleSet& samples,
                                                        const std::vector<model::DiveTank>& tanks) const
{
    return diveLines(annotation, cylinders, dive, mixes, samples, tanks, pairCylinders(mixes, samples, tanks));
}

std::vector<SsLine> SelkarToSubsurfaceMapper::diveLines(const model::DiveAnnotation* annotation,
                                                        const std::map<int, db::Cylinder>& cylinders,
                                                        const db::Dive& dive,
                                                        const std::vector<model::DiveGasMixPtr>& mixes,
                                                        const model::SampleSet& samples,
                                                        const std::vector<model::DiveTank>& tanks,
                                                        const CylinderPairing& pairing) const
{
    std::vector<SsLine> d;

    scalar(d, "duration", formatDurationMmSs(dive.durationSeconds) + " min");
    if (annotation != nullptr) {
        const auto& a = *annotation;
        if (a.rating)
            scalar(d, "rating", std::to_string(*a.rating));
        if (!a.tags.empty())
            d.emplace_back(TagsLine{.tags = a.tags});
        const std::pair<const char*, const std::optional<std::int64_t>*> conditions[] = {{"visibility", &a.visibility},
                                                                                         {"wavesize", &a.wavesize},
                                                                                         {"current", &a.current},
                                                                                         {"surge", &a.surge},
                                                                                         {"chill", &a.chill}};
        for (const auto& [keyword, value] : conditions)
            if (*value && **value > 0)
                scalar(d, keyword, std::to_string(**value));
        if (a.airTempC && std::isfinite(*a.airTempC))
            scalar(d, "airtemp", fixed(*a.airTempC, 1) + "°C");
        if (a.waterTempC && std::isfinite(*a.waterTempC))
            scalar(d, "watertemp", fixed(*a.waterTempC, 1) + "°C");
        if (const auto site = siteIdFor(a))
            scalar(d, "divesiteid", *site);
    }
    std::string buddies;
    if (annotation != nullptr) {
        for (std::size_t i = 0; i < annotation->buddies.size(); ++i) {
            if (i > 0)
                buddies += ", ";
            buddies += annotation->buddies[i];
        }
    }
    quoted(d, "divemaster", annotation != nullptr ? annotation->divemaster.value_or("") : "");
    quoted(d, "buddy", buddies);
    quoted(d, "suit", annotation != nullptr ? annotation->suit.value_or("") : "");
    if (annotation != nullptr && annotation->notes && !annotation->notes->empty())
        quoted(d, "notes", *annotation->notes);
    if (annotation != nullptr) {
        for (const auto& weight : annotation->weights) {
            WeightsystemLine line;
            line.fields = {{"weight", fixed(weight.weightKg, 1) + "kg"},
                           {"description", quoteString(weight.description)}};
            d.emplace_back(std::move(line));
        }
    }
    const auto tankOn = [&](std::size_t line) -> const model::DiveTank* {
        for (std::size_t t = 0; t < pairing.lineOfTank.size() && t < tanks.size(); ++t)
            if (pairing.lineOfTank[t] == line)
                return &tanks[t];
        return nullptr;
    };
    for (std::size_t index = 0; index < mixes.size(); ++index) {
        if (!mixes[index] || index >= pairing.lineOfMix.size() || !pairing.lineOfMix[index])
            continue;
        const auto cylinder = cylinders.find(static_cast<int>(index));
        d.emplace_back(cylinderLineFor(cylinder != cylinders.end() ? &cylinder->second : nullptr,
                                       static_cast<int>(index), *mixes[index], samples,
                                       tankOn(*pairing.lineOfMix[index])));
    }
    // No mix index: no cylinder is assigned to these and no sample breathes them.
    for (const auto& [tank, mix] : pairing.ownLines)
        d.emplace_back(cylinderLineFor(nullptr, -1, mix, samples, &tanks[tank]));

    return d;
}

std::vector<SsLine> SelkarToSubsurfaceMapper::divecomputerLines(const db::Dive& dive,
                                                                const std::vector<model::DiveGasMixPtr>& mixes,
                                                                const model::SampleSet& samples,
                                                                const CylinderPairing& pairing) const
{
    std::vector<SsLine> c;
    // One allocation for the header, a few events and every sample line: a
    // long dive's lines are large enough that growing them step by step
    // costs more than building them.
    c.reserve(32 + samples.usable(samples.depth));
    const bool closedCircuit = isClosedCircuit(dive.diveMode);
    const auto factors = decodeSensorCalibration(dive.sensorCalibrationJson);
    quoted(c, "model", modelName(dive.dcModel));
    scalar(c, "deviceid", deviceIdHex(dive.dcSerial));
    scalar(c, "diveid", dive.id.substr(0, 8));
    if (closedCircuit) {
        scalar(c, "dctype", "CCR");
        scalar(c, "numberofoxygensensors", "3");
    }
    scalar(c, "maxdepth", fixed(static_cast<double>(dive.maxDepthMm) / 1000, 1) + "m");
    double depthSum = 0;
    std::int64_t depthCount = 0;
    std::optional<double> lowestTemperature;
    for (std::size_t i = 0; i < samples.usable(samples.depth); ++i) {
        if (std::isfinite(samples.depth[i])) {
            depthSum += samples.depth[i];
            ++depthCount;
        }
    }
    for (std::size_t i = 0; i < samples.usable(samples.temperature); ++i) {
        const double t = samples.temperature[i];
        if (std::isfinite(t) && t != 0 && (!lowestTemperature || t < *lowestTemperature))
            lowestTemperature = t;
    }
    if (depthCount > 0)
        scalar(c, "meandepth", fixed(depthSum / static_cast<double>(depthCount), 3) + "m");
    if (lowestTemperature)
        scalar(c, "watertemp", fixed(*lowestTemperature, 1) + "°C");
    scalar(c, "surfacepressure", fixed(static_cast<double>(dive.atmosphericPressureMbar) / 1000, 3) + "bar");
    scalar(c, "salinity", std::to_string(dive.waterDensity) + "g/l");
    auto keyvalue = [&c](std::string key, std::string value) {
        c.emplace_back(KeyvaluePairLine{.key = std::move(key), .value = std::move(value)});
    };
    if (dive.configuredStackSeconds)
        keyvalue("Configured stack time [hh:mm:ss]", formatHhMmSs(*dive.configuredStackSeconds));
    if (dive.stackRemainingAtStartSeconds)
        keyvalue("Remaining stack time at start [hh:mm:ss]", formatHhMmSs(*dive.stackRemainingAtStartSeconds));
    if (dive.stackRemainingAtEndSeconds)
        keyvalue("Remaining stack time at end [hh:mm:ss]", formatHhMmSs(*dive.stackRemainingAtEndSeconds));
    keyvalue("Logversion", std::to_string(dive.logVersion) + "(PNF)");
    keyvalue("Serial", paddedHex(dive.dcSerial));
    if (dive.dcFirmware)
        keyvalue("FW Version", lowerHex(*dive.dcFirmware));
    if (dive.gfLow && dive.gfHigh)
        keyvalue("Deco model", "GF " + std::to_string(*dive.gfLow) + "/" + std::to_string(*dive.gfHigh));
    if (closedCircuit) {
        for (std::size_t cell = 0; cell < factors.size(); ++cell)
            keyvalue("Sensor " + std::to_string(cell + 1) + " calibration [bar / V]", fixed(factors[cell] * 1000, 2));
    }
    gasChangeEvents(samples, mixes, pairing, c);
    sampleLines(samples, factors, pairing, c);
    return c;
}

std::string SelkarToSubsurfaceMapper::fixedText(double value, int decimals)
{
    // A dive of 720 samples writes thousands of these, and the exact-digit
    // expansion behind util::fixedDecimals costs microseconds each. to_chars
    // rounds the exact binary value to nearest, which differs from rounding
    // ties away from zero only on an exact tie. Writing the value as m * 2^q
    // with m odd, 2 * 10^d * value = m * 5^d * 2^(d + 1 + q) is an odd integer,
    // a tie, exactly when q == -(d + 1); those, and the rare cases below, go
    // the slow way.
    if (!std::isfinite(value) || value == 0 || decimals < 0 || decimals > 17 || std::fabs(value) >= 1e17)
        return util::fixedDecimals(value, decimals);
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    auto mantissa = static_cast<std::int64_t>(std::ldexp(std::fabs(fraction), 53));
    int q = exponent - 53;
    while ((mantissa & 1) == 0) {
        mantissa >>= 1;
        ++q;
    }
    if (q == -(decimals + 1))
        return util::fixedDecimals(value, decimals);
    std::array<char, 64> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return util::fixedDecimals(value, decimals);
    std::string text(buffer.data(), end);
    // A negative value that rounds to zero is written without its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string SelkarToSubsurfaceMapper::paddedHex(std::int64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFU);
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[low & 0xFU];
        low >>= 4;
    }
    return out;
}

std::string SelkarToSubsurfaceMapper::deviceIdHex(std::int64_t serial)
{
    return util::sha256Hex("selkar:device:" + std::to_string(serial)).substr(0, 8);
}

std::optional<std::string> SelkarToSubsurfaceMapper::siteIdFor(const model::DiveAnnotation& annotation)
{
    if (const auto position = sitePosition(annotation)) {
        const std::string key = std::to_string(util::roundHalfAway(position->first * kSiteIdScale)) + ":" +
            std::to_string(util::roundHalfAway(position->second * kSiteIdScale));
        return util::sha256Hex(key).substr(0, 8);
    }
    // A site known by its name alone is a site too (Subsurface keeps sites
    // without a position): its id comes from the name, so the same name
    // typed on two dives gives one site. The prefix keeps these ids apart
    // from the positions' "lat:lon" texts.
    if (annotation.siteName && !annotation.siteName->empty())
        return util::sha256Hex("name:" + *annotation.siteName).substr(0, 8);
    return std::nullopt;
}

std::optional<std::pair<double, double>> SelkarToSubsurfaceMapper::sitePosition(const model::DiveAnnotation& annotation)
{
    if (!annotation.siteLatitude || !annotation.siteLongitude)
        return std::nullopt;
    // No non-finite position reaches the integer conversion.
    if (!util::fitsInt64(*annotation.siteLatitude * kSiteIdScale) ||
        !util::fitsInt64(*annotation.siteLongitude * kSiteIdScale))
        return std::nullopt;
    return std::pair{*annotation.siteLatitude, *annotation.siteLongitude};
}

std::string SelkarToSubsurfaceMapper::formatDurationMmSs(std::int64_t seconds)
{
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    return std::to_string(s / 60) + ":" + twoDigits(s % 60);
}

std::string SelkarToSubsurfaceMapper::formatHhMmSs(std::int64_t seconds)
{
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    return std::to_string(s / 3600) + ":" + twoDigits(s / 60 % 60) + ":" + twoDigits(s % 60);
}

std::string SelkarToSubsurfaceMapper::modelName(std::int64_t position)
{
    if (position < 0 || position >= static_cast<std::int64_t>(kModelNames.size()))
        return kModelNames.back();
    return kModelNames[static_cast<std::size_t>(position)];
}

std::vector<std::string> SelkarToSubsurfaceMapper::folderSegments(std::int64_t startTime)
{
    static constexpr std::array<const char*, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const std::int64_t days = util::daysOfEpochSeconds(startTime);
    const std::int64_t secondOfDay = startTime - days * 86400;
    const util::CivilDate date = util::civilFromDays(days);
    const std::int64_t year = date.year;
    const std::int64_t month = date.month;
    const std::int64_t day = date.day;
    const int weekday = util::weekdayFromDays(days);

    std::string yearText = std::to_string(year);
    if (year >= 0 && yearText.size() < 4)
        yearText.insert(0, 4 - yearText.size(), '0');
    return {yearText, twoDigits(month),
            twoDigits(day) + "-" + kWeekdays[static_cast<std::size_t>(weekday)] + "-" + twoDigits(secondOfDay / 3600) +
                "=" + twoDigits(secondOfDay / 60 % 60) + "=" + twoDigits(secondOfDay % 60)};
}

std::optional<MappedSite> SelkarToSubsurfaceMapper::mapSite(const model::DiveAnnotation& annotation) const
{
    const auto id = siteIdFor(annotation);
    if (!id)
        return std::nullopt;
    MappedSite site{*id, {}};
    site.lines.emplace_back(QuotedLine{.keyword = "name", .value = annotation.siteName.value_or("")});
    site.lines.emplace_back(QuotedLine{.keyword = "description", .value = ""});
    site.lines.emplace_back(QuotedLine{.keyword = "notes", .value = ""});
    if (const auto position = sitePosition(annotation)) {
        site.lines.emplace_back(GpsLine{.latitude = util::fixedDecimals(position->first, 6),
                                        .longitude = util::fixedDecimals(position->second, 6)});
    }
    return site;
}

TopLevelDelta SelkarToSubsurfaceMapper::topLevelDelta(std::span<const db::DiveComputer> computers,
                                                      std::span<const db::Dive> pushedDives) const
{
    TopLevelDelta delta;
    std::set<std::int64_t> seen;
    for (const auto& computer : computers) {
        if (!seen.insert(computer.serial).second)
            continue;
        // The register keeps the computer's 16-bit hardware identifier, not a
        // position in the model list: name it through the hardware table.
        const auto model = shearwater::modelFromHardware(static_cast<std::uint16_t>(computer.model & 0xFFFF));
        DivecomputerIdLine line{.model = modelName(model::shearwaterModelPosition(model))};
        line.fields.push_back({"deviceid", deviceIdHex(computer.serial)});
        line.fields.push_back({"serial", "\"" + paddedHex(computer.serial) + "\""});
        if (computer.nickname && !computer.nickname->empty())
            line.fields.push_back({"nickname", quoteString(*computer.nickname)});
        delta.divecomputerIds.push_back(std::move(line));
    }
    for (const auto& dive : pushedDives) {
        FingerprintLine line;
        line.fields = {{"model", paddedHex(dive.dcModel)},
                       {"serial", paddedHex(dive.dcSerial)},
                       {"deviceid", deviceIdHex(dive.dcSerial)},
                       {"diveid", dive.id.substr(0, 8)},
                       {"data", "\"\""}};
        delta.fingerprints.push_back(std::move(line));
    }
    return delta;
}

} // namespace kb::subsurface
