// The gas analysis log's costs over a long log: a reload (the read of every
// live analysis with its cylinder) with the model reset, and one screen of
// rows painted. Real SQLite and a real sync database; offscreen Qt.
// KB_BENCH_SMOKE (the CTest smoke run) shrinks the log to 300 analyses.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "themed_bench_app.h"
#include "storage_bench_support.h"

#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/sync/powersync_database.h"
#include "ui/gas/gas_analysis_log_model.h"
#include "ui/gas/gas_analysis_log_screen.h"
#include "ui/gas/gas_analysis_log_view.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

namespace {

using namespace kb;

class SignedOut : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }
int analysisCount() { return smoke() ? 300 : 5000; }

QApplication& app() { return themedBenchApplication(); }

// One log for every benchmark of the run: ten analyses a day over twelve
// cylinders, a third with a wanted mix, some waiting for sign-off.
struct StoredLog {
    StoredLog()
    {
        app();
        dir = kb::bench::freshFolder("gas_log");
        sync = db::openPowerSyncDatabase(dir / "powersync.db");
        analyses = std::make_unique<db::GasAnalysesDao>(*sync, session);
        // Cylinder ids carry the millisecond: a clock that moves on each ask.
        std::int64_t nowMs = 1700000000000LL;
        db::EquipmentDao equipment(*sync, session, [&nowMs] { return ++nowMs; });
        std::vector<std::string> cylinders;
        for (int i = 0; i < 12; ++i)
            cylinders.push_back(equipment.addCylinder("Bailout " + std::to_string(i + 1), i % 3 ? "bailout" : "diluent",
                                                      7.0, 232, i + 1));
        std::mt19937 random(39);
        std::uniform_real_distribution<double> noise(-1.5, 1.5);
        for (int i = 0; i < analysisCount(); ++i) {
            model::NewGasAnalysis a;
            a.analysedAt = model::EpochMillis(std::chrono::milliseconds(1700000000000LL + i * 8640000LL));
            a.cylinderId = cylinders[static_cast<std::size_t>(i) % cylinders.size()];
            a.o2Percent = 32 + noise(random);
            a.hePercent = i % 4 == 0 ? 35 + noise(random) : 0;
            a.fillPressureBar = 200 + i % 30;
            a.analysedBy = i % 5 ? "AB" : "JO";
            a.analysedFor = i % 7 ? std::optional<std::string>() : std::optional<std::string>("Sam");
            a.notes = i % 9 ? std::optional<std::string>() : std::optional<std::string>("topped up");
            a.stable = i % 11 != 0;
            if (i % 3 == 0)
                a.desiredMix = model::DesiredMix{32, i % 4 == 0 ? 35 : 0};
            a.needsSignoff = i % 13 == 0;
            (void)analyses->add(a);
        }
    }
    ~StoredLog()
    {
        analyses.reset();
        sync.reset();
    }

    std::filesystem::path dir;
    SignedOut session;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    std::unique_ptr<db::GasAnalysesDao> analyses;
};

StoredLog& storedLog()
{
    static StoredLog log;
    return log;
}

std::unique_ptr<ui::GasAnalysisLogScreen> shownScreen(StoredLog& log)
{
    auto screen = std::make_unique<ui::GasAnalysisLogScreen>(*log.analyses, std::nullopt, std::nullopt,
                                                             ui::ShareCsvOperation{}, nullptr, true, nullptr);
    screen->resize(460, 860);
    screen->show();
    // The watch's first tick (a load) goes by before anything is measured.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return screen;
}

void BM_GasLogReloadAndModelReset(benchmark::State& state)
{
    auto screen = shownScreen(storedLog());
    for (auto _ : state) {
        const auto list = screen->reload();
        benchmark::DoNotOptimize(screen->model().rowCount());
        benchmark::DoNotOptimize(list.size());
    }
    state.counters["analyses"] = static_cast<double>(screen->model().analyses().size());
    state.counters["rows"] = screen->model().rowCount();
}
BENCHMARK(BM_GasLogReloadAndModelReset)->Unit(benchmark::kMillisecond);

void BM_GasLogPaintOneScreen(benchmark::State& state)
{
    auto screen = shownScreen(storedLog());
    QWidget* viewport = screen->view().viewport();
    QImage image(viewport->size() * viewport->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(viewport->devicePixelRatioF());
    viewport->render(&image); // icons and glyphs cached, as after the first paint
    for (auto _ : state) {
        viewport->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_GasLogPaintOneScreen)->Unit(benchmark::kMillisecond);

} // namespace
