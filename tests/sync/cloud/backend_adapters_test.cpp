// The adapters the cloud services are built on, over one backend client.
#include "sync/cloud/cloud_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/usage/usage_tracker.h"
#include "sync/cloud/backend_usage_event_sink.h"
#include "sync/cloud/repair_rest_tables.h"
#include "sync/cloud/supabase_auth_client.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"

namespace kb::test {
namespace {

// Runs the event loop until the condition holds, for at most five seconds.
#define QTRY_VERIFY_WITH_TIMEOUT_GTEST(condition)                                                                      \
    do {                                                                                                               \
        QElapsedTimer waited;                                                                                          \
        waited.start();                                                                                                \
        while (!(condition) && waited.elapsed() < 5000)                                                                \
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);                                                \
        ASSERT_TRUE(condition);                                                                                        \
    } while (false)

TEST(BackendAdapters, SessionSourceAuthClientAndUploaderFollowTheClient)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    // Both adapters sit on the same client and are given no session of their own, so what one of
    // them does has to be visible through the other.
    cloud::SupabaseAuthSessionSource sessions(rig.client);
    cloud::SupabaseAuthClient auth(rig.client);
    QList<cloud::AuthEvent> forwarded;
    QObject::connect(&auth, &cloud::AuthClient::authStateChanged,
                     [&](cloud::AuthEvent event) { forwarded.append(event); });

    EXPECT_FALSE(sessions.currentSession());
    EXPECT_FALSE(sessions.currentUserId());
    EXPECT_FALSE(auth.currentUser());
    // With no session to refresh the answer is simply empty.
    EXPECT_FALSE(QCoro::waitFor(sessions.refreshSession()));

    const QString email = TestBackendLane::freshEmail();
    const auto signUp = QCoro::waitFor(auth.signUp(email, kPassword));
    ASSERT_TRUE(signUp && signUp.value().session);
    // A copy, because the refresh below replaces the client's session and the old token is needed
    // for comparison.
    const cloud::BackendSession session = *signUp.value().session;
    ASSERT_TRUE(sessions.currentSession());
    EXPECT_EQ(sessions.currentUserId(), session.user.id.toStdString());
    EXPECT_EQ(sessions.currentSession()->accessToken, session.accessToken.toStdString());
    EXPECT_EQ(sessions.currentSession()->expiresAtSeconds, session.expiresAt);
    // Compared in lower case because the backend returns the address that way.
    EXPECT_EQ(auth.currentUser()->email, email.toLower());

    ASSERT_TRUE(QCoro::waitFor(sessions.refreshSession()));
    EXPECT_NE(sessions.currentSession()->accessToken, session.accessToken.toStdString());

    cloud::SupabaseClientRestUploader uploader(rig.client);
    // Two interfaces over one uploader, with opposite results. The connector's side takes Qt types
    // and its result is true on success; the repair side takes standard strings and util::Json and
    // returns an error text, so nullopt is the success and a true result is a failure.
    cloud::SupabaseRestUploader& connectorSide = uploader;
    cloud::RepairRestTables repairSide(uploader);
    // The id holds characters that mean something in a URL. A plus sign sent unescaped can be read
    // as a space, and the filter would then match no row.
    const QString id = QStringLiteral("a+b:0");
    ASSERT_TRUE(QCoro::waitFor(
        connectorSide.upsert(QStringLiteral("scrubber_sessions"),
                             QJsonObject{{"id", id}, {"owner_id", session.user.id}, {"total_minutes", 10}})));
    EXPECT_EQ(
        QCoro::waitFor(repairSide.update("scrubber_sessions", id.toStdString(), util::Json{{"total_minutes", 25}})),
        std::nullopt);
    auto rows = QCoro::waitFor(rig.client.select(QStringLiteral("scrubber_sessions"), QStringLiteral("id"), id));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 1);
    // An update whose filter matched nothing would have left the 10 from the upsert.
    EXPECT_EQ(rows.value().at(0)["total_minutes"].toInt(), 25);
    const auto rejected = QCoro::waitFor(
        connectorSide.update(QStringLiteral("scrubber_sessions"), id, QJsonObject{{"total_minutes", -1}}));
    ASSERT_FALSE(rejected);
    // The table refuses negative minutes. The code has to arrive unchanged so that callers can
    // tell this refusal from other errors.
    EXPECT_EQ(rejected.error().code(), QStringLiteral("23514"));
    const auto repairRejected =
        QCoro::waitFor(repairSide.update("scrubber_sessions", id.toStdString(), util::Json{{"total_minutes", -1}}));
    ASSERT_TRUE(repairRejected);
    // The repair side has no separate field for a code, so the code has to be part of the text.
    EXPECT_NE(repairRejected->find("23514"), std::string::npos);
    ASSERT_TRUE(QCoro::waitFor(connectorSide.remove(QStringLiteral("scrubber_sessions"), id)));
    rows = QCoro::waitFor(rig.client.select(QStringLiteral("scrubber_sessions"), QStringLiteral("id"), id));
    ASSERT_TRUE(rows);
    // An empty answer instead of an error: the row is gone and the select still works.
    EXPECT_TRUE(rows.value().isEmpty());

    ASSERT_TRUE(QCoro::waitFor(auth.signOut()));
    EXPECT_FALSE(sessions.currentSession());
    // The whole list is compared, so the rejected writes must not have raised events. No initial
    // session appears because restoreSession was never called.
    EXPECT_EQ(forwarded,
              (QList<cloud::AuthEvent>{cloud::AuthEvent::SignedIn, cloud::AuthEvent::TokenRefreshed,
                                       cloud::AuthEvent::SignedOut}));
}

TEST(BackendAdapters, UsageEventsReachTheBackendWhileSignedIn)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    auto sessions = std::make_shared<cloud::SupabaseAuthSessionSource>(rig.client);
    // The tracker asks the session source whether a user is signed in and hands the events to the
    // sink; both work on the rig's client.
    platform::UsageTracker tracker(sessions, std::make_shared<cloud::BackendUsageEventSink>(rig.client));

    tracker.track(QStringLiteral("session_started"), QJsonObject{{"platform", "linux"}}); // signed out: dropped
    const QString owner = rig.signUpFresh().user.id;
    // The only event sent while signed in. Had the one above been queued instead of dropped, it
    // would show up in the counts below.
    tracker.track(QStringLiteral("import_completed"), QJsonObject{{"dives", 3}, {"total", 4}, {"mock", true}});
    // track gives nothing to wait for, so the arrival is watched at the backend while the event
    // loop runs.
    const auto arrived = [&] { return lane.countRequests(QStringLiteral("/rest/v1/usage_events")) == 1; };
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(arrived());

    // The account is new, so every row under its id comes from this test.
    const auto rows =
        QCoro::waitFor(rig.client.select(QStringLiteral("usage_events"), QStringLiteral("owner_id"), owner));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 1);
    EXPECT_EQ(rows.value().at(0)["event_name"].toString(), QStringLiteral("import_completed"));
    EXPECT_EQ(rows.value().at(0)["properties"].toObject()["total"].toInt(), 4);
}

} // namespace
} // namespace kb::test
