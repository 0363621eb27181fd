// The main window's content: an app bar with the wordmark that leads home,
// six live tabs (Dives, Plan, Gas, Import, Equipment, Settings) behind the
// background watermark, and a bottom bar to switch between them. Pages the
// Dives app bar opens (buddies, statistics, sites map) are pushed above the
// whole shell. The state holders behind the tabs are made when attached;
// a tab's screen is built the first time the tab is shown, so the window
// comes up without building five screens nobody has looked at yet.
#pragma once

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/shell/subsurface_push_message.h"

class QAbstractButton;
class QStackedWidget;

namespace kb {
class DivePlanNotifier;
class SettingsNotifier;
} // namespace kb
namespace kb::db {
class EquipmentDao;
class GasAnalysesDao;
class DiveAnnotationsDao;
class DiveDao;
class DiveDerivedStatsDao;
class DiveMergeDao;
class DivePlansDao;
} // namespace kb::db
namespace kb::platform {
class BleCentral;
class FlowClock;
class KeepAwake;
class UsageTracker;
} // namespace kb::platform
namespace kb::label_printer {
class LabelPrintService;
}
namespace kb::shearwater {
class ImportNotifier;
}
namespace kb::cloud {
class BackendClient;
class SecureKeyStore;
class SyncHealthService;
} // namespace kb::cloud
namespace kb::subsurface {
class SecureStorageSubsurfaceCredentials;
class SubsurfaceBootstrapImporter;
class SubsurfaceSync;
class SubsurfaceSyncOrchestrator;
struct SubsurfaceCloudConfig;
class GitNetworkWatch;
struct GitWaitLimits;
} // namespace kb::subsurface
namespace kb::repair {
struct LocalDataRepairDeps;
class ShareService;
} // namespace kb::repair
namespace kb::attachments {
class AttachmentDownloader;
class AttachmentServices;
class AttachmentUploader;
} // namespace kb::attachments

namespace kb::ui {

class AnalyzerSession;
class BackgroundWatermark;
class BusySpinner;
class DiveListNotifier;
class DiveListScreen;
struct DiveDetailPagerStores;
class DivePlanScreen;
class DiveSelectionAppBar;
class FocusKeeper;
class EquipmentLandingScreen;
class NavStack;
class BlendNotifier;
class SettingsScreen;
class SubsurfaceSyncRecord;
struct SettingsScreenOptions;
class StatusDot;
class WatermarkSuppressionCounter;

class AppShell : public QWidget {
    Q_OBJECT
public:
    enum Tab { Dives = 0, Plan, Gas, Import, Equipment, Settings, TabCount };

    /// `orchestrator` may be null: then the Dives app bar offers no push.
    AppShell(SettingsNotifier& settings, platform::UsageTracker* usage, subsurface::SubsurfaceSync* orchestrator,
             QWidget* parent = nullptr);
    /// `printerCentral`: the Bluetooth LE central the label printer is
    /// reached through; without one the shell prints through an empty
    /// simulated central (no printer is ever found).
    AppShell(SettingsNotifier& settings, platform::UsageTracker* usage, subsurface::SubsurfaceSync* orchestrator,
             std::shared_ptr<platform::BleCentral> printerCentral, QWidget* parent = nullptr);

    [[nodiscard]] int tabIndex() const { return m_tabIndex; }
    /// Shows the tab. Leaving the Dives tab while a page on it holds unsaved
    /// edits asks first, as closing the window does; "Stay" keeps the tab.
    void setTabIndex(int index);
    /// The screen `tab` shows, built now when it still waits for its first
    /// showing (its title page when nothing was attached to it).
    QWidget* tabScreen(Tab tab);

