// The dive detail screen over real storage: opening a 36,000-sample dive to
// its first painted Details tab (samples read, one replay, the statistics,
// the chart layer) under 250 ms; paging the pager to a 3,600-sample
// neighbour, built and painted, under 100 ms; a crosshair move under 4 ms
// with no replay and no statistics recomputed (counted and reported); a
// page's save of one field with what its own commit brings back, and a page
// following another writer's change.
// SQLite files in a temporary folder, the real engines, offscreen Qt.
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
#include "ui/dive_detail/dive_annotations_notifier.h"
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

/// The UI thread's CPU time, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// Runs the event loop for the span, sleeping while it has nothing to do
/// (so the thread's CPU time counts only what the events cost).
void settleFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// A dive page's save of one edited field, and what its commit brings back
// to the page (the change signal of its own write): the UI thread's CPU time
// from the save until the page is quiet again, 100 ms later.
void BM_SaveOnADivePage(benchmark::State& state)
{
    app();
    Log& l = log();
    DiveAnnotationsNotifier page(l.annotations, l.equipment);
    page.load(l.ids[0]);
    settleFor(std::chrono::milliseconds(100));
    int round = 0;
    std::vector<double> cpu;
    for (auto _ : state) {
        page.setNotes("Saved " + std::to_string(++round));
        const double before = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        page.save();
        const auto saved = std::chrono::steady_clock::now() - start;
        settleFor(std::chrono::milliseconds(100));
        cpu.push_back(threadCpuMs() - before);
        state.SetIterationTime(std::chrono::duration<double>(saved).count());
    }
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_with_echo_median_ms"] = cpu.empty() ? 0 : cpu[cpu.size() / 2];
}
BENCHMARK(BM_SaveOnADivePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 2 : 40);

// Another writer (a thread of its own) changes the notes of the dive a page
// shows: timed from its commit until the page holds them.
void BM_PageFollowsAnotherWriter(benchmark::State& state)
{
    app();
    Log& l = log();
    if (!l.annotations.get(l.ids[2])) {
        const model::EpochMillis at(std::chrono::milliseconds(1700000000000));
        l.annotations.upsert(model::DiveAnnotation(l.ids[2], at, at));
    }
    DiveAnnotationsNotifier page(l.annotations, l.equipment);
    page.load(l.ids[2]);
    settleFor(std::chrono::milliseconds(100));
    int round = 0;
    for (auto _ : state) {
        const std::string notes = "Elsewhere " + std::to_string(++round);
        std::thread writer([&] {
            l.sync->execute("UPDATE dive_annotations SET notes = ?, version = version + 1 WHERE dive_id = ?",
                            {notes, l.ids[2]});
        });
        writer.join();
        const auto start = std::chrono::steady_clock::now();
        const auto guard = start + std::chrono::seconds(5);
        while ((!page.annotation() || page.annotation()->notes != notes) && std::chrono::steady_clock::now() < guard)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
        if (!page.annotation() || page.annotation()->notes != notes) {
            state.SkipWithError("the page never took the other writer's notes");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        settleFor(std::chrono::milliseconds(60));
    }
}
BENCHMARK(BM_PageFollowsAnotherWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 2 : 40);

} // namespace
