#include "ui/app/app_composition.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <cstdio>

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
#include "label_printer/label_print_service.h"
#include "label_printer/simulated_label_printer.h"
#include "platform/app_info.h"
#include "platform/ble/qt_ble_central.h"
#include "platform/crash/crash_reporter.h"
#include "platform/git_ssl_certs.h"
#include "platform/keep_awake/dbus_keep_awake.h"
#include "platform/repair/local_data_repair.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "shearwater/import/import_notifier.h"
#include "sync/attachments/attachment_services.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/cloud_data_wiper.h"
#include "sync/cloud/cloud_sync_coordinator.h"
#include "sync/cloud/powersync_status_source.h"
#include "sync/cloud/repair_rest_tables.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "ui/app/app_stores.h"
#include "ui/app/first_paint_report.h"
#include "ui/app/selkar_app.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/favicon_loader.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/settings/save_dialog_share_service.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/theme/bundled_fonts.h"
#include "ui/util/first_frame.h"
#include "ui/watermark/background_watermark.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

// Runs one part of the composition; a failure names the part.
template <typename Part>
auto composedPart(const QString& name, Part&& part) -> decltype(part())
{
    try {
        return part();
    } catch (const StartupFailure&) {
        throw;
    } catch (...) {
        const QString text = QString::fromStdString(util::errorText(std::current_exception()));
        util::debugLog((name + QStringLiteral(" failed: ") + text).toStdString());
        throw StartupFailure(name, text);
    }
}

// With KEELBRIGHT_SIMULATED_DC=1 (as for the simulated dive computer) a
// simulated central with one simulated label printer; none otherwise.
std::shared_ptr<platform::BleCentral> simulatedPrinterCentral()
{
    if (qEnvironmentVariable("KEELBRIGHT_SIMULATED_DC") != QStringLiteral("1"))
        return nullptr;
    auto central = std::make_shared<shearwater::SimulatedBleCentral>();
    central->addGattPeer(QStringLiteral("AA:BB:CC:00:00:35"), QStringLiteral("Phomemo M110 (simulated)"),
                         std::make_shared<label_printer::SimulatedLabelPrinter>(), std::chrono::milliseconds(800));
    return central;
}

std::shared_ptr<platform::BleCentral> compositionRadio(const AppCompositionOptions& options)
{
    if (options.radio)
        if (std::shared_ptr<platform::BleCentral> radio = options.radio())
            return radio;
    return std::make_shared<platform::QtBleCentral>();
}

QString compositionEnvironmentOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

subsurface::SubsurfaceCloudConfig subsurfaceConfigFromBuildAndEnvironment()
{
    subsurface::SubsurfaceCloudConfig config = subsurface::SubsurfaceCloudConfig::fromBuild();
    config.gitHost = compositionEnvironmentOr("KEELBRIGHT_SUBSURFACE_GIT_HOST", config.gitHost);
    config.committerEmail = compositionEnvironmentOr("KEELBRIGHT_SUBSURFACE_COMMITTER_EMAIL", config.committerEmail);
    return config;
}

ForegroundReconnect::ForegroundReconnect(std::function<void()> reconnect, QObject* parent)
    : QObject(parent)
    , m_reconnect(std::move(reconnect))
{
}

void ForegroundReconnect::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive) {
        m_wasInactive = true;
        return;
    }
    if (!m_wasInactive)
        return;
    m_wasInactive = false;
    ++m_reconnects;
    try {
        if (m_reconnect)
            m_reconnect();
    } catch (...) {
        util::logFailure("Reconnect on return to the foreground", std::current_exception());
    }
}

AppComposition::AppComposition(StartupObjects& objects)
    : m_objects(objects)
{
}

AppComposition::~AppComposition()
{
    // The window and the screens in it read the stores: it goes first.
    delete m_window.data();
    label_printer::setLabelPrintErrorSink({});
}

SelkarApp* AppComposition::window() const { return m_window.data(); }

AppShell* AppComposition::shell() const { return m_shell.data(); }

std::unique_ptr<AppComposition> AppComposition::compose(StartupObjects& objects, AppCompositionOptions options)
{
    std::unique_ptr<AppComposition> composition(new AppComposition(objects));
    composition->build(std::move(options));
    return composition;
}

