/*
 * Draws timed O2 and He readings in two forms: a full chart with a value grid, and a small
 * sparkline in which each gas has its own scale. The chart painter filters its history and fixes
 * the value scale when it is built, then maps points to pixels through AnalyzerChartLayout when it
 * paints. The widget holds one painter at a time. New history, a new O2 colour or a theme change
 * builds a fresh painter, and replace compares it with the old one to decide whether to schedule a
 * paint.
 */
#include "ui/analyzer/analyzer_live_chart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

using analyzer::AnalyzerHistoryPoint;

namespace {

constexpr double kSparkStroke = 1.5;
constexpr double kChartStroke = 2.5;
constexpr double kLabelSize = 11;

double valueOf(const AnalyzerHistoryPoint& p, AnalyzerGas gas) { return gas == AnalyzerGas::o2 ? p.o2 : p.he; }

// Sets the pen and clears the brush itself, so it does not depend on what was drawn before, but it
// leaves both changed for the caller. A single point draws nothing.
void drawPolyline(QPainter& painter, const QPolygonF& line, const QColor& colour, double width, bool roundJoins)
{
    if (line.size() < 2)
        return;
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(roundJoins ? Qt::RoundJoin : Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
}

} // namespace

// Comparing values with == would make a history holding a NaN differ from itself and repaint on
// each update. The empty test keeps memcmp away from the null pointer that data() may return for
// an empty vector.
bool sameHistory(const std::vector<AnalyzerHistoryPoint>& a, const std::vector<AnalyzerHistoryPoint>& b)
{
    if (a.size() != b.size())
        return false;
    // Bitwise: a NaN in the same place is the same drawing.
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(AnalyzerHistoryPoint)) == 0;
}

// A reading with one bad value is dropped for both gases, so the two lines share the same times.
// The neighbours of a dropped point are then joined by a straight segment.
std::vector<AnalyzerHistoryPoint> chartPoints(const std::vector<AnalyzerHistoryPoint>& history)
{
    std::vector<AnalyzerHistoryPoint> points;
    points.reserve(history.size());
    for (const AnalyzerHistoryPoint& p : history)
        if (std::isfinite(p.o2) && std::isfinite(p.he) && std::isfinite(p.elapsedSeconds))
            points.push_back(p);
    return points;
}

// Both gases share one scale. O2 at 20.9 with He at 0 gives floor(-2) raised to 0 and ceil(22.9) =
// 23, so 0..23. Both gases steady at 50 give 48..52, which is only 4 tall and becomes 48..53. The
// minimum of 5 also keeps the divisor in AnalyzerChartLayout::y above zero.
AnalyzerChartScale analyzerChartScale(const std::vector<AnalyzerHistoryPoint>& points)
{
    if (points.empty())
        return {0, 100};
    double lo = points.front().o2;
    double hi = lo;
    for (const AnalyzerHistoryPoint& p : points) {
        lo = std::min({lo, p.o2, p.he});
        hi = std::max({hi, p.o2, p.he});
    }
    lo = std::max(0.0, std::floor(lo - 2));
    hi = std::min(100.0, std::ceil(hi + 2));
    // A steady gas still gets a readable band (it may reach past 100).
    if (hi - lo < 5)
        hi = lo + 5;
    return {lo, hi};
}

std::vector<QString> chartGridLabels(const AnalyzerChartScale& scale)
{
    std::vector<QString> labels;
    for (int i = 0; i <= 4; ++i)
        labels.push_back(
            QString::fromStdString(util::fixedDecimals(scale.lo + i * (scale.hi - scale.lo) / 4, 0)));
    return labels;
}

// Screen y grows downwards, hence the 1 minus. With a height of 200 the plot is 174 tall, so on a
// 0..100 scale 100 lands at 8, 50 at 95 and 0 at 182. scale.hi must differ from scale.lo.
double AnalyzerChartLayout::y(double value) const
{
    return (1 - (value - scale.lo) / (scale.hi - scale.lo)) * plotHeight() + kTop;
}

// With a width of 400 the plot is 358 wide: the latest reading lands at 392 and one 60 seconds
// older, on a span of 120, at 213. The span must not be zero.
double AnalyzerChartLayout::x(double seconds) const { return (1 - (latest - seconds) / span) * plotWidth() + kLeft; }

