/*
 * Runs the migration of app data from a Documents folder to a data folder on real temporary files
 * and checks what ends up where. A recording set of file operations passes the work on, keeps a
 * journal of it and fails chosen steps, so a test can check both the order of operations and the
 * final folders. Same-drive tests cover renames, retries, undo and conflicts; a derived fixture
 * makes renames out of Documents fail as on another drive, which forces the copy path. The last
 * test builds reports by hand and checks the wording of their problems.
 */
#include "data/app_data_migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "data/recording_file_ops.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kb::AppDataItem;
using kb::AppDataMigration;
using kb::AppDataMoveStatus;
using kb::test::readText;
using kb::test::RecordingFileOps;
using kb::test::snapshot;
using kb::test::writeText;
using Op = RecordingFileOps::Op;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// run() reads these fields when it is called, so a test sets up files, injected failures or other
// folders first and calls it afterwards. The journal and the waits build up over repeated runs
// unless a test resets them.
class AppDataMigrationTest : public testing::Test {
protected:
    // The two delays allow at most three attempts at a rename: one, a wait of 100 ms, a second, a
    // wait of 400 ms, a third. The sleeper records the wait instead of sleeping, so retry tests
    // take no real time.
    [[nodiscard]] kb::AppDataMigrationReport run()
    {
        AppDataMigration migration(documents, data, {100ms, 400ms}, ops,
                                   [this](std::chrono::milliseconds wait) { waits.push_back(wait); });
        return migration.run();
    }

    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order they are declared.
    kb::test::TempDir temp;
    fs::path documents = temp.path() / "Documents";
    fs::path data = temp.path() / "Local" / "Quillmarsh" / "Keelbright";
    // Shared with the migration, which is gone when run() returns; the test still needs the
    // journal after that.
    std::shared_ptr<RecordingFileOps> ops = std::make_shared<RecordingFileOps>();
    std::vector<std::chrono::milliseconds> waits;
};

// Compares the complete contents, so an unexpected extra file fails as well as a missing one. An
// entry reads "name = content" for a file, "name/" for a folder and "name -> target" for a link,
// in sorted order. An empty list means that nothing may be there.
void expectOnlyHere(const fs::path& folder, const std::vector<std::string>& expected)
{
    EXPECT_EQ(snapshot(folder), expected) << folder;
}

} // namespace

// The order of the companions matters as well as their names, because the migration moves them in
// this order. The clone is a folder and has none.
TEST(AppDataItemTest, NamesFilesAndCompanions)
{
    EXPECT_EQ(kb::appDataItemName(AppDataItem::powerSyncDatabase), "powerSyncDatabase");
    EXPECT_EQ(kb::appDataItemFileName(AppDataItem::subsurfaceClone), "subsurface_clone");
    EXPECT_THAT(kb::appDataItemCompanionNames(AppDataItem::appDatabase),
                ElementsAre("brinemoor.sqlite-wal", "brinemoor.sqlite-shm", "brinemoor.sqlite-journal"));
    EXPECT_THAT(kb::appDataItemCompanionNames(AppDataItem::subsurfaceClone), IsEmpty());
    EXPECT_THAT(kb::appDataItemCompanionNames(AppDataItem::bleDebugLog), ElementsAre("ble-debug.log.prev"));
}

TEST_F(AppDataMigrationTest, SameFolderTouchesNothingAndCreatesNothing)
{
    writeText(documents / "brinemoor.sqlite", "db");
    fs::create_directory_symlink(documents, temp.path() / "docs-link");
    // Four spellings of one folder: plain, with a trailing separator, through a subfolder "x" that
    // does not exist, and through a link. Comparing the path texts would take the last three for a
    // different folder and start a move of the files onto themselves.
    const std::vector<fs::path> sameFolders{documents, documents / "", documents / "x" / "..",
                                            temp.path() / "docs-link"};
    for (const auto& same : sameFolders) {
        SCOPED_TRACE(same);
        data = same;
        const auto report = run();
        // The outcome keeps the folder as the caller spelled it, not a resolved form, so the link
        // case expects the link's own path.
        for (const auto& [item, outcome] : report.outcomes()) {
            EXPECT_EQ(outcome.status, AppDataMoveStatus::notInDocuments);
            EXPECT_EQ(outcome.folder, same);
        }
        EXPECT_THAT(report.problems(), IsEmpty());
    }
    // One recorder served all four rounds, so this single check after the loop covers each of
    // them.
    EXPECT_THAT(ops->journal(), IsEmpty());
    expectOnlyHere(documents, {"brinemoor.sqlite = db"});
    EXPECT_FALSE(fs::exists(temp.path() / "Local"));
}

