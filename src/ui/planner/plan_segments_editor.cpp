/*
 * Shows the plan's segments as editable rows and sends each edit on as a whole replacement segment
 * through the owner's callbacks. setPlan copies the gases, segments and mode, matches the number
 * of rows to the segments and refreshes each row from that copy. Row signals go through
 * editNumbers or straight to emitSegment, which fill in whatever was not edited from the same
 * copy. An edit does not change the copy; a new value reaches it only through the next setPlan.
 * The free functions decide which gases a row offers, which setpoint it shows and what a new
 * segment starts with.
 */
#include "ui/planner/plan_segments_editor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "analysis/planner/gas_safety_readout.h"
#include "ui/components/component_style.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/plan_gas_safety.h"
#include "ui/planner/plan_input_rules.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

// Kept in ascending order: normalisedSp settles ties in favour of the earlier entry and falls back
// to the first one.
constexpr std::array<double, 6> kSetpoints{0.5, 0.7, 1.0, 1.2, 1.3, 1.4};
const QString kNoSetpoint = QStringLiteral("\u2014");
const QColor kTooRich = QColor::fromRgba(0xFFE74C3C);

QString depthText(double depth) { return QString::fromStdString(util::fixedDecimals(depth, 0)); }

// Both fills the setpoint menu and looks an entry up in it, so the two texts match exactly. One
// decimal is enough while the choices differ by at least 0.1.
QString setpointText(double sp) { return QString::fromStdString(util::fixedDecimals(sp, 1)); }

QString segmentGasName(const model::DivePlanGas& gas) { return QString::fromStdString(analysis::gasMixName(gas.o2, gas.he)); }

bool inGases(const std::vector<model::DivePlanGas>& gases, int index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    return index >= 0 && static_cast<std::size_t>(index) < gases.size();
}

/// A segment's gas menu: open, it is as wide as its words rather than only
/// as the field, so that why a gas is left out reads whole in a narrow row.
class GasMenu : public PlanMenu {
public:
    using PlanMenu::PlanMenu;

    // Measures each entry in the field's font and in the list's, as the two can differ, and takes
    // the list's own size hint as well. The width has to be set before the base class opens the
    // list.
    void showPopup() override
    {
        QAbstractItemView* list = view();
        int widest = 0;
        for (int i = 0; i < count(); ++i) {
            const QString text = itemText(i);
            widest = std::max({widest, fontMetrics().horizontalAdvance(text), list->fontMetrics().horizontalAdvance(text),
                               list->sizeHintForIndex(model()->index(i, modelColumn())).width()});
        }
        // Room for an entry's own padding, the frame and a scroll bar; never
        // wider than the screen, where a long reason wraps.
        constexpr int kEntryPadding = 32;
        int wanted = widest + kEntryPadding + 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
        // Without a screen the width is simply not capped.
        if (const QScreen* screen = this->screen())
            wanted = std::min(wanted, screen->availableGeometry().width() - 8);
        // Set at each opening, so the list also gets narrower again once its entries are shorter.
        list->setMinimumWidth(wanted);
        PlanMenu::showPopup();
    }
};

} // namespace

// Maps a stored setpoint to the nearest menu choice: 0.9 gives 1.0, 1.6 gives 1.4, and 0.85,
// equally far from 0.7 and 1.0, gives 0.7.
std::optional<double> normalisedSp(std::optional<double> setpoint)
{
    // No setpoint stays none, while NaN or infinity becomes the lowest choice, 0.5, so the two
    // cases remain distinct.
    if (!setpoint || !std::isfinite(*setpoint))
        return setpoint ? std::optional<double>(kSetpoints.front()) : std::nullopt;
    double best = kSetpoints.front();
    for (double choice : kSetpoints) {
        // Strictly closer only: the smaller choice, met first, wins a tie.
        // The differences are rounded to hundredths of a millibar so that
        // 1.25 is as far from 1.2 as from 1.3 despite binary fractions.
        const double d = std::round(std::abs(choice - *setpoint) * 1e5);
        const double bestD = std::round(std::abs(best - *setpoint) * 1e5);
        if (d < bestD)
            best = choice;
    }
    return best;
}

