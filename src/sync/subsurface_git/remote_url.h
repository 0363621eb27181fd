// The origin URL of a clone as the sync's records key it.
#pragma once

#include <string>
#include <string_view>

namespace kb::subsurface {

/// The origin URL as the records key it: no credentials (a user name and
/// password before "@" are dropped), scheme and host in lower case, the
/// default port of the scheme dropped (443 for https, 80 for http, 22 for
/// ssh), and a trailing ".git" and "/" dropped. The path keeps its case.
/// The scp form of ssh ("user@host:path") loses its user likewise; a local
/// path only its trailing ".git" and "/".
[[nodiscard]] std::string normalisedRemoteUrl(std::string_view url);

} // namespace kb::subsurface
