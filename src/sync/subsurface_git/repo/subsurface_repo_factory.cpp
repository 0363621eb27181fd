/*
 * Turns the build's two macros into a config, and a config into a function that makes a new
 * SubsurfaceRepo on each call.
 */
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"

// The build may set these (see src/CMakeLists.txt); by default they are empty.
#ifndef KB_SUBSURFACE_GIT_HOST
#define KB_SUBSURFACE_GIT_HOST ""
#endif
#ifndef KB_SUBSURFACE_COMMITTER_EMAIL
#define KB_SUBSURFACE_COMMITTER_EMAIL ""
#endif

namespace kb::subsurface {

SubsurfaceCloudConfig SubsurfaceCloudConfig::fromBuild()
{
    // Both macros must expand to quoted string literals, because QStringLiteral builds its data at
    // compile time.
    return {QStringLiteral(KB_SUBSURFACE_GIT_HOST), QStringLiteral(KB_SUBSURFACE_COMMITTER_EMAIL)};
}

SubsurfaceRepoFactory defaultRepoFactory(const SubsurfaceCloudConfig& config)
{
    // The address is copied into the closure, so the factory may outlive config and does not
    // follow later changes to it.
    return [email = config.committerEmail](const QString& localDir, const QString& remoteUrl,
                                           std::shared_ptr<SubsurfaceCredentialsSource> credentials) {
        return std::make_unique<SubsurfaceRepo>(localDir, remoteUrl, SubsurfaceCloudConfig::kCommitterName, email,
                                                std::move(credentials));
    };
}

} // namespace kb::subsurface
