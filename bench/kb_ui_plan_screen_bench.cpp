// A keystroke in a segment's depth re-plans the dive and brings the whole
// Plan tab up to date (profile chart, stop ladder, totals, gas read-outs):
// it must fit in a frame and make no widget.
// Target: under 16 ms offscreen from the keystroke to the repainted screen,
// with no widget created, for one bottom segment and for long multi-level
// plans whose climbs between levels fill the stop ladder with hundreds of
// rows (10 levels of 60 min alternating 200 m and 9 m on 8/80 with three
// deco gases, open circuit; and 10 levels on a closed-circuit loop).
// Before and after the ladder kept its laid-out cells (one run, medians of
// 7, a shared 8-core machine under load): one level 10.0 -> 7.9 ms, open
// circuit 264 rows 42.3 -> 14.5 ms, closed circuit 194 rows 23.3 -> 9.3 ms.
// Before and after a wrapped label kept its lines for each width a layout
// asks about and read a text that fits as one line without the line breaker
// (unsanitized Release, one core, medians of 3 runs, CPU time): one level
// with the ICD note 8.0 -> 5.8 ms, open circuit 264 rows 9.1 -> 6.2 ms,
// closed circuit 194 rows 4.7 -> 4.0 ms.
// The stress plan is typed into again with the focus ring on the field: the
// keystroke costs the same with and without it (within 10 %), whatever the
// painting left in the vector registers.
#include <QApplication>
#include <QChildEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/dive_plan_screen.h"
#include "ui/planner/stop_ladder_table.h"
#include "ui/components/focus_ring.h"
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

/// A plan to type into: its gases, segments and bailout bottles, and the
/// two depths the keystroke puts into the first segment in turn.
struct BenchPlan {
    kb::model::DivePlanMode mode = kb::model::DivePlanMode::cc;
    std::vector<kb::model::DivePlanGas> gases;
    std::vector<kb::model::DivePlanSegment> segments;
    std::vector<kb::model::DivePlanBailoutBottle> bailout;
    QString depthA;
    QString depthB;
};

/// One bottom segment (its second is a 0-minute gas switch).
BenchPlan oneLevelPlan()
{
    return {kb::model::DivePlanMode::cc,
            {{21, 35, true}, {50, 0, false}, {100, 0, false}},
            {{45, 30, 0, std::nullopt}, {21, 0, 1, std::nullopt}},
            {{1, 11.1, 200}, {2, 5.7, 200}},
            QStringLiteral("46"),
            QStringLiteral("45")};
}

/// Ten levels of 60 min alternating deep and shallow on the first gas; each
/// climb is a decompression ascent, so its stops join the ladder.
BenchPlan multiLevelPlan(kb::model::DivePlanMode mode, kb::model::DivePlanGas bottom, double deep, double shallow)
{
    BenchPlan plan{mode, {bottom, {21, 35, false}, {50, 0, false}, {100, 0, false}}, {}, {}, {}, {}};
    for (int level = 0; level < 10; ++level)
        plan.segments.push_back({level % 2 == 0 ? deep : shallow, 60, 0, std::nullopt});
    if (mode == kb::model::DivePlanMode::cc)
        plan.bailout = {{1, 11.1, 200}, {2, 5.7, 200}};
    plan.depthA = QString::number(deep - 1);
    plan.depthB = QString::number(deep);
    return plan;
}

void keystrokeToUpdatedScreen(benchmark::State& state, const BenchPlan& plan, bool ringed = false)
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
    holder.setMode(plan.mode);
    for (const kb::model::DivePlanGas& gas : plan.gases)
        holder.addGas(gas);
    for (const kb::model::DivePlanSegment& segment : plan.segments)
        holder.addSegment(segment);
    for (const kb::model::DivePlanBailoutBottle& bottle : plan.bailout)
        holder.addBailoutBottle(bottle);

    QWidget window;
    kb::ui::AppTheme::apply(window, kb::ui::AppTheme::dataFor(kb::AppThemes::byId("wreck")));
    auto* screen = new kb::ui::DivePlanScreen(holder, settings, &window);
    window.resize(720, 1000);
    screen->resize(720, 1000);
    window.show();
    QApplication::processEvents();
    auto* depth = screen->findChild<QLineEdit*>(QStringLiteral("seg-0-depth"));
    // The ring follows a field the keyboard reached, as Tab does.
    std::optional<kb::ui::FocusRing> ring;
    if (ringed)
        ring.emplace();
    depth->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
    QApplication::processEvents();
    // A planner field marks its focus with its own frame: the ring follows
    // it without drawing round it.
    if (ringed && ring->ringed() != depth && kb::ui::wearsFocusRing(*depth))
        state.SkipWithError("the ring is not on the field");

    WidgetBirths births;
    bool first = false;
    for (auto _ : state) {
        first = !first;
        depth->selectAll();
        depth->insert(first ? plan.depthA : plan.depthB);
        QApplication::processEvents();
    }
    if (!holder.result())
        state.SkipWithError("no result");
    if (births.count > 0)
        state.SkipWithError("a keystroke created widgets");
    state.counters["widgetsCreated"] = births.count;
    std::size_t ladderRows = 0;
    for (const auto* ladder : screen->findChildren<kb::ui::StopLadderTable*>(QStringLiteral("stop-ladder")))
        ladderRows = std::max(ladderRows, ladder->lines().size());
    state.counters["ladderRows"] = static_cast<double>(ladderRows);
    holder.dispose();
}

void BM_SegmentDepthKeystrokeToUpdatedScreen(benchmark::State& state)
{
    keystrokeToUpdatedScreen(state, oneLevelPlan());
}
BENCHMARK(BM_SegmentDepthKeystrokeToUpdatedScreen)->Unit(benchmark::kMillisecond);

void BM_MultiLevelKeystrokeToUpdatedScreen(benchmark::State& state, kb::model::DivePlanMode mode)
{
    if (mode == kb::model::DivePlanMode::oc)
        keystrokeToUpdatedScreen(state, multiLevelPlan(mode, {8, 80, false}, 200, 9));
    else
        keystrokeToUpdatedScreen(state, multiLevelPlan(mode, {10, 70, true}, 150, 9));
}
BENCHMARK_CAPTURE(BM_MultiLevelKeystrokeToUpdatedScreen, oc_200m_9m, kb::model::DivePlanMode::oc)
    ->Unit(benchmark::kMillisecond);
void BM_StressKeystrokeWithTheRing(benchmark::State& state, bool ringed)
{
    keystrokeToUpdatedScreen(state, multiLevelPlan(kb::model::DivePlanMode::oc, {8, 80, false}, 200, 9), ringed);
}
BENCHMARK_CAPTURE(BM_StressKeystrokeWithTheRing, without, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StressKeystrokeWithTheRing, ringed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MultiLevelKeystrokeToUpdatedScreen, cc_150m_9m, kb::model::DivePlanMode::cc)
    ->Unit(benchmark::kMillisecond);

} // namespace
