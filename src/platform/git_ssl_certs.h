// The git library brings no trust store of its own on Linux: point it at the
// system's CA bundle before any HTTPS remote is reached.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kb::platform {

/// Initialises libgit2 and sets its TLS certificate locations from the first
/// bundle of `candidates` that exists. Gives the error text on failure (no
/// bundle, or the library refused), none on success. A configuration still
/// running in the background is waited for first, so the later call wins.
[[nodiscard]] std::optional<std::string> configureGitSslCerts(const std::vector<std::string>& candidates);
[[nodiscard]] std::optional<std::string> configureGitSslCerts();

/// configureGitSslCerts() on a thread of its own: reading the CA bundle
/// takes the git library tens of milliseconds that the window need not wait
/// for. `onProblem` gets the error text of a failure, on that thread.
void configureGitSslCertsInBackground(std::function<void(const std::string&)> onProblem);

/// Waits for a configuration started in the background, if one was; git
/// work calls it before it reaches any remote.
void waitForGitSslCerts();

} // namespace kb::platform
