/*
 * Lays out a back button, a title that takes the spare width, and the action buttons appended
 * after it. Each button is recorded in m_buttons with its icon, and tint() sets those icons again
 * in the current primary text colour. It runs at the end of construction, after each added action,
 * on theme changes and on every show.
 */
#include "ui/components/page_app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr int kAppBarIconSize = 22;

} // namespace

PageAppBar::PageAppBar(const QString& title, const QString& objectPrefix, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectPrefix + QStringLiteral("-app-bar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    m_back = new QToolButton(this);
    m_back->setObjectName(objectPrefix + QStringLiteral("-back"));
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAutoRaise(true);
    m_back->setIconSize(QSize(kAppBarIconSize, kAppBarIconSize));
    connect(m_back, &QToolButton::clicked, this, &PageAppBar::backRequested);
    layout->addWidget(m_back);
    // Must be recorded before tint() runs below, since a button gets its icon only through this
    // list.
    m_buttons.emplace_back(m_back, AppIcon::chevronLeft);

    m_title = new PaintedLabel(title, textFont(20, 600), &ThemePalette::textPrimary, this);
    m_title->setObjectName(objectPrefix + QStringLiteral("-title"));
    layout->addWidget(m_title, 1);
    tint();
}

void PageAppBar::setTitle(const QString& title) { m_title->setText(title); }

QString PageAppBar::title() const { return m_title->text(); }

// The bar owns the returned button but connects nothing to it; the caller attaches what a click
// does.
QToolButton* PageAppBar::addAction(AppIcon icon, const QString& tooltip, const QString& objectName)
{
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kAppBarIconSize, kAppBarIconSize));
    layout()->addWidget(button);
    m_buttons.emplace_back(button, icon);
    tint();
    return button;
}

void PageAppBar::tint()
{
    const QColor colour = toQColor(PaletteContext::palette(this).textPrimary);
    for (const auto& [button, icon] : m_buttons)
        button->setIcon(QIcon(tintedIcon(icon, colour, kAppBarIconSize, devicePixelRatioF())));
}

void PageAppBar::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        tint();
    QWidget::changeEvent(event);
}

void PageAppBar::showEvent(QShowEvent* event)
{
    // Each icon is made for one colour and one pixel ratio, and either may have changed since the
    // last tint.
    tint();
    QWidget::showEvent(event);
}

} // namespace kb::ui
