// The sites and buddies lists taking a fresh state: the holder's query and
// the model reset of its list, over 2,000 sites and 500 buddies (target:
// under 100 ms for both together).
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/sync/powersync_database.h"
#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "ui/buddies/buddies_list_screen.h"
#include "ui/sites/sites_list_view.h"

namespace {

using namespace kb;

// Only the variable's presence counts, so setting it to an empty string also selects the small
// run.
bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// Seeding and building the two views happen once before the timed loop, so an iteration measures
// just the two loads, and the row counts are checked after the last one.
void BM_ReloadSitesAndBuddies(benchmark::State& state)
{
    (void)benchApplication<QApplication>();
    const int sites = smoke() ? 20 : 2000;
    const int buddies = smoke() ? 5 : 500;
    const auto dir = bench::freshFolder("sites");
    auto sync = db::openPowerSyncDatabase(dir / "powersync.db");
    // Two dives per site, each with two buddies: 4,000 annotated dives.
    sync->writeTransaction([&](db::SyncWriteContext& tx) {
        for (int i = 0; i < sites * 2; ++i) {
            const std::string id = "dive-" + std::to_string(i);
            tx.execute("INSERT INTO dives (id, start_time) VALUES (?, ?)", {id, std::int64_t{1600000000} + i * 7200});
            // Dives i and i + sites share a site: with 2,000 sites, dives 1 and 2001 both go to
            // Site 1, under the same coordinates.
            const int site = i % sites;
            // Dive 1 of the full run gets Buddy 1 and Buddy 10. With 500 buddies the two always
            // differ; with the smoke run's 5 they can coincide, as dive 2 names Buddy 2 twice.
            const std::string buddyList = "[\"Buddy " + std::to_string(i % buddies) + "\",\"Buddy " +
                std::to_string((i * 7 + 3) % buddies) + "\"]";
            tx.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, site_name, site_latitude_e5, "
                       "site_longitude_e5, buddies_json, created_at, updated_at, version, sync_status) "
                       "VALUES (?, 'bench-user', ?, ?, ?, ?, ?, ?, ?, 1, 0)",
                       {id, id, "Site " + std::to_string(site), std::int64_t{site * 1000},
                        std::int64_t{-site * 1000}, buddyList, std::int64_t{i}, std::int64_t{i}});
        }
    });
    const bench::SignedInBenchSession session;
    db::DiveAnnotationsDao dao(*sync, session);
    ui::SitesListView sitesView(dao);
    ui::BuddiesListScreen buddiesScreen(dao);
    for (auto _ : state) {
        sitesView.notifier().load();
        buddiesScreen.notifier().load();
    }
    // The first buddy index cycles through every value below the buddy count, so the seeded rows
    // hold exactly that many distinct names, and likewise for sites.
    if (sitesView.list().model().rowCount() != sites || buddiesScreen.list().model().rowCount() != buddies)
        state.SkipWithError("the lists did not fill");
}
BENCHMARK(BM_ReloadSitesAndBuddies)->Unit(benchmark::kMillisecond);

} // namespace
