/*
 * Shows the gases of a dive plan as editable rows of oxygen and helium percentages and turns edits
 * into calls on the supplied actions. setPlan is the way in: it copies the gases, matches the
 * number of rows to them and fills the fields and safety read-outs. A keystroke goes to emitGas,
 * which judges both fields of the row and either explains a refusal or sends a whole replacement
 * gas. Gases and rows are paired by position, so m_gases and m_rows must stay in the same order.
 */
#include "ui/planner/plan_gases_editor.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "analysis/planner/gas_safety_readout.h"
#include "ui/components/component_style.h"
#include "ui/components/number_pair.h"
#include "ui/components/painted_label.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/plan_gas_safety.h"
#include "ui/planner/plan_input_rules.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

// An empty result makes gasListSafetyReadout judge the gas at no depth.
std::optional<double> deepestDepthForGas(const std::vector<model::DivePlanSegment>& segments, int index)
{
    return analysis::deepestBreathingDepth(segments, index);
}

PlanGasesEditor::PlanGasesEditor(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("plan-gases"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(planCardHeading(QStringLiteral("GASES"), this));
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(6);
    column->addLayout(m_rowsColumn);
    QPushButton* add = planAddButton(QStringLiteral("Add gas"), QStringLiteral("add-gas"), this);
    // The new gas is 21 % oxygen and 0 % helium with dil set. No row is made here: rows are made
    // only in setPlan.
    connect(add, &QPushButton::clicked, this,
            [this] { invokeGuarded("Add gas", [this] { m_actions.add(model::DivePlanGas{21, 0, true}); }); });
    column->addWidget(add, 0, Qt::AlignLeft);
}

// The index is fixed in the object names and in the connected lambdas, so a row must stay at the
// position it was made for. The caller puts the line into the layout.
PlanGasesEditor::Row PlanGasesEditor::makeRow(int index)
{
    // Row 0 gives "gas-0", then "gas-0-o2", "gas-0-he", "gas-0-delete" and "gas-0-readout".
    const QString key = QStringLiteral("gas-") + QString::number(index);
    Row row;
    row.line = new QWidget(this);
    row.line->setObjectName(key);
    auto* column = new QVBoxLayout(row.line);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(6);
    row.o2 = new PlanNumberField(key + QStringLiteral("-o2"), QStringLiteral("%"), 64, row.line);
    row.he = new PlanNumberField(key + QStringLiteral("-he"), QStringLiteral("%"), 64, row.line);
    fields->addWidget(row.o2);
    fields->addWidget(new PaintedLabel(QStringLiteral("/"), textFont(13), &ThemePalette::textSecondary, row.line));
    fields->addWidget(row.he);
    fields->addStretch(1);
    QPushButton* remove = planDeleteButton(key + QStringLiteral("-delete"), QStringLiteral("Remove gas"), row.line);
    fields->addWidget(remove);
    column->addLayout(fields);
    row.message = new FieldMessage(key, row.line);
    row.readout = new PaintedLabel({}, textFont(11), &ThemePalette::textSecondary, row.line);
    row.readout->setObjectName(key + QStringLiteral("-readout"));
    row.readout->setMaxLines(0);
    addRowNotes(column, row.message, row.readout);

    PlanNumberField* o2 = row.o2;
    PlanNumberField* he = row.he;
    // textEdited reports typing only, not setText, so the values setPlan writes do not come back
    // as edits.
    connect(row.o2, &QLineEdit::textEdited, this, [this, index, o2] { emitGas(index, o2); });
    connect(row.he, &QLineEdit::textEdited, this, [this, index, he] { emitGas(index, he); });
    connect(remove, &QPushButton::clicked, this, [this, index] {
        // The refusal is caught inside the guarded call, so its reason appears on this row.
        invokeGuarded("Remove gas", [&] {
            try {
                m_actions.remove(index);
            } catch (const plan_rules::RefusedPlanEdit& refused) {
                say(index, QString::fromStdString(refused.what()));
            }
        });
    });
    return row;
}

// An index without a row is ignored. An empty message clears the line but does not bring the
// read-out back; setPlan decides that.
void PlanGasesEditor::say(int index, const QString& message)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_rows.size())
        return;
    Row& row = m_rows[static_cast<std::size_t>(index)];
    row.message->say(message);
    // The message takes the read-out's line.
    if (!message.isEmpty())
        row.readout->hide();
}

// Worked out from the fields at each call, with no stored flag, which lets emitGas compare the
// answer before and after an edit.
bool PlanGasesEditor::hasInputError() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.o2->refused() || r.he->refused(); });
}