    [[nodiscard]] NavStack* rootNavigator() const { return m_root; }
    [[nodiscard]] NavStack* divesNavigator() const { return m_dives; }
    [[nodiscard]] WatermarkSuppressionCounter* watermarkSuppression() const { return m_suppression; }
    [[nodiscard]] double watermarkOpacity() const;
    [[nodiscard]] bool syncing() const { return m_syncing; }
    /// How the window's last Subsurface sync ended, whoever started it.
    [[nodiscard]] SubsurfaceSyncRecord* subsurfaceRecord() const { return m_subsurfaceRecord; }
    /// The number the dive list shows for a dive id, for texts that name
    /// dives; none before the list is installed or for a dive it lacks.
    [[nodiscard]] DiveListNumber diveListNumber() const;
    /// The one blend state holder of the window.
    [[nodiscard]] BlendNotifier* blend() const { return m_blend; }
    /// The one label print service of the window.
    [[nodiscard]] label_printer::LabelPrintService* labelPrint() const { return m_labelPrint; }

    /// The window's one analyzer session, once attached.
    [[nodiscard]] AnalyzerSession* analyzerSession() const { return m_analyzerSession; }
    /// Creates the analyzer session over the print service and the blend
    /// holder, with the bridge reached through `bridgeCentral` (none: the
    /// printer's central); the Gas tab then shows the whole section. `dao`
    /// must outlive the shell; `crashSink` takes unexpected log-on-OK errors.
    AnalyzerSession* attachAnalyzer(db::GasAnalysesDao& dao, std::shared_ptr<platform::KeepAwake> keepAwake,
                                    std::function<void(std::exception_ptr)> crashSink,
                                    std::shared_ptr<platform::BleCentral> bridgeCentral = {});

    /// Back to the dive list: pops the Dives navigator to its root (a page
    /// whose guard says stay keeps it, and the shell stays where it is).
    void goHome();
    /// The import screen's "View Dives": the Dives tab as it was left, with
    /// its list reloaded.
    void onViewDives();
    void setDiveListReload(std::function<void()> reload) { m_reloadDives = std::move(reload); }
    /// Fills the Import tab with the import screen over `notifier` (which
    /// must outlive the shell's widgets); its "View Dives" is onViewDives.
    void attachImport(shearwater::ImportNotifier& notifier);
    /// "Push to Subsurface Cloud".
    QCoro::Task<> syncSubsurface();

    /// What the Subsurface set-up stands on: the secure store the account is
    /// kept in and the stores the sync and the one-time import read and
    /// write (all must outlive the shell).
    struct SubsurfaceDeps {
        std::shared_ptr<cloud::SecureKeyStore> keyStore;
        db::DiveDao& dives;
        db::DiveAnnotationsDao& annotations;
        db::EquipmentDao& equipment;
        /// Git host and committer; the build's when not given.
        std::shared_ptr<const subsurface::SubsurfaceCloudConfig> config = nullptr;
        /// The Subsurface clone folder; the data folder's when not given.
        std::function<QCoro::Task<QString>()> cloneFolder = nullptr;
        /// How long the git work waits on a silent server before it says so
        /// and before it gives up; 30 s and 60 s more when not given.
        std::shared_ptr<const subsurface::GitWaitLimits> waitLimits = nullptr;
    };
    /// Makes the Subsurface account's credentials at once, then, without
    /// waiting, the sync and import objects once the clone folder is known
    /// (their push action joins the Dives app bar when the shell was made
    /// without one). A failure writes the debug line "Subsurface sync init
    /// failed: " and leaves the orchestrator and importer absent.
    void attachSubsurface(SubsurfaceDeps deps);
    [[nodiscard]] std::shared_ptr<subsurface::SecureStorageSubsurfaceCredentials> subsurfaceCredentials() const
    {
        return m_subsurfaceCredentials;
    }
    /// None until the set-up has finished, for good when it failed.
    [[nodiscard]] std::shared_ptr<subsurface::SubsurfaceSyncOrchestrator> subsurfaceOrchestrator() const
    {
        return m_subsurfaceOrchestrator;
    }
    [[nodiscard]] std::shared_ptr<subsurface::SubsurfaceBootstrapImporter> subsurfaceImporter() const
    {
        return m_subsurfaceImporter;
    }
    /// The stores the statistics screen reads (they must outlive the shell);
    /// until given, the Dives app bar's statistics page is an empty page.
    void attachStatistics(db::DiveDao& dives, db::DiveAnnotationsDao& annotations,
                          db::DiveDerivedStatsDao& derivedStats);
    /// Pushes the statistics screen on the root navigator.
    void openStatistics();

