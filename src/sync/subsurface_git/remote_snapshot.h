// Reads a checked-out Subsurface repository into a RemoteSnapshotData before
// every sync: "00-Subsurface", every "01-Divesites/Site-*" file and every dive
// folder (day folders and the dive folders of trips, in every naming form,
// "~hex" suffixes included) with its Dive and Divecomputer files. A file that
// cannot be read or parsed (or is larger than any dive log) never fails the
// read: it reads as absent or empty, is recorded in `unreadableFiles`, and is
// named in a debug line "Subsurface snapshot: <path>: <problem>". Of each
// Divecomputer file only its serial and events are kept.
#pragma once

#include <QString>

#include "sync/subsurface_git/format/remote_snapshot_data.h"

namespace kb::subsurface {

class RemoteSnapshot {
public:
    /// Reads the clone at `rootFolder` synchronously; the sync calls it on a
    /// worker, between the pull and the writes. A missing root gives an
    /// empty snapshot. Symbolic links are never followed. Throws
    /// SubsurfaceSyncException when a folder of the layout cannot be listed.
    [[nodiscard]] static RemoteSnapshotData read(const QString& rootFolder);
};

} // namespace kb::subsurface
