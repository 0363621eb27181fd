// What every start after the first costs the diver before the window shows:
// both databases opened, the start-up copy finding 5,000 dives already
// copied, the orphan purge, the settings loaded and the shell shown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "data/db/app_database.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/dives_powersync_migrator.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/db/table_ops.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "ui/shell/app_shell.h"

#include "storage_bench_support.h"

namespace {

using namespace kb;
using namespace kb::db;

using SignedOut = kb::bench::SignedOutBenchSession;

void ensureApp()
{
    static int argc = 1;
    static char name[] = "kb_ui_startup_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the icon and logo caches are statics too, and a
    // pixmap must not outlive the application object at exit.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

std::filesystem::path seededFolder(int dives)
{
    const std::filesystem::path dir = kb::bench::freshFolder("startup");
    AppDatabase app(dir / "brinemoor.sqlite");
    std::vector<Dive> all;
    app.connection().transaction([&] {
        for (int i = 0; i < dives; ++i) {
            const Dive dive = kb::bench::benchAppDive(i, Bytes(2048, static_cast<std::uint8_t>(i)));
            const ColumnValues diveValues = dive.toColumns();
            app.connection().execute(detail::insertSql("dives", diveValues), detail::boundValues(diveValues));
            DiveSample samples;
            samples.diveId = dive.id;
            samples.sampleCount = 0;
            const ColumnValues sampleValues = samples.toColumns();
            app.connection().execute(detail::insertSql("dive_samples", sampleValues),
                                     detail::boundValues(sampleValues));
            all.push_back(dive);
        }
    });
    // The state after the first start: every dive already in the sync database.
    auto sync = openPowerSyncDatabase(dir / "powersync.db");
    sync->writeTransaction([&](SyncWriteContext& tx) {
        for (const Dive& dive : all)
            tx.execute(syncedDiveInsertSql(), syncedDiveInsertArgs(dive, std::nullopt));
    });
    return dir;
}

void BM_StartToShownShell(benchmark::State& state)
{
    ensureApp();
    const int dives = std::getenv("KB_BENCH_SMOKE") ? 50 : 5000;
    const std::filesystem::path dir = seededFolder(dives);
    SignedOut session;
    for (auto _ : state) {
        AppDatabase app(dir / "brinemoor.sqlite");
        auto sync = openPowerSyncDatabase(dir / "powersync.db");
        DivesPowerSyncMigrator migrator(app, *sync, session, [](const std::string&) {});
        benchmark::DoNotOptimize(migrator.migrate());
        benchmark::DoNotOptimize(EquipmentDao(*sync, session).purgeOrphanedBailoutCarry());
        PreferencesStore preferences(QString::fromStdString((dir / "preferences.json").string()));
        SettingsNotifier settings(preferences);
        settings.load();
        QMainWindow window;
        window.resize(1200, 800);
        window.setCentralWidget(new ui::AppShell(settings, nullptr, nullptr));
        window.show();
        QApplication::processEvents();
    }
    state.counters["dives"] = dives;
}
BENCHMARK(BM_StartToShownShell)->Unit(benchmark::kMillisecond);

} // namespace
