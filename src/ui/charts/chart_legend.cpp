/*
 * Measures and paints a card with one row per entry, a swatch and its label. setEntries stores the
 * rows and sets the widget to its own sizeHint, so the card follows its content without a layout.
 * sizeHint and paintEvent share the font, paddings and rowHeight, so a change to one needs the
 * same change in the other, or rows run out of the card.
 */
#include "ui/charts/chart_legend.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/charts/chart_labels.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

constexpr double kPadX = 6;
constexpr double kPadY = 3;
constexpr double kRowPad = 1;
constexpr double kSwatch = 8;
constexpr double kGap = 4;
constexpr double kCardOpacity = 0.75;

QFont legendFont() { return chartTextFont(10); }

// The taller of swatch and text decides the height, so neither overlaps the next row.
double rowHeight(const QFontMetricsF& fm) { return std::max(kSwatch, fm.height()) + 2 * kRowPad; }

} // namespace

ChartLegend::ChartLegend(QWidget* parent)
    : QWidget(parent)
{
    // Mouse events pass through to the chart underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ChartLegend::setEntries(std::vector<Entry> entries)
{
    m_entries = std::move(entries);
    resize(sizeHint());
    // A resize to an unchanged size repaints nothing, so new colours need this.
    update();
}

QStringList ChartLegend::labels() const
{
    QStringList out;
    for (const Entry& e : m_entries)
        out << e.label;
    return out;
}

QSize ChartLegend::sizeHint() const
{
    const QFontMetricsF fm(legendFont());
    double width = 0;
    for (const Entry& e : m_entries)
        width = std::max(width, kSwatch + kGap + fm.horizontalAdvance(e.label));
    const double height = static_cast<double>(m_entries.size()) * rowHeight(fm);
    // Rounded up so that a fraction of a pixel is not cut off. Without entries the paddings
    // remain, 12 by 6 px.
    return QSize(static_cast<int>(std::ceil(width + 2 * kPadX)), static_cast<int>(std::ceil(height + 2 * kPadY)));
}

void ChartLegend::paintEvent(QPaintEvent*)
{
    const ThemePalette palette = PaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor card = toQColor(palette.surfaceCard);
    card.setAlphaF(static_cast<float>(kCardOpacity));
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(background, card);

    const QFont font = legendFont();
    const QFontMetricsF fm(font);
    p.setFont(font);
    const double rh = rowHeight(fm);
    double y = kPadY;
    for (const Entry& e : m_entries) {
        const double mid = y + rh / 2;
        QPainterPath swatch;
        swatch.addRoundedRect(QRectF(kPadX, mid - kSwatch / 2, kSwatch, kSwatch), 2, 2);
        p.fillPath(swatch, e.colour);
        p.setPen(toQColor(palette.textPrimary));
        // drawText takes a baseline: up half the text height from the middle, then down by the
        // ascent.
        p.drawText(QPointF(kPadX + kSwatch + kGap, mid - fm.height() / 2 + fm.ascent()), e.label);
        y += rh;
    }
}

} // namespace kb::ui
