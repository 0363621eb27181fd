#include "shearwater/parser/dive_converter.h"

#include <algorithm>
#include <chrono>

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

std::uint8_t gasIndexOf(const std::vector<GasMix>& gases, int o2, int he)
{
    for (std::size_t i = 0; i < gases.size(); ++i)
        if (gases[i].o2 == o2 && gases[i].he == he)
            return static_cast<std::uint8_t>(std::min<std::size_t>(i, 255));
    return 0;
}

} // namespace

model::ConvertedDive DiveConverter::convert(std::int64_t diveNumber, model::ShearwaterModel dcModel, std::int64_t serial,
                                            const ParsedDive& parsed)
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
        d.tanks.push_back(model::DiveTank{static_cast<int>(i), t.usage, t.name, t.serial, t.beginPressure * kTankUnitToBar,
                                          t.endPressure * kTankUnitToBar, t.maxPressure, t.reservePressure});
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
    s.depth.resize(n);
    s.temperature.resize(n);
    s.ppo2.resize(n);
    s.cellMv0.resize(n);
    s.cellMv1.resize(n);
    s.cellMv2.resize(n);
    s.setpoint.resize(n);
    s.cns.resize(n);
    s.decoDepth.resize(n);
    s.decoTime.resize(n);
    s.tts.resize(n);
    s.gasMixIdx.resize(n);
    s.status.resize(n);
    s.tankPressures.assign(d.tanks.size(), std::vector<float>(n, 0.0F));

    for (std::size_t i = 0; i < n; ++i) {
        const ParsedDiveSample& p = parsed.samples[i];
        s.depth[i] = static_cast<float>(p.depth / 10.0 * f);
        s.temperature[i] = static_cast<float>(celsius(p.temperature, imperial));
        s.ppo2[i] = static_cast<float>(p.ppo2 / 100.0);
        s.cellMv0[i] = static_cast<float>(p.cellMv0);
        s.cellMv1[i] = static_cast<float>(p.cellMv1);
        s.cellMv2[i] = static_cast<float>(p.cellMv2);
        s.setpoint[i] = static_cast<float>(p.setpoint / 100.0);
        s.cns[i] = static_cast<float>(p.cns / 100.0);
        s.decoDepth[i] = static_cast<float>(p.decoStopDepth * f);
        s.decoTime[i] = p.decoTime * 60;
        s.tts[i] = p.tts * 60;
        s.gasMixIdx[i] = gasIndexOf(parsed.gasMixes, p.o2, p.he);
        s.status[i] = static_cast<std::uint8_t>(p.status);
        for (const TankPressureReading& r : p.tankPressures) {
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
