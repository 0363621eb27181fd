// The composed application on a machine a diver uses locally: no Bluetooth
// adapter (or one switched off), no tile server, the simulated dive
// computer. Every view that would wait or stand empty says why and offers
// what still works. Each test runs in its own process, as the once-per-
// process data folder needs.
#include "ui/app/app_composition.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

#include "label_printer/label_print_service.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/debug_lines.h"
#include "support/qt/composed_app_env.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/temp_dir.h"
#include "ui/analyzer/analyzer_readout.h"
#include "ui/analyzer/analyzer_screen.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/analyzer/find_bridge_dialog.h"
#include "ui/app/app_stores.h"
#include "ui/app/selkar_app.h"
#include "ui/components/painted_label.h"
#include "ui/gas/gas_screen.h"
#include "ui/import/import_screen.h"
#include "ui/labels/label_printer_settings_section.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/sites_map_screen.h"

namespace kb::ui {
namespace {

using platform::BleAdapterState;
using test::shownChild;

/// What the import flow logs when its wait for the adapter runs out.
constexpr std::string_view kAdapterWaitOver = "BLE adapter never reached on state";

class ComposedLocalStatesTest : public testing::Test {
protected:
    void SetUp() override
    {
        test::useComposedAppEnvironment(home.path(), local.path());
    }
    void TearDown() override
    {
        if (app)
            app->shutdown();
        qunsetenv("KEELBRIGHT_SIMULATED_DC");
    }

    /// The window over centrals whose adapter is in `adapter`, with the
    /// simulated dive computer offered.
    AppComposition& start(BleAdapterState adapter)
    {
        importCentral = std::make_shared<shearwater::SimulatedBleCentral>(adapter);
        printerCentral = std::make_shared<shearwater::SimulatedBleCentral>(adapter);
        AppCompositionOptions options = test::composedAppOptions();
        options.importCentral = importCentral;
        options.printerCentral = [this] { return printerCentral; };
        return start(std::move(options));
    }

    /// The window as a diver runs it with the simulated dive computer and
    /// label printer (KEELBRIGHT_SIMULATED_DC=1) on a computer whose
    /// adapter is in `adapter`: only the radio is given, and the
    /// composition picks each central itself.
    AppComposition& startOnRadio(BleAdapterState adapter)
    {
        qputenv("KEELBRIGHT_SIMULATED_DC", "1");
        AppCompositionOptions options = test::composedAppOptions();
        options.importCentral.reset();
        options.printerCentral = {};
        options.radio = [this, adapter] {
            radios.push_back(std::make_shared<shearwater::SimulatedBleCentral>(adapter));
            return radios.back();
        };
        return start(std::move(options));
    }

    AppComposition& start(AppCompositionOptions options)
    {
        options.importFlow = [simulated = std::move(options.importFlow)](shearwater::ImportNotifierOptions& flow) {
            simulated(flow);
            flow.adapterWait = std::chrono::milliseconds(300);
        };
        StartupOptions startup;
        startup.keyStore = std::make_shared<test::MemoryKeyStore>();
        app = std::make_unique<KeelbrightApplication>(
            std::move(startup), std::move(options),
            [](const StartupFailure& failure) { ADD_FAILURE() << failure.what(); });
        test::runTask(app->start());
        if (!app->composition())
            throw std::runtime_error("no window");
        return *app->composition();
    }

    void shot(AppComposition& composition, const QString& name)
    {
        QApplication::processEvents();
        test::saveScreenshot(*composition.window(), name);
    }

    static QString textOf(QWidget* widget)
    {
        if (auto* painted = qobject_cast<PaintedLabel*>(widget))
            return painted->text();
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        return {};
    }

    /// Import → Start Scan, as the diver taps them.
    ImportScreen* startImportScan(AppComposition& composition)
    {
        AppShell* shell = composition.shell();
        shell->setTabIndex(AppShell::Import);
        auto* screen = shell->findChild<ImportScreen*>();
        if (!screen)
            return nullptr;
        auto* start = shownChild(*screen, QStringLiteral("import-start-scan"));
        if (!start)
            return nullptr;
        QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
        QApplication::processEvents();
        return screen;
    }

