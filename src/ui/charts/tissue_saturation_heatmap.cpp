/*
 * Turns the saturation values of a replay into a smoothly shaded image and paints labels, a time
 * axis and a legend around it. setReplay only stores its input and asks for a repaint; paintEvent
 * then decides whether the kept image still fits or has to be rasterised again. Rasterising reads
 * the replay at a fixed grid of vertices, gives each a colour and blends those colours, not the
 * percentages, across the pixels. One stop table supplies both the heat and the legend, so the two
 * agree.
 */
#include "ui/charts/tissue_saturation_heatmap.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/deco/tissue_compartment.h"
#include "ui/charts/chart_labels.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"

namespace kb::ui {

namespace {

// One point of the colour scale. Percents must rise strictly through the table, because the lookup
// divides by the distance between neighbours and treats the first and last entries as the limits.
struct Stop {
    double percent;
    QRgb colour;
};

// The last percent, 115, is also the divisor that places the stops in paintLegend; change both
// together.
constexpr std::array<Stop, 7> kStops = {{
    {0, 0xFF1E3A8A},
    {40, 0xFF3B82F6},
    {70, 0xFF06B6D4},
    {85, 0xFF22C55E},
    {95, 0xFFFACC15},
    {100, 0xFFF97316},
    {115, 0xFFDC2626},
}};

// Rounds to the nearest channel value: at 20 percent, halfway between the first two stops, red is
// blend(30, 59, 0.5) = 44.5, which becomes 45.
int blend(int a, int b, double t) { return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255); }

// Sixteen compartments plus one extra row at the top and one at the bottom, so the grid reaches
// both edges of the heat.
constexpr int kRows = TissueSaturationHeatmap::kVertexRows;
constexpr int kCols = TissueSaturationHeatmap::kVertexColumns;

/// The saturation columns of a replay: none when it has no values.
std::size_t valueCount(const analysis::DecoReplayResult* replay)
{
    if (!replay || replay->sampleCount() == 0)
        return 0;
    // Compartment 0 sets the column count for the whole grid; vertexColour checks the length of
    // the others when it reads them.
    return replay->compartmentSaturation(0).size();
}

/// y of vertex row r in a height h: the top and bottom edges for the outer
/// rows, the middle of band r for the inner ones.
double vertexY(int r, double h)
{
    if (r == 0)
        return 0;
    if (r == kRows - 1)
        return h;
    // At a height of 270 a band is 16.875 high, so row 1 lies at 8.4375 and row 16 at 261.5625.
    // The outer half bands are thus shorter cells than the rest.
    return (r - 0.5) / 16.0 * h;
}

QFont labelFont() { return chartTextFont(10); }

/// One line of text in `box`, aligned as asked when it fits; otherwise laid
/// from the box's left edge and faded out over its last pixels.
void drawFadingText(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align, const QColor& colour)
{
    // Measures with the painter's current font, so the caller must set the font first.
    const QFontMetricsF fm(p.font());
    const double width = fm.horizontalAdvance(text);
    if (width <= box.width()) {
        p.setPen(colour);
        p.drawText(box, static_cast<int>(align | Qt::AlignVCenter) | Qt::TextSingleLine, text);
        return;
    }
    // The fade covers the last 16 px, or the whole box if it is narrower. The left edge is kept
    // readable because the compartment number stands there.
    QLinearGradient fade(box.right() - std::min(16.0, box.width()), 0, box.right(), 0);
    QColor clear = colour;
    clear.setAlpha(0);
    fade.setColorAt(0, colour);
    fade.setColorAt(1, clear);
    // Save and restore keep the clip and the gradient pen from carrying over to the next label.
    p.save();
    p.setClipRect(box);
    p.setPen(QPen(QBrush(fade), 1));
    p.drawText(box, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    p.restore();
}

} // namespace

QRgb tissueSaturationColour(double percent)
{
    // NaN fails every comparison below, so it gets its own test.
    if (std::isnan(percent))
        return kStops.back().colour;
    if (percent <= kStops.front().percent)
        return kStops.front().colour;
    if (percent >= kStops.back().percent)
        return kStops.back().colour;
    for (std::size_t i = 0; i + 1 < kStops.size(); ++i) {
        const Stop& a = kStops[i];
        const Stop& b = kStops[i + 1];
        if (a.percent <= percent && percent <= b.percent) {
            // At 90 percent, between the stops at 85 and 95, t is 0.5 and the result is (142, 201,
            // 58). A percent exactly on an inner stop matches the lower interval first with t = 1,
            // which gives that stop's own colour.
            const double t = (percent - a.percent) / (b.percent - a.percent);
            return qRgb(blend(qRed(a.colour), qRed(b.colour), t), blend(qGreen(a.colour), qGreen(b.colour), t),
                        blend(qBlue(a.colour), qBlue(b.colour), t));
        }
    }
    return kStops.back().colour;
}

TissueSaturationHeatmap::TissueSaturationHeatmap(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tissue-heatmap"));
    setFixedHeight(kHeight);
    setMinimumWidth(kLabelWidth + 40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TissueSaturationHeatmap::setReplay(std::shared_ptr<const analysis::DecoReplayResult> replay,
                                        std::chrono::seconds duration)
{
    m_replay = std::move(replay);
    m_duration = duration;
    // Only schedules a paint. If the duration alone changed, the kept image is reused and just the
    // axis texts differ.
    update();
}

QRect TissueSaturationHeatmap::heatRect() const
{
    // The limits at 0 keep a widget smaller than its margins from yielding a negative size. At the
    // fixed height of 320 the heat is 270 high.
    return QRect(kLabelWidth, 0, std::max(0, width() - kLabelWidth),
                 std::max(0, height() - kAxisHeight - kLegendHeight));
}

QString TissueSaturationHeatmap::compartmentLabel(int compartment)
{
    // Numbers below 1 are treated as the first compartment and numbers past the count as the last,
    // so the table index stays in range.
    const int index = std::clamp(compartment, 1, static_cast<int>(analysis::kCompartmentCount)) - 1;
    const double halfTime = analysis::kZhl16cCompartments[static_cast<std::size_t>(index)].n2HalfTimeMin;
    // Adding 0.5 before the floor rounds halves up: 12.5 becomes 13.
    const auto minutes = static_cast<int>(std::floor(halfTime + 0.5));
    return QString::number(index + 1) + QStringLiteral(": ") + QString::number(minutes) + QChar(0x2032);
}

std::array<QString, 5> TissueSaturationHeatmap::timeLabelsFor(std::chrono::seconds duration)
{
    std::array<QString, 5> texts;
    const std::int64_t total = std::max<std::int64_t>(0, duration.count());
    // Splitting off the remainder still gives the rounded-down quarter: for 6725 s, i = 3 yields
    // 1681 × 3 + 3 / 4 = 5043, and i = 4 yields exactly 6725.
    for (int i = 0; i <= 4; ++i) {
        // total × i can only overflow for durations no dive has: divide first.
        const std::int64_t seconds = total / 4 * i + (total % 4) * i / 4;
        // Leftover seconds do not prevent the whole-hour form: 7230 s gives m = 120 and reads
        // "2h".
        const std::int64_t m = seconds / 60;
        // A whole hour reads "2h" on the axis; the rest as every duration does.
        texts[static_cast<std::size_t>(i)] =
            m >= 60 && m % 60 == 0 ? QString::number(m / 60) + QLatin1Char('h') : formatDuration(seconds);
    }
    return texts;
}

QRgb TissueSaturationHeatmap::vertexColour(const analysis::DecoReplayResult& replay, int row, int column)
{
    const std::size_t n = valueCount(&replay);
    if (n == 0)
        return tissueSaturationColour(0);
    row = std::clamp(row, 0, kRows - 1);
    column = std::clamp(column, 0, kCols - 1);
    // Rows 0 and 1 both take compartment 1, rows 16 and 17 compartment 16.
    const int compartment = std::clamp(row, 1, 16) - 1;
    // Picks the nearest sample, without averaging. With 1000 samples column 120 reads sample 502,
    // and the last column lands exactly on sample 999. Short dives repeat samples across columns,
    // long ones skip some.
    const double at = std::round(static_cast<double>(column) / (kCols - 1) * static_cast<double>(n - 1));
    const auto sample = static_cast<std::size_t>(at);
    const std::span<const float> values = replay.compartmentSaturation(static_cast<std::size_t>(compartment));
    const double value = sample < values.size() ? static_cast<double>(values[sample]) : 0.0;
    // Passed on as it is, a NaN would take the colour of the highest stop; here it takes the
    // lowest.
    return tissueSaturationColour(std::isnan(value) ? 0.0 : value);
}

QImage TissueSaturationHeatmap::rasterise(const analysis::DecoReplayResult* replay, QSize pixels)
{
    if (valueCount(replay) == 0 || pixels.isEmpty())
        return {};
    const int w = pixels.width();
    const int h = pixels.height();

    // Vertex colours as floats, one plane per channel, row-major.
    std::array<std::array<float, kRows * kCols>, 3> planes{};
    // Each vertex is looked up once here, so the pixel loop below needs only plain arithmetic on
    // the planes.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const QRgb colour = vertexColour(*replay, r, c);
            const int a = r * kCols + c;
            planes[0][static_cast<std::size_t>(a)] = static_cast<float>(qRed(colour));
            planes[1][static_cast<std::size_t>(a)] = static_cast<float>(qGreen(colour));
            planes[2][static_cast<std::size_t>(a)] = static_cast<float>(qBlue(colour));
        }

    // Where each pixel centre falls in the grid: the cell and the position
    // inside it (0 to 1), per column and per row.
    std::vector<int> cellX(static_cast<std::size_t>(w));
    std::vector<float> u(static_cast<std::size_t>(w));
    for (int px = 0; px < w; ++px) {
        // Vertex columns are evenly spaced, so the cell follows directly from the position. For w
        // = 478 the first pixel gives t = 0.25 (cell 0, u = 0.25) and the last 238.75 (cell 238, u
        // = 0.75). Stopping at kCols - 2 keeps the right-hand neighbour inside the grid.
        const double t = (px + 0.5) / w * (kCols - 1);
        const int c = std::clamp(static_cast<int>(t), 0, kCols - 2);
        cellX[static_cast<std::size_t>(px)] = c;
        u[static_cast<std::size_t>(px)] = static_cast<float>(std::clamp(t - c, 0.0, 1.0));
    }
    std::vector<int> cellY(static_cast<std::size_t>(h));
    std::vector<float> v(static_cast<std::size_t>(h));
    // Rows are unevenly spaced, so the cell is found by walking. Pixel centres only move down,
    // which lets r carry over from one line to the next. In a low image one pixel step can pass
    // several rows, hence the inner while loop.
    int r = 0;
    for (int py = 0; py < h; ++py) {
        const double y = py + 0.5;
        while (r < kRows - 2 && y > vertexY(r + 1, h))
            ++r;
        const double top = vertexY(r, h);
        const double bottom = vertexY(r + 1, h);
        cellY[static_cast<std::size_t>(py)] = r;
        v[static_cast<std::size_t>(py)] =
            static_cast<float>(bottom > top ? std::clamp((y - top) / (bottom - top), 0.0, 1.0) : 0.0);
    }

    // The image starts uninitialised, which is fine because the loops write every pixel. The
    // 32-bit format is what allows a scan line to be addressed as QRgb.
    QImage image(pixels, QImage::Format_RGB32);
    for (int py = 0; py < h; ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        const int rowBase = cellY[static_cast<std::size_t>(py)] * kCols;
        const float fv = v[static_cast<std::size_t>(py)];
        for (int px = 0; px < w; ++px) {
            const int a = rowBase + cellX[static_cast<std::size_t>(px)];
            const float fu = u[static_cast<std::size_t>(px)];
            // The cell's two triangles (a, a + 1, a + 240) and
            // (a + 1, a + 241, a + 240) share the diagonal from its top
            // right to its bottom left; each is blended linearly from its
            // three corners.
            int channel[3];
            // On the diagonal itself, where fu + fv = 1, both formulas reduce to fu × tr + fv ×
            // bl, so no seam shows between the triangles.
            const bool upper = fu + fv <= 1.0f;
            for (std::size_t k = 0; k < 3; ++k) {
                const float* plane = planes[k].data();
                const float tr = plane[a + 1];
                const float bl = plane[a + kCols];
                float value;
                if (upper) {
                    const float tl = plane[a];
                    value = tl + fu * (tr - tl) + fv * (bl - tl);
                } else {
                    const float br = plane[a + kCols + 1];
                    value = br + (1.0f - fu) * (bl - br) + (1.0f - fv) * (tr - br);
                }
                // The value is never negative, so adding 0.5 and truncating rounds to the nearest
                // integer.
                channel[k] = std::clamp(static_cast<int>(value + 0.5f), 0, 255);
            }
            line[px] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return image;
}

void TissueSaturationHeatmap::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect heat = heatRect();
    const qreal ratio = devicePixelRatioF();
    // Sizes are in device pixels, rounded up so that a fractional ratio still covers the whole
    // heat: 270 at 1.25 is 337.5 and becomes 338.
    const QSize pixels(static_cast<int>(std::ceil(heat.width() * ratio)),
                       static_cast<int>(std::ceil(heat.height() * ratio)));
    // Replays are compared by pointer, not by content, so a replay altered in place would not be
    // noticed.
    if (m_rasterReplay != m_replay || m_raster.size() != pixels || m_raster.devicePixelRatio() != ratio) {
        m_raster = rasterise(m_replay.get(), pixels);
        // With the ratio set, drawImage lays the image out in logical units. size() still reports
        // device pixels, which the comparison above depends on.
        m_raster.setDevicePixelRatio(ratio);
        m_rasterReplay = m_replay;
        ++m_rasterCount;
    }
    if (!m_raster.isNull())
        p.drawImage(heat.topLeft(), m_raster);

    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Must come before the paint helpers, as they measure their texts with the painter's font.
    p.setFont(labelFont());
    paintLabels(p);
    paintTimeAxis(p);
    paintLegend(p);
}

void TissueSaturationHeatmap::paintLabels(QPainter& p) const
{
    const QColor colour = toQColor(PaletteContext::palette(this).textPrimary);
    const QRect heat = heatRect();
    // The same sixteenths as in vertexY, so each label is centred on the vertex row of its
    // compartment.
    const double rowHeight = heat.height() / 16.0;
    for (int i = 0; i < 16; ++i) {
        const QRectF box(0, i * rowHeight, kLabelWidth - 4, rowHeight);
        drawFadingText(p, box, compartmentLabel(i + 1), Qt::AlignRight, colour);
    }
}

void TissueSaturationHeatmap::paintTimeAxis(QPainter& p) const
{
    const QColor colour = toQColor(PaletteContext::palette(this).textPrimary);
    p.setPen(colour);
    const QRect heat = heatRect();
    const double left = kLabelWidth;
    const double width = heat.width();
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // heat.
    const double top = heat.bottom() + 1;
    const auto texts = timeLabels();
    const QFontMetricsF fm(p.font());
    const int flags = static_cast<int>(Qt::AlignVCenter) | Qt::TextSingleLine | Qt::TextDontClip;
    for (int i = 0; i <= 4; ++i) {
        const QString& text = texts[static_cast<std::size_t>(i)];
        const double x = left + width * i / 4.0;
        // The first text starts at the heat's left edge and the last ends at its right edge, so
        // neither hangs over. The inner ones are centred on their quarter, and a text wider than
        // 32 px simply extends past its box.
        if (i == 0)
            p.drawText(QRectF(x, top, fm.horizontalAdvance(text) + 1, kAxisHeight), flags | Qt::AlignLeft, text);
        else if (i == 4)
            p.drawText(QRectF(x - fm.horizontalAdvance(text) - 1, top, fm.horizontalAdvance(text) + 1, kAxisHeight),
                       flags | Qt::AlignRight, text);
        else
            p.drawText(QRectF(x - 16, top, 32, kAxisHeight), flags | Qt::AlignHCenter, text);
    }
}

void TissueSaturationHeatmap::paintLegend(QPainter& p) const
{
    const QColor colour = toQColor(PaletteContext::palette(this).textPrimary);
    // At a height of 320 the bar runs from 290 to 298 and the texts start at 300.
    const double top = height() - kLegendHeight + 6;
    const double left = kLabelWidth;
    const double right = width() - 4;
    if (right <= left)
        return;
    const QRectF bar(left, top, right - left, 8);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    // Gradient positions run from 0 to 1, so the stop at 70 percent lies at about 0.61 of the bar.
    for (const Stop& s : kStops)
        gradient.setColorAt(s.percent / 115.0, QColor::fromRgb(s.colour));
    QPainterPath rounded;
    rounded.addRoundedRect(bar, 2, 2);
    p.fillPath(rounded, gradient);

    const QStringList texts = {QStringLiteral("0%"), QStringLiteral("70%"), QStringLiteral("95%"),
                               QStringLiteral("100%"), QStringLiteral(">115%")};
    const QFontMetricsF fm(p.font());
    double widths = 0;
    for (const QString& t : texts)
        widths += fm.horizontalAdvance(t);
    // The texts are spread with equal gaps, not placed under their stops: 400 px of bar and 140 px
    // of text leave four gaps of 65. When the texts are wider than the bar the gap stays 0 and
    // they run on to the right.
    const double gap = std::max(0.0, (right - left - widths) / (texts.size() - 1));
    double x = left;
    const double y = bar.bottom() + 2;
    p.setPen(colour);
    for (const QString& t : texts) {
        const double w = fm.horizontalAdvance(t);
        p.drawText(QRectF(x, y, w + 1, fm.height()), static_cast<int>(Qt::AlignLeft | Qt::AlignTop) | Qt::TextDontClip,
                   t);
        x += w + gap;
    }
}

void TissueSaturationHeatmap::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A repaint is enough: the text colours are read from the palette at each paint, and the kept
    // image uses only the fixed stop table.
    if (isThemeChange(event->type()))
        update();
}

} // namespace kb::ui
