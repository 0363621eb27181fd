// What one keystroke on the Blend tab costs before the band shows the new
// plan: the setter, a real-gas fill plan that has to search for a drain,
// the rebuilt band and the posted layout and paint work, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "ui/gas/blend_notifier.h"
#include "ui/gas/blend_screen.h"

namespace {

using namespace kb;

void ensureApp()
{
    static int argc = 1;
    static char name[] = "kb_ui_blend_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: icon caches are statics too.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

void BM_BlendKeystrokeToBand(benchmark::State& state)
{
    ensureApp();
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    SettingsNotifier settings(store);
    (void)settings.load();
    ui::BlendNotifier blend(settings, store);
    blend.setUseRealGas(true);
    // Nitrox left in the cylinder: too much oxygen for the trimix wanted, so
    // every plan starts with a drain search.
    blend.setCurrentMix(32, 0);
    ui::BlendScreen screen(blend);
    screen.resize(520, 900);
    screen.show();
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        blend.setCurrentPressure(120 + (i++ % 50));
        // The preference write goes out after the band is up; it is the
        // disk's time, not the keystroke's, and left out here.
        state.PauseTiming();
        blend.flushPendingWrites();
        state.ResumeTiming();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        benchmark::DoNotOptimize(blend.result().steps.size());
    }
    if (!blend.result().drainToBar)
        state.SkipWithError("the plan has no drain");
}
BENCHMARK(BM_BlendKeystrokeToBand)->Unit(benchmark::kMillisecond);

/// The same keystroke up to the rebuilt band, before the event loop lays it
/// out, paints it and writes the preferences.
void BM_BlendKeystrokeRebuildOnly(benchmark::State& state)
{
    ensureApp();
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    SettingsNotifier settings(store);
    (void)settings.load();
    ui::BlendNotifier blend(settings, store);
    blend.setCurrentMix(32, 0);
    ui::BlendScreen screen(blend);
    screen.resize(520, 900);
    screen.show();
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        blend.setCurrentPressure(120 + (i++ % 50));
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        blend.flushPendingWrites();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BlendKeystrokeRebuildOnly)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

/// The holder alone: the setter and the plan, without the screen.
void BM_BlendKeystrokePlanOnly(benchmark::State& state)
{
    ensureApp();
    QTemporaryDir dir;
    kb::PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    kb::SettingsNotifier settings(store);
    (void)settings.load();
    kb::ui::BlendNotifier blend(settings, store);
    blend.setCurrentMix(32, 0);
    int i = 0;
    for (auto _ : state) {
        blend.setCurrentPressure(120 + (i++ % 50));
        benchmark::DoNotOptimize(blend.result().steps.size());
    }
}
BENCHMARK(BM_BlendKeystrokePlanOnly)->Unit(benchmark::kMillisecond);

} // namespace
