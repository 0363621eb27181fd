// Files added while no attachment-signing service is configured: the
// application keeps its own copy in the data folder, opens it from there,
// deletes it with its attachment, and uploads it once a service is there.
#include "attachment_test_rig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "support/debug_lines.h"
#include "support/fake_session_source.h"
#include "sync/attachments/local_attachment_files.h"

#include <map>

namespace kb::test {
namespace {

namespace fs = std::filesystem;
using attachments::AttachmentServices;
using attachments::AttachmentUploaderImpl;
using attachments::LocalAttachmentFiles;

model::FileAttachment pendingRow(const std::string& id, model::UploadState state = model::UploadState::pending)
{
    model::FileAttachment file;
    file.id = id;
    file.parentId = "dive-1";
    file.storageKey = "pending:" + id;
    file.mimeType = "image/jpeg";
    file.originalFilename = "reef.jpg";
    file.uploadState = state;
    return file;
}

// A window's services over real files, with no signing service.
struct LocalOnly {
    TempDir dir;
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    PreferencesStore preferences{QString::fromStdString(dir.file("preferences.json").string())};
    FakeSessionSource session;
    db::DiveAttachmentsDao dao{*sync, session};
    fs::path keptFolder = dir.path() / LocalAttachmentFiles::kFolderName;
    AttachmentServices services{QString(),
                                session,
                                dao,
                                preferences,
                                attachments::AttachmentCache::kDefaultCapBytes,
                                [this] { return dir.path() / "cache"; },
                                keptFolder};
};

TEST(KeptAttachmentFiles, AFileAddedWithoutAServiceIsCopiedOpensFromTheCopyAndGoesWithItsAttachment)
{
    LocalOnly app;
    AttachmentUploaderImpl& uploader = app.services.uploader();
    EXPECT_FALSE(uploader.canUpload());

    const std::string bytes = patternBytes(70'000);
    const fs::path original = app.dir.file("Reef at dawn.jpg");
    writeFile(original, bytes);
    app.dao.insertFile(pendingRow("a1"));
    runTask(uploader.upload("a1", "dive-1", original, "image/jpeg"));

    // No failure: the row waits, nothing counted as an attempt.
    const auto row = std::get<model::FileAttachment>(*app.dao.get("a1"));
    EXPECT_EQ(row.uploadState, model::UploadState::pending);
    EXPECT_EQ(row.uploadAttempts, 0);
    const std::optional<fs::path> copy = uploader.localCopy("a1");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->parent_path().parent_path().string(), app.keptFolder.string());
    EXPECT_EQ(copy->filename().string(), "Reef at dawn.jpg");
    // The queued upload goes from the copy, not from where the diver had it.
    EXPECT_EQ(app.services.pendingUploads().pathFor("a1"), fs::absolute(*copy).string());

    // The original moves away: the copy still opens, with the same bytes.
    fs::remove(original);
    const fs::path opened = runTask(app.services.downloader().fetch("pending:a1"));
    EXPECT_EQ(opened.string(), copy->string());
    EXPECT_EQ(readFile(opened), bytes);
    EXPECT_EQ(failureOf(app.services.downloader().fetch("pending:unknown")),
              "this file has not been uploaded and no copy of it is kept on this computer");

    // A row that failed before this (its path remembered to the original):
    // the retry makes the file safe here and says why nothing went up.
    const fs::path older = app.dir.file("wreck.pdf");
    writeFile(older, "%PDF-1.4 wreck");
    app.dao.insertFile(pendingRow("old", model::UploadState::failed));
    app.services.pendingUploads().set("old", older.string());
    EXPECT_EQ(failureOf(uploader.retry(std::get<model::FileAttachment>(*app.dao.get("old")))),
              std::string("UploadFailedException: ") + AttachmentUploaderImpl::kNoServiceText);
    ASSERT_TRUE(uploader.localCopy("old"));
    EXPECT_EQ(readFile(*uploader.localCopy("old")), "%PDF-1.4 wreck");

    // A deleted attachment's copy goes at the next sweep, a live one stays.
    app.dao.softDelete("a1");
    EXPECT_EQ(app.services.sweepLocalFiles(), 1);
    EXPECT_FALSE(uploader.localCopy("a1"));
    EXPECT_FALSE(fs::exists(app.keptFolder / "a1"));
    EXPECT_FALSE(app.services.pendingUploads().pathFor("a1"));
    EXPECT_TRUE(uploader.localCopy("old"));
    // Nothing is tried without a service.
    EXPECT_EQ(runTask(app.services.uploadKeptFiles()), 0);
}

TEST(KeptAttachmentFiles, ACopyThatCannotBeMadeFailsTheRowWithTheReason)
{
    LocalOnly app;
    app.dao.insertFile(pendingRow("a2"));
    const fs::path missing = app.dir.file("not-there.jpg");
    const std::string failure = failureOf(app.services.uploader().upload("a2", "dive-1", missing, "image/jpeg"));
    EXPECT_TRUE(failure.starts_with("UploadFailedException: failed to read local file " + missing.string() +
                                    " (cause: cannot copy"))
        << failure;
    EXPECT_EQ(std::get<model::FileAttachment>(*app.dao.get("a2")).uploadState, model::UploadState::failed);
    EXPECT_FALSE(app.services.uploader().localCopy("a2"));
}

TEST(KeptAttachmentFiles, NamesAndIdsAreMadeSafeForTheDataFolder)
{
    const std::pair<std::string, std::string> names[] = {
        {"C:\\Users\\diver\\Pictures\\reef.jpg", "reef.jpg"},
        {"/home/diver/../../etc/passwd", "passwd"},
        {"what?<now>:.jpg", "what__now__.jpg"},
        {"...", "file"},
        {"", "file"},
        {".hidden.png", "hidden.png"},
        {"report.pdf. ", "report.pdf"},
        {"x.partial", "x.partial_"},
        {std::string(200, 'a') + ".jpeg", std::string(115, 'a') + ".jpeg"},
    };
    for (const auto& [name, safe] : names)
        EXPECT_EQ(LocalAttachmentFiles::safeFileName(name), safe) << name;
    for (const std::string& id : std::vector<std::string>{"../x", "", "a/b", "a\\b", std::string(65, 'a'), "a b"})
        EXPECT_FALSE(LocalAttachmentFiles::usableId(id)) << id;
    EXPECT_TRUE(LocalAttachmentFiles::usableId("0c9b1f3e-8f5a-4a51-9d5e-2d7cfe0b7a11"));

    // A second keep replaces the first, under its new name.
    TempDir dir;
    LocalAttachmentFiles kept(dir.path() / "kept");
    writeFile(dir.file("one.jpg"), "one");
    writeFile(dir.file("two.png"), "two");
    (void)kept.keep("id-1", dir.file("one.jpg"), "one.jpg", 1000);
    const fs::path second = kept.keep("id-1", dir.file("two.png"), "two.png", 1000);
    ASSERT_TRUE(kept.fileFor("id-1"));
    EXPECT_EQ(kept.fileFor("id-1")->string(), second.string());
    EXPECT_EQ(readFile(second), "two");
    EXPECT_EQ(kept.ids(), std::vector<std::string>{"id-1"});
    EXPECT_THROW((void)kept.keep("../id", dir.file("one.jpg"), "one.jpg", 1000), std::invalid_argument);
    EXPECT_TRUE(kept.remove("id-1"));
    EXPECT_TRUE(kept.ids().empty());
}

/// Every file and folder under `root` with the bytes of each file.
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        tree[relative] = entry.is_regular_file() ? readFile(entry.path()) : std::string("<folder>");
    }
    return tree;
}

