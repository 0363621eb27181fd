/*
 * Plots a cell's millivolts per dive over time, with a scale, reference lines and a card for the
 * chosen dive. CellMvChart holds the two series, the metric, the baseline and recent values and
 * the selection; setData, setMetric, handleTap and selectByKey change that state and end in
 * refresh, which updates the buttons, the page and the card and asks the canvas to repaint. The
 * canvas builds a new CellMvChartPainter for each paint. Painter and tap handling both compute
 * positions through CellMvChartLayout from the same inputs, so a tap meets the dots where they are
 * drawn. A series has to be in date order.
 */
#include "ui/charts/cell_mv_chart.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "ui/charts/chart_labels.h"
#include "ui/charts/straight_dashes.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/pressable.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

// English abbreviations whatever the system language; monthLabel indexes them with month minus 1.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::int64_t msOf(const CellMvChartPoint& p) { return p.date.toMSecsSinceEpoch(); }

QFont labelFont(int weight = 400) { return chartNumberFont(11, weight); }

/// Baseline of a text laid in a box kLabelHeight high at `top`.
double baselineIn(const QFontMetricsF& fm, double top)
{
    return top + (CellMvChartPainter::kLabelHeight - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
}

// HexRgb carries no alpha, so a translucent colour comes out opaque in a style sheet.
QString colourCss(const QColor& c) { return c.name(QColor::HexRgb); }

// The two-string arg call fills %1 and %2 in one pass; the later calls each fill the lowest marker
// left, so size must come before weight.
QString labelCss(const QColor& colour, double px, int weight)
{
    return QStringLiteral("QLabel { color: %1; font-family: \"%2\"; font-size: %3px; font-weight: %4; "
                          "background: transparent; }")
        .arg(colourCss(colour), QString::fromLatin1(kTextFontFamily))
        .arg(px)
        .arg(weight);
}

} // namespace

// Keeps the order and the number of points, including values that are not finite; layout, painter
// and selection each skip those themselves.
std::vector<CellMvChartPoint> cellMvChartPoints(const std::vector<db::CellMvPoint>& points)
{
    std::vector<CellMvChartPoint> out;
    out.reserve(points.size());
    for (const db::CellMvPoint& p : points) {
        // The stored time is the local wall clock: read its fields back as
        // local time, so the chart's local dates are the dive's own.
        const std::int64_t ms = p.date.time_since_epoch().count();
        // Reading as UTC gives back the stored fields without a shift: a stored 23:30 stays 23:30
        // and is then labelled local. Read directly as local time at UTC+2, it would become 01:30
        // on the next day.
        const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        out.push_back({QDateTime(wall.date(), wall.time(), Qt::LocalTime), QString::fromStdString(p.diveId), p.mv});
    }
    return out;
}

// ---- Layout ----

CellMvChartLayout::CellMvChartLayout(QSizeF size, const std::vector<CellMvChartPoint>& series,
                                     std::optional<double> baseline)
    : m_series(&series)
{
    // At least 1 px each way, so a very small widget still gives a positive plot size. The layout
    // keeps a pointer to the series, not a copy, so the series must outlive it.
    m_plotW = std::max(size.width() - kPlotLeft - kPlotRight, 1.0);
    m_plotH = std::max(size.height() - kPlotTop - kPlotBottom, 1.0);
    if (!series.empty()) {
        // Takes the first and last points as the earliest and latest, which holds only for a
        // series sorted by date. Points without a finite value still count towards the time range.
        m_minTime = msOf(series.front());
        m_maxTime = msOf(series.back());
    }
    // One point, or several at the same moment, would give a range of 0 and a division by it in
    // xAt; with 1 ms they land on the left edge.
    m_timeRange = std::max(static_cast<double>(m_maxTime - m_minTime), 1.0);
    // A value that is not a number has no place on the scale.
    bool any = false;
    double lo = 0;
    double hi = 0;
    for (const CellMvChartPoint& p : series) {
        if (!std::isfinite(p.mv))
            continue;
        // The first finite value sets both ends. Starting from the 0 above instead would pull each
        // scale down to zero.
        lo = any ? std::min(lo, p.mv) : p.mv;
        hi = any ? std::max(hi, p.mv) : p.mv;
        any = true;
    }
    if (baseline && *baseline > 0 && std::isfinite(*baseline)) {
        // Makes room for the baseline and the lines derived from it: a baseline of 50 brings 35 to
        // 50 onto the scale, which covers REPLACE at 35 and WATCH at 42.5. The recent value does
        // not widen the scale.
        lo = std::min(lo, 0.7 * *baseline);
        hi = std::max(hi, *baseline);
    }
    m_range = niceRange(lo, hi);
    // A scale narrower than 1 mV is drawn as if it were 1 mV high, so tiny differences are not
    // blown up: a range of 50.0 to 50.4 fills the lowest 40% of the plot.
    m_mvRange = std::max(m_range.max - m_range.min, 1.0);
}

