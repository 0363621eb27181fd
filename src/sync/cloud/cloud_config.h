// Where the cloud lives: the backend's URL and public key, the replication
// endpoint and the attachment-signing service. Nothing is built into the
// source: the values come from the build (empty unless a build sets them)
// and, for runs by hand, from the environment. With no backend the
// application stays signed out and local-only, and sends no request.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kb::cloud {

struct CloudConfig {
    QString backendUrl; ///< without a trailing "/"
    QString publicKey; ///< the backend's public API key (not a secret)
    QString syncUrl; ///< the replication endpoint
    QString attachmentsUrl; ///< the attachment-signing base URL, without a trailing "/"

    /// Both the backend URL and its public key are set.
    [[nodiscard]] bool hasBackend() const { return !backendUrl.isEmpty() && !publicKey.isEmpty(); }

    /// The build's values, each replaced by its environment variable when
    /// that is set and not empty: KEELBRIGHT_BACKEND_URL, KEELBRIGHT_BACKEND_KEY,
    /// KEELBRIGHT_SYNC_URL, KEELBRIGHT_ATTACHMENTS_URL.
    [[nodiscard]] static CloudConfig fromBuildAndEnvironment();

    /// The same over given build values and a given environment lookup.
    [[nodiscard]] static CloudConfig resolve(const CloudConfig& built,
                                             const std::function<std::optional<QString>(const char*)>& environment);
};

} // namespace kb::cloud