// The main file goes last. If its rename fails, it is still in Documents and just the companions
// have to go back.
TEST_F(AppDataMigrationTest, RenamesPresentCompanionsBeforeTheMainFile)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "brinemoor.sqlite-wal", "wal");
    writeText(documents / "brinemoor.sqlite-shm", "shm");

    const auto report = run();

    // The journal holds file names without folders, which is why both sides of a rename look
    // alike. It shows the order of the work, "-wal" before "-shm", while the snapshots below are
    // sorted. The absent "-journal" companion causes no rename.
    EXPECT_THAT(ops->journal(),
                ElementsAre("rename brinemoor.sqlite-wal -> brinemoor.sqlite-wal",
                            "rename brinemoor.sqlite-shm -> brinemoor.sqlite-shm",
                            "rename brinemoor.sqlite -> brinemoor.sqlite"));
    expectOnlyHere(data, {"brinemoor.sqlite = db", "brinemoor.sqlite-shm = shm", "brinemoor.sqlite-wal = wal"});
    expectOnlyHere(documents, {});
    const auto& outcome = report.outcome(AppDataItem::appDatabase);
    EXPECT_EQ(outcome.status, AppDataMoveStatus::moved);
    EXPECT_EQ(outcome.folder, data);
    EXPECT_FALSE(outcome.error);
    // An item that was not found still has an outcome that names the data folder, so callers can
    // ask for the folder of an item that does not exist yet.
    EXPECT_EQ(report.outcome(AppDataItem::powerSyncDatabase).status, AppDataMoveStatus::notInDocuments);
    EXPECT_EQ(report.folderFor(AppDataItem::powerSyncDatabase), data);
    EXPECT_THAT(report.problems(), IsEmpty());
    EXPECT_THAT(waits, IsEmpty());
}

TEST_F(AppDataMigrationTest, MovesEveryItemInOrderWithThePreviousLogFirst)
{
    writeText(documents / "powersync.db", "sync");
    writeText(documents / "subsurface_clone" / "repo" / ".git" / "HEAD", "ref");
    // This link is relative but lies inside the clone folder along with its target. The folder is
    // renamed as a whole, so the link keeps working; the rule against relative links concerns the
    // item itself and its companions.
    fs::create_symlink("repo/.git/HEAD", documents / "subsurface_clone" / "head-link");
    writeText(documents / "ble-debug.log", "new");
    writeText(documents / "ble-debug.log.prev", "old");
    writeText(documents / "unrelated.txt", "mine");

    const auto report = run();

    // Items are handled one after the other, each with its companions first, and the clone takes a
    // single rename however much it contains. The absent app database leaves no trace here.
    EXPECT_THAT(ops->journal(),
                ElementsAre("rename powersync.db -> powersync.db", "rename subsurface_clone -> subsurface_clone",
                            "rename ble-debug.log.prev -> ble-debug.log.prev",
                            "rename ble-debug.log -> ble-debug.log"));
    expectOnlyHere(data,
                   {"ble-debug.log = new", "ble-debug.log.prev = old", "powersync.db = sync", "subsurface_clone/",
                    "subsurface_clone/head-link -> repo/.git/HEAD", "subsurface_clone/repo/",
                    "subsurface_clone/repo/.git/", "subsurface_clone/repo/.git/HEAD = ref"});
    expectOnlyHere(documents, {"unrelated.txt = mine"});
    EXPECT_THAT(report.problems(), IsEmpty());
}

TEST_F(AppDataMigrationTest, RenameThatFailsTwiceWaits100Then400AndMoves)
{
    writeText(documents / "brinemoor.sqlite", "db");
    // The last argument limits the failure to two calls: attempt one fails, wait 100 ms, attempt
    // two fails, wait 400 ms, attempt three succeeds.
    ops->fail(Op::rename, documents / "brinemoor.sqlite", EBUSY, 2);

    const auto report = run();

    EXPECT_THAT(waits, ElementsAre(100ms, 400ms));
    EXPECT_EQ(report.outcome(AppDataItem::appDatabase).status, AppDataMoveStatus::moved);
    // Failures that a later attempt overcame must not remain in the outcome, or the report would
    // list a problem for an item that moved.
    EXPECT_FALSE(report.outcome(AppDataItem::appDatabase).error);
    expectOnlyHere(data, {"brinemoor.sqlite = db"});
}

