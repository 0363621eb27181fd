#include "ui/app/startup.h"

#include "data/db/app_database.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/dives_powersync_migrator.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/preferences_store.h"
#include "platform/crash/crash_reporter.h"
#include "platform/git_ssl_certs.h"
#include "platform/instance/instance_lock.h"
#include "platform/local_app_data.h"
#include "platform/settings/settings_notifier.h"
#include "platform/usage/usage_tracker.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/backend_usage_event_sink.h"
#include "sync/cloud/brinemoor_backend_connector.h"
#include "sync/cloud/cloud_data_wiper.h"
#include "sync/cloud/cloud_owner_deleter.h"
#include "sync/cloud/cloud_sync_coordinator.h"
#include "sync/cloud/cloud_sync_target.h"
#include "sync/cloud/http_client.h"
#include "sync/cloud/local_crud_quarantine.h"
#include "sync/cloud/owner_id_backfiller.h"
#include "sync/cloud/powersync_replication_client.h"
#include "sync/cloud/powersync_status_source.h"
#include "sync/cloud/secure_key_store.h"
#include "sync/cloud/supabase_auth_client.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "util/debug_log.h"
#include "util/error_text.h"

#include <QCoro/QCoroFuture>

#include <exception>

namespace kb::ui {
namespace {

// No backend configured: nobody can sign in, and every synced row is
// written without an owner.
class SignedOutSessionSource : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

QString errorText(const std::exception_ptr& error) { return QString::fromStdString(util::errorText(error)); }

[[noreturn]] void fail(const QString& step, const std::exception_ptr& error)
{
    const QString text = errorText(error);
    util::debugLog((step + QStringLiteral(" failed: ") + text).toStdString());
    throw StartupFailure(step, text);
}

// Runs one unguarded step, turning any failure into StartupFailure.
template <typename Step>
auto unguarded(const QString& name, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const StartupFailure&) {
        throw;
    } catch (...) {
        fail(name, std::current_exception());
    }
}

} // namespace

StartupFailure::StartupFailure(QString step, QString error)
    : std::runtime_error((step + QStringLiteral(" failed: ") + error).toStdString())
    , m_step(std::move(step))
    , m_error(std::move(error))
{
}

StartupObjects::StartupObjects() = default;
// The replication client stops first, while what it reaches still exists.
StartupObjects::~StartupObjects()
{
    if (syncDatabase) {
        syncDatabase->disconnect();
        syncDatabase->setReplicationLink(nullptr);
    }
    // A CA bundle read begun ends before what it may log to.
    platform::waitForStartedGitSslCerts();
}

