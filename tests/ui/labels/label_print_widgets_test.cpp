/*
 * Drives the label printing widgets with real mouse clicks, from the copies stepper and dialog to
 * the printer settings section, the find dialog and the messages after a print. The fixture joins
 * the print service, scanner and printer classes to a simulated Bluetooth central, behind which a
 * simulated device collects what was printed. A test sets up the settings, clicks, and then runs
 * the event loop until the asynchronous work is done. After that it reads the outcome from the
 * message bar, the stored settings and the device's list of printed labels. Widgets are looked up
 * by object name, so those names are part of what the tests rely on.
 */
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "data/preferences_store.h"
#include "label_printer/label_print_service.h"
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "label_printer/simulated_label_printer.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/temp_dir.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/labels/copies_stepper.h"
#include "ui/labels/cylinder_label_renderer.h"
#include "ui/labels/label_printer_settings_section.h"
#include "ui/labels/print_feedback.h"
#include "ui/settings/settings_switch.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;
using label_printer::SimulatedLabelPrinter;

// Both the address of the simulated peer and the id put into the settings. They have to agree, or
// a print would not reach the device.
const QString kWidgetPrinterId = QStringLiteral("AA:BB:CC:00:00:35");

// Also what the service's clock returns in the fixture, so an expected label built from it carries
// the same time as the printed one.
model::EpochMillis widgetDec3() { return model::EpochMillis(std::chrono::sys_days(std::chrono::year(2026) / 12 / 3) + 12h); }

// Members are destroyed in reverse order: the host with its widgets goes first, then the service,
// the scanner and the central they use. Moving host up would leave widgets holding references to
// objects already gone. The temporary directory comes first because the preferences path is built
// from it.
struct Fixture {
    // The service's callbacks capture this, so a Fixture must stay where it was built.
    Fixture()
    {
        settings.load();
        central.addGattPeer(kWidgetPrinterId, QStringLiteral("Phomemo M110"), device, 30ms);
        label_printer::PhomemoScannerOptions scan;
        // Short limits keep a scan or a print that gets no answer from holding up the test run.
        scan.scanLimit = 400ms;
        scanner = std::make_shared<label_printer::PhomemoBleScanner>(central, scan);
        label_printer::PhomemoPrinterOptions options;
        options.adapterLimit = 200ms;
        options.answerLimit = 500ms;
        options.writePause = 0ms;
        // Printer id and tape choice are passed as callbacks, not values. Tests change the
        // settings after the fixture is built, and the next print has to see the change.
        service = std::make_unique<label_printer::LabelPrintService>(
            scanner, 1s, [](const labels::CylinderLabel& label) { return renderCylinderLabel(label); },
            [this, options](const QString& id) -> std::unique_ptr<label_printer::LabelPrinter> {
                // Builds a new printer object for the id it is given. The options are captured by
                // copy because the local variable ends with the constructor.
                return std::make_unique<label_printer::PhomemoBlePrinter>(central, id, options);
            },
            [this] { return settings.labelPrinterId(); }, [this] { return settings.labelUse14ForDeeperMixes(); },
            [] { return widgetDec3(); });
    }

    template <typename W>
    W* find(const QString& name) const
    {
        return host.findChild<W*>(name);
    }

    test::TempDir dir;
    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    shearwater::SimulatedBleCentral central;
    // Shared with the central, so a test can set faults on the same device that receives the
    // prints and read its printed labels.
    std::shared_ptr<SimulatedLabelPrinter> device = std::make_shared<SimulatedLabelPrinter>();
    std::shared_ptr<label_printer::PhomemoBleScanner> scanner;
    std::unique_ptr<label_printer::LabelPrintService> service;
    test::ThemedHost host;
};

// Gives an empty string while no bar is showing, so wait conditions can call it before a message
// has appeared.
QString messageText(QWidget& host)
{
    MessageBar* bar = MessageBar::current(&host);
    return bar ? bar->text() : QString();
}

