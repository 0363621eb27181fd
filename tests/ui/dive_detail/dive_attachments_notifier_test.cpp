/*
 * Runs the holder of one dive's attachment list against a store and a fake uploader. A new file is
 * first written as a pending row, then uploaded, and the row ends as uploaded or failed; links are
 * just written. The holder learns of other writers' changes through a delayed tick from the table,
 * so tests wait or poll before judging them. load() has to come before any operation that adds
 * something, and after dispose() the list stays as it was.
 */
#include "ui/dive_detail/dive_attachments_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <thread>

#include "attachment_test_support.h"
#include "data/db/sync/sync_watch.h"
#include "support/qt/run_task.h"

namespace kb::ui {
namespace {

using test::fileRow;
using testing::ElementsAre;

// Reduces a list to its ids in list order, so that a test can compare membership and order
// together. Links and files share the base that carries the id.
std::vector<std::string> idsOf(const std::vector<model::DiveAttachment>& list)
{
    std::vector<std::string> ids;
    for (const auto& a : list)
        ids.push_back(model::attachmentBase(a).id);
    return ids;
}

// Ids and time are supplied by the fixture, so expected values such as "id-1" can be written out
// in the tests.
class DiveAttachmentsNotifierTest : public testing::Test {
protected:
    // The uploader may be null, which stands for an app without one. The id counter belongs to the
    // fixture, so two holders in one test do not hand out the same id.
    std::unique_ptr<DiveAttachmentsNotifier> holder(attachments::AttachmentUploader* up)
    {
        return std::make_unique<DiveAttachmentsNotifier>(
            store.dao, up, [this] { return "id-" + std::to_string(++nextId); },
            [] { return test::epochMs(1709802300000); });
    }
    // Writes a real file into the store's directory and describes it the way a file picker would.
    PickedAttachmentFile picked(const std::string& name)
    {
        const auto path = store.dir.file(name);
        test::writeBytes(path, "bytes of " + name);
        return {path, QString::fromStdString(name), QStringLiteral("application/pdf"), 9};
    }

    // Must stay above the uploader, which is built from store.dao: members are initialised in the
    // order they are declared.
    test::AttachmentStore store;
    test::FakeUploader uploader{store.dao};
    // Raised before use, so the first id is "id-1".
    int nextId = 0;
};

TEST_F(DiveAttachmentsNotifierTest, NewAttachmentsTakeTheOrderAfterTheLargest)
{
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    notifier->addLink("https://a.example/1", std::nullopt, std::nullopt);
    // With no attachments there is no largest order, and numbering starts at 0.
    EXPECT_EQ(model::attachmentBase(notifier->attachments().at(0)).displayOrder, 0);

    // Written past the holder and with a gap: the orders are now 0, 1 and 5. The next link must
    // get 5 + 1 = 6, where counting the rows would give 3.
    for (const std::int64_t order : {1, 5})
        store.dao.insertFile(fileRow("f" + std::to_string(order), "dive-a", "image/jpeg", model::UploadState::uploaded,
                                     order));
    // Reads the two rows at once, so the test does not depend on when the table's tick arrives.
    notifier->reload();
    notifier->addLink("https://a.example/2", "Report", std::nullopt);
    const auto list = notifier->attachments();
    ASSERT_EQ(list.size(), 4u);
    const auto& added = std::get<model::LinkAttachment>(list.back());
    EXPECT_EQ(added.displayOrder, 6);
    EXPECT_EQ(added.parentId, "dive-a");
    EXPECT_EQ(added.version, 1);
    EXPECT_EQ(added.syncStatus, model::SyncStatus::pending);
    EXPECT_EQ(added.title, "Report");
    EXPECT_EQ(added.description, std::nullopt);
}

TEST_F(DiveAttachmentsNotifierTest, OperationsBeforeLoadNameThemselves)
{
    auto notifier = holder(&uploader);
    try {
        notifier->addLink("https://a.example", std::nullopt, std::nullopt);
        // Reached when nothing was thrown. FAIL() also leaves the test at that point.
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "DiveAttachmentsNotifier.addLink called before load()");
    }
    try {
        // addFile() is a coroutine, so its exception travels through the task and reaches the
        // catch block by way of runTask().
        test::runTask(notifier->addFile(picked("a.pdf")));
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "DiveAttachmentsNotifier.addFile called before load()");
    }
    // The check for a loaded dive comes before any upload is started.
    EXPECT_TRUE(uploader.calls.empty());
}

