// The charts around the profile must keep up with long dives and long cell
// histories. Targets: the tissue heatmap's raster at 1200 × 270 under 5 ms,
// and an unchanged repaint only a blit; the cell ppO2 chart of a 20,000-sample
// dive under 20 ms; the millivolt history of 500 dives under 5 ms; the
// planned profile of 200 legs under 2 ms. Real replay results of the
// synthetic CCR dive, offscreen Qt.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "analysis/deco/deco_replay_engine.h"
#include "platform/theme/app_themes.h"
#include "support/synthetic_ccr_dive.h"
#include "ui/charts/cell_data_chart.h"
#include "ui/charts/cell_mv_chart.h"
#include "ui/charts/dive_profile_chart.h"
#include "ui/charts/tissue_saturation_heatmap.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace kb;
using namespace kb::ui;

// Safe to repeat: once an application exists, later calls do nothing. Benchmarks call it directly
// or through the fixture before they touch images, fonts or widgets.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "kb_ui_charts_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        // A platform already chosen in the environment is kept; offscreen is only the default, and
        // has to be set before the application is constructed.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never destroyed: with the bundled fonts registered, a static
        // application's destructor runs after Qt's font cache is gone.
        auto* app = new QApplication(argc, argv);
        (void)registerBundledFonts();
        AppTheme::apply(*app, AppTheme::dataFor(AppThemes::byId("wreck")));
    }
}

std::size_t sampleCount() { return std::getenv("KB_BENCH_SMOKE") != nullptr ? 2000 : 20000; }

// The replay is computed from these same samples, so the two must be replaced together. Both are
// shared and const, which lets painters and views hold them without copying.
struct Fixture {
    std::shared_ptr<const model::SampleSet> samples;
    std::shared_ptr<const analysis::DecoReplayResult> replay;

    Fixture()
    {
        ensureApplication();
        const test::SyntheticCcrDive dive = test::syntheticCcrDive(sampleCount());
        samples = std::make_shared<const model::SampleSet>(dive.samples);
        analysis::DecoReplayEngine engine;
        replay = engine.replay(analysis::DecoAlgorithm::zhl16c, "bench", dive.gasMixes, 85, 30, 1.013, *samples, 2);
    }
};

// Built on first use, which each benchmark does ahead of its loop, so the replay is never part of
// a measured time.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_HeatmapRaster(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Called without a view, so no raster kept by one can stand in for the work; each
        // iteration makes a new image.
        QImage image = TissueSaturationHeatmap::rasterise(f.replay.get(), QSize(1200, 270));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_HeatmapRaster)->Unit(benchmark::kMillisecond);

/// The whole view painted again with the same replay at the same size: the
/// kept raster is blitted under the labels, axis and legend.
void BM_HeatmapUnchangedRepaint(benchmark::State& state)
{
    Fixture& f = fixture();
    TissueSaturationHeatmap view;
    view.resize(1256, TissueSaturationHeatmap::kHeight);
    // The duration passed is one second per sample: 20,000 samples give 20,000 s, about 5 h 33
    // min.
    view.setReplay(f.replay, std::chrono::seconds(static_cast<long>(f.samples->sampleCount)));
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    // This untimed render makes the raster, leaving only repaints for the loop.
    view.render(&frame);
    for (auto _ : state) {
        view.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    // Should stay the same however many iterations run; a count that grows with them means
    // repaints are rastering again.
    state.counters["rasters"] = view.rasterCount();
}
BENCHMARK(BM_HeatmapUnchangedRepaint)->Unit(benchmark::kMillisecond);

void BM_CellDataChart(benchmark::State& state)
{
    Fixture& f = fixture();
    const ThemePalette p = AppThemes::wreckPalette();
    // The painter is built once, so its construction is not timed. The colours go by position:
    // three cells, ppO2, setpoint, grid.
    const CellDataPainter painter(f.samples,
                                  {toQColor(p.cell1), toQColor(p.cell2), toQColor(p.cell3), toQColor(p.tracePpo2),
                                   toQColor(p.traceSetpoint), toQColor(p.chartGrid)},
                                  true, true, true);
    QImage image(QSize(1200, CellDataChart::kHeight), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The image is reused, so it is cleared to start each paint from the same pixels; the
        // clearing is timed.
        image.fill(Qt::transparent);
        QPainter qp(&image);
        painter.paint(qp, QSizeF(image.size()));
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["samples"] = static_cast<double>(f.samples->sampleCount);
}
// Measured by wall clock, because the default CPU time covers the main thread only and would miss
// work done on others.
BENCHMARK(BM_CellDataChart)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CellMvChart(benchmark::State& state)
{
    ensureApplication();
    std::vector<CellMvChartPoint> points;
    const QDateTime start(QDate(2022, 1, 1), QTime(9, 0), Qt::UTC);
    // One point a day, falling 0.01 a day under a seven-day sawtooth of up to 2.4. Point 0 is 48,
    // point 6 is the highest at 50.34 and point 499 is 43.81.
    for (int i = 0; i < 500; ++i)
        points.push_back({start.addDays(i), QString::number(i), 48 - i * 0.01 + (i % 7) * 0.4});
    const CellMvChartPainter painter(points, AppThemes::wreckPalette(), 250, 50.5, 46);
    QImage image(QSize(900, CellMvChart::kChartHeight), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter qp(&image);
        painter.paint(qp, QSizeF(image.size()));
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_CellMvChart)->Unit(benchmark::kMillisecond);

void BM_PlannedProfile(benchmark::State& state)
{
    ensureApplication();
    const std::vector<model::DiveGasMixPtr> gases = {model::makeGasMix(18, 45), model::makeGasMix(35, 25),
                                                     model::makeGasMix(50, 0), model::makeGasMix(100, 0)};
    std::vector<analysis::AscentStop> legs;
    double depth = 0;
    for (int i = 0; i < 200; ++i) {
        analysis::AscentStop leg;
        // Takes the previous leg's end before depth is overwritten, so the profile has no jumps.
        leg.fromDepthM = depth;
        // Leg 0 descends to 90 m and legs 1 and 2 stay there; then each leg rises 0.45 m, to 89.55
        // m at leg 3 and 1.35 m at leg 199. The clamp at 0 would only matter with more legs.
        depth = i < 2 ? 90 : std::max(0.0, 90 - (i - 2) * 0.45);
        leg.toDepthM = depth;
        // Cycles through 30, 50, 70, 90 and 110 s.
        leg.duration = std::chrono::seconds(30 + i % 5 * 20);
        // The first two legs use gas 0. After that the index stays within 1 to 3: gas 1 up to leg
        // 59, gas 2 from 60, gas 3 from 120, and gas 1 again from 180.
        leg.gas = gases[static_cast<std::size_t>(i < 2 ? 0 : 1 + (i / 60) % 3)];
        legs.push_back(leg);
    }
    const DiveProfilePainter painter(legs, AppThemes::wreckPalette());
    QImage image(QSize(900, DiveProfileChart::kHeight), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter qp(&image);
        painter.paint(qp, QSizeF(image.size()));
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PlannedProfile)->Unit(benchmark::kMillisecond);

} // namespace
