/*
 * Checks how dive plans are kept in dive_plans, where a row without a name is a draft and a named
 * row is a saved plan. A draft is rewritten in place until saveAs copies it into a new row and
 * deletes it; overwriteSaved and softDelete then act on the saved plan. Drafts of other devices
 * and accounts share the table, so a draft memory holds, per owner, the id of the draft this
 * device works on. Tests build a second dao over the same preferences file to play a restart.
 */
#include "data/db/dao/dive_plans_dao.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "dao_test_support.h"
#include "data/db/dao/plan_draft_memory.h"
#include "data/preferences_store.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

// The ids of new plans: random version-4 UUIDs.
void expectUuidV4(const std::string& id)
{
    // The fixed 4 is the version digit and [89ab] the variant digit. regex_match needs the whole
    // text to fit, so extra characters before or after fail as well.
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
}

model::EpochMillis at(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

// A plan with all lists, settings and notes filled, so a lost field shows up on reading back. Only
// the depth varies, which lets a test tell by the first segment which write it got. The name is
// left unset, as for a draft.
DivePlanDraft plan(int depth = 40)
{
    DivePlanDraft p;
    p.mode = model::DivePlanMode::cc;
    p.gases = {{10, 50, true}, {50, 0, false}};
    p.segments = {{static_cast<double>(depth), 25, 0, 1.3}};
    p.bailout = {{1, 11.1, 207}};
    p.settings = model::DivePlanSettings{}.copyWith({.gfLow = 30, .gfHigh = 70});
    p.notes = "team of 2";
    return p;
}

class DivePlansDaoTest : public test::DaoTestBase {
protected:
    // A null name makes the row a draft and a null owner one written signed out. updatedAt decides
    // the place in listSaved. Tests that check the queue clear it after calling this.
    void insertRow(const std::string& id, SqlValue owner, SqlValue name, const std::string& mode = "cc",
                   std::int64_t updatedAt = 1)
    {
        sync->execute("INSERT INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, bailout_json, "
                      "created_at, updated_at, version, sync_status) VALUES (?, ?, ?, ?, '[]', '[]', '[]', 1, ?, 1, 0)",
                      {id, owner, name, mode, updatedAt});
    }

    // Counts the drafts of all owners, so it also shows whether a foreign draft was removed.
    std::int64_t drafts() { return count("SELECT COUNT(*) AS n FROM dive_plans WHERE name IS NULL"); }

    DivePlansDao dao{*sync, session, clock};
};

TEST_F(DivePlansDaoTest, DraftIsOneRowRewrittenInPlace)
{
    EXPECT_FALSE(dao.loadDraft());
    dao.upsertDraft(plan(40));
    nowMs += 2000;
    // Signing out and in again between the two writes must not lose track of the draft: the second
    // write still has to find the same row.
    session.signOut();
    DivePlanDraft second = plan(60);
    // A name on a draft is dropped, since a stored name would turn the row into a saved plan.
    second.name = "ignored";
    // Missing settings must clear the column rather than leave those of the first write behind.
    second.settings.reset();
    session.signIn("user-1");
    dao.upsertDraft(second);

    const SqlRows rows = sync->getAll("SELECT * FROM dive_plans");
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows.front();
    EXPECT_EQ(row.integer("created_at"), kStartMs);
    EXPECT_EQ(row.integer("updated_at"), kStartMs + 2000);
    // Rewriting a draft does not raise its version.
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 0);
    EXPECT_EQ(row.optText("owner_id"), "user-1");
    EXPECT_TRUE(row.isNull("name"));
    EXPECT_TRUE(row.isNull("settings_json"));
    EXPECT_EQ(row.text("mode"), "cc");
    // Compared as whole text, so key names, key order and the lack of spaces all belong to the
    // stored form.
    EXPECT_EQ(row.text("gases_json"), R"([{"o2":10,"he":50,"dil":true},{"o2":50,"he":0,"dil":false}])");
    expectUuidV4(row.text("id"));
    // One insert and one update of the same id: the second write made no new row.
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "dive_plans", row.text("id")},
                            QueuedChange{"PATCH", "dive_plans", row.text("id")}));

    const std::optional<DivePlanDraft> got = dao.loadDraft();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mode, model::DivePlanMode::cc);
    EXPECT_EQ(got->gases, second.gases);
    EXPECT_EQ(got->segments, second.segments);
    EXPECT_EQ(got->bailout, second.bailout);
    EXPECT_FALSE(got->settings);
    EXPECT_EQ(got->notes, "team of 2");
    EXPECT_FALSE(got->name);

    dao.clearDraft();
    EXPECT_FALSE(dao.loadDraft());
    EXPECT_EQ(drafts(), 0);
}

