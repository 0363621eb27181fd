// The gas analysis log over a real sync database, a label print service
// printing on the simulated printer, and a share service that records what
// it was handed: rows and headers, the filter, swipe delete, edit and sign
// off, reprint with its sign-off and mismatch checks, CSV export, and
// reloads on other writers' changes.
#include "ui/gas/gas_analysis_log_screen.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <thread>

#include "data/db/sync/sync_watch.h"
#include "data/preferences_store.h"
#include "gas_log_test_support.h"
#include "label_printer/label_print_service.h"
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "label_printer/simulated_label_printer.h"
#include "platform/repair/share_service.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/scoped_time_zone.h"
#include "ui/components/page_app_bar.h"
#include "ui/gas/blend_notifier.h"
#include "ui/gas/gas_analysis_log_model.h"
#include "ui/gas/gas_analysis_log_view.h"
#include "ui/gas/mix_mismatch_dialog.h"
#include "ui/labels/copies_stepper.h"
#include "ui/labels/cylinder_label_renderer.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;
using model::DesiredMix;
using test::messageText;
using test::shownWidget;
using test::spinUntil;

// The fixture registers the simulated printer under this id and usePrinter() stores the same id in
// the settings, so both must use this constant or the print service would look for a printer that
// isn't there.
const QString kPrinterId = QStringLiteral("AA:BB:CC:00:00:39");
// Handed to the screen as its clock for the day, so TODAY, YESTERDAY and the export's file name
// don't depend on the day the tests run.
const QDate kToday(2026, 3, 5);

// Local times in UTC+10, the zone of these tests.
constexpr std::int64_t k0815 = 1772662500000; // 5 Mar 08:15
constexpr std::int64_t k0700 = 1772658000000; // 5 Mar 07:00
// Grouping by UTC day would put this one and k2350 under the same header, as both fall on 4 March
// there (14:30 and 13:50). In local time midnight lies between them.
constexpr std::int64_t k0030 = 1772634600000; // 5 Mar 00:30 (4 Mar in UTC)
constexpr std::int64_t k2350 = 1772632200000; // 4 Mar 23:50
constexpr std::int64_t k3Mar = 1772492400000; // 3 Mar 09:00

// Stands in for the platform's share service. It reads everything about the file during the call,
// because the exporter deletes the file and its folder once the share has ended.
class RecordingShare : public repair::ShareService {
public:
    // The body has no co_await, so once it runs it fills all the lists in one go. A test may
    // therefore wait for names alone and then read the other lists at the same index.
    QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject, QString) override
    {
        const QString path = QString::fromStdString(file.string());
        QFile in(path);
        // A file that can't be opened adds no entry to contents, though the other lists still
        // grow. Reading contents[0] assumes that the first share could open its file.
        if (in.open(QIODevice::ReadOnly))
            contents.push_back(QString::fromUtf8(in.readAll()));
        names.push_back(QFileInfo(path).fileName());
        // Takes the permissions of the folder holding the file, not of the file itself, while that
        // folder still exists.
        folderPermissions.push_back(QFileInfo(QFileInfo(path).absolutePath()).permissions());
        paths.push_back(path);
        subjects.push_back(subject);
        co_return answer;
    }
    std::vector<QString> contents;
    std::vector<QString> names;
    std::vector<QString> paths;
    std::vector<QFile::Permissions> folderPermissions;
    std::vector<QString> subjects;
    // What the next share reports: empty means it went well, a text is the reason it failed, which
    // the screen shows after "Export failed: ".
    std::optional<QString> answer;
};

// Each test first stores analyses with add(), then calls usePrinter() if it prints, then show().
// Printing runs through the real print service and Bluetooth printer code down to a simulated
// device, so a test can count the labels that arrived.
class GasAnalysisLogScreenTest : public test::GasLogTestBase {
protected:
    GasAnalysisLogScreenTest()
    {
        // Loaded before the print service and the blend notifier are built on these settings.
        settings.load();
        central.addGattPeer(kPrinterId, QStringLiteral("Phomemo M110"), device, 20ms);
        label_printer::PhomemoScannerOptions scan;
        scan.scanLimit = 300ms;
        scanner = std::make_shared<label_printer::PhomemoBleScanner>(central, scan);
        label_printer::PhomemoPrinterOptions options;
        options.adapterLimit = 200ms;
        options.answerLimit = 500ms;
        options.writePause = 0ms;
        // The service gets the printer id through a callback that reads the settings when asked,
        // so a usePrinter() called after this constructor still counts. The options are captured
        // by value, since the factory lambda outlives this constructor's locals.
        print = std::make_unique<label_printer::LabelPrintService>(
            scanner, 1s, [](const labels::CylinderLabel& label) { return renderCylinderLabel(label); },
            [this, options](const QString& id) -> std::unique_ptr<label_printer::LabelPrinter> {
                return std::make_unique<label_printer::PhomemoBlePrinter>(central, id, options);
            },
            [this] { return settings.labelPrinterId(); }, [] { return false; },
            [] { return model::EpochMillis(std::chrono::milliseconds(k0815)); });
        // This clock counts in microseconds, hence k0815 times 1000. It stands still, so a blend
        // target set in a test gets no older while the test runs.
        blend = std::make_unique<BlendNotifier>(settings, preferences, [] { return k0815 * 1000; });
    }
    ~GasAnalysisLogScreenTest() override
    {
        // The screen holds plain pointers to print and blend, which are members here and are
        // destroyed before the base class's. Deleting the screen first keeps it from outliving
        // them. The QPointer is null if the screen is already gone, and deleting null does
        // nothing.
        delete screen.data();
        blend->dispose();
    }

