/*
 * Edits a list of weights as rows of two text fields and reports the whole list after an edit.
 * Rows are built from a list by buildRows; typing in a field or removing a row leads to report,
 * which checks the kilograms, updates the weight each row is held at and calls either the change
 * callback or the refusal callback. The holder may hand the list back through setWeights, which
 * leaves the rows alone while the length is the one it was last given. Code that changes m_rows
 * has to call renumber afterwards, because object names and the empty message depend on it.
 */
#include "ui/dive_detail/weights_editor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/components/app_icons.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

/// A weight a diver wears: above 0 and, even for a drysuit in cold water,
/// not past 50 kg. An empty field is a row still being filled in.
const NumberRule kWeightRule{.min = 0, .max = 50, .aboveMin = true, .unit = QStringLiteral("kg")};

// The label is a tooltip as well, since the placeholder disappears once the field has text.
QLineEdit* outlinedField(const QString& label, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(label);
    field->setToolTip(label);
    return field;
}

} // namespace

WeightsEditor::WeightsEditor(std::vector<model::Weight> weights, OnChanged onChanged, OnRefused onRefused,
                             QWidget* parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
    , m_onRefused(std::move(onRefused))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeSmallTitle(QStringLiteral("Weights"), this));
    m_empty = new PaintedLabel(QStringLiteral("No weights recorded."), textFont(12), &ThemePalette::textPrimary, this);
    m_empty->setObjectName(QStringLiteral("weights-empty"));
    QColor faint = toQColor(PaletteContext::palette(parent).textPrimary);
    faint.setAlphaF(0.55F);
    m_empty->setColor(faint);
    m_empty->setContentsMargins(0, 6, 0, 6);
    column->addWidget(m_empty);
    // Sits between the empty message and the button, so rows appended later land above the button.
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(0);
    column->addLayout(m_rowsColumn);
    auto* add = new QPushButton(QStringLiteral("Add weight"), this);
    add->setObjectName(QStringLiteral("weights-add"));
    add->setProperty("kbVariant", QStringLiteral("text"));
    setThemedIcon(add, AppIcon::plus, &ThemePalette::accentPrimary, 18);
    add->setIconSize(QSize(18, 18));
    connect(add, &QPushButton::clicked, this, &WeightsEditor::addRow);
    column->addWidget(add, 0, Qt::AlignLeft);

    // The length setWeights compares with. The rows come last because makeRow needs m_rowsColumn
    // and renumber needs m_empty.
    m_lastLength = weights.size();
    buildRows(weights);
}

// The length is compared with that of the last list taken, not with the rows on screen: after a
// list of 2, addRow shows 3 rows, and a further list of 2 leaves the unfinished one in place. A
// list of equal length with other values does not reach the fields either.
void WeightsEditor::setWeights(const std::vector<model::Weight>& weights)
{
    if (weights.size() == m_lastLength || refusesARow())
        return;
    m_lastLength = weights.size();
    buildRows(weights);
}

// Leaves m_lastLength as it is, because the new row is not yet part of a list the holder knows.
void WeightsEditor::addRow()
{
    m_rows.push_back(makeRow({}, {}));
    renumber();
}

// Works on texts alone, without widgets. Unlike report it has no earlier weight to fall back on,
// so a row whose check yields no value is left out.
std::vector<model::Weight> WeightsEditor::weightsFrom(const std::vector<RowTexts>& rows)
{
    std::vector<model::Weight> weights;
    for (const auto& [type, kgText] : rows) {
        const std::optional<double> kg = checkNumber(kgText, kWeightRule).value;
        if (!kg)
            continue;
        weights.push_back(model::Weight{*kg, type.trimmed().toStdString()});
    }
    return weights;
}

QString WeightsEditor::formatKg(double kg) { return formatWholeOrOneDecimal(kg); }

void WeightsEditor::buildRows(const std::vector<model::Weight>& weights)
{
    ++m_rowBuilds;
    // The widgets must be let go before clear, which discards the pointers to them but not the
    // widgets.
    for (Row& row : m_rows)
        dropRow(row);
    m_rows.clear();
    for (const model::Weight& w : weights)
        m_rows.push_back(makeRow(QString::fromStdString(w.description), formatKg(w.weightKg)));
    renumber();
}