TEST_F(DiveAttachmentsNotifierTest, FollowsTableChangesOfTheLoadedDiveOnly)
{
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    // A change for A is committed, and before its tick arrives the holder
    // moves to B: the tick must not bring A's list back.
    store.dao.insertLink(model::newDiveLink("la", "dive-a", "https://a.example", {}, {}, 0, test::epochMs(1)));
    notifier->load("dive-b");
    // Proving that nothing happens needs a fixed wait, long enough for the late tick. The positive
    // check below can poll and stop as soon as the row shows.
    QTest::qWait(120);
    EXPECT_TRUE(notifier->attachments().empty());

    // B's own changes arrive.
    store.dao.insertLink(model::newDiveLink("lb", "dive-b", "https://b.example", {}, {}, 0, test::epochMs(2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier->attachments().size() == 1; }, 2000));
    EXPECT_THAT(idsOf(notifier->attachments()), ElementsAre("lb"));

    // Once disposed, changes start nothing.
    QSignalSpy spy(notifier.get(), &DiveAttachmentsNotifier::changed);
    // The spy is already listening, so a signal sent by dispose() itself would be counted too.
    notifier->dispose();
    store.dao.insertLink(model::newDiveLink("lb2", "dive-b", "https://b.example/2", {}, {}, 1, test::epochMs(3)));
    QTest::qWait(120);
    // Still the one row "lb": the list stays readable after dispose() but no longer follows the
    // table.
    EXPECT_EQ(notifier->attachments().size(), 1u);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(DiveAttachmentsNotifierTest, MetadataEditChangesOnlyWhatIsGiven)
{
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    notifier->addLink("https://a.example/old", "Old title", "Kept description");
    const std::string id = model::attachmentBase(notifier->attachments().at(0)).id;

    (void)notifier->saveMetadata(notifier->attachments().at(0), "New title", std::nullopt, std::nullopt);
    // An argument without a value means "leave as it is", not "clear", so the description survives
    // a change of title.
    auto link = std::get<model::LinkAttachment>(notifier->attachments().at(0));
    EXPECT_EQ(link.title, "New title");
    EXPECT_EQ(link.description, "Kept description");
    EXPECT_EQ(link.url, "https://a.example/old");

    (void)notifier->saveMetadata(notifier->attachments().at(0), std::nullopt, std::nullopt, "https://a.example/new");
    // The second edit starts from the row as the first one left it, so the new title has to come
    // through a change of the URL.
    link = std::get<model::LinkAttachment>(notifier->attachments().at(0));
    EXPECT_EQ(link.title, "New title");
    EXPECT_EQ(link.url, "https://a.example/new");
}

TEST_F(DiveAttachmentsNotifierTest, AddedFileShowsPendingWhileItUploadsThenUploaded)
{
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    std::optional<model::FileAttachment> seenDuringUpload;
    // Runs in the middle of the upload and copies the row, the one moment at which the pending
    // state can be seen from here.
    uploader.duringUpload = [&](const test::FakeUploader::Call&) {
        seenDuringUpload = std::get<model::FileAttachment>(notifier->attachments().at(0));
    };
    test::runTask(notifier->addFile(picked("wreck.pdf")));

    // Also fails if the hook never ran, and protects the dereferences that follow.
    ASSERT_TRUE(seenDuringUpload);
    EXPECT_EQ(seenDuringUpload->uploadState, model::UploadState::pending);
    // Until the upload is done the key is a placeholder made from the row's own id; afterwards it
    // is "objects/id-1".
    EXPECT_EQ(seenDuringUpload->storageKey, "pending:id-1");
    EXPECT_EQ(seenDuringUpload->originalFilename, "wreck.pdf");
    EXPECT_EQ(seenDuringUpload->mimeType, "application/pdf");
    EXPECT_EQ(seenDuringUpload->sizeBytes, 9);
    EXPECT_EQ(seenDuringUpload->title, std::nullopt);
    ASSERT_EQ(uploader.calls.size(), 1u);
    EXPECT_EQ(uploader.calls[0].diveId, "dive-a");
    EXPECT_EQ(uploader.calls[0].file, store.dir.file("wreck.pdf"));

    const auto after = std::get<model::FileAttachment>(notifier->attachments().at(0));
    EXPECT_EQ(after.uploadState, model::UploadState::uploaded);
    EXPECT_EQ(after.storageKey, "objects/id-1");
    EXPECT_EQ(notifier->error(), std::nullopt);
}

TEST_F(DiveAttachmentsNotifierTest, FailedUploadIsShownAndRetried)
{
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    // A message and its cause. The holder joins them into one error text, with the cause in
    // brackets at the end.
    uploader.failWith = {{"put to signed URL failed", "HTTP 503"}};
    test::runTask(notifier->addFile(picked("log.csv")));

    EXPECT_EQ(notifier->error(), QStringLiteral("UploadFailedException: put to signed URL failed (cause: HTTP 503)"));
    auto row = std::get<model::FileAttachment>(notifier->attachments().at(0));
    EXPECT_EQ(row.uploadState, model::UploadState::failed);
    // The failed try is counted in the row, and the file stays in the list so that it can be
    // retried.
    EXPECT_EQ(row.uploadAttempts, 1);

    uploader.failWith.reset();
    // A retry goes by the row's id and needs no picked file. When it succeeds, the earlier error
    // is cleared.
    test::runTask(notifier->retryUpload(row.id));
    EXPECT_THAT(uploader.retries, ElementsAre(row.id));
    row = std::get<model::FileAttachment>(notifier->attachments().at(0));
    EXPECT_EQ(row.uploadState, model::UploadState::uploaded);
    EXPECT_EQ(notifier->error(), std::nullopt);

    // A link has nothing to upload.
    notifier->addLink("https://a.example", std::nullopt, std::nullopt);
    const std::string linkId = model::attachmentBase(notifier->attachments().back()).id;
    test::runTask(notifier->retryUpload(linkId));
    test::runTask(notifier->retryUpload("missing"));
    // Still the one retry from above: a link and an unknown id both end quietly without reaching
    // the uploader.
    EXPECT_EQ(uploader.retries.size(), 1u);
}

TEST_F(DiveAttachmentsNotifierTest, WithoutAnUploaderTheFileIsMarkedFailedNotLeftPending)
{
    auto notifier = holder(nullptr);
    notifier->load("dive-a");
    test::runTask(notifier->addFile(picked("a.pdf")));
    // The row is written even without an uploader. Left pending, it would look like an upload in
    // progress that nothing will ever finish.
    EXPECT_EQ(std::get<model::FileAttachment>(notifier->attachments().at(0)).uploadState, model::UploadState::failed);
    EXPECT_EQ(notifier->error(), QStringLiteral("UploadFailedException: attachment uploader not wired"));
}

TEST_F(DiveAttachmentsNotifierTest, UploadEndingAfterDisposeOrDeletionTouchesNothing)
{
    // Keeps the upload open long enough for the holder to be disposed or deleted while it runs.
    uploader.delay = std::chrono::milliseconds(60);
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    bool finished = false;
    // The coroutine reads its captures from this lambda object, so the lambda must outlive it.
    // Being a named local, it lasts beyond the wait for finished.
    auto run = [&](DiveAttachmentsNotifier* n) -> QCoro::Task<void> {
        co_await n->addFile(picked("late.pdf"));
        finished = true;
    };
    (void)run(notifier.get());
    // The task runs at once up to its first suspension, so the pending row is in the list as soon
    // as the call returns.
    ASSERT_EQ(notifier->attachments().size(), 1u);
    QSignalSpy spy(notifier.get(), &DiveAttachmentsNotifier::changed);
    notifier->dispose();
    // Waits for the upload to end after dispose(), so the checks below cover its last step and not
    // just the time before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 2000));
    EXPECT_EQ(spy.count(), 0);
    // The holder's list is the one from before: it did not read again.
    EXPECT_EQ(std::get<model::FileAttachment>(notifier->attachments().at(0)).uploadState,
              model::UploadState::pending);

    // A holder deleted while the bytes go out is not touched either.
    auto second = holder(&uploader);
    second->load("dive-b");
    (void)second->addFile(picked("gone.pdf"));
    // Deletes the holder while its own coroutine is suspended in the upload. What runs afterwards
    // must not reach into the deleted object.
    second.reset();
    // Longer than the uploader's 60 ms delay, so the second upload has time to end without its
    // holder.
    QTest::qWait(150);
    EXPECT_EQ(uploader.calls.size(), 2u);
}

TEST_F(DiveAttachmentsNotifierTest, SoftDeleteAndRestoreKeepThePlace)
{
    auto notifier = holder(&uploader);
    notifier->load("dive-a");
    for (int i = 0; i < 3; ++i)
        notifier->addLink("https://a.example/" + std::to_string(i), std::nullopt, std::nullopt);
    const auto before = idsOf(notifier->attachments());
    // Removes the middle one of three. It keeps its order in the table, so restoring it puts it
    // back between its neighbours and not at the end.
    notifier->softDelete(before[1]);
    EXPECT_THAT(idsOf(notifier->attachments()), ElementsAre(before[0], before[2]));
    notifier->restore(before[1]);
    EXPECT_EQ(idsOf(notifier->attachments()), before);
}

// The holder's own writes take the written row in place: one notification,
// and the commit's echo reads nothing. Another writer's change, committed on
// another thread just before an own write or after it, still shows.
TEST_F(DiveAttachmentsNotifierTest, AnOwnWriteIsTakenInPlaceAndAnotherWritersChangeStillShows)
{
    // A write by the holder and the test for its effect. Each write runs twice per case, so it has
    // to work again on its own result.
    struct Case {
        const char* name;
        std::function<void(DiveAttachmentsNotifier&)> write;
        std::function<bool(const std::vector<model::DiveAttachment>&)> shows;
    };
    // Tells a link without a title, which gives "", from one that is not in the list, which gives
    // "(none)". The delete case relies on that difference.
    const auto titleOf = [](const std::vector<model::DiveAttachment>& list, const std::string& id) {
        for (const auto& a : list)
            if (model::attachmentBase(a).id == id)
                return std::get<model::LinkAttachment>(a).title.value_or("");
        return std::string("(none)");
    };
    const std::vector<Case> cases = {
        {"AddLink", [](DiveAttachmentsNotifier& n) { n.addLink("https://a.example/new", "New", std::nullopt); },
         [](const auto& list) {
             // A new link takes the order after the largest, so it is looked for at the end of the
             // list.
             return !list.empty() && std::get<model::LinkAttachment>(list.back()).url == "https://a.example/new";
         }},
        {"SaveMetadata",
         [](DiveAttachmentsNotifier& n) {
             // A copy of the list, so the row found in it stays valid while the save changes the
             // holder's own list.
             const auto list = n.attachments();
             const auto loaded = std::find_if(list.begin(), list.end(),
                                              [](const auto& a) { return model::attachmentBase(a).id == "mine"; });
             (void)n.saveMetadata(*loaded, "Saved", std::nullopt, std::nullopt);
         },
         [&](const auto& list) { return titleOf(list, "mine") == "Saved"; }},
        {"SoftDelete", [](DiveAttachmentsNotifier& n) { n.softDelete("mine"); },
         [&](const auto& list) { return titleOf(list, "mine") == "(none)"; }},
        {"Restore",
         [](DiveAttachmentsNotifier& n) {
             // Two writes in one case, so more than one signal is possible. This is why the count
             // below is checked with "at least one".
             n.softDelete("mine");
             n.restore("mine");
         },
         [&](const auto& list) { return idsOf(list).front() == "mine"; }},
    };
    int dive = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A dive of its own for each case keeps the rows of earlier cases out of the list.
        const std::string diveId = "dive-" + std::to_string(++dive);
        const auto link = [&](const std::string& id, std::int64_t order, std::optional<std::string> title) {
            // The dive is part of the id, so the rows of different cases do not collide in the
            // table.
            return model::newDiveLink(id + "-" + diveId, diveId, "https://" + id + ".example", std::move(title), {},
                                      order, test::epochMs(order));
        };
        // "mine" keeps its plain id: the cases name it.
        store.dao.insertLink(model::newDiveLink("mine", diveId, "https://mine.example", std::string("Mine"), {}, 0,
                                                test::epochMs(0)));
        store.dao.insertLink(link("theirs", 1, std::nullopt));
        auto notifier = holder(&uploader);
        notifier->load(diveId);
        // Lets the ticks of the two inserts above pass, so they are not counted as signals of the
        // write under test.
        QTest::qWait(3 * db::SyncWatch::kThrottleMs);

        QSignalSpy spy(notifier.get(), &DiveAttachmentsNotifier::changed);
        c.write(*notifier);
        EXPECT_TRUE(c.shows(notifier->attachments()));
        // The count straight after the write is the baseline. The same number after three throttle
        // periods shows that the echo of the commit caused no further signal.
        const auto notified = spy.count();
        EXPECT_GE(notified, 1);
        QTest::qWait(3 * db::SyncWatch::kThrottleMs);
        EXPECT_EQ(spy.count(), notified) << "the own commit read the list again";

        // join() makes sure the foreign row is committed before the holder writes, so one tick may
        // stand for both changes. Skipping it as a mere echo of the own write would lose the
        // foreign row.
        std::thread([&] { store.dao.insertLink(link("before", 2, std::nullopt)); }).join();
        c.write(*notifier);
        EXPECT_TRUE(c.shows(notifier->attachments()));
        // Exactly one, so a row taken in twice would fail as well as one that is missing.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::ranges::count(idsOf(notifier->attachments()), "before-" + diveId) == 1; }, 2000));
        // Here the foreign change comes after the own write and edits an existing row, so it must
        // show as a new title and not as a new entry.
        std::thread([&] {
            (void)store.dao.saveMetadataEdit(*store.dao.get("theirs-" + diveId),
                                             {.title = util::Wrapped<std::string>{"T"}});
        }).join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return titleOf(notifier->attachments(), "theirs-" + diveId) == "T"; }, 2000));
        notifier->dispose();
        // The id "mine" is used again by the next case, and a soft delete keeps the row in the
        // table, so it is removed for good here. The holder is disposed first and does not react.
        store.sync->execute("DELETE FROM dive_attachments WHERE id = 'mine'");
    }
}

} // namespace
} // namespace kb::ui
