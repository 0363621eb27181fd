// The save controller over real parts (sync database, settings, blend
// holder, print service over the simulated printer) with a scripted OK
// logger: what counts as a savable reading and fill pressure, the screen
// save with its two questions, the reset after a save, the offered mixes,
// the OK presses with the blend target and the taken values, editing the
// last OK entry, and flows that outlive the controller or fail.
#include "ui/analyzer/analysis_save_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include "analysis_save_test_support.h"
#include "support/qt/screenshot.h"
#include "ui/gas/analysis_edit_sheet.h"
#include "ui/gas/mix_mismatch_dialog.h"

namespace kb::ui {
namespace {

using analyzer::FeedbackCode;
using analyzer::OkLogResult;
using analyzer::ReadingStability;
using model::DesiredMix;
using model::GasRole;
using test::messageText;
using test::shownWidget;
using test::spinUntil;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN gives false in ordered comparisons such as `x <= 0`, so a plain range test would let it
// through; that is why it gets cases of its own beside infinity.
const double kNaN = std::nan("");

// Flows that stop at a dialog are driven in three steps here: start `runSave` or `runEdit` without
// waiting for it, click in the dialog that appears, then spin until the done flag is set. Flows
// that ask nothing can go through `test::runTask` instead.
class AnalysisSaveControllerTest : public test::AnalysisSaveTestBase {
protected:
    AnalysisSaveControllerTest() { host.showAt(QSize(420, 600)); }

