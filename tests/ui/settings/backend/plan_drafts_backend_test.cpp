// Two devices of one account on the test backend, each with its planner
// (plan store, draft memory in its own preferences, state holder) over its
// own sync database: every device keeps its own draft through restarts, and
// "Save as" and "New plan" on one leave the other's draft alone, on the
// server and on both devices.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "data/db/dao/dive_plans_dao.h"
#include "data/db/dao/plan_draft_memory.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/run_task.h"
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

std::set<std::string> draftIdsOnServer(test::SyncDevice& device)
{
    std::set<std::string> ids;
    const auto rows = QCoro::waitFor(device.rig.client.select(QStringLiteral("dive_plans"), QStringLiteral("owner_id"),
                                                              QString::fromStdString(device.user)));
    if (!rows) {
        ADD_FAILURE() << "select failed: " << rows.error().text().toStdString();
        return ids;
    }
    for (const QJsonValue& row : rows.value()) {
        const QJsonObject plan = row.toObject();
        if (plan.value(QStringLiteral("name")).isNull() && plan.value(QStringLiteral("deleted_at")).isNull())
            ids.insert(plan.value(QStringLiteral("id")).toString().toStdString());
    }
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

} // namespace
} // namespace kb::ui