TEST_F(AppDataMigrationTest, RenameThatFailsThreeTimesPutsCompanionsBack)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "brinemoor.sqlite-wal", "wal");
    writeText(documents / "brinemoor.sqlite-journal", "journal");
    writeText(documents / "powersync.db", "sync");
    // Without a count the failure applies to each attempt. It is tied to the source path, so the
    // companions' renames succeed in both directions and add no waits: the two waits below belong
    // to the main file alone.
    ops->fail(Op::rename, documents / "brinemoor.sqlite", EBUSY);

    const auto report = run();

    EXPECT_THAT(waits, ElementsAre(100ms, 400ms));
    const auto& outcome = report.outcome(AppDataItem::appDatabase);
    EXPECT_EQ(outcome.status, AppDataMoveStatus::keptInDocuments);
    EXPECT_EQ(outcome.folder, documents);
    // Stops the test here if there is no error, because the next line dereferences it.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code().value(), EBUSY);
    expectOnlyHere(documents,
                   {"brinemoor.sqlite = db", "brinemoor.sqlite-journal = journal", "brinemoor.sqlite-wal = wal"});
    // The other items still move.
    expectOnlyHere(data, {"powersync.db = sync"});
    // The number is the value of EBUSY on Linux, taken from the error of the last attempt.
    EXPECT_THAT(report.problems(), ElementsAre("appDatabase: still in Documents (OS error 16)"));
}

// With a main file in both folders neither copy is overwritten or merged: the app goes on with the
// one in the data folder. The old "-wal" stays beside its own main file in Documents, since next
// to the current database it would belong to the wrong file.
TEST_F(AppDataMigrationTest, ItemInBothFoldersIsLeftAloneInBoth)
{
    writeText(documents / "powersync.db", "old");
    writeText(documents / "powersync.db-wal", "old wal");
    writeText(data / "powersync.db", "current");

    const auto report = run();

    EXPECT_EQ(report.outcome(AppDataItem::powerSyncDatabase).status, AppDataMoveStatus::inBothFolders);
    EXPECT_EQ(report.folderFor(AppDataItem::powerSyncDatabase), data);
    expectOnlyHere(documents, {"powersync.db = old", "powersync.db-wal = old wal"});
    expectOnlyHere(data, {"powersync.db = current"});
    EXPECT_THAT(ops->journal(), IsEmpty());
    EXPECT_THAT(report.problems(),
                ElementsAre("powerSyncDatabase: also in Documents; using the data folder and leaving Documents alone"));
}

