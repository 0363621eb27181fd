/*
 * Paints a chip by hand on top of Qt's button logic, which supplies the pressed state and the
 * click signal. The callback given at construction decides whether the chip is interactive, and
 * both the input setup and the hover and press tint depend on it. sizeHint and paintEvent use the
 * same paddings, icon size and font, so they have to change together.
 */
#include "ui/components/icon_chip.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/components/app_card.h"
#include "ui/components/component_style.h"

namespace kb::ui {

namespace {
constexpr int kPaddingX = 8;
constexpr int kPaddingY = 4;
constexpr int kChipIconSize = 14;
constexpr int kIconGap = 4;
constexpr double kChipLabelPointSize = 11;
constexpr double kHoverOpacity = 0.06;
constexpr double kPressedOpacity = 0.12;
} // namespace

IconChip::IconChip(const QString& label, std::optional<AppIcon> icon, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_onTap(std::move(onTap))
{
    setText(label);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (m_onTap) {
        // Hover tracking makes Qt repaint when the pointer enters or leaves; the tint in
        // paintEvent relies on that.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [this] { invokeGuarded("Chip action", m_onTap); });
    } else {
        setFocusPolicy(Qt::NoFocus);
        // Clicks on a chip without an action pass through to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QSize IconChip::sizeHint() const
{
    const QFontMetricsF fm(textFont(kChipLabelPointSize), this);
    double width = fm.horizontalAdvance(text()) + 2 * kPaddingX;
    // A 20 px label needs 20 + 16 = 36 px, and 54 px with an icon and its gap.
    if (m_icon)
        width += kChipIconSize + kIconGap;
    const double height = std::max<double>(fm.height(), m_icon ? kChipIconSize : 0) + 2 * kPaddingY;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void IconChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor fill = ColorRef(&ThemePalette::surfaceCard).resolve(this);
    const QColor outline = ColorRef(&ThemePalette::border).resolve(this);
    const QColor content = ColorRef(&ThemePalette::textPrimary).resolve(this);
    paintComponentBox(painter, rect(), &fill, &outline);
    if (m_onTap && (isDown() || underMouse())) {
        QColor ink = content;
        // The pointer is usually over a pressed chip too, so pressed is tested first and wins.
        ink.setAlphaF(static_cast<float>(isDown() ? kPressedOpacity : kHoverOpacity));
        paintComponentBox(painter, rect(), &ink, nullptr);
    }
    double x = kPaddingX;
    if (m_icon) {
        paintIcon(painter, QRectF(x, 0, kChipIconSize, height()), *m_icon, content, kChipIconSize);
        x += kChipIconSize + kIconGap;
    }
    const QFont font = textFont(kChipLabelPointSize);
    const QFontMetricsF fm(font, this);
    painter.setFont(font);
    painter.setPen(content);
    // Centres the text's ascent plus descent in the height.
    const double baseline = (height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.drawText(QPointF(x, baseline), text());
}

void IconChip::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace kb::ui
