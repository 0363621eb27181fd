// The start-up sequence: the backend client (its kept session restored
// without a request), data folder (with the one-time move out of
// Documents), both databases, the dive copy, the orphan clean-up, settings,
// usage tracking and crash reporting, in that order. What it makes lives as
// long as the process; the window is built from it afterwards.
#pragma once

#include "data/app_data_paths.h"
#include "platform/crash/crash_reporter.h"
#include "sync/cloud/cloud_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kb {
class PreferencesStore;
class SettingsNotifier;
} // namespace kb
namespace kb::db {
class AppDatabase;
class PowerSyncDatabase;
class SessionSource;
} // namespace kb::db
namespace kb::platform {
class InstanceLock;
class UsageTracker;
}
namespace kb::cloud {
class AuthService;
class BackendClient;
class BackendUsageEventSink;
class BrinemoorBackendConnector;
class CloudDataWiper;
class CloudSyncCoordinator;
class HttpClient;
class LocalCrudQuarantine;
class OwnerIdBackfiller;
class PowerSyncStatusSource;
class SecureKeyStore;
class SupabaseAuthClient;
class SupabaseAuthSessionSource;
class SupabaseClientRestUploader;
} // namespace kb::cloud

namespace kb::ui {

/// An unguarded step failed: start-up ends there and says which step.
class StartupFailure : public std::runtime_error {
public:
    StartupFailure(QString step, QString error);
    [[nodiscard]] const QString& step() const { return m_step; }
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    QString m_step;
    QString m_error;
};

struct StartupObjects {
    StartupObjects();
    ~StartupObjects();
    StartupObjects(const StartupObjects&) = delete;
    StartupObjects& operator=(const StartupObjects&) = delete;

    /// This instance's hold on the data folder; first, so that it goes last.
    std::unique_ptr<platform::InstanceLock> instanceLock;

    /// Where the cloud lives, as start-up resolved it.
    cloud::CloudConfig cloudConfig;
    /// The secure key store (the backend session, the Subsurface Cloud
    /// account); always made.
    std::shared_ptr<cloud::SecureKeyStore> keyStore;
    /// The backend client and what it stands on; none when no backend is
    /// configured (local-only).
    std::unique_ptr<cloud::HttpClient> httpClient;
    std::unique_ptr<cloud::BackendClient> backendClient;
    std::shared_ptr<cloud::BackendUsageEventSink> usageSink;
    AppDataPathsPtr paths;
    std::unique_ptr<db::AppDatabase> appDatabase;
    std::shared_ptr<db::PowerSyncDatabase> syncDatabase;
    /// The backend client's session; always signed out without a backend.
    std::shared_ptr<db::SessionSource> session;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SettingsNotifier> settings;
    /// The cloud sync, in the order start-up makes it. Without a backend the
    /// auth service is not configured (it answers AuthService::kNotConfigured,
    /// which the Sync tab shows in place of a sign-in) and the connector,
    /// coordinator and wiper are absent.
    std::unique_ptr<cloud::OwnerIdBackfiller> backfiller;
    std::unique_ptr<cloud::SupabaseAuthClient> authClient;
    std::unique_ptr<cloud::AuthService> authService;
    std::unique_ptr<cloud::LocalCrudQuarantine> quarantine;
    std::unique_ptr<cloud::SupabaseAuthSessionSource> connectorSession;
    std::unique_ptr<cloud::SupabaseClientRestUploader> restUploader;
    std::shared_ptr<cloud::BrinemoorBackendConnector> connector;
    std::unique_ptr<cloud::CloudSyncCoordinator> coordinator;
    std::unique_ptr<platform::UsageTracker> usageTracker;
    std::shared_ptr<cloud::CloudDataWiper> cloudWiper;
    /// The replication status for the Sync tab and the diagnostics.
    std::unique_ptr<cloud::PowerSyncStatusSource> statusSource;
    std::unique_ptr<platform::CrashReporter> crashReporter;
};

struct StartupOptions {
    /// The orphan clean-up of bailout carry rows; gives the number removed.
    /// Empty: the equipment store's own purge.
    std::function<int(db::PowerSyncDatabase&, const db::SessionSource&)> purgeOrphanedBailoutCarry;
    /// Crash reporting; the build's settings and the environment's when not
    /// given.
    std::optional<platform::CrashReportOptions> crashReport;
    /// The cloud backend; the build's values and the environment's when not
    /// given. Without a backend URL and key nothing is sent anywhere.
    std::optional<cloud::CloudConfig> cloud = std::nullopt;
    /// Where the session is kept; the platform's secure store when not given.
    std::shared_ptr<cloud::SecureKeyStore> keyStore = nullptr;
};

/// What start-up ended with: everything it made, or the step that failed.
struct StartupOutcome {
    std::unique_ptr<StartupObjects> objects;
    std::optional<StartupFailure> failure;
    /// Another instance holds the data folder; nothing was touched.
    bool alreadyRunning = false;
};

/// Runs every step once. Guarded steps (git certificates, the orphan purge)
/// write their failure to the debug log and go on; any other failure ends
/// start-up at that step after writing "<step> failed: <error>". Nothing is
/// thrown out of the coroutine (an awaiting event loop would never resume).
QCoro::Task<StartupOutcome> runStartup(StartupOptions options = {});

} // namespace kb::ui
