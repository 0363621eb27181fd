// The dive detail sections' costs over a long log (10,000 annotations with
// their kit, buddies and tags): one keystroke in the notes field while every
// section of the dive is open (the holder's edit, its notification and each
// section's refresh, which must not rebuild widgets), and the first showing
// of the Information and Equipment tabs, suggestions read included.
// KB_BENCH_SMOKE (the CTest smoke run) shrinks the log to 200 annotations.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstdlib>
#include <memory>
#include <string>

#include "storage_bench_support.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_annotations_section.h"
#include "ui/dive_detail/dive_bailout_carry_section.h"
#include "ui/dive_detail/dive_cylinders_section.h"
#include "ui/dive_detail/dive_equipment_section.h"
#include "ui/dive_detail/dive_information_section.h"

namespace {

using namespace kb;

// Builds the application on the first call and returns the same one afterwards.
QApplication& widgetsApp()
{
    // QApplication takes argc by reference and keeps using it and argv for as long as it lives, so
    // none of these may be locals.
    static int argc = 1;
    static char name[] = "kb_ui_annotation_sections_bench";
    static char* argv[] = {name, nullptr};
    // Must come before the constructor below, which picks the platform plugin. It replaces any
    // value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own statics may be gone by the time a static
    // application would be, and tearing it down then crashes.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

int annotationCount() { return std::getenv("KB_BENCH_SMOKE") != nullptr ? 200 : 10000; }

// One pass can post work for the next, such as a layout that leads to a paint. Three passes are a
// fixed number, not a wait until idle.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// One log for every benchmark of the run, stored once.
struct StoredLog {
    StoredLog()
    {
        widgetsApp();
        dir = kb::bench::freshFolder("annotation_sections");
        sync = db::openPowerSyncDatabase(dir / "powersync.db");
        annotations = std::make_unique<db::DiveAnnotationsDao>(*sync, session);
        equipment = std::make_unique<db::EquipmentDao>(*sync, session);
        prefs = std::make_unique<PreferencesStore>(QString::fromStdString((dir / "prefs.json").string()));
        settings = std::make_unique<SettingsNotifier>(*prefs);
        // The remainders make values repeat as in a real log: at most 40 suits, 25 undersuits, 7
        // DPVs, 30 cameras, 60 buddies and 20 tags, however many annotations are stored.
        for (int i = 0; i < annotationCount(); ++i) {
            model::DiveAnnotation a("dive" + std::to_string(i), model::EpochMillis{}, model::EpochMillis{});
            a.suit = "Suit " + std::to_string(i % 40);
            a.undersuit = "Undersuit " + std::to_string(i % 25);
            a.dpv = i % 3 == 0 ? std::optional<std::string>("DPV " + std::to_string(i % 7)) : std::nullopt;
            a.camera = "Camera " + std::to_string(i % 30);
            // The offset of 7 keeps the two names different on every dive; 55 gives Buddy 55 and
            // Buddy 2.
            a.buddies = {"Buddy " + std::to_string(i % 60), "Buddy " + std::to_string((i + 7) % 60)};
            a.tags = {"tag" + std::to_string(i % 20)};
            a.notes = "Dive " + std::to_string(i);
            a.weights = {{4.0, "belt"}, {2.0, "trim"}};
            annotations->upsert(a);
        }
        const std::string bailout = equipment->addCylinder("Bailout", "bailout", 7, 232, 1);
        equipment->addCylinder("Diluent", "diluent", 3, 232);
        equipment->addBailoutCarry(diveId, bailout, 1);

        // The dive itself lives only in memory and is handed to the sections; it shares its id
        // with a stored annotation.
        dive.id = diveId;
        dive.dcSerial = 0xB89641E4;
        dive.waterDensity = 1025;
        dive.atmosphericPressureMbar = 1013;
        dive.logVersion = 14;
        dive.dcModel = 6;
        dive.sampleIntervalMs = 10000;
        dive.gasMixesJson = R"([{"o2":10,"he":50,"dil":true},{"o2":50,"he":0,"dil":false}])";
        // Three hours configured, 9000 s left at the start and 6300 s at the end, so this dive
        // used 2700 s, or 45 minutes.
        dive.configuredStackSeconds = 10800;
        dive.stackRemainingAtStartSeconds = 9000;
        dive.stackRemainingAtEndSeconds = 6300;
    }

    // Members are destroyed in reverse order, so the DAOs go before the database and session they
    // were built from, and the settings before their store.
    std::filesystem::path dir;
    kb::bench::SignedInBenchSession session;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    std::unique_ptr<db::DiveAnnotationsDao> annotations;
    std::unique_ptr<db::EquipmentDao> equipment;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<SettingsNotifier> settings;
    // Set before the constructor body runs, which already uses it. The number must stay below 200
    // so that the smoke log holds it too. Annotation 17 has Suit 17, Buddy 17 and Buddy 24, and no
    // DPV, as 17 % 3 is 2.
    std::string diveId = "dive17";
    db::Dive dive;
};

// The library may call a benchmark function several times to settle its iteration count; the
// static keeps the slow filling to the first call, ahead of the timed loop.
StoredLog& storedLog()
{
    static StoredLog log;
    return log;
}

// The notifier is declared before the window, so the sections that refer to it are destroyed
// first.
void BM_NotesKeystrokeWithEverySectionOpen(benchmark::State& state)
{
    StoredLog& log = storedLog();
    ui::DiveAnnotationsNotifier notifier(*log.annotations, *log.equipment);
    notifier.load(log.diveId);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new ui::DiveInformationSection(notifier, log.dive, 21.5));
    auto* annotationsSection = new ui::DiveAnnotationsSection(notifier, *log.annotations, *log.settings);
    column->addWidget(annotationsSection);
    column->addWidget(new ui::DiveCylindersSection(
        notifier, model::gasMixesFromJsonText(log.dive.gasMixesJson), {{0, 1500}, {1, 600}}, *log.equipment));
    column->addWidget(new ui::DiveBailoutCarrySection(log.diveId, *log.equipment));
    column->addWidget(new ui::DiveEquipmentSection(notifier, *log.annotations));
    window.resize(520, 2400);
    window.show();
    settle();
    // Found by type and object name, so both must match the field the section makes.
    auto* notes = window.findChild<QPlainTextEdit*>(QStringLiteral("annotations-notes"));
    // Counted once the first showing has settled, so the widgets it makes belong to the baseline.
    const int widgetsBefore = static_cast<int>(window.findChildren<QWidget*>().size());
    for (auto _ : state) {
        // The event loop does not run here, so only what the edit triggers directly is timed, not
        // posted layout or paint. The note grows by one letter per iteration.
        notes->insertPlainText(QStringLiteral("a"));
        benchmark::DoNotOptimize(notifier.annotation());
    }
    // Lets work posted by the edits run before the second count, so widgets made there are counted
    // as well.
    settle();
    state.counters["widgets_made"] =
        static_cast<double>(static_cast<int>(window.findChildren<QWidget*>().size()) - widgetsBefore);
    state.counters["annotations"] = annotationCount();
}
BENCHMARK(BM_NotesKeystrokeWithEverySectionOpen)->Unit(benchmark::kMicrosecond);

// The annotation is loaded once, outside the timing; building, showing and settling the two
// sections is timed.
void BM_FirstShowOfInformationAndEquipmentTabs(benchmark::State& state)
{
    StoredLog& log = storedLog();
    ui::DiveAnnotationsNotifier notifier(*log.annotations, *log.equipment);
    notifier.load(log.diveId);
    for (auto _ : state) {
        // A new window per iteration makes every showing a first one. Its destruction at the end
        // of the body is timed too.
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new ui::DiveInformationSection(notifier, log.dive, 21.5));
        auto* equipment = new ui::DiveEquipmentSection(notifier, *log.annotations);
        column->addWidget(equipment);
        window.resize(520, 1600);
        window.show();
        settle();
        // Guards the measurement: without the suggestions read, the time would leave out part of
        // what it is meant to cover.
        if (!equipment->bootstrapped())
            state.SkipWithError("suggestions not read");
        benchmark::DoNotOptimize(equipment->fields().front().suggestions.size());
    }
    state.counters["annotations"] = annotationCount();
}
BENCHMARK(BM_FirstShowOfInformationAndEquipmentTabs)->Unit(benchmark::kMillisecond);

} // namespace