// Oxygen fraction times ambient pressure in bar, taking 10 m of water as 1 bar and 1.013 bar at
// the surface. Air with 21 % at 40 m gives 0.21 * 5.013, about 1.05.
double segmentGasPpo2(const model::DivePlanGas& gas, double depthM) { return gas.o2 / 100.0 * (depthM / 10.0 + 1.013); }

// Keeps the order of the gas list and drops gases too rich for the depth, except the segment's
// own, which stays but is flagged. At 30 m a 50 % mix is at about 2.01 bar: a segment on air is
// not offered it, a segment already on it still lists it. Only the own gas can therefore carry
// tooRich.
std::vector<SegmentGasChoice> segmentGasChoices(const std::vector<model::DivePlanGas>& gases, double depthM,
                                                int ownIndex)
{
    std::vector<SegmentGasChoice> choices;
    for (std::size_t i = 0; i < gases.size(); ++i) {
        const double ppo2 = segmentGasPpo2(gases[i], depthM);
        // A gas exactly at the limit is still offered. The finite test comes first because NaN
        // compares false with the limit and would otherwise pass.
        const bool tooRich = !std::isfinite(ppo2) || ppo2 > kSegmentGasPpo2Limit;
        const bool own = static_cast<int>(i) == ownIndex;
        if (tooRich && !own)
            continue;
        // The index stored is the gas's place in the plan, not its place among the choices.
        choices.push_back({static_cast<int>(i), tooRich});
    }
    return choices;
}

// Explains a missing gas. The ppO2 is judged at breathedAtM, while depthM, the depth in the row,
// only decides how the reason is worded.
QString leftOutGasText(const model::DivePlanGas& gas, double depthM, double breathedAtM)
{
    const QString lead = segmentGasName(gas) + QStringLiteral(" \u2014 not offered: ");
    const double ppo2 = segmentGasPpo2(gas, breathedAtM);
    if (!std::isfinite(ppo2) || !std::isfinite(depthM))
        return lead + QStringLiteral("its ppO\u2082 cannot be worked out");
    const QString at = depthText(breathedAtM) + QStringLiteral(" m");
    // Two decimals, or as many more as it takes not to read as the limit
    // itself (oxygen at 6 m is 1.613, not "1.61 is over 1.61").
    int decimals = 2;
    // Oxygen at 6 m goes to three decimals and reads 1.613. Four is the cap, so a smaller excess
    // than that can still read as the limit.
    while (decimals < 4 && util::fixedDecimals(ppo2, decimals) == util::fixedDecimals(kSegmentGasPpo2Limit, decimals))
        ++decimals;
    const std::string figure = util::fixedDecimals(ppo2, decimals);
    const QString over = QString::fromStdString(figure) + QStringLiteral(" is over ") +
        QString::fromStdString(util::fixedDecimals(kSegmentGasPpo2Limit, 2));
    // Said as shown: a switch judged where the diver is reads so only where
    // that is not the depth in the row.
    if (depthText(breathedAtM) != depthText(depthM))
        return lead + QStringLiteral("a 0 min switch is made at ") + at + QStringLiteral(", where its ppO\u2082 ") + over;
    // Also used when the two depths differ by less than the whole metres shown, so the text never
    // contrasts two depths that read the same.
    return lead + QStringLiteral("at ") + at + QStringLiteral(" its ppO\u2082 ") + over;
}

