/*
 * Builds three groups of setting rows, each control filled once from the settings object and given
 * a lambda that writes the user's change back. After that the data flows the other way: the
 * settings object's changed signal runs refresh, which reads the stored values again into the
 * speed switch, the watermark stepper and the END switch. The stepper works in whole percent while
 * the store holds a fraction, so the value is converted in both directions.
 */
#include "ui/settings/general_tab.h"

#include <QHBoxLayout>

#include <cmath>

#include "platform/settings/settings_notifier.h"
#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"
#include "ui/components/value_stepper.h"
#include "ui/settings/setting_text_field.h"
#include "ui/settings/settings_switch.h"
#include "ui/settings/theme_picker.h"

namespace kb::ui {

// Rounds instead of truncating because a product can land just under the whole number: 0.29 * 100
// is slightly less than 29, and a plain cast would give 28.
int watermarkPercent(double opacity) { return static_cast<int>(std::lround(opacity * 100)); }

GeneralTab::GeneralTab(SettingsNotifier& settings, QWidget* parent)
    : SettingsTabPage(QStringLiteral("settings-general"), parent)
    , m_settings(settings)
{
    auto* theme = new SettingsGroup(QStringLiteral("Theme"));
    auto* pickerHost = new QWidget;
    auto* pickerLayout = new QHBoxLayout(pickerHost);
    pickerLayout->setContentsMargins(16, 8, 16, 8);
    pickerLayout->addWidget(new ThemePicker(m_settings));
    theme->addRow(pickerHost);
    addBlock(theme);

    auto* you = new SettingsGroup(QStringLiteral("You"));
    // Initials that were never set show as an empty field.
    auto* initials = new SettingTextField(m_settings.yourInitials().value_or(QString()),
                                          [this](const QString& text) { m_settings.setYourInitials(text); },
                                          {std::nullopt, 96, SettingKeyboard::text});
    initials->setObjectName(QStringLiteral("settings-your-initials"));
    you->addRow(controlRow(QStringLiteral("Your initials"),
                           QStringLiteral("Fills \"Analysed by\" and goes on cylinder labels"), initials));
    addBlock(you);

    auto* profile = new SettingsGroup(QStringLiteral("Dive profile"));
    profile->addRow(switchRow(
        QStringLiteral("Colour by ascent speed"), QStringLiteral("Depth trace turns red above 9 m/min"),
        QStringLiteral("settings-speed-graph"), m_settings.useSpeedColoredGraph(),
        [this](bool on) { m_settings.setUseSpeedColoredGraph(on); }, &m_speedGraph));
    // The range is 0 to 20 in steps of 1. Dividing by 100.0 keeps the fraction, so 7 is stored as
    // 0.07 and reads back as 7; integer division would turn every value in this range into 0.
    m_watermark = new ValueStepper(watermarkPercent(m_settings.watermarkOpacity()), {0, 20, 1}, QStringLiteral("%"),
                                   QStringLiteral("settings-watermark"),
                                   [this](int percent) { m_settings.setWatermarkOpacity(percent / 100.0); });
    profile->addRow(
        controlRow(QStringLiteral("Watermark"), QStringLiteral("Behind the profile; 0 hides it"), m_watermark));
    profile->addRow(switchRow(
        QStringLiteral("Count O₂ as narcotic in END"), QStringLiteral("Off: only N₂ counts"),
        QStringLiteral("settings-end-counts-o2"), m_settings.endCountsOxygen(),
        [this](bool on) { m_settings.setEndCountsOxygen(on); }, &m_endCountsO2));
    addBlock(profile);
    finish();

    // Connected last because refresh uses the three control pointers without a null check, and
    // they are only filled in by the rows above.
    connect(&m_settings, &SettingsNotifier::changed, this, &GeneralTab::refresh);
}

// Leaves the theme picker and the initials field alone. A new control that has to follow the store
// needs its own line here.
void GeneralTab::refresh()
{
    m_speedGraph->setChecked(m_settings.useSpeedColoredGraph());
    m_watermark->setValue(watermarkPercent(m_settings.watermarkOpacity()));
    m_endCountsO2->setChecked(m_settings.endCountsOxygen());
}

} // namespace kb::ui
