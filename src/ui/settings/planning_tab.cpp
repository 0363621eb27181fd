/*
 * Lays out the bailout figures as steppers and the kit choices as switches, in three groups. Each
 * control starts from the stored value and writes back through its own setter lambda. The settings
 * object's changed signal then runs refresh, which copies the stored values into all the controls,
 * so the tab also follows changes made elsewhere. The steppers show the stored whole numbers
 * directly, with no conversion.
 */
#include "ui/settings/planning_tab.h"

#include "platform/settings/settings_notifier.h"
#include "platform/settings/settings_ranges.h"
#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"
#include "ui/components/value_stepper.h"
#include "ui/settings/settings_switch.h"

namespace kb::ui {
namespace {
// A minimum, not a fixed width: a longer text could still widen its stepper and break the column.
constexpr int kValueWidth = 84;
} // namespace

// Holds the settings by reference, so they must outlive the tab. The control pointers filled in
// here are what refresh later writes to.
PlanningTab::PlanningTab(SettingsNotifier& settings, QWidget* parent)
    : SettingsTabPage(QStringLiteral("settings-planning"), parent)
    , m_settings(settings)
{
    // The steppers stop at the bounds the settings store clamps to.
    auto stepper = [](int value, SettingsRanges::IntRange range, const QString& unit, const QString& key,
                      std::function<void(int)> set) {
        // Takes its limits from the range passed in and always moves by 1. The caller keeps the
        // returned pointer for refresh and places the stepper in a row.
        auto* stepper = new ValueStepper(value, {range.lo, range.hi, 1}, unit, key, std::move(set));
        // One width for every value, so the steppers line up in a column.
        stepper->valueView()->setMinimumWidth(kValueWidth);
        return stepper;
    };
    // Both breathing rates share one range and both ascent rates share the other. Change limits in
    // SettingsRanges, not here, so that the steppers and the store keep agreeing.
    constexpr SettingsRanges::IntRange sacRange = SettingsRanges::kBailoutSacRange;
    constexpr SettingsRanges::IntRange rateRange = SettingsRanges::kBailoutAscentRange;
    const QString litres = QStringLiteral("L/min");
    const QString metres = QStringLiteral("m/min");

    auto* sac = new SettingsGroup(QStringLiteral("Bailout breathing rate (SAC)"));
    // The same value is read here and in refresh, and written by the lambda. The three must name
    // the same setting, or the stepper would show one value and change another.
    m_sacBottom = stepper(m_settings.bailoutSacBottom(), sacRange, litres, QStringLiteral("settings-sac-bottom"),
                          [this](int v) { m_settings.setBailoutSacBottom(v); });
    sac->addRow(controlRow(QStringLiteral("Bottom phase"),
                           QStringLiteral("Until the first gas switch or half pressure"), m_sacBottom));
    m_sacDeco = stepper(m_settings.bailoutSacDeco(), sacRange, litres, QStringLiteral("settings-sac-deco"),
                        [this](int v) { m_settings.setBailoutSacDeco(v); });
    sac->addRow(
        controlRow(QStringLiteral("Deco phase"), QStringLiteral("From the first deco stop to the surface"), m_sacDeco));
    addBlock(sac);

    auto* ascent = new SettingsGroup(QStringLiteral("Ascent rate"));
    m_ascentFast = stepper(m_settings.bailoutAscentRateFast(), rateRange, metres, QStringLiteral("settings-ascent-fast"),
                           [this](int v) { m_settings.setBailoutAscentRateFast(v); });
    // The ascent rows pass no description, unlike the breathing-rate rows above.
    ascent->addRow(controlRow(QStringLiteral("To the first stop"), std::nullopt, m_ascentFast));
    m_ascentSlow = stepper(m_settings.bailoutAscentRateSlow(), rateRange, metres, QStringLiteral("settings-ascent-slow"),
                           [this](int v) { m_settings.setBailoutAscentRateSlow(v); });
    ascent->addRow(controlRow(QStringLiteral("Between stops"), std::nullopt, m_ascentSlow));
    addBlock(ascent);

    auto* kit = new SettingsGroup(QStringLiteral("Your bailout kit"));
    // The last argument receives the switch that the row creates, which is how refresh can reach
    // it later.
    kit->addRow(switchRow(
        QStringLiteral("Diluent is bailout-capable"),
        QStringLiteral("GUE / D7 style. Off: 2–3 L diluent, plan a bottom-mix stage"),
        QStringLiteral("settings-gue-diluent"), m_settings.gueDiluentConfig(),
        [this](bool on) { m_settings.setGueDiluentConfig(on); }, &m_gueDiluent));
    // This stage and the next are separate settings, so both, either or neither can be switched
    // on.
    kit->addRow(switchRow(
        QStringLiteral("6.8 L / 300 bar stage"), QStringLiteral("Use it in bailout volumes"),
        QStringLiteral("settings-tank-68"), m_settings.tank68L300Available(),
        [this](bool on) { m_settings.setTank68L300Available(on); }, &m_tank68));
    kit->addRow(switchRow(
        QStringLiteral("12 L / 300 bar stage"), QStringLiteral("Use it in bailout volumes"),
        QStringLiteral("settings-tank-12"), m_settings.tank12L300Available(),
        [this](bool on) { m_settings.setTank12L300Available(on); }, &m_tank12));
    addBlock(kit);
    finish();

    // Comes after all the rows because refresh uses every control pointer without a null check.
    connect(&m_settings, &SettingsNotifier::changed, this, &PlanningTab::refresh);
}

// Sets all seven controls whichever setting changed, since it isn't told which one did. A control
// added to the constructor needs a line here as well, or it keeps showing its old value after a
// change made elsewhere.
void PlanningTab::refresh()
{
    m_sacBottom->setValue(m_settings.bailoutSacBottom());
    m_sacDeco->setValue(m_settings.bailoutSacDeco());
    m_ascentFast->setValue(m_settings.bailoutAscentRateFast());
    m_ascentSlow->setValue(m_settings.bailoutAscentRateSlow());
    m_gueDiluent->setChecked(m_settings.gueDiluentConfig());
    m_tank68->setChecked(m_settings.tank68L300Available());
    m_tank12->setChecked(m_settings.tank12L300Available());
}

} // namespace kb::ui
