#include "sync/subsurface_git/remote_url.h"

#include "util/url_credentials.h"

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
/// authority whose user information is gone. Colons with no port after
/// them ("host:", "host::") name no port.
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
    while (authority.ends_with(':'))
        authority.remove_suffix(1);
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos)
        return {std::string(authority), {}};
    return {std::string(authority.substr(0, colon)), std::string(authority.substr(colon + 1))};
}

int hexValue(char c)
{
    if (std::isdigit(static_cast<unsigned char>(c)))
        return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

/// The path with the escapes of characters that mean the same written
/// plainly ("%40" for "@") decoded and the others' hex digits in upper
/// case; "%" itself, "/", "?", "#", spaces and controls stay escaped, so a
/// second pass finds nothing more to decode.
std::string decodedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const int high = path[i] == '%' && i + 2 < path.size() ? hexValue(path[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(path[i + 2]) : -1;
        if (low < 0) {
            out += path[i];
            continue;
        }
        const char c = static_cast<char>(high * 16 + low);
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) ||
            std::string_view("-._~@+!$&'()*,;=:").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i + 1])));
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i + 2])));
        }
        i += 2;
    }
    return out;
}

/// The path with runs of "/" made one, and a trailing ".git" and trailing
/// slashes dropped as often as they stand there ("/x/repo.git/.git" is
/// "/x/repo"), so that a second pass changes nothing.
std::string trimmedPath(std::string path)
{
    path.erase(std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; }), path.end());
    for (bool changed = true; changed;) {
        changed = false;
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
            changed = true;
        }
        if (path.ends_with(".git")) {
            path.resize(path.size() - 4);
            changed = true;
        }
    }
    return path;
}

bool isSchemeText(std::string_view text)
{
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
        std::all_of(text.begin(), text.end(),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

/// The scheme as git treats it: "git+ssh" and "ssh+git" are ssh.
std::string schemeOf(std::string_view text)
{
    std::string scheme = lowered(std::string(text));
    return scheme == "git+ssh" || scheme == "ssh+git" ? std::string("ssh") : scheme;
}

/// Where the scheme's "://" stands, when `url` has a scheme.
std::size_t schemeEnd(std::string_view url)
{
    const std::size_t end = url.find("://");
    return end != std::string_view::npos && isSchemeText(url.substr(0, end)) ? end : std::string_view::npos;
}

/// The colon of the scp form of ssh, "[user@]host:path": a colon before any
/// slash, and not a drive letter's.
std::size_t scpColon(std::string_view url)
{
    const std::size_t colon = url.find(':');
    const std::size_t slash = url.find_first_of("/\\");
    const bool driveLetter = colon == 1 && std::isalpha(static_cast<unsigned char>(url.front()));
    if (colon == std::string_view::npos || colon == 0 || (slash != std::string_view::npos && slash < colon) ||
        driveLetter)
        return std::string_view::npos;
    return colon;
}

bool hasSpaceOrControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

std::string normalisedSchemeUrl(std::string_view url, std::size_t end)
{
    const std::string scheme = schemeOf(url.substr(0, end));
    std::string_view rest = url.substr(end + 3);
    // User name and password never reach the key (nor a log line).
    rest.remove_prefix(util::passwordMayReadAsPort(rest) ? rest.rfind('@') + 1 : util::urlUserInfoEnd(rest));
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    auto [host, port] = hostAndPort(rest.substr(0, authorityEnd));
    const bool defaultPort = port.empty() || (scheme == "https" && port == "443") ||
        (scheme == "http" && port == "80") || (scheme == "ssh" && port == "22");
    // Query and fragment name no other repository (an access token, say).
    std::string_view path = rest.substr(authorityEnd);
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    return scheme + "://" + lowered(std::move(host)) + (defaultPort ? std::string() : ":" + port) +
        trimmedPath(decodedPath(path));
}

/// One pass of the normalisation.
std::string normalisedOnce(std::string_view url)
{
    if (const std::size_t end = schemeEnd(url); end != std::string_view::npos)
        return normalisedSchemeUrl(url, end);
    if (const std::size_t colon = scpColon(url); colon != std::string_view::npos) {
        // Written as the ssh URL git reaches: a path without a leading "/"
        // starts in the user's home.
        std::string_view host = url.substr(0, colon);
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
            host = host.substr(at + 1);
        const std::string_view path = url.substr(colon + 1);
        const std::string rooted = path.starts_with('/') ? std::string(path)
            : path.starts_with('~')                      ? "/" + std::string(path)
                                                         : "/~/" + std::string(path);
        return "ssh://" + lowered(std::string(host)) + trimmedPath(decodedPath(rooted));
    }
    return trimmedPath(std::string(url));
}

} // namespace

std::string normalisedRemoteUrl(std::string_view url)
{
    // A pass can bring out what the next one takes (an escape decoded into
    // an "@" of a URL git cannot read): passes until nothing changes, which
    // every pass but the scp form's shortens the text towards.
    std::string key = normalisedOnce(url);
    for (int pass = 0; pass < 8; ++pass) {
        std::string again = normalisedOnce(key);
        if (again == key)
            break;
        key = std::move(again);
    }
    return key;
}

bool isReadableRemoteUrl(std::string_view url)
{
    if (url.empty() || hasSpaceOrControl(url))
        return false;
    if (const std::size_t end = schemeEnd(url); end != std::string_view::npos) {
        const std::string_view rest = url.substr(end + 3);
        if (util::passwordMayReadAsPort(rest))
            return false;
        std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        if (authority.empty())
            return schemeOf(url.substr(0, end)) == "file";
        return util::isUrlHostAndPort(authority);
    }
    return true;
}

} // namespace kb::subsurface