/// A diver's photo folder: year and trip folders, one holding a single file
/// of a name like an id, and one whose name has a space.
fs::path diversPhotos(const fs::path& root)
{
    for (const char* folder : {"2023", "Red_Sea", "holiday-2025/raw", "Trip notes"})
        fs::create_directories(root / folder);
    writeFile(root / "2023" / "wreck.jpg", "jpeg wreck");
    writeFile(root / "2023" / "reef.jpg", "jpeg reef");
    writeFile(root / "Red_Sea" / "manta.jpg", "jpeg manta");
    writeFile(root / "holiday-2025" / "beach.jpg", "jpeg beach");
    writeFile(root / "holiday-2025" / "raw" / "beach.dng", "raw beach");
    writeFile(root / "Trip notes" / "notes.txt", "notes");
    return root;
}

TEST(KeptAttachmentFiles, AStoreReachedThroughALinkIsNeitherWrittenNorReadNorSwept)
{
    LocalOnly app;
    test::DebugLines debug;
    const fs::path photos = diversPhotos(app.dir.path() / "Photos");
    fs::create_directory_symlink(photos, app.keptFolder);
    const auto before = treeOf(photos);

    EXPECT_EQ(app.services.sweepLocalFiles(), 0);
    EXPECT_TRUE(debug.any("sweepLocalFiles: " + app.keptFolder.string() + " is a symbolic link")) << debug.lines.size();
    EXPECT_TRUE(app.services.localFiles().ids().empty());
    EXPECT_FALSE(app.services.localFiles().fileFor("Red_Sea"));
    EXPECT_TRUE(app.services.localFiles().remove("Red_Sea"));

    // A file added now is refused rather than written among the photos.
    writeFile(app.dir.file("new.jpg"), "new");
    app.dao.insertFile(pendingRow("a1"));
    const std::string failure =
        failureOf(app.services.uploader().upload("a1", "dive-1", app.dir.file("new.jpg"), "image/jpeg"));
    EXPECT_NE(failure.find("is a symbolic link"), std::string::npos) << failure;
    EXPECT_EQ(std::get<model::FileAttachment>(*app.dao.get("a1")).uploadState, model::UploadState::failed);
    EXPECT_EQ(treeOf(photos), before);
}

