/*
 * Initialises libgit2 and points it at the first CA bundle found, at once or on a background
 * thread. A set-up left for later is only a stored problem callback; startDeferredGitSslCerts()
 * takes it out and starts the background run, and waitForGitSslCerts() does that before waiting.
 * The direct call waits the same way first, so two configurations do not overlap there.
 */
#include "platform/git_ssl_certs.h"

#include <git2.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "util/background_once.h"

namespace kb::platform {
namespace {

const std::vector<std::string>& systemCaBundleCandidates()
{
    // Tried in this order; the first that is a regular file is used.
    static const std::vector<std::string> candidates{"/etc/ssl/certs/ca-certificates.crt",
                                                     "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"};
    return candidates;
}

std::optional<std::string> configureGitSslCertsNow(const std::vector<std::string>& candidates)
{
    // Balanced by the process end: libgit2 stays initialised for the life of
    // the application.
    if (git_libgit2_init() < 0) {
        // The library may have no error recorded, so both the pointer and its message are checked
        // before use.
        const git_error* error = git_error_last();
        return std::string("git_libgit2_init: ") + (error && error->message ? error->message : "unknown error");
    }
    for (const std::string& candidate : candidates) {
        // With an error code the check does not throw: a path that cannot be examined is skipped
        // like one that is absent.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec))
            continue;
        // The first bundle that exists decides: if the library refuses it, that error is returned
        // and the remaining candidates are not tried. The null argument means no certificate
        // directory is given.
        if (git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, candidate.c_str(), nullptr) < 0) {
            const git_error* error = git_error_last();
            return "Cannot use CA bundle " + candidate + ": " +
                (error && error->message ? error->message : "unknown error");
        }
        return std::nullopt;
    }
    return std::string("No CA certificate bundle found");
}

util::BackgroundOnce<void>& gitSslCertsInBackground()
{
    // One instance for the whole process, so that every wait sees the run started from any caller.
    static util::BackgroundOnce<void> running;
    return running;
}

// The problem sink of a configuration left for later; empty when none waits.
struct DeferredGitSslCerts {
    std::mutex mutex;
    std::function<void(const std::string&)> onProblem;
    bool waiting = false;
};

DeferredGitSslCerts& deferredGitSslCerts()
{
    static DeferredGitSslCerts deferred;
    return deferred;
}

} // namespace

void configureGitSslCertsLater(std::function<void(const std::string&)> onProblem)
{
    DeferredGitSslCerts& deferred = deferredGitSslCerts();
    const std::lock_guard lock(deferred.mutex);
    // A second call before the start replaces the earlier callback.
    deferred.onProblem = std::move(onProblem);
    deferred.waiting = true;
}

void startDeferredGitSslCerts()
{
    DeferredGitSslCerts& deferred = deferredGitSslCerts();
    std::function<void(const std::string&)> onProblem;
    {
        const std::lock_guard lock(deferred.mutex);
        if (!deferred.waiting)
            return;
        // Cleared under the lock, so of several threads arriving together only one starts the run;
        // the others return.
        deferred.waiting = false;
        onProblem = std::move(deferred.onProblem);
    }
    // Started after the lock is released, so the mutex is not held while the run is set going.
    configureGitSslCertsInBackground(std::move(onProblem));
}

void waitForGitSslCerts()
{
    startDeferredGitSslCerts();
    gitSslCertsInBackground().wait();
}

void waitForStartedGitSslCerts() { gitSslCertsInBackground().wait(); }

std::optional<std::string> configureGitSslCerts(const std::vector<std::string>& candidates)
{
    waitForGitSslCerts();
    return configureGitSslCertsNow(candidates);
}

std::optional<std::string> configureGitSslCerts() { return configureGitSslCerts(systemCaBundleCandidates()); }

void configureGitSslCertsInBackground(std::function<void(const std::string&)> onProblem)
{
    gitSslCertsInBackground().start([onProblem = std::move(onProblem)] {
        // An exception is reported as problem text here instead of leaving the background
        // function.
        try {
            if (const auto problem = configureGitSslCertsNow(systemCaBundleCandidates()); problem && onProblem)
                onProblem(*problem);
        } catch (const std::exception& error) {
            if (onProblem)
                onProblem(error.what());
        }
    });
}

} // namespace kb::platform
