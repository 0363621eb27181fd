// The sync database's costs that every user pays: the start-up copy when
// everything is already copied (each start), and a burst of single-row writes
// with the upload-queue triggers and several watchers listening.
#include <benchmark/benchmark.h>

#include "storage_bench_support.h"
#include <QElapsedTimer>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "data/db/app_database.h"
#include "data/db/sync/dives_powersync_migrator.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/db/table_ops.h"

namespace {

using namespace kb::db;

using NoSession = kb::bench::SignedOutBenchSession;

using kb::bench::freshFolder;
using kb::bench::qtApp;

Bytes randomBytes(std::mt19937& random, std::size_t size)
{
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

template <typename Row>
void insertAppRow(SqlConnection& connection, std::string_view table, const Row& row)
{
    const ColumnValues values = row.toColumns();
    connection.execute(detail::insertSql(table, values), detail::boundValues(values));
}

// 5,000 dives with a 4 KiB raw log and 13 packed columns of 256 bytes each,
// all already copied: what every start after the first finds.
void BM_StartupCopyAllAlreadyCopied(benchmark::State& state)
{
    constexpr int kDives = 5000;
    const std::filesystem::path dir = freshFolder("startup_copy");
    std::mt19937 random(7);
    {
        AppDatabase app(dir / "brinemoor.sqlite");
        app.connection().transaction([&] {
            for (int i = 0; i < kDives; ++i) {
                const Dive dive = kb::bench::benchAppDive(i, randomBytes(random, 4096));
                insertAppRow(app.connection(), "dives", dive);
                DiveSample samples;
                samples.diveId = dive.id;
                samples.sampleCount = 1800;
                DiveSample::forEachField(samples, [&](const ColumnDef&, auto& field) {
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, Bytes>) {
                        field = randomBytes(random, 256);
                    }
                });
                insertAppRow(app.connection(), "dive_samples", samples);
            }
        });
        // The state after the first start: every dive in the sync database.
        // (Written in one transaction here; the copy itself writes one per dive.)
        auto sync = openPowerSyncDatabase(dir / "powersync.db");
        const auto dives = selectAll(app.connection(), AppDatabase::dives());
        sync->writeTransaction([&](SyncWriteContext& tx) {
            for (const Dive& dive : dives) {
                tx.execute(syncedDiveInsertSql(), syncedDiveInsertArgs(dive, std::nullopt));
            }
        });
    }
    auto sync = openPowerSyncDatabase(dir / "powersync.db");
    NoSession session;
    for (auto _ : state) {
        // A fresh app database object, as at start: the copy's first
        // statement opens the file.
        AppDatabase app(dir / "brinemoor.sqlite");
        DivesPowerSyncMigrator migrator(app, *sync, session, [](const std::string&) {});
        benchmark::DoNotOptimize(migrator.migrate());
    }
    state.counters["dives"] = kDives;
}
BENCHMARK(BM_StartupCopyAllAlreadyCopied)->Unit(benchmark::kMillisecond);

// 1,000 single-row writes (each its own transaction) with five watchers of
// the written table. Measures the writes; afterwards counts the ticks each
// watcher got for the burst (expected: one).
void burst(benchmark::State& state, bool recorded)
{
    constexpr int kWrites = 1000;
    constexpr int kWatchers = 5;
    qtApp();
    const std::filesystem::path dir = freshFolder(recorded ? "burst_recorded" : "burst_downloaded");
    auto db = openPowerSyncDatabase(dir / "powersync.db");
    std::vector<std::unique_ptr<SyncWatch>> watches;
    std::vector<int> ticks(kWatchers, 0);
    for (int w = 0; w < kWatchers; ++w) {
        watches.push_back(db->watch("SELECT 1 FROM gas_analyses LIMIT 1"));
        QObject::connect(watches.back().get(), &SyncWatch::changed, watches.back().get(), [&ticks, w] { ++ticks[w]; });
    }
    auto settle = [] {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 4 * SyncWatch::kThrottleMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    };
    settle();
    std::int64_t next = 0;
    std::int64_t totalTicks = 0;
    std::int64_t bursts = 0;
    const std::string sql =
        "INSERT INTO gas_analyses (id, owner_id, analysed_at, o2_percent, he_percent, mod_ppo2s, stable, gas_role, "
        "needs_signoff, created_at, updated_at, version, sync_status) VALUES (?, NULL, ?, ?, ?, '[1.4,1.6]', 1, "
        "'diluent', 0, ?, ?, 1, 0)";
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
            const SqlArgs args{"ga-" + std::to_string(next), next, 20.9, 35.2, next, next};
            ++next;
            if (recorded) {
                db->execute(sql, args);
            } else {
                db->applyDownloaded([&](SyncWriteContext& tx) { tx.execute(sql, args); });
            }
        }
        state.PauseTiming();
        std::fill(ticks.begin(), ticks.end(), 0);
        settle();
        for (int t : ticks) {
            totalTicks += t;
        }
        ++bursts;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWrites);
    state.counters["ticks_per_watcher_per_burst"] =
        bursts > 0 ? static_cast<double>(totalTicks) / static_cast<double>(bursts * kWatchers) : 0.0;
    state.counters["queued"] = static_cast<double>(db->get("SELECT COUNT(*) AS n FROM ps_crud").integer("n"));
}

void BM_BurstOfSingleWritesQueueTriggersOn(benchmark::State& state) { burst(state, true); }
void BM_BurstOfSingleWritesDownloadedNoQueue(benchmark::State& state) { burst(state, false); }
BENCHMARK(BM_BurstOfSingleWritesQueueTriggersOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstOfSingleWritesDownloadedNoQueue)->Unit(benchmark::kMillisecond);

} // namespace
