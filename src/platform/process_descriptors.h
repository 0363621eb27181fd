// What a process holds open, as the kernel's process table (Linux /proc)
// lists it: the git relay tells its own connections by the sockets this
// process holds, and the sync tells a live git lock by the process that has
// it open.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kb::platform {

/// The targets of the open descriptors of the process whose folder in the
/// table is `processDir` ("/proc/self", "/proc/4321"): "socket:[8812]", a
/// file's path, …; a descriptor closed while it is read is passed over. None
/// when the descriptors cannot be read (no table, another user's process).
[[nodiscard]] std::optional<std::vector<std::string>> descriptorTargets(const std::string& processDir);

} // namespace kb::platform