// A side file already in the data folder belongs to some other database: the
// main file moved beside it would be opened with it (SQLite replays a journal
// or write-ahead log it finds), so the item is a conflict and nothing of it
// is touched, whether or not Documents has that side file too.
TEST_F(AppDataMigrationTest, StrayCompanionInTheDataFolderKeepsTheItemInDocumentsUntouched)
{
    // One conflict: the files to create in Documents, the side file already in the data folder and
    // the exact problem text expected.
    struct Case {
        const char* name;
        AppDataItem item;
        std::vector<std::string> inDocuments;
        std::string stray;
        std::string problem;
    };
    // The cases differ in what Documents holds: no side file, a different one from the stray, the
    // same one, and a log instead of a database. The result must be the same for all. OS error 17
    // is EEXIST, reported although no file operation was attempted.
    const std::vector<Case> cases{
        {"journal",
         AppDataItem::appDatabase,
         {"brinemoor.sqlite"},
         "brinemoor.sqlite-journal",
         "appDatabase: still in Documents; brinemoor.sqlite-journal is already in the data folder (OS error 17)"},
        {"wal",
         AppDataItem::powerSyncDatabase,
         {"powersync.db", "powersync.db-shm"},
         "powersync.db-wal",
         "powerSyncDatabase: still in Documents; powersync.db-wal is already in the data folder (OS error 17)"},
        {"shm_in_both",
         AppDataItem::appDatabase,
         {"brinemoor.sqlite", "brinemoor.sqlite-wal", "brinemoor.sqlite-shm"},
         "brinemoor.sqlite-shm",
         "appDatabase: still in Documents; brinemoor.sqlite-shm is already in the data folder (OS error 17)"},
        {"previous_log",
         AppDataItem::bleDebugLog,
         {"ble-debug.log"},
         "ble-debug.log.prev",
         "bleDebugLog: still in Documents; ble-debug.log.prev is already in the data folder (OS error 17)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folders, recorder and wait list, because the fixture's fields
        // live on through the loop and would carry files and journal lines into the next case.
        kb::test::TempDir caseTemp;
        documents = caseTemp.path() / "Documents";
        data = caseTemp.path() / "Data";
        ops = std::make_shared<RecordingFileOps>();
        waits.clear();
        std::vector<std::string> documentsBefore;
        for (const auto& name : c.inDocuments) {
            writeText(documents / name, "diver's " + name);
            documentsBefore.push_back(name + " = diver's " + name);
        }
        // Snapshots are sorted and the case lists are not: the third case names "-wal" before
        // "-shm".
        std::sort(documentsBefore.begin(), documentsBefore.end());
        writeText(data / c.stray, "another database's side file");

        const auto report = run();

        const auto& outcome = report.outcome(c.item);
        EXPECT_EQ(outcome.status, AppDataMoveStatus::keptInDocuments);
        EXPECT_EQ(outcome.folder, documents);
        ASSERT_TRUE(outcome.error);
        // The error names the side file in the data folder that is in the way, not the main file
        // that stayed behind.
        EXPECT_EQ(outcome.error->path1(), data / c.stray);
        EXPECT_THAT(report.problems(), ElementsAre(c.problem));
        // An empty journal shows that the conflict is found before the first rename, so there is
        // nothing to undo.
        EXPECT_THAT(ops->journal(), IsEmpty());
        EXPECT_THAT(waits, IsEmpty());
        expectOnlyHere(documents, documentsBefore);
        expectOnlyHere(data, {c.stray + " = another database's side file"});
    }
}

// A no-replace rename that meets a taken name fails the same way every time:
// waiting for it would only delay every start.
TEST_F(AppDataMigrationTest, TakenNameIsNotRetried)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "brinemoor.sqlite-wal", "wal");
    // EEXIST stands for a target that appears after the check for conflicts: the data folder is
    // empty here, yet the rename reports the name as taken.
    ops->fail(Op::rename, documents / "brinemoor.sqlite", EEXIST);

    const auto report = run();

    EXPECT_THAT(waits, IsEmpty());
    EXPECT_EQ(report.outcome(AppDataItem::appDatabase).status, AppDataMoveStatus::keptInDocuments);
    EXPECT_THAT(report.problems(), ElementsAre("appDatabase: still in Documents (OS error 17)"));
    // The "-wal" moves, the main file is refused, and the undo starts. It first removes all four
    // temporary names, though nothing was copied, and then puts the "-wal" back. That last line
    // reads like the first one because folders are not recorded, but it goes from the data folder
    // to Documents.
    EXPECT_THAT(ops->journal(),
                ElementsAre("rename brinemoor.sqlite-wal -> brinemoor.sqlite-wal",
                            "rename brinemoor.sqlite -> brinemoor.sqlite", "remove brinemoor.sqlite-wal.migrating",
                            "remove brinemoor.sqlite-shm.migrating", "remove brinemoor.sqlite-journal.migrating",
                            "remove brinemoor.sqlite.migrating",
                            "rename brinemoor.sqlite-wal -> brinemoor.sqlite-wal"));
    expectOnlyHere(documents, {"brinemoor.sqlite = db", "brinemoor.sqlite-wal = wal"});
    expectOnlyHere(data, {});
}