TEST_F(DivePlansDaoTest, SaveAsCopiesTheStoredColumnsAndRemovesTheDraft)
{
    dao.upsertDraft(plan());
    // Text a re-encoding would change: the copy must keep it as stored.
    sync->execute("UPDATE dive_plans SET gases_json = ?, settings_json = ?",
                  {std::string(R"([ {"o2": 10, "he": 50, "dil": true} ])"), std::string(R"({"gfLo":  30})")});
    // Read before saving, because saveAs deletes this row.
    const SqlRow draft = sync->get("SELECT * FROM dive_plans");
    nowMs += 5000;

    const SavedDivePlan saved = dao.saveAs("  Deep wreck ");
    // The spaces around the name are kept as given.
    EXPECT_EQ(saved.name, "  Deep wreck ");
    // The time is that of the save, not of the draft's last write.
    EXPECT_EQ(saved.updatedAt, at(kStartMs + 5000));
    expectUuidV4(saved.id);
    EXPECT_NE(saved.id, draft.text("id"));
    EXPECT_FALSE(dao.loadDraft());
    EXPECT_EQ(drafts(), 0);

    const SqlRow row = sync->get("SELECT * FROM dive_plans WHERE id = ?", {saved.id});
    // Raw column values are compared. The extra spaces put into the JSON above would vanish if
    // saveAs decoded and encoded the plan again.
    for (const char* column : {"mode", "gases_json", "segments_json", "bailout_json", "settings_json", "notes"}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(row.value(column), draft.value(column));
    }
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("created_at"), kStartMs + 5000);
    EXPECT_THAT(dao.listSaved(), ElementsAre(saved));

    const std::optional<DivePlanDraft> loaded = dao.loadSaved(saved.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "  Deep wreck ");
    ASSERT_TRUE(loaded->settings);
    // The stored key gfLo is read back as gfLow.
    EXPECT_EQ(loaded->settings->gfLow, 30);

    const std::string draftId = draft.text("id");
    // The PATCH comes from the raw UPDATE above. The saved copy is queued before the draft's
    // deletion, so the upload has the new row before the old one goes.
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "dive_plans", draftId}, QueuedChange{"PATCH", "dive_plans", draftId},
                            QueuedChange{"PUT", "dive_plans", saved.id},
                            QueuedChange{"DELETE", "dive_plans", draftId}));
}

TEST_F(DivePlansDaoTest, SaveAsWithoutADraftOrWithAnUnknownModeWritesNothing)
{
    EXPECT_THAT([&] { (void)dao.saveAs("x"); }, ThrowsMessage<NoDraftError>(StrEq("No draft to save.")));
    // This device's draft, rewritten by a newer build with a mode unknown here.
    dao.upsertDraft(plan());
    sync->execute("UPDATE dive_plans SET mode = 'rebreather'");
    clearQueue();
    // An unknown mode is an error and does not fall back to a known one. The check comes before
    // the copy and the deletion, so the draft is still there.
    EXPECT_THROW((void)dao.saveAs("x"), UnknownPlanModeError);
    EXPECT_THROW((void)dao.loadDraft(), UnknownPlanModeError);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans"), 1);
    EXPECT_TRUE(queue().empty());

    insertRow("odd-saved", std::string("user-1"), std::string("Named"), "ccr");
    // One unreadable row makes the whole list fail; it is not left out silently.
    EXPECT_THROW((void)dao.listSaved(), UnknownPlanModeError);
    EXPECT_THROW((void)dao.loadSaved("odd-saved"), UnknownPlanModeError);
}

