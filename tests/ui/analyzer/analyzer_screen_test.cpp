// The analyzer page over the real session: its two layouts, readings
// updating the views in place, and when the save card is shown.
#include "ui/analyzer/analyzer_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "analyzer_page_test_support.h"
#include "data/db/dao/equipment_dao.h"
#include "support/qt/screenshot.h"
#include "ui/analyzer/analysis_action_bar.h"
#include "ui/analyzer/analysis_save_card.h"
#include "ui/analyzer/analysis_save_controller.h"
#include "ui/analyzer/analyzer_live_chart.h"
#include "ui/analyzer/analyzer_readout.h"
#include "ui/analyzer/connection_strip.h"
#include "ui/analyzer/planning_grid.h"
#include "ui/components/hero_stat.h"
#include "ui/components/painted_label.h"
#include "ui/watermark/background_watermark.h"

namespace kb::ui {
namespace {

class AnalyzerScreenTest : public test::AnalyzerPageTestBase {
protected:
    AnalyzerScreen& showPage(int width, int height = 900)
    {
        page = new AnalyzerScreen(settings, *session, blend);
        window.setObjectName("analyzer-test-window");
        window.hold(page);
        window.showAt(QSize(width, height));
        return *page;
    }
    /// Makes the page itself exactly `width` wide.
    void setPageWidth(int width)
    {
        window.resize(width, window.height());
        QCoreApplication::processEvents();
        ASSERT_EQ(page->width(), width);
    }
    template <typename W = QWidget>
    W* visible(const char* name)
    {
        auto* w = page->findChild<W*>(name);
        return w && w->isVisible() ? w : nullptr;
    }

    test::ThemedHost window{"wreck", 0};
    AnalyzerScreen* page = nullptr;
};

TEST_F(AnalyzerScreenTest, WideFrom840)
{
    showPage(600);
    EXPECT_FALSE(page->isWide());
    EXPECT_TRUE(visible("analyzer-scroll"));
    EXPECT_FALSE(visible("analyzer-save-scroll"));
    EXPECT_TRUE(visible("analyzer-planning-info"));
    test::saveScreenshot(window, "analyzer_page_narrow_disconnected");

    setPageWidth(840);
    EXPECT_TRUE(page->isWide());
    EXPECT_TRUE(visible("analyzer-save-scroll"));
    EXPECT_FALSE(visible("analyzer-planning-info")); // the footnote is always shown
    EXPECT_TRUE(page->grid()->footnoteShown());
    // Strip across the top, the signal in the left three fifths.
    auto* scroll = visible<QScrollArea>("analyzer-scroll");
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->isAncestorOf(page->strip()));
    EXPECT_TRUE(scroll->isAncestorOf(page->band()));
    EXPECT_NEAR(scroll->width(), 840 * 3 / 5, 2);
    test::saveScreenshot(window, "analyzer_page_wide_disconnected");