void AppComposition::build(AppCompositionOptions options)
{
    StartupObjects& objects = m_objects;
    QPointer<platform::CrashReporter> reporter(objects.crashReporter.get());
    // Before any widget: the theme's faces must exist when text is laid out.
    registerBundledFonts();

    // Unexpected print errors go to the crash-report client.
    if (reporter) {
        label_printer::setLabelPrintErrorSink([reporter](const QString& error) {
            if (reporter)
                reporter->captureException(error, QStringLiteral("LabelPrinter"));
        });
    }
    // The window, and with it the theme, comes first: every widget the
    // shell builds is then styled once, as it is made, instead of all of
    // them again when the theme reaches the application.
    composedPart(QStringLiteral("Window"), [&] {
        m_window = new SelkarApp(*objects.settings, nullptr);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->resize(1200, 800);
    });
    // The bridge shares the printer's central, except a simulated one: the
    // simulated printer's adapter is always on and holds no bridge, so a
    // search through it would blame a missing bridge on a computer that
    // has no adapter, or one that is off.
    std::shared_ptr<platform::BleCentral> bridgeCentral;
    auto* shell = composedPart(QStringLiteral("AppShell"), [&] {
        std::shared_ptr<platform::BleCentral> printerCentral;
        if (options.printerCentral) {
            printerCentral = options.printerCentral();
            bridgeCentral = printerCentral;
        } else if ((printerCentral = simulatedPrinterCentral())) {
            bridgeCentral = compositionRadio(options);
        } else {
            printerCentral = compositionRadio(options);
            bridgeCentral = printerCentral;
        }
        return new AppShell(*objects.settings, objects.usageTracker.get(), nullptr, std::move(printerCentral));
    });
    m_shell = shell;
    // Until the window holds the shell, the shell is ours to delete.
    std::unique_ptr<AppShell> unowned(shell);
    // The analyzer keeps the screen awake under a reason of its own, so a
    // diver sees why and its release never ends the import's.
    auto analyzerKeepAwake = [&options]() -> std::shared_ptr<platform::KeepAwake> {
        return options.keepAwake ? options.keepAwake()
                                 : std::make_shared<platform::DbusKeepAwake>(platform::DbusKeepAwake::kAnalyzerReason);
    };
    m_stores = composedPart(QStringLiteral("Data access objects"), [&] {
        shearwater::ImportNotifierOptions importOptions;
        importOptions.central = options.importCentral;
        if (!importOptions.central)
            importOptions.central = compositionRadio(options);
        importOptions.keepAwake = options.keepAwake ? options.keepAwake() : std::make_shared<platform::DbusKeepAwake>();
        if (options.importFlow)
            options.importFlow(importOptions);
        return std::make_unique<AppCompositionStores>(objects, std::move(importOptions));
    });
    AppCompositionStores& stores = *m_stores;

    m_window->setShell(unowned.release());
    m_share = options.share ? options.share : std::make_shared<SaveDialogShareService>(m_window);

    composedPart(QStringLiteral("Dives, import and statistics"), [&] {
        // The replication health banner: only with a backend to ask.
        if (objects.backendClient)
            shell->attachSyncHealth(*objects.backendClient);
        shell->attachImport(*stores.importFlow);
        shell->attachStatistics(stores.dives, stores.annotations, stores.derivedStats);
        shell->attachDiveList(stores.dives, stores.annotations, stores.merges);
    });

    // The attachment transfers: signer, cache, downloader, pending uploads,
    // uploader and object wiper, made in that order.
    std::shared_ptr<attachments::AttachmentServices> attachmentServices =
        composedPart(QStringLiteral("Attachment services"), [&] {
            m_signerSession = objects.backendClient
                ? std::make_shared<cloud::SupabaseAuthSessionSource>(*objects.backendClient)
                : objects.session;
            // Files added while no signing service is configured stay in
            // the data folder, beside the databases that list them.
            auto services = std::make_shared<attachments::AttachmentServices>(
                objects.cloudConfig.attachmentsUrl, *m_signerSession, stores.attachments, *objects.preferences,
                attachments::AttachmentCache::kDefaultCapBytes, attachments::AttachmentCache::CacheRootResolver{},
                objects.paths->syncDatabaseFile().parent_path() / attachments::LocalAttachmentFiles::kFolderName);
            (void)services->sweepLocalFiles();
            // Once a service is configured, what waited goes up, one file
            // after another, while the window is in use. The upload holds the
            // services until it ends; the composition lives as long as the
            // process, whose end stops the event loop that would resume it.
            [](std::shared_ptr<attachments::AttachmentServices> kept) -> QCoro::Task<void> {
                try {
                    auto uploading = kept->uploadKeptFiles();
                    const int uploaded = co_await std::move(uploading);
                    if (uploaded > 0)
                        util::debugLog("uploadKeptFiles: uploaded " + std::to_string(uploaded) + " kept file(s)\n");
                } catch (...) {
                    (void)util::logFailure("uploadKeptFiles", std::current_exception());
                }
            }(services);
            shell->attachAttachmentServices(services);
            m_attachments = services;
            return services;
        });

    composedPart(QStringLiteral("Dive detail"), [&] {
        const std::optional<QUrl> faviconUrl =
            options.faviconUrl ? options.faviconUrl : FaviconLoader::baseUrlFromEnvironment();
        if (faviconUrl)
            m_favicons = std::make_unique<FaviconLoader>(faviconUrl);
        DiveDetailPagerStores detail{stores.dives,
                                     stores.annotations,
                                     stores.equipment,
                                     stores.attachments,
                                     *objects.settings,
                                     shell->attachmentUploader(),
                                     shell->attachmentDownloader()};
        detail.share = m_share.get();
        detail.favicons = m_favicons.get();
        shell->attachDiveDetail(detail);
    });

    composedPart(QStringLiteral("Equipment, planner and analyzer"), [&] {
        // A cylinder's analyses are exported through the same share service
        // as the settings' files.
        shell->installEquipment(stores.equipment, &stores.dives, &stores.gasAnalyses, m_share);
        shell->attachPlanner(stores.plans);
        shell->attachAnalyzer(
            stores.gasAnalyses, analyzerKeepAwake(),
            [reporter](std::exception_ptr error) {
                if (reporter)
                    reporter->captureException(QString::fromStdString(util::errorText(error)),
                                               QStringLiteral("LogOnOk"));
            },
            bridgeCentral);
    });

    // The Subsurface sync and import; the push action joins the Dives app
    // bar once they are made.
    composedPart(QStringLiteral("Subsurface sync"), [&] {
        AppShell::SubsurfaceDeps deps{objects.keyStore, stores.dives, stores.annotations, stores.equipment};
        deps.config = std::make_shared<const subsurface::SubsurfaceCloudConfig>(
            options.subsurface ? *options.subsurface : subsurfaceConfigFromBuildAndEnvironment());
        deps.cloneFolder = options.subsurfaceCloneFolder;
        if (options.subsurfaceWaitLimits)
            deps.waitLimits = std::make_shared<const subsurface::GitWaitLimits>(*options.subsurfaceWaitLimits);
        shell->attachSubsurface(std::move(deps));
    });

    composedPart(QStringLiteral("Settings screen"), [&] {
        std::shared_ptr<repair::BackendRestTables> rest;
        if (objects.backendClient) {
            m_restWriter = std::make_unique<cloud::SupabaseClientRestUploader>(*objects.backendClient);
            rest = std::make_shared<cloud::RepairRestTables>(*m_restWriter);
        }
        auto attachmentWiper =
            std::make_shared<attachments::ResetAttachmentWiper>(attachmentServices, attachmentServices->wiper());
        SettingsScreenOptions settingsOptions;
        StartupObjects* from = &objects;
        db::DiveDao* dives = &stores.dives;
        settingsOptions.syncTab = [from, dives] {
            SyncTabDeps deps;
            deps.auth = from->authService.get();
            deps.status = from->statusSource.get();
            deps.dives = dives;
            return deps;
        };
        shell->installSettingsScreen({*objects.appDatabase, *objects.syncDatabase, *objects.session,
                                      *objects.preferences, shearwater::BleDebugLogger::instance(), std::move(rest),
                                      std::move(attachmentWiper), objects.cloudWiper, m_share},
                                     std::move(settingsOptions));
    });

    if (cloud::CloudSyncCoordinator* coordinator = objects.coordinator.get()) {
        m_reconnect = new ForegroundReconnect([coordinator] { coordinator->forceReconnect(); }, m_window);
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, m_reconnect.data(),
                         &ForegroundReconnect::onApplicationStateChanged);
    }
}