TEST_F(DivePlansDaoTest, OwnerConditionsAppliesOnlyWhenSignedIn)
{
    // The updated_at values 30, 20 and 10 fix the order expected from listSaved, newest first.
    insertRow("mine", std::string("user-1"), std::string("Mine"), "cc", 30);
    insertRow("theirs", std::string("user-2"), std::string("Theirs"), "oc", 20);
    insertRow("nobody", SqlValue(), std::string("Nobody"), "cc", 10);
    insertRow("their-draft", std::string("user-2"), SqlValue(), "oc");

    auto ids = [](const std::vector<SavedDivePlan>& list) {
        std::vector<std::string> out;
        for (const SavedDivePlan& p : list) {
            out.push_back(p.id);
        }
        return out;
    };
    // Signed in, the list holds only the account's own plans, so the row without an owner is left
    // out too.
    EXPECT_THAT(ids(dao.listSaved()), ElementsAre("mine"));
    EXPECT_FALSE(dao.loadDraft());
    ASSERT_TRUE(dao.loadSaved("theirs")); // by id, whoever owns it
    EXPECT_EQ(dao.loadSaved("theirs")->mode, model::DivePlanMode::oc);
    // There is no draft of user-1, and the one of user-2 must not be deleted in its place.
    dao.clearDraft();
    EXPECT_EQ(drafts(), 1);

    session.signOut();
    // Signed out, no owner condition applies and the saved plans of all owners are listed.
    EXPECT_THAT(ids(dao.listSaved()), ElementsAre("mine", "theirs", "nobody"));
    // Signed out, another account's draft is no draft of this device.
    EXPECT_FALSE(dao.loadDraft());
    dao.clearDraft();
    EXPECT_EQ(drafts(), 1);
}

TEST_F(DivePlansDaoTest, SoftDeleteAndOverwriteLeaveVersionAndOwner)
{
    // Owned by user-2 while user-1 is signed in: writing by id works across owners and must not
    // change the owner.
    insertRow("p1", std::string("user-2"), std::string("Old"), "oc");
    insertRow("p2", std::string("user-1"), std::string("Old"), "oc"); // names need not be unique
    nowMs += 10;
    DivePlanDraft renamed = plan(33);
    renamed.name = "New";
    (void)dao.overwriteSaved(*dao.loadSaved("p1"), renamed, "p1");
    SqlRow row = sync->get("SELECT * FROM dive_plans WHERE id = 'p1'");
    EXPECT_EQ(row.text("name"), "New");
    EXPECT_EQ(row.text("mode"), "cc");
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.optText("owner_id"), "user-2");
    EXPECT_EQ(row.integer("updated_at"), kStartMs + 10);
    EXPECT_EQ(dao.loadSaved("p1")->segments.at(0).depthMeters, 33.0);

    // Keeps the plan as loaded before the deletion, the way an open form would hold it.
    const DivePlanDraft loaded = *dao.loadSaved("p1");
    dao.softDelete("p1");
    EXPECT_FALSE(dao.loadSaved("p1"));
    DivePlanDraft rewritten = plan(50);
    rewritten.name = "Rewritten";
    EXPECT_TRUE(dao.overwriteSaved(loaded, rewritten, "p1").recordGone);
    row = sync->get("SELECT * FROM dive_plans WHERE id = 'p1'");
    EXPECT_EQ(row.text("name"), "New") << "nothing is written into a deleted plan";
    EXPECT_FALSE(row.isNull("deleted_at"));
    // Marking a plan deleted leaves the version alone, as overwriting did.
    EXPECT_EQ(row.integer("version"), 1);
    session.signOut();
    // Signed out, both owners would be listed, so the single entry is p2 and the deleted p1 is
    // what is left out.
    EXPECT_EQ(dao.listSaved().size(), 1u);

    // Deleting an unknown id is no error, and overwriting one reports the record as gone instead
    // of inserting it: the row count stays at 2.
    dao.softDelete("missing");
    EXPECT_TRUE(dao.overwriteSaved(loaded, rewritten, "missing").recordGone);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans"), 2);
}

