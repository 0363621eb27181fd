#include "shearwater/parser/dive_converter.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "data/models/sample_columns.h"

namespace kb::shearwater {

namespace {

// International foot, exactly.
constexpr double kFeetToMetres = 0.3048;
constexpr double kFahrenheitScale = 0.5555555555555556; // 5 / 9
constexpr double kFahrenheitOffset = 32.0;
// Tank pressures are logged in units of 2 psi: 2 x 0.0689475729 bar.
constexpr double kTankUnitToBar = 0.13789584726655957;
// Negative temperature bytes are offset by 102 on these dive computers.
constexpr int kNegativeTemperatureOffset = 102;

double celsius(int raw, bool imperial)
{
    int t = raw;
    if (t < 0) {
        t += kNegativeTemperatureOffset;
        if (t > 0)
            t = 0;
    }
    return imperial ? (t - kFahrenheitOffset) * kFahrenheitScale : static_cast<double>(t);
}

// The open-circuit flag of a sample's status byte.
constexpr int kOpenCircuitStatus = 0x10;

// The gas a sample breathed. A rebreather dive often carries its diluent as
// an open-circuit bailout too (the same O2 and He twice): the loop breathes
// the diluent, and only an open-circuit sample the bailout. When no gas of
// the sample's circuit matches, the first of the same mix is taken.
std::uint8_t gasIndexOf(const std::vector<GasMix>& gases, const ParsedDiveSample& sample)
{
    const bool closedCircuit = (sample.status & kOpenCircuitStatus) == 0;
    std::optional<std::size_t> sameMix;
    for (std::size_t i = 0; i < gases.size(); ++i) {
        if (gases[i].o2 != sample.o2 || gases[i].he != sample.he)
            continue;
        if (gases[i].diluent == closedCircuit) {
            sameMix = i;
            break;
        }
        if (!sameMix)
            sameMix = i;
    }
    return static_cast<std::uint8_t>(std::min<std::size_t>(sameMix.value_or(0), 255));
}

// What every column's conversion may read besides the sample itself.
struct SampleContext {
    const std::vector<GasMix>& gases;
    bool imperial;
    double lengthFactor;
};

// How one column of the sample-column table is made from a parsed sample.
template <typename T>
struct ColumnConversion {
    std::string_view key;
    T (*convert)(const ParsedDiveSample&, const SampleContext&);
};

// One conversion per column of the table, in its order.
constexpr auto kConversions = std::make_tuple(
    ColumnConversion<float>{"depth",
                            [](const ParsedDiveSample& p, const SampleContext& c) {
                                return static_cast<float>(p.depth / 10.0 * c.lengthFactor);
                            }},
    ColumnConversion<float>{"temperature",
                            [](const ParsedDiveSample& p, const SampleContext& c) {
                                return static_cast<float>(celsius(p.temperature, c.imperial));
                            }},
    ColumnConversion<float>{
        "ppo2", [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<float>(p.ppo2 / 100.0); }},
    ColumnConversion<float>{
        "cellMv0", [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<float>(p.cellMv0); }},
    ColumnConversion<float>{
        "cellMv1", [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<float>(p.cellMv1); }},
    ColumnConversion<float>{
        "cellMv2", [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<float>(p.cellMv2); }},
    ColumnConversion<float>{
        "setpoint",
        [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<float>(p.setpoint / 100.0); }},
    ColumnConversion<float>{
        "cns", [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<float>(p.cns / 100.0); }},
    ColumnConversion<float>{"decoDepth",
                            [](const ParsedDiveSample& p, const SampleContext& c) {
                                return static_cast<float>(p.decoStopDepth * c.lengthFactor);
                            }},
    ColumnConversion<std::int32_t>{"decoTime",
                                   [](const ParsedDiveSample& p, const SampleContext&) { return p.decoTime * 60; }},
    ColumnConversion<std::int32_t>{"tts", [](const ParsedDiveSample& p, const SampleContext&) { return p.tts * 60; }},
    ColumnConversion<std::uint8_t>{
        "gasMixIdx", [](const ParsedDiveSample& p, const SampleContext& c) { return gasIndexOf(c.gases, p); }},
    ColumnConversion<std::uint8_t>{
        "status", [](const ParsedDiveSample& p, const SampleContext&) { return static_cast<std::uint8_t>(p.status); }});

// A column added to the table must come with its conversion here: the
// converter is a producer, and producers fill every column.
static_assert(std::tuple_size_v<decltype(kConversions)> == model::kSampleColumnCount,
              "every column of the sample-column table needs its conversion from the parsed sample");

template <std::size_t... I>
constexpr bool conversionsFollowTheTable(std::index_sequence<I...>)
{
    return ((std::get<I>(kConversions).key == std::get<I>(model::kSampleColumns).key &&
             std::is_same_v<typename std::decay_t<decltype(std::get<I>(model::kSampleColumns))>::Element,
                            std::decay_t<decltype(std::get<I>(kConversions)
                                                      .convert(std::declval<const ParsedDiveSample&>(),
                                                               std::declval<const SampleContext&>()))>>)&&...);
}
static_assert(
    conversionsFollowTheTable(
        std::make_index_sequence<std::min(std::tuple_size_v<decltype(kConversions)>, model::kSampleColumnCount)>{}),
    "the conversions follow the table's order, each making the column's element type");

// Sample by sample, every column of the sample in one pass; each conversion
// is a constant, so it is called directly.
template <std::size_t... I>
void convertColumns(const std::vector<ParsedDiveSample>& samples, const SampleContext& context, model::SampleSet& out,
                    std::index_sequence<I...>)
{
    model::forEachColumn(out, [&samples](const auto&, auto& values) { values.resize(samples.size()); });
    auto columns = std::tie(out.*(std::get<I>(model::kSampleColumns).member)...);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ((std::get<I>(columns)[i] = std::get<I>(kConversions).convert(samples[i], context)), ...);
    }
}

} // namespace

