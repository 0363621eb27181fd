// Accounts and sessions against the test backend: sign-up (with and without
// e-mail confirmation), sign-in, the server's own failure message, sign-out
// that revokes, the session kept across an offline restart, the refresh a
// minute before expiry, and one shared refresh for concurrent callers.
#include "sync/cloud/cloud_test_support.h"

#include "support/qt/loopback_http_server.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace kb::test {
namespace {

using cloud::AuthEvent;
using cloud::BackendClientOptions;
using cloud::BackendSession;

TEST(BackendAuth, SignUpWithConfirmationGivesAUserButNoSession)
{
    TestBackendLane lane(QJsonObject{{"confirm_email", true}});
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const QString email = TestBackendLane::freshEmail();

    const auto signUp = QCoro::waitFor(rig.client.signUp(email, kPassword));
    // The streamed text is evaluated only when the assertion fails, so error() is never called on
    // a success.
    ASSERT_TRUE(signUp) << signUp.error().text().toStdString();
    // The sign-up counts as a success even though it brings no session; callers have to check for
    // the session separately.
    EXPECT_FALSE(signUp.value().session);
    ASSERT_TRUE(signUp.value().user);
    EXPECT_FALSE(signUp.value().user->id.isEmpty());
    EXPECT_EQ(signUp.value().user->email, email.toLower());
    EXPECT_FALSE(rig.client.currentSession());
    // A user without a session is not a sign-in: no event is raised and nothing is kept for the
    // next start.
    EXPECT_TRUE(rig.events.isEmpty());
    EXPECT_TRUE(rig.store.values.isEmpty());

    // Until the address is confirmed the server refuses the sign-in, and
    // says why.
    const auto signIn = QCoro::waitFor(rig.client.signInWithPassword(email, kPassword));
    ASSERT_FALSE(signIn);
    EXPECT_EQ(signIn.error().message(), QStringLiteral("Email not confirmed"));
    EXPECT_EQ(signIn.error().code(), QStringLiteral("email_not_confirmed"));
}

TEST(BackendAuth, SignUpAndSignInKeepTheSessionInTheKeyStore)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig first(lane.config());
    QString email;
    const BackendSession created = first.signUpFresh(&email);
    EXPECT_EQ(first.events, QList<AuthEvent>{AuthEvent::SignedIn});
    ASSERT_TRUE(created.expiresAt);
    EXPECT_EQ(created.user.email, email.toLower());

    // A second client with its own store, like another device on the same account.
    ClientRig second(lane.config());
    const auto signIn = QCoro::waitFor(second.client.signInWithPassword(email, kPassword));
    ASSERT_TRUE(signIn) << signIn.error().text().toStdString();
    ASSERT_TRUE(signIn.value().session);
    EXPECT_EQ(signIn.value().session->user.id, created.user.id);
    // Signing in opens a session of its own and does not hand out the first device's token.
    EXPECT_NE(signIn.value().session->accessToken, created.accessToken);
    EXPECT_EQ(second.events, QList<AuthEvent>{AuthEvent::SignedIn});
    const QJsonObject kept =
        QJsonDocument::fromJson(second.store.values.value(QStringLiteral("backend_session"))).object();
    // The kept copy has to hold the refresh token just issued, since a later start has nothing
    // else to renew the session with.
    EXPECT_EQ(kept.value("refresh_token").toString(), signIn.value().session->refreshToken);

    // The session's token opens the user's tables.
    EXPECT_TRUE(
        QCoro::waitFor(second.client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x"))));
}

TEST(BackendAuth, WrongPasswordFailsWithTheServersMessage)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    QString email;
    rig.signUpFresh(&email);
    // A separate client, because the first one is signed in from the sign-up and would hide
    // whether the failed attempt left a session behind.
    ClientRig other(lane.config());

    const auto signIn = QCoro::waitFor(other.client.signInWithPassword(email, QStringLiteral("not-the-password")));
    ASSERT_FALSE(signIn);
    EXPECT_TRUE(signIn.error().isAuth());
    EXPECT_EQ(signIn.error().message(), QStringLiteral("Invalid login credentials"));
    EXPECT_EQ(signIn.error().httpStatus(), 400);
    EXPECT_FALSE(other.client.currentSession());
    EXPECT_TRUE(other.events.isEmpty());
}

TEST(BackendAuth, SignOutRevokesTheSessionAtTheBackend)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    rig.signUpFresh();
    // Taken before the sign-out, which empties the store.
    const QByteArray kept = rig.store.values.value(QStringLiteral("backend_session"));

