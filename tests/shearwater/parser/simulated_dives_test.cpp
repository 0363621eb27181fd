/*
 * Checks the simulated dive logs stored as resource files, first as bytes and then as dives. One
 * test compares each file with the generator's output, after rewriting the files if the
 * environment asks for it. The other sends the same files through ShearwaterDiveParser and
 * DiveConverter and compares the result with values derived from the dive number. Both read from
 * disk, so a changed generator reaches the second test only once the files are rewritten.
 */
#include "support/simulated_dives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"

using namespace kb::shearwater;
using kb::model::DiveMode;
using kb::model::ShearwaterModel;
using kb::model::TankUsage;
using kb::test::kFirstSimulatedDive;
using kb::test::kLastSimulatedDive;

namespace {

// The simulated dive computer's identity: serial "B89641E4", a Petrel 3.
constexpr std::int64_t kSimulatedSerial = 0xB89641E4;

std::filesystem::path resourcePath(int diveNumber)
{
    return std::filesystem::path(KB_RESOURCES_DIR) / "simulated_dives" / kb::test::simulatedDiveFileName(diveNumber);
}

// A file that cannot be opened yields an empty vector, not an error, so callers have to check for
// that. Binary mode keeps line-ending bytes unchanged.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Set KB_WRITE_SIMULATED_DIVES=1 to rewrite the shipped files from the
// generator (after a deliberate change to it), then commit them.
TEST(SimulatedDivesTest, ShippedFilesMatchTheGenerator)
{
    // The presence of the variable decides, not its value. The comparison below still runs after a
    // rewrite and reads back what was written.
    if (std::getenv("KB_WRITE_SIMULATED_DIVES") != nullptr) {
        for (int n = kFirstSimulatedDive; n <= kLastSimulatedDive; ++n) {
            const auto bytes = kb::test::simulatedDiveLog(n);
            std::filesystem::create_directories(resourcePath(n).parent_path());
            std::ofstream out(resourcePath(n), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    for (int n = kFirstSimulatedDive; n <= kLastSimulatedDive; ++n) {
        SCOPED_TRACE(n);
        const auto shipped = readFile(resourcePath(n));
        ASSERT_FALSE(shipped.empty()) << resourcePath(n);
        // Comparing inside EXPECT_TRUE keeps the byte contents out of the failure message.
        EXPECT_TRUE(shipped == kb::test::simulatedDiveLog(n));
    }
}

TEST(SimulatedDivesTest, AllEightParseAndConvert)
{
    const ShearwaterDiveParser parser(ShearwaterModel::petrel3);
    std::set<std::string> ids;
    std::set<int> depths;
    for (int n = kFirstSimulatedDive; n <= kLastSimulatedDive; ++n) {
        SCOPED_TRACE(n);
        const auto parsed = parser.parseOne(readFile(resourcePath(n))).dive;
        const auto converted = DiveConverter::convert(n, ShearwaterModel::petrel3, kSimulatedSerial, parsed);
        const auto& dive = converted.dive;

        // Each dive starts 86400 s, one day, after the one before: dive 2 gives 172800 +
        // 1715161125 = 1715333925.
        EXPECT_EQ(dive.startTime.time_since_epoch().count(), n * 86400LL + 1715161125);
        EXPECT_EQ(dive.id, kb::model::generateDiveId(kSimulatedSerial, n, n * 86400LL + 1715161125));
        EXPECT_EQ(dive.diveMode, DiveMode::cc);
        EXPECT_EQ(dive.logVersion, 14);
        EXPECT_EQ(dive.sampleIntervalMs, 10000);
        ASSERT_GE(converted.samples.sampleCount, 100);
        // Samples are 10000 ms apart, so 100 samples must give 1000 s.
        EXPECT_EQ(dive.duration.count(), converted.samples.sampleCount * 10);
        EXPECT_GE(dive.maxDepth, 18.0);
        EXPECT_LE(dive.maxDepth, 76.0);
        // Samples hold floats while the dive holds a double, hence the cast before comparing.
        EXPECT_FLOAT_EQ(*std::max_element(converted.samples.depth.begin(), converted.samples.depth.end()),
                        static_cast<float>(dive.maxDepth));
        EXPECT_EQ(converted.samples.depth.back(), 0.0F);
        EXPECT_TRUE(dive.configuredStackSeconds.has_value());
        EXPECT_TRUE(dive.stackRemainingAtEndSeconds.has_value());

        // The loop breathes the diluent, listed after the bailout gases, and
        // every sample names it, also where an open-circuit bailout carries
        // the same mix (slot 0 holds the diluent's mix in every log).
        ASSERT_GE(dive.gasMixes.size(), 2U);
        const auto& diluent = dive.gasMixes.back();
        EXPECT_TRUE(diluent->dil);
        EXPECT_FALSE(dive.gasMixes.front()->dil);
        EXPECT_EQ(dive.gasMixes.front()->o2, diluent->o2);
        EXPECT_EQ(dive.gasMixes.front()->he, diluent->he);
        // With three mixes, every index must be 2. Looking a mix up by its O2 and He alone could
        // return 0, the bailout gas.
        for (std::size_t i = 0; i < converted.samples.gasMixIdx.size(); ++i)
            ASSERT_EQ(converted.samples.gasMixIdx[i], dive.gasMixes.size() - 1) << "sample " << i;

        if (!dive.tanks.empty()) {
            // The assertion guards the two indexed accesses below; a dive without tanks skips this
            // block.
            ASSERT_EQ(dive.tanks.size(), 2U);
            EXPECT_EQ(dive.tanks[0].usage, TankUsage::diluent);
            EXPECT_EQ(dive.tanks[1].usage, TankUsage::oxygen);
            EXPECT_GT(dive.tanks[1].beginBar, dive.tanks[1].endBar);
            EXPECT_EQ(converted.samples.tankPressures.size(), 2U);
        }
        ids.insert(dive.id);
        depths.insert(static_cast<int>(dive.maxDepth));
    }
    EXPECT_EQ(ids.size(), 8U);
    // Depths are cut to whole numbers first, so 30.2 and 30.9 count as one; two of the eight may
    // coincide.
    EXPECT_GE(depths.size(), 6U) << "depths should vary";
}