// The stepper reports the count it is asked for and leaves its own unchanged until setCopies is
// called. Its limits show in the buttons: fewer is disabled at 1, more at 9.
TEST(CopiesStepperTest, KeepsTheCountBetweenOneAndNine)
{
    test::ThemedHost host;
    std::vector<int> asked;
    auto* stepper = host.hold(new CopiesStepper(1, [&](int n) { asked.push_back(n); }));
    host.showAt();
    auto* dec = host.findChild<QToolButton*>(QStringLiteral("copies-dec"));
    auto* inc = host.findChild<QToolButton*>(QStringLiteral("copies-inc"));
    auto* value = host.findChild<QLabel*>(QStringLiteral("copies-value"));
    ASSERT_TRUE(dec && inc && value);
    EXPECT_EQ(dec->toolTip(), "Fewer copies");
    EXPECT_EQ(inc->toolTip(), "More copies");
    EXPECT_GE(dec->width(), 44);
    EXPECT_GE(inc->height(), 44);
    struct Case {
        int copies;
        bool decEnabled;
        bool incEnabled;
    };
    // Both limits and the values next to them, so a limit that is off by one shows up.
    for (const Case c : {Case{1, false, true}, Case{2, true, true}, Case{8, true, true}, Case{9, true, false}}) {
        stepper->setCopies(c.copies);
        EXPECT_EQ(value->text(), QString::number(c.copies));
        EXPECT_EQ(dec->isEnabled(), c.decEnabled) << c.copies;
        EXPECT_EQ(inc->isEnabled(), c.incEnabled) << c.copies;
        test::saveScreenshot(host, QStringLiteral("labels-copies-stepper-%1").arg(c.copies));
    }
    // From 8 the click asks for 9, from 2 it asks for 1. Both land exactly on a limit, which must
    // still be reachable.
    stepper->setCopies(8);
    QTest::mouseClick(inc, Qt::LeftButton);
    stepper->setCopies(2);
    QTest::mouseClick(dec, Qt::LeftButton);
    EXPECT_EQ(asked, (std::vector<int>{9, 1}));
    EXPECT_EQ(stepper->copies(), 2); // the owner keeps the count
}

TEST(CopiesDialogTest, PrintGivesTheCountAndCancelGivesNone)
{
    test::ThemedHost host;
    host.showAt();
    for (bool print : {true, false}) {
        // The outer optional tells whether the dialog has finished, the inner one whether a count
        // was chosen. With a single optional, a cancel would look the same as a dialog still open.
        std::optional<std::optional<int>> result;
        // The lambda is kept in a variable because its coroutine reaches the captures through the
        // lambda object, which must outlive the wait for the dialog.
        auto task = [&]() -> QCoro::Task<> { result = co_await showCopiesDialog(&host); };
        // A QCoro task starts at once and runs to its first suspension, so the dialog can be
        // looked up on the next line.
        task();
        auto* dialog = host.findChild<CopiesDialog*>(QStringLiteral("copies-dialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Copies");
        auto* inc = dialog->findChild<QToolButton*>(QStringLiteral("copies-inc"));
        // The dialog starts at 1, so two clicks give the 3 expected below.
        QTest::mouseClick(inc, Qt::LeftButton);
        QTest::mouseClick(inc, Qt::LeftButton);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("copies-value"))->text(), "3");
        test::saveScreenshot(*dialog, QStringLiteral("labels-copies-dialog"));
        if (print)
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copies-dialog-print")), Qt::LeftButton);
        else
            dialog->reject();
        ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, print ? std::optional<int>(3) : std::nullopt);
        // Waits for the old dialog to be deleted; otherwise the lookup in the second round could
        // find the one from the first.
        test::spinUntil([&] { return !host.findChild<CopiesDialog*>(); }, 500);
    }
}

/// The section rebuilds itself: the newest widget with a name wins.
template <typename W>
W* current(const Fixture& f, const QString& name)
{
    // Relies on children being listed in the order they were added. Hidden widgets are passed
    // over, and null means that none is visible, which tests also use to check that a button is
    // absent.
    W* last = nullptr;
    for (W* w : f.host.findChildren<W*>(name))
        if (w->isVisible())
            last = w;
    return last;
}