// Proposes a segment 10 m below the deepest one, wherever that stands in the list: after 20, 45
// and 30 m it is 55 m. An empty plan starts at 10 m.
model::DivePlanSegment nextPlanSegment(const std::vector<model::DivePlanSegment>& segments, model::DivePlanMode mode)
{
    double depth = 10;
    if (!segments.empty()) {
        double deepest = segments.front().depthMeters;
        for (const model::DivePlanSegment& s : segments)
            deepest = std::max(deepest, s.depthMeters);
        // Capped at the deepest depth the field accepts, so a proposal does not open with a
        // refused number.
        depth = std::min(deepest + 10, plan_rules::kDeepestSegmentM);
    }
    std::optional<double> setpoint;
    if (mode == model::DivePlanMode::cc)
        setpoint = 1.3;
    // Positional: depth, minutes, gas index, setpoint. The first gas is taken whatever the depth;
    // if it is too rich there, the row still lists it, in red.
    return {depth, 10, 0, setpoint};
}

PlanSegmentsEditor::PlanSegmentsEditor(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("plan-segments"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(planCardHeading(QStringLiteral("SEGMENTS"), this));
    // A nested layout between heading and button, so rows added later stay above the button.
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(6);
    column->addLayout(m_rowsColumn);
    QPushButton* add = planAddButton(QStringLiteral("Add segment"), QStringLiteral("add-segment"), this);
    // The segments and mode are read at the click, so the proposal follows the latest setPlan.
    connect(add, &QPushButton::clicked, this, [this] {
        invokeGuarded("Add segment", [this] { m_actions.add(nextPlanSegment(m_segments, m_mode)); });
    });
    column->addWidget(add, 0, Qt::AlignLeft);
}

// Builds one row whose handlers hold its position, not its segment. That stays right because
// setPlan adds and removes rows only at the end; inserting a row in the middle would leave later
// handlers pointing at the wrong segment.
PlanSegmentsEditor::Row PlanSegmentsEditor::makeRow(int index)
{
    const QString key = QStringLiteral("seg-") + QString::number(index);
    Row row;
    row.line = new QWidget(this);
    row.line->setObjectName(key);
    auto* column = new QVBoxLayout(row.line);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(6);
    row.depth = new PlanNumberField(key + QStringLiteral("-depth"), QStringLiteral("m"), 72, row.line);
    row.minutes = new PlanNumberField(key + QStringLiteral("-time"), QStringLiteral("min"), 88, row.line);
    auto* gasMenu = new GasMenu(key + QStringLiteral("-gas"), true, row.line);
    row.gas = gasMenu;
    row.gas->setPlaceholderText(QStringLiteral("Gas"));
    row.gas->setMinimumWidth(90);
    // Sized by the room the row gives it, not by its longest entry: the
    // words of a gas left out would otherwise widen the row past the page.
    row.gas->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row.gas->setMinimumContentsLength(6);
    row.setpoint = new PlanMenu(key + QStringLiteral("-sp"), true, row.line);
    row.setpoint->setFixedWidth(72);
    // The dash must stay item 0: the handler below reads item 0 as clearing the setpoint, and
    // refreshRow selects it when there is none.
    row.setpoint->addItem(kNoSetpoint);
    for (double sp : kSetpoints)
        row.setpoint->addItem(setpointText(sp), sp);
    QPushButton* remove =
        planDeleteButton(key + QStringLiteral("-delete"), QStringLiteral("Remove segment"), row.line);
    fields->addWidget(row.depth);
    fields->addWidget(row.minutes);
    fields->addWidget(row.gas, 1);
    fields->addWidget(row.setpoint);
    fields->addWidget(remove);
    column->addLayout(fields);
    row.message = new FieldMessage(key, row.line);
    row.readout = new PaintedLabel({}, textFont(11), &ThemePalette::textSecondary, row.line);
    row.readout->setObjectName(key + QStringLiteral("-readout"));
    row.readout->setMaxLines(0);
    row.readout->hide();
    addRowNotes(column, row.message, row.readout);

    // textEdited comes from typing and not from setText, so filling a field from the plan does not
    // count as an edit.
    connect(row.depth, &QLineEdit::textEdited, this, [this, index] { editNumbers(index, true); });
    connect(row.minutes, &QLineEdit::textEdited, this, [this, index] { editNumbers(index, false); });
    connect(row.gas, &QComboBox::activated, this, [this, index, gasMenu](int item) {
        // Separators and left-out gases carry no data, so choosing one does nothing.
        const QVariant data = gasMenu->itemData(item);
        if (data.isValid())
            emitSegment(index, {.gasIndex = data.toInt()});
    });
    // The menu pointer is captured because row is a local that is gone once this function returns.
    QComboBox* spMenu = row.setpoint;
    connect(row.setpoint, &QComboBox::activated, this, [this, index, spMenu](int item) {
        if (item == 0)
            emitSegment(index, {.clearSetpoint = true});
        else
            emitSegment(index, {.setpoint = spMenu->itemData(item).toDouble()});
    });
    connect(remove, &QPushButton::clicked, this,
            [this, index] { invokeGuarded("Remove segment", [&] { m_actions.remove(index); }); });
    return row;
}

bool PlanSegmentsEditor::hasInputError() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const Row& r) { return r.depth->refused() || r.minutes->refused(); });
}

