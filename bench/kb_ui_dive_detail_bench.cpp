// The dive detail screen over real storage: opening a 36,000-sample dive to
// its first painted Details tab (samples read, one replay, the statistics,
// the chart layer) under 250 ms; paging the pager to a 3,600-sample
// neighbour, built and painted, under 100 ms; a crosshair move under 4 ms
// with no replay and no statistics recomputed (counted and reported).
// SQLite files in a temporary folder, the real engines, offscreen Qt.
#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "themed_bench_app.h"
#include "storage_bench_support.h"
#include "synthetic_dive.h"
#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "platform/theme/app_themes.h"
#include "ui/charts/profile_chart.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/dive_detail/dive_detail_notifier.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dive_detail/dive_details_tab.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace kb;
using namespace kb::ui;

QApplication& app() { return themedBenchApplication(); }

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

/// A log of three dives: a long one (36,000 samples) between two of 3,600.
struct Log {
    Log()
        : dir(bench::freshFolder("dive_detail"))
        , appDb(dir / "brinemoor.sqlite")
        , sync(db::openPowerSyncDatabase(dir / "powersync.db"))
        , dives(appDb, *sync, session)
        , annotations(*sync, session)
        , equipment(*sync, session)
        , attachments(*sync, session)
        , prefs(QString::fromStdString((dir / "prefs.json").string()))
        , settings(prefs)
    {
        std::mt19937 random(7);
        const std::int64_t longCount = smoke() ? 3600 : 36000;
        for (int i = 0; i < 3; ++i) {
            bench::SyntheticDiveSpec spec;
            spec.number = i + 1;
            spec.samples = i == 1 ? longCount : 3600;
            spec.startEpochSeconds = 1600000000 + i * 86400;
            const model::ConvertedDive dive = bench::syntheticCcrDive(spec, random);
            dives.importDive(dive, 1, {});
            ids.push_back(dive.dive.id);
        }
        for (const std::string& id : ids)
            rows.push_back(*dives.getDive(id));
    }

    std::filesystem::path dir;
    bench::SignedInBenchSession session;
    db::AppDatabase appDb;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    db::DiveDao dives;
    db::DiveAnnotationsDao annotations;
    db::EquipmentDao equipment;
    db::DiveAttachmentsDao attachments;
    PreferencesStore prefs;
    SettingsNotifier settings;
    std::vector<std::string> ids;
    std::vector<db::Dive> rows;
};

Log& log()
{
    static Log* shared = new Log; // outlives the benchmarks; the folder goes at exit
    return *shared;
}

void paint(QWidget& w)
{
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&image);
    benchmark::DoNotOptimize(image.bits());
}

void BM_OpenLongDiveToFirstPaintedDetailsTab(benchmark::State& state)
{
    app();
    Log& l = log();
    for (auto _ : state) {
        DiveDetailScreen screen(l.rows[1], {l.dives, l.annotations, l.equipment, l.settings});
        screen.resize(1000, 900);
        screen.show();
        while (!screen.detailsTab())
            QCoreApplication::processEvents();
        paint(screen);
        state.counters["replays"] = screen.detailsTab()->replayComputations();
        state.counters["statistics"] = screen.detailsTab()->statisticsComputations();
        // The chart's layer is painted once per open, not again for a resize.
        state.counters["static_layers"] = screen.detailsTab()->profile()->chart()->staticLayerPaints();
    }
}
BENCHMARK(BM_OpenLongDiveToFirstPaintedDetailsTab)->Unit(benchmark::kMillisecond);

void BM_PageToAShortNeighbour(benchmark::State& state)
{
    app();
    Log& l = log();
    DiveDetailPager pager(l.rows, 1, {l.dives, l.annotations, l.equipment, l.attachments, l.settings}, {});
    pager.resize(1000, 900);
    pager.show();
    while (!pager.currentPage()->detailsTab())
        QCoreApplication::processEvents();
    int direction = 1;
    for (auto _ : state) {
        // One page turn without the 220 ms slide: the new neighbour is built,
        // loaded and painted.
        pager.onPageChanged(1 + direction);
        while (!pager.currentPage()->detailsTab())
            QCoreApplication::processEvents();
        paint(pager);
        state.PauseTiming();
        pager.onPageChanged(1);
        while (!pager.currentPage()->detailsTab())
            QCoreApplication::processEvents();
        direction = -direction;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageToAShortNeighbour)->Unit(benchmark::kMillisecond);

void BM_CrosshairMoveOnTheLongDive(benchmark::State& state)
{
    app();
    Log& l = log();
    DiveDetailScreen screen(l.rows[1], {l.dives, l.annotations, l.equipment, l.settings});
    screen.resize(1000, 900);
    screen.show();
    while (!screen.detailsTab())
        QCoreApplication::processEvents();
    DiveDetailsTab* tab = screen.detailsTab();
    ProfileChartView* view = tab->profile();
    paint(*view);
    const int replays = tab->replayRequests();
    const int statistics = tab->statisticsComputations();
    const std::int64_t count = screen.detail().samples()->sampleCount;
    std::int64_t index = 0;
    for (auto _ : state) {
        index = (index + 97) % count;
        screen.detail().setCrosshairIndex(index);
        paint(*view);
    }
    state.counters["replays"] = tab->replayRequests() - replays;
    state.counters["statistics"] = tab->statisticsComputations() - statistics;
    if (tab->replayRequests() != replays || tab->statisticsComputations() != statistics)
        state.SkipWithError("a crosshair move recomputed the replay or the statistics");
}
BENCHMARK(BM_CrosshairMoveOnTheLongDive)->Unit(benchmark::kMillisecond);

} // namespace