// A missing row gives a text of its own, so a failed comparison says so instead of crashing on a
// null pointer.
QString rowTitle(const Fixture& f)
{
    auto* row = current<SettingRow>(f, QStringLiteral("label-printer-current"));
    return row ? row->titleLabel()->text() : QStringLiteral("<no row>");
}

bool hasSubtitle(const Fixture& f)
{
    auto* row = current<SettingRow>(f, QStringLiteral("label-printer-current"));
    return row && row->subtitleLabel() && row->subtitleLabel()->isVisible();
}

// Goes through the section's states in order: no printer, an id without a name, a named printer,
// the tape switch on, and forgotten again. Widgets are looked up anew after a change, since a
// pointer from before may belong to a replaced row.
TEST(LabelPrinterSettingsSectionTest, ShowsTheRememberedPrinterAndItsActions)
{
    Fixture f;
    f.host.hold(new LabelPrinterSettingsSection(f.settings, *f.service));
    f.host.showAt(QSize(520, 320));
    QApplication::processEvents();

    EXPECT_EQ(rowTitle(f), "No printer set up");
    EXPECT_FALSE(hasSubtitle(f));
    EXPECT_FALSE(current<QAbstractButton>(f, QStringLiteral("label-printer-test"))->isEnabled());
    EXPECT_FALSE(current<QAbstractButton>(f, QStringLiteral("label-printer-forget")));
    const QImage noPrinter = test::saveScreenshot(f.host, QStringLiteral("labels-section-no-printer"));
    // "Print test label" is the outlined button of "Find printer", faded: not
    // a grey button that reads as another, working one.
    const auto outline = [&](const char* name) {
        // Samples the middle of the button's top edge, where the outline runs. Widget coordinates
        // are used as image pixels, which holds at a device pixel ratio of 1.
        QWidget* b = current<QAbstractButton>(f, QString::fromLatin1(name));
        return noPrinter.pixelColor(b->mapTo(&f.host, QPoint(b->width() / 2, 0)));
    };
    const QColor accent = outline("label-printer-find");
    // A corner pixel away from the controls serves as the background colour.
    const QColor page = noPrinter.pixelColor(2, 2);
    const QColor faded = outline("label-printer-test");
    // Checks the blend channel by channel. At an opacity of 0.4, say, an accent value of 0 on a
    // ground of 255 would have to show as 0.4 * 0 + 0.6 * 255 = 153. The tolerance of 3 takes up
    // rounding.
    for (const auto& [channel, ground, seen] : {std::tuple{accent.red(), page.red(), faded.red()},
                                                std::tuple{accent.green(), page.green(), faded.green()},
                                                std::tuple{accent.blue(), page.blue(), faded.blue()}})
        EXPECT_NEAR(seen, kDisabledOpacity * channel + (1 - kDisabledOpacity) * ground, 3);

    // With no name stored, the title falls back to the id.
    f.settings.setLabelPrinter(kWidgetPrinterId, QString());
    QApplication::processEvents();
    EXPECT_EQ(rowTitle(f), kWidgetPrinterId);
    EXPECT_TRUE(hasSubtitle(f));
    test::saveScreenshot(f.host, QStringLiteral("labels-section-id-only"));

    f.settings.setLabelPrinter(kWidgetPrinterId, QStringLiteral("Phomemo M110"));
    QApplication::processEvents();
    EXPECT_EQ(rowTitle(f), "Phomemo M110");
    EXPECT_TRUE(current<QAbstractButton>(f, QStringLiteral("label-printer-test"))->isEnabled());
    test::saveScreenshot(f.host, QStringLiteral("labels-section-printer"));

    auto* use14 = current<SettingsSwitch>(f, QStringLiteral("label-printer-use14"));
    ASSERT_TRUE(use14);
    EXPECT_FALSE(use14->isChecked());
    QTest::mouseClick(use14, Qt::LeftButton);
    EXPECT_TRUE(f.settings.labelUse14ForDeeperMixes());
    // Lets the section take in the changed setting before the switch is looked up again.
    QApplication::processEvents();
    EXPECT_TRUE(current<SettingsSwitch>(f, QStringLiteral("label-printer-use14"))->isChecked());
    test::saveScreenshot(f.host, QStringLiteral("labels-section-use14-on"));

    QTest::mouseClick(current<QAbstractButton>(f, QStringLiteral("label-printer-forget")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(rowTitle(f), "No printer set up");
    // Forgetting has to clear id and name together, or the old name could turn up beside a printer
    // chosen later.
    EXPECT_FALSE(f.settings.labelPrinterId());
    EXPECT_FALSE(f.settings.labelPrinterName());
}

// Follows a test print from the click to the bytes on the device. The section is busy while it
// runs, and its button must stay disabled so that a second click starts nothing.
TEST(LabelPrinterSettingsSectionTest, TestPrintRunsOnceAndPrintsTheRenderedTestLabel)
{
    Fixture f;
    f.settings.setLabelPrinter(kWidgetPrinterId, QStringLiteral("Phomemo M110"));
    // Must agree with the true passed to testLabel below, or the expected bitmap would be for the
    // other tape choice.
    f.settings.setLabelUse14ForDeeperMixes(true);
    auto* section = f.host.hold(new LabelPrinterSettingsSection(f.settings, *f.service));
    f.host.showAt(QSize(520, 320));
    QApplication::processEvents();

    auto* test = current<QAbstractButton>(f, QStringLiteral("label-printer-test"));
    QTest::mouseClick(test, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(section->testPrintRunning());
    auto* busy = current<QAbstractButton>(f, QStringLiteral("label-printer-test"));
    EXPECT_FALSE(busy->isEnabled());
    // This click must have no effect; the check for exactly one printed label below proves it.
    QTest::mouseClick(busy, Qt::LeftButton);
    test::saveScreenshot(f.host, QStringLiteral("labels-section-test-printing"));

    ASSERT_TRUE(test::spinUntil([&] { return !section->testPrintRunning(); }, 5000));
    EXPECT_EQ(messageText(f.host), "Label printed.");
    ASSERT_EQ(f.device->printed().size(), 1u);
    const labels::LabelBitmap expected = renderCylinderLabel(labels::CylinderLabel::testLabel(widgetDec3(), true));
    int differing = 0;
    // Compares what the simulated printer decoded from the data sent to it with a fresh render, so
    // the encoding is tested along with the drawing.
    for (std::size_t i = 0; i < expected.bytes().size(); ++i)
        differing += f.device->printed()[0].bytes()[i] != expected.bytes()[i];
    EXPECT_EQ(differing, 0) << "bytes of the decoded copy differ from the rendered test label";
    EXPECT_TRUE(current<QAbstractButton>(f, QStringLiteral("label-printer-test"))->isEnabled());
    test::saveScreenshot(f.host, QStringLiteral("labels-section-test-printed"));

    // An open cover doesn't turn the result into a failure: the label counts as printed, and the
    // fault is added to the message.
    f.device->setFaults({label_printer::PrinterFault::coverOpen});
    QTest::mouseClick(current<QAbstractButton>(f, QStringLiteral("label-printer-test")), Qt::LeftButton);
    // Waits for both, because the label may reach the device before the section has finished its
    // print and shown the message.
    ASSERT_TRUE(test::spinUntil([&] { return f.device->printed().size() == 2 && !section->testPrintRunning(); }));
    EXPECT_EQ(messageText(f.host), "Label printed. Printer cover is open.");
}

// Returns null if no dialog turns up in time, so callers assert on the result before using it.
FindPrinterDialog* openFindDialog(Fixture& f)
{
    QTest::mouseClick(current<QAbstractButton>(f, QStringLiteral("label-printer-find")), Qt::LeftButton);
    FindPrinterDialog* dialog = nullptr;
    test::spinUntil([&] { return (dialog = f.host.findChild<FindPrinterDialog*>()) != nullptr; }, 1000);
    return dialog;
}

TEST(FindPrinterDialogTest, ListsFoundPrintersAndStoresTheChosenOne)
{
    Fixture f;
    f.host.hold(new LabelPrinterSettingsSection(f.settings, *f.service));
    f.host.showAt(QSize(520, 320));
    FindPrinterDialog* dialog = openFindDialog(f);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Find printer");
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("label-printer-searching")));
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("find-printer-cancel"))->text(), "Cancel");
    test::saveScreenshot(*dialog, QStringLiteral("labels-find-searching"));
    // What the search finds comes in room kept for it: Cancel stays put.
    QWidget* list = dialog->findChild<QWidget*>(QStringLiteral("find-printer-list"));
    ASSERT_TRUE(list);
    // Records where the dialog's widgets are, leaving out those inside the list but keeping the
    // list itself. Results may then fill the list, while a change in its own place or that of the
    // buttons fails the comparison.
    const auto places = [&] {
        QApplication::processEvents();
        return test::placesOf(*dialog, *dialog, [list](const QWidget& w) { return &w == list || !list->isAncestorOf(&w); });
    };
    const std::vector<std::string> before = places();

    // A result button carries the printer's id in its object name, which is how the test picks the
    // right one.
    const QString key = QStringLiteral("label-printer-result-") + kWidgetPrinterId;
    ASSERT_TRUE(test::spinUntil([&] { return dialog->findChild<QPushButton*>(key) != nullptr; }));
    EXPECT_EQ(places(), before);
    test::saveScreenshot(*dialog, QStringLiteral("labels-find-found"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(key), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return f.settings.labelPrinterId().has_value(); }));
    EXPECT_EQ(f.settings.labelPrinterId(), kWidgetPrinterId);
    EXPECT_EQ(f.settings.labelPrinterName(), QStringLiteral("Phomemo M110"));
    QApplication::processEvents();
    EXPECT_EQ(rowTitle(f), "Phomemo M110");
    // Choosing a printer also ends the search, though the scan limit may not have been reached.
    EXPECT_FALSE(f.scanner->isRunning());
}