void showStartupFailure(const StartupFailure& failure)
{
    registerBundledFonts();
    QMessageBox::critical(
        nullptr, QStringLiteral("Keelbright could not start"),
        QStringLiteral("Keelbright could not start.\n\n%1 failed: %2").arg(failure.step(), failure.error()));
    // Queued: start-up may end before the event loop has started.
    QMetaObject::invokeMethod(qApp, [] { QApplication::exit(1); }, Qt::QueuedConnection);
}

namespace {

// On two cores whatever runs beside the window's first frame delays it: the
// dive list's first read, the git library's certificates and the watermark's
// decode wait for that frame (each is asked for at once where it is needed
// earlier: git work begins the certificates, a reload still waits).
void leaveForAfterFirstFrame(AppComposition& composition, FirstPaintReport* report)
{
    SelkarApp& window = *composition.window();
    DiveListNotifier* list = composition.shell() ? composition.shell()->diveList() : nullptr;
    if (list) {
        list->holdLoads();
        afterFirstFrame(window, *list, [list] { list->releaseLoads(); });
        if (report) {
            report->quitWhen([list] { return list->publishCount() > 0 && !list->loading(); });
            QObject::connect(list, &DiveListNotifier::changed, report, &FirstPaintReport::recheck);
        }
    }
    afterFirstFrame(window, window, [] {
        platform::startDeferredGitSslCerts();
        WatermarkLayer::preloadDefaultImage();
    });
}

} // namespace