// Rows another device wrote, as replication brings them: not queued here.
void arrive(PowerSyncDatabase& sync, const std::string& id, const std::string& owner, std::int64_t updatedAt,
            const std::string& gases = "[]")
{
    sync.applyDownloaded([&](SyncWriteContext& tx) {
        // OR REPLACE lets a row with the same id arrive again. The NULL name makes each arriving
        // row a draft.
        tx.execute("INSERT OR REPLACE INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, "
                   "bailout_json, created_at, updated_at, version, sync_status) "
                   "VALUES (?, ?, NULL, 'oc', ?, '[]', '[]', 1, ?, 1, 0)",
                   {id, owner, gases, updatedAt});
    });
}

// Every device of an account writes a draft and gets the others': each
// reads, rewrites and deletes only its own, also once the backend echoes it
// back under a new rowid, and remembers it across a restart.
TEST_F(DivePlansDaoTest, EachDeviceTouchesOnlyItsOwnDraftRow)
{
    PreferencesStore preferences(QString::fromStdString(dir.file("preferences.json").string()));
    PreferencesPlanDraftMemory memory(preferences);
    // The dao is handed the memory's address, so the memory is declared first and outlives it.
    DivePlansDao device{*sync, session, clock, &memory};
    EXPECT_FALSE(device.loadDraft());
    // With a time 60 seconds ahead, a lookup by latest updated_at would pick this row, so only the
    // remembered id leads to our own.
    arrive(*sync, "phone-draft", "user-1", kStartMs + 60000); // newer than ours will be
    device.upsertDraft(plan(40));
    const std::string mine = *device.draftId();
    EXPECT_NE(mine, "phone-draft");
    // The echo of our own row: deleted and inserted again by the download.
    const SqlRow stored = sync->get("SELECT * FROM dive_plans WHERE id = ?", {mine});
    sync->applyDownloaded([&](SyncWriteContext& tx) {
        tx.execute("DELETE FROM dive_plans WHERE id = ?", {mine});
        tx.execute("INSERT INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, bailout_json, "
                   "created_at, updated_at, version, sync_status) VALUES (?, ?, NULL, ?, ?, ?, ?, ?, ?, 1, 0)",
                   {mine, stored.value("owner_id"), stored.value("mode"), stored.value("gases_json"),
                    stored.value("segments_json"), stored.value("bailout_json"), stored.value("created_at"),
                    stored.value("updated_at")});
    });
    // Drops the PUT of the first write, so the next check sees only what happens after the echo.
    clearQueue();

    device.upsertDraft(plan(45));
    // An update under the same id shows the row was found by its id, although it had been deleted
    // and inserted again.
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "dive_plans", mine}));
    EXPECT_EQ(device.loadDraft()->segments.at(0).depthMeters, 45.0);

    // A restart: a new plan store over the same preferences file.
    PreferencesStore reread(preferences.filePath());
    PreferencesPlanDraftMemory rememberedAgain(reread);
    DivePlansDao restarted{*sync, session, clock, &rememberedAgain};
    ASSERT_TRUE(restarted.loadDraft());
    EXPECT_EQ(restarted.loadDraft()->segments.at(0).depthMeters, 45.0);
    // The id came from the preferences file: this dao shares no memory object with the first.
    EXPECT_EQ(restarted.draftId(), mine);

    clearQueue();
    const SavedDivePlan saved = restarted.saveAs("Wreck");
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PUT", "dive_plans", saved.id},
                                     QueuedChange{"DELETE", "dive_plans", mine}));
    // Saving forgets the draft's id along with its row. The phone's draft is still in the table
    // and belongs to the same account, yet it is not picked up.
    EXPECT_EQ(restarted.draftId(), std::nullopt);
    EXPECT_FALSE(restarted.loadDraft()) << "the phone's draft is not taken over";
    restarted.upsertDraft(plan(50));
    const std::string next = *restarted.draftId();
    // The next draft gets a fresh id instead of reusing the one just deleted.
    EXPECT_NE(next, mine);
    clearQueue();
    restarted.clearDraft();
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"DELETE", "dive_plans", next}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans WHERE id = 'phone-draft'"), 1);
    EXPECT_THAT([&] { (void)restarted.saveAs("x"); }, ThrowsMessage<NoDraftError>(StrEq("No draft to save.")));

    // After "New plan" a restart starts empty rather than adopt the phone's.
    PreferencesStore third(preferences.filePath());
    PreferencesPlanDraftMemory thirdMemory(third);
    // The extra parentheses are needed: the macro would otherwise split its argument at the commas
    // inside the braces.
    EXPECT_FALSE((DivePlansDao{*sync, session, clock, &thirdMemory}.loadDraft()));
}