// Covers the three ways a search ends without a printer: time runs out, the scan fails, or the
// user cancels. In the first two the button changes from Cancel to Close, as there is nothing left
// to stop.
TEST(FindPrinterDialogTest, NothingFoundFailureAndCancelStopsTheScan)
{
    Fixture f;
    f.host.hold(new LabelPrinterSettingsSection(f.settings, *f.service));
    f.host.showAt(QSize(520, 320));

    // Nothing in range: the scan ends with the no-printers text.
    {
    // A central without peers, with its own scanner, keeps these cases apart from the fixture. The
    // order matters: the dialogs are destroyed before the scanner, and the scanner before the
    // central.
    shearwater::SimulatedBleCentral empty;
    label_printer::PhomemoScannerOptions quick;
    quick.scanLimit = 150ms;
    label_printer::PhomemoBleScanner emptyScanner(empty, quick);
    FindPrinterDialog nothing(emptyScanner, &f.host);
    nothing.open();
    ASSERT_TRUE(test::spinUntil([&] { return !nothing.searching(); }));
    ASSERT_TRUE(nothing.findChild<QLabel*>(QStringLiteral("label-printer-none-found")));
    EXPECT_EQ(nothing.findChild<QLabel*>(QStringLiteral("label-printer-none-found"))->text(),
              "No printers found. Turn the printer on, keep it close, and try again.");
    EXPECT_EQ(nothing.findChild<QPushButton*>(QStringLiteral("find-printer-cancel"))->text(), "Close");
    test::saveScreenshot(nothing, QStringLiteral("labels-find-none"));
    nothing.reject();

    // The same scanner runs again for the second dialog, so a finished scan must leave it ready to
    // start. The reason given here doesn't reach the user, who sees a fixed text.
    empty.failNextScan(QStringLiteral("radio busy"));
    FindPrinterDialog failing(emptyScanner, &f.host);
    failing.open();
    ASSERT_TRUE(test::spinUntil(
        [&] { return failing.findChild<QLabel*>(QStringLiteral("label-printer-scan-error")) != nullptr; }));
    EXPECT_EQ(failing.findChild<QLabel*>(QStringLiteral("label-printer-scan-error"))->text(), "Bluetooth scan failed");
    EXPECT_FALSE(failing.findChild<QWidget*>(QStringLiteral("label-printer-searching")));
    EXPECT_EQ(failing.findChild<QPushButton*>(QStringLiteral("find-printer-cancel"))->text(), "Close");
    test::saveScreenshot(failing, QStringLiteral("labels-find-failed"));
    failing.reject();
    }

    FindPrinterDialog* dialog = openFindDialog(f);
    ASSERT_TRUE(dialog);
    // The scan has to be running before Cancel is clicked, or there would be nothing to stop.
    ASSERT_TRUE(test::spinUntil([&] { return f.central.isScanning(); }));
    // Taken as a baseline, so the check after the click proves exactly one stop.
    const int stops = f.central.scansStopped();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("find-printer-cancel")), Qt::LeftButton);
    // Checked right after the click with no turn of the event loop between, so Cancel has to stop
    // the scan directly.
    EXPECT_FALSE(f.central.isScanning());
    EXPECT_EQ(f.central.scansStopped(), stops + 1);
    EXPECT_FALSE(f.scanner->isRunning());
    QApplication::processEvents();
    EXPECT_FALSE(f.settings.labelPrinterId());
}

