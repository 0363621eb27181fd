/*
 * Copies text while skipping the user information of the URLs in it. withoutUrlCredentials walks
 * left to right from one "://" to the next, copies through it, then lets passwordMayReadAsPort or,
 * failing that, urlUserInfoEnd decide how much of the rest of the line to drop. Both rest on
 * authorityEnd for where the host part stops, and urlUserInfoEnd accepts a cut there only when
 * isUrlHostAndPort can read what follows the "@".
 */
#include "util/url_credentials.h"

#include <algorithm>
#include <cctype>

namespace kb::util {
namespace {

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

/// Where a URL's authority ends, as git reads it: at the path, query or
/// fragment, or at a character no URL holds raw (a space, a quote).
std::size_t authorityEnd(std::string_view afterScheme)
{
    const auto found = std::find_if(afterScheme.begin(), afterScheme.end(), [](char c) {
        return c == '/' || c == '?' || c == '#' || c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>' ||
            std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c));
    });
    return static_cast<std::size_t>(found - afterScheme.begin());
}

bool isHostChar(char c)
{
    // ":" and "@" stay out of the set, since they separate the port and the user information from
    // the host.
    return std::isalnum(static_cast<unsigned char>(c)) ||
        std::string_view("-._~%!$&()*+,;=").find(c) != std::string_view::npos;
}

} // namespace

bool isUrlHostAndPort(std::string_view authority)
{
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        const std::string_view address = authority.substr(1, close - 1);
        if (!std::all_of(address.begin(), address.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
            return false;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return false;
        port = after.empty() ? after : after.substr(1);
    } else {
        // Splits at the first colon, so a second one lands in the port and fails the digit test:
        // "a:b:1" is refused, as is an IPv6 address without brackets.
        const std::size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar))
            return false;
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    // An empty port passes, so "host:" is accepted; six digits are refused.
    return port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::size_t urlUserInfoEnd(std::string_view afterScheme)
{
    const std::string_view authority = afterScheme.substr(0, authorityEnd(afterScheme));
    const std::size_t at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    // In "user:pa/ss@host" the authority stops at "/", leaving "user:pa", whose port is not
    // digits. The fallback below then finds the "@" at 10 and returns 11.
    if (isUrlHostAndPort(host))
        return at == std::string_view::npos ? 0 : at + 1;
    // Not a URL git reads: whatever stands before its last "@" may be part
    // of a password, and goes.
    const std::size_t last = afterScheme.rfind('@');
    return last == std::string_view::npos ? 0 : last + 1;
}

bool passwordMayReadAsPort(std::string_view afterScheme)
{
    const std::size_t end = authorityEnd(afterScheme);
    std::string_view host = afterScheme.substr(0, end);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    // Drops a bracketed address, whose own colons would otherwise count as the start of a port.
    if (const std::size_t close = host.rfind(']'); close != std::string_view::npos)
        host.remove_prefix(close + 1);
    if (host.find(':') == std::string_view::npos || end >= afterScheme.size())
        return false;
    const std::string_view next = afterScheme.substr(end + 1);
    return next.substr(0, authorityEnd(next)).find('@') != std::string_view::npos;
}

std::string withoutUrlCredentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", from)) {
        // The walk back stops at `from`, so text already copied or dropped is not taken for a
        // scheme.
        std::size_t scheme = mark;
        while (scheme > from && isSchemeChar(text[scheme - 1]))
            --scheme;
        const std::size_t rest = mark + 3;
        out.append(text.substr(from, rest - from));
        from = rest;
        if (scheme == mark || !std::isalpha(static_cast<unsigned char>(text[scheme])))
            continue;
        const std::size_t lineEnd = std::min(text.find_first_of("\r\n", rest), text.size());
        const std::string_view line = text.substr(rest, lineEnd - rest);
        // The port question comes first: for "user:12/34@host/x" urlUserInfoEnd reads "user:12" as
        // host and port and returns 0, which would keep the password. A true answer means an "@"
        // was found, so rfind cannot return npos here.
        const std::size_t cut = passwordMayReadAsPort(line) ? line.rfind('@') + 1 : urlUserInfoEnd(line);
        from = rest + cut;
    }
    out.append(text.substr(from));
    return out;
}

} // namespace kb::util