// Linear in time and not clamped: with a range of 100 days, a dive on day 25 stands a quarter of
// the way across.
double CellMvChartLayout::xAt(std::int64_t ms) const
{
    return kPlotLeft + static_cast<double>(ms - m_minTime) / m_timeRange * m_plotW;
}

// Screen y grows downwards, so the share of the range is subtracted from the bottom edge; the
// scale's minimum lies on that edge.
double CellMvChartLayout::yAt(double mv) const { return kPlotTop + m_plotH - (mv - m_range.min) / m_mvRange * m_plotH; }

// An index past the end throws, because at() checks it. A value that is not finite gives a y that
// is not finite, which callers have to filter out.
QPointF CellMvChartLayout::pointAt(std::size_t i) const
{
    const CellMvChartPoint& p = m_series->at(i);
    return {xAt(msOf(p)), yAt(p.mv)};
}

// Widens the range to whole steps. For 35 to 52 the span of 17 gives step 5, so the scale runs
// from 35 to 55.
CellMvChartLayout::NiceRange CellMvChartLayout::niceRange(double lo, double hi)
{
    if (std::abs(hi - lo) >= 0.000000001) {
        const double step = niceStep(hi - lo);
        return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
    }
    // All values equal: the value is put in the middle with one step on either side. The pad is a
    // tenth of the value held within 0.5 to 5, so 50 gives 45 to 55 and 2 gives 1.5 to 2.5; zero
    // gets a pad of 1.
    const double pad = std::abs(lo) >= 0.000000001 ? std::clamp(std::abs(lo) * 0.1, 0.5, 5.0) : 1.0;
    return {lo - pad, lo + pad, pad};
}

// Aims at about four intervals and rounds the step to 1, 2, 5 or 10 times a power of ten. A span
// of 17 gives 4.25 and so 5; a span of 30 gives 7.5 and so 10.
double CellMvChartLayout::niceStep(double span)
{
    const double x = span / 4;
    // Written as a negated comparison so that NaN is caught here too, before the logarithm.
    if (!(x > 0) || !std::isfinite(x))
        return 1;
    const double m = std::pow(10.0, std::floor(std::log10(x)));
    const double r = x / m;
    const double factor = r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10;
    return factor * m;
}

// ---- Painter ----

CellMvChartPainter::CellMvChartPainter(const std::vector<CellMvChartPoint>& series, ThemePalette palette,
                                       std::optional<std::size_t> selected, std::optional<double> baseline,
                                       std::optional<double> recent)
    : m_series(series)
    , m_palette(palette)
    , m_selected(selected)
    , m_baseline(baseline)
    , m_recent(recent)
{
}

// The result's order decides which line is painted over which, and which label stays on top when
// two lines coincide. Without a usable baseline there are no lines at all, not even the recent
// one, since its colour is a ratio to the baseline.
std::vector<CellMvReferenceLine> CellMvChartPainter::referenceLines(const CellMvChartLayout& layout,
                                                                    std::optional<double> baseline,
                                                                    std::optional<double> recent,
                                                                    const QColor& baselineColour)
{
    std::vector<CellMvReferenceLine> lines;
    if (!baseline || !(*baseline > 0) || !std::isfinite(*baseline))
        return lines;
    const double b = *baseline;
    // Only the label is rounded; the line keeps the exact value. With a baseline of 52 the label
    // says "WATCH 44" and the line lies at 44.2.
    const auto whole = [](double v) { return QString::number(util::roundHalfAway(v)); };
    const auto keep = [&](CellMvReferenceLine line) {
        // Drops a line that is off the scale, as it would be drawn outside the plot. This can
        // happen to the recent value, which the layout does not take into account.
        if (line.mv >= layout.niceMinMv() && line.mv <= layout.niceMaxMv())
            lines.push_back(std::move(line));
    };
    keep({baselineColour, false, QStringLiteral("BASELINE ") + whole(b), b});
    if (recent && *recent > 0 && std::isfinite(*recent)) {
        const double r = *recent;
        const double ratio = r / b;
        // The same 0.85 and 0.7 as the two dashed lines below, so the colour agrees with where the
        // line lies: with baseline 50 and recent 41 the ratio is 0.82, the warning colour, between
        // 42.5 and 35.
        const ThemeColor colour = ratio >= 0.85 ? kStatusSuccess : ratio >= 0.7 ? kStatusWarning : kStatusDanger;
        keep({toQColor(colour), false, QStringLiteral("RECENT ") + whole(r), r});
    }
    keep({toQColor(kStatusWarning), true, QStringLiteral("WATCH ") + whole(0.85 * b), 0.85 * b});
    keep({toQColor(kStatusDanger), true, QStringLiteral("REPLACE ") + whole(0.7 * b), 0.7 * b});
    return lines;
}

