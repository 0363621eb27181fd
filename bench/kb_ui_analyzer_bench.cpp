// What the live analyzer page costs: an analyzer sending 10 lines a second
// for 10 minutes through the whole page (parse, session, read-out band,
// planning grid, connection strip and the open trend chart, laid out and
// painted offscreen), as the share of one core and the memory it leaves
// behind; and one paint of the trend chart at its fullest (two minutes of
// 10 lines a second: 1,200 points).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

#include "analyzer/transport/analyzer_controller.h"
#include "analyzer/transport/analyzer_transport.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/preferences_store.h"
#include "label_printer/label_print_service.h"
#include "platform/settings/settings_notifier.h"
#include "qt_bench_app.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "ui/analyzer/analyzer_live_chart.h"
#include "ui/analyzer/analyzer_readout.h"
#include "ui/analyzer/analyzer_screen.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/gas/blend_notifier.h"
#include "ui/labels/label_printing.h"

namespace {

using namespace kb;

class NoSession : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

/// An analyzer on a cable: connects at once, sends what it is handed.
class FedTransport : public analyzer::AnalyzerTransport {
public:
    [[nodiscard]] QString name() const override { return QStringLiteral("USB"); }
    QCoro::Task<void> connect() override
    {
        setStatus(analyzer::AnalyzerConnectionStatus::connected);
        co_return;
    }
    QCoro::Task<void> disconnect() override
    {
        setStatus(analyzer::AnalyzerConnectionStatus::disconnected);
        co_return;
    }
    void feed(const QString& line) { publishLine(line); }
};

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long residentKb()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/// A slowly drifting trimix line, as a settling analyzer sends it.
QString lineAt(int i)
{
    const double o2 = 18.2 + 0.05 * ((i * 7) % 11) / 10.0;
    const double he = 45.1 - 0.05 * ((i * 5) % 13) / 10.0;
    return QStringLiteral("He %1 O2 %2 % Ti 21.4 ~C 1013.2 hPa").arg(he, 0, 'f', 1).arg(o2, 0, 'f', 1);
}

struct Page {
    Page()
        : store(dir.filePath(QStringLiteral("preferences.json")))
        , settings(store)
        , sync(db::openPowerSyncDatabase(dir.filePath(QStringLiteral("powersync.db")).toStdString()))
        , dao(*sync, session)
        , blend(settings, store)
    {
        (void)settings.load();
        printService.reset(
            ui::makeLabelPrintService(settings, std::make_shared<shearwater::SimulatedBleCentral>(), nullptr));
        ui::AnalyzerSessionOptions options;
        options.controllerClock = [this] { return now; };
        options.transportOptions = std::vector<ui::AnalyzerTransportOption>{
            {QStringLiteral("USB"), false, [this] {
                 auto t = std::make_shared<FedTransport>();
                 transport = t.get();
                 return std::shared_ptr<analyzer::AnalyzerTransport>(t);
             }, {}}};
        analyzerSession =
            std::make_unique<ui::AnalyzerSession>(settings, dao, *printService, blend, nullptr, options);
        screen = std::make_unique<ui::AnalyzerScreen>(settings, *analyzerSession, blend);
        screen->resize(1000, 900);
        screen->show();
        screen->trend()->setExpanded(true);
        (void)analyzerSession->connectSelected(nullptr);
        QApplication::processEvents();
    }
    ~Page()
    {
        screen.reset();
        analyzerSession->dispose();
        QApplication::processEvents();
    }

    /// One line 100 ms after the last, then the event loop's layout and paint.
    void line(int i)
    {
        now += std::chrono::milliseconds(100);
        transport->feed(lineAt(i));
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    NoSession session;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    db::GasAnalysesDao dao;
    ui::BlendNotifier blend;
    std::unique_ptr<label_printer::LabelPrintService> printService;
    std::unique_ptr<ui::AnalyzerSession> analyzerSession;
    std::unique_ptr<ui::AnalyzerScreen> screen;
    FedTransport* transport = nullptr;
    std::chrono::microseconds now{0};
};

/// Ten minutes at 10 lines a second, in analyzer time. The counters: the
/// share of one core the page would take in real time, and how much the
/// resident memory grew from the third minute (history full) to the tenth.
void BM_AnalyzerPageTenMinutesAt10Hz(benchmark::State& state)
{
    benchApplication<QApplication>();
    const bool smoke = qEnvironmentVariableIsSet("KB_BENCH_SMOKE");
    const int lines = smoke ? 50 : 6000;
    const int settled = smoke ? 20 : 1800;
    double cpu = 0;
    long growth = 0;
    for (auto _ : state) {
        Page page;
        const double start = processCpuSeconds();
        long settledRss = 0;
        for (int i = 0; i < lines; ++i) {
            page.line(i);
            if (i == settled)
                settledRss = residentKb();
        }
        cpu = processCpuSeconds() - start;
        growth = residentKb() - settledRss;
        if (page.screen->trend()->chart()->painter().history().size() < static_cast<std::size_t>(smoke ? 40 : 1100))
            state.SkipWithError("the chart did not fill");
    }
    const double analyzerSeconds = lines / 10.0;
    state.counters["core_percent"] = cpu / analyzerSeconds * 100;
    state.counters["ms_per_line"] = cpu / lines * 1000;
    state.counters["rss_growth_kb"] = static_cast<double>(growth);
}
BENCHMARK(BM_AnalyzerPageTenMinutesAt10Hz)->Unit(benchmark::kSecond)->Iterations(1);

/// One line through the page with two full minutes in the chart.
void BM_AnalyzerPageLine(benchmark::State& state)
{
    benchApplication<QApplication>();
    Page page;
    int i = 0;
    for (; i < 1200; ++i)
        page.line(i);
    for (auto _ : state)
        page.line(i++);
}
BENCHMARK(BM_AnalyzerPageLine)->Unit(benchmark::kMillisecond);

/// The trend chart painted with 1,200 points.
void BM_AnalyzerChartPaint1200Points(benchmark::State& state)
{
    benchApplication<QApplication>();
    std::vector<analyzer::AnalyzerHistoryPoint> history;
    for (int i = 0; i < 1200; ++i)
        history.push_back({i * 0.1, 18.2 + 0.3 * std::sin(i / 40.0), 45.1 - 0.4 * std::cos(i / 30.0)});
    QImage image(800, 200, QImage::Format_ARGB32_Premultiplied);
    const ui::AnalyzerChartPainter painter(history, 119.9, 120, QColor(0x2E, 0xC4, 0xB6), ui::kAnalyzerHeliumColor,
                                           QColor(0x33, 0x33, 0x33), QColor(0x88, 0x88, 0x88));
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        painter.paint(p, QSizeF(image.size()));
    }
}
BENCHMARK(BM_AnalyzerChartPaint1200Points)->Unit(benchmark::kMillisecond);

} // namespace
