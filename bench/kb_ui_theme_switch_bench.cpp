// What a theme chosen while the application runs costs the diver: the whole
// composed window at 1200 x 800, its six tabs built and the simulated
// computer's eight dives in the list, from the setting's change to the first
// frame drawn in the new theme (every follower applied, every queued event
// handled). The themes alternate, so each round is a real change. The
// reported time is the mean; "worst_ms" is the slowest round.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/settings/settings_notifier.h"
#include "qt_bench_app.h"
#include "support/qt/composed_app_env.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "ui/app/app_composition.h"
#include "ui/app/app_stores.h"
#include "ui/app/selkar_app.h"
#include "ui/shell/app_shell.h"

namespace {

using namespace kb;

/// Until a round of the event loop finds nothing to do.
void drain()
{
    QAbstractEventDispatcher* dispatcher = QCoreApplication::instance()->eventDispatcher();
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return;
    }
}

/// The window as the diver gets it, with every tab shown once.
struct ComposedWindow {
    ComposedWindow()
    {
        (void)benchApplication<QApplication>();
        test::useComposedAppEnvironment(home.path(), local.path());
        ui::prepareApplication();
        ui::StartupOptions startup;
        startup.keyStore = std::make_shared<test::MemoryKeyStore>();
        app = std::make_unique<ui::KeelbrightApplication>(std::move(startup), test::composedAppOptions(),
                                                          [](const ui::StartupFailure&) {});
        test::runTask(app->start());
        if (!app->composition())
            return;
        ui::AppComposition& composition = *app->composition();
        (void)test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow);
        composition.window()->resize(1200, 800);
        composition.window()->show();
        ui::AppShell* shell = composition.shell();
        for (int tab = ui::AppShell::TabCount - 1; tab >= 0; --tab) {
            shell->setTabIndex(tab);
            drain();
        }
    }
    ~ComposedWindow()
    {
        if (app)
            app->shutdown();
        drain();
    }

    test::TempDir home;
    test::TempDir local;
    std::unique_ptr<ui::KeelbrightApplication> app;
};

void BM_ThemeSwitchInComposedWindow(benchmark::State& state)
{
    ComposedWindow window;
    if (!window.app || !window.app->composition()) {
        state.SkipWithError("the window did not start");
        return;
    }
    SettingsNotifier& settings = *window.app->objects()->settings;
    const QString themes[] = {QStringLiteral("miasma"), QStringLiteral("wreck")};
    int next = 0;
    const auto choose = [&] {
        QElapsedTimer took;
        took.start();
        (void)settings.setThemeId(themes[next]);
        drain();
        next = 1 - next;
        const double seconds = static_cast<double>(took.nsecsElapsed()) / 1e9;
        // The cross-fade runs out between rounds, unmeasured, as it does
        // between two choices of the diver.
        QElapsedTimer fade;
        fade.start();
        while (fade.elapsed() < ui::SelkarApp::kThemeFadeMs + 50) {
            drain();
            QThread::msleep(5);
        }
        return seconds;
    };
    // Once each way first: the second theme's data and glyphs are made once
    // per process, not per change.
    choose();
    choose();
    double worst = 0;
    for (auto _ : state) {
        const double seconds = choose();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds * 1000);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ThemeSwitchInComposedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(std::getenv("KB_BENCH_SMOKE") ? 1 : 12);

} // namespace
