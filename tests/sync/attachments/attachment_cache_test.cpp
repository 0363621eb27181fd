// The download cache over a temporary folder: file names from keys, hits,
// replacement and eviction by age against the cap.
#include "sync/attachments/attachment_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.h"

namespace kb::test {
namespace {

namespace fs = std::filesystem;
using attachments::AttachmentCache;

fs::path sourceFile(const TempDir& dir, const std::string& name, std::size_t size)
{
    const fs::path path = dir.file(name);
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
}

void age(const fs::path& file, int minutesAgo)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

TEST(AttachmentCache, FileNamesKeepDistinctKeysApartAndInsideTheFolder)
{
    EXPECT_EQ(AttachmentCache::fileNameFor("u/d/1-a.jpg"), "u%2Fd%2F1-a.jpg");
    EXPECT_EQ(AttachmentCache::fileNameFor("u_d\\c:1%.jpg"), "u_d%5Cc%3A1%25.jpg");
    EXPECT_NE(AttachmentCache::fileNameFor("a/b"), AttachmentCache::fileNameFor("a_b"));
    EXPECT_NE(AttachmentCache::fileNameFor("a/b"), AttachmentCache::fileNameFor("a%2Fb"));
    EXPECT_EQ(AttachmentCache::fileNameFor("../x"), "..%2Fx");
    for (const std::string& refused : {std::string(), std::string("."), std::string(".."), std::string("a\0b", 3)})
        EXPECT_THROW((void)AttachmentCache::fileNameFor(refused), std::invalid_argument);

    const std::string longKey = "u/d/" + std::string(300, 'n') + ".jpeg";
    const std::string name = AttachmentCache::fileNameFor(longKey);
    EXPECT_EQ(name.size(), 64u + 5u);
    EXPECT_TRUE(name.ends_with(".jpeg"));
    EXPECT_NE(name, AttachmentCache::fileNameFor(longKey + "x"));
    EXPECT_EQ(AttachmentCache::fileNameFor(std::string(300, 'n') + "." + std::string(40, 'e')).size(), 64u);
}

TEST(AttachmentCache, PutMovesInAndGetRenewsTheFile)
{
    TempDir dir;
    AttachmentCache cache(1000, [&] { return dir.path() / "cache"; });
    EXPECT_FALSE(cache.get("u/d/a.jpg"));
    const fs::path source = sourceFile(dir, "bytes", 10);
    const fs::path cached = cache.put("u/d/a.jpg", source);
    EXPECT_EQ(cached, dir.path() / "cache" / "attachments" / "u%2Fd%2Fa.jpg");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(fs::file_size(cached), 10u);

    age(cached, 60);
    const auto before = fs::last_write_time(cached);
    EXPECT_EQ(cache.get("u/d/a.jpg"), cached);
    EXPECT_GT(fs::last_write_time(cached), before);

    // The same key again replaces the file.
    EXPECT_EQ(cache.put("u/d/a.jpg", sourceFile(dir, "bytes", 20)), cached);
    EXPECT_EQ(fs::file_size(cached), 20u);
}

TEST(AttachmentCache, EvictsOldestFirstOnlyPastTheCap)
{
    TempDir dir;
    AttachmentCache cache(300, [&] { return dir.path() / "cache"; });
    const fs::path a = cache.put("a", sourceFile(dir, "s", 100));
    const fs::path b = cache.put("b", sourceFile(dir, "s", 100));
    age(a, 30);
    age(b, 20);
    const fs::path c = cache.put("c", sourceFile(dir, "s", 100));
    age(c, 10);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c)) << "exactly at the cap nothing goes";
    fs::create_directory(dir.path() / "cache" / "attachments" / "a folder");

    // A hit makes "a" the most recent; one byte over the cap then evicts the
    // least recently used, "b", and stops once the total fits.
    ASSERT_TRUE(cache.get("a"));
    const fs::path d = cache.put("d", sourceFile(dir, "s", 1));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_TRUE(fs::exists(d));

    // A file larger than the whole cap evicts everything, itself included.
    cache.put("e", sourceFile(dir, "s", 301));
    EXPECT_FALSE(fs::exists(a) || fs::exists(c) || fs::exists(d));
}

TEST(AttachmentCache, AFailedInitStaysFailed)
{
    TempDir dir;
    int calls = 0;
    const fs::path blocked = sourceFile(dir, "not-a-folder", 1);
    AttachmentCache cache(100, [&] {
        ++calls;
        return blocked;
    });
    EXPECT_THROW((void)cache.get("k"), std::filesystem::filesystem_error);
    EXPECT_THROW(cache.put("k", sourceFile(dir, "s", 1)), std::filesystem::filesystem_error);
    EXPECT_EQ(calls, 1);

    AttachmentCache nowhere(100, [] { return fs::path(); });
    EXPECT_THROW(nowhere.init(), std::runtime_error);
}

// A cache folder that is a link to a folder of photos: nothing is kept or
// evicted through it, and every photo survives a put far over the cap, also
// when the folder is swapped for the link after the cache made it.
TEST(AttachmentCache, ALinkedCacheFolderIsRefusedAndTheFilesBehindItSurvive)
{
    TempDir dir;
    const fs::path photos = dir.path() / "photos";
    fs::create_directories(photos);
    for (const char* name : {"reef.jpg", "wreck.jpg", "buddy.jpg"})
        sourceFile(dir, "photos/" + std::string(name), 200);
    age(photos / "reef.jpg", 30);
    age(photos / "wreck.jpg", 20);
    const auto allPhotosThere = [&] {
        return fs::exists(photos / "reef.jpg") && fs::exists(photos / "wreck.jpg") && fs::exists(photos / "buddy.jpg");
    };

    const fs::path linkedRoot = dir.path() / "linked";
    fs::create_directories(linkedRoot);
    fs::create_directory_symlink(photos, linkedRoot / "attachments");
    AttachmentCache linked(100, [&] { return linkedRoot; });
    EXPECT_THROW(linked.put("new.jpg", sourceFile(dir, "s", 50)), std::runtime_error);
    EXPECT_THROW((void)linked.get("reef.jpg"), std::runtime_error);
    EXPECT_TRUE(allPhotosThere());

    const fs::path swappedRoot = dir.path() / "swapped";
    AttachmentCache swapped(100, [&] { return swappedRoot; });
    swapped.put("first.jpg", sourceFile(dir, "s", 10));
    fs::remove_all(swappedRoot / "attachments");
    fs::create_directory_symlink(photos, swappedRoot / "attachments");
    EXPECT_THROW(swapped.put("second.jpg", sourceFile(dir, "s", 50)), std::runtime_error);
    EXPECT_TRUE(allPhotosThere());
    EXPECT_FALSE(fs::exists(photos / "second.jpg"));
}

} // namespace
} // namespace kb::test