    // With no arguments this shows the whole log embedded; a cylinder id limits it to that
    // cylinder. Call it once per screen: a test that wants a second one deletes the first, as the
    // fixture keeps track of one only.
    GasAnalysisLogScreen* show(std::optional<std::string> cylinderId = std::nullopt,
                               std::optional<QString> label = std::nullopt, bool embedded = true)
    {
        screen = host.hold(new GasAnalysisLogScreen(
            dao, std::move(cylinderId), std::move(label),
            [this](QString csv, QString name, std::optional<QRect> origin) {
                // Runs the real export code and replaces only the last step, the share service, so
                // file name, content, folder and clean-up are all under test.
                return shareCsvFile(share, std::move(csv), std::move(name), origin);
            },
            print.get(), embedded, blend.get(), [] { return kToday; }));
        host.showAt(QSize(460, 760));
        // Lets the pending show and layout events run, so that regions asked for next have their
        // real places.
        QApplication::processEvents();
        return screen;
    }
    // Without a printer in the settings the tiles have no print region, so tests that tap
    // "analysis-print-" need this before show().
    void usePrinter() { settings.setLabelPrinter(kPrinterId, QStringLiteral("Phomemo M110")); }

    // Stores one analysis and returns its id. The tweak runs last, so it can override the defaults
    // set here, such as clearing the analyst "AB".
    std::string add(std::int64_t at, double o2, double he = 0, std::function<void(model::NewGasAnalysis&)> tweak = {})
    {
        model::NewGasAnalysis a = test::newAnalysis(at, o2, he);
        a.analysedBy = "AB";
        if (tweak)
            tweak(a);
        return dao.add(a);
    }
    GasAnalysisLogModel& model() { return screen->model(); }
    QWidget* viewport() { return screen->view().viewport(); }
    // Finds a part of a tile by its key. The parts are drawn by the view and are not widgets, so
    // findChild can't reach them. A missing key fails the test but lets it go on with an empty
    // rectangle.
    QRect region(const QString& key)
    {
        const auto rect = screen->view().regionRect(key);
        EXPECT_TRUE(rect.has_value()) << key.toStdString();
        return rect.value_or(QRect());
    }
    void tap(const QString& key) { QTest::mouseClick(viewport(), Qt::LeftButton, {}, region(key).center()); }
    // The id must be among the rows now shown, because the row is dereferenced without a check;
    // with the filter on, a hidden analysis has no row.
    const AnalysisTileText& tile(const std::string& id) { return model().tileText(*model().rowOfId(id)); }
    // Returns the first visible button of that name. Old chips can still be around after a
    // rebuild, so visibility decides. Null means no such chip is shown, which some tests check
    // for.
    QPushButton* chip(const char* name)
    {
        QApplication::processEvents(); // rebuilt chips show from the event loop
        for (QPushButton* b : screen->findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (b->isVisible())
                return b;
        return nullptr;
    }
    void shot(const QString& name) { test::saveScreenshot(host, name); }
    /// Clicks "Print" in the copies dialog once it is open.
    void confirmCopies()
    {
        QWidget* dialog = nullptr;
        // ASSERT_TRUE leaves only this helper when it fails, not the calling test, which then goes
        // on to fail at its own next wait.
        ASSERT_TRUE(spinUntil([&] { return (dialog = shownWidget(QStringLiteral("copies-dialog"))); }));
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("copies-dialog-print")), Qt::LeftButton);
    }
    // Waits for the dialog and returns null if it doesn't appear in time, so callers must check
    // the result before they use it.
    MixMismatchDialog* mismatch()
    {
        MixMismatchDialog* dialog = nullptr;
        spinUntil([&] { return (dialog = shownWidget<MixMismatchDialog>(QStringLiteral("mix-mismatch-dialog"))); });
        return dialog;
    }

    // In POSIX notation the sign is turned round: "XST-10" is ten hours ahead of UTC. It is
    // declared first, so of these members it is set first and undone last.
    test::ScopedTimeZone zone{"XST-10"};
    // The file lies in the test's own directory, so settings made by one test don't reach another.
    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    shearwater::SimulatedBleCentral central;
    // Shared with the simulated central, so printed() shows what really came through the Bluetooth
    // path.
    std::shared_ptr<label_printer::SimulatedLabelPrinter> device = std::make_shared<label_printer::SimulatedLabelPrinter>();
    std::shared_ptr<label_printer::PhomemoBleScanner> scanner;
    std::unique_ptr<label_printer::LabelPrintService> print;
    std::unique_ptr<BlendNotifier> blend;
    RecordingShare share;
    // A QPointer, because the screen may be deleted by a test midway; it then turns null and the
    // destructor's delete does no harm.
    QPointer<GasAnalysisLogScreen> screen;
};

