/*
 * Builds a dive, its sample columns and an optional annotation from the parsed lines of a
 * Subsurface dive, its divecomputer and its site. mapDive gathers the header metadata first, then
 * sizes the tank columns from the sample lines, replays samples and events into parallel columns,
 * and derives the tanks from those columns and the cylinder lines. Cylinder order ties it
 * together: gas mixes, sensor columns and tank slots use the same cylinder index until mapDive
 * rearranges the pressure columns at the end. Unreadable values mostly become none, a default or
 * the last known value, so one bad field doesn't stop the import. Annotations can also be read
 * alone, with a time given by the caller.
 */
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>

#include "sync/subsurface_git/format/quoting.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"
#include "sync/subsurface_git/format/unit_parsing.h"
#include "util/number_text.h"

namespace kb::subsurface {

namespace {

// The UTF-8 degree sign followed by C. The literal is split because C is a hex digit: written in
// one piece, the escape would swallow it and no longer name a single byte.
constexpr std::string_view kDegreesC = "\xC2\xB0"
                                       "C";
// Used when the first two samples give no usable interval. It then also sets the time of samples
// without a readable time, and the length of a dive that states none.
constexpr std::int64_t kDefaultIntervalMs = 10000;
// A sample set holds at most 255 tank columns; a sensor index beyond that is
// a damaged or foreign value, not a reason to allocate more.
constexpr std::int64_t kMaxSensorIndex = 254;

// Shared by all the numbers read through parseNumber, so units, coordinates and calibration
// factors follow the same rules: a comma is no decimal mark, and a leading plus is accepted.
constexpr util::ParseNumberOptions kNumberOptions{.commaAsDecimal = false, .allowPlus = true};

std::optional<double> parseNumber(std::string_view text) { return util::parseFiniteDouble(text, kNumberOptions); }

std::optional<std::int64_t> parseInteger(std::string_view text) { return util::parseInt64(text, true); }

/// Rounded half away from zero; none when the value can't be an integer.
std::optional<std::int64_t> roundedInteger(std::optional<double> value)
{
    // The range check has to come before the rounding, since converting a double that doesn't fit
    // a 64-bit integer is undefined.
    if (!value || !util::fitsInt64(*value))
        return std::nullopt;
    return util::roundHalfAway(*value);
}

/// The value as an int, none outside the int range.
std::optional<int> asInt(std::optional<std::int64_t> value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// Same idea as asInt, but for the 32-bit time columns of the samples, whose width is fixed
// whatever the size of int.
std::optional<std::int32_t> asInt32(std::optional<std::int64_t> value)
{
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

/// A 32-bit column value; beyond the float range it is an infinity rather
/// than an undefined conversion.
float toFloat(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    // Both comparisons are false for a NaN, which therefore reaches the cast and stays a NaN.
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Multiplies without signed overflow, which would be undefined. A product that doesn't fit is
// pinned to the end of the range its sign points to: factors of different sign give the minimum,
// of the same sign the maximum.
std::int64_t saturatingMul(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

// The unit is optional: "12.5kg" and "12.5" both hand "12.5" to parseNumber. A different unit
// isn't removed and goes to parseNumber with the digits.
std::optional<double> stripUnit(std::string_view text, std::string_view unit)
{
    if (text.ends_with(unit))
        text.remove_suffix(unit.size());
    return parseNumber(text);
}

/// One pair of surrounding double quotes removed, nothing inside unescaped.
std::string unquote(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

/// A field value written as one quoted text is decoded, so that a quote or a
/// backslash the text holds comes back as written; anything else loses one
/// pair of surrounding quotes.
std::string decodeFieldText(std::string_view text)
{
    // Decoding counts only if the quoted string reaches the end of the text. With anything after
    // the closing quote, or when the scan throws, the text falls through to the plain unquote
    // below, so a malformed description is still kept.
    if (!text.empty() && text.front() == '"') {
        try {
            auto scan = scanQuotedString(text, 0);
            if (scan.end == static_cast<std::int64_t>(text.size()))
                return std::move(scan.value);
        } catch (const SubsurfaceFormatException&) {
        }
    }
    return unquote(text);
}

// Hexadecimal digits only, so "1A2B" gives 6699. from_chars takes no "0x" prefix and stops at the
// first foreign character; the end check turns such a partial read into none, as it does for a
// number too large for 64 bits.
std::optional<std::int64_t> parseHex(std::string_view text)
{
    text = util::trimAscii(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseTempCelsius(std::string_view text)
{
    // The longer suffix is tested first. Testing for a plain C first would match "°C" too and
    // leave the two bytes of the degree sign behind the number. The second trim removes a blank
    // that stood before the unit.
    text = util::trimAscii(text);
    if (text.ends_with(kDegreesC))
        text.remove_suffix(kDegreesC.size());
    else if (text.ends_with('C'))
        text.remove_suffix(1);
    return parseNumber(util::trimAscii(text));
}

// Seconds from the first line with this keyword whose time can be read; a line that can't be read
// is passed over and the search goes on.
std::optional<std::int64_t> scalarSeconds(const std::vector<SsLine>& lines, std::string_view keyword)
{
    for (const auto& line : lines) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        if (scalar == nullptr || scalar->keyword != keyword)
            continue;
        // Everything from the first blank on is dropped, so "45:30 min" leaves "45:30". The suffix
        // is only cut when there is no blank, as in "45:30min".
        std::string_view value = scalar->value;
        if (const auto blank = value.find(' '); blank != std::string_view::npos)
            value = value.substr(0, blank);
        else if (value.ends_with("min"))
            value.remove_suffix(3);
        if (const auto seconds = parseTimeSeconds(value))
            return seconds;
    }
    return std::nullopt;
}

// The first maxdepth line decides, even when its value can't be read: the result is then none, and
// mapDive falls back to the deepest sample.
std::optional<double> firstScalarMeters(const std::vector<SsLine>& lines)
{
    for (const auto& line : lines) {
        if (const auto* scalar = std::get_if<ScalarLine>(&line); scalar && scalar->keyword == "maxdepth")
            return parseLengthMeters(scalar->value);
    }
    return std::nullopt;
}

// The comparison is exact, including upper and lower case. A text not listed here counts as ocTec,
// the same mode a divecomputer without a dctype line gets.
model::DiveMode diveModeFromDcType(std::string_view text)
{
    using model::DiveMode;
    if (text == "CCR")
        return DiveMode::cc;
    if (text == "OC")
        return DiveMode::ocTec;
    if (text == "Gauge")
        return DiveMode::gauge;
    if (text == "PpO2")
        return DiveMode::ppo2;
    if (text == "SCR")
        return DiveMode::sc;
    if (text == "Apnea" || text == "Freedive")
        return DiveMode::freedive;
    return DiveMode::ocTec;
}

model::ShearwaterModel shearwaterModelFromName(const std::optional<std::string>& name)
{
    using model::ShearwaterModel;
    // Keys are the full names as the model line gives them, matched exactly, so a name without the
    // maker in front is unknown. The map is built once, on the first call.
    static const std::map<std::string, ShearwaterModel, std::less<>> kModels = {
        {"Shearwater Predator", ShearwaterModel::predator},   {"Shearwater Petrel", ShearwaterModel::petrel},
        {"Shearwater Petrel 2", ShearwaterModel::petrel2},    {"Shearwater Petrel 3", ShearwaterModel::petrel3},
        {"Shearwater NERD", ShearwaterModel::nerd},           {"Shearwater NERD 2", ShearwaterModel::nerd2},
        {"Shearwater Perdix", ShearwaterModel::perdix},       {"Shearwater Perdix AI", ShearwaterModel::perdixAi},
        {"Shearwater Perdix 2", ShearwaterModel::perdix2},    {"Shearwater Teric", ShearwaterModel::teric},
        {"Shearwater Peregrine", ShearwaterModel::peregrine}, {"Shearwater Peregrine TX", ShearwaterModel::peregrineTx},
        {"Shearwater Tern", ShearwaterModel::tern},
    };
    if (!name)
        return ShearwaterModel::unknown;
    const auto it = kModels.find(*name);
    return it == kModels.end() ? ShearwaterModel::unknown : it->second;
}

/// The sensor number of "Sensor <n> calibration [bar / V]", or none.
std::optional<std::int64_t> calibrationSensor(std::string_view key)
{
    constexpr std::string_view kPrefix = "Sensor ";
    constexpr std::string_view kSuffix = " calibration [bar / V]";
    // The size check demands at least one character between prefix and suffix, and keeps the
    // length computed below from wrapping around.
    if (!key.starts_with(kPrefix) || !key.ends_with(kSuffix) || key.size() <= kPrefix.size() + kSuffix.size())
        return std::nullopt;
    const auto digits = key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size());
    // Signs are ruled out here, as from_chars would accept a minus. A run of digits too long for
    // 64 bits is caught by the error check after the conversion.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

/// What the Divecomputer file says about the dive; a later line of a kind
/// overrides an earlier one.
struct DivecomputerMetadata {
    std::optional<std::string> modelName;
    std::optional<std::int64_t> serial;
    // The defaults of a file that says nothing: open circuit, and none for the rest. mapDive
    // replaces most of the missing values with fixed ones, while the stack times stay none.
    model::DiveMode diveMode = model::DiveMode::ocTec;
    std::optional<int> gfLow;
    std::optional<int> gfHigh;
    std::optional<int> surfacePressureMbar;
    std::optional<int> salinity;
    std::optional<int> logVersion;
    std::optional<std::int64_t> configuredStackSeconds;
    std::optional<std::int64_t> stackAtStartSeconds;
    std::optional<std::int64_t> stackAtEndSeconds;
    // Holding either no entries or all three lets a reader tell a file without calibration from
    // one where a single cell lacks its factor.
    std::vector<double> calibrations; ///< bar per millivolt; empty or three

    static DivecomputerMetadata from(const std::vector<SsLine>& lines)
    {
        DivecomputerMetadata m;
        std::array<std::optional<double>, 3> sensorBarPerVolt;
        for (const auto& line : lines) {
            if (const auto* quoted = std::get_if<QuotedLine>(&line)) {
                if (quoted->keyword == "model")
                    m.modelName = quoted->value;
            } else if (const auto* scalar = std::get_if<ScalarLine>(&line)) {
                if (scalar->keyword == "dctype") {
                    m.diveMode = diveModeFromDcType(scalar->value);
                } else if (scalar->keyword == "surfacepressure") {
                    const auto pressure = parsePressureBar(scalar->value);
                    // Bar to whole millibar, so 1.013 bar becomes 1013. An unreadable pressure
                    // leaves an earlier one in place, whereas an unreadable salinity or serial
                    // clears what an earlier line set.
                    if (const auto mbar =
                            asInt(roundedInteger(pressure ? std::optional(pressure->bar * 1000) : std::nullopt)))
                        m.surfacePressureMbar = mbar;
                } else if (scalar->keyword == "salinity") {
                    std::string_view value = scalar->value;
                    if (value.ends_with("g/l"))
                        value.remove_suffix(3);
                    m.salinity = asInt(parseInteger(util::trimAscii(value)));
                }
            } else if (const auto* pair = std::get_if<KeyvaluePairLine>(&line)) {
                const std::string_view key = pair->key;
                const std::string_view value = pair->value;
                if (key == "Serial") {
                    m.serial = parseHex(value);
                } else if (key == "Logversion") {
                    // Only the part before an opening bracket is the number: "14(x)" gives 14.
                    // Without a bracket, find returns npos and substr keeps the whole value.
                    m.logVersion = asInt(parseInteger(value.substr(0, value.find('('))));
                } else if (key == "Deco model") {
                    // Gradient factors come from a text such as "GF 30/70", giving 30 and 70.
                    // Another deco model, or a text without a slash or with nothing before it,
                    // leaves both as they were.
                    if (value.starts_with("GF ")) {
                        const auto rest = value.substr(3);
                        const auto slash = rest.find('/');
                        if (slash != std::string_view::npos && slash >= 1) {
                            m.gfLow = asInt(parseInteger(rest.substr(0, slash)));
                            m.gfHigh = asInt(parseInteger(rest.substr(slash + 1)));
                        }
                    }
                } else if (key == "Configured stack time [hh:mm:ss]") {
                    m.configuredStackSeconds = parseTimeSeconds(value);
                } else if (key == "Remaining stack time at start [hh:mm:ss]") {
                    m.stackAtStartSeconds = parseTimeSeconds(value);
                } else if (key == "Remaining stack time at end [hh:mm:ss]") {
                    // Sensors are numbered from 1 in the key and from 0 in the array. The range
                    // test protects the index, since calibrationSensor returns any number it can
                    // read.
                    m.stackAtEndSeconds = parseTimeSeconds(value);
                } else if (const auto sensor = calibrationSensor(key); sensor && *sensor >= 1 && *sensor <= 3) {
                    if (const auto factor = parseNumber(value))
                        sensorBarPerVolt[static_cast<std::size_t>(*sensor - 1)] = factor;
                }
            }
        }
        // One known factor is enough to fill all three places, so that the position in the list
        // still names the cell. Factors are written per volt and kept per millivolt: 20 becomes
        // 0.02, and a cell without one gets the default.
        if (std::any_of(sensorBarPerVolt.begin(), sensorBarPerVolt.end(),
                        [](const auto& v) { return v.has_value(); })) {
            for (const auto& value : sensorBarPerVolt)
                m.calibrations.push_back(value ? *value / 1000 : kDefaultCellFactor);
        }
        return m;
    }
};

// The number of pressure columns needed: the highest sensor index seen plus one, or 0 without any
// pressure. Sensors 0 and 2 give 3 columns, with the one between them left at zero.
// reconstructSamples must pick out pressures the same way, or readings would miss their column.
std::int64_t detectTankCount(const std::vector<const SampleLine*>& samples)
{
    std::int64_t highest = -1;
    for (const auto* sample : samples) {
        // The first value is the depth, so the search starts at the second. Temperatures are
        // skipped by their suffix before a pressure is tried, and a pressure without a sensor
        // number belongs to sensor 0.
        for (std::size_t i = 1; i < sample->values.size(); ++i) {
            const auto& value = sample->values[i];
            if (std::string_view(value).ends_with(kDegreesC))
                continue;
            const auto pressure = parsePressureBar(value);
            if (!pressure)
                continue;
            const std::int64_t index = pressure->sensor.value_or(0);
            if (index >= 0 && index <= kMaxSensorIndex)
                highest = std::max(highest, index);
        }
    }
    return highest + 1;
}

// Takes the spacing of the first two samples as that of the whole dive: times of 0 and 10 seconds
// give 10000 ms. Fewer than two samples, an unreadable time, times that don't increase or an
// overflow give the default.
std::int64_t inferIntervalMs(const std::vector<const SampleLine*>& samples)
{
    if (samples.size() < 2)
        return kDefaultIntervalMs;
    const auto first = parseTimeSeconds(samples[0]->time);
    const auto second = parseTimeSeconds(samples[1]->time);
    std::int64_t difference = 0;
    std::int64_t ms = 0;
    if (!first || !second || *second <= *first || __builtin_sub_overflow(*second, *first, &difference) ||
        __builtin_mul_overflow(difference, 1000, &ms))
        return kDefaultIntervalMs;
    return ms;
}

// A gas or setpoint change to be replayed into the samples. kind says which of the two payload
// fields holds: cylinder for a gas change, setpointBar for a setpoint; the other stays 0.
struct TimedEvent {
    enum class Kind { gasChange, setpoint };
    std::int64_t time = 0;
    Kind kind = Kind::gasChange;
    std::uint8_t cylinder = 0;
    double setpointBar = 0;
};

// Picks the gas and setpoint changes out of the event lines and returns them ordered by time, as
// the forward-only replay in reconstructSamples needs. Events of another kind, or without a
// readable time or value, are left out.
std::vector<TimedEvent> timedEvents(const std::vector<const EventLine*>& lines)
{
    std::vector<TimedEvent> events;
    for (const auto* line : lines) {
        const auto time = parseTimeSeconds(line->time);
        if (!time)
            continue;
        std::map<std::string, std::string, std::less<>> fields;
        // When a key is repeated on a line, its last value wins. The views that the lookup below
        // hands out point into this map and hold only for the current event.
        for (const auto& field : line->fields)
            fields.insert_or_assign(field.key, field.value);
        auto field = [&fields](std::string_view key) -> std::optional<std::string_view> {
            const auto it = fields.find(key);
            return it == fields.end() ? std::nullopt : std::optional<std::string_view>(it->second);
        };
        const auto typeText = field("type");
        // A missing or unreadable type becomes -1, which matches neither number below, so the name
        // alone decides. Either the type or the name is enough to recognise an event, and the gas
        // change is tested first.
        const std::int64_t type = (typeText ? parseInteger(*typeText) : std::nullopt).value_or(-1);
        const std::string name = unquote(field("name").value_or(""));
        if (type == 25 || name == "gaschange") {
            const auto cylinderText = field("cylinder");
            const auto cylinder = cylinderText ? parseInteger(*cylinderText) : std::nullopt;
            // The index is stored in eight bits. A value outside 0 to 255 drops the event instead
            // of wrapping around to some other cylinder.
            if (cylinder && *cylinder >= 0 && *cylinder <= 255)
                events.push_back({*time, TimedEvent::Kind::gasChange, static_cast<std::uint8_t>(*cylinder), 0});
        } else if (type == 20 || name == "setpoint change" || name == "SP change") {
            const auto valueText = field("value");
            // The event value is in millibar: 1300 becomes a setpoint of 1.3 bar.
            if (const auto millibar = valueText ? parseInteger(*valueText) : std::nullopt)
                events.push_back({*time, TimedEvent::Kind::setpoint, 0, static_cast<double>(*millibar) / 1000});
        }
    }
    // Events of the same second apply in file order.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
    return events;
}

// Turns the sample lines into columns of equal length, one entry per line. A line needs to name
// only what changed: the running state declared before the loop carries each value forward until a
// later line or event replaces it, and the whole state is written out for every sample.
model::SampleSet reconstructSamples(const std::vector<const EventLine*>& eventLines,
                                    const std::vector<const SampleLine*>& sampleLines,
                                    const std::vector<double>& calibrations, std::int64_t tankCount,
                                    std::int64_t intervalMs)
{
    const auto events = timedEvents(eventLines);
    const std::size_t count = sampleLines.size();
    const auto tanks = static_cast<std::size_t>(tankCount);

    model::SampleSet s;
    s.sampleCount = static_cast<std::int64_t>(count);
    s.sampleIntervalMs = intervalMs;
    for (auto* column :
         {&s.depth, &s.temperature, &s.ppo2, &s.cellMv0, &s.cellMv1, &s.cellMv2, &s.setpoint, &s.cns, &s.decoDepth})
        column->resize(count);
    s.decoTime.resize(count);
    s.tts.resize(count);
    s.gasMixIdx.resize(count);
    s.status.assign(count, 0);
    s.tankPressures.assign(tanks, std::vector<float>(count));

    // Running state across samples. It starts at zero, so a quantity that first appears in the
    // tenth sample reads 0 in the nine before it.
    double depth = 0, temperature = 0, ppo2 = 0, setpoint = 0, cnsPercent = 0, stopDepth = 0;
    std::array<double, 3> sensor{0, 0, 0};
    std::int32_t stopTime = 0, ndl = 0, tts = 0;
    std::uint8_t gasMix = 0;
    std::vector<double> pressure(tanks, 0);
    std::size_t nextEvent = 0;
    const std::array<std::vector<float>*, 3> cells{&s.cellMv0, &s.cellMv1, &s.cellMv2};

    for (std::size_t j = 0; j < count; ++j) {
        const SampleLine& line = *sampleLines[j];
        // A line without a readable time is placed by its position: with an interval of 10000 ms,
        // the sample at index 3 counts as 30 seconds.
        const std::int64_t t =
            parseTimeSeconds(line.time).value_or(saturatingMul(intervalMs / 1000, static_cast<std::int64_t>(j)));
        // Applies the events up to and including this sample's time. An event at 12 seconds
        // between samples at 10 and 20 first shows in the one at 20. The index only moves forward,
        // which is why the events must be sorted.
        for (; nextEvent < events.size() && events[nextEvent].time <= t; ++nextEvent) {
            const auto& event = events[nextEvent];
            if (event.kind == TimedEvent::Kind::gasChange)
                gasMix = event.cylinder;
            else
                setpoint = event.setpointBar;
        }

        if (!line.values.empty()) {
            // A depth that can't be read keeps the previous one, as do the other values below.
            if (const auto d = parseLengthMeters(line.values.front()))
                depth = *d;
            for (std::size_t i = 1; i < line.values.size(); ++i) {
                std::string_view value = line.values[i];
                if (value.ends_with(kDegreesC)) {
                    if (const auto c = parseNumber(value.substr(0, value.size() - kDegreesC.size())))
                        temperature = *c;
                } else if (const auto p = parsePressureBar(value)) {
                    const std::int64_t index = p->sensor.value_or(0);
                    // Indexes that detectTankCount left out have no column and are dropped here.
                    if (index >= 0 && index < tankCount)
                        pressure[static_cast<std::size_t>(index)] = p->bar;
                }
            }
        }

        // Fields are read after the events, so a po2 field on the line overrides a setpoint event
        // that applies to the same sample.
        for (const auto& [key, value] : line.fields) {
            if (key == "sensor1" || key == "sensor2" || key == "sensor3") {
                // The last character of the key picks the cell: "sensor2" gives index 1. The value
                // is a partial pressure in bar, converted to millivolts when the sample is
                // written.
                if (const auto p = parsePressureBar(value))
                    sensor[static_cast<std::size_t>(key.back() - '1')] = p->bar;
            } else if (key == "dc_supplied_ppo2") {
                if (const auto p = parsePressureBar(value))
                    ppo2 = p->bar;
            } else if (key == "po2") {
                if (const auto p = parsePressureBar(value))
                    setpoint = p->bar;
            } else if (key == "cns") {
                std::string_view text = value;
                if (text.ends_with('%'))
                    text.remove_suffix(1);
                if (const auto c = parseNumber(text))
                    cnsPercent = *c;
            } else if (key == "tts") {
                if (const auto seconds = asInt32(parseTimeSeconds(value)))
                    tts = *seconds;
            } else if (key == "ndl") {
                // No-stop time and a deco stop exclude each other, because both end up in one time
                // column. Reading one clears the other, so a stop from earlier samples doesn't
                // linger once a new no-stop time appears. If a line names both, the later field
                // wins.
                if (const auto seconds = asInt32(parseTimeSeconds(value))) {
                    ndl = *seconds;
                    stopTime = 0;
                    stopDepth = 0;
                }
            } else if (key == "stopdepth") {
                if (const auto d = parseLengthMeters(value)) {
                    stopDepth = *d;
                    ndl = 0;
                }
            } else if (key == "stoptime") {
                if (const auto seconds = asInt32(parseTimeSeconds(value))) {
                    stopTime = *seconds;
                    ndl = 0;
                }
            }
        }

        s.depth[j] = toFloat(depth);
        s.temperature[j] = toFloat(temperature);
        s.ppo2[j] = toFloat(ppo2);
        // Works back from a cell's partial pressure to its voltage: 1.0 bar at 0.02 bar per
        // millivolt gives 50 mV. Without calibrations the default factor is used; a factor of zero
        // or less yields 0 rather than a division.
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const double calibration = k < calibrations.size() ? calibrations[k] : kDefaultCellFactor;
            (*cells[k])[j] = calibration > 0 ? toFloat(sensor[k] / calibration) : 0.0F;
        }
        s.setpoint[j] = toFloat(setpoint);
        // Written as a percentage, stored as a fraction: 15 becomes 0.15.
        s.cns[j] = toFloat(cnsPercent / 100);
        s.decoDepth[j] = toFloat(stopDepth);
        // The column has two meanings, told apart by decoDepth: with a stop depth above zero it is
        // the stop time, otherwise the remaining no-stop time. A 6 m stop of 120 seconds stores 6
        // and 120.
        s.decoTime[j] = stopDepth > 0 ? stopTime : ndl;
        s.tts[j] = tts;
        s.gasMixIdx[j] = gasMix;
        for (std::size_t k = 0; k < tanks; ++k)
            s.tankPressures[k][j] = toFloat(pressure[k]);
    }
    return s;
}

// A description made only of spaces counts as missing. The name then comes from the gas: 21%
// oxygen gives "Air", 32% gives "EAN32", and 18% with 45% helium gives "18/45".
std::string tankName(const ProposedCylinder& cylinder)
{
    if (cylinder.description && cylinder.description->find_first_not_of(' ') != std::string::npos)
        return *cylinder.description;
    if (cylinder.hePercent < 1)
        return cylinder.o2Percent == 21 ? "Air" : "EAN" + std::to_string(cylinder.o2Percent);
    return std::to_string(cylinder.o2Percent) + "/" + std::to_string(cylinder.hePercent);
}

// Expects pressures still ordered by sensor, column i belonging to cylinder i, so mapDive must
// call it before it rearranges the columns. Cylinders with no pressure from either source yield no
// tank.
std::vector<model::DiveTank> buildTanks(const std::vector<ProposedCylinder>& cylinders,
                                        const std::vector<std::vector<float>>& pressures)
{
    std::vector<model::DiveTank> tanks;
    for (std::size_t i = 0; i < cylinders.size(); ++i) {
        const auto& cylinder = cylinders[i];
        double begin = 0;
        double end = 0;
        if (i < pressures.size()) {
            // The first positive reading is the begin pressure and the last positive one the end
            // pressure. Zeros are skipped because they stand for samples before the sensor's first
            // reading.
            for (const float p : pressures[i]) {
                if (p > 0) {
                    if (begin == 0)
                        begin = p;
                    end = p;
                }
            }
        }
        // The start and end written on the cylinder line only fill what the samples left open;
        // measured pressures take precedence.
        if (begin == 0 && cylinder.startBar)
            begin = *cylinder.startBar;
        if (end == 0 && cylinder.endBar)
            end = *cylinder.endBar;
        if (begin == 0 && end == 0)
            continue;
        model::DiveTank tank;
        // The slot keeps the cylinder's own index and so may have gaps: if only cylinders 0 and 2
        // have pressures, the two tanks carry slots 0 and 2. mapDive uses it to find each tank's
        // column.
        tank.slot = static_cast<int>(i);
        tank.usage = cylinder.use == "diluent" ? model::TankUsage::diluent
            : cylinder.use == "oxygen"         ? model::TankUsage::oxygen
                                               : model::TankUsage::none;
        tank.name = tankName(cylinder);
        tank.serial = 0;
        tank.beginBar = begin;
        tank.endBar = end;
        tank.maxBar = static_cast<int>(cylinder.workingPressureBar);
        tank.reserveBar = 0;
        tanks.push_back(std::move(tank));
    }
    return tanks;
}

// Collects what the diver wrote about the dive and its site. Both timestamps of the annotation are
// set to now. siteLines may be null, which leaves the site fields unset, and an annotation without
// any content is returned as none.
std::optional<model::DiveAnnotation> buildAnnotation(const std::string& diveId, const std::vector<SsLine>& diveLines,
                                                     const std::vector<SsLine>* siteLines, model::EpochMillis now)
{
    model::DiveAnnotation a(diveId, now, now);
    // Ratings are kept in the range 1 to 5: a 7 becomes 5, while 0, a negative number or
    // unreadable text leaves the target as it was.
    auto condition = [](std::optional<std::int64_t>& target, const std::string& text) {
        const auto value = parseInteger(text);
        if (value && *value > 0)
            target = std::min<std::int64_t>(*value, 5);
    };
    for (const auto& line : diveLines) {
        if (const auto* quoted = std::get_if<QuotedLine>(&line)) {
            // Empty texts are skipped, so they neither erase an earlier value nor make the
            // annotation count as filled.
            if (quoted->value.empty())
                continue;
            if (quoted->keyword == "notes") {
                a.notes = quoted->value;
            } else if (quoted->keyword == "suit") {
                a.suit = quoted->value;
            } else if (quoted->keyword == "divemaster") {
                a.divemaster = quoted->value;
            } else if (quoted->keyword == "buddy") {
                // Buddies share one text separated by commas. "Ann, Bob,,Cy" gives three trimmed
                // names, the empty part being dropped. Without a comma, substr takes the whole
                // rest, which also handles the last name. Further buddy lines add to the list.
                std::string_view rest = quoted->value;
                while (true) {
                    const auto comma = rest.find(',');
                    const auto part = util::trimAscii(rest.substr(0, comma));
                    if (!part.empty())
                        a.buddies.emplace_back(part);
                    if (comma == std::string_view::npos)
                        break;
                    rest.remove_prefix(comma + 1);
                }
            }
        } else if (const auto* scalar = std::get_if<ScalarLine>(&line)) {
            const auto& k = scalar->keyword;
            if (k == "rating")
                condition(a.rating, scalar->value);
            else if (k == "visibility")
                condition(a.visibility, scalar->value);
            else if (k == "wavesize")
                condition(a.wavesize, scalar->value);
            else if (k == "current")
                condition(a.current, scalar->value);
            else if (k == "surge")
                condition(a.surge, scalar->value);
            else if (k == "chill")
                condition(a.chill, scalar->value);
            else if (k == "airtemp")
                a.airTempC = parseTempCelsius(scalar->value);
            else if (k == "watertemp")
                a.waterTempC = parseTempCelsius(scalar->value);
        } else if (const auto* tags = std::get_if<TagsLine>(&line)) {
            a.tags.insert(a.tags.end(), tags->tags.begin(), tags->tags.end());
        } else if (const auto* weight = std::get_if<WeightsystemLine>(&line)) {
            std::optional<double> kilograms;
            std::string description;
            for (const auto& [key, value] : weight->fields) {
                if (key == "weight")
                    kilograms = stripUnit(value, "kg");
                else if (key == "description")
                    description = decodeFieldText(value);
            }
            // A weight without a readable mass is dropped together with its description.
            if (kilograms)
                a.weights.push_back(model::Weight{*kilograms, std::move(description)});
        }
    }
    if (siteLines != nullptr) {
        for (const auto& line : *siteLines) {
            if (const auto* quoted = std::get_if<QuotedLine>(&line); quoted && quoted->keyword == "name") {
                if (!quoted->value.empty())
                    a.siteName = quoted->value;
            } else if (const auto* gps = std::get_if<GpsLine>(&line)) {
                a.siteLatitude = parseNumber(gps->latitude);
                a.siteLongitude = parseNumber(gps->longitude);
            }
        }
    }
    // Must name every content field filled above. A field missing from this test would be lost on
    // dives where it is the only thing written. The id and the timestamps don't count as content.
    const bool empty = !a.notes && !a.divemaster && a.buddies.empty() && a.tags.empty() && !a.rating && !a.suit &&
        !a.visibility && !a.wavesize && !a.current && !a.surge && !a.chill && !a.airTempC && !a.waterTempC &&
        a.weights.empty() && !a.siteName && !a.siteLatitude && !a.siteLongitude;
    if (empty)
        return std::nullopt;
    return a;
}

// The default clock, cut to the millisecond resolution the model uses.
model::EpochMillis systemNow()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

} // namespace

// An empty clock is replaced by the system time, so mapDive can call m_clock without checking it.
// Passing a clock makes the annotation timestamps predictable.
SubsurfaceToSelkarMapper::SubsurfaceToSelkarMapper(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(systemNow))
{
}

// Reads one cylinder line, using air for a gas that isn't given: 21% oxygen and no helium.
// Percentages and working pressure are rounded, so "31.5%" becomes 32; start and end pressures
// keep their fractions and are none when absent or unreadable.
ProposedCylinder SubsurfaceToSelkarMapper::parseCylinderLine(const CylinderLine& line)
{
    ProposedCylinder cylinder;
    // Values rounded to an integer must be finite and fit the int the dive
    // model keeps them in; anything else reads as not written.
    auto rounded = [&line](std::string_view key, std::string_view unit) -> std::optional<int> {
        const auto value = line.get(key);
        return value ? asInt(roundedInteger(stripUnit(*value, unit))) : std::nullopt;
    };
    cylinder.workingPressureBar = rounded("workpressure", "bar").value_or(0);
    if (const auto description = line.get("description"))
        cylinder.description = decodeFieldText(*description);
    cylinder.o2Percent = rounded("o2", "%").value_or(21);
    cylinder.hePercent = rounded("he", "%").value_or(0);
    if (const auto use = line.get("use"))
        cylinder.use = decodeFieldText(*use);
    if (const auto start = line.get("start"))
        cylinder.startBar = stripUnit(*start, "bar");
    if (const auto end = line.get("end"))
        cylinder.endBar = stripUnit(*end, "bar");
    return cylinder;
}

// Maps one dive. siteLines may be null for a dive without a site. folderStart gives the start time
// and diveNumber the dive number; neither is looked up in the lines.
ImportedSubsurfaceDive SubsurfaceToSelkarMapper::mapDive(const std::vector<SsLine>& diveLines,
                                                         const std::vector<SsLine>& divecomputerLines,
                                                         const std::vector<SsLine>* siteLines,
                                                         model::EpochSeconds folderStart, std::int64_t diveNumber) const
{
    const auto metadata = DivecomputerMetadata::from(divecomputerLines);

    // These point into divecomputerLines rather than copying the lines, so that vector must stay
    // unchanged while they are in use.
    std::vector<const SampleLine*> sampleLines;
    std::vector<const EventLine*> eventLines;
    for (const auto& line : divecomputerLines) {
        if (const auto* sample = std::get_if<SampleLine>(&line))
            sampleLines.push_back(sample);
        else if (const auto* event = std::get_if<EventLine>(&line))
            eventLines.push_back(event);
    }
    std::vector<ProposedCylinder> cylinders;
    std::vector<model::DiveGasMixPtr> mixes;
    for (const auto& line : diveLines) {
        if (const auto* cylinderLine = std::get_if<CylinderLine>(&line)) {
            auto cylinder = parseCylinderLine(*cylinderLine);
            // One mix for each cylinder line, in the same order, because a gas change event names
            // a cylinder by its index and that index is stored as the sample's gas mix: cylinder 1
            // is the second mix.
            mixes.push_back(model::makeGasMix(static_cast<int>(cylinder.o2Percent),
                                              static_cast<int>(cylinder.hePercent), cylinder.use == "diluent"));
            cylinders.push_back(std::move(cylinder));
        }
    }
    // Without cylinder lines the dive is taken as breathed on air, so that index 0, where the
    // samples start, still has a mix.
    if (cylinders.empty())
        mixes.push_back(model::makeGasMix(21, 0, false));

    const std::int64_t intervalMs = inferIntervalMs(sampleLines);
    auto samples =
        reconstructSamples(eventLines, sampleLines, metadata.calibrations, detectTankCount(sampleLines), intervalMs);

    // A missing or unreadable serial counts as 0, both in the generated id and in the dive itself.
    const std::int64_t serial = metadata.serial.value_or(0);
    const std::int64_t start = folderStart.time_since_epoch().count();

    model::Dive dive;
    dive.id = model::generateDiveId(serial, diveNumber, start);
    dive.dcSerial = serial;
    dive.dcDiveNumber = diveNumber;
    dive.startTime = folderStart;
    // Three sources in order of preference: the dive's own duration, the divecomputer's last
    // manual time, and finally the sample count times the interval, so 300 samples at 10 seconds
    // give 3000 seconds.
    std::int64_t duration = 0;
    if (const auto seconds = scalarSeconds(diveLines, "duration"))
        duration = *seconds;
    else if (const auto manual = scalarSeconds(divecomputerLines, "lastmanualtime"))
        duration = *manual;
    else
        duration = saturatingMul(intervalMs / 1000, static_cast<std::int64_t>(sampleLines.size()));
    std::int64_t end = 0;
    // An end beyond the 64-bit range is pinned to its limit in the direction of the duration, as
    // overflowing signed arithmetic would be undefined.
    if (__builtin_add_overflow(start, duration, &end))
        end = duration < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    dive.endTime = model::EpochSeconds(std::chrono::seconds(end));
    dive.duration = std::chrono::seconds(duration);
    if (const auto meters = firstScalarMeters(divecomputerLines)) {
        dive.maxDepth = *meters;
    } else {
        // Without a readable maximum depth, the deepest sample is used; a dive without samples
        // gets 0.
        float peak = 0;
        for (const float d : samples.depth)
            peak = std::max(peak, d);
        dive.maxDepth = peak;
    }
    dive.diveMode = metadata.diveMode;
    dive.decoModel = model::DecoModel::gf;
    dive.gfLow = metadata.gfLow.value_or(0);
    dive.gfHigh = metadata.gfHigh.value_or(0);
    dive.atmosphericPressureMbar = metadata.surfacePressureMbar.value_or(1013);
    dive.waterDensity = metadata.salinity.value_or(1000);
    dive.logVersion = metadata.logVersion.value_or(0);
    dive.dcModel = shearwaterModelFromName(metadata.modelName);
    dive.gasMixes = std::move(mixes);
    dive.tanks = buildTanks(cylinders, samples.tankPressures);
    // A pressure column sits at its tank's place among the tanks, as a
    // download gives it: a cylinder without pressures has no tank, and the
    // columns of the cylinder lines after it would otherwise name the tank
    // before. Pressures of a sensor no cylinder line has follow, tankless.
    if (!samples.tankPressures.empty()) {
        // With three cylinders and sensors 0 to 3, where cylinder 1 has no pressures, the tanks
        // have slots 0 and 2. The result is columns 0, 2 and 3: the first two line up with the two
        // tanks, the last has no tank, and the column of cylinder 1 is dropped.
        std::vector<std::vector<float>> columns;
        columns.reserve(samples.tankPressures.size());
        for (const auto& tank : dive.tanks) {
            const auto line = static_cast<std::size_t>(tank.slot);
            // A tank known only from its written start or end pressure may have no column; it gets
            // zeros of full length to keep the later columns in step. Each column is moved at most
            // once, as slots are distinct and lie below cylinders.size(), where the next loop
            // starts.
            columns.push_back(line < samples.tankPressures.size()
                                  ? std::move(samples.tankPressures[line])
                                  : std::vector<float>(sampleLines.size(), 0.0F));
        }
        for (std::size_t sensor = cylinders.size(); sensor < samples.tankPressures.size(); ++sensor)
            columns.push_back(std::move(samples.tankPressures[sensor]));
        samples.tankPressures = std::move(columns);
    }
    dive.sampleIntervalMs = intervalMs;
    const bool closedCircuit = dive.diveMode == model::DiveMode::cc || dive.diveMode == model::DiveMode::cc2 ||
        dive.diveMode == model::DiveMode::sc;
    // The calibration is stored only for rebreather modes, although reconstructSamples has used it
    // for the cell voltages in any mode.
    if (closedCircuit)
        dive.sensorCalibration = metadata.calibrations;
    dive.configuredStackSeconds = metadata.configuredStackSeconds;
    dive.stackRemainingAtStartSeconds = metadata.stackAtStartSeconds;
    dive.stackRemainingAtEndSeconds = metadata.stackAtEndSeconds;

    ImportedSubsurfaceDive imported{model::ConvertedDive{std::move(dive), std::move(samples)}, std::nullopt};
    // The id is read from imported because dive has been moved from by now.
    imported.annotation = buildAnnotation(imported.converted.dive.id, diveLines, siteLines, m_clock());
    return imported;
}

// The first divesiteid line settles the result: if its id is rejected, later lines aren't tried.
// The caller gets none both for a dive without a site and for an id that can't be used.
std::optional<std::string> SubsurfaceToSelkarMapper::divesiteIdOf(const std::vector<SsLine>& diveLines)
{
    for (const SsLine& line : diveLines) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        if (scalar == nullptr || scalar->keyword != "divesiteid")
            continue;
        const std::string id(util::trimAscii(scalar->value));
        // The id becomes a file name: one that could name another folder's
        // file names none.
        if (id.empty() || id.find_first_of("/\\") != std::string::npos || id.find("..") != std::string::npos ||
            std::any_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

// Reads the annotation as mapDive does, but without building the dive: the caller supplies the id
// and the time, and m_clock isn't used.
std::optional<model::DiveAnnotation> SubsurfaceToSelkarMapper::readAnnotation(const std::string& diveId,
                                                                              const std::vector<SsLine>& diveLines,
                                                                              const std::vector<SsLine>* siteLines,
                                                                              model::EpochMillis now)
{
    return buildAnnotation(diveId, diveLines, siteLines, now);
}

} // namespace kb::subsurface