    /// Starts a save the way the action bar does; `saveDone` is set when the
    /// flow has ended (a member, not a lambda: the flow outlives the call).
    QCoro::Task<> runSave(bool print)
    {
        // Cleared on each start, because a test may run several saves in a row and would otherwise
        // take the flag of the previous one for the end of this one.
        saveDone = false;
        auto task = controller->save(&host, print);
        co_await std::move(task);
        // Reached only when the save ends without throwing. An exception that escapes the
        // controller leaves the flag false, and the test then fails in its wait for `saveDone`.
        saveDone = true;
    }
    QCoro::Task<> runEdit()
    {
        editDone = false;
        auto task = controller->editResult(&host);
        co_await std::move(task);
        editDone = true;
    }
    void clickIn(QWidget* window, const char* name)
    {
        // A failed ASSERT returns from this helper only, not from the calling test. The test goes
        // on without the click and usually fails again at its next wait, so the first failure
        // reported is the one to read.
        ASSERT_TRUE(window) << name;
        auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QWidget* unstableDialog()
    {
        QWidget* dialog = nullptr;
        // The predicate assigns the pointer as well as testing it. The result of the wait is not
        // checked here: after a timeout the function returns null, which `clickIn` or the caller's
        // own ASSERT reports.
        spinUntil([&] { return (dialog = shownWidget(QStringLiteral("analysis-unstable-dialog"))); });
        return dialog;
    }
    std::optional<QMargins> barMargins()
    {
        // Empty in two cases: no message is up, or the bar that is up has no floating margins.
        // Comparing with a `QMargins` value therefore also proves that a message is shown.
        MessageBar* bar = MessageBar::current(&host);
        return bar ? bar->floatingMargins() : std::nullopt;
    }
    /// A result as the processor gives it; `setupUsed` false is a press that
    /// was not tied to the live connection.
    OkLogResult result(FeedbackCode code, const std::string& text, std::optional<std::string> id, bool complete,
                       analyzer::OkSetupRecord setup, bool setupUsed = true)
    {
        // The setup passed in should be the record that `press()` returned, so that the controller
        // gets back exactly what it handed out for that press.
        return OkLogResult{code, text, std::move(id), complete, std::move(setup), false, setupUsed};
    }

    bool saveDone = false;
    bool editDone = false;
};

TEST_F(AnalysisSaveControllerTest, OnlyAFiniteReadingAndAFillPressureTheEntryAcceptsCanBeSaved)
{
    makeController();
    struct GasCase {
        const char* what;
        std::optional<analyzer::AnalyzerReading> reading;
    };
    for (const GasCase& c : {GasCase{"no reading", std::nullopt}, GasCase{"O2 0", test::reading(0)},
                             GasCase{"negative O2", test::reading(-2)}, GasCase{"infinite O2", test::reading(kInf)},
                             GasCase{"O2 stars", test::reading(kNaN)}, GasCase{"infinite He", test::reading(21, kInf)},
                             GasCase{"He stars", test::reading(21, kNaN)}}) {
        // Each bad value is fed over the previous one on the same controller. A usable reading
        // must never appear in this loop, or a later case could no longer tell its own effect from
        // a leftover.
        feed(c.reading);
        EXPECT_FALSE(controller->usableGas()) << c.what;
        EXPECT_FALSE(controller->canSave()) << c.what;
        EXPECT_FALSE(controller->automaticPick()) << c.what;
    }
    // Helium slightly below zero is accepted and counted as 0, whereas the oxygen value of -2
    // above makes the whole reading unusable.
    feed(32.4, -0.3);
    ASSERT_TRUE(controller->usableGas());
    EXPECT_EQ(controller->usableGas()->he, 0.0);
    EXPECT_EQ(controller->automaticPick()->mix, (DesiredMix{32, 0})); // O2 first: 32.4/0 is EAN32

    struct FillCase {
        const char* text;
        bool valid;
    };
    // The reading stays good throughout, so `canSave` depends on the text alone. Spaces around the
    // number are ignored, but a sign or a unit behind the digits makes the entry invalid instead
    // of being cut off.
    for (const FillCase& c : {FillCase{"", true}, FillCase{"12,5", true}, FillCase{" 200 ", true},
                              FillCase{"abc", false}, FillCase{"-3", false}, FillCase{"12bar", false}}) {
        controller->setFillText(QString::fromLatin1(c.text));
        EXPECT_EQ(controller->fillPressureValid(), c.valid) << c.text;
        EXPECT_EQ(controller->canSave(), c.valid) << c.text;
    }

    // A comma is read as a point; an empty field stores no pressure.
    controller->setFillText(QStringLiteral("12,5"));
    // A save puts the start pressure back into the field, so the field has to be emptied by hand
    // before the second save; otherwise that one would store the start pressure.
    test::runTask(controller->save(&host, false));
    controller->setFillText(QString());
    feed(32.4);
    test::runTask(controller->save(&host, false));
    const auto stored = dao.list();
    ASSERT_EQ(stored.size(), 2u);
    // The list is newest first: index 1 is the first save with "12,5", index 0 the second one with
    // the empty field.
    EXPECT_EQ(stored[1].fillPressureBar, 12.5);
    EXPECT_FALSE(stored[0].fillPressureBar.has_value());
}

TEST_F(AnalysisSaveControllerTest, AStableSaveAsksNothingStoresTheScreenAnalysisAndReadiesTheNextCylinder)
{
    const std::string cylinder = addCylinder("Bailout 1", "bailout");
    makeController();
    feed(32.4, 0);
    controller->selectCylinder(cylinder);
    // The spaces are there on purpose: the stored name is trimmed to "Sam", while the field keeps
    // the text as typed.
    controller->setForWhomText(QStringLiteral(" Sam "));
    controller->setAnalysedByText(QStringLiteral("AB"));
    controller->pickMix(DesiredMix{32, 0});
    controller->tapRole(GasRole::diluent);
    controller->setCopies(3);
    controller->openNotes();
    controller->setNotesText(QStringLiteral("valve sticks"));
    controller->setFillText(QStringLiteral("210"));
    // Created after the card has been filled in, so that only the notifications of the save itself
    // are counted.
    QSignalSpy changes(controller.data(), &AnalysisSaveController::changed);

    // Nobody clicks anything here, so a question would leave the flow open instead of letting it
    // end.
    test::runTask(controller->save(&host, false));
    EXPECT_FALSE(shownWidget(QStringLiteral("analysis-unstable-dialog")));

    const auto stored = dao.list();
    ASSERT_EQ(stored.size(), 1u);
    const model::GasAnalysis& a = stored[0];
    EXPECT_EQ(a.cylinderId, cylinder);
    EXPECT_EQ(a.cylinderLabel, "Bailout 1");
    EXPECT_EQ(a.analysedBy, "AB");
    EXPECT_EQ(a.analysedFor, "Sam");
    EXPECT_EQ(a.o2Percent, 32.4);
    EXPECT_EQ(a.fillPressureBar, 210.0);
    EXPECT_EQ(a.tempC, 21.5);
    EXPECT_EQ(a.baroHpa, 1013.2);
    EXPECT_TRUE(a.stable);
    EXPECT_EQ(a.notes, "valve sticks");
    EXPECT_EQ(a.desiredMix(), (DesiredMix{32, 0}));
    EXPECT_EQ(a.gasRole, GasRole::diluent);
    EXPECT_EQ(a.captureSource, model::CaptureSource::screen);
    EXPECT_FALSE(a.needsSignoff);
    EXPECT_EQ(a.modPpo2s, settings.analyzerModPpo2s());
    EXPECT_EQ(messageText(&host), "Saved EAN32 to the analysis log.");
    // The order is left, top, right, bottom. The 74 at the bottom lifts the message above the
    // action bar, which it would otherwise cover.
    EXPECT_EQ(barMargins(), QMargins(15, 5, 15, 74));

    // Ready for the next cylinder: mix, role and copies back to automatic,
    // fill to the start pressure, notes gone; who, for whom and the
    // cylinder stay.
    EXPECT_TRUE(controller->automatic());
    EXPECT_FALSE(controller->pickedMix());
    EXPECT_FALSE(controller->explicitRole());
    EXPECT_EQ(controller->copies(), 1);
    EXPECT_EQ(controller->fillText(), "230");
    EXPECT_EQ(controller->notesText(), "");
    EXPECT_FALSE(controller->notesShown());
    EXPECT_EQ(controller->selectedCylinderId(), cylinder);
    EXPECT_EQ(controller->analysedByText(), "AB");
    EXPECT_EQ(controller->forWhomText(), " Sam ");
    EXPECT_FALSE(controller->saving());
    // The reading is still the one that was just saved. Saving does not use it up, so the same gas
    // can be stored again for another cylinder.
    EXPECT_TRUE(controller->canSave());
    // A lower bound only: the save has to notify more than once, but the exact number is not
    // fixed.
    EXPECT_GE(changes.count(), 2);
    // The mix just stored shows up among the recent ones without a new reading being fed in
    // between.
    EXPECT_EQ(controller->recentMixes(), (std::vector<DesiredMix>{{32, 0}}));
}

TEST_F(AnalysisSaveControllerTest, TheStartPressureIsWrittenAsAWholeNumberOrItsShortestDecimal)
{
    for (const auto& [bar, text] : {std::pair{230.0, "230"}, std::pair{232.5, "232.5"}, std::pair{0.0, "0"}}) {
        (void)settings.setAnalyzerFillPressureStartBar(bar);
        // The field takes its first text when a controller is made, so each start value needs a
        // fresh controller. The old one is deleted first so that only one is alive at a time.
        delete controller.data();
        makeController();
        // A start pressure of 0 is written as "0" and not as an empty field. The two differ when
        // saving, since an empty field stores no pressure.
        EXPECT_EQ(controller->fillText(), text) << bar;
        EXPECT_TRUE(controller->fillPressureValid());
    }
}

TEST_F(AnalysisSaveControllerTest, AnUnsettledReadingAsksFirstCancelStoresNothingSaveAnywayStoresItNotStable)
{
    makeController();
    feed(32.4, 0, ReadingStability::settling);

    runSave(false);
    clickIn(unstableDialog(), "analysis-unstable-cancel");
    ASSERT_TRUE(spinUntil([&] { return saveDone; }));
    EXPECT_TRUE(dao.list().empty());
    // Cancelling has to clear the flag as well, or the second attempt below could not start.
    EXPECT_FALSE(controller->saving());

    runSave(false);
    // The flow counts as saving from before the question is answered. This keeps `canSave` false
    // while the dialog is open, so a second save cannot be started behind it.
    EXPECT_TRUE(controller->saving());
    EXPECT_FALSE(controller->canSave());
    QWidget* dialog = unstableDialog();
    test::saveScreenshot(*dialog, QStringLiteral("analysis-save-unstable-dialog"));
    clickIn(dialog, "analysis-save-anyway");
    ASSERT_TRUE(spinUntil([&] { return saveDone; }));
    const auto stored = dao.list();
    ASSERT_EQ(stored.size(), 1u);
    // The user's consent lets the entry be stored but does not turn the reading into a stable one;
    // the entry and the message both say so.
    EXPECT_FALSE(stored[0].stable);
    EXPECT_EQ(messageText(&host), "Saved EAN32 to the analysis log (not stable).");
    EXPECT_FALSE(controller->saving());
}

TEST_F(AnalysisSaveControllerTest, SaveAndPrintOfAFarOffMixAsksWhileSaveAloneNeverDoes)
{
    usePrinter();
    makeController();
    feed(32.4);
    controller->pickMix(DesiredMix{50, 0}); // 18 points off: hard

    // Save alone stores without asking.
    test::runTask(controller->save(&host, false));
    EXPECT_EQ(dao.list().size(), 1u);
    EXPECT_FALSE(shownWidget(QStringLiteral("mix-mismatch-dialog")));

    // Save & print asks; cancel stores nothing.
    controller->pickMix(DesiredMix{50, 0});
    // The mix had to be picked again because the save before this one set it back to automatic,
    // and the automatic mix for 32.4 would be close enough to raise no question.
    runSave(true);
    QWidget* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = shownWidget(QStringLiteral("mix-mismatch-dialog"))); }));
    clickIn(dialog, "mix-mismatch-cancel");
    ASSERT_TRUE(spinUntil([&] { return saveDone; }));
    // The one entry is from the save without printing. Cancelling also leaves the picked 50/0 in
    // place, which is why the next run asks again without a new pick.
    EXPECT_EQ(dao.list().size(), 1u);
    EXPECT_TRUE(device->printed().empty());

    // Print as analysed stores and prints, the outcome clear of the bar.
    runSave(true);
    ASSERT_TRUE(spinUntil([&] { return (dialog = shownWidget(QStringLiteral("mix-mismatch-dialog"))); }));
    clickIn(dialog, "mix-mismatch-print");
    // The flow has two phases: `saving` ends once the entry is stored, then `printing` takes over.
    // `canSave` stays false through both, so a check of `saving` alone would miss the second.
    ASSERT_TRUE(spinUntil([&] { return controller->printing(); }));
    EXPECT_FALSE(controller->saving());
    EXPECT_FALSE(controller->canSave());
    // Printing goes through the simulated printer and takes longer than a dialog, hence the wider
    // time limit.
    ASSERT_TRUE(spinUntil([&] { return saveDone; }, 15000));
    EXPECT_EQ(dao.list().size(), 2u);
    EXPECT_EQ(device->printed().size(), 1u);
    EXPECT_EQ(messageText(&host), "Label printed.");
    EXPECT_EQ(barMargins(), QMargins(15, 5, 15, 74));
    EXPECT_FALSE(controller->printing());
}

