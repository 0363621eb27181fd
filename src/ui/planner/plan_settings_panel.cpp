/*
 * Shows the plan's settings as a one-line summary and, when opened, a form whose edits go out
 * through two callbacks. Typing runs a field's judge, which marks the text refused or sends new
 * overrides; the edit itself leaves m_overrides alone, as setPlan stores what the plan then holds,
 * recomputes m_view and refreshes the rows. m_sending is true while a callback runs, so a setPlan
 * made inside it counts as the panel's own change, and any other as one from outside. That
 * difference decides whether a typed text is left alone or has to follow the plan. Rows read
 * m_view and m_mode through closures, so both must be up to date before refresh.
 */
#include "ui/planner/plan_settings_panel.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QScopedValueRollback>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "platform/settings/settings_notifier.h"
#include "platform/settings/settings_ranges.h"
#include "ui/components/component_style.h"
#include "ui/components/number_pair.h"
#include "ui/components/painted_label.h"
#include "ui/components/pressable.h"
#include "ui/components/theme_follower.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/plan_fields.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

// Width in pixels of the label column. The VPM-B note is indented by this plus the row spacing of
// 10, so that at 110 it starts where the fields do.
constexpr int kLabelWidth = 100;
const QString kVpmbNote =
    QStringLiteral("VPM-B forward-planning is queued \u2014 falls back to ZHL-16C + GF until that lands.");

QString oneDecimal(double v) { return QString::fromStdString(util::fixedDecimals(v, 1)); }

/// Two exclusive choices side by side, no check mark on the chosen one.
QButtonGroup* segmented(QWidget* host, const QString& keyPrefix, const QString& first, const QString& second)
{
    // Gives the host its layout, so the host must come without one. The group is owned by the host
    // as well and lives as long as the buttons it joins.
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* group = new QButtonGroup(host);
    group->setExclusive(true);
    // The chosen side is lit as a menu's line is: the accent with the text
    // it carries. Written from the theme of the moment, at every change.
    const auto style = [](const ThemePalette& palette) {
        return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                              " border-radius: 0px; padding: 4px 14px; font-size: 10pt; }"
                              " QPushButton:checked { background: %3; color: %4; border-color: %3; }")
            .arg(toQColor(palette.textSecondary).name(), toQColor(palette.border).name(),
                 toQColor(palette.accentPrimary).name(), toQColor(palette.onAccent).name());
    };
    // The first choice gets id 0 and the second id 1. The click handlers and refresh rely on this
    // order: CC and ZHL-16C are 0, OC and VPM-B are 1.
    int id = 0;
    for (const QString& text : {first, second}) {
        auto* button = new QPushButton(text, host);
        // The name is built from the visible text, so "plan-mode" with "CC" gives "plan-mode-cc".
        // Rewording a choice renames its button too.
        button->setObjectName(keyPrefix + QLatin1Char('-') + text.toLower());
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        setThemedStyleSheet(button, style);
        group->addButton(button, id++);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return group;
}

} // namespace

// Works out the values in force: an override where there is one, else the planner setting. Null
// overrides are allowed and mean that the planner settings decide.
PlanSettingsView planSettingsView(const SettingsNotifier& settings, const model::DivePlanSettings* overrides)
{
    PlanSettingsView view;
    view.values = analysis::effectivePlanSettings(overrides, plannerSettingsValues(settings));
    // The test is whether an override is present, not whether it is true: an override of false
    // keeps ZHL-16C even when the planner setting asks for VPM-B.
    view.useVpmb = overrides && overrides->useVpmb ? *overrides->useVpmb : settings.plannerUseVpmb();
    const int cons = overrides && overrides->vpmbConservatism ? *overrides->vpmbConservatism
                                                               : settings.plannerVpmbConservatism();
    constexpr SettingsRanges::IntRange consRange = SettingsRanges::kConservatismRange;
    // Clamped after the source is chosen, so an override outside the range is brought to the
    // nearest end just as a planner setting is.
    view.vpmbConservatism = std::clamp(cons, consRange.lo, consRange.hi);
    return view;
}

