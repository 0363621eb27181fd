// The Settings tab of the shell: a top bar with Home and five tabs (General,
// Planning, Gas, Sync, About) over their pages. Every control writes through
// the settings store at once; there is no save step. The screen owns the
// repair tools the Sync and About tabs run.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "platform/repair/local_data_repair.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/sync_tab.h"

class QStackedWidget;

namespace kb {
class SettingsNotifier;
}
namespace kb::label_printer {
class LabelPrintService;
}

namespace kb::ui {

class TabTopBar;

struct SettingsScreenOptions {
    /// The shell's go-home.
    std::function<void()> onHome;
    /// Opens a page above the shell (the component gallery).
    std::function<void(QWidget*)> pushPage;
    /// Closes the page on top (the gallery's back button).
    std::function<void()> popPage;
    AboutInfo about = currentAboutInfo();
    /// Fills the Gas tab's "Label printer" group; none leaves it out.
    label_printer::LabelPrintService* labelPrintService = nullptr;
    /// What the Sync tab is built from, asked on every build of the tab;
    /// none gives a tab with the repair group only.
    std::function<SyncTabDeps()> syncTab;
};

class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    enum Tab { General = 0, Planning, Gas, Sync, About, TabCount };
    /// The tabs' identifiers, in order; each tab of the bar carries its own as
    /// its tab data.
    static constexpr std::array<const char*, TabCount> kTabKeys{
        "settings-tab-general", "settings-tab-planning", "settings-tab-gas", "settings-tab-sync", "settings-tab-about"};

    SettingsScreen(SettingsNotifier& settings, repair::LocalDataRepairDeps repairDeps, SettingsScreenOptions options,
                   QWidget* parent = nullptr);

    [[nodiscard]] TabTopBar* topBar() const { return m_topBar; }
    [[nodiscard]] int currentTab() const;
    void setCurrentTab(int tab);
    [[nodiscard]] QWidget* page(int tab) const;
    [[nodiscard]] const std::shared_ptr<repair::LocalDataRepair>& repairTools() const { return m_repair; }
    /// Builds the Sync tab again when the Subsurface objects it would be
    /// built from came or went since (the shell makes them after start-up).
    void refreshSyncTab();

private:
    QWidget* buildPage(int tab);
    void showTab(int tab);
    void rebuildPage(int tab);
    void openGallery();

    SettingsNotifier& m_settings;
    SettingsScreenOptions m_options;
    std::shared_ptr<repair::LocalDataRepair> m_repair;
    TabTopBar* m_topBar = nullptr;
    QStackedWidget* m_pages = nullptr;
    std::array<QWidget*, TabCount> m_built{};
};

} // namespace kb::ui