void PlanGasesEditor::emitGas(int index, PlanNumberField* edited)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_gases.size() ||
        static_cast<std::size_t>(index) >= m_rows.size())
        return;
    // A mix that cannot exist is not taken: the row says why, and the plan
    // keeps the gas it had before the keystrokes that led to it.
    const bool hadError = hasInputError();
    Row& row = m_rows[static_cast<std::size_t>(index)];
    // Both fields make the mix, judged together whichever was typed in:
    // past 100 % neither is taken, and either one mends it.
    const PairVerdict mix =
        checkPair(row.o2->text(), plan_rules::oxygen(), row.he->text(), plan_rules::helium(), [](double o2, double he) {
            return plan_rules::mixSumMessage(static_cast<int>(o2), static_cast<int>(he));
        });
    // One fault is shown at a time: oxygen's own, then helium's, then that of the sum. The
    // prefixes keep the text non-empty whenever a field fails, so an empty message means both
    // values can be read below.
    const QString message = !mix.first.ok()    ? QStringLiteral("O2: ") + mix.first.message
                            : !mix.second.ok() ? QStringLiteral("He: ") + mix.second.message
                                               : mix.between;
    row.o2->setRefused(mix.firstMarked());
    row.he->setRefused(mix.secondMarked());
    say(index, message);
    // The read-out judges the gas the plan holds, not the mix in the fields.
    if (!message.isEmpty())
        row.readout->hide();
    // A copy, because the closure handed to the trail keeps it after this call, while setPlan
    // overwrites m_gases.
    const model::DivePlanGas before = m_gases[static_cast<std::size_t>(index)];
    const QString text = edited->text();
    if (!message.isEmpty()) {
        edited->trail().refused(text);
    } else {
        // The row has no field for dil, so it is carried over from the stored gas.
        const model::DivePlanGas next{static_cast<int>(*mix.first.value), static_cast<int>(*mix.second.value),
                                      before.dil};
        // The trail receives the way back, to the gas held ahead of this keystroke, before the new
        // mix goes out.
        edited->trail().committing(text, [this, index, before] {
            invokeGuarded("Gas change", [&] { m_actions.replace(index, before); });
        });
        invokeGuarded("Gas change", [&] { m_actions.replace(index, next); });
    }
    // Compared over all rows: if another row already holds a refused text, a refusal here signals
    // nothing.
    if (hasInputError() != hadError)
        Q_EMIT inputErrorChanged();
}

void PlanGasesEditor::setPlan(const std::vector<model::DivePlanGas>& gases,
                              const std::vector<model::DivePlanSegment>& segments)
{
    m_gases = gases;
    // Rows keep their place while gases move up: a refused text belonged to
    // the gas that was there.
    const bool reset = m_resetFields || m_rows.size() > gases.size();
    // The request counts for one call; later calls follow the plan again and spare fields being
    // typed in.
    m_resetFields = false;
    // Rows go from the end, whichever gas was removed. With the first of three gone, rows 0 and 1
    // show the former gases 1 and 2, and row 2 is dropped, so the indexes bound in makeRow stay
    // right.
    while (m_rows.size() > gases.size()) {
        // Hidden and deleted later: the removed row may be the one whose
        // delete button is still reporting its click.
        m_rows.back().line->hide();
        m_rows.back().line->deleteLater();
        m_rows.pop_back();
    }
    while (m_rows.size() < gases.size()) {
        // The size before the push is the new row's position.
        m_rows.push_back(makeRow(static_cast<int>(m_rows.size())));
        m_rowsColumn->addWidget(m_rows.back().line);
    }
    const std::uint32_t secondary = toQColor(PaletteContext::palette(this).textSecondary).rgba();
    for (std::size_t i = 0; i < gases.size(); ++i) {
        Row& row = m_rows[i];
        if (reset) {
            row.o2->reset(QString::number(gases[i].o2));
            row.he->reset(QString::number(gases[i].he));
        } else {
            // Each field follows on its own: while oxygen is being typed in, helium can still take
            // the plan's value.
            row.o2->follow(QString::number(gases[i].o2));
            row.he->follow(QString::number(gases[i].he));
        }
        // Fields that show the stored gas again have nothing left to say.
        if (reset || (!row.o2->hasFocus() && !row.he->hasFocus() && !row.o2->refused() && !row.he->refused()))
            row.message->say({});
        const std::optional<analysis::GasSafetyReadout> readout =
            gasListSafetyReadout(gases[i], deepestDepthForGas(segments, static_cast<int>(i)), secondary);
        // The message is checked as well as the fields, since a refused removal leaves a message
        // without marking either field.
        row.readout->setVisible(readout.has_value() && !row.o2->refused() && !row.he->refused() &&
                                row.message->isHidden());
        if (readout) {
            row.readout->setText(QString::fromStdString(readout->text));
            row.readout->setColor(QColor::fromRgba(readout->colour));
        }
    }
}

} // namespace kb::ui
