/*
 * Settles the four cloud settings by laying environment values over those compiled in.
 * fromBuildAndEnvironment wraps the macros and a lookup in the process environment and hands both
 * to resolve, which does the choosing and works with any other lookup too. The attachment and
 * backend URLs lose their trailing slashes on the way, whichever source they came from.
 */
#include "sync/cloud/cloud_config.h"

#include <QtGlobal>

// The build may set these (see src/CMakeLists.txt); by default they are empty.
#ifndef KB_BACKEND_URL
#define KB_BACKEND_URL ""
#endif
#ifndef KB_BACKEND_KEY
#define KB_BACKEND_KEY ""
#endif
#ifndef KB_SYNC_URL
#define KB_SYNC_URL ""
#endif
#ifndef KB_ATTACHMENTS_URL
#define KB_ATTACHMENTS_URL ""
#endif

namespace kb::cloud {
namespace {

QString withoutTrailingSlash(QString url)
{
    // A value ending in "//" loses both slashes; the loop also ends on an empty string, which ends
    // with nothing.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace

CloudConfig CloudConfig::resolve(const CloudConfig& built,
                                 const std::function<std::optional<QString>(const char*)>& environment)
{
    const auto pick = [&](const char* name, const QString& fallback) {
        const std::optional<QString> value = environment(name);
        // A variable holding only blanks counts as unset, so the environment can replace a build
        // value but not clear it.
        return (value && !value->trimmed().isEmpty()) ? value->trimmed() : fallback;
    };
    CloudConfig config;
    config.backendUrl = withoutTrailingSlash(pick("KEELBRIGHT_BACKEND_URL", built.backendUrl));
    config.publicKey = pick("KEELBRIGHT_BACKEND_KEY", built.publicKey);
    config.syncUrl = pick("KEELBRIGHT_SYNC_URL", built.syncUrl);
    config.attachmentsUrl = withoutTrailingSlash(pick("KEELBRIGHT_ATTACHMENTS_URL", built.attachmentsUrl));
    return config;
}

CloudConfig CloudConfig::fromBuildAndEnvironment()
{
    const CloudConfig built{QStringLiteral(KB_BACKEND_URL), QStringLiteral(KB_BACKEND_KEY), QStringLiteral(KB_SYNC_URL),
                            QStringLiteral(KB_ATTACHMENTS_URL)};
    return resolve(built, [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    });
}

} // namespace kb::cloud