// Checks both fields at each keystroke, since the other may still hold a refused text, but sends
// only the edited one. A valid depth goes out even while the time is refused; the time then comes
// from the plan. With both refused, the message names the depth.
void PlanSegmentsEditor::editNumbers(int index, bool depthEdited)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_rows.size() ||
        static_cast<std::size_t>(index) >= m_segments.size())
        return;
    // Taken before the fields are marked, so the end of the method can tell whether the overall
    // state flipped and signal only then.
    const bool hadError = hasInputError();
    Row& row = m_rows[static_cast<std::size_t>(index)];
    const NumberVerdict depth = checkNumber(row.depth->text(), plan_rules::segmentDepth());
    const NumberVerdict minutes = checkNumber(row.minutes->text(), plan_rules::segmentMinutes());
    row.depth->setRefused(!depth.ok());
    row.minutes->setRefused(!minutes.ok());
    row.message->say(!depth.ok() ? QStringLiteral("Depth: ") + depth.message
                                 : (!minutes.ok() ? QStringLiteral("Time: ") + minutes.message : QString()));
    // The read-out judges the depth the plan holds, not the one in the
    // field; it also gives its line to a message.
    if (!depth.ok() || !minutes.ok())
        row.readout->hide();
    PlanNumberField* edited = depthEdited ? row.depth : row.minutes;
    const NumberVerdict& verdict = depthEdited ? depth : minutes;
    // A copy, not a reference: the callback below outlives this call, and a setPlan in between
    // replaces m_segments.
    const model::DivePlanSegment before = m_segments[static_cast<std::size_t>(index)];
    if (!verdict.value) {
        edited->trail().refused(edited->text());
    } else {
        // The field gets its text and a way back to the earlier segment before the edit is sent,
        // because the owner may answer at once with setPlan, which refreshes this same field.
        edited->trail().committing(edited->text(), [this, index, before] {
            invokeGuarded("Segment change", [&] { m_actions.replace(index, before); });
        });
        if (depthEdited)
            emitSegment(index, {.depth = depth.value});
        else
            emitSegment(index, {.minutes = static_cast<int>(*minutes.value)});
    }
    if (hasInputError() != hadError)
        Q_EMIT inputErrorChanged();
}

// Lays a partial change over the segment the plan holds. With only gasIndex 2 set, a segment of 30
// m, 20 min, gas 0 and setpoint 1.3 becomes 30 m, 20 min, gas 2, 1.3. An empty setpoint means
// unchanged, hence the separate clearSetpoint, which wins over a setpoint given with it.
void PlanSegmentsEditor::emitSegment(int index, const Change& change)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_segments.size())
        return;
    const model::DivePlanSegment& own = m_segments[static_cast<std::size_t>(index)];
    // Completed before the callback runs, since a setPlan from there would replace the vector that
    // own refers to.
    model::DivePlanSegment next{change.depth.value_or(own.depthMeters), change.minutes.value_or(own.durationMinutes),
                                change.gasIndex.value_or(own.gasMixIndex), own.setpoint};
    if (change.clearSetpoint)
        next.setpoint.reset();
    else if (change.setpoint)
        next.setpoint = change.setpoint;
    invokeGuarded("Segment change", [&] { m_actions.replace(index, next); });
}