KeelbrightApplication::KeelbrightApplication(StartupOptions startup, AppCompositionOptions composition,
                                             StartupFailureReporter reportFailure)
    : m_startupOptions(std::move(startup))
    , m_compositionOptions(std::move(composition))
    , m_reportFailure(std::move(reportFailure))
{
}

KeelbrightApplication::~KeelbrightApplication() { shutdown(); }

QCoro::Task<> KeelbrightApplication::start()
{
    StartupOutcome outcome = co_await runStartup(std::move(m_startupOptions));
    if (outcome.alreadyRunning) {
        // Another instance holds the data folder; this one touched nothing.
        std::fputs("Keelbright is already running\n", stderr);
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            registerBundledFonts();
            QMessageBox::information(nullptr, QStringLiteral("Keelbright"),
                                     QStringLiteral("Keelbright is already running."));
        }
        QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        co_return;
    }
    std::optional<StartupFailure> failure = std::move(outcome.failure);
    if (!failure) {
        m_objects = std::move(outcome.objects);
        try {
            m_composition = AppComposition::compose(*m_objects, std::move(m_compositionOptions));
            leaveForAfterFirstFrame(*m_composition, FirstPaintReport::watchFromEnvironment(*m_composition->window()));
            m_composition->window()->show();
        } catch (const StartupFailure& composing) {
            failure = composing;
        } catch (...) {
            const QString text = QString::fromStdString(util::errorText(std::current_exception()));
            util::debugLog("Window failed: " + text.toStdString());
            failure = StartupFailure(QStringLiteral("Window"), text);
        }
    }
    if (failure) {
        m_composition.reset();
        if (m_reportFailure)
            m_reportFailure(*failure);
    }
}

void KeelbrightApplication::shutdown()
{
    m_composition.reset();
    m_objects.reset();
}

void prepareApplication()
{
    QApplication::setApplicationName(QStringLiteral("Keelbright"));
    QApplication::setApplicationVersion(platform::appVersionName());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Unpacking the fonts runs beside start-up's steps; the window's first
    // widgets wait for it, since their text is laid out in those faces. The
    // watermark, a faint mark behind the tabs, is decoded after the window's
    // first frame and joins it then.
    preloadBundledFonts();
    WatermarkLayer::deferDefaultImage();
    // A start that ends early (another instance runs, a step failed) never
    // waits for them: they read the application's resources, so they end
    // before the application object does.
    qAddPostRoutine([] {
        waitForBundledFontRead();
        WatermarkLayer::waitForPreload();
    });
}

} // namespace kb::ui