// Builds the closed panel's line from the mode, the algorithm, the setpoints (closed circuit only)
// and the last stop. For CC with gradient factors 30 and 70, setpoints 0.7, 1.2 and 1.3 and a last
// stop at 6 m it reads "CC · 30/70 · 0.7 / 1.2 / 1.3 · 6 m"; in OC the same plan reads "OC · 30/70
// · 6 m".
QString planSettingsSummary(const PlanSettingsView& view, model::DivePlanMode mode)
{
    QStringList parts;
    parts << (mode == model::DivePlanMode::cc ? QStringLiteral("CC") : QStringLiteral("OC"));
    if (view.useVpmb)
        parts << QStringLiteral("VPM-B+") + QString::number(view.vpmbConservatism);
    else
        parts << QString::number(view.values.gfLow) + QLatin1Char('/') + QString::number(view.values.gfHigh);
    if (mode == model::DivePlanMode::cc)
        parts << oneDecimal(view.values.bottomSetpoint) + QStringLiteral(" / ") + oneDecimal(view.values.ascentSetpoint)
                     + QStringLiteral(" / ") + oneDecimal(view.values.decoSetpoint);
    // No decimals here, while the form's row for the same value shows one: "6 m" in the summary,
    // "6.0" in the field.
    parts << QString::fromStdString(util::fixedDecimals(view.values.lastStopDepthMeters, 0)) + QStringLiteral(" m");
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Builds every row once; later changes show, hide or refill rows but do not make new ones.
// m_overrides starts as an empty settings object rather than null because changeOverrides calls
// copyWith on it without a test.
PlanSettingsPanel::PlanSettingsPanel(const SettingsNotifier& settings, SetOverrides setOverrides, SetMode setMode,
                                     QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_setOverrides(std::move(setOverrides))
    , m_setMode(std::move(setMode))
    , m_overrides(std::make_shared<const model::DivePlanSettings>())
{
    setObjectName(QStringLiteral("plan-settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("plan-settings-toggle"));
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Pressable::attach(*m_header, [this] { setOpen(!m_open); }, QStringLiteral("Plan settings"));
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto* heading = planCardHeading(QStringLiteral("SETTINGS"), m_header);
    // The press handler sits on the header widget. The labels on top of it let the mouse through,
    // or a click on the words would not reach it.
    heading->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(heading);
    m_summary = new PaintedLabel({}, textFont(11), &ThemePalette::textSecondary, m_header);
    m_summary->setObjectName(QStringLiteral("plan-settings-summary"));
    m_summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_summary, 1);
    m_chevron = new PaintedLabel(QStringLiteral("\u25BE"), textFont(14), &ThemePalette::textSecondary, m_header);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_chevron);
    column->addWidget(m_header);

    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("plan-settings-form"));
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(10, 4, 0, 0);
    form->setSpacing(6);
    column->addWidget(m_form);

    using model::DivePlanMode;
    auto* modeBox = new QWidget;
    m_modeGroup = segmented(modeBox, QStringLiteral("plan-mode"), QStringLiteral("CC"), QStringLiteral("OC"));
    // idClicked comes from a click and not from setChecked, so refresh can light the current
    // choice without sending the mode again.
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        invokeGuarded("Plan mode change", [&] {
            // Set before the callback and restored when the block is left, even by an exception. A
            // flag left on would make later changes from outside look like the panel's own.
            const QScopedValueRollback sending(m_sending, true);
            m_setMode(id == 0 ? DivePlanMode::cc : DivePlanMode::oc);
        });
    });
    addRow(QStringLiteral("Mode"), modeBox, [] { return true; });

    auto* algoBox = new QWidget;
    m_algoGroup = segmented(algoBox, QStringLiteral("plan-algo"), QStringLiteral("ZHL-16C"), QStringLiteral("VPM-B"));
    connect(m_algoGroup, &QButtonGroup::idClicked, this,
            [this](int id) { changeOverrides({.useVpmb = id == 1}); });
    addRow(QStringLiteral("Algorithm"), algoBox, [] { return true; });

    m_vpmbNote = new PaintedLabel(kVpmbNote, [] {
        QFont f = textFont(11);
        f.setItalic(true);
        return f;
    }(), &ThemePalette::textSecondary);
    m_vpmbNote->setObjectName(QStringLiteral("plan-settings-vpmb-note"));
    m_vpmbNote->setMaxLines(0);
    m_vpmbNote->setContentsMargins(kLabelWidth + 10, 0, 0, 4);
    form->addWidget(m_vpmbNote);

    // These conditions are asked again at each refresh, so a row comes and goes with the algorithm
    // or the mode without being rebuilt.
    const auto vpmb = [this] { return m_view.useVpmb; };
    const auto gf = [this] { return !m_view.useVpmb; };
    const auto cc = [this] { return m_mode == DivePlanMode::cc; };
    const auto always = [] { return true; };
    // The row closures below keep a reference to m_view.values. It stays good because m_view is a
    // member that setPlan assigns over, never a temporary.
    const auto& v = m_view.values;

    // The ranges are those the planner settings clamp to: a value past them
    // would be planned with the nearest allowed one while the field showed
    // another, so it is refused with the range beside the field.
    namespace R = SettingsRanges;
    const auto whole = [](R::IntRange r, const QString& unit = {}) {
        return NumberRule{.min = static_cast<double>(r.lo), .max = static_cast<double>(r.hi), .whole = true,
                          .required = true, .unit = unit};
    };
    const auto decimal = [](R::RealRange r, const QString& unit) {
        return NumberRule{.min = r.lo, .max = r.hi, .required = true, .unit = unit};
    };
    const QString bar = QStringLiteral("bar");
    const QString metres = QStringLiteral("m");
    // The cast to int loses nothing, as the rule lets whole numbers through and nothing else.
    addRow(QStringLiteral("Conservatism"),
           checkedField(QStringLiteral("vpmb-conservatism"), {}, whole(R::kConservatismRange),
                        [this](double n) { changeOverrides({.vpmbConservatism = static_cast<int>(n)}); }),
           vpmb, [this] { return static_cast<double>(m_view.vpmbConservatism); });
    // Must be set before the two fields are made: gradientFactorField hands the rule to each
    // field's check, and judgeGradientFactors later uses the same one for the pair.
    m_gfRule = whole(R::kGradientFactorRange);
    m_gfLow = gradientFactorField(QStringLiteral("gf-low"));
    m_gfHigh = gradientFactorField(QStringLiteral("gf-high"));
    addRow(QStringLiteral("GF Low"), m_gfLow, gf, [&v] { return static_cast<double>(v.gfLow); });
    addRow(QStringLiteral("GF High"), m_gfHigh, gf, [&v] { return static_cast<double>(v.gfHigh); });

    // The decimal rows: shown with one decimal, each an override of its own.
    struct DecimalRow {
        QString label;
        QString key;
        QString suffix;
        NumberRule rule;
        // Which member of the values in force the row shows. Together with the next member it lets
        // one loop build five rows that differ only in the field they read and write.
        double analysis::EffectivePlanSettings::*inForce;
        // Which member an edit sets. The others stay empty in the change, so editing one decimal
        // row does not turn the rest into overrides.
        std::optional<double> model::DivePlanSettingsChanges::*change;
        std::function<bool()> shown;
    };
    using E = analysis::EffectivePlanSettings;
    using C = model::DivePlanSettingsChanges;
    const DecimalRow decimalRows[] = {
        {QStringLiteral("Bottom SP"),
         QStringLiteral("bottom-sp"),
         {},
         decimal(R::kSetpointRange, bar),
         &E::bottomSetpoint,
         &C::bottomSetpoint,
         cc},
        {QStringLiteral("Ascent SP"),
         QStringLiteral("ascent-sp"),
         {},
         decimal(R::kSetpointRange, bar),
         &E::ascentSetpoint,
         &C::ascentSetpoint,
         cc},
        {QStringLiteral("Deco SP"),
         QStringLiteral("deco-sp"),
         {},
         decimal(R::kDecoSetpointRange, bar),
         &E::decoSetpoint,
         &C::decoSetpoint,
         cc},
        {QStringLiteral("Deco SP from"), QStringLiteral("deco-sp-switch-depth"), metres,
         decimal(R::kDecoSwitchRange, metres), &E::decoSwitchDepthMeters, &C::decoSwitchDepthMeters, cc},
        {QStringLiteral("Last stop"), QStringLiteral("last-stop"), metres, decimal(R::kLastStopRange, metres),
         &E::lastStopDepthMeters, &C::lastStopDepthMeters, always},
    };
    for (const DecimalRow& row : decimalRows) {
        // The member pointers are copied out because the closures outlive decimalRows, which is
        // gone when the constructor ends.
        const auto change = row.change;
        const auto inForce = row.inForce;
        const auto take = [this, change](double x) {
            C changes;
            changes.*change = x;
            changeOverrides(changes);
        };
        addRow(
            row.label, checkedField(row.key, row.suffix, row.rule, take), row.shown,
            [&v, inForce] { return v.*inForce; }, 1);
    }
    addRow(QStringLiteral("OC SAC"),
           checkedField(QStringLiteral("oc-sac"), QStringLiteral("L/min"),
                        whole(R::kPlannerOcSacRange, QStringLiteral("L/min")),
                        [this](double n) { changeOverrides({.ocSac = static_cast<int>(n)}); }),
           always, [&v] { return static_cast<double>(v.ocSac); });

    // Fills the fields through the same path as a later plan. It has to come last, since refresh
    // uses both button groups, the note and the finished rows.
    setPlan(m_overrides, m_mode);
}