void PlanSegmentsEditor::setPlan(const std::vector<model::DivePlanGas>& gases,
                                 const std::vector<model::DivePlanSegment>& segments, model::DivePlanMode mode)
{
    // Stored first, because refreshRow and refreshGasMenu read the gases and the mode from the
    // members.
    m_gases = gases;
    m_segments = segments;
    m_mode = mode;
    // Rows keep their place while segments move up: a refused text belonged
    // to the segment that was there.
    const bool reset = m_resetFields || m_rows.size() > segments.size();
    // The request holds for one setPlan only; later calls leave the text being typed alone again.
    m_resetFields = false;
    while (m_rows.size() > segments.size()) {
        // Hidden at once, as deleteLater removes it only later. Deleting it directly could destroy
        // a delete button still inside its own click.
        m_rows.back().line->hide();
        m_rows.back().line->deleteLater();
        m_rows.pop_back();
    }
    while (m_rows.size() < segments.size()) {
        // The new row's index equals its position, which its handlers rely on.
        m_rows.push_back(makeRow(static_cast<int>(m_rows.size())));
        m_rowsColumn->addWidget(m_rows.back().line);
    }
    // Refreshes all rows, not just the edited one: the depth a segment is breathed at is worked
    // out from the whole list, so one edit can change another row's gases. Without such a depth
    // the segment's own is used.
    for (std::size_t i = 0; i < segments.size(); ++i)
        refreshRow(m_rows[i], segments[i], analysis::segmentBreathingDepth(segments, i).value_or(segments[i].depthMeters),
                   reset);
}

// Works out the entries first and touches the menu only if they differ from those shown. Refilling
// loses the selection, so the caller has to set the current gas afterwards.
void PlanSegmentsEditor::refreshGasMenu(Row& row, const model::DivePlanSegment& segment, double breathedAtM)
{
    // The gases offered, judged where the diver breathes the choice first.
    const std::vector<SegmentGasChoice> choices = segmentGasChoices(m_gases, breathedAtM, segment.gasMixIndex);
    std::vector<QString> names;
    names.reserve(choices.size());
    for (const SegmentGasChoice& c : choices)
        names.push_back(segmentGasName(m_gases[static_cast<std::size_t>(c.gasIndex)]));
    std::vector<QString> leftOut;
    for (std::size_t i = 0; i < m_gases.size(); ++i) {
        if (std::none_of(choices.begin(), choices.end(),
                         [i](const SegmentGasChoice& c) { return c.gasIndex == static_cast<int>(i); }))
            leftOut.push_back(leftOutGasText(m_gases[i], segment.depthMeters, breathedAtM));
    }
    // The menu is filled again only when what it lists changed, so a
    // keystroke that keeps the same gases costs no item churn.
    const bool same = row.choicesSet && names == row.shownNames && leftOut == row.shownLeftOut
                      && std::equal(choices.begin(), choices.end(), row.shownChoices.begin(), row.shownChoices.end(),
                                    [](const SegmentGasChoice& a, const SegmentGasChoice& b) {
                                        return a.gasIndex == b.gasIndex && a.tooRich == b.tooRich;
                                    });
    if (same)
        return;
    // Clearing and filling would otherwise report changes of the current item that nobody chose.
    const QSignalBlocker block(row.gas);
    row.gas->clear();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The plan's gas index travels as item data because positions shift: with gas 1 left out,
        // the second entry carries 2.
        row.gas->addItem(names[i], choices[i].gasIndex);
        if (choices[i].tooRich)
            row.gas->setItemData(static_cast<int>(i), kTooRich, Qt::ForegroundRole);
    }
    // Apart from the choices and never chosen (the keys pass over them, and
    // they carry no gas index): why each other gas is missing.
    if (!leftOut.empty() && !choices.empty())
        row.gas->insertSeparator(row.gas->count());
    // Single entries can be disabled only through a standard item model. With another model they
    // stay enabled, but having no data they still choose nothing.
    auto* items = qobject_cast<QStandardItemModel*>(row.gas->model());
    for (const QString& text : leftOut) {
        row.gas->addItem(text);
        const int at = row.gas->count() - 1;
        row.gas->setItemData(at, text, Qt::ToolTipRole);
        if (items)
            items->item(at)->setEnabled(false);
    }
    // Remembered for the next comparison; choicesSet tells a menu never filled from one filled
    // with nothing.
    row.shownChoices = choices;
    row.shownNames = std::move(names);
    row.shownLeftOut = std::move(leftOut);
    row.choicesSet = true;
}

