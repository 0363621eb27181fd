// What a checked-out Subsurface repository holds, as read before a sync: the
// top-level file, the dive sites and the dive folders keyed by dive computer
// serial and start time, plus what the sync must not write over.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/subsurface_git/format/ss_line.h"

namespace kb::subsurface {

/// One dive folder found in the repository.
struct ExistingRemoteDive {
    /// The folder's path segments exactly as found: [year, month, day folder],
    /// or [year, month, trip folder, dive folder] for a dive inside a trip.
    std::vector<std::string> folderSegments;
    std::int64_t diveNumber = 0; ///< the N of the chosen "Dive-N" file
    std::optional<std::int64_t> serial; ///< from the Divecomputer file's "Serial"
    std::optional<std::int64_t> startTime; ///< epoch seconds from the folder names
    std::vector<SsLine> diveLines; ///< empty when empty or unreadable
    std::vector<SsLine> divecomputerLines; ///< empty when missing or unreadable
};

struct RemoteDiveKey {
    std::int64_t serial = 0;
    std::int64_t startTime = 0;
    friend auto operator<=>(const RemoteDiveKey&, const RemoteDiveKey&) = default;
};

struct RemoteSiteFile {
    std::string id; ///< the file name after "Site-"
    std::vector<SsLine> lines;
};

struct RemoteSnapshotData {
    std::vector<SsLine> topLevel; ///< "00-Subsurface"; empty when missing or unreadable
    std::vector<RemoteSiteFile> sites; ///< in folder listing order
    std::map<RemoteDiveKey, ExistingRemoteDive> dives; ///< dives whose serial and start are known

    /// "00-Subsurface" exists but could not be read: writing it would drop the
    /// version line, settings and fingerprints it holds.
    bool topLevelUnreadable = false;
    /// Site files that exist but could not be read; none of them may be written.
    std::set<std::string> unreadableSiteIds;
    /// Every dive folder (as its path segments) that holds a "Dive-" or
    /// "Divecomputer" file, readable or not: no new dive may be written there.
    std::set<std::vector<std::string>> occupiedDayFolders;

    /// The lines of the site with this id, or null.
    [[nodiscard]] const std::vector<SsLine>* site(const std::string& id) const
    {
        for (const auto& s : sites)
            if (s.id == id)
                return &s.lines;
        return nullptr;
    }
};

} // namespace kb::subsurface
