// The analysis edit sheet over a real sync database: what it starts with,
// what Save and Sign off store, the fill pressure rule, the cylinder and its
// latest mix, the picker's toggle, delete with its question, and failures
// that keep the sheet open.
#include "ui/gas/analysis_edit_sheet.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "gas_log_test_support.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/scoped_time_zone.h"
#include "ui/components/component_button.h"
#include "ui/gas/analysis_field_box.h"

namespace kb::ui {
namespace {

using model::DesiredMix;
using model::GasRole;
using test::shownWidget;

// Fixture that runs one sheet at a time as a coroutine. open() starts it and waits until the sheet
// is on screen, the test then drives its widgets by object name, and closed() waits for the
// answer. The analysis and the answer are members because the coroutine uses them after open() has
// returned.
class AnalysisEditSheetTest : public test::GasLogTestBase {
protected:
    AnalysisEditSheetTest() { host.showAt(QSize(480, 900)); }
    ~AnalysisEditSheetTest() override
    {
        // A sheet left open answers before the fixture goes.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top != &host)
                top->close();
        // Closing a sheet resumes runSheet, which writes to outcome, so this has to happen while
        // the members still exist. The limit lets teardown finish even when no answer comes.
        test::spinUntil([&] { return outcome.has_value(); }, 1000);
    }

    /// Opens the sheet for the stored analysis `id`; its answer lands in
    /// `outcome` once it closes.
    AnalysisEditSheet* open(const std::string& id, std::vector<DesiredMix> options = {{21, 0}, {32, 0}},
                            std::optional<QString> suggested = std::nullopt, bool canPrint = false)
    {
        // Several tests open more than one sheet. An answer left from the previous one would make
        // closed() return at once, before the new sheet had done anything.
        outcome.reset();
        // The result is dereferenced unchecked, so the id must belong to an analysis that is still
        // stored.
        analysis = *storedAnalysis(id);
        runSheet(std::move(options), std::move(suggested), canPrint);
        AnalysisEditSheet* sheet = nullptr;
        // The predicate both stores the pointer and ends the wait. If no sheet turns up, the
        // pointer stays null and the caller's assertion on it fails.
        test::spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); });
        return sheet;
    }
    /// A member, not a lambda: the coroutine outlives the call that starts it.
    QCoro::Task<> runSheet(std::vector<DesiredMix> options, std::optional<QString> suggested, bool canPrint)
    {
        auto task = showAnalysisEditSheet(&host, analysis, dao, std::move(options), std::move(suggested), canPrint);
        // Assigned only once the sheet has answered, so a filled outcome means the sheet is done
        // and an empty one means it is still open.
        outcome = co_await std::move(task);
    }
    template <typename W = QWidget>
    W* find(AnalysisEditSheet* sheet, const char* name)
    {
        // Gives null when no child has both this name and this type. Tests rely on that to check
        // that a button was not created at all, as opposed to being disabled.
        return sheet->findChild<W*>(QString::fromLatin1(name));
    }
    void click(AnalysisEditSheet* sheet, const char* name)
    {
        auto* button = find<QAbstractButton>(sheet, name);
        // A fatal assertion leaves only this helper. The calling test carries on and usually stops
        // at its next wait.
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool closed()
    {
        return test::spinUntil([&] { return outcome.has_value(); });
    }
    void type(AnalysisEditSheet* sheet, const char* field, const QString& text)
    {
        auto* edit = find<QLineEdit>(sheet, field);
        edit->setFocus();
        // Selecting everything first makes the typed keys replace the old text instead of adding
        // to it. An empty string sends no keys at all, which is why that case needs the explicit
        // clear below.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (text.isEmpty())
            edit->clear();
    }
    QImage shot(AnalysisEditSheet* sheet, const QString& name)
    {
        return test::saveScreenshot(*sheet->window(), name);
    }

    model::GasAnalysis analysis;
    std::optional<AnalysisEditOutcome> outcome;
};