// Places the widgets in the column but does not store the row; the caller has to push it to m_rows
// and call renumber.
WeightsEditor::Row WeightsEditor::makeRow(const QString& type, const QString& kg)
{
    Row row;
    row.line = new QWidget(this);
    // Type | kg | remove, and under them the kilograms' message, ending
    // where the kg field ends: it speaks of that field, not of the type.
    auto* grid = new QGridLayout(row.line);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(0, 1);
    // Column 1 holds no widget: it is the 8 pixel gap between the two fields, as the spacing is 0.
    grid->setColumnMinimumWidth(1, 8);
    row.type = outlinedField(QStringLiteral("Type"), row.line);
    row.type->setText(type);
    grid->addWidget(row.type, 0, 0);
    row.kg = outlinedField(QStringLiteral("kg"), row.line);
    row.kg->setFixedWidth(110);
    row.kg->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Limits the characters, not the number: "4..5" can be typed and is judged later in report.
    // The field owns the validator.
    row.kg->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), row.kg));
    row.kg->setText(kg);
    grid->addWidget(row.kg, 0, 2);
    auto* remove = makeCloseButton(QStringLiteral("Remove"), 20, row.line);
    grid->addWidget(remove, 0, 3);
    row.message = new FieldMessage(QStringLiteral("weights-kg"), row.line);
    row.message->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(row.message, 1, 0, 1, 3);
    // Gives a prefilled row a weight to stand for even if its first edit is refused.
    row.heldKg = checkNumber(kg, kWeightRule).value;
    // Shared between the row and the handler below, because a Row moves about inside m_rows and
    // its address cannot be captured.
    row.trail = std::make_shared<KeystrokeTrail>();
    // A text the diver finished with is what they meant.
    connect(row.kg, &QLineEdit::editingFinished, this, [trail = row.trail] { trail->reset(); });
    // The line widget identifies the row; its index changes when an earlier row goes, and this Row
    // is a local.
    QWidget* lineWidget = row.line;
    connect(remove, &QToolButton::clicked, this, [this, lineWidget] { removeRow(lineWidget); });
    // textEdited is not emitted by setText, so filling a row from code reports nothing.
    connect(row.type, &QLineEdit::textEdited, this, &WeightsEditor::report);
    connect(row.kg, &QLineEdit::textEdited, this, &WeightsEditor::report);
    m_rowsColumn->addWidget(row.line);
    return row;
}

void WeightsEditor::removeRow(QWidget* line)
{
    auto found = std::find_if(m_rows.begin(), m_rows.end(), [line](const Row& r) { return r.line == line; });
    if (found == m_rows.end())
        return;
    // Must come before erase, which ends the Row holding the pointers.
    dropRow(*found);
    m_rows.erase(found);
    renumber();
    report();
}

void WeightsEditor::dropRow(Row& row)
{
    // Later: the row may be the sender of the signal being handled.
    m_rowsColumn->removeWidget(row.line);
    // The widgets live on until the event loop deletes them. Clearing their names keeps a lookup
    // by name from finding an old row in place of a new one with the same number.
    row.line->setObjectName(QString());
    for (QWidget* child : row.line->findChildren<QWidget*>())
        child->setObjectName(QString());
    row.line->hide();
    row.line->deleteLater();
}

// Names follow the position, counted from 0: once row 0 is removed, the former weights-kg-1
// becomes weights-kg-0.
void WeightsEditor::renumber()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].type->setObjectName(QStringLiteral("weights-type-%1").arg(i));
        m_rows[i].kg->setObjectName(QStringLiteral("weights-kg-%1").arg(i));
        m_rows[i].message->setObjectName(QStringLiteral("weights-kg-%1-message").arg(i));
        m_rows[i].line->setObjectName(QStringLiteral("weights-row-%1").arg(i));
        // Row keeps no pointer to its remove button, so it is found by type; a second tool button
        // in the row would make this ambiguous.
        if (auto* remove = m_rows[i].line->findChild<QToolButton*>())
            remove->setObjectName(QStringLiteral("weights-remove-%1").arg(i));
    }
    m_empty->setVisible(m_rows.empty());
}

// Reads the text on screen and not a stored flag, so it holds between reports too.
bool WeightsEditor::refusesARow() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const Row& row) { return !checkNumber(row.kg->text(), kWeightRule).ok(); });
}

void WeightsEditor::report()
{
    std::vector<model::Weight> weights;
    bool refused = false;
    for (Row& row : m_rows) {
        const NumberVerdict verdict = checkNumber(row.kg->text(), kWeightRule);
        // A row whose kilograms cannot be stays on screen, framed and saying
        // why.
        row.message->say(verdict.message);
        markRefused(row.kg, !verdict.ok());
        if (!verdict.ok()) {
            // Only this row is held back, at the weight it stood for before
            // the keystrokes that led here (the "6" of "60" was never
            // meant): left out, it would be a weight deleted by a typing
            // slip, and the other rows' edits are kept.
            refused = true;
            // Comes before heldKg is read below, since the callback given to the trail can change
            // it.
            row.trail->refused(row.kg->text());
        } else {
            QWidget* line = row.line;
            // Takes a copy of the old weight before it is overwritten below. The row is searched
            // by its line when the callback runs, because it may have moved; if it is gone,
            // nothing happens.
            row.trail->committing(row.kg->text(), [this, line, before = row.heldKg] {
                for (Row& r : m_rows)
                    if (r.line == line)
                        r.heldKg = before;
            });
            // A text that passes without giving a value empties the held weight, and the row then
            // drops out of the list.
            row.heldKg = verdict.value;
        }
        if (row.heldKg)
            weights.push_back(model::Weight{*row.heldKg, row.type->text().trimmed().toStdString()});
    }
    // One refused row sends the whole list to m_onRefused, so a report calls at most one of the
    // two callbacks.
    if (refused) {
        if (m_onRefused)
            runLogged("Weights edit", [&] { m_onRefused(weights); });
        return;
    }
    if (m_onChanged)
        runLogged("Weights edit", [&] { m_onChanged(weights); });
}

} // namespace kb::ui
