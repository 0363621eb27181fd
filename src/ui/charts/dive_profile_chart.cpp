#include "ui/charts/dive_profile_chart.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "ui/charts/chart_colors.h"
#include "ui/charts/chart_labels.h"
#include "ui/charts/straight_dashes.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

using analysis::AscentStop;

namespace {

/// 10 to the power of (the number of digits of v's integer part − 1); 1 when
/// the integer part is 0. v is finite and positive.
double leadingPower(double v)
{
    const double whole = std::floor(v);
    double m = 1;
    while (m * 10 <= whole)
        m *= 10;
    return m;
}

QFont axisFont() { return chartNumberFont(9); }
QFont unitFont() { return chartTextFont(9); }
QFont gasFont() { return chartNumberFont(9, 600); }

QString gasName(const model::DiveGasMixPtr& gas)
{
    return gas ? QString::fromStdString(analysis::gasMixName(gas->o2, gas->he)) : QString();
}

QString wholeNumber(double v) { return QString::number(util::roundHalfAway(v)); }

/// Gap between the unit label and the last time label when they would touch.
constexpr double kUnitGap = 3;
/// How much of the trace beneath a gas label its ground hides.
constexpr double kLabelGroundOpacity = 0.85;

} // namespace

DiveProfilePainter::DiveProfilePainter(std::vector<AscentStop> legs, ThemePalette palette)
    : m_legs(std::move(legs))
    , m_palette(palette)
{
}

std::vector<AscentStop> DiveProfilePainter::drawnLegs(const std::vector<AscentStop>& legs)
{
    std::vector<AscentStop> out;
    for (const AscentStop& leg : legs)
        if (leg.duration.count() > 0)
            out.push_back(leg);
    return out;
}

std::vector<DiveProfilePainter::Waypoint> DiveProfilePainter::waypoints(const std::vector<AscentStop>& legs)
{
    std::vector<Waypoint> points;
    if (legs.empty())
        return points;
    points.push_back({0, legs.front().fromDepthM});
    double minutes = 0;
    for (const AscentStop& leg : legs) {
        minutes += static_cast<double>(leg.duration.count()) / 60.0;
        points.push_back({minutes, leg.toDepthM});
    }
    return points;
}

double DiveProfilePainter::niceCeiling(double v)
{
    if (std::isnan(v))
        return v;
    if (v <= 0)
        return 1;
    if (std::isinf(v))
        return v;
    const double m = leadingPower(v);
    const double r = v / m;
    const double factor = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
    return factor * m;
}

double DiveProfilePainter::niceStep(double v)
{
    const double s = v / 5;
    if (std::isnan(s))
        return s;
    if (s <= 0)
        return 1;
    if (std::isinf(s))
        return s;
    const double m = leadingPower(s);
    const double r = s / m;
    const double factor = r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10;
    return factor * m;
}

bool DiveProfilePainter::legsEqual(const std::vector<AscentStop>& a, const std::vector<AscentStop>& b)
{
    if (&a == &b)
        return true;
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const AscentStop& x = a[i];
        const AscentStop& y = b[i];
        // == on doubles: a NaN depth never equals anything.
        if (!(x.fromDepthM == y.fromDepthM) || !(x.toDepthM == y.toDepthM) || x.duration != y.duration ||
            x.gas.get() != y.gas.get() || x.setpointBar != y.setpointBar)
            return false;
    }
    return true;
}

