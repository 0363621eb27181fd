#include "platform/git_ssl_certs.h"

#include <git2.h>

#include <filesystem>
#include <system_error>

namespace kb::platform {

std::optional<std::string> configureGitSslCerts(const std::vector<std::string>& candidates)
{
    // Balanced by the process end: libgit2 stays initialised for the life of
    // the application.
    if (git_libgit2_init() < 0) {
        const git_error* error = git_error_last();
        return std::string("git_libgit2_init: ") + (error && error->message ? error->message : "unknown error");
    }
    for (const std::string& candidate : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec))
            continue;
        if (git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, candidate.c_str(), nullptr) < 0) {
            const git_error* error = git_error_last();
            return "Cannot use CA bundle " + candidate + ": " +
                (error && error->message ? error->message : "unknown error");
        }
        return std::nullopt;
    }
    return std::string("No CA certificate bundle found");
}

std::optional<std::string> configureGitSslCerts()
{
    return configureGitSslCerts(
        {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"});
}

} // namespace kb::platform