// Five analyses on three local days, chosen so that each shows another mix of tile parts:
// cylinder, pressure and diver, notes and unstable reading, a bare one, a pending sign-off, and
// one far off its desired mix.
TEST_F(GasAnalysisLogScreenTest, GroupsByLocalDayNewestFirstWithTheTileTexts)
{
    const std::string bailout1 = addCylinder("Bailout 1", "bailout");
    const std::string a = add(k0815, 32.4, 0, [&](model::NewGasAnalysis& n) {
        n.cylinderId = bailout1;
        n.fillPressureBar = 200.4;
        n.analysedFor = "Jo";
        n.desiredMix = DesiredMix{32, 0};
    });
    const std::string b = add(k0700, 21.3, 34.8, [](model::NewGasAnalysis& n) {
        n.analysedBy.reset();
        n.gasRole = model::GasRole::diluent;
        n.notes = "slow cell";
        n.stable = false;
        n.desiredMix = DesiredMix{21, 35};
    });
    const std::string c = add(k0030, 50.2);
    const std::string d = add(k2350, 99.6, 0, [](model::NewGasAnalysis& n) { n.needsSignoff = true; });
    const std::string e = add(k3Mar, 27.0, 0, [](model::NewGasAnalysis& n) { n.desiredMix = DesiredMix{32, 0}; });
    usePrinter();
    show();

    std::vector<QString> keys;
    for (int row = 0; row < model().rowCount(); ++row)
        keys.push_back(model().data(model().index(row), GasAnalysisLogModel::KeyRole).toString());
    const auto key = [](const std::string& id) { return QStringLiteral("analysis-") + QString::fromStdString(id); };
    // Eight rows: three day headers and five analyses. The headers land on rows 0, 4 and 6, which
    // the next checks rely on.
    EXPECT_EQ(keys, (std::vector<QString>{"analysis-day-2026-03-05", key(a), key(b), key(c), "analysis-day-2026-03-04",
                                          key(d), "analysis-day-2026-03-03", key(e)}));
    // The model gives the day in capitals, while analysisDayLabel itself returns "Yesterday", as
    // checked at the end of this test.
    EXPECT_EQ(model().data(model().index(0), Qt::DisplayRole).toString(), "TODAY");
    EXPECT_EQ(model().data(model().index(4), Qt::DisplayRole).toString(), "YESTERDAY");
    EXPECT_EQ(model().data(model().index(6), Qt::DisplayRole).toString(), "3 MAR 2026");

    // Pressure is rounded to whole bar, 200.4 to 200, while the gas keeps one decimal. Parts
    // without a value are left out, as the shorter text of the next analysis shows.
    EXPECT_EQ(tile(a).details, "32.4 / 0.0 · 200 bar · AB · Bailout 1 · for Jo");
    EXPECT_EQ(tile(a).role, "BO");
    EXPECT_EQ(tile(a).time, "08:15");
    EXPECT_EQ(tile(a).remarks.size(), 1u);
    // 32.4 is 0.4 points from the desired 32, which still counts as a match.
    EXPECT_EQ(tile(a).remarks[0].text, "Matches EAN32");
    EXPECT_EQ(tile(b).details, "21.3 / 34.8 · no name");
    EXPECT_EQ(tile(b).role, "DIL");
    EXPECT_EQ(tile(b).notes, "slow cell");
    // One remark on the desired mix and, after it, one for stable = false. The order matters, as
    // the second is read by index.
    ASSERT_EQ(tile(b).remarks.size(), 2u);
    EXPECT_EQ(tile(b).remarks[1].text, "Saved before stable");
    EXPECT_EQ(tile(c).time, "00:30");
    EXPECT_TRUE(tile(c).remarks.empty());
    EXPECT_TRUE(tile(d).needsSignoff);
    EXPECT_EQ(tile(d).gasName, "O2");
    // 27.0 measured against 32 desired gives 5.0. This exact distance is already drawn in red.
    EXPECT_EQ(tile(e).remarks[0].text, "O2 5.0 off EAN32");
    EXPECT_EQ(tile(e).remarks[0].color, QColor(0xE7, 0x4C, 0x3C));
    // Each tile has its keyed parts where they are drawn.
    const QString idB = QString::fromStdString(b);
    EXPECT_TRUE(region(QStringLiteral("analysis-notes-") + idB).isValid());
    EXPECT_TRUE(region(QStringLiteral("analysis-role-") + idB).isValid());
    EXPECT_TRUE(region(QStringLiteral("analysis-needs-signoff-") + QString::fromStdString(d)).isValid());
    EXPECT_TRUE(region(QStringLiteral("analysis-print-") + idB).isValid());
    // An analysis without notes has no notes region at all, so asking for its rectangle gives an
    // empty optional and not an empty rectangle.
    EXPECT_FALSE(screen->view().regionRect(QStringLiteral("analysis-notes-") + QString::fromStdString(a)));
    EXPECT_EQ(chip("analysis-log-filter-all")->text(), "All 5");
    EXPECT_EQ(chip("analysis-log-signoff-filter")->text(), "Needs sign-off 1");
    shot(QStringLiteral("gas-log-days"));

    // Tomorrow the same log says YESTERDAY for today's analyses.
    EXPECT_EQ(analysisDayLabel(kToday, kToday.addDays(1)), "Yesterday");
    // 2026 is not a leap year, so 28 February is the day before 1 March. Together with the turn of
    // the year below, this catches a label worked out from the day number alone.
    EXPECT_EQ(analysisDayLabel(QDate(2026, 2, 28), QDate(2026, 3, 1)), "Yesterday");
    EXPECT_EQ(analysisDayLabel(QDate(2025, 12, 31), QDate(2026, 1, 1)), "Yesterday");
}

