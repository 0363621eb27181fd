// Where a local dive stands against the repository as read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "data/db/rows/dive_row.h"
#include "sync/subsurface_git/format/remote_snapshot_data.h"
#include "sync/subsurface_git/plan_lines.h"

namespace kb::subsurface::planning {

/// Where a local dive stands against the repository as read. A dive is
/// known by what nobody else changes: a dive of our computer by the
/// download id its Divecomputer file carries (its serial and number),
/// wherever Subsurface moved its folder; a repository dive without a serial
/// by its start second where it is the only one then, the number only
/// parting two dives of one second (Subsurface renumbers dives).
class PlannerRemoteMatcher {
public:
    explicit PlannerRemoteMatcher(const RemoteSnapshotData& remote);

    /// The repository's folder of this dive, or null.
    [[nodiscard]] const ExistingRemoteDive* find(const db::Dive& dive) const;

    /// True for a dive without a folder of its own that is in the repository
    /// all the same: a dive folder there starts in its second (in a trip,
    /// under a suffix, of another or no known computer), or the dive came
    /// from the repository in the first place. A new copy would be a
    /// duplicate in the diver's log.
    [[nodiscard]] bool presentWithoutFolder(const db::Dive& dive) const;

    /// True for a dive the one-time import stored that this repository
    /// lacks: it came from another account's repository (or was removed
    /// from this one), and pushing it would copy it there.
    [[nodiscard]] bool heldBack(const db::Dive& dive) const;

private:
    const RemoteSnapshotData& m_remote;
    std::unordered_multimap<std::int64_t, const ExistingRemoteDive*> m_unkeyedByStart;
    /// Dives of a known serial by the download id their Divecomputer file carries.
    std::map<std::pair<std::int64_t, std::string>, const ExistingRemoteDive*> m_byDownload;
};

} // namespace kb::subsurface::planning