TEST_F(AnalysisSaveControllerTest, ASavedAnalysisOfTheRecentBlendTargetUsesTheTargetUp)
{
    blend->setTargetMix(32, 0);
    makeController();
    feed(32.2);
    // 32.2 lies close to the open target 32/0, so the target is the source of the pick. After the
    // save the same reading gives a standard mix as its source, because the target has been used.
    EXPECT_EQ(controller->automaticPick()->source, analysis::MixPickSource::blendTarget);
    test::runTask(controller->save(&host, false));
    EXPECT_TRUE(blend->targetUsed());
    EXPECT_FALSE(controller->unusedTarget());
    EXPECT_EQ(controller->automaticPick()->source, analysis::MixPickSource::standard);
}

TEST_F(AnalysisSaveControllerTest, MixOptionsHoldAtMostThreeDifferentMixes)
{
    // Ten recent analyses with five different wanted mixes, newest first.
    for (int i = 0; i < 10; ++i)
        addAnalysis(21, 35, DesiredMix{i % 2 ? 18 : 21, i % 2 ? 45 : 35 + i / 2});
    blend->setTargetMix(32, 0);
    makeController();
    // The loop stored 18/45 on odd rounds and 21/35 up to 21/39 on even ones, more mixes than may
    // be offered, so the list is cut even before a reading arrives.
    EXPECT_EQ(controller->mixOptions().size(), 3u); // the recent mixes alone
    feed(std::nullopt); // the page hands in the blend target
    EXPECT_EQ(controller->mixOptions().size(), 3u);
    EXPECT_EQ(controller->mixOptions()[0], (DesiredMix{32, 0})); // the target leads without a reading

    feed(32.3); // the current mix is the target: offered once
    const std::vector<DesiredMix> options = controller->mixOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], (DesiredMix{32, 0}));
    EXPECT_NE(options[1], options[2]);
    EXPECT_NE(options[1], (DesiredMix{32, 0}));

    // A picked mix moves to the front, even ahead of the blend target, and the list does not grow
    // by it.
    controller->pickMix(DesiredMix{options[2]});
    EXPECT_EQ(controller->mixOptions()[0], options[2]);
    EXPECT_EQ(controller->mixOptions().size(), 3u);
}

