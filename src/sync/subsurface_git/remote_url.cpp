#include "sync/subsurface_git/remote_url.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kb::subsurface {
namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// `host` (an IPv6 literal in brackets or a name) and its port, from an
/// authority whose user information is gone.
std::pair<std::string, std::string> hostAndPort(std::string_view authority)
{
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close != std::string_view::npos) {
            const std::string_view after = authority.substr(close + 1);
            return {std::string(authority.substr(0, close + 1)),
                    after.starts_with(':') ? std::string(after.substr(1)) : std::string()};
        }
        return {std::string(authority), {}};
    }
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos)
        return {std::string(authority), {}};
    return {std::string(authority.substr(0, colon)), std::string(authority.substr(colon + 1))};
}

/// The path without a trailing ".git" and trailing slashes.
std::string trimmedPath(std::string path)
{
    const auto dropSlashes = [&path] {
        while (!path.empty() && path.back() == '/')
            path.pop_back();
    };
    dropSlashes();
    if (path.ends_with(".git"))
        path.resize(path.size() - 4);
    dropSlashes();
    return path;
}

bool isSchemeText(std::string_view text)
{
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
        std::all_of(text.begin(), text.end(),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

} // namespace

std::string normalisedRemoteUrl(std::string_view url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string_view::npos && isSchemeText(url.substr(0, schemeEnd))) {
        const std::string scheme = lowered(std::string(url.substr(0, schemeEnd)));
        const std::string_view rest = url.substr(schemeEnd + 3);
        const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        // User name and password never reach the key (nor a log line).
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        auto [host, port] = hostAndPort(authority);
        const bool defaultPort = port.empty() || (scheme == "https" && port == "443") ||
            (scheme == "http" && port == "80") || (scheme == "ssh" && port == "22");
        return scheme + "://" + lowered(std::move(host)) + (defaultPort ? std::string() : ":" + port) +
            trimmedPath(std::string(rest.substr(authorityEnd)));
    }
    // The scp form of ssh, "[user@]host:path": a colon before any slash, and
    // not a drive letter.
    const std::size_t colon = url.find(':');
    const std::size_t slash = url.find_first_of("/\\");
    const bool driveLetter = colon == 1 && std::isalpha(static_cast<unsigned char>(url.front()));
    if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash) &&
        !driveLetter) {
        std::string_view host = url.substr(0, colon);
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
            host = host.substr(at + 1);
        return lowered(std::string(host)) + ":" + trimmedPath(std::string(url.substr(colon + 1)));
    }
    return trimmedPath(std::string(url));
}

} // namespace kb::subsurface
