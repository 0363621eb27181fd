/*
 * Lays out the settings for gas blending, the analyzer and, where a print service is given, the
 * label printer. Edits go straight to the SettingsNotifier: there is no save step, and each
 * control carries a small callback that calls its setter. In the other direction, the notifier's
 * changed signal runs refresh(), which brings only the fill order and the real-gas switch up to
 * date. The text fields get their text once, when the tab is built.
 */
#include "ui/settings/gas_settings_tab.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>

#include <cmath>

#include "platform/settings/settings_notifier.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/labels/label_printer_settings_section.h"
#include "ui/components/setting_block.h"
#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"
#include "ui/settings/mod_chips.h"
#include "ui/settings/setting_text_field.h"
#include "ui/settings/settings_switch.h"
#include "ui/components/row_menu.h"
#include "util/number_text.h"

namespace kb::ui {
namespace {

constexpr int kFillOrderMaxWidth = 170;

/// A decimal field whose every edit that reads as a number calls `set`.
SettingTextField* decimalField(const QString& key, const QString& text, int width, std::optional<QString> suffix,
                               std::function<void(double)> set)
{
    auto* field = new SettingTextField(text,
                                       [set = std::move(set)](const QString& typed) {
                                           // Text that does not parse never reaches the setter, so
                                           // the setting keeps its last good value while a number
                                           // is half typed.
                                           if (std::optional<double> value = parseSettingDecimal(typed))
                                               set(*value);
                                       },
                                       {std::move(suffix), width, SettingKeyboard::decimalNumber});
    field->setObjectName(key);
    return field;
}

// The whole-number twin of decimalField(): the same silent skip of unreadable text, but parsed to
// an int and with the whole-number keyboard.
SettingTextField* wholeField(const QString& key, const QString& text, int width, std::optional<QString> suffix,
                             std::function<void(int)> set)
{
    auto* field = new SettingTextField(text,
                                       [set = std::move(set)](const QString& typed) {
                                           if (std::optional<int> value = parseSettingWhole(typed))
                                               set(*value);
                                       },
                                       {std::move(suffix), width, SettingKeyboard::wholeNumber});
    field->setObjectName(key);
    return field;
}

/// Two fields side by side with a separator between them.
QWidget* pair(QWidget* first, const QString& separator, QWidget* second)
{
    // Made without a parent, like the two fields. Adding the fields to this layout makes them
    // children of the host, which then owns them.
    auto* host = new QWidget;
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(first);
    row->addWidget(new PaintedLabel(separator, textFont(14), &ThemePalette::textSecondary, host));
    row->addWidget(second);
    return host;
}

} // namespace

QString fixedText(double value, int decimals) { return QString::fromStdString(util::fixedDecimals(value, decimals)); }

// Text for the starting pressure: 200.0 becomes "200", while 207.5 goes to shortestDouble() with
// its fraction. The int64 test comes before the rounding, so a whole number too large for an
// integer takes the second path as well. Infinity and NaN give an empty text.
QString fillPressureText(double bar)
{
    if (std::isfinite(bar) && bar == std::floor(bar) && util::fitsInt64(bar))
        return QString::number(util::roundHalfAway(bar));
    return std::isfinite(bar) ? QString::fromStdString(util::shortestDouble(bar)) : QString();
}

GasSettingsTab::GasSettingsTab(SettingsNotifier& settings, label_printer::LabelPrintService* labelPrint,
                               QWidget* parent)
    : SettingsTabPage(QStringLiteral("settings-gas"), parent)
    , m_settings(settings)
{
    // The callbacks below capture this reference by reference, which binds them to the notifier
    // itself and not to the local name. They stay valid after the constructor returns, as long as
    // the notifier outlives the tab.
    SettingsNotifier& s = m_settings;
    const QString perLitre = QStringLiteral("/ L");

    auto* prices = new SettingsGroup(QStringLiteral("Blending prices"));
    prices->addRow(
        controlRow(QStringLiteral("Oxygen"), std::nullopt,
                   decimalField(QStringLiteral("settings-blend-o2-cost"), fixedText(s.blendOxygenCostPerLitre(), 3), 96,
                                perLitre, [&s](double v) { s.setBlendOxygenCostPerLitre(v); })));
    prices->addRow(
        controlRow(QStringLiteral("Helium"), std::nullopt,
                   decimalField(QStringLiteral("settings-blend-he-cost"), fixedText(s.blendHeliumCostPerLitre(), 3), 96,
                                perLitre, [&s](double v) { s.setBlendHeliumCostPerLitre(v); })));
    prices->addRow(controlRow(QStringLiteral("Top-off fill fee"), QStringLiteral("Air or nitrox, per fill"),
                              decimalField(QStringLiteral("settings-blend-air-fee"), fixedText(s.blendAirFlatFee(), 2),
                                           96, std::nullopt, [&s](double v) { s.setBlendAirFlatFee(v); })));
    addBlock(prices);

    auto* blend = new SettingsGroup(QStringLiteral("Blend tab starts with"));
    const QString percent = QStringLiteral("%");
    blend->addRow(controlRow(
        QStringLiteral("Top-off gas"), std::nullopt,
        pair(wholeField(QStringLiteral("settings-blend-topoff-o2"), QString::number(s.blendTopoffO2Percent()), 72,
                        percent, [&s](int o2) { s.setBlendTopoff(o2, s.blendTopoffHePercent()); }),
             QStringLiteral("/"),
             wholeField(QStringLiteral("settings-blend-topoff-he"), QString::number(s.blendTopoffHePercent()), 72,
                        percent, [&s](int he) { s.setBlendTopoff(s.blendTopoffO2Percent(), he); }))));

    m_sequence = new QComboBox;
    m_sequence->setObjectName(QStringLiteral("settings-blend-sequence"));
    // Equal maximum and minimum pin the box at 170, whatever the length of its labels.
    m_sequence->setMaximumWidth(kFillOrderMaxWidth);
    m_sequence->setMinimumWidth(kFillOrderMaxWidth);
    m_sequence->setStyleSheet(QStringLiteral("QComboBox { font-size: 13px; padding: 4px 8px; }"));
    m_sequence->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    m_sequence->view()->setTextElideMode(Qt::ElideRight);
    keepListInsideWindow(*m_sequence);
    // The label is what the diver reads; the value rides along as item data and is what gets
    // stored and looked up again in refresh(). Labels can therefore be reworded freely, but a
    // changed value no longer matches a stored setting.
    for (const FillOrderOption& option : kFillOrderOptions)
        m_sequence->addItem(QString::fromUtf8(option.label), QString::fromLatin1(option.value));
    // activated comes only from a choice by the user, not from setCurrentIndex(). With
    // currentIndexChanged, refresh() would write the setting back each time it moved the
    // selection.
    connect(m_sequence, &QComboBox::activated, this, [this](int index) {
        const QString value = m_sequence->itemData(index).toString();
        invokeGuarded("setBlendFillSequence", [&] { m_settings.setBlendFillSequence(value); });
    });
    blend->addRow(controlRow(QStringLiteral("Fill order"), std::nullopt, m_sequence));
    // The last argument hands the switch back through m_realGas, which refresh() needs in order to
    // set it later.
    blend->addRow(switchRow(
        QStringLiteral("Real-gas maths (Z)"), QStringLiteral("Off: ideal gas"),
        QStringLiteral("settings-blend-real-gas"), s.blendUseRealGas(), [&s](bool on) { s.setBlendUseRealGas(on); },
        &m_realGas));
    const QString celsius = QStringLiteral("°C");
    blend->addRow(
        controlRow(QStringLiteral("Fill / settled temp"), std::nullopt,
                   pair(decimalField(QStringLiteral("settings-blend-fill-temp"), fixedText(s.blendFillTempC(), 0), 76,
                                     celsius, [&s](double v) { s.setBlendFillTempC(v); }),
                        QStringLiteral("/"),
                        decimalField(QStringLiteral("settings-blend-settled-temp"), fixedText(s.blendSettledTempC(), 0),
                                     76, celsius, [&s](double v) { s.setBlendSettledTempC(v); }))));
    addBlock(blend);

    auto* analyzer = new SettingsGroup(QStringLiteral("Analyzer"));
    auto* chips = new ModChips(s);
    auto* block = new SettingBlock(QStringLiteral("MOD rows at ppO₂"), chips);
    block->setObjectName(QStringLiteral("settings-mod-ppo2-block"));
    analyzer->addRow(block);
    analyzer->addRow(controlRow(
        QStringLiteral("Fill pressure starts at"), std::nullopt,
        decimalField(QStringLiteral("settings-fill-pressure-start"), fillPressureText(s.analyzerFillPressureStartBar()),
                     104, QStringLiteral("bar"), [&s](double v) { s.setAnalyzerFillPressureStartBar(v); })));
    addBlock(analyzer);
    // The print service is optional; without one the whole group is left out instead of being
    // shown disabled.
    if (labelPrint) {
        auto* printer = new SettingsGroup(QStringLiteral("Label printer"));
        printer->setObjectName(QStringLiteral("settings-label-printer-group"));
        printer->addRow(new LabelPrinterSettingsSection(s, *labelPrint));
        addBlock(printer);
    }
    finish();

    // Connected only now because refresh() dereferences m_sequence and m_realGas, which must both
    // exist by then. The direct call that follows gives the fill order its first selection, as
    // nothing above has chosen one from the settings.
    connect(&m_settings, &SettingsNotifier::changed, this, &GasSettingsTab::refresh);
    refresh();
}

void GasSettingsTab::refresh()
{
    // findData() returns -1 for a stored value that is not among the options, and
    // setCurrentIndex(-1) then shows no selection. The setting itself is left as it is until the
    // diver picks an entry.
    m_sequence->setCurrentIndex(m_sequence->findData(m_settings.blendFillSequence()));
    m_realGas->setChecked(m_settings.blendUseRealGas());
}

} // namespace kb::ui