// Puts a label and a field on one line and records the row for refresh. A number field needs
// `value`, which refresh calls for it; a row of buttons may leave it out. The field's
// CheckedNumber must exist by now, or its message gets no place beside the field.
PlanSettingsPanel::Row& PlanSettingsPanel::addRow(const QString& label, QWidget* field, std::function<bool()> shown,
                                                  std::function<double()> value, int decimals)
{
    auto* line = new QWidget(m_form);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* text = new PaintedLabel(label, textFont(13), &ThemePalette::textSecondary, line);
    text->setFixedWidth(kLabelWidth);
    row->addWidget(text);
    PaintedLabel* note = nullptr;
    if (auto* number = qobject_cast<PlanNumberField*>(field)) {
        row->addWidget(field);
        // What is wrong with the typed value, or that the plan moved under
        // it, in one place beside the field.
        auto* notes = new QGridLayout;
        notes->setContentsMargins(0, 0, 0, 0);
        if (CheckedNumber* check = checkOf(number)) {
            check->message()->setParent(line);
            notes->addWidget(check->message(), 0, 0);
        }
        note = new PaintedLabel({}, textFont(12), &ThemePalette::textSecondary, line);
        note->setObjectName(number->objectName() + QStringLiteral("-plan-note"));
        note->setVisible(false);
        // Same grid cell as the check's message, so the two would cover each other. setBehind
        // therefore hides the note while the field's text is refused.
        notes->addWidget(note, 0, 0);
        row->addLayout(notes, 1);
        row->addStretch(1);
        // Lets eventFilter see the field lose the focus, which is when a text the plan moved under
        // is given up.
        number->installEventFilter(this);
        connect(number, &QLineEdit::returnPressed, this, [this, number] {
            // Enter commits a text the plan moved under, as typed.
            if (!number->behindPlan())
                return;
            // Enter does not change the text, so textEdited stays silent and the field's judge is
            // run by hand. It is the same judge that typing runs, so the text is checked again
            // before it goes out.
            for (const auto& [f, judge] : m_judges) {
                if (f == number)
                    util::runLogged("Plan setting commit", judge);
            }
        });
    } else {
        row->addWidget(field, 1);
    }
    m_form->layout()->addWidget(line);
    Row r;
    r.line = line;
    // Null for the rows of buttons; the loops over the rows test it before touching a field.
    r.field = qobject_cast<PlanNumberField*>(field);
    r.shown = std::move(shown);
    r.value = std::move(value);
    r.decimals = decimals;
    r.note = note;
    m_rows.push_back(std::move(r));
    return m_rows.back();
}