// In a real store only a folder as a keep leaves it may go: the sweep and a
// delete leave anything else alone.
TEST(KeptAttachmentFiles, OnlyFoldersShapedAsAKeepMakesThemAreSwept)
{
    LocalOnly app;
    fs::create_directories(app.keptFolder);
    const fs::path elsewhere = diversPhotos(app.dir.path() / "Photos");
    for (const char* folder : {"2023", "holiday-2025", "Trip notes"})
        fs::copy(elsewhere / folder, app.keptFolder / folder, fs::copy_options::recursive);
    fs::create_directory_symlink(elsewhere / "Red_Sea", app.keptFolder / "linked");
    fs::create_directories(app.keptFolder / "with-link");
    fs::create_symlink(elsewhere / "Red_Sea" / "manta.jpg", app.keptFolder / "with-link" / "manta.jpg");
    fs::create_directories(app.keptFolder / "orphan");
    writeFile(app.keptFolder / "orphan" / "old.jpg", "no row");
    const auto photosBefore = treeOf(elsewhere);

    EXPECT_EQ(app.services.sweepLocalFiles(), 1);
    EXPECT_FALSE(fs::exists(app.keptFolder / "orphan"));
    for (const char* kept : {"2023/wreck.jpg", "2023/reef.jpg", "holiday-2025/raw/beach.dng", "Trip notes/notes.txt",
                             "linked", "with-link/manta.jpg"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(app.keptFolder / kept))) << kept;
    EXPECT_FALSE(app.services.localFiles().remove("2023"));
    EXPECT_FALSE(app.services.localFiles().remove("linked"));
    EXPECT_TRUE(fs::is_symlink(app.keptFolder / "linked"));
    EXPECT_EQ(treeOf(elsewhere), photosBefore);
    // An attachment whose folder is a link keeps nothing through it.
    writeFile(app.dir.file("new.jpg"), "new");
    EXPECT_THROW((void)app.services.localFiles().keep("linked", app.dir.file("new.jpg"), "new.jpg", 1000),
                 std::runtime_error);
    EXPECT_EQ(treeOf(elsewhere), photosBefore);
}

