#include "sync/subsurface_git/planner_remote_matcher.h"

#include <iterator>

namespace kb::subsurface::planning {

namespace {

/// The download id our writing gives a dive: the start of its id.
std::string downloadIdOf(const db::Dive& dive) { return dive.id.substr(0, 8); }

} // namespace

PlannerRemoteMatcher::PlannerRemoteMatcher(const RemoteSnapshotData& remote)
    : m_remote(remote)
{
    for (const auto& dive : remote.unkeyedDives) {
        if (dive.startTime)
            m_unkeyedByStart.emplace(*dive.startTime, &dive);
    }
    for (const auto& [key, dive] : remote.dives) {
        if (dive.downloadId)
            m_byDownload.emplace(std::pair{key.serial, *dive.downloadId}, &dive);
    }
}

const ExistingRemoteDive* PlannerRemoteMatcher::find(const db::Dive& dive) const
{
    if (const auto found = m_remote.dives.find(RemoteDiveKey{dive.dcSerial, dive.startTime});
        found != m_remote.dives.end())
        return &found->second;
    // Moved in Subsurface (its time corrected, the folder renamed): the
    // download id is still ours, and the folder is this dive's. A dive the
    // one-time import stored carries Subsurface's own id, matched by start.
    if (dive.dcSerial != 0 && dive.parserVersion != kSubsurfaceImportParserVersion) {
        if (const auto moved = m_byDownload.find({dive.dcSerial, downloadIdOf(dive)}); moved != m_byDownload.end())
            return moved->second;
    }
    const auto [first, last] = m_unkeyedByStart.equal_range(dive.startTime);
    if (first == last)
        return nullptr;
    if (std::next(first) == last)
        return first->second; // the only dive of that second, whatever its number now
    for (auto it = first; it != last; ++it) {
        if (it->second->diveNumber == dive.dcDiveNumber)
            return it->second;
    }
    return nullptr;
}

bool PlannerRemoteMatcher::presentWithoutFolder(const db::Dive& dive) const
{
    return m_remote.occupiedStartTimes.contains(dive.startTime) || dive.parserVersion == kSubsurfaceImportParserVersion;
}

bool PlannerRemoteMatcher::heldBack(const db::Dive& dive) const
{
    return dive.parserVersion == kSubsurfaceImportParserVersion &&
        !m_remote.occupiedStartTimes.contains(dive.startTime);
}

} // namespace kb::subsurface::planning
