#include "data/db/dao/dive_plans_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "dao_test_support.h"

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
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
}

model::EpochMillis at(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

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
    void insertRow(const std::string& id, SqlValue owner, SqlValue name, const std::string& mode = "cc",
                   std::int64_t updatedAt = 1)
    {
        sync->execute("INSERT INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, bailout_json, "
                      "created_at, updated_at, version, sync_status) VALUES (?, ?, ?, ?, '[]', '[]', '[]', 1, ?, 1, 0)",
                      {id, owner, name, mode, updatedAt});
    }

    std::int64_t drafts() { return count("SELECT COUNT(*) AS n FROM dive_plans WHERE name IS NULL"); }

    DivePlansDao dao{*sync, session, clock};
};

TEST_F(DivePlansDaoTest, DraftIsOneRowRewrittenInPlace)
{
    EXPECT_FALSE(dao.loadDraft());
    dao.upsertDraft(plan(40));
    nowMs += 2000;
    session.signOut();
    DivePlanDraft second = plan(60);
    second.name = "ignored";
    second.settings.reset();
    session.signIn("user-1");
    dao.upsertDraft(second);

    const SqlRows rows = sync->getAll("SELECT * FROM dive_plans");
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows.front();
    EXPECT_EQ(row.integer("created_at"), kStartMs);
    EXPECT_EQ(row.integer("updated_at"), kStartMs + 2000);
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 0);
    EXPECT_EQ(row.optText("owner_id"), "user-1");
    EXPECT_TRUE(row.isNull("name"));
    EXPECT_TRUE(row.isNull("settings_json"));
    EXPECT_EQ(row.text("mode"), "cc");
    EXPECT_EQ(row.text("gases_json"), R"([{"o2":10,"he":50,"dil":true},{"o2":50,"he":0,"dil":false}])");
    expectUuidV4(row.text("id"));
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
    const SqlRow draft = sync->get("SELECT * FROM dive_plans");
    nowMs += 5000;

    const SavedDivePlan saved = dao.saveAs("  Deep wreck ");
    EXPECT_EQ(saved.name, "  Deep wreck ");
    EXPECT_EQ(saved.updatedAt, at(kStartMs + 5000));
    expectUuidV4(saved.id);
    EXPECT_NE(saved.id, draft.text("id"));
    EXPECT_FALSE(dao.loadDraft());
    EXPECT_EQ(drafts(), 0);

    const SqlRow row = sync->get("SELECT * FROM dive_plans WHERE id = ?", {saved.id});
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
    EXPECT_EQ(loaded->settings->gfLow, 30);

    const std::string draftId = draft.text("id");
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "dive_plans", draftId}, QueuedChange{"PATCH", "dive_plans", draftId},
                            QueuedChange{"PUT", "dive_plans", saved.id},
                            QueuedChange{"DELETE", "dive_plans", draftId}));
}

TEST_F(DivePlansDaoTest, SaveAsWithoutADraftOrWithAnUnknownModeWritesNothing)
{
    EXPECT_THAT([&] { (void)dao.saveAs("x"); }, ThrowsMessage<NoDraftError>(StrEq("No draft to save.")));
    insertRow("odd", std::string("user-1"), SqlValue(), "rebreather");
    clearQueue();
    EXPECT_THROW((void)dao.saveAs("x"), UnknownPlanModeError);
    EXPECT_THROW((void)dao.loadDraft(), UnknownPlanModeError);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans"), 1);
    EXPECT_TRUE(queue().empty());

    insertRow("odd-saved", std::string("user-1"), std::string("Named"), "ccr");
    EXPECT_THROW((void)dao.listSaved(), UnknownPlanModeError);
    EXPECT_THROW((void)dao.loadSaved("odd-saved"), UnknownPlanModeError);
}

