// The dive profile chart must stay smooth on long dives: a 20,000-sample CCR
// dive (5.5 h at 1 s) with every trace. Targets: the static layer at 1200 ×
// 250 and 2560 × 600 under 50 ms; a crosshair frame (blit, cursor line and the
// full or compact read-out) under 4 ms; one wheel zoom step on the full-screen
// page, new layer included, under 50 ms. Real replay results, the visible
// traces from the real settings store on a temporary file, offscreen Qt.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "analysis/deco/deco_replay_engine.h"
#include "analysis/series/breathing_gas_series.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "platform/theme/app_themes.h"
#include "support/synthetic_ccr_dive.h"
#include "support/temp_dir.h"
#include "ui/charts/crosshair_overlay.h"
#include "ui/charts/fullscreen_chart_screen.h"
#include "ui/charts/profile_chart_painter.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace kb;
using namespace kb::ui;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "kb_ui_profile_chart_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never destroyed: with the bundled fonts registered, a static
        // application's destructor runs after Qt's font cache is gone.
        auto* app = new QApplication(argc, argv);
        (void)registerBundledFonts();
        AppTheme::apply(*app, AppTheme::dataFor(AppThemes::byId("wreck")));
    }
}

std::size_t sampleCount()
{
    // The smoke run only proves the benchmark runs.
    return std::getenv("KB_BENCH_SMOKE") != nullptr ? 2000 : 20000;
}

/// The dive, its replay and the visible traces of a settings store on a
/// temporary file with every trace switched on.
struct Fixture {
    test::TempDir dir;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<SettingsNotifier> settings;
    ProfileDive dive;

    Fixture()
    {
        ensureApplication();
        store = std::make_unique<PreferencesStore>(QString::fromStdString(dir.file("preferences.json").string()));
        settings = std::make_unique<SettingsNotifier>(*store);
        (void)settings->load();
        for (model::TraceType t : model::kAllTraceTypes)
            if (!settings->isTraceVisible(t))
                (void)settings->toggleTrace(t);
        const test::SyntheticCcrDive synthetic = test::syntheticCcrDive(sampleCount());
        dive.samples = std::make_shared<const model::SampleSet>(synthetic.samples);
        dive.tanks = synthetic.tanks;
        dive.gasMixes = synthetic.gasMixes;
        dive.useLoopPpo2 = true;
        analysis::DecoReplayEngine engine;
        dive.replay =
            engine.replay(analysis::DecoAlgorithm::zhl16c, "bench", dive.gasMixes, 85, 30, 1.013, *dive.samples, 2);
    }

    [[nodiscard]] TraceSet traces() const { return TraceSet(settings->visibleTraces()); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ProfileStaticLayer(benchmark::State& state)
{
    Fixture& f = fixture();
    const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const model::SampleSet& s = *f.dive.samples;
    ProfilePaintInputs in;
    in.samples = f.dive.samples;
    in.visibleTraces = f.traces();
    in.useSpeedColoredGraph = true;
    in.gasMixes = f.dive.gasMixes;
    in.densitySeries = std::make_shared<const std::vector<float>>(
        analysis::computeDensitySeries(s.depth, s.gasMixIdx, f.dive.gasMixes, &s.ppo2));
    in.endSeries = std::make_shared<const std::vector<float>>(
        analysis::computeEndSeries(true, s.depth, s.gasMixIdx, f.dive.gasMixes, &s.ppo2));
    in.replay = f.dive.replay;
    in.palette = AppThemes::wreckPalette();
    const ProfileChartPainter painter(in);
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    ProfileChartPainter::LayerScratch scratch;
    for (auto _ : state) {
        layer.fill(Qt::transparent);
        // As the chart builds it: long dives share the traces out over workers.
        painter.renderStaticLayer(layer, QSizeF(size), scratch);
        benchmark::DoNotOptimize(layer.constBits());
    }
    state.counters["samples"] = static_cast<double>(s.sampleCount);
}
BENCHMARK(BM_ProfileStaticLayer)->Args({1200, 250})->Args({2560, 600})->UseRealTime()->Unit(benchmark::kMillisecond);

/// A crosshair move: the view gets a new index and paints a frame from its
/// cached layer with the cursor and the read-out (full list at 1200 px, the
/// compact chips at 500 px).
void BM_CrosshairFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    const QSize size(static_cast<int>(state.range(0)), 250);
    ProfileChartView view;
    view.setDive(f.dive);
    view.setVisibleTraces(f.traces());
    view.setUseSpeedColoredGraph(true);
    view.resize(size);
    view.show();
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    view.setCursorIndex(0);
    view.render(&frame); // the first frame paints the layer
    const auto n = f.dive.samples->sampleCount;
    std::int64_t index = 0;
    for (auto _ : state) {
        index = (index + 997) % n;
        view.setCursorIndex(index);
        view.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["layers"] = view.chart()->staticLayerPaints();
}
BENCHMARK(BM_CrosshairFrame)->Arg(1200)->Arg(500)->Unit(benchmark::kMillisecond);

/// One wheel notch on the full-screen page and the frame that follows, with
/// its new static layer; in and out in turn so the window keeps changing.
void BM_WheelZoomStep(benchmark::State& state)
{
    Fixture& f = fixture();
    FullscreenChartInputs in;
    in.dive = f.dive;
    in.visibleTraces = f.traces();
    in.useSpeedColoredGraph = true;
    in.title = QStringLiteral("Dive #1 profile");
    FullscreenChartScreen screen(std::move(in));
    screen.resize(1200, 700);
    screen.show();
    QWidget* overlay = screen.chartView()->overlay();
    QImage frame(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    overlay->render(&frame);
    int step = 0;
    for (auto _ : state) {
        const int notch = (step++ / 5) % 2 == 0 ? 120 : -120;
        QWheelEvent wheel(QPointF(600, 300), overlay->mapToGlobal(QPointF(600, 300)), {}, QPoint(0, notch),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(overlay, &wheel);
        overlay->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["layers"] = screen.chartView()->chart()->staticLayerPaints();
}
BENCHMARK(BM_WheelZoomStep)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