    setPageWidth(839);
    EXPECT_FALSE(page->isWide());
    EXPECT_FALSE(visible("analyzer-save-scroll"));
    EXPECT_TRUE(visible<QScrollArea>("analyzer-scroll")->isAncestorOf(page->strip()));
}

TEST_F(AnalyzerScreenTest, AReadingUpdatesTheViewsInPlace)
{
    showPage(600);
    ReadoutBand* band = page->band();
    auto* o2 = page->findChild<HeroValueLine*>("analyzer-o2");
    auto* mod14 = page->findChild<PlanningTileView*>("analyzer-mod-1.4");
    ASSERT_TRUE(o2 && mod14);
    EXPECT_EQ(o2->text(), "--.-");
    EXPECT_EQ(mod14->valueText(), "–");

    connect(usb);
    sendUsb(test::kAirLine);
    EXPECT_EQ(page->band(), band);
    EXPECT_EQ(page->findChild<HeroValueLine*>("analyzer-o2"), o2);
    EXPECT_EQ(o2->text(), "20.9");
    EXPECT_EQ(page->findChild<PlanningTileView*>("analyzer-mod-1.4"), mod14);
    EXPECT_EQ(mod14->valueText(), "57");
    EXPECT_EQ(page->findChild<QWidget*>("analyzer-status")->property("text").toString(), "SOLO connected · USB");
    test::saveScreenshot(window, "analyzer_page_narrow_air");

    for (int i = 0; i < 5; ++i)
        sendUsb(test::kTrimixLine);
    EXPECT_EQ(page->findChild<FitTextLabel*>("analyzer-mix")->text(), "Tx18.2/45.1");
    EXPECT_EQ(mod14->valueText(), "66"); // 18.2 % O2

    // The trend opens on a tap and follows the readings.
    QTest::mouseClick(page->findChild<QWidget*>("analyzer-trend"), Qt::LeftButton);
    auto* chart = visible<AnalyzerLiveChart>("analyzer-trend-chart");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->painter().history().size(), 6U);
    sendUsb(test::kTrimixLine);
    EXPECT_EQ(chart->painter().history().size(), 7U);
    EXPECT_EQ(chart->painter().scale(), (AnalyzerChartScale{0, 48}));
    test::saveScreenshot(window, "analyzer_page_narrow_trimix_trend");

    setPageWidth(1100);
    EXPECT_EQ(page->band(), band);
    EXPECT_TRUE(visible("analyzer-trend-chart")); // the row kept its state
    test::saveScreenshot(window, "analyzer_page_wide_trimix_trend");

    usbTransport.lock()->fail(QStringLiteral("The analyzer went away"));
    EXPECT_TRUE(visible("analyzer-error-banner"));
    test::saveScreenshot(window, "analyzer_page_wide_error");
}

TEST_F(AnalyzerScreenTest, TheDemoHidesTheSaveCard)
{
    showPage(900);
    EXPECT_TRUE(page->showsSaveCard()); // USB selected
    session->select(demo);
    EXPECT_FALSE(page->showsSaveCard()); // selected, no reading held
    session->select(usb);
    EXPECT_TRUE(page->showsSaveCard());

    connect(demo);
    demoTransport.lock()->emitSample();
    ASSERT_TRUE(controller().latestReading());
    EXPECT_FALSE(page->showsSaveCard());
    test::saveScreenshot(window, "analyzer_page_wide_demo");
    // Disconnected, the demo's reading is still held: still the demo's.
    test::runTask(session->disconnect());
    session->select(usb);
    EXPECT_FALSE(page->showsSaveCard());
    // A new connection starts without a reading.
    connect(usb);
    EXPECT_TRUE(page->showsSaveCard());
    sendUsb(test::kAirLine);
    EXPECT_TRUE(page->showsSaveCard());
}

// The demo's readings are never saved: where the card would be, the page
// says so, in both layouts, and only while the card is away.
TEST_F(AnalyzerScreenTest, TheDemoSaysItsReadingsAreNotSavedWhereTheCardWouldBe)
{
    showPage(1100);
    EXPECT_FALSE(visible("analyzer-demo-not-saved"));
    session->select(demo);
    auto* note = visible<PaintedLabel>("analyzer-demo-not-saved");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "Demo readings are not saved");
    EXPECT_TRUE(page->findChild<QWidget*>("analyzer-save-side")->isAncestorOf(note));
    connect(demo);
    demoTransport.lock()->emitSample();
    EXPECT_TRUE(visible("analyzer-demo-not-saved"));
    test::saveScreenshot(window, "analyzer_page_wide_demo_not_saved");
    setPageWidth(600);
    EXPECT_TRUE(visible("analyzer-demo-not-saved"));
    test::saveScreenshot(window, "analyzer_page_narrow_demo_not_saved");

    test::runTask(session->disconnect());
    connect(usb);
    EXPECT_FALSE(visible("analyzer-demo-not-saved"));
    EXPECT_TRUE(page->saveCard());
}

