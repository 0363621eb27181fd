/*
 * Drives DivePlanNotifier, the holder of the plan being edited, against a real database and
 * preferences file in a temporary directory. An edit changes the holder's lists, recomputes the
 * result or a problem text, emits changed() and starts a delayed draft write; save() stores a
 * named plan through the DAO and moves the baseline that isDirty() compares with. Restarts and
 * other devices are played by building further holders or writing through the DAO directly.
 * Holders made by makeHolder() first load whatever draft is stored, so a draft left by one holder
 * reaches the next.
 */
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/plan_input_rules.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>

#include "data/db/dao/plan_draft_memory.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/fake_session_source.h"
#include "support/temp_dir.h"
#include "util/debug_log.h"

namespace kb {
namespace {

using model::DivePlanBailoutBottle;
using model::DivePlanGas;
using model::DivePlanMode;
using model::DivePlanSegment;
using model::DivePlanSettings;
using testing::ElementsAre;

// The fields are the percentages of oxygen and helium, then whether the gas is a diluent.
const DivePlanGas kAir{21, 0, false};
const DivePlanGas kDil{21, 0, true};
const DivePlanGas kEan50{50, 0, false};
const DivePlanGas kOxygen{100, 0, false};

// Reduces segments to their gas indexes, in order, so that renumbering can be checked in one
// comparison.
std::vector<int> gasIndexes(const std::vector<DivePlanSegment>& segments)
{
    std::vector<int> out;
    for (const DivePlanSegment& s : segments)
        out.push_back(s.gasMixIndex);
    return out;
}

/// Captures the debug lines written while it lives.
class DebugLines {
public:
    DebugLines()
    {
        // The sink holds a pointer to this object, so the object must stay in place until its
        // destructor puts the previous sink back.
        m_previous = util::setDebugLogSink([this](std::string_view line) { m_lines.emplace_back(line); });
    }
    ~DebugLines() { util::setDebugLogSink(m_previous); }
    [[nodiscard]] bool anyStartsWith(const std::string& prefix) const
    {
        // rfind with position 0 can only match at the start of the line, so text further in
        // doesn't count.
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

private:
    std::vector<std::string> m_lines;
    util::DebugLogSink m_previous;
};

// The order of the members matters. The DAO keeps to the database and session declared above it,
// and settings is built on prefs; destruction runs backwards, so users go before what they use and
// the directory goes last.
class DivePlanNotifierTest : public testing::Test {
protected:
    DivePlanNotifierTest()
    {
        std::filesystem::create_directories(dir.file("prefs"));
        prefs = std::make_unique<PreferencesStore>(QString::fromStdString(dir.file("prefs/preferences.json").string()));
        settings = std::make_unique<SettingsNotifier>(*prefs);
        (void)settings->load();
    }

    // load() restores the stored draft, if there is one. The holder works on the fixture's dao and
    // settings, so it must not outlive them.
    std::unique_ptr<DivePlanNotifier> makeHolder()
    {
        auto holder = std::make_unique<DivePlanNotifier>(dao, *settings);
        holder->load();
        return holder;
    }

    // Counts live rows without a name, which is how a draft is stored. The draft of a named plan
    // is unnamed too, so the plan's own saved row isn't counted.
    std::int64_t draftRows()
    {
        return sync->get("SELECT COUNT(*) AS n FROM dive_plans WHERE name IS NULL AND deleted_at IS NULL").integer("n");
    }

    /// A plan with one air segment of 30 m for 20 min.
    static void simplePlan(DivePlanNotifier& h)
    {
        h.addGas(kAir);
        h.addSegment({30, 20, 0, std::nullopt});
    }