    const auto signOut = QCoro::waitFor(rig.client.signOut());
    ASSERT_TRUE(signOut) << signOut.error().text().toStdString();
    EXPECT_FALSE(rig.client.currentSession());
    EXPECT_TRUE(rig.store.values.isEmpty());
    EXPECT_EQ(rig.events.last(), AuthEvent::SignedOut);

    // Whoever still holds the old token is refused.
    MemoryKeyStore stolen;
    stolen.values.insert(QStringLiteral("backend_session"), kept);
    ClientRig thief(lane.config(), {}, {}, &stolen);
    QCoro::waitFor(thief.client.restoreSession());
    // Restoring asks the backend nothing, so the revoked session looks alive here. Only the first
    // request shows that it is not.
    ASSERT_TRUE(thief.client.currentSession());
    const auto read =
        QCoro::waitFor(thief.client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x")));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), QStringLiteral("401"));
    // Tells a refused user token apart from a request that went out without one.
    EXPECT_TRUE(read.error().sentWithUserToken());
}

TEST(BackendAuth, AnOfflineRestartRestoresTheSessionWithoutARequest)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    MemoryKeyStore store;
    BackendSession session;
    {
        ClientRig before(lane.config(), {}, {}, &store);
        // The client goes at the end of the block and only the store's content remains, as after
        // closing the app.
        session = before.signUpFresh();
    }
    // Counted after the sign-up, so any request made by a restore would show as a difference.
    const int requestsBefore = lane.requests().size();

    // The backend cannot be reached at all: nothing listens on port 1.
    cloud::CloudConfig offline = lane.config();
    offline.backendUrl = QStringLiteral("http://127.0.0.1:1");
    ClientRig after(offline, {}, {}, &store);
    QCoro::waitFor(after.client.restoreSession());
    // The kept session is taken as it is; a client that checked it with the backend first would
    // come up signed out when offline.
    ASSERT_TRUE(after.client.currentSession());
    EXPECT_EQ(after.client.currentSession()->user.id, session.user.id);
    EXPECT_EQ(after.client.currentSession()->accessToken, session.accessToken);
    EXPECT_EQ(after.events, QList<AuthEvent>{AuthEvent::InitialSession});

    // Over the reachable backend, restoring sends nothing either.
    ClientRig online(lane.config(), {}, {}, &store);
    // The same store serves a second start, so restoring does not use up the kept session.
    QCoro::waitFor(online.client.restoreSession());
    EXPECT_EQ(online.client.currentSession()->user.id, session.user.id);
    EXPECT_EQ(lane.requests().size(), requestsBefore);

    // A signed-out start announces its initial state too.
    ClientRig fresh(lane.config());
    QCoro::waitFor(fresh.client.restoreSession());
    EXPECT_FALSE(fresh.client.currentSession());
    EXPECT_EQ(fresh.events, QList<AuthEvent>{AuthEvent::InitialSession});
}

TEST(BackendAuth, UnreadableKeptSessionIsDroppedAndStaysSignedOut)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    MemoryKeyStore store;
    // It parses as JSON but has neither a refresh token nor a user, so no session can be built
    // from it. The entry is removed, and the next start does not meet it again.
    store.values.insert(QStringLiteral("backend_session"), "{\"access_token\":\"x\"}");
    ClientRig rig(lane.config(), {}, {}, &store);
    QCoro::waitFor(rig.client.restoreSession());
    EXPECT_FALSE(rig.client.currentSession());
    EXPECT_TRUE(store.values.isEmpty());

    // A key store that cannot be read leaves the client signed out.
    MemoryKeyStore broken;
    broken.failure = QStringLiteral("no secret service");
    ClientRig locked(lane.config(), {}, {}, &broken);
    QCoro::waitFor(locked.client.restoreSession());
    EXPECT_FALSE(locked.client.currentSession());
    // The initial state is announced even when the store fails, so listeners waiting for it are
    // not left hanging.
    EXPECT_EQ(locked.events, QList<AuthEvent>{AuthEvent::InitialSession});
}

