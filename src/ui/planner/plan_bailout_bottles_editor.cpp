/*
 * Shows one row for each bailout bottle of a plan and turns edits into calls of the actions it was
 * given. The gases and bottles held here are copies that setPlan() replaces; an edit leaves them
 * alone and only reports the wanted bottle, so new values arrive with the next setPlan(). Rows and
 * bottles are matched by position, which is why rows are added and dropped only at the end. A
 * refused number stays in its field and sends no action, and inputErrorChanged tells when the
 * editor as a whole gains or loses its refused state.
 */
#include "ui/planner/plan_bailout_bottles_editor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "analysis/gas/gas_naming.h"
#include "ui/components/component_style.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/plan_input_rules.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

QString capacityText(double litres) { return QString::fromStdString(util::fixedDecimals(litres, 1)); }

} // namespace

PlanBailoutBottlesEditor::PlanBailoutBottlesEditor(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("plan-bottles"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(planCardHeading(QStringLiteral("BAILOUT BOTTLES"), this));
    m_hint = planSmallText(QStringLiteral("Add a gas first \u2014 bottles reference the plan's gas list."),
                           QStringLiteral("bottles-hint"), this);
    column->addWidget(m_hint);
    // The rows get a layout of their own so that later ones still land between the hint and the
    // add button.
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(6);
    column->addLayout(m_rowsColumn);
    m_add = planAddButton(QStringLiteral("Add bailout bottle"), QStringLiteral("add-bottle"), this);
    // A bottle refers to a gas by index, so none can be added without a gas. The check covers the
    // time before the first setPlan() too, when the button's state has not yet been set from the
    // gases.
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (!m_gases.empty())
            invokeGuarded("Add bailout bottle", [this] { m_actions.add(kNewBailoutBottle); });
    });
    column->addWidget(m_add, 0, Qt::AlignLeft);
}

// The handlers keep `index` for the row's whole life, so it must equal the row's place in m_rows.
// They act on whatever bottle is at that place when they fire.
PlanBailoutBottlesEditor::Row PlanBailoutBottlesEditor::makeRow(int index)
{
    const QString key = QStringLiteral("bottle-") + QString::number(index);
    Row row;
    row.line = new QWidget(this);
    row.line->setObjectName(key);
    auto* column = new QVBoxLayout(row.line);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* fields = new QHBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    column->addLayout(fields);
    row.message = new FieldMessage(key, row.line);
    column->addWidget(row.message);
    row.gas = new PlanMenu(key + QStringLiteral("-gas"), true, row.line);
    row.capacity = new PlanNumberField(key + QStringLiteral("-capacity"), QStringLiteral("L"), 70, row.line);
    row.pressure = new PlanNumberField(key + QStringLiteral("-pressure"), QStringLiteral("bar"), 76, row.line);
    QPushButton* remove = planDeleteButton(key + QStringLiteral("-delete"), QStringLiteral("Remove bottle"), row.line);
    fields->addWidget(row.gas, 1);
    fields->addWidget(row.capacity);
    fields->addWidget(row.pressure);
    fields->addWidget(remove);

    QComboBox* menu = row.gas;
    // activated comes only from a choice by the user. The item's data is the gas index that
    // setPlan() stored with it.
    connect(row.gas, &QComboBox::activated, this, [this, index, menu](int item) {
        const QVariant data = menu->itemData(item);
        if (data.isValid())
            emitBottle(index, {.gasIndex = data.toInt()});
    });
    connect(row.capacity, &QLineEdit::textEdited, this, [this, index] { editNumbers(index, true); });
    connect(row.pressure, &QLineEdit::textEdited, this, [this, index] { editNumbers(index, false); });
    connect(remove, &QPushButton::clicked, this,
            [this, index] { invokeGuarded("Remove bailout bottle", [&] { m_actions.remove(index); }); });
    return row;
}

bool PlanBailoutBottlesEditor::hasInputError() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const Row& r) { return r.capacity->refused() || r.pressure->refused(); });
}

