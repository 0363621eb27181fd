#include "ui/shell/app_shell.h"

#include "platform/settings/settings_notifier.h"
#include "platform/usage/usage_tracker.h"
#include "data/app_data_paths.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/attachments/attachment_services.h"
#include "sync/subsurface_git/subsurface_sync.h"
#include "ui/analyzer/analyzer_session.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "ui/brand/keelbright_logo.h"
#include "ui/components/app_icons.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/focus_ring.h"
#include "ui/dive_detail/dive_detail_routes.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/dives/dive_selection_app_bar.h"
#include "ui/gas/blend_notifier.h"
#include "ui/gas/blend_screen.h"
#include "ui/gas/gas_analysis_log_screen.h"
#include "platform/repair/share_service.h"
#include "ui/gas/gas_screen.h"
#include "ui/components/status_dot.h"
#include "ui/components/theme_follower.h"
#include "analyzer/transport/analyzer_controller.h"
#include "ui/import/import_screen.h"
#include "ui/labels/label_printing.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/dive_plan_screen.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/message_bar.h"
#include "ui/equipment/equipment_landing_screen.h"
#include "ui/shell/nav_stack.h"
#include "ui/shell/subsurface_push_message.h"
#include "ui/shell/subsurface_sync_record.h"
#include "ui/shell/sync_health_banner_column.h"
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"
#include "ui/theme/app_theme.h"
#include "sync/cloud/sync_health_client.h"
#include "sync/cloud/sync_health_service.h"
#include "ui/statistics/statistics_screen.h"
#include "ui/buddies/buddies_list_screen.h"
#include "ui/sites/sites_map_screen.h"
#include "ui/watermark/background_watermark.h"
#include "ui/watermark/watermark_suppression.h"
#include "util/debug_log.h"
#include "util/error_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace kb::ui {
namespace {

// Owns the share service for as long as the export runs: the page that
// asked may close meanwhile.
QCoro::Task<void> shareCsvThrough(std::shared_ptr<repair::ShareService> share, QString csv, QString fileName,
                                  std::optional<QRect> origin)
{
    if (!share)
        throw std::runtime_error("Sharing is not available");
    auto task = shareCsvFile(*share, std::move(csv), std::move(fileName), origin);
    co_await std::move(task);
}

struct TabSpec {
    const char* label;
    const char* key;
    AppIcon icon;
};

constexpr std::array<TabSpec, AppShell::TabCount> kTabs{{
    {"Dives", "dives", AppIcon::scubaDiver},
    {"Plan", "plan", AppIcon::notes},
    {"Gas", "gas", AppIcon::flask},
    {"Import", "import", AppIcon::bluetooth},
    {"Equipment", "equipment", AppIcon::wrench},
    {"Settings", "settings", AppIcon::gear},
}};

// A tab whose screen has not been built yet: its title, centred. It is
// never on screen once a screen is attached: the screen is built before
// the tab is first shown.
QWidget* titledPage(const QString& title, const QString& objectName)
{
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    label->setObjectName(objectName + QStringLiteral("-title"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    layout->addWidget(label);
    return page;
}

QToolButton* iconButton(AppIcon icon, const QString& tooltip, const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    setThemedIcon(button, icon, &ThemePalette::textPrimary, 22);
    return button;
}

} // namespace

AppShell::AppShell(SettingsNotifier& settings, platform::UsageTracker* usage, subsurface::SubsurfaceSync* orchestrator,
                   QWidget* parent)
    : AppShell(settings, usage, orchestrator, nullptr, parent)
{
}

AppShell::AppShell(SettingsNotifier& settings, platform::UsageTracker* usage, subsurface::SubsurfaceSync* orchestrator,
                   std::shared_ptr<platform::BleCentral> printerCentral, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_orchestrator(orchestrator)
{
    setObjectName(QStringLiteral("app-shell"));
    if (usage)
        usage->track(QStringLiteral("session_started"),
                     {{QStringLiteral("platform"), platform::UsageTracker::platformName()}});

    m_suppression = new WatermarkSuppressionCounter(this);
    // The keyboard reaches every control of the window and its dialogs, the
    // diver sees where it is, and it keeps its place when what it was on
    // goes away.
    m_focusKeeper = new FocusKeeper(*this, new FocusRing(this));
    // Every Subsurface sync runs through it: the push here and the Sync tab's.
    m_subsurfaceRecord = new SubsurfaceSyncRecord({}, this);
    connect(m_subsurfaceRecord, &SubsurfaceSyncRecord::changed, this,
            [this] { util::runLogged("Subsurface push button", [this] { refresh(); }); });

    auto* main = new QWidget;
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("shell-body"));
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_appBar = buildAppBar();
    bodyLayout->addWidget(m_appBar);
    mainLayout->addWidget(m_body, 1);

    // One print queue for the window, made before the holders that print.
    if (!printerCentral)
        printerCentral = std::make_shared<shearwater::SimulatedBleCentral>();
    m_central = printerCentral;
    m_labelPrint = makeLabelPrintService(m_settings, std::move(printerCentral), this);

    // The blend holder restores its remembered target at once; a stored
    // value it cannot use only costs that part of the restore.
    m_blend = new BlendNotifier(m_settings, m_settings.preferences(), {}, this);
    try {
        m_blend->loadTarget();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Blend target restore failed: ") + e.what() + "\n");
    }

    m_tabs = new QStackedWidget;
    m_tabs->setObjectName(QStringLiteral("shell-tabs"));
    for (int i = 0; i < TabCount; ++i) {
        const QString key = QString::fromLatin1(kTabs[i].key);
        QWidget* page = titledPage(QString::fromLatin1(kTabs[i].label), QStringLiteral("shell-tab-") + key);
        if (i == Dives) {
            m_dives = new NavStack(page);
            m_dives->setObjectName(QStringLiteral("shell-dives-navigator"));
            m_tabs->addWidget(m_dives);
            m_tabBuilt[i] = true;
        } else {
            m_tabs->addWidget(page);
        }
    }
    // The Blend page stands for the Gas section until the analyzer session
    // it needs is attached.
    setTabBuilder(Gas, [this] {
        auto* blend = new BlendScreen(*m_blend, this);
        blend->setObjectName(QStringLiteral("shell-tab-gas"));
        return blend;
    });
    auto* scope = new WatermarkSuppressionScope(m_suppression, m_tabs);
    m_watermark = new BackgroundWatermark(scope, 0.0);
    m_watermark->setObjectName(QStringLiteral("shell-watermark"));
    bodyLayout->addWidget(m_watermark, 1);
    mainLayout->addWidget(buildBottomBar());

    m_root = new NavStack(main);
    m_root->setObjectName(QStringLiteral("shell-root-navigator"));
    // Back from a page, the keyboard is on what opened it.
    m_focusKeeper->watchPages(*m_root);
    m_focusKeeper->watchPages(*m_dives);
    // A page over the dive list gives the logo somewhere to lead.
    connect(m_dives, &NavStack::topChanged, this, [this] { util::runLogged("Dives page", [this] { refresh(); }); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_root);

    connect(&m_settings, &SettingsNotifier::changed, this, &AppShell::refresh);
    connect(m_suppression, &WatermarkSuppressionCounter::changed, this, &AppShell::refresh);
    refresh();
}

QWidget* AppShell::buildAppBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("shell-app-bar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 6, 8, 6);

    auto* home = new QToolButton(bar);
    home->setObjectName(QStringLiteral("shell-home"));
    home->setToolTip(QStringLiteral("Home"));
    home->setAutoRaise(true);
    auto* homeLayout = new QHBoxLayout(home);
    homeLayout->setContentsMargins(4, 2, 4, 2);
    auto* logo = new KeelbrightLogo(KeelbrightMark::wordmarkDark, 32, home);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    homeLayout->addWidget(logo);
    home->setFixedSize(logo->sizeHint() + QSize(8, 4));
    connect(home, &QToolButton::clicked, this, &AppShell::goHome);
    m_home = home;
    layout->addWidget(home);
    layout->addStretch(1);

    m_divesActions = new QWidget(bar);
    auto* actions = new QHBoxLayout(m_divesActions);
    actions->setContentsMargins(0, 0, 0, 0);
    if (m_orchestrator)
        addPushButton();
    const struct {
        AppIcon icon;
        const char* tooltip;
        const char* key;
    } pages[] = {{AppIcon::people, "Buddies", "shell-buddies"},
                 {AppIcon::barChart, "Statistics", "shell-statistics"},
                 {AppIcon::map, "Dive sites map", "shell-sites-map"}};
    for (const auto& page : pages) {
        QToolButton* button =
            iconButton(page.icon, QString::fromLatin1(page.tooltip), QString::fromLatin1(page.key), m_divesActions);
        const QString title = QString::fromLatin1(page.tooltip);
        const QString name = QString::fromLatin1(page.key) + QStringLiteral("-page");
        connect(button, &QToolButton::clicked, this, [this, title, name] {
            if (name == QLatin1String("shell-statistics-page") && m_statistics)
                openStatistics();
            else if (name == QLatin1String("shell-buddies-page") && m_statistics)
                m_root->push(new BuddiesListScreen(*m_statistics->annotations));
            else if (name == QLatin1String("shell-sites-map-page") && m_statistics)
                m_root->push(new SitesMapScreen(*m_statistics->annotations, std::nullopt, std::nullopt, m_settings));
            else
                pushFullPage(title, name);
        });
        actions->addWidget(button);
    }
    layout->addWidget(m_divesActions);
    makeChrome(*bar);
    return bar;
}

void AppShell::makeChrome(QWidget& bar)
{
    markArrowRow(bar);
    // The bar's key presses its button: Ctrl+Z an UNDO only, as on the page.
    const auto barKey = [this, &bar](QKeyCombination key, const QString& name, const QString& button,
                                     bool undoOnly) {
        auto* shortcut = new QShortcut(QKeySequence(key), &bar, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        shortcut->setObjectName(name);
        connect(shortcut, &QShortcut::activated, this, [this, button, undoOnly] {
            util::runLogged("Message bar key", [&] {
                MessageBar* shown = MessageBar::current(this);
                auto* target = shown ? shown->findChild<QAbstractButton*>(button) : nullptr;
                if (!target || !target->isVisible() || !target->isEnabled())
                    return;
                if (undoOnly && target->text().compare(QStringLiteral("UNDO"), Qt::CaseInsensitive) != 0)
                    return;
                target->click();
            });
        });
    };
    barKey(Qt::CTRL | Qt::Key_Z, QStringLiteral("shell-chrome-undo-key"), QStringLiteral("message-bar-action"), true);
    barKey(QKeyCombination(Qt::Key_Escape), QStringLiteral("shell-chrome-escape-key"),
           QStringLiteral("message-bar-close"), false);
}

bool AppShell::homeIsElsewhere() const { return m_tabIndex != Dives || (m_dives && m_dives->depth() > 1); }

QWidget* AppShell::buildBottomBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("shell-bottom-bar"));
    // Its top rule (the theme's) and the room under it keep the selected
    // tab's accent line off the page's last row.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 6, 4, 4);
    for (int i = 0; i < TabCount; ++i) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("shell-nav-") + QString::fromLatin1(kTabs[i].key));
        button->setText(QString::fromLatin1(kTabs[i].label));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // The icon in its label's colour: the accent on the selected tab.
        followTheme(button, QStringLiteral("icon"), [button, icon = kTabs[i].icon] {
            const ThemePalette theme = PaletteContext::palette(button);
            const qreal ratio = button->devicePixelRatioF();
            QIcon both(tintedIcon(icon, toQColor(theme.textSecondary), 24, ratio));
            both.addPixmap(tintedIcon(icon, toQColor(theme.accentPrimary), 24, ratio), QIcon::Normal, QIcon::On);
            button->setIcon(both);
        });
        button->setIconSize(QSize(24, 24));
        button->setCheckable(true);
        button->setAutoRaise(true);
        // A click takes the focus too, so the keyboard goes on from the tab
        // the diver chose, not from one left behind.
        button->setFocusPolicy(Qt::StrongFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(button, &QToolButton::clicked, this, [this, i] { setTabIndex(i); });
        layout->addWidget(button);
        m_navButtons.append(button);
        if (i == Gas) {
            // The live analyzer's badge on the flask.
            m_gasNavDot = new StatusDot(Qt::green, 8, button);
            m_gasNavDot->setObjectName(QStringLiteral("nav-gas-dot"));
            m_gasNavDot->hide();
            button->installEventFilter(this);
        }
    }
    makeChrome(*bar);
    return bar;
}

void AppShell::pushFullPage(const QString& title, const QString& objectName)
{
    QWidget* page = titledPage(title, objectName);
    auto* back = new QToolButton(page);
    back->setObjectName(objectName + QStringLiteral("-back"));
    back->setToolTip(QStringLiteral("Back"));
    setThemedIcon(back, AppIcon::chevronLeft, &ThemePalette::textPrimary, 22);
    back->move(8, 8);
    connect(back, &QToolButton::clicked, m_root, &NavStack::pop);
    m_root->push(page);
}

void AppShell::setTabBuilder(Tab tab, TabBuilder build)
{
    m_tabBuilders[tab] = std::move(build);
    // A screen already built is replaced at once (the diver may be on it),
    // and so is the title page of the tab on show.
    if (m_tabBuilt[tab] || m_tabIndex == tab)
        buildTab(tab);
}

void AppShell::buildTab(Tab tab)
{
    TabBuilder build = std::exchange(m_tabBuilders[tab], nullptr);
    if (!build)
        return;
    QWidget* screen = build();
    QWidget* previous = m_tabs->widget(tab);
    m_tabs->insertWidget(tab, screen);
    // The new screen becomes current before the one it replaces goes, so
    // the stack never passes through a neighbouring tab.
    if (m_tabs->currentWidget() == previous)
        m_tabs->setCurrentWidget(screen);
    m_tabs->removeWidget(previous);
    // A title page goes at once; a screen that was shown may still be in
    // the middle of handling an event.
    if (m_tabBuilt[tab])
        previous->deleteLater();
    else
        delete previous;
    m_tabBuilt[tab] = true;
}

QWidget* AppShell::tabScreen(Tab tab)
{
    if (tab < 0 || tab >= TabCount)
        return nullptr;
    buildTab(tab);
    return m_tabs->widget(tab);
}

void AppShell::attachStatistics(db::DiveDao& dives, db::DiveAnnotationsDao& annotations,
                                db::DiveDerivedStatsDao& derivedStats)
{
    m_statistics = StatisticsStores{&dives, &annotations, &derivedStats};
}

void AppShell::openStatistics()
{
    if (!m_statistics)
        return;
    auto* screen = new StatisticsScreen(*m_statistics->dives, *m_statistics->annotations, *m_statistics->derivedStats);
    connect(screen, &StatisticsScreen::backRequested, m_root, &NavStack::pop);
    m_root->push(screen);
}

void AppShell::attachDiveList(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveMergeDao& merges)
{
    if (m_diveList)
        return;
    m_diveList = new DiveListNotifier(dives, annotations, merges, this);
    m_diveListScreen = new DiveListScreen(*m_diveList);
    QWidget* placeholder = m_dives->root();
    m_dives->insertWidget(0, m_diveListScreen);
    m_dives->removeWidget(placeholder);
    placeholder->deleteLater();
    m_dives->setCurrentIndex(m_dives->count() - 1);

    m_selectionBar = new DiveSelectionAppBar(*m_diveList);
    static_cast<QVBoxLayout*>(m_appBar->parentWidget()->layout())->insertWidget(1, m_selectionBar);
    makeChrome(*m_selectionBar);
    // The list follows every commit: bringing it up to date reads only what
    // changed since its last load, not the whole log again.
    setDiveListReload([this] { m_diveList->startCatchUp(); });
    connect(m_diveList, &DiveListNotifier::changed, this, &AppShell::refresh);
    // Back on the list after a page above it closed: what it edited shows.
    connect(m_dives, &NavStack::topChanged, this, [this](QWidget* top) {
        if (top == m_diveListScreen)
            m_diveList->startCatchUp();
    });
    refresh();
}

void AppShell::attachDiveDetail(const DiveDetailPagerStores& stores)
{
    m_detailStores = std::make_unique<DiveDetailPagerStores>(stores);
    if (m_diveListScreen)
        connectDiveDetail(*m_diveListScreen, *m_dives, stores);
}

void AppShell::attachPlanner(db::DivePlansDao& plans)
{
    if (m_planner)
        return;
    m_planner = new DivePlanNotifier(plans, m_settings, this);
    m_planner->load();
    setTabBuilder(Plan, [this] { return new DivePlanScreen(*m_planner, m_settings); });
    refresh();
}

void AppShell::addPushButton()
{
    if (m_pushButton)
        return;
    m_pushButton = iconButton(AppIcon::cloudUpload, QStringLiteral("Push to Subsurface Cloud"),
                              QStringLiteral("shell-push-subsurface"), m_divesActions);
    connect(m_pushButton, &QToolButton::clicked, this, [this] { syncSubsurface(); });
    // Asleep while its sync runs: the keys wait on it, not on Buddies.
    keepKeysWhileAsleep(*m_pushButton);
    // While a push runs the button turns into a small spinner.
    m_pushSpinner = new BusySpinner(m_pushButton);
    m_pushSpinner->setObjectName(QStringLiteral("shell-push-spinner"));
    m_pushSpinner->setFixedSize(18, 18);
    m_pushSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pushSpinner->hide();
    // Its icon comes and goes with the spinner: set where that is decided.
    followTheme(m_pushButton, QStringLiteral("icon"), [this] { refreshPushButton(); });
    // First in the row, and so first for the keyboard after the logo.
    static_cast<QHBoxLayout*>(m_divesActions->layout())->insertWidget(0, m_pushButton);
    // Added after the bar was first shown, it must be shown itself.
    m_pushButton->show();
}

void AppShell::attachSubsurface(SubsurfaceDeps deps)
{
    m_subsurfaceKeyStore = deps.keyStore;
    if (m_subsurfaceKeyStore)
        m_subsurfaceCredentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(*m_subsurfaceKeyStore);
    initSubsurfaceSync(std::move(deps));
}

QCoro::Task<> AppShell::initSubsurfaceSync(SubsurfaceDeps deps)
{
    QPointer<AppShell> self(this);
    try {
        if (!m_subsurfaceCredentials)
            throw std::invalid_argument("no secure key store for the Subsurface Cloud account");
        QString cloneFolder;
        if (deps.cloneFolder) {
            auto folder = deps.cloneFolder();
            cloneFolder = co_await std::move(folder);
        } else {
            QFuture<AppDataPathsPtr> resolving = appDataPaths();
            const AppDataPathsPtr paths = co_await resolving;
            cloneFolder = QString::fromStdU16String(paths->subsurfaceCloneFolder().u16string());
        }
        if (!self)
            co_return;
        if (cloneFolder.isEmpty())
            throw std::invalid_argument("no Subsurface clone folder");
        const subsurface::SubsurfaceCloudConfig config =
            deps.config ? *deps.config : subsurface::SubsurfaceCloudConfig::fromBuild();
        auto syncSource =
            std::make_shared<subsurface::DaoSubsurfaceSyncDataSource>(deps.dives, deps.annotations, deps.equipment);
        auto orchestrator = std::make_shared<subsurface::SubsurfaceSyncOrchestrator>(
            m_subsurfaceCredentials, std::move(syncSource), cloneFolder, config);
        // One watch for the sync and the import: the Sync tab shows a silent
        // server and its Cancel reaches whichever waits on it.
        m_gitNetworkWatch = new subsurface::GitNetworkWatch(
            deps.waitLimits ? *deps.waitLimits : subsurface::GitWaitLimits{}, this);
        m_subsurfaceServerConfigured = !config.gitHost.isEmpty();
        orchestrator->setNetworkWatch(m_gitNetworkWatch);
        auto bootstrapSource = std::make_shared<subsurface::DaoBootstrapDataSource>(deps.dives, deps.annotations);
        m_subsurfaceImporter = std::make_shared<subsurface::SubsurfaceBootstrapImporter>(
            m_subsurfaceCredentials, cloneFolder, std::move(bootstrapSource), subsurface::SubsurfaceToSelkarMapper{},
            config);
        m_subsurfaceImporter->setNetworkWatch(m_gitNetworkWatch);
        m_subsurfaceOrchestrator = std::move(orchestrator);
        if (!m_orchestrator) {
            m_orchestrator = m_subsurfaceOrchestrator.get();
            m_pushWithoutServer = !m_subsurfaceServerConfigured;
            if (m_pushWithoutServer)
                util::debugLog("No Subsurface server: set the KB_SUBSURFACE_GIT_HOST build option or the "
                               "KEELBRIGHT_SUBSURFACE_GIT_HOST environment variable to sync with one.\n");
            addPushButton();
        }
        if (auto* settings = qobject_cast<SettingsScreen*>(m_tabs->widget(Settings)))
            settings->refreshSyncTab();
        refresh();
    } catch (...) {
        util::debugLog("Subsurface sync init failed: " + util::errorText(std::current_exception()) + "\n");
    }
}

cloud::SyncHealthService* AppShell::attachSyncHealth(cloud::BackendClient& backend,
                                                     std::shared_ptr<platform::FlowClock> clock)
{
    if (m_syncHealth)
        return m_syncHealth;
    m_syncHealth = new cloud::SyncHealthService(std::make_shared<cloud::SupabaseSyncHealthClient>(backend),
                                                cloud::SyncHealthService::kDefaultInterval, std::move(clock), this);
    auto* mainLayout = static_cast<QVBoxLayout*>(m_body->parentWidget()->layout());
    const int at = mainLayout->indexOf(m_body);
    mainLayout->removeWidget(m_body);
    mainLayout->insertWidget(at, new SyncHealthBannerColumn(*m_syncHealth, m_body), 1);
    m_syncHealthFollow = cloud::followBackendSession(*m_syncHealth, backend);
    return m_syncHealth;
}

AppShell::~AppShell()
{
    if (m_syncHealth) {
        disconnect(m_syncHealthFollow);
        m_syncHealth->dispose();
    }
    if (m_analyzerSession)
        m_analyzerSession->dispose();
    if (m_diveList)
        m_diveList->dispose();
    if (m_planner)
        m_planner->dispose();
}

AnalyzerSession* AppShell::attachAnalyzer(db::GasAnalysesDao& dao, std::shared_ptr<platform::KeepAwake> keepAwake,
                                          std::function<void(std::exception_ptr)> crashSink,
                                          std::shared_ptr<platform::BleCentral> bridgeCentral)
{
    if (m_analyzerSession)
        return m_analyzerSession;
    AnalyzerSessionOptions options;
    options.crashSink = std::move(crashSink);
    options.central = bridgeCentral ? std::move(bridgeCentral) : m_central;
    m_analyzerSession =
        new AnalyzerSession(m_settings, dao, *m_labelPrint, *m_blend, std::move(keepAwake), std::move(options), this);

    db::GasAnalysesDao* analyses = &dao;
    setTabBuilder(Gas, [this, analyses] {
        auto* gas =
            new GasScreen(*m_blend, m_settings, *m_analyzerSession, [this] { goHome(); }, *analyses, *m_labelPrint);
        gas->setObjectName(QStringLiteral("shell-tab-gas"));
        return gas;
    });
    connect(m_analyzerSession, &AnalyzerSession::changed, this, &AppShell::refreshGasNav);
    refresh();
    return m_analyzerSession;
}

void AppShell::refreshGasNav()
{
    if (!m_gasNavDot)
        return;
    const bool connected = m_analyzerSession && m_analyzerSession->controller().isConnected();
    const bool ok = m_analyzerSession && m_analyzerSession->okRunning();
    const GasNavItem item = gasNavItem(connected, ok, m_tabIndex == Gas);
    if (item.dot)
        m_gasNavDot->setColor(item.dot->resolve(m_gasNavDot));
    m_gasNavDot->setVisible(item.dot.has_value());
}

void AppShell::setTabIndex(int index)
{
    if (index < 0 || index >= TabCount)
        return;
    // A dive page left with unsaved edits behind another tab would hold them
    // where nobody sees them while a sync or another page's save goes on:
    // leaving asks as closing the window does, and "Stay" stays.
    if (m_tabIndex == Dives && index != Dives && m_dives && !m_dives->mayLeaveAll()) {
        refresh();
        return;
    }
    m_tabIndex = index;
    refresh();
}

double AppShell::watermarkOpacity() const
{
    if (m_tabIndex == Settings)
        return 0.0;
    if (m_tabIndex == Dives && m_suppression->value() > 0)
        return 0.0;
    return m_settings.watermarkOpacity();
}

void AppShell::refresh()
{
    buildTab(static_cast<Tab>(m_tabIndex));
    m_tabs->setCurrentIndex(m_tabIndex);
    // Gas and Settings bring their own top bars; selecting dives swaps the
    // Dives app bar for the selection bar.
    const bool selecting = m_diveList && m_diveList->selectionMode() && m_tabIndex == Dives;
    m_appBar->setVisible(m_tabIndex != Gas && m_tabIndex != Settings && !selecting);
    if (m_selectionBar)
        m_selectionBar->setVisible(selecting);
    m_divesActions->setVisible(m_tabIndex == Dives);
    // On the dive list itself the logo leads nowhere: no Tab stop that
    // does nothing on Enter. A click on it still answers, with nothing.
    m_home->setFocusPolicy(homeIsElsewhere() ? Qt::TabFocus : Qt::NoFocus);
    refreshPushButton();
    for (int i = 0; i < m_navButtons.size(); ++i)
        m_navButtons[i]->setChecked(i == m_tabIndex);
    refreshGasNav();
    m_watermark->setOpacity(watermarkOpacity());
}

void AppShell::refreshPushButton()
{
    if (!m_pushButton)
        return;
    // A sync the Sync tab started holds the clone too.
    const bool busy = m_syncing || m_subsurfaceRecord->running();
    // Without a server nothing can be tried: the Sync tab's Push is
    // disabled for the same reason, with the same sentence.
    m_pushButton->setEnabled(!busy && !m_pushWithoutServer);
    QString tip = QStringLiteral("Push to Subsurface Cloud");
    if (busy)
        tip = QStringLiteral("Syncing\u2026");
    else if (m_pushWithoutServer)
        tip = subsurface::SubsurfaceCloudConfig::noHostText();
    m_pushButton->setToolTip(tip);
    m_pushButton->setAccessibleDescription(m_pushWithoutServer ? tip : QString());
    m_pushButton->setIcon(
        busy ? QIcon()
             : QIcon(tintedIcon(AppIcon::cloudUpload, toQColor(PaletteContext::palette(m_pushButton).textPrimary), 22,
                                m_pushButton->devicePixelRatioF())));
    if (m_pushSpinner) {
        const QSize button = m_pushButton->size();
        m_pushSpinner->move((button.width() - 18) / 2, (button.height() - 18) / 2);
        m_pushSpinner->setVisible(busy);
    }
}

void AppShell::goHome()
{
    if (m_dives && !m_dives->popToRoot())
        return;
    if (m_tabIndex != Dives)
        setTabIndex(Dives);
}

void AppShell::onViewDives()
{
    setTabIndex(Dives);
    if (m_reloadDives) {
        try {
            m_reloadDives();
        } catch (const std::exception& e) {
            util::debugLog(std::string("loadDives failed: ") + e.what());
        }
    }
}

void AppShell::attachImport(shearwater::ImportNotifier& notifier)
{
    shearwater::ImportNotifier* flow = &notifier;
    setTabBuilder(Import, [this, flow] { return new ImportScreen(*flow, [this] { onViewDives(); }); });
    refresh();
}

QCoro::Task<> AppShell::syncSubsurface()
{
    if (!m_orchestrator || m_pushWithoutServer || m_syncing || m_subsurfaceRecord->running())
        co_return;
    m_syncing = true;
    refresh();
    QPointer<AppShell> self(this);
    QPointer<QWidget> host(window());
    PushMessage message;
    try {
        auto run = m_subsurfaceRecord->run([orchestrator = m_orchestrator] { return orchestrator->syncNow(); });
        const subsurface::SubsurfaceSyncResult result = co_await std::move(run);
        message = subsurfacePushMessage(result, diveListNumber());
    } catch (...) {
        message = subsurfacePushFailureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    // A result to read: a notice, so a save's overwrite notice and it come
    // in turn rather than one over the other.
    if (host)
        MessageBar::showNotice(host, message.text, message.timeoutMs, MessageBar::kSubsurfaceSyncKey);
    m_syncing = false;
    refresh();
}

DiveListNumber AppShell::diveListNumber() const
{
    // The list in place when the text is written: the shell may install it
    // after a sync has begun.
    return [self = QPointer<const AppShell>(this)](const std::string& diveId) -> std::optional<std::int64_t> {
        if (!self || !self->m_diveList)
            return std::nullopt;
        return self->m_diveList->sequenceOf(diveId);
    };
}

void AppShell::installSettingsScreen(repair::LocalDataRepairDeps repairDeps)
{
    installSettingsScreen(std::move(repairDeps), SettingsScreenOptions{});
}

void AppShell::installSettingsScreen(repair::LocalDataRepairDeps repairDeps, SettingsScreenOptions options)
{
    options.onHome = [this] { goHome(); };
    options.pushPage = [this](QWidget* page) { m_root->push(page); };
    options.popPage = [this] { m_root->pop(); };
    options.labelPrintService = m_labelPrint;
    // The Sync tab gets the Subsurface objects as they are when it is built.
    options.syncTab = [self = QPointer<AppShell>(this), base = std::move(options.syncTab)] {
        SyncTabDeps deps = base ? base() : SyncTabDeps{};
        if (self) {
            deps.orchestrator = self->m_subsurfaceOrchestrator;
            deps.credentials = self->m_subsurfaceCredentials;
            deps.importer = self->m_subsurfaceImporter;
            deps.networkWatch = self->m_gitNetworkWatch;
            deps.subsurfaceServerConfigured = self->m_subsurfaceServerConfigured;
            deps.subsurfaceRecord = self->m_subsurfaceRecord;
            deps.listNumber = self->diveListNumber();
        }
        return deps;
    };
    // Held until the tab is first shown; the screen is built once.
    auto parts = std::make_shared<std::pair<repair::LocalDataRepairDeps, SettingsScreenOptions>>(std::move(repairDeps),
                                                                                               std::move(options));
    setTabBuilder(Settings, [this, parts] {
        return new SettingsScreen(m_settings, std::move(parts->first), std::move(parts->second));
    });
    refresh();
}

void AppShell::installEquipment(db::EquipmentDao& dao, db::DiveDao* dives, db::GasAnalysesDao* analyses,
                                std::shared_ptr<repair::ShareService> share)
{
    QPointer<AppShell> self(this);
    auto openDive = [self](const db::Dive& dive) {
        // Without the detail stores (a shell made for a test) a dive opens nowhere.
        if (self && self->m_detailStores)
            openStandaloneDive(*self->m_root, dive, *self->m_detailStores);
    };
    OpenCylinderAnalyses openAnalyses;
    if (analyses) {
        openAnalyses = [self, analyses, share](const std::string& cylinderId, const std::optional<QString>& label) {
            if (self)
                self->openCylinderAnalyses(*analyses, share, cylinderId, label);
        };
    }
    db::EquipmentDao* equipment = &dao;
    setTabBuilder(Equipment, [this, equipment, dives, openDive = std::move(openDive),
                              openAnalyses = std::move(openAnalyses)] {
        return new EquipmentLandingScreen(*equipment, *m_root, dives, openDive, openAnalyses);
    });
}

void AppShell::openCylinderAnalyses(db::GasAnalysesDao& analyses, const std::shared_ptr<repair::ShareService>& share,
                                    const std::string& cylinderId, const std::optional<QString>& label)
{
    ShareCsvOperation shareCsv = [share](QString csv, QString fileName, std::optional<QRect> origin) {
        return shareCsvThrough(share, std::move(csv), std::move(fileName), origin);
    };
    auto* page = new GasAnalysisLogScreen(analyses, cylinderId, label, std::move(shareCsv), m_labelPrint,
                                          /*embedded=*/false, m_blend);
    QPointer<NavStack> root(m_root);
    connect(page, &GasAnalysisLogScreen::backRequested, this, [root] {
        if (root)
            root->pop();
    });
    m_root->push(page);
}

void AppShell::attachAttachmentServices(std::shared_ptr<attachments::AttachmentServices> services)
{
    m_attachments = std::move(services);
}

attachments::AttachmentUploader* AppShell::attachmentUploader() const
{
    return m_attachments ? &m_attachments->uploader() : nullptr;
}

attachments::AttachmentDownloader* AppShell::attachmentDownloader() const
{
    return m_attachments ? &m_attachments->downloader() : nullptr;
}

bool AppShell::mayClose() const { return m_root->mayLeaveAll() && m_dives->mayLeaveAll(); }

void AppShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* top = window();
    if (top != this && m_closeWatched != top) {
        if (m_closeWatched)
            m_closeWatched->removeEventFilter(this);
        m_closeWatched = top;
        top->installEventFilter(this);
    }
}

bool AppShell::focusNextPrevChild(bool next) { return focusNextPrevChildInReadingOrder(*this, *m_focusKeeper, next); }

bool AppShell::eventFilter(QObject* watched, QEvent* event)
{
    // The window starts with the keys on its first control, ringed, not on
    // whatever Qt's creation order hands the focus to, unmarked.
    if (watched == m_closeWatched && event->type() == QEvent::WindowActivate && !m_startFocusGiven) {
        m_startFocusGiven = true;
        if (QWidget* first = nextTabStop(*this, nullptr, true)) {
            first->setFocus(Qt::TabFocusReason);
            if (FocusRing* ring = FocusRing::current())
                ring->showOn(first);
        }
    }
    // Tab in a window whose focus went nowhere starts the reading order.
    if (watched == m_closeWatched && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        QWidget* focus = QApplication::focusWidget();
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && (!focus || focus == watched)) {
            const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            moveFocusInReadingOrder(*this, nullptr, next);
            return true;
        }
    }
    if (m_gasNavDot && watched == m_gasNavDot->parent() && event->type() == QEvent::Resize) {
        // At the top right of the centred 24 px icon.
        const auto* button = static_cast<QWidget*>(watched);
        m_gasNavDot->move(button->width() / 2 + 8, 4);
    }
    if (watched == m_closeWatched && event->type() == QEvent::Close && !mayClose()) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kb::ui
