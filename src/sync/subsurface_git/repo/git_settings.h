// The settings the sync keeps in a clone's own configuration (".git/config"),
// read and written entry by entry. git allows a setting with no value (a
// bare "autocrlf" under [core], read as true) and the same setting given
// several times (the last one counts): libgit2 refuses to set or delete
// such a setting by name, and a delete by pattern reaches a value that is
// not there (libgit2 1.5 ends the process, leaving "config.lock"). So each
// entry is looked at first, and only a form libgit2 handles safely is
// handed to it; anything else is named with the file, never guessed at.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace kb::subsurface {

/// One entry of a setting, as the file holds it.
struct SettingEntry {
    std::optional<std::string> value; ///< none: the name alone, no "="
};

/// Every entry of `name` in `config` (one level, or a snapshot), in the
/// file's order; an empty list when it is not set. Fails with a libgit2
/// error code.
int settingEntries(git_config* config, const char* name, std::vector<SettingEntry>& entries);

/// The value git reads for `name`: the last entry's; a bare name reads as
/// "true". None when it is not set.
[[nodiscard]] std::optional<std::string> effectiveValue(const std::vector<SettingEntry>& entries);

/// What git's boolean reading gives `entries` (the last one; a bare name is
/// true), or none when it is not set or is no boolean.
[[nodiscard]] std::optional<bool> effectiveBool(const std::vector<SettingEntry>& entries);

/// Makes `name` read as `wanted` in the repository's own configuration
/// `local`: nothing is written when git reads it so already (its last
/// entry), otherwise it becomes a single entry holding `wanted`. A
/// setting given several times, one of them bare, is one libgit2 cannot
/// replace: it is named, with `configFile` and what to do, in the libgit2
/// error set, and nothing is written. 0, or a libgit2 error code (its error
/// set to a text naming the setting and the file).
int setSingleSetting(git_config* local, const char* name, const char* wanted, const std::string& configFile);

} // namespace kb::subsurface

namespace kb::subsurface {

/// One entry of a configuration file as git reads it.
struct ConfigFileEntry {
    std::string section; ///< lower case
    std::string subsection; ///< as written (case kept); empty for none
    std::string key; ///< lower case
    std::optional<std::string> value; ///< none: the name alone
};

/// Every entry of a configuration file's text, in order, read as git reads
/// it: comments, quotes and escapes, a value carried on by a backslash at
/// its line's end, an entry on its section's header line, old-style
/// "[section.sub]" headers. Includes are entries like any other here.
[[nodiscard]] std::vector<ConfigFileEntry> parseConfigText(const std::string& text);

/// The files `configFile` includes ([include] and, whatever their condition,
/// [includeIf] "path" entries), directly or through another, resolved as
/// git resolves them (relative to the including file's folder, "~/" to the
/// home folder), each once, in the order git meets them, at most as deep as
/// git goes. Files that are not there are left out (git passes over them).
[[nodiscard]] std::vector<std::string> includedConfigFiles(const std::string& configFile);

/// What keeps the library from reading an include of `configFile` safely,
/// checked as the clone's ".git/config" is: a named pipe (read, it would
/// wait for ever), a folder, a device or a socket; in a text naming both
/// files and what to do. None when every one is a file or absent.
[[nodiscard]] std::optional<std::string> includeProblem(const std::string& configFile);

/// Of `configFile` and the files it includes, those holding an entry of
/// `name` ("section.key"), in git's order.
[[nodiscard]] std::vector<std::string> filesSetting(const std::string& configFile, const std::string& name);

} // namespace kb::subsurface
