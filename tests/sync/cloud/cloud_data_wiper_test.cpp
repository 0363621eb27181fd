// The wipe of the account's cloud rows against the test backend, whose
// tables keep their foreign keys and owner-only row security, and the usage
// events' one line when the backend cannot be reached.
#include "sync/cloud/sync_device.h"

#include "platform/usage/usage_tracker.h"
#include "sync/cloud/backend_usage_event_sink.h"
#include "sync/cloud/cloud_data_wiper.h"
#include "sync/cloud/cloud_owner_deleter.h"

#include <map>

namespace kb::test {
namespace {

using cloud::CloudDataWiper;

/// One row in every table the wipe empties, plus a plan and a merged dive
/// (its merge link points at the dive), all of the signed-in account.
void fillAccount(ClientRig& rig, const std::string& tag)
{
    const QString user = rig.client.currentSession()->user.id;
    const auto id = [&](const char* name) { return QString::fromStdString(runId(tag + "-" + name)); };
    const auto put = [&](const char* table, QJsonObject row) {
        row.insert("owner_id", user);
        const auto result = QCoro::waitFor(rig.client.upsert(QString::fromLatin1(table), row));
        ASSERT_TRUE(result) << table << ": " << result.error().text().toStdString();
    };
    put("dives", {{"id", id("dive")}, {"start_time", 1700000000}});
    put("dive_samples", {{"id", id("dive")}, {"sample_count", 3}});
    put("dive_merge_links", {{"id", id("dive")}, {"group_id", id("group")}});
    put("cylinders", {{"id", id("cyl")}, {"label", "S80"}});
    put("dive_bailout_carry", {{"id", id("carry")}, {"dive_id", id("dive")}, {"cylinder_id", id("cyl")}});
    put("dive_cylinders", {{"id", id("dive") + ":0"}, {"dive_id", id("dive")}});
    put("pressure_mappings", {{"id", id("pm")}, {"channel_index", 0}});
    put("dive_annotations", {{"id", id("dive")}, {"dive_id", id("dive")}});
    put("dive_attachments", {{"id", id("att")}, {"parent_id", id("dive")}});
    put("gas_analyses", {{"id", id("ga")}, {"o2_percent", 32.0}});
    put("oxygen_cells", {{"id", id("cell")}, {"slot", 1}});
    put("scrubber_sessions", {{"id", id("scrub")}, {"total_minutes", 90}});
    put("dive_computers", {{"id", id("dc")}, {"serial", 1234}});
    put("dive_plans", {{"id", id("plan")}, {"name", "Plan"}});
}

/// How many rows of each table the signed-in account still has.
std::map<std::string, int> remaining(ClientRig& rig)
{
    std::map<std::string, int> counts;
    const QString user = rig.client.currentSession()->user.id;
    for (std::string_view table : CloudDataWiper::kWipeOrder) {
        const auto rows = QCoro::waitFor(
            rig.client.select(QString::fromLatin1(table.data(), static_cast<qsizetype>(table.size())),
                              QStringLiteral("owner_id"), user));
        counts[std::string(table)] = rows ? static_cast<int>(rows.value().size()) : -1;
    }
    const auto plans = QCoro::waitFor(rig.client.select(QStringLiteral("dive_plans"), QStringLiteral("owner_id"), user));
    counts["dive_plans"] = plans ? static_cast<int>(plans.value().size()) : -1;
    return counts;
}

CloudDataWiper wiperOver(ClientRig& rig)
{
    return CloudDataWiper(std::make_shared<cloud::SupabaseCloudOwnerDeleter>(rig.client),
                          [&rig]() -> std::optional<QString> {
                              const auto session = rig.client.currentSession();
                              if (!session)
                                  return std::nullopt;
                              return session->user.id;
                          });
}

// Merged dives included: the merge links go right before the dives, so the
// dives delete is not refused by their foreign key. Plans and another
// account's rows stay.
TEST(CloudDataWiper, WipesEveryTableOfTheAccountChildrenFirstAndNothingElse)
{
    TestBackendLane lane;
    TestBackendLane otherLane;
    KB_REQUIRE_LANE(lane);
    KB_REQUIRE_LANE(otherLane);
    ClientRig rig(lane.config());
    ClientRig other(otherLane.config());
    rig.signUpFresh();
    other.signUpFresh();
    fillAccount(rig, "mine");
    fillAccount(other, "theirs");
    const int before = static_cast<int>(lane.requests().size());

    CloudDataWiper wiper = wiperOver(rig);
    ASSERT_EQ(runTask(wiper.wipeAllForCurrentUser()), std::nullopt);

    std::vector<std::string> deletes;
    const QJsonArray requests = lane.requests();
    for (qsizetype i = before; i < requests.size(); ++i)
        deletes.push_back(requests.at(i)["method"].toString().toStdString() + " " +
                          requests.at(i)["path"].toString().section(QStringLiteral("/rest/v1/"), 1).section('?', 0, 0).toStdString());
    std::vector<std::string> expected;
    for (std::string_view table : CloudDataWiper::kWipeOrder)
        expected.push_back("DELETE " + std::string(table));
    EXPECT_EQ(deletes, expected);

    for (const auto& [table, count] : remaining(rig))
        EXPECT_EQ(count, table == "dive_plans" ? 1 : 0) << table;
    for (const auto& [table, count] : remaining(other))
        EXPECT_EQ(count, 1) << "another account's " << table;
}

TEST(CloudDataWiper, SignedOutSendsNothing)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    CloudDataWiper wiper = wiperOver(rig);
    EXPECT_EQ(runTask(wiper.wipeAllForCurrentUser()), std::nullopt);
    EXPECT_EQ(lane.requests().size(), 0);
}

// The dives delete (the eighth) is refused: the children before it are
// gone, the analyses and equipment after it untouched.
TEST(CloudDataWiper, AFailureStopsTheWipeAtThatTable)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    rig.signUpFresh();
    fillAccount(rig, "stop");
    lane.configure({{"fail_status", 503}, {"fail_count", 1}, {"fail_after", 7}});
    CloudDataWiper wiper = wiperOver(rig);
    const std::optional<std::string> error = runTask(wiper.wipeAllForCurrentUser());
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(*error, testing::HasSubstr("503"));
    const std::map<std::string, int> left = remaining(rig);
    for (const char* gone : {"dive_attachments", "dive_annotations", "pressure_mappings", "dive_cylinders",
                             "dive_bailout_carry", "dive_samples", "dive_merge_links"})
        EXPECT_EQ(left.at(gone), 0) << gone;
    for (const char* kept : {"dives", "gas_analyses", "cylinders", "oxygen_cells", "scrubber_sessions", "dive_computers"})
        EXPECT_EQ(left.at(kept), 1) << kept;
}

// The real sink to a backend that drops the connection: the caller goes on,
// and exactly one line names the dropped event.
TEST(UsageEvents, AnUnreachableBackendCostsOneLine)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    rig.signUpFresh();
    auto sessions = std::make_shared<cloud::SupabaseAuthSessionSource>(rig.client);
    platform::UsageTracker tracker(sessions, std::make_shared<cloud::BackendUsageEventSink>(rig.client));
    lane.configure({{"drop_at_request", static_cast<int>(lane.requests().size()) + 1}, {"drop_count", 100}});
    CapturedLines lines;
    tracker.track(QStringLiteral("session_started"), QJsonObject{{"platform", "windows"}});
    ASSERT_TRUE(spinUntil([&] { return lines.count("UsageTracker drop session_started: ") == 1; }));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(lines.lines.size(), 1u);
}

} // namespace
} // namespace kb::test
