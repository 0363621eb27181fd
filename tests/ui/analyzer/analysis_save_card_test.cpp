// The save card offscreen over a real save controller: the OK result table,
// what log-on-OK adds and takes away, the printer link, the wanted-mix chip
// and verdict, the fill pressure error, the unstable hints, the role
// segments and the text fields in both directions. Every state is saved as
// a PNG.
#include "ui/analyzer/analysis_save_card.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "analysis_save_test_support.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/components/section_header.h"
#include "ui/gas/analysis_field_box.h"
#include "ui/gas/gas_status_colors.h"
#include "ui/settings/settings_switch.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

using analyzer::FeedbackCode;
using analyzer::OkLogResult;
using analyzer::ReadingStability;
using model::DesiredMix;
using Glyph = OkResultLook::Glyph;

// Tests call show() first, since the lookups go through `card`. They then drive the card from both
// sides: clicks and key presses must reach the controller, and changes in the controller, logger
// or printer must show up in the card.
class AnalysisSaveCardTest : public test::AnalysisSaveTestBase {
protected:
    // The window is activated because several tests check focus or send keys. The result of the
    // wait is dropped, so a platform that never reports an active window does not fail here. The
    // two callbacks only count, which lets a test tell a button press from the state change that
    // would normally follow it.
    AnalysisSaveCard& show(bool offersLogOnOk = true)
    {
        makeController();
        card = host.hold(new AnalysisSaveCard(
            controller, [this] { ++printerSettingsOpened; }, offersLogOnOk, [this] { ++startPressed; }));
        host.showAt(QSize(420, 760));
        host.activateWindow();
        (void)QTest::qWaitForWindowActive(&host);
        QApplication::processEvents();
        return *card;
    }
    template <typename W = QWidget>
    W* find(const char* name)
    {
        return card->findChild<W*>(QString::fromLatin1(name));
    }
    bool shown(const char* name)
    {
        QWidget* w = find(name);
        return w && w->isVisible();
    }
    // A missing label gives an empty string, so a comparison with real text fails cleanly instead
    // of crashing.
    QString text(const char* name)
    {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // The whole host is captured, not just the card, so the pictures also show the card's place in
    // the window.
    void shot(const QString& name) { test::saveScreenshot(host, name); }
    // Real key events are sent, so the text passes through the same signals and input checks as a
    // user's typing. Selecting everything first makes the value replace the old text instead of
    // adding to it.
    void type(const char* field, const QString& value)
    {
        auto* edit = find<QLineEdit>(field);
        edit->setFocus();
        edit->selectAll();
        // Typing an empty string would send no keys at all, so clearing is done with Backspace on
        // the selection.
        if (value.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, value);
    }

    QPointer<AnalysisSaveCard> card;
    int printerSettingsOpened = 0;
    int startPressed = 0;
};

TEST_F(AnalysisSaveCardTest, TheOkResultRowFollowsTheResultTable)
{
    usePrinter();
    show();
    feed(32.1);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    EXPECT_FALSE(shown("analysis-ok-result-row")); // no press yet
    // Its room is kept from the start of logging: no result, and no
    // result longer than another, moves anything of the card.
    QWidget* resultRow = find("analysis-ok-result-row");
    // Builds a snapshot of the card's layout. The result row and its children are left out, since
    // they change with each result, and only the row's top and height are added back. Two equal
    // snapshots therefore mean that nothing else moved and the row kept its size.
    const auto places = [&] {
        QApplication::processEvents();
        std::vector<std::string> all = test::placesOf(
            host, *card, [resultRow](const QWidget& w) { return &w != resultRow && !resultRow->isAncestorOf(&w); });
        all.push_back("row " + std::to_string(resultRow->y()) + " " + std::to_string(resultRow->height()));
        return all;
    };
    // Taken with the logger bound but before any press, so the comparisons below also prove that
    // the first result causes no shift.
    const std::vector<std::string> before = places();
    shot(QStringLiteral("analysis-card-ok-before-a-result"));

    const QColor green = QColor::fromRgba(gas_colors::kGreen);
    const QColor orange = QColor::fromRgba(gas_colors::kOrange);
    const QColor red = QColor::fromRgba(gas_colors::kRed);
    // One published result and the row it must produce. An empty `colour` means the row has no
    // status colour and uses the muted text colour.
    struct Case {
        FeedbackCode code;
        bool complete;
        bool duplicate;
        const char* text;
        Glyph glyph;
        std::optional<QColor> colour;
        const char* shot;
    };
    // The same code can lead to different rows. `printed` is orange until `complete` is true, then
    // green. For `saved`, a duplicate is checked before completeness: with `complete` false in
    // both, the duplicate reads "Already in the log" without a status colour, while the other
    // reads "Saved, needs sign-off: EAN32" in orange.
    const Case cases[] = {
        {FeedbackCode::printed, false, false, "Printed EAN32 — sign off in the log", Glyph::print, orange,
         "printed-signoff"},
        {FeedbackCode::printed, true, false, "Printed EAN32", Glyph::print, green, "printed"},
        {FeedbackCode::saved, false, true, "Already in the log", Glyph::checkCircle, std::nullopt, "duplicate"},
        {FeedbackCode::saved, true, false, "Saved EAN32", Glyph::checkCircle, green, "saved"},
        {FeedbackCode::saved, false, false, "Saved, needs sign-off: EAN32", Glyph::warning, orange, "saved-signoff"},
        {FeedbackCode::check, false, false, "Needs sign-off: EAN32", Glyph::warning, orange, "check"},
        {FeedbackCode::skipped, false, false, "Room air: not logged", Glyph::information, std::nullopt, "skipped"},
        {FeedbackCode::error, false, false, "Not saved: EAN32", Glyph::error, red, "error"},
    };
    for (const Case& c : cases) {
        OkLogResult result{c.code, "EAN32", std::string("a1"), c.complete, logger.press(), c.duplicate};
        // A complete result uses up what the press took; the row is what counts here.
        logger.publish(result);
        // An ASSERT, because the lines below dereference the result. The case's text is added to
        // the messages to tell which row of the table failed.
        ASSERT_TRUE(card->okResultShown()) << c.text;
        EXPECT_EQ(card->okResultShown()->text, c.text);
        EXPECT_EQ(card->okResultShown()->glyph, c.glyph) << c.text;
        EXPECT_EQ(card->okResultShown()->colour, c.colour) << c.text;
        EXPECT_TRUE(shown("analysis-ok-result-row"));
        EXPECT_EQ(text("analysis-ok-result"), c.text);
        // `before` is never refreshed, so each case is compared with the empty state and small
        // shifts can't add up unnoticed.
        EXPECT_EQ(places(), before) << c.text;
        // The status border and icon: the fixed colour, else the muted text.
        auto* row = find("analysis-ok-result-row");
        if (c.colour) {
            // The sample is taken one pixel in from the left edge and at mid height, which hits
            // the border and stays clear of the corners. Rows without a fixed colour are skipped,
            // as there is no status colour to compare with.
            const QImage image = row->grab().toImage();
            EXPECT_EQ(image.pixelColor(1, image.height() / 2), *c.colour) << c.text;
        }
        shot(QStringLiteral("analysis-card-ok-") + QString::fromLatin1(c.shot));
    }
    // A result that wraps keeps the row's height; the whole of it is its tooltip.
    const std::string longText = "Tx18/45 in the left stage cylinder, 11 litre aluminium, filled at the shop";
    // `complete` is false, so the sign-off prefix is added and makes the long text longer still.
    logger.publish(OkLogResult{FeedbackCode::saved, longText, std::string("a2"), false, logger.press(), false});
    EXPECT_EQ(places(), before);
    EXPECT_EQ(find<QLabel>("analysis-ok-result")->toolTip(),
              QStringLiteral("Saved, needs sign-off: ") + QString::fromStdString(longText));
    shot(QStringLiteral("analysis-card-ok-long-result"));
}

// "+ Add a note" and "Set up label printer" are written in the accent of the
// theme shown, and of the next one when the diver changes it: their text as
// drawn and the printer icon.
TEST_F(AnalysisSaveCardTest, TheLinksTakeTheAccentOfTheThemeShown)
{
    // No printer is set up here, which keeps the "Set up label printer" link on the card.
    show();
    feed(32.1);
    // Counts the pixels that match a colour exactly, leaving opacity out because rgb() drops it.
    // Smoothed letter edges are blends and don't match, so the checks ask for more than 10 pixels
    // and not for a full count.
    const auto inkCount = [](const QImage& image, const QColor& colour) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x)
                count += QColor::fromRgba(argb.pixel(x, y)).rgb() == colour.rgb() ? 1 : 0;
        return count;
    };
    for (const char* id : {"miasma", "wreck"}) {
        SCOPED_TRACE(id);
        // The second pass changes the theme on a card that is already shown, so the links have to
        // be recoloured and not just coloured once when built.
        host.setTheme(id);
        QApplication::processEvents();
        const QColor accent = toQColor(AppThemes::byId(id).palette.accentPrimary);
        // The accent of the theme not shown. Finding none of it rules out a link that kept its
        // colour after the switch.
        const QColor other =
            toQColor(AppThemes::byId(std::string(id) == "wreck" ? "miasma" : "wreck").palette.accentPrimary);
        for (const char* link : {"analysis-add-note", "analysis-setup-printer"}) {
            SCOPED_TRACE(link);
            auto* button = find<QAbstractButton>(link);
            ASSERT_TRUE(button && button->isVisible());
            const QImage drawn = button->grab().toImage();
            EXPECT_GT(inkCount(drawn, accent), 10);
            EXPECT_EQ(inkCount(drawn, other), 0);
        }
        auto* printer = find<QAbstractButton>("analysis-setup-printer");
        // The icon is rendered on its own, because the grab of the whole button could pass on the
        // text's pixels alone.
        EXPECT_GT(inkCount(printer->icon().pixmap(QSize(16, 16)).toImage(), accent), 10);
        shot(QStringLiteral("analysis-card-links-%1").arg(QString::fromLatin1(id)));
    }
}

