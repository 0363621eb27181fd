// The origin URL of a clone as the sync's records key it.
#pragma once

#include <string>
#include <string_view>

namespace kb::subsurface {

/// The origin URL as the records key it, one key for the forms git reaches
/// one repository by: no credentials (the user information up to the last
/// "@" before the path is dropped), scheme and host in lower case, the
/// default port of the scheme dropped (443 for https, 80 for http, 22 for
/// ssh), no query or fragment, escapes of plain characters ("%40") decoded,
/// runs of "/" made one, and trailing ".git" and "/" dropped. The path
/// keeps its case. The scp form of ssh ("user@host:path") is written as the
/// ssh URL it reaches ("ssh://host/~/path"); a local path loses only its
/// doubled slashes and its trailing ".git" and "/". A second pass changes
/// nothing. For a URL git cannot read (isReadableRemoteUrl) it still holds
/// no part of a password, but keys nothing.
[[nodiscard]] std::string normalisedRemoteUrl(std::string_view url);

/// False for a URL git cannot parse: a space or a control character in it,
/// or, in a "scheme://" URL, a host or port that does not read as one (a
/// raw "/", "?" or "#" in a password ends the host early), or one where a
/// password may read as a port. The sync keeps no records under such a URL.
[[nodiscard]] bool isReadableRemoteUrl(std::string_view url);

} // namespace kb::subsurface
