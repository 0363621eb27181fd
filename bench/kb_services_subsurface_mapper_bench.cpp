// Mapping one two-hour rebreather dive (720 ten-second samples with every
// column filled) into its Dive and Divecomputer lines, and those lines, parsed
// from their texts, back into a dive. Target: under 2 ms each.
#include <benchmark/benchmark.h>

#include <cmath>

#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"

namespace {

// Every column gets one value per sample, so all of them stay `count` long and agree with
// sampleCount. The values vary from sample to sample, so the columns are not runs of one constant.
kb::model::SampleSet samples(int count)
{
    kb::model::SampleSet s;
    s.sampleCount = count;
    s.sampleIntervalMs = 10000;
    // The two pressure columns must exist before the loop indexes them. Column 0 belongs to the
    // tank in slot 0 and column 1 to the tank in slot 1, as tanks() sets them.
    s.tankPressures.resize(2);
    for (int i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        s.depth.push_back(10.0F + 30.0F * std::sin(f / 200.0F));
        s.temperature.push_back(12.0F + static_cast<float>(i % 40) / 10.0F);
        s.ppo2.push_back(1.2F + static_cast<float>(i % 5) / 100.0F);
        s.cellMv0.push_back(55.0F + static_cast<float>(i % 7));
        s.cellMv1.push_back(56.0F + static_cast<float>(i % 9));
        s.cellMv2.push_back(57.0F + static_cast<float>(i % 11));
        s.setpoint.push_back(i < 20 ? 0.7F : 1.3F);
        s.cns.push_back(f / 2000.0F);
        // Integer division makes the stops multiples of 3 m: sample 401 gives 3 * (1 + 319 / 100)
        // = 12 m, sample 719 gives 3 m. The 720 is fixed here, so a count well above it would
        // bring the stop to zero and then below.
        s.decoDepth.push_back(i > 400 ? static_cast<float>(3 * (1 + (720 - i) / 100)) : 0.0F);
        s.decoTime.push_back(i > 400 ? 60 + i % 120 : 5940 - i * 5);
        s.tts.push_back(i * 2);
        // Indexes into kMixes: the second mix takes over at sample 600, so the order of that
        // vector matters.
        s.gasMixIdx.push_back(i < 600 ? 0 : 1);
        s.tankPressures[0].push_back(200.0F - f / 10.0F);
        s.tankPressures[1].push_back(190.0F - f / 20.0F);
    }
    return s;
}

kb::db::Dive diveRow()
{
    kb::db::Dive dive;
    dive.id = "4ef15fa0-2222-4000-8000-000000000000";
    dive.dcSerial = 0x1234abcd;
    dive.dcModel = 7;
    // 720 samples of 10 s. This does not follow the benchmark's argument, so the two have to be
    // changed together.
    dive.durationSeconds = 7200;
    dive.maxDepthMm = 40000;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.sensorCalibrationJson = "[0.0215,0.0211,0.0209]";
    return dive;
}

const std::vector<kb::model::DiveGasMixPtr> kMixes{kb::model::makeGasMix(10, 50, true), kb::model::makeGasMix(100, 0)};

/// The diluent and oxygen tanks whose pressures the two columns hold.
std::vector<kb::model::DiveTank> tanks()
{
    kb::model::DiveTank diluent;
    diluent.slot = 0;
    diluent.usage = kb::model::TankUsage::diluent;
    // The slot's column falls from 200 to 200 - 719 / 10 = 128.1 bar over 720 samples, which this
    // end pressure rounds.
    diluent.beginBar = 200;
    diluent.endBar = 128;
    kb::model::DiveTank oxygen;
    oxygen.slot = 1;
    oxygen.usage = kb::model::TankUsage::oxygen;
    oxygen.beginBar = 190;
    oxygen.endBar = 154;
    return {diluent, oxygen};
}

void BM_MapDive(benchmark::State& state)
{
    // The inputs are built once, ahead of the loop, so only mapDive is timed.
    const auto dive = diveRow();
    const auto set = samples(static_cast<int>(state.range(0)));
    const auto diveTanks = tanks();
    const kb::subsurface::SelkarToSubsurfaceMapper mapper;
    for (auto _ : state) {
        auto mapped = mapper.mapDive(nullptr, {}, dive, kMixes, set, diveTanks);
        benchmark::DoNotOptimize(mapped);
    }
}

void BM_ImportMapDive(benchmark::State& state)
{
    using namespace kb::subsurface;
    const auto mapped = SelkarToSubsurfaceMapper().mapDive(nullptr, {}, diveRow(), kMixes,
                                                           samples(static_cast<int>(state.range(0))), tanks());
    // Writing the lines out and parsing them again gives the import mapper lines as they come from
    // a file, not as the export mapper built them. This happens before the loop, so parsing is not
    // part of the measured time.
    const auto diveLines = parseSubsurfaceFile(serializeSubsurfaceFile({mapped.diveLines}), SubsurfaceFileKind::dive);
    const auto divecomputerLines =
        parseSubsurfaceFile(serializeSubsurfaceFile({mapped.divecomputerLines}), SubsurfaceFileKind::divecomputer);
    const kb::model::EpochSeconds start{std::chrono::seconds(1709967900)};
    const SubsurfaceToSelkarMapper mapper;
    for (auto _ : state) {
        auto imported = mapper.mapDive(diveLines.lines, divecomputerLines.lines, nullptr, start, 12);
        benchmark::DoNotOptimize(imported);
    }
}

} // namespace

BENCHMARK(BM_MapDive)->Arg(720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportMapDive)->Arg(720)->Unit(benchmark::kMillisecond);
