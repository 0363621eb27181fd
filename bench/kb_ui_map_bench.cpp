// One frame of the sites map at full-HD with 2,000 pins: every pin is
// projected and drawn on each repaint (a pan repaints on every mouse move).
// Target: under 8 ms, over tiles already in the cache (the state of a map
// being panned): each visible tile is one image draw under the pins.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

#include "qt_bench_app.h"
#include "ui/maps/tile_map_view.h"
#include "ui/maps/tile_urls.h"

namespace {

void BM_MapFrameWith2000Pins(benchmark::State& state)
{
    (void)benchApplication<QApplication>();
    kb::ui::TileMapView view;
    view.resize(1920, 1080);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lat(-60, 60);
    std::uniform_real_distribution<double> lon(-170, 170);
    std::vector<kb::ui::MapMarker> markers;
    for (int i = 0; i < 2000; ++i)
        markers.push_back({{lat(random), lon(random)}, i == 0 ? 44.0 : 28.0, QColor(0xFF8B3A3A), 36});
    view.setMarkers(std::move(markers));
    // Every tile of zoom 2 cached; the view is never shown, so nothing is asked.
    const QString urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    QImage tile(256, 256, QImage::Format_ARGB32_Premultiplied);
    tile.fill(QColor(0xFFB5D3E7));
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            kb::ui::TileMapView::insertCachedTile(kb::ui::tileUrl(urlTemplate, {2, x, y}), tile);
    view.setUrlTemplate(urlTemplate);
    view.moveCamera({0, 0}, 2);
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_MapFrameWith2000Pins)->Unit(benchmark::kMillisecond);

} // namespace