// Makes a field that is judged by itself at every keystroke. A value that passes goes to `take`; a
// text that fails is marked refused and no new value is sent. The judge is also kept in m_judges
// for the Enter key.
PlanNumberField* PlanSettingsPanel::checkedField(const QString& key, const QString& suffix, const NumberRule& rule,
                                                 std::function<void(double)> take)
{
    auto* field = new PlanNumberField(key, suffix, 120);
    auto* check = new CheckedNumber(field, rule, nullptr);
    const auto judge = [this, field, check, take = std::move(take)] {
        const QString text = field->text();
        const NumberVerdict verdict = check->check();
        if (!verdict.value) {
            field->setRefused(true);
            field->trail().refused(text);
        } else {
            // Cleared before the change goes out, so that the re-plan it
            // causes is shown as agreed by this field.
            field->setRefused(false);
            // Taken before `take` runs, because the call may come back through setPlan and replace
            // m_overrides. If 20 is committed on the way to a refused 200, these are the overrides
            // from before the 20.
            const model::DivePlanSettingsPtr before = m_overrides;
            invokeGuarded("Plan setting change", [&] { take(*verdict.value); });
            field->trail().committing(text, [this, before] { sendOverrides(before); });
        }
        reportInputError();
    };
    // textEdited is sent for what the diver types and not for text set by the program, so
    // refilling a field does not commit anything.
    connect(field, &QLineEdit::textEdited, this, judge);
    m_judges.emplace_back(field, judge);
    return field;
}

