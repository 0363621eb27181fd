/*
 * Stacks a header, the rows and a closing divider in one column. The rows have a nested layout of
 * their own, so addRow can append at any time and still land above the closing divider. The
 * constructor passes its children through addRow too, so one rule places the dividers for both.
 */
#include "ui/components/settings_group.h"

#include <QVBoxLayout>

#include "ui/components/divider_line.h"
#include "ui/components/section_header.h"

namespace kb::ui {

namespace {
constexpr int kInset = 16;
constexpr int kHeaderBelow = 4;
constexpr int kSpaceBeforeClose = 8;
} // namespace

SettingsGroup::SettingsGroup(const QString& title, const QList<QWidget*>& children, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(kInset, kInset, kInset, kHeaderBelow);
    m_header = new SectionHeader(title, this);
    m_header->setObjectName(QStringLiteral("settings-group-header"));
    headerBox->addWidget(m_header);
    column->addLayout(headerBox);

    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);

    column->addSpacing(kSpaceBeforeClose);
    auto* closing = new DividerLine(Qt::Horizontal, &ThemePalette::surfaceRaised, 1, 0, this);
    closing->setObjectName(QStringLiteral("settings-group-closing-divider"));
    column->addWidget(closing);

    for (QWidget* child : children)
        addRow(child);
}

void SettingsGroup::addRow(QWidget* row)
{
    // A null row leaves before the count and the divider are touched.
    if (row == nullptr)
        return;
    // The divider goes in ahead of the new row: three rows get two dividers, none above the first.
    if (m_rowCount > 0) {
        auto* divider = new DividerLine(Qt::Horizontal, &ThemePalette::surfaceRaised, 1, 0, this);
        divider->setObjectName(QStringLiteral("settings-group-divider"));
        m_rows->addWidget(divider);
    }
    row->setParent(this);
    m_rows->addWidget(row);
    // Counts rows alone; after three rows m_rows holds five items.
    ++m_rowCount;
}

} // namespace kb::ui
