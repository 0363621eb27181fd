// Reads a checked-out Subsurface repository into a RemoteSnapshotData before
// every sync: "00-Subsurface", every "01-Divesites/Site-*" file and every dive
// folder (day folders, and dive folders inside trip folders) with its Dive and
// Divecomputer files. A file that cannot be read or parsed never fails the
// read: it reads as absent or empty, is recorded where writing over it would
// lose data, and is named in a debug line "Subsurface snapshot: <path>: <problem>".
#pragma once

#include <QString>

#include "sync/subsurface_git/format/remote_snapshot_data.h"

namespace kb::subsurface {

class RemoteSnapshot {
public:
    /// Reads the clone at `rootFolder` synchronously (it is local and read in
    /// one step between the pull and the writes). A missing root gives an
    /// empty snapshot. Symbolic links are never followed. Throws
    /// SubsurfaceSyncException when a folder of the layout cannot be listed.
    [[nodiscard]] static RemoteSnapshotData read(const QString& rootFolder);
};

} // namespace kb::subsurface