    /// Makes the dive list the Dives tab's root page over one dive list
    /// state holder for the window (the stores must outlive the shell): its
    /// selection app bar replaces the app bar while dives are selected,
    /// "View Dives" reloads it, and so does closing a page pushed above it.
    void attachDiveList(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveMergeDao& merges);
    /// Opens the dive list's dives on the Dives navigator: the pager for a
    /// tapped dive, a stand-alone screen for a merged group. Needs
    /// attachDiveList first; the stores must outlive the shell.
    void attachDiveDetail(const DiveDetailPagerStores& stores);
    [[nodiscard]] DiveListNotifier* diveList() const { return m_diveList; }
    [[nodiscard]] DiveListScreen* diveListScreen() const { return m_diveListScreen; }

    /// Puts the settings screen into the Settings tab, its Home wired to
    /// goHome and its pages (the component gallery) pushed above the shell.
    void installSettingsScreen(repair::LocalDataRepairDeps repairDeps);
    void installSettingsScreen(repair::LocalDataRepairDeps repairDeps, SettingsScreenOptions options);

    /// Makes the planner the Plan tab's page over one plan state holder for
    /// the window, made from `plans` (which must outlive the shell) and the
    /// settings; its draft is restored at once and it is disposed with the
    /// shell.
    void attachPlanner(db::DivePlansDao& plans);
    [[nodiscard]] DivePlanNotifier* planner() const { return m_planner; }

    /// Puts the equipment cards into the Equipment tab; their lists open
    /// above the whole shell. The stores must outlive the shell's widgets;
    /// without `dives` the oxygen cells card opens nothing, without
    /// `analyses` a cylinder offers no gas analyses. `share` exports those
    /// analyses as CSV.
    void installEquipment(db::EquipmentDao& dao, db::DiveDao* dives = nullptr, db::GasAnalysesDao* analyses = nullptr,
                          std::shared_ptr<repair::ShareService> share = nullptr);

    /// Keeps the window's attachment transfer services; their uploader and
    /// downloader are what the dive screens transfer files with.
    void attachAttachmentServices(std::shared_ptr<attachments::AttachmentServices> services);
    /// None until the services are attached.
    [[nodiscard]] attachments::AttachmentUploader* attachmentUploader() const;
    [[nodiscard]] attachments::AttachmentDownloader* attachmentDownloader() const;

    /// Watches the backend's replication health while someone is signed in
    /// (at once with a session, then every 300 s; stopped by a sign-out,
    /// started again by a sign-in) and shows its banner above the shell's
    /// body. `backend` must outlive the shell; `clock` runs the poll timer
    /// (the system clock when null). Once only.
    cloud::SyncHealthService* attachSyncHealth(cloud::BackendClient& backend,
                                               std::shared_ptr<platform::FlowClock> clock = nullptr);
    /// None until attached.
    [[nodiscard]] cloud::SyncHealthService* syncHealth() const { return m_syncHealth; }

    /// Window close: every page with unsaved edits is asked first.
    [[nodiscard]] bool mayClose() const;

    ~AppShell() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    /// Tab and Shift+Tab follow the reading order of what is on screen.
    bool focusNextPrevChild(bool next) override;

private:
    using TabBuilder = std::function<QWidget*()>;
    /// `build` makes the tab's screen the first time the tab is shown; a
    /// tab whose earlier screen is already built gets the new one at once.
    void setTabBuilder(Tab tab, TabBuilder build);
    void buildTab(Tab tab);
    void openCylinderAnalyses(db::GasAnalysesDao& analyses, const std::shared_ptr<repair::ShareService>& share,
                              const std::string& cylinderId, const std::optional<QString>& label);
    QWidget* buildAppBar();
    QWidget* buildBottomBar();
    /// The header and the bottom bar belong to the page on show: the keys
    /// of a message bar over it (its UNDO's Ctrl+Z, its close's Escape)
    /// answer there too, and the arrows move along the bar, not off it.
    void makeChrome(QWidget& bar);
    /// Whether the logo would lead anywhere: another tab, or a page over
    /// the dive list.
    [[nodiscard]] bool homeIsElsewhere() const;
    void pushFullPage(const QString& title, const QString& objectName);
    void refresh();
    void refreshGasNav();
    void addPushButton();
    /// The push action's state: disabled while a sync runs or where no
    /// Subsurface server is set up, its icon in the theme of the moment.
    void refreshPushButton();
    QCoro::Task<> initSubsurfaceSync(SubsurfaceDeps deps);