TEST_F(AnalysisSaveCardTest, LoggingOnOkSwapsTheStartButtonForItsHeaderAndLeavesTheNotesFocusAlone)
{
    show();
    feed(32.1);
    EXPECT_TRUE(shown("analyzer-log-on-ok"));
    EXPECT_FALSE(shown("analysis-ok-running"));
    EXPECT_FALSE(shown("analysis-ok-keep-open"));
    EXPECT_TRUE(shown("analysis-setup-printer")); // no printer yet
    EXPECT_FALSE(shown("analysis-print-on-ok-row"));
    shot(QStringLiteral("analysis-card-idle"));
    QTest::mouseClick(find<QAbstractButton>("analyzer-log-on-ok"), Qt::LeftButton);
    // The press only runs the callback. The card changes to its logging form when a logger is
    // bound below, not because of this click.
    EXPECT_EQ(startPressed, 1);

    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    EXPECT_FALSE(shown("analyzer-log-on-ok"));
    ASSERT_TRUE(shown("analysis-ok-running"));
    EXPECT_EQ(find<SectionHeader>("analysis-ok-running")->title(), "● Logging on OK");
    EXPECT_TRUE(shown("analysis-ok-keep-open"));
    EXPECT_EQ(text("analysis-ok-keep-open"), "Keep Keelbright open");
    // Without a printer: the link stays and print on OK is not offered.
    EXPECT_TRUE(shown("analysis-setup-printer"));
    EXPECT_FALSE(shown("analysis-print-on-ok-row"));
    QTest::mouseClick(find<QAbstractButton>("analysis-setup-printer"), Qt::LeftButton);
    EXPECT_EQ(printerSettingsOpened, 1);

    // Another field gets the focus first, so that there is something to lose when the notes open.
    find<QLineEdit>("analysis-diver")->setFocus();
    QTest::mouseClick(find<QAbstractButton>("analysis-add-note"), Qt::LeftButton);
    EXPECT_TRUE(shown("analysis-notes"));
    EXPECT_FALSE(shown("analysis-add-note"));
    // While logging, opening the notes must not pull the cursor out of the field being filled in.
    // The next test covers the opposite rule for a card that is not logging.
    EXPECT_EQ(host.focusWidget(), find("analysis-diver"));
    shot(QStringLiteral("analysis-card-logging-no-printer"));

    // A printer set up: the row appears, with the stepper while it is on.
    usePrinter();
    // The printer is added while logging runs, so the link must give way to the print row without
    // a new start.
    EXPECT_FALSE(shown("analysis-setup-printer"));
    ASSERT_TRUE(shown("analysis-print-on-ok-row"));
    // Print on OK is on from the start once a printer exists, and the copies stepper is shown only
    // while it stays on.
    EXPECT_TRUE(find<SettingsSwitch>("analysis-print-on-ok")->isChecked());
    EXPECT_TRUE(shown("copies-stepper"));
    shot(QStringLiteral("analysis-card-logging-printer"));
    QTest::mouseClick(find<QAbstractButton>("analysis-print-on-ok"), Qt::LeftButton);
    EXPECT_FALSE(controller->printOnOk());
    EXPECT_FALSE(find<SettingsSwitch>("analysis-print-on-ok")->isChecked());
    EXPECT_FALSE(shown("copies-stepper"));
    // The text beside the switch works as a second click target and toggles the same setting.
    QTest::mouseClick(find<QAbstractButton>("analysis-print-on-ok-text"), Qt::LeftButton);
    EXPECT_TRUE(controller->printOnOk());

    // Off again: the start button is back, disabled without an action.
    controller->bindLogger(nullptr);
    // An empty function leaves the button visible but disabled, whereas setOffersLogOnOk(false)
    // below removes it from view.
    card->setStartLogOnOk({});
    EXPECT_TRUE(shown("analyzer-log-on-ok"));
    EXPECT_FALSE(find("analyzer-log-on-ok")->isEnabled());
    card->setOffersLogOnOk(false);
    EXPECT_FALSE(shown("analyzer-log-on-ok"));
}

