/*
 * Exercises the DAO that stores a dive's files and links in one table, told apart by a kind column
 * and read back as a variant. Tests insert models made by two small builders, change them through
 * the DAO, and check the raw row, the list for the dive and the queued uploads. Deleted rows stay
 * in the table, so several tests check which reads still see them. Raw SQL puts in values that the
 * builders cannot produce, to show which of them are tolerated and which fail the read.
 */
#include "data/db/dao/dive_attachments_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "dao_test_support.h"
#include "data/db/sync/sync_watch.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using testing::UnorderedElementsAre;

model::EpochMillis atDiveAttachmentsDao(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

// Builds a file on dive-1. Place and creation time are parameters because they decide the list
// order; the storage key is derived from the id, so each file has a key that tests can tell apart.
model::FileAttachment photo(const std::string& id, std::int64_t order, std::int64_t createdMs)
{
    model::FileAttachment f;
    f.id = id;
    f.parentId = "dive-1";
    f.title = "Wreck";
    f.displayOrder = order;
    f.createdAt = atDiveAttachmentsDao(createdMs);
    f.storageKey = "pending/" + id;
    f.mimeType = "image/jpeg";
    f.sizeBytes = 2048;
    f.originalFilename = "IMG_1.jpg";
    return f;
}

// Builds a link on dive-1 through the model's own factory, with a title and no description.
model::LinkAttachment link(const std::string& id, std::int64_t order, std::int64_t createdMs)
{
    return model::newDiveLink(id, "dive-1", "https://example.org/" + id, "Site", std::nullopt, order, atDiveAttachmentsDao(createdMs));
}

// Reduces a mixed list to its ids, through the part that files and links share, so tests can
// compare order without caring about the kind.
std::vector<std::string> idsOf(const std::vector<model::DiveAttachment>& list)
{
    std::vector<std::string> ids;
    for (const model::DiveAttachment& a : list) {
        ids.push_back(model::attachmentBase(a).id);
    }
    return ids;
}

// Adds the attachments DAO and a raw row reader to the shared fixture.
class DiveAttachmentsDaoTest : public test::DaoTestBase {
protected:
    // Finds deleted rows too, which the tests of deletion rely on.
    [[nodiscard]] SqlRow stored(const std::string& id)
    {
        return sync->get("SELECT * FROM dive_attachments WHERE id = ?", {id});
    }

    // Needs the database to be open by the time the base constructor ends, since the pointer is
    // dereferenced here.
    DiveAttachmentsDao dao{*sync, session, clock};
};

// The list sorts by display order first and then by newest creation time. l-new at 3000 comes
// before f-old at 1000, both at place 0, and f-later stays last at place 1 although 9000 is the
// newest time.
TEST_F(DiveAttachmentsDaoTest, InsertsRoundTripAndListByOrderThenNewestFirst)
{
    dao.insertFile(photo("f-old", 0, 1000));
    dao.insertLink(link("l-new", 0, 3000));
    dao.insertFile(photo("f-later", 1, 9000));
    // Would sort to the front at place 0 with time 5000, so its absence from the list shows that
    // deleted rows are filtered out.
    model::FileAttachment deleted = photo("f-deleted", 0, 5000);
    deleted.deletedAt = atDiveAttachmentsDao(6000);
    dao.insertFile(deleted);
    model::LinkAttachment other = link("other-dive", 0, 1);
    other.parentId = "dive-2";
    dao.insertLink(other);

    EXPECT_THAT(idsOf(dao.listForDive("dive-1")), ElementsAre("l-new", "f-old", "f-later"));

    const SqlRow file = stored("f-old");
    EXPECT_EQ(file.text("kind"), "file");
    EXPECT_EQ(file.optText("owner_id"), "user-1");
    EXPECT_EQ(file.text("parent_kind"), "dive");
    EXPECT_TRUE(file.isNull("url"));
    EXPECT_EQ(file.integer("created_at"), 1000);
    EXPECT_EQ(file.integer("updated_at"), kStartMs);
    EXPECT_EQ(file.integer("sync_status"), 1);
    const SqlRow l = stored("l-new");
    EXPECT_EQ(l.text("kind"), "link");
    EXPECT_TRUE(l.isNull("storage_key"));
    EXPECT_EQ(l.integer("upload_state"), 0);
    EXPECT_EQ(l.integer("upload_attempts"), 0);

    // Unlike the list, a read by id also returns a deleted attachment, with its deletion time and
    // all its other fields.
    const std::optional<model::DiveAttachment> gotDeleted = dao.get("f-deleted");
    ASSERT_TRUE(gotDeleted);
    // Throws if the row was read as a link, so this line also checks the kind.
    const auto& f = std::get<model::FileAttachment>(*gotDeleted);
    EXPECT_EQ(f.deletedAt, atDiveAttachmentsDao(6000));
    EXPECT_EQ(f.storageKey, "pending/f-deleted");
    EXPECT_EQ(f.mimeType, "image/jpeg");
    EXPECT_EQ(f.sizeBytes, 2048);
    EXPECT_EQ(f.originalFilename, "IMG_1.jpg");
    EXPECT_EQ(f.title, "Wreck");
    EXPECT_EQ(f.uploadState, model::UploadState::pending);
    const std::optional<model::DiveAttachment> gotNew = dao.get("l-new");
    ASSERT_TRUE(gotNew);
    const auto& gotLink = std::get<model::LinkAttachment>(*gotNew);
    EXPECT_EQ(gotLink.url, "https://example.org/l-new");
    EXPECT_EQ(gotLink.title, "Site");
    EXPECT_FALSE(dao.get("missing"));

    // Each of the five inserts is queued, the one already marked as deleted included.
    EXPECT_EQ(queue().size(), 5u);
    EXPECT_EQ(queue().front(), (QueuedChange{"PUT", "dive_attachments", "f-old"}));
}

// Each text in an edit has three states: not given keeps the stored value, an empty wrapper clears
// it, and a wrapped value sets it.
TEST_F(DiveAttachmentsDaoTest, AMetadataSaveKeepsSetsOrClearsAndNeverGivesAFileAUrl)
{
    dao.insertFile(photo("f", 0, 1));
    dao.insertLink(link("l", 0, 1));
    // Gives the file a NULL order and version 4 behind the DAO's back, so the save must leave the
    // one alone and raise the other to 5.
    sync->execute("UPDATE dive_attachments SET display_order = NULL, version = 4 WHERE id = 'f'");
    clearQueue();
    session.signOut();

    const SavedEdit file = dao.saveMetadataEdit(
        *dao.get("f"),
        {.description = util::Wrapped<std::string>{"bow"}, .url = util::Wrapped<std::string>{"https://x"}});
    // A file has no address, so the one given in the edit is neither stored nor reported as a
    // change.
    EXPECT_EQ(file.changed, std::vector<std::string>{"description"});
    SqlRow f = stored("f");
    EXPECT_EQ(f.optText("title"), "Wreck"); // not given: kept
    EXPECT_EQ(f.optText("description"), "bow");
    EXPECT_TRUE(f.isNull("url"));
    EXPECT_TRUE(f.isNull("display_order")) << "a save of the texts leaves the order as stored";
    EXPECT_EQ(f.integer("version"), 5);
    EXPECT_TRUE(f.isNull("owner_id"));

    (void)dao.saveMetadataEdit(*dao.get("l"),
                               {.title = util::Wrapped<std::string>{}, .url = util::Wrapped<std::string>{"https://y"}});
    const SqlRow l = stored("l");
    EXPECT_TRUE(l.isNull("title")); // given as none: cleared
    EXPECT_EQ(l.text("url"), "https://y");
    EXPECT_EQ(l.integer("version"), 2);

    // Deleted meanwhile: nothing is written into the deleted row.
    const model::DiveAttachment loaded = *dao.get("l");
    dao.softDelete("l");
    clearQueue();
    EXPECT_TRUE(dao.saveMetadataEdit(loaded, {.title = util::Wrapped<std::string>{"x"}}).recordGone);
    EXPECT_TRUE(stored("l").isNull("title"));
    EXPECT_TRUE(queue().empty());
}

TEST_F(DiveAttachmentsDaoTest, UploadFailuresCountFromNullAndUploadKeepsTheCount)
{
    dao.insertFile(photo("f", 0, 1));
    // A NULL count must be taken as 0. Adding to NULL in SQL gives NULL again, so without that the
    // count would not reach 3.
    sync->execute("UPDATE dive_attachments SET upload_attempts = NULL WHERE id = 'f'");
    for (int i = 0; i < 3; ++i) {
        dao.markUploadFailed("f");
    }
    SqlRow row = stored("f");
    EXPECT_EQ(row.integer("upload_attempts"), 3);
    EXPECT_EQ(row.integer("upload_state"), 2);
    EXPECT_EQ(std::get<model::FileAttachment>(*dao.get("f")).uploadState, model::UploadState::failed);

    // A successful upload sets the state, checksum and final key but does not reset the count of
    // failures. The version is 5 by now: 1 from the insert, 3 from the failures and 1 from this
    // call.
    dao.markUploaded("f", "ab12", "final/key");
    row = stored("f");
    EXPECT_EQ(row.integer("upload_state"), 1);
    EXPECT_EQ(row.integer("upload_attempts"), 3);
    EXPECT_EQ(row.text("checksum_sha256"), "ab12");
    EXPECT_EQ(row.text("storage_key"), "final/key");
    EXPECT_EQ(row.integer("version"), 5);

    // Marking an id that has no row must neither throw nor create one.
    dao.markUploadFailed("missing");
    dao.markUploaded("missing", "x", "y");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_attachments"), 1);
}

// Both deletion and restoring are ordinary versioned writes: the insert gives version 1, the
// deletion 2 and the restore 3.
TEST_F(DiveAttachmentsDaoTest, SoftDeleteAndRestoreAreVersionedAndKeysIncludeDeletedRows)
{
    dao.insertFile(photo("f", 0, 1));
    dao.insertFile(photo("g", 0, 2));
    dao.insertLink(link("l", 0, 3));
    nowMs += 500;
    dao.softDelete("f");
    EXPECT_EQ(stored("f").integer("deleted_at"), kStartMs + 500);
    EXPECT_EQ(stored("f").integer("updated_at"), kStartMs + 500);
    EXPECT_THAT(idsOf(dao.listForDive("dive-1")), ElementsAre("l", "g"));
    // The deleted file's key is still in the list, so a caller that compares it with the stored
    // files will not take that file for unused. The link has no key and adds nothing.
    EXPECT_THAT(dao.listAllStorageKeys(), UnorderedElementsAre("pending/f", "pending/g"));

    dao.restore("f");
    EXPECT_TRUE(stored("f").isNull("deleted_at"));
    EXPECT_EQ(stored("f").integer("version"), 3);
    dao.softDelete("missing");
    dao.restore("missing");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_attachments"), 3);
}

// An unknown upload state reads as pending, and the unknown kind "weblink" reads as a link. What a
// link cannot do without is its address, so a row lacking that fails.
TEST_F(DiveAttachmentsDaoTest, StoredOddValuesReadLenientlyOrFailTheRead)
{
    sync->execute("INSERT INTO dive_attachments (id, parent_kind, parent_id, kind, storage_key, mime_type, "
                  "upload_state, created_at, updated_at) VALUES ('f', 'dive', 'd', 'file', 'k', 'm', 5, 1, 2)");
    sync->execute("INSERT INTO dive_attachments (id, parent_kind, parent_id, kind, url, created_at, updated_at) "
                  "VALUES ('w', 'dive', 'd', 'weblink', 'https://w', 1, 2)");
    EXPECT_EQ(std::get<model::FileAttachment>(*dao.get("f")).uploadState, model::UploadState::pending);
    EXPECT_EQ(std::get<model::LinkAttachment>(*dao.get("w")).url, "https://w");

    sync->execute("INSERT INTO dive_attachments (id, parent_kind, parent_id, kind, created_at, updated_at) "
                  "VALUES ('nourl', 'dive', 'd', 'video', 1, 2)");
    EXPECT_THROW((void)dao.get("nourl"), ColumnTypeError);
    EXPECT_THROW((void)dao.listForDive("d"), ColumnTypeError); // one bad row fails the list

    // An unknown parent kind is refused with a message that repeats the stored text, where an
    // unknown kind of attachment is let through.
    sync->execute("INSERT INTO dive_attachments (id, parent_kind, parent_id, kind, url, created_at, updated_at) "
                  "VALUES ('cert', 'Certificate', 'd', 'link', 'u', 1, 2)");
    EXPECT_THAT([&] { (void)dao.get("cert"); },
                ThrowsMessage<std::invalid_argument>(StrEq("Unknown parent_kind: Certificate")));
}

TEST_F(DiveAttachmentsDaoTest, WatchTicksOnListenAndAfterAWrite)
{
    auto watch = dao.watchChanges();
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    // Waiting for the first tick before the insert keeps the two apart; written too early, the
    // insert could be merged into the first tick.
    ASSERT_TRUE(ticks.wait(1000));
    dao.insertLink(link("l", 0, 1));
    // A busy machine may deliver late: wait for the tick, then for any extra.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 2);
}

} // namespace
} // namespace kb::db