// A picked file that is another attachment's kept copy is copied for the
// new attachment: each copy belongs to one attachment and goes with it.
TEST(KeptAttachmentFiles, APickOfAnotherAttachmentsCopyGetsItsOwnCopy)
{
    LocalOnly app;
    AttachmentUploaderImpl& uploader = app.services.uploader();
    writeFile(app.dir.file("reef.jpg"), "reef bytes");
    app.dao.insertFile(pendingRow("first"));
    runTask(uploader.upload("first", "dive-1", app.dir.file("reef.jpg"), "image/jpeg"));
    const fs::path firstCopy = *uploader.localCopy("first");

    app.dao.insertFile(pendingRow("second"));
    runTask(uploader.upload("second", "dive-1", firstCopy, "image/jpeg"));
    const std::optional<fs::path> secondCopy = uploader.localCopy("second");
    ASSERT_TRUE(secondCopy);
    EXPECT_EQ(secondCopy->parent_path(), app.keptFolder / "second");
    EXPECT_EQ(app.services.pendingUploads().pathFor("second"), fs::absolute(*secondCopy).string());

    // The first goes for good; the second still opens its bytes.
    app.dao.softDelete("first");
    EXPECT_EQ(app.services.sweepLocalFiles(), 1);
    EXPECT_FALSE(fs::exists(firstCopy));
    EXPECT_EQ(readFile(runTask(app.services.downloader().fetch("pending:second"))), "reef bytes");
}

// The process ended while a picked file was copied: the half copy goes at
// the next start and the row, left pending with nothing to send, offers a
// retry; a replacing copy cut short leaves the earlier copy standing.
TEST(KeptAttachmentFiles, ACopyCutShortIsSweptAndItsRowOffersARetry)
{
    LocalOnly app;
    app.dao.insertFile(pendingRow("cut"));
    fs::create_directories(app.keptFolder / "cut");
    writeFile(app.keptFolder / "cut" / "reef.jpg.partial", std::string(4096, 'x'));
    // Another computer's upload in progress: no trace here, left as it is.
    app.dao.insertFile(pendingRow("elsewhere"));
    app.dao.insertFile(pendingRow("replaced"));
    writeFile(app.dir.file("reef.jpg"), "first copy");
    runTask(app.services.uploader().upload("replaced", "dive-1", app.dir.file("reef.jpg"), "image/jpeg"));
    writeFile(app.keptFolder / "replaced" / "other.jpg.partial", "half");

    EXPECT_EQ(app.services.sweepLocalFiles(), 1);
    EXPECT_FALSE(fs::exists(app.keptFolder / "cut"));
    const auto cut = std::get<model::FileAttachment>(*app.dao.get("cut"));
    EXPECT_EQ(cut.uploadState, model::UploadState::failed);
    EXPECT_EQ(failureOf(app.services.uploader().retry(cut)),
              "UploadFailedException: local file no longer cached for retry");
    EXPECT_EQ(std::get<model::FileAttachment>(*app.dao.get("elsewhere")).uploadState, model::UploadState::pending);
    EXPECT_EQ(std::get<model::FileAttachment>(*app.dao.get("replaced")).uploadState, model::UploadState::pending);
    EXPECT_FALSE(fs::exists(app.keptFolder / "replaced" / "other.jpg.partial"));
    EXPECT_EQ(readFile(*app.services.uploader().localCopy("replaced")), "first copy");
}

