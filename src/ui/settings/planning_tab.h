// The Planning settings tab: the bailout breathing rates, ascent rates and
// the bailout kit the planner may count on.
#pragma once

#include "ui/settings/settings_tab_page.h"

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class SettingsSwitch;
class ValueStepper;

class PlanningTab : public SettingsTabPage {
    Q_OBJECT

public:
    explicit PlanningTab(SettingsNotifier& settings, QWidget* parent = nullptr);

private:
    void refresh();

    SettingsNotifier& m_settings;
    ValueStepper* m_sacBottom = nullptr;
    ValueStepper* m_sacDeco = nullptr;
    ValueStepper* m_ascentFast = nullptr;
    ValueStepper* m_ascentSlow = nullptr;
    SettingsSwitch* m_gueDiluent = nullptr;
    SettingsSwitch* m_tank68 = nullptr;
    SettingsSwitch* m_tank12 = nullptr;
};

} // namespace kb::ui