// Like checkedField, except that an edit judges both gradient factors together, since whether one
// is allowed depends on the other.
PlanNumberField* PlanSettingsPanel::gradientFactorField(const QString& key)
{
    auto* field = new PlanNumberField(key, {}, 120);
    // Not kept in a variable: addRow and judgeGradientFactors find it again through checkOf.
    new CheckedNumber(field, m_gfRule, nullptr);
    const auto judge = [this, field] { judgeGradientFactors(field); };
    connect(field, &QLineEdit::textEdited, this, judge);
    m_judges.emplace_back(field, judge);
    return field;
}

// Reads both fields whichever was edited, so correcting one side also clears the mark on the
// other. With low 80 and high 70 the complaint is "Must not be above GF High (70)" if low was
// typed, or "Must not be below GF Low (80)" if high was. Equal values pass.
void PlanSettingsPanel::judgeGradientFactors(PlanNumberField* edited)
{
    const bool lowEdited = edited == m_gfLow;
    const PairVerdict gf =
        checkPair(m_gfLow->text(), m_gfRule, m_gfHigh->text(), m_gfRule, [lowEdited](double low, double high) {
            if (low <= high)
                return QString();
            // Worded from the side of the field just typed in.
            return lowEdited ? QStringLiteral("Must not be above GF High (%1)").arg(static_cast<int>(high))
                             : QStringLiteral("Must not be below GF Low (%1)").arg(static_cast<int>(low));
        });
    CheckedNumber* lowCheck = checkOf(m_gfLow);
    CheckedNumber* highCheck = checkOf(m_gfHigh);
    // Each side's own message is set first, an empty one clearing what stood there. The message
    // about the pair comes after and goes to the edited side alone.
    lowCheck->say(gf.first.message);
    highCheck->say(gf.second.message);
    if (!gf.between.isEmpty())
        (lowEdited ? lowCheck : highCheck)->say(gf.between);
    // Cleared before the change goes out, so that the re-plan it causes is
    // shown as agreed by both fields.
    m_gfLow->setRefused(gf.firstMarked());
    m_gfHigh->setRefused(gf.secondMarked());
    const QString text = edited->text();
    if (!gf.ok()) {
        edited->trail().refused(text);
        reportInputError();
        return;
    }
    // The pair goes in as one change, so the plan never holds a low above
    // the high; the field not typed in becomes an override only when its
    // text differs from the value in force.
    const int low = static_cast<int>(*gf.first.value);
    const int high = static_cast<int>(*gf.second.value);
    model::DivePlanSettingsChanges changes;
    // With 30/70 in force, typing 40 in low sends just the low. If low 80 was refused against 70
    // and high then becomes 90, the low differs from the 30 in force, so 80 and 90 go in together.
    if (lowEdited || low != m_view.values.gfLow)
        changes.gfLow = low;
    if (!lowEdited || high != m_view.values.gfHigh)
        changes.gfHigh = high;
    const model::DivePlanSettingsPtr before = m_overrides;
    changeOverrides(changes);
    edited->trail().committing(text, [this, before] { sendOverrides(before); });
    reportInputError();
}

// Finds the check by its place as a direct child of the field, and gives null when there is none.
CheckedNumber* PlanSettingsPanel::checkOf(const PlanNumberField* field)
{
    return field->findChild<CheckedNumber*>(QString(), Qt::FindDirectChildrenOnly);
}

