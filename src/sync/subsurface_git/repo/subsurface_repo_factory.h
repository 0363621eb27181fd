// Where the Subsurface Cloud is and who commits there, and the factory that
// builds a SubsurfaceRepo for a clone folder. Host and no-reply address come
// from the build (empty unless a build sets them); tests give their own.
#pragma once

#include "sync/subsurface_git/repo/subsurface_repo.h"

#include <functional>
#include <memory>

namespace kb::subsurface {

struct SubsurfaceCloudConfig {
    QString gitHost; ///< host, or host:port, of the git server; empty: none configured
    QString committerEmail; ///< the no-reply address of our commits

    /// The committer name of every commit the sync makes.
    static inline const QString kCommitterName = QStringLiteral("Keelbright");

    [[nodiscard]] static SubsurfaceCloudConfig fromBuild();

    /// What a diver is told wherever a sync needs the server and this copy
    /// has none (the Sync tab, the Dives tab's push, a failed sync): in the
    /// diver's words, since the diver cannot set one. How a build or a run
    /// sets one is for whoever builds it (the README, the debug log).
    [[nodiscard]] static QString noHostText()
    {
        return QStringLiteral("Subsurface Cloud sync isn\u2019t available in this copy of Keelbright: it was "
                              "built without a Subsurface server.");
    }
};

/// Builds the repository of one clone folder and remote; the orchestrator and
/// the one-time import take one, and tests give one that interferes.
using SubsurfaceRepoFactory = std::function<std::unique_ptr<SubsurfaceRepo>(
    const QString& localDir, const QString& remoteUrl, std::shared_ptr<SubsurfaceCredentialsSource> credentials)>;

/// The factory of the application: committer "Keelbright" and the configured
/// no-reply address.
[[nodiscard]] SubsurfaceRepoFactory defaultRepoFactory(const SubsurfaceCloudConfig& config);

} // namespace kb::subsurface
