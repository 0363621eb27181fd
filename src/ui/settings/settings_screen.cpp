/*
 * Shows five settings pages behind a tab bar and starts the repair actions that two of them offer.
 * A tab's number is at once its index in the bar, in the page stack and in m_built, and rebuilding
 * a page has to keep the three in step. Tab changes start at the bar, whose signal leads to
 * showTab(). The pages' callbacks hold the repair tools weakly, while the screen holds them
 * strongly.
 */
#include "ui/settings/settings_screen.h"

#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/settings/settings_notifier.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/tab_top_bar.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"
#include "ui/gallery/component_gallery_screen.h"
#include "ui/settings/gas_settings_tab.h"
#include "ui/settings/general_tab.h"
#include "ui/settings/planning_tab.h"
#include "ui/settings/repair_dialogs.h"
#include "ui/settings/sync_tab.h"

namespace kb::ui {
namespace {

/// Runs one repair action; the tools catch their own failures, and the task
/// keeps itself (and the tools) alive until it ends.
void run(const std::shared_ptr<repair::LocalDataRepair>& tools, QCoro::Task<void> (repair::LocalDataRepair::*action)())
{
    // Null when a callback's weak pointer has expired; the action is then skipped.
    if (tools)
        ((*tools).*action)();
}

} // namespace

SettingsScreen::SettingsScreen(SettingsNotifier& settings, repair::LocalDataRepairDeps repairDeps,
                               SettingsScreenOptions options, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("settings-screen"));
    m_repair =
        std::make_shared<repair::LocalDataRepair>(std::move(repairDeps), std::make_shared<ScreenRepairPrompts>(this));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topBar = new TabTopBar({QStringLiteral("General"), QStringLiteral("Planning"), QStringLiteral("Gas"),
                              QStringLiteral("Sync"), QStringLiteral("About")},
                             [this] {
                                 if (m_options.onHome)
                                     m_options.onHome();
                             });
    m_topBar->setObjectName(QStringLiteral("settings-top-bar"));
    // kTabKeys, the labels above and the Tab enum must share one order, as they are matched by
    // index alone.
    for (int i = 0; i < TabCount; ++i)
        m_topBar->tabBar()->setTabData(i, QString::fromLatin1(kTabKeys[i]));
    column->addWidget(m_topBar);

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("settings-pages"));
    for (int i = 0; i < TabCount; ++i) {
        m_built[i] = buildPage(i);
        m_pages->addWidget(m_built[i]);
    }
    column->addWidget(m_pages, 1);
    // Connected after the pages are in place, because showTab() replaces entries of m_built and
    // expects each of them to exist.
    connect(m_topBar->tabBar(), &QTabBar::currentChanged, this, &SettingsScreen::showTab);
}

// The page comes back without a parent; adding it to the stack gives it an owner. Values outside
// the named cases would build the About page, so callers pass checked indexes.
QWidget* SettingsScreen::buildPage(int tab)
{
    switch (tab) {
    case General:
        return new GeneralTab(m_settings);
    case Planning:
        return new PlanningTab(m_settings);
    case Gas:
        return new GasSettingsTab(m_settings, m_options.labelPrintService);
    case Sync: {
        std::weak_ptr<repair::LocalDataRepair> tools = m_repair;
        return new SyncTab(m_options.syncTab ? m_options.syncTab() : SyncTabDeps{},
                           {[tools] { run(tools.lock(), &repair::LocalDataRepair::forceStampOwnerId); },
                            [tools] { run(tools.lock(), &repair::LocalDataRepair::drainQueueManually); },
                            [tools] { run(tools.lock(), &repair::LocalDataRepair::confirmAndResetLocalData); }});
    }
    default: {
        std::weak_ptr<repair::LocalDataRepair> tools = m_repair;
        return new AboutTab(
            m_options.about, [this] { openGallery(); },
            [tools] { run(tools.lock(), &repair::LocalDataRepair::shareBleDebugLog); });
    }
    }
}

int SettingsScreen::currentTab() const { return m_topBar->tabBar()->currentIndex(); }

// Goes through the bar, so showTab() runs by its signal. Choosing the tab that is already current
// emits nothing and rebuilds nothing.
void SettingsScreen::setCurrentTab(int tab) { m_topBar->tabBar()->setCurrentIndex(tab); }

// Null for an index out of range. Don't keep the pointer, as rebuildPage() replaces the page and
// deletes the old one.
QWidget* SettingsScreen::page(int tab) const { return tab >= 0 && tab < TabCount ? m_built[tab] : nullptr; }

void SettingsScreen::showTab(int tab)
{
    if (tab < 0 || tab >= TabCount)
        return;
    // The editing tabs are built anew when they come back into view, so
    // their text fields show the stored (clamped) values again.
    if (tab == General || tab == Planning || tab == Gas)
        rebuildPage(tab);
    m_pages->setCurrentIndex(tab);
}

// Inserts the new page before removing the old one. For Sync, the new page takes index 3, the old
// one moves to 4 and About to 5; the removal then brings About back to 4.
void SettingsScreen::rebuildPage(int tab)
{
    const bool shown = m_pages->currentIndex() == tab;
    QWidget* fresh = buildPage(tab);
    m_pages->insertWidget(tab, fresh);
    m_pages->removeWidget(m_built[tab]);
    // removeWidget() does not delete the page, and deferring the deletion lets a handler of the
    // old page that is still running finish.
    m_built[tab]->deleteLater();
    m_built[tab] = fresh;
    // Removing the visible page makes the stack pick another, so the choice is restored.
    if (shown)
        m_pages->setCurrentIndex(tab);
}

// Compares only whether the two objects are present, not which ones they are. If nothing came or
// went, the page stays as it is, along with whatever state it holds.
void SettingsScreen::refreshSyncTab()
{
    if (!m_options.syncTab)
        return;
    const SyncTabDeps deps = m_options.syncTab();
    const auto* current = qobject_cast<SyncTab*>(m_built[Sync]);
    if (current && current->hasSubsurface() == static_cast<bool>(deps.orchestrator) &&
        current->hasImporter() == static_cast<bool>(deps.importer))
        return;
    rebuildPage(Sync);
}

// Builds the gallery page without a parent and hands it to pushPage. With no pushPage nothing
// would own the page, so it is deleted together with its children.
void SettingsScreen::openGallery()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("component-gallery-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* back = new QToolButton(page);
    back->setObjectName(QStringLiteral("component-gallery-back"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAutoRaise(true);
    setThemedIcon(back, AppIcon::chevronLeft, &ThemePalette::textPrimary, 22);
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(new ComponentGalleryScreen(page), 1);
    if (m_options.pushPage) {
        connect(back, &QToolButton::clicked, this, [this] {
            if (m_options.popPage)
                m_options.popPage();
        });
        m_options.pushPage(page);
    } else {
        delete page;
    }
}

} // namespace kb::ui
