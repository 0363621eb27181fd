// Two devices of one account on the test backend, each with its planner
// (plan store, draft memory in its own preferences, state holder) over its
// own sync database: every device keeps its own draft through restarts, and
// "Save as" and "New plan" on one leave the other's draft alone, on the
// server and on both devices.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <map>
#include <set>

#include "data/db/dao/dive_plans_dao.h"
#include "data/db/dao/plan_draft_memory.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/run_task.h"
#include "sync/cloud/owner_id_backfiller.h"
#include "sync/cloud/sync_device.h"
#include "ui/planner/dive_plan_notifier.h"

namespace kb::ui {
namespace {

// One device's planner as the shell makes it; made again for a restart.
struct Planner {
    explicit Planner(test::SyncDevice& device)
        : preferences(QString::fromStdString(device.dir.file("preferences.json").string()))
        , settings(preferences)
        , memory(preferences)
        , plans(device.sync, device.sessions, {}, &memory)
        , holder(plans, settings)
    {
        (void)settings.load();
        holder.load();
    }
    ~Planner() { holder.dispose(); }

    PreferencesStore preferences;
    SettingsNotifier settings;
    db::PreferencesPlanDraftMemory memory;
    db::DivePlansDao plans;
    DivePlanNotifier holder;
};

std::set<std::string> draftIdsOn(test::SyncDevice& device)
{
    std::set<std::string> ids;
    for (const db::SqlRow& row : device.sync.getAll("SELECT id FROM dive_plans WHERE name IS NULL AND deleted_at IS NULL"))
        ids.insert(row.text("id"));
    return ids;
}

/// The live draft rows of the device's signed-in account on the server,
/// with their segments as stored.
std::map<std::string, std::string> draftsOnServer(test::SyncDevice& device)
{
    std::map<std::string, std::string> drafts;
    const auto rows = QCoro::waitFor(device.rig.client.select(QStringLiteral("dive_plans"), QStringLiteral("owner_id"),
                                                              QString::fromStdString(device.user)));
    if (!rows) {
        ADD_FAILURE() << "select failed: " << rows.error().text().toStdString();
        return drafts;
    }
    for (const QJsonValue& row : rows.value()) {
        const QJsonObject plan = row.toObject();
        if (plan.value(QStringLiteral("name")).isNull() && plan.value(QStringLiteral("deleted_at")).isNull())
            drafts[plan.value(QStringLiteral("id")).toString().toStdString()] =
                plan.value(QStringLiteral("segments_json")).toString().toStdString();
    }
    return drafts;
}

std::set<std::string> draftIdsOnServer(test::SyncDevice& device)
{
    std::set<std::string> ids;
    for (const auto& [id, segments] : draftsOnServer(device))
        ids.insert(id);
    return ids;
}

// Both devices' queues are empty and each has applied a checkpoint after
// its last upload.
bool draftsSettledOnBoth(test::SyncDevice& a, test::SyncDevice& b, const std::set<std::string>& drafts)
{
    return test::spinUntil(
        [&] {
            return a.queued() == 0 && b.queued() == 0 && draftIdsOn(a) == drafts && draftIdsOn(b) == drafts &&
                a.sync.get("SELECT COUNT(*) AS n FROM ps_oplog").integer("n") == 0 &&
                b.sync.get("SELECT COUNT(*) AS n FROM ps_oplog").integer("n") == 0;
        },
        15000);
}

void planDive(DivePlanNotifier& holder, double depth)
{
    holder.addGas({21, 0, true});
    holder.addSegment({depth, 20, 0, std::nullopt});
}

TEST(PlanDraftsBackend, EachDeviceKeepsItsOwnDraftAndLeavesTheOthers)
{
    test::TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    test::SyncDevice laptop(lane), phone(lane);
    QString email;
    laptop.signUp(&email);
    phone.signIn(email);
    for (test::SyncDevice* device : {&laptop, &phone}) {
        ASSERT_EQ(device->connect(), std::nullopt);
        ASSERT_TRUE(device->waitConnectedAndSynced());
    }

    std::string laptopDraft;
    std::string phoneDraft;
    {
        Planner onLaptop(laptop);
        Planner onPhone(phone);
        planDive(onLaptop.holder, 30);
        planDive(onPhone.holder, 45);
        ASSERT_TRUE(test::spinUntil([&] { return onLaptop.plans.draftId() && onPhone.plans.draftId(); }, 5000));
        laptopDraft = *onLaptop.plans.draftId();
        phoneDraft = *onPhone.plans.draftId();
        ASSERT_NE(laptopDraft, phoneDraft);
        ASSERT_TRUE(draftsSettledOnBoth(laptop, phone, {laptopDraft, phoneDraft}));

        // Our own draft came back from the backend (a new rowid) and the
        // phone's arrived: neither changes the planner, nor writes anything.
        EXPECT_EQ(onLaptop.holder.segments().front().depthMeters, 30);
        EXPECT_EQ(onLaptop.plans.draftId(), laptopDraft);
        EXPECT_EQ(laptop.queued(), 0);
        onLaptop.holder.replaceSegment(0, {33, 20, 0, std::nullopt});
        ASSERT_TRUE(test::spinUntil([&] { return laptop.queued() == 0 && phone.row("dive_plans", laptopDraft) &&
                                                 phone.row("dive_plans", laptopDraft)->text("segments_json").find(
                                                     "33") != std::string::npos; },
                                    15000));
        EXPECT_EQ(phone.row("dive_plans", phoneDraft)->text("segments_json").find("33"), std::string::npos);
    }

    // A restart of both: each restores its own draft, not the newest one.
    {
        Planner onLaptop(laptop);
        Planner onPhone(phone);
        ASSERT_EQ(onLaptop.holder.segments().size(), 1u);
        EXPECT_EQ(onLaptop.holder.segments().front().depthMeters, 33);
        ASSERT_EQ(onPhone.holder.segments().size(), 1u);
        EXPECT_EQ(onPhone.holder.segments().front().depthMeters, 45);

        // "Save as" on the laptop: its draft becomes the saved plan (and a
        // new draft of the same plan); the phone's draft stays everywhere.
        onLaptop.holder.setPlanName("Laptop wreck");
        EXPECT_FALSE(onLaptop.holder.save().wasOverwritten);
        const std::string laptopNext = onLaptop.plans.draftId().value();
        EXPECT_NE(laptopNext, laptopDraft);
        ASSERT_TRUE(draftsSettledOnBoth(laptop, phone, {laptopNext, phoneDraft}));
        EXPECT_EQ(draftIdsOnServer(laptop), (std::set<std::string>{laptopNext, phoneDraft}));
        laptopDraft = laptopNext;

        // "New plan" on the phone deletes its own draft only.
        onPhone.holder.newPlan();
        ASSERT_TRUE(draftsSettledOnBoth(laptop, phone, {laptopDraft}));
        EXPECT_EQ(draftIdsOnServer(phone), std::set<std::string>{laptopDraft});
        EXPECT_EQ(onLaptop.holder.segments().front().depthMeters, 33);
    }

    // Restarted again: the laptop's draft is still linked to the plan it was
    // saved as; the phone, after "New plan", does not take the laptop's.
    Planner onLaptop(laptop);
    Planner onPhone(phone);
    EXPECT_EQ(onLaptop.holder.planName(), "Laptop wreck");
    EXPECT_TRUE(onLaptop.holder.nameMatchesSavedPlan());
    EXPECT_FALSE(onLaptop.holder.isDirty());
    EXPECT_TRUE(onPhone.holder.gases().empty());
    EXPECT_FALSE(onPhone.plans.draftId());
    EXPECT_EQ(draftIdsOn(phone), std::set<std::string>{laptopDraft});
}

// A device that remembers no draft of its own for the account, in each way
// it can come to that, while the laptop's draft is on the server and in its
// replica: the device starts a draft of its own (the one it planned signed
// out, after a sign-in), edits and deletes only that, and the laptop's draft
// stays on the server and comes back on the laptop after a restart.
TEST(PlanDraftsBackend, ADeviceRememberingNoDraftStartsItsOwnAndLeavesTheOthers)
{
    test::TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    test::SyncDevice laptop(lane);
    QString email;
    laptop.signUp(&email);
    ASSERT_EQ(laptop.connect(), std::nullopt);
    std::string laptopDraft;
    {
        Planner onLaptop(laptop);
        planDive(onLaptop.holder, 30);
        ASSERT_TRUE(test::spinUntil([&] { return onLaptop.plans.draftId() && laptop.queued() == 0; }, 10000));
        laptopDraft = *onLaptop.plans.draftId();
    }
    ASSERT_TRUE(test::spinUntil([&] { return draftIdsOnServer(laptop).contains(laptopDraft); }, 10000));
    const std::string laptopSegments = laptop.row("dive_plans", laptopDraft)->text("segments_json");

    // Each case brings a device to where it remembers no draft for the
    // account, with the laptop's draft in its replica.
    struct Case {
        const char* name;
        std::function<void(test::SyncDevice&)> prepare;
        double restored; ///< the depth the device's planner starts with; 0: empty
    };
    const auto joinAccount = [&](test::SyncDevice& device) {
        device.signIn(email);
        ASSERT_EQ(device.connect(), std::nullopt);
        ASSERT_TRUE(test::spinUntil([&] { return device.row("dive_plans", laptopDraft).has_value(); }, 10000));
    };
    const Case cases[] = {
        {"reinstalled", joinAccount, 0},
        {"preferences damaged",
         [&](test::SyncDevice& device) {
             joinAccount(device);
             {
                 Planner before(device);
                 planDive(before.holder, 40);
                 ASSERT_TRUE(test::spinUntil([&] { return before.plans.draftId().has_value(); }, 5000));
             }
             QFile file(QString::fromStdString(device.dir.file("preferences.json").string()));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("{\"plan_draft_rows\": {\"");
         },
         0},
        {"planned signed out, then signed in",
         [&](test::SyncDevice& device) {
             {
                 Planner signedOut(device);
                 planDive(signedOut.holder, 45);
                 ASSERT_TRUE(test::spinUntil([&] { return signedOut.plans.draftId().has_value(); }, 5000));
             }
             const std::string user = device.signIn(email);
             (void)QCoro::waitFor(cloud::OwnerIdBackfiller(device.app, device.sync).backfillIfNeeded(user));
             ASSERT_EQ(device.connect(), std::nullopt);
             ASSERT_TRUE(test::spinUntil([&] { return device.row("dive_plans", laptopDraft).has_value(); }, 10000));
         },
         45},
        {"another account, its memory naming the laptop's draft",
         [&](test::SyncDevice& device) {
             joinAccount(device);
             device.sync.disconnect();
             const std::string other = device.signUp();
             PreferencesStore preferences(QString::fromStdString(device.dir.file("preferences.json").string()));
             db::PreferencesPlanDraftMemory(preferences)
                 .remember(other, db::RememberedDraft{laptopDraft, std::nullopt});
             ASSERT_EQ(device.connect(), std::nullopt);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SyncDevice phone(lane);
        c.prepare(phone);
        if (testing::Test::HasFatalFailure())
            return;
        std::string phoneDraft;
        {
            Planner onPhone(phone);
            if (c.restored == 0) {
                EXPECT_TRUE(onPhone.holder.segments().empty()) << "took another device's draft";
                // "New plan" first: there is no draft of this device to delete.
                onPhone.holder.newPlan();
            } else {
                ASSERT_EQ(onPhone.holder.segments().size(), 1u);
                EXPECT_EQ(onPhone.holder.segments().front().depthMeters, c.restored);
            }
            onPhone.holder.addGas({32, 0, false});
            onPhone.holder.addSegment({50, 10, 0, std::nullopt});
            ASSERT_TRUE(test::spinUntil([&] { return onPhone.plans.draftId() && phone.queued() == 0; }, 10000));
            phoneDraft = *onPhone.plans.draftId();
            EXPECT_NE(phoneDraft, laptopDraft);
            EXPECT_EQ(phone.row("dive_plans", phoneDraft)->optText("owner_id"), phone.user);
            ASSERT_TRUE(test::spinUntil([&] { return draftIdsOnServer(phone).contains(phoneDraft); }, 10000));
            onPhone.holder.newPlan();
            ASSERT_TRUE(test::spinUntil(
                [&] { return phone.queued() == 0 && !draftIdsOnServer(phone).contains(phoneDraft); }, 10000));
        }
        // The laptop's draft, untouched: on the server, in the phone's
        // replica, and restored by the laptop after a restart.
        const std::map<std::string, std::string> server = draftsOnServer(laptop);
        ASSERT_TRUE(server.contains(laptopDraft));
        EXPECT_EQ(server.at(laptopDraft), laptopSegments);
        if (const auto mirrored = phone.row("dive_plans", laptopDraft))
            EXPECT_EQ(mirrored->text("segments_json"), laptopSegments);
        else
            EXPECT_NE(phone.user, laptop.user) << "the laptop's draft left the phone's replica";
        Planner onLaptop(laptop);
        ASSERT_EQ(onLaptop.holder.segments().size(), 1u);
        EXPECT_EQ(onLaptop.holder.segments().front().depthMeters, 30);
        EXPECT_EQ(onLaptop.plans.draftId(), laptopDraft);
    }
}

} // namespace
} // namespace kb::ui