TEST(BackendAuth, TheSessionIsRefreshedAMinuteBeforeItExpires)
{
    // Two minutes of lifetime put the start clearly outside the last minute, in which the client
    // refreshes.
    TestBackendLane lane(QJsonObject{{"token_lifetime_s", 120}});
    KB_REQUIRE_LANE(lane);
    // The client's clock is the real time plus this offset, so the test can move time forward
    // without waiting. It is shared because the clock and the listener below both hold on to it.
    auto offset = std::make_shared<std::atomic<qint64>>(0);
    BackendClientOptions options;
    options.nowSeconds = [offset] { return QDateTime::currentSecsSinceEpoch() + offset->load(); };
    // A short interval between looks at the clock, so that the waits below span several of them.
    options.refreshTickMs = 10;
    ClientRig rig(lane.config(), {}, options);
    const BackendSession first = rig.signUpFresh();
    // Attached after the sign-up, so the first event it records is the refresh and not the
    // sign-in.
    QSignalSpy events(&rig.client, &cloud::BackendClient::authStateChanged);

    // Two minutes left: no refresh yet.
    QTest::qWait(100);
    EXPECT_EQ(lane.countRequests(QStringLiteral("grant_type=refresh_token")), 0);

    // 59 s left: the next look at the clock refreshes.
    QObject::connect(&rig.client, &cloud::BackendClient::authStateChanged, [offset](AuthEvent) { offset->store(0); });
    // 120 s less 61 leaves 59, just inside the last minute. The listener above puts the clock back
    // at the first event; left 61 s ahead, it could make the new 120 s token look just as close to
    // its end and set off another refresh at the next tick.
    offset->store(61);
    ASSERT_TRUE(events.wait(5000));
    EXPECT_EQ(events.first().first().value<AuthEvent>(), AuthEvent::TokenRefreshed);
    ASSERT_TRUE(rig.client.currentSession());
    EXPECT_NE(rig.client.currentSession()->accessToken, first.accessToken);
    // The refresh token changes along with the access token, so the old one must not be used
    // again.
    EXPECT_NE(rig.client.currentSession()->refreshToken, first.refreshToken);
    EXPECT_EQ(rig.client.currentSession()->user.id, first.user.id);
    // Still one request, so the ticks after the refresh found a session with enough time left.
    EXPECT_EQ(lane.countRequests(QStringLiteral("grant_type=refresh_token")), 1);
    const QJsonObject kept =
        QJsonDocument::fromJson(rig.store.values.value(QStringLiteral("backend_session"))).object();
    // The store follows the refresh; otherwise a restart would bring back the replaced tokens.
    EXPECT_EQ(kept.value("access_token").toString(), rig.client.currentSession()->accessToken);
}