std::optional<DiveProfilePainter::Scene> DiveProfilePainter::scene(QSizeF size) const
{
    const std::vector<Waypoint> points = waypoints(m_legs);
    if (points.empty())
        return std::nullopt;
    const double total = points.back().minutes;
    double deepest = 0;
    bool finite = std::isfinite(total);
    for (const Waypoint& w : points) {
        finite = finite && std::isfinite(w.depth);
        deepest = std::max(deepest, w.depth);
    }
    // A depth or time that is not a number has no ceiling to scale to.
    if (!finite || total <= 0 || deepest <= 0)
        return std::nullopt;
    const double plotW = size.width() - kPlotLeft - kPlotRight;
    const double plotH = size.height() - kPlotTop - kPlotBottom;
    if (plotW <= 0 || plotH <= 0)
        return std::nullopt;

    Scene sc;
    sc.plot = QRectF(kPlotLeft, kPlotTop, plotW, plotH);
    sc.depthCeiling = niceCeiling(deepest);
    sc.timeCeiling = niceCeiling(total);
    sc.timeStep = niceStep(sc.timeCeiling);
    const double dc = sc.depthCeiling;
    const double tc = sc.timeCeiling;
    const auto x = [&](double t) { return kPlotLeft + t / tc * plotW; };
    const auto y = [&](double d) { return kPlotTop + d / dc * plotH; };

    const QFontMetricsF axis(axisFont());
    for (int i = 0; i <= 4; ++i) {
        const double d = i / 4.0 * dc;
        sc.depthLines.push_back(y(d));
        const QString text = wholeNumber(d) + QLatin1Char('m');
        const double w = axis.horizontalAdvance(text);
        sc.depthLabels.push_back({text, QRectF(kPlotLeft - w - 4, y(d) - axis.height() / 2, w, axis.height())});
    }
    const double labelTop = kPlotTop + plotH + 4;
    for (int k = 0;; ++k) {
        const double t = k * sc.timeStep;
        if (!(t <= tc + 0.000001))
            break;
        sc.timeLines.push_back(x(t));
        const QString text = wholeNumber(t);
        const double w = axis.horizontalAdvance(text);
        sc.timeLabels.push_back({text, QRectF(x(t) - w / 2, labelTop, w, axis.height())});
    }

    // The unit sits right-aligned at the plot's right end; the last time
    // label stands centred there, so the unit gives way to its left.
    const QFontMetricsF unit(unitFont());
    const QString unitText = QStringLiteral("min");
    const double unitW = unit.horizontalAdvance(unitText);
    double unitRight = kPlotLeft + plotW;
    if (!sc.timeLabels.empty())
        unitRight = std::min(unitRight, sc.timeLabels.back().box.left() - kUnitGap);
    sc.unitLabel = {unitText, QRectF(unitRight - unitW, labelTop, unitW, unit.height())};

    sc.fill.moveTo(kPlotLeft, kPlotTop);
    for (const Waypoint& w : points)
        sc.fill.lineTo(x(w.minutes), y(w.depth));
    sc.fill.lineTo(x(total), kPlotTop);
    sc.fill.closeSubpath();
    sc.line.moveTo(x(points.front().minutes), y(points.front().depth));
    for (std::size_t i = 1; i < points.size(); ++i)
        sc.line.lineTo(x(points[i].minutes), y(points[i].depth));

    // Gas switches go by gas object: equal fractions on two objects are two
    // gases to the planner.
    const QFontMetricsF gas(gasFont());
    std::vector<std::pair<double, QString>> anchors;
    anchors.emplace_back(40, gasName(m_legs.front().gas));
    double t = 0;
    for (std::size_t i = 0; i < m_legs.size(); ++i) {
        if (i > 0 && m_legs[i].gas.get() != m_legs[i - 1].gas.get()) {
            sc.switches.push_back({x(t), y(m_legs[i].fromDepthM), kPlotTop});
            anchors.emplace_back(x(t), gasName(m_legs[i].gas));
        }
        t += static_cast<double>(m_legs[i].duration.count()) / 60.0;
    }
    // Labels chained along one row ran past their own lines, so the next
    // line crossed them and close switches read as one jumble: each label
    // stands by its own line, a row lower where the row above is taken, and
    // a line below the first row stops at its label.
    // A label goes below every earlier label that reaches past its line, so
    // its line (which stops at its label) crosses none of them.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const auto& [anchor, text] = anchors[i];
        const double left = anchor + 2;
        const double w = gas.horizontalAdvance(text);
        std::size_t row = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (sc.gasLabels[j].box.right() + 4 > left)
                row = std::max(row, rows[j] + 1);
        rows.push_back(row);
        const QRectF box(left, 8 + static_cast<double>(row) * gas.height(), w, gas.height());
        sc.gasLabels.push_back({text, box});
        if (i > 0)
            sc.switches[i - 1].toY = row == 0 ? kPlotTop : box.top();
    }
    sc.maxDepthY = y(deepest);
    return sc;
}