// Opens a signed-off analysis with every shown value set, so the test covers how each one is
// formatted: the mix name is rounded to whole percents (32.4 becomes EAN32), the percentages keep
// one decimal, and 21.46 °C becomes 21.5.
TEST_F(AnalysisEditSheetTest, ShowsTheMeasuredValuesAndTheStartingFields)
{
    // The expected text holds a clock time, so the zone is pinned; otherwise 10:30 would shift
    // with the machine running the test.
    test::ScopedTimeZone zone("UTC");
    model::NewGasAnalysis a = test::newAnalysis(1772533800000, 32.4, 0.0); // 3 Mar 2026 10:30 UTC
    a.tempC = 21.46;
    a.fillPressureBar = 232.0;
    a.desiredMix = DesiredMix{32, 0};
    // The spaces around the name are deliberate: the field must start with the trimmed "AB".
    a.analysedBy = "  AB ";
    const std::string id = dao.add(a);
    AnalysisEditSheet* sheet = open(id);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-measured-name")->text(), "EAN32");
    EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-measured-percent")->text(), "O2 32.4 %   He 0.0 %");
    EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-measured-time")->text(), "3 Mar 2026, 10:30 · 21.5 °C");
    EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-stability-text")->text(), "Stable");
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-diver")->text(), "AB");
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-pressure")->text(), "232");
    EXPECT_EQ(find<QLabel>(sheet, "analysis-verdict")->text(), "Matches EAN32");
    EXPECT_TRUE(find<QPushButton>(sheet, "desired-mix-32-0")->isChecked());
    // The test sets no role on the analysis, and bailout is the choice that comes up checked.
    EXPECT_TRUE(find<QPushButton>(sheet, "analysis-edit-role-bailout")->isChecked());
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff")); // signed off already
    // With no sign-off pending, Save is the filled button. The next test expects it outlined when
    // sign-off buttons stand beside it.
    EXPECT_EQ(find<ComponentButton>(sheet, "analysis-edit-save")->variant(), ComponentButton::Variant::filled);
    shot(sheet, QStringLiteral("gas-edit-sheet-signed"));

    struct Case {
        std::optional<double> bar;
        const char* text;
    };
    // Whole pressures lose their decimals and others keep them. Zero is a real value and gives
    // "0", while a missing pressure and NaN both give an empty field.
    for (const Case c : {Case{232.0, "232"}, Case{231.5, "231.5"}, Case{0.0, "0"}, Case{std::nullopt, ""},
                         Case{std::nan(""), ""}})
        EXPECT_EQ(AnalysisEditSheet::pressureText(c.bar), c.text);
}