// Where the device's memory came from decides whether it may take a draft
// row it never wrote: only a preferences file of a release that kept no
// memory (settings, but neither memory key) adopts, and only for the first
// owner asked. A new or reinstalled device, a damaged file and a store made
// without a file start their own draft and leave the newest one alone.
TEST_F(DivePlansDaoTest, OnlyTheUpgradeFromAReleaseWithoutTheMemoryAdoptsADraft)
{
    struct Case {
        const char* name;
        const char* fileText; ///< the preferences file before the start; null: none
        bool adopts;
        bool transient = false; ///< a plan store made without a place to keep it
    };
    // Only the first text is readable settings with neither memory key. The damaged one breaks off
    // inside a string, the next has a version but rows that cannot be read, and the one after has
    // rows that are readable but empty.
    const Case cases[] = {
        {"a release without the memory", R"({"app_theme":"reef"})", true},
        {"new or reinstalled device", nullptr, false},
        {"damaged file", "{\"app_theme\": \"re", false},
        {"memory unreadable", R"({"app_theme":"reef","plan_draft_memory_version":1,"plan_draft_rows":"x"})", false},
        {"a release with the memory, nothing remembered", R"({"app_theme":"reef","plan_draft_rows":"{}"})", false},
        {"no place to keep it", nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps one case's preferences and rows out of the next.
        test::TempDir folder;
        const QString path = QString::fromStdString(folder.file("preferences.json").string());
        // Without a text no file is written, which is what a new device finds.
        if (c.fileText) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.fileText);
        }
        std::shared_ptr<PowerSyncDatabase> replica = openPowerSyncDatabase(folder.file("powersync.db"));
        // Of user-1's two drafts, phone is the newer (10 ms before the start against 5000). The
        // one of user-2 is newer still, so picking by time alone would take the wrong account's.
        arrive(*replica, "older", "user-1", kStartMs - 5000);
        arrive(*replica, "phone", "user-1", kStartMs - 10, R"([{"o2":32,"he":0,"dil":false}])");
        arrive(*replica, "theirs", "user-2", kStartMs);
        PreferencesStore preferences(path);
        std::optional<PreferencesPlanDraftMemory> memory;
        if (!c.transient)
            memory.emplace(preferences);
        session.signIn("user-1");
        // A null pointer plays the dao that was given no memory.
        DivePlansDao device{*replica, session, clock, memory ? &*memory : nullptr};
        EXPECT_EQ(device.loadDraft().has_value(), c.adopts);
        // Asked after loadDraft, because that call is where the adoption takes place.
        EXPECT_EQ(device.draftId(), c.adopts ? std::optional<std::string>("phone") : std::nullopt);
        // An adopted draft is rewritten and then deleted here. Otherwise the write makes a row of
        // its own and the clearing removes that one, which is why phone survives in those cases.
        device.upsertDraft(plan(30));
        device.clearDraft();
        EXPECT_EQ(replica->get("SELECT COUNT(*) AS n FROM dive_plans WHERE id IN ('older', 'theirs')").integer("n"), 2);
        EXPECT_EQ(replica->get("SELECT COUNT(*) AS n FROM dive_plans WHERE id = 'phone'").integer("n"),
                  c.adopts ? 0 : 1);
        // Another account on the same device never adopts, upgrade or not.
        session.signIn("user-2");
        // A live draft of user-2 is in the table, so this would find one if adoption were open to
        // a second owner.
        EXPECT_FALSE(device.loadDraft());
        session.signIn("user-1");
        if (memory) {
            // A fresh store reads the file itself, showing that the version was written to disk in
            // the cases that adopted nothing as well.
            PreferencesStore reread(path);
            EXPECT_EQ(reread.getInt(QString::fromLatin1(PreferencesPlanDraftMemory::kVersionKey)), 1)
                << "the next start is no upgrade";
        }
    }
}

