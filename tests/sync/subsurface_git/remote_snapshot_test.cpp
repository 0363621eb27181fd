#include "sync/subsurface_git/remote_snapshot.h"

#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

#include "support/temp_dir.h"
#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/subsurface_sync.h"
#include "util/debug_log.h"

using namespace kb::subsurface;
namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;

namespace {

// 2024-03-09T07:05:00Z, the start of a dive in 2024/03/09-Sat-07=05=00.
constexpr std::int64_t kSat0705 = 1709967900;

void writeFile(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string divecomputer(std::string_view serialHex)
{
    return "model \"Petrel 3\"\nkeyvalue \"Serial\" \"" + std::string(serialHex) +
        "\"\nevent 0:05 type=25 name=\"gaschange\" cylinder=1\n  0:10 3.5m\n";
}

/// Writes a dive folder with one Dive file and a Divecomputer file.
void writeDive(const fs::path& folder, int number, std::string_view serialHex)
{
    writeFile(folder / ("Dive-" + std::to_string(number)),
              "duration 40:00 min\nnotes \"dive " + std::to_string(number) + "\"\n");
    writeFile(folder / "Divecomputer", divecomputer(serialHex));
}

QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

/// The names QDir lists for a folder in its own order, as the reader sees them.
QStringList listed(const fs::path& folder, QDir::Filters filters)
{
    return QDir(qpath(folder)).entryList(filters | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
}

const ExistingRemoteDive* findDive(const RemoteSnapshotData& data, std::int64_t serial, std::int64_t start)
{
    const auto it = data.dives.find(RemoteDiveKey{serial, start});
    return it == data.dives.end() ? nullptr : &it->second;
}

std::string firstNotes(const std::vector<SsLine>& lines)
{
    for (const auto& line : lines)
        if (const auto* quoted = std::get_if<QuotedLine>(&line); quoted != nullptr && quoted->keyword == "notes")
            return quoted->value;
    return {};
}

/// Collects the debug lines written while it lives.
class DebugLines {
public:
    DebugLines()
    {
        m_previous = kb::util::setDebugLogSink([this](std::string_view line) {
            const std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~DebugLines() { kb::util::setDebugLogSink(m_previous); }
    [[nodiscard]] std::vector<std::string> lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    kb::util::DebugLogSink m_previous;
};

} // namespace

TEST(RemoteSnapshotTest, MissingRootGivesEmptySnapshot)
{
    kb::test::TempDir dir;
    const auto data = RemoteSnapshot::read(qpath(dir.path() / "no-clone"));
    EXPECT_TRUE(data.topLevel.empty());
    EXPECT_TRUE(data.sites.empty());
    EXPECT_TRUE(data.dives.empty());
    EXPECT_FALSE(data.topLevelUnreadable);

    // A clone without the top-level file or sites folder is not unreadable.
    const auto bare = RemoteSnapshot::read(qpath(dir.path()));
    EXPECT_FALSE(bare.topLevelUnreadable);
    EXPECT_TRUE(bare.sites.empty());
}

TEST(RemoteSnapshotTest, ReadsHandBuiltTree)
{
    kb::test::TempDir dir;
    const auto root = dir.path();
    writeFile(root / "00-Subsurface", "version 3\nautogroup\n");
    writeFile(root / "01-Divesites/Site-1a2b3c4d", "name \"Blue Hole\"\ngps 28.572000 34.537000\n");
    writeFile(root / "01-Divesites/notes.txt", "not a site\n");

    // Dive-12 over Dive-3, Divecomputer over Divecomputer-1, serial 0000abcd.
    const auto sat = root / "2024/03/09-Sat-07=05=00";
    writeFile(sat / "Dive-3", "notes \"three\"\n");
    writeFile(sat / "Dive-12", "notes \"twelve\"\n");
    writeFile(sat / "Dive-x", "notes \"not a number\"\n");
    writeFile(sat / "Divecomputer-1", divecomputer("1"));
    writeFile(sat / "Divecomputer", divecomputer("0000abcd"));
    // Only a Divecomputer file: skipped.
    writeFile(root / "2024/03/10-Sun-08=00=00/Divecomputer", divecomputer("beef"));
    // No "Serial": not in dives.
    writeFile(root / "2024/03/11-Mon-09=00=00/Dive-1", "notes \"no serial\"\n");
    writeFile(root / "2024/03/11-Mon-09=00=00/Divecomputer", "model \"Petrel 3\"\n");
    // Two numbered Divecomputer files: the one listed first.
    const auto twoDc = root / "2024/03/12-Tue-09=00=00";
    writeFile(twoDc / "Dive-1", "");
    writeFile(twoDc / "Divecomputer-1", divecomputer("1"));
    writeFile(twoDc / "Divecomputer-2", divecomputer("2"));
    // Folders the layout does not walk.
    writeDive(root / "24/03/09-Sat-07=05=00", 1, "0bad");
    writeDive(root / "2024x/03/09-Sat-07=05=00", 1, "0bad");
    writeDive(root / "2024/3/09-Sat-07=05=00", 1, "0bad");
    writeDive(root / "2024/03/09-Sat-7=05=00", 1, "0bad");
    writeFile(root / "2024/03/stray-file", "x\n");
    // The same serial and start twice (the weekday is not compared).
    writeDive(root / "2023/05/01-Mon-10=00=00", 1, "dd");
    writeDive(root / "2023/05/01-Xyz-10=00=00", 2, "dd");

    const auto data = RemoteSnapshot::read(qpath(root));

    ASSERT_EQ(data.topLevel.size(), 2U);
    EXPECT_EQ(std::get<FlagLine>(data.topLevel[1]).keyword, "autogroup");
    ASSERT_EQ(data.sites.size(), 1U);
    EXPECT_EQ(data.sites[0].id, "1a2b3c4d");
    ASSERT_NE(data.site("1a2b3c4d"), nullptr);
    EXPECT_EQ(std::get<GpsLine>(data.site("1a2b3c4d")->at(1)).latitude, "28.572000");

    const auto* chosen = findDive(data, 0xabcd, kSat0705);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->diveNumber, 12);
    EXPECT_EQ(chosen->serial, 43981);
    EXPECT_THAT(chosen->folderSegments, ElementsAre("2024", "03", "09-Sat-07=05=00"));
    EXPECT_EQ(firstNotes(chosen->diveLines), "twelve");
    // Of the Divecomputer file only its events are kept.
    ASSERT_EQ(chosen->divecomputerLines.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<EventLine>(chosen->divecomputerLines[0]));

    const auto dcNames = listed(twoDc, QDir::Files).filter(QStringLiteral("Divecomputer-"));
    ASSERT_EQ(dcNames.size(), 2);
    const std::int64_t firstListedSerial = dcNames.front() == QStringLiteral("Divecomputer-1") ? 1 : 2;
    const auto* two = findDive(data, firstListedSerial, 1710234000);
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->diveLines.empty());

    const auto dupNames = listed(root / "2023/05", QDir::Dirs);
    ASSERT_EQ(dupNames.size(), 2);
    const auto* duplicate = findDive(data, 0xdd, 1682935200);
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(duplicate->folderSegments.back(), dupNames.back().toStdString()) << "the later folder wins";

    // Exactly these three keys: nothing from the unwalked folders, the folder
    // without a Dive file, or the one without a serial.
    EXPECT_EQ(data.dives.size(), 3U);
    for (const auto& [key, dive] : data.dives)
        EXPECT_NE(key.serial, 0xbad);

    // The dive without a serial is kept apart, by its start and number.
    ASSERT_EQ(data.unkeyedDives.size(), 1U);
    EXPECT_EQ(data.unkeyedDives[0].diveNumber, 1);
    EXPECT_EQ(data.unkeyedDives[0].startTime, 1710147600);
    EXPECT_EQ(firstNotes(data.unkeyedDives[0].diveLines), "no serial");

    // Every folder holding a Dive or Divecomputer file occupies its second,
    // readable or not (the two 2023 folders share one).
    EXPECT_THAT(data.occupiedStartTimes, Contains(1710057600));
    EXPECT_THAT(data.occupiedStartTimes, Contains(1710147600));
    EXPECT_EQ(data.occupiedStartTimes.size(), 5U);
}

TEST(RemoteSnapshotTest, ReadsDivesInsideTripFolders)
{
    kb::test::TempDir dir;
    const auto root = dir.path();
    writeDive(root / "2024/03/07-Thu-06=00=00", 1, "a1");
    const auto trip = root / "2024/03/08-Red Sea~5c1e2f0";
    writeDive(trip / "2024-03-09-Sat-07=05=00", 2, "a1");
    writeDive(trip / "03-10-Sun-07=05=00", 3, "a1");
    writeFile(trip / "00-Trip", "trip notes\n");
    // The day alone (the trip's year and month), and "~hex" suffixes that keep
    // two dives of one second apart.
    writeDive(trip / "11-Mon-07=05=00", 6, "a1");
    writeDive(trip / "03-10-Sun-07=05=00~0a1b2c3", 7, "a2");
    writeDive(root / "2024/03/07-Thu-06=00=00~7b21d0e", 8, "a2");
    // Names that are no dive folder.
    writeDive(trip / "misc", 9, "0bad");
    writeDive(trip / "11-Mon-07=05=00~xyz", 9, "0bad");
    writeDive(trip / "2024-03-11-Mon-07=05=00~", 9, "0bad");
    // A trip without an id that runs into the next year.
    writeDive(root / "2024/12/28-Holidays/2025-01-02-Thu-09=00=00", 4, "a1");
    writeDive(root / "2024/12/28-Holidays/12-29-Sun-10=00=00", 5, "a1");

    const auto data = RemoteSnapshot::read(qpath(root));

    struct Expected {
        std::int64_t serial;
        std::int64_t start;
        std::int64_t number;
        std::vector<std::string> segments;
    };
    const Expected expected[] = {
        {0xa1, 1709791200, 1, {"2024", "03", "07-Thu-06=00=00"}},
        {0xa1, kSat0705, 2, {"2024", "03", "08-Red Sea~5c1e2f0", "2024-03-09-Sat-07=05=00"}},
        {0xa1, kSat0705 + 86400, 3, {"2024", "03", "08-Red Sea~5c1e2f0", "03-10-Sun-07=05=00"}},
        {0xa1, 1735808400, 4, {"2024", "12", "28-Holidays", "2025-01-02-Thu-09=00=00"}},
        {0xa1, 1735466400, 5, {"2024", "12", "28-Holidays", "12-29-Sun-10=00=00"}},
        {0xa1, kSat0705 + 2 * 86400, 6, {"2024", "03", "08-Red Sea~5c1e2f0", "11-Mon-07=05=00"}},
        {0xa2, kSat0705 + 86400, 7, {"2024", "03", "08-Red Sea~5c1e2f0", "03-10-Sun-07=05=00~0a1b2c3"}},
        {0xa2, 1709791200, 8, {"2024", "03", "07-Thu-06=00=00~7b21d0e"}},
    };
    EXPECT_EQ(data.dives.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.number);
        const auto* dive = findDive(data, e.serial, e.start);
        ASSERT_NE(dive, nullptr);
        EXPECT_EQ(dive->diveNumber, e.number);
        EXPECT_EQ(dive->folderSegments, e.segments);
        EXPECT_EQ(firstNotes(dive->diveLines), "dive " + std::to_string(e.number));
        EXPECT_THAT(data.occupiedStartTimes, Contains(e.start));
    }
}

TEST(RemoteSnapshotTest, UnreadableFilesAreRecordedLoggedAndLeftAlone)
{
    kb::test::TempDir dir;
    const auto root = dir.path();
    const std::string badUtf8 = "version 3\nnotes \"caf\xE9\"\n";
    // Line 12 opens a quote that the file never closes.
    std::string unterminated;
    for (int i = 1; i <= 11; ++i)
        unterminated += "rating " + std::to_string(i) + "\n";
    unterminated += "notes \"never closed\nstill notes\n";
    const auto sat = root / "2024/03/09-Sat-07=05=00";
    const std::map<fs::path, std::string> files = {
        {root / "00-Subsurface", badUtf8},
        {root / "01-Divesites/Site-0badf00d", "name \"open"},
        {root / "01-Divesites/Site-c0ffee00", "name \"Fine\"\n"},
        {sat / "Dive-57", unterminated},
        {sat / "Divecomputer", divecomputer("1234abcd")},
        {root / "2024/03/10-Sun-07=05=00/Dive-58", "notes \"fine\"\n"},
        {root / "2024/03/10-Sun-07=05=00/Divecomputer", "keyvalue \"Serial\" \"12\xff\"\n"},
    };
    for (const auto& [path, bytes] : files)
        writeFile(path, bytes);

    DebugLines log;
    const auto data = RemoteSnapshot::read(qpath(root));

    EXPECT_TRUE(data.topLevel.empty());
    EXPECT_TRUE(data.topLevelUnreadable);
    ASSERT_EQ(data.sites.size(), 1U);
    EXPECT_EQ(data.sites[0].id, "c0ffee00");
    EXPECT_THAT(data.unreadableSiteIds, ElementsAre("0badf00d"));

    // An unreadable Dive file still gives the dive, without Dive lines.
    const auto* dive = findDive(data, 0x1234abcd, kSat0705);
    ASSERT_NE(dive, nullptr);
    EXPECT_EQ(dive->diveNumber, 57);
    EXPECT_TRUE(dive->diveLines.empty());
    EXPECT_EQ(dive->divecomputerLines.size(), 1U);
    // An unreadable Divecomputer file leaves the dive out of `dives`, but its
    // second stays occupied.
    EXPECT_EQ(data.dives.size(), 1U);
    EXPECT_THAT(data.occupiedStartTimes, Contains(kSat0705 + 86400));
    EXPECT_THAT(data.unreadableFiles,
                testing::UnorderedElementsAre("00-Subsurface", "01-Divesites/Site-0badf00d",
                                              "2024/03/09-Sat-07=05=00/Dive-57",
                                              "2024/03/10-Sun-07=05=00/Divecomputer"));

    const auto lines = log.lines();
    EXPECT_THAT(lines, Contains("Subsurface snapshot: 00-Subsurface: not valid UTF-8"));
    EXPECT_THAT(lines,
                Contains("Subsurface snapshot: 01-Divesites/Site-0badf00d: line 1: Unterminated quoted string "
                         "starting at offset 0"));
    EXPECT_THAT(lines,
                Contains("Subsurface snapshot: 2024/03/09-Sat-07=05=00/Dive-57: line 12: Unterminated quoted "
                         "string starting at offset 0"));
    EXPECT_THAT(lines, Contains("Subsurface snapshot: 2024/03/10-Sun-07=05=00/Divecomputer: not valid UTF-8"));

    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(readFile(path), bytes);
    }
}

TEST(RemoteSnapshotTest, NeverFollowsSymbolicLinksOutOfTheClone)
{
    kb::test::TempDir dir;
    const auto outside = dir.path() / "outside";
    writeDive(outside / "2022/01/01-Sat-10=00=00", 1, "e1");
    writeFile(outside / "site", "name \"Elsewhere\"\n");
    writeFile(outside / "top", "version 3\n");
    writeDive(outside / "month/01-Sat-10=00=00", 1, "e2");
    writeDive(outside / "day", 1, "e3");

    const auto root = dir.path() / "clone";
    fs::create_directories(root / "01-Divesites");
    fs::create_directories(root / "2023/02");
    fs::create_directory_symlink(outside / "2022", root / "2022");
    fs::create_directory_symlink(outside / "month", root / "2023/01");
    fs::create_directory_symlink(outside / "day", root / "2023/02/01-Wed-10=00=00");
    fs::create_symlink(outside / "site", root / "01-Divesites/Site-elsewhere");
    fs::create_symlink(outside / "top", root / "00-Subsurface");
    writeFile(root / "2023/03/01-Wed-10=00=00/Dive-1", "notes \"real\"\n");
    fs::create_symlink(outside / "day/Divecomputer", root / "2023/03/01-Wed-10=00=00/Divecomputer");

    const auto data = RemoteSnapshot::read(qpath(root));
    EXPECT_TRUE(data.dives.empty());
    EXPECT_TRUE(data.sites.empty());
    EXPECT_TRUE(data.topLevel.empty());
    // A linked top-level file must not be written through either.
    EXPECT_TRUE(data.topLevelUnreadable);
    EXPECT_THAT(data.occupiedStartTimes, ElementsAre(*startTimeFromFolderSegments({"2023", "03", "01-Wed-10=00=00"})));
}

TEST(RemoteSnapshotTest, AFileLargerThanAnyDiveLogIsRefusedUnread)
{
    kb::test::TempDir dir;
    const auto folder = dir.path() / "2024/03/09-Sat-07=05=00";
    writeDive(folder, 5, "1234abcd");
    // A Serial line that reads fine, then more bytes than any dive makes
    // (sparse: the test costs no disk).
    fs::resize_file(folder / "Divecomputer", static_cast<std::uintmax_t>(kMaxStorageFileBytes) + 1);

    DebugLines log;
    const auto data = RemoteSnapshot::read(qpath(dir.path()));

    EXPECT_EQ(findDive(data, 0x1234abcd, kSat0705), nullptr) << "nothing of the file is taken";
    ASSERT_EQ(data.unkeyedDives.size(), 1U);
    EXPECT_EQ(data.unkeyedDives[0].diveNumber, 5);
    EXPECT_TRUE(data.unkeyedDives[0].divecomputerLines.empty());
    EXPECT_THAT(data.unreadableFiles, ElementsAre("2024/03/09-Sat-07=05=00/Divecomputer"));
    EXPECT_THAT(log.lines(),
                Contains("Subsurface snapshot: 2024/03/09-Sat-07=05=00/Divecomputer: larger than 16 "
                         "MiB (16777217 bytes)"));
}

TEST(RemoteSnapshotTest, UnlistableFolderFailsTheRead)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root lists every folder";
    kb::test::TempDir dir;
    writeDive(dir.path() / "2024/03/09-Sat-07=05=00", 1, "1");
    fs::permissions(dir.path() / "2024/03", fs::perms::none);
    EXPECT_THROW((void)RemoteSnapshot::read(qpath(dir.path())), SubsurfaceSyncException);
    fs::permissions(dir.path() / "2024/03", fs::perms::owner_all);
}