TEST_F(GasAnalysisLogScreenTest, TheCylinderPageLeavesTheCylinderOutAndNamesItInTheTitle)
{
    const std::string bailout1 = addCylinder("Bailout 1", "bailout");
    add(k0815, 32.4, 0, [&](model::NewGasAnalysis& n) { n.cylinderId = bailout1; });
    // This one has no cylinder set, so the cylinder page must leave it out and list just one
    // analysis.
    add(k0700, 31.0);
    show(bailout1, QStringLiteral("Bailout 1"), false);
    EXPECT_EQ(screen->appBar()->title(), "Analyses · Bailout 1");
    ASSERT_EQ(model().analyses().size(), 1u);
    // Row 0 is the day header, so the first analysis is row 1. Its text has no "Bailout 1", since
    // the title names the cylinder already.
    EXPECT_EQ(model().tileText(1).details, "32.4 / 0.0 · AB");
    EXPECT_TRUE(screen->findChild<QToolButton*>(QStringLiteral("analysis-log-export"))->isEnabled());
    EXPECT_FALSE(screen->view().regionRect(QStringLiteral("analysis-print-") +
                                           QString::fromStdString(model().analyses()[0].id))); // no printer set up
    shot(QStringLiteral("gas-log-cylinder-page"));
    // show() will overwrite the pointer, and the fixture's destructor deletes just the screen it
    // points to. So the first screen goes here.
    delete screen.data();

    show(std::string("cyl-unknown"), std::nullopt, false);
    // Without a label the title falls back to the plain word "Cylinder"; the unknown id is not
    // shown.
    EXPECT_EQ(screen->title(), "Analyses · Cylinder");
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("analysis-log-empty"))->text(), "No analyses for this cylinder yet.");
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("analysis-log-empty"))->isVisible());
    // An empty cylinder page hides the tools row, unlike the empty embedded log, which keeps it
    // with export disabled.
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("analysis-log-tools"))->isVisible());
    shot(QStringLiteral("gas-log-cylinder-empty"));
}

TEST_F(GasAnalysisLogScreenTest, AnEmptyLogSaysHowToStartIt)
{
    show();
    auto* empty = screen->findChild<QLabel*>(QStringLiteral("analysis-log-empty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "No analyses saved yet. Save a reading from the gas analyzer to start the log.");
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("analysis-log-tools"))->isVisible());
    auto* exportButton = screen->findChild<QToolButton*>(QStringLiteral("analysis-log-export"));
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_FALSE(chip("analysis-log-filter-all"));
    shot(QStringLiteral("gas-log-empty"));
    // Nothing to export, and its icon says so: faded, not the white of an
    // icon that works.
    const QImage icon = exportButton->grab().toImage();
    // The brightest grey value of the button, from 0 for black to 255 for white. A white icon
    // would come out near 255, a faded one on a dark bar stays well below the limit. The
    // background is scanned too.
    int brightest = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            brightest = std::max(brightest, qGray(icon.pixel(x, y)));
    EXPECT_LT(brightest, 110) << "the disabled export icon is drawn like an enabled one";
}

