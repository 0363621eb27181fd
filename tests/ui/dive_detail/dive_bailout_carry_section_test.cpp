/*
 * Exercises the section that lists the bailout cylinders carried on one dive: its static text
 * helpers, its rows backed by the equipment tables, and its two modal dialogs. The fixture swaps
 * the text prompt and the cylinder picker for lambdas that read answer and pick, so a test sets
 * those first, then calls addCylinder, editFill or editGas and reads the outcome from rows(), the
 * labels or the DAO. open() has to run before anything that uses section, which is null until
 * then. The last test runs the real dialogs and drives them from zero-delay timers.
 */
#include "ui/dive_detail/dive_bailout_carry_section.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <utility>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "data/db/sync/powersync_database.h"
#include "data/db/sync/sync_watch.h"
#include "dive_detail_test_support.h"
#include "ui/components/painted_label.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

TEST(BailoutCarryTexts, VolumeSubtitleAndFill)
{
    EXPECT_EQ(DiveBailoutCarrySection::gasVolumeText(7, 232), "1624L");
    EXPECT_EQ(DiveBailoutCarrySection::gasVolumeText(5.5, 3), "17L");
    db::Cylinder c;
    c.volumeLiters = 7;
    c.workingPressureBar = 232;
    EXPECT_EQ(DiveBailoutCarrySection::cylinderSubtitle(c), "7.0L @ 232 bar");
    c.volumeLiters = 11.1;
    EXPECT_EQ(DiveBailoutCarrySection::cylinderSubtitle(c), "11.1L @ 232 bar");
    // An empty message means the text is accepted, so each of these has to give a reason. The last
    // one has twenty digits and does not fit a 64-bit integer, so an overflow must be refused as
    // well.
    for (const char* refused : {"0", "-5", "200.5", "", "  ", "abc", "99999999999999999999"})
        EXPECT_FALSE(DiveBailoutCarrySection::fillMessage(QString::fromUtf8(refused)).isEmpty()) << refused;
    // Surrounding blanks do not count against a fill, though a text of blanks alone is refused
    // above.
    EXPECT_EQ(DiveBailoutCarrySection::fillMessage(QStringLiteral(" 200 ")), QString());
}

class DiveBailoutCarrySectionTest : public test::DiveDetailSectionTest {
protected:
    // Both cylinders get the role "bailout", which is what makes the section offer them. They
    // differ in size and working pressure (7 L at 232 bar, 11.1 L at 207 bar), so a label shows
    // which cylinder it was computed from.
    DiveBailoutCarrySectionTest()
    {
        bailout = equipment().addCylinder("Bailout 7", "bailout", 7, 232, 1);
        stage = equipment().addCylinder("Stage", "bailout", 11.1, 207, 2);
    }
    // Hides the base fixture's member of the same name, so the tests here write equipment() where
    // other fixtures write equipment. The qualified name in the body is needed, since the plain
    // one would find this function.
    db::EquipmentDao& equipment() { return DiveDetailSectionTest::equipment; }

    DiveBailoutCarrySection& open()
    {
        section = host.hold(new DiveBailoutCarrySection(idOf(711), equipment()));
        // Notes the title and initial text of each prompt, then returns answer whatever the check
        // says of it. Refused texts thus still reach the section, which shows that it guards its
        // writes itself and does not lean on the dialog.
        section->setTextPrompt([this](QWidget*, const QString& title, const QString& initial, const QString&, bool,
                                      const DiveBailoutCarrySection::TextCheck& check) {
            prompts << title + QStringLiteral(":") + initial;
            // A dismissed prompt has no text to check, so it adds nothing to checked. Tests that
            // index into checked depend on this.
            if (answer && check)
                checked << check(*answer);
            return answer;
        });
        // Picks by id from what the section offers. An empty or unknown pick matches nothing and
        // returns nullopt, the same as closing the sheet without a choice.
        section->setCylinderPicker([this](QWidget*, const std::vector<db::Cylinder>& cylinders) {
            offered = cylinders.size();
            std::optional<db::Cylinder> chosen;
            for (const db::Cylinder& c : cylinders)
                if (c.id == pick)
                    chosen = c;
            return chosen;
        });
        host.showAt(QSize(480, 260));
        settle();
        return *section;
    }
    // Reads a label or a button by object name, as the section shows text through both. A name
    // that matches neither yields a "<missing ...>" marker, so the comparison fails with a
    // readable message instead of a null dereference.
    QString text(const QString& name)
    {
        QWidget* w = find(*section, name);
        if (auto* label = qobject_cast<PaintedLabel*>(w))
            return label->text();
        if (auto* button = qobject_cast<QPushButton*>(w))
            return button->text();
        return QStringLiteral("<missing %1>").arg(name);
    }
    // The reference points into the section's current rows, so fetch it again after each edit. An
    // index past the end throws from at().
    const db::DiveBailoutCarryData& row(std::size_t i) { return section->rows().at(i).carry; }

