// One file of a checked-out Subsurface repository, read and parsed the one
// way the sync's snapshot and the one-time import both need: a file that is
// not plain, too large, unreadable, not UTF-8 or not parseable gives no lines
// and says why, and never fails the caller.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "sync/subsurface_git/format/subsurface_file.h"

namespace kb::subsurface {

struct StorageFileRead {
    std::optional<std::vector<SsLine>> lines; ///< none when refused
    std::string problem; ///< why it was refused, e.g. "larger than 16 MiB"; empty when read
};

/// Reads `path` (never through a symbolic link) and parses it as `kind`. A
/// file over kMaxStorageFileBytes is refused before anything of it is loaded.
[[nodiscard]] StorageFileRead readStorageFile(const QString& path, SubsurfaceFileKind kind);

} // namespace kb::subsurface