// A remembered id that names no live draft of the owner signed in (another
// account's row, a saved plan) is neither written nor deleted.
TEST_F(DivePlansDaoTest, ADraftIdNamingAnotherOwnersRowTouchesNothing)
{
    arrive(*sync, "theirs", "user-2", kStartMs);
    // This row has a name, so it is a saved plan even though its owner matches.
    insertRow("saved", std::string("user-1"), std::string("Wreck"));
    TransientPlanDraftMemory memory;
    DivePlansDao device{*sync, session, clock, &memory};
    for (const char* named : {"theirs", "saved"}) {
        SCOPED_TRACE(named);
        // Plants an id this device did not write, as a stale memory would hold it.
        memory.remember("user-1", RememberedDraft{std::string(named), std::nullopt});
        clearQueue();
        EXPECT_FALSE(device.loadDraft());
        device.clearDraft();
        EXPECT_THAT(queue(), IsEmpty());
        // Planted again so that upsertDraft also starts from the wrong id, whatever clearDraft
        // left behind.
        memory.remember("user-1", RememberedDraft{std::string(named), std::nullopt});
        device.upsertDraft(plan(31));
        EXPECT_NE(device.draftId(), named);
        // A single PUT means a new row was made and the named one was neither updated nor deleted.
        EXPECT_EQ(queue().size(), 1u);
        EXPECT_EQ(queue().front().op, "PUT");
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans WHERE id IN ('theirs', 'saved')"), 2);
    // Both foreign rows still hold the empty gas list they were inserted with, while the drafts
    // written here carry the gases of plan().
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans WHERE gases_json = '[]'"), 2);
}

// Signed out, the draft is a row without owner (never another device's
// draft, which carries its account). At sign-in it becomes the account's
// draft here once the backfill has stamped its row with the account, not
// before; the signed-out key then has none.
TEST_F(DivePlansDaoTest, TheDraftPlannedSignedOutBecomesTheAccountsOnceItsRowIsTheirs)
{
    arrive(*sync, "phone", "user-1", kStartMs);
    TransientPlanDraftMemory memory;
    DivePlansDao device{*sync, session, clock, &memory};
    session.signOut();
    EXPECT_FALSE(device.loadDraft());
    device.upsertDraft(plan(36));
    const std::string signedOut = *device.draftId();
    // A null owner is what marks the row as planned signed out.
    EXPECT_TRUE(sync->get("SELECT owner_id FROM dive_plans WHERE id = ?", {signedOut}).isNull("owner_id"));

    session.signIn("user-1");
    EXPECT_FALSE(device.draftId()) << "not the account's row yet";
    EXPECT_FALSE(device.loadDraft());
    // An empty RememberedDraft says that nothing is remembered for the owner; nullopt, as tested
    // further down, says that the memory could not be read.
    EXPECT_EQ(memory.recall("user-1"), RememberedDraft{}) << "not taken before the backfill";
    // Does what the backfill does at sign-in: it stamps the rows without an owner with the
    // account.
    sync->execute("UPDATE dive_plans SET owner_id = 'user-1' WHERE owner_id IS NULL");
    ASSERT_TRUE(device.loadDraft());
    EXPECT_EQ(device.draftId(), signedOut);
    EXPECT_EQ(device.loadDraft()->segments.at(0).depthMeters, 36.0);
    // The empty key is the signed-out owner. Its entry moved to the account, so the same draft is
    // not claimed from two sides.
    EXPECT_EQ(memory.recall(""), RememberedDraft{});
    device.clearDraft();
    // Only the device's own draft was cleared, though phone belongs to the same account.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans WHERE id = 'phone'"), 1);

    // Signed out again: the account's rows are no draft of the signed-out
    // device.
    session.signOut();
    EXPECT_FALSE(device.loadDraft());
}

// The saved plan a draft came from is kept with it, in the stored forms, and
// read back after a restart; an unreadable one counts as none.
TEST_F(DivePlansDaoTest, TheDraftsSavedPlanIsRememberedAcrossARestart)
{
    PreferencesStore preferences(QString::fromStdString(dir.file("preferences.json").string()));
    PreferencesPlanDraftMemory memory(preferences);
    DivePlansDao device{*sync, session, clock, &memory};
    device.upsertDraft(plan(40));
    // A depth of 42 against the draft's 40 keeps the plan as loaded apart from the draft itself,
    // so reading back the wrong one would fail.
    DivePlanDraft loaded = plan(42);
    loaded.name = "Wreck";
    device.setDraftOrigin(DraftOrigin{"saved-1", "Wreck", loaded});

    PreferencesStore reread(preferences.filePath());
    PreferencesPlanDraftMemory again(reread);
    // Read by a new dao over a new store, so the link can only come from the file.
    const std::optional<DraftOrigin> origin = DivePlansDao{*sync, session, clock, &again}.draftOrigin();
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->savedPlanId, "saved-1");
    EXPECT_EQ(origin->savedPlanName, "Wreck");
    EXPECT_EQ(origin->asLoaded.segments, loaded.segments);
    EXPECT_EQ(origin->asLoaded.gases, loaded.gases);
    ASSERT_TRUE(origin->asLoaded.settings);
    EXPECT_EQ(origin->asLoaded.settings->gfHigh, 70);
    EXPECT_EQ(origin->asLoaded.notes, "team of 2");
    EXPECT_EQ(origin->asLoaded.name, "Wreck");

    session.signIn("user-2");
    EXPECT_FALSE(device.draftOrigin()) << "another account's link";
    session.signIn("user-1");
    device.clearDraft();
    // Clearing the draft drops its link to the saved plan as well.
    EXPECT_FALSE(device.draftOrigin());

    // Three ways to be unreadable: no JSON at all, a list where an object is needed, and a
    // draft_id that is a number rather than text.
    for (const char* stored : {"not json", "[1]", R"({"user-1":{"draft_id":7}})"}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(preferences.setString(QString::fromLatin1(PreferencesPlanDraftMemory::kPreferenceKey),
                                        QString::fromLatin1(stored)),
                  std::nullopt);
        // The same memory object sees the text just stored, so recall reads the preferences anew
        // instead of relying on what it wrote earlier.
        EXPECT_EQ(memory.recall("user-1"), std::nullopt);
    }
}

