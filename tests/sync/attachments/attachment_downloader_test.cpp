// Downloads through the test backend's signer and object store into the
// cache, the temporary folders in a private TMPDIR.
#include "attachment_test_rig.h"

#include <QDir>
#include <QTcpSocket>
#include <QUrlQuery>

#include "sync/attachments/download_failed_exception.h"
#include "sync/attachments/object_transfer.h"
#include "util/debug_log.h"
#include "util/digest.h"

namespace kb::test {
namespace {

namespace fs = std::filesystem;

// Points the temporary directory at a folder of the test's own.
class PrivateTmpDir {
public:
    // m_dir is declared first and so made first, while TMPDIR still has its old value; only then
    // does the variable point at it.
    PrivateTmpDir()
        : m_old(qgetenv("TMPDIR"))
        , m_had(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QByteArray::fromStdString(m_dir.path().string()));
    }
    ~PrivateTmpDir()
    {
        // An unset variable and an empty one both read as an empty QByteArray, so m_had decides
        // whether to restore or to unset. This runs before m_dir deletes its folder, so TMPDIR
        // does not point at a deleted one.
        if (m_had)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }
    [[nodiscard]] QStringList entries() const
    {
        return QDir(QString::fromStdString(m_dir.path().string())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private:
    TempDir m_dir;
    QByteArray m_old;
    bool m_had;
};

// Takes an attachment through the real upload and returns its storage key. The key is read from
// the row only afterwards, because a pending row carries a placeholder. The upload is awaited, so
// the object is in the store when this returns.
std::string uploaded(AttachmentRig& rig, const std::string& id, const std::string& bytes)
{
    rig.insertPending(id);
    const fs::path file = rig.dir.file(id + ".jpg");
    writeFile(file, bytes);
    runTask(rig.services->uploader().upload(id, "dive-1", file, "image/jpeg"));
    return rig.row(id).storageKey;
}

TEST(AttachmentDownload, FetchesOnceThenAnswersFromTheCache)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    PrivateTmpDir tmp;
    const std::string bytes = patternBytes(200'000);
    const std::string key = uploaded(rig, "a", bytes);

    const fs::path file = runTask(rig.services->downloader().fetch(key));
    EXPECT_EQ(file.parent_path(), rig.dir.path() / "cache" / "attachments");
    EXPECT_EQ(readFile(file), bytes);
    // One signed download also shows that the upload had not already put the file in the cache.
    EXPECT_EQ(rig.requestsTo(QStringLiteral("/sign-download")), 1);
    EXPECT_TRUE(tmp.entries().isEmpty());

    // Set back an hour, so that the renewal by a cache hit shows however coarse the file times
    // are.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = fs::last_write_time(file);
    EXPECT_EQ(runTask(rig.services->downloader().fetch(key)), file);
    EXPECT_EQ(rig.requestsTo(QStringLiteral("/sign-download")), 1) << "a hit signs nothing";
    EXPECT_GT(fs::last_write_time(file), before);
}

TEST(AttachmentDownload, FailuresLeaveNoTemporaryFolderAndNoCacheFile)
{
    // The cache cap is 1000 bytes, so the 1001-byte upload below is one byte too large.
    AttachmentRig rig(1000);
    KB_REQUIRE_RIG(rig);
    PrivateTmpDir tmp;
    const std::string missing = rig.userId() + "/dive-1/never-uploaded.jpg";
    // The key starts with the account's own id, so it gets signed and the failure comes from the
    // store: its status and body end up in the message.
    EXPECT_EQ(failureOf(rig.services->downloader().fetch(missing)),
              "DownloadFailedException(" + missing + R"(): 404 {"error":"no such object"})");
    EXPECT_TRUE(tmp.entries().isEmpty()) << tmp.entries().join(',').toStdString();

    // Larger than the whole cache: cut off while it streams in.
    const std::string big = uploaded(rig, "big", patternBytes(1001));
    EXPECT_EQ(failureOf(rig.services->downloader().fetch(big)),
              "download of " + big + " is larger than the attachment cache (1000 bytes)");
    EXPECT_TRUE(tmp.entries().isEmpty());
    EXPECT_TRUE(fs::is_empty(rig.dir.path() / "cache" / "attachments"));

    // A signing failure comes through unchanged, before any folder is made.
    EXPECT_EQ(failureOf(rig.services->downloader().fetch("someone-else/d/x.jpg")),
              R"(SignerException(403): {"error":"not an object of this account"})");
    // The cache has no file name for this key; AttachmentCache::fileNameFor refuses it with the
    // same exception type.
    EXPECT_THROW(runTask(rig.services->downloader().fetch("..")), std::invalid_argument);
    EXPECT_TRUE(tmp.entries().isEmpty());
}

// Bytes that do not match the row's recorded SHA-256 (as from a store that
// serves a damaged object) fail the download and leave nothing cached.
TEST(AttachmentDownload, BytesThatDoNotMatchTheRecordedChecksumAreNotCached)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    PrivateTmpDir tmp;
    const std::string bytes = patternBytes(5000);
    const std::string key = uploaded(rig, "a", bytes);
    // A row without a checksum becomes an empty string and stops the test at the next line.
    const std::string recorded = rig.row("a").checksumSha256.value_or("");
    ASSERT_EQ(recorded, util::sha256Hex(bytes));

    // The row is changed and the stored object left alone, so the same key can be fetched
    // successfully once the right digest is back.
    rig.sync->execute("UPDATE dive_attachments SET checksum_sha256 = ? WHERE id = 'a'",
                      {util::sha256Hex(bytes + "!")});
    EXPECT_THAT(failureOf(rig.services->downloader().fetch(key)),
                testing::HasSubstr("does not match its recorded checksum"));
    EXPECT_TRUE(tmp.entries().isEmpty());
    EXPECT_TRUE(fs::is_empty(rig.dir.path() / "cache" / "attachments"));

    // The digest is compared whatever the case of its hex digits.
    rig.sync->execute("UPDATE dive_attachments SET checksum_sha256 = ? WHERE id = 'a'",
                      {QString::fromStdString(recorded).toUpper().toStdString()});
    // The failed fetch cached nothing, so this one downloads again and really compares the
    // upper-case digest.
    EXPECT_EQ(readFile(runTask(rig.services->downloader().fetch(key))), bytes);
}

// One request sent as raw bytes (no client normalises its path); the
// answer's status line.
std::string rawStatusLine(AttachmentRig& rig, const std::string& method, const std::string& pathInLane)
{
    // The base path goes in front of pathInLane, so the request reaches this rig's own lane of the
    // backend.
    const QUrl base(rig.signerUrl());
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(QByteArray::fromStdString(method + " " + base.path().toStdString() + pathInLane +
                                           " HTTP/1.1\r\nHost: " + base.authority().toStdString() +
                                           "\r\nContent-Length: 0\r\n\r\n"));
    // Waits for a whole line, since the answer may arrive in pieces; trimmed() then drops the line
    // ending.
    spinUntil([&] { return socket.canReadLine(); });
    return socket.readLine().trimmed().toStdString();
}

TEST(AttachmentStore, RefusesExpiredAlteredAndMislengthAddresses)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    // The last argument is the signed length: four bytes, as in "abcd".
    const auto signedUpload = runTask(rig.services->signer().signUpload("dive-1", "a.bin", "application/pdf", 4));
    const auto put = [&](QUrl url, const QByteArray& body) {
        auto task = attachments::putObject(rig.client->http, std::move(url), "application/pdf", body);
        return runTask(std::move(task));
    };
    QUrl altered = signedUpload.uploadUrl;
    QUrlQuery query(altered);
    const QString sig = query.queryItemValue(QStringLiteral("sig"));
    query.removeQueryItem(QStringLiteral("sig"));
    // Changes the first digit to one that surely differs: "0a" becomes "1a" and "3f" becomes "0f".
    // A fixed replacement would leave some signatures as they were.
    query.addQueryItem(QStringLiteral("sig"), QString(sig).replace(0, 1, sig.startsWith('0') ? "1" : "0"));
    altered.setQuery(query);
    EXPECT_EQ(put(altered, "abcd").status, 403);
    QUrl otherKey = signedUpload.uploadUrl;
    // The query keeps its valid signature while the path names another object, so a signature is
    // good for its own key only.
    otherKey.setPath(otherKey.path() + QStringLiteral("x"));
    EXPECT_EQ(put(otherKey, "abcd").status, 403);
    EXPECT_EQ(put(signedUpload.uploadUrl, "abcde").status, 403) << "another length than signed";
    // The signature is wrong here too, which alone would give 403 as above; the 400 shows that the
    // ".." in the path is what gets refused.
    EXPECT_EQ(rawStatusLine(rig, "PUT", "/objects/" + rig.userId() + "/../x?exp=99999999999&sig=00"),
              "HTTP/1.1 400 Bad Request");
    // The untouched address still works after the refusals, so they came from the changes and did
    // not use it up.
    EXPECT_EQ(put(signedUpload.uploadUrl, "abcd").status, 200);

