#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"

#include <array>
#include <charconv>
#include <limits>
#include <cmath>
#include <set>

#include "shearwater/parser/shearwater_models.h"
#include "sync/subsurface_git/format/quoting.h"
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

// Oxygen cells read about 0.021 bar per millivolt when the log carries no
// calibration (air at the surface over a typical cell's 10 mV).
constexpr double kDefaultCellFactor = 0.021;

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

/// Which tank's pressures each cylinder line carries. A tank goes with the
/// mix it holds, told by its use; its slot is the transmitter channel, which
/// names a mix only by chance.
struct TankPairing {
    std::vector<const model::DiveTank*> byMix; ///< per gas-mix index, or null
    /// Tanks without a mix of their own in the gas list, each on a line of
    /// its own after the mixes, with the mix it holds.
    std::vector<std::pair<const model::DiveTank*, model::DiveGasMix>> ownLines;
};

TankPairing pairTanks(const std::vector<model::DiveGasMixPtr>& mixes, const model::SampleSet& samples,
                      const std::vector<model::DiveTank>& tanks)
{
    TankPairing pairing;
    pairing.byMix.assign(mixes.size(), nullptr);
    const auto free = [&](std::size_t i) { return mixes[i] != nullptr && pairing.byMix[i] == nullptr; };
    // The mix of a kind the dive breathes: the first one a sample uses, else
    // the first listed; only mixes no other tank took count.
    const auto breathed = [&](const auto& kind) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < samples.usable(samples.gasMixIdx); ++i) {
            const std::size_t index = samples.gasMixIdx[i];
            if (index < mixes.size() && free(index) && kind(*mixes[index]))
                return index;
        }
        for (std::size_t index = 0; index < mixes.size(); ++index)
            if (free(index) && kind(*mixes[index]))
                return index;
        return std::nullopt;
    };
    const auto isOxygen = [](const model::DiveGasMix& mix) { return !mix.dil && mix.o2 > 98; };
    const auto isDiluent = [](const model::DiveGasMix& mix) { return mix.dil; };
    const auto isOpenCircuit = [](const model::DiveGasMix& mix) { return !mix.dil; };
    const auto pair = [&](const model::DiveTank& tank, std::optional<std::size_t> index) {
        if (index)
            pairing.byMix[*index] = &tank;
        return index.has_value();
    };
    std::optional<std::size_t> sidemountMix;
    for (const auto& tank : tanks) {
        switch (tank.usage) {
        case model::TankUsage::oxygen:
            if (!pair(tank, breathed(isOxygen)))
                pairing.ownLines.emplace_back(&tank, model::DiveGasMix{.o2 = 100, .he = 0, .dil = false});
            break;
        case model::TankUsage::diluent:
            pair(tank, breathed(isDiluent)); // a diluent of no listed mix has no gas to write
            break;
        case model::TankUsage::sidemount:
            // Sidemount tanks hold the gas the dive breathes, both of them.
            if (const auto index = breathed(isOpenCircuit); index && !sidemountMix) {
                sidemountMix = index;
                pair(tank, index);
            } else if (sidemountMix) {
                pairing.ownLines.emplace_back(&tank, *mixes[*sidemountMix]);
            }
            break;
        case model::TankUsage::none:
            break;
        }
    }
    for (const auto& tank : tanks) {
        if (tank.usage == model::TankUsage::none && tank.slot >= 0 &&
            static_cast<std::size_t>(tank.slot) < mixes.size() && free(static_cast<std::size_t>(tank.slot)))
            pairing.byMix[static_cast<std::size_t>(tank.slot)] = &tank;
    }
    return pairing;
}

/// Appends the gas change events to `events`.
void gasChangeEvents(const model::SampleSet& samples, const std::vector<model::DiveGasMixPtr>& mixes,
                     std::vector<SsLine>& events)
{
    std::optional<int> previous;
    for (std::size_t i = 0; i < samples.usable(samples.gasMixIdx); ++i) {
        const int index = samples.gasMixIdx[i];
        const bool valid = static_cast<std::size_t>(index) < mixes.size() && mixes[static_cast<std::size_t>(index)];
        if (valid && previous != index) {
            const auto& mix = *mixes[static_cast<std::size_t>(index)];
            EventLine event{.time = SelkarToSubsurfaceMapper::formatDurationMmSs(sampleSeconds(samples, i))};
            event.fields = {{"type", "25"},
                            {"flags", "6"},
                            {"name", "\"gaschange\""},
                            {"cylinder", std::to_string(index)},
                            {"o2", fixed(mix.o2, 1) + "%"}};
            if (mix.he > 0)
                event.fields.push_back({"he", fixed(mix.he, 1) + "%"});
            events.emplace_back(std::move(event));
        }
        previous = index;
    }
}

/// Appends the sample lines to `lines`.
void sampleLines(const model::SampleSet& samples, const std::array<double, 3>& factors, std::vector<SsLine>& lines)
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
            const auto p = at(samples, samples.tankPressures[j], i);
            if (p && std::isfinite(*p) && *p > 0) {
                if (auto text = fixed(*p, 3) + "bar:" + std::to_string(j); tanks[j].changed(text))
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
    return {diveLines(annotation, cylinders, dive, mixes, samples, tanks), divecomputerLines(dive, mixes, samples)};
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
    const TankPairing tanksOf = pairTanks(mixes, samples, tanks);
    for (std::size_t index = 0; index < mixes.size(); ++index) {
        if (!mixes[index])
            continue;
        const auto cylinder = cylinders.find(static_cast<int>(index));
        d.emplace_back(cylinderLineFor(cylinder != cylinders.end() ? &cylinder->second : nullptr,
                                       static_cast<int>(index), *mixes[index], samples, tanksOf.byMix[index]));
    }
    // No mix index: no cylinder is assigned to these and no sample breathes them.
    for (const auto& [tank, mix] : tanksOf.ownLines)
        d.emplace_back(cylinderLineFor(nullptr, -1, mix, samples, tank));

    return d;
}

std::vector<SsLine> SelkarToSubsurfaceMapper::divecomputerLines(const db::Dive& dive,
                                                                const std::vector<model::DiveGasMixPtr>& mixes,
                                                                const model::SampleSet& samples) const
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
    gasChangeEvents(samples, mixes, c);
    sampleLines(samples, factors, c);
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