    std::string bailout;
    std::string stage;
    DiveBailoutCarrySection* section = nullptr;
    std::optional<QString> answer;
    std::string pick;
    std::size_t offered = 0;
    QStringList prompts;
    QStringList checked; ///< what the section's check said of each answer
};

TEST_F(DiveBailoutCarrySectionTest, WithNoBailoutCylinderInTheRegisterNoneIsConfigured)
{
    // Moves both cylinders to another role instead of deleting them, so the register is not empty
    // but holds nothing fit for bailout.
    for (const std::string& id : {bailout, stage}) {
        const db::Cylinder loaded = *equipment().getCylinder(id);
        db::Cylinder edited = loaded;
        edited.label = "Back gas";
        edited.role = "diluent";
        (void)equipment().saveCylinderEdit(loaded, edited);
    }
    open();
    EXPECT_EQ(text(QStringLiteral("carry-empty")), "No bailout cylinders configured");
}

TEST_F(DiveBailoutCarrySectionTest, AddedCylindersAreWrittenAtOnceAndReAddingKeepsALiveRow)
{
    open();
    // The register holds two bailout cylinders: none is carried yet, not
    // none configured.
    EXPECT_EQ(text(QStringLiteral("carry-empty")), "No bailout cylinders carried on this dive");
    test::saveScreenshot(host, QStringLiteral("dive_bailout_carry_empty"));

    pick = bailout;
    section->addCylinder();
    EXPECT_EQ(offered, 2U);
    ASSERT_EQ(section->rows().size(), 1U);
    EXPECT_EQ(text(QStringLiteral("carry-gas-0")), "21");
    // No fill has been stored yet, so the label and the volume fall back to the working pressure:
    // 7 x 232 = 1624.
    EXPECT_EQ(text(QStringLiteral("carry-fill-0")), "232 bar");
    EXPECT_EQ(text(QStringLiteral("carry-volume-0")), "1624L");
    EXPECT_EQ(row(0).bailoutOrder, 1);
    EXPECT_EQ(equipment().listBailoutCarryWithCylinders(idOf(711)).size(), 1U);

    answer = QStringLiteral("200");
    section->editFill(0);
    answer = QStringLiteral("21/35");
    section->editGas(0);
    EXPECT_EQ(row(0).fillPressureBar, 200);
    EXPECT_EQ(row(0).gasMix, "21/35");
    // The volume now follows the stored fill instead of the working pressure: 7 x 200 = 1400.
    EXPECT_EQ(text(QStringLiteral("carry-volume-0")), "1400L");
    pick = stage;
    section->addCylinder();
    ASSERT_EQ(section->rows().size(), 2U);
    settle();
    test::saveScreenshot(host, QStringLiteral("dive_bailout_carry_two_rows"));

    // The same cylinder again: its live row keeps its gas, fill and place.
    pick = bailout;
    section->addCylinder();
    ASSERT_EQ(section->rows().size(), 2U);
    EXPECT_EQ(section->rows()[0].carry.cylinderId, bailout);
    EXPECT_EQ(row(0).gasMix, "21/35");
    EXPECT_EQ(row(0).fillPressureBar, 200);
    EXPECT_EQ(row(0).bailoutOrder, 1);

    // Removing keeps the other orders; adding it back revives the row as a
    // fresh one, after the rows shown.
    section->remove(0);
    ASSERT_EQ(section->rows().size(), 1U);
    // The stage keeps order 2 although it is now the only row; orders are not closed up after a
    // removal.
    EXPECT_EQ(row(0).bailoutOrder, 2);
    // pick still names the cylinder that was just removed.
    section->addCylinder();
    ASSERT_EQ(section->rows().size(), 2U);
    // A carry row's id is the dive id, a colon and the cylinder id, so carrying the same cylinder
    // again leads back to the same row.
    const std::string revived = idOf(711) + ":" + bailout;
    // The revived row is looked up by id because both rows now have order 2, which leaves their
    // positions undecided.
    const auto& rows = section->rows();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.carry.id == revived; });
    ASSERT_NE(found, rows.end());
    // One row was shown at the time of adding, so the new order is 1 + 1 = 2. The earlier 21/35
    // and 200 bar are gone: the gas is back at 21 and the fill is unset.
    EXPECT_EQ(found->carry.bailoutOrder, 2);
    EXPECT_EQ(found->carry.gasMix, "21");
    EXPECT_FALSE(found->carry.fillPressureBar);
    EXPECT_EQ(row(0).bailoutOrder, 2);

    // Dismissing the sheet changes nothing.
    pick.clear();
    const int reloads = section->reloads();
    section->addCylinder();
    EXPECT_EQ(section->reloads(), reloads);
}