// After Disconnect the reading stays on the page, marked as the last one: no
// live verdict beside "Not connected".
TEST_F(AnalyzerScreenTest, AfterDisconnectTheHeldReadingIsTheLastReading)
{
    showPage(1100);
    connect(usb);
    for (int i = 0; i < 3; ++i)
        sendUsb(test::kAirLine);
    const StabilityPill* pill = page->band()->pill();
    EXPECT_FALSE(pill->held());
    EXPECT_NE(pill->text(), "LAST READING");

    test::runTask(session->disconnect());
    ASSERT_TRUE(controller().latestReading());
    EXPECT_EQ(page->findChild<QWidget*>("analyzer-status")->property("text").toString(), "Not connected");
    EXPECT_TRUE(pill->held());
    EXPECT_EQ(pill->text(), "LAST READING");
    EXPECT_EQ(page->findChild<HeroValueLine*>("analyzer-o2")->text(), "20.9");
    QCoreApplication::processEvents();
    EXPECT_GE(pill->width(), pill->sizeHint().width()) << "the whole label shows";
    test::saveScreenshot(window, "analyzer_page_wide_disconnected_last_reading");

    // Even a reading judged stable is only the last one once the link is down.
    ReadoutBand band(controller().latestReading(), analyzer::ReadingStability::stable, true);
    band.setReading(controller().latestReading(), analyzer::ReadingStability::stable, true);
    EXPECT_EQ(band.pill()->text(), "STABLE");
    band.setReading(controller().latestReading(), analyzer::ReadingStability::stable, false);
    EXPECT_EQ(band.pill()->text(), "LAST READING");
    EXPECT_EQ(band.pill()->currentColor(), ColorRef(&ThemePalette::textMuted).resolve(band.pill()));
    // Without a reading there is nothing to mark.
    band.setReading(std::nullopt, analyzer::ReadingStability::noData, false);
    EXPECT_EQ(band.pill()->text(), "NO DATA");

    // Connected again, the pill is live.
    connect(usb);
    sendUsb(test::kAirLine);
    EXPECT_FALSE(pill->held());
}

TEST_F(AnalyzerScreenTest, SwitchingLayoutsKeepsTheCardItsTextAndFocus)
{
    showPage(839);
    AnalysisSaveCard* card = page->saveCard();
    AnalysisActionBar* bar = page->actionBar();
    ASSERT_TRUE(card && bar && page->saveController());
    EXPECT_TRUE(visible<QScrollArea>("analyzer-scroll")->isAncestorOf(card));
    auto* diver = card->findChild<QLineEdit*>("analysis-diver");
    ASSERT_TRUE(diver);
    diver->setFocus();
    QTest::keyClicks(diver, "TX");
    ASSERT_TRUE(diver->hasFocus());
    test::saveScreenshot(window, "analyzer_page_narrow_card");

    setPageWidth(840);
    EXPECT_EQ(page->saveCard(), card);
    EXPECT_EQ(page->actionBar(), bar);
    EXPECT_TRUE(visible<QScrollArea>("analyzer-save-scroll")->isAncestorOf(card));
    EXPECT_TRUE(page->findChild<QWidget*>("analyzer-save-side")->isAncestorOf(bar));
    EXPECT_EQ(diver->text(), "TX");
    EXPECT_TRUE(diver->hasFocus());
    test::saveScreenshot(window, "analyzer_page_wide_card");

    setPageWidth(839);
    EXPECT_EQ(diver->text(), "TX");
    EXPECT_TRUE(diver->hasFocus());
    EXPECT_TRUE(visible<QScrollArea>("analyzer-scroll")->isAncestorOf(card));
}

