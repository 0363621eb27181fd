// User information (a user name and password) inside URLs: where it ends, and
// texts with it taken out, so a password kept in a remote's URL reaches no
// message and no log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kb::util {

/// Where the user information of `afterScheme` (a URL's text after "://")
/// ends: the position just past its "@", or 0 when it has none. It reaches
/// to the last "@" before the path, where the host and port after that "@"
/// read as such; in a URL that does not read so (a raw "/", "?", "#" or a
/// space in a password), to the last "@" of the text, so that no part of a
/// password is ever left.
[[nodiscard]] std::size_t urlUserInfoEnd(std::string_view afterScheme);

/// True for a URL host and optional port as git reads them: a name or an
/// address (an IPv6 one in brackets), and a port of digits or none.
[[nodiscard]] bool isUrlHostAndPort(std::string_view authority);

/// True when a password of digits up to a raw "/" may read as a port
/// ("user:12/34@host/x": host "user", port 12): the host after any user
/// information has a port, and the path's first segment holds an "@".
[[nodiscard]] bool passwordMayReadAsPort(std::string_view afterScheme);

/// `text` with the user information of every "scheme://" URL in it taken
/// out (see urlUserInfoEnd and passwordMayReadAsPort; a URL reaches to the
/// end of its line).
[[nodiscard]] std::string withoutUrlCredentials(std::string_view text);

} // namespace kb::util
