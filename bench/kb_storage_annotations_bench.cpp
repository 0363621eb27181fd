// The annotation reads a user waits for: the dive list's reload of the
// annotations of every dive (5,000 ids, target under 50 ms) and the buddies
// and sites lists over a log of 10,000 annotated dives (under 100 ms each).
#include <benchmark/benchmark.h>

#include "storage_bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"

namespace {

using namespace kb;
using namespace kb::db;

using SignedIn = kb::bench::SignedInBenchSession;

// The CTest smoke run only proves the benchmarks run: a few rows.
bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

std::string diveId(int i) { return "dive-" + std::to_string(i); }

// A log of `dives` live dives, each annotated like a real one: a site with
// its position (40 sites), two or three buddies out of 30, two tags, notes
// and a weight.
class AnnotatedLog {
public:
    explicit AnnotatedLog(int dives)
        : m_dir(bench::freshFolder("annotations"))
    {
        m_sync = openPowerSyncDatabase(m_dir / "powersync.db");
        m_sync->writeTransaction([&](SyncWriteContext& tx) {
            for (int i = 0; i < dives; ++i) {
                const std::string id = diveId(i);
                tx.execute("INSERT INTO dives (id, start_time) VALUES (?, ?)",
                           {id, std::int64_t{1600000000} + i * 86400});
                std::string buddies = "[\"Buddy " + std::to_string(i % 30) + "\",\"Buddy " +
                    std::to_string((i * 7) % 30) + "\"" + (i % 3 == 0 ? ",\" Buddy 1 \"]" : "]");
                const int site = i % 40;
                tx.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, site_name, site_latitude_e5, "
                           "site_longitude_e5, notes, buddies_json, tags_json, rating, weights_json, created_at, "
                           "updated_at, version, sync_status) VALUES (?, 'bench-user', ?, ?, ?, ?, "
                           "'Good visibility, slight current on the way back.', ?, '[\"wreck\",\"deep\"]', 4, "
                           "'[{\"weight_kg\":2.0,\"description\":\"belt\"}]', ?, ?, 1, 0)",
                           {id, id, "Site " + std::to_string(site), std::int64_t{4500000 + site * 1000},
                            std::int64_t{-1200000 - site * 1000}, buddies, std::int64_t{i}, std::int64_t{i}});
            }
        });
    }
    ~AnnotatedLog()
    {
        m_sync.reset();
        std::filesystem::remove_all(m_dir);
    }
    AnnotatedLog(const AnnotatedLog&) = delete;
    AnnotatedLog& operator=(const AnnotatedLog&) = delete;

    [[nodiscard]] PowerSyncDatabase& sync() { return *m_sync; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<PowerSyncDatabase> m_sync;
};

void BM_GetAnnotationsForDives(benchmark::State& state)
{
    bench::qtApp();
    const int count = smoke() ? 50 : 5000;
    AnnotatedLog log(count);
    const SignedIn session;
    DiveAnnotationsDao dao(log.sync(), session);
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(diveId(i));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(dao.getAnnotationsForDives(ids));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GetAnnotationsForDives)->Unit(benchmark::kMillisecond);

void BM_BuddyStats(benchmark::State& state)
{
    bench::qtApp();
    AnnotatedLog log(smoke() ? 50 : 10000);
    const SignedIn session;
    DiveAnnotationsDao dao(log.sync(), session);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dao.buddyStats());
    }
}
BENCHMARK(BM_BuddyStats)->Unit(benchmark::kMillisecond);

void BM_SiteStats(benchmark::State& state)
{
    bench::qtApp();
    AnnotatedLog log(smoke() ? 50 : 10000);
    const SignedIn session;
    DiveAnnotationsDao dao(log.sync(), session);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dao.siteStats());
    }
}
BENCHMARK(BM_SiteStats)->Unit(benchmark::kMillisecond);

} // namespace