TEST_F(DiveBailoutCarrySectionTest, UnreadableFillsAndBlankGasesAreIgnored)
{
    equipment().addBailoutCarry(idOf(711), bailout, 1);
    open();
    ASSERT_EQ(section->rows().size(), 1U);
    for (const char* typed : {"0", "-5", "200.5", ""}) {
        answer = QString::fromUtf8(typed);
        section->editFill(0);
    }
    // A dismissed prompt and a blank gas are two more ways to change nothing; blank text must not
    // overwrite the stored 21.
    answer.reset();
    section->editFill(0);
    answer = QStringLiteral("   ");
    section->editGas(0);
    EXPECT_FALSE(row(0).fillPressureBar);
    EXPECT_EQ(row(0).gasMix, "21");
    // With no fill stored, the prompt starts from the working pressure, the same value the row
    // displays.
    EXPECT_EQ(prompts.first(), "Fill pressure (bar):232");
    EXPECT_EQ(prompts.last(), "Gas mix:21");

    // What cannot be is refused with a message, even when a prompt lets
    // it through.
    EXPECT_EQ(checked.mid(0, 3),
              (QStringList{"Must be above 0 and at most 450 bar", "Must be above 0 and at most 450 bar",
                           "Must be a whole number"}));
    // 451 is one above the highest accepted fill, so it pins the upper bound.
    for (const char* typed : {"451", "nonsense"}) {
        answer = QString::fromUtf8(typed);
        section->editFill(0);
    }
    EXPECT_FALSE(row(0).fillPressureBar);
    // "50/70" is well formed but adds up to 120 percent, and "0" has no oxygen. Both are refused
    // for what they mean, not for how they are written.
    for (const char* typed : {"nonsense", "50/70", "0"}) {
        answer = QString::fromUtf8(typed);
        section->editGas(0);
        EXPECT_EQ(checked.last(), "Not a gas: write O2/He such as 21/35, or O2 alone such as 50 or 100") << typed;
    }
    EXPECT_EQ(row(0).gasMix, "21");
    // Blanks around a gas are trimmed before it is stored.
    answer = QStringLiteral(" 18/45 ");
    section->editGas(0);
    EXPECT_EQ(row(0).gasMix, "18/45");
}

