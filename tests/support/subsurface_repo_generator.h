// Writes a Subsurface git-storage repository shaped like a diver's real one,
// for the sync and import tests and the import benchmark: dives in plain day
// folders and in trip folders (every dive-folder name form a trip uses, trips
// across month and year ends), pairs of dives that start in the same second
// (the second one's folder carries a "~hex" suffix), Divecomputer files
// without a "Serial" line (as older Subsurface versions write them), site
// files with six-decimal positions (two of them a few decimetres apart under
// different names), temperatures, weights, pressures and depths written with
// two decimals where we write one, and setpoint-change events. No git: the
// caller commits if it needs to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kb::test {

struct SubsurfaceRepoSpec {
    /// Dive folders to write. Dives come in blocks of ten: six in a trip over
    /// three days, four in plain day folders over the next two.
    int dives = 40;
    /// Ten-second samples in each Divecomputer file.
    int samplesPerDive = 24;
    /// Site files; dive k uses site k modulo this, but every other dive of
    /// site 0 uses its close neighbour (see GeneratedSubsurfaceRepo).
    int sites = 6;
};

struct GeneratedSubsurfaceDive {
    std::string folder; ///< repository-relative, "/" separators
    std::int64_t number = 0; ///< the N of its "Dive-N" file
    std::int64_t start = 0; ///< epoch seconds (wall clock read as UTC)
    bool inTrip = false;
    std::string siteId;
};

struct GeneratedSubsurfaceRepo {
    std::vector<GeneratedSubsurfaceDive> dives; ///< in start order
    std::vector<std::string> siteIds; ///< one per site asked for, then the close neighbour
    /// Site 0 and a site 2e-6 degree from it with another name: both round to
    /// the same 1e-5 degree position.
    std::pair<std::string, std::string> closeSiteIds;
    std::uint64_t bytes = 0; ///< written in all
};

/// Writes the repository into `root` (created; existing files are replaced).
GeneratedSubsurfaceRepo writeSubsurfaceRepository(const std::filesystem::path& root, const SubsurfaceRepoSpec& spec);

} // namespace kb::test
