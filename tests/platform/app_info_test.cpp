/*
 * Checks the build date, version and build number the app shows, and the choice of a CA bundle for
 * git over TLS.
 */
#include "platform/app_info.h"
#include "platform/git_ssl_certs.h"

#include <gtest/gtest.h>

namespace kb::platform {
namespace {

TEST(AppInfo, BuildDateIsShownOnlyForARealDay)
{
    EXPECT_EQ(formatBuildDate(QStringLiteral("2026-11-09")).value_or(QString()), QStringLiteral("9 Nov 2026"));
    EXPECT_FALSE(formatBuildDate(QStringLiteral("2026-02-30")));
    // Separators and two-digit fields are required, so a date in another spelling gives nothing.
    EXPECT_FALSE(formatBuildDate(QStringLiteral("20261109")));
    EXPECT_FALSE(formatBuildDate(QStringLiteral("2026-11-9")));
    EXPECT_FALSE(formatBuildDate(QString()));
    // The date this build was configured on is a real day.
    EXPECT_TRUE(formatBuildDate());
    EXPECT_EQ(appVersionName(), QStringLiteral("1.1.0"));
    EXPECT_EQ(appBuildNumber(), 45);
}

TEST(GitSslCerts, UsesTheFirstBundleThatExistsAndSaysWhenThereIsNone)
{
    EXPECT_EQ(configureGitSslCerts({"/nonexistent/ca.pem"}).value_or(""), "No CA certificate bundle found");
    // An empty result means success; this needs the second bundle to exist on the test machine.
    EXPECT_FALSE(configureGitSslCerts({"/nonexistent/ca.pem", "/etc/ssl/certs/ca-certificates.crt"}));
}

} // namespace
} // namespace kb::platform