TEST_F(GasAnalysisLogScreenTest, SigningOffTheLastOneTurnsTheFilterOffAndUsesTheBlendTarget)
{
    add(k0815, 21.0);
    const std::string pending = add(k0700, 32.2, 0, [](model::NewGasAnalysis& n) {
        n.needsSignoff = true;
        n.analysedBy.reset();
        n.desiredMix = DesiredMix{32, 0};
    });
    add(k0030, 50.0);
    blend->setTargetMix(32, 0);
    // Checked first because the later wait looks for this target to disappear; if it had never
    // been set, that half of the wait would prove nothing.
    ASSERT_EQ(blend->unusedRecentTarget(), (DesiredMix{32, 0}));
    show();
    EXPECT_EQ(chip("analysis-log-filter-all")->text(), "All 3");
    QTest::mouseClick(chip("analysis-log-signoff-filter"), Qt::LeftButton);
    EXPECT_TRUE(screen->signoffFilter());
    EXPECT_EQ(model().analyses().size(), 1u);
    EXPECT_TRUE(chip("analysis-log-signoff-filter")->isChecked());
    EXPECT_EQ(chip("analysis-log-filter-all")->text(), "All 3"); // counts the loaded ones
    shot(QStringLiteral("gas-log-signoff-filter"));

    tap(QStringLiteral("analysis-") + QString::fromStdString(pending));
    AnalysisEditSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); }));
    // The suggestion is the newest analyst of the log.
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("analysis-edit-diver"))->text(), "AB");
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("analysis-edit-signoff")), Qt::LeftButton);
    // The flow takes the signed-off analysis as stored; wait for its end.
    ASSERT_TRUE(spinUntil([&] { return !screen->signoffFilter() && !blend->unusedRecentTarget(); }));
    // Signing off the last pending analysis empties the filtered list, so the filter switches
    // itself off and all three show again.
    EXPECT_EQ(model().analyses().size(), 3u);
    EXPECT_FALSE(chip("analysis-log-signoff-filter"));
    EXPECT_TRUE(chip("analysis-log-filter-all")->isChecked());
    EXPECT_TRUE(blend->targetUsed()); // the signed-off analysis used it
    shot(QStringLiteral("gas-log-signed-off"));

    // With the filter on and nothing pending (before a load corrects it), all show.
    model::GasAnalysis signedOff = *storedAnalysis(pending);
    // The filter is asked for but nothing needs sign-off, so the list comes back whole and not
    // empty.
    EXPECT_EQ(GasAnalysisLogScreen::shownOf({signedOff}, true).size(), 1u);
}

TEST_F(GasAnalysisLogScreenTest, ASwipeDeletesAndAFailedDeleteBringsTheRowBack)
{
    const std::string keep = add(k0815, 21.0);
    const std::string gone = add(k0700, 32.1);
    show();
    const QRect rect = region(QStringLiteral("analysis-") + QString::fromStdString(gone));
    const int row = *model().rowOfId(gone);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rect.center());
    // Seven moves, from 20 to 260 pixels left of the press, so the row follows the pointer as in a
    // real drag and doesn't jump.
    for (int dx = 20; dx <= 260; dx += 40) {
        const QPoint at = rect.center() - QPoint(dx, 0);
        // For a move, the button argument is NoButton and the held left button goes into the
        // buttons argument. That is how the view can tell a drag from a mere hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport(), &move);
    }
    // Offsets to the left are negative: a drag of 260 pixels must have moved the row by more than
    // 200.
    EXPECT_LT(model().swipeOffset(row), -200);
    shot(QStringLiteral("gas-log-swiping"));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rect.center() - QPoint(260, 0));
    // Checked without waiting: the release itself removes the row and the stored analysis before
    // it returns.
    EXPECT_FALSE(model().rowOfId(gone));
    EXPECT_EQ(messageText(screen), "Deleted EAN32 analysis.");
    EXPECT_FALSE(storedAnalysis(gone));
    shot(QStringLiteral("gas-log-swiped"));

    // A short or rightward drag deletes nothing.
    const QRect keepRect = region(QStringLiteral("analysis-") + QString::fromStdString(keep));
    QTest::mousePress(viewport(), Qt::LeftButton, {}, keepRect.center());
    const QPoint right = keepRect.center() + QPoint(200, 0);
    QMouseEvent move(QEvent::MouseMove, QPointF(right), viewport()->mapToGlobal(right), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport(), &move);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, right);
    EXPECT_TRUE(model().rowOfId(keep));

    failWrites("disk full");
    // The Delete key acts on the view's current row, so it is set by hand here.
    screen->view().setCurrentIndex(model().index(*model().rowOfId(keep)));
    QTest::keyClick(&screen->view(), Qt::Key_Delete);
    // The write failed, so the analysis must be back in the list, and the message must carry the
    // database's own reason.
    EXPECT_TRUE(model().rowOfId(keep));
    EXPECT_TRUE(messageText(screen).startsWith(QStringLiteral("Delete failed: ")));
    EXPECT_TRUE(messageText(screen).contains(QStringLiteral("disk full")));
    shot(QStringLiteral("gas-log-delete-failed"));
}

