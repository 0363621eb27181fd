/*
 * Stacks a painted title above one optional control in a column with fixed insets.
 */
#include "ui/components/setting_block.h"

#include <QVBoxLayout>

#include "ui/components/painted_label.h"

namespace kb::ui {

namespace {
constexpr int kInsetX = 16;
constexpr int kInsetY = 8;
constexpr int kGap = 8;
} // namespace

SettingBlock::SettingBlock(const QString& title, QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInsetX, kInsetY, kInsetX, kInsetY);
    column->setSpacing(kGap);
    m_title = new PaintedLabel(title, textFont(14), &ThemePalette::textPrimary, this);
    m_title->setObjectName(QStringLiteral("setting-block-title"));
    column->addWidget(m_title);
    // Without a child the block is its title alone; addWidget makes the block the child's parent,
    // which then deletes it.
    if (child != nullptr)
        column->addWidget(child);
}

} // namespace kb::ui