namespace {

// The cloud sync over the loaded databases: the backfiller, the auth
// service, the upload connector and the coordinator (started, not awaited),
// then the usage tracker and the wiper of the account's cloud rows.
void startCloudSync(StartupObjects& objects, const cloud::CloudConfig& config)
{
    objects.backfiller = std::make_unique<cloud::OwnerIdBackfiller>(*objects.appDatabase, *objects.syncDatabase);
    cloud::BackendClient* client = objects.backendClient.get();
    if (client)
        objects.authClient = std::make_unique<cloud::SupabaseAuthClient>(*client);
    objects.authService = std::make_unique<cloud::AuthService>(objects.authClient.get(), objects.backfiller.get());
    objects.statusSource = std::make_unique<cloud::PowerSyncStatusSource>(*objects.syncDatabase);
    if (client) {
        objects.quarantine = std::make_unique<cloud::LocalCrudQuarantine>(*objects.appDatabase);
        objects.connectorSession = std::make_unique<cloud::SupabaseAuthSessionSource>(*client);
        objects.restUploader = std::make_unique<cloud::SupabaseClientRestUploader>(*client);
        objects.connector = std::make_shared<cloud::BrinemoorBackendConnector>(
            *objects.connectorSession, *objects.restUploader, *objects.quarantine, config.syncUrl.toStdString());
        objects.syncDatabase->setReplicationLink(
            std::make_shared<cloud::PowerSyncReplicationClient>(*objects.syncDatabase, *objects.httpClient));
        objects.coordinator = std::make_unique<cloud::CloudSyncCoordinator>(
            std::make_shared<cloud::PowerSyncCloudSyncTarget>(*objects.syncDatabase), objects.connector,
            *objects.authService);
        objects.coordinator->start();
    }
    objects.usageTracker = std::make_unique<platform::UsageTracker>(objects.session, objects.usageSink);
    if (client) {
        objects.cloudWiper = std::make_shared<cloud::CloudDataWiper>(
            std::make_shared<cloud::SupabaseCloudOwnerDeleter>(*client), [client]() -> std::optional<QString> {
                const std::optional<cloud::BackendSession> session = client->currentSession();
                if (!session)
                    return std::nullopt;
                return session->user.id;
            });
    }
}

QCoro::Task<std::unique_ptr<StartupObjects>> runSteps(StartupOptions options)
{
    auto objects = std::make_unique<StartupObjects>();
    // One instance per data folder, taken before anything in it is touched.
    try {
        objects->instanceLock = platform::lockDataFolder();
    } catch (const platform::AlreadyRunningError&) {
        throw;
    } catch (...) {
        // Going on without the lock would let two instances share the
        // databases again: a folder that cannot be written ends start-up
        // here, with the folder and the cause.
        fail(QStringLiteral("lockDataFolder"), std::current_exception());
    }

    // Git work waits for it; the window does not (reading the CA bundle
    // costs the git library tens of milliseconds): it begins after the
    // window's first frame, or with the first git work if that comes first.
    platform::configureGitSslCertsLater(
        [](const std::string& problem) { util::debugLog("configureGitSslCerts failed: " + problem); });

    // The backend client, with the session kept from the last run: restored
    // from the key store without a request, so an offline start keeps it.
    const cloud::CloudConfig cloudConfig = options.cloud.value_or(cloud::CloudConfig::fromBuildAndEnvironment());
    objects->cloudConfig = cloudConfig;
    // The secure store keeps the Subsurface Cloud account too: made with or
    // without a backend.
    objects->keyStore = options.keyStore ? options.keyStore : std::make_shared<cloud::KeychainKeyStore>();
    if (cloudConfig.hasBackend()) {
        objects->httpClient = std::make_unique<cloud::HttpClient>();
        objects->backendClient =
            std::make_unique<cloud::BackendClient>(cloudConfig, *objects->httpClient, *objects->keyStore);
        co_await objects->backendClient->restoreSession();
        objects->session = std::make_shared<cloud::SupabaseAuthSessionSource>(*objects->backendClient);
        objects->usageSink = std::make_shared<cloud::BackendUsageEventSink>(*objects->backendClient);
    } else {
        objects->session = std::make_shared<SignedOutSessionSource>();
    }

    platform::supplyLocalAppData();
    try {
        objects->paths = co_await appDataPaths();
    } catch (...) {
        fail(QStringLiteral("appDataPaths"), std::current_exception());
    }
    const AppDataPaths& paths = *objects->paths;

    objects->appDatabase = std::make_unique<db::AppDatabase>(paths.appDatabaseFile());
    objects->syncDatabase = unguarded(QStringLiteral("openPowerSyncDatabase"),
                                      [&] { return db::openPowerSyncDatabase(paths.syncDatabaseFile()); });
    unguarded(QStringLiteral("DivesPowerSyncMigrator.migrate"), [&] {
        db::DivesPowerSyncMigrator migrator(*objects->appDatabase, *objects->syncDatabase, *objects->session,
                                            [](const std::string& line) { util::debugLog(line); });
        return migrator.migrate();
    });

    if (!options.purgeOrphanedBailoutCarry) {
        // An equipment store of its own, used for nothing else.
        options.purgeOrphanedBailoutCarry = [](db::PowerSyncDatabase& sync, const db::SessionSource& session) {
            db::EquipmentDao equipment(sync, session);
            return static_cast<int>(equipment.purgeOrphanedBailoutCarry());
        };
    }
    {
        try {
            const int removed = options.purgeOrphanedBailoutCarry(*objects->syncDatabase, *objects->session);
            if (removed > 0)
                util::debugLog("purgeOrphanedBailoutCarry: removed " + std::to_string(removed) + " orphan row(s)");
        } catch (...) {
            util::debugLog("purgeOrphanedBailoutCarry failed: " + errorText(std::current_exception()).toStdString());
        }
    }

    unguarded(QStringLiteral("SettingsNotifier.load"), [&] {
        const QString file =
            QString::fromStdString((paths.appDatabaseFile().parent_path() / "preferences.json").string());
        objects->preferences = std::make_unique<PreferencesStore>(file);
        objects->settings = std::make_unique<SettingsNotifier>(*objects->preferences);
        if (const auto error = objects->settings->load())
            util::debugLog("Settings migration write failed: " + error->toStdString());
        // Loading writes no key; the empty file still marks a set-up folder.
        if (const auto error = objects->preferences->createFileIfMissing())
            util::debugLog(error->toStdString());
    });

    startCloudSync(*objects, cloudConfig);

    const platform::CrashReportOptions crashOptions =
        options.crashReport.value_or(platform::CrashReportOptions::fromBuildAndEnvironment());
    objects->crashReporter = std::make_unique<platform::CrashReporter>(
        crashOptions, QString::fromStdString(paths.appDatabaseFile().parent_path().string()));
    objects->crashReporter->start();
    if (const auto message = appDataMoveProblemMessage(paths))
        objects->crashReporter->captureMessage(QString::fromStdString(*message));

    co_return objects;
}

} // namespace

QCoro::Task<StartupOutcome> runStartup(StartupOptions options)
{
    StartupOutcome outcome;
    try {
        outcome.objects = co_await runSteps(std::move(options));
    } catch (const platform::AlreadyRunningError&) {
        outcome.alreadyRunning = true;
    } catch (const StartupFailure& failure) {
        outcome.failure = failure;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        util::debugLog("startup failed: " + text.toStdString());
        outcome.failure = StartupFailure(QStringLiteral("startup"), text);
    }
    co_return outcome;
}

} // namespace kb::ui