// Delete from the keyboard: the row the keys act on goes to the analysis
// that took the deleted one's place (the one before at the end), never to
// a day's header, and stays on its analysis when the list reloads.
TEST_F(GasAnalysisLogScreenTest, AKeyboardDeleteHandsTheCurrentRowToTheNextAnalysis)
{
    const std::string newest = add(k0815, 21.0);
    const std::string middle = add(k0700, 32.1);
    // The extra day header makes the rows header, newest, middle, header, oldest. After deleting
    // the oldest, the row before it would be that header, which is what this test wants to see
    // skipped.
    const std::string oldest = add(k0700 - 86'400'000, 36.0); // the day before
    show();
    GasAnalysisLogView& view = screen->view();
    // Gives the analysis under the current row, or null when there is no current row.
    const auto current = [&] { return view.currentIndex().isValid() ? model().analysisAt(view.currentIndex().row()) : nullptr; };
    view.setFocus(Qt::TabFocusReason);
    view.setCurrentIndex(model().index(*model().rowOfId(newest)));
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_FALSE(model().rowOfId(newest));
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->id, middle);
    ASSERT_FALSE(storedAnalysis(newest));
    // The delete's own commit reads nothing again; another writer's change
    // reloads the list, and the current row stays on its analysis.
    const qsizetype resetsByTheDelete = resets.count();
    // Waits three throttle periods of the watch, long enough for a reload to show up if the
    // delete's own commit had caused one.
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    EXPECT_EQ(resets.count(), resetsByTheDelete);
    db::GasAnalysesDao other{*sync, session, clock};
    // At 09:15 this is newer than all the others, so it goes in on top and pushes the middle one
    // from row 1 to row 2. Keeping just the row number would now point at the wrong analysis.
    other.add(test::newAnalysis(k0815 + 3'600'000, 40.0));
    ASSERT_TRUE(spinUntil([&] { return resets.count() > resetsByTheDelete; }));
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->id, middle);
    view.setCurrentIndex(model().index(*model().rowOfId(oldest)));
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->id, middle);
    shot(QStringLiteral("gas-log-keyboard-delete-current"));
}

TEST_F(GasAnalysisLogScreenTest, AnUnsignedAnalysisIsRefusedWithoutTheCopiesDialog)
{
    const std::string id = add(k0815, 32.0, 0, [](model::NewGasAnalysis& n) { n.needsSignoff = true; });
    usePrinter();
    show();
    tap(QStringLiteral("analysis-print-") + QString::fromStdString(id));
    EXPECT_EQ(messageText(screen), "Sign off this analysis before printing it.");
    EXPECT_EQ(MessageBar::current(screen)->timeoutMs(), 4000);
    // A dialog might open from queued work, so the queue is run dry before checking that none did.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_FALSE(shownWidget(QStringLiteral("copies-dialog")));
    EXPECT_TRUE(screen->printing().empty());
    shot(QStringLiteral("gas-log-print-refused"));
}

TEST_F(GasAnalysisLogScreenTest, FivePointsOffPrintsAndSixPointsOffAsksFirst)
{
    const auto wanted32 = [](model::NewGasAnalysis& n) { n.desiredMix = DesiredMix{32, 0}; };
    // 37.0 against 32 is 5 points off and prints without a question; the next one, 38.0, is 6 off
    // and must be confirmed.
    const std::string red = add(k0815, 37.0, 0, wanted32);
    const std::string hard = add(k0700, 38.0, 0, wanted32);
    usePrinter();
    show();

    tap(QStringLiteral("analysis-print-") + QString::fromStdString(red));
    // The id is in the printing set from the tap on, before the number of copies is confirmed.
    // This is what blocks a second press.
    EXPECT_EQ(screen->printing().count(red), 1u);
    confirmCopies();
    ASSERT_TRUE(spinUntil([&] { return messageText(screen) == "Label printed."; }));
    EXPECT_FALSE(shownWidget(QStringLiteral("mix-mismatch-dialog")));
    EXPECT_EQ(device->printed().size(), 1u);
    EXPECT_TRUE(screen->printing().empty());

    tap(QStringLiteral("analysis-print-") + QString::fromStdString(hard));
    confirmCopies();
    MixMismatchDialog* dialog = mismatch();
    ASSERT_TRUE(dialog);
    test::saveScreenshot(*dialog, QStringLiteral("gas-log-mismatch"));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("mix-mismatch-print")), Qt::LeftButton);
    // The message is the same as after the first label, so the count of two tells that the second
    // one has arrived.
    ASSERT_TRUE(spinUntil([&] { return device->printed().size() == 2u && !messageText(screen).isEmpty(); }));
    EXPECT_EQ(messageText(screen), "Label printed.");
    // The label names the gas as analysed, EAN38, not the EAN32 that was wanted.
    EXPECT_EQ(print->labelFor(*storedAnalysis(hard)).mixName, "EAN38");
}

