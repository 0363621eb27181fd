// Planning a push against a large repository: 3,000 dives already there (read
// as the snapshot reader would: lines parsed from their texts, with sites and a
// top-level file listing every fingerprint) and 3,000 local dives of one-hour
// profiles (360 ten-second samples), of which 0 or 50 are new and 100 carry
// edited notes. Target: under 5 s. KB_BENCH_SMOKE shrinks the log to 300 dives.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "synthetic_dive.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/sync_planner.h"

namespace {

using namespace kb::subsurface;

constexpr std::int64_t kFirstStart = 1577869200; // 2020-01-01T09:00:00Z
constexpr std::int64_t kSerial = 0x1234abcd;
constexpr std::int64_t kEdited = 100;

// Only the variable's presence counts; setting it to 0 still shrinks the log.
bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// Draws the profile's noise from the caller's generator, so each dive differs and its samples
// depend on how many dives were made before it.
SelkarDiveBundle localDive(std::int64_t index, std::mt19937& random, const kb::db::DiveComputer& computer)
{
    SelkarDiveBundle b;
    auto& d = b.dive;
    d.dcSerial = kSerial;
    d.dcDiveNumber = index + 1;
    // Starts lie 43,200 s apart, so no two dives share one: index 3 starts 129,600 s after the
    // first. The remote dives are keyed by serial and start time and need this.
    d.startTime = kFirstStart + index * 86400 / 2; // two dives a day
    // The id is made from the serial, number and start time, so those three must be set first.
    d.id = kb::model::generateDiveId(kSerial, d.dcDiveNumber, d.startTime);
    d.durationSeconds = 3600;
    d.maxDepthMm = 40000;
    d.diveMode = 0;
    d.dcModel = 7;
    d.gfLow = 30;
    d.gfHigh = 70;
    d.atmosphericPressureMbar = 1013;
    d.waterDensity = 1025;
    d.logVersion = 14;
    d.sampleIntervalMs = 10000;
    d.sensorCalibrationJson = "[0.0215,0.0211,0.0209]";
    b.samples = kb::bench::noisyCcrSamples(360, 10000, 40.0F, random);
    std::vector<float> pressure;
    for (int i = 0; i < 360; ++i)
        pressure.push_back(200.0F - static_cast<float>(i) / 4.0F);
    b.samples.tankPressures = {pressure};
    b.gasMixes = {kb::model::makeGasMix(21, 0, true), kb::model::makeGasMix(100, 0)};
    kb::model::DiveTank tank;
    tank.slot = 0;
    tank.usage = kb::model::TankUsage::diluent;
    tank.beginBar = 200;
    tank.endBar = pressure.back();
    b.tanks = {tank};
    b.annotation.emplace(d.id, kb::model::EpochMillis{}, kb::model::EpochMillis{});
    b.annotation->buddies = {"Kim", "Lee"};
    b.annotation->notes = "Dive " + std::to_string(index);
    b.annotation->rating = 3;
    // Dives 200 apart share a site's name and position: dives 5 and 205 are both at "Site 5",
    // latitude 10.05. With 3,000 dives each site is used 15 times.
    b.annotation->siteName = "Site " + std::to_string(index % 200);
    b.annotation->siteLatitude = 10.0 + static_cast<double>(index % 200) / 100;
    b.annotation->siteLongitude = 20.0;
    b.annotation->weights = {kb::model::Weight{4.0, "belt"}};
    b.diveComputers = {computer};
    return b;
}

// Passes lines through their text form, so the remote side holds what parsing a file yields and
// the planner compares against that.
std::vector<SsLine> reparse(const std::vector<SsLine>& lines, SubsurfaceFileKind kind)
{
    return parseSubsurfaceFile(serializeSubsurfaceFile({lines}), kind).lines;
}

struct Scenario {
    std::vector<SelkarDiveBundle> bundles;
    RemoteSnapshotData remote;
};

// Makes `total` local dives and a remote that holds all but the last `fresh` of them. With 3,000
// and 50, dives 2950 to 2999 exist only locally. `total - fresh` must be at least kEdited, or
// fewer dives than BM_Plan expects are edited.
Scenario scenario(std::int64_t total, std::int64_t fresh)
{
    // The fixed seed gives the same log on every run, so timings can be compared.
    std::mt19937 random(7);
    kb::db::DiveComputer computer;
    computer.serial = kSerial;
    computer.model = 0xB407;
    Scenario s;
    const SelkarToSubsurfaceMapper mapper;
    std::string top = "version 3\n";
    for (std::int64_t i = 0; i < total; ++i) {
        auto local = localDive(i, random, computer);
        if (i >= total - fresh) {
            s.bundles.push_back(std::move(local));
            continue;
        }
        // The repository's copy as an earlier push wrote it.
        const auto mapped =
            mapper.mapDive(&*local.annotation, {}, local.dive, local.gasMixes, local.samples, local.tanks);
        ExistingRemoteDive remote;
        remote.folderSegments = SelkarToSubsurfaceMapper::folderSegments(local.dive.startTime);
        remote.diveNumber = i + 1;
        remote.serial = kSerial;
        remote.startTime = local.dive.startTime;
        remote.diveLines = reparse(mapped.diveLines, SubsurfaceFileKind::dive);
        remote.divecomputerLines = reparse(mapped.divecomputerLines, SubsurfaceFileKind::divecomputer);
        // The start time has to be read here, before the next statement moves `remote` away.
        s.remote.occupiedStartTimes.insert(*remote.startTime);
        s.remote.dives.emplace(RemoteDiveKey{kSerial, local.dive.startTime}, std::move(remote));
        // Added only while the snapshot has no site with this hex, because many dives share one
        // site.
        if (const auto site = mapper.mapSite(*local.annotation); site && !s.remote.site(site->hex))
            s.remote.sites.push_back({site->hex, reparse(site->lines, SubsurfaceFileKind::site)});
        const std::vector<kb::db::Dive> pushed{local.dive};
        top += lineText(mapper.topLevelDelta({}, pushed).fingerprints.front()) + "\n";
        // The edit comes after the remote copy was mapped, so the repository keeps "Dive 5" while
        // the local bundle says "Edited 5". Moved above the mapping, both sides would agree and
        // nothing would count as updated.
        if (i < kEdited)
            local.annotation->notes = "Edited " + std::to_string(i);
        s.bundles.push_back(std::move(local));
    }
    // One line is enough for the computer, since every dive has the same serial. The text is
    // parsed once, after the last fingerprint has been added.
    top += lineText(mapper.topLevelDelta(std::vector{computer}, {}).divecomputerIds.front()) + "\n";
    s.remote.topLevel = parseSubsurfaceFile(top, SubsurfaceFileKind::top).lines;
    return s;
}

void BM_Plan(benchmark::State& state)
{
    const std::int64_t total = smoke() ? 300 : 3000;
    const auto s = scenario(total, state.range(0));
    const SyncPlanner planner;
    for (auto _ : state) {
        auto plan = planner.plan(s.bundles, s.remote);
        // Guards the measurement: a plan that misses new dives, or takes unchanged ones for
        // edited, is reported as an error instead of a time.
        if (plan.stats.newDives != state.range(0) || plan.stats.updatedDives != kEdited)
            state.SkipWithError("unexpected plan");
        benchmark::DoNotOptimize(plan);
    }
}

} // namespace

// The argument is the number of dives the remote lacks.
BENCHMARK(BM_Plan)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
