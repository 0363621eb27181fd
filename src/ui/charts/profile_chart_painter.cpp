/*
 * Draws a dive's traces, grid, gas switches and labels from one set of inputs that stays fixed for
 * the painter's life. geometry() first maps samples, depths and pressures to plot positions and
 * picks the samples that can be seen; the drawing methods all work from that result. paintSteps()
 * runs the traces in the order of the Step values, which is also their stacking order.
 * renderStaticLayer() gives the same picture for long dives by sharing steps and depth colours
 * among worker threads and stacking their images in that order. The cursor is painted separately,
 * so moving it leaves the rest untouched.
 */
#include "ui/charts/profile_chart_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "analysis/gas/gas_naming.h"
#include "analysis/series/breathing_gas_series.h"
#include "ui/charts/chart_colors.h"
#include "ui/charts/chart_labels.h"
#include "ui/charts/column_decimated_path.h"
#include "ui/charts/piecewise_stroke.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

using model::TraceType;

namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

/// A column's value at i, NaN past its end.
template <typename T>
double valueAt(const std::vector<T>& column, std::size_t i)
{
    // Callers test the result with comparisons that NaN fails, such as `d > 0` or `>= 1`, so a
    // column that ends early reads as missing values rather than as zeros.
    return i < column.size() ? static_cast<double>(column[i]) : static_cast<double>(kNaNf);
}

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with an
// opacity of 0.5 ends at 0.25.
QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

/// Round caps and joins. Where samples lie closer than two pixels apart the
/// joins are bevelled: a round join over a sub-pixel segment covers no pixel
/// a bevel leaves out, and costs the stroker most of its time on long dives.
QPen solidPen(const QColor& colour, double width, bool dense = false)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, dense ? Qt::BevelJoin : Qt::RoundJoin);
}

/// The broken path over indices from..to (inclusive, clamped to the column).
/// `decimate` thins samples that share a pixel column (drawing only); the
/// path the dash walk measures keeps every sample.
template <typename XF, typename YF>
QPainterPath brokenPath(std::span<const float> column, std::size_t from, std::size_t to, const XF& xOf, const YF& yOf,
                        bool decimate = true)
{
    // NaN lifts the pen, so the values 5, 6, NaN, 7, 8 give two separate lines and nothing across
    // the gap. A `from` past the clamped `to` gives an empty path, because the loop does not run.
    ColumnDecimatedPath path(decimate);
    if (column.empty() || from >= column.size())
        return path.take();
    to = std::min(to, column.size() - 1);
    bool penDown = false;
    for (std::size_t i = from; i <= to; ++i) {
        const float v = column[i];
        if (std::isnan(v)) {
            penDown = false;
            continue;
        }
        const QPointF pt(xOf(i), yOf(static_cast<double>(v)));
        if (penDown)
            path.lineTo(pt);
        else
            path.moveTo(pt);
        penDown = true;
    }
    return path.take();
}

// One fixed point of the speed scale: a rate in metres per minute and its ARGB colour.
// colorForRate() blends between neighbours, so the table has to stay sorted by speed with no speed
// repeated, or its division would be by zero.
struct RateStop {
    double speed;
    QRgb colour;
};

// Ascents are negative. The two sides are not mirror images: an ascent turns
// yellow and orange at lower speeds than a descent does.
constexpr std::array<RateStop, 11> kRateStops = {{
    {-30, 0xFFE65656},
    {-18.2, 0xFFE65656},
    {-9.1, 0xFFEC8A3D},
    {-4.6, 0xFFE5C73F},
    {-1.5, 0xFFA8D957},
    {0, 0xFFE0E8EC},
    {1.5, 0xFFA8D957},
    {9.1, 0xFFE5C73F},
    {18.2, 0xFFEC8A3D},
    {30.4, 0xFFE65656},
    {60, 0xFFE65656},
}};

// Rounds to the nearest step and clamps to a valid channel: from 224 to 168 at t = 0.5 gives 196.
int lerpChannel(int a, int b, double t) { return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255); }

} // namespace

// The mapping for one paint, worked out by geometry() and then only read, which lets several
// workers share it. Lengths are in the painter's logical units and `axis` is in metres. It holds
// that n is at least 1 and lo <= hi <= n - 1, so code may index from lo to hi in a column of full
// length without further checks.
struct ProfileChartPainter::Geometry {
    double width = 0;
    double height = 0;
    double right = 0;
    double bottom = 0;
    double plotW = 0;
    double plotH = 0;
    std::size_t n = 0;
    double zoomStart = 0;
    double zoomEnd = 1;
    // The depth at the bottom edge of the plot.
    double axis = 10;
    /// Samples that can reach the plot: one beyond each end of the window,
    /// so lines entering and leaving it are drawn. Drawing only these gives
    /// the same pixels inside the plot as drawing every sample.
    std::size_t lo = 0;
    // Inclusive, unlike the `end` bounds in the walks further down.
    std::size_t hi = 0;
    /// Samples lie closer than two pixels apart on average.
    bool dense = false;

    /// x(i) = x0 + i × dx: xForIndex with the divisions done once.
    double x0 = 0;
    // Zero for a dive of one sample, which puts that sample at x0.
    double dx = 0;

    [[nodiscard]] double x(std::size_t i) const { return x0 + static_cast<double>(i) * dx; }
    // Depth grows downwards: with an axis of 20 m and a plot 200 high, 5 m lies 50 below the top.
    [[nodiscard]] double yDepth(double d) const { return kPlotTop + d / axis * plotH; }
    // Pressure grows upwards from 0 at the bottom to 2 bar at the top, so 1 bar is at mid-height.
    // Higher values land above the plot and are cut by the clip.
    [[nodiscard]] double yPpo2(double p) const { return bottom - p / 2 * plotH; }
    [[nodiscard]] QRectF plot() const { return QRectF(kPlotLeft, kPlotTop, plotW, plotH); }
};

ProfileChartPainter::ProfileChartPainter(ProfilePaintInputs inputs)
    : m_in(std::move(inputs))
{
}

