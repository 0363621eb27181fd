// What keeps the account safe: no token or password in any debug line or
// error text; TLS peers verified against the CAs the client was given; user
// secrets only to https or loopback URLs.
#include "sync/cloud/cloud_test_support.h"

#include "util/debug_log.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <mutex>

namespace kb::test {
namespace {

using cloud::BackendClient;
using cloud::HttpClient;
using cloud::HttpRequest;
using cloud::HttpResponse;

// Every debug line and Qt message while it lives.
class SecretLogLines {
public:
    SecretLogLines()
    {
        s_self = this;
        m_previousSink = util::setDebugLogSink([](std::string_view line) {
            s_self->add(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        });
        m_previousHandler = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { s_self->add(message); });
    }
    ~SecretLogLines()
    {
        util::setDebugLogSink(m_previousSink);
        qInstallMessageHandler(m_previousHandler);
        s_self = nullptr;
    }
    void add(const QString& line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    }
    [[nodiscard]] QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static inline SecretLogLines* s_self = nullptr;
    util::DebugLogSink m_previousSink;
    QtMessageHandler m_previousHandler = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

TEST(BackendSecrets, NoTokenOrPasswordInAnyDebugLineOrErrorText)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    SecretLogLines captured;
    QStringList texts;
    QStringList secrets{kPassword, QStringLiteral("wrong-secret-99")};
    const auto note = [&](const auto& result) {
        if (!result)
            texts.append(result.error().text());
    };

    ClientRig rig(lane.config());
    QString email;
    const cloud::BackendSession session = rig.signUpFresh(&email);
    secrets << session.accessToken << session.refreshToken;
    ClientRig other(lane.config());
    note(QCoro::waitFor(other.client.signInWithPassword(email, QStringLiteral("wrong-secret-99"))));
    note(QCoro::waitFor(
        rig.client.upsert(QStringLiteral("dive_samples"), QJsonObject{{"id", "x"}, {"owner_id", session.user.id}})));
    const auto refreshed = QCoro::waitFor(rig.client.refreshSession());
    ASSERT_TRUE(refreshed);
    secrets << refreshed.value().accessToken << refreshed.value().refreshToken;

    // A refused refresh (its token already used elsewhere) signs out with a line.
    MemoryKeyStore stale;
    stale.values.insert(QStringLiteral("backend_session"), QJsonDocument(session.toJson()).toJson());
    ClientRig old(lane.config(), {}, {}, &stale);
    QCoro::waitFor(old.client.restoreSession());
    note(QCoro::waitFor(old.client.refreshSession()));

