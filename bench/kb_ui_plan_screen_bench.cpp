// A keystroke in a segment's depth re-plans the dive and brings the whole
// Plan tab up to date (profile chart, stop ladder, totals, gas read-outs):
// it must fit in a frame and make no widget.
// Target: under 16 ms offscreen from the keystroke to the repainted screen,
// with no widget created.
#include <QApplication>
#include <QChildEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <filesystem>

#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/dive_plan_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"
#include "platform/theme/app_themes.h"

namespace {

/// Counts widgets added anywhere while it lives.
class WidgetBirths : public QObject {
public:
    WidgetBirths() { qApp->installEventFilter(this); }
    ~WidgetBirths() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return false;
    }
};

void BM_SegmentDepthKeystrokeToUpdatedScreen(benchmark::State& state)
{
    benchApplication<QApplication>();
    (void)kb::ui::registerBundledFonts();
    const std::filesystem::path dir = kb::bench::freshFolder("plan_screen");
    auto sync = kb::db::openPowerSyncDatabase(dir / "powersync.db");
    kb::bench::SignedOutBenchSession session;
    kb::db::DivePlansDao dao(*sync, session);
    kb::PreferencesStore prefs(QString::fromStdString((dir / "preferences.json").string()));
    kb::SettingsNotifier settings(prefs);
    (void)settings.load();
    kb::DivePlanNotifier holder(dao, settings);
    holder.addGas({21, 35, true});
    holder.addGas({50, 0, false});
    holder.addGas({100, 0, false});
    holder.addSegment({45, 30, 0, std::nullopt});
    holder.addSegment({21, 0, 1, std::nullopt});
    holder.addBailoutBottle({1, 11.1, 200});
    holder.addBailoutBottle({2, 5.7, 200});

    QWidget window;
    kb::ui::AppTheme::apply(window, kb::ui::AppTheme::dataFor(kb::AppThemes::byId("wreck")));
    auto* screen = new kb::ui::DivePlanScreen(holder, settings, &window);
    window.resize(720, 1000);
    screen->resize(720, 1000);
    window.show();
    QApplication::processEvents();
    auto* depth = screen->findChild<QLineEdit*>(QStringLiteral("seg-0-depth"));
    depth->setFocus();
    QApplication::processEvents();

    WidgetBirths births;
    bool deeper = false;
    for (auto _ : state) {
        deeper = !deeper;
        depth->selectAll();
        depth->insert(deeper ? QStringLiteral("46") : QStringLiteral("45"));
        QApplication::processEvents();
    }
    if (!holder.result())
        state.SkipWithError("no result");
    if (births.count > 0)
        state.SkipWithError("a keystroke created widgets");
    state.counters["widgetsCreated"] = births.count;
    holder.dispose();
}
BENCHMARK(BM_SegmentDepthKeystrokeToUpdatedScreen)->Unit(benchmark::kMillisecond);

} // namespace
