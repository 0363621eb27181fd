#include "ui/components/setting_row.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/components/focus_ring.h"
#include "ui/components/icon_view.h"
#include "ui/components/painted_label.h"
#include "ui/components/row_arrows.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {
constexpr int kMinHeight = 48;
constexpr int kRowInsetX = 16;
constexpr int kRowInsetY = 4;
constexpr int kTextInsetY = 4;
constexpr int kSubtitleGap = 1;
constexpr int kTrailingGap = 12;
constexpr int kChevronSize = 24;
// Ink of a hovered and of a pressed row: the primary text colour at these
// opacities, the usual state layers of a dark theme.
constexpr double kHoverOpacity = 0.04;
constexpr double kPressedOpacity = 0.10;
} // namespace

SettingRow::SettingRow(const QString& title, Options options, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(options.onTap))
{
    setMinimumHeight(kMinHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRowInsetX, kRowInsetY, kRowInsetX, kRowInsetY);
    row->setSpacing(0);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, kTextInsetY, 0, kTextInsetY);
    texts->setSpacing(kSubtitleGap);
    m_title = new PaintedLabel(
        title, textFont(14),
        options.destructive ? ColorRef(toQColor(kStatusDanger)) : ColorRef(&ThemePalette::textPrimary), this);
    m_title->setObjectName(QStringLiteral("setting-row-title"));
    texts->addWidget(m_title);
    if (options.subtitle) {
        // A subtitle is read (a cylinder's size, a cell's slot): the secondary
        // colour reads at 4.5:1 on the page in every theme, the muted one at 3:1.
        m_subtitle = new PaintedLabel(*options.subtitle, textFont(11), &ThemePalette::textSecondary, this);
        m_subtitle->setObjectName(QStringLiteral("setting-row-subtitle"));
        m_subtitle->setMaxLines(0);
        m_subtitle->setLineHeight(1.3);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);

    if (options.trailing != nullptr) {
        m_trailing = options.trailing;
        m_trailing->setParent(this);
        row->addSpacing(kTrailingGap);
        row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    } else if (m_onTap) {
        m_chevron = new IconView(AppIcon::chevronRight, &ThemePalette::textMuted, kChevronSize, this);
        m_chevron->setObjectName(QStringLiteral("setting-row-chevron"));
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }

    if (m_onTap) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // A switch or box the row's tap toggles is the row's one Tab stop,
        // ringed with its title: title and switch are one control.
        auto* button = qobject_cast<QAbstractButton*>(m_trailing);
        if (button && button->isCheckable() && (button->focusPolicy() & Qt::TabFocus)) {
            setFocusPolicy(Qt::NoFocus);
            setFocusRingAround(*button, *this);
        } else {
            setFocusPolicy(Qt::StrongFocus);
        }
    }
    setAccessibleName(title);
}

void SettingRow::activate()
{
    if (!m_onTap)
        return;
    // The owner may rebuild (and delete) the row from its callback.
    const QPointer<SettingRow> self(this);
    const auto onTap = m_onTap;
    invokeGuarded("Setting row action", onTap);
    if (self)
        Q_EMIT tapped();
}

void SettingRow::paintEvent(QPaintEvent*)
{
    if (!m_onTap)
        return;
    double opacity = 0;
    if (m_pressed)
        opacity = kPressedOpacity;
    else if (underMouse())
        opacity = kHoverOpacity; // the keyboard's mark is the ring alone
    if (opacity <= 0)
        return;
    QPainter painter(this);
    QColor ink = ColorRef(&ThemePalette::textPrimary).resolve(this);
    ink.setAlphaF(static_cast<float>(opacity));
    painter.fillRect(rect(), ink);
}

void SettingRow::mousePressEvent(QMouseEvent* event)
{
    if (!m_onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    update();
}

void SettingRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    if (wasPressed && rect().contains(event->position().toPoint()))
        activate();
}

void SettingRow::keyPressEvent(QKeyEvent* event)
{
    if (m_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        activate();
        return;
    }
    // Rows of a list (the register's) move by their arrows.
    if (m_onTap && moveAmongRows(*this, *event))
        return;
    QWidget::keyPressEvent(event);
}

void SettingRow::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QWidget::focusInEvent(event);
    update();
}

void SettingRow::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QWidget::focusOutEvent(event);
    update();
}

void SettingRow::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui
