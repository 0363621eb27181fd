/*
 * Paints a checkable button as a sliding switch and leaves clicking and the checked state to
 * QAbstractButton. Focus events record whether focus came from the keyboard, and paintEvent()
 * turns that flag, or a hovering mouse, into a ring around the track. Colours are looked up on
 * every paint, so a theme change needs only a repaint.
 */
#include "ui/settings/settings_switch.h"

#include <QFocusEvent>
#include <QPainter>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {
// The widget is larger than the track: this leaves room for the ring and makes the click area
// taller than the drawing.
constexpr int kWidth = 52;
constexpr int kHeight = 44;
constexpr double kTrackWidth = 40;
constexpr double kTrackHeight = 22;
constexpr double kThumbInset = 3;
} // namespace

SettingsSwitch::SettingsSwitch(bool on, QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setChecked(on);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Requests a repaint when the mouse enters or leaves, which the hover ring depends on.
    setAttribute(Qt::WA_Hover);
}

QSize SettingsSwitch::sizeHint() const { return {kWidth, kHeight}; }

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor accent = ColorRef(&ThemePalette::accentPrimary).resolve(palette);
    const QColor border = ColorRef(&ThemePalette::border).resolve(palette);
    const QColor card = ColorRef(&ThemePalette::surfaceRaised).resolve(palette);
    const QColor muted = ColorRef(&ThemePalette::textMuted).resolve(palette);
    const QColor onAccent = ColorRef(&ThemePalette::onAccent).resolve(palette);

    // Centred in the 52 by 44 widget, the track starts at x 6, y 11.
    const QRectF track((width() - kTrackWidth) / 2, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
    const double radius = kTrackHeight / 2;
    if (m_keyboardFocus || underMouse()) {
        QColor ink = accent;
        ink.setAlphaF(m_keyboardFocus ? 0.35F : 0.15F);
        painter.setPen(QPen(ink, 3));
        painter.setBrush(Qt::NoBrush);
        // The ring's outer edge lies 3.5 px outside the track (2 px plus half the pen), within the
        // 6 px side margin.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
    painter.setPen(isChecked() ? QPen(accent, 1) : QPen(border, 1));
    painter.setBrush(isChecked() ? accent : card);
    painter.drawRoundedRect(track, radius, radius);

    const double thumb = kTrackHeight - 2 * kThumbInset;
    // The thumb is 22 - 2 * 3 = 16 px wide, so its left edge is at 46 - 3 - 16 = 27 when on and 6
    // + 3 = 9 when off.
    const double x = isChecked() ? track.right() - kThumbInset - thumb : track.left() + kThumbInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? onAccent : muted);
    painter.drawEllipse(QRectF(x, track.top() + kThumbInset, thumb, thumb));
    // Drawn last so that the shade dims track and thumb alike.
    if (!isEnabled()) {
        painter.setBrush(QColor(0, 0, 0, 90));
        painter.drawRoundedRect(track, radius, radius);
    }
}

void SettingsSwitch::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (isThemeChange(event->type()))
        update();
}

void SettingsSwitch::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
    update();
}

void SettingsSwitch::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace kb::ui
