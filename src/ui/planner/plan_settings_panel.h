// The plan's settings card: a one-line summary of the values the plan is
// computed with, opening into a form for the circuit and this plan's own
// overrides. It never writes the settings store: every change becomes an
// override of this plan or a change of its circuit.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/planner/plan_run_inputs.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_settings.h"
#include "ui/components/number_check.h"

class QButtonGroup;
class QPushButton;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class CheckedNumber;
class PaintedLabel;
class PlanNumberField;

/// What the panel shows: the values in force for a plan.
struct PlanSettingsView {
    analysis::EffectivePlanSettings values;
    bool useVpmb = false;
    int vpmbConservatism = 2; ///< 0..4
};

/// Each override when set, else the setting, in the store's range.
[[nodiscard]] PlanSettingsView planSettingsView(const SettingsNotifier& settings,
                                                const model::DivePlanSettings* overrides);
/// "CC · 30/85 · 1.3 / 0.7 / 1.4 · 6 m"; the setpoints only in closed circuit.
[[nodiscard]] QString planSettingsSummary(const PlanSettingsView& view, model::DivePlanMode mode);

class PlanSettingsPanel : public QWidget {
    Q_OBJECT

public:
    using SetOverrides = std::function<void(model::DivePlanSettingsPtr)>;
    using SetMode = std::function<void(model::DivePlanMode)>;

    PlanSettingsPanel(const SettingsNotifier& settings, SetOverrides setOverrides, SetMode setMode,
                      QWidget* parent = nullptr);

    /// The plan as the holder now has it. A change the panel did not make
    /// (a new plan, a saved plan opened, a draft restored, another writer)
    /// shows in every field whose value it moved; a field being typed in
    /// keeps its text, marked as behind the plan, until the diver commits
    /// it (a keystroke the plan takes, or Enter) or leaves it, and then
    /// shows the plan's value. A field that comes on screen shows its value
    /// in force.
    void setPlan(model::DivePlanSettingsPtr overrides, model::DivePlanMode mode);

    [[nodiscard]] bool isOpen() const { return m_open; }
    void setOpen(bool open);
    [[nodiscard]] QString summaryText() const;
    /// Whether a field on screen holds a value the plan did not take.
    [[nodiscard]] bool hasInputError() const;
    /// The plan is about to be replaced: the next setPlan shows the values
    /// in force in the fields that hold a refused text.
    void dropInputErrors() { m_resetRefused = true; }

Q_SIGNALS:
    /// hasInputError changed by an edit, or by the panel hiding a field.
    void inputErrorChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QWidget* line = nullptr;
        PlanNumberField* field = nullptr; ///< null for the segmented rows
        std::function<bool()> shown;
        /// The value in force, shown with `decimals` decimals and to which
        /// the field's text is compared.
        std::function<double()> value;
        int decimals = 0;
        /// The value in force when the field last showed the plan.
        std::optional<double> shownValue;
        /// "The plan now has …": beside a field left behind by the plan.
        PaintedLabel* note = nullptr;
        bool wasShown = false;
    };

    Row& addRow(const QString& label, QWidget* field, std::function<bool()> shown, std::function<double()> value = {},
                int decimals = 0);
    /// A number field held to `rule`, with its message beside it (placed by
    /// addRow). A value within the rule goes to `take`.
    PlanNumberField* checkedField(const QString& key, const QString& suffix, const NumberRule& rule,
                                  std::function<void(double)> take);
    /// GF Low or GF High: a field of the pair, judged with the other one.
    PlanNumberField* gradientFactorField(const QString& key);
    /// Judges GF Low and GF High together after either was typed in, and
    /// takes both when they agree.
    void judgeGradientFactors(PlanNumberField* edited);
    [[nodiscard]] static CheckedNumber* checkOf(const PlanNumberField* field);
    void changeOverrides(const model::DivePlanSettingsChanges& changes);
    /// Hands the holder the panel's own change: what comes back from it is
    /// no change from outside.
    void sendOverrides(model::DivePlanSettingsPtr overrides);
    void refresh(bool fromOutside = false);
    /// A change from outside reached a field on screen: it shows the plan,
    /// or, being typed in, keeps its text behind the plan.
    void followPlan(Row& row, bool replaced);
    void setBehind(Row& row, bool behind);
    [[nodiscard]] Row* rowOf(const QObject* field);
    [[nodiscard]] static QString valueText(const Row& row);
    /// The field's text reads as the value in force and was not refused.
    [[nodiscard]] static bool agrees(const Row& row);
    /// Emits inputErrorChanged when hasInputError differs from what was last told.
    void reportInputError();

    const SettingsNotifier& m_settings;
    SetOverrides m_setOverrides;
    SetMode m_setMode;
    model::DivePlanSettingsPtr m_overrides;
    model::DivePlanMode m_mode = model::DivePlanMode::cc;
    PlanSettingsView m_view;
    bool m_open = false;
    bool m_sending = false;
    bool m_resetRefused = false;
    bool m_reportedError = false;

    QWidget* m_header = nullptr;
    PaintedLabel* m_summary = nullptr;
    PaintedLabel* m_chevron = nullptr;
    QWidget* m_form = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    QButtonGroup* m_algoGroup = nullptr;
    PaintedLabel* m_vpmbNote = nullptr;
    NumberRule m_gfRule;
    PlanNumberField* m_gfLow = nullptr;
    PlanNumberField* m_gfHigh = nullptr;
    std::vector<Row> m_rows;
    /// What a field does with its text when typed in, and with Enter.
    std::vector<std::pair<const PlanNumberField*, std::function<void()>>> m_judges;
};

} // namespace kb::ui
