// The git library brings no trust store of its own on Linux: point it at the
// system's CA bundle before any HTTPS remote is reached.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kb::platform {

/// Initialises libgit2 and sets its TLS certificate locations from the first
/// bundle of `candidates` that exists. Gives the error text on failure (no
/// bundle, or the library refused), none on success.
[[nodiscard]] std::optional<std::string> configureGitSslCerts(const std::vector<std::string>& candidates);
[[nodiscard]] std::optional<std::string> configureGitSslCerts();

} // namespace kb::platform
