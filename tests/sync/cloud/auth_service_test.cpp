// The auth service and the cloud sync coordinator against the test backend,
// with real databases for the owner-id backfill. The coordinator's target is
// a recorder: what it connects is the replication client, tested with the
// two-device tests.
#include "sync/cloud/sync_device.h"

#include "sync/cloud/auth_service.h"
#include "sync/cloud/cloud_sync_coordinator.h"
#include "sync/cloud/cloud_sync_target.h"
#include "sync/cloud/owner_id_backfiller.h"
#include "sync/cloud/supabase_auth_client.h"

namespace kb::test {
namespace {

using cloud::AuthEmailConfirmationRequired;
using cloud::AuthFailure;
using cloud::AuthResult;
using cloud::AuthSuccess;

/// Records the calls in order; a connect fails while `failConnects` > 0.
class RecordingTarget : public cloud::CloudSyncTarget {
public:
    // A returned text is a failure and nullopt a success. The connector is ignored, since only the
    // order and number of calls matter here.
    QCoro::Task<std::optional<std::string>> connect(std::shared_ptr<db::PowerSyncBackendConnector>) override
    {
        calls.push_back("connect");
        if (failConnects > 0) {
            // Each failure uses up one count, so failConnects = 1 gives one failed connect and
            // then successes.
            --failConnects;
            co_return std::string("no credentials");
        }
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<std::string>> disconnect() override
    {
        calls.push_back("disconnect");
        co_return std::nullopt;
    }
    std::vector<std::string> calls;
    int failConnects = 0;
};

// Members are built in the order they are declared, and the order matters: dir comes first because
// both databases keep their files in it, auth needs the client and the backfiller, and the
// coordinator needs target and auth. Destruction runs the other way, so the directory goes last.
struct AuthRig {
    explicit AuthRig(const TestBackendLane& lane, MemoryKeyStore* store = nullptr)
        : sync(dir.file("powersync.db"))
        , app(dir.file("brinemoor.sqlite"))
        , rig(lane.config(), {}, {}, store)
        , authClient(rig.client)
        , backfiller(app, sync)
        , auth(&authClient, &backfiller)
        , target(std::make_shared<RecordingTarget>())
        , coordinator(target, nullptr, auth)
    {
        QObject::connect(&auth, &cloud::AuthService::changed, [this] { ++notifications; });
    }

    AuthResult signIn(const QString& email, const QString& password)
    {
        return runTask(auth.signIn(email, password));
    }

    TempDir dir;
    db::PowerSyncDatabase sync;
    db::AppDatabase app;
    ClientRig rig;
    cloud::SupabaseAuthClient authClient;
    cloud::OwnerIdBackfiller backfiller;
    cloud::AuthService auth;
    std::shared_ptr<RecordingTarget> target;
    cloud::CloudSyncCoordinator coordinator;
    int notifications = 0;
};

TEST(AuthService, WithoutABackendEveryAttemptSaysSo)
{
    // Null for both the client and the backfiller stands for an app without a backend. Each call
    // must answer with a failure instead of reaching through the null pointer.
    cloud::AuthService auth(nullptr, nullptr);
    EXPECT_FALSE(auth.isSignedIn());
    for (AuthResult result : {runTask(auth.signIn(QStringLiteral("a@b.c"), QStringLiteral("secret1"))),
                              runTask(auth.signUp(QStringLiteral("a@b.c"), QStringLiteral("secret1")))}) {
        ASSERT_TRUE(std::holds_alternative<AuthFailure>(result));
        EXPECT_EQ(std::get<AuthFailure>(result).message, cloud::AuthService::kNotConfigured);
    }
}

// Sign-in gives the ownerless rows to the user and connects; a wrong
// password answers the backend's message; token refreshes connect nothing
// twice; signing out disconnects.
TEST(AuthService, SignInBackfillsNotifiesAndTheCoordinatorFollows)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    AuthRig rig(lane);
    QString email;
    rig.rig.signUpFresh(&email);
    // signUpFresh leaves the client signed in. Signing out again gives an account that exists and
    // a coordinator that starts without a session.
    ASSERT_EQ(runTask(rig.auth.signOut()), std::nullopt);
    rig.coordinator.start();
    EXPECT_TRUE(rig.target->calls.empty()) << "signed out: nothing to disconnect";

    const AuthResult wrong = rig.signIn(email, QStringLiteral("not-the-password"));
    ASSERT_TRUE(std::holds_alternative<AuthFailure>(wrong));
    EXPECT_EQ(std::get<AuthFailure>(wrong).message, QStringLiteral("Invalid login credentials"));
    EXPECT_TRUE(rig.target->calls.empty());