TEST_F(AnalysisSaveControllerTest, RoleFollowsTheExplicitChoiceThenTheCylinderThenTheMix)
{
    const std::string diluent = addCylinder("Dil", "diluent");
    makeController();
    feed(32.4);
    EXPECT_EQ(controller->role(), GasRole::bailout); // EAN32 is above 30
    // The picked mix decides and not the reading: 21 gives diluent although the analyzer still
    // shows 32.4.
    controller->pickMix(DesiredMix{21, 0});
    EXPECT_EQ(controller->role(), GasRole::diluent);
    controller->pickMix(std::nullopt);
    EXPECT_EQ(controller->role(), GasRole::bailout); // the reading's 32.4
    controller->selectCylinder(diluent);
    EXPECT_EQ(controller->role(), GasRole::diluent);
    controller->selectCylinder(std::string("gone")); // not among the choices
    // An id that is not among the choices counts as no cylinder at all, so the role falls back to
    // the mix: 32.4 is above 30, which gives bailout.
    EXPECT_FALSE(controller->knownCylinderId());
    EXPECT_EQ(controller->role(), GasRole::bailout);
    controller->tapRole(GasRole::diluent);
    EXPECT_EQ(controller->role(), GasRole::diluent);
}

TEST_F(AnalysisSaveControllerTest, UpdateNotifiesOnlyOnARealChangeAndAConnectionResetsTheInitials)
{
    makeController();
    QSignalSpy changes(controller.data(), &AnalysisSaveController::changed);
    // These values equal the state of a new controller, so there is nothing to announce.
    controller->update(std::nullopt, false, std::nullopt, 0, ReadingStability::noData, std::nullopt);
    EXPECT_EQ(changes.count(), 0);

    controller->setAnalysedByText(QStringLiteral("XY"));
    feed(test::reading(32), ReadingStability::settling, true); // connects
    // Connection, reading and stability all change in this one call, yet they are announced
    // together with a single signal.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(controller->analysedByText(), "JD");

    controller->setAnalysedByText(QStringLiteral("XY"));
    const auto same = test::reading(32);
    controller->update(std::nullopt, true, same, serial, ReadingStability::settling, std::nullopt);
    EXPECT_EQ(changes.count(), 1); // the same line again
    // The serial is what tells one line from the next. Without it, a repeated measurement with
    // equal numbers could not be told from the same line handed in twice.
    controller->update(std::nullopt, true, same, ++serial, ReadingStability::settling, std::nullopt);
    EXPECT_EQ(changes.count(), 2); // a new line, even with equal values
    controller->update(std::nullopt, true, same, serial, ReadingStability::stable, std::nullopt);
    EXPECT_EQ(changes.count(), 3);
    controller->update(DesiredMix{32, 0}, true, same, serial, ReadingStability::stable, std::nullopt);
    EXPECT_EQ(changes.count(), 4);
    EXPECT_EQ(controller->analysedByText(), "XY"); // still connected: kept

    // Only the step from disconnected to connected resets the initials. Both calls are needed: the
    // first drops the connection, the second makes it again with everything else unchanged.
    controller->update(DesiredMix{32, 0}, false, same, serial, ReadingStability::stable, std::nullopt);
    controller->update(DesiredMix{32, 0}, true, same, serial, ReadingStability::stable, std::nullopt);
    EXPECT_EQ(controller->analysedByText(), "JD");
}

