#include "ui/shell/bottom_sheet.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>

#include "platform/theme/theme_color.h"
#include "ui/shell/keyboard_order.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// `ink` readable at 4.5:1 on `ground`: lifted towards black on a lighter
// ground, towards white on a darker one. The accent is tuned for the page,
// and a raised sheet or an accent fill sits closer to it in some themes.
QString readableOn(const ThemeColor& ink, const ThemeColor& ground)
{
    constexpr double kLeastTextRatio = 4.5;
    const ThemeColor towards = relativeLuminance(ink) < relativeLuminance(ground) ? ThemeColor::fromRgb(0x000000)
                                                                                   : ThemeColor::fromRgb(0xFFFFFF);
    return toQColor(liftToContrast(ink, towards, std::array{ground}, kLeastTextRatio)).name();
}

// What the sheet shows in the accent (its quiet answers) and on the accent
// (its filled answer), readable on the sheet in every theme.
QString readableAnswers(const ThemePalette& palette)
{
    return QStringLiteral("QPushButton:flat, QPushButton[kbVariant=\"text\"], QToolButton[kbVariant=\"text\"] "
                          "{ color: %1; }\n"
                          "QPushButton:default:enabled { color: %2; }\n")
        .arg(readableOn(palette.accentPrimary, palette.surfaceRaised),
             readableOn(palette.onAccent, palette.accentPrimary));
}

} // namespace

BottomSheet::BottomSheet(QWidget* anchor, QWidget* content)
    : QDialog(anchor ? anchor->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_anchor(anchor)
    , m_content(content)
{
    setObjectName(QStringLiteral("bottom-sheet"));
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(readableAnswers(PaletteContext::palette(anchor)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 28, 20, 20);
    layout->addWidget(content);
}

void BottomSheet::showEvent(QShowEvent* event)
{
    place();
    QDialog::showEvent(event);
    // The sheet takes the keyboard as it opens, on the control its keys act
    // on (its primary action, else its first control), never leaving them on
    // the page under it; a sheet that chose its own first control keeps it.
    if (!focusWidget())
        if (QWidget* first = firstSensibleControl(*m_content))
            first->setFocus(Qt::OtherFocusReason);
    activateWindow();
}

void BottomSheet::place()
{
    adjustSize();
    if (!m_anchor)
        return;
    const QWidget* window = m_anchor->window();
    const QRect frame = window->geometry();
    const int width = std::min(frame.width(), 720);
    const int height = std::min(sizeHint().height(), frame.height() * 9 / 10);
    const int left = frame.x() + (frame.width() - width) / 2;
    setGeometry(left, frame.y() + frame.height() - height, width, height);
    // Content that cannot be made that short keeps its height: the sheet
    // still sits on the window's bottom edge instead of running past it.
    if (this->height() != height)
        move(left, frame.y() + frame.height() - this->height());
}

void BottomSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath path;
    const qreal radius = 16;
    path.moveTo(area.left(), area.bottom());
    path.lineTo(area.left(), area.top() + radius);
    path.quadTo(area.topLeft(), QPointF(area.left() + radius, area.top()));
    path.lineTo(area.right() - radius, area.top());
    path.quadTo(area.topRight(), QPointF(area.right(), area.top() + radius));
    path.lineTo(area.bottomRight());
    path.closeSubpath();
    painter.fillPath(path, palette().color(QPalette::Window));
    // The grab handle tells the diver this is a sheet over the screen.
    QColor handle = palette().color(QPalette::WindowText);
    handle.setAlphaF(0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(handle);
    painter.drawRoundedRect(QRectF(area.center().x() - 18, 10, 36, 4), 2, 2);
}

} // namespace kb::ui