model::ConvertedDive DiveConverter::convert(std::int64_t diveNumber, model::ShearwaterModel dcModel,
                                            std::int64_t serial, const ParsedDive& parsed)
{
    const DiveHeader& h = parsed.header;
    const bool imperial = h.units == 1;
    const double f = imperial ? kFeetToMetres : 1.0;

    model::ConvertedDive out;
    model::Dive& d = out.dive;
    d.id = model::generateDiveId(serial, diveNumber, h.startTime);
    d.dcSerial = serial;
    d.dcDiveNumber = diveNumber;
    d.startTime = model::EpochSeconds(std::chrono::seconds(h.startTime));
    d.endTime = d.startTime + std::chrono::seconds(parsed.footer.durationSeconds);
    d.duration = std::chrono::seconds(parsed.footer.durationSeconds);
    d.maxDepth = (h.recordStructured ? parsed.footer.maxDepth / 10.0 : static_cast<double>(parsed.footer.maxDepth)) * f;
    d.diveMode = h.mode;
    d.decoModel = h.decoModel;
    d.gfLow = h.gfLow;
    d.gfHigh = h.gfHigh;
    d.atmosphericPressureMbar = h.atmosphericPressureMbar;
    d.waterDensity = h.waterDensity;
    d.logVersion = h.logVersion;
    d.dcModel = dcModel;
    for (const GasMix& g : parsed.gasMixes)
        d.gasMixes.push_back(model::makeGasMix(g.o2, g.he, g.diluent));

    // A kept tank's slot is its position in the parsed list, so dropping an
    // unused tank does not renumber the ones after it.
    for (std::size_t i = 0; i < parsed.tanks.size(); ++i) {
        const TankInfo& t = parsed.tanks[i];
        if (t.usage == model::TankUsage::none && t.beginPressure == 0 && t.endPressure == 0)
            continue;
        d.tanks.push_back(model::DiveTank{static_cast<int>(i), t.usage, t.name, t.serial,
                                          t.beginPressure * kTankUnitToBar, t.endPressure * kTankUnitToBar,
                                          t.maxPressure, t.reservePressure});
    }
    d.sampleIntervalMs = h.sampleIntervalMs;
    d.sensorCalibration = h.sensorCalibration;
    d.configuredStackSeconds = h.configuredStackSeconds;
    d.stackRemainingAtStartSeconds = h.stackRemainingAtStartSeconds;
    d.stackRemainingAtEndSeconds = h.stackRemainingAtEndSeconds;

    model::SampleSet& s = out.samples;
    const std::size_t n = parsed.samples.size();
    s.sampleCount = static_cast<std::int64_t>(n);
    s.sampleIntervalMs = h.sampleIntervalMs;
    convertColumns(parsed.samples, SampleContext{parsed.gasMixes, imperial, f}, s,
                   std::make_index_sequence<model::kSampleColumnCount>{});

    // Tank columns: a reading sets the column of the kept tank with its slot;
    // a sample without one leaves 0.
    s.tankPressures.assign(d.tanks.size(), std::vector<float>(n, 0.0F));
    for (std::size_t i = 0; i < n; ++i) {
        for (const TankPressureReading& r : parsed.samples[i].tankPressures) {
            for (std::size_t c = 0; c < d.tanks.size(); ++c) {
                if (d.tanks[c].slot == r.tankIndex) {
                    s.tankPressures[c][i] = static_cast<float>(r.pressure * kTankUnitToBar);
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace kb::shearwater
