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

/// The same, begun only when startDeferredGitSslCerts() or the first git
/// work (waitForGitSslCerts) asks for it: the application's window paints
/// its first frame before the library's set-up competes with it.
void configureGitSslCertsLater(std::function<void(const std::string&)> onProblem);
/// Begins a configuration left for later, if one is still waiting.
void startDeferredGitSslCerts();

/// Waits for a configuration started in the background, beginning one left
/// for later first; git work calls it before it reaches any remote.
void waitForGitSslCerts();
/// Waits for a configuration already begun, and begins none (the end of
/// the process: what it may log to is about to go).
void waitForStartedGitSslCerts();

} // namespace kb::platform