// Checks both numbers because they share one message line, where capacity goes first, but commits
// only the edited one. With a refused capacity, a good new pressure is still sent while the
// capacity message stays.
void PlanBailoutBottlesEditor::editNumbers(int index, bool capacityEdited)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_rows.size() ||
        static_cast<std::size_t>(index) >= m_bottles.size())
        return;
    // Taken before the fields are marked again, so a second refused field raises no further
    // signal.
    const bool hadError = hasInputError();
    Row& row = m_rows[static_cast<std::size_t>(index)];
    const NumberVerdict capacity = checkNumber(row.capacity->text(), plan_rules::bottleCapacity());
    const NumberVerdict pressure = checkNumber(row.pressure->text(), plan_rules::bottlePressure());
    row.capacity->setRefused(!capacity.ok());
    row.pressure->setRefused(!pressure.ok());
    row.message->say(!capacity.ok() ? QStringLiteral("Capacity: ") + capacity.message
                                    : (!pressure.ok() ? QStringLiteral("Pressure: ") + pressure.message : QString()));
    PlanNumberField* edited = capacityEdited ? row.capacity : row.pressure;
    const NumberVerdict& verdict = capacityEdited ? capacity : pressure;
    // A copy, since m_bottles may have been replaced by the time the callback below puts this
    // bottle back.
    const model::DivePlanBailoutBottle before = m_bottles[static_cast<std::size_t>(index)];
    if (!verdict.value) {
        edited->trail().refused(edited->text());
    } else {
        edited->trail().committing(edited->text(), [this, index, before] {
            invokeGuarded("Bailout bottle change", [&] { m_actions.replace(index, before); });
        });
        // `verdict` is that of the edited field and has a value here, so the pressure can be
        // dereferenced in its branch. The cast drops any fraction.
        if (capacityEdited)
            emitBottle(index, {.capacity = capacity.value});
        else
            emitBottle(index, {.pressure = static_cast<int>(*pressure.value)});
    }
    if (hasInputError() != hadError)
        Q_EMIT inputErrorChanged();
}

// Fills what `change` leaves unset from the current bottle: gas 0, 11.1 L, 200 bar with only
// pressure 180 set gives gas 0, 11.1 L, 180 bar. An index without a bottle is ignored.
void PlanBailoutBottlesEditor::emitBottle(int index, const Change& change)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_bottles.size())
        return;
    const model::DivePlanBailoutBottle& own = m_bottles[static_cast<std::size_t>(index)];
    const model::DivePlanBailoutBottle next{change.gasIndex.value_or(own.gasMixIndex),
                                            change.capacity.value_or(own.capacityL),
                                            change.pressure.value_or(own.pressureBar)};
    invokeGuarded("Bailout bottle change", [&] { m_actions.replace(index, next); });
}

void PlanBailoutBottlesEditor::setPlan(const std::vector<model::DivePlanGas>& gases,
                                       const std::vector<model::DivePlanBailoutBottle>& bottles)
{
    m_gases = gases;
    m_bottles = bottles;
    m_hint->setVisible(gases.empty());
    m_add->setEnabled(!gases.empty());
    // Rows keep their place while bottles move up: a refused text belonged
    // to the bottle that was there.
    const bool reset = m_resetFields || m_rows.size() > bottles.size();
    // The request counts for one call. `reset` has to be settled before the loops below make both
    // sizes equal.
    m_resetFields = false;
    while (m_rows.size() > bottles.size()) {
        // This can run inside a click on the row's own remove button, so deletion waits for the
        // event loop and the row is hidden meanwhile.
        m_rows.back().line->hide();
        m_rows.back().line->deleteLater();
        m_rows.pop_back();
    }
    while (m_rows.size() < bottles.size()) {
        m_rows.push_back(makeRow(static_cast<int>(m_rows.size())));
        m_rowsColumn->addWidget(m_rows.back().line);
    }
    std::vector<QString> names;
    for (const model::DivePlanGas& g : gases)
        names.push_back(QString::fromStdString(analysis::gasMixName(g.o2, g.he)));
    for (std::size_t i = 0; i < bottles.size(); ++i) {
        Row& row = m_rows[i];
        const QSignalBlocker block(row.gas);
        // Refilled only when the names or their order differ. Items follow the gas order, so an
        // item's position is also its gas index.
        if (row.shownNames != names) {
            row.gas->clear();
            for (std::size_t g = 0; g < names.size(); ++g)
                row.gas->addItem(names[g], static_cast<int>(g));
            row.shownNames = names;
        }
        const int index = bottles[i].gasMixIndex;
        const bool known = index >= 0 && static_cast<std::size_t>(index) < gases.size();
        // An index outside the gas list, such as 3 with two gases, shows the first gas without
        // changing the bottle. With no gases nothing is selected.
        row.gas->setCurrentIndex(gases.empty() ? -1 : (known ? index : 0));
        if (reset) {
            row.capacity->reset(capacityText(bottles[i].capacityL));
            row.pressure->reset(QString::number(bottles[i].pressureBar));
        } else {
            row.capacity->follow(capacityText(bottles[i].capacityL));
            row.pressure->follow(QString::number(bottles[i].pressureBar));
        }
        // Otherwise an update from elsewhere in the plan would wipe the reason for a text that is
        // still refused or being typed.
        if (reset || (!row.capacity->hasFocus() && !row.pressure->hasFocus() && !row.capacity->refused()
                      && !row.pressure->refused()))
            row.message->say({});
    }
}

} // namespace kb::ui