// A link moves as a link. An absolute target reads the same from the data
// folder; a relative one would be looked up from there and miss, so such an
// item stays in Documents, where it works, and is reported.
TEST_F(AppDataMigrationTest, LinksMoveOnlyWhenTheyStillPointWhereTheyPointed)
{
    // Needed before the links are made, since creating a link does not create its parent folder.
    fs::create_directories(documents);
    writeText(temp.path() / "Elsewhere" / "sync.db", "sync data");
    fs::create_symlink(temp.path() / "Elsewhere" / "sync.db", documents / "powersync.db");
    writeText(temp.path() / "Elsewhere" / "brinemoor.sqlite", "app data");
    // From Documents this leads to "Elsewhere" in the temporary folder. From the data folder,
    // three levels down in "Local/Quillmarsh/Keelbright", the same text would lead to
    // "Local/Quillmarsh/Elsewhere", which does not exist.
    fs::create_symlink(fs::path("..") / "Elsewhere" / "brinemoor.sqlite", documents / "brinemoor.sqlite");
    // Proves that the link works before the move; otherwise the same check afterwards would say
    // nothing.
    ASSERT_EQ(readText(documents / "brinemoor.sqlite"), "app data");
    writeText(documents / "ble-debug.log", "log");
    // The target is never created, so the companion is a dangling link. It must still be noticed,
    // and it holds back the whole item, including the ordinary log file beside it.
    fs::create_symlink("ble-debug.log.old", documents / "ble-debug.log.prev"); // a relative companion

    const auto report = run();

    EXPECT_EQ(report.outcome(AppDataItem::powerSyncDatabase).status, AppDataMoveStatus::moved);
    EXPECT_EQ(readText(data / "powersync.db"), "sync data");
    EXPECT_EQ(fs::read_symlink(data / "powersync.db"), temp.path() / "Elsewhere" / "sync.db");

    for (const auto item : {AppDataItem::appDatabase, AppDataItem::bleDebugLog}) {
        EXPECT_EQ(report.outcome(item).status, AppDataMoveStatus::keptInDocuments);
        EXPECT_EQ(report.folderFor(item), documents);
        // No file operation failed, so there is no error to store. The problem texts below
        // therefore give the reason without an OS error number.
        EXPECT_FALSE(report.outcome(item).error);
    }
    EXPECT_THAT(report.problems(),
                ElementsAre("appDatabase: still in Documents; brinemoor.sqlite is a link to a relative path",
                            "bleDebugLog: still in Documents; ble-debug.log.prev is a link to a relative path"));
    EXPECT_EQ(readText(documents / "brinemoor.sqlite"), "app data");
    expectOnlyHere(documents,
                   {"ble-debug.log = log", "ble-debug.log.prev -> ble-debug.log.old",
                    "brinemoor.sqlite -> ../Elsewhere/brinemoor.sqlite"});
    EXPECT_THAT(ops->journal(), ElementsAre("rename powersync.db -> powersync.db"));
}

// The one state the migration must not continue from: the files of a database are split over two
// folders and cannot be brought together again. It throws instead of reporting, so that the app
// does not open half a database.
TEST_F(AppDataMigrationTest, FailedUndoStopsTheMoveWithInstructions)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "brinemoor.sqlite-wal", "wal");
    ops->fail(Op::rename, documents / "brinemoor.sqlite", EBUSY);
    // Tied to the data folder as the source, so the first move of the "-wal" out of Documents
    // succeeds and just its way back fails.
    ops->fail(Op::rename, data / "brinemoor.sqlite-wal", EACCES);

    // A plain try block, because the test needs the message and the cause of the exception and not
    // merely its type.
    try {
        (void)run();
        FAIL() << "expected AppDataMigrationException";
    } catch (const kb::AppDataMigrationException& e) {
        const std::string message = "Could not undo a partial move of appDatabase: brinemoor.sqlite-wal is in " +
            data.string() + " while brinemoor.sqlite is in " + documents.string() +
            ". Move it back by hand before starting the app again.";
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.cause().code().value(), EACCES);
        EXPECT_EQ(std::string(e.what()),
                  "AppDataMigrationException: " + message + " (" + std::string(e.cause().what()) + ")");
    }
    // Two waits for the main file's rename and two more for the undo, which is retried with the
    // same delays before it gives up.
    EXPECT_THAT(waits, ElementsAre(100ms, 400ms, 100ms, 400ms));
    expectOnlyHere(data, {"brinemoor.sqlite-wal = wal"});
}