    // A dropped connection and an unreachable backend, with tokens in play.
    lane.configure(QJsonObject{{"drop_at_request", lane.requests().size() + 1}, {"drop_count", 2}});
    note(QCoro::waitFor(rig.client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x"))));
    cloud::CloudConfig unreachable = lane.config();
    unreachable.backendUrl = QStringLiteral("http://user:pass@127.0.0.1:1");
    MemoryKeyStore copy;
    copy.values = rig.store.values;
    ClientRig offline(unreachable, {}, {}, &copy);
    QCoro::waitFor(offline.client.restoreSession());
    note(QCoro::waitFor(offline.client.refreshSession()));
    note(QCoro::waitFor(offline.client.signInWithPassword(email, kPassword)));
    note(QCoro::waitFor(offline.client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x"))));

    // A plain-http backend that is not on this machine gets no secrets (and
    // is never contacted: the refusal comes first).
    cloud::CloudConfig remote = lane.config();
    remote.backendUrl = QStringLiteral("http://backend.invalid");
    ClientRig insecure(remote);
    note(QCoro::waitFor(insecure.client.signInWithPassword(email, kPassword)));

    ASSERT_GE(texts.size(), 7);
    const QStringList lines = captured.lines();
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& secret : secrets) {
        ASSERT_GE(secret.size(), 8);
        for (const QString& text : texts + lines) {
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        }
    }
    for (const QString& text : texts + lines) {
        EXPECT_FALSE(text.contains(QStringLiteral("user:pass"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("grant_type"))) << text.toStdString();
    }
}

TEST(BackendSecrets, TlsPeersAreVerifiedAgainstTheGivenCas)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ASSERT_FALSE(lane.ca().isEmpty());

    cloud::HttpClientOptions trusted;
    trusted.caCertificates = lane.ca();
    ClientRig rig(lane.config(true), trusted);
    const QString owner = rig.signUpFresh().user.id;
    ASSERT_FALSE(owner.isEmpty());
    EXPECT_TRUE(QCoro::waitFor(rig.client.upsert(QStringLiteral("cylinders"),
                                                 QJsonObject{{"id", TestBackendLane::freshId(QStringLiteral("tls"))}, {"owner_id", owner}, {"label", "x"}})));
    const int requests = lane.requests().size();

    cloud::HttpClientOptions stranger;
    stranger.caCertificates = lane.otherCa();
    ClientRig fooled(lane.config(true), stranger);
    const auto signUp = QCoro::waitFor(fooled.client.signUp(TestBackendLane::freshEmail(), kPassword));
    ASSERT_FALSE(signUp);
    EXPECT_EQ(signUp.error().kind(), cloud::BackendError::Kind::Transport);
    EXPECT_TRUE(signUp.error().message().contains(QStringLiteral("SslHandshakeFailedError")))
        << signUp.error().text().toStdString();
    // Nothing reached the server.
    EXPECT_EQ(lane.requests().size(), requests);
}

TEST(BackendSecrets, UserSecretsGoOnlyToHttpsOrLoopback)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://project.example.com", true},
        {"http://127.0.0.1:8000", true},
        {"http://localhost:54321", true},
        {"http://[::1]:8000", true},
        {"http://127.8.9.10", true},
        {"http://project.example.com", false},
        {"http://10.0.0.5:8000", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackendClient::mayCarryUserSecrets(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

// Records what would be sent, and sends nothing.
class RecordingHttpClient : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        sent.append(request);
        HttpResponse response;
        response.status = 200;
        response.body = "[]";
        co_return response;
    }
    QList<HttpRequest> sent;
};

TEST(BackendSecrets, APlainHttpRemoteBackendGetsThePublicKeyOnly)
{
    SecretLogLines captured;
    RecordingHttpClient http;
    MemoryKeyStore store;
    cloud::BackendSession session{QStringLiteral("access-secret-token"),
                                  QStringLiteral("refresh-secret-token"),
                                  std::nullopt,
                                  {QStringLiteral("user-1"), std::nullopt}};
    store.values.insert(QStringLiteral("backend_session"), QJsonDocument(session.toJson()).toJson());
    BackendClient client(
        cloud::CloudConfig{QStringLiteral("http://backend.example.com"), QStringLiteral("public-key"), {}, {}}, http,
        store);
    QCoro::waitFor(client.restoreSession());
    ASSERT_TRUE(client.currentSession());

    EXPECT_TRUE(QCoro::waitFor(client.select(QStringLiteral("cylinders"), QStringLiteral("id"), QStringLiteral("x"))));
    ASSERT_EQ(http.sent.size(), 1);
    for (const auto& [name, value] : http.sent.first().headers)
        EXPECT_FALSE(value.contains("secret")) << name.toStdString();
    const QStringList lines = captured.lines();
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("not sending the session token")))
        << lines.join('\n').toStdString();

    // Account calls would carry a password or refresh token: not sent at all.
    EXPECT_FALSE(QCoro::waitFor(client.signInWithPassword(QStringLiteral("a@b.test"), QStringLiteral("pw-secret"))));
    EXPECT_FALSE(QCoro::waitFor(client.refreshSession()));
    EXPECT_EQ(http.sent.size(), 1);
    // Signing out still forgets the session locally.
    EXPECT_TRUE(QCoro::waitFor(client.signOut()));
    EXPECT_FALSE(client.currentSession());
    EXPECT_EQ(http.sent.size(), 1);
}

} // namespace
} // namespace kb::test
