// The manual drain of the upload queue: 5,000 queued changes sent one at a
// time to an in-process backend that answers at once, so what is measured is
// the queue work itself (batch reads by id, one delete per change) and the
// report. The resident memory is sampled before and after each run.
#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtConcurrent>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/repair/backend_rest_tables.h"
#include "platform/repair/local_data_repair.h"
#include "platform/repair/repair_prompts.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "storage_bench_support.h"

namespace {

using namespace kb;

// Stands in for the REST side of the drain. The three calls go through accept() and wait for
// nothing, so a call is over before it hands control back and no network time enters the result.
class AcceptingBackend : public repair::BackendRestTables {
public:
    std::int64_t calls = 0;
    QCoro::Task<repair::RestCallError> upsert(std::string, util::Json) override { co_return accept(); }
    QCoro::Task<repair::RestCallError> update(std::string, std::string, util::Json) override { co_return accept(); }
    QCoro::Task<repair::RestCallError> remove(std::string, std::string) override { co_return accept(); }

private:
    // An empty RestCallError is the success value. The counter is never set back, so it adds up
    // over the iterations of a run.
    repair::RestCallError accept()
    {
        ++calls;
        return std::nullopt;
    }
};

// Answers the repair's questions without a person, so the drain runs through in one go. It keeps
// the last report, which the benchmark reads afterwards to see whether the queue was emptied.
class YesPrompts : public repair::RepairPrompts {
public:
    QString report;
    bool stillShown() const override { return true; }
    void showMessage(const QString&, int) override { }
    QCoro::Task<repair::RepairAnswer> ask(repair::RepairQuestion) override
    {
        co_return repair::RepairAnswer{true, false};
    }
    QCoro::Task<void> showReport(QString, QString text) override
    {
        report = std::move(text);
        co_return;
    }
};

class SignedIn : public db::SessionSource {
public:
    std::optional<db::AuthSession> currentSession() const override
    {
        return db::AuthSession{"bench-user", "token", std::nullopt};
    }
};

// The second field of statm is the resident size in pages, so it is scaled by the page size: 1,000
// pages of 4,096 bytes give 4,000 KiB. If the file cannot be read the result is 0.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The changes share tx_id 1 and have ids from dive1 upwards. The remainder of i by 5 picks the
// operation, so 5,000 changes are 1,000 deletes, 1,000 patches and 3,000 puts. The recursion
// starts from a fixed row, so a count of 0 would still queue one change.
void fillQueue(db::PowerSyncDatabase& sync, int changes)
{
    // One statement for the whole queue: filling is not what is measured.
    sync.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "INSERT INTO ps_crud (tx_id, data) SELECT 1, json_object('op', CASE i % 5 WHEN 0 THEN 'DELETE' "
                 "WHEN 1 THEN 'PATCH' ELSE 'PUT' END, 'type', 'dives', 'id', 'dive' || i, 'data', "
                 "json_object('owner_id', 'bench-user', 'max_depth_mm', i, 'notes', 'queued change')) FROM n",
                 {std::int64_t{changes}});
}

void BM_DrainQueueManually(benchmark::State& state)
{
    (void)bench::qtApp();
    const int changes = std::getenv("KB_BENCH_SMOKE") ? 200 : static_cast<int>(state.range(0));
    const std::filesystem::path dir = bench::freshFolder("drain");
    db::AppDatabase app(dir / "brinemoor.sqlite");
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir / "powersync.db");
    SignedIn session;
    PreferencesStore preferences(QString::fromStdString((dir / "prefs.json").string()));
    shearwater::BleDebugLogger bleLog([dir] {
        return QtFuture::makeReadyFuture(shearwater::BleDebugLogger::Paths{dir / "ble.log", dir / "ble.log.prev"});
    });
    auto backend = std::make_shared<AcceptingBackend>();
    auto prompts = std::make_shared<YesPrompts>();
    // Declared after everything it is given, so it is destroyed before the databases, the session
    // and the preferences.
    auto repair = std::make_shared<repair::LocalDataRepair>(
        repair::LocalDataRepairDeps{app, *sync, session, preferences, bleLog, backend, nullptr, nullptr, nullptr},
        prompts);

    long growthKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The drain empties the queue, so it is filled again for each pass, with the timer
        // stopped.
        fillQueue(*sync, changes);
        const long before = residentKiB();
        state.ResumeTiming();
        QCoro::waitFor(repair->drainQueueManually());
        state.PauseTiming();
        // Keeps the largest growth of the passes. It starts at 0, so a pass that ends with less
        // memory than it began with does not show as a negative number.
        growthKiB = std::max(growthKiB, residentKiB() - before);
        if (!prompts->report.contains(QStringLiteral("ps_crud now: 0")))
            state.SkipWithError("the drain left changes in the queue");
        state.ResumeTiming();
    }
    state.counters["changes"] = changes;
    state.counters["rss_growth_KiB"] = static_cast<double>(growthKiB);
    // A total over the passes, while "changes" is the size of one: three passes of 5,000 changes
    // with one call each give 15,000.
    state.counters["requests"] = static_cast<double>(backend->calls);
}

BENCHMARK(BM_DrainQueueManually)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