    test::TempDir dir;
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session{"user-1"};
    int daoWrites = 0;
    std::int64_t nowMs = 1718000000000;
    // The DAO's clock doubles as a write counter: it adds one each time the DAO asks for the time.
    // The time itself stands still unless a test changes nowMs.
    db::DivePlansDao dao{*sync, session, [this] {
                             ++daoWrites;
                             return nowMs;
                         }};
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<SettingsNotifier> settings;
};

TEST_F(DivePlanNotifierTest, ResultNeedsBothGasesAndSegments)
{
    auto onlyGas = makeHolder();
    onlyGas->addGas(kAir);
    EXPECT_FALSE(onlyGas->result());
    // A plan that is merely incomplete has no result, but is no error to report either.
    EXPECT_FALSE(onlyGas->planProblem());
    onlyGas->dispose();

    // Built without load() on purpose: disposing of the first holder wrote its draft with air in
    // it, and restoring that would supply the gas this case must lack.
    DivePlanNotifier onlySegment(dao, *settings);
    onlySegment.addSegment({30, 20, 0, std::nullopt});
    EXPECT_FALSE(onlySegment.result());
    onlySegment.addGas(kAir);
    EXPECT_TRUE(onlySegment.result());
}

TEST_F(DivePlanNotifierTest, TenQuickEditsWriteTheDraftOnceAQuarterSecondAfterTheLast)
{
    auto h = makeHolder();
    h->addGas(kAir);
    for (int i = 0; i < 9; ++i) {
        // Each pause is shorter than the draft delay, but together they last 450 ms, longer than
        // the delay. If an edit did not restart the wait, a draft would already be there when the
        // rows are first counted.
        QTest::qWait(50);
        h->addSegment({10.0 + i, 5, 0, std::nullopt});
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    EXPECT_EQ(draftRows(), 0);
    daoWrites = 0;
    QTRY_VERIFY_WITH_TIMEOUT(draftRows() == 1, 3000);
    // The clock starts just after the last edit, so the bound sits a little under a quarter
    // second.
    EXPECT_GE(sinceLast.elapsed(), 240);
    // Longer than the draft delay, so a second write would have time to show in the count.
    QTest::qWait(300);
    EXPECT_EQ(daoWrites, 1);
    const std::optional<db::DivePlanDraft> draft = dao.loadDraft();
    ASSERT_TRUE(draft);
    // The one write carries all nine segments, not just the last edit.
    EXPECT_EQ(draft->segments.size(), 9u);
}

TEST_F(DivePlanNotifierTest, RemovingAGasRenumbersSegmentsAndBottlesAndRefusesAGasInUse)
{
    auto h = makeHolder();
    h->addGas({18, 45, false});
    h->addGas(kEan50);
    h->addGas(kOxygen);
    h->addGas({21, 0, true});
    // Uses gases 0, 2 and 3 and leaves 1 free to delete. The depths are 30, 20 and 15 m, so a
    // segment can still be recognised once its index has changed.
    for (int g : {0, 2, 3}) {
        h->addSegment({30.0 - g * 5, 5, g, std::nullopt});
        h->addBailoutBottle({g, 11.1, 200});
    }
    const std::vector<DivePlanSegment> before = h->segments();
    QSignalSpy spy(h.get(), &DivePlanNotifier::changed);

    h->removeGas(5);
    h->removeGas(-1);
    // An index outside the list is ignored without a signal, unlike a gas in use, which throws.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(h->gases().size(), 4u);

    // EAN50 is on nothing: it goes, and the later gases move down one.
    h->removeGas(1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_THAT(h->gases(), ElementsAre(DivePlanGas{18, 45, false}, kOxygen, DivePlanGas{21, 0, true}));
    // Segments on gases 0, 2 and 3 now read 0, 1 and 2: indexes above the deleted one drop by one
    // and lower ones stay.
    EXPECT_THAT(gasIndexes(h->segments()), ElementsAre(0, 1, 2));
    EXPECT_EQ(h->segments()[1].depthMeters, 20);
    EXPECT_EQ(h->bailout()[2], (DivePlanBailoutBottle{2, 11.1, 200}));
    EXPECT_EQ(before[1].gasMixIndex, 2) << "a list handed out earlier keeps its content";

    // A gas that segments or bottles use is not taken from under them.
    try {
        h->removeGas(1);
        ADD_FAILURE() << "oxygen is in use";
    } catch (const ui::plan_rules::RefusedPlanEdit& refused) {
        // The message counts from one, so index 1 in both lists is reported as number 2.
        EXPECT_STREQ(refused.what(),
                     "Segment 2, bailout bottle 2 use this gas: give them another gas before deleting it.");
    }
    h->removeSegment(1);
    // The bottle alone is enough to keep the gas, even with its segment gone.
    EXPECT_THROW(h->removeGas(1), ui::plan_rules::RefusedPlanEdit);
    EXPECT_EQ(h->gases().size(), 3u);
    // One signal for the first gas and one for the segment; the refused deletions emitted none.
    EXPECT_EQ(spy.count(), 2);
    h->removeBailoutBottle(1);
    h->removeGas(1);
    EXPECT_THAT(h->gases(), ElementsAre(DivePlanGas{18, 45, false}, DivePlanGas{21, 0, true}));
    EXPECT_THAT(gasIndexes(h->segments()), ElementsAre(0, 1));
}

TEST_F(DivePlanNotifierTest, IndexesOutsideTheirListChangeNothing)
{
    auto h = makeHolder();
    simplePlan(*h);
    h->addBailoutBottle({0, 11.1, 200});
    // The spy is attached after the setup so that it counts only the calls below. Each list has
    // one entry, so index 1 is the first one past the end.
    QSignalSpy spy(h.get(), &DivePlanNotifier::changed);
    h->replaceGas(1, kEan50);
    h->replaceSegment(-1, {40, 5, 0, std::nullopt});
    h->removeSegment(1);
    h->replaceBailoutBottle(3, {0, 7, 200});
    h->removeBailoutBottle(-2);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(h->segments().size(), 1u);
    EXPECT_EQ(h->bailout().size(), 1u);
}

TEST_F(DivePlanNotifierTest, PlanNameIsTrimmedAndBlankMeansNone)
{
    auto h = makeHolder();
    QSignalSpy spy(h.get(), &DivePlanNotifier::changed);
    h->setPlanName("  x  ");
    EXPECT_EQ(h->planName(), "x");
    h->setPlanName("x");
    // Trimming comes before the comparison, so setting "x" over "  x  " is no change and emits
    // nothing.
    EXPECT_EQ(spy.count(), 1);
    h->setPlanName("   ");
    EXPECT_EQ(h->planName(), std::nullopt);
    EXPECT_EQ(spy.count(), 2);
    // The name isn't part of the comparison, so naming or unnaming a plan doesn't make it dirty.
    EXPECT_FALSE(h->isDirty());
}

TEST_F(DivePlanNotifierTest, ComparisonJsonOfAClosedCircuitPlan)
{
    auto h = makeHolder();
    h->addGas(kDil);
    h->addSegment({30, 20, 0, 1.3});
    // This text is what decides whether a plan is dirty, so key order and number format count:
    // depth is written as 30.0, minutes as 20. The mode is cc although nothing sets it, as a new
    // holder starts in closed circuit. There is no name in it.
    EXPECT_EQ(h->serializeForBaseline(),
              R"({"mode":"cc","gases":[{"o2":21,"he":0,"dil":true}],"segments":[{"d":30.0,"t":20,"g":0,"sp":1.3}],)"
              R"("bailout":[],"settings":{},"notes":null})");
    EXPECT_TRUE(h->isDirty());
}

TEST_F(DivePlanNotifierTest, SavingLoadingAndRenaming)
{
    auto h = makeHolder();
    simplePlan(*h);
    // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
    // type.
    EXPECT_THROW(
        {
            try {
                (void)h->save();
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Cannot save a plan without a name.");
                throw;
            }
        },
        std::logic_error);

    h->setPlanName("Reef");
    const SavedPlanWriteResult first = h->save();
    EXPECT_EQ(first, SavedPlanWriteResult::created("Reef"));
    const std::string reefId = h->savedPlanId().value();
    EXPECT_FALSE(h->isDirty());
    EXPECT_TRUE(h->nameMatchesSavedPlan());
    // No event loop has run since the edits, so this row did not come from the delay timer. Saving
    // a plan leaves its draft in place beside the saved row.
    EXPECT_EQ(draftRows(), 1);

    h->replaceSegment(0, {35, 20, 0, std::nullopt});
    EXPECT_TRUE(h->isDirty());
    EXPECT_EQ(h->save(), SavedPlanWriteResult::overwritten("Reef"));
    EXPECT_EQ(h->savedPlanId(), reefId);
    EXPECT_EQ(dao.loadSaved(reefId)->segments.front().depthMeters, 35);

    // A new name makes save() create a second plan, leaving the first as it was. The rename alone
    // breaks the match with the saved plan but doesn't make the holder dirty.
    h->setPlanName("Wall");
    EXPECT_FALSE(h->nameMatchesSavedPlan());
    EXPECT_FALSE(h->isDirty());
    EXPECT_EQ(h->save(), SavedPlanWriteResult::created("Wall"));
    EXPECT_NE(h->savedPlanId(), reefId);
    EXPECT_EQ(dao.listSaved().size(), 2u);

    auto other = makeHolder();
    other->loadSaved(reefId);
    EXPECT_FALSE(other->isDirty());
    EXPECT_TRUE(other->nameMatchesSavedPlan());
    EXPECT_EQ(other->planName(), "Reef");
    // Loading computes the result at once, with no edit needed.
    ASSERT_TRUE(other->result());
    other->setPlanName("Another");
    EXPECT_FALSE(other->nameMatchesSavedPlan());
    EXPECT_FALSE(other->isDirty());

    QSignalSpy spy(other.get(), &DivePlanNotifier::changed);
    other->loadSaved("no-such-plan");
    // An unknown id leaves the open plan as it was and emits nothing.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(other->planName(), "Another");
}

// Another device edits the saved plan while it is open here: the overwrite
// keeps that device's segments and notes and takes them into the holder; a
// gas list both changed takes the diver's and the result names it.
TEST_F(DivePlanNotifierTest, OverwriteKeepsAnotherDevicesChangesAndNamesTheListItReplaced)
{
    auto h = makeHolder();
    simplePlan(*h);
    h->setPlanName("Reef");
    (void)h->save();
    const std::string id = h->savedPlanId().value();

    // Starts from the stored plan and changes only segments and notes, so its gas list still
    // equals the version this holder saved.
    db::DivePlanDraft theirs = *dao.loadSaved(id);
    theirs.segments = {{45, 15, 0, std::nullopt}};
    theirs.notes = "their notes";
    (void)dao.overwriteSaved(*dao.loadSaved(id), theirs, id);
    // The holder's gases now differ from that version while its segments and notes don't. Each
    // list is changed on one side only, so both changes survive the save and no list is named as
    // replaced.
    h->addGas(kEan50);
    const SavedPlanWriteResult mine = h->save();
    EXPECT_EQ(mine, SavedPlanWriteResult::overwritten("Reef"));
    const db::DivePlanDraft stored = *dao.loadSaved(id);
    EXPECT_EQ(stored.segments.front().depthMeters, 45);
    EXPECT_EQ(stored.notes, "their notes");
    EXPECT_EQ(stored.gases.size(), 2u);
    EXPECT_EQ(h->segments().front().depthMeters, 45);
    EXPECT_EQ(h->notes(), "their notes");
    EXPECT_FALSE(h->isDirty());

    // Now both sides change the gases: the other device cuts them to air alone, and this holder
    // swaps its two.
    theirs = stored;
    theirs.gases = {kAir};
    (void)dao.overwriteSaved(stored, theirs, id);
    h->replaceGas(1, kAir);
    h->replaceGas(0, kEan50);
    EXPECT_EQ(h->save(), SavedPlanWriteResult::overwritten("Reef", {"gases"}));
    // Two gases mean the holder's list won; the other device's had one.
    EXPECT_EQ(dao.loadSaved(id)->gases.size(), 2u);
}

// Overwriting a plan deleted meanwhile used to rewrite its dead row and
// report "Overwrote"; the save now makes a new plan.
TEST_F(DivePlanNotifierTest, SaveUnderTheNameOfADeletedPlanCreatesANewOne)
{
    auto h = makeHolder();
    simplePlan(*h);
    h->setPlanName("Reef");
    (void)h->save();
    const std::string deleted = h->savedPlanId().value();
    dao.softDelete(deleted);

    const SavedPlanWriteResult again = h->save();
    // The link still points to the deleted row, so the save must notice that the row is gone and
    // not go by the matching name.
    EXPECT_FALSE(again.wasOverwritten);
    EXPECT_NE(h->savedPlanId(), deleted);
    EXPECT_EQ(dao.listSaved().size(), 1u);

    const std::string current = h->savedPlanId().value();
    // Unlinking takes effect only for the id the holder is linked to; another id is ignored.
    h->unlinkSavedPlan("someone-else");
    EXPECT_EQ(h->savedPlanId(), current);
    h->unlinkSavedPlan(current);
    EXPECT_FALSE(h->savedPlanId());
    EXPECT_FALSE(h->nameMatchesSavedPlan());
}

TEST_F(DivePlanNotifierTest, NewPlanIsEmptyCleanUnlinkedAndLeavesNoDraft)
{
    auto h = makeHolder();
    simplePlan(*h);
    h->setPlanName("Reef");
    (void)h->save();
    h->addSegment({20, 10, 0, std::nullopt}); // a pending draft write

    h->newPlan();
    EXPECT_TRUE(h->gases().empty());
    EXPECT_TRUE(h->segments().empty());
    EXPECT_FALSE(h->planName());
    EXPECT_FALSE(h->isDirty());
    EXPECT_FALSE(h->result());
    // The link goes too, so a new plan given the old name saves separately.
    EXPECT_FALSE(h->savedPlanId());
    // Waits past the delay to show that the write pending from the last edit doesn't bring the
    // draft back after newPlan() has removed it.
    QTest::qWait(DivePlanNotifier::kDraftDelayMs + 100);
    EXPECT_EQ(draftRows(), 0);
}

TEST_F(DivePlanNotifierTest, RestoredDraftIsDirtyUnlessEmpty)
{
    db::DivePlanDraft draft;
    draft.gases = {kDil};
    draft.segments = {{30, 20, 0, std::nullopt}};
    draft.notes = "buddy: Ana";
    dao.upsertDraft(draft);
    auto restored = makeHolder();
    // A draft without a saved plan has only the empty plan to be compared with, so content in it
    // means unsaved work.
    EXPECT_TRUE(restored->isDirty());
    EXPECT_TRUE(restored->result());
    EXPECT_EQ(restored->notes(), "buddy: Ana");
    EXPECT_FALSE(restored->savedPlanId());

    // Replaces the draft with an empty one, which equals the empty baseline and so restores clean.
    dao.upsertDraft(db::DivePlanDraft{});
    EXPECT_FALSE(makeHolder()->isDirty());
}

// A draft of a saved plan used to come back after a restart without its
// name and link, so Save made a copy; it now comes back linked, dirty only
// by what was edited, and Save overwrites the plan it came from.
TEST_F(DivePlanNotifierTest, ADraftOfASavedPlanStaysLinkedAcrossARestart)
{
    const QString file = QString::fromStdString(dir.file("device-prefs.json").string());
    // One run of the planner over this device's preferences file.
    const auto restart = [&](const std::function<void(DivePlanNotifier&)>& check) {
        // Everything is built afresh in each run, so only this file and the database carry over.
        // The holder is declared last and goes first, before the DAO, memory and preferences
        // beneath it.
        PreferencesStore devicePrefs(file);
        db::PreferencesPlanDraftMemory memory(devicePrefs);
        db::DivePlansDao plans{*sync, session, {}, &memory};
        DivePlanNotifier h(plans, *settings);
        h.load();
        check(h);
        // Writes the pending draft straight away, so a check that ends with an edit needn't wait
        // for the timer.
        h.dispose();
    };
    std::string reefId;
    restart([&](DivePlanNotifier& h) {
        simplePlan(h);
        h.setPlanName("Reef");
        (void)h.save();
        reefId = h.savedPlanId().value();
    });
    restart([&](DivePlanNotifier& h) {
        EXPECT_EQ(h.planName(), "Reef");
        EXPECT_EQ(h.savedPlanId(), reefId);
        EXPECT_TRUE(h.nameMatchesSavedPlan());
        // Clean although it came from a draft: with the link restored, the comparison is with the
        // saved plan.
        EXPECT_FALSE(h.isDirty());
        // Left unsaved on purpose; 36 m must reach the next run through the draft alone.
        h.replaceSegment(0, {36, 20, 0, std::nullopt});
    });
    restart([&](DivePlanNotifier& h) {
        EXPECT_TRUE(h.isDirty());
        EXPECT_EQ(h.segments().front().depthMeters, 36);
        EXPECT_EQ(h.save(), SavedPlanWriteResult::overwritten("Reef"));
        // The fixture's DAO reads the same database, and a single saved plan shows that the save
        // made no copy.
        EXPECT_EQ(dao.listSaved().size(), 1u);
        EXPECT_EQ(dao.loadSaved(reefId)->segments.front().depthMeters, 36);
        // Must clear the remembered link as well as the draft, or the next run would open Reef
        // again.
        h.newPlan();
    });
    restart([&](DivePlanNotifier& h) {
        EXPECT_FALSE(h.savedPlanId());
        EXPECT_TRUE(h.gases().empty());
    });
}

TEST_F(DivePlanNotifierTest, VpmbChoiceDoesNotChangeTheResult)
{
    auto h = makeHolder();
    h->setMode(DivePlanMode::oc);
    h->addGas({18, 45, false});
    h->addGas(kEan50);
    h->addSegment({60, 25, 0, std::nullopt});
    // Taken by value, since the result is computed again once the overrides change.
    const analysis::PlanResult zhl = h->result().value();
    DivePlanSettings vpmb;
    vpmb.useVpmb = true;
    vpmb.vpmbConservatism = 4;
    h->setOverrides(std::make_shared<const DivePlanSettings>(vpmb));
    const analysis::PlanResult withVpmb = h->result().value();
    // The two runs are compared exactly: choosing VPM-B is kept as a setting but must not reach
    // the computation.
    EXPECT_EQ(withVpmb.runtime, zhl.runtime);
    EXPECT_EQ(withVpmb.ascentLegs.size(), zhl.ascentLegs.size());
    EXPECT_EQ(withVpmb.cnsPercent, zhl.cnsPercent);
}

TEST_F(DivePlanNotifierTest, SettingsAreReadAtEachReplan)
{
    auto h = makeHolder();
    (void)settings->setTank68L300Available(true);
    (void)settings->setTank12L300Available(true);
    std::vector<std::string> names;
    // The holder was made before the tanks were switched on, so finding them here shows that
    // runInputs() reads the settings at the time of the call.
    for (const analysis::TankSpec& t : h->runInputs().tankCatalogue)
        names.push_back(t.name);
    EXPECT_THAT(names, ElementsAre("AL40", "AL50", "AL80", "6.8L/300", "12L/300"));
    EXPECT_EQ(h->runInputs().ascentRate, settings->bailoutAscentRateSlow());
    EXPECT_EQ(h->runInputs().descentRate, 18);
}

// A stored ascent rate of 0 or an impossible gas used to throw out of the
// runner and end the program from a keystroke.
TEST_F(DivePlanNotifierTest, PlansThatCannotBeComputedSayWhy)
{
    auto h = makeHolder();
    DivePlanSettings zeroRate;
    zeroRate.ascentRate = 0;
    h->setOverrides(std::make_shared<const DivePlanSettings>(zeroRate));
    simplePlan(*h);
    EXPECT_TRUE(h->result());
    // The stored 0 isn't used as it stands: the effective bailout rate comes out as 3, and the
    // plan computes.
    EXPECT_EQ(h->effectiveSettings().bailoutAscentRate, 3);

    h->replaceGas(0, {60, 50, false});
    // 60 + 50 is 110 %. The earlier result is dropped, so the screen can't show figures for a plan
    // that no longer computes.
    EXPECT_FALSE(h->result());
    EXPECT_EQ(h->planProblem(), "Plan not computed: gas 1 has more than 100 % O₂ and He");
    h->replaceGas(0, kAir);
    h->replaceSegment(0, {12000, 20, 0, std::nullopt});
    EXPECT_EQ(h->planProblem(), "Plan not computed: segment 1 is deeper than 11,000 m");
    h->replaceSegment(0, {30, 20, 0, std::nullopt});
    EXPECT_TRUE(h->result());
    // Once the input is valid again the problem text clears by itself.
    EXPECT_FALSE(h->planProblem());
}

TEST_F(DivePlanNotifierTest, FailedDraftWriteAndRestoreAreLoggedNotThrown)
{
    // Declared before the holders so that it still captures while they are being destroyed.
    DebugLines lines;
    {
        auto h = makeHolder();
        h->addGas(kAir);
        // A depth with no stored form makes the store refuse the draft.
        h->addSegment({std::numeric_limits<double>::quiet_NaN(), 20, 0, std::nullopt});
        EXPECT_TRUE(h->planProblem());
        // The write runs from the delay timer, where no caller could catch an exception; the
        // failure has to end up in the log.
        QTRY_VERIFY_WITH_TIMEOUT(lines.anyStartsWith("Plan draft write failed: "), 3000);
        h->dispose();
    }

    // Puts in a draft row directly, because its mode, 'rebreather', is one the DAO can't turn back
    // into a plan.
    sync->execute("INSERT INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, bailout_json, "
                  "created_at, updated_at, version, sync_status) VALUES ('d1', 'user-1', NULL, 'rebreather', '[]', "
                  "'[]', '[]', 1, 1, 1, 0)");
    // This device wrote that row as its draft; its plan no longer reads.
    db::TransientPlanDraftMemory memory;
    memory.remember("user-1", db::RememberedDraft{std::string("d1"), std::nullopt});
    db::DivePlansDao remembered{*sync, session, {}, &memory};
    // Made by hand so that the spy is attached before load(), which makeHolder() would already
    // have called.
    DivePlanNotifier h(remembered, *settings);
    QSignalSpy spy(&h, &DivePlanNotifier::changed);
    h.load();
    EXPECT_TRUE(lines.anyStartsWith("Plan draft restore failed: "));
    // A failed restore still emits one changed(), and the holder is left empty and usable.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(h.gases().empty());
}

// Closing the window right after an edit used to drop it.
TEST_F(DivePlanNotifierTest, DisposeWritesThePendingDraftAndStopsNotifying)
{
    auto h = makeHolder();
    simplePlan(*h);
    QSignalSpy spy(h.get(), &DivePlanNotifier::changed);
    h->dispose();
    // The draft is there at once, without waiting for the delay.
    EXPECT_EQ(draftRows(), 1);
    h->addGas(kEan50);
    EXPECT_EQ(spy.count(), 0);

    auto next = makeHolder();
    // EAN50 was added after dispose(), so it is missing here: the draft holds the plan as it stood
    // when the holder was disposed of.
    EXPECT_THAT(next->gases(), ElementsAre(kAir));
    EXPECT_EQ(next->segments().size(), 1u);
}

} // namespace
} // namespace kb