// Builds a new settings object from the current overrides and the members set in `changes`, then
// sends it. The object held in m_overrides is not altered, so snapshots taken of it stay as they
// were.
void PlanSettingsPanel::changeOverrides(const model::DivePlanSettingsChanges& changes)
{
    sendOverrides(m_overrides->copyWith(changes));
}

// Shared by new edits and by the undo callbacks given to a field's trail, so putting old overrides
// back also counts as the panel's own change. This covers a setPlan made during the call; one that
// comes after it has returned is from outside.
void PlanSettingsPanel::sendOverrides(model::DivePlanSettingsPtr overrides)
{
    invokeGuarded("Plan setting change", [&] {
        const QScopedValueRollback sending(m_sending, true);
        m_setOverrides(std::move(overrides));
    });
}

// The one place where the panel takes over a plan's state. Null overrides are replaced by an empty
// object to keep m_overrides usable without a test.
void PlanSettingsPanel::setPlan(model::DivePlanSettingsPtr overrides, model::DivePlanMode mode)
{
    if (!overrides)
        overrides = std::make_shared<const model::DivePlanSettings>();
    const bool fromOutside = !m_sending;
    // Compares the pointers, not the contents: another object with equal values still counts as a
    // change and drops the trails.
    if (fromOutside && overrides != m_overrides) {
        // What a field committed on its way to a text it may yet refuse is
        // put back as the overrides of that moment: after a change from
        // outside that would undo the change.
        for (Row& row : m_rows) {
            if (row.field)
                row.field->trail().reset();
        }
    }
    m_overrides = std::move(overrides);
    m_mode = mode;
    // Needs the new overrides and has to be done before refresh, whose rows read their value and
    // visibility from m_view and m_mode.
    m_view = planSettingsView(m_settings, m_overrides.get());
    refresh(fromOutside);
}

// Opens or folds the form. Folding also drops refused texts, because refresh refills a refused
// field that is no longer shown.
void PlanSettingsPanel::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    if (!m_open) {
        // Fields that leave the screen take their value in force when they
        // come back.
        for (Row& row : m_rows)
            row.wasShown = false;
    }
    refresh();
}

QString PlanSettingsPanel::summaryText() const { return m_summary->text(); }

// A refused text counts only while its row can be seen: a refused bottom setpoint stops counting
// when the panel is folded or the plan goes to OC.
bool PlanSettingsPanel::hasInputError() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [this](const Row& r) { return r.field && r.field->refused() && m_open && r.shown(); });
}

void PlanSettingsPanel::reportInputError()
{
    // Compared with what was last said, not with a state before the change:
    // the panel closing or the mode switching hides a field before refresh.
    if (hasInputError() == m_reportedError)
        return;
    // The two states are known to differ here, so flipping the stored one makes it equal to the
    // current one.
    m_reportedError = !m_reportedError;
    Q_EMIT inputErrorChanged();
}

// Brings the form in line with m_view, m_mode and m_open. A field just shown or now hidden is
// reset as needed, one that stays on screen follows a change from outside, and after the panel's
// own change the typed text is left as it is.
void PlanSettingsPanel::refresh(bool fromOutside)
{
    // Read and cleared in one step, so a request to reset refused texts holds for a single
    // refresh.
    const bool resetRefused = std::exchange(m_resetRefused, false);
    m_summary->setText(planSettingsSummary(m_view, m_mode));
    m_chevron->setText(m_open ? QStringLiteral("\u25B4") : QStringLiteral("\u25BE"));
    m_form->setVisible(m_open);
    m_modeGroup->button(m_mode == model::DivePlanMode::cc ? 0 : 1)->setChecked(true);
    m_algoGroup->button(m_view.useVpmb ? 1 : 0)->setChecked(true);
    m_vpmbNote->setVisible(m_open && m_view.useVpmb);
    for (Row& row : m_rows) {
        const bool shown = m_open && row.shown();
        if (row.field) {
            // A field that leaves the screen takes back the value in force:
            // a text it refused cannot be corrected there.
            if ((shown && !row.wasShown) || !shown) {
                // A hidden field whose text was not refused keeps it for now; it gets the value in
                // force when its row is shown again.
                if (shown || row.field->refused())
                    row.field->reset(valueText(row));
                if (CheckedNumber* check = checkOf(row.field))
                    check->say({});
                setBehind(row, false);
            } else if (fromOutside) {
                followPlan(row, resetRefused);
            } else if (row.field->behindPlan() && agrees(row)) {
                // The diver's own text reached the plan.
                setBehind(row, false);
            }
            // Kept for the next followPlan, which tells from it whether the value moved. It is the
            // plan's value, even when the field shows something else.
            row.shownValue = row.value();
        }
        // Uses the row's own condition without m_open, since the folded form already hides its
        // lines. wasShown below does include m_open, so that reopening counts as coming back.
        row.line->setVisible(row.shown());
        row.wasShown = shown;
    }
    // After the loop, because refilling fields and changing rows can end or uncover an input
    // error.
    reportInputError();
}

