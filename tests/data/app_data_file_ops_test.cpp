/*
 * Checks the file operations on application data against a real temporary directory: rename, copy,
 * remove and exists, then the helpers that classify their errors. The common rule is that existing
 * entries are not overwritten and links are handled as links, not as what they point to. Failures
 * arrive as filesystem_error, and errorOf turns them into plain errno values to compare.
 */
#include "data/app_data_file_ops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "data/recording_file_ops.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using kb::test::readText;
using kb::test::writeText;

namespace {

// Returns 0 if the call went through. Exceptions of other types are not caught and fail the test.
int errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const fs::filesystem_error& e) {
        return e.code().value();
    }
    return 0;
}

// temp is declared before a and b because their initialisers use its path, and members are
// initialised in the order of declaration.
class LocalAppDataFileOpsTest : public testing::Test {
protected:
    kb::test::TempDir temp;
    kb::LocalAppDataFileOps ops;
    fs::path a = temp.path() / "a";
    fs::path b = temp.path() / "b";
};

} // namespace

TEST_F(LocalAppDataFileOpsTest, RenameNeverReplacesAnExistingEntry)
{
    writeText(a, "new");
    writeText(b, "kept");
    // A plain POSIX rename would silently replace b, so the refusal has to come from the operation
    // itself.
    EXPECT_EQ(errorOf([&] { ops.rename(a, b); }), EEXIST);
    EXPECT_EQ(readText(a), "new");
    EXPECT_EQ(readText(b), "kept");

    // dir-b is left empty on purpose: POSIX rename may replace an empty directory, so this is the
    // case in which a plain rename would succeed.
    fs::create_directories(temp.path() / "dir-a" / "x");
    fs::create_directories(temp.path() / "dir-b");
    EXPECT_EQ(errorOf([&] { ops.rename(temp.path() / "dir-a", temp.path() / "dir-b"); }), EEXIST);
    EXPECT_TRUE(fs::exists(temp.path() / "dir-a" / "x"));

    ops.rename(a, temp.path() / "c");
    EXPECT_EQ(readText(temp.path() / "c"), "new");
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(LocalAppDataFileOpsTest, ExistsSeesAnythingWithoutFollowingLinks)
{
    // The link points to nothing, so a check that followed it would report that a does not exist.
    fs::create_symlink("nowhere", a);
    EXPECT_TRUE(ops.exists(a));
    EXPECT_FALSE(ops.exists(b));
    writeText(b, "file");
    // A path below a regular file is an error to the system (ENOTDIR), but here it has to mean
    // false and not throw.
    EXPECT_FALSE(ops.exists(b / "inside-a-file"));
}

TEST_F(LocalAppDataFileOpsTest, CopyKeepsLinksAsLinksAndRefusesToReplace)
{
    writeText(temp.path() / "target", "t");
    fs::create_symlink("target", a);
    ops.copy(a, b);
    ASSERT_TRUE(fs::is_symlink(b));
    // The link's text is copied as it stands, still relative.
    EXPECT_EQ(fs::read_symlink(b), "target");

    const auto file = temp.path() / "readonly";
    writeText(file, "content");
    // The copy must end up with the same read-only mode and still receive its content, although
    // that mode forbids writing.
    fs::permissions(file, fs::perms::owner_read);
    ops.copy(file, temp.path() / "copy");
    EXPECT_EQ(readText(temp.path() / "copy"), "content");
    EXPECT_EQ(fs::status(temp.path() / "copy").permissions() & fs::perms::all, fs::perms::owner_read);

    writeText(temp.path() / "occupied", "mine");
    EXPECT_EQ(errorOf([&] { ops.copy(temp.path() / "target", temp.path() / "occupied"); }), EEXIST);
    EXPECT_EQ(readText(temp.path() / "occupied"), "mine");
}

TEST_F(LocalAppDataFileOpsTest, CopyRefusesASpecialFileInsteadOfHanging)
{
    // Opening a FIFO for reading blocks until a writer appears, so the copy has to look at the
    // file type before it opens anything.
    ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { ops.copy(a, b); }), ENOTSUP);
}

TEST_F(LocalAppDataFileOpsTest, RemoveTakesLinksNotTheirTargets)
{
    writeText(temp.path() / "folder" / "keep.txt", "keep");
    fs::create_directory_symlink(temp.path() / "folder", a);
    ops.remove(a);
    // symlink_status looks at the link itself, so a link left behind would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(a)));
    EXPECT_EQ(readText(temp.path() / "folder" / "keep.txt"), "keep");

    // A missing path is no error, and the folder below is removed together with the file in it.
    ops.remove(temp.path() / "missing");
    ops.remove(temp.path() / "folder");
    EXPECT_FALSE(fs::exists(temp.path() / "folder"));
}

TEST(AppDataFileErrorTest, DifferentDriveIsClassifiedByMeaning)
{
    // The same condition in two categories, system and generic; both have to be recognised.
    EXPECT_TRUE(kb::isDifferentDriveError(std::error_code(EXDEV, std::system_category())));
    EXPECT_TRUE(kb::isDifferentDriveError(std::make_error_code(std::errc::cross_device_link)));
    // 17 is Windows' "not same device" but "file exists" here.
    EXPECT_FALSE(kb::isDifferentDriveError(std::error_code(EEXIST, std::system_category())));
    EXPECT_FALSE(kb::isDifferentDriveError(std::error_code(EBUSY, std::system_category())));

    EXPECT_EQ(kb::osErrorNumber(std::error_code(EACCES, std::system_category())), EACCES);
    EXPECT_EQ(kb::osErrorNumber(std::make_error_code(std::errc::permission_denied)), EACCES);
    // A stream error carries a number too, but not one from the operating system, so it must not
    // be passed off as an errno.
    EXPECT_EQ(kb::osErrorNumber(std::make_error_code(std::io_errc::stream)), std::nullopt);
}

TEST(AppDataFileErrorTest, RenameToAnotherFileSystemReportsDifferentDrive)
{
    struct stat shm { };
    kb::test::TempDir temp;
    struct stat tmp { };
    // The test needs two file systems, which differ in st_dev, and write access to the second.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps test runs going on at the same time from using the same file.
    const fs::path there = "/dev/shm/kb-test-rename-" + std::to_string(::getpid());
    writeText(there, "x");
    kb::LocalAppDataFileOps ops;
    // Caught here and not through errorOf, because the check needs the whole error code with its
    // category.
    try {
        ops.rename(there, temp.path() / "x");
        // Records the failure without leaving the test, so the file outside the temporary
        // directory is still cleaned up below.
        ADD_FAILURE() << "rename across file systems succeeded";
    } catch (const fs::filesystem_error& e) {
        EXPECT_TRUE(kb::isDifferentDriveError(e.code())) << e.what();
    }
    fs::remove(there);
}
