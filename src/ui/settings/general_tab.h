// The General settings tab: theme, the diver's initials, and how the dive
// profile looks (speed colouring, watermark, END).
#pragma once

#include "ui/settings/settings_tab_page.h"

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class SettingsSwitch;
class ValueStepper;

class GeneralTab : public SettingsTabPage {
    Q_OBJECT

public:
    explicit GeneralTab(SettingsNotifier& settings, QWidget* parent = nullptr);

private:
    void refresh();

    SettingsNotifier& m_settings;
    SettingsSwitch* m_speedGraph = nullptr;
    ValueStepper* m_watermark = nullptr;
    SettingsSwitch* m_endCountsO2 = nullptr;
};

/// The watermark stepper's value: the opacity in percent, rounded.
[[nodiscard]] int watermarkPercent(double opacity);

} // namespace kb::ui