// Takes one stored analysis through three sheets: a plain save that adds the analyst, a cancelled
// edit, and a sign-off under the suggested name. Each step depends on what the one before left in
// the database.
TEST_F(AnalysisEditSheetTest, SignOffNeedsAnAnalystAndSaveKeepsTheNeedForSignOff)
{
    model::NewGasAnalysis a = test::newAnalysis(1772533800000, 32.4);
    a.needsSignoff = true;
    a.stable = false;
    const std::string id = dao.add(a);

    // No suggestion: the hint shows and sign-off waits for a name.
    AnalysisEditSheet* sheet = open(id, {}, std::nullopt, true);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-stability-text")->text(), "Not stable");
    auto* hint = find<QLabel>(sheet, "analysis-edit-signoff-hint");
    // Three things coincide here: the analysis needs sign-off, it has no analyst, and the caller
    // suggests none. The hint shows and both sign-off buttons are present but disabled.
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "To sign off, add who analysed it.");
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff")->isEnabled());
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff-print")->isEnabled());
    EXPECT_EQ(find<ComponentButton>(sheet, "analysis-edit-save")->variant(), ComponentButton::Variant::outlined);
    shot(sheet, QStringLiteral("gas-edit-sheet-needs-name"));
    type(sheet, "analysis-edit-diver", QStringLiteral("Jo"));
    EXPECT_FALSE(hint->isVisible());
    // The name only has to be in the field; nothing needs saving before sign-off becomes
    // available.
    EXPECT_TRUE(find(sheet, "analysis-edit-signoff")->isEnabled());
    type(sheet, "analysis-edit-for", QStringLiteral("  Sam "));
    click(sheet, "analysis-edit-save");
    ASSERT_TRUE(closed());
    EXPECT_EQ(*outcome, AnalysisEditOutcome::saved);
    auto saved = storedAnalysis(id);
    // A plain save stores the typed name but does not count as a sign-off, so the flag stays set.
    // The recipient typed as "  Sam " is stored without its spaces.
    EXPECT_TRUE(saved->needsSignoff);
    EXPECT_EQ(saved->analysedBy, "Jo");
    EXPECT_EQ(saved->analysedFor, "Sam");

    // The caller's suggestion fills a blank analyst of one that needs sign-off.
    sheet = open(id, {}, QStringLiteral("AB"), false);
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-diver")->text(), "Jo"); // its own name wins
    type(sheet, "analysis-edit-diver", QString());
    // Emptying the field blocks sign-off again straight away. The suggestion "AB" does not step in
    // while the diver is editing.
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff")->isEnabled());
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff-print")); // no printer
    find(sheet, "analysis-edit-cancel")->setFocus();
    click(sheet, "analysis-edit-cancel");
    ASSERT_TRUE(closed());
    EXPECT_EQ(*outcome, AnalysisEditOutcome::cancelled);

    (void)dao.saveEdit(
        *dao.find(id),
        {std::nullopt, GasRole::bailout, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false});
    sheet = open(id, {}, QStringLiteral("AB"), true);
    // The edit just stored left the analyst blank, so this time the suggestion fills the field,
    // and sign-off is possible without typing anything.
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-diver")->text(), "AB");
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff-hint")->isVisible());
    shot(sheet, QStringLiteral("gas-edit-sheet-suggested"));
    click(sheet, "analysis-edit-signoff-print");
    ASSERT_TRUE(closed());
    // This button has an outcome of its own, which lets the caller tell it from a plain sign-off.
    // The row is already signed off by then, under the suggested name.
    EXPECT_EQ(*outcome, AnalysisEditOutcome::signOffAndPrint);
    saved = storedAnalysis(id);
    EXPECT_FALSE(saved->needsSignoff);
    EXPECT_EQ(saved->analysedBy, "AB");
}

// Every message of the sheet comes and goes in room it keeps: a refused
// pressure, the sign-off hint leaving once a name is typed, a failed save.
// No field or button moves, and the sheet keeps its size.
TEST_F(AnalysisEditSheetTest, ItsMessagesMoveNoFieldOrButton)
{
    model::NewGasAnalysis a = test::newAnalysis(1772533800000, 32.4);
    a.needsSignoff = true;
    const std::string id = dao.add(a);
    AnalysisEditSheet* sheet = open(id, {}, std::nullopt, true);
    ASSERT_TRUE(sheet);
    // Takes the places of all controls as text, so a before and after comparison catches any
    // shift, and a failure prints which control moved.
    const auto controls = [sheet] { return test::placesOf(*sheet->window(), *sheet, test::isControl); };
    const std::vector<std::string> before = controls();
    // Guards the comparisons below: if the filter matched nothing, two empty lists would be equal
    // and the test would pass without checking anything.
    ASSERT_GE(before.size(), 8U);
    shot(sheet, QStringLiteral("gas-edit-sheet-room-before"));

    type(sheet, "analysis-edit-pressure", QStringLiteral("lots"));
    EXPECT_TRUE(find(sheet, "analysis-edit-pressure-error")->isVisible());
    EXPECT_EQ(controls(), before);
    type(sheet, "analysis-edit-pressure", QStringLiteral("200"));
    type(sheet, "analysis-edit-diver", QStringLiteral("Jo"));
    EXPECT_FALSE(find(sheet, "analysis-edit-signoff-hint")->isVisible());
    // Covers two messages leaving at once, since a valid pressure has removed the error and the
    // typed name has removed the hint.
    EXPECT_EQ(controls(), before);

    // Switched on only now, because the analysis had to be stored first.
    failWrites("disk full");
    click(sheet, "analysis-edit-save");
    // A failed save gives no outcome, so closed() cannot be used here. Events are processed once
    // and the message must then be showing.
    QApplication::processEvents();
    ASSERT_TRUE(find(sheet, "analysis-edit-error")->isVisible());
    EXPECT_EQ(controls(), before);
    shot(sheet, QStringLiteral("gas-edit-sheet-room-save-failed"));
}

