// The files of a clone's ".git" that libgit2 opens by name on every use: the
// configuration, the index and HEAD. libgit2 follows a symbolic link there
// (and writes through one: a write of the configuration or the index lands
// in the file the link names, outside the clone) and waits for ever on a
// named pipe, so each is looked at, without following or opening it, before
// the library is given the clone.
#pragma once

#include <QString>

#include <optional>

namespace kb::subsurface {

/// What is wrong with `workdir`/.git, or with its "config", "index" or
/// "HEAD" (a symbolic link, a named pipe, a folder, a device or a socket),
/// in a text naming it and saying what to do; none when each is a regular
/// file or absent (what an absent one means is the library's to say).
[[nodiscard]] std::optional<QString> cloneGitFilesProblem(const QString& workdir);

} // namespace kb::subsurface
