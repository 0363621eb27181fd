// Entry point: runs the start-up sequence, then shows the window; a start-up
// that fails says which step and why instead of showing nothing.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>

#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/dive_derived_stats_dao.h"
#include "data/db/dao/dive_merge_dao.h"
#include "data/db/dao/dive_plans_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/dao/import_state_dao.h"
#include "data/db/sync/powersync_database.h"
#include "platform/app_info.h"
#include "label_printer/label_print_service.h"
#include "label_printer/simulated_label_printer.h"
#include "platform/ble/qt_ble_central.h"
#include "platform/crash/crash_reporter.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "platform/keep_awake/dbus_keep_awake.h"
#include "platform/repair/local_data_repair.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "shearwater/import/import_notifier.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/cloud_data_wiper.h"
#include "sync/cloud/cloud_sync_coordinator.h"
#include "sync/attachments/attachment_services.h"
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "sync/cloud/powersync_status_source.h"
#include "sync/cloud/repair_rest_tables.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "ui/app/selkar_app.h"
#include "ui/app/startup.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/settings/save_dialog_share_service.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/theme/bundled_fonts.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace {

std::unique_ptr<kb::ui::StartupObjects> g_objects;

// The data access objects the screens share, and the import flow that stores
// through them; they go after the window's widgets and before the databases.
struct AppStores {
    explicit AppStores(kb::ui::StartupObjects& objects)
        : dives(*objects.appDatabase, *objects.syncDatabase, *objects.session)
        , equipment(*objects.syncDatabase, *objects.session)
        , importState(*objects.appDatabase)
        , annotations(*objects.syncDatabase, *objects.session)
        , derivedStats(*objects.appDatabase)
        , merges(*objects.syncDatabase, *objects.session)
        , attachments(*objects.syncDatabase, *objects.session)
        , plans(*objects.syncDatabase, *objects.session)
        , gasAnalyses(*objects.syncDatabase, *objects.session)
    {
        kb::shearwater::ImportNotifierOptions options;
        options.central = std::make_shared<kb::platform::QtBleCentral>();
        options.keepAwake = std::make_shared<kb::platform::DbusKeepAwake>();
        importFlow = std::make_unique<kb::shearwater::ImportNotifier>(dives, equipment, importState,
                                                                      objects.usageTracker.get(), std::move(options));
    }
    kb::db::DiveDao dives;
    kb::db::EquipmentDao equipment;
    kb::db::ImportStateDao importState;
    kb::db::DiveAnnotationsDao annotations;
    kb::db::DiveDerivedStatsDao derivedStats;
    kb::db::DiveMergeDao merges;
    kb::db::DiveAttachmentsDao attachments;
    kb::db::DivePlansDao plans;
    kb::db::GasAnalysesDao gasAnalyses;
    std::unique_ptr<kb::shearwater::ImportNotifier> importFlow;
};
std::unique_ptr<AppStores> g_stores;
// The attachment signer's own view of the backend client's session (the
// signed-out source without a backend).
std::shared_ptr<kb::db::SessionSource> g_signerSession;
// The REST writer the repair tools push through; only with a cloud backend.
std::unique_ptr<kb::cloud::SupabaseClientRestUploader> g_restWriter;

// The central the label printer is reached through: the radio, or with
// KEELBRIGHT_SIMULATED_DC=1 (as for the simulated dive computer) a simulated
// central with one simulated label printer. Unexpected print errors go to
// the crash-report client.
std::shared_ptr<kb::platform::BleCentral> labelPrinterCentral(kb::platform::CrashReporter* crashReporter)
{
    if (crashReporter) {
        QPointer<kb::platform::CrashReporter> reporter(crashReporter);
        kb::label_printer::setLabelPrintErrorSink([reporter](const QString& error) {
            if (reporter)
                reporter->captureException(error, QStringLiteral("LabelPrinter"));
        });
    }
    if (qEnvironmentVariable("KEELBRIGHT_SIMULATED_DC") != QStringLiteral("1"))
        return std::make_shared<kb::platform::QtBleCentral>();
    auto central = std::make_shared<kb::shearwater::SimulatedBleCentral>();
    central->addGattPeer(QStringLiteral("AA:BB:CC:00:00:35"), QStringLiteral("Phomemo M110 (simulated)"),
                         std::make_shared<kb::label_printer::SimulatedLabelPrinter>(),
                         std::chrono::milliseconds(800));
    return central;
}