// The picker measured the file; it grew before it was copied. The copy
// stops at the limit instead of taking the whole file.
TEST(KeptAttachmentFiles, AFileThatGrewPastTheLimitIsRefusedWhereItIsCopied)
{
    LocalOnly app;
    const fs::path grown = app.dir.file("dive video.mov");
    writeFile(grown, "");
    fs::resize_file(grown, AttachmentUploaderImpl::kMaxFileBytes + 1);
    app.dao.insertFile(pendingRow("big"));
    EXPECT_EQ(failureOf(app.services.uploader().upload("big", "dive-1", grown, "video/quicktime")),
              "UploadFailedException: dive video.mov exceeds 25 MB limit");
    EXPECT_EQ(std::get<model::FileAttachment>(*app.dao.get("big")).uploadState, model::UploadState::failed);
    EXPECT_FALSE(fs::exists(app.keptFolder / "big"));

    // Exactly at the limit it is kept.
    fs::resize_file(grown, AttachmentUploaderImpl::kMaxFileBytes);
    runTask(app.services.uploader().upload("big", "dive-1", grown, "video/quicktime"));
    ASSERT_TRUE(app.services.uploader().localCopy("big"));
    EXPECT_EQ(fs::file_size(*app.services.uploader().localCopy("big")), AttachmentUploaderImpl::kMaxFileBytes);
}

// The file kept while no service was configured goes up from its copy at the
// first start with one, and its bytes then open from the cache.
TEST(KeptAttachmentFiles, TheQueuedUploadProceedsFromTheCopyOnceAServiceIsConfigured)
{
    AttachmentRig rig;
    KB_REQUIRE_RIG(rig);
    const fs::path keptFolder = rig.dir.path() / LocalAttachmentFiles::kFolderName;
    const std::string bytes = patternBytes(100'001);
    rig.insertPending("q1", "dive-4");
    {
        AttachmentServices localOnly(QString(), *rig.sessions, *rig.dao, rig.preferences,
                                     attachments::AttachmentCache::kDefaultCapBytes,
                                     [&rig] { return rig.dir.path() / "cache-local"; }, keptFolder);
        const fs::path original = rig.dir.file("survey.jpg");
        writeFile(original, bytes);
        runTask(localOnly.uploader().upload("q1", "dive-4", original, "image/jpeg"));
        fs::remove(original);
    }
    EXPECT_EQ(rig.requestsTo(QStringLiteral("/sign-upload")), 0);

    AttachmentServices configured(rig.signerUrl(), *rig.sessions, *rig.dao, rig.preferences,
                                  attachments::AttachmentCache::kDefaultCapBytes,
                                  [&rig] { return rig.dir.path() / "cache-configured"; }, keptFolder);
    EXPECT_EQ(configured.sweepLocalFiles(), 0) << "a waiting file is not swept";
    EXPECT_EQ(runTask(configured.uploadKeptFiles()), 1);

    const model::FileAttachment row = rig.row("q1");
    EXPECT_EQ(row.uploadState, model::UploadState::uploaded);
    EXPECT_TRUE(row.storageKey.ends_with("-survey.jpg")) << row.storageKey;
    EXPECT_FALSE(configured.pendingUploads().pathFor("q1"));
    EXPECT_FALSE(configured.uploader().localCopy("q1")) << "the data folder keeps only what waits";
    const auto signedDownload = runTask(configured.signer().signDownload(row.storageKey));
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(signedDownload.downloadUrl));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll().toStdString(), bytes);
    reply->deleteLater();
    // The bytes moved into the cache: opening needs no download.
    const std::optional<fs::path> cached = configured.cache().get(row.storageKey);
    ASSERT_TRUE(cached);
    EXPECT_EQ(readFile(*cached), bytes);
    EXPECT_EQ(runTask(configured.uploadKeptFiles()), 0) << "nothing waits any more";
}

} // namespace
} // namespace kb::test