// Decides what a change from outside does to a visible field. A text that already reads as the
// value in force stays as typed, a field with the focus keeps its text and gets the note, and one
// without the focus is refilled if the value moved or the plan was replaced.
void PlanSettingsPanel::followPlan(Row& row, bool replaced)
{
    PlanNumberField* field = row.field;
    // Exact comparison is enough: both numbers come from the same source, and a value nobody
    // changed gives the same double.
    const bool moved = row.shownValue != row.value();
    if (!moved && !(replaced && field->refused()) && !field->behindPlan())
        return;
    // Tested before the focus, so a typed "1.30" neither gets a note nor is rewritten to "1.3"
    // when the plan arrives at 1.3.
    if (agrees(row)) {
        setBehind(row, false);
        return;
    }
    if (field->hasFocus() && (moved || replaced || field->behindPlan())) {
        setBehind(row, true);
        return;
    }
    // Reached without the focus. If the value did not move and the plan was not replaced, there is
    // nothing new to show.
    if (!moved && !replaced)
        return;
    field->reset(valueText(row));
    if (CheckedNumber* check = checkOf(field))
        check->say({});
    setBehind(row, false);
}

// Marks whether the text is older than the plan's value, and shows or hides the note with it, such
// as "The plan now has 1.3". The mark is what makes Enter commit the text and leaving the field
// drop it.
void PlanSettingsPanel::setBehind(Row& row, bool behind)
{
    row.field->setBehindPlan(behind);
    if (behind)
        row.note->setText(QStringLiteral("The plan now has ") + valueText(row));
    // A refused text says what is wrong with it in the same place.
    row.note->setVisible(behind && !row.field->refused());
}

// Gives null for an object that is not one of the number fields; rows of buttons are skipped.
PlanSettingsPanel::Row* PlanSettingsPanel::rowOf(const QObject* field)
{
    for (Row& row : m_rows) {
        if (row.field && row.field == field)
            return &row;
    }
    return nullptr;
}

QString PlanSettingsPanel::valueText(const Row& row)
{
    return QString::fromStdString(util::fixedDecimals(row.value(), row.decimals));
}

// Compares with the value itself, not with the rounded text from valueText: for 1.25 in force both
// "1.25" and "1,25" agree, but "1.3" does not. Text that is refused or cannot be read as a number
// never agrees.
bool PlanSettingsPanel::agrees(const Row& row)
{
    if (row.field->refused())
        return false;
    const std::optional<double> typed =
        util::parseFiniteDouble(row.field->text().trimmed().toStdString(), {.commaAsDecimal = true, .allowPlus = true});
    return typed && *typed == row.value();
}

// Watches the number fields for the focus leaving. A text the plan moved under, and not committed
// with Enter, is then replaced by the value in force; other fields keep their text.
bool PlanSettingsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A menu or another window taking the keys for a moment is no
        // leaving: the diver comes back to the same text.
        Row* row = rowOf(watched);
        if (row && row->field->behindPlan() && reason != Qt::PopupFocusReason &&
            reason != Qt::ActiveWindowFocusReason) {
            util::runLogged("Plan setting left", [&] {
                row->field->reset(valueText(*row));
                if (CheckedNumber* check = checkOf(row->field))
                    check->say({});
                setBehind(*row, false);
                // The refill may have removed a refused text, so the error state is compared again
                // here; no refresh follows to do it.
                reportInputError();
            });
        }
    }
    // The event is passed on in every case, so the field still does its own work on losing the
    // focus.
    return QWidget::eventFilter(watched, event);
}

} // namespace kb::ui