TEST_F(AnalysisSaveControllerTest, OkPressesGetTheCardsSetupAndTheBlendTargetGoesToOnePressAtATime)
{
    usePrinter();
    blend->setTargetMix(32, 0);
    const std::string cylinder = addCylinder("Dil", "diluent");
    makeController();
    feed(32.1);
    test::ScriptedOkLogger logger;
    QSignalSpy changes(controller.data(), &AnalysisSaveController::changed);
    // Binding also gives the logger a setup provider; `press()` asks it for the card's values at
    // that moment.
    controller->bindLogger(&logger);
    EXPECT_EQ(changes.count(), 1);
    controller->bindLogger(&logger);
    EXPECT_EQ(changes.count(), 1); // the same logger again: silent

    controller->selectCylinder(cylinder);
    // Blank text counts as no name, so the setup carries none instead of two spaces.
    controller->setForWhomText(QStringLiteral("  "));
    controller->setFillText(QStringLiteral("200,5"));
    controller->setCopies(2);
    const analyzer::OkSetupRecord first = logger.press();
    // While the result of the first press is open, the target is held for it. Offering it again
    // would let two entries claim the same blend.
    const analyzer::OkSetupRecord second = logger.press(); // before the first result
    EXPECT_EQ(first.copies, 2);
    EXPECT_EQ(first.setup.analysedBy, "JD");
    EXPECT_TRUE(first.setup.automaticMix);
    // With no mix picked, the setup only says that the mix is automatic and names none, leaving
    // the choice to the processor.
    EXPECT_FALSE(first.setup.wantedMix);
    EXPECT_EQ(first.setup.gasRole, GasRole::diluent); // the cylinder's role
    EXPECT_FALSE(first.setup.analysedFor);
    EXPECT_TRUE(first.setup.printReady);
    EXPECT_TRUE(first.setup.printOnOk);
    EXPECT_EQ(first.setup.cylinderId, cylinder);
    EXPECT_EQ(first.setup.fillPressureBar, 200.5);
    EXPECT_EQ(first.setup.blendTarget, (DesiredMix{32, 0}));
    EXPECT_FALSE(second.setup.blendTarget);

    // The first press stored the target as its mix: the target is dropped
    // here and the offer is settled.
    const std::string id = addAnalysis(32.1, 0, DesiredMix{32, 0});
    logger.publish(result(FeedbackCode::printed, "EAN32", id, true, first));
    EXPECT_FALSE(controller->unusedTarget());
    EXPECT_FALSE(controller->offeringSetup());
    EXPECT_FALSE(controller->knownCylinderId()); // used up
    EXPECT_EQ(controller->fillText(), "230");
    // Differs from the second press above: there the target was only held back, here it is used
    // and will not be offered again.
    EXPECT_FALSE(logger.press().setup.blendTarget);

    // Print on OK off: the setup says so, and the setting is kept.
    controller->setPrintOnOk(false);
    EXPECT_FALSE(settings.analyzerPrintOnOk());
    EXPECT_FALSE(logger.press().setup.printOnOk);

    // Switching log-on-OK off clears the result and hands the provider back.
    controller->bindLogger(nullptr);
    EXPECT_FALSE(controller->lastOkResult());
    EXPECT_FALSE(logger.setupProvider());
}