// The measured oxygen sits 0.1 above the target: 32 gives 32.1, 36 gives 36.1. The id stays "a1"
// for both, so a changed target looks like an edit of the same analysis.
model::GasAnalysis widgetAnalysis(int wantedO2 = 32)
{
    model::GasAnalysis a;
    a.id = "a1";
    a.o2Percent = wantedO2 + 0.1;
    a.targetO2Percent = wantedO2;
    a.targetHePercent = 0;
    a.analysedAt = widgetDec3();
    return a;
}

// A failed print offers Retry, and Retry first reloads the analysis. It prints if nothing relevant
// changed; otherwise it says what happened. The count of printed labels is carried through the
// whole test: 2, then 3, and still 3 at the end.
TEST(PrintWithFeedbackTest, SuccessFailureAndTheRetryPaths)
{
    Fixture f;
    f.host.showAt(QSize(520, 320));
    f.settings.setLabelPrinter(kWidgetPrinterId, QStringLiteral("Phomemo M110"));

    std::optional<model::GasAnalysis> stored = widgetAnalysis();
    bool reloadFails = false;
    // Reads stored and reloadFails when called, so a test can change what Retry will find after
    // the first attempt has failed.
    auto reload = [&]() -> std::optional<model::GasAnalysis> {
        if (reloadFails)
            throw std::runtime_error("database is locked");
        return stored;
    };

    test::runTask(printWithFeedback(&f.host, widgetAnalysis(), 2, reload, *f.service, QMargins(15, 5, 15, 74)));
    EXPECT_EQ(messageText(f.host), "Printed 2 labels.");
    EXPECT_EQ(f.device->printed().size(), 2u);
    // A successful print has nothing to repeat, so its message has no button.
    EXPECT_FALSE(f.host.findChild<QPushButton*>(QStringLiteral("message-bar-action")));

    // No printer: the exception's own text with Retry, which prints once the
    // printer is back and the analysis is unchanged.
    f.settings.forgetLabelPrinter();
    test::runTask(printWithFeedback(&f.host, widgetAnalysis(), 1, reload, *f.service));
    EXPECT_EQ(messageText(f.host), "No label printer set up");
    test::saveScreenshot(f.host, QStringLiteral("labels-feedback-retry"));
    // Needs a message bar on show, as the current bar is used without a check. A missing button is
    // reported and the click left out, since this lambda can't stop the test.
    auto retry = [&] {
        auto* action = MessageBar::current(&f.host)->findChild<QPushButton*>(QStringLiteral("message-bar-action"));
        EXPECT_TRUE(action);
        if (action)
            QTest::mouseClick(action, Qt::LeftButton);
    };
    // The id alone is enough to print; the name is only for display.
    f.settings.setLabelPrinter(kWidgetPrinterId, QString());
    retry();
    ASSERT_TRUE(test::spinUntil([&] { return messageText(f.host) == "Label printed."; }));
    EXPECT_EQ(f.device->printed().size(), 3u);

    // arrange runs between the failed print and the click on Retry, which is when another page
    // could change or delete the analysis.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
        bool retryOffered;
    };
    // A changed or deleted analysis gets no second Retry, since trying again would end the same
    // way. A failed reload may pass, so it keeps the button, and the exception's text gives way to
    // a general message.
    const Case cases[] = {
        {"re-edited mix", [&] { stored = widgetAnalysis(36); }, "This analysis changed. Print it again from the log.", false},
        {"new role",
         [&] {
             stored = widgetAnalysis();
             stored->gasRole = model::GasRole::diluent;
         },
         "This analysis changed. Print it again from the log.", false},
        {"deleted", [&] { stored.reset(); }, "This analysis was deleted.", false},
        {"reload fails", [&] { reloadFails = true; }, "Printing failed", true},
    };
    for (const Case& c : cases) {
        // Each round starts from the same state: no printer, the analysis unchanged, reload
        // working. The printer stays unset through Retry as well, so the expected messages also
        // show that the reload is judged before the printer is looked for.
        f.settings.forgetLabelPrinter();
        stored = widgetAnalysis();
        reloadFails = false;
        test::runTask(printWithFeedback(&f.host, widgetAnalysis(), 1, reload, *f.service));
        ASSERT_EQ(messageText(f.host), "No label printer set up") << c.name;
        c.arrange();
        retry();
        ASSERT_TRUE(test::spinUntil([&] { return messageText(f.host) == c.message; })) << c.name;
        EXPECT_EQ(MessageBar::current(&f.host)->findChild<QPushButton*>(QStringLiteral("message-bar-action")) !=
                      nullptr,
                  c.retryOffered)
            << c.name;
    }
    // Still the three labels from before the loop, so none of the cases printed.
    EXPECT_EQ(f.device->printed().size(), 3u);
}

} // namespace
} // namespace kb::ui

