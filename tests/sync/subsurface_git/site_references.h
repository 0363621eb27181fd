// Which site files a sync leaves that no dive refers to: a site file only a
// Subsurface user looking through the repository's folders would ever see.
#pragma once

#include "sync/subsurface_git/format/remote_snapshot_data.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "sync/subsurface_git/sync_planner.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kb::test {

/// The planned "01-Divesites/Site-<id>" paths whose id no Dive file names,
/// counting the repository's Dive files as the plan leaves or rewrites them.
inline std::vector<std::string> plannedSitesNoDiveNames(const subsurface::SyncPlan& plan,
                                                        const subsurface::RemoteSnapshotData& remote)
{
    using namespace kb::subsurface;
    std::set<std::string> named;
    const auto name = [&named](const std::vector<SsLine>& lines) {
        if (const auto id = SubsurfaceToSelkarMapper::divesiteIdOf(lines))
            named.insert(*id);
    };
    const auto remoteDive = [&](const ExistingRemoteDive& dive) {
        std::string path;
        for (const auto& segment : dive.folderSegments)
            path += segment + "/";
        if (plan.file(path + "Dive-" + std::to_string(dive.diveNumber)) == nullptr)
            name(dive.diveLines);
    };
    for (const auto& [key, dive] : remote.dives)
        remoteDive(dive);
    for (const auto& dive : remote.unkeyedDives)
        remoteDive(dive);
    for (const auto& file : plan.fileWrites) {
        if (file.path.find("/Dive-") != std::string::npos)
            name(parseSubsurfaceFile(file.text, SubsurfaceFileKind::dive).lines);
    }
    std::vector<std::string> orphans;
    const std::string prefix = "01-Divesites/Site-";
    for (const auto& file : plan.fileWrites) {
        if (file.path.rfind(prefix, 0) == 0 && !named.contains(file.path.substr(prefix.size())))
            orphans.push_back(file.path);
    }
    return orphans;
}

} // namespace kb::test