TEST_F(AnalysisSaveCardTest, OpeningTheNotesFocusesThemWhileNotLogging)
{
    show();
    QTest::mouseClick(find<QAbstractButton>("analysis-add-note"), Qt::LeftButton);
    // No logger is bound here, so the notes take the focus and typing can start at once.
    EXPECT_EQ(host.focusWidget(), find("analysis-notes"));
    QTest::keyClicks(find<QPlainTextEdit>("analysis-notes"), QStringLiteral("slow fill"));
    EXPECT_EQ(controller->notesText(), "slow fill");
    shot(QStringLiteral("analysis-card-notes"));
}

TEST_F(AnalysisSaveCardTest, AResultWithoutAnAnalysisHasNoEditAndEditIsOffWhileEditing)
{
    show();
    feed(20.9);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    // The result carries no analysis id, so there is no record to open and the row comes without
    // its Edit button.
    logger.publish(OkLogResult{FeedbackCode::skipped, "AIR", std::nullopt, false, logger.press(), false});
    EXPECT_TRUE(shown("analysis-ok-result-row"));
    EXPECT_FALSE(shown("analysis-ok-edit"));

    // The record is stored before the result is published, because Edit opens the analysis that
    // the result's id points to.
    const std::string id = addAnalysis(32.1, 0, DesiredMix{32, 0}, true);
    logger.publish(OkLogResult{FeedbackCode::check, "EAN32", id, false, logger.press(), false});
    ASSERT_TRUE(shown("analysis-ok-edit"));
    EXPECT_TRUE(find("analysis-ok-edit")->isEnabled());
    QTest::mouseClick(find<QAbstractButton>("analysis-ok-edit"), Qt::LeftButton);
    EXPECT_TRUE(controller->editing());
    // Edit goes off as soon as the controller is editing, before the sheet has appeared, so a
    // second click can't open another one.
    EXPECT_FALSE(find("analysis-ok-edit")->isEnabled());
    QWidget* sheet = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (sheet = test::shownWidget(QStringLiteral("analysis-edit-sheet"))); }));
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("analysis-edit-cancel")), Qt::LeftButton);
    // Closing the sheet takes a few turns of the event loop, and Edit comes back only once
    // editing() is false again.
    ASSERT_TRUE(test::spinUntil([&] { return !controller->editing(); }));
    EXPECT_TRUE(find("analysis-ok-edit")->isEnabled());
}