TEST_F(AnalysisSaveControllerTest, AnUnsettledPressKeepsTheOfferForTheNextPress)
{
    blend->setTargetMix(32, 0);
    makeController();
    feed(32.1);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    const analyzer::OkSetupRecord first = logger.press();
    // Guards the premise: if the first press had not received the target, finding it at the second
    // press would prove nothing about its return.
    ASSERT_TRUE(first.setup.blendTarget);
    // Skipped, nothing stored: the offer ends and the next press gets it.
    logger.publish(result(FeedbackCode::skipped, "AIR", std::nullopt, false, first));
    EXPECT_FALSE(controller->offeringSetup());
    EXPECT_EQ(logger.press().setup.blendTarget, (DesiredMix{32, 0}));
}

TEST_F(AnalysisSaveControllerTest, AnIncompleteEntryKeepsWhatItTookUntilSignedOffInTheSheet)
{
    const std::string cylinder = addCylinder("Bailout 1", "bailout");
    makeController();
    feed(32.1);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    controller->selectCylinder(cylinder);
    controller->setFillText(QStringLiteral("200"));
    controller->openNotes();
    controller->setNotesText(QStringLiteral("first"));
    // Records what the card held at the press, with the notes still "first". Sign-off later
    // compares the card with these values.
    const analyzer::OkSetupRecord taken = logger.press();
    const std::string id = addAnalysis(32.1, 0, DesiredMix{32, 0}, true);
    logger.publish(result(FeedbackCode::saved, "EAN32", id, false, taken));

    // Kept in the card while it needs sign-off.
    EXPECT_EQ(controller->knownCylinderId(), cylinder);
    EXPECT_EQ(controller->fillText(), "200");
    EXPECT_EQ(controller->notesText(), "first");
    ASSERT_TRUE(controller->takenValues());
    controller->setNotesText(QStringLiteral("second")); // changed since the press

    runEdit();
    EXPECT_TRUE(controller->editing());
    AnalysisEditSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); }));
    clickIn(sheet, "analysis-edit-signoff"); // the initials were suggested
    ASSERT_TRUE(spinUntil([&] { return editDone; }));

    ASSERT_TRUE(controller->lastOkResult());
    EXPECT_TRUE(controller->lastOkResult()->complete);
    EXPECT_EQ(controller->lastOkResult()->code, FeedbackCode::saved);
    EXPECT_EQ(controller->lastOkResult()->text, "EAN32");
    EXPECT_EQ(controller->lastOkResult()->analysisId, id);
    // Only what is unchanged since the press is used up. The cylinder and the 200 bar still match
    // and are reset, while the notes went from "first" to "second" and so belong to the next
    // cylinder.
    EXPECT_FALSE(controller->knownCylinderId());
    EXPECT_EQ(controller->fillText(), "230");
    EXPECT_EQ(controller->notesText(), "second");
    EXPECT_FALSE(controller->editing());
    // Signing off stores the suggested initials with the entry, without anyone typing them.
    EXPECT_EQ(dao.list()[0].analysedBy, "JD");
}

