// The equipment register's reads that scan the log: a cell's millivolt
// history over years of dives (2,000 dives of one-hour one-second samples),
// measured beside decoding the same dives' whole sample sets, which is what
// the history avoids; and a scrubber pack's minutes over 20,000 dives, which
// the pack list computes for every open pack it shows (target: under 20 ms).
#include <benchmark/benchmark.h>

#include "storage_bench_support.h"
#include "synthetic_dive.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/sample_codec/sample_codec.h"

namespace {

using namespace kb;
using namespace kb::db;

using SignedIn = kb::bench::SignedInBenchSession;

using kb::bench::freshFolder;
using kb::bench::qtApp;

constexpr std::int64_t kFirstStart = 1600000000; // epoch seconds
constexpr std::int64_t kSamplesPerDive = 3600;

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// One hour of one-second samples with a first cell that drifts.
model::SampleSet noisyHour()
{
    std::mt19937 random(5);
    return kb::bench::noisyCcrSamples(kSamplesPerDive, 1000, 40.0f, random, 10.0f);
}

model::Dive diveHeader(std::int64_t number)
{
    model::Dive dive;
    dive.id = "dive-" + std::to_string(number);
    dive.dcSerial = 0xB89641E4;
    dive.dcDiveNumber = number;
    dive.startTime = model::EpochSeconds(std::chrono::seconds(kFirstStart + number * 86400));
    dive.endTime = dive.startTime + std::chrono::seconds(kSamplesPerDive);
    dive.duration = std::chrono::seconds(kSamplesPerDive);
    dive.maxDepth = 40.0;
    dive.sampleIntervalMs = 1000;
    dive.gasMixes = {model::makeGasMix(10, 50, true)};
    return dive;
}

// A sync database of `dives` dives written in one transaction; with samples,
// every dive carries the same packed hour (encoding once keeps set-up short).
struct Log {
    std::shared_ptr<PowerSyncDatabase> sync;
    std::vector<std::string> ids;
};

Log makeLog(const std::string& name, std::int64_t dives, bool withSamples)
{
    Log log;
    log.sync = openPowerSyncDatabase(freshFolder(name) / "powersync.db");
    const PackedColumns packed = withSamples ? SampleCodec::encode(noisyHour()) : PackedColumns{};
    log.sync->writeTransaction([&](SyncWriteContext& tx) {
        for (std::int64_t i = 0; i < dives; ++i) {
            const Dive row = DiveDao::storedDiveRow(diveHeader(i), 1, kFirstStart);
            tx.execute(syncedDiveInsertSql(), syncedDiveInsertArgs(row, std::string("bench-user")));
            if (withSamples) {
                tx.execute(syncedSamplesInsertSql(),
                           syncedSamplesInsertArgs(row.id, std::string("bench-user"), kSamplesPerDive, packed, 1));
            }
            log.ids.push_back(row.id);
        }
    });
    return log;
}

const Log& cellLog()
{
    static const Log log = makeLog("equipment_cells", smoke() ? 20 : 2000, true);
    return log;
}

void BM_MvSeriesForCell(benchmark::State& state)
{
    qtApp();
    const Log& log = cellLog();
    const SignedIn session;
    EquipmentDao dao(*log.sync, session);
    const std::string cell = dao.addCell(1, model::EpochMillis(std::chrono::milliseconds(kFirstStart * 1000)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dao.mvSeriesForCell(cell));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.ids.size()));
    log.sync->execute("DELETE FROM oxygen_cells");
}
BENCHMARK(BM_MvSeriesForCell)->Unit(benchmark::kMillisecond);

// The same dives read and decoded whole, as a history built on whole sample
// sets would have to.
void BM_DecodeWholeSampleSets(benchmark::State& state)
{
    qtApp();
    const Log& log = cellLog();
    for (auto _ : state) {
        forEachIdChunk(log.ids, [&](std::span<const std::string> chunk) {
            const std::string sql = "SELECT * FROM dive_samples WHERE id IN (" + placeholderList(chunk.size()) + ")";
            for (const SqlRow& row : log.sync->getAll(sql, idArgs(chunk))) {
                const SyncedSamples samples = readSyncedSamples(row);
                benchmark::DoNotOptimize(SampleCodec::decode(samples.packed, samples.sampleCount, 1000));
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.ids.size()));
}
BENCHMARK(BM_DecodeWholeSampleSets)->Unit(benchmark::kMillisecond);

void BM_AccumulatedMinutesForSession(benchmark::State& state)
{
    qtApp();
    static const Log log = makeLog("equipment_scrubber", smoke() ? 200 : 20000, false);
    const SignedIn session;
    EquipmentDao dao(*log.sync, session);
    // An open pack started a quarter into the log, with no pack after it.
    const std::int64_t dives = static_cast<std::int64_t>(log.ids.size());
    const std::string pack =
        dao.addScrubberSession(model::EpochMillis(std::chrono::seconds(kFirstStart + dives / 4 * 86400)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dao.accumulatedMinutesForSession(pack));
    }
    state.SetItemsProcessed(state.iterations() * dives);
    dao.deleteScrubberSession(pack);
}
BENCHMARK(BM_AccumulatedMinutesForSession)->Unit(benchmark::kMillisecond);

} // namespace