// The sample's fraction of the dive is rescaled to the window: with 101 samples and a window from
// 0.25 to 0.75, sample 50 has f = 0.5 and lands in the middle of the plot. The window must not be
// empty, as its width is the divisor. A single sample counts as fraction 0.
double ProfileChartPainter::xForIndex(std::size_t i, std::size_t n, double zoomStart, double zoomEnd, double plotW)
{
    const double f = n < 2 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    return kPlotLeft + (f - zoomStart) / (zoomEnd - zoomStart) * plotW;
}

// Returns nothing when there are no samples, no valid window or no room left inside the margins.
// Callers then draw nothing, so the drawing methods can divide by the plot's height and the
// window's span.
std::optional<ProfileChartPainter::Geometry> ProfileChartPainter::geometry(QSizeF size) const
{
    if (!m_in.samples || m_in.samples->sampleCount <= 0)
        return std::nullopt;
    // An empty or reversed window has no time axis to map samples onto.
    if (!(m_in.zoomEnd > m_in.zoomStart) || !std::isfinite(m_in.zoomStart) || !std::isfinite(m_in.zoomEnd))
        return std::nullopt;
    Geometry g;
    g.width = size.width();
    g.height = size.height();
    g.right = g.width - kPlotRight;
    g.bottom = g.height - kPlotBottom;
    g.plotW = g.right - kPlotLeft;
    g.plotH = g.bottom - kPlotTop;
    if (g.plotW <= 0 || g.plotH <= 0)
        return std::nullopt;
    g.n = static_cast<std::size_t>(m_in.samples->sampleCount);
    g.zoomStart = m_in.zoomStart;
    g.zoomEnd = m_in.zoomEnd;
    // Taken from the whole dive and not from the window, so the depth scale stays put while the
    // diver zooms and pans.
    g.axis = depthAxis(*m_in.samples);
    const double last = static_cast<double>(g.n - 1);
    // With 101 samples and a window from 0.25 to 0.5, lo becomes 25 - 1 = 24 and hi 50 + 1 = 51.
    // The clamp keeps a window that reaches past the dive on real samples.
    const double loF = std::floor(std::clamp(g.zoomStart, 0.0, 1.0) * last) - 1;
    const double hiF = std::ceil(std::clamp(g.zoomEnd, 0.0, 1.0) * last) + 1;
    // The sign is tested before the cast, because converting a negative double to an unsigned type
    // is undefined.
    g.lo = loF <= 0 ? 0 : static_cast<std::size_t>(loF);
    g.hi = std::min(g.n - 1, hiF <= 0 ? std::size_t{0} : static_cast<std::size_t>(hiF));
    // Keeps the unsigned subtraction in the next line from wrapping round.
    if (g.lo > g.hi)
        g.lo = g.hi;
    // For example, 1000 visible intervals on a plot 1500 wide give 2000 > 1500, so the trace is
    // dense and its joins are bevelled.
    g.dense = static_cast<double>(g.hi - g.lo) * 2 > g.plotW;
    const double span = g.zoomEnd - g.zoomStart;
    // x0 is where sample 0 would lie, often left of the plot. With a plot 400 wide, 101 samples
    // and a window from 0.25 to 0.75, x0 is 200 left of the plot and dx is 400 / (100 × 0.5) = 8,
    // so sample 25 falls exactly on the left edge.
    g.x0 = kPlotLeft - g.zoomStart / span * g.plotW;
    g.dx = g.n < 2 ? 0.0 : g.plotW / (static_cast<double>(g.n - 1) * span);
    return g;
}

// Rounds the deepest reading up to a multiple of 5 m, with 10 m as the least: 31.2 gives 35, 30
// stays 30 and 6 gives 10. A column that is empty or all NaN also gives 10, so yDepth() has a
// divisor above zero.
double ProfileChartPainter::depthAxis(const model::SampleSet& samples)
{
    const std::size_t count = samples.usable(samples.depth);
    double deepest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = samples.depth[i];
        if (d > deepest) // NaN compares false
            deepest = d;
    }
    const double axis = std::ceil(deepest / 5.0) * 5.0;
    return axis < 10 ? 10.0 : axis;
}

// The step widens with the axis so that the lines do not crowd: both 30 m in steps of 5 and 60 m
// in steps of 10 make six lines.
double ProfileChartPainter::gridStep(double depthAxis)
{
    if (depthAxis <= 30)
        return 5;
    if (depthAxis <= 60)
        return 10;
    return 20;
}

// Starts at one step, as the surface gets no line. The bottom of the axis gets one only if it is a
// multiple of the step: 30 gives 5 to 30, while 35 gives 10, 20 and 30. Both the grid and its
// labels use this list, so they match.
std::vector<double> ProfileChartPainter::gridDepths(double depthAxis)
{
    std::vector<double> depths;
    const double step = gridStep(depthAxis);
    for (int k = 1; k * step <= depthAxis; ++k)
        depths.push_back(k * step);
    return depths;
}

// Finds the extremes and where they first occur, since the strict comparisons leave the earlier
// index on a tie. The scale spans at least 0 to 35 and widens by a degree past an extreme:
// readings from 4 to 27 keep 0 to 35, while a coldest of -1 moves the lower end to -2. Nothing is
// returned if every reading is NaN or an extreme is infinite, as no usable scale follows.
std::optional<ProfileChartPainter::TemperatureScale>
ProfileChartPainter::temperatureScale(std::span<const float> column, std::size_t count)
{
    count = std::min(count, column.size());
    TemperatureScale s;
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = column[i];
        if (std::isnan(t))
            continue;
        if (!found || t < s.coldest) {
            s.coldest = t;
            s.coldestIndex = i;
        }
        if (!found || t > s.warmest) {
            s.warmest = t;
            s.warmestIndex = i;
        }
        found = true;
    }
    if (!found || !std::isfinite(s.coldest) || !std::isfinite(s.warmest))
        return std::nullopt;
    s.lo = std::min(s.coldest - 1, 0.0);
    s.hi = std::max(s.warmest + 1, 35.0);
    return s;
}