QCoro::Task<> start()
{
    kb::ui::StartupOutcome outcome = co_await kb::ui::runStartup();
    if (outcome.alreadyRunning) {
        // Another instance holds the data folder; this one touched nothing.
        std::fputs("Keelbright is already running\n", stderr);
        if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
            QMessageBox::information(nullptr, QStringLiteral("Keelbright"),
                                     QStringLiteral("Keelbright is already running."));
        // Queued: start-up may end before the event loop has started.
        QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        co_return;
    }
    if (outcome.failure) {
        QMessageBox::critical(nullptr, QStringLiteral("Keelbright could not start"),
                              QStringLiteral("Keelbright could not start.\n\n%1 failed: %2")
                                  .arg(outcome.failure->step(), outcome.failure->error()));
        QMetaObject::invokeMethod(qApp, [] { QApplication::exit(1); }, Qt::QueuedConnection);
        co_return;
    }
    g_objects = std::move(outcome.objects);
    auto* shell = new kb::ui::AppShell(*g_objects->settings, g_objects->usageTracker.get(), nullptr,
                                       labelPrinterCentral(g_objects->crashReporter.get()));
    g_stores = std::make_unique<AppStores>(*g_objects);
    // The replication health banner: only with a backend to ask.
    if (g_objects->backendClient)
        shell->attachSyncHealth(*g_objects->backendClient);
    shell->attachImport(*g_stores->importFlow);
    shell->attachStatistics(g_stores->dives, g_stores->annotations, g_stores->derivedStats);
    shell->attachDiveList(g_stores->dives, g_stores->annotations, g_stores->merges);
    // The attachment transfers: signer, cache, downloader, pending uploads,
    // uploader and object wiper, made in that order.
    g_signerSession = g_objects->backendClient
        ? std::make_shared<kb::cloud::SupabaseAuthSessionSource>(*g_objects->backendClient)
        : g_objects->session;
    auto attachments = std::make_shared<kb::attachments::AttachmentServices>(
        g_objects->cloudConfig.attachmentsUrl, *g_signerSession, g_stores->attachments, *g_objects->preferences,
        kb::attachments::AttachmentCache::kDefaultCapBytes);
    shell->attachAttachmentServices(attachments);
    shell->attachDiveDetail({g_stores->dives, g_stores->annotations, g_stores->equipment, g_stores->attachments,
                             *g_objects->settings, shell->attachmentUploader(), shell->attachmentDownloader()});
    // A cylinder's analyses are exported through the same save dialog as
    // the settings' files.
    shell->installEquipment(g_stores->equipment, &g_stores->dives, &g_stores->gasAnalyses,
                            std::make_shared<kb::ui::SaveDialogShareService>(shell));
    shell->attachPlanner(g_stores->plans);
    {
        QPointer<kb::platform::CrashReporter> reporter(g_objects->crashReporter.get());
        shell->attachAnalyzer(g_stores->gasAnalyses,
                              std::make_shared<kb::platform::DbusKeepAwake>(kb::platform::DbusKeepAwake::kAnalyzerReason),
                              [reporter](std::exception_ptr error) {
                                  if (reporter)
                                      reporter->captureException(QString::fromStdString(kb::util::errorText(error)),
                                                                 QStringLiteral("LogOnOk"));
                              });
    }
    // The Subsurface sync and import; the push action joins the Dives app
    // bar once they are made.
    shell->attachSubsurface({g_objects->keyStore, g_stores->dives, g_stores->annotations, g_stores->equipment});
    auto* window = new kb::ui::SelkarApp(*g_objects->settings, shell);
    std::shared_ptr<kb::repair::BackendRestTables> rest;
    if (g_objects->backendClient) {
        g_restWriter = std::make_unique<kb::cloud::SupabaseClientRestUploader>(*g_objects->backendClient);
        rest = std::make_shared<kb::cloud::RepairRestTables>(*g_restWriter);
    }
    auto attachmentWiper = std::make_shared<kb::attachments::ResetAttachmentWiper>(attachments, attachments->wiper());
    kb::ui::SettingsScreenOptions settingsOptions;
    settingsOptions.syncTab = [] {
        kb::ui::SyncTabDeps deps;
        deps.auth = g_objects->authService.get();
        deps.status = g_objects->statusSource.get();
        deps.dives = &g_stores->dives;
        return deps;
    };
    shell->installSettingsScreen({*g_objects->appDatabase, *g_objects->syncDatabase, *g_objects->session,
                                  *g_objects->preferences, kb::shearwater::BleDebugLogger::instance(), std::move(rest),
                                  std::move(attachmentWiper), g_objects->cloudWiper,
                                  std::make_shared<kb::ui::SaveDialogShareService>(window)},
                                 std::move(settingsOptions));
    // Back in the foreground: reconnect the replication client, whose stream
    // may have died while the machine slept. Not for the first activation,
    // which start-up's own connect already covers.
    if (kb::cloud::CloudSyncCoordinator* coordinator = g_objects->coordinator.get()) {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, window,
                         [coordinator, wasInactive = false](Qt::ApplicationState state) mutable {
                             if (state != Qt::ApplicationActive) {
                                 wasInactive = true;
                                 return;
                             }
                             if (wasInactive)
                                 coordinator->forceReconnect();
                         });
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1200, 800);
    window->show();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keelbright"));
    QApplication::setApplicationVersion(kb::platform::appVersionName());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    kb::ui::registerBundledFonts();

    QCoro::Task<> startup = start();
    const int code = QApplication::exec();
    // A statistics load may still be reading on a worker. The window (and
    // the screens in it) is gone once it closed; the stores go before the
    // databases they read and write.
    QThreadPool::globalInstance()->waitForDone();
    // Git runs on its own pool: a sync stalled on a silent server must not
    // hold the quit.
    (void)kb::subsurface::waitForGitWork(std::chrono::seconds(3));
    g_stores.reset();
    g_restWriter.reset();
    g_signerSession.reset();
    g_objects.reset();
    return code;
}
