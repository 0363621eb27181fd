#include "sync/cloud/cloud_config.h"

#include <gtest/gtest.h>

#include <QHash>

namespace kb::cloud {
namespace {

TEST(CloudConfig, TheEnvironmentOverridesTheBuildValues)
{
    const CloudConfig built{QStringLiteral("https://built.example/"), QStringLiteral("built-key"),
                            QStringLiteral("https://sync.built.example"),
                            QStringLiteral("https://files.built.example/")};
    QHash<QString, QString> environment;
    const auto lookup = [&](const char* name) -> std::optional<QString> {
        if (!environment.contains(QString::fromLatin1(name)))
            return std::nullopt;
        return environment.value(QString::fromLatin1(name));
    };

    CloudConfig config = CloudConfig::resolve(built, lookup);
    EXPECT_EQ(config.backendUrl, QStringLiteral("https://built.example"));
    EXPECT_EQ(config.attachmentsUrl, QStringLiteral("https://files.built.example"));
    EXPECT_TRUE(config.hasBackend());

    environment.insert(QStringLiteral("KEELBRIGHT_BACKEND_URL"), QStringLiteral("http://127.0.0.1:54321"));
    environment.insert(QStringLiteral("KEELBRIGHT_BACKEND_KEY"), QStringLiteral("hand-key"));
    environment.insert(QStringLiteral("KEELBRIGHT_SYNC_URL"), QStringLiteral("  ")); // blank: the build's value
    environment.insert(QStringLiteral("KEELBRIGHT_ATTACHMENTS_URL"), QStringLiteral("http://127.0.0.1:9000/"));
    config = CloudConfig::resolve(built, lookup);
    EXPECT_EQ(config.backendUrl, QStringLiteral("http://127.0.0.1:54321"));
    EXPECT_EQ(config.publicKey, QStringLiteral("hand-key"));
    EXPECT_EQ(config.syncUrl, QStringLiteral("https://sync.built.example"));
    EXPECT_EQ(config.attachmentsUrl, QStringLiteral("http://127.0.0.1:9000"));

    // Nothing configured: no backend, so the application stays local-only.
    EXPECT_FALSE(
        CloudConfig::resolve(CloudConfig{}, [](const char*) { return std::optional<QString>{}; }).hasBackend());
    EXPECT_FALSE((CloudConfig{QStringLiteral("https://x.example"), {}, {}, {}}.hasBackend()));
}

} // namespace
} // namespace kb::cloud