    /// The scanning view's words for an adapter in `adapter`; the simulated
    /// dive computer stays on offer.
    void expectScanSays(AppComposition& composition, ImportScreen* screen, const QString& problem,
                        const QString& name)
    {
        ASSERT_TRUE(test::spinUntil([&] { return shownChild(*screen, QStringLiteral("import-adapter-problem")); }));
        EXPECT_EQ(textOf(shownChild(*screen, QStringLiteral("import-adapter-problem"))), problem);
        EXPECT_TRUE(shownChild(*screen, QStringLiteral("import-adapter-hint")));
        EXPECT_FALSE(shownChild(*screen, QStringLiteral("import-searching")))
            << "no spinner for a search that cannot run";
        EXPECT_FALSE(shownChild(*screen, QStringLiteral("import-no-devices")));
        EXPECT_TRUE(shownChild(*screen, QStringLiteral("import-mock-device")));
        EXPECT_TRUE(shownChild(*screen, QStringLiteral("import-cancel")));
        shot(composition, name);
    }

    /// Gas → Analyse → Bridge → Connect opens the bridge search.
    FindBridgeDialog* openBridgeSearch(AppComposition& composition)
    {
        AppShell* shell = composition.shell();
        shell->setTabIndex(AppShell::Gas);
        auto* gas = shell->findChild<GasScreen*>();
        if (!gas)
            return nullptr;
        gas->setCurrentTab(1);
        QApplication::processEvents();
        AnalyzerSession* session = shell->analyzerSession();
        const auto& options = session->options();
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].label == QStringLiteral("Bridge"))
                session->select(static_cast<int>(i));
        auto* connect = shownChild(*gas, QStringLiteral("analyzer-connect"));
        if (!connect)
            return nullptr;
        QTest::mouseClick(connect, Qt::LeftButton, {}, connect->rect().center());
        FindBridgeDialog* dialog = nullptr;
        (void)test::spinUntil([&] {
            dialog = composition.window()->findChild<FindBridgeDialog*>(QStringLiteral("find-bridge-dialog"));
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    /// Opens the bridge search on a computer without an adapter and checks
    /// that it names the adapter, not the bridge, and points to USB and Demo.
    /// The dialog stays open for the caller; null when it did not open.
    FindBridgeDialog* expectBridgeSearchNamesNoAdapter(AppComposition& composition, const QString& screenshot)
    {
        FindBridgeDialog* dialog = openBridgeSearch(composition);
        if (!dialog) {
            ADD_FAILURE() << "the bridge search did not open";
            return nullptr;
        }
        EXPECT_TRUE(test::spinUntil([&] { return shownChild(*dialog, QStringLiteral("analyzer-bridge-scan-error")); }));
        EXPECT_EQ(textOf(shownChild(*dialog, QStringLiteral("analyzer-bridge-scan-error"))),
                  QStringLiteral("No Bluetooth adapter found on this computer"));
        const QString alternatives = textOf(shownChild(*dialog, QStringLiteral("analyzer-bridge-alternatives")));
        EXPECT_TRUE(alternatives.contains(QStringLiteral("USB")) && alternatives.contains(QStringLiteral("Demo")))
            << alternatives.toStdString();
        EXPECT_FALSE(shownChild(*dialog, QStringLiteral("analyzer-bridge-searching")));
        EXPECT_FALSE(shownChild(*dialog, QStringLiteral("analyzer-bridge-none-found")));
        test::saveScreenshot(*dialog, screenshot);
        return dialog;
    }

    test::DebugLines debug; // first in, last out: it outlives the window
    test::TempDir home;
    test::TempDir local;
    std::shared_ptr<shearwater::SimulatedBleCentral> importCentral;
    std::shared_ptr<shearwater::SimulatedBleCentral> printerCentral;
    /// What startOnRadio's composition made of the computer's adapter.
    std::vector<std::shared_ptr<shearwater::SimulatedBleCentral>> radios;
    std::unique_ptr<KeelbrightApplication> app;
};

TEST_F(ComposedLocalStatesTest, WithoutABluetoothAdapterEveryScanSaysSoAndOffersWhatWorks)
{
    AppComposition& composition = start(BleAdapterState::unavailable);
    ImportScreen* screen = startImportScan(composition);
    ASSERT_TRUE(screen);
    expectScanSays(composition, screen, QStringLiteral("No Bluetooth adapter found on this computer"),
                   QStringLiteral("app_import_no_bluetooth_adapter"));
    // Still no adapter once the flow's wait for it has run out.
    ASSERT_TRUE(test::spinUntil([&] { return debug.any(kAdapterWaitOver); }));
    EXPECT_TRUE(shownChild(*screen, QStringLiteral("import-adapter-problem")));
    // The simulated dive computer works without one.
    auto* mock = shownChild(*screen, QStringLiteral("import-mock-device"));
    QTest::mouseClick(mock, Qt::LeftButton, {}, mock->rect().center());
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*screen, QStringLiteral("import-download")) != nullptr; }));
    auto* cancel = shownChild(*screen, QStringLiteral("import-cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());

    // The bridge search names the adapter, not the bridge, and points to USB
    // and Demo.
    FindBridgeDialog* dialog =
        expectBridgeSearchNamesNoAdapter(composition, QStringLiteral("app_find_bridge_no_bluetooth_adapter"));
    ASSERT_TRUE(dialog);
    // Closed as the diver would; the connect waiting on it ends with it.
    dialog->reject();
    QTest::qWait(50);

    // The label printer's search ends at once with the same words.
    label_printer::LabelPrintService* printing = composition.shell()->labelPrint();
    ASSERT_TRUE(printing);
    auto* printerDialog = new FindPrinterDialog(printing->scanner(), composition.window());
    printerDialog->show();
    ASSERT_TRUE(
        test::spinUntil([&] { return shownChild(*printerDialog, QStringLiteral("label-printer-scan-error")); }));
    EXPECT_EQ(textOf(shownChild(*printerDialog, QStringLiteral("label-printer-scan-error"))),
              QStringLiteral("No Bluetooth adapter found on this computer"));
    test::saveScreenshot(*printerDialog, QStringLiteral("app_find_printer_no_bluetooth_adapter"));
    printerDialog->reject();
    delete printerDialog;
    QTest::qWait(50);
}

TEST_F(ComposedLocalStatesTest, WithBluetoothOffTheScanSaysSoAndStartsWhenItComesOn)
{
    AppComposition& composition = start(BleAdapterState::off);
    ImportScreen* screen = startImportScan(composition);
    ASSERT_TRUE(screen);
    expectScanSays(composition, screen, QStringLiteral("Bluetooth is off"), QStringLiteral("app_import_bluetooth_off"));
    // Switched on after the flow gave up waiting: the search starts then.
    ASSERT_TRUE(test::spinUntil([&] { return debug.any(kAdapterWaitOver); }));
    EXPECT_FALSE(importCentral->isScanning());
    importCentral->setAdapterState(BleAdapterState::on);
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*screen, QStringLiteral("import-searching")) != nullptr; }));
    EXPECT_TRUE(importCentral->isScanning());
    EXPECT_FALSE(shownChild(*screen, QStringLiteral("import-adapter-problem")));
    shot(composition, QStringLiteral("app_import_bluetooth_switched_on"));
    auto* cancel = shownChild(*screen, QStringLiteral("import-cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());

    FindBridgeDialog* dialog = openBridgeSearch(composition);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*dialog, QStringLiteral("analyzer-bridge-scan-error")); }));
    EXPECT_EQ(textOf(shownChild(*dialog, QStringLiteral("analyzer-bridge-scan-error"))),
              QStringLiteral("Bluetooth is off"));
    EXPECT_TRUE(shownChild(*dialog, QStringLiteral("analyzer-bridge-alternatives")));
    test::saveScreenshot(*dialog, QStringLiteral("app_find_bridge_bluetooth_off"));
    // Switched on while the dialog waits: it searches.
    printerCentral->setAdapterState(BleAdapterState::on);
    ASSERT_TRUE(test::spinUntil([&] { return !shownChild(*dialog, QStringLiteral("analyzer-bridge-alternatives")); }));
    dialog->reject();
    QTest::qWait(50);
}

