// Uploads through the test backend's signer into its object store, with the
// attachment row in a real sync database and the pending uploads in a real
// preferences file.
#include "attachment_test_rig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include "support/fake_session_source.h"
#include "support/qt/loopback_http_server.h"
#include "sync/attachments/object_transfer.h"
#include "sync/attachments/preferences_pending_upload_store.h"
#include "util/digest.h"

namespace kb::test {
namespace {

using attachments::AttachmentUploaderImpl;

/// The object's bytes as the store hands them out again.
std::string storedObject(AttachmentRig& rig, const std::string& key)
{
    // Reads the object back over a signed download address, so a comparison with the uploaded
    // bytes also covers the signer's download side. The status is not looked at: a refusal comes
    // back as its error body and then fails the caller's comparison.
    const auto signedDownload = runTask(rig.services->signer().signDownload(key));
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(signedDownload.downloadUrl));
    // readAll takes only what has arrived so far, so the wait has to come first; an earlier read
    // could return a short body.
    spinUntil([&] { return reply->isFinished(); });
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body.toStdString();
}

// The raw JSON text of the preference. A missing key reads as an empty string, so a caller that
// expects "{}" also shows that the key was written and later emptied.
std::string pendingPreference(AttachmentRig& rig)
{
    return rig.preferences.getString(QStringLiteral("pending_attachment_uploads")).value_or(QString()).toStdString();
}

TEST(AttachmentUpload, ChunkBoundaries)
{
    using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Each pair is an offset and a length: 65,537 bytes give 65,536 from offset 0 and 1 from
    // offset 65,536. An empty body gives no chunk at all, not one of length zero.
    EXPECT_EQ(attachments::bodyChunks(0), Chunks{});
    EXPECT_EQ(attachments::bodyChunks(65'536), (Chunks{{0, 65'536}}));
    EXPECT_EQ(attachments::bodyChunks(65'537), (Chunks{{0, 65'536}, {65'536, 1}}));

    attachments::ChunkedBody body(QByteArray(65'537, 'x'));
    body.open(QIODevice::ReadOnly);
    // One read hands out at most a chunk, although 100,000 bytes are asked for and 65,537 are
    // there. A reader therefore has to go on until atEnd and must not take a short read for the
    // end.
    EXPECT_EQ(body.read(100'000).size(), 65'536);
    EXPECT_EQ(body.read(100'000).size(), 1);
    EXPECT_TRUE(body.atEnd());
}

TEST(AttachmentUpload, BasenameOfEachPathForm)
{
    // Both separators count, whatever the platform, and the last of either kind is the cut:
    // "/odd\name.jpg" gives "name.jpg", not "odd\name.jpg". A path with no separator comes back
    // whole.
    EXPECT_EQ(AttachmentUploaderImpl::basename("C:\\a\\b.jpg"), "b.jpg");
    EXPECT_EQ(AttachmentUploaderImpl::basename("/x/y.png"), "y.png");
    EXPECT_EQ(AttachmentUploaderImpl::basename("z"), "z");
    EXPECT_EQ(AttachmentUploaderImpl::basename("/odd\\name.jpg"), "name.jpg");
}

TEST(AttachmentUpload, StoresTheBytesAndMarksTheRowUploaded)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    // Empty, exactly one chunk, one chunk and a byte: each arrives whole.
    for (const std::size_t size : {std::size_t(0), std::size_t(65'536), std::size_t(65'537)}) {
        SCOPED_TRACE(size);
        const std::string id = "att-" + std::to_string(size);
        // The upload reports its outcome on this row, so the row has to exist first. The size is
        // part of the id and the file name because all rounds share one rig.
        rig.insertPending(id, "dive-9");
        const std::string bytes = patternBytes(size);
        // The space in the name ends up in the storage key, so the signed addresses have to cope
        // with a character that a URL cannot carry as it is.
        const std::filesystem::path file = rig.dir.file("photo " + std::to_string(size) + ".jpg");
        writeFile(file, bytes);

        runTask(rig.services->uploader().upload(id, "dive-9", file, "image/jpeg"));

        const model::FileAttachment row = rig.row(id);
        EXPECT_EQ(row.uploadState, model::UploadState::uploaded);
        EXPECT_EQ(row.checksumSha256, util::sha256Hex(bytes));
        // Only the two ends of the key are pinned: user and parent in front, the file's own name
        // behind. What stands between them is the uploader's choice.
        EXPECT_TRUE(row.storageKey.starts_with(rig.userId() + "/dive-9/"));
        EXPECT_TRUE(row.storageKey.ends_with("-photo " + std::to_string(size) + ".jpg"));
        EXPECT_EQ(storedObject(rig, row.storageKey), bytes);
        // With the object stored there is nothing left to retry, so the remembered path must be
        // gone.
        EXPECT_FALSE(rig.services->pendingUploads().pathFor(id));
    }
    // The digest of zero bytes, written out, so that this check does not depend on the helper the
    // loop compares with.
    EXPECT_EQ(rig.row("att-0").checksumSha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The PUTs went without the account's token.
    for (const QJsonValue& request : rig.lane.requests()) {
        // The signature in the address is what admits a PUT, so the object store has no need of
        // the token. The loop cannot pass for want of PUTs, since the objects read back above
        // arrived through them.
        if (request.toObject().value("method").toString() == QLatin1String("PUT")) {
            EXPECT_EQ(request.toObject().value("auth").toString(), QStringLiteral("none"));
        }
    }
}

TEST(AttachmentUpload, EachFailingStepMarksTheRowFailedAndKeepsThePathForRetry)
{
    // Row "a" fails at the file read. Row "b" then fails at the signer, fails at the PUT and at
    // last succeeds, so its remembered path and its attempt count carry over from one step to the
    // next.
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    const std::filesystem::path file = rig.dir.file("dive.pdf");
    writeFile(file, "%PDF-1.4");

    rig.insertPending("a");
    // The text nests: the outer part names the step that failed, and the cause in parentheses is
    // the error beneath it, ending in the system's own words for a missing file.
    EXPECT_EQ(failureOf(rig.services->uploader().upload("a", "dive-1", rig.dir.file("gone.pdf"), "application/pdf")),
              "UploadFailedException: failed to read local file " + rig.dir.file("gone.pdf").string() +
                  " (cause: cannot open: No such file or directory)");
    EXPECT_EQ(rig.row("a").uploadState, model::UploadState::failed);
    EXPECT_EQ(rig.row("a").uploadAttempts, 1);
    EXPECT_FALSE(rig.services->pendingUploads().pathFor("a")) << "nothing remembered before the read";

    rig.insertPending("b");
    rig.lane.configure({{"signer_status", 403}, {"signer_body", "over quota"}});
    EXPECT_EQ(failureOf(rig.services->uploader().upload("b", "dive-1", file, "application/pdf")),
              "UploadFailedException: signer failed (cause: SignerException(403): over quota)");
    EXPECT_EQ(rig.row("b").uploadState, model::UploadState::failed);
    // The read succeeded before the signer refused, so the path is already remembered and a retry
    // can find the file.
    EXPECT_EQ(rig.services->pendingUploads().pathFor("b"), file.string());

    // An expired signed address: the store refuses the PUT.
    rig.lane.configure({{"signer_status", 0}, {"signer_body", QJsonValue::Null}, {"url_lifetime_s", -5}});
    // Status 0 and a null body lift the forced refusal, so the signer answers again, but with an
    // address that ended five seconds ago. retry gets only the row; the file comes from the path
    // remembered by the failed upload.
    EXPECT_EQ(failureOf(rig.services->uploader().retry(rig.row("b"))),
              R"(UploadFailedException: R2 PUT failed (cause: UploadFailedException: R2 returned 403: {"error":"request has expired"}))");
    // One attempt from the signer's refusal and one from the PUT. The key stays the placeholder
    // until an object is stored, so the row never names one that is not there.
    EXPECT_EQ(rig.row("b").uploadAttempts, 2);
    EXPECT_EQ(rig.row("b").storageKey, "pending:b");

    rig.lane.configure({{"url_lifetime_s", 600}});
    runTask(rig.services->uploader().retry(rig.row("b")));
    EXPECT_EQ(rig.row("b").uploadState, model::UploadState::uploaded);
    // The count is of failures: a success neither adds to it nor resets it.
    EXPECT_EQ(rig.row("b").uploadAttempts, 2);
    EXPECT_EQ(storedObject(rig, rig.row("b").storageKey), "%PDF-1.4");
    // The path of "a" was never written and that of "b" is removed on success, which leaves an
    // empty object under the key.
    EXPECT_EQ(pendingPreference(rig), "{}");
}

TEST(AttachmentUpload, SignedOutSendsNothingAndSaysSo)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    rig.insertPending("a");
    (void)runTask(rig.client->client.signOut());
    // Counted after the sign-out, which may send a request of its own.
    const int before = rig.lane.requests().size();
    const std::filesystem::path file = rig.dir.file("a.jpg");
    writeFile(file, "jpeg");
    // The file is real, so the read passes and the missing session is what stops the upload. It is
    // reported as a signer failure like a refusal, but without a request.
    EXPECT_EQ(failureOf(rig.services->uploader().upload("a", "dive-1", file, "image/jpeg")),
              "UploadFailedException: signer failed (cause: SignerNoSessionException: not signed in)");
    EXPECT_EQ(rig.lane.requests().size(), before);
    EXPECT_EQ(rig.row("a").uploadState, model::UploadState::failed);
}

TEST(AttachmentUpload, RetryPaths)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    AttachmentUploaderImpl& uploader = rig.services->uploader();

    rig.insertPending("never");
    EXPECT_EQ(failureOf(uploader.retry(rig.row("never"))),
              "UploadFailedException: local file no longer cached for retry");
    // The attempt counts although nothing was sent.
    EXPECT_EQ(rig.row("never").uploadAttempts, 1);

    // The remembered file was deleted: the entry goes, so the next retry
    // says the file is no longer cached.
    rig.insertPending("gone");
    const std::filesystem::path file = rig.dir.file("gone.jpg");
    // The file was never created; only its path is entered, which looks the same to retry as a
    // file deleted since.
    rig.services->pendingUploads().set("gone", file.string());
    EXPECT_EQ(failureOf(uploader.retry(rig.row("gone"))),
              "UploadFailedException: local file missing on disk for retry: " + file.string());
    EXPECT_EQ(failureOf(uploader.retry(rig.row("gone"))),
              "UploadFailedException: local file no longer cached for retry");
    EXPECT_EQ(rig.row("gone").uploadAttempts, 2);

    // A remembered file that grew past the pickers' limit is not read whole.
    rig.insertPending("big");
    const std::filesystem::path big = rig.dir.file("big.mov");
    writeFile(big, "");
    // The limit is 25 * 1024 * 1024 = 26,214,400 bytes, so one byte more is the smallest size
    // refused. Resizing reaches it without the test writing that much content.
    std::filesystem::resize_file(big, AttachmentUploaderImpl::kMaxFileBytes + 1);
    rig.services->pendingUploads().set("big", big.string());
    EXPECT_EQ(failureOf(uploader.retry(rig.row("big"))), "UploadFailedException: failed to read local file " +
                  big.string() + " (cause: file is larger than 26214400 bytes)");
    // All four retries above end before the signer is asked.
    EXPECT_EQ(rig.requestsTo(QStringLiteral("/sign-upload")), 0);
}

TEST(PendingUploadStore, KeepsOneObjectInThePreferencesAndSurvivesBrokenValues)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("preferences.json").string());
    {
        PreferencesStore preferences(path);
        attachments::PreferencesPendingUploadStore store(preferences);
        // setString's result is false when the write went through, so this asserts that the broken
        // text really is in place.
        ASSERT_FALSE(preferences.setString(QStringLiteral("pending_attachment_uploads"), QStringLiteral("{not json")));
        EXPECT_FALSE(store.pathFor("a"));
        // Text that is not JSON counts as no entries, and the next set replaces it with a new
        // object, so a broken value does not block later uploads.
        store.set("a", "/x/a.jpg");
        EXPECT_EQ(preferences.getString(QStringLiteral("pending_attachment_uploads")),
                  QStringLiteral(R"({"a":"/x/a.jpg"})"));
        store.set("b", "C:\\b.jpg");
        // Clearing an id that is not there changes nothing; after the next line only "b" is left.
        store.clear("missing");
        store.clear("a");
    }
    // The first store went with its block, so what this one finds was read from the file.
    PreferencesStore reopened(path);
    attachments::PreferencesPendingUploadStore store(reopened);
    EXPECT_FALSE(store.pathFor("a"));
    EXPECT_EQ(store.pathFor("b"), "C:\\b.jpg");

    ASSERT_FALSE(reopened.setString(QStringLiteral("pending_attachment_uploads"),
                                    QStringLiteral(R"({"n":null,"k":5,"s":"p"})")));
    // A null is an entry with an empty path, not a missing one, and a number is read as its text.
    EXPECT_EQ(store.pathFor("n"), "");
    EXPECT_EQ(store.pathFor("k"), "5");
    ASSERT_FALSE(reopened.setString(QStringLiteral("pending_attachment_uploads"), QStringLiteral("[1]")));
    // Valid JSON that is not an object holds no entries. The same store object sees each new
    // value, so it reads the preference on every call and keeps no copy.
    EXPECT_FALSE(store.pathFor("k"));
}

} // namespace
} // namespace kb::test