// The first pass finds the range and the count, the second places the points, and both must skip
// the same readings. Values between 20 and 21 use the minimum range of 2, so in a height of 16 the
// value 21 is drawn at y 8 and 20 at y 16. A steady gas therefore runs along the bottom edge.
QPolygonF sparklinePolyline(const std::vector<AnalyzerHistoryPoint>& history, double latest, double span, QSizeF size,
                            AnalyzerGas gas)
{
    QPolygonF line;
    double lo = 0;
    double hi = 0;
    int count = 0;
    for (const AnalyzerHistoryPoint& p : history) {
        const double v = valueOf(p, gas);
        if (!std::isfinite(v) || !std::isfinite(p.elapsedSeconds))
            continue;
        // The first usable value replaces the initial 0. Otherwise a gas around 32 would get a
        // range reaching down to 0 and look flat.
        lo = count == 0 ? v : std::min(lo, v);
        hi = count == 0 ? v : std::max(hi, v);
        ++count;
    }
    if (count < 2)
        return line;
    const double range = std::max(2.0, hi - lo);
    line.reserve(count);
    for (const AnalyzerHistoryPoint& p : history) {
        const double v = valueOf(p, gas);
        if (!std::isfinite(v) || !std::isfinite(p.elapsedSeconds))
            continue;
        // Readings older than the span collect at x 0 instead of running out to the left, which
        // matters because SparklinePainter sets no clip.
        const double factor = std::clamp(1 - (latest - p.elapsedSeconds) / span, 0.0, 1.0);
        line.append(QPointF(size.width() * factor, size.height() - (v - lo) / range * size.height()));
    }
    return line;
}

// ---- SparklinePainter

SparklinePainter::SparklinePainter(std::vector<AnalyzerHistoryPoint> history, double latest, double span,
                                   QColor o2Color, QColor heColor)
    : m_history(std::move(history))
    , m_latest(latest)
    , m_span(span)
    , m_o2Color(std::move(o2Color))
    , m_heColor(std::move(heColor))
{
}

// Each line is scaled to its own gas, so their heights cannot be compared with each other.
void SparklinePainter::paint(QPainter& painter, QSizeF size) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    drawPolyline(painter, sparklinePolyline(m_history, m_latest, m_span, size, AnalyzerGas::o2), m_o2Color,
                 kSparkStroke, false);
    drawPolyline(painter, sparklinePolyline(m_history, m_latest, m_span, size, AnalyzerGas::he), m_heColor,
                 kSparkStroke, false);
}

bool SparklinePainter::shouldRepaint(const SparklinePainter& old) const
{
    return m_latest != old.m_latest || !sameHistory(m_history, old.m_history);
}

// ---- AnalyzerChartPainter

AnalyzerChartPainter::AnalyzerChartPainter(std::vector<AnalyzerHistoryPoint> history, double latest, double span,
                                           QColor o2Color, QColor heColor, QColor gridColor, QColor labelColor)
    : m_history(std::move(history))
    , m_points(chartPoints(m_history))
    , m_scale(analyzerChartScale(m_points))
    , m_latest(latest)
    , m_span(span)
    , m_o2Color(std::move(o2Color))
    , m_heColor(std::move(heColor))
    , m_gridColor(std::move(gridColor))
    , m_labelColor(std::move(labelColor))
{
}

