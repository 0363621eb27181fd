// Keeps a Subsurface clone's working tree byte for byte what the repository
// holds. libgit2 reads the user's and the system's git configuration, and a
// repository may carry its own attributes: either can turn on line-end or
// other conversions at checkout (Git for Windows sets core.autocrlf=true),
// and a value read with a "\r" at its end is not read at all. The clone is
// Keelbright's working copy, never edited by hand, so its own configuration
// turns every conversion off whatever the others say.
#pragma once

#include <QString>

struct git_repository;

namespace kb::subsurface {

/// Sets, in the repository's own configuration, core.autocrlf=false and
/// core.eol=lf, points core.attributesFile at no file, and writes
/// ".git/info/attributes" (which outranks every other attributes file,
/// the repository's own included) so that no path is text, filtered or
/// expanded. Writes only what differs, so an open of a clone that already
/// holds them writes nothing. Returns 0, or a libgit2 error code with the
/// library's error set.
int keepCloneBytesExact(git_repository* repo);

/// A repository_cb for git_clone: makes the repository and sets the above
/// before anything is fetched or checked out.
int createCloneKeepingBytes(git_repository** out, const char* path, int bare, void* payload);

/// The content ".git/info/attributes" gets.
[[nodiscard]] QString exactBytesAttributes();

} // namespace kb::subsurface