TEST_F(DiveBailoutCarrySectionTest, AFillThePromptAcceptsIsStored)
{
    // What the check lets through "OK" must be what is written: a leading
    // "+", a comma or a zero decimal.
    equipment().addBailoutCarry(idOf(711), bailout, 1);
    open();
    ASSERT_EQ(section->rows().size(), 1U);
    // Only the first entry spells out std::pair; it fixes the element type for the bare braces
    // after it. 450 is the bound itself and must be accepted.
    for (const auto& [typed, bar] : {std::pair{"+200", 200}, {"200,0", 200}, {" 180.0 ", 180}, {"450", 450}}) {
        answer = QString::fromUtf8(typed);
        section->editFill(0);
        EXPECT_EQ(checked.last(), QString()) << typed;
        // The shown row and the database are compared separately, as a reload that went wrong
        // could hide a good write, or the other way round.
        EXPECT_EQ(row(0).fillPressureBar, bar) << typed;
        EXPECT_EQ(equipment().listBailoutCarryWithCylinders(idOf(711)).at(0).carry.fillPressureBar, bar) << typed;
    }
    EXPECT_EQ(text(QStringLiteral("carry-fill-0")), "450 bar");
}

TEST_F(DiveBailoutCarrySectionTest, FollowsChangesMadeElsewhereAndAFailedWriteKeepsTheRows)
{
    open();
    // Written through the DAO, behind the section's back, so the row can only appear once the
    // database watch has reported it. That needs a running event loop, hence spinUntil.
    equipment().addBailoutCarry(idOf(711), stage, 1);
    ASSERT_TRUE(test::spinUntil([this] { return section->rows().size() == 1U; }));

    std::vector<std::string> lines;
    // The sink captures a local vector by reference, so the previous one has to be restored before
    // the vector goes out of scope. It is put back ahead of the ASSERT below, which may leave the
    // test early.
    const auto previous = util::setDebugLogSink([&lines](std::string_view l) { lines.emplace_back(l); });
    // The trigger aborts each UPDATE of a carry row inside SQLite, so the edit gets as far as the
    // database and fails there with a known message.
    log.syncDatabase().execute("CREATE TRIGGER refuse_carry BEFORE UPDATE ON dive_bailout_carry "
                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    answer = QStringLiteral("180");
    section->editFill(0);
    util::setDebugLogSink(previous);
    ASSERT_EQ(lines.size(), 1U);
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(lines[0].rfind("Bailout carry fill failed: ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find("disk full"), std::string::npos);
    EXPECT_FALSE(row(0).fillPressureBar);
    // The refused 180 is not shown; the label still falls back to the stage's working pressure of
    // 207 bar.
    EXPECT_EQ(text(QStringLiteral("carry-fill-0")), "207 bar");
}

// The section's own write is read once, after it: its commit's echo reads
// nothing again, while another writer's change still comes in.
TEST_F(DiveBailoutCarrySectionTest, AnOwnWriteIsReadOnceAndAnotherWritersChangeStillComesIn)
{
    open();
    pick = bailout;
    const int before = section->reloads();
    section->addCylinder();
    ASSERT_EQ(section->rows().size(), 1U);
    EXPECT_EQ(section->reloads(), before + 1);
    // Waits out two throttle periods and a margin, so that a late echo of the section's own commit
    // would have raised the count by now.
    QTest::qWait(2 * db::SyncWatch::kThrottleMs + 40);
    EXPECT_EQ(section->reloads(), before + 1);

    equipment().addBailoutCarry(idOf(711), stage, 2);
    ASSERT_TRUE(test::spinUntil([this] { return section->rows().size() == 2U; }));
    // Two reloads in all: one for the own write and one for the other writer's.
    EXPECT_EQ(section->reloads(), before + 2);
}

// Another device carried the stage with its own gas and fill, and the rows
// reached this database before the section drew them: adding the stage here
// keeps what that device wrote.
TEST_F(DiveBailoutCarrySectionTest, AStaleSectionKeepsAnotherDevicesGasAndFill)
{
    open();
    ASSERT_TRUE(section->rows().empty());
    const std::string theirs = equipment().addBailoutCarry(idOf(711), stage, 1);
    equipment().updateBailoutCarry(theirs, std::string("18/45"), 180);
    // No events have been processed since the two writes, so the section has had no chance to hear
    // of them. A settle() before this point would defeat the test.
    ASSERT_TRUE(section->rows().empty()); // not redrawn yet
    pick = stage;
    section->addCylinder();
    ASSERT_EQ(section->rows().size(), 1U);
    // A fresh row would have gas 21 and no fill, so these values show that the live row was kept
    // and not reset.
    EXPECT_EQ(row(0).gasMix, "18/45");
    EXPECT_EQ(row(0).fillPressureBar, 180);
    EXPECT_EQ(row(0).bailoutOrder, 1);

    // Removed meanwhile elsewhere: a gas typed on the stale row revives nothing.
    equipment().deleteBailoutCarry(theirs);
    answer = QStringLiteral("21/35");
    // The edit aims at a row that is already deleted. The section must end up without it, and the
    // database must not get it back.
    section->editGas(0);
    EXPECT_TRUE(section->rows().empty());
    EXPECT_TRUE(equipment().listBailoutCarryWithCylinders(idOf(711)).empty());
}

TEST_F(DiveBailoutCarrySectionTest, TheRealDialogAndSheetReturnWhatWasChosen)
{
    test::ThemedHost window;
    window.showAt(QSize(400, 300));
    // The timer is armed first because showTextPrompt blocks until its dialog closes. It fires
    // inside the dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("carry-prompt-field"));
        EXPECT_EQ(field->text(), "232");
        EXPECT_EQ(dialog->focusWidget(), field);
        field->setText(QStringLiteral(" 210 "));
        test::saveScreenshot(*dialog, QStringLiteral("dive_bailout_carry_fill_dialog"));
        dialog->findChild<QPushButton*>(QStringLiteral("carry-prompt-ok"))->click();
    });
    // No check is passed here, so "OK" accepts at once; the typed " 210 " comes back trimmed.
    EXPECT_EQ(DiveBailoutCarrySection::showTextPrompt(&window, QStringLiteral("Fill pressure (bar)"),
                                                      QStringLiteral("232"), QString(), true),
              QStringLiteral("210"));

    // "OK" on a fill that cannot be keeps the dialog open with the reason.
    QTimer::singleShot(0, [] {
        auto* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("carry-prompt-field"));
        field->setText(QStringLiteral("-5"));
        dialog->findChild<QPushButton*>(QStringLiteral("carry-prompt-ok"))->click();
        auto* why = dialog->findChild<PaintedLabel*>(QStringLiteral("carry-prompt-field-message"));
        ASSERT_NE(why, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(why->text(), "Must be above 0 and at most 450 bar");
        test::saveScreenshot(*dialog, QStringLiteral("dive_bailout_carry_fill_refused"));
        // A valid fill lets the second click on "OK" close the dialog, without which
        // showTextPrompt would not return.
        field->setText(QStringLiteral("232"));
        dialog->findChild<QPushButton*>(QStringLiteral("carry-prompt-ok"))->click();
    });
    EXPECT_EQ(DiveBailoutCarrySection::showTextPrompt(&window, QStringLiteral("Fill pressure (bar)"),
                                                      QStringLiteral("232"), QString(), true,
                                                      &DiveBailoutCarrySection::fillMessage),
              QStringLiteral("232"));

    QTimer::singleShot(0, [] {
        auto* sheet = QApplication::activeModalWidget();
        ASSERT_NE(sheet, nullptr);
        test::saveScreenshot(*sheet, QStringLiteral("dive_bailout_carry_sheet"));
        sheet->findChild<QPushButton*>(QStringLiteral("carry-sheet-tile-1"))->click();
    });
    // The sheet gets the whole list, so tile 1 stands for cylinders[1]; tiles are numbered from 0
    // in list order.
    const auto cylinders = equipment().listCylinders();
    const std::optional<db::Cylinder> chosen = DiveBailoutCarrySection::showCylinderSheet(&window, cylinders);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, cylinders[1].id);

    // An empty list still opens the sheet, with a notice in place of tiles. Rejecting it has to
    // give nullopt.
    QTimer::singleShot(0, [] {
        auto* sheet = QApplication::activeModalWidget();
        ASSERT_NE(sheet, nullptr);
        EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("carry-sheet-empty")), nullptr);
        test::saveScreenshot(*sheet, QStringLiteral("dive_bailout_carry_sheet_empty"));
        qobject_cast<QDialog*>(sheet)->reject();
    });
    EXPECT_FALSE(DiveBailoutCarrySection::showCylinderSheet(&window, {}));
}

} // namespace
} // namespace kb::ui
