// The signing service's client against the test backend's signer: the
// request it sends, the status rules and the checks of each answer.
#include "attachment_test_rig.h"

#include "support/fake_session_source.h"
#include "support/qt/loopback_http_server.h"
#include "sync/attachments/signer_exceptions.h"

#include <QNetworkProxy>

namespace kb::test {
namespace {

using attachments::AttachmentSigner;

// Carries one object through its life: the key from the upload answer feeds the download and
// delete calls, and the backend's own request log then shows what reached it.
TEST(AttachmentSigner, SignsUploadDownloadAndDeleteWithTheAccountsToken)
{
    AttachmentRig rig;
    // Must come before the first use of rig.services: the rig's constructor returns early when the
    // lane is not ready and leaves that pointer null.
    KB_REQUIRE_RIG(rig);
    AttachmentSigner& signer = rig.services->signer();

    const attachments::SignUploadResponse upload =
        runTask(signer.signUpload("dive-7", "IMG 1.jpg", "image/jpeg", 1234));
    // The key is built from the account and the dive, and the next check shows the file name
    // ending it with its space intact.
    EXPECT_TRUE(QString::fromStdString(upload.objectKey)
                    .startsWith(rig.session.user.id + QStringLiteral("/dive-7/")));
    EXPECT_TRUE(QString::fromStdString(upload.objectKey).endsWith(QStringLiteral("-IMG 1.jpg")));
    EXPECT_TRUE(upload.uploadUrl.hasQuery());
    const attachments::SignDownloadResponse download = runTask(signer.signDownload(upload.objectKey));
    EXPECT_TRUE(download.downloadUrl.path().endsWith(QStringLiteral("/objects/") +
                                                     QString::fromStdString(upload.objectKey)));
    runTask(signer.deleteObject(upload.objectKey));

    const QJsonArray log = rig.lane.requests();
    QStringList signerCalls;
    for (const QJsonValue& request : log) {
        const QJsonObject entry = request.toObject();
        // The lane's log is not limited to signer calls, so it is filtered by path. What remains
        // is compared as a whole list, so an extra, absent or reordered call fails the test.
        if (entry.value("path").toString().startsWith(QStringLiteral("/sign-")) ||
            entry.value("path").toString().endsWith(QStringLiteral("/delete"))) {
            signerCalls << entry.value("method").toString() + ' ' + entry.value("path").toString() + ' ' +
                    entry.value("auth").toString();
        }
    }
    EXPECT_EQ(signerCalls, QStringList({"POST /sign-upload token", "POST /sign-download token", "POST /delete token"}));
    // Another account's key is refused by the service.
    EXPECT_EQ(failureOf(signer.signDownload("someone-else/dive-7/x.jpg")),
              R"(SignerException(403): {"error":"not an object of this account"})");
}

// Uses a bare loopback server instead of the test backend, so the path, headers and body can be
// compared exactly as they arrived.
TEST(AttachmentSigner, RequestBodyHasItsMembersInOrderAndNoCharset)
{
    LoopbackHttpServer server;
    server.setResponder([](const RecordedHttpRequest&) {
        // The answer has to pass the client's own checks, including the one on upload_url, or
        // runTask would throw before the request is looked at.
        return HttpAnswer{200, "application/json",
                          R"({"object_key":"u/d/k.jpg","upload_url":"http://127.0.0.1:1/o?sig=1","expires_at":1})"};
    });
    FakeSessionSource session("u");
    cloud::HttpClient http;
    // The base ends in "/" on purpose: it is dropped, so the request goes to /base/sign-upload and
    // not /base//sign-upload.
    AttachmentSigner signer(QStringLiteral("http://127.0.0.1:%1/base/").arg(server.port()), session, http);
    EXPECT_EQ(signer.baseUrl(), QStringLiteral("http://127.0.0.1:%1/base").arg(server.port()));
    runTask(signer.signUpload("d", "ä.jpg", "image/jpeg", 0));
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedHttpRequest& request = server.requests().front();
    EXPECT_EQ(request.path, "/base/sign-upload");
    EXPECT_EQ(request.header("Authorization"), "Bearer test-token");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"dive_id":"d","filename":"ä.jpg","mime_type":"image/jpeg","size_bytes":0})");
    // Exactly one trailing "/" goes.
    EXPECT_EQ(AttachmentSigner::stripTrailingSlash(QStringLiteral("https://s.example//")),
              QStringLiteral("https://s.example/"));
}

TEST(AttachmentSigner, AnswersThatBreakTheRulesFailWithTheirOwnErrors)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    AttachmentSigner& signer = rig.services->signer();
    // Each call starts a fresh task with the same arguments, so only the backend's switches can
    // change the outcome.
    const auto upload = [&] { return failureOf(signer.signUpload("d", "a.jpg", "image/jpeg", 3)); };
    struct Case {
        const char* name;
        QJsonObject switches;
        std::string expected; ///< the full text, or its start when it ends in "…"
    };
    // signer_body replaces the whole answer, while signer_override changes single members of a
    // good one. A 401 has its own exception type, and a 403 keeps its status in the general one.
    // 1e19 lies above the signed 64-bit maximum of about 9.2e18, so it fails as out of range and
    // not as unparseable.
    const std::vector<Case> cases{
        {"a list", {{"signer_body", "[1,2]"}}, "SignerException(200): expected JSON object, got: [1,2]"},
        {"not JSON", {{"signer_body", "<html>"}}, "Invalid JSON: …"},
        {"401", {{"signer_status", 401}, {"signer_body", "expired"}}, "SignerAuthException: expired"},
        {"403", {{"signer_status", 403}, {"signer_body", "quota"}}, "SignerException(403): quota"},
        {"expires_at text", {{"signer_override", QJsonObject{{"expires_at", "1700000000"}}}}, "<no failure>"},
        {"expires_at fraction", {{"signer_override", QJsonObject{{"expires_at", 1700000000.9}}}}, "<no failure>"},
        {"expires_at abc", {{"signer_override", QJsonObject{{"expires_at", "abc"}}}},
         "SignerException(200): unparseable expires_at: abc"},
        {"expires_at missing", {{"signer_override", QJsonObject{{"expires_at", QJsonValue::Null}}}},
         "SignerException(200): unparseable expires_at: null"},
        {"expires_at true", {{"signer_override", QJsonObject{{"expires_at", true}}}},
         "SignerException(200): unparseable expires_at: true"},
        {"expires_at past 64 bits", {{"signer_override", QJsonObject{{"expires_at", 1e19}}}},
         "expires_at out of range: …"},
        {"object_key missing", {{"signer_override", QJsonObject{{"object_key", QJsonValue::Null}}}},
         "Missing key \"object_key\""},
        {"file address", {{"signer_override", QJsonObject{{"upload_url", "file:///etc/passwd"}}}},
         "SignerException(200): upload_url refused: only https, or http to this machine, is accepted (got file)"},
        {"plain http elsewhere", {{"signer_override", QJsonObject{{"upload_url", "http://objects.example/k?sig=s"}}}},
         "SignerException(200): upload_url refused: only https, or http to this machine, is accepted (got http)"},
        {"https elsewhere", {{"signer_override", QJsonObject{{"upload_url", "https://objects.example/k?sig=s"}}}},
         "<no failure>"},
    };
    for (const Case& c : cases) {
        // All cases share one lane, so the three switches are put back first. Otherwise a body
        // left by an earlier case, such as "expired", would hide the override under test.
        rig.lane.configure(QJsonObject{{"signer_status", 0},
                                       {"signer_body", QJsonValue::Null},
                                       {"signer_override", QJsonObject{}}});
        rig.lane.configure(c.switches);
        const std::string failure = upload();
        if (c.expected.ends_with("…")) {
            // The "…" takes several bytes in UTF-8, so its length is measured: "Invalid JSON: …"
            // is 17 bytes, less 3 leaves a 14-byte start to compare.
            const std::string start = c.expected.substr(0, c.expected.size() - std::string("…").size());
            EXPECT_EQ(failure.substr(0, start.size()), start) << c.name << ": " << failure;
        } else {
            EXPECT_EQ(failure, c.expected) << c.name;
        }
    }
}