    // A negative lifetime makes an address that has expired when it is issued, so the test need
    // not wait. Signing still succeeds; the store refuses the upload.
    rig.lane.configure({{"url_lifetime_s", -1}});
    const auto expired = runTask(rig.services->signer().signUpload("dive-1", "a.bin", "application/pdf", 4));
    const attachments::TransferResult refused = put(expired.uploadUrl, "abcd");
    EXPECT_EQ(refused.status, 403);
    // The body tells this 403 apart from one for a bad signature.
    EXPECT_EQ(refused.body, R"({"error":"request has expired"})");
}

TEST(AttachmentObjectWiper, DeletesTheAccountsObjectsAndLogsRefusals)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    EXPECT_EQ(runTask(rig.services->wiper().wipeAllForCurrentUser()), 0);
    EXPECT_EQ(rig.requestsTo(QStringLiteral("/delete")), 0) << "an empty table sends nothing";

    const std::string first = uploaded(rig, "a", "one");
    rig.insertPending("stuck"); // its placeholder key is not the account's: refused
    const std::string third = uploaded(rig, "c", "three");
    // A row another account left on this device is never sent.
    rig.sync->execute("INSERT INTO dive_attachments (id, owner_id, parent_kind, parent_id, kind, storage_key, "
                      "mime_type, created_at, updated_at) VALUES ('x', 'other', 'dive', 'd', 'file', "
                      "'other/d/x.jpg', 'image/jpeg', 1, 1)");
    std::vector<std::string> lines;
    // The sink holds a reference to lines, so the previous one is put back as soon as the wipe is
    // done, before lines goes out of scope.
    const util::DebugLogSink previous =
        util::setDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // Only the requests of this wipe count, whatever was sent before it.
    const int before = rig.requestsTo(QStringLiteral("/delete"));
    const int deleted = runTask(rig.services->wiper().wipeAllForCurrentUser());
    util::setDebugLogSink(previous);

    EXPECT_EQ(deleted, 2);
    // Three requests for a, stuck and c, of which two succeed; the other account's row adds none.
    // The refused one is logged and does not keep the others from being deleted.
    EXPECT_EQ(rig.requestsTo(QStringLiteral("/delete")) - before, 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), R"(AttachmentObjectWiper: failed to delete pending:stuck: SignerException(403): {"error":"not an object of this account"})");
    PrivateTmpDir tmp;
    // Neither key was fetched before, so the cache cannot answer. Signing still works for the
    // account's keys, and the failure comes from the store, where the objects are gone.
    EXPECT_TRUE(failureOf(rig.services->downloader().fetch(first)).starts_with("DownloadFailedException"));
    EXPECT_TRUE(failureOf(rig.services->downloader().fetch(third)).starts_with("DownloadFailedException"));
}

} // namespace
} // namespace kb::test