TEST_F(GasAnalysisLogScreenTest, PrintingAsAnalysedAsksAgainWhenTheAnalysisChangedMeanwhile)
{
    const std::string id = add(k0815, 38.0, 0, [](model::NewGasAnalysis& n) { n.desiredMix = DesiredMix{32, 0}; });
    usePrinter();
    show();
    tap(QStringLiteral("analysis-print-") + QString::fromStdString(id));
    // A second press while the first runs starts nothing.
    tap(QStringLiteral("analysis-print-") + QString::fromStdString(id));
    confirmCopies();
    MixMismatchDialog* dialog = mismatch();
    ASSERT_TRUE(dialog);
    // Someone else points the analysis at another mix, still far off.
    (void)dao.saveEdit(*dao.find(id),
                       {DesiredMix{21, 0}, model::GasRole::bailout, "AB", std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, false});
    // The consent was given for a desired mix of 32. The stored one is 21 by now, 17 points from
    // 38.0, so it doesn't count and the question must come again.
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("mix-mismatch-print")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        // The first dialog may still be visible for a moment, so only a different object counts as
        // the new question.
        MixMismatchDialog* again = mismatch();
        return again && again != dialog;
    }));
    dialog = mismatch();
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("mix-mismatch-text"))->text(),
              "Desired Air, analysed O2 38.0 % (EAN38). The label will show EAN38.");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("mix-mismatch-cancel")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return screen->printing().empty(); }));
    // Lets any print still queued run, so that the empty list of labels after it means something.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_TRUE(device->printed().empty());

    // "Change desired mix" opens the sheet; a mix that fits prints at once.
    tap(QStringLiteral("analysis-print-") + QString::fromStdString(id));
    confirmCopies();
    dialog = mismatch();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("mix-mismatch-change")), Qt::LeftButton);
    AnalysisEditSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); }));
    // Now the desired mix equals the analysed 38, so after saving, the label prints with no
    // further question and no second copies dialog.
    sheet->setDesired(DesiredMix{38, 0});
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("analysis-edit-save")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return device->printed().size() == 1u && !messageText(screen).isEmpty(); }));
    EXPECT_EQ(messageText(screen), "Label printed.");
}

TEST_F(GasAnalysisLogScreenTest, AFailingReprintIsLoggedAndGivesTheButtonBack)
{
    // Filled by the log sink below, which holds a reference to it; the earlier sink is put back
    // before this goes out of scope at the end.
    std::vector<std::string> lines;
    const util::DebugLogSink previous =
        util::setDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
    const std::string id = add(k0815, 32.0);
    usePrinter();
    show();
    tap(QStringLiteral("analysis-print-") + QString::fromStdString(id));
    EXPECT_EQ(screen->printing().count(id), 1u);
    // The re-read after the copies dialog fails.
    sync->execute("ALTER TABLE gas_analyses RENAME TO gas_analyses_gone");
    confirmCopies();
    // The failure must clear the id from the printing set, or the print button would stay blocked
    // for this analysis.
    ASSERT_TRUE(spinUntil([&] { return screen->printing().empty(); }));
    util::setDebugLogSink(previous);
    // rfind with position 0 compares just the start of the line, so this asks whether a line
    // begins with that text.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Gas analysis log: reprint failed: ", 0) == 0;
    }));
    EXPECT_TRUE(device->printed().empty());
    EXPECT_EQ(model().analyses().size(), 1u); // the screen keeps what it showed
}