TEST_F(AnalysisSaveCardTest, TheAutomaticChipTappedAgainLeavesNoWantedMixAndNoVerdict)
{
    show();
    feed(32.4);
    // The object name carries the two numbers of the mix, so this is the chip for DesiredMix{32,
    // 0}.
    auto* chip = find<QPushButton>("desired-mix-32-0");
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->isChecked());
    ASSERT_TRUE(shown("analysis-verdict"));
    // The reading of 32.4 is closest to 32, and the verdict says that the mix was chosen
    // automatically as the nearest standard one.
    EXPECT_EQ(text("analysis-verdict"), "Matches EAN32, the nearest standard mix");
    shot(QStringLiteral("analysis-card-automatic"));

    // Tapping the selected chip clears the mix and also ends automatic choice. Otherwise the
    // nearest mix would simply be picked again.
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_FALSE(controller->automatic());
    EXPECT_FALSE(controller->currentMix());
    EXPECT_FALSE(shown("analysis-verdict"));
    QApplication::processEvents();
    shot(QStringLiteral("analysis-card-no-mix"));

    // Another chip: picked by hand, graded without a source.
    controller->pickMix(DesiredMix{50, 0});
    // 50 minus 32.4 gives the 17.6 in the text. The part about the nearest standard mix is gone
    // because this mix was picked by hand.
    EXPECT_EQ(text("analysis-verdict"), "O2 17.6 off EAN50");
}