TEST(AttachmentSigner, ExpiresAtRules)
{
    using util::Json;
    EXPECT_EQ(AttachmentSigner::parseExpiresAt(Json(1700000000)), 1700000000);
    EXPECT_EQ(AttachmentSigner::parseExpiresAt(Json("1700000000")), 1700000000);
    // Fractions are cut toward zero, not rounded or floored: 1700000000.9 gives 1700000000, and
    // -1.5 below gives -1, not -2.
    EXPECT_EQ(AttachmentSigner::parseExpiresAt(Json(1700000000.9)), 1700000000);
    EXPECT_EQ(AttachmentSigner::parseExpiresAt(Json(-1.5)), -1);
    // The limit itself is accepted; one step beyond it, on either side of zero, is refused in the
    // loop below.
    EXPECT_EQ(AttachmentSigner::parseExpiresAt(Json(8'640'000'000'000)), 8'640'000'000'000);
    // Too large is a different error from unreadable, even for a text of digits.
    // 18446744073709551615 would become -1 in a plain cast to signed 64 bits and pass as in range,
    // so it has to be caught before such a cast.
    for (const Json& beyond : {Json(8'640'000'000'001), Json(-8'640'000'000'001), Json(18446744073709551615ULL),
                               Json(1e300), Json("99999999999999999999999")})
        EXPECT_THROW((void)AttachmentSigner::parseExpiresAt(beyond), std::out_of_range) << beyond.dump();
    // Text must be a whole integer to its last character: "1.5" is refused although a fractional
    // JSON number is accepted.
    for (const Json& bad : {Json(), Json("12a"), Json(""), Json("1.5"), Json(Json::array({1}))})
        EXPECT_THROW((void)AttachmentSigner::parseExpiresAt(bad), attachments::SignerException) << bad.dump();
}

