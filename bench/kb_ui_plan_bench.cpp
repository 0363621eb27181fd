// The planner re-plans on every keystroke that yields a number, so one edit
// (re-plan, comparison JSON, notification) must stay well inside a frame, and
// the stop ladder must paint a long bailout ladder cheaply.
// Targets: one edit of a closed-circuit plan with three gases at 45 m for
// 30 min with bailout bottles under 5 ms; a 1,000 m / 5,000 min plan under
// 50 ms; a 200-leg ladder painted under 5 ms.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <filesystem>

#include "analysis/planner/plan_run_inputs.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "storage_bench_support.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/stop_ladder_table.h"

namespace {

using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "kb_ui_plan_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
}

void BM_PlanEditClosedCircuit(benchmark::State& state)
{
    ensureApplication();
    const std::filesystem::path dir = kb::bench::freshFolder("plan_edit");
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
    holder.addBailoutBottle({1, 11.1, 200});
    holder.addBailoutBottle({2, 5.7, 200});
    int listened = 0;
    QObject::connect(&holder, &kb::DivePlanNotifier::changed, [&] { ++listened; });
    int minutes = 30;
    for (auto _ : state) {
        minutes = minutes == 30 ? 31 : 30;
        holder.replaceSegment(0, {45, minutes, 0, std::nullopt});
        benchmark::DoNotOptimize(holder.isDirty());
    }
    if (!holder.result())
        state.SkipWithError("no result");
    state.counters["notifications"] = listened;
    holder.dispose();
}
BENCHMARK(BM_PlanEditClosedCircuit)->Unit(benchmark::kMillisecond);

void BM_RunPlanThousandMetresFiveThousandMinutes(benchmark::State& state)
{
    const kb::analysis::PlanRunInputs in =
        kb::analysis::planRunInputsFor(DivePlanMode::cc, {{2, 95, true}, {21, 35, false}, {50, 0, false}},
                                       {{1000, 5000, 0, std::nullopt}}, {{1, 11.1, 200}}, nullptr, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(kb::analysis::runPlan(in));
}
BENCHMARK(BM_RunPlanThousandMetresFiveThousandMinutes)->Unit(benchmark::kMillisecond);

void BM_PaintLadderOf200Legs(benchmark::State& state)
{
    ensureApplication();
    std::vector<kb::analysis::AscentStop> legs;
    const auto bottom = kb::model::makeGasMix(10, 70);
    const auto deco = kb::model::makeGasMix(50, 0);
    double depth = 300;
    for (int i = 0; i < 100; ++i) {
        const auto& gas = depth > 21 ? bottom : deco;
        legs.push_back({depth, depth - 3, std::chrono::seconds(20), gas, 10, std::nullopt});
        depth -= 3;
        legs.push_back({depth, depth, std::chrono::seconds(60 + i), gas, 20, std::nullopt});
    }
    kb::ui::StopLadderTable table(legs, std::chrono::seconds(0), kb::ui::kLadderSevereColour,
                                  kb::ui::kLadderMarginalColour, kb::ui::kLadderSwitchColour);
    table.resize(600, table.sizeHint().height());
    QImage target(table.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::black);
        table.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["rows"] = static_cast<double>(table.lines().size());
}
BENCHMARK(BM_PaintLadderOf200Legs)->Unit(benchmark::kMillisecond);

/// 200 legs of a deep ascent whose stop times and litres start from `shift`:
/// a keystroke re-plans the ladder with other times on most rows.
std::vector<kb::analysis::AscentStop> shiftedLadderLegs(int shift)
{
    std::vector<kb::analysis::AscentStop> legs;
    const auto bottom = kb::model::makeGasMix(10, 70);
    const auto travel = kb::model::makeGasMix(21, 35);
    const auto deco = kb::model::makeGasMix(50, 0);
    double depth = 300;
    for (int i = 0; i < 100; ++i) {
        const auto& gas = depth > 57 ? bottom : depth > 21 ? travel : deco;
        legs.push_back({depth, depth - 3, std::chrono::seconds(20), gas, 10.0 + shift, std::nullopt});
        depth -= 3;
        legs.push_back({depth, depth, std::chrono::seconds(60 + i + shift * 60), gas, 20.0 + i + shift, std::nullopt});
    }
    return legs;
}

/// New legs for a ladder at 900 px, then its paint: what a keystroke costs
/// the ladder. The two leg lists alternate, so most cells change text.
/// Column widths are kept with the cells, instead of walking every cell at
/// each paint. The check build (sanitized core, -O1) on a quiet 8-core
/// machine, median of 20: 3.3 ms kept, 3.1 ms walked at each paint, 3.2 ms
/// before columns took the room their widest text needs; the three lie
/// within the run-to-run spread.
void BM_NewLegsOfLadderOf200Legs(benchmark::State& state)
{
    ensureApplication();
    const std::vector<kb::analysis::AscentStop> a = shiftedLadderLegs(0);
    const std::vector<kb::analysis::AscentStop> b = shiftedLadderLegs(1);
    kb::ui::StopLadderTable table(a, std::chrono::seconds(0), kb::ui::kLadderSevereColour,
                                  kb::ui::kLadderMarginalColour, kb::ui::kLadderSwitchColour);
    table.resize(900, table.sizeHint().height());
    QImage target(table.size(), QImage::Format_ARGB32_Premultiplied);
    bool first = false;
    for (auto _ : state) {
        first = !first;
        table.setLegs(first ? b : a, std::chrono::seconds(0));
        target.fill(Qt::black);
        table.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["rows"] = static_cast<double>(table.lines().size());
}
BENCHMARK(BM_NewLegsOfLadderOf200Legs)->Unit(benchmark::kMillisecond);

} // namespace
