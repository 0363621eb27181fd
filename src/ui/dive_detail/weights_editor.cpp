#include "ui/dive_detail/weights_editor.h"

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

    m_lastLength = weights.size();
    buildRows(weights);
}

void WeightsEditor::setWeights(const std::vector<model::Weight>& weights)
{
    if (weights.size() == m_lastLength || refusesARow())
        return;
    m_lastLength = weights.size();
    buildRows(weights);
}

void WeightsEditor::addRow()
{
    m_rows.push_back(makeRow({}, {}));
    renumber();
}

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
    for (Row& row : m_rows)
        dropRow(row);
    m_rows.clear();
    for (const model::Weight& w : weights)
        m_rows.push_back(makeRow(QString::fromStdString(w.description), formatKg(w.weightKg)));
    renumber();
}

WeightsEditor::Row WeightsEditor::makeRow(const QString& type, const QString& kg)
{
    Row row;
    row.line = new QWidget(this);
    auto* rowColumn = new QVBoxLayout(row.line);
    rowColumn->setContentsMargins(0, 4, 0, 4);
    rowColumn->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    rowColumn->addLayout(line);
    row.message = new FieldMessage(QStringLiteral("weights-kg"), row.line);
    rowColumn->addWidget(row.message);
    row.type = outlinedField(QStringLiteral("Type"), row.line);
    row.type->setText(type);
    line->addWidget(row.type, 1);
    line->addSpacing(8);
    row.kg = outlinedField(QStringLiteral("kg"), row.line);
    row.kg->setFixedWidth(110);
    row.kg->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    row.kg->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), row.kg));
    row.kg->setText(kg);
    line->addWidget(row.kg);
    auto* remove = makeCloseButton(QStringLiteral("Remove"), 20, row.line);
    line->addWidget(remove);
    QWidget* lineWidget = row.line;
    connect(remove, &QToolButton::clicked, this, [this, lineWidget] { removeRow(lineWidget); });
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
    dropRow(*found);
    m_rows.erase(found);
    renumber();
    report();
}

void WeightsEditor::dropRow(Row& row)
{
    // Later: the row may be the sender of the signal being handled.
    m_rowsColumn->removeWidget(row.line);
    row.line->setObjectName(QString());
    for (QWidget* child : row.line->findChildren<QWidget*>())
        child->setObjectName(QString());
    row.line->hide();
    row.line->deleteLater();
}

void WeightsEditor::renumber()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].type->setObjectName(QStringLiteral("weights-type-%1").arg(i));
        m_rows[i].kg->setObjectName(QStringLiteral("weights-kg-%1").arg(i));
        m_rows[i].message->setObjectName(QStringLiteral("weights-kg-%1-message").arg(i));
        m_rows[i].line->setObjectName(QStringLiteral("weights-row-%1").arg(i));
        if (auto* remove = m_rows[i].line->findChild<QToolButton*>())
            remove->setObjectName(QStringLiteral("weights-remove-%1").arg(i));
    }
    m_empty->setVisible(m_rows.empty());
}

bool WeightsEditor::refusesARow() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const Row& row) { return !checkNumber(row.kg->text(), kWeightRule).ok(); });
}

void WeightsEditor::report()
{
    std::vector<RowTexts> texts;
    texts.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        texts.emplace_back(row.type->text(), row.kg->text());
        // A row whose kilograms cannot be stays on screen, saying why.
        row.message->say(checkNumber(row.kg->text(), kWeightRule).message);
    }
    if (refusesARow()) {
        // Left out, the row would be a weight deleted by a typing slip.
        if (m_onRefused)
            runLogged("Weights edit", m_onRefused);
        return;
    }
    const std::vector<model::Weight> weights = weightsFrom(texts);
    if (m_onChanged)
        runLogged("Weights edit", [&] { m_onChanged(weights); });
}

} // namespace kb::ui