TEST_F(AppDataMigrationTest, ErrorsThatAreNoFileSystemErrorsEndTheMove)
{
    // Simulates a programming error in the file operations: the files seem to be there, and the
    // first rename throws something other than a file system error. Such an error must pass
    // through run() and not be turned into an item that was kept in Documents.
    class BrokenOps final : public kb::AppDataFileOps {
    public:
        explicit BrokenOps(fs::path documents)
            : m_documents(std::move(documents))
        {
        }
        // True for whatever lies directly in Documents and false for the data folder, so the items
        // look present and free of conflicts and the code gets as far as the rename.
        bool exists(const fs::path& path) const override { return path.parent_path() == m_documents; }
        std::optional<fs::path> linkTarget(const fs::path&) const override { return std::nullopt; }
        void createFolders(const fs::path&) override { }
        void rename(const fs::path&, const fs::path&) override { throw std::logic_error("bug"); }
        void copy(const fs::path&, const fs::path&) override { }
        void remove(const fs::path&) override { }

    private:
        fs::path m_documents;
    };
    // Built by hand because run() passes the fixture's recorder, whose type does not fit this
    // class.
    AppDataMigration migration(documents, data, {100ms, 400ms}, std::make_shared<BrokenOps>(documents),
                               [](std::chrono::milliseconds) {});
    EXPECT_THROW((void)migration.run(), std::logic_error);
}

// Documents holds nothing here, yet the call fails: the data folder is needed whether or not there
// is something to move. The failure concerns no single item, so it leaves run() as an exception.
TEST_F(AppDataMigrationTest, DataFolderThatCannotBeCreatedFailsTheMove)
{
    writeText(temp.path() / "Local", "a file where a folder should be");
    EXPECT_THROW((void)run(), fs::filesystem_error);
}

// ---------------------------------------------------------------------------
// Moves across file systems: for real where /dev/shm is another file system
// than the temporary folder, otherwise with an injected "different drive".