// Follows the pressure from typed text to the stored number. Bad text is stopped twice, by the
// disabled Save button and by write() itself, and an empty field is a valid way to remove the
// pressure.
TEST_F(AnalysisEditSheetTest, FillPressureTakesACommaAndRefusesNegativesAndWords)
{
    model::NewGasAnalysis a = test::newAnalysis(1772533800000, 32.4);
    a.fillPressureBar = 200;
    const std::string id = dao.add(a);
    AnalysisEditSheet* sheet = open(id);
    auto* box = find<QLineEdit>(sheet, "analysis-edit-pressure")->parentWidget();
    // The error frame belongs to the box around the line edit, so the edit's direct parent must be
    // that box.
    auto* fillBox = qobject_cast<AnalysisFieldBox*>(box);
    ASSERT_TRUE(fillBox);
    for (const char* bad : {"-3", "lots"}) {
        type(sheet, "analysis-edit-pressure", QString::fromLatin1(bad));
        EXPECT_TRUE(find(sheet, "analysis-edit-pressure-error")->isVisible()) << bad;
        EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-pressure-error")->text(), "Enter a pressure in bar");
        EXPECT_TRUE(fillBox->error());
        // Invalid text blocks the whole save, not just the pressure field.
        EXPECT_FALSE(find(sheet, "analysis-edit-save")->isEnabled()) << bad;
    }
    shot(sheet, QStringLiteral("gas-edit-sheet-bad-pressure"));
    // Even a direct write refuses the invalid text.
    sheet->write(AnalysisEditOutcome::saved);
    // Not being busy shows that write() turned back before starting a save, and the stored 200
    // confirms it.
    EXPECT_FALSE(sheet->busy());
    EXPECT_EQ(storedAnalysis(id)->fillPressureBar, 200.0);

    type(sheet, "analysis-edit-pressure", QStringLiteral("231,5"));
    EXPECT_FALSE(find(sheet, "analysis-edit-pressure-error")->isVisible());
    click(sheet, "analysis-edit-save");
    ASSERT_TRUE(closed());
    // The comma is read as a decimal separator, so "231,5" is stored as 231.5. The reopened sheet
    // shows it with a point.
    EXPECT_EQ(storedAnalysis(id)->fillPressureBar, 231.5);

    sheet = open(id);
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-pressure")->text(), "231.5");
    type(sheet, "analysis-edit-pressure", QString());
    click(sheet, "analysis-edit-save");
    ASSERT_TRUE(closed());
    // Emptying the field stores no pressure at all, which is different from storing 0.
    EXPECT_EQ(storedAnalysis(id)->fillPressureBar, std::nullopt);
}