// Rates beyond either end of the table take the end colour; others are blended channel by channel
// between the two stops around them. A rate of 0.75 lies halfway from 0 to 1.5, so red goes from
// 224 to 196 on its way to 168. NaN fails each comparison, falls through the loop and gets the
// colour of a rate of zero.
QColor ProfileChartPainter::colorForRate(double v)
{
    if (v <= kRateStops.front().speed)
        return QColor::fromRgba(kRateStops.front().colour);
    if (v >= kRateStops.back().speed)
        return QColor::fromRgba(kRateStops.back().colour);
    for (std::size_t k = 0; k + 1 < kRateStops.size(); ++k) {
        const RateStop& a = kRateStops[k];
        const RateStop& b = kRateStops[k + 1];
        if (a.speed <= v && v <= b.speed) {
            const double t = (v - a.speed) / (b.speed - a.speed);
            return QColor(
                lerpChannel(qRed(a.colour), qRed(b.colour), t), lerpChannel(qGreen(a.colour), qGreen(b.colour), t),
                lerpChannel(qBlue(a.colour), qBlue(b.colour), t), lerpChannel(qAlpha(a.colour), qAlpha(b.colour), t));
        }
    }
    return QColor(0xE0, 0xE8, 0xEC); // NaN
}

// Keeps each sample, without thinning. The zero test comes first because `count - 1` would wrap to
// a huge index.
QPainterPath ProfileChartPainter::buildBrokenTracePath(std::span<const float> column, std::size_t count, const XOf& xOf,
                                                       const YOf& yOf)
{
    if (count == 0)
        return {};
    return brokenPath(column, 0, count - 1, xOf, yOf, false);
}

// Cuts a path into dashes by walking along its length. The state of the current dash is carried
// over each vertex, so the pattern does not depend on how densely the line is sampled: a dash with
// 3 left to draw covers a segment of 2 whole and goes on for 1 in the next.
QPainterPath ProfileChartPainter::dashedPath(const QPainterPath& path)
{
    QPainterPath dashes;
    bool on = true;
    double remaining = kDashOn;
    bool inDash = false; // a drawn piece is open and may continue across a vertex
    QPointF previous;
    for (int e = 0; e < path.elementCount(); ++e) {
        const QPainterPath::Element el = path.elementAt(e);
        const QPointF pt(el.x, el.y);
        if (el.isMoveTo()) {
            // Every contour starts with a fresh drawn dash.
            on = true;
            remaining = kDashOn;
            inDash = false;
            previous = pt;
            continue;
        }
        const QPointF delta = pt - previous;
        const double length = std::hypot(delta.x(), delta.y());
        // Repeated points, and points whose distance is NaN, add no length and leave the dash as
        // it was.
        if (!(length > 0)) {
            previous = pt;
            continue;
        }
        double t = 0;
        while (t < length) {
            // Goes to the end of the dash or of the segment, whichever comes first, so one long
            // segment can hold many dashes.
            const double step = std::min(remaining, length - t);
            if (on) {
                const QPointF from = previous + delta * (t / length);
                const QPointF to = previous + delta * ((t + step) / length);
                // A dash that crosses a vertex stays one contour, which lets the stroker join it
                // at the bend instead of capping it there.
                if (!inDash)
                    dashes.moveTo(from);
                dashes.lineTo(to);
                inDash = true;
            }
            t += step;
            remaining -= step;
            // Repeated subtraction can leave a tiny rest instead of zero. Without the tolerance
            // that rest would become a step of its own and a speck of a dash.
            if (remaining <= 1e-9) {
                on = !on;
                remaining = on ? kDashOn : kDashOff;
                inDash = false;
            }
        }
        previous = pt;
    }
    return dashes;
}

// Gives five labels, at the start, the quarters and the end of the window. For 1800 samples 2000
// ms apart the dive lasts 3600 s; a window from 0.5 to 1 then gives 1800, 2250, 2700, 3150 and
// 3600 s, shown as 30, 37, 45, 52 and 60 min. Negative times round down as well, so -61 s reads
// -2min.
std::vector<QString> ProfileChartPainter::timeLabelTexts(std::int64_t sampleCount, std::int64_t intervalMs,
                                                         double zoomStart, double zoomEnd)
{
    std::vector<QString> texts;
    const double total = static_cast<double>(sampleCount) * static_cast<double>(intervalMs) / 1000.0;
    for (int i = 0; i <= 4; ++i) {
        const double q = i / 4.0;
        const double seconds = total * (zoomStart + q * (zoomEnd - zoomStart));
        // A product too large for the integer type is shown as 0, as converting it would be
        // undefined.
        const std::int64_t t = util::fitsInt64(seconds) ? util::roundHalfAway(seconds) : 0;
        // Whole minutes, floored as the division of whole seconds does.
        const std::int64_t minutes = t >= 0 ? t / 60 : -((-t + 59) / 60);
        texts.push_back(QString::number(minutes) + QStringLiteral("min"));
    }
    return texts;
}

