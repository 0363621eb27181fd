// The composed application against the test backend: the Sync tab's
// sign-in path, and the return to the foreground reopening the replication
// stream of a signed-in diver. Each test runs in its own process (CTest runs
// them one by one), which the once-per-process data folder needs.
#include "ui/app/app_composition.h"

#include <QApplication>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/cloud_sync_coordinator.h"
#include "sync/cloud/sync_health_service.h"
#include "sync/cloud/cloud_test_support.h"
#include "ui/app/selkar_app.h"
#include "ui/components/setting_row.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_shell.h"

namespace kb::ui {
namespace {

bool composedBackendRowShown(QWidget& root, const QString& name)
{
    for (auto* row : root.findChildren<SettingRow*>(name))
        if (row->isVisible())
            return true;
    return false;
}

TEST(ComposedAppBackend, SignInFromTheSyncTabAndReconnectOnReturn)
{
    test::TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    test::TempDir home;
    test::TempDir local;
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local.path().string()));
    test::ClientRig owner(lane.config());
    QString email;
    owner.signUpFresh(&email);

    StartupOptions startup;
    startup.cloud = lane.config();
    startup.keyStore = std::make_shared<test::MemoryKeyStore>();
    AppCompositionOptions options;
    options.importCentral = std::make_shared<shearwater::SimulatedBleCentral>();
    options.printerCentral = [] { return std::make_shared<shearwater::SimulatedBleCentral>(); };
    std::vector<QString> failures;
    KeelbrightApplication app(std::move(startup), std::move(options),
                              [&](const StartupFailure& failure) { failures.push_back(failure.step()); });
    test::runTask(app.start());
    ASSERT_TRUE(failures.empty()) << failures.front().toStdString();
    AppComposition* composition = app.composition();
    ASSERT_TRUE(composition);
    AppShell* shell = composition->shell();
    ASSERT_TRUE(composition->foregroundReconnect());
    EXPECT_TRUE(shell->syncHealth());

    shell->setTabIndex(AppShell::Settings);
    auto* settings = shell->findChild<SettingsScreen*>();
    ASSERT_TRUE(settings);
    settings->setCurrentTab(SettingsScreen::Sync);
    ASSERT_TRUE(
        test::spinUntil([&] { return composedBackendRowShown(*settings, QStringLiteral("sync-sign-in-row")); }));
    test::saveScreenshot(*composition->window(), QStringLiteral("app_backend_signed_out"));

    cloud::AuthService& auth = *app.objects()->authService;
    (void)test::runTask(auth.signIn(email, test::kPassword));
    ASSERT_TRUE(auth.isSignedIn());
    ASSERT_TRUE(
        test::spinUntil([&] { return composedBackendRowShown(*settings, QStringLiteral("sync-signed-in-row")); }));
    test::saveScreenshot(*composition->window(), QStringLiteral("app_backend_signed_in"));
    // The sign-in started a health poll: it ends before the window goes, or
    // its request would be left waiting (and unfreed) at the end.
    EXPECT_TRUE(test::spinUntil([&] { return shell->syncHealth()->snapshot().has_value(); }))
        << "the health poll after sign-in ends";

    // Away and back: the composed window's hook asks the coordinator to
    // reconnect. (Whether the stream then reopens is the coordinator's own
    // test; this run's lane does not see the stream's requests.)
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_GE(composition->foregroundReconnect()->reconnects(), 1);
    app.shutdown();
}

} // namespace
} // namespace kb::ui