TEST_F(AnalysisSaveCardTest, AnInvalidFillPressureMarksItsBoxUntilCleared)
{
    show();
    feed(32.4);
    // The box is two levels above the line edit. The cast gives null if that nesting changes, and
    // the ASSERT then stops the test before the box is used.
    auto* box = qobject_cast<AnalysisFieldBox*>(find("analysis-pressure")->parentWidget()->parentWidget());
    ASSERT_TRUE(box);
    EXPECT_EQ(find<QLineEdit>("analysis-pressure")->text(), "230");
    EXPECT_FALSE(box->error());
    EXPECT_FALSE(shown("analysis-pressure-error"));
    // The message comes in room kept for it: no control moves.
    const std::vector<std::string> controls = test::placesOf(host, *card, test::isControl);

    // The letter is let through on purpose: the field passes raw text to the controller, which
    // judges it, so the bad value stays visible next to the error.
    type("analysis-pressure", QStringLiteral("2x0"));
    EXPECT_EQ(controller->fillText(), "2x0");
    EXPECT_TRUE(box->error());
    EXPECT_EQ(box->borderColor(), QColor::fromRgba(gas_colors::kRed));
    ASSERT_TRUE(shown("analysis-pressure-error"));
    EXPECT_EQ(text("analysis-pressure-error"), "Enter a pressure in bar");
    EXPECT_FALSE(controller->canSave());
    QApplication::processEvents();
    // Only controls are compared, because the error message itself does appear between the two
    // snapshots.
    EXPECT_EQ(test::placesOf(host, *card, test::isControl), controls);
    shot(QStringLiteral("analysis-card-fill-error"));

    // An empty pressure is valid, so clearing the field removes the error and allows saving again.
    type("analysis-pressure", QString());
    EXPECT_FALSE(box->error());
    EXPECT_FALSE(shown("analysis-pressure-error"));
    EXPECT_TRUE(controller->canSave());
}

TEST_F(AnalysisSaveCardTest, TheUnstableHintSaysWhetherAnOkPressWouldLogIt)
{
    show();
    feed(32.4, 0, ReadingStability::stable);
    EXPECT_FALSE(shown("analysis-unstable-hint"));
    feed(32.4, 0, ReadingStability::settling);
    ASSERT_TRUE(shown("analysis-unstable-hint"));
    EXPECT_EQ(text("analysis-unstable-text"), "Reading not stable yet. Wait for STABLE before saving.");

    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    // Binding the logger changes the wording without a new reading, since an OK press would now
    // save the unstable value.
    EXPECT_EQ(text("analysis-unstable-text"), "Not stable yet. An OK press now saves it marked not stable.");
    shot(QStringLiteral("analysis-card-unstable-logging"));
    // The reading steadying and settling again takes the hint away and
    // brings it back in its kept room: the log-on-OK rows under it stay.
    QWidget* hint = find("analysis-unstable-hint");
    // The hint and its children are left out because they come and go; what counts is that the
    // rest of the card stays put.
    const auto places = [&] {
        QApplication::processEvents();
        return test::placesOf(host, *card, [hint](const QWidget& w) { return &w != hint && !hint->isAncestorOf(&w); });
    };
    const std::vector<std::string> before = places();
    feed(32.4, 0, ReadingStability::stable);
    EXPECT_FALSE(shown("analysis-unstable-hint"));
    EXPECT_EQ(places(), before);
    feed(32.4, 0, ReadingStability::settling);
    feed(20.9, 0, ReadingStability::settling); // room air is not logged on OK
    // Logging is still on, but an OK press would not log room air, so the hint falls back to the
    // wording used without logging.
    EXPECT_EQ(text("analysis-unstable-text"), "Reading not stable yet. Wait for STABLE before saving.");
    feed(std::nullopt, ReadingStability::settling);
    // The state is still settling, so it is the missing gas value alone that hides the hint.
    EXPECT_FALSE(shown("analysis-unstable-hint")); // no usable gas
}