// Places one mark for each sample whose gas index differs from the one before, so the gas at the
// start gets none. Text sizes come in through `textWidth` and `textHeight`, which keeps the layout
// free of fonts. Labels that would overlap sideways move down into further lanes.
std::vector<ProfileChartPainter::GasChangeMark> ProfileChartPainter::layoutGasChanges(
    const model::SampleSet& samples, const std::vector<model::DiveGasMixPtr>& gasMixes, const QRectF& plot,
    const XOf& xOf, const std::function<double(const QString&, bool)>& textWidth, double textHeight)
{
    std::vector<GasChangeMark> marks;
    const std::size_t n = samples.sampleCount < 0 ? 0 : static_cast<std::size_t>(samples.sampleCount);
    const std::size_t m = samples.gasMixIdx.size();
    if (m < 2 || n < 2)
        return marks;
    // If one of the dive's gases has `dil` set, a switch to a gas without it is marked as a
    // warning. In a dive with no such gas, switches are plain.
    const bool hasDiluent =
        std::any_of(gasMixes.begin(), gasMixes.end(), [](const model::DiveGasMixPtr& g) { return g && g->dil; });
    std::vector<double> laneRights;
    const std::size_t end = std::min(n, m);
    for (std::size_t i = 1; i < end; ++i) {
        if (samples.gasMixIdx[i] == samples.gasMixIdx[i - 1])
            continue;
        const std::size_t g = samples.gasMixIdx[i];
        // An index without a gas in the list has no name to show, so that change is passed over.
        if (g >= gasMixes.size() || !gasMixes[g])
            continue;
        // A change outside the shown window would get a label pinned to the
        // plot's edge, claiming a switch at a time the diver did not switch.
        const double x = xOf(i);
        if (x < plot.left() || x > plot.right())
            continue;
        const model::DiveGasMix& gas = *gasMixes[g];
        GasChangeMark mark;
        mark.index = i;
        mark.warning = hasDiluent && !gas.dil;
        const QString name = QString::fromStdString(analysis::gasMixName(gas.o2, gas.he));
        mark.text = mark.warning ? QString::fromUtf8("⚠ ") + name : name;
        // The extra 6 is a padding of 3 on either side; drawGasChangeMarkers() starts the text 3
        // in from the box's left edge to match.
        const double w = textWidth(mark.text, mark.warning) + 6;
        double left = x - w / 2;
        // The box is centred on the change but kept inside the plot. The vertical line still uses
        // the true position, so near an edge it is off the centre of its box.
        if (left < plot.left())
            left = plot.left();
        if (left + w > plot.right())
            left = plot.right() - w;
        std::size_t lane = 0;
        // Takes the first lane whose last box ends at or before this one starts. With boxes 40
        // wide at x = 100, 120 and 150, the first spans 80 to 120, the second starts at 100 and
        // goes to lane 1, and the third starts at 130 and fits in lane 0 again.
        while (lane < laneRights.size() && laneRights[lane] > left)
            ++lane;
        if (lane == laneRights.size())
            laneRights.push_back(0);
        laneRights[lane] = left + w;
        mark.lane = static_cast<int>(lane);
        // Lanes are textHeight + 5 apart and boxes textHeight + 3 high, which leaves a gap of 2
        // between them.
        const double top = plot.top() + 2 + static_cast<double>(lane) * (textHeight + 5);
        mark.box = QRectF(left, top, w, textHeight + 3);
        marks.push_back(std::move(mark));
    }
    return marks;
}

// Compares the inputs that shape the picture, leaving out the cursor. Samples, series and replay
// are compared by address, which is quick but means the caller has to pass the same objects again
// to keep the cached image. An input added to the static drawing must be added here too, or the
// image would go stale.
bool ProfileChartPainter::sameStaticLayer(const ProfileChartPainter& old) const
{
    const ProfilePaintInputs& a = m_in;
    const ProfilePaintInputs& b = old.m_in;
    return a.palette == b.palette && a.visibleTraces == b.visibleTraces &&
        a.useSpeedColoredGraph == b.useSpeedColoredGraph && a.samples == b.samples && a.gasMixes == b.gasMixes &&
        a.densitySeries == b.densitySeries && a.endSeries == b.endSeries && a.replay == b.replay &&
        a.zoomStart == b.zoomStart && a.zoomEnd == b.zoomEnd;
}

// The cursor test comes first because it is cheap and settles the question while scrubbing.
bool ProfileChartPainter::shouldRepaint(const ProfileChartPainter& old) const
{
    return m_in.cursorIndex != old.m_in.cursorIndex || !sameStaticLayer(old);
}

void ProfileChartPainter::paint(QPainter& painter, QSizeF size) const
{
    paintStaticLayer(painter, size);
    paintCursor(painter, size);
}

// An index past either end is drawn at the nearest sample. A cursor outside the zoom window maps
// to an x beyond the plot and is hidden by the clip.
void ProfileChartPainter::paintCursor(QPainter& painter, QSizeF size) const
{
    const auto g = geometry(size);
    if (!g || !m_in.cursorIndex)
        return;
    const std::int64_t last = static_cast<std::int64_t>(g->n) - 1;
    const auto i = static_cast<std::size_t>(std::clamp<std::int64_t>(*m_in.cursorIndex, 0, last));
    const double x = g->x(i);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(g->plot());
    painter.setPen(QPen(withOpacity(toQColor(m_in.palette.textPrimary), 0.5), 1));
    painter.drawLine(QPointF(x, kPlotTop), QPointF(x, g->bottom));
    painter.restore();
}

void ProfileChartPainter::paintGrid(QPainter& painter, const Geometry& g) const
{
    painter.setPen(QPen(toQColor(m_in.palette.chartGrid), 1));
    for (double d : gridDepths(g.axis)) {
        const double y = g.yDepth(d);
        painter.drawLine(QPointF(kPlotLeft, y), QPointF(g.right, y));
    }
}