// Beside the simulated label printer, whose own adapter is always on, the
// bridge search still goes through the computer's adapter: no adapter, or
// one that is off, is named, not a missing bridge.
TEST_F(ComposedLocalStatesTest, BesideTheSimulatedPrinterTheBridgeSearchNamesAMissingAdapter)
{
    AppComposition& composition = startOnRadio(BleAdapterState::unavailable);
    ImportScreen* screen = startImportScan(composition);
    ASSERT_TRUE(screen);
    expectScanSays(composition, screen, QStringLiteral("No Bluetooth adapter found on this computer"),
                   QStringLiteral("app_simulated_import_no_bluetooth_adapter"));
    auto* cancel = shownChild(*screen, QStringLiteral("import-cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());

    FindBridgeDialog* dialog =
        expectBridgeSearchNamesNoAdapter(composition, QStringLiteral("app_simulated_find_bridge_no_bluetooth_adapter"));
    ASSERT_TRUE(dialog);
    dialog->reject();
    QTest::qWait(50);
}

TEST_F(ComposedLocalStatesTest, BesideTheSimulatedPrinterTheBridgeSearchNamesAnAdapterThatIsOff)
{
    AppComposition& composition = startOnRadio(BleAdapterState::off);
    FindBridgeDialog* dialog = openBridgeSearch(composition);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*dialog, QStringLiteral("analyzer-bridge-scan-error")); }));
    EXPECT_EQ(textOf(shownChild(*dialog, QStringLiteral("analyzer-bridge-scan-error"))),
              QStringLiteral("Bluetooth is off"));
    EXPECT_TRUE(textOf(shownChild(*dialog, QStringLiteral("analyzer-bridge-alternatives")))
                    .startsWith(QStringLiteral("Switch Bluetooth on")));
    EXPECT_FALSE(shownChild(*dialog, QStringLiteral("analyzer-bridge-none-found")));
    test::saveScreenshot(*dialog, QStringLiteral("app_simulated_find_bridge_bluetooth_off"));
    // Switched on while the dialog waits: it searches through that adapter.
    for (const auto& radio : radios)
        radio->setAdapterState(BleAdapterState::on);
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*dialog, QStringLiteral("analyzer-bridge-searching")); }));
    EXPECT_TRUE(std::any_of(radios.begin(), radios.end(), [](const auto& radio) { return radio->isScanning(); }));
    dialog->reject();
    QTest::qWait(50);
}