TEST_F(DivePlansDaoTest, OwnerConditionsAppliesOnlyWhenSignedIn)
{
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
    EXPECT_THAT(ids(dao.listSaved()), ElementsAre("mine"));
    EXPECT_FALSE(dao.loadDraft());
    ASSERT_TRUE(dao.loadSaved("theirs")); // by id, whoever owns it
    EXPECT_EQ(dao.loadSaved("theirs")->mode, model::DivePlanMode::oc);
    dao.clearDraft();
    EXPECT_EQ(drafts(), 1);

    session.signOut();
    EXPECT_THAT(ids(dao.listSaved()), ElementsAre("mine", "theirs", "nobody"));
    EXPECT_TRUE(dao.loadDraft());
    dao.clearDraft();
    EXPECT_EQ(drafts(), 0);
}

TEST_F(DivePlansDaoTest, SoftDeleteAndUpdateSavedLeaveVersionAndOwner)
{
    insertRow("p1", std::string("user-2"), std::string("Old"), "oc");
    insertRow("p2", std::string("user-1"), std::string("Old"), "oc"); // names need not be unique
    nowMs += 10;
    dao.updateSaved(plan(33), "p1", "New");
    SqlRow row = sync->get("SELECT * FROM dive_plans WHERE id = 'p1'");
    EXPECT_EQ(row.text("name"), "New");
    EXPECT_EQ(row.text("mode"), "cc");
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.optText("owner_id"), "user-2");
    EXPECT_EQ(row.integer("updated_at"), kStartMs + 10);
    EXPECT_EQ(dao.loadSaved("p1")->segments.at(0).depthMeters, 33.0);

    dao.softDelete("p1");
    EXPECT_FALSE(dao.loadSaved("p1"));
    dao.updateSaved(plan(50), "p1", "Rewritten");
    row = sync->get("SELECT * FROM dive_plans WHERE id = 'p1'");
    EXPECT_EQ(row.text("name"), "Rewritten");
    EXPECT_FALSE(row.isNull("deleted_at"));
    EXPECT_EQ(row.integer("version"), 1);
    session.signOut();
    EXPECT_EQ(dao.listSaved().size(), 1u);

    dao.softDelete("missing");
    dao.updateSaved(plan(), "missing", "x");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_plans"), 2);
}

struct NonFinitePlanCase {
    const char* name;
    void (*spoil)(DivePlanDraft&);
    const char* message;
};

constexpr double kPlanNaN = std::numeric_limits<double>::quiet_NaN();

const NonFinitePlanCase kNonFinitePlans[] = {
    {"depth", [](DivePlanDraft& p) { p.segments[0].depthMeters = kPlanNaN; },
     "segments.depthMeters is not a finite number"},
    {"setpoint", [](DivePlanDraft& p) { p.segments[0].setpoint = -std::numeric_limits<double>::infinity(); },
     "segments.setpoint is not a finite number"},
    {"capacity", [](DivePlanDraft& p) { p.bailout[0].capacityL = kPlanNaN; }, "bailout.capacityL is not a finite number"},
    {"settings", [](DivePlanDraft& p) { p.settings = p.settings->copyWith({.decoSetpoint = kPlanNaN}); },
     "settings.decoSetpoint is not a finite number"},
};

TEST_F(DivePlansDaoTest, APlanWithNonFiniteNumbersIsRefusedNamingTheFieldBeforeAnyWrite)
{
    insertRow("p", std::string("user-1"), std::string("Saved"));
    clearQueue();
    for (const NonFinitePlanCase& c : kNonFinitePlans) {
        SCOPED_TRACE(c.name);
        DivePlanDraft bad = plan();
        c.spoil(bad);
        EXPECT_THAT([&] { dao.upsertDraft(bad); }, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
        EXPECT_THAT([&] { dao.updateSaved(bad, "p", "n"); }, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
    }
    EXPECT_EQ(drafts(), 0);
    EXPECT_EQ(sync->get("SELECT name FROM dive_plans WHERE id = 'p'").text("name"), "Saved");
    EXPECT_TRUE(queue().empty());
}

} // namespace
} // namespace kb::db
