/*
 * Drives the import screen as a user would: it finds shown widgets by object name, clicks them and
 * compares the texts on display. An ImportedDivesFixture supplies the flow behind the screen along
 * with the dive storage, and the screen moves through idle, scanning, connecting, reading,
 * choosing, downloading and done or error. Because the flow advances on its own while events run,
 * the tests poll for a text before they act on the next view. The fixture has to outlive the
 * screen that uses its notifier, so each test creates it first.
 */
#include "ui/import/import_screen.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "shearwater/ble/shearwater_ble_transport.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "shearwater/import/import_notifier.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/simulated_dives.h"
#include "ui/components/component_button.h"
#include "ui/components/painted_label.h"
#include "ui/shell/app_shell.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::shearwater;
using namespace std::chrono_literals;
using kb::test::ImportedDivesFixture;
using kb::test::shownChild;
using kb::test::spinUntil;

namespace {

// Looks for a label first and then for a button of that name. A missing widget gives a text such
// as "<no import-title>" instead of a crash, so polling can go on until the view appears and a
// failed comparison names what was absent.
QString textOf(QWidget& root, const QString& name)
{
    if (auto* l = shownChild<ui::PaintedLabel>(root, name))
        return l->text();
    if (auto* b = shownChild<ui::ComponentButton>(root, name))
        return b->label();
    return QStringLiteral("<no %1>").arg(name);
}

bool waitForText(QWidget& root, const QString& name, const QString& text, int limitMs = 5000)
{
    // The widget is looked up afresh on each poll, so it may appear, vanish or be replaced while
    // the wait runs.
    return spinUntil([&] { return textOf(root, name) == text; }, limitMs);
}

// Requires a shown and enabled button, because click() on a disabled one silently does nothing.
// Pending events run afterwards so that the next line sees the updated view. A failed assertion
// returns from this helper only.
void click(QWidget& root, const QString& name)
{
    auto* button = shownChild<QAbstractButton>(root, name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
    QCoreApplication::processEvents();
}

// Also false when no such widget is shown, so a false result alone does not prove that the widget
// is there and disabled.
bool enabled(QWidget& root, const QString& name)
{
    auto* w = shownChild<QWidget>(root, name);
    return w && w->isEnabled();
}

/// The screen in a themed window over a fixture's flow.
struct ScreenHarness {
    // Keeps a reference to the fixture's notifier through the screen, so the fixture must be
    // declared before the harness. The callback captures this harness, which therefore has to stay
    // at one address.
    explicit ScreenHarness(ImportedDivesFixture& log)
    {
        screen = host.hold(new ui::ImportScreen(log.notifier(), [this] { ++viewDivesCalls; }));
        host.showAt(QSize(720, 640));
    }
    void shot(const QString& name) { (void)kb::test::saveScreenshot(host, name); }

    kb::test::ThemedHost host;
    ui::ImportScreen* screen = nullptr;
    int viewDivesCalls = 0;
};

/// The download view's three figures tell one story: while dive n of 8
/// comes the ring counts n - 1 downloaded, and the last line counts the new
/// dives saved so far (the flow saves in groups, at the end here).
void expectFiguresAgree(QWidget& root, int saved)
{
    // The third word is the dive number: "Downloading dive 3 of 8" gives 3, and the ring must then
    // read "2 of 8 downloaded". Any other text converts to 0 and stops at the assertion below.
    const QString status = textOf(root, "import-download-status");
    const int current = status.section(' ', 2, 2).toInt();
    ASSERT_GE(current, 1) << status.toStdString();
    EXPECT_EQ(shownChild<QWidget>(root, "import-progress-ring")->accessibleName(),
              QStringLiteral("%1 of 8 downloaded").arg(current - 1));
    EXPECT_EQ(textOf(root, "import-saved-count"),
              QStringLiteral("%1 new dives saved to your log so far").arg(saved));
}

ImportedDivesFixture::Options slowMock()
{
    // With importNow off the dives are left for the screen to import.
    ImportedDivesFixture::Options options;
    options.importNow = false;
    // Pauses long enough to see every view on the way.
    options.perDiveDelay = 40ms;
    options.delays = MockBleDelays{150ms, 150ms, 300ms};
    return options;
}

} // namespace

// Goes through the whole path three times on one fixture: a first import of eight dives, a scan
// that finds nothing new, and a forced re-import. The order matters, as the second and third
// rounds rely on the dives stored by the first.
TEST(ImportScreenTest, WalkThroughTheSimulatedDiveComputer)
{
    ImportedDivesFixture log(slowMock());
    ScreenHarness ui(log);
    QWidget& root = ui.host;

    EXPECT_EQ(textOf(root, "import-title"), "Import Dives");
    EXPECT_EQ(textOf(root, "import-subtitle"), "Connect to your Shearwater dive computer");
    ui.shot("import_idle");

    click(root, "import-start-scan");
    EXPECT_EQ(textOf(root, "import-searching"), "Searching for dive computers...");
    EXPECT_EQ(textOf(root, "import-mock-device-title"), "Shearwater Petrel 3");
    EXPECT_EQ(textOf(root, "import-mock-device-subtitle"), "Simulated dive computer");
    ui.shot("import_scanning_mock");

    click(root, "import-mock-device");
    ASSERT_TRUE(waitForText(root, "import-connecting-text", "Connecting to dive computer..."));
    ui.shot("import_connecting");
    ASSERT_TRUE(waitForText(root, "import-reading-text", "Reading dive list..."));
    // Until the list has been read, the screen must not claim that everything is already imported.
    EXPECT_EQ(shownChild<QWidget>(root, "import-all-imported-text"), nullptr);
    ui.shot("import_reading_list");

    ASSERT_TRUE(waitForText(root, "import-selected-count", "8 of 8 selected"));
    EXPECT_EQ(textOf(root, "import-download"), "Import all 8 dives");
    EXPECT_EQ(textOf(root, "import-device-model"), "Shearwater Petrel 3");
    // The serial reads as the dive's Information tab shows it (lower case),
    // not as the computer sends it ("B89641E4").
    EXPECT_EQ(textOf(root, "import-device-serial"), "S/N b89641e4 · V103 DiveCAN");
    EXPECT_EQ(textOf(root, "import-dive-718-title"), "Computer dive #718");
    // Dive n starts n days after a fixed base, so 718 gives 62035200 + 1715161125 = 1777196325
    // seconds. The expected text is converted to local time, which lets the check hold in whatever
    // time zone the test runs.
    EXPECT_EQ(textOf(root, "import-dive-718-date"),
              QDateTime::fromSecsSinceEpoch(718LL * 86400 + 1715161125, QTimeZone::utc())
                  .toLocalTime()
                  .toString("yyyy-MM-dd HH:mm"));
    ui.shot("import_manifest");

    click(root, "import-download");
    // Waits for dive 2 or later, so that the ring has at least one finished dive to count. The
    // space after the 1 keeps the test from matching numbers that merely begin with 1.
    ASSERT_TRUE(spinUntil([&] {
        const QString status = textOf(root, "import-download-status");
        return status.startsWith("Downloading dive ") && !status.startsWith("Downloading dive 1 ");
    }));
    EXPECT_TRUE(textOf(root, "import-download-status").endsWith(" of 8"));
    expectFiguresAgree(root, 0);
    ui.shot("import_downloading");

    ASSERT_TRUE(waitForText(root, "import-done-text", "Imported 8 dives", 10000));
    EXPECT_EQ(shownChild<QWidget>(root, "import-failed-count"), nullptr);
    ui.shot("import_done");
    // Looks in the storage itself, since the text on the screen alone would not prove that the
    // dives were written.
    for (const std::string& id : ImportedDivesFixture::diveIds())
        EXPECT_TRUE(log.diveDao().diveExists(id));
    // Pins one derived id as a literal. The loop above takes its ids from the fixture, so it could
    // not notice a change in how they are made.
    EXPECT_EQ(ImportedDivesFixture::diveIdOf(711), "f1cbb251f413e56596d5d6d9f50475b3");
    // The size is asserted first because the next lines index the first event. One event stands
    // for the whole import, not one for each dive.
    ASSERT_EQ(log.usageEvents().size(), 1u);
    EXPECT_EQ(log.usageEvents()[0].eventName, "import_completed");
    EXPECT_EQ(log.usageEvents()[0].properties, (QJsonObject{{"dives", 8}, {"total", 8}, {"mock", true}}));
    // The import has stored its dives, yet no last fingerprint is kept for this serial.
    EXPECT_FALSE(log.importStateDao().getLastFingerprint(ImportedDivesFixture::kSerial));

    click(root, "import-view-dives");
    EXPECT_EQ(ui.viewDivesCalls, 1);
    EXPECT_TRUE(shownChild<QWidget>(root, "import-done")); // the tab keeps its view

    click(root, "import-more");
    EXPECT_TRUE(shownChild<QWidget>(root, "import-idle"));
    click(root, "import-start-scan");
    click(root, "import-mock-device");
    // All eight ids are stored by now, so the same computer has nothing new to offer, and the
    // cancel button reads "Done".
    ASSERT_TRUE(waitForText(root, "import-all-imported-text", "All dives already imported"));
    EXPECT_EQ(textOf(root, "import-cancel"), "Done");
    ui.shot("import_all_imported");

    click(root, "import-cancel");
    // The return to the idle view may take some turns of the event loop, so it is polled for and
    // not checked at once.
    ASSERT_TRUE(spinUntil([&] { return shownChild<QWidget>(root, "import-idle") != nullptr; }));

    // A re-import saves nothing new: the ring still follows the downloads.
    click(root, "import-reimport-all");
    // The re-import choice is made in the idle view before the scan starts, and it brings all
    // eight stored dives back on offer.
    click(root, "import-start-scan");
    click(root, "import-mock-device");
    ASSERT_TRUE(waitForText(root, "import-selected-count", "8 of 8 selected"));
    click(root, "import-download");
    const auto status = [&] { return textOf(root, "import-download-status"); };
    ASSERT_TRUE(spinUntil([&] {
        return status().startsWith("Downloading dive ") && !status().startsWith("Downloading dive 1 ");
    }));
    expectFiguresAgree(root, 0);
    ui.shot("import_reimport_downloading");
    // Eight dives were downloaded again but none was new, so the count of imported dives is 0.
    ASSERT_TRUE(waitForText(root, "import-done-text", "Imported 0 dives", 10000));
}

// Saved in groups of two: midway the last line counts the dives of the
// groups stored so far, never more than the ring has downloaded.
TEST(ImportScreenTest, MidwayTheSavedLineCountsWhatTheGroupsStored)
{
    ImportedDivesFixture::Options options = slowMock();
    options.notifier.groupSize = 2;
    ImportedDivesFixture log(options);
    ScreenHarness ui(log);
    QWidget& root = ui.host;
    click(root, "import-start-scan");
    click(root, "import-mock-device");
    ASSERT_TRUE(waitForText(root, "import-selected-count", "8 of 8 selected"));
    click(root, "import-download");
    // From dive 5 on, at least four downloads are complete, which leaves room for a stored group
    // of two before the counts are compared.
    ASSERT_TRUE(spinUntil([&] {
        const QString status = textOf(root, "import-download-status");
        return status.startsWith("Downloading dive ") && status.section(' ', 2, 2).toInt() >= 5;
    }, 10000));
    const int current = textOf(root, "import-download-status").section(' ', 2, 2).toInt();
    // The number comes from the flow and is then compared with the text on the screen. At dive 5
    // it must lie between 2 and 4, because a dive still on its way cannot have been saved.
    const int saved = log.notifier().importedCount();
    EXPECT_GE(saved, 2);
    EXPECT_LE(saved, current - 1);
    expectFiguresAgree(root, saved);
    ui.shot("import_downloading_saved_in_groups");
    ASSERT_TRUE(waitForText(root, "import-done-text", "Imported 8 dives", 10000));
}

// Follows the ticks through the counts and the button label, then checks that a dive left out of
// one import is offered again, still unticked, in the next.
TEST(ImportScreenTest, ChoosingDives)
{
    ImportedDivesFixture::Options options;
    options.importNow = false;
    ImportedDivesFixture log(options);
    {
        // Three of the eight stored earlier: five on offer.
        ImportNotifier& flow = log.notifier();
        // Runs the flow without a screen, in the order it needs: scan, connect, read the list,
        // download. The reset at the end lets the screen built below start from the beginning.
        flow.startScan();
        kb::test::runTask(flow.selectMockDevice());
        kb::test::runTask(flow.readManifestAndFilterNew());
        // Holds its own copy of the list, from which the first three are taken. These must not
        // include 712, 713 or 714, whose boxes are used further down.
        const auto all = flow.newDives();
        kb::test::runTask(flow.downloadAll({all.begin(), all.begin() + 3}));
        flow.reset();
    }
    ScreenHarness ui(log);
    QWidget& root = ui.host;
    click(root, "import-start-scan");
    click(root, "import-mock-device");
    ASSERT_TRUE(waitForText(root, "import-selected-count", "5 of 5 selected", 10000));
    // With everything ticked there is nothing left to select, so the button is off. The opposite
    // state is checked after "none" below.
    EXPECT_FALSE(enabled(root, "import-select-all"));

    shownChild<QCheckBox>(root, "import-dive-714-check")->click();
    QCoreApplication::processEvents();
    shownChild<QCheckBox>(root, "import-dive-712-check")->click();
    QCoreApplication::processEvents();
    // Two of the five boxes were cleared, leaving three. The label changes from "Import all 5
    // dives" to "Import 3 selected" as soon as the choice is partial.
    EXPECT_EQ(textOf(root, "import-selected-count"), "3 of 5 selected");
    EXPECT_EQ(textOf(root, "import-download"), "Import 3 selected");
    ui.shot("import_manifest_three_of_five");

    click(root, "import-select-all");
    EXPECT_EQ(textOf(root, "import-selected-count"), "5 of 5 selected");
    EXPECT_EQ(textOf(root, "import-download"), "Import all 5 dives");

    click(root, "import-select-none");
    EXPECT_EQ(textOf(root, "import-selected-count"), "0 of 5 selected");
    EXPECT_FALSE(enabled(root, "import-download"));
    EXPECT_FALSE(enabled(root, "import-select-none"));
    EXPECT_TRUE(enabled(root, "import-select-all"));
    ui.shot("import_manifest_none");

    // Keep 713 back and import the other four.
    click(root, "import-select-all");
    shownChild<QCheckBox>(root, "import-dive-713-check")->click();
    QCoreApplication::processEvents();
    click(root, "import-download");
    ASSERT_TRUE(waitForText(root, "import-done-text", "Imported 4 dives"));

    click(root, "import-more");
    click(root, "import-start-scan");
    click(root, "import-mock-device");
    // Three dives were stored at first and four just now, so 713 is the only one left. Its cleared
    // box outlives the finished import and the new scan, hence 0 of 1.
    ASSERT_TRUE(waitForText(root, "import-selected-count", "0 of 1 selected"));
    EXPECT_FALSE(shownChild<QCheckBox>(root, "import-dive-713-check")->isChecked()); // still held back
    shownChild<QCheckBox>(root, "import-dive-713-check")->click();
    QCoreApplication::processEvents();
    // A single dive gets the singular form, here and in the done text, and not "Import all 1
    // dives".
    EXPECT_EQ(textOf(root, "import-download"), "Import 1 dive");
    click(root, "import-download");
    ASSERT_TRUE(waitForText(root, "import-done-text", "Imported 1 dive"));
    ui.shot("import_done_one");
}

// Covers a computer that gives no name and then falls silent during the download. Two of the five
// dives arrive before the loss; the error view must report both what was downloaded and what was
// kept.
TEST(ImportScreenTest, NamelessDeviceAndALostLink)
{
    // Points the debug log into a directory that cannot be created under /proc, so this test
    // leaves no log file behind.
    BleDebugLogger::instance().setPathsProvider([] {
        return QtFuture::makeReadyFuture(
            BleDebugLogger::Paths{"/proc/kb-no-such-dir/ble-debug.log", "/proc/kb-no-such-dir/ble-debug.log.prev"});
    });
    auto central = std::make_shared<SimulatedBleCentral>();
    auto computer = std::make_shared<SimulatedDiveComputer>();
    for (int n = 711; n <= 715; ++n)
        computer->addDive(static_cast<std::uint16_t>(n),
                          static_cast<std::uint32_t>(ImportedDivesFixture::startTimeOf(n)),
                          kb::test::simulatedDiveLog(n));
    computer->setFault({SimulatedFault::silence, 3, 1});
    // Late enough that the empty scanning view is seen first on a loaded machine.
    central->addDevice(QStringLiteral("AA:BB:CC:00:00:07"), QString(), computer, 2s);
    ImportedDivesFixture::Options options;
    options.importNow = false;
    options.notifier.central = central;
    // Without the built-in simulated entry the list is empty until the device below is announced,
    // and that device then has index 0.
    options.offerSimulatedDevice = false;
    auto factory = central->ioFactory();
    // Builds a new transport on each call. The factory is captured by value, so the function does
    // not depend on this scope's variable.
    options.notifier.makeTransport = [factory] {
        ShearwaterBleTransport::Options o;
        o.ioFactory = factory;
        o.replyLimit = 1s; // the silence is noticed soon, a slow but live reply is not taken for it
        return std::make_shared<ShearwaterBleTransport>(o);
    };
    ImportedDivesFixture log(options);
    ScreenHarness ui(log);
    QWidget& root = ui.host;

    click(root, "import-start-scan");
    EXPECT_EQ(textOf(root, "import-no-devices"), "No devices found yet...");
    ui.shot("import_scanning_empty");
    // The empty name is replaced by a general title, and the address below it still tells devices
    // apart.
    ASSERT_TRUE(waitForText(root, "import-device-0-title", "Shearwater DC", 10000));
    EXPECT_EQ(textOf(root, "import-device-0-subtitle"), "AA:BB:CC:00:00:07");
    ui.shot("import_scanning_nameless");

    click(root, "import-device-0");
    ASSERT_TRUE(waitForText(root, "import-selected-count", "5 of 5 selected", 10000));
    click(root, "import-download");
    // The limit is generous because the loss shows only after replies have timed out.
    ASSERT_TRUE(waitForText(root, "import-error-text", "Connection lost. 2 of 5 dives downloaded.", 30000));
    EXPECT_EQ(textOf(root, "import-error-imported"), "2 dives were imported successfully");
    ui.shot("import_error_link_lost");

    // Retry leads back to scanning, not straight into another download.
    click(root, "import-retry");
    EXPECT_TRUE(spinUntil([&] { return shownChild<QWidget>(root, "import-scanning") != nullptr; }));
}

// Puts the screen in its real surroundings: the shell hosts it as a tab, and "view dives" must
// both switch to the Dives tab and reload that list once.
TEST(ImportScreenTest, FillsTheShellsImportTabAndViewDivesGoesToTheList)
{
    kb::test::TempDir dir;
    PreferencesStore store(QString::fromStdString(dir.file("preferences.json").string()));
    SettingsNotifier settings(store);
    settings.load();
    ImportedDivesFixture log; // eight dives stored, the flow done
    QMainWindow window;
    (void)ui::registerBundledFonts();
    // There is no ThemedHost here, so the plain window gets its theme directly.
    ui::AppTheme::apply(window, ui::AppTheme::dataFor(AppThemes::byId("wreck")));
    auto* shell = new ui::AppShell(settings, nullptr, nullptr);
    int reloads = 0;
    // Captures a local counter by reference, so the shell must be gone before the counter is.
    shell->setDiveListReload([&] { ++reloads; });
    shell->attachImport(log.notifier());
    window.setCentralWidget(shell);
    window.resize(480, 800);
    window.show();
    shell->setTabIndex(ui::AppShell::Import);
    QCoreApplication::processEvents();
    ASSERT_EQ(textOf(window, "import-done-text"), "Imported 8 dives");
    (void)kb::test::saveScreenshot(window, QStringLiteral("import_in_shell_done"));
    click(window, "import-view-dives");
    EXPECT_EQ(shell->tabIndex(), ui::AppShell::Dives);
    EXPECT_EQ(reloads, 1);
    // takeCentralWidget hands ownership to the caller, so the shell has to be deleted here. This
    // happens while the flow, the settings and the counter it uses still exist.
    delete window.takeCentralWidget(); // the window ends before the flow
}

// Ticking a dive far down the list keeps the list where it was and the box
// in focus: only the counts and the import button follow.
TEST(ImportScreenTest, TickingKeepsTheListScrolledAndTheBoxFocused)
{
    ImportedDivesFixture::Options options;
    options.importNow = false;
    ImportedDivesFixture log(options);
    kb::test::ThemedHost host;
    host.hold(new ui::ImportScreen(log.notifier(), [] {}));
    host.showAt(QSize(520, 380)); // short: the eight dives scroll
    QWidget& root = host;
    click(root, "import-start-scan");
    click(root, "import-mock-device");
    ASSERT_TRUE(waitForText(root, "import-selected-count", "8 of 8 selected"));
    auto* list = shownChild<QScrollArea>(root, "import-dive-list");
    ASSERT_TRUE(list);
    QScrollBar* bar = list->verticalScrollBar();
    // If the list did not scroll, the position checks below would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();

    // The pointer is kept so that the later lookup can be compared with it. A rebuilt list would
    // give a different box, losing focus and scroll position.
    QCheckBox* box = shownChild<QCheckBox>(root, "import-dive-718-check");
    ASSERT_TRUE(box);
    box->setFocus();
    // Uses the keyboard, since the space key reaches the box the way it does for a user who has it
    // in focus.
    QTest::keyClick(box, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf(root, "import-selected-count"), "7 of 8 selected");
    EXPECT_EQ(textOf(root, "import-download"), "Import 7 selected");
    EXPECT_EQ(shownChild<QCheckBox>(root, "import-dive-718-check"), box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(shownChild<QScrollArea>(root, "import-dive-list"), list);
    EXPECT_EQ(bar->value(), scrolled);
    (void)kb::test::saveScreenshot(host, QStringLiteral("import_manifest_ticked_far_down"));

    // Changing every box at once must also update the existing rows in place. The scroll position
    // stays, and the box found earlier shows the new tick after "all".
    click(root, "import-select-none");
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_FALSE(shownChild<QCheckBox>(root, "import-dive-711-check")->isChecked());
    click(root, "import-select-all");
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(textOf(root, "import-download"), "Import all 8 dives");
}