TEST_F(AnalysisSaveControllerTest, AnEntryThatTookNoSetupLeavesWhatThePagePreparedWhenSignedOff)
{
    const std::string cylinder = addCylinder("Bailout 1", "bailout");
    makeController();
    feed(32.1);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    controller->selectCylinder(cylinder);
    controller->setFillText(QStringLiteral("200"));
    controller->openNotes();
    controller->setNotesText(QStringLiteral("first"));
    // A press from before the connection (or another boot): saved without
    // the setup, to be signed off later.
    const analyzer::OkSetupRecord offered = logger.press();
    const std::string id = addAnalysis(32.1, 0, std::nullopt, true);
    logger.publish(result(FeedbackCode::saved, "SIGN OFF LATER", id, false, offered, false));
    // The setup was offered to this press but not used, as the last argument says, so there are no
    // taken values to clear at sign-off.
    EXPECT_FALSE(controller->takenValues());

    runEdit();
    AnalysisEditSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); }));
    clickIn(sheet, "analysis-edit-signoff");
    ASSERT_TRUE(spinUntil([&] { return editDone; }));

    ASSERT_TRUE(controller->lastOkResult());
    EXPECT_TRUE(controller->lastOkResult()->complete);
    // Nothing of the page went into that entry, so nothing is used up.
    EXPECT_EQ(controller->knownCylinderId(), cylinder);
    EXPECT_EQ(controller->fillText(), "200");
    EXPECT_EQ(controller->notesText(), "first");
}

