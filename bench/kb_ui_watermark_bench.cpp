// The watermark layer repaints whenever anything beneath it does, so its
// paint must stay cheap: the scaled image is cached per size. Compares one
// paint over a 1920 × 1080 window with the cache against rescaling the
// picture on every paint. Target: under 1 ms cached.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "ui/watermark/background_watermark.h"

namespace {

constexpr QSize kWindow(1920, 1080);
constexpr double kOpacity = 0.06;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "kb_ui_watermark_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
}

void BM_WatermarkPaintCached(benchmark::State& state)
{
    ensureApplication();
    kb::ui::WatermarkLayer layer;
    layer.setOpacity(kOpacity);
    QImage target(kWindow, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    {
        QPainter warm(&target);
        layer.paintCached(warm, kWindow); // the first paint of a size scales once
    }
    for (auto _ : state) {
        QPainter painter(&target);
        layer.paintCached(painter, kWindow);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["scaled_copies"] = layer.scaleCount();
}
BENCHMARK(BM_WatermarkPaintCached)->Unit(benchmark::kMicrosecond);

void BM_WatermarkPaintRescaling(benchmark::State& state)
{
    ensureApplication();
    kb::ui::WatermarkLayer layer;
    layer.setOpacity(kOpacity);
    QImage target(kWindow, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    for (auto _ : state) {
        QPainter painter(&target);
        layer.paintRescaling(painter, kWindow);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_WatermarkPaintRescaling)->Unit(benchmark::kMicrosecond);

} // namespace