    SettingsNotifier& m_settings;
    subsurface::SubsurfaceSync* m_orchestrator;
    int m_tabIndex = Dives;
    bool m_syncing = false;
    SubsurfaceSyncRecord* m_subsurfaceRecord = nullptr;
    std::function<void()> m_reloadDives;

    NavStack* m_root = nullptr;
    NavStack* m_dives = nullptr;
    /// What a dive opened from elsewhere (an oxygen cell's history) needs.
    std::unique_ptr<DiveDetailPagerStores> m_detailStores;
    /// The app bar and the tabs: what the sync health banner sits above.
    QWidget* m_body = nullptr;
    QWidget* m_appBar = nullptr;
    /// The wordmark that leads home: a Tab stop only where home is elsewhere.
    QAbstractButton* m_home = nullptr;
    QWidget* m_divesActions = nullptr;
    QAbstractButton* m_pushButton = nullptr;
    BusySpinner* m_pushSpinner = nullptr;
    QStackedWidget* m_tabs = nullptr;
    /// What builds each tab's screen while it waits for its first showing.
    std::array<TabBuilder, TabCount> m_tabBuilders;
    /// Whether the tab holds a built screen (not its title page).
    std::array<bool, TabCount> m_tabBuilt{};
    BackgroundWatermark* m_watermark = nullptr;
    WatermarkSuppressionCounter* m_suppression = nullptr;
    QList<QAbstractButton*> m_navButtons;
    StatusDot* m_gasNavDot = nullptr;
    QPointer<QWidget> m_closeWatched;
    /// Whether the window has had its first activation, when the keys start
    /// on its first control, ringed.
    bool m_startFocusGiven = false;
    FocusKeeper* m_focusKeeper = nullptr;
    label_printer::LabelPrintService* m_labelPrint = nullptr;
    BlendNotifier* m_blend = nullptr;
    std::shared_ptr<platform::BleCentral> m_central;
    AnalyzerSession* m_analyzerSession = nullptr;
    DiveListNotifier* m_diveList = nullptr;
    DiveListScreen* m_diveListScreen = nullptr;
    DiveSelectionAppBar* m_selectionBar = nullptr;
    DivePlanNotifier* m_planner = nullptr;

    struct StatisticsStores {
        db::DiveDao* dives;
        db::DiveAnnotationsDao* annotations;
        db::DiveDerivedStatsDao* derivedStats;
    };
    std::optional<StatisticsStores> m_statistics;

    std::shared_ptr<cloud::SecureKeyStore> m_subsurfaceKeyStore;
    std::shared_ptr<subsurface::SecureStorageSubsurfaceCredentials> m_subsurfaceCredentials;
    std::shared_ptr<subsurface::SubsurfaceSyncOrchestrator> m_subsurfaceOrchestrator;
    std::shared_ptr<subsurface::SubsurfaceBootstrapImporter> m_subsurfaceImporter;
    QPointer<subsurface::GitNetworkWatch> m_gitNetworkWatch;
    bool m_subsurfaceServerConfigured = false;
    /// The push action runs the sync set up here, and no Subsurface server
    /// is set up for it: pressing it could only fail.
    bool m_pushWithoutServer = false;
    std::shared_ptr<attachments::AttachmentServices> m_attachments;
    cloud::SyncHealthService* m_syncHealth = nullptr;
    QMetaObject::Connection m_syncHealthFollow;
};

} // namespace kb::ui
