// What a checked-out Subsurface repository holds, as read before a sync: the
// top-level file, the dive sites and the dive folders keyed by dive computer
// serial and start time (or, without a serial, by start time and dive
// number), plus what the sync must not write over. Only what the planner
// needs is kept of each file, so the snapshot stays small however many
// samples the repository holds.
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
    /// The folder's path segments exactly as found (suffixes included):
    /// [year, month, dive folder], or [year, month, trip folder, dive folder]
    /// for a dive inside a trip.
    std::vector<std::string> folderSegments;
    std::int64_t diveNumber = 0; ///< the N of the chosen "Dive-N" file
    std::optional<std::int64_t> serial; ///< from the Divecomputer file's "Serial"
    /// The Divecomputer file's "diveid" as written: a dive of our computer
    /// carries the start of its id there, which no move, renumbering or
    /// time change in Subsurface alters.
    std::optional<std::string> downloadId;
    std::optional<std::int64_t> startTime; ///< epoch seconds from the folder names
    std::vector<SsLine> diveLines; ///< empty when empty or unreadable
    /// The event lines of the Divecomputer file (all the sync looks at there);
    /// empty when it has none, or is missing or unreadable.
    std::vector<SsLine> divecomputerLines;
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
    /// Dive folders with a start but no known serial (Divecomputer files
    /// without a "Serial" line, as older Subsurface versions write them), in
    /// the order found: a local dive matches one by start and dive number.
    std::vector<ExistingRemoteDive> unkeyedDives;

    /// "00-Subsurface" exists but could not be read: writing it would drop the
    /// version line, settings and fingerprints it holds.
    bool topLevelUnreadable = false;
    /// Site files that exist but could not be read; none of them may be written.
    std::set<std::string> unreadableSiteIds;
    /// The start of every dive folder that holds a "Dive-" or "Divecomputer"
    /// file, readable or not, plain or in a trip: a local dive starting in
    /// such a second is in the repository already and never written as new.
    std::set<std::int64_t> occupiedStartTimes;
    /// Repository-relative paths of the files that could not be read (too
    /// large, unreadable, not UTF-8, not parseable), in the order found.
    std::vector<std::string> unreadableFiles;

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
