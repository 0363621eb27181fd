/*
 * Builds one row from two child labels in a horizontal layout, then leaves painting to them. The
 * value is either a numeric read-out or plain text, both held through the same PaintedLabel
 * pointer.
 */
#include "ui/components/data_row.h"

#include <QHBoxLayout>

#include <cmath>

#include "ui/components/numeric_readout.h"

namespace kb::ui {

namespace {
constexpr int kInsetY = 4;
} // namespace

DataRow::DataRow(const QString& label, const QString& value, bool numeric, double labelWidth, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kInsetY, 0, kInsetY);
    row->setSpacing(0);
    m_label = new PaintedLabel(label, textFont(14), &ThemePalette::textMuted, this);
    m_label->setObjectName(QStringLiteral("data-row-label"));
    // Rounded to the nearest whole pixel; rows given the same width line up their values.
    m_label->setFixedWidth(static_cast<int>(std::lround(labelWidth)));
    row->addWidget(m_label);
    if (numeric)
        m_value = new NumericReadout(value, ReadoutSize::sm, std::nullopt, this);
    else
        m_value = new PaintedLabel(value, textFont(14, 500), &ThemePalette::textPrimary, this);
    m_value->setObjectName(QStringLiteral("data-row-value"));
    // The stretch gives the value all the width left beside the label column.
    row->addWidget(m_value, 1);
    // Spare height in a parent layout goes elsewhere, not into the row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

} // namespace kb::ui