namespace kb::ui {
namespace {

// The page that started a print is hidden (the diver moved on) before the
// printer answers: the outcome shows over the window all the same, and
// Retry still works from there.
TEST(PrintWithFeedbackTest, TheOutcomeReachesTheWindowWhenThePageWasLeft)
{
    Fixture f;
    auto* page = f.host.hold(new QWidget);
    f.host.showAt(QSize(520, 320));
    f.settings.setLabelPrinter(kWidgetPrinterId, QStringLiteral("Phomemo M110"));

    // The print starts while the page is visible and is then left waiting. The empty argument
    // means there is no reload, so Retry goes straight to printing.
    auto printing = printWithFeedback(page, widgetAnalysis(), 1, {}, *f.service, QMargins(15, 5, 15, 74));
    // Hidden before the event loop runs again, so the printer's answer arrives with the page
    // already gone.
    page->hide();
    test::runTask(std::move(printing));
    EXPECT_EQ(messageText(f.host), "Label printed.");
    // The margins passed in belong to the page's layout, so a message shown over the window
    // doesn't take them.
    EXPECT_FALSE(MessageBar::current(&f.host)->floatingMargins());
    EXPECT_EQ(f.device->printed().size(), 1u);

    f.settings.forgetLabelPrinter();
    // Shown again so that the second print also starts from a visible page.
    page->show();
    auto again = printWithFeedback(page, widgetAnalysis(), 1, {}, *f.service);
    page->hide();
    test::runTask(std::move(again));
    EXPECT_EQ(messageText(f.host), "No label printer set up");
    test::saveScreenshot(f.host, QStringLiteral("labels-feedback-page-left"));
    // The page is still hidden here, so Retry has to work without it.
    f.settings.setLabelPrinter(kWidgetPrinterId, QString());
    auto* action = MessageBar::current(&f.host)->findChild<QPushButton*>(QStringLiteral("message-bar-action"));
    ASSERT_TRUE(action);
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return messageText(f.host) == "Label printed."; }));
    // One label from the first print and one from Retry; the attempt without a printer added none.
    EXPECT_EQ(f.device->printed().size(), 2u);
}

} // namespace
} // namespace kb::ui