// Choosing a cylinder does two things: it sets the role from the cylinder's kind, and it takes the
// wanted mix from that cylinder's past analyses if none is set yet. The second half checks when
// the mix must be left alone.
TEST_F(AnalysisEditSheetTest, ChoosingACylinderSetsTheRoleAndTakesItsLatestMix)
{
    const std::string diluent = addCylinder("Diluent 3L", "diluent");
    const std::string oxygen = addCylinder("O2 2L", "oxygen");
    const std::string offboard = addCylinder("Stage", "offboard");
    // The diluent cylinder's analyses: its newest with a mix is 21/35.
    model::NewGasAnalysis older = test::newAnalysis(1000, 21, 35);
    older.cylinderId = diluent;
    older.desiredMix = DesiredMix{18, 45};
    dao.add(older);
    model::NewGasAnalysis newer = test::newAnalysis(3000, 21, 35);
    newer.cylinderId = diluent;
    newer.desiredMix = DesiredMix{21, 35};
    newer.gasRole = GasRole::diluent;
    dao.add(newer);
    // The newest analysis of the cylinder has no wanted mix and must be passed over. Of the two
    // that have one, time 3000 beats time 1000, so 21/35 is expected and not 18/45.
    model::NewGasAnalysis mixless = test::newAnalysis(4000, 21, 35);
    mixless.cylinderId = diluent;
    dao.add(mixless);

    const std::string id = dao.add(test::newAnalysis(5000, 21.2, 34.6));
    AnalysisEditSheet* sheet = open(id);
    auto* combo = find<QComboBox>(sheet, "analysis-edit-cylinder");
    // The three cylinders plus the "No cylinder" entry, which comes first.
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), "No cylinder");
    EXPECT_EQ(combo->currentIndex(), 0);
    struct Case {
        std::string cylinder;
        GasRole role;
    };
    // Oxygen and offboard cylinders both give the bailout role, so the switch to diluent below is
    // a visible change.
    for (const Case& c : {Case{oxygen, GasRole::bailout}, Case{offboard, GasRole::bailout}}) {
        sheet->selectCylinder(c.cylinder);
        EXPECT_EQ(sheet->role(), c.role);
        EXPECT_EQ(sheet->desired(), std::nullopt); // those cylinders have no analyses
    }
    sheet->selectCylinder(diluent);
    EXPECT_EQ(sheet->role(), GasRole::diluent);
    EXPECT_EQ(sheet->desired(), (DesiredMix{21, 35}));
    // The sheet was opened with 21/0 and 32/0 only, so the chip for 21/35 exists because the
    // cylinder's mix was chosen.
    EXPECT_TRUE(find<QPushButton>(sheet, "desired-mix-21-35")->isChecked());
    EXPECT_EQ(combo->currentText(), "Diluent 3L");
    shot(sheet, QStringLiteral("gas-edit-sheet-cylinder-mix"));
    click(sheet, "analysis-edit-save");
    ASSERT_TRUE(closed());
    auto saved = storedAnalysis(id);
    EXPECT_EQ(saved->cylinderId, diluent);
    EXPECT_EQ(saved->desiredMix(), (DesiredMix{21, 35}));
    EXPECT_EQ(saved->gasRole, GasRole::diluent);

    // A mix already set stays when another cylinder is chosen; so does a
    // mix picked before a late answer arrives.
    sheet = open(id);
    // Drops the cylinder saved above, so that picking the diluent cylinder again is a real change.
    sheet->selectCylinder(std::nullopt);
    sheet->setDesired(DesiredMix{32, 0});
    sheet->selectCylinder(diluent);
    EXPECT_EQ(sheet->desired(), (DesiredMix{32, 0}));
    // The wanted mix has to be empty for this check. With one set, the late answer would be
    // ignored for that reason, and the test would say nothing about the cylinder comparison.
    sheet->setDesired(std::nullopt);
    sheet->selectCylinder(oxygen);
    sheet->takeLatestMix(diluent); // answer for a cylinder no longer chosen
    EXPECT_EQ(sheet->desired(), std::nullopt);
}

TEST_F(AnalysisEditSheetTest, ADeletedCylinderStaysChoosableAsDeleted)
{
    const std::string gone = addCylinder("Bailout 1", "bailout");
    const std::string other = addCylinder("Bailout 2", "bailout");
    model::NewGasAnalysis a = test::newAnalysis(1000, 32);
    a.cylinderId = gone;
    const std::string id = dao.add(a);
    // Deleted after the analysis was stored, so the analysis still refers to it.
    equipment.softDeleteCylinder(gone);
    AnalysisEditSheet* sheet = open(id);
    auto* combo = find<QComboBox>(sheet, "analysis-edit-cylinder");
    // The "No cylinder" entry, the deleted cylinder this analysis still refers to, and the
    // remaining live one at index 2.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "Bailout 1 (deleted)");
    EXPECT_EQ(combo->itemText(2), "Bailout 2");
    shot(sheet, QStringLiteral("gas-edit-sheet-deleted-cylinder"));
    sheet->selectCylinder(other);
    EXPECT_EQ(combo->currentText(), "Bailout 2");
    click(sheet, "analysis-edit-cancel");
    ASSERT_TRUE(closed());
    EXPECT_EQ(storedAnalysis(id)->cylinderId, gone); // cancel stores nothing
}