// Moves labels down, never up, until 3 px separate them. The tops come back sorted from top to
// bottom, not in input order; `order` tells which input each belongs to. Both inputs need the same
// length.
std::vector<double> CellMvChartPainter::stackLabels(const std::vector<double>& naturalTops,
                                                    const std::vector<double>& heights, std::vector<std::size_t>* order)
{
    std::vector<std::size_t> idx(naturalTops.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    // Stable, so labels at the same height keep the order in which they were given.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return naturalTops[a] < naturalTops[b]; });
    std::vector<double> tops;
    for (std::size_t k = 0; k < idx.size(); ++k) {
        double top = naturalTops[idx[k]];
        // Measured from where the label above was finally placed, so one push carries on down the
        // stack. Natural tops 10, 12 and 14 with a height of 14 become 10, 27 and 44.
        if (k > 0)
            top = std::max(top, tops.back() + heights[idx[k - 1]] + 3);
        tops.push_back(top);
    }
    if (order)
        *order = std::move(idx);
    return tops;
}

QString CellMvChartPainter::monthLabel(std::int64_t ms)
{
    const QDate date = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
    // Two digits, so 2005 reads '05; adding 100 before the second remainder keeps a year below
    // zero from giving a negative number.
    const int year = ((date.year() % 100) + 100) % 100;
    // An invalid date has month 0, and the clamp keeps the index inside the table.
    return QString::fromLatin1(kMonths[static_cast<std::size_t>(std::clamp(date.month(), 1, 12) - 1)]) +
        QStringLiteral(" '") + QStringLiteral("%1").arg(year, 2, 10, QLatin1Char('0'));
}

// Gives four labels, at the start, one third, two thirds and the end of the range; paint relies on
// that count and repeats the same time formula to place them. Over 90 days they stand for days 0,
// 30, 60 and 90.
std::vector<QString> CellMvChartPainter::timeLabels(const CellMvChartLayout& layout)
{
    std::vector<QString> texts;
    for (int i = 0; i <= 3; ++i) {
        const double t = static_cast<double>(layout.minTime()) + i / 3.0 * layout.timeRange();
        texts.push_back(monthLabel(util::roundHalfAway(t)));
    }
    return texts;
}

std::vector<std::pair<double, QString>> CellMvChartPainter::scaleLabels(const CellMvChartLayout& layout)
{
    std::vector<std::pair<double, QString>> out;
    const double step = layout.mvStep();
    // Without a positive step and finite ends the loop below could not count its way up the scale,
    // so no labels are given.
    if (!(step > 0) || !std::isfinite(layout.niceMinMv()) || !std::isfinite(layout.niceMaxMv()))
        return out;
    const bool whole = step >= 1;
    for (int k = 0;; ++k) {
        // Multiplied out from the minimum each time, so rounding errors do not add up from line to
        // line. A scale of 35 to 55 with step 5 gives 35, 40, 45, 50 and 55.
        const double v = layout.niceMinMv() + k * step;
        // The small allowance keeps the top line when rounding puts it just above the maximum; the
        // cap on k ends the loop whatever the step.
        if (!(v <= layout.niceMaxMv() + 0.000001) || k > 1000)
            break;
        out.emplace_back(v, whole ? QString::number(util::roundHalfAway(v)) : QString::number(v, 'f', 1));
    }
    return out;
}

// Each stage paints over the ones before it, so the numbered order is also the stacking order. The
// outer save and restore give the painter back as it came. An empty series paints nothing.
void CellMvChartPainter::paint(QPainter& p, QSizeF size) const
{
    if (m_series.empty())
        return;
    const CellMvChartLayout layout(size, m_series, m_baseline);
    const double left = CellMvChartLayout::kPlotLeft;
    const double top = CellMvChartLayout::kPlotTop;
    const double right = left + layout.plotW();
    const double bottom = top + layout.plotH();
    const QColor secondary = toQColor(m_palette.textSecondary);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    p.setFont(font);

    // 1. Scale.
    for (const auto& [v, text] : scaleLabels(layout)) {
        const double y = layout.yAt(v);
        p.setPen(QPen(toQColor(m_palette.chartGrid), 1));
        p.drawLine(QPointF(left, y), QPointF(right, y));
        p.setPen(secondary);
        // Right-aligned: the text ends 8 px left of the plot and is centred in height on its grid
        // line.
        p.drawText(QPointF(left - fm.horizontalAdvance(text) - 8, baselineIn(fm, y - kLabelHeight / 2)), text);
    }
    // 2. The "mV" title, reading upwards.
    p.save();
    // Moves the origin to the middle of the plot's height and then turns it, so that the text's x
    // axis runs up the screen; starting at minus half its width centres the title there.
    p.translate(12, top + layout.plotH() / 2);
    p.rotate(-90);
    const QString title = QStringLiteral("mV");
    p.setPen(secondary);
    p.drawText(QPointF(-fm.horizontalAdvance(title) / 2, baselineIn(fm, -kLabelHeight / 2)), title);
    p.restore();
    // 3. Time labels.
    const std::vector<QString> times = timeLabels(layout);
    for (int i = 0; i <= 3; ++i) {
        const QString& text = times[static_cast<std::size_t>(i)];
        const double t = static_cast<double>(layout.minTime()) + i / 3.0 * layout.timeRange();
        const double x = layout.xAt(util::roundHalfAway(t));
        const double w = fm.horizontalAdvance(text);
        // The first label starts at its mark and the last ends at its mark, so neither hangs over
        // the side of the plot; the two between are centred.
        const double at = i == 0 ? x : i == 3 ? x - w : x - w / 2;
        p.drawText(QPointF(at, baselineIn(fm, bottom + 8)), text);
    }
    // 4. Reference lines.
    const std::vector<CellMvReferenceLine> lines = referenceLines(layout, m_baseline, m_recent, secondary);
    for (const CellMvReferenceLine& line : lines) {
        const double y = layout.yAt(line.mv);
        if (line.dashed) {
            p.setPen(QPen(line.color, 1.0, Qt::SolidLine, Qt::FlatCap));
            // The line is cut into separate segments beforehand, which is why the pen stays solid.
            for (const QLineF& d : straightDashes(QPointF(left, y), QPointF(right, y), kDashOn, kDashOff))
                p.drawLine(d);
        } else {
            p.setPen(QPen(line.color, 1.5, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(QPointF(left, y), QPointF(right, y));
        }
    }
    // 5. Axes.
    p.setPen(QPen(toQColor(m_palette.border), 1));
    p.drawLine(QPointF(left, top), QPointF(left, bottom));
    p.drawLine(QPointF(left, bottom), QPointF(right, bottom));
    // 6. Series, skipping points that are not numbers.
    const QColor accent = toQColor(m_palette.accentPrimary);
    QPainterPath path;
    // The first finite point has to open the path with moveTo, else the line would start at the
    // widget's origin. Values of 40, NaN and 42 give one straight line from the first point to the
    // third.
    bool started = false;
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        if (!std::isfinite(m_series[i].mv))
            continue;
        const QPointF pt = layout.pointAt(i);
        if (started)
            path.lineTo(pt);
        else
            path.moveTo(pt);
        started = true;
    }
    p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // drawPath also fills with the current brush, so an active brush would colour the area
    // enclosed by the trace.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // 7. Points: one antialiased dot stamped at every point, which costs a
    // fraction of drawing hundreds of circles one by one.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The stamp is 8 logical pixels wide, held in device pixels so that it stays sharp: at a ratio
    // of 1.5 it has 12. Setting the same ratio on the image makes it draw at 8 again.
    QImage stamp(QSize(static_cast<int>(std::ceil(8 * ratio)), static_cast<int>(std::ceil(8 * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    stamp.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it must be cleared before the dot is drawn on it.
    stamp.fill(Qt::transparent);
    {
        // The block ends this painter before the stamp is drawn onto the chart.
        QPainter dot(&stamp);
        dot.setRenderHint(QPainter::Antialiasing);
        dot.setPen(Qt::NoPen);
        dot.setBrush(accent);
        // Radius 3 around the middle of the 8 px stamp leaves a 1 px margin for the softened edge.
        // The stamping below moves back by the same 4 px to centre the dot on its point.
        dot.drawEllipse(QPointF(4, 4), 3, 3);
    }
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        // The selected point is left out here and drawn after the loop, so that its larger dot
        // lies above its neighbours.
        if (!std::isfinite(m_series[i].mv) || (m_selected && *m_selected == i))
            continue;
        p.drawImage(layout.pointAt(i) - QPointF(4, 4), stamp);
    }
    if (m_selected && *m_selected < m_series.size() && std::isfinite(m_series[*m_selected].mv)) {
        p.setBrush(toQColor(kStatusDanger));
        p.drawEllipse(layout.pointAt(*m_selected), 5, 5);
    }
    // 8. Reference labels, pushed apart where lines lie close.
    if (!lines.empty()) {
        const QFont bold = labelFont(600);
        const QFontMetricsF bfm(bold);
        p.setFont(bold);
        std::vector<double> natural;
        std::vector<double> heights;
        for (const CellMvReferenceLine& line : lines) {
            // Centres each label on its own line; stackLabels starts from these positions.
            natural.push_back(layout.yAt(line.mv) - kLabelHeight / 2);
            heights.push_back(kLabelHeight);
        }
        std::vector<std::size_t> order;
        const std::vector<double> tops = stackLabels(natural, heights, &order);
        QColor backing = toQColor(m_palette.surfaceBg);
        backing.setAlphaF(0.8f);
        for (std::size_t k = 0; k < order.size(); ++k) {
            // `tops` follows the sorted order while `lines` does not, so the line has to be looked
            // up through `order`.
            const CellMvReferenceLine& line = lines[order[k]];
            const double w = bfm.horizontalAdvance(line.label);
            QPainterPath box;
            // The backing reaches 4 px past the text on both sides and 2 px above and below; the
            // text starts at 62 for that reason.
            box.addRoundedRect(QRectF(58, tops[k] - 2, w + 8, kLabelHeight + 4), 2, 2);
            p.fillPath(box, backing);
            p.setPen(line.color);
            p.drawText(QPointF(62, baselineIn(bfm, tops[k])), line.label);
        }
    }
    p.restore();
}

// ---- Widgets ----

namespace {

/// The help button: a circled question mark in the secondary text colour.
class HelpButton : public QAbstractButton {
public:
    HelpButton()
    {
        setObjectName(QStringLiteral("cellmv-help"));
        setToolTip(QStringLiteral("How to read this"));
        setAccessibleName(QStringLiteral("How to read this"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Read at each paint, so a repaint is enough to pick up a new theme.
        const QColor colour = toQColor(PaletteContext::palette(this).textSecondary);
        const QRectF icon(width() / 2.0 - 8.5, height() / 2.0 - 8.5, 17, 17); // the 20 px icon's circle
        p.setPen(QPen(colour, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(icon);
        p.setFont(textFont(12, 700));
        p.drawText(icon, Qt::AlignCenter, QStringLiteral("?"));
    }
};

} // namespace

class CellMvChart::Canvas : public QWidget {
public:
    explicit Canvas(CellMvChart* chart)
        : m_chart(chart)
    {
        setObjectName(QStringLiteral("cellmv-canvas"));
        setFixedHeight(kChartHeight);
        // A Tab stop: the arrows pick the points a tap picks.
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Cell mV chart"));
        setAccessibleDescription(QStringLiteral("Left and Right pick a dive's point, Home and End the first and last, "
                                                "Escape clears"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Built from the chart's current state for this one paint, so there is no second copy of
        // the selection or the data to keep in step.
        const CellMvChartPainter painter(m_chart->series(), PaletteContext::palette(this), m_chart->m_selected,
                                         m_chart->shownBaseline(), m_chart->shownRecent());
        painter.paint(p, QSizeF(size()));
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_chart->refresh(); // the card keeps to the top-right corner
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // The position is in the canvas's own coordinates and the size is the one paintEvent uses,
        // so the tap is measured in the layout on screen.
        invokeGuarded("Cell chart tap", [&] { m_chart->handleTap(event->position(), QSizeF(size())); });
        event->accept();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        bool handled = false;
        // Arrow keys may arrive with the keypad modifier set, so it is ignored; combinations with
        // Ctrl, Shift or Alt are not taken and go on to the base class.
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
            invokeGuarded("Cell chart key", [&] { handled = m_chart->selectByKey(event->key()); });
        // A key the chart did not use is passed on, so that Escape with nothing selected can still
        // serve a parent, for example to close a dialog.
        if (handled)
            event->accept();
        else
            QWidget::keyPressEvent(event);
    }

private:
    CellMvChart* m_chart;
};

class CellMvChart::Card : public QWidget {
public:
    explicit Card(CellMvChart* chart, QWidget* parent)
        : QWidget(parent)
        , m_chart(chart)
    {
        // The style sheet in restyle selects the card by this name, so the two must change
        // together.
        setObjectName(QStringLiteral("cellmv-tooltip"));
        // A plain QWidget subclass does not paint a style sheet's background without this
        // attribute.
        setAttribute(Qt::WA_StyledBackground);
        // A button to the diver: a click, Enter or Space opens the dive.
        Pressable::attach(
            *this,
            [this] {
                // Copied first, because a slot may change the chart and so lead refresh to
                // overwrite diveId while the signal is still being delivered.
                const QString id = diveId;
                Q_EMIT m_chart->openDiveRequested(id);
            },
            QStringLiteral("Open dive"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(0);
        date = new QLabel;
        date->setObjectName(QStringLiteral("cellmv-tooltip-date"));
        value = new QLabel;
        value->setObjectName(QStringLiteral("cellmv-tooltip-value"));
        open = new QLabel(QString::fromUtf8("Open dive →"));
        open->setObjectName(QStringLiteral("cellmv-tooltip-open"));
        for (QLabel* l : {date, value, open}) {
            // Lets presses on the texts fall through to the card, so the whole card acts as the
            // button.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(l, 0, Qt::AlignLeft);
        }
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 120));
        setGraphicsEffect(shadow);
    }

    // The colours end up as text in style sheets, so refresh calls this each time it shows the
    // card.
    void restyle(const ThemePalette& palette)
    {
        setStyleSheet(QStringLiteral("#cellmv-tooltip { background: %1; border-radius: 6px; }")
                          .arg(colourCss(toQColor(palette.surfaceBg))));
        date->setStyleSheet(labelCss(toQColor(palette.textSecondary), 12, 500));
        value->setStyleSheet(labelCss(toQColor(palette.textPrimary), 16, 600));
        open->setStyleSheet(labelCss(toQColor(palette.accentPrimary), 11, 400));
    }

    QString diveId;
    QLabel* date = nullptr;
    QLabel* value = nullptr;
    QLabel* open = nullptr;

private:
    CellMvChart* m_chart;
};

// Builds the button row and, beneath it, a stack with two pages, the empty text and the canvas.
// The closing refresh uses the widgets created here, so it has to stay at the end.
CellMvChart::CellMvChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cellmv-chart"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // Exclusive, so a click on the side already chosen cannot switch both off.
    group->setExclusive(true);
    const auto segment = [&](const QString& text, const QString& name) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(32);
        group->addButton(b);
        header->addWidget(b);
        return b;
    };
    m_surfaceButton = segment(QStringLiteral("Surface mV"), QStringLiteral("cellmv-metric-surface"));
    m_peakButton = segment(QStringLiteral("Peak mV"), QStringLiteral("cellmv-metric-peak"));
    m_peakButton->setChecked(true);
    header->addStretch(1);
    m_helpButton = new HelpButton;
    header->addWidget(m_helpButton);
    column->addLayout(header);
    column->addSpacing(8);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("cellmv-body"));
    // Fixed to the chart's height, so changing between the empty text and the canvas does not move
    // what lies below.
    body->setFixedHeight(kChartHeight);
    m_stack = new QStackedLayout(body);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("cellmv-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_canvas = new Canvas(this);
    // A child of the canvas and in no layout: it floats over the plot, and refresh places it by
    // hand in canvas coordinates.
    m_card = new Card(this, m_canvas);
    m_card->hide();
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_canvas);
    column->addWidget(body);

    // Uses clicked, which setChecked does not emit; refresh can therefore set the buttons without
    // calling setMetric again.
    connect(m_surfaceButton, &QAbstractButton::clicked, this, [this] { setMetric(CellMvMetric::surface); });
    connect(m_peakButton, &QAbstractButton::clicked, this, [this] { setMetric(CellMvMetric::peak); });
    connect(m_helpButton, &QAbstractButton::clicked, this, [this] { (void)showHelp(); });
    refresh();
}

void CellMvChart::setData(std::vector<CellMvChartPoint> surface, std::vector<CellMvChartPoint> peak,
                          std::optional<double> baseline, std::optional<double> recent)
{
    // The new series must be in place before the check below, since series() returns a reference
    // to one of these members. The selection is an index, so it stays at its position and not with
    // its dive.
    m_surface = std::move(surface);
    m_peak = std::move(peak);
    m_baseline = baseline;
    m_recent = recent;
    // A selection kept from a longer series would point past this one.
    if (m_selected && *m_selected >= series().size())
        m_selected.reset();
    refresh();
}

void CellMvChart::setMetric(CellMvMetric metric)
{
    m_metric = metric;
    // The same index may be another dive in the other series, so the selection cannot carry over.
    m_selected.reset();
    refresh();
}

// Returns a reference to a member, so it must not be kept across a call to setData.
const std::vector<CellMvChartPoint>& CellMvChart::series() const
{
    return m_metric == CellMvMetric::peak ? m_peak : m_surface;
}

// Baseline and recent are peak values. Leaving them out for the surface series removes the lines
// and also keeps the baseline from stretching that scale.
std::optional<double> CellMvChart::shownBaseline() const
{
    return m_metric == CellMvMetric::peak ? m_baseline : std::nullopt;
}

std::optional<double> CellMvChart::shownRecent() const
{
    return m_metric == CellMvMetric::peak ? m_recent : std::nullopt;
}

void CellMvChart::handleTap(QPointF position, QSizeF size)
{
    const auto& points = series();
    // Cleared before the search, so a tap away from the points removes the selection and hides the
    // card.
    m_selected.reset();
    if (!points.empty()) {
        // Needs the same size, series and baseline as the painter's layout; another baseline would
        // shift the scale and the tap would miss the visible dots.
        const CellMvChartLayout layout(size, points, shownBaseline());
        std::optional<std::size_t> nearest;
        double best = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const QPointF d = layout.pointAt(i) - position;
            const double distance = std::hypot(d.x(), d.y());
            // Points without a finite value have no finite distance and drop out here. At equal
            // distance the earlier point wins.
            if (std::isfinite(distance) && (!nearest || distance < best)) {
                nearest = i;
                best = distance;
            }
        }
        if (nearest && best <= kTapRadius)
            m_selected = nearest;
    }
    refresh();
}

// Returns whether the key was used. Moves go through the indices of the points that are drawn:
// with 40, NaN and 42 that list is 0 and 2, so Right goes from 0 straight to 2.
bool CellMvChart::selectByKey(int key)
{
    const auto& points = series();
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (std::isfinite(points[i].mv))
            shown.push_back(i);
    // Handled before the check for an empty list, so a selection can be cleared whatever the
    // points hold.
    if (key == Qt::Key_Escape) {
        if (!m_selected)
            return false;
        m_selected.reset();
        refresh();
        return true;
    }
    if (shown.empty())
        return false;
    // The end iterator stands for no current place; Right then starts at the first point and Left
    // at the last.
    const auto here = m_selected ? std::find(shown.begin(), shown.end(), *m_selected) : shown.end();
    std::size_t next = 0;
    switch (key) {
    case Qt::Key_Home:
        next = shown.front();
        break;
    case Qt::Key_End:
        next = shown.back();
        break;
    case Qt::Key_Right:
        // Stops at the last point instead of wrapping round. The key still counts as used, so it
        // does not move on to a parent widget.
        next = here == shown.end() ? shown.front() : *(here + 1 == shown.end() ? here : here + 1);
        break;
    case Qt::Key_Left:
        next = here == shown.end() ? shown.back() : *(here == shown.begin() ? here : here - 1);
        break;
    default:
        return false;
    }
    m_selected = next;
    refresh();
    return true;
}

QDialog* CellMvChart::showHelp()
{
    const ThemePalette palette = PaletteContext::palette(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("cellmv-help-dialog"));
    dialog->setWindowTitle(QStringLiteral("Reading cell health"));
    // The dialog deletes itself once closed, so the pointer returned is valid only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(QStringLiteral("Reading cell health"));
    title->setObjectName(QStringLiteral("cellmv-help-title"));
    title->setStyleSheet(labelCss(toQColor(palette.textPrimary), 18, 600));
    layout->addWidget(title);
    layout->addSpacing(12);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString body = labelCss(toQColor(palette.textPrimary), 14, 400);
    const auto text = [&](const char* utf8) {
        auto* l = new QLabel(QString::fromUtf8(utf8));
        l->setWordWrap(true);
        l->setStyleSheet(body);
        column->addWidget(l);
    };
    text("This tracks the cell's peak mV — the highest reading on each dive, hit near your setpoint at depth.");
    column->addSpacing(12);
    text("Health compares two ceilings:");
    column->addSpacing(4);
    text("•  BASELINE — best peak of the first 5 dives.");
    text("•  RECENT — best peak of the last 5 dives.");
    column->addSpacing(12);
    // These percentages repeat the 0.85 and 0.7 in referenceLines; the text has to follow if those
    // change.
    text("Healthy if RECENT is at least 85% of BASELINE (on or above the WATCH line). Watch if at least 70% "
         "(above REPLACE). Replace below that.");
    column->addSpacing(12);
    text("Individual dips don't count against the cell — low-setpoint, short, or surface-flushed dives simply "
         "never push it to its ceiling. What matters is that it can still reach a high peak recently.");
    auto* scroll = new QScrollArea;
    // Lets the content take the scroll area's width, which the wrapped texts need to break their
    // lines.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setMinimumWidth(360);
    layout->addWidget(scroll, 1);

    auto* ok = new GhostButton(QStringLiteral("Got it"), [dialog] { dialog->accept(); });
    ok->setObjectName(QStringLiteral("cellmv-help-ok"));
    layout->addWidget(ok, 0, Qt::AlignRight);
    dialog->resize(420, 360);
    // Shows the dialog as modal to its window and returns at once, so the caller can still use the
    // pointer.
    dialog->open();
    return dialog;
}

// Brings the widgets in line with the stored state without changing that state, so calling it
// again does no harm.
void CellMvChart::refresh()
{
    const ThemePalette palette = PaletteContext::palette(this);
    // In an exclusive group, checking one button unchecks the other, and unchecking the checked
    // one is ignored; the pair therefore ends up right in either order.
    m_surfaceButton->setChecked(m_metric == CellMvMetric::surface);
    m_peakButton->setChecked(m_metric == CellMvMetric::peak);
    // The chosen side is lit as a menu's line: the accent with its text.
    const QString segmentCss =
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; color: %2; font-family: \"%3\";"
                       " font-size: 13px; font-weight: 500; padding: 4px 14px; }"
                       " QPushButton:checked { background: %4; color: %5; }")
            .arg(colourCss(toQColor(palette.border)), colourCss(toQColor(palette.textPrimary)),
                 QString::fromLatin1(kTextFontFamily), colourCss(toQColor(palette.accentPrimary)),
                 colourCss(toQColor(palette.onAccent)));
    // The left half has no right border, so the two halves share a single line where they meet.
    m_surfaceButton->setStyleSheet(segmentCss +
                                   QStringLiteral(" QPushButton { border-top-left-radius: 16px; "
                                                  "border-bottom-left-radius: 16px; border-right: none; }"));
    m_peakButton->setStyleSheet(segmentCss +
                                QStringLiteral(" QPushButton { border-top-right-radius: 16px; "
                                               "border-bottom-right-radius: 16px; }"));

    const auto& points = series();
    if (points.empty()) {
        m_empty->setText(m_metric == CellMvMetric::peak ? QStringLiteral("No peak-mV data yet")
                                                        : QStringLiteral("No surface-mV data yet"));
        m_empty->setStyleSheet(labelCss(toQColor(palette.textMuted), 13, 400));
        m_stack->setCurrentWidget(m_empty);
        // Hidden here because this path returns before the code that would otherwise show or hide
        // the card.
        m_card->hide();
        return;
    }
    m_stack->setCurrentWidget(m_canvas);
    if (m_selected && *m_selected < points.size()) {
        const CellMvChartPoint& p = points[*m_selected];
        m_card->diveId = p.diveId;
        m_card->date->setText(p.date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")));
        m_card->value->setText(QString::number(p.mv, 'f', 1) + QStringLiteral(" mV"));
        m_card->restyle(palette);
        // The size must be settled before the move, as the position is counted back from the
        // card's width: on a 600 px canvas a card of 120 px goes to x 472.
        m_card->adjustSize();
        m_card->move(m_canvas->width() - 8 - m_card->width(), 8);
        m_card->show();
        m_card->raise();
    } else {
        m_card->hide();
    }
    m_canvas->update();
}

void CellMvChart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The buttons, the card and the empty text hold their colours in style sheets, which keep the
    // old theme until refresh writes them again.
    if (isThemeChange(event->type()))
        refresh();
}

} // namespace kb::ui
