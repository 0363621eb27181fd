#include "ui/components/painted_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kb::ui {

namespace {

/// Whether `text` holds a character that may end a line or be measured
/// apart (a line or paragraph separator, a tab, a C0 or C1 control).
bool hasBreakingControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
    });
}

} // namespace

PaintedLabel::PaintedLabel(const QString& text, const QFont& font, ColorRef colour, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_colour(colour)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void PaintedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    relayout();
}

void PaintedLabel::setLabelFont(const QFont& font)
{
    // A banner sets every line's font again when one of its texts changes.
    if (font == m_font && font.resolveMask() == m_font.resolveMask())
        return;
    m_font = font;
    relayout();
}

void PaintedLabel::setColor(ColorRef colour)
{
    m_colour = colour;
    update();
}

void PaintedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void PaintedLabel::setMaxLines(int lines)
{
    m_maxLines = std::max(0, lines);
    // One line has one height; wrapped text grows with the lines it needs.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(m_maxLines == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(m_maxLines != 1);
    setSizePolicy(policy);
    if (m_maxLines != 1)
        m_alignment = (m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    relayout();
}

void PaintedLabel::setLineHeight(std::optional<double> factor)
{
    m_lineHeight = factor;
    relayout();
}

void PaintedLabel::relayout()
{
    forgetLayout();
    updateGeometry();
    update();
}

double PaintedLabel::lineHeight() const
{
    if (m_lineHeight) {
        const double pixelSize =
            m_font.pixelSize() > 0 ? m_font.pixelSize() : m_font.pointSizeF() * logicalDpiY() / 72.0;
        return *m_lineHeight * pixelSize;
    }
    return QFontMetricsF(m_font, this).height();
}

void PaintedLabel::forgetLayout()
{
    m_wrapped.clear();
    m_naturalWidth.reset();
}

QStringList PaintedLabel::linesFor(double width) const
{
    for (const Wrapped& wrapped : m_wrapped) {
        if (wrapped.width == width)
            return wrapped.lines;
    }
    if (m_wrapped.size() == kWrappedWidths)
        m_wrapped.pop_back();
    m_wrapped.insert(m_wrapped.begin(), {width, wrappedLines(width)});
    return m_wrapped.front().lines;
}

double PaintedLabel::naturalWidth() const
{
    if (!m_naturalWidth)
        m_naturalWidth = QFontMetricsF(m_font, this).horizontalAdvance(m_text);
    return *m_naturalWidth;
}

QStringList PaintedLabel::wrappedLines(double width) const
{
    const QFontMetricsF fm(m_font, this);
    if (m_maxLines == 1) {
        if (naturalWidth() <= width)
            return {m_text};
        return {fm.elidedText(m_text, Qt::ElideRight, width)};
    }
    // A text well inside the width is one line: its width, measured once
    // per text, spares shaping it again for every width a layout asks about.
    // The margin covers a last glyph drawn past its advance, which the line
    // breaker counts; a text the breaker must cut at a control character
    // takes the long way.
    if (naturalWidth() + fm.height() <= width && !hasBreakingControl(m_text))
        return {m_text.trimmed()};
    QStringList lines;
    QTextLayout layout(m_text, m_font, const_cast<PaintedLabel*>(this));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (m_maxLines > 0 && lines.size() == m_maxLines - 1) {
            const QString rest = m_text.mid(line.textStart());
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

QSize PaintedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = static_cast<int>(std::ceil(naturalWidth())) + m.left() + m.right();
    if (m_maxLines == 1)
        return {width, static_cast<int>(std::ceil(lineHeight())) + m.top() + m.bottom()};
    return {width, heightForWidth(width)};
}

QSize PaintedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), static_cast<int>(std::ceil(lineHeight())) + m.top() + m.bottom()};
}

int PaintedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const auto lines = linesFor(std::max(1, width - m.left() - m.right()));
    return static_cast<int>(std::ceil(lines.size() * lineHeight())) + m.top() + m.bottom();
}

void PaintedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(m_colour.resolve(this));
    const QFontMetricsF fm(m_font, this);
    const QRect area = contentsRect();
    const QStringList lines = linesFor(area.width());
    const double lh = lineHeight();
    const double block = lines.size() * lh;
    double top = area.top();
    if (m_alignment & Qt::AlignVCenter)
        top += (area.height() - block) / 2;
    else if (m_alignment & Qt::AlignBottom)
        top += area.height() - block;
    // A block taller than the area keeps its first line, not its middle.
    top = std::max<double>(top, area.top());
    for (int i = 0; i < lines.size(); ++i) {
        // Measuring a line shapes it again: only a centred or right-aligned
        // line needs its width.
        double x = area.left();
        if (m_alignment & Qt::AlignHCenter)
            x += (area.width() - fm.horizontalAdvance(lines[i])) / 2;
        else if (m_alignment & Qt::AlignRight)
            x += area.width() - fm.horizontalAdvance(lines[i]);
        const double baseline = top + i * lh + (lh - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
        painter.drawText(QPointF(x, baseline), lines[i]);
    }
}

void PaintedLabel::changeEvent(QEvent* event)
{
    // The metrics may differ on another screen or with another font.
    forgetLayout();
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui
