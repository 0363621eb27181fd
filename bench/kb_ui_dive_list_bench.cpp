// The Dives tab's costs over a long log, each benchmark run once per log
// size; the size, in dives, follows the name and its case, if any
// (BM_CommittedElsewhereToRowPainted/20000, BM_DiveListFilterPass/mar/20000,
// BM_DeletedElsewhereToListPainted/20000/1):
//  - BM_DiveListLoadAndModelReset: a load of the whole log (every dive
//    annotated, two dives merged in each of one group per 25 dives) with the
//    model reset it brings;
//  - BM_DiveListReadParts: the load's three reads alone (dives_ms,
//    annotations_ms, links_ms), where its time goes;
//  - BM_DiveListFilterPass/<query>: one filter pass of the shown list for
//    "mar" (a site and a buddy), "#1" (dive numbers) and "wreck" (a site);
//  - BM_SparklineMiss/<samples>: a depth thumbnail read from the database,
//    not yet cached, of a dive of 360 and of 36,000 samples;
//  - BM_DiveListPaintOneScreen: one screen of rows painted, their
//    thumbnails read;
//  - BM_CommittedElsewhereToRowPainted: another writer renames the site of
//    the list's first dive; from its commit until that row is painted with
//    the new name (road_median_ms), and the longest the UI thread was held
//    meanwhile (hold_median_ms, hold_max_ms);
//  - BM_DeletedElsewhereToListPainted/<dives>/<focus>: another writer
//    deletes the list's current dive; from its commit until the list is
//    painted without it, with the same holds, and whether the current row
//    went to the dive that took its place (kept_current); focus 0 while the
//    diver reads, 1 with the list focused; the writer then restores it,
//    timed the same way until the list is painted with it
//    (restore_road_median_ms, restore_hold_max_ms);
//  - BM_FullLoadWhileShown: a full read of the log while the list is shown
//    (start-up, an import, a sync that took many dives): the UI thread's
//    CPU time until the list is painted and what the load left queued has
//    run (ui_cpu_median_ms), and the road until the list holds it;
//  - BM_BurstOfChangedDivesWhileShown: another writer changes 1,000 dives
//    in ten commits of 100 while the list is shown; until the list holds the
//    last change, with the UI thread's whole time over the burst
//    (ui_total_median_ms) and its longest single hold (hold_max_ms).
// Real SQLite, stores and sample codec; offscreen Qt. Every benchmark of one
// size runs before those of the next; a size's log is stored when its first
// benchmark starts (20,000 dives take about a minute) and removed when the
// run moves on to the next size.
//
//   build/rel/bench/kb_ui_dive_list_bench [--benchmark_filter=/20000]
//
// KB_BENCH_DIVES names the sizes, comma-separated ("5000,20000" by default,
// "20000" for the long log alone); KB_BENCH_SMOKE (the CTest smoke run) keeps
// one log of 300 dives. bench/compare_dive_list.sh runs it side by side with
// an earlier revision.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "storage_bench_support.h"
#include "synthetic_dive.h"

#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/dive_merge_dao.h"
#include "data/db/sync/powersync_database.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/dives/dive_list_view.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace kb;

/// Times each event the UI thread handles from the event loop (nested
/// deliveries count towards the event that made them): the longest is the
/// longest the UI thread was held.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread() || m_depth > 0)
            return deliver(receiver, event);
        const auto start = std::chrono::steady_clock::now();
        const bool handled = deliver(receiver, event);
        const auto held = std::chrono::steady_clock::now() - start;
        longestHold = std::max(longestHold, held);
        totalHold += held;
        return handled;
    }

    std::chrono::steady_clock::duration longestHold{};
    /// Every event's time added up (timers, posted work, paints).
    std::chrono::steady_clock::duration totalHold{};

private:
    bool deliver(QObject* receiver, QEvent* event)
    {
        const bool mine = QThread::currentThread() == thread();
        if (mine)
            ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        if (mine)
            --m_depth;
        return handled;
    }
    int m_depth = 0;
};

TimedApplication& qtApp()
{
    static TimedApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kb_ui_dive_list_bench";
        static char* argv[] = {name, nullptr};
        auto* made = new TimedApplication(argc, argv);
        (void)ui::registerBundledFonts();
        return made;
    }();
    return *app;
}