TEST_F(GasAnalysisLogScreenTest, ExportWritesTheShownRowsUnderTodaysName)
{
    add(k0815, 21.0);
    const std::string pending = add(k3Mar, 32.2, 0, [](model::NewGasAnalysis& n) { n.needsSignoff = true; });
    show();
    // With the filter on, one of the two analyses is shown, and the export must hold that one
    // alone.
    QTest::mouseClick(chip("analysis-log-signoff-filter"), Qt::LeftButton);
    QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("analysis-log-export")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !share.names.empty(); }));
    EXPECT_EQ(share.names[0], "gas-analyses-2026-03-05.csv");
    EXPECT_EQ(share.subjects[0], "Keelbright gas analyses");
    const QStringList lines = share.contents[0].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2); // the header and the one needing sign-off
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\"32.2\""))) << lines[1].toStdString();
    // Written in a folder of its own that only we can read, gone afterwards.
    EXPECT_FALSE(share.folderPermissions[0] & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther));
    // The recorded path is the one the share service was given, so this shows that the exporter
    // cleans up after the share has ended.
    EXPECT_FALSE(QFile::exists(share.paths[0]));

    share.answer = QStringLiteral("no space left on device");
    QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("analysis-log-export")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !messageText(screen).isEmpty(); }));
    EXPECT_EQ(messageText(screen), "Export failed: no space left on device");
    shot(QStringLiteral("gas-log-export-failed"));

    // The name must be a plain file name. One with a path in it could write outside the export's
    // own folder, so it is refused with an exception, which runTask passes on.
    EXPECT_THROW(test::runTask(shareCsvFile(share, QStringLiteral("x"), QStringLiteral("../evil.csv"))),
                 std::invalid_argument);
}

TEST_F(GasAnalysisLogScreenTest, AnotherWritersChangeReloadsTheList)
{
    add(k0815, 21.0);
    show();
    ASSERT_EQ(model().analyses().size(), 1u);
    // A second data object on the same database. The screen isn't told of its write directly and
    // learns of it through the watch on the database.
    db::GasAnalysesDao other{*sync, session, clock};
    other.add(test::newAnalysis(k0700, 32.0));
    ASSERT_TRUE(spinUntil([&] { return model().analyses().size() == 2u; }));
    EXPECT_EQ(chip("analysis-log-filter-all")->text(), "All 2");
}

// The log's own writes (the sheet's save, a swipe's delete) are taken in
// place: the list is shown once and the commit's echo reads nothing. Another
// writer's change, committed on another thread just before an own write or
// after it, still shows.
TEST_F(GasAnalysisLogScreenTest, ItsOwnWritesAreTakenInPlaceAndAnotherWritersChangeStillShows)
{
    const std::string mine = add(k0815, 21.0);
    const std::string theirs = add(k0700, 32.0);
    const std::string swiped = add(k0030, 50.0);
    show();
    // Lets the notices of the three inserts pass before the spy starts counting, or a late one
    // would look like an extra reload.
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    // Looks in the list the screen holds in memory, not in the database, so it shows what the
    // screen has taken in.
    const auto held = [&](const std::string& id) -> std::optional<model::GasAnalysis> {
        for (const model::GasAnalysis& a : *screen->loaded())
            if (a.id == id)
                return a;
        return std::nullopt;
    };
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);

    tap(QStringLiteral("analysis-") + QString::fromStdString(mine));
    AnalysisEditSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); }));
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("analysis-edit-role-diluent")), Qt::LeftButton);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("analysis-edit-save")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return held(mine)->gasRole == model::GasRole::diluent; }));
    // Exactly one reset: the saved analysis is put into the list once. A second would mean the
    // screen also reloaded on its own commit.
    EXPECT_EQ(resets.count(), 1);
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    EXPECT_EQ(resets.count(), 1) << "the own commit read the log again";
    EXPECT_EQ(model().analyses().front().id, mine); // kept its place

    db::GasAnalysesDao other{*sync, session, clock};
    // Reads the stored analysis afresh for each edit and starts from its present values, so only
    // the note changes and the second edit builds on the first.
    const auto noteElsewhere = [&](const std::string& note) {
        const model::GasAnalysis loaded = *storedAnalysis(theirs);
        model::GasAnalysisEdit edit = db::GasAnalysesDao::editOf(loaded);
        edit.notes = note;
        // Joined at once, so the commit is finished before the next line runs. The order against
        // the screen's own write is then fixed, and the references captured by the thread stay
        // valid.
        std::thread([&] { (void)other.saveEdit(loaded, edit); }).join();
    };
    // The screen has had no chance to handle this commit's notice when its own delete follows. If
    // it ignored every notice around its own write, this change would be lost.
    noteElsewhere("theirs-before");
    screen->deleteAnalysis(swiped);
    EXPECT_FALSE(held(swiped));
    EXPECT_TRUE(spinUntil([&] { return held(theirs)->notes == "theirs-before"; }, 2000));
    noteElsewhere("theirs-after");
    EXPECT_TRUE(spinUntil([&] { return held(theirs)->notes == "theirs-after"; }, 2000));
    // The reloads for the other writer must not bring the deleted analysis back; the two left are
    // mine and theirs.
    EXPECT_FALSE(held(swiped));
    EXPECT_EQ(model().analyses().size(), 2u);
}

} // namespace
} // namespace kb::ui