    for (const char* id : {"bf-1", "bf-2", "bf-3"}) {
        // owner_id is left out, so these three rows have no owner and are the ones the backfill
        // has to count.
        rig.sync.applyDownloaded([&](db::SyncWriteContext& tx) {
            tx.execute("INSERT INTO dives (id, start_time) VALUES (?, 1)", {runId(id)});
        });
    }
    CapturedLines lines;
    // The rig has counted notifications since it was built, the sign-up and sign-out included, so
    // only the difference tells about this sign-in.
    const int before = rig.notifications;
    const AuthResult result = rig.signIn(email, kPassword);
    ASSERT_TRUE(std::holds_alternative<AuthSuccess>(result));
    const QString user = std::get<AuthSuccess>(result).user.id;
    // Logged once although the sign-in notifies twice: the backfill belongs to the sign-in and not
    // to the notification.
    EXPECT_EQ(lines.count("OwnerIdBackfiller: 3 rows would be stamped for " + user.toStdString()), 1);
    EXPECT_EQ(rig.notifications - before, 2) << "the backend's sign-in event and the service's own";
    EXPECT_TRUE(rig.auth.isSignedIn());
    EXPECT_EQ(rig.auth.currentUser()->id, user);
    EXPECT_EQ(rig.target->calls, std::vector<std::string>{"connect"});

    // Each refresh is an authentication event too, but the coordinator is connected already and
    // leaves the target alone.
    ASSERT_TRUE(QCoro::waitFor(rig.rig.client.refreshSession()));
    ASSERT_TRUE(QCoro::waitFor(rig.rig.client.refreshSession()));
    EXPECT_EQ(rig.target->calls, std::vector<std::string>{"connect"});

    // The old connection is closed before the new one opens, even though nothing about the session
    // has changed.
    runTask(rig.coordinator.forceReconnect());
    EXPECT_EQ(rig.target->calls, (std::vector<std::string>{"connect", "disconnect", "connect"}));

    ASSERT_EQ(runTask(rig.auth.signOut()), std::nullopt);
    EXPECT_EQ(rig.target->calls.back(), "disconnect");
    EXPECT_FALSE(rig.coordinator.connected());
    const std::size_t calls = rig.target->calls.size();
    runTask(rig.coordinator.forceReconnect());
    EXPECT_EQ(rig.target->calls.size(), calls) << "signed out: forceReconnect does nothing";
}

TEST(AuthService, AFailingBackfillIsLoggedAndTheSignInStands)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    AuthRig rig(lane);
    QString email;
    rig.rig.signUpFresh(&email);
    ASSERT_EQ(runTask(rig.auth.signOut()), std::nullopt);
    // Without this table the backfill's work on the app database fails, while the account at the
    // backend is untouched.
    rig.app.connection().execute("DROP TABLE dive_computers");
    CapturedLines lines;
    const AuthResult result = rig.signIn(email, kPassword);
    EXPECT_TRUE(std::holds_alternative<AuthSuccess>(result));
    EXPECT_EQ(lines.count("OwnerIdBackfiller failed: "), 1);
    // The failure comes before the summary line, so a count is never logged for a backfill that
    // did not get through.
    EXPECT_EQ(lines.count("rows would be stamped"), 0);
}

// A lane that wants the e-mail confirmed: no session, so no backfill and no
// connection.
TEST(AuthService, SignUpAwaitingConfirmationStaysDisconnected)
{
    TestBackendLane lane({{"confirm_email", true}});
    KB_REQUIRE_LANE(lane);
    AuthRig rig(lane);
    // Started before the sign-up, so a connection made by mistake would show up in the recorded
    // calls.
    rig.coordinator.start();
    CapturedLines lines;
    const AuthResult result = runTask(rig.auth.signUp(TestBackendLane::freshEmail(), kPassword));
    EXPECT_TRUE(std::holds_alternative<AuthEmailConfirmationRequired>(result));
    // Both the summary and the failure line begin with this name, so zero means that no backfill
    // was even tried.
    EXPECT_EQ(lines.count("OwnerIdBackfiller"), 0);
    EXPECT_TRUE(rig.target->calls.empty());
    EXPECT_FALSE(rig.auth.isSignedIn());
}

// A session restored at start-up connects at once, without a backfill; a
// connect that fails is tried again at the next authentication event.
TEST(CloudSyncCoordinator, ARestoredSessionConnectsAndAFailedConnectIsRetried)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    MemoryKeyStore store;
    {
        // This client only leaves a session behind in the store, which is declared outside the
        // block so that it outlives both rigs.
        ClientRig first(lane.config(), {}, {}, &store);
        first.signUpFresh();
    }
    AuthRig rig(lane, &store);
    CapturedLines lines;
    // Restored before the coordinator starts, so start() has to look at the current session
    // itself; the event announcing it has already passed.
    runTask(rig.rig.client.restoreSession());
    rig.target->failConnects = 1;
    rig.coordinator.start();
    EXPECT_EQ(rig.target->calls, std::vector<std::string>{"connect"});
    // Staying unconnected is what makes the retry possible: a coordinator that took itself for
    // connected would ignore the refresh below.
    EXPECT_FALSE(rig.coordinator.connected());
    EXPECT_EQ(lines.count("CloudSyncCoordinator.connect failed: no credentials"), 1);
    EXPECT_EQ(lines.count("OwnerIdBackfiller"), 0);

    ASSERT_TRUE(QCoro::waitFor(rig.rig.client.refreshSession()));
    EXPECT_EQ(rig.target->calls, (std::vector<std::string>{"connect", "connect"}));
    EXPECT_TRUE(rig.coordinator.connected());
}

} // namespace
} // namespace kb::test