class SignedOut : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }
/// The log sizes of the run, in the order they run: KB_BENCH_DIVES's
/// comma-separated list (a size under 100 dives is dropped), or 5,000 and
/// 20,000.
std::vector<int> logSizes()
{
    if (smoke())
        return {300};
    std::vector<int> sizes;
    const char* asked = std::getenv("KB_BENCH_DIVES");
    std::string_view rest = asked ? asked : "";
    while (!rest.empty()) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const std::string part(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
        const int count = std::atoi(part.c_str());
        if (count >= 100 && std::find(sizes.begin(), sizes.end(), count) == sizes.end())
            sizes.push_back(count);
    }
    if (sizes.empty())
        sizes = {5000, 20000};
    return sizes;
}
int groupCount(int dives) { return smoke() ? 20 : dives / 25; }

const char* const kSites[] = {"Wreck of the Tern", "North Reef", "Blue Hole", "Cathedral", "Marlin Point"};
const char* const kBuddies[] = {"Sam", "Kim", "Jo", "Alex", "Rui", "Mara"};

// The log of every benchmark of one size: a dive every 18 hours, 720 samples
// each; groups of two dives side by side.
struct StoredLog {
    explicit StoredLog(int count)
        : diveCount(count)
    {
        qtApp();
        dir = kb::bench::freshFolder("dive_list_" + std::to_string(diveCount));
        app = std::make_unique<db::AppDatabase>(dir / "brinemoor.sqlite");
        (void)app->connection();
        sync = db::openPowerSyncDatabase(dir / "powersync.db");
        dives = std::make_unique<db::DiveDao>(*app, *sync, session);
        annotations = std::make_unique<db::DiveAnnotationsDao>(*sync, session);
        merges = std::make_unique<db::DiveMergeDao>(*sync, session);
        std::mt19937 random(5);
        std::vector<db::DiveImport> group;
        std::vector<std::string> ids;
        for (int i = 0; i < diveCount; ++i) {
            model::ConvertedDive dive = kb::bench::syntheticCcrDive(
                {.number = i + 1, .samples = 720, .startEpochSeconds = 1500000000 + i * 64800LL}, random);
            ids.push_back(dive.dive.id);
            group.push_back({std::move(dive), 1, {}});
            if (group.size() == 100 || i + 1 == diveCount) {
                (void)dives->importDives(group);
                group.clear();
            }
        }
        for (int i = 0; i < diveCount; ++i) {
            model::DiveAnnotation annotation(ids[i], model::EpochMillis(std::chrono::milliseconds(1700000000000)),
                                             model::EpochMillis(std::chrono::milliseconds(1700000000000)));
            annotation.siteName = kSites[i % 5];
            annotation.buddies = {kBuddies[i % 6], kBuddies[(i + 2) % 6]};
            annotation.tags = {i % 3 == 0 ? "deep" : "reef"};
            annotation.notes = "Dive " + std::to_string(i) + " in fair conditions";
            annotations->upsert(annotation);
            if (i + 1 == diveCount)
                newest = annotation;
        }
        for (int g = 0; g < groupCount(diveCount); ++g) {
            const std::size_t at =
                static_cast<std::size_t>(g) * (ids.size() / static_cast<std::size_t>(groupCount(diveCount)));
            (void)merges->mergeDives(std::vector<std::string>{ids[at], ids[at + 1]});
        }
        for (const auto& [name, samples] : {std::pair{"short", 360}, std::pair{"long", 36000}}) {
            model::ConvertedDive dive = kb::bench::syntheticCcrDive(
                {.number = 900000 + samples, .samples = samples, .startEpochSeconds = 1400000000 + samples}, random);
            seriesIds[name] = dive.dive.id;
            (void)dives->importDive(dive, 1, {});
        }
    }
    ~StoredLog()
    {
        merges.reset();
        annotations.reset();
        dives.reset();
        sync.reset();
        app.reset();
        // A 20,000-dive log takes room on the disk the next size is stored on.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    StoredLog(const StoredLog&) = delete;
    StoredLog& operator=(const StoredLog&) = delete;

    int diveCount;
    std::filesystem::path dir;
    SignedOut session;
    std::unique_ptr<db::AppDatabase> app;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    std::unique_ptr<db::DiveDao> dives;
    std::unique_ptr<db::DiveAnnotationsDao> annotations;
    std::unique_ptr<db::DiveMergeDao> merges;
    std::map<std::string, std::string> seriesIds;
    /// The annotation of the latest dive, the list's first row.
    std::optional<model::DiveAnnotation> newest;
};

/// The stored log of the benchmark's size (its first argument), stored on
/// first use. The sizes run one after the other, so the log of the size
/// before is no longer needed: it is closed and removed first, and each
/// size is stored once a run.
StoredLog& storedLog(const benchmark::State& state)
{
    static std::unique_ptr<StoredLog> log;
    const int dives = static_cast<int>(state.range(0));
    if (!log || log->diveCount != dives) {
        log.reset();
        log = std::make_unique<StoredLog>(dives);
    }
    return *log;
}

// A notifier whose watches have had their first tick (each would start a load).
std::unique_ptr<ui::DiveListNotifier> settledNotifier(StoredLog& log)
{
    auto notifier = std::make_unique<ui::DiveListNotifier>(*log.dives, *log.annotations, *log.merges);
    QCoro::waitFor(notifier->loadDives());
    for (int i = 0; i < 20 || notifier->loading(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return notifier;
}

void BM_DiveListLoadAndModelReset(benchmark::State& state)
{
    StoredLog& log = storedLog(state);
    auto notifier = settledNotifier(log);
    ui::DiveListModel model(*notifier);
    for (auto _ : state) {
        QCoro::waitFor(notifier->loadDives());
        model.setItems(notifier->listItems());
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["dives"] = static_cast<double>(notifier->dives().size());
    state.counters["groups"] = groupCount(log.diveCount);
}

// The parts of a load, each alone: where its time goes.
void BM_DiveListReadParts(benchmark::State& state)
{
    StoredLog& log = storedLog(state);
    double divesMs = 0;
    double annotationsMs = 0;
    double linksMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<db::Dive> dives = log.dives->getAllDives();
        const auto t1 = std::chrono::steady_clock::now();
        const auto annotations = log.annotations->getAllLiveAnnotations();
        const auto t2 = std::chrono::steady_clock::now();
        const auto links = log.merges->getActiveLinks();
        const auto t3 = std::chrono::steady_clock::now();
        divesMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        annotationsMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        linksMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
        benchmark::DoNotOptimize(links.size() + annotations.size());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["dives_ms"] = divesMs / n;
    state.counters["annotations_ms"] = annotationsMs / n;
    state.counters["links_ms"] = linksMs / n;
}

// The screen for the filter and paint cases, loaded, in an offscreen window.
struct LoadedScreen {
    explicit LoadedScreen(StoredLog& log)
        : notifier(settledNotifier(log))
    {
        screen = std::make_unique<ui::DiveListScreen>(*notifier);
        screen->resize(440, 860);
        screen->show();
        for (int i = 0; i < 50 || notifier->loading(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ~LoadedScreen()
    {
        screen.reset();
        notifier->dispose();
    }
    std::unique_ptr<ui::DiveListNotifier> notifier;
    std::unique_ptr<ui::DiveListScreen> screen;
};

void BM_DiveListFilterPass(benchmark::State& state, const char* query)
{
    LoadedScreen loaded(storedLog(state));
    const QString text = QString::fromLatin1(query);
    for (auto _ : state) {
        loaded.screen->setQuery(text);
        benchmark::DoNotOptimize(loaded.screen->filteredDives().size());
        state.PauseTiming();
        loaded.screen->setQuery(QString());
        state.ResumeTiming();
    }
    loaded.screen->setQuery(text);
    state.counters["matches"] = static_cast<double>(loaded.screen->filteredDives().size());
}

void BM_SparklineMiss(benchmark::State& state, const char* which)
{
    StoredLog& log = storedLog(state);
    const std::string id = log.seriesIds.at(which);
    std::size_t values = 0;
    for (auto _ : state) {
        // A fresh cache, its first change ticks (each a load) already past.
        state.PauseTiming();
        auto notifier = settledNotifier(log);
        state.ResumeTiming();
        const ui::DepthSeries series = QCoro::waitFor(notifier->getSparklineData(id));
        values = series ? series->size() : 0;
        state.PauseTiming();
        notifier.reset();
        state.ResumeTiming();
    }
    state.counters["samples"] = static_cast<double>(values);
}

// The rows the view would paint in its viewport now. Asking for their
// rectangles runs the view's posted layout, which a model reset only
// schedules.
int rowsOnScreen(ui::DiveListView& view)
{
    const QRect visible = view.viewport()->rect();
    int rows = 0;
    for (int row = 0; row < view.model()->rowCount(); ++row) {
        const QRect rect = view.visualRect(view.model()->index(row, 0));
        if (rect.top() > visible.bottom())
            break;
        if (rect.intersects(visible))
            ++rows;
    }
    return rows;
}

void BM_DiveListPaintOneScreen(benchmark::State& state)
{
    LoadedScreen loaded(storedLog(state));
    ui::DiveListView& view = loaded.screen->view();
    QWidget* viewport = view.viewport();
    // A large log's load can end after the set-up's event rounds but before
    // the view laid its rows out: without this the paint below draws nothing.
    const int rows = rowsOnScreen(view);
    if (rows == 0) {
        state.SkipWithError("the list shows no rows to paint");
        return;
    }
    QImage image(viewport->size() * viewport->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(viewport->devicePixelRatioF());
    // The thumbnails of the rows on screen are read first, as when scrolled to.
    for (int i = 0; i < 3; ++i) {
        viewport->render(&image);
        for (int spin = 0; spin < 200 && loaded.screen->model().pendingSeries() > 0; ++spin)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (loaded.screen->model().pendingSeries() > 0) {
        state.SkipWithError("the thumbnails of the rows on screen were not read");
        return;
    }
    for (auto _ : state) {
        viewport->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = rows;
}

/// Sees the view's paints that show the dive's row with the site name.
class RowPaintWatch : public QObject {
public:
    RowPaintWatch(ui::DiveListView& view, ui::DiveListNotifier& notifier, std::string diveId)
        : m_view(view)
        , m_notifier(notifier)
        , m_diveId(std::move(diveId))
    {
        m_view.viewport()->installEventFilter(this);
    }
    ~RowPaintWatch() override { m_view.viewport()->removeEventFilter(this); }

    std::string site;
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || painted)
            return false;
        const model::DiveAnnotation* annotation = m_notifier.annotationOf(m_diveId);
        if (!annotation || annotation->siteName != site)
            return false;
        const auto& model = static_cast<const ui::DiveListModel&>(*m_view.model());
        const std::optional<int> row = model.rowOfDive(m_diveId);
        if (row && static_cast<QPaintEvent*>(event)->region().intersects(m_view.visualRect(model.index(*row))))
            painted = true;
        return false;
    }

private:
    ui::DiveListView& m_view;
    ui::DiveListNotifier& m_notifier;
    std::string m_diveId;
};

/// Runs the event loop for the span: what a change left queued runs.
void settle(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The medians of the roads and of the longest holds, and the longest hold.
void reportRoadsAndHolds(benchmark::State& state, const std::vector<double>& roads, const std::vector<double>& holds)
{
    state.counters["road_median_ms"] = medianOf(roads);
    state.counters["hold_median_ms"] = medianOf(holds);
    state.counters["hold_max_ms"] = holds.empty() ? 0 : *std::max_element(holds.begin(), holds.end());
}

// Another writer (a thread of its own, as the replication client is) renames
// the site of the list's first dive; timed from its commit until the row is
// painted with the new name, the screen's whole road: the change signal, the
// load on the worker, the filter pass, the model and the paint.
void BM_CommittedElsewhereToRowPainted(benchmark::State& state)
{
    StoredLog& log = storedLog(state);
    TimedApplication& app = qtApp();
    LoadedScreen loaded(log);
    model::DiveAnnotation annotation = *log.newest;
    RowPaintWatch watch(loaded.screen->view(), *loaded.notifier, annotation.diveId);
    settle(std::chrono::milliseconds(200));
    std::vector<double> roads;
    std::vector<double> holds;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        annotation.siteName = flip ? "South Reef" : "North Reef";
        watch.site = *annotation.siteName;
        watch.painted = false;
        std::thread writer([&] { log.annotations->upsert(annotation); });
        writer.join();
        app.longestHold = {};
        const auto start = std::chrono::steady_clock::now();
        const auto guard = start + std::chrono::seconds(10);
        while (!watch.painted && std::chrono::steady_clock::now() < guard)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const auto road = std::chrono::steady_clock::now() - start;
        if (!watch.painted) {
            state.SkipWithError("the row was not painted with the new site");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(road).count());
        roads.push_back(std::chrono::duration<double, std::milli>(road).count());
        // Whatever the change left queued (thumbnails of repainted rows)
        // counts towards the hold too; then the throttle window has passed.
        settle(std::chrono::milliseconds(100));
        holds.push_back(std::chrono::duration<double, std::milli>(app.longestHold).count());
    }
    reportRoadsAndHolds(state, roads, holds);
    state.counters["dives"] = static_cast<double>(loaded.notifier->dives().size());
}

/// Sees the first paint of the list once its rows hold the dive (or no
/// longer hold it) as wanted.
class ListPaintWatch : public QObject {
public:
    ListPaintWatch(ui::DiveListView& view, std::string diveId)
        : m_view(view)
        , m_diveId(std::move(diveId))
    {
        m_view.viewport()->installEventFilter(this);
    }
    ~ListPaintWatch() override { m_view.viewport()->removeEventFilter(this); }

    void await(bool shown)
    {
        m_shown = shown;
        painted = false;
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || painted)
            return false;
        const auto& model = static_cast<const ui::DiveListModel&>(*m_view.model());
        if (model.rowOfDive(m_diveId).has_value() == m_shown)
            painted = true;
        return false;
    }

private:
    ui::DiveListView& m_view;
    std::string m_diveId;
    bool m_shown = false;
};

// Another writer deletes the dive that is the list's current row; timed from
// its commit until the list is painted without it: the load, the filter
// pass, the model reset, the current row kept (on the dive that took its
// place) and the paint. Between rounds the writer brings the dive back and
// it is made current again, untimed. With argument 0 the list has no focus
// (the diver reads; the row is not scrolled to), with 1 it has (the row the
// keys act on is kept in sight).
void BM_DeletedElsewhereToListPainted(benchmark::State& state)
{
    StoredLog& log = storedLog(state);
    TimedApplication& app = qtApp();
    LoadedScreen loaded(log);
    ui::DiveListView& view = loaded.screen->view();
    ui::DiveListModel& model = loaded.screen->model();
    const bool focused = state.range(1) != 0;
    const std::string id = log.newest->diveId;
    ListPaintWatch watch(view, id);
    const auto waitPainted = [&] {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!watch.painted && std::chrono::steady_clock::now() < guard)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return watch.painted;
    };
    loaded.screen->window()->activateWindow();
    settle(std::chrono::milliseconds(200));
    if (focused)
        view.setFocus(Qt::TabFocusReason);
    else if (QWidget* search = loaded.screen->findChild<QWidget*>(QStringLiteral("dive-list-search")))
        search->setFocus(Qt::TabFocusReason);
    std::vector<double> roads;
    std::vector<double> holds;
    std::vector<double> restoreRoads;
    std::vector<double> restoreHolds;
    std::string keptOn;
    for (auto _ : state) {
        const std::optional<int> row = model.rowOfDive(id);
        if (!row) {
            state.SkipWithError("the dive is not in the list");
            break;
        }
        view.setCurrentIndex(model.index(*row));
        settle(std::chrono::milliseconds(50));
        watch.await(false);
        std::thread writer([&] { log.dives->softDeleteDive(id); });
        writer.join();
        app.longestHold = {};
        const auto start = std::chrono::steady_clock::now();
        const bool painted = waitPainted();
        const auto road = std::chrono::steady_clock::now() - start;
        if (!painted) {
            state.SkipWithError("the list was not painted without the dive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(road).count());
        roads.push_back(std::chrono::duration<double, std::milli>(road).count());
        settle(std::chrono::milliseconds(100));
        holds.push_back(std::chrono::duration<double, std::milli>(app.longestHold).count());
        keptOn = view.currentKey();
        watch.await(true);
        std::thread restorer([&] { log.dives->restoreDive(id); });
        restorer.join();
        app.longestHold = {};
        const auto restoreStart = std::chrono::steady_clock::now();
        if (!waitPainted()) {
            state.SkipWithError("the list was not painted with the dive back");
            break;
        }
        restoreRoads.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - restoreStart).count());
        settle(std::chrono::milliseconds(100));
        restoreHolds.push_back(std::chrono::duration<double, std::milli>(app.longestHold).count());
    }
    state.counters["restore_road_median_ms"] = medianOf(restoreRoads);
    state.counters["restore_hold_max_ms"] =
        restoreHolds.empty() ? 0 : *std::max_element(restoreHolds.begin(), restoreHolds.end());
    // 1 when the current row went to the dive that took the deleted one's
    // place (a list without the keeper forgets it on the reload).
    state.counters["kept_current"] = !keptOn.empty() && keptOn != "d:" + id ? 1 : 0;
    reportRoadsAndHolds(state, roads, holds);
    state.counters["dives"] = static_cast<double>(loaded.notifier->dives().size());
}

/// The CPU time the calling thread has used.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// Runs the event loop, asleep while nothing comes, until `done` holds
/// after a change of the list, or the guard passes.
bool awaitChange(ui::DiveListNotifier& notifier, const std::function<bool()>& done)
{
    QEventLoop loop;
    const QMetaObject::Connection heard = QObject::connect(&notifier, &ui::DiveListNotifier::changed, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    QObject::disconnect(heard);
    return done();
}

/// Runs the event loop for the span, asleep while nothing comes (settle
/// polls, which would count as the UI thread's CPU).
void idle(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// A full read of the log while the list is shown, as start-up, an import
// or a sync that took many dives brings: the UI thread's CPU time from the
// ask until the list is painted and what the load left queued has run
// (ui_cpu_median_ms), beside the road from the ask until the list holds
// the load (road_median_ms).
void BM_FullLoadWhileShown(benchmark::State& state)
{
    LoadedScreen loaded(storedLog(state));
    ui::DiveListNotifier& notifier = *loaded.notifier;
    idle(std::chrono::milliseconds(200));
    std::vector<double> cpus;
    std::vector<double> roads;
    for (auto _ : state) {
        const int before = notifier.publishCount();
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        notifier.startLoad();
        if (!awaitChange(notifier, [&] { return notifier.publishCount() > before && !notifier.loading(); })) {
            state.SkipWithError("the full read never arrived");
            break;
        }
        const auto road = std::chrono::steady_clock::now() - start;
        // The paint and whatever else the load left queued.
        idle(std::chrono::milliseconds(150));
        cpus.push_back(threadCpuMs() - cpuStart);
        state.SetIterationTime(std::chrono::duration<double>(road).count());
        roads.push_back(std::chrono::duration<double, std::milli>(road).count());
    }
    state.counters["ui_cpu_median_ms"] = medianOf(cpus);
    state.counters["road_median_ms"] = medianOf(roads);
    state.counters["dives"] = static_cast<double>(notifier.dives().size());
}

// A burst as a sync's download or a long import brings it: another writer
// commits changes to 1,000 dives (their notes) in ten transactions of 100,
// back to back, while the list is shown. Timed from the first commit until
// the list holds the last one's change; reported with the UI thread's whole
// time over the burst and the longest single hold.
void BM_BurstOfChangedDivesWhileShown(benchmark::State& state)
{
    StoredLog& log = storedLog(state);
    TimedApplication& app = qtApp();
    LoadedScreen loaded(log);
    settle(std::chrono::milliseconds(200));
    // The dives with notes to change: the two thumbnail dives have none, and
    // in a log under 1,000 dives a burst ending on one would never arrive.
    std::vector<db::Dive> dives = log.dives->getAllDives();
    std::erase_if(dives, [&](const db::Dive& dive) {
        return std::any_of(log.seriesIds.begin(), log.seriesIds.end(),
                           [&](const auto& series) { return series.second == dive.id; });
    });
    const std::size_t count = std::min<std::size_t>(smoke() ? 200 : 1000, dives.size());
    std::vector<double> roads;
    std::vector<double> totals;
    std::vector<double> holds;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const std::string notes = "Burst " + std::to_string(round);
        const std::string last = dives[count - 1].id;
        app.longestHold = {};
        app.totalHold = {};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (std::size_t from = 0; from < count; from += 100) {
                log.sync->writeTransaction([&](db::SyncWriteContext& tx) {
                    for (std::size_t i = from; i < std::min(count, from + 100); ++i)
                        tx.execute("UPDATE dive_annotations SET notes = ?, version = version + 1 WHERE dive_id = ?",
                                   {notes, dives[i].id});
                });
            }
        });
        const auto guard = start + std::chrono::seconds(30);
        const auto arrived = [&] {
            const model::DiveAnnotation* annotation = loaded.notifier->annotationOf(last);
            return annotation && annotation->notes == notes;
        };
        while (!arrived() && std::chrono::steady_clock::now() < guard)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        writer.join();
        const auto road = std::chrono::steady_clock::now() - start;
        if (!arrived()) {
            state.SkipWithError("the list never showed the burst's last change");
            break;
        }
        settle(std::chrono::milliseconds(150));
        state.SetIterationTime(std::chrono::duration<double>(road).count());
        roads.push_back(std::chrono::duration<double, std::milli>(road).count());
        totals.push_back(std::chrono::duration<double, std::milli>(app.totalHold).count());
        holds.push_back(std::chrono::duration<double, std::milli>(app.longestHold).count());
    }
    state.counters["road_median_ms"] = medianOf(roads);
    state.counters["ui_total_median_ms"] = medianOf(totals);
    state.counters["hold_max_ms"] = holds.empty() ? 0 : *std::max_element(holds.begin(), holds.end());
    state.counters["hold_median_ms"] = medianOf(holds);
    state.counters["dives"] = static_cast<double>(loaded.notifier->dives().size());
}

// Every benchmark of one size before the next size's: each log is stored
// once. The size is each one's first argument, so it shows in its name.
[[maybe_unused]] const bool registered = [] {
    using benchmark::RegisterBenchmark;
    constexpr auto ms = benchmark::kMillisecond;
    for (const int dives : logSizes()) {
        RegisterBenchmark("BM_DiveListLoadAndModelReset", BM_DiveListLoadAndModelReset)->Arg(dives)->Unit(ms);
        RegisterBenchmark("BM_DiveListReadParts", BM_DiveListReadParts)->Arg(dives)->Unit(ms);
        for (const auto& [name, query] :
             {std::pair{"mar", "mar"}, std::pair{"number", "#1"}, std::pair{"wreck", "wreck"}})
            RegisterBenchmark((std::string("BM_DiveListFilterPass/") + name).c_str(), BM_DiveListFilterPass, query)
                ->Arg(dives)
                ->Unit(ms);
        for (const auto& [name, which] : {std::pair{"samples_360", "short"}, std::pair{"samples_36000", "long"}})
            RegisterBenchmark((std::string("BM_SparklineMiss/") + name).c_str(), BM_SparklineMiss, which)
                ->Arg(dives)
                ->Unit(benchmark::kMicrosecond)
                ->Iterations(20);
        RegisterBenchmark("BM_DiveListPaintOneScreen", BM_DiveListPaintOneScreen)->Arg(dives)->Unit(ms);
        RegisterBenchmark("BM_CommittedElsewhereToRowPainted", BM_CommittedElsewhereToRowPainted)
            ->Arg(dives)
            ->UseManualTime()
            ->Unit(ms)
            ->Iterations(smoke() ? 2 : 40);
        RegisterBenchmark("BM_DeletedElsewhereToListPainted", BM_DeletedElsewhereToListPainted)
            ->Args({dives, 0})
            ->Args({dives, 1})
            ->UseManualTime()
            ->Unit(ms)
            ->Iterations(smoke() ? 2 : 30);
        RegisterBenchmark("BM_FullLoadWhileShown", BM_FullLoadWhileShown)
            ->Arg(dives)
            ->UseManualTime()
            ->Unit(ms)
            ->Iterations(smoke() ? 2 : 10);
        RegisterBenchmark("BM_BurstOfChangedDivesWhileShown", BM_BurstOfChangedDivesWhileShown)
            ->Arg(dives)
            ->UseManualTime()
            ->Unit(ms)
            ->Iterations(smoke() ? 1 : 10);
    }
    return true;
}();

} // namespace