// Brings one row in line with the plan. The order matters: the message is settled before the
// read-out asks whether it is hidden, and the gas menu is filled before its entry is looked up.
void PlanSegmentsEditor::refreshRow(Row& row, const model::DivePlanSegment& segment, double breathedAtM, bool reset)
{
    if (reset) {
        row.depth->reset(depthText(segment.depthMeters));
        row.minutes->reset(QString::number(segment.durationMinutes));
    } else {
        row.depth->follow(depthText(segment.depthMeters));
        row.minutes->follow(QString::number(segment.durationMinutes));
    }
    // While a field has focus or is refused, the message stays, as it speaks of the text in the
    // field and not of the plan.
    if (reset || (!row.depth->hasFocus() && !row.minutes->hasFocus() && !row.depth->refused()
                  && !row.minutes->refused()))
        row.message->say({});

    refreshGasMenu(row, segment, breathedAtM);
    const bool hasGas = inGases(m_gases, segment.gasMixIndex);
    {
        const QSignalBlocker block(row.gas);
        // Found by gas index, not by position. An index outside the gas list selects nothing,
        // which brings up the placeholder.
        row.gas->setCurrentIndex(hasGas ? row.gas->findData(segment.gasMixIndex) : -1);
    }
    const bool ownTooRich = std::any_of(row.shownChoices.begin(), row.shownChoices.end(), [&](const auto& c) {
        return c.gasIndex == segment.gasMixIndex && c.tooRich;
    });
    row.gas->setProperty("tooRich", ownTooRich);
    // Red shows the chosen gas closed; open, only its own line is red.
    row.gas->setTextColour(ownTooRich ? std::optional<QColor>(kTooRich) : std::nullopt);

    // Only hidden on open circuit: the segment keeps its setpoint, and emitSegment carries it
    // along in later edits.
    row.setpoint->setVisible(m_mode == model::DivePlanMode::cc);
    {
        const QSignalBlocker block(row.setpoint);
        const std::optional<double> sp = normalisedSp(segment.setpoint);
        // A stored 1.25 shows as 1.2, but the plan keeps 1.25 until a setpoint is chosen.
        row.setpoint->setCurrentIndex(sp ? row.setpoint->findText(setpointText(*sp)) : 0);
    }

    std::optional<analysis::GasSafetyReadout> readout;
    if (hasGas) {
        const std::uint32_t secondary = toQColor(PaletteContext::palette(this).textSecondary).rgba();
        // On closed circuit the segment is breathed from the loop at its
        // setpoint, never hypoxic; the diluent's own figures still show.
        readout = segmentSafetyReadout(m_gases[static_cast<std::size_t>(segment.gasMixIndex)], breathedAtM,
                                       m_mode == model::DivePlanMode::oc, secondary);
    }
    // The read-out appears only for a danger or warning, and gives way to a refused number or a
    // message. isHidden asks about the message itself, so the answer holds even while the page is
    // not on screen.
    const bool flagged = readout && (readout->danger || readout->warning) && !row.depth->refused()
                         && !row.minutes->refused() && row.message->isHidden();
    row.readout->setVisible(flagged);
    if (flagged) {
        row.readout->setText(QString::fromStdString(readout->text));
        row.readout->setColor(QColor::fromRgba(readout->colour));
    }
}

} // namespace kb::ui
