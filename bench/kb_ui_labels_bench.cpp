// A label is rendered once per print job, on the UI thread, just before the
// printer is connected: it must not be felt. Targets: renderCylinderLabel
// under 30 ms for a bailout, a diluent and a long-name label (the name and
// headline fit loops measure the most there); bitmapFromRgba under 0.3 ms.
// The copy benchmark reports the bytes and writes one copy costs at the
// default and a typical negotiated MTU.
#include <QGuiApplication>

#include "qt_bench_app.h"

#include <benchmark/benchmark.h>

#include "label_printer/phomemo_protocol.h"
#include "labels/cylinder_label.h"
#include "ui/labels/cylinder_label_renderer.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace std::chrono;
using kb::labels::CylinderLabel;

void ensureApplication()
{
    static const bool ready = [] {
        (void)benchApplication<QGuiApplication>();
        (void)kb::ui::registerBundledFonts();
        return true;
    }();
    (void)ready;
}

kb::model::GasAnalysis analysis(double o2, double he, int wantedO2, int wantedHe, kb::model::GasRole role)
{
    kb::model::GasAnalysis a;
    a.id = "bench";
    a.o2Percent = o2;
    a.hePercent = he;
    a.targetO2Percent = wantedO2;
    a.targetHePercent = wantedHe;
    a.gasRole = role;
    a.analysedBy = "JD";
    a.analysedAt = kb::model::EpochMillis(sys_days(year(2026) / 12 / 3) + hours(12));
    return a;
}

CylinderLabel labelFor(int which)
{
    switch (which) {
    case 0:
        return CylinderLabel::fromAnalysis(analysis(32.1, 0, 32, 0, kb::model::GasRole::bailout), true);
    case 1:
        return CylinderLabel::fromAnalysis(analysis(18, 45, 18, 45, kb::model::GasRole::diluent), false);
    default: {
        CylinderLabel label = CylinderLabel::fromAnalysis(analysis(21, 35, 21, 35, kb::model::GasRole::bailout), true);
        label.mixName = "Trimix 21/35 for the long cave push to the sump";
        return label;
    }
    }
}

void BM_RenderCylinderLabel(benchmark::State& state)
{
    ensureApplication();
    const CylinderLabel label = labelFor(static_cast<int>(state.range(0)));
    (void)kb::ui::renderCylinderLabel(label); // font caches warm
    for (auto _ : state)
        benchmark::DoNotOptimize(kb::ui::renderCylinderLabel(label));
    state.SetLabel(label.mixName);
}
BENCHMARK(BM_RenderCylinderLabel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_BitmapFromRgba(benchmark::State& state)
{
    std::vector<std::uint8_t> rgba(384 * 240 * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4 * 7)
        rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(kb::labels::bitmapFromRgba(rgba));
}
BENCHMARK(BM_BitmapFromRgba)->Unit(benchmark::kMicrosecond);

void BM_CopyStream(benchmark::State& state)
{
    const int mtu = static_cast<int>(state.range(0));
    const kb::labels::LabelBitmap bitmap = kb::labels::LabelBitmap::blank();
    std::size_t writes = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray copy = kb::label_printer::phomemo::copy(bitmap);
        const auto pieces = kb::label_printer::phomemo::chunks(copy, mtu);
        writes = pieces.size();
        bytes = copy.size();
        benchmark::DoNotOptimize(pieces.data());
    }
    state.counters["bytes_per_copy"] = static_cast<double>(bytes);
    state.counters["writes_per_copy"] = static_cast<double>(writes);
}
BENCHMARK(BM_CopyStream)->Arg(23)->Arg(185)->Unit(benchmark::kMicrosecond);

} // namespace