class AppDataCrossDriveTest : public AppDataMigrationTest {
protected:
    // Chooses between a real second file system and a simulated one. The real one is used if both
    // folders can be examined, their device numbers differ and /dev/shm is writable. The journals
    // expected below hold for both ways, because a failed rename is recorded too.
    void SetUp() override
    {
        struct stat shm { };
        struct stat tmp { };
        if (::stat("/dev/shm", &shm) == 0 && ::stat(temp.path().c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev &&
            ::access("/dev/shm", W_OK) == 0) {
            otherDrive = std::make_unique<OtherDriveFolder>();
            documents = otherDrive->path;
        } else {
            // Limited to renames that start in Documents. Those inside the data folder, from a
            // temporary to a final name, must go on working as they do on a real second drive.
            ops->failRenamesFrom(documents, EXDEV);
        }
    }

    // Owns a unique folder in /dev/shm for one test and deletes it with its contents afterwards.
    struct OtherDriveFolder {
        OtherDriveFolder()
        {
            // mkdtemp writes the generated name over the six X characters, so it needs a string it
            // may change; the path is taken from it afterwards.
            std::string pattern = "/dev/shm/kb-test-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("mkdtemp failed");
            path = pattern;
        }
        ~OtherDriveFolder()
        {
            // With an error code remove_all reports failure without throwing, which a destructor
            // must not do.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        fs::path path;
    };
    // Stays null when the other drive is simulated. Otherwise it has to live as long as the test,
    // since Documents then lies in its folder.
    std::unique_ptr<OtherDriveFolder> otherDrive;
};

TEST_F(AppDataCrossDriveTest, CopiesThroughMigratingNamesAndDeletesOriginalsMainFirst)
{
    writeText(documents / "powersync.db", "sync");
    writeText(documents / "powersync.db-wal", "wal");
    writeText(documents / "subsurface_clone" / "repo" / "a.txt", "a");
    writeText(documents / "subsurface_clone" / "repo" / "sub" / "b.txt", "b");
    // Links inside the clone must arrive as links, even the dangling one below; following them
    // would duplicate a file or fail on the missing target.
    fs::create_symlink("a.txt", documents / "subsurface_clone" / "repo" / "link");
    fs::create_symlink("gone", documents / "subsurface_clone" / "dangling");

    const auto report = run();

    EXPECT_THAT(waits, IsEmpty()) << "a different drive is never retried";
    // Files are copied under temporary names and renamed when all copies of the item are complete,
    // with the main file last. Half a copy therefore never carries a final name. Originals are
    // deleted after that, main file first, so a stop in between leaves side files in Documents but
    // no second main file. Each copy is preceded by a removal, which is why the clone's temporary
    // name is removed twice: once by the undo and once before the copy.
    EXPECT_THAT(ops->journal(),
                ElementsAre("rename powersync.db-wal -> powersync.db-wal",
                            // undo of the failed rename: temporary names only
                            "remove powersync.db-wal.migrating", "remove powersync.db-shm.migrating",
                            "remove powersync.db-journal.migrating", "remove powersync.db.migrating",
                            // the copy
                            "remove powersync.db-wal.migrating", "copy powersync.db-wal -> powersync.db-wal.migrating",
                            "remove powersync.db.migrating", "copy powersync.db -> powersync.db.migrating",
                            "rename powersync.db-wal.migrating -> powersync.db-wal",
                            "rename powersync.db.migrating -> powersync.db", "remove powersync.db",
                            "remove powersync.db-wal",
                            // the clone folder
                            "rename subsurface_clone -> subsurface_clone", "remove subsurface_clone.migrating",
                            "remove subsurface_clone.migrating", "copy subsurface_clone -> subsurface_clone.migrating",
                            "rename subsurface_clone.migrating -> subsurface_clone", "remove subsurface_clone"));
    for (const auto item : {AppDataItem::powerSyncDatabase, AppDataItem::subsurfaceClone}) {
        EXPECT_EQ(report.outcome(item).status, AppDataMoveStatus::moved);
        EXPECT_FALSE(report.outcome(item).error);
    }
    EXPECT_THAT(report.problems(), IsEmpty());
    expectOnlyHere(data,
                   {"powersync.db = sync", "powersync.db-wal = wal", "subsurface_clone/",
                    "subsurface_clone/dangling -> gone", "subsurface_clone/repo/", "subsurface_clone/repo/a.txt = a",
                    "subsurface_clone/repo/link -> a.txt", "subsurface_clone/repo/sub/",
                    "subsurface_clone/repo/sub/b.txt = b"});
    expectOnlyHere(documents, {});
}

TEST_F(AppDataCrossDriveTest, OriginalThatCannotBeDeletedIsASoftError)
{
    writeText(documents / "powersync.db", "sync");
    writeText(documents / "powersync.db-wal", "wal");
    writeText(documents / "powersync.db-shm", "shm");
    // Originals are deleted in the reverse of the order they moved in: main file, then "-shm",
    // then "-wal". The failure at "-shm" therefore leaves two files behind.
    ops->fail(Op::remove, documents / "powersync.db-shm", EACCES);

    const auto report = run();

    const auto& outcome = report.outcome(AppDataItem::powerSyncDatabase);
    // The complete copy is already in use in the data folder, so the item counts as moved; the
    // error is kept just to report the remains.
    EXPECT_EQ(outcome.status, AppDataMoveStatus::moved);
    EXPECT_EQ(outcome.folder, data);
    EXPECT_THAT(
        report.problems(),
        ElementsAre("powerSyncDatabase: moved, but the original in Documents could not be removed (OS error 13)"));
    // Main file first; deleting stops at the failure, so "-wal" stays too.
    expectOnlyHere(documents, {"powersync.db-shm = shm", "powersync.db-wal = wal"});
    expectOnlyHere(data, {"powersync.db = sync", "powersync.db-shm = shm", "powersync.db-wal = wal"});
}

TEST_F(AppDataCrossDriveTest, LeftoverOfAnInterruptedCopyIsRemovedFirst)
{
    writeText(documents / "powersync.db", "sync");
    writeText(documents / "powersync.db-wal", "wal");
    // A temporary name does not count as a companion, so this leftover does not block the move as
    // a stray "-wal" would. It has to go before the new copy takes its name.
    writeText(data / "powersync.db-wal.migrating", "half a copy");

    const auto report = run();

    EXPECT_EQ(report.outcome(AppDataItem::powerSyncDatabase).status, AppDataMoveStatus::moved);
    expectOnlyHere(data, {"powersync.db = sync", "powersync.db-wal = wal"});
}

TEST_F(AppDataCrossDriveTest, FailedCopyIsUndoneAndKeepsTheItemInDocuments)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "brinemoor.sqlite-wal", "wal");
    // The "-wal" is copied first and succeeds, then the main file runs out of space. At that point
    // no copy has its final name and no original has been deleted, so removing the temporary files
    // restores the start. OS error 28 is ENOSPC.
    ops->fail(Op::copy, documents / "brinemoor.sqlite", ENOSPC);

    const auto report = run();

    const auto& outcome = report.outcome(AppDataItem::appDatabase);
    EXPECT_EQ(outcome.status, AppDataMoveStatus::keptInDocuments);
    EXPECT_EQ(outcome.folder, documents);
    EXPECT_THAT(report.problems(), ElementsAre("appDatabase: still in Documents (OS error 28)"));
    expectOnlyHere(documents, {"brinemoor.sqlite = db", "brinemoor.sqlite-wal = wal"});
    expectOnlyHere(data, {});
}