TEST_F(AnalysisSaveCardTest, RoleSegmentsAndCylinderDriveTheController)
{
    // The cylinder is stored before the card is built, and the list below then has two entries:
    // "No cylinder" and this one.
    const std::string cylinder = addCylinder("Bailout 1", "bailout");
    show();
    feed(32.4);
    auto* diluent = find<RoleSegment>("analysis-gas-role-diluent");
    auto* bailout = find<RoleSegment>("analysis-gas-role-bailout");
    // A segment is selected when it is the role in effect, and shows its check only when the user
    // chose it. An automatic role is therefore selected without a check.
    EXPECT_TRUE(bailout->selected());
    EXPECT_FALSE(bailout->showsCheck()); // automatic
    QTest::mouseClick(bailout, Qt::LeftButton); // the shown one again: now explicit
    EXPECT_EQ(controller->explicitRole(), model::GasRole::bailout);
    EXPECT_TRUE(bailout->showsCheck());
    QTest::mouseClick(diluent, Qt::LeftButton);
    EXPECT_EQ(controller->role(), model::GasRole::diluent);
    // The explicit choice moves as a whole: the new segment gains both the selection and the
    // check, and the old one loses its selection.
    EXPECT_TRUE(diluent->selected() && diluent->showsCheck());
    EXPECT_FALSE(bailout->selected());

    auto* combo = find<QComboBox>("analysis-cylinder");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "No cylinder");
    EXPECT_EQ(combo->currentIndex(), 0);
    combo->setCurrentIndex(1);
    // Qt emits activated() only when a user picks an entry, not on setCurrentIndex(), so the test
    // sends the signal itself to stand in for the user's choice.
    Q_EMIT combo->activated(1);
    EXPECT_EQ(controller->knownCylinderId(), cylinder);
    shot(QStringLiteral("analysis-card-cylinder-role"));
}

TEST_F(AnalysisSaveCardTest, TypedTextReachesTheControllerAndItsOwnWritesReplaceFocusedText)
{
    show();
    feed(32.4); // connected: typed initials stay from now on
    // The three fields are typed into one after another, and the controller is read only
    // afterwards, so no field may overwrite another's text.
    type("analysis-diver", QStringLiteral("KL"));
    type("analysis-for", QStringLiteral("Ana"));
    type("analysis-pressure", QStringLiteral("190"));
    EXPECT_EQ(controller->analysedByText(), "KL");
    EXPECT_EQ(controller->forWhomText(), "Ana");
    EXPECT_EQ(controller->fillText(), "190");

    feed(32.4);
    // The focus is put in the field that the save is about to reset. A card that protected focused
    // text from outside changes would keep 190 here.
    find<QLineEdit>("analysis-pressure")->setFocus();
    test::runTask(controller->save(card, false));
    // After the save the pressure is back at its default of 230, while the typed initials stay for
    // the next cylinder.
    EXPECT_EQ(find<QLineEdit>("analysis-pressure")->text(), "230");
    EXPECT_EQ(find<QLineEdit>("analysis-diver")->text(), "KL");
    // The record holds the typed 190, so the value was taken before the field was reset.
    EXPECT_EQ(dao.list().at(0).fillPressureBar, 190.0);

    // Connecting again puts the initials back.
    feed(std::nullopt, ReadingStability::noData, false);
    // The field is focused again while disconnected, so putting back the initials also has to
    // replace text under the cursor: KL becomes JD once a reading arrives.
    find<QLineEdit>("analysis-diver")->setFocus();
    feed(32.4);
    EXPECT_EQ(find<QLineEdit>("analysis-diver")->text(), "JD");
}

} // namespace
} // namespace kb::ui
