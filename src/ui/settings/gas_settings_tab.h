// The Gas settings tab: blending prices and the blend tab's starting values,
// and the analyzer's MOD rows and fill pressure.
#pragma once

#include "ui/settings/settings_tab_page.h"

class QComboBox;

namespace kb {
class SettingsNotifier;
}
namespace kb::label_printer {
class LabelPrintService;
}

namespace kb::ui {

class SettingsSwitch;

/// The fill orders the drop-down offers: label and stored value.
struct FillOrderOption {
    const char* label;
    const char* value;
};
inline constexpr FillOrderOption kFillOrderOptions[] = {
    {"He → O₂ → top-off", "heThenO2ThenTopoff"},
    {"O₂ → He → top-off", "o2ThenHeThenTopoff"},
    {"O₂ → top-off → He", "o2ThenTopoffThenHe"},
};

class GasSettingsTab : public SettingsTabPage {
    Q_OBJECT

public:
    /// With a print service, the tab ends with the "Label printer" group.
    explicit GasSettingsTab(SettingsNotifier& settings, label_printer::LabelPrintService* labelPrint = nullptr,
                            QWidget* parent = nullptr);

private:
    void refresh();

    SettingsNotifier& m_settings;
    QComboBox* m_sequence = nullptr;
    SettingsSwitch* m_realGas = nullptr;
};

/// `value` with exactly `decimals` decimals (0.05 with three is "0.050").
[[nodiscard]] QString fixedText(double value, int decimals);
/// The fill-pressure text: 230 for 230.0, 232.5 for 232.5.
[[nodiscard]] QString fillPressureText(double bar);

} // namespace kb::ui