// The analyzer page in the window: the demo's save area says why it is
// empty, and after Disconnect the reading kept is the last one, not a live
// "STABLE".
TEST_F(ComposedLocalStatesTest, TheAnalyzerSaysDemoReadingsAreNotSavedAndMarksTheLastReading)
{
    AppComposition& composition = start(BleAdapterState::on);
    AppShell* shell = composition.shell();
    shell->setTabIndex(AppShell::Gas);
    auto* gas = shell->findChild<GasScreen*>();
    ASSERT_TRUE(gas);
    gas->setCurrentTab(1);
    QApplication::processEvents();
    AnalyzerScreen* page = gas->analyzerPage();
    ASSERT_TRUE(page);
    AnalyzerSession* session = shell->analyzerSession();
    int demo = -1;
    for (std::size_t i = 0; i < session->options().size(); ++i)
        if (session->options()[i].isDemo)
            demo = static_cast<int>(i);
    ASSERT_GE(demo, 0);
    auto* picker = shownChild<QComboBox>(*gas, QStringLiteral("analyzer-transport"));
    ASSERT_TRUE(picker);
    picker->setCurrentIndex(demo);
    Q_EMIT picker->activated(demo);
    QApplication::processEvents();
    EXPECT_FALSE(page->saveCard());
    ASSERT_TRUE(shownChild(*page, QStringLiteral("analyzer-demo-not-saved")));
    EXPECT_EQ(textOf(shownChild(*page, QStringLiteral("analyzer-demo-not-saved"))),
              QStringLiteral("Demo readings are not saved"));

    QTest::mouseClick(shownChild(*gas, QStringLiteral("analyzer-connect")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return session->controller().latestReading().has_value(); }, 10000));
    EXPECT_TRUE(shownChild(*page, QStringLiteral("analyzer-demo-not-saved")));
    EXPECT_FALSE(page->band()->pill()->held());
    shot(composition, QStringLiteral("app_analyzer_demo_not_saved"));

    QTest::mouseClick(shownChild(*gas, QStringLiteral("analyzer-disconnect")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*gas, QStringLiteral("analyzer-connect")) != nullptr; }));
    ASSERT_TRUE(session->controller().latestReading());
    EXPECT_EQ(page->findChild<PaintedLabel*>(QStringLiteral("analyzer-status"))->text(),
              QStringLiteral("Not connected"));
    EXPECT_TRUE(page->band()->pill()->held());
    EXPECT_EQ(page->band()->pill()->text(), QStringLiteral("LAST READING"));
    shot(composition, QStringLiteral("app_analyzer_disconnected_last_reading"));
    QTest::qWait(20);
}