TEST_F(AnalyzerScreenTest, TheDemoRetiresTheCardAndALaterSourceGetsAFreshOne)
{
    showPage(900);
    QPointer<AnalysisSaveController> first = page->saveController();
    ASSERT_TRUE(first);
    page->saveCard()->findChild<QLineEdit*>("analysis-diver")->setText(QStringLiteral("TX"));
    first->setAnalysedByText(QStringLiteral("TX"));

    connect(demo);
    demoTransport.lock()->emitSample();
    EXPECT_FALSE(page->saveController());
    EXPECT_FALSE(page->saveCard());
    EXPECT_FALSE(visible("analysis-save-card"));
    EXPECT_FALSE(visible("analysis-action-bar"));
    ASSERT_TRUE(test::spinUntil([&] { return first.isNull(); })); // disposed after the frame
    test::saveScreenshot(window, "analyzer_page_wide_demo_no_card");

    test::runTask(session->disconnect());
    connect(usb);
    sendUsb(test::kAirLine);
    ASSERT_TRUE(page->saveController());
    ASSERT_TRUE(page->saveCard());
    EXPECT_TRUE(page->saveCard()->isVisible());
    EXPECT_EQ(page->saveController()->analysedByText(), "");
    EXPECT_EQ(page->saveCard()->findChild<QLineEdit*>("analysis-diver")->text(), "");
}

TEST_F(AnalyzerScreenTest, LogOnOkOfferedButDisabledWhileDisconnected)
{
    showPage(900);
    auto* start = page->findChild<QAbstractButton*>("analyzer-log-on-ok");
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->isVisible());
    EXPECT_FALSE(start->isEnabled());
    connect(usb);
    sendUsb(test::kAirLine);
    EXPECT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(settings.analyzerLogOnOk());
    // The session's OK logger is bound into the controller.
    ASSERT_TRUE(session->okLogger());
    EXPECT_EQ(page->saveController()->boundLogger(), session->okLogger());
    test::saveScreenshot(window, "analyzer_page_wide_logging");
}

TEST_F(AnalyzerScreenTest, ThePlanningGridUsesTheCardsMix)
{
    showPage(900);
    connect(usb);
    sendUsb(QStringLiteral("He 0.0 O2 32.4 % Ti 21.4 ~C 1013.2 hPa"));
    auto* mod11 = page->findChild<PlanningTileView*>("analyzer-mod-1.1");
    ASSERT_TRUE(mod11);
    // The automatic pick (EAN32) rounds the richer fill down.
    ASSERT_EQ(page->saveController()->currentMix(), (model::DesiredMix{32, 0}));
    EXPECT_EQ(mod11->valueText(), "23");
    page->saveController()->pickMix(std::nullopt); // no wanted mix
    EXPECT_EQ(mod11->valueText(), "24");
}

} // namespace
} // namespace kb::ui

namespace kb::ui {
namespace {

// A cylinder added in Equipment while the card exists shows in its list
// once the page is shown again (the diver comes back to the Gas tab).
TEST_F(AnalyzerScreenTest, CylindersAddedLaterAppearWhenThePageIsShownAgain)
{
    showPage(900);
    auto* cylinders = page->findChild<QComboBox*>("analysis-cylinder");
    ASSERT_TRUE(cylinders);
    EXPECT_EQ(cylinders->findText("Twin 12"), -1);

    db::EquipmentDao equipment(*sync, DaoTestBase::session);
    (void)equipment.addCylinder("Twin 12", "bailout", 12.0, 232);
    page->hide();
    page->show();
    QCoreApplication::processEvents();
    EXPECT_NE(cylinders->findText("Twin 12"), -1);
    test::saveScreenshot(window, "analyzer_page_cylinder_added_later");
}

// The printer page from the card's "Set up label printer" is titled once,
// by its app bar.
TEST_F(AnalyzerScreenTest, ThePrinterPageFromTheCardHasOneHeading)
{
    showPage(900);
    auto* setup = page->findChild<QAbstractButton*>("analysis-setup-printer");
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->isVisible());
    setup->click();
    QCoreApplication::processEvents();
    QPointer<QWidget> printerPage;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "analyzer-label-printer-page")
            printerPage = top;
    ASSERT_TRUE(printerPage);
    EXPECT_TRUE(printerPage->findChild<QWidget*>("label-printer-settings-screen"));
    EXPECT_FALSE(printerPage->findChild<QWidget*>("label-printer-settings-title"));
    test::saveScreenshot(*printerPage, "analyzer_label_printer_page");
    printerPage->close();
}