TEST(BackendAuth, ConcurrentRefreshesShareOneRequest)
{
    // The delay keeps the first refresh under way while the second caller arrives.
    TestBackendLane lane(QJsonObject{{"latency_ms", 150}});
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const BackendSession first = rig.signUpFresh();

    // Both calls are made before either is waited for, so they overlap; waiting for the first one
    // here would give two refreshes in turn.
    auto one = rig.client.refreshSession();
    auto two = rig.client.refreshSession();
    const auto a = QCoro::waitFor(std::move(one));
    const auto b = QCoro::waitFor(std::move(two));
    ASSERT_TRUE(a) << a.error().text().toStdString();
    ASSERT_TRUE(b) << b.error().text().toStdString();
    // Both callers get the result of the one request, and the token is a new one.
    EXPECT_EQ(a.value().accessToken, b.value().accessToken);
    EXPECT_NE(a.value().accessToken, first.accessToken);
    EXPECT_EQ(lane.countRequests(QStringLiteral("grant_type=refresh_token")), 1);
    EXPECT_EQ(rig.events.count(AuthEvent::TokenRefreshed), 1);
    // The session survived: its new token still opens the tables.
    EXPECT_TRUE(
        QCoro::waitFor(rig.client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x"))));

    // What the sharing prevents: a second use of a refresh token revokes
    // the session, so even the first new token stops working.
    lane.configure(QJsonObject{{"latency_ms", 0}});
    // Two copies of the same kept session put the same refresh token into clients that know
    // nothing of each other and so cannot share a request.
    MemoryKeyStore copyA;
    MemoryKeyStore copyB;
    copyA.values = rig.store.values;
    copyB.values = rig.store.values;
    ClientRig deviceA(lane.config(), {}, {}, &copyA);
    ClientRig deviceB(lane.config(), {}, {}, &copyB);
    QCoro::waitFor(deviceA.client.restoreSession());
    QCoro::waitFor(deviceB.client.restoreSession());
    // Device A uses up the refresh token, and B, still holding its copy, presents it a second
    // time.
    ASSERT_TRUE(QCoro::waitFor(deviceA.client.refreshSession()));
    const auto reused = QCoro::waitFor(deviceB.client.refreshSession());
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error().code(), QStringLiteral("refresh_token_already_used"));
    // The refusal is final, so B drops its session and announces the sign-out instead of trying
    // again.
    EXPECT_FALSE(deviceB.client.currentSession());
    EXPECT_EQ(deviceB.events.last(), AuthEvent::SignedOut);
    const auto afterReuse =
        QCoro::waitFor(deviceA.client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x")));
    // A did nothing wrong and its token was new, but it belongs to the session that B's second use
    // revoked.
    ASSERT_FALSE(afterReuse);
    EXPECT_EQ(afterReuse.error().code(), QStringLiteral("401"));
}

// An expiry that does not fit saturates far in the future (or past) instead
// of wrapping: a wrapped one made the client refresh on every tick.
TEST(BackendAuth, AnExpiryPastAnyDateSaturatesAndIsNotRefreshedEveryTick)
{
    constexpr qint64 kNow = 1'700'000'000;
    // The bound in seconds, applied on both sides of zero.
    constexpr qint64 kFarthest = 8'640'000'000'000;
    struct ExpiryCase {
        const char* json;
        // Empty when the answer holds no usable expiry; the session itself is still accepted.
        std::optional<qint64> expiresAt;
    };
    for (const ExpiryCase& c : {
             // This value fits into 64 bits by itself but lies only 1,023 below the maximum, so
             // adding kNow would wrap. 1e300 does not fit at all. The fraction in 1700003600.7 is
             // cut off, which gives kNow + 3600, and "3600" in quotes is not a number and so gives
             // no expiry.
             ExpiryCase{R"({"expires_in": 9223372036854774784})", kFarthest},
             ExpiryCase{R"({"expires_in": 1e300})", kFarthest},
             ExpiryCase{R"({"expires_in": -1e300})", -kFarthest},
             ExpiryCase{R"({"expires_at": 1e300})", kFarthest},
             ExpiryCase{R"({"expires_at": -9223372036854775808})", -kFarthest},
             ExpiryCase{R"({"expires_at": 1700003600.7})", kNow + 3600},
             ExpiryCase{R"({"expires_in": 3600})", kNow + 3600},
             ExpiryCase{R"({"expires_in": "3600"})", std::nullopt},
         }) {
        QJsonObject answer = QJsonDocument::fromJson(c.json).object();
        // The rest of the answer is complete in every case, so the expiry alone decides the
        // outcome.
        answer.insert("access_token", "a");
        answer.insert("refresh_token", "r");
        answer.insert("user", QJsonObject{{"id", "u"}});
        const std::optional<BackendSession> session = BackendSession::fromJson(answer, kNow);
        ASSERT_TRUE(session) << c.json;
        EXPECT_EQ(session->expiresAt, c.expiresAt) << c.json;
    }

    // The same values through a whole client: parsing them is not enough, the refresh timer has to
    // leave them alone as well.
    for (const QByteArray& expiry : {QByteArray(R"("expires_in": 9223372036854774784)"),
                                    QByteArray(R"("expires_at": 1e300)")}) {
        // A scripted server, because the test needs an answer with an expiry of its own choosing.
        LoopbackHttpServer server;
        server.setResponder([&](const RecordedHttpRequest&) {
            return HttpAnswer{200, "application/json",
                              R"({"access_token": "a", "refresh_token": "r", "user": {"id": "u"}, )" + expiry + "}"};
        });
        BackendClientOptions options;
        // With a tick every 10 ms, the 150 ms wait below covers about fifteen looks at the clock.
        options.refreshTickMs = 10;
        ClientRig rig(cloud::CloudConfig{QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                                         QStringLiteral("public-key"), {}, {}},
                      {}, options);
        const auto signedIn = QCoro::waitFor(rig.client.signInWithPassword(QStringLiteral("a@example.org"), kPassword));
        ASSERT_TRUE(signedIn && signedIn.value().session) << expiry.constData();
        QTest::qWait(150);
        // The one request is the sign-in. An expiry wrapped into the past would look overdue and
        // add a refresh request.
        EXPECT_EQ(server.requests().size(), 1) << expiry.constData() << ": refreshed on a tick";
        EXPECT_TRUE(rig.client.currentSession());
    }
}

} // namespace
} // namespace kb::test
