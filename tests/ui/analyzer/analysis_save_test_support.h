// What the save controller, save card and action bar tests share: a real
// sync database with the analyses and cylinder registers, the settings
// store, the blend holder, a label print service over the simulated
// printer, a scripted OK logger, and a themed window to host the views.
#pragma once

#include <QApplication>
#include <QPointer>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/bridge/ok_logger.h"
#include "data/preferences_store.h"
#include "label_printer/label_print_service.h"
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "label_printer/simulated_label_printer.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/run_task.h"
#include "ui/analyzer/analysis_save_controller.h"
#include "ui/gas/blend_notifier.h"
#include "ui/gas/gas_log_test_support.h"
#include "ui/labels/cylinder_label_renderer.h"
#include "util/debug_log.h"

namespace kb::test {

/// An OK path without a device: a press asks the bound setup provider as
/// the real loggers do, and the test publishes the outcome it wants.
class ScriptedOkLogger : public analyzer::OkLogger {
public:
    using OkLogger::OkLogger;
    QCoro::Task<void> dispose() override { co_return; }
    /// What the press of the analyzer's OK button takes from the page.
    analyzer::OkSetupRecord press() { return setupFor({}); }
    void publish(const analyzer::OkLogResult& result) { Q_EMIT results(result); }
};

inline analyzer::AnalyzerReading reading(double o2, double he = 0)
{
    analyzer::AnalyzerReading r;
    r.o2 = o2;
    r.he = he;
    r.gasTemperature = 21.5;
    r.ambientPressure = 1013.2;
    return r;
}

/// Collects the debug lines written while it lives.
class DebugLines {
public:
    DebugLines()
    {
        m_previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~DebugLines() { util::setDebugLogSink(m_previous); }
    [[nodiscard]] bool contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    util::DebugLogSink m_previous;
};

class AnalysisSaveTestBase : public GasLogTestBase {
protected:
    static constexpr std::int64_t kNowMs = 1772662500000;
    inline static const QString kPrinterId = QStringLiteral("AA:BB:CC:00:00:37");

    AnalysisSaveTestBase()
    {
        using namespace std::chrono_literals;
        (void)settings.load();
        (void)settings.setYourInitials(QStringLiteral("JD"));
        central.addGattPeer(kPrinterId, QStringLiteral("Phomemo M110"), device, 20ms);
        label_printer::PhomemoPrinterOptions options;
        options.adapterLimit = 200ms;
        options.answerLimit = 1000ms;
        options.writePause = 0ms;
        print = std::make_unique<label_printer::LabelPrintService>(
            std::make_shared<label_printer::PhomemoBleScanner>(central), 2s,
            [](const labels::CylinderLabel& label) { return ui::renderCylinderLabel(label); },
            [this, options](const QString& id) -> std::unique_ptr<label_printer::LabelPrinter> {
                return std::make_unique<label_printer::PhomemoBlePrinter>(central, id, options);
            },
            [this] { return settings.labelPrinterId(); }, [] { return false; },
            [] { return model::EpochMillis(std::chrono::milliseconds(kNowMs)); });
        blend = std::make_unique<ui::BlendNotifier>(settings, preferences, [] { return kNowMs * 1000; });
    }
    ~AnalysisSaveTestBase() override
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top != &host)
                top->close();
        QApplication::processEvents();
        delete controller.data();
        blend->dispose();
    }

    ui::AnalysisSaveController& makeController()
    {
        // A second per save: the log's newest-first order is then the save order.
        controller = new ui::AnalysisSaveController(dao, *print, settings, [this] {
            return model::EpochMillis(std::chrono::milliseconds(kNowMs + 1000 * ++clockTicks));
        });
        controller->setMarkTargetUsed([this] { blend->markRecentTargetUsed(); });
        return *controller;
    }
    void usePrinter() { (void)settings.setLabelPrinter(kPrinterId, QStringLiteral("Phomemo M110")); }

    /// Hands the controller a new reading as the page does on a parsed line.
    void feed(std::optional<analyzer::AnalyzerReading> r,
              analyzer::ReadingStability stability = analyzer::ReadingStability::stable, bool connected = true)
    {
        controller->update(blend->recentTarget(), connected, r, ++serial, stability, blend->unusedRecentTarget());
    }
    void feed(double o2, double he = 0, analyzer::ReadingStability stability = analyzer::ReadingStability::stable)
    {
        feed(reading(o2, he), stability);
    }

    std::string addAnalysis(double o2, double he, std::optional<model::DesiredMix> wanted, bool needsSignoff = false)
    {
        model::NewGasAnalysis a = newAnalysis(kNowMs, o2, he);
        a.desiredMix = wanted;
        a.needsSignoff = needsSignoff;
        return dao.add(a);
    }

    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    shearwater::SimulatedBleCentral central;
    std::shared_ptr<label_printer::SimulatedLabelPrinter> device =
        std::make_shared<label_printer::SimulatedLabelPrinter>();
    std::unique_ptr<label_printer::LabelPrintService> print;
    std::unique_ptr<ui::BlendNotifier> blend;
    QPointer<ui::AnalysisSaveController> controller;
    std::uint64_t serial = 0;
    std::int64_t clockTicks = 0;
};

} // namespace kb::test