TEST(AttachmentSigner, SignedOutOrWithoutTokenSendsNothing)
{
    LoopbackHttpServer server;
    FakeSessionSource session;
    cloud::HttpClient http;
    AttachmentSigner signer(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), session, http);
    EXPECT_EQ(failureOf(signer.signDownload("k")), "SignerNoSessionException: not signed in");
    // An empty token counts as no session, so the call fails the same way instead of sending a
    // blank one.
    session.signIn("u", "");
    EXPECT_EQ(failureOf(signer.deleteObject("k")), "SignerNoSessionException: not signed in");
    // Both calls had a reachable server, so the empty list shows that the session check comes
    // before any sending.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(AttachmentSigner, AnswerTextFollowsTheCharset)
{
    // The single byte E9 is é in Latin-1 but not valid UTF-8. Plain text without a charset is
    // therefore read as Latin-1, JSON as UTF-8, and a named charset wins, even in quotes.
    const QByteArray latin1("caf\xe9", 4);
    EXPECT_EQ(AttachmentSigner::answerText(latin1, "text/plain"), QStringLiteral("café"));
    EXPECT_EQ(AttachmentSigner::answerText("caf\xc3\xa9", "application/json"), QStringLiteral("café"));
    EXPECT_EQ(AttachmentSigner::answerText("caf\xc3\xa9", "text/plain; charset=\"utf-8\""), QStringLiteral("café"));
}

// The session token goes only to https or to this machine. A plain http
// signer elsewhere is refused before anything is sent: a proxy on loopback
// stands in for the remote host, so no request leaves the machine either way.
TEST(AttachmentSigner, APlainHttpSignerElsewhereNeverGetsTheToken)
{
    LoopbackHttpServer remote;
    remote.setResponder([](const RecordedHttpRequest&) {
        return HttpAnswer{200, "application/json", R"({"download_url":"https://o.example/k","expires_at":1})"};
    });
    FakeSessionSource session("u");
    cloud::HttpClient http;
    // A plain http request to any of the hosts below would arrive at this server and be recorded.
    http.manager().setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), remote.port()));
    for (const char* base : {"http://signer.example", "http://10.0.0.8:8080/fn", "ftp://signer.example"}) {
        AttachmentSigner signer(QString::fromLatin1(base), session, http);
        // A call that went through would yield "<no failure>", which does not contain the expected
        // words.
        EXPECT_THAT(failureOf(signer.signDownload("u/d/k.jpg")), testing::HasSubstr("not https")) << base;
    }
    // Waits 300 ms so that a late request is still noticed. The message is evaluated only on
    // failure, when there is a request for front() to return.
    EXPECT_FALSE(remote.waitForRequests(1, 300)) << remote.requests().front().path.constData();

    // https and loopback http are let through (the proxy answers for both).
    AttachmentSigner loopback(QStringLiteral("http://127.0.0.1:%1").arg(remote.port()), session, http);
    EXPECT_NO_THROW(runTask(loopback.signDownload("u/d/k.jpg")));
    // Also shows that the server does record requests, so the silence above means that nothing was
    // sent.
    EXPECT_TRUE(remote.waitForRequests(1, 2000));
}

} // namespace
} // namespace kb::test
