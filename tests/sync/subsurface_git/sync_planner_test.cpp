#include "sync/subsurface_git/sync_planner.h"

#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "site_references.h"
#include "support/temp_dir.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/remote_snapshot.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "util/debug_log.h"

using namespace kb::subsurface;
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// 2024-03-09T07:05:00Z: a dive in 2024/03/09-Sat-07=05=00.
constexpr std::int64_t kSat0705 = 1709967900;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kPetrel3Hardware = 0xB407;

/// A hand-built repository folder, read back with the snapshot reader.
class Repo {
public:
    void write(const std::string& relative, std::string_view text) const
    {
        const auto path = m_dir.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    /// A dive folder with "Dive-<number>" and a Divecomputer file of this serial.
    void writeDive(const std::string& folder, std::int64_t number, std::string_view serialHex,
                   std::string_view diveText = "duration 40:00 min\n", std::string_view divecomputerExtra = "",
                   const std::string& divecomputerName = "Divecomputer") const
    {
        write(folder + "/Dive-" + std::to_string(number), diveText);
        write(folder + "/" + divecomputerName,
              "model \"Shearwater Petrel 3\"\nkeyvalue \"Serial\" \"" + std::string(serialHex) + "\"\n" +
                  std::string(divecomputerExtra) + "  0:10 3.5m\n");
    }

    [[nodiscard]] RemoteSnapshotData read() const
    {
        return RemoteSnapshot::read(QString::fromStdString(m_dir.path().string()));
    }

private:
    kb::test::TempDir m_dir;
};

kb::model::DiveAnnotation annotationFor(const std::string& diveId)
{
    return kb::model::DiveAnnotation(diveId, kb::model::EpochMillis{}, kb::model::EpochMillis{});
}

SelkarDiveBundle bundle(const std::string& id, std::int64_t serial, std::int64_t start, std::int64_t number)
{
    SelkarDiveBundle b;
    b.dive.id = id;
    b.dive.dcSerial = serial;
    b.dive.dcDiveNumber = number;
    b.dive.startTime = start;
    b.dive.durationSeconds = 2730;
    b.dive.maxDepthMm = 12000;
    b.dive.diveMode = 1; // ocTec
    b.dive.dcModel = 3; // petrel3
    b.dive.atmosphericPressureMbar = 1013;
    b.dive.waterDensity = 1025;
    b.dive.logVersion = 14;
    b.dive.sampleIntervalMs = 10000;
    b.samples.sampleCount = 2;
    b.samples.sampleIntervalMs = 10000;
    b.samples.depth = {0.0F, 12.0F};
    b.samples.gasMixIdx = {0, 0};
    b.gasMixes = {kb::model::makeGasMix(21, 0)};
    kb::db::DiveComputer computer;
    computer.id = "dc_" + std::to_string(serial);
    computer.serial = serial;
    computer.model = kPetrel3Hardware;
    b.diveComputers = {computer};
    return b;
}

std::vector<std::string> paths(const SyncPlan& plan)
{
    std::vector<std::string> out;
    for (const auto& file : plan.fileWrites)
        out.push_back(file.path);
    return out;
}

std::string text(const SyncPlan& plan, const std::string& path)
{
    const auto* file = plan.file(path);
    return file != nullptr ? *file : "<not planned>";
}

std::vector<SsLine> parse(std::string_view text, SubsurfaceFileKind kind)
{
    return parseSubsurfaceFile(text, kind).lines;
}

class DebugLines {
public:
    DebugLines()
    {
        m_previous = kb::util::setDebugLogSink([this](std::string_view line) { m_lines.emplace_back(line); });
    }
    ~DebugLines() { kb::util::setDebugLogSink(m_previous); }
    std::vector<std::string> m_lines;

private:
    kb::util::DebugLogSink m_previous;
};

} // namespace

TEST(SyncPlannerTest, NewDivesIntoAnEmptyRepositoryKeepTheirNumbersUnlessTaken)
{
    // Two computers on one trip: numbers 5, 6 and 6 in time order.
    const std::vector<SelkarDiveBundle> bundles{
        bundle("c-dive", 0x2222, kSat0705 + 2 * kHour, 6),
        bundle("a-dive", 0x1111, kSat0705, 5),
        bundle("b-dive", 0x1111, kSat0705 + kHour, 6),
    };
    const Repo repo;
    const auto plan = SyncPlanner().plan(bundles, repo.read());

    EXPECT_THAT(paths(plan),
                ElementsAre("2024/03/09-Sat-07=05=00/Dive-5", "2024/03/09-Sat-07=05=00/Divecomputer",
                            "2024/03/09-Sat-08=05=00/Dive-6", "2024/03/09-Sat-08=05=00/Divecomputer",
                            "2024/03/09-Sat-09=05=00/Dive-7", "2024/03/09-Sat-09=05=00/Divecomputer", "00-Subsurface"));
    EXPECT_THAT(plan.pushedDiveIds, ElementsAre("a-dive", "b-dive", "c-dive"));
    EXPECT_EQ(bundles[0].dive.id, "c-dive") << "the plan sorts its own copy";
    EXPECT_EQ(plan.stats.newDives, 3);
    EXPECT_EQ(plan.stats.updatedDives, 0);
    EXPECT_EQ(plan.stats.unchangedDives, 0);
    EXPECT_TRUE(plan.aborted.empty());
    // A repository without top-level file gets one with only the new lines:
    // each computer once, then one fingerprint per pushed dive.
    const auto top = parse(text(plan, "00-Subsurface"), SubsurfaceFileKind::top);
    ASSERT_EQ(top.size(), 5U);
    EXPECT_EQ(std::get<DivecomputerIdLine>(top[0]).fields[1].value, "\"00001111\"");
    EXPECT_EQ(std::get<DivecomputerIdLine>(top[1]).fields[1].value, "\"00002222\"");
    EXPECT_TRUE(std::holds_alternative<FingerprintLine>(top[2]));
    EXPECT_TRUE(std::holds_alternative<FingerprintLine>(top[4]));
}

TEST(SyncPlannerTest, NewDiveNumbersFollowTheRepositorysHighest)
{
    const Repo repo;
    for (int n = 1; n <= 10; ++n)
        repo.writeDive("2023/01/" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "-Sun-10=00=00", n, "1111");
    const std::vector<SelkarDiveBundle> bundles{bundle("new", 0x1111, kSat0705, 3)};

    const auto plan = SyncPlanner().plan(bundles, repo.read());

    EXPECT_EQ(plan.fileWrites.front().path, "2024/03/09-Sat-07=05=00/Dive-11");
    EXPECT_EQ(plan.stats.newDives, 1);

    // Numbered up to the largest integer: the lowest free number, no wrap.
    const Repo full;
    full.writeDive("2023/01/01-Sun-10=00=00", 1, "1111");
    full.writeDive("2023/01/02-Mon-10=00=00", 9223372036854775807, "1111");
    const std::vector<SelkarDiveBundle> two{bundle("a", 0x1111, kSat0705, 1), bundle("b", 0x1111, kSat0705 + 1, 2)};
    const auto last = SyncPlanner().plan(two, full.read());
    EXPECT_EQ(last.fileWrites[0].path, "2024/03/09-Sat-07=05=00/Dive-2");
    EXPECT_EQ(last.fileWrites[2].path, "2024/03/09-Sat-07=05=01/Dive-3");
}

TEST(SyncPlannerTest, ExistingDiveReplacesOnlyTheOwnedLines)
{
    const Repo repo;
    const std::string folder = "2024/03/09-Sat-07=05=00";
    repo.writeDive(folder, 42, "00001111",
                   "duration 40:00 min\n"
                   "buddy \"Old\"\n"
                   "divesiteid 12345678\n"
                   "weightsystem weight=2.0kg description=\"old belt\"\n"
                   "cylinder vol=11.1l workpressure=207.0bar description=\"AL80\" o2=32.0% start=200.0bar\n"
                   "weightsystem weight=1.0kg description=\"trim\"\n"
                   "buddy \"Old too\"\n"
                   "rating 2\n"
                   "custom \"kept\"\n");
    auto b = bundle("dive-id", 0x1111, kSat0705, 42);
    b.annotation = annotationFor("dive-id");
    b.annotation->buddies = {"Kim", "Lee"};
    b.annotation->notes = "Saw a turtle";
    b.annotation->rating = 4;
    b.annotation->weights = {kb::model::Weight{4.0, "belt"}};
    const std::vector<SelkarDiveBundle> bundles{b};
    const auto remote = repo.read();

    const auto plan = SyncPlanner().plan(bundles, remote);

    // Both buddy lines replaced by ours, both weights by ours at the first
    // one's place, the cylinder and everything else left as written; our
    // notes appended, but not our empty divemaster and suit, which would add
    // nothing.
    EXPECT_EQ(text(plan, folder + "/Dive-42"),
              "duration 40:00 min\n"
              "buddy \"Kim, Lee\"\n"
              "divesiteid 12345678\n"
              "weightsystem weight=4.0kg description=\"belt\"\n"
              "cylinder vol=11.1l workpressure=207.0bar description=\"AL80\" o2=32.0% start=200.0bar\n"
              "buddy \"Kim, Lee\"\n"
              "rating 4\n"
              "custom \"kept\"\n"
              "notes \"Saw a turtle\"\n");
    EXPECT_EQ(plan.file(folder + "/Divecomputer"), nullptr);
    EXPECT_THAT(plan.pushedDiveIds, ElementsAre("dive-id"));
    EXPECT_EQ(plan.stats.updatedDives, 1);
    EXPECT_EQ(plan.stats.newDives, 0);

    // Planning again with the merged file in the repository changes nothing.
    repo.write(folder + "/Dive-42", text(plan, folder + "/Dive-42"));
    repo.write("00-Subsurface", text(plan, "00-Subsurface"));
    const auto again = SyncPlanner().plan(bundles, repo.read());
    EXPECT_TRUE(again.fileWrites.empty());
    EXPECT_TRUE(again.pushedDiveIds.empty());
    EXPECT_EQ(again.stats.unchangedDives, 1);
}

