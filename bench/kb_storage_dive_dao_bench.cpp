// The dive store's costs a user waits for: storing a whole download (1,000
// dives of 1,000 samples each, the header, packed samples and raw log of
// each), 200 dives stored one by one beside the same dives stored in groups
// (with the disk flushes counted), and opening a long dive (reading back
// 36,000 samples: ten hours at one-second samples).
#include <benchmark/benchmark.h>

#include "sqlite_sync_counter.h"
#include "storage_bench_support.h"
#include "synthetic_dive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "data/db/app_database.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"

namespace {

using namespace kb;
using namespace kb::db;

using SignedIn = kb::bench::SignedInBenchSession;

using kb::bench::freshFolder;
using kb::bench::qtApp;
using kb::bench::SqliteSyncCounter;

model::ConvertedDive syntheticDive(std::int64_t number, std::int64_t samples, std::mt19937& random)
{
    return kb::bench::syntheticCcrDive(
        {.number = number, .samples = samples, .startEpochSeconds = 1600000000 + number * 86400}, random);
}

void BM_ImportThousandDives(benchmark::State& state)
{
    qtApp();
    // Each import commits to both databases and waits for the disk twice, so
    // the full download takes tens of seconds; the CTest smoke run stores a
    // few dives only.
    const int diveCount = std::getenv("KB_BENCH_SMOKE") != nullptr ? 10 : 1000;
    std::mt19937 random(7);
    std::vector<model::ConvertedDive> dives;
    for (int i = 0; i < diveCount; ++i) {
        dives.push_back(syntheticDive(i, 1000, random));
    }
    const Bytes rawLog(48000, 0x5A);
    const SignedIn session;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = freshFolder("dive_dao_import");
        {
            AppDatabase app(dir / "brinemoor.sqlite");
            (void)app.connection();
            std::shared_ptr<PowerSyncDatabase> sync = openPowerSyncDatabase(dir / "powersync.db");
            DiveDao dao(app, *sync, session);
            state.ResumeTiming();
            for (const model::ConvertedDive& dive : dives) {
                benchmark::DoNotOptimize(dao.importDive(dive, 1, rawLog));
            }
            state.PauseTiming();
        }
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * diveCount);
}
BENCHMARK(BM_ImportThousandDives)->Unit(benchmark::kMillisecond)->Iterations(1);

// Stores one download of 200 dives into fresh databases per iteration with
// `store`, counting the disk flushes SQLite asked for per dive.
void storeADownload(benchmark::State& state, const char* folder,
                    const std::function<void(DiveDao&, std::span<const DiveImport>)>& store)
{
    qtApp();
    SqliteSyncCounter& flushes = SqliteSyncCounter::instance();
    const int diveCount = std::getenv("KB_BENCH_SMOKE") != nullptr ? 5 : 200;
    std::mt19937 random(5);
    std::vector<DiveImport> dives;
    for (int i = 0; i < diveCount; ++i) {
        dives.push_back({syntheticDive(i, 1000, random), 1, Bytes(48000, 0x5A)});
    }
    const SignedIn session;
    std::int64_t flushCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = freshFolder(folder);
        {
            AppDatabase app(dir / "brinemoor.sqlite");
            (void)app.connection();
            std::shared_ptr<PowerSyncDatabase> sync = openPowerSyncDatabase(dir / "powersync.db");
            DiveDao dao(app, *sync, session);
            flushes.reset();
            state.ResumeTiming();
            store(dao, dives);
            state.PauseTiming();
            flushCount += flushes.flushes();
        }
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * diveCount);
    state.counters["flushes_per_dive"] =
        static_cast<double>(flushCount) / static_cast<double>(state.iterations() * diveCount);
}

// Dive by dive, as the import flow did: each dive commits to both databases.
void BM_ImportDiveTwoHundredOneByOne(benchmark::State& state)
{
    storeADownload(state, "dive_dao_import_200", [](DiveDao& dao, std::span<const DiveImport> dives) {
        for (const DiveImport& dive : dives) {
            benchmark::DoNotOptimize(dao.importDive(dive.converted, dive.parserVersion, dive.rawLog));
        }
    });
}
BENCHMARK(BM_ImportDiveTwoHundredOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);

// In groups of 20 through the batched store: per group one commit of the raw
// logs and one of the headers and samples.
void BM_ImportDivesTwoHundredInGroupsOfTwenty(benchmark::State& state)
{
    storeADownload(state, "dive_dao_import_groups", [](DiveDao& dao, std::span<const DiveImport> dives) {
        constexpr std::size_t kGroup = 20;
        for (std::size_t start = 0; start < dives.size(); start += kGroup) {
            const std::size_t count = std::min(kGroup, dives.size() - start);
            benchmark::DoNotOptimize(dao.importDives(dives.subspan(start, count)));
        }
    });
}
BENCHMARK(BM_ImportDivesTwoHundredInGroupsOfTwenty)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetSamplesOfALongDive(benchmark::State& state)
{
    qtApp();
    std::mt19937 random(11);
    const std::filesystem::path dir = freshFolder("dive_dao_long");
    AppDatabase app(dir / "brinemoor.sqlite");
    std::shared_ptr<PowerSyncDatabase> sync = openPowerSyncDatabase(dir / "powersync.db");
    const SignedIn session;
    DiveDao dao(app, *sync, session);
    const model::ConvertedDive dive = syntheticDive(1, 36000, random);
    dao.importDive(dive, 1, {});
    for (auto _ : state) {
        benchmark::DoNotOptimize(dao.getSamples(dive.dive.id));
    }
    state.SetItemsProcessed(state.iterations() * 36000);
}
BENCHMARK(BM_GetSamplesOfALongDive)->Unit(benchmark::kMillisecond);

} // namespace