// The size is known only here, so the layout is built on each paint, while the filtered points and
// the scale are reused from construction.
void AnalyzerChartPainter::paint(QPainter& painter, QSizeF size) const
{
    const AnalyzerChartLayout layout{size, m_scale, m_latest, m_span};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QFont font = numberFont(kLabelSize);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const std::vector<QString> labels = chartGridLabels(m_scale);
    // Uses the same five steps as chartGridLabels, so index i is valid in labels and names the
    // value of its line. A change to the count has to be made in both places.
    for (int i = 0; i <= 4; ++i) {
        const double y = layout.y(m_scale.lo + i * (m_scale.hi - m_scale.lo) / 4);
        painter.setPen(QPen(m_gridColor, 1));
        painter.drawLine(QPointF(AnalyzerChartLayout::kLeft, y), QPointF(size.width() - AnalyzerChartLayout::kRight, y));
        painter.setPen(m_labelColor);
        // drawText takes a baseline. The top of the text goes 7 above the grid line, and the
        // ascent moves from there down to the baseline.
        painter.drawText(QPointF(2, y - 7 + metrics.ascent()), labels[static_cast<std::size_t>(i)]);
    }
    const QPointF start = layout.startLabelAt();
    const QPointF now = layout.nowLabelAt();
    // The pen still has the label colour from the last turn of the loop.
    painter.drawText(QPointF(start.x(), start.y() + metrics.ascent()), QStringLiteral("-2 min"));
    painter.drawText(QPointF(now.x(), now.y() + metrics.ascent()), QStringLiteral("now"));

    if (m_points.size() >= 2) {
        // layout.x does not clamp, so without this clip readings older than the span would be
        // drawn across the value labels. The clip covers the full height, which leaves room for
        // the stroke at the top and bottom of the plot. The restore at the end removes it.
        painter.setClipRect(QRectF(AnalyzerChartLayout::kLeft, 0, layout.plotWidth(), size.height()));
        QPolygonF o2;
        QPolygonF he;
        o2.reserve(static_cast<qsizetype>(m_points.size()));
        he.reserve(static_cast<qsizetype>(m_points.size()));
        // Two minutes at 10 lines a second put several points on one pixel:
        // a point that lands within a fraction of a pixel of the last one
        // drawn changes nothing on screen and is left out.
        auto add = [](QPolygonF& line, QPointF point, bool last) {
            // The distance is taken from the last point kept, not the last one seen, so small
            // steps add up: with points 0.3 pixels apart, those at 0.3 and 0.6 are skipped and the
            // one at 0.9 is kept. The final point is added regardless, so the line reaches the
            // newest reading.
            if (!line.isEmpty() && !last) {
                const QPointF d = point - line.back();
                if (std::abs(d.x()) < 0.75 && std::abs(d.y()) < 0.75)
                    return;
            }
            line.append(point);
        };
        for (std::size_t i = 0; i < m_points.size(); ++i) {
            const AnalyzerHistoryPoint& p = m_points[i];
            const double x = layout.x(p.elapsedSeconds);
            const bool last = i + 1 == m_points.size();
            add(o2, QPointF(x, layout.y(p.o2)), last);
            add(he, QPointF(x, layout.y(p.he)), last);
        }
        drawPolyline(painter, he, m_heColor, kChartStroke, true);
        drawPolyline(painter, o2, m_o2Color, kChartStroke, true);
    }
    painter.restore();
}

// The He colour and the span are not compared. AnalyzerLiveChart sets them only in its
// constructor, so its successive painters agree on both.
bool AnalyzerChartPainter::shouldRepaint(const AnalyzerChartPainter& old) const
{
    return m_latest != old.m_latest || m_o2Color != old.m_o2Color || m_gridColor != old.m_gridColor ||
           m_labelColor != old.m_labelColor || !sameHistory(m_history, old.m_history);
}

// ---- AnalyzerLiveChart

AnalyzerLiveChart::AnalyzerLiveChart(QColor o2Color, QColor heColor, double span, int height, QWidget* parent)
    : QWidget(parent)
    , m_span(span)
    , m_o2Color(std::move(o2Color))
    , m_heColor(std::move(heColor))
    , m_painter({}, 0, span, m_o2Color, m_heColor, QColor(), QColor())
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The initializer list used empty grid and label colours; the palette is looked up here, once
    // the widget is constructed. Nothing has been drawn yet, so the painter is assigned without
    // going through replace.
    m_painter = painterFor({}, 0);
}

// The palette colours are resolved now and stored in the painter, which is why a theme change
// needs a new painter and not just a repaint.
AnalyzerChartPainter AnalyzerLiveChart::painterFor(std::vector<AnalyzerHistoryPoint> history, double latest) const
{
    const ThemePalette palette = PaletteContext::palette(this);
    return {std::move(history), latest,         m_span, m_o2Color, m_heColor, toQColor(palette.chartGrid),
            toQColor(palette.textMuted)};
}

void AnalyzerLiveChart::replace(AnalyzerChartPainter painter)
{
    // Has to come before the move, while m_painter is still the old painter and the new one still
    // holds its data.
    const bool repaint = painter.shouldRepaint(m_painter);
    m_painter = std::move(painter);
    if (repaint)
        update();
}

void AnalyzerLiveChart::setHistory(std::vector<AnalyzerHistoryPoint> history, double latest)
{
    replace(painterFor(std::move(history), latest));
}

// The history is copied out of the current painter, since painterFor takes it by value, so
// replacing that painter does not disturb it.
void AnalyzerLiveChart::setO2Color(QColor colour)
{
    m_o2Color = std::move(colour);
    replace(painterFor(m_painter.history(), m_painter.latest()));
}

void AnalyzerLiveChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_painter.paint(painter, QSizeF(size()));
}

void AnalyzerLiveChart::changeEvent(QEvent* event)
{
    // Picks up the new grid and label colours. The O2 colour is not read from the palette here;
    // the owner passes a new one through setO2Color.
    if (isThemeChange(event->type()))
        replace(painterFor(m_painter.history(), m_painter.latest()));
    QWidget::changeEvent(event);
}

} // namespace kb::ui