// Draws the steps from firstStep up to but not including endStep, so adjoining ranges neither
// repeat nor skip one. It sets up hints, brush and clip itself because a worker calls it with a
// new painter, and it changes no member, which lets several ranges run at once.
void ProfileChartPainter::paintSteps(QPainter& painter, const Geometry& g, int firstStep, int endStep) const
{
    const model::SampleSet& s = *m_in.samples;
    const TraceSet& traces = m_in.visibleTraces;
    const auto xOf = [&g](std::size_t i) { return g.x(i); };
    const auto yPpo2 = [&g](double v) { return g.yPpo2(v); };
    const auto usable = [&](const std::vector<float>& c) { return s.usable(c); };
    // The last index to draw, held to the window and to the column. The test for an empty column
    // keeps `usable(c) - 1` from wrapping.
    const auto last = [&](const std::vector<float>& c) { return std::min(g.hi, usable(c) == 0 ? 0 : usable(c) - 1); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setClipRect(g.plot());
    for (int step = firstStep; step < endStep; ++step) {
        switch (static_cast<Step>(step)) {
        case Step::deco:
            if (traces.contains(TraceType::deco))
                drawDecoArea(painter, g);
            break;
        case Step::depth:
            drawDepth(painter, g);
            break;
        case Step::ppo2:
            if (traces.contains(TraceType::ppo2) && usable(s.ppo2) > 0)
                strokeInPieces(painter, brokenPath(s.ppo2, g.lo, last(s.ppo2), xOf, yPpo2),
                               solidPen(toQColor(m_in.palette.tracePpo2), 1.5, g.dense));
            break;
        case Step::setpoint:
            if (traces.contains(TraceType::setpoint) && usable(s.setpoint) > 0) {
                // The dash pattern runs from each contour's start, so the walk
                // takes the whole column even when only part of it is shown.
                const QPainterPath dashes =
                    dashedPath(brokenPath(s.setpoint, 0, usable(s.setpoint) - 1, xOf, yPpo2, false));
                // The dashes are already cut into the path, so the pen is solid. Flat caps keep
                // each dash at its length; round ones would eat into the gaps.
                strokeInPieces(
                    painter, dashes,
                    QPen(toQColor(m_in.palette.traceSetpoint), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            }
            break;
        case Step::temperature:
            if (traces.contains(TraceType::waterTemp))
                drawTemperature(painter, g);
            break;
        case Step::tanks:
            if (traces.contains(TraceType::tanks))
                drawTanks(painter, g);
            break;
        case Step::cells:
            if (traces.contains(TraceType::cells))
                drawCells(painter, g);
            break;
        case Step::gasChanges:
            if (traces.contains(TraceType::gasChanges) && !m_in.gasMixes.empty() && !s.gasMixIdx.empty())
                drawGasChangeMarkers(painter, g);
            break;
        // No test of the visible traces is needed: ProfileChart::rebuild() leaves the series null
        // while its trace is hidden. Two values are the least that make a segment.
        case Step::density:
            if (m_in.densitySeries && m_in.densitySeries->size() >= 2)
                drawBandedWalk(painter, g, *m_in.densitySeries, true);
            break;
        case Step::end:
            if (m_in.endSeries && m_in.endSeries->size() >= 2)
                drawBandedWalk(painter, g, *m_in.endSeries, false);
            break;
        case Step::gf99:
            if (m_in.replay && traces.contains(TraceType::gf99))
                drawReplayWalk(painter, g, m_in.replay->gfSeries(), false);
            break;
        case Step::ceiling:
            if (m_in.replay && traces.contains(TraceType::ceiling))
                drawReplayWalk(painter, g, m_in.replay->ceilingSeries(), true);
            break;
        case Step::count:
            break;
        }
    }
    painter.restore();
}

// The single-thread route, from grid to labels. renderStaticLayer() has to keep the same order, or
// short and long dives would stack their traces differently.
void ProfileChartPainter::paintStaticLayer(QPainter& painter, QSizeF size) const
{
    const auto geo = geometry(size);
    if (!geo)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The grid lies under everything and is not clipped.
    paintGrid(painter, *geo);
    paintSteps(painter, *geo, 0, kStepCount);
    drawLabels(painter, *geo);
    painter.restore();
}

// Expects an image that is already cleared and has its device pixel ratio set, because it paints
// over what is there and copies the ratio to the worker images. With no geometry the image is left
// as it came.
void ProfileChartPainter::renderStaticLayer(QImage& image, QSizeF size, LayerScratch& scratch) const
{
    const auto geo = geometry(size);
    if (!geo)
        return;
    const Geometry& g = *geo;
    // Few samples paint quickly on one thread.
    constexpr std::size_t kParallelFrom = 4000;
    if (g.n < kParallelFrom) {
        QPainter painter(&image);
        paintStaticLayer(painter, size);
        return;
    }
    // Pieces of about equal cost on a long dive, in drawing order. Each
    // piece past the first paints into an image of its own on a worker; laid
    // over one another in order they give the sequential picture, as "source
    // over" is associative (up to rounding in the last bit). The speed-
    // coloured depth line, a stroke per colour over tens of thousands of
    // short segments, costs as much as all other traces together: its
    // colours are shared out over several pieces, each colour's path whole
    // and in its place in the order.
    constexpr std::array<std::pair<Step, Step>, 4> kStepGroups = {{
        {Step::ppo2, Step::temperature},
        {Step::temperature, Step::cells},
        {Step::cells, Step::gf99},
        {Step::gf99, Step::count},
    }};
    // The number of shares aimed at, not a promise: a single stroke cannot be divided, so a depth
    // line of one colour makes one piece.
    constexpr std::size_t kDepthPieces = 4;
    // Built before the workers start, which then only read it.
    const std::vector<DepthStroke> depthStrokes = depthLine(g);
    // Contiguous runs of colours with about the same number of path elements.
    std::size_t elements = 0;
    for (const DepthStroke& stroke : depthStrokes)
        elements += static_cast<std::size_t>(stroke.path.elementCount());
    std::vector<std::pair<std::size_t, std::size_t>> depthPieces;
    std::size_t from = 0;
    std::size_t taken = 0;
    for (std::size_t k = 0; k < depthStrokes.size(); ++k) {
        taken += static_cast<std::size_t>(depthStrokes[k].path.elementCount());
        const bool lastStroke = k + 1 == depthStrokes.size();
        // Closes a piece when the running total reaches the next quarter. Strokes of 30, 30, 20
        // and 20 elements reach 30, 60, 80 and 100 and so make four pieces. The last stroke closes
        // whatever is open, so none is left out.
        if (lastStroke || taken * kDepthPieces >= elements * (depthPieces.size() + 1)) {
            depthPieces.emplace_back(from, k + 1);
            from = k + 1;
        }
    }

    const std::size_t pieces = depthPieces.size() + kStepGroups.size();
    auto& layers = scratch.layers;
    // The images are kept from paint to paint and the list only grows. It must have its full size
    // before the workers start, since they hold pointers to its elements and a later resize could
    // move them.
    if (layers.size() < pieces)
        layers.resize(pieces);
    for (std::size_t k = 0; k < pieces; ++k) {
        if (layers[k].size() != image.size() || layers[k].format() != QImage::Format_ARGB32_Premultiplied)
            layers[k] = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
        layers[k].setDevicePixelRatio(image.devicePixelRatio());
        // A reused image still holds the last picture, and a new one holds undefined pixels;
        // either would show through when the layers are stacked.
        layers[k].fill(Qt::transparent);
    }
    std::vector<QFuture<void>> work;
    work.reserve(pieces);
    for (const auto& [first, end] : depthPieces) {
        // `work.size()` is read before the new entry is added, so piece k paints into layers[k].
        // The stacking loop below counts on that match. The references to g and depthStrokes stay
        // valid because this method waits for each future before it returns.
        work.push_back(QtConcurrent::run([this, &g, &depthStrokes, layer = &layers[work.size()], first, end] {
            QPainter painter(layer);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(Qt::NoBrush);
            painter.setClipRect(g.plot());
            for (std::size_t k = first; k < end; ++k)
                strokeInPieces(painter, depthStrokes[k].path,
                               solidPen(QColor::fromRgba(depthStrokes[k].colour), 2, g.dense));
        }));
    }
    for (const auto& group : kStepGroups) {
        // `group` is copied because the loop variable is gone by the time the worker may run.
        work.push_back(QtConcurrent::run([this, &g, layer = &layers[work.size()], group] {
            QPainter painter(layer);
            paintSteps(painter, g, static_cast<int>(group.first), static_cast<int>(group.second));
        }));
    }
    // While the workers run, this thread paints what lies beneath their layers: the grid, the
    // steps before depth and the fill under the depth line. They need no layer of their own
    // because nothing else is on the image yet.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGrid(painter, g);
    paintSteps(painter, g, 0, static_cast<int>(Step::depth));
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setClipRect(g.plot());
    drawDepthArea(painter, g);
    painter.restore();
    // Waiting in index order also stacks in drawing order, whichever worker finishes first. The
    // clip was undone above, and both images share size and ratio, so pixels map one to one.
    for (std::size_t k = 0; k < work.size(); ++k) {
        work[k].waitForFinished();
        painter.drawImage(QPointF(0, 0), layers[k]);
    }
    // Labels go last, on top of the traces, as in paintStaticLayer().
    drawLabels(painter, g);
}

// Fills from the plot's top edge down to the deco depth. Samples without a positive value, NaN
// included, sit on the top edge, so the area closes up to nothing there. A dive with no positive
// value at all is left early and costs no path.
void ProfileChartPainter::drawDecoArea(QPainter& p, const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    const std::size_t count = s.usable(s.decoDepth);
    if (!std::any_of(s.decoDepth.begin(), s.decoDepth.begin() + static_cast<std::ptrdiff_t>(count),
                     [](float d) { return d > 0; }))
        return;
    QPainterPath path;
    path.moveTo(g.x(g.lo), kPlotTop);
    for (std::size_t k = g.lo; k <= g.hi; ++k) {
        const double d = valueAt(s.decoDepth, k);
        path.lineTo(g.x(k), d > 0 ? g.yDepth(d) : kPlotTop);
    }
    path.lineTo(g.x(g.hi), kPlotTop);
    path.closeSubpath();
    p.fillPath(path, withOpacity(QColor::fromRgba(chart_colors::kDecoArea), 0.15));
}

// The depth step for a single thread. The threaded route calls drawDepthArea() and depthLine()
// itself, so a change to how the two are combined has to be made there as well.
void ProfileChartPainter::drawDepth(QPainter& p, const Geometry& g) const
{
    drawDepthArea(p, g);
    for (const DepthStroke& stroke : depthLine(g))
        strokeInPieces(p, stroke.path, solidPen(QColor::fromRgba(stroke.colour), 2, g.dense));
}

// Missing depths are skipped rather than breaking the outline, so the fill runs straight across a
// gap while the line above it is interrupted. The shape starts and ends on the plot's bottom edge
// to close there.
void ProfileChartPainter::drawDepthArea(QPainter& p, const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    ColumnDecimatedPath outline;
    outline.moveTo(QPointF(g.x(g.lo), g.bottom));
    for (std::size_t j = g.lo; j <= g.hi; ++j) {
        const double d = valueAt(s.depth, j);
        if (!std::isnan(d))
            outline.lineTo(QPointF(g.x(j), g.yDepth(d)));
    }
    outline.lineTo(QPointF(g.x(g.hi), g.bottom));
    QPainterPath area = outline.take();
    area.closeSubpath();
    p.fillPath(area, withOpacity(toQColor(m_in.palette.traceDepth), 0.1));
}

// Returns the depth line as one path per colour: a single one in the plain style, or one for each
// speed colour in the order the colours first appear. The result is empty if no depth is usable,
// or in the speed style if the sample interval is not positive.
std::vector<ProfileChartPainter::DepthStroke> ProfileChartPainter::depthLine(const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    const QColor depthColour = toQColor(m_in.palette.traceDepth);
    std::vector<DepthStroke> strokes;
    const std::size_t count = s.usable(s.depth);
    if (count == 0)
        return strokes;
    const std::size_t last = std::min(g.hi, count - 1);
    if (!m_in.useSpeedColoredGraph) {
        strokes.push_back({depthColour.rgba(),
                           brokenPath(
                               s.depth, g.lo, last, [&g](std::size_t i) { return g.x(i); },
                               [&g](double d) { return g.yDepth(d); })});
        return strokes;
    }
    if (s.sampleIntervalMs <= 0)
        return strokes; // no time between samples, no speed
    // Turns a depth change per sample into metres per minute. At 2000 ms the factor is 30, so
    // going from 12 m to 11.7 m gives -9, an ascent.
    const double perMinute = 60000.0 / static_cast<double>(s.sampleIntervalMs);
    // Segments of one colour go into one path per colour: with round caps and
    // joins the strokes cover the same pixels as separate segments.
    std::vector<std::pair<QRgb, ColumnDecimatedPath>> runs;
    // Stores positions in `runs` and not pointers, because adding a run can move the others in
    // memory.
    std::unordered_map<QRgb, std::size_t> runOfColour;
    const auto pathFor = [&runs, &runOfColour](QRgb colour) -> ColumnDecimatedPath& {
        const auto [found, added] = runOfColour.try_emplace(colour, runs.size());
        if (added)
            runs.emplace_back(colour, ColumnDecimatedPath());
        return runs[found->second].second;
    };
    // The path being extended, or null after a gap. It could dangle once `runs` grows, but
    // pathFor() is called just where its result replaces this pointer.
    ColumnDecimatedPath* open = nullptr;
    QRgb openColour = 0;
    // Each segment joins a sample to the one before it, so sample 0 cannot be the end of one.
    for (std::size_t j = std::max<std::size_t>(1, g.lo); j <= last; ++j) {
        const double a = s.depth[j - 1];
        const double b = s.depth[j];
        if (std::isnan(a) || std::isnan(b)) {
            open = nullptr;
            continue;
        }
        const QRgb colour = colorForRate((b - a) * perMinute).rgba();
        // On a new colour the path restarts at the previous sample, so neighbouring colours meet
        // at a shared point with no gap. Going back to an earlier colour adds a contour to its
        // existing path.
        if (open == nullptr || colour != openColour) {
            open = &pathFor(colour);
            open->moveTo(QPointF(g.x(j - 1), g.yDepth(a)));
            openColour = colour;
        }
        open->lineTo(QPointF(g.x(j), g.yDepth(b)));
    }
    strokes.reserve(runs.size());
    for (auto& [colour, path] : runs)
        strokes.push_back({colour, path.take()});
    return strokes;
}

// Draws the temperature line on a scale of its own and, if the scale calls for it, writes the
// warmest and coldest values beside their samples.
void ProfileChartPainter::drawTemperature(QPainter& p, const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    if (s.temperature.empty())
        return;
    // The extremes come from the whole dive, so the line keeps its height when the window changes.
    const auto scale = temperatureScale(s.temperature, g.n);
    if (!scale)
        return;
    const auto yOf = [&](double t) { return g.bottom - (t - scale->lo) / (scale->hi - scale->lo) * g.plotH; };
    const QColor colour = QColor::fromRgba(chart_colors::kWaterTemp);
    const std::size_t count = s.usable(s.temperature);
    strokeInPieces(p,
                   brokenPath(
                       s.temperature, g.lo, std::min(g.hi, count - 1), [&g](std::size_t i) { return g.x(i); }, yOf),
                   solidPen(colour, 1.5, g.dense));
    if (!scale->labelled())
        return;
    const QFont font = chartNumberFont(9);
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(colour);
    // Centres the text on its sample, then shifts it to stay inside the plot on all four sides.
    // `top` is the upper edge of the text; adding the ascent gives the baseline that drawText()
    // expects.
    const auto label = [&](double value, std::size_t index, double top) {
        const QString text = QString::fromStdString(util::fixedDecimals(value, 0)) + QString::fromUtf8("°C");
        const double w = fm.horizontalAdvance(text);
        double left = g.x(index) - w / 2;
        if (left < kPlotLeft)
            left = kPlotLeft;
        if (left + w > g.right)
            left = g.right - w;
        if (top < kPlotTop)
            top = kPlotTop;
        if (top + fm.height() > g.bottom)
            top = g.bottom - fm.height();
        p.drawText(QPointF(left, top + fm.ascent()), text);
    };
    // The warmest label starts 12 above its point and the coldest 4 below, so they sit on the
    // outer sides of the line.
    label(scale->warmest, scale->warmestIndex, yOf(scale->warmest) - 12);
    label(scale->coldest, scale->coldestIndex, yOf(scale->coldest) + 4);
}

// Pressures share a fixed scale from 0 to 300 bar, so 150 bar is at mid-height and tanks can be
// compared with each other. Higher pressures rise out of the plot and are clipped.
void ProfileChartPainter::drawTanks(QPainter& p, const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    const auto yOf = [&g](double bar) { return g.bottom - bar / 300.0 * g.plotH; };
    for (std::size_t t = 0; t < s.tankPressures.size(); ++t) {
        const std::vector<float>& column = s.tankPressures[t];
        const std::size_t count = s.usable(column);
        // An empty column also fails this test, so `count - 1` below cannot wrap.
        if (!std::any_of(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(count),
                         [](float v) { return v > 0; }))
            continue; // a transmitter that never reported
        strokeInPieces(p,
                       brokenPath(
                           column, g.lo, std::min(g.hi, count - 1), [&g](std::size_t i) { return g.x(i); }, yOf),
                       solidPen(chart_colors::tankColor(t), 1.5, g.dense));
    }
}

// Converts millivolts to bar and places them on the same 0 to 2 scale as yPpo2(), so the cells can
// be read against the ppO2 line and the labels on the right.
void ProfileChartPainter::drawCells(QPainter& p, const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    const auto yOf = [&g](double mv) { return g.bottom - mv * kCellMvToBar / 2 * g.plotH; };
    // The order ties each column to its palette colour, the same order in which
    // ProfileChart::rebuild() lists the cell legend.
    const std::array<std::pair<const std::vector<float>*, ThemeColor>, 3> cells = {{
        {&s.cellMv0, m_in.palette.cell1},
        {&s.cellMv1, m_in.palette.cell2},
        {&s.cellMv2, m_in.palette.cell3},
    }};
    for (const auto& [column, colour] : cells) {
        const std::size_t count = s.usable(*column);
        if (count == 0)
            continue;
        strokeInPieces(p,
                       brokenPath(
                           *column, g.lo, std::min(g.hi, count - 1), [&g](std::size_t i) { return g.x(i); }, yOf),
                       solidPen(toQColor(colour), 1, g.dense));
    }
}

// Lets layoutGasChanges() choose the boxes, then draws a line, a filled box and white text for
// each mark. The text is measured with the font it is later drawn in; otherwise it would not fit
// its box.
void ProfileChartPainter::drawGasChangeMarkers(QPainter& p, const Geometry& g) const
{
    const QFont normal = chartNumberFont(9, 500);
    const QFont bold = chartNumberFont(9, 700);
    const QFontMetricsF normalMetrics(normal);
    const QFontMetricsF boldMetrics(bold);
    const double textHeight = normalMetrics.height();
    const auto marks = layoutGasChanges(
        *m_in.samples, m_in.gasMixes, g.plot(), [&g](std::size_t i) { return g.x(i); },
        [&](const QString& text, bool warning) {
            return (warning ? boldMetrics : normalMetrics).horizontalAdvance(text);
        },
        textHeight);
    for (const GasChangeMark& mark : marks) {
        const QColor colour = QColor::fromRgba(mark.warning ? chart_colors::kGasWarning : chart_colors::kGasChange);
        const double x = g.x(mark.index);
        // The line is drawn before the box, which covers it behind the label.
        p.setPen(QPen(withOpacity(colour, mark.warning ? 0.7 : 0.5), mark.warning ? 2.0 : 1.2));
        p.drawLine(QPointF(x, kPlotTop), QPointF(x, g.bottom));
        QPainterPath box;
        box.addRoundedRect(mark.box, 2, 2);
        p.fillPath(box, withOpacity(colour, 0.85));
        const QFontMetricsF& fm = mark.warning ? boldMetrics : normalMetrics;
        p.setFont(mark.warning ? bold : normal);
        p.setPen(Qt::white);
        // The box is 3 higher than the text, so 1.5 above it centres the text vertically.
        p.drawText(QPointF(mark.box.left() + 3, mark.box.top() + 1.5 + fm.ascent()), mark.text);
    }
}

// Draws density or END in colours that show its band. Each segment takes the band of the mean of
// its two ends and is added to that band's path, so at most three strokes are needed. Density runs
// from 0 at the top to 10 at the bottom of the plot, while END uses the depth axis and can be read
// against the depth line.
void ProfileChartPainter::drawBandedWalk(QPainter& p, const Geometry& g, const std::vector<float>& series,
                                         bool density) const
{
    const model::SampleSet& s = *m_in.samples;
    const std::size_t end = std::min(series.size(), g.n);
    const auto yOf = [&](double v) { return density ? kPlotTop + v / 10.0 * g.plotH : g.yDepth(v); };
    std::array<ColumnDecimatedPath, 3> paths; // by band: green, orange, red
    // -1 stands for no open line and matches no band, so the next drawn segment starts with a
    // moveTo.
    int openBand = -1;
    for (std::size_t j = std::max<std::size_t>(1, g.lo); j < end && j <= g.hi; ++j) {
        const double a = series[j - 1];
        const double b = series[j];
        // Near the surface the breathing gas says little; the walk skips it.
        const bool drawn = valueAt(s.depth, j - 1) >= 1 && valueAt(s.depth, j) >= 1 && !std::isnan(a) && !std::isnan(b);
        if (!drawn) {
            openBand = -1;
            continue;
        }
        const double mean = (a + b) / 2;
        // The band is used as an index into `paths` and kBands, so the band values have to stay
        // within 0 to 2.
        const int band =
            density ? static_cast<int>(analysis::densityBandFor(mean)) : static_cast<int>(analysis::endBandFor(mean));
        ColumnDecimatedPath& path = paths[static_cast<std::size_t>(band)];
        // A change of band starts again from the previous sample, which keeps the line unbroken
        // where the colour changes.
        if (band != openBand)
            path.moveTo(QPointF(g.x(j - 1), yOf(a)));
        path.lineTo(QPointF(g.x(j), yOf(b)));
        openBand = band;
    }
    // Later bands are painted over earlier ones where they meet, so red ends on top.
    for (std::size_t band = 0; band < paths.size(); ++band) {
        const QPainterPath path = paths[band].take();
        if (!path.isEmpty())
            strokeInPieces(p, path, solidPen(QColor::fromRgba(chart_colors::kBands[band]), 1.6, g.dense));
    }
}

// Draws one series from the deco replay. The ceiling uses the depth axis. The other series runs
// from 0 at the bottom to 150 at the top, so 75 is at mid-height, and values outside are held at
// the edge instead of being clipped away.
void ProfileChartPainter::drawReplayWalk(QPainter& p, const Geometry& g, std::span<const float> column,
                                         bool ceiling) const
{
    const std::size_t end = std::min(column.size(), g.n);
    const auto yOf = [&](double v) {
        return ceiling ? g.yDepth(v) : kPlotTop + (1 - std::clamp(v / 150.0, 0.0, 1.0)) * g.plotH;
    };
    ColumnDecimatedPath walk;
    bool open = false;
    for (std::size_t j = std::max<std::size_t>(1, g.lo); j < end && j <= g.hi; ++j) {
        const double a = column[j - 1];
        const double b = column[j];
        bool drawn = !std::isnan(a) && !std::isnan(b);
        // Replaces the NaN test above and still covers it, as NaN is not greater than 0.
        if (ceiling)
            drawn = a > 0 && b > 0; // no ceiling at either end: nothing to join
        if (!drawn) {
            open = false;
            continue;
        }
        if (!open)
            walk.moveTo(QPointF(g.x(j - 1), yOf(a)));
        walk.lineTo(QPointF(g.x(j), yOf(b)));
        open = true;
    }
    const QPainterPath path = walk.take();
    if (!path.isEmpty()) {
        const QColor colour = QColor::fromRgba(ceiling ? chart_colors::kCeiling : chart_colors::kGf99);
        strokeInPieces(p, path, QPen(colour, 1.6, Qt::SolidLine, Qt::FlatCap, g.dense ? Qt::BevelJoin : Qt::RoundJoin));
    }
}

// Writes the depths left of the plot, the pressures to its right and the times below it. All of
// this lies in the margins, so it has to be drawn without the plot's clip.
void ProfileChartPainter::drawLabels(QPainter& p, const Geometry& g) const
{
    const model::SampleSet& s = *m_in.samples;
    const QFont font = chartNumberFont(9);
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(toQColor(m_in.palette.textSecondary));
    // drawText() places text by its baseline, so half the height is taken off and the ascent added
    // to centre it on the given y.
    const auto centredLeft = [&](const QString& text, double left, double centreY) {
        p.drawText(QPointF(left, centreY - fm.height() / 2 + fm.ascent()), text);
    };

    for (double d : gridDepths(g.axis)) {
        const QString text = QString::fromStdString(util::fixedDecimals(d, 0)) + QLatin1Char('m');
        centredLeft(text, kPlotLeft - fm.horizontalAdvance(text) - 3, g.yDepth(d));
    }

    const TraceSet& t = m_in.visibleTraces;
    // The ppO2, setpoint and cell traces share the scale from 0 to 2 bar; its labels are left out
    // when none of the three is shown.
    if (t.contains(TraceType::ppo2) || t.contains(TraceType::setpoint) || t.contains(TraceType::cells)) {
        for (double v : {0.5, 1.0, 1.5, 2.0})
            centredLeft(QString::fromStdString(util::fixedDecimals(v, 1)), g.right + 3, g.yPpo2(v));
    }

    const auto texts = timeLabelTexts(static_cast<std::int64_t>(g.n), s.sampleIntervalMs, g.zoomStart, g.zoomEnd);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Dividing by 4 matches the five times from timeLabelTexts(): the first is centred on the
        // plot's left edge and the last on its right edge.
        const double centre = kPlotLeft + static_cast<double>(i) / 4.0 * g.plotW;
        const double w = fm.horizontalAdvance(texts[i]);
        p.drawText(QPointF(centre - w / 2, g.bottom + 4 + fm.ascent()), texts[i]);
    }
}

} // namespace kb::ui
