/*
 * Draws a number and its unit as one line that shrinks to its widget's width, stacks it over a
 * caption, and sets such blocks side by side. One scale factor drives the line: widthAt measures
 * the text at a scale, fittedValueSize searches for the scale that fits, and paintEvent applies it
 * to both fonts and the gap. Setters store new content and ask for a repaint, plus a new layout
 * where the size can change. Nothing fitted is cached, so a resize needs no extra handling.
 */
#include "ui/components/hero_stat.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ui/components/divider_line.h"
#include "ui/components/painted_label.h"

namespace kb::ui {

namespace {
constexpr int kValueWeight = 600;
constexpr double kUnitPointSize = 12;
constexpr int kUnitWeight = 500;
constexpr double kUnitGap = 2;
constexpr int kLabelGap = 6;
constexpr double kLabelPointSize = 10;
constexpr int kLabelWeight = 600;
constexpr double kLabelSpacing = 1.2;
constexpr int kDividerBreadth = 25;

double pixelSizeOf(const QFont& font, const QWidget* widget)
{
    // A point is 1/72 inch, so 28 pt at 96 dpi gives 28 * 96 / 72 = 37.3 px.
    return font.pointSizeF() * widget->logicalDpiY() / 72.0;
}
} // namespace

HeroValueLine::HeroValueLine(const QString& value, const QString& unit, std::optional<QColor> colour, double valueSize,
                             bool centered, bool tight, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_unit(unit)
    , m_colour(colour)
    , m_valueSize(valueSize)
    , m_centered(centered)
    , m_tight(tight)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(unit.isEmpty() ? value : value + QLatin1Char(' ') + unit);
}

void HeroValueLine::setValue(const QString& value, const QString& unit)
{
    // An unchanged read-out costs neither a layout pass nor a repaint.
    if (value == m_value && unit == m_unit)
        return;
    m_value = value;
    m_unit = unit;
    setAccessibleName(unit.isEmpty() ? value : value + QLatin1Char(' ') + unit);
    // The size hint is measured from the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void HeroValueLine::setColor(std::optional<QColor> colour)
{
    // Colour has no effect on the size, so a repaint is enough here.
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void HeroValueLine::setValueSize(double valueSize)
{
    if (valueSize == m_valueSize)
        return;
    m_valueSize = valueSize;
    updateGeometry();
    update();
}

double HeroValueLine::widthAt(double scale) const
{
    const QFontMetricsF valueMetrics(numberFont(m_valueSize * scale, kValueWeight), this);
    double w = valueMetrics.horizontalAdvance(m_value);
    if (!m_unit.isEmpty()) {
        const QFontMetricsF unitMetrics(numberFont(kUnitPointSize * scale, kUnitWeight), this);
        // The gap scales with the fonts, and a line without a unit gets no gap.
        w += kUnitGap * scale + unitMetrics.horizontalAdvance(m_unit);
    }
    return w;
}

double HeroValueLine::naturalWidth() const { return widthAt(1.0); }

double HeroValueLine::fittedValueSize(int width) const
{
    const double natural = naturalWidth();
    // The second test keeps an empty line, whose width is 0, out of the division below.
    if (natural <= width || natural <= 0)
        return m_valueSize;
    // Text width follows the point size almost linearly; hinting can add a
    // fraction of a pixel, so step down until the line really fits.
    double scale = std::max(0.01, width / natural);
    // A 200 px line in 150 px starts at 0.75, so 28 pt becomes 21 pt; one step down makes it 20.58
    // pt. The cap of 20 steps bounds the work and allows about a third off the first guess.
    for (int i = 0; i < 20 && widthAt(scale) > width; ++i)
        scale *= 0.98;
    return m_valueSize * scale;
}

double HeroValueLine::lineHeight() const
{
    const QFont font = numberFont(m_valueSize, kValueWeight);
    // Tight drops the font's own line spacing and takes the bare font size as the height.
    if (m_tight)
        return pixelSizeOf(font, this);
    return QFontMetricsF(font, this).height();
}

QColor HeroValueLine::currentColor() const
{
    return m_colour ? *m_colour : ColorRef(&ThemePalette::textPrimary).resolve(this);
}

QSize HeroValueLine::sizeHint() const
{
    return {static_cast<int>(std::ceil(naturalWidth())), static_cast<int>(std::ceil(lineHeight()))};
}

// The zero width lets a layout squeeze the line below its natural width, which is when shrinking
// sets in. The height stays that of the full size, so a shrunken line does not move what is below
// it.
QSize HeroValueLine::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(lineHeight()))}; }

void HeroValueLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Back from a point size to a factor, so that the unit shrinks in the same proportion as the
    // value.
    const double scale = fittedValueSize() / m_valueSize;
    const QFont valueFont = numberFont(m_valueSize * scale, kValueWeight);
    const QFont unitFont = numberFont(kUnitPointSize * scale, kUnitWeight);
    const QFontMetricsF fullMetrics(numberFont(m_valueSize, kValueWeight), this);
    // The baseline stays where the full-size value would sit, so a shrunken
    // value still lines up with its neighbours.
    const double baseline = (height() - (fullMetrics.ascent() + fullMetrics.descent())) / 2 + fullMetrics.ascent();
    const double total = widthAt(scale);
    double x = m_centered ? (width() - total) / 2 : 0;

    painter.setFont(valueFont);
    painter.setPen(currentColor());
    painter.drawText(QPointF(x, baseline), m_value);
    if (!m_unit.isEmpty()) {
        x += QFontMetricsF(valueFont, this).horizontalAdvance(m_value) + kUnitGap * scale;
        painter.setFont(unitFont);
        painter.setPen(ColorRef(&ThemePalette::textSecondary).resolve(this));
        painter.drawText(QPointF(x, baseline), m_unit);
    }
}

void HeroValueLine::changeEvent(QEvent* event)
{
    // Colours are resolved while painting, so a repaint picks up the new theme.
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

HeroStat::HeroStat(const QString& value, const QString& label, Options options, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_value = new HeroValueLine(value, options.unit.value_or(QString()), options.valueColor, options.valueSize,
                                options.centered, options.tight, this);
    m_value->setObjectName(options.valueKey.value_or(QStringLiteral("hero-stat-value")));
    column->addWidget(m_value);
    column->addSpacing(kLabelGap);
    m_label = new PaintedLabel(label, textFont(kLabelPointSize, kLabelWeight, kLabelSpacing),
                               &ThemePalette::textSecondary, this);
    m_label->setObjectName(QStringLiteral("hero-stat-label"));
    m_label->setAlignment((options.centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    if (options.tight)
        m_label->setLineHeight(1.0);
    column->addWidget(m_label);
    // Spare height goes below the label, which keeps value and label at the top when the stat is
    // stretched.
    column->addStretch(1);
}

HeroStatRow::HeroStatRow(const QList<QWidget*>& children, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    bool first = true;
    for (QWidget* child : children) {
        // Null entries are skipped before the divider is considered: null, A, null, B gives A and
        // B with one divider between them.
        if (child == nullptr)
            continue;
        if (!first) {
            auto* divider = new DividerLine(Qt::Vertical, &ThemePalette::border, kDividerBreadth, 0, this);
            divider->setObjectName(QStringLiteral("hero-stat-row-divider"));
            row->addWidget(divider);
        }
        first = false;
        child->setParent(this);
        // Ignored takes the width hints out of the layout, so the equal stretch factors give equal
        // shares however long each value is. It replaces the policy the child came with.
        child->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(child, 1);
    }
}

} // namespace kb::ui