namespace kb::test {
namespace {

// A signed address is a credential: when the transfer fails without an
// answer, neither the upload's nor the download's text quotes its query.
TEST(AttachmentTransfers, FailureTextsNeverQuoteTheSignature)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe closes at the end of the block, so a
        // later connection to that port finds no listener and fails without an HTTP answer.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(closedPort) + "/o/k.jpg?exp=1&sig=SECRETSIG";
    LoopbackHttpServer signerServer;
    // One answer serves both the upload and the download request to the signer, and both addresses
    // in it lead to the closed port.
    signerServer.setResponder([&](const RecordedHttpRequest&) {
        return HttpAnswer{200, "application/json",
                          R"({"object_key":"u/d/k.jpg","upload_url":")" + address + R"(","download_url":")" +
                              address + R"(","expires_at":1})"};
    });
    TempDir dir;
    auto sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    // Signed in without a backend: with no session the upload would stop at the signer and never
    // reach the transfer.
    FakeSessionSource session("u");
    db::DiveAttachmentsDao dao(*sync, session);
    PreferencesStore preferences(QString::fromStdString(dir.file("preferences.json").string()));
    // The cache lambda refers to dir, so the services have to go first; being declared later, they
    // do.
    attachments::AttachmentServices services(QStringLiteral("http://127.0.0.1:%1").arg(signerServer.port()), session,
                                             dao, preferences, 1000, [&] { return dir.path() / "cache"; });
    model::FileAttachment row;
    row.id = "a";
    row.parentId = "d";
    row.storageKey = "pending:a";
    row.mimeType = "image/jpeg";
    dao.insertFile(row);
    writeFile(dir.file("k.jpg"), "jpeg");

    const std::string uploadFailure = failureOf(services.uploader().upload("a", "d", dir.file("k.jpg"), "image/jpeg"));
    // The prefix shows that signing worked and the PUT itself failed. The text after it is left
    // open because the port changes from run to run.
    EXPECT_TRUE(uploadFailure.starts_with("UploadFailedException: R2 PUT failed (cause: PUT http://127.0.0.1:"))
        << uploadFailure;
    const std::string downloadFailure = failureOf(services.downloader().fetch("u/d/k.jpg"));
    EXPECT_TRUE(downloadFailure.starts_with("GET http://127.0.0.1:")) << downloadFailure;
    for (const std::string& text : {uploadFailure, downloadFailure}) {
        EXPECT_EQ(text.find("SECRETSIG"), std::string::npos) << text;
        // The parameter name is looked for as well, so blanking out only the signature's value
        // would not be enough.
        EXPECT_EQ(text.find("exp="), std::string::npos) << text;
    }
    // The failed PUT leaves the path remembered, so the preference exists and can be dereferenced;
    // it must hold the local path and nothing of the address.
    EXPECT_FALSE(preferences.getString(QStringLiteral("pending_attachment_uploads"))->contains("SECRETSIG"));
}

} // namespace
} // namespace kb::test