// After an import from the simulated dive computer the register of dive
// computers stays empty and says why; the sites map without sites and
// without a tile server says why it is blank.
TEST_F(ComposedLocalStatesTest, EmptyRegisterAndEmptyMapSayWhy)
{
    AppComposition& composition = start(BleAdapterState::on);
    ASSERT_GT(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 0);

    AppShell* shell = composition.shell();
    shell->setTabIndex(AppShell::Equipment);
    QApplication::processEvents();
    auto* card = shownChild(*shell, QStringLiteral("equipment-card-computers"));
    ASSERT_TRUE(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    ASSERT_TRUE(test::spinUntil([&] { return shownChild(*shell, QStringLiteral("computers-empty-hint")) != nullptr; }));
    EXPECT_EQ(textOf(shownChild(*shell, QStringLiteral("computers-empty-text"))),
              QStringLiteral("No dive computers yet"));
    EXPECT_EQ(textOf(shownChild(*shell, QStringLiteral("computers-empty-simulated"))),
              QStringLiteral("The simulated dive computer is not recorded."));
    shot(composition, QStringLiteral("app_dive_computers_empty_after_simulated_import"));

    // Back out of the register, as its back button does.
    for (NavStack* stack : shell->findChildren<NavStack*>())
        while (stack->depth() > 1 && stack->isAncestorOf(shownChild(*shell, QStringLiteral("computers-empty-hint"))))
            stack->pop();
    shell->setTabIndex(AppShell::Dives);
    QApplication::processEvents();
    auto* mapButton = shownChild<QToolButton>(*shell, QStringLiteral("shell-sites-map"));
    ASSERT_TRUE(mapButton);
    mapButton->click();
    SitesMapScreen* map = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        map = shell->findChild<SitesMapScreen*>();
        return map && map->coords() && shownChild(*map, QStringLiteral("sites-map-empty"));
    }));
    EXPECT_TRUE(
        textOf(shownChild(*map, QStringLiteral("sites-map-empty"))).startsWith(QStringLiteral("No dive sites")));
    ASSERT_TRUE(shownChild(*map, QStringLiteral("sites-map-no-tiles")));
    EXPECT_TRUE(
        textOf(shownChild(*map, QStringLiteral("sites-map-no-tiles"))).contains(QStringLiteral("no tile server")));
    shot(composition, QStringLiteral("app_sites_map_empty_without_tiles"));
    shell->rootNavigator()->pop();
    QTest::qWait(20);
}

} // namespace
} // namespace kb::ui