// The watermark never shows through the save card. Wide, the whole save
// column stays clear; narrow, the card down to its Save bar and the bar,
// wherever the card is scrolled; without a card (the demo) the watermark
// shows in its corner as on any page. Each layout is kept as a picture with
// the real artwork at the strongest setting, and checked with a solid
// stand-in drawn fully opaque.
TEST_F(AnalyzerScreenTest, TheWatermarkStaysOffTheSaveCard)
{
    page = new AnalyzerScreen(settings, *session, blend);
    auto* watermark = window.hold(new BackgroundWatermark(page, 0.2));
    window.showAt(QSize(1200, 800));
    const QColor mark(0xFF, 0x00, 0xFF);
    QImage stand(120, 120, QImage::Format_ARGB32);
    stand.fill(mark);
    /// The picture with the artwork, then the window with the stand-in.
    const auto look = [&](const QString& name) {
        QCoreApplication::processEvents();
        watermark->layer()->setImage(WatermarkLayer::defaultImage());
        watermark->setOpacity(0.2);
        test::saveScreenshot(window, name);
        watermark->layer()->setImage(stand);
        watermark->setOpacity(1);
        return window.grab().toImage();
    };
    const auto marked = [&](const QImage& image, const QRect& box) {
        int count = 0;
        for (int y = std::max(box.top(), 0); y <= std::min(box.bottom(), image.height() - 1); ++y)
            for (int x = std::max(box.left(), 0); x <= std::min(box.right(), image.width() - 1); ++x)
                count += image.pixelColor(x, y) == mark ? 1 : 0;
        return count;
    };
    const auto boxOf = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };

    for (const int width : {1200, 1024}) {
        SCOPED_TRACE(width);
        window.resize(width, 800);
        const QImage image = look(QStringLiteral("analyzer_page_watermark_%1").arg(width));
        ASSERT_TRUE(page->isWide());
        auto* column = visible("analyzer-save-side");
        ASSERT_TRUE(column);
        // The artwork's corner lies in the column: it is hidden whole.
        EXPECT_TRUE(boxOf(column).intersects(watermark->layer()->imageRect(watermark->size())));
        EXPECT_EQ(marked(image, boxOf(column)), 0);
    }

    // Low enough that the artwork's corner reaches above the card.
    window.resize(700, 560);
    QCoreApplication::processEvents();
    ASSERT_FALSE(page->isWide());
    AnalysisSaveCard* card = page->saveCard();
    AnalysisActionBar* bar = page->actionBar();
    auto* scroll = visible<QScrollArea>("analyzer-scroll");
    ASSERT_TRUE(card && bar && scroll);
    const auto clearBox = [&] {
        const QRect view = boxOf(scroll->viewport());
        const int top = std::min(std::max(boxOf(card).top(), view.top()), boxOf(bar).top());
        return QRect(QPoint(0, top), QPoint(window.width() - 1, boxOf(bar).bottom()));
    };
    // At the top, the card's head in sight: the watermark shows over the
    // read-outs above it, never over the card, the room below or the bar.
    scroll->verticalScrollBar()->setValue(0);
    QImage image = look(QStringLiteral("analyzer_page_watermark_700"));
    EXPECT_EQ(marked(image, clearBox()), 0);
    EXPECT_GT(marked(image, QRect(0, 0, window.width(), clearBox().top())), 0);
    // Scrolled down, the card fills the view above the bar: all of it clear.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    image = look(QStringLiteral("analyzer_page_watermark_700_scrolled"));
    EXPECT_EQ(marked(image, clearBox()), 0);
    EXPECT_EQ(marked(image, boxOf(bar)), 0);

    // The demo has no card: nothing is kept clear.
    session->select(demo);
    ASSERT_FALSE(page->saveCard());
    image = look(QStringLiteral("analyzer_page_watermark_none"));
    EXPECT_GT(marked(image, watermark->layer()->imageRect(watermark->size())), 0);
}

} // namespace
} // namespace kb::ui