// Tapping a selected chip works as a toggle: it empties the wanted mix, hides the verdict that
// compared against it, and after Save clears the target in the database.
TEST_F(AnalysisEditSheetTest, TappingTheSelectedChipClearsTheStoredTarget)
{
    model::NewGasAnalysis a = test::newAnalysis(1000, 32.4);
    a.desiredMix = DesiredMix{32, 0};
    const std::string id = dao.add(a);
    AnalysisEditSheet* sheet = open(id, {{32, 0}, {21, 0}});
    QTest::mouseClick(find<QPushButton>(sheet, "desired-mix-32-0"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(sheet->desired(), std::nullopt);
    EXPECT_FALSE(find(sheet, "analysis-verdict-row")->isVisible());
    click(sheet, "analysis-edit-save");
    ASSERT_TRUE(closed());
    const auto saved = storedAnalysis(id);
    // The target is stored as two percentages, and both must be emptied together, or half a mix
    // would remain.
    EXPECT_EQ(saved->targetO2Percent, std::nullopt);
    EXPECT_EQ(saved->targetHePercent, std::nullopt);
}

// Goes through the delete question twice on the same sheet, first cancelled and then confirmed, so
// it also shows that a cancelled question leaves the sheet fully usable.
TEST_F(AnalysisEditSheetTest, DeleteAsksFirstAndCancelGivesTheSheetBack)
{
    const std::string id = dao.add(test::newAnalysis(1000, 32.4));
    AnalysisEditSheet* sheet = open(id);
    click(sheet, "analysis-edit-delete");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (dialog = shownWidget<QDialog>(QStringLiteral("analysis-delete-dialog"))); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("analysis-delete-title"))->text(), "Delete this analysis?");
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("analysis-delete-text"))->text(), "EAN32 is removed from the log.");
    // While the question is open the sheet counts as busy, and these buttons are locked so that no
    // second action can start beneath it.
    for (const char* name : {"analysis-edit-save", "analysis-edit-cancel", "analysis-edit-delete"})
        EXPECT_FALSE(find(sheet, name)->isEnabled()) << name;
    test::saveScreenshot(*dialog, QStringLiteral("gas-edit-sheet-delete-question"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("analysis-delete-cancel")), Qt::LeftButton);
    // The sheet is released only after the dialog's answer has come back to it, so the test waits
    // for that before looking at the buttons.
    ASSERT_TRUE(test::spinUntil([&] { return !sheet->busy(); }));
    EXPECT_TRUE(find(sheet, "analysis-edit-save")->isEnabled());
    EXPECT_TRUE(storedAnalysis(id).has_value());

    click(sheet, "analysis-edit-delete");
    // The pointer is looked up afresh, because the first dialog has already been answered.
    ASSERT_TRUE(test::spinUntil([&] { return (dialog = shownWidget<QDialog>(QStringLiteral("analysis-delete-dialog"))); }));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("analysis-delete-confirm")), Qt::LeftButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(*outcome, AnalysisEditOutcome::deleted);
    EXPECT_FALSE(storedAnalysis(id).has_value());
}

