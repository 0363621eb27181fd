// The analyzer page's cost per parsed line on the save side: a new reading
// through the save controller's update, and the save card and action bar
// following its change (with the page's layout and paint when asked).
// Target: under 2 ms per reading, and no widget made after the first.
// Real SQLite and a real sync database with 200 analyses; offscreen Qt.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChildEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <memory>
#include <random>

#include "themed_bench_app.h"
#include "storage_bench_support.h"

#include "analyzer/bridge/ok_logger.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "label_printer/label_print_service.h"
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "ui/analyzer/analysis_action_bar.h"
#include "ui/analyzer/analysis_save_card.h"
#include "ui/analyzer/analysis_save_controller.h"
#include "ui/labels/cylinder_label_renderer.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace kb;
using namespace std::chrono_literals;

class SignedOut : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

/// An OK logger that is only bound: the strip shows while it is.
class IdleOkLogger : public analyzer::OkLogger {
public:
    QCoro::Task<void> dispose() override { co_return; }
};

/// Counts widgets made anywhere in the application.
class WidgetCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++made;
        return QObject::eventFilter(watched, event);
    }
    long made = 0;
};

QApplication& app() { return themedBenchApplication(); }

struct Page {
    Page()
    {
        app();
        dir = kb::bench::freshFolder("analysis_save");
        sync = db::openPowerSyncDatabase(dir / "powersync.db");
        analyses = std::make_unique<db::GasAnalysesDao>(*sync, session);
        std::int64_t nowMs = 1700000000000LL;
        db::EquipmentDao equipment(*sync, session, [&nowMs] { return ++nowMs; });
        for (int i = 0; i < 8; ++i)
            equipment.addCylinder("Bailout " + std::to_string(i + 1), "bailout", 7.0, 232, i + 1);
        for (int i = 0; i < 200; ++i) {
            model::NewGasAnalysis a;
            a.analysedAt = model::EpochMillis(std::chrono::milliseconds(1700000000000LL + i * 60000LL));
            a.o2Percent = 32;
            a.desiredMix = model::DesiredMix{i % 2 ? 32 : 21, i % 3 ? 0 : 35};
            (void)analyses->add(a);
        }
        preferences = std::make_unique<PreferencesStore>(QString::fromStdString((dir / "prefs.json").string()));
        settings = std::make_unique<SettingsNotifier>(*preferences);
        (void)settings->load();
        (void)settings->setLabelPrinter(QStringLiteral("AA:BB:CC:00:00:37"), QStringLiteral("Phomemo M110"));
        print = std::make_unique<label_printer::LabelPrintService>(
            std::make_shared<label_printer::PhomemoBleScanner>(central), 1s,
            [](const labels::CylinderLabel& label) { return ui::renderCylinderLabel(label); },
            [this](const QString& id) -> std::unique_ptr<label_printer::LabelPrinter> {
                return std::make_unique<label_printer::PhomemoBlePrinter>(central, id);
            },
            [this] { return settings->labelPrinterId(); }, [] { return false; },
            [] { return model::EpochMillis(std::chrono::milliseconds(1700000000000LL)); });
        controller = std::make_unique<ui::AnalysisSaveController>(*analyses, *print, *settings);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(new ui::AnalysisSaveCard(controller.get(), [] {}, true, [] {}));
        layout->addWidget(new ui::AnalysisActionBar(controller.get(), false, [] {}));
        window->resize(420, 900);
        window->show();
        QCoreApplication::processEvents();
    }
    ~Page()
    {
        window.reset();
        controller.reset();
    }

    /// One parsed line: a reading near EAN32, settling now and then.
    void feed()
    {
        ++serial;
        analyzer::AnalyzerReading reading;
        reading.o2 = 32 + noise(random);
        reading.he = 0;
        reading.gasTemperature = 21.5;
        const auto stability =
            serial % 10 < 3 ? analyzer::ReadingStability::settling : analyzer::ReadingStability::stable;
        controller->update(std::nullopt, true, reading, serial, stability, std::nullopt);
    }

    std::filesystem::path dir;
    SignedOut session;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    std::unique_ptr<db::GasAnalysesDao> analyses;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SettingsNotifier> settings;
    shearwater::SimulatedBleCentral central;
    std::unique_ptr<label_printer::LabelPrintService> print;
    std::unique_ptr<ui::AnalysisSaveController> controller;
    std::unique_ptr<QWidget> window;
    IdleOkLogger logger;
    std::uint64_t serial = 0;
    std::mt19937 random{37};
    std::uniform_real_distribution<double> noise{-0.4, 0.4};
};

/// Arg 0: the save buttons; arg 1: log-on-OK with the strip and its dot.
/// Each iteration is 1,000 readings; with `paint` the event loop lays out
/// and paints after each.
void runReadings(benchmark::State& state, bool paint)
{
    Page page;
    page.controller->bindLogger(state.range(0) ? &page.logger : nullptr);
    page.feed(); // the first reading may show what was hidden
    QCoreApplication::processEvents();
    WidgetCounter counter;
    app().installEventFilter(&counter);
    std::chrono::nanoseconds spent{0};
    long readings = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            page.feed();
            if (paint)
                QCoreApplication::processEvents();
        }
        spent += std::chrono::steady_clock::now() - start;
        readings += 1000;
    }
    app().removeEventFilter(&counter);
    state.counters["per_reading_ms"] =
        readings ? std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(readings) : 0.0;
    state.counters["widgets_made"] = static_cast<double>(counter.made);
    if (counter.made > 0)
        state.SkipWithError("widgets were made after the first reading");
}

void BM_AnalysisSaveReadings(benchmark::State& state) { runReadings(state, false); }
BENCHMARK(BM_AnalysisSaveReadings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AnalysisSaveReadingsPainted(benchmark::State& state) { runReadings(state, true); }
BENCHMARK(BM_AnalysisSaveReadingsPainted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