TEST(SyncPlannerTest, SetpointChangeReplacesTheDivecomputerFile)
{
    const auto b = bundle("dive-id", 0x1111, kSat0705, 1);
    const auto mapped = SelkarToSubsurfaceMapper().mapDive(nullptr, {}, b.dive, b.gasMixes, b.samples, b.tanks);
    const std::string unchangedDive = serializeSubsurfaceFile({mapped.diveLines});
    const std::string folder = "2024/03/09-Sat-07=05=00";

    struct Case {
        std::string event;
        std::string divecomputerName;
        bool replaced;
    };
    const Case cases[] = {
        {"event 5:00 type=20 flags=0 name=\"SP change\" value=1300\n", "Divecomputer", true},
        {"event 5:00 name=\"setpoint change\"\n", "Divecomputer-0a1b2c", true},
        {"event 5:00 name=\"sp change\"\n", "Divecomputer", false},
        {"event 5:00 name=SP\n", "Divecomputer", false},
        {"event 5:00 type=20 value=1300\n", "Divecomputer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const Repo repo;
        repo.writeDive(folder, 1, "1111", unchangedDive, c.event, c.divecomputerName);
        const std::vector<SelkarDiveBundle> bundles{b};
        const auto plan = SyncPlanner().plan(bundles, repo.read());

        EXPECT_EQ(plan.file(folder + "/Dive-1"), nullptr);
        EXPECT_EQ(plan.stats.unchangedDives, 1);
        if (c.replaced) {
            // Written under the exact name; a suffixed file stays as it is.
            EXPECT_EQ(text(plan, folder + "/Divecomputer"), serializeSubsurfaceFile({mapped.divecomputerLines}));
            EXPECT_EQ(plan.stats.updatedDives, 1);
            EXPECT_THAT(plan.pushedDiveIds, ElementsAre("dive-id"));
        } else {
            EXPECT_EQ(plan.file(folder + "/Divecomputer"), nullptr);
            EXPECT_EQ(plan.stats.updatedDives, 0);
            EXPECT_TRUE(plan.pushedDiveIds.empty());
        }
        if (c.divecomputerName != "Divecomputer") {
            EXPECT_EQ(plan.file(folder + "/" + c.divecomputerName), nullptr);
        }
    }
}

// A new dive joins a repository site at its rounded position under that
// site's name, or giving no name; under another name it gets a site of its
// own, so a name typed on one dive never renames a site other dives name.
// Two names at one position are two sites, even where the position's own
// id is a repository site's already.
TEST(SyncPlannerTest, ANewDiveJoinsASiteAtItsPositionOnlyUnderItsName)
{
    const std::string oldSite = "name \"Old name\"\n"
                                "description \"Kept description\"\n"
                                "notes \"Kept notes\"\n"
                                "gps 12.345680 -45.678900\n"
                                "geo cat 2 origin 0 \"Egypt\"\n";
    const auto newDive = [](const std::string& id, int n, std::optional<std::string> name) {
        auto b = bundle(id, 0x1111, kSat0705 + n * kHour, n + 1);
        b.annotation = annotationFor(id);
        b.annotation->siteName = std::move(name);
        b.annotation->siteLatitude = 12.3456789;
        b.annotation->siteLongitude = -45.6789012;
        return b;
    };
    const std::string positionId = "ad37bc4d"; // the id the position itself gives
    const auto diveFile = [](int n) {
        const auto folder = SelkarToSubsurfaceMapper::folderSegments(kSat0705 + n * kHour);
        return folder[0] + "/" + folder[1] + "/" + folder[2] + "/Dive-" + std::to_string(n + 1);
    };
    const auto siteOf = [&diveFile](const SyncPlan& plan, int n) {
        const auto lines = parse(text(plan, diveFile(n)), SubsurfaceFileKind::dive);
        return SubsurfaceToSelkarMapper::divesiteIdOf(lines).value_or("<none>");
    };
    const auto siteText = [](const std::string& name) {
        return "name \"" + name + "\"\ndescription \"\"\nnotes \"\"\ngps 12.345679 -45.678901\n";
    };

    for (const std::string& repositoryId : {std::string("0000beef"), positionId}) {
        SCOPED_TRACE("repository site " + repositoryId);
        const Repo repo;
        repo.write("01-Divesites/Site-" + repositoryId, oldSite);
        // An unparseable position is never matched.
        repo.write("01-Divesites/Site-0000dead", "name \"Broken\"\ngps north west\n");
        const std::vector<SelkarDiveBundle> dives{
            newDive("same", 0, "Old name"), newDive("nameless", 1, std::nullopt), newDive("blue", 2, "Blue Hole"),
            newDive("north", 3, "Blue Hole (north)"), newDive("blue2", 4, "Blue Hole")};
        const auto plan = SyncPlanner().plan(dives, repo.read());

        // The site's own name and a dive without a name join it: nothing to
        // write there, description, notes, geo and position stay.
        EXPECT_EQ(siteOf(plan, 0), repositoryId);
        EXPECT_EQ(siteOf(plan, 1), repositoryId);
        EXPECT_EQ(plan.file("01-Divesites/Site-" + repositoryId), nullptr);
        // Each other name is a site of its own, one per name.
        const std::string blue = siteOf(plan, 2);
        const std::string north = siteOf(plan, 3);
        EXPECT_EQ(siteOf(plan, 4), blue);
        EXPECT_NE(blue, north);
        for (const auto& id : {blue, north})
            EXPECT_NE(id, repositoryId);
        EXPECT_EQ(text(plan, "01-Divesites/Site-" + blue), siteText("Blue Hole"));
        EXPECT_EQ(text(plan, "01-Divesites/Site-" + north), siteText("Blue Hole (north)"));
        EXPECT_TRUE(plan.siteCarries.empty()) << "every dive keeps its name";
        EXPECT_THAT(kb::test::plannedSitesNoDiveNames(plan, repo.read()), ElementsAre());
        if (repositoryId != positionId) {
            EXPECT_EQ(blue, positionId) << "the first name there keeps the position's id";
        }
    }

    // Into an empty repository: two names at one position, two sites.
    const Repo empty;
    const auto own = SyncPlanner().plan(
        std::vector<SelkarDiveBundle>{newDive("south", 0, "South Buoy"), newDive("north", 1, "North Buoy")},
        empty.read());
    EXPECT_EQ(siteOf(own, 0), positionId);
    EXPECT_NE(siteOf(own, 1), positionId);
    EXPECT_EQ(text(own, "01-Divesites/Site-" + siteOf(own, 0)), siteText("South Buoy"));
    EXPECT_EQ(text(own, "01-Divesites/Site-" + siteOf(own, 1)), siteText("North Buoy"));
    EXPECT_TRUE(own.siteCarries.empty());
}

TEST(SyncPlannerTest, TopLevelInsertPositions)
{
    kb::db::DiveComputer known;
    known.serial = 0x1234abcd;
    known.model = kPetrel3Hardware;
    kb::db::DiveComputer fresh = known;
    fresh.serial = 0x2222;
    kb::db::Dive pushed;
    pushed.id = "4ef15fa0-0000";
    pushed.dcSerial = 0x2222;
    pushed.dcModel = 3;
    const SelkarToSubsurfaceMapper mapper;
    const std::vector<kb::db::DiveComputer> computers{known, fresh, fresh};
    const std::vector<kb::db::Dive> dives{pushed, pushed};
    const auto delta = mapper.topLevelDelta(computers, dives);
    const std::string newComputer = lineText(delta.divecomputerIds[1]) + "\n";
    const std::string bothComputers = lineText(delta.divecomputerIds[0]) + "\n" + newComputer;
    const std::string newFingerprint = lineText(delta.fingerprints[0]) + "\n";
    const std::string knownComputer = "divecomputerid \"Shearwater Petrel 3\" serial=\"1234abcd\"\n";
    const std::string oldFingerprint = "fingerprint model=00000003 serial=00001234 deviceid=x diveid=y data=\"\"\n";

    struct Case {
        std::string name;
        std::string remote;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {"no file", "", bothComputers + newFingerprint},
        {"version only", "version 3\nautogroup\n", "version 3\n" + bothComputers + newFingerprint + "autogroup\n"},
        {"usual order", "version 3\n" + knownComputer + oldFingerprint + "autogroup\n",
         "version 3\n" + knownComputer + newComputer + oldFingerprint + newFingerprint + "autogroup\n"},
        // Fingerprints listed before the last computer: the new computer goes
        // where that computer stood before the fingerprint was added.
        {"fingerprints first", "version 3\n" + oldFingerprint + knownComputer,
         "version 3\n" + oldFingerprint + newFingerprint + newComputer + knownComputer},
        {"nothing new", knownComputer + newComputer + newFingerprint, knownComputer + newComputer + newFingerprint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = SyncPlanner::mergeTopLevel(delta, parse(c.remote, SubsurfaceFileKind::top));
        EXPECT_EQ(serializeSubsurfaceFile({merged}), c.merged);
    }
}

TEST(SyncPlannerTest, UnreadableDiveFileAbortsTheDive)
{
    const Repo repo;
    repo.writeDive("2024/03/09-Sat-07=05=00", 7, "1111", "notes \"never closed\n");
    repo.write("00-Subsurface", "version 3\n");
    auto b = bundle("dive-id", 0x1111, kSat0705, 7);
    b.annotation = annotationFor("dive-id");
    b.annotation->siteLatitude = 1;
    b.annotation->siteLongitude = 2;
    const std::vector<SelkarDiveBundle> bundles{b};

    const auto plan = SyncPlanner().plan(bundles, repo.read());

    ASSERT_EQ(plan.aborted.size(), 1U);
    EXPECT_EQ(plan.aborted[0].dive, b.dive);
    EXPECT_EQ(plan.aborted[0].reason, AbortReason::foreignEditConflict);
    EXPECT_THAT(plan.aborted[0].details, ElementsAre("<unreadable Dive-NNN>"));
    // Nothing written: not the dive, nor its site, nor its computer.
    EXPECT_TRUE(plan.fileWrites.empty());
    EXPECT_TRUE(plan.pushedDiveIds.empty());
    EXPECT_EQ(plan.stats.newDives + plan.stats.updatedDives + plan.stats.unchangedDives, 0);
}

TEST(SyncPlannerTest, ADiveOfASecondTheRepositoryHoldsIsNeverWrittenAsNew)
{
    // Repository dives in the very seconds our dives start: another
    // computer's, ones without a serial in a day folder, in a trip (by the
    // day alone) and under a "~hex" suffix.
    const Repo repo;
    repo.writeDive("2024/03/09-Sat-07=05=00", 3, "9999", "notes \"their dive\"\n");
    repo.write("2024/03/09-Sat-08=05=00/Divecomputer", "model \"no serial\"\n  0:10 3.5m\n");
    repo.write("2024/03/09-Sat-08=05=00/Dive-4", "notes \"unmatched\"\n");
    repo.write("2024/03/08-Trip~3a9f0c1/09-Sat-11=05=00/Divecomputer", "model \"no serial\"\n");
    repo.write("2024/03/08-Trip~3a9f0c1/09-Sat-11=05=00/Dive-7", "notes \"in a trip\"\n");
    repo.write("2024/03/09-Sat-12=05=00~7b21d0e/Divecomputer", "model \"no serial\"\n");
    repo.write("2024/03/09-Sat-12=05=00~7b21d0e/Dive-9", "notes \"suffixed\"\n");
    auto imported = bundle("imported", 0, kSat0705 + 6 * kHour, 12);
    imported.dive.parserVersion = -1; // stored by the one-time import; its folder is gone since
    const std::vector<SelkarDiveBundle> bundles{
        bundle("same-second", 0x1111, kSat0705, 1),
        bundle("unmatched-second", 0x1111, kSat0705 + kHour, 2),
        bundle("free", 0x1111, kSat0705 + 2 * kHour, 3),
        // Two of our computers starting in one second: the second must not
        // overwrite the first one's Divecomputer file.
        bundle("twin-a", 0x1111, kSat0705 + 3 * kHour, 4),
        bundle("twin-b", 0x2222, kSat0705 + 3 * kHour, 5),
        bundle("in-trip", 0x1111, kSat0705 + 4 * kHour, 6),
        bundle("suffixed", 0x1111, kSat0705 + 5 * kHour, 7),
        imported,
    };

    const auto plan = SyncPlanner().plan(bundles, repo.read());

    ASSERT_EQ(plan.aborted.size(), 1U);
    EXPECT_EQ(plan.aborted[0].dive.id, "twin-b");
    EXPECT_EQ(plan.aborted[0].reason, AbortReason::folderOccupied);
    EXPECT_THAT(plan.aborted[0].details, ElementsAre("<occupied 2024/03/09-Sat-10=05=00>"));
    // Numbers follow every dive of the repository, with a serial or without.
    EXPECT_THAT(paths(plan),
                ElementsAre("2024/03/09-Sat-09=05=00/Dive-10", "2024/03/09-Sat-09=05=00/Divecomputer",
                            "2024/03/09-Sat-10=05=00/Dive-11", "2024/03/09-Sat-10=05=00/Divecomputer",
                            "00-Subsurface"));
    EXPECT_THAT(plan.pushedDiveIds, ElementsAre("free", "twin-a"));
    EXPECT_EQ(plan.stats.newDives, 2);
    EXPECT_EQ(plan.stats.unchangedDives, 4) << "present in the repository already";
    EXPECT_EQ(plan.stats.heldBackDives, 1) << "imported, and its folder is gone";
}

TEST(SyncPlannerTest, ADiveWithoutSerialIsMatchedByStartAndNumber)
{
    // Two dives of one second without a serial (as the one-time import stores
    // them: serial 0, the number of their Dive file), one in a trip.
    const Repo repo;
    repo.write("2024/03/08-Trip/09-Sat-07=05=00/Divecomputer", "model \"no serial\"\n");
    repo.write("2024/03/08-Trip/09-Sat-07=05=00/Dive-20", "duration 45:30 min\nnotes \"first\"\n");
    repo.write("2024/03/08-Trip/09-Sat-07=05=00~00c0ffee/Divecomputer", "model \"no serial\"\n");
    repo.write("2024/03/08-Trip/09-Sat-07=05=00~00c0ffee/Dive-21", "duration 45:30 min\nnotes \"second\"\n");
    auto first = bundle("first", 0, kSat0705, 20);
    first.annotation = annotationFor("first");
    first.annotation->notes = "first";
    auto second = bundle("second", 0, kSat0705, 21);
    second.annotation = annotationFor("second");
    second.annotation->notes = "second, edited";
    // No computer of ours is known: nothing for the top-level file either.
    first.diveComputers.clear();
    second.diveComputers.clear();
    const std::vector<SelkarDiveBundle> bundles{first, second};

    const auto plan = SyncPlanner().plan(bundles, repo.read());

    EXPECT_THAT(paths(plan), ElementsAre("2024/03/08-Trip/09-Sat-07=05=00~00c0ffee/Dive-21"));
    EXPECT_EQ(text(plan, "2024/03/08-Trip/09-Sat-07=05=00~00c0ffee/Dive-21"),
              "duration 45:30 min\nnotes \"second, edited\"\n");
    EXPECT_THAT(plan.pushedDiveIds, ElementsAre("second"));
    EXPECT_EQ(plan.stats.updatedDives, 1);
    EXPECT_EQ(plan.stats.unchangedDives, 1);
    EXPECT_TRUE(plan.aborted.empty());
}

// A dive is known by what nobody else changes: a dive without a serial by
// its second alone where it is the only one then (Subsurface renumbers dives),
// a dive of our computer by the download id its Divecomputer file carries,
// wherever Subsurface moved its folder. Either way the edit goes into that
// folder and no second copy is written.
TEST(SyncPlannerTest, ADiveIsKnownByWhatNobodyElseChanges)
{
    struct Case {
        const char* name;
        std::string folder; ///< where the repository holds the dive now
        std::int64_t number; ///< its Dive file's number now
        std::string divecomputer; ///< its Divecomputer file
        std::int64_t serial; ///< the local dive's computer
    };
    const std::string ours = "0a1b2c3d4e5f";
    const std::vector<Case> cases = {
        {"renumbered_without_a_serial", "2024/03/09-Sat-07=05=00", 25, "model \"no serial\"\n", 0},
        {"moved_by_a_time_change", "2024/03/09-Sat-08=05=00", 3,
         "model \"Shearwater Petrel 3\"\nkeyvalue \"Serial\" \"00001111\"\ndiveid " + ours.substr(0, 8) + "\n", 0x1111},
        {"moved_into_a_trip", "2024/03/08-Trip/09-Sat-06=55=00", 3,
         "model \"Shearwater Petrel 3\"\nkeyvalue \"Serial\" \"00001111\"\ndiveid " + ours.substr(0, 8) + "\n", 0x1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Repo repo;
        repo.write(c.folder + "/Dive-" + std::to_string(c.number), "duration 45:30 min\nnotes \"theirs\"\n");
        repo.write(c.folder + "/Divecomputer", c.divecomputer);
        auto dive = bundle(ours, c.serial, kSat0705, 20);
        dive.annotation = annotationFor(ours);
        dive.annotation->notes = "edited here";
        LocalSiteContext context;
        context.diveRecords.emplace(ours,
                                    DiveFactsRecord{diveFactsOf(parse("notes \"theirs\"\n", SubsurfaceFileKind::dive)),
                                                    std::nullopt, true, true});

        const auto plan = SyncPlanner().plan(std::vector<SelkarDiveBundle>{dive}, repo.read(), context);

        const std::string diveFile = c.folder + "/Dive-" + std::to_string(c.number);
        EXPECT_EQ(text(plan, diveFile), "duration 45:30 min\nnotes \"edited here\"\n");
        EXPECT_EQ(plan.stats.newDives, 0);
        EXPECT_EQ(plan.stats.updatedDives, 1);
        for (const auto& file : plan.fileWrites)
            EXPECT_TRUE(file.path == diveFile || file.path == "00-Subsurface") << file.path;
    }
}

TEST(SyncPlannerTest, UnreadableTopLevelAndSiteFilesAreLeftAlone)
{
    const Repo repo;
    // Not UTF-8, and an unterminated quote: both unreadable.
    repo.write("00-Subsurface", "version 3\nsettings \"\xff\xfe\"\n");
    auto b = bundle("dive-id", 0x1111, kSat0705, 1);
    b.annotation = annotationFor("dive-id");
    b.annotation->siteLatitude = 12.3456789;
    b.annotation->siteLongitude = -45.6789012;
    repo.write("01-Divesites/Site-ad37bc4d", "name \"Reef\ngps 12.345679 -45.678901\n");
    const std::vector<SelkarDiveBundle> bundles{b};
    const auto remote = repo.read();
    ASSERT_TRUE(remote.topLevelUnreadable);

    DebugLines debug;
    const auto plan = SyncPlanner().plan(bundles, remote);

    EXPECT_THAT(paths(plan), ElementsAre("2024/03/09-Sat-07=05=00/Dive-1", "2024/03/09-Sat-07=05=00/Divecomputer"));
    EXPECT_THAT(plan.skippedPaths, ElementsAre("01-Divesites/Site-ad37bc4d", "00-Subsurface"));
    EXPECT_THAT(plan.pushedDiveIds, ElementsAre("dive-id"));
    EXPECT_THAT(debug.m_lines, ElementsAre(HasSubstr("01-Divesites/Site-ad37bc4d"), HasSubstr("00-Subsurface")));
}

TEST(SyncPlannerTest, GoldenFilesOfACcrAndAnOcDive)
{
    auto ccr = bundle("4ef15fa0-2222-4000-8000-000000000000", 0x1234abcd, kSat0705, 12);
    ccr.dive.dcModel = 7;
    ccr.dive.diveMode = 0;
    ccr.dive.maxDepthMm = 10000;
    ccr.samples.depth = {0.0F, 10.0F};
    ccr.samples.setpoint = {0.7F, 1.3F};
    ccr.gasMixes = {kb::model::makeGasMix(21, 0, true)};
    ccr.annotation = annotationFor(ccr.dive.id);
    ccr.annotation->siteName = "Reef";
    ccr.annotation->siteLatitude = 12.3456789;
    ccr.annotation->siteLongitude = -45.6789012;
    ccr.annotation->buddies = {"Kim"};
    ccr.diveComputers[0].nickname = "Red";
    auto oc = bundle("0badcafe-3333-4000-8000-000000000000", 0x1234abcd, kSat0705 + 86400, 13);
    oc.diveComputers = ccr.diveComputers;
    const std::vector<SelkarDiveBundle> bundles{ccr, oc};
    const Repo repo;
    repo.write("00-Subsurface", "version 3\n");

    const auto plan = SyncPlanner().plan(bundles, repo.read());

    EXPECT_EQ(text(plan, "2024/03/09-Sat-07=05=00/Dive-12"),
              "duration 45:30 min\n"
              "divesiteid ad37bc4d\n"
              "divemaster \"\"\n"
              "buddy \"Kim\"\n"
              "suit \"\"\n"
              "cylinder vol=3.0l workpressure=232.0bar description=\"3L tank\" o2=21.0% use=\"diluent\" "
              "depth=0.000m\n");
    EXPECT_EQ(text(plan, "2024/03/09-Sat-07=05=00/Divecomputer"),
              "model \"Shearwater Perdix AI\"\n"
              "deviceid e16cf97e\n"
              "diveid 4ef15fa0\n"
              "dctype CCR\n"
              "numberofoxygensensors 3\n"
              "maxdepth 10.0m\n"
              "meandepth 5.000m\n"
              "surfacepressure 1.013bar\n"
              "salinity 1025g/l\n"
              "keyvalue \"Logversion\" \"14(PNF)\"\n"
              "keyvalue \"Serial\" \"1234abcd\"\n"
              "keyvalue \"Sensor 1 calibration [bar / V]\" \"21.00\"\n"
              "keyvalue \"Sensor 2 calibration [bar / V]\" \"21.00\"\n"
              "keyvalue \"Sensor 3 calibration [bar / V]\" \"21.00\"\n"
              "event 0:00 type=25 flags=6 name=\"gaschange\" cylinder=0 o2=21.0%\n"
              "  0:00 0.0m po2=0.7bar\n"
              "  0:10 10.0m po2=1.3bar\n");
    EXPECT_EQ(text(plan, "2024/03/10-Sun-07=05=00/Dive-13"),
              "duration 45:30 min\n"
              "divemaster \"\"\n"
              "buddy \"\"\n"
              "suit \"\"\n"
              "cylinder vol=3.0l workpressure=232.0bar description=\"3L tank\" o2=21.0% depth=0.000m\n");
    EXPECT_EQ(text(plan, "2024/03/10-Sun-07=05=00/Divecomputer"),
              "model \"Shearwater Petrel 3\"\n"
              "deviceid e16cf97e\n"
              "diveid 0badcafe\n"
              "maxdepth 12.0m\n"
              "meandepth 6.000m\n"
              "surfacepressure 1.013bar\n"
              "salinity 1025g/l\n"
              "keyvalue \"Logversion\" \"14(PNF)\"\n"
              "keyvalue \"Serial\" \"1234abcd\"\n"
              "event 0:00 type=25 flags=6 name=\"gaschange\" cylinder=0 o2=21.0%\n"
              "  0:00 0.0m\n"
              "  0:10 12.0m\n");
    EXPECT_EQ(text(plan, "01-Divesites/Site-ad37bc4d"),
              "name \"Reef\"\ndescription \"\"\nnotes \"\"\ngps 12.345679 -45.678901\n");
    EXPECT_EQ(text(plan, "00-Subsurface"),
              "version 3\n"
              "divecomputerid \"Shearwater Petrel 3\" deviceid=e16cf97e serial=\"1234abcd\" nickname=\"Red\"\n"
              "fingerprint model=00000007 serial=1234abcd deviceid=e16cf97e diveid=4ef15fa0 data=\"\"\n"
              "fingerprint model=00000003 serial=1234abcd deviceid=e16cf97e diveid=0badcafe data=\"\"\n");
}

TEST(SyncPlannerTest, OnlyDivesWrittenFromTheirSamplesNeedThemAndThePlanIsTheSameWithout)
{
    const Repo repo;
    repo.write("00-Subsurface", "version 3\n");
    const auto present = bundle("present", 0x1111, kSat0705, 1);
    const auto mapped =
        SelkarToSubsurfaceMapper().mapDive(nullptr, {}, present.dive, present.gasMixes, present.samples, present.tanks);
    const std::string unchanged = serializeSubsurfaceFile({mapped.diveLines});
    repo.writeDive("2024/03/09-Sat-07=05=00", 1, "1111", unchanged);
    repo.writeDive("2024/03/09-Sat-08=05=00", 2, "1111", "duration 40:00 min\nnotes \"old\"\n");
    repo.writeDive("2024/03/09-Sat-09=05=00", 3, "1111", unchanged,
                   "event 5:00 type=20 flags=0 name=\"SP change\" value=1300\n");
    repo.writeDive("2024/03/09-Sat-10=05=00", 4, "1111", "notes \"never closed\n");
    repo.write("2024/03/08-Trip/09-Sat-11=05=00~00c0ffee/Divecomputer", "model \"no serial\"\n");
    repo.write("2024/03/08-Trip/09-Sat-11=05=00~00c0ffee/Dive-5", "duration 40:00 min\n");
    repo.write("2024/03/09-Sat-12=05=00/Divecomputer", "model \"no serial\"\n");
    repo.write("2024/03/09-Sat-12=05=00/Dive-6", unchanged);
    auto edited = bundle("edited", 0x1111, kSat0705 + kHour, 2);
    edited.annotation = annotationFor("edited");
    edited.annotation->notes = "new";
    edited.annotation->siteName = "Reef";
    edited.annotation->siteLatitude = 12.3456789;
    edited.annotation->siteLongitude = -45.6789012;
    auto imported = bundle("imported", 0, kSat0705 + 7 * kHour, 9);
    imported.dive.parserVersion = -1;
    const std::vector<SelkarDiveBundle> full{
        present,
        edited,
        bundle("sp-change", 0x1111, kSat0705 + 2 * kHour, 3),
        bundle("unreadable", 0x1111, kSat0705 + 3 * kHour, 4),
        bundle("second-in-trip", 0x2222, kSat0705 + 4 * kHour, 15), // the second holds a folder already
        bundle("unkeyed-match", 0, kSat0705 + 5 * kHour, 6),
        bundle("new", 0x1111, kSat0705 + 6 * kHour, 7),
        imported,
    };
    const auto remote = repo.read();
    std::vector<kb::db::Dive> dives;
    for (const auto& b : full)
        dives.push_back(b.dive);

    const std::set<std::string> needing = SyncPlanner::divesNeedingSamples(dives, remote);

    EXPECT_THAT(needing, ElementsAre("new", "sp-change"));
    // Without samples, gases, tanks and cylinders for the others the plan is
    // the same, file for file.
    std::vector<SelkarDiveBundle> lean = full;
    for (auto& b : lean) {
        if (needing.contains(b.dive.id))
            continue;
        b.samples = {};
        b.gasMixes.clear();
        b.tanks.clear();
        b.cylindersByMixIndex.clear();
    }
    const auto expected = SyncPlanner().plan(full, remote);
    const auto plan = SyncPlanner().plan(lean, remote);
    EXPECT_THAT(paths(plan),
                ElementsAre("2024/03/09-Sat-08=05=00/Dive-2", "2024/03/09-Sat-09=05=00/Divecomputer",
                            "2024/03/09-Sat-13=05=00/Dive-7", "2024/03/09-Sat-13=05=00/Divecomputer",
                            "01-Divesites/Site-ad37bc4d", "00-Subsurface"));
    ASSERT_EQ(plan.fileWrites.size(), expected.fileWrites.size());
    for (std::size_t i = 0; i < plan.fileWrites.size(); ++i) {
        EXPECT_EQ(plan.fileWrites[i].path, expected.fileWrites[i].path);
        EXPECT_EQ(plan.fileWrites[i].text, expected.fileWrites[i].text) << plan.fileWrites[i].path;
    }
    EXPECT_EQ(plan.pushedDiveIds, expected.pushedDiveIds);
    EXPECT_EQ(plan.aborted.size(), 1U);
}

namespace {

/// A dive of the repository as the one-time import stored it: no known
/// computer, the import's parser version and the annotation it read.
SelkarDiveBundle importedBundle(const std::string& id, std::int64_t start, std::int64_t number,
                                const std::vector<SsLine>& diveLines, const std::vector<SsLine>* siteLines = nullptr)
{
    auto b = bundle(id, 0x1111, start, number);
    b.dive.parserVersion = -1;
    b.diveComputers.clear();
    b.annotation = SubsurfaceToSelkarMapper::readAnnotation(id, diveLines, siteLines, {});
    return b;
}

} // namespace

TEST(SyncPlannerTest, SitesOfOneRoundedPositionKeepTheirOwnDives)
{
    // Two sites 2e-6 degree apart, both 1234568 x 4567891 at 1e-5 degree,
    // in both listing orders.
    const std::string northGps = "gps 12.345680 45.678910\n";
    const std::string southGps = "gps 12.345678 45.678912\n";
    for (const bool northFirst : {true, false}) {
        SCOPED_TRACE(northFirst ? "north listed first" : "south listed first");
        const std::string northId = northFirst ? "0000aaaa" : "0000bbbb";
        const std::string southId = northFirst ? "0000bbbb" : "0000aaaa";
        const std::string northText = "name \"North\"\n" + northGps;
        const std::string southText = "name \"South\"\n" + southGps;
        const Repo repo;
        repo.write("01-Divesites/Site-" + northId, northText);
        repo.write("01-Divesites/Site-" + southId, southText);
        const std::string northDive = "duration 40:00 min\ndivesiteid " + northId + "\n";
        const std::string southDive = "duration 40:00 min\ndivesiteid " + southId + "\n";
        repo.writeDive("2024/03/09-Sat-07=05=00", 1, "1111", northDive);
        repo.writeDive("2024/03/09-Sat-08=05=00", 2, "1111", southDive);
        const auto northSite = parse(northText, SubsurfaceFileKind::site);
        const auto southSite = parse(southText, SubsurfaceFileKind::site);
        auto north = importedBundle("north", kSat0705, 1, parse(northDive, SubsurfaceFileKind::dive), &northSite);
        auto south =
            importedBundle("south", kSat0705 + kHour, 2, parse(southDive, SubsurfaceFileKind::dive), &southSite);
        const auto remote = repo.read();

        // Right after the import: nothing to write, neither site renamed.
        const auto quiet = SyncPlanner().plan(std::vector<SelkarDiveBundle>{north, south}, remote);
        EXPECT_THAT(paths(quiet), ElementsAre());
        EXPECT_EQ(quiet.stats.unchangedDives, 2);

        // A rename reaches its own site only; the position stays as written.
        south.annotation->siteName = "South reef";
        const auto renamed = SyncPlanner().plan(std::vector<SelkarDiveBundle>{north, south}, remote);
        EXPECT_THAT(paths(renamed), ElementsAre("01-Divesites/Site-" + southId));
        EXPECT_EQ(text(renamed, "01-Divesites/Site-" + southId), "name \"South reef\"\n" + southGps);

        // A new dive there goes to the site of its name; without a name, to
        // the one listed last; with a name of neither, to a site of its own.
        auto fresh = bundle("fresh", 0x1111, kSat0705 + 2 * kHour, 3);
        fresh.diveComputers.clear();
        fresh.annotation = annotationFor("fresh");
        fresh.annotation->siteName = "North";
        fresh.annotation->siteLatitude = 12.34568;
        fresh.annotation->siteLongitude = 45.67891;
        const auto named = SyncPlanner().plan(std::vector<SelkarDiveBundle>{fresh}, remote);
        EXPECT_THAT(text(named, "2024/03/09-Sat-09=05=00/Dive-3"), HasSubstr("divesiteid " + northId + "\n"));
        EXPECT_EQ(named.file("01-Divesites/Site-" + southId), nullptr);
        fresh.annotation->siteName.reset();
        const auto unnamed = SyncPlanner().plan(std::vector<SelkarDiveBundle>{fresh}, remote);
        const std::string last = remote.sites.back().id;
        EXPECT_THAT(text(unnamed, "2024/03/09-Sat-09=05=00/Dive-3"), HasSubstr("divesiteid " + last + "\n"));
        EXPECT_THAT(paths(unnamed), testing::Not(testing::Contains(HasSubstr("Divesites"))));
        fresh.annotation->siteName = "Elsewhere";
        const auto elsewhere = SyncPlanner().plan(std::vector<SelkarDiveBundle>{fresh}, remote);
        const std::string ownId = *SelkarToSubsurfaceMapper::siteIdFor(*fresh.annotation);
        EXPECT_THAT(text(elsewhere, "2024/03/09-Sat-09=05=00/Dive-3"), HasSubstr("divesiteid " + ownId + "\n"));
        EXPECT_THAT(paths(elsewhere), testing::Contains("01-Divesites/Site-" + ownId));
        EXPECT_EQ(elsewhere.file("01-Divesites/Site-" + northId), nullptr);
        EXPECT_EQ(elsewhere.file("01-Divesites/Site-" + southId), nullptr);
    }
}

TEST(SyncPlannerTest, OwnedFiguresWrittenMoreFinelyStayUntilTheyReallyChange)
{
    // Each repository line holds what the import read into the annotation;
    // `edit` then changes that fact for real, and `edited` is its new line.
    struct Case {
        std::string line;
        std::function<void(kb::model::DiveAnnotation&)> edit;
        std::string edited;
    };
    const Case cases[] = {
        {"watertemp 21.93°C\n", [](auto& a) { a.waterTempC = 22.5; }, "watertemp 22.5°C\n"},
        {"airtemp 25.06°C\n", [](auto& a) { a.airTempC = 19; }, "airtemp 19.0°C\n"},
        {"watertemp 21.93 C\n", [](auto& a) { a.waterTempC = 21.96; }, "watertemp 22.0°C\n"},
        {"rating 7\n", [](auto& a) { a.rating = 3; }, "rating 3\n"},
        {"visibility 09\n", [](auto& a) { a.visibility = 4; }, "visibility 4\n"},
        {"weightsystem weight=3.25kg description=\"belt\"\nweightsystem weight=1.50kg description=\"trim\"\n",
         [](auto& a) { a.weights[1].weightKg = 2; },
         "weightsystem weight=3.3kg description=\"belt\"\nweightsystem weight=2.0kg description=\"trim\"\n"},
        {"buddy \"Kim,Lee\"\n", [](auto& a) { a.buddies.push_back("Ana"); }, "buddy \"Kim, Lee, Ana\"\n"},
        {"tags \"wreck\",\"deep\"\n", [](auto& a) { a.tags.pop_back(); }, "tags \"wreck\"\n"},
    };
    // Figures we never own for a dive the repository holds: cylinder sizes
    // and pressures, and the profile's depths and pressures beside a
    // setpoint change.
    const std::string head = "duration 40:00 min\n";
    const std::string tail =
        "cylinder vol=11.10l workpressure=207.00bar description=\"AL80\" o2=32.00% start=198.35bar end=52.70bar\n";
    const std::string profile = "event 1:00 type=20 flags=0 name=\"SP change\" value=1300\n"
                                "  0:20 12.34m 21.93°C 198.35bar\n";
    const std::string folder = "2024/03/09-Sat-07=05=00";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Repo repo;
        const std::string diveText = head + c.line + tail;
        repo.writeDive(folder, 1, "1111", diveText, profile);
        auto b = importedBundle("dive-id", kSat0705, 1, parse(diveText, SubsurfaceFileKind::dive));
        ASSERT_TRUE(b.annotation.has_value());
        const auto remote = repo.read();

        const auto quiet = SyncPlanner().plan(std::vector<SelkarDiveBundle>{b}, remote);
        EXPECT_THAT(paths(quiet), ElementsAre());
        EXPECT_EQ(quiet.stats.unchangedDives, 1);
        EXPECT_EQ(quiet.stats.updatedDives, 0);

        c.edit(*b.annotation);
        ++b.annotation->version; // as the store counts every write
        const auto edited = SyncPlanner().plan(std::vector<SelkarDiveBundle>{b}, remote);
        // The Dive file alone: the repository knows the imported dive's download.
        EXPECT_THAT(paths(edited), ElementsAre(folder + "/Dive-1"));
        EXPECT_EQ(text(edited, folder + "/Dive-1"), head + c.edited + tail);
        EXPECT_THAT(edited.pushedDiveIds, ElementsAre("dive-id"));
    }
}

TEST(SyncPlannerTest, ASiteWithANameAloneIsWrittenWithoutPositionAndFoundAgainByName)
{
    auto b = bundle("zen", 0x1111, kSat0705, 1);
    b.diveComputers.clear();
    b.annotation = annotationFor("zen");
    b.annotation->siteName = "Zenobia";
    const Repo empty;
    const auto plan = SyncPlanner().plan(std::vector<SelkarDiveBundle>{b}, empty.read());
    const auto id = SelkarToSubsurfaceMapper::siteIdFor(*b.annotation);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(text(plan, "01-Divesites/Site-" + *id), "name \"Zenobia\"\ndescription \"\"\nnotes \"\"\n");
    EXPECT_THAT(text(plan, "2024/03/09-Sat-07=05=00/Dive-1"), HasSubstr("divesiteid " + *id + "\n"));

    // A repository that holds the site under its own id, without position:
    // the dive that refers to it, and a new dive of that name, keep to it.
    const Repo repo;
    repo.write("01-Divesites/Site-5ca1ab1e", "name \"Zenobia\"\ndescription \"Wreck off Larnaca\"\n");
    repo.writeDive("2024/03/09-Sat-07=05=00", 1, "1111", "duration 40:00 min\ndivesiteid 5ca1ab1e\n");
    auto later = b;
    later.dive.id = "later";
    later.dive.startTime = kSat0705 + kHour;
    const auto found = SyncPlanner().plan(std::vector<SelkarDiveBundle>{b, later}, repo.read());
    EXPECT_THAT(paths(found),
                ElementsAre("2024/03/09-Sat-08=05=00/Dive-2", "2024/03/09-Sat-08=05=00/Divecomputer", "00-Subsurface"));
    EXPECT_THAT(text(found, "2024/03/09-Sat-08=05=00/Dive-2"), HasSubstr("divesiteid 5ca1ab1e\n"));
}

namespace {

std::string siteIdOfName(const std::string& name)
{
    auto a = annotationFor("x");
    a.siteName = name;
    return SelkarToSubsurfaceMapper::siteIdFor(a).value();
}

} // namespace

// A dive the repository holds: a site it lacks there is added to its Dive
// file; a site its Dive file names takes the diver's rename or move, and no
// site file is planned that no Dive file names.
TEST(SyncPlannerTest, TheSiteOfAnExistingDiveIsTheOneItsDiveFileNames)
{
    const Repo repo;
    repo.writeDive("2024/03/09-Sat-07=05=00", 1, "00001111", "duration 40:00 min\nbuddy \"Kim\"\n");
    repo.write("01-Divesites/Site-5ca1ab1e", "name \"Nameless Cove\"\ndescription \"Theirs\"\n");
    repo.writeDive("2024/03/09-Sat-08=05=00", 2, "00001111", "duration 40:00 min\ndivesiteid 5ca1ab1e\n");
    repo.writeDive("2024/03/09-Sat-09=05=00", 3, "00001111", "duration 40:00 min\ndivesiteid 5ca1ab1e\n");
    repo.write("01-Divesites/Site-0000beef", "name \"Reef\"\ngps 12.345679 -45.678901\n");
    repo.writeDive("2024/03/09-Sat-10=05=00", 4, "00001111", "duration 40:00 min\ndivesiteid 0000beef\n");
    repo.writeDive("2024/03/09-Sat-11=05=00", 5, "00001111", "duration 40:00 min\ndivesiteid ../x\n");
    const auto remote = repo.read();
    std::vector<SelkarDiveBundle> dives;
    for (std::int64_t n = 1; n <= 5; ++n) {
        auto b = bundle("d" + std::to_string(n), 0x1111, kSat0705 + (n - 1) * kHour, n);
        b.diveComputers.clear();
        b.annotation = annotationFor(b.dive.id);
        dives.push_back(b);
    }
    dives[0].annotation->buddies = {"Kim"};
    dives[1].annotation->siteName = "Nameless Cove";
    dives[2].annotation->siteName = "Nameless Cove";
    dives[3].annotation->siteName = "Reef";
    dives[3].annotation->siteLatitude = 12.345679;
    dives[3].annotation->siteLongitude = -45.678901;
    const auto plan = [&](const std::vector<SelkarDiveBundle>& local) {
        auto planned = SyncPlanner().plan(local, remote);
        EXPECT_THAT(kb::test::plannedSitesNoDiveNames(planned, remote), ElementsAre());
        return planned;
    };
    EXPECT_THAT(paths(plan(dives)), ElementsAre());

    // A site given to the dive without one, with or without a position.
    for (const bool positioned : {true, false}) {
        SCOPED_TRACE(positioned ? "with a position" : "by name alone");
        auto local = dives;
        local[0].annotation->siteName = positioned ? "Ras Mohammed" : "Zenobia";
        if (positioned) {
            local[0].annotation->siteLatitude = 27.73;
            local[0].annotation->siteLongitude = 34.25;
        }
        const std::string id = SelkarToSubsurfaceMapper::siteIdFor(*local[0].annotation).value();
        const auto added = plan(local);
        EXPECT_THAT(paths(added),
                    ElementsAre("2024/03/09-Sat-07=05=00/Dive-1", "01-Divesites/Site-" + id, "00-Subsurface"));
        EXPECT_EQ(text(added, "2024/03/09-Sat-07=05=00/Dive-1"),
                  "duration 40:00 min\ndivesiteid " + id + "\nbuddy \"Kim\"\n");
        EXPECT_THAT(added.pushedDiveIds, ElementsAre("d1"));
        EXPECT_EQ(added.stats.updatedDives, 1);
    }

    // A rename of the name-only site shared by dives 2 and 3, made on the
    // earlier one: that site file, whichever dive comes last.
    auto renamed = dives;
    renamed[1].annotation->siteName = "Hidden Cove";
    const auto rename = plan(renamed);
    // (The top-level file gains the edited download's fingerprint.)
    EXPECT_THAT(paths(rename), ElementsAre("01-Divesites/Site-5ca1ab1e", "00-Subsurface"));
    EXPECT_EQ(text(rename, "01-Divesites/Site-5ca1ab1e"), "name \"Hidden Cove\"\ndescription \"Theirs\"\n");
    EXPECT_THAT(rename.pushedDiveIds, ElementsAre("d2")) << "the renamed site is that dive's edit";
    EXPECT_EQ(rename.stats.unchangedDives, 4);
    EXPECT_EQ(rename.file("01-Divesites/Site-" + siteIdOfName("Hidden Cove")), nullptr);

    // A moved positioned site, and a rename with it: the same file.
    auto moved = dives;
    moved[3].annotation->siteName = "Outer Reef";
    moved[3].annotation->siteLatitude = 12.5;
    moved[3].annotation->siteLongitude = -45.5;
    const auto move = plan(moved);
    EXPECT_THAT(paths(move), ElementsAre("01-Divesites/Site-0000beef", "00-Subsurface"));
    EXPECT_EQ(text(move, "01-Divesites/Site-0000beef"), "name \"Outer Reef\"\ngps 12.500000 -45.500000\n");

    // A Dive file naming a site no file can be keeps its line, and no site
    // file is made for it.
    auto unusable = dives;
    unusable[4].annotation->siteName = "Somewhere";
    const auto kept = plan(unusable);
    EXPECT_THAT(paths(kept), ElementsAre());
}

// Dives the one-time import stored came from a repository: one this
// repository lacks is held back, and none of them adds a fingerprint.
TEST(SyncPlannerTest, ImportedDivesAddNoFingerprintAndAreHeldBackFromAnotherRepository)
{
    const Repo repo;
    const std::string top = "version 3\n"
                            "divecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe serial=\"00001111\"\n"
                            "fingerprint model=0000b407 serial=00001111 deviceid=0badcafe diveid=00000001 data=\"\"\n";
    repo.write("00-Subsurface", top);
    repo.writeDive("2024/03/09-Sat-07=05=00", 1, "00001111", "duration 40:00 min\n");
    auto imported = bundle("1mp0rted-aaaa", 0x1111, kSat0705, 1);
    imported.dive.parserVersion = -1;
    imported.annotation = annotationFor(imported.dive.id);
    imported.annotation->notes = "Edited here";
    imported.annotation->version = 2; // written again since the import
    auto otherAccount = bundle("other", 0x1111, kSat0705 + 2 * kHour, 7);
    otherAccount.dive.parserVersion = -1;
    auto sameSecond = bundle("same-second", 0x2222, kSat0705, 9);
    sameSecond.dive.parserVersion = -1;

    const auto plan =
        SyncPlanner().plan(std::vector<SelkarDiveBundle>{imported, otherAccount, sameSecond}, repo.read());
    EXPECT_THAT(paths(plan), ElementsAre("2024/03/09-Sat-07=05=00/Dive-1"));
    EXPECT_EQ(text(plan, "2024/03/09-Sat-07=05=00/Dive-1"), "duration 40:00 min\nnotes \"Edited here\"\n");
    EXPECT_EQ(plan.stats.updatedDives, 1);
    EXPECT_EQ(plan.stats.heldBackDives, 1);
    EXPECT_EQ(plan.stats.unchangedDives, 1) << "a dive folder starts in its second";

    // A download of ours still adds its fingerprint.
    auto downloaded = bundle("4ef15fa0-bbbb", 0x1111, kSat0705 + 3 * kHour, 2);
    const auto withDownload = SyncPlanner().plan(std::vector<SelkarDiveBundle>{imported, downloaded}, repo.read());
    EXPECT_THAT(text(withDownload, "00-Subsurface"), HasSubstr("diveid=4ef15fa0"));
    EXPECT_THAT(text(withDownload, "00-Subsurface"), testing::Not(HasSubstr("diveid=1mp0rted")));
}

// A download the repository holds whose Divecomputer file has a setpoint
// change gets that file again from our samples: its gas changes and tank
// pressures name the cylinder lines the repository's Dive file keeps, by the
// gas each holds, and a tank of a gas no line holds has no pressures there.
TEST(SyncPlannerTest, AReplacedDivecomputerFileNamesTheRepositorysCylinderLines)
{
    const std::string folder = "2024/03/09-Sat-07=05=00";
    const Repo repo;
    repo.writeDive(folder, 1, "1111",
                   "duration 45:30 min\n"
                   "cylinder vol=3.0l workpressure=200.0bar description=\"O2\" o2=100.0% use=\"oxygen\"\n"
                   "cylinder vol=3.0l workpressure=232.0bar description=\"dil\" o2=10.0% he=50.0% use=\"diluent\"\n",
                   "event 5:00 type=20 flags=0 name=\"SP change\" value=1300\n");
    auto b = bundle("dive-id", 0x1111, kSat0705, 1);
    b.dive.diveMode = 0; // cc
    b.gasMixes = {kb::model::makeGasMix(10, 50, true), kb::model::makeGasMix(100, 0), kb::model::makeGasMix(18, 45)};
    b.samples.sampleCount = 3;
    b.samples.depth = {0.0F, 12.0F, 12.0F};
    b.samples.gasMixIdx = {0, 0, 0};
    b.samples.tankPressures = {{210.0F, 205.0F, 200.0F}, {190.0F, 188.0F, 186.0F}, {200.0F, 200.0F, 199.0F}};
    const auto tank = [](int slot, kb::model::TankUsage usage, double begin, double end) {
        kb::model::DiveTank t;
        t.slot = slot;
        t.usage = usage;
        t.beginBar = begin;
        t.endBar = end;
        return t;
    };
    b.tanks = {tank(0, kb::model::TankUsage::diluent, 210, 200), tank(1, kb::model::TankUsage::oxygen, 190, 186),
               tank(2, kb::model::TankUsage::none, 200, 199)};

    const auto plan = SyncPlanner().plan(std::vector<SelkarDiveBundle>{b}, repo.read());
    const std::string written = text(plan, folder + "/Divecomputer");
    EXPECT_THAT(written, HasSubstr("event 0:00 type=25 flags=6 name=\"gaschange\" cylinder=1 o2=10.0% he=50.0%\n"));
    EXPECT_THAT(written, HasSubstr("\n  0:00 0.0m 210.000bar:1 190.000bar:0\n"));
    EXPECT_THAT(written, HasSubstr("\n  0:10 12.0m 205.000bar:1 188.000bar:0\n"));
    EXPECT_THAT(written, testing::Not(HasSubstr("bar:2")));
    EXPECT_EQ(plan.file(folder + "/Dive-1"), nullptr) << "the repository keeps its cylinder lines";
}

// A dive pushed new whose Divecomputer file later gains a setpoint change
// there is written again against the cylinder lines the push wrote: every
// tank keeps its line, so the file comes out as pushed. The closed-circuit
// dive lists only its diluent; its tanks, in transmitter order, are a
// bailout, the oxygen and the diluent, and the bailout's pressures are
// written under a line of its own both times.
TEST(SyncPlannerTest, ADivecomputerFileWrittenAgainPairsTheTanksAsThePushDid)
{
    const std::string folder = "2024/03/09-Sat-07=05=00";
    auto b = bundle("dive-id", 0x1111, kSat0705, 1);
    b.dive.diveMode = 0; // cc
    b.gasMixes = {kb::model::makeGasMix(21, 0, true)};
    b.samples.sampleCount = 3;
    b.samples.depth = {0.0F, 12.0F, 12.0F};
    b.samples.gasMixIdx = {0, 0, 0};
    b.samples.tankPressures = {{220.0F, 219.5F, 219.0F}, {190.0F, 188.0F, 186.0F}, {200.0F, 195.0F, 190.0F}};
    const auto tank = [](int slot, kb::model::TankUsage usage, double begin, double end) {
        kb::model::DiveTank t;
        t.slot = slot;
        t.usage = usage;
        t.beginBar = begin;
        t.endBar = end;
        return t;
    };
    b.tanks = {tank(0, kb::model::TankUsage::sidemount, 220, 219), tank(1, kb::model::TankUsage::oxygen, 190, 186),
               tank(2, kb::model::TankUsage::diluent, 200, 190)};
    const std::vector<SelkarDiveBundle> dives{b};

    const Repo repo;
    const auto pushed = SyncPlanner().plan(dives, repo.read());
    const std::string diveText = text(pushed, folder + "/Dive-1");
    const std::string divecomputer = text(pushed, folder + "/Divecomputer");
    EXPECT_THAT(diveText, HasSubstr("o2=21.0% start=220.0bar end=219.0bar\n"));
    EXPECT_THAT(divecomputer, HasSubstr("\n  0:00 0.0m 220.000bar:2 190.000bar:1 200.000bar:0\n"));
    repo.write(folder + "/Dive-1", diveText);
    repo.write(folder + "/Divecomputer", divecomputer + "event 0:15 type=20 flags=0 name=\"SP change\" value=1300\n");

    const auto rewritten = SyncPlanner().plan(dives, repo.read());
    EXPECT_EQ(text(rewritten, folder + "/Divecomputer"), divecomputer);
    EXPECT_EQ(rewritten.file(folder + "/Dive-1"), nullptr);
}

namespace {

/// The dive's site facts in a plan's carry, applied to its annotation.
void applyCarries(const SyncPlan& plan, std::vector<SelkarDiveBundle>& dives)
{
    for (const auto& carry : plan.siteCarries) {
        for (auto& dive : dives) {
            if (dive.dive.id != carry.diveId)
                continue;
            ASSERT_EQ(dive.annotation->siteName, carry.from.name);
            dive.annotation->siteName = carry.to.name;
            dive.annotation->siteLatitude = carry.to.latitude;
            dive.annotation->siteLongitude = carry.to.longitude;
        }
    }
}

} // namespace

// One repository site that several dives name has one set of facts: a name
// or position another dive gives is an edit, of several the one whose
// annotation changed last wins (on a tie the later dive), name and position
// each on its own; the other dives take what was written, and the next plan
// writes nothing. A dive that gives no name never clears the site's.
TEST(SyncPlannerTest, OneSiteOfSeveralDivesTakesTheNewestEditAndTheOthersFollowIt)
{
    const std::string site = "01-Divesites/Site-0badc0de";
    const std::string siteText = "name \"Blue Hole\"\ndescription \"Theirs\"\ngps 30.000001 34.000001\n";
    Repo repo;
    repo.write(site, siteText);
    std::vector<SelkarDiveBundle> dives;
    for (std::int64_t n = 1; n <= 3; ++n) {
        const std::string diveText = "duration 40:00 min\ndivesiteid 0badc0de\n";
        repo.writeDive("2024/03/09-Sat-0" + std::to_string(6 + n) + "=05=00", n, "1111", diveText);
        const auto siteLines = parse(siteText, SubsurfaceFileKind::site);
        dives.push_back(importedBundle("d" + std::to_string(n), kSat0705 + (n - 1) * kHour, n,
                                       parse(diveText, SubsurfaceFileKind::dive), &siteLines));
        // As the store keeps it: to 1e-5 degree.
        dives.back().annotation->siteLatitude = 30.0;
        dives.back().annotation->siteLongitude = 34.0;
        dives.back().annotation->updatedAt = kb::model::EpochMillis(std::chrono::milliseconds(1000));
    }
    const auto changed = [](SelkarDiveBundle& dive, std::int64_t at) {
        dive.annotation->updatedAt = kb::model::EpochMillis(std::chrono::milliseconds(at));
    };
    const auto quiet = SyncPlanner().plan(dives, repo.read());
    EXPECT_THAT(paths(quiet), ElementsAre()) << "the same place at the repository's finer precision";
    EXPECT_TRUE(quiet.siteCarries.empty());

    // Moved on the first dive, renamed on the other two: the newest rename wins.
    dives[0].annotation->siteLatitude = 30.1;
    changed(dives[0], 2000);
    dives[1].annotation->siteName = "Blue Hole North";
    changed(dives[1], 1500);
    dives[2].annotation->siteName = "Blue Hole South";
    changed(dives[2], 1800);
    const auto edited = SyncPlanner().plan(dives, repo.read());
    EXPECT_THAT(paths(edited), ElementsAre(site));
    // Moved north: the longitude keeps its six decimals.
    EXPECT_EQ(text(edited, site), "name \"Blue Hole South\"\ndescription \"Theirs\"\ngps 30.100000 34.000001\n");
    EXPECT_THAT(edited.pushedDiveIds, ElementsAre("d1", "d3"));
    EXPECT_EQ(edited.stats.updatedDives, 2);
    EXPECT_EQ(edited.stats.unchangedDives, 1);
    const auto facts = [](const char* name, double latitude, double longitude) {
        return LocalSiteFacts{name, latitude, longitude};
    };
    ASSERT_EQ(edited.siteCarries.size(), 3U);
    EXPECT_EQ(edited.siteCarries[0].diveId, "d1");
    EXPECT_TRUE(edited.siteCarries[0].to == facts("Blue Hole South", 30.1, 34.0));
    EXPECT_EQ(edited.siteCarries[1].diveId, "d2");
    EXPECT_TRUE(edited.siteCarries[1].from == facts("Blue Hole North", 30.0, 34.0));
    EXPECT_TRUE(edited.siteCarries[1].to == facts("Blue Hole South", 30.1, 34.000001));
    EXPECT_EQ(edited.siteCarries[2].diveId, "d3");
    EXPECT_TRUE(edited.siteCarries[2].to == facts("Blue Hole South", 30.1, 34.000001));

    // Written and carried: the next plan has nothing to write, whichever
    // dive's annotation changes next for another reason.
    repo.write(site, text(edited, site));
    applyCarries(edited, dives);
    changed(dives[1], 5000);
    dives[1].annotation->notes = "Turtles";
    const auto settled = SyncPlanner().plan(dives, repo.read());
    EXPECT_EQ(settled.file(site), nullptr);
    EXPECT_TRUE(settled.siteCarries.empty());

    // Two renames as new as each other: the later dive's.
    dives[0].annotation->siteName = "First";
    changed(dives[0], 6000);
    dives[2].annotation->siteName = "Third";
    changed(dives[2], 6000);
    EXPECT_THAT(text(SyncPlanner().plan(dives, repo.read()), site), HasSubstr("name \"Third\"\n"));
    dives[0].annotation->siteName = "Blue Hole South";
    dives[2].annotation->siteName = "Blue Hole South";

    // A name cleared on one dive leaves the site's.
    dives[0].annotation->siteName.reset();
    changed(dives[0], 7000);
    const auto cleared = SyncPlanner().plan(dives, repo.read());
    EXPECT_EQ(cleared.file(site), nullptr);
    EXPECT_TRUE(cleared.siteCarries.empty());
}

// A dive the sync leaves out (its samples have not arrived) follows a site
// edit made from another dive where it still holds the facts the edit
// replaced, and edits nothing itself. A dive still holding the facts this
// log last knew at a site made no edit either: where the repository's site
// changed since, every dive takes the repository's facts and nothing is
// written back.
TEST(SyncPlannerTest, LeftOutDivesFollowASiteEditAndTheFactsLastKnownAreNoEdit)
{
    const std::string site = "01-Divesites/Site-0badc0de";
    const std::string siteText = "name \"Blue Hole\"\ndescription \"Theirs\"\ngps 30.000001 34.000001\n";
    Repo repo;
    repo.write(site, siteText);
    std::vector<SelkarDiveBundle> dives;
    for (std::int64_t n = 1; n <= 5; ++n) {
        const std::string diveText = "duration 40:00 min\ndivesiteid 0badc0de\n";
        repo.writeDive("2024/03/09-Sat-" + std::string(n < 4 ? "0" : "1") + std::to_string((6 + n) % 10) + "=05=00", n,
                       "1111", diveText);
        const auto siteLines = parse(siteText, SubsurfaceFileKind::site);
        dives.push_back(importedBundle("d" + std::to_string(n), kSat0705 + (n - 1) * kHour, n,
                                       parse(diveText, SubsurfaceFileKind::dive), &siteLines));
        dives.back().annotation->siteLatitude = 30.0;
        dives.back().annotation->siteLongitude = 34.0;
        dives.back().annotation->updatedAt = kb::model::EpochMillis(std::chrono::milliseconds(1000 + n));
    }
    // d4 and d5 are left out; d5 holds a move of its own, the newest of all.
    dives[4].annotation->siteLatitude = 31.0;
    dives[4].annotation->updatedAt = kb::model::EpochMillis(std::chrono::milliseconds(9000));
    dives[0].annotation->siteLatitude = 30.5;
    dives[0].annotation->siteLongitude = 34.5;
    dives[0].annotation->updatedAt = kb::model::EpochMillis(std::chrono::milliseconds(2000));
    const auto planOf = [&dives](const RemoteSnapshotData& remote, const KnownSiteFacts& known) {
        LocalSiteContext context;
        context.known = known;
        context.leftOut = {dives[3], dives[4]};
        return SyncPlanner().plan(std::span(dives).first(3), remote, context);
    };
    const auto carried = [](const SyncPlan& plan) {
        std::vector<std::string> ids;
        for (const auto& carry : plan.siteCarries)
            ids.push_back(carry.diveId);
        return ids;
    };

    const auto moved = planOf(repo.read(), {});
    EXPECT_THAT(paths(moved), ElementsAre(site));
    EXPECT_EQ(text(moved, site), "name \"Blue Hole\"\ndescription \"Theirs\"\ngps 30.500000 34.500000\n");
    EXPECT_THAT(moved.pushedDiveIds, ElementsAre("d1"));
    EXPECT_THAT(carried(moved), ElementsAre("d2", "d3", "d4")) << "d5 keeps its own move for its own sync";
    EXPECT_TRUE(moved.siteFacts.at("0badc0de") == (LocalSiteFacts{"Blue Hole", 30.5, 34.5}));

    // Written, carried and remembered; then Subsurface moves the site.
    repo.write(site, text(moved, site));
    applyCarries(moved, dives);
    const auto known = moved.siteFacts;
    repo.write(site, "name \"Blue Hole\"\ndescription \"Theirs\"\ngps 29.900000 33.900000\n");
    const auto followed = planOf(repo.read(), known);
    EXPECT_THAT(paths(followed), ElementsAre()) << "no dive edited the site since";
    EXPECT_THAT(carried(followed), ElementsAre("d1", "d2", "d3", "d4"));
    EXPECT_EQ(followed.siteCarries[0].to.latitude, 29.9);
    EXPECT_TRUE(followed.siteFacts.at("0badc0de") == (LocalSiteFacts{"Blue Hole", 29.9, 33.9}));
    EXPECT_TRUE(followed.sitesNeedingPast.empty());
    // Without what the log knew, the dives' old position reads as an edit,
    // and the plan names the site; the site's earlier files tell it is none.
    const auto unknown = planOf(repo.read(), {});
    EXPECT_THAT(text(unknown, site), HasSubstr("gps 30.500000 34.500000\n"));
    EXPECT_THAT(unknown.sitesNeedingPast, ElementsAre("0badc0de"));
    LocalSiteContext withPast;
    withPast.leftOut = {dives[3], dives[4]};
    withPast.past = {
        {"0badc0de", {LocalSiteFacts{"Blue Hole", 30.000001, 34.000001}, LocalSiteFacts{"Blue Hole", 30.5, 34.5}}}};
    withPast.pastRead = true;
    const auto fromHistory = SyncPlanner().plan(std::span(dives).first(3), repo.read(), withPast);
    EXPECT_THAT(paths(fromHistory), ElementsAre()) << "the repository held that position and moved on";
    EXPECT_THAT(carried(fromHistory), ElementsAre("d1", "d2", "d3", "d4"));
    // Facts, where the log has them, decide over the history.
    LocalSiteContext factsAndPast = withPast;
    factsAndPast.known = {{"0badc0de", LocalSiteFacts{"Blue Hole", 29.9, 33.9}}};
    EXPECT_THAT(text(SyncPlanner().plan(std::span(dives).first(3), repo.read(), factsAndPast), site),
                HasSubstr("gps 30.500000 34.500000\n"));

    // Renamed there and its position taken off: the dives say so too; d5
    // takes the name and keeps its own move (name and position each on its
    // own).
    applyCarries(followed, dives);
    repo.write(site, "name \"Blue Hole Reef\"\ndescription \"Theirs\"\n");
    const auto cleared = planOf(repo.read(), followed.siteFacts);
    EXPECT_THAT(paths(cleared), ElementsAre());
    EXPECT_THAT(carried(cleared), ElementsAre("d1", "d2", "d3", "d4", "d5"));
    EXPECT_TRUE(cleared.siteCarries[3].to == (LocalSiteFacts{"Blue Hole Reef", std::nullopt, std::nullopt}));
    EXPECT_TRUE(cleared.siteCarries[4].to == (LocalSiteFacts{"Blue Hole Reef", 31.0, 34.0}));
}

// Where the repository holds other facts of a dive than the log, the plan
// tells whose they are. With a record of what the log last wrote or read
// there, a fact still as recorded here changed there (taken into the log), and
// one changed here is the diver's edit (written, an emptied buddy included).
// Without one, a dive the one-time import stored and nobody edited here since
// holds the import's reading (read wrongly by an earlier release whose clone
// had CRLF line ends): it takes every fact; any other dive writes its own
// facts but never an empty text over one.
TEST(SyncPlannerTest, FactsChangedInTheRepositoryAreTakenAndFactsEditedHereAreWritten)
{
    const Repo repo;
    const std::string folder = "2024/03/09-Sat-07=05=00";
    const std::string diveText = "duration 40:00 min\n"
                                 "rating 3\n"
                                 "divesiteid 0badc0de\n"
                                 "divemaster \"Dee\"\n"
                                 "buddy \"Ann, Bob\"\n"
                                 "suit \"Drysuit\"\n"
                                 "notes \"Wall\"\n";
    repo.writeDive(folder, 1, "00001111", diveText);
    repo.write("01-Divesites/Site-0badc0de", "name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.5 34.5\n");
    const auto remote = repo.read();
    constexpr std::int64_t kImportedAt = 1760000000;
    const kb::model::EpochMillis atImport{std::chrono::milliseconds(kImportedAt * 1000 - 400)};
    const kb::model::EpochMillis later{std::chrono::milliseconds((kImportedAt + 60) * 1000)};
    const auto dive = [&](std::optional<kb::model::DiveAnnotation> annotation, std::int64_t parserVersion = -1) {
        auto b = bundle("dive", 0x1111, kSat0705, 1);
        b.dive.parserVersion = parserVersion;
        b.dive.importedAt = kImportedAt;
        b.annotation = std::move(annotation);
        return b;
    };
    const kb::model::DiveAnnotation read =
        *SubsurfaceToSelkarMapper::readAnnotation("dive", parse(diveText, SubsurfaceFileKind::dive), nullptr, atImport);
    // What an earlier release's import read of the file with CRLF line ends:
    // no quoted text, the rating alone.
    kb::model::DiveAnnotation lossy("dive", atImport, atImport);
    lossy.rating = 3;
    kb::model::DiveAnnotation ratedHere = lossy;
    ratedHere.version = 2;
    ratedHere.rating = 4;
    kb::model::DiveAnnotation madeAfter("dive", later, later);
    madeAfter.suit = "Wetsuit";
    kb::model::DiveAnnotation emptied = read;
    emptied.version = 2;
    emptied.buddies.clear();
    kb::model::DiveAnnotation old = read;
    old.version = 2;
    old.buddies = {"Ann"};
    old.suit = "Wetsuit";
    kb::model::DiveAnnotation suitHere = old;
    suitHere.suit = "Semi-dry";
    const auto factsOf = [](const kb::model::DiveAnnotation& annotation) {
        auto b = bundle("x", 0x1111, kSat0705, 1);
        b.annotation = annotation;
        return SyncPlanner().plan(std::vector<SelkarDiveBundle>{b}, Repo().read()).diveFacts.at("x");
    };

    const std::string repositorys = diveText;
    struct Case {
        const char* name;
        SelkarDiveBundle bundle;
        std::optional<OwnedDiveFacts> known;
        std::string written; ///< the Dive file after the plan
        std::vector<std::string> buddies; ///< the log's after the plan
        std::optional<std::string> suit;
    };
    const std::vector<Case> cases = {
        {"imported, no annotation", dive(std::nullopt), std::nullopt, repositorys, {"Ann", "Bob"}, "Drysuit"},
        {"imported, the import's own", dive(lossy), std::nullopt, repositorys, {"Ann", "Bob"}, "Drysuit"},
        {"imported, rated here",
         dive(ratedHere),
         std::nullopt,
         "duration 40:00 min\nrating 4\ndivesiteid 0badc0de\ndivemaster \"Dee\"\nbuddy \"Ann, Bob\"\n"
         "suit \"Drysuit\"\nnotes \"Wall\"\n",
         {"Ann", "Bob"},
         "Drysuit"},
        {"imported, annotation made here later",
         dive(madeAfter),
         std::nullopt,
         "duration 40:00 min\nrating 3\ndivesiteid 0badc0de\ndivemaster \"Dee\"\nbuddy \"Ann, Bob\"\n"
         "suit \"Wetsuit\"\nnotes \"Wall\"\n",
         {"Ann", "Bob"},
         "Wetsuit"},
        {"a download of ours", dive(std::nullopt, 1), std::nullopt, repositorys, {"Ann", "Bob"}, "Drysuit"},
        {"buddy emptied here",
         dive(emptied),
         factsOf(read),
         "duration 40:00 min\nrating 3\ndivesiteid 0badc0de\ndivemaster \"Dee\"\nbuddy \"\"\nsuit \"Drysuit\"\n"
         "notes \"Wall\"\n",
         {},
         "Drysuit"},
        {"changed in Subsurface", dive(old), factsOf(old), repositorys, {"Ann", "Bob"}, "Drysuit"},
        {"one fact here, another there",
         dive(suitHere),
         factsOf(old),
         "duration 40:00 min\nrating 3\ndivesiteid 0badc0de\ndivemaster \"Dee\"\nbuddy \"Ann, Bob\"\n"
         "suit \"Semi-dry\"\nnotes \"Wall\"\n",
         {"Ann", "Bob"},
         "Semi-dry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalSiteContext context;
        if (c.known)
            context.diveRecords.emplace("dive", DiveFactsRecord{*c.known, std::nullopt, true, true});
        // A history of one commit, before the import: what the import read.
        context.pastRead = true;
        context.pastDives[kSat0705] = {diveFactsOf(parse(diveText, SubsurfaceFileKind::dive))};
        context.pastDiveSteps[kSat0705] = {
            {std::nullopt, diveFactsOf(parse(diveText, SubsurfaceFileKind::dive)), kImportedAt - 60, kImportedAt - 60}};
        const auto plan = SyncPlanner().plan(std::vector<SelkarDiveBundle>{c.bundle}, remote, context);
        const std::string* planned = plan.file(folder + "/Dive-1");
        EXPECT_EQ(planned != nullptr ? *planned : repositorys, c.written);
        EXPECT_EQ(plan.pushedDiveIds.size(), planned != nullptr ? 1U : 0U);
        EXPECT_EQ(plan.file("01-Divesites/Site-0badc0de"), nullptr);
        auto after = c.bundle;
        if (!plan.diveTakes.empty()) {
            const DiveTake& take = plan.diveTakes.front();
            EXPECT_EQ(take.from.has_value(), c.bundle.annotation.has_value());
            after.annotation = take.to;
        }
        ASSERT_TRUE(after.annotation);
        EXPECT_EQ(after.annotation->buddies, c.buddies);
        EXPECT_EQ(after.annotation->suit, c.suit);
        EXPECT_EQ(after.annotation->notes, "Wall");
        EXPECT_EQ(after.annotation->divemaster, "Dee");

        // Once the log holds the plan's outcome and its record, nothing differs.
        Repo written;
        written.writeDive(folder, 1, "00001111", c.written);
        written.write("01-Divesites/Site-0badc0de",
                      "name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.5 34.5\n");
        LocalSiteContext next;
        for (const auto& [id, facts] : plan.diveFacts)
            next.diveRecords.emplace(id, DiveFactsRecord{facts, std::nullopt, true, true});
        const auto again = SyncPlanner().plan(std::vector<SelkarDiveBundle>{after}, written.read(), next);
        EXPECT_EQ(again.file(folder + "/Dive-1"), nullptr);
        EXPECT_TRUE(again.diveTakes.empty());
    }

    // An imported dive not edited here takes the site it lacks, and a new
    // annotation is dated as the import's: the dive stays one not edited here.
    const auto plan = SyncPlanner().plan(std::vector<SelkarDiveBundle>{dive(std::nullopt)}, remote);
    ASSERT_EQ(plan.diveTakes.size(), 1U);
    const kb::model::DiveAnnotation& to = plan.diveTakes.front().to;
    EXPECT_EQ(to.siteName, "Blue Hole");
    EXPECT_EQ(to.siteLatitude, 30.5);
    EXPECT_EQ(to.rating, 3);
    EXPECT_TRUE(SyncPlanner::untouchedSinceImport(dive(std::nullopt).dive, &to));
    // A fact Subsurface took off such a dive since its import leaves it here too.
    auto tagged = read;
    tagged.tags = {"wreck"};
    const auto untagged = SyncPlanner().plan(std::vector<SelkarDiveBundle>{dive(tagged)}, remote);
    EXPECT_EQ(untagged.file(folder + "/Dive-1"), nullptr);
    ASSERT_EQ(untagged.diveTakes.size(), 1U);
    EXPECT_TRUE(untagged.diveTakes.front().to.tags.empty());
}

// Whose a buddy is: the facts this device last agreed on with the
// repository (a pending write counting only where the file holds it now or
// the history shows our step from the agreed facts to it after those came
// there), else the repository's history: a value it never held is an edit
// made here; one it held, or none, goes by the date of the commit that
// brought the repository's value against the log's last change. A value
// both changed, or whose order nothing tells, is the log's and is named;
// without the history where it is needed, the plan asks for it.
TEST(SyncPlannerTest, WhoseAFactIsGoesByTheRecordAndTheHistorysOrder)
{
    const Repo repo;
    const std::string folder = "2024/03/09-Sat-07=05=00";
    repo.writeDive(folder, 1, "00001111", "duration 40:00 min\nbuddy \"Theirs\"\n");
    const auto remote = repo.read();
    const auto facts = [](const std::string& buddy) {
        return diveFactsOf(parse("duration 40:00 min\n" + (buddy.empty() ? std::string() : "buddy \"" + buddy + "\"\n"),
                                 SubsurfaceFileKind::dive));
    };
    /// The buddies the file held, oldest first, each with the date of the
    /// commit that brought it; none: the history not read.
    using History = std::optional<std::vector<std::pair<std::string, std::int64_t>>>;
    struct Case {
        const char* name;
        std::string ours; ///< the log's buddy; empty: none
        std::optional<DiveFactsRecord> record;
        History history;
        /// "take", "write", "kept" (the log's written, named), "both" (both
        /// sides' names, named), "merged" (both sides' names, nothing saved
        /// over) or "ask"
        const char* outcome;
        std::int64_t changedHere = 150; ///< the log's last change, epoch seconds
    };
    const auto agreed = [&](const std::string& buddy, bool heldHere = true) {
        return DiveFactsRecord{facts(buddy), std::nullopt, heldHere, true};
    };
    const auto pending = [&](const std::string& agreedBuddy, const std::string& pendingBuddy) {
        return DiveFactsRecord{facts(agreedBuddy), facts(pendingBuddy), true, true};
    };
    using H = std::vector<std::pair<std::string, std::int64_t>>;
    const std::vector<Case> cases = {
        {"agreed_as_the_log_holds", "Ours", agreed("Ours"), std::nullopt, "take"},
        {"agreed_as_the_repository_holds", "Ours", agreed("Theirs"), std::nullopt, "write"},
        {"both_changed", "Ours", agreed("Old"), std::nullopt, "merged"},
        {"both_changed_the_log_holding_a_value_held_before", "Ours", agreed("Old"),
         H{{"Old", 100}, {"Ours", 110}, {"Theirs", 120}}, "merged"},
        {"no_record_a_value_never_held", "Ours", std::nullopt, H{{"Old", 100}, {"Theirs", 120}}, "write"},
        {"no_record_a_value_held_before_changed_there_since", "Ours", std::nullopt, H{{"Ours", 100}, {"Theirs", 200}},
         "take"},
        // A set whose order nothing tells keeps both sides' names, named.
        {"no_record_a_value_set_back_here_after_their_change", "Ours", std::nullopt, H{{"Ours", 100}, {"Theirs", 120}},
         "both"},
        {"no_record_an_emptying_after_their_change", "", std::nullopt, H{{"", 100}, {"Theirs", 120}}, "both"},
        {"no_record_the_log_lacking_it_before_their_change", "", std::nullopt, H{{"Theirs", 200}}, "take"},
        {"no_record_history_not_read", "Ours", std::nullopt, std::nullopt, "ask"},
        {"no_record_the_log_lacking_it_history_not_read", "", std::nullopt, std::nullopt, "ask"},
        {"an_earlier_releases_record_the_log_lacking_it", "", agreed("Theirs", false), std::nullopt, "take"},
        {"emptied_here", "", agreed("Theirs"), std::nullopt, "write"},
        {"a_pending_write_the_history_shows_arriving", "Ours", pending("Old", "Ours"),
         H{{"Old", 100}, {"Ours", 110}, {"Theirs", 120}}, "take"},
        {"a_pending_write_that_never_arrived", "Ours", pending("Theirs", "Ours"), H{{"Theirs", 100}}, "write"},
        {"a_pending_write_not_held_now_history_not_read", "Ours", pending("Theirs", "Ours"), std::nullopt, "ask"},
        {"a_set_back_pending_the_history_held_before", "Ours", pending("Theirs", "Ours"),
         H{{"Ours", 100}, {"Theirs", 120}}, "write"},
        {"a_set_back_whose_step_came_before_the_agreed_state", "Ours", pending("Theirs", "Ours"),
         H{{"Theirs", 100}, {"Ours", 110}, {"Theirs", 120}}, "write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = bundle("dive", 0x1111, kSat0705, 1);
        const kb::model::EpochMillis changed{std::chrono::milliseconds(c.changedHere * 1000)};
        kb::model::DiveAnnotation annotation("dive", changed, changed);
        annotation.version = 3;
        if (!c.ours.empty())
            annotation.buddies = {c.ours};
        b.annotation = annotation;
        LocalSiteContext context;
        if (c.record)
            context.diveRecords.emplace("dive", *c.record);
        if (c.history) {
            context.pastRead = true;
            std::optional<OwnedDiveFacts> before;
            for (const auto& [buddy, at] : *c.history) {
                auto& versions = context.pastDives[kSat0705];
                if (std::find(versions.begin(), versions.end(), facts(buddy)) == versions.end())
                    versions.push_back(facts(buddy));
                context.pastDiveSteps[kSat0705].push_back({before, facts(buddy), at, at});
                before = facts(buddy);
            }
        }
        const SyncPlan plan = SyncPlanner().plan(std::vector<SelkarDiveBundle>{b}, remote, context);
        const std::string outcome = c.outcome;
        EXPECT_EQ(plan.divesNeedingPast.contains(kSat0705), outcome == "ask");
        if (outcome == "ask")
            continue;
        std::vector<std::string> both{"Theirs"};
        if (!c.ours.empty())
            both.push_back(c.ours);
        const std::string* written = plan.file(folder + "/Dive-1");
        // "merged": both sides changed the list from what they agreed on;
        // each side's names are kept, so nothing was saved over to name.
        const bool union_ = outcome == "both" || outcome == "merged";
        const bool writes = outcome == "write" || outcome == "kept" || (union_ && both.size() > 1);
        EXPECT_EQ(written != nullptr, writes);
        EXPECT_EQ(plan.diveTakes.size(), outcome == "take" || union_ ? 1U : 0U);
        if (outcome == "take" || union_) {
            EXPECT_EQ(plan.diveTakes.front().to.buddies, outcome == "take" ? std::vector<std::string>{"Theirs"} : both);
        }
        if (written != nullptr) {
            const std::string buddy = union_ ? "Theirs, " + c.ours : c.ours;
            EXPECT_EQ(*written, "duration 40:00 min\nbuddy \"" + buddy + "\"\n");
        }
        EXPECT_EQ(plan.keptOverRepository.size(), outcome == "kept" || outcome == "both" ? 1U : 0U);
    }
}