// Both store operations fail in turn on one sheet. Each must put its reason in the same error
// label, keep the typed text, and leave the sheet open and ready for another try.
TEST_F(AnalysisEditSheetTest, StoreFailuresStayInTheSheetWithTheWorkingCopy)
{
    const std::string id = dao.add(test::newAnalysis(1000, 32.4));
    // Must come after the add above, which is itself a write.
    failWrites("disk full");
    AnalysisEditSheet* sheet = open(id);
    type(sheet, "analysis-edit-notes", QStringLiteral("cell 2 slow"));
    click(sheet, "analysis-edit-save");
    QApplication::processEvents();
    auto* error = find<QLabel>(sheet, "analysis-edit-error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Save failed: "))) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QStringLiteral("disk full")));
    EXPECT_FALSE(outcome.has_value());
    // Neither answered nor busy: the diver can correct something and press Save again.
    EXPECT_FALSE(sheet->busy());
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-notes")->text(), "cell 2 slow");
    shot(sheet, QStringLiteral("gas-edit-sheet-save-failed"));

    click(sheet, "analysis-edit-delete");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (dialog = shownWidget<QDialog>(QStringLiteral("analysis-delete-dialog"))); }));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("analysis-delete-confirm")), Qt::LeftButton);
    // The label still holds the save error, so the wait is for the new prefix and not merely for a
    // visible message.
    ASSERT_TRUE(test::spinUntil([&] { return error->text().startsWith(QStringLiteral("Delete failed: ")); }));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(find(sheet, "analysis-edit-save")->isEnabled());
    sheet->window()->close();
    ASSERT_TRUE(closed());
    // Closing the window without using a button counts as cancelling.
    EXPECT_EQ(*outcome, AnalysisEditOutcome::cancelled);
}

} // namespace
} // namespace kb::ui

namespace kb::ui {
namespace {

// Another device edits the analysis while the sheet is open: a field the
// diver left keeps its edit; a field both changed takes the diver's value,
// and the log under the sheet says which one it replaced. An analysis deleted
// meanwhile stays deleted and the sheet keeps the diver's values.
TEST_F(AnalysisEditSheetTest, SaveKeepsAnotherWritersFieldsAndNamesTheOneItReplaced)
{
    model::NewGasAnalysis a = test::newAnalysis(1772533800000, 32.4);
    a.analysedBy = "AB";
    const std::string id = dao.add(a);

    AnalysisEditSheet* sheet = open(id);
    // Written straight to the database behind the sheet's back, after the sheet took its copy. The
    // notes are changed only here, while the recipient is changed here and again in the sheet.
    sync->execute("UPDATE gas_analyses SET notes = 'their note', analysed_for = 'Kim' WHERE id = ?", {id});
    QString notice;
    // Connected before Save is clicked, since the message is sent while the save is being handled.
    QObject::connect(sheet, &AnalysisEditSheet::savedOver, [&notice](const QString& text) { notice = text; });
    type(sheet, "analysis-edit-for", QStringLiteral("Sam"));
    click(sheet, "analysis-edit-save");
    ASSERT_TRUE(closed());
    EXPECT_EQ(storedAnalysis(id)->notes, "their note");
    // Only the recipient was changed on both sides, so only that one is overwritten and named in
    // the notice. The other writer's notes survive because the diver never touched them.
    EXPECT_EQ(storedAnalysis(id)->analysedFor, "Sam");
    EXPECT_EQ(notice, "The recipient of this analysis was changed meanwhile; your recipient was saved over it");
    // The sheet is gone by now, so the notice appears on the host window with the same text as the
    // signal.
    ASSERT_NE(MessageBar::currentNotice(&host), nullptr);
    EXPECT_EQ(MessageBar::currentNotice(&host)->text(), notice);
    (void)test::saveScreenshot(host, QStringLiteral("gas-edit-saved-over"));

    sheet = open(id);
    // The row goes away while the sheet is open. Save must report that and must not bring the
    // analysis back.
    dao.softDelete(id);
    type(sheet, "analysis-edit-notes", QStringLiteral("mine"));
    click(sheet, "analysis-edit-save");
    QApplication::processEvents();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(find<QLabel>(sheet, "analysis-edit-error")->text(),
              "This analysis was deleted meanwhile; your changes were not saved");
    EXPECT_EQ(find<QLineEdit>(sheet, "analysis-edit-notes")->text(), "mine");
    EXPECT_FALSE(storedAnalysis(id).has_value());
    shot(sheet, QStringLiteral("gas-edit-sheet-deleted-meanwhile"));
}

} // namespace
} // namespace kb::ui