TEST_F(AnalysisSaveControllerTest, EditingAnEntryDeletedMeanwhileClearsTheResult)
{
    makeController();
    feed(32.1);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    const std::string id = addAnalysis(32.1, 0, std::nullopt, true);
    logger.publish(result(FeedbackCode::check, "EAN32", id, false, logger.press()));
    dao.softDelete(id);
    // The entry is looked up again when editing starts. As it is gone, no sheet opens and the flow
    // ends by itself, so no click is needed.
    test::runTask(controller->editResult(&host));
    EXPECT_FALSE(controller->lastOkResult());
    EXPECT_EQ(messageText(&host), "This analysis was deleted.");
    EXPECT_FALSE(controller->editing());
}

TEST_F(AnalysisSaveControllerTest, RetiringTheControllerWhileItsQuestionIsOpenStoresNothing)
{
    makeController();
    feed(32.4, 0, ReadingStability::settling);
    runSave(false);
    QWidget* dialog = unstableDialog();
    ASSERT_TRUE(dialog);
    // The page switches to the demo source: the controller goes.
    controller->dispose();
    controller->deleteLater();
    // Qt carries out `deleteLater` only when control is back in the event loop. Sending the
    // deferred deletes here makes sure the controller is gone before the dialog is answered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(controller.isNull());
    // The dialog outlives the controller, so the suspended flow resumes with its owner deleted. It
    // has to notice that and end without storing or showing anything.
    clickIn(dialog, "analysis-save-anyway");
    ASSERT_TRUE(spinUntil([&] { return saveDone; }));
    EXPECT_TRUE(dao.list().empty());
    EXPECT_EQ(messageText(&host), "");
}

TEST_F(AnalysisSaveControllerTest, AFailedStoreOrAFailureLaterInTheFlowIsShownAndClearsTheFlags)
{
    makeController();
    feed(32.4);
    test::DebugLines debug;

    // The trigger makes SQLite refuse each insert into the table with the given text, which gives
    // a real database error without touching the controller.
    sync->execute("CREATE TRIGGER no_adds BEFORE INSERT ON gas_analyses BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    test::runTask(controller->save(&host, false));
    EXPECT_TRUE(messageText(&host).startsWith(QStringLiteral("Save failed: "))) << messageText(&host).toStdString();
    EXPECT_TRUE(messageText(&host).contains(QStringLiteral("disk full")));
    EXPECT_TRUE(dao.list().empty());
    EXPECT_FALSE(controller->saving());
    EXPECT_TRUE(controller->canSave());
    // The trigger has to go before the next part, which needs the insert to succeed so that the
    // flow reaches the marking of the target.
    sync->execute("DROP TRIGGER no_adds");

    // The blend holder failing to mark its target used must not escape the
    // button that started the save.
    blend->setTargetMix(32, 0);
    feed(32.4);
    controller->setMarkTargetUsed([] { throw std::runtime_error("preferences locked"); });
    test::runTask(controller->save(&host, false));
    // The failure is expected in both places: in the debug output with the name of the flow, and
    // in the message bar for the user.
    EXPECT_TRUE(debug.contains("Analysis save failed: preferences locked"));
    EXPECT_EQ(messageText(&host), "Save failed: preferences locked");
    EXPECT_EQ(barMargins(), QMargins(15, 5, 15, 74));
    EXPECT_FALSE(controller->saving());
    EXPECT_FALSE(controller->printing());
    EXPECT_TRUE(controller->canSave());

    // The same in the edit flow.
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    const std::string id = addAnalysis(32.1, 0, DesiredMix{32, 0}, true);
    // The target 32/0 is still open because marking it threw, and the throwing function is still
    // set. Signing off an entry made for that same mix therefore runs into the failure again, this
    // time in the edit flow.
    logger.publish(result(FeedbackCode::saved, "EAN32", id, false, logger.press()));
    runEdit();
    AnalysisEditSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownWidget<AnalysisEditSheet>(QStringLiteral("analysis-edit-sheet"))); }));
    clickIn(sheet, "analysis-edit-signoff");
    ASSERT_TRUE(spinUntil([&] { return editDone; }));
    EXPECT_TRUE(debug.contains("Analysis edit failed: preferences locked"));
    EXPECT_EQ(messageText(&host), "Save failed: preferences locked");
    // A flag left set here would keep the card in its editing state after the sheet has closed.
    EXPECT_FALSE(controller->editing());
}

} // namespace
} // namespace kb::ui