// One way to spoil a good plan: spoil changes a single number, and message is the full error text,
// which names that field.
struct NonFinitePlanCase {
    const char* name;
    void (*spoil)(DivePlanDraft&);
    const char* message;
};

constexpr double kPlanNaN = std::numeric_limits<double>::quiet_NaN();

// Covers a number in each place that can hold a fraction, with both NaN and infinity. Every entry
// has to leave the rest of the plan valid, or the error could name another field.
const NonFinitePlanCase kNonFinitePlans[] = {
    {"depth", [](DivePlanDraft& p) { p.segments[0].depthMeters = kPlanNaN; },
     "segments.depthMeters is not a finite number"},
    {"setpoint", [](DivePlanDraft& p) { p.segments[0].setpoint = -std::numeric_limits<double>::infinity(); },
     "segments.setpoint is not a finite number"},
    {"capacity", [](DivePlanDraft& p) { p.bailout[0].capacityL = kPlanNaN; }, "bailout.capacityL is not a finite number"},
    {"settings", [](DivePlanDraft& p) { p.settings = p.settings->copyWith({.decoSetpoint = kPlanNaN}); },
     "settings.decoSetpoint is not a finite number"},
};

// JSON has no form for NaN or infinity and the plan's lists are stored as JSON, so such a number
// has to be refused before anything is written.
TEST_F(DivePlansDaoTest, APlanWithNonFiniteNumbersIsRefusedNamingTheFieldBeforeAnyWrite)
{
    insertRow("p", std::string("user-1"), std::string("Saved"));
    clearQueue();
    for (const NonFinitePlanCase& c : kNonFinitePlans) {
        SCOPED_TRACE(c.name);
        DivePlanDraft bad = plan();
        c.spoil(bad);
        EXPECT_THAT([&] { dao.upsertDraft(bad); }, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
        // The loaded plan is read afresh and is valid, so the error can only come from the edited
        // one.
        EXPECT_THAT([&] { (void)dao.overwriteSaved(*dao.loadSaved("p"), bad, "p"); },
                    ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
    }
    // No draft row was begun by the refused writes.
    EXPECT_EQ(drafts(), 0);
    EXPECT_EQ(sync->get("SELECT name FROM dive_plans WHERE id = 'p'").text("name"), "Saved");
    EXPECT_TRUE(queue().empty());
}

} // namespace
} // namespace kb::db