TEST_F(AppDataCrossDriveTest, CopyNeverTakesTheNameOfACompanionAlreadyThere)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "brinemoor.sqlite-wal", "wal");
    // Documents has no "-shm", so no copy would ever collide with this file. It is still a
    // conflict, because the database would end up beside a side file that is not its own.
    writeText(data / "brinemoor.sqlite-shm", "stale shm");

    const auto report = run();

    EXPECT_EQ(report.outcome(AppDataItem::appDatabase).status, AppDataMoveStatus::keptInDocuments);
    EXPECT_THAT(report.problems(),
                ElementsAre("appDatabase: still in Documents; brinemoor.sqlite-shm is already in the data folder (OS "
                            "error 17)"));
    EXPECT_THAT(ops->journal(), IsEmpty());
    expectOnlyHere(documents, {"brinemoor.sqlite = db", "brinemoor.sqlite-wal = wal"});
    expectOnlyHere(data, {"brinemoor.sqlite-shm = stale shm"});
}

// A relative link copied to another drive would dangle just as a renamed one.
TEST_F(AppDataCrossDriveTest, RelativeLinkIsNotCopied)
{
    // The link's target lies in a subfolder of Documents that is no item and would stay behind.
    writeText(documents / "real" / "powersync.db", "sync");
    fs::create_symlink(fs::path("real") / "powersync.db", documents / "powersync.db");

    const auto report = run();

    EXPECT_EQ(report.outcome(AppDataItem::powerSyncDatabase).status, AppDataMoveStatus::keptInDocuments);
    EXPECT_THAT(ops->journal(), IsEmpty());
    expectOnlyHere(data, {});
}

// ---------------------------------------------------------------------------

TEST(AppDataMigrationReportTest, ProblemTexts)
{
    using kb::AppDataItemOutcome;
    // Makes an error in the system category, whose number appears in the problem text.
    const auto osError = [](int error) {
        return fs::filesystem_error("x", std::error_code(error, std::system_category()));
    };
    const fs::path docs = "/docs";
    const fs::path data = "/data";
    // Built directly from outcomes, so the wording is tested without files. The clone's error
    // comes from the iostream category: its value is no OS error number, and the text names the
    // exception type instead.
    const kb::AppDataMigrationReport report({
        {AppDataItem::appDatabase, AppDataItemOutcome{AppDataMoveStatus::keptInDocuments, docs, osError(32)}},
        {AppDataItem::powerSyncDatabase, AppDataItemOutcome{AppDataMoveStatus::moved, data, osError(5)}},
        {AppDataItem::subsurfaceClone,
         AppDataItemOutcome{AppDataMoveStatus::keptInDocuments, docs,
                            fs::filesystem_error("x", std::make_error_code(std::io_errc::stream))}},
        {AppDataItem::bleDebugLog, AppDataItemOutcome{AppDataMoveStatus::inBothFolders, data, std::nullopt}},
    });
    // The status decides the sentence, not the error: the first two entries both hold an OS error,
    // but one item stayed and the other moved and left its original behind. The lines follow the
    // order of the items.
    EXPECT_THAT(report.problems(),
                ElementsAre("appDatabase: still in Documents (OS error 32)",
                            "powerSyncDatabase: moved, but the original in Documents could not be removed (OS error 5)",
                            "subsurfaceClone: still in Documents (filesystem_error)",
                            "bleDebugLog: also in Documents; using the data folder and leaving Documents alone"));

    // Items that were absent or moved without an error give no line, so an ordinary start has
    // nothing to report.
    const kb::AppDataMigrationReport quiet({
        {AppDataItem::appDatabase, AppDataItemOutcome{AppDataMoveStatus::notInDocuments, data, std::nullopt}},
        {AppDataItem::powerSyncDatabase, AppDataItemOutcome{AppDataMoveStatus::moved, data, std::nullopt}},
        {AppDataItem::subsurfaceClone, AppDataItemOutcome{AppDataMoveStatus::notInDocuments, data, std::nullopt}},
        {AppDataItem::bleDebugLog, AppDataItemOutcome{AppDataMoveStatus::moved, data, std::nullopt}},
    });
    EXPECT_THAT(quiet.problems(), IsEmpty());
}
