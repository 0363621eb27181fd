/*
 * Measures, paints and runs a push button with an optional icon before its text. The constructor
 * turns the presence of a callback into the enabled state and routes clicks through invokeGuarded.
 * sizeHint() and paintEvent() measure the same upper-cased text in the same font with the same
 * icon constants, so a change to one needs the other. Colours are read from the palette at each
 * paint, which is why changeEvent() only asks for a repaint.
 */
#include "ui/components/component_button.h"

#include <QFontMetricsF>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {
// Handed to textFont(), which takes logical pixels: 12 becomes 12 * 0.75 = 9 pt.
constexpr double kButtonLabelPointSize = 12;
constexpr int kButtonLabelWeight = 500;
constexpr double kButtonLabelSpacing = 0.6;
constexpr int kIconSize = 18;
constexpr int kButtonIconGap = 8;
constexpr int kButtonPaddingX = 20;
constexpr int kPaddingIconSide = 16;
constexpr int kHeight = 40;
// The hover and pressed ink, as opacities of the content colour.
constexpr double kButtonHoverOpacity = 0.08;
constexpr double kButtonPressedOpacity = 0.14;

QFont buttonLabelFont() { return textFont(kButtonLabelPointSize, kButtonLabelWeight, kButtonLabelSpacing); }

} // namespace

ComponentButton::ComponentButton(Variant variant, const QString& label, std::function<void()> onPressed,
                                 std::optional<AppIcon> icon, QWidget* parent)
    : QAbstractButton(parent)
    , m_variant(variant)
    , m_label(label)
    , m_onPressed(std::move(onPressed))
    , m_icon(icon)
{
    setText(label.toUpper());
    // The accessible name keeps the caller's spelling, where text() would be read out in capitals.
    setAccessibleName(label);
    // Makes Qt repaint as the pointer enters and leaves; the underMouse() test in paintEvent()
    // depends on it.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Comes after setCursor(): disabling sends an EnabledChange to changeEvent(), which swaps the
    // hand for an arrow. The other way round, a button without a callback would keep the hand.
    setEnabled(static_cast<bool>(m_onPressed));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { invokeGuarded("Button action", m_onPressed); });
}

QSize ComponentButton::sizeHint() const
{
    const QFontMetricsF fm(buttonLabelFont(), this);
    double width = fm.horizontalAdvance(text()) + 2 * kButtonPaddingX;
    // The icon adds its size and gap but trades the padding on its side for a narrower one: 18 + 8
    // - (20 - 16) = 22. A label 60 px wide gives 100 without an icon and 122 with one.
    if (m_icon)
        width += kIconSize + kButtonIconGap - (kButtonPaddingX - kPaddingIconSide);
    // Rounded up, since cutting off a fraction would leave less than the measured text needs.
    return {static_cast<int>(std::ceil(width)), kHeight};
}

void ComponentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor accent = toQColor(palette.accentPrimary);
    const QColor onAccent = toQColor(palette.onAccent);
    const bool enabled = isEnabled();

    // Disabled, both variants show their accent faded (the shared disabled
    // look): a label on a faded fill would be unreadable.
    QColor content;
    // A 1 px pen is centred on its path, so the outline is drawn half a pixel inside: at height 40
    // it runs from 0.5 to 39.5 and covers the first and last pixel rows exactly. Fills have no pen
    // and use the full rect.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_variant == Variant::filled) {
        content = enabled ? onAccent : fadedColour(accent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(enabled ? accent : fadedColour(accent, kDisabledFillOpacity));
        painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    } else {
        content = enabled ? accent : fadedColour(accent);
        painter.setPen(QPen(content, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    }
    if (enabled && (isDown() || underMouse())) { // the keyboard's mark is the ring alone
        painter.setPen(Qt::NoPen);
        // The ink takes the content colour, so it shows on a filled button as well as an outlined
        // one; pressed wins over hover. It is painted before the icon and text, which stay
        // untinted.
        painter.setBrush(fadedColour(content, isDown() ? kButtonPressedOpacity : kButtonHoverOpacity));
        painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    }

    const QFont font = buttonLabelFont();
    const QFontMetricsF fm(font, this);
    const double textWidth = fm.horizontalAdvance(text());
    const double contentWidth = textWidth + (m_icon ? kIconSize + kButtonIconGap : 0);
    // Icon, gap and text are centred as one block. In a button 122 wide with a 60 px label the
    // block is 18 + 8 + 60 = 86, so the icon starts at 18 and the text at 44.
    double x = (width() - contentWidth) / 2;
    if (m_icon) {
        paintIcon(painter, QRectF(x, 0, kIconSize, height()), *m_icon, content, kIconSize);
        x += kIconSize + kButtonIconGap;
    }
    painter.setFont(font);
    painter.setPen(content);
    // drawText() at a point takes the baseline, not the top: with height 40, ascent 11 and descent
    // 3 it is (40 - 14) / 2 + 11 = 24.
    const double baseline = (height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.drawText(QPointF(x, baseline), text());
}

// Kept as a dynamic property, readable through any QObject pointer. Until it is set the property
// is an invalid variant, which isDefault() reads as false.
void ComponentButton::setDefault(bool isDefault) { setProperty(kDialogDefaultProperty, isDefault); }

bool ComponentButton::isDefault() const { return property(kDialogDefaultProperty).toBool(); }

void ComponentButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
    update();
}

void ComponentButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void ComponentButton::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    // A pointing hand promises a press that a disabled button will not give.
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(event);
}

// An empty `onPressed`, the default here, passes through and leaves the button disabled.
AccentButton::AccentButton(const QString& label, std::function<void()> onPressed, std::optional<AppIcon> icon,
                           QWidget* parent)
    : ComponentButton(Variant::filled, label, std::move(onPressed), icon, parent)
{
}

GhostButton::GhostButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : ComponentButton(Variant::outlined, label, std::move(onPressed), std::nullopt, parent)
{
}

} // namespace kb::ui