void DiveProfilePainter::paint(QPainter& p, QSizeF size) const
{
    const std::optional<Scene> sc = scene(size);
    if (!sc)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor grid = toQColor(m_palette.chartGrid);
    const QColor secondary = toQColor(m_palette.textSecondary);
    const QRectF& plot = sc->plot;

    p.setPen(QPen(grid, 1));
    for (const double y : sc->depthLines)
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    for (const double x : sc->timeLines)
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));

    const QFontMetricsF axis(axisFont());
    p.setFont(axisFont());
    p.setPen(secondary);
    for (const Label& l : sc->depthLabels)
        p.drawText(QPointF(l.box.left(), l.box.top() + axis.ascent()), l.text);
    for (const Label& l : sc->timeLabels)
        p.drawText(QPointF(l.box.left(), l.box.top() + axis.ascent()), l.text);
    p.setFont(unitFont());
    p.drawText(QPointF(sc->unitLabel.box.left(), sc->unitLabel.box.top() + QFontMetricsF(unitFont()).ascent()),
               sc->unitLabel.text);

    QColor fill = toQColor(m_palette.surfaceRaised);
    fill.setAlphaF(0.2f);
    p.fillPath(sc->fill, fill);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(toQColor(m_palette.traceDepth), 1.6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(sc->line);

    const QColor gasColour = QColor::fromRgba(chart_colors::kGasChange);
    p.setPen(QPen(gasColour, 1.2));
    for (const GasSwitch& s : sc->switches)
        p.drawLine(QPointF(s.x, s.fromY), QPointF(s.x, std::min(s.toY, s.fromY)));
    const QFontMetricsF gas(gasFont());
    p.setFont(gasFont());
    // The depth trace runs near the top at shallow stops: a label keeps a
    // ground of the card's colour so its name reads over the line.
    QColor ground = toQColor(m_palette.surfaceCard);
    ground.setAlphaF(kLabelGroundOpacity);
    for (const Label& l : sc->gasLabels) {
        p.fillRect(l.box.adjusted(-1, 0, 1, 0), ground);
        p.setPen(gasColour);
        p.drawText(QPointF(l.box.left(), l.box.top() + gas.ascent()), l.text);
    }

    QColor dash = secondary;
    dash.setAlphaF(dash.alphaF() * 0.4f);
    p.setPen(QPen(dash, 0.8, Qt::SolidLine, Qt::FlatCap));
    for (const QLineF& d :
         straightDashes(QPointF(plot.left(), sc->maxDepthY), QPointF(plot.right(), sc->maxDepthY), kDashOn, kDashOff))
        p.drawLine(d);
    p.restore();
}

bool DiveProfilePainter::shouldRepaint(const DiveProfilePainter& old) const
{
    return !legsEqual(m_legs, old.m_legs) || !(m_palette == old.m_palette);
}

// ---- Widget ----

class DiveProfileChart::Canvas : public QWidget {
public:
    Canvas()
    {
        setObjectName(QStringLiteral("plan-profile-canvas"));
        setFixedHeight(kHeight);
    }

    std::optional<DiveProfilePainter> painter;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!painter)
            return;
        QPainter p(this);
        painter->paint(p, QSizeF(size()));
    }
};

DiveProfileChart::DiveProfileChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("plan-profile-chart"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(QStringLiteral("No profile to draw yet."));
    m_placeholder->setObjectName(QStringLiteral("plan-profile-placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_canvas = new Canvas;
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_canvas);
    rebuild();
}

void DiveProfileChart::setLegs(const std::vector<AscentStop>& legs)
{
    m_legs = DiveProfilePainter::drawnLegs(legs);
    rebuild();
}

bool DiveProfileChart::showsPlaceholder() const { return m_stack->currentWidget() == m_placeholder; }

const DiveProfilePainter* DiveProfileChart::painter() const
{
    return showsPlaceholder() || !m_canvas->painter ? nullptr : &*m_canvas->painter;
}

void DiveProfileChart::rebuild()
{
    const ThemePalette palette = PaletteContext::palette(this);
    // Set only when it changes: every keystroke of the planner rebuilds the
    // chart, and a style sheet set again is parsed and polished again.
    const QString style =
        QStringLiteral("QLabel { color: %1; font-family: \"%2\"; font-size: 11px; font-weight: 400; }")
            .arg(toQColor(palette.textPrimary).name(), QString::fromLatin1(kTextFontFamily));
    if (m_placeholder->styleSheet() != style)
        m_placeholder->setStyleSheet(style);
    if (m_legs.empty()) {
        m_canvas->painter.reset();
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    DiveProfilePainter next(m_legs, palette);
    const bool repaint = !m_canvas->painter || next.shouldRepaint(*m_canvas->painter);
    m_canvas->painter = std::move(next);
    m_stack->setCurrentWidget(m_canvas);
    if (repaint) {
        ++m_repaintRequests;
        m_canvas->update();
    }
}

void DiveProfileChart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event->type()))
        rebuild();
}

} // namespace kb::ui
