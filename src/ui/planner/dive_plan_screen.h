// The Plan tab of the shell: the plan held by the dive plan state holder,
// edited on two tabs ("Plan" and "Bailout"), with the plan's name, the save
// action, the saved plans and a new plan in its app bar. It computes nothing
// about the plan: figures come from the holder's result and edits go to its
// operations. Every notification updates the views in place; only the tab
// on screen is brought up to date at once, the other when it is shown.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "data/models/dive_plan_segment.h"

class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace kb {
class DivePlanNotifier;
class SettingsNotifier;
} // namespace kb

namespace kb::ui {

class BailoutSection;
class DiveProfileChart;
class PaintedLabel;
class PlanBailoutBottlesEditor;
class PlanGasesEditor;
class PlanOutputSection;
class PlanSegmentsEditor;
class PlanSettingsPanel;

/// The question asked before a saved plan named `name` replaces a plan with
/// unsaved changes.
[[nodiscard]] QString openOverUnsavedText(const std::string& name);

/// Where a bailout from the planned dive starts: the deepest segment that
/// lasts at least a minute; 0 when there is none.
[[nodiscard]] double planBailoutDepth(const std::vector<model::DivePlanSegment>& segments);

class DivePlanScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSavedMessageMs = 2000;
    enum Tab { PlanTab = 0, BailoutTab = 1 };

    DivePlanScreen(DivePlanNotifier& holder, const SettingsNotifier& settings, QWidget* parent = nullptr);
    ~DivePlanScreen() override;

    [[nodiscard]] int currentTab() const;
    void setCurrentTab(int tab);

    /// The save button's action: asks for a name first when the field is
    /// blank (the dialog is modal and answered later).
    void saveCurrent();
    /// Opens the saved-plans sheet over the window.
    void openSavedSheet();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildAppBar();
    QWidget* buildPlanTab();
    QWidget* buildBailoutTab();
    void onHolderChanged();
    void onInputErrorChanged();
    /// Whether a field the plan's figures come from holds a refused text.
    [[nodiscard]] bool planInputRefused() const;
    /// The same for the bailout's figures, which also come from the bottles.
    [[nodiscard]] bool bailoutInputRefused() const;
    /// The plan is about to be replaced: refused texts go with it.
    void dropInputErrors();
    void syncNameFromHolder();
    void refreshAppBar();
    void refreshPlanTab();
    void refreshBailoutTab();
    /// Saves as the save button does, then runs `then` once the plan is
    /// saved (not when the save is refused, fails or its name is not given).
    void saveThen(std::function<void()> then);
    void promptForName(std::function<void()> then);
    /// True once saved.
    bool saveNamed();
    /// Opens the saved plan of that id (named `name`), asking first when the
    /// plan in the editor has unsaved changes: "Stay", "Discard" or "Save".
    void openSavedPlan(const std::string& id, const std::string& name);
    void startNewPlan();
    void showFailure(const char* step, const QString& lead);
    void fitPage(QScrollArea* scroll);

    DivePlanNotifier& m_holder;
    const SettingsNotifier& m_settings;

    QWidget* m_pip = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_save = nullptr;
    QToolButton* m_savedPlans = nullptr;
    QToolButton* m_newPlan = nullptr;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_planScroll = nullptr;
    QScrollArea* m_bailoutScroll = nullptr;

    PlanSettingsPanel* m_settingsPanel = nullptr;
    PlanGasesEditor* m_gases = nullptr;
    PlanSegmentsEditor* m_segments = nullptr;
    DiveProfileChart* m_planChart = nullptr;
    QWidget* m_planChartDivider = nullptr;
    PlanOutputSection* m_output = nullptr;

    PlanBailoutBottlesEditor* m_bottles = nullptr;
    DiveProfileChart* m_bailoutChart = nullptr;
    QWidget* m_bailoutChartDivider = nullptr;
    PaintedLabel* m_bailoutHint = nullptr;
    BailoutSection* m_bailout = nullptr;

    bool m_planStale = true;
    bool m_bailoutStale = true;
};

} // namespace kb::ui
