/*
 * Plots a dive's cell readings, PPO2 and setpoint on a fixed scale of 0 to 2 bar under a wrapping
 * legend, or shows a placeholder when no column holds data. New data and theme changes both lead
 * to rebuild(), which picks the columns, makes a painter with the theme's colours, fills the
 * legend and chooses the page of the stack. The canvas just runs the painter it was given, and the
 * legend is a child widget lying over it. Both keep copies of the colours, so neither follows the
 * theme until rebuild() runs again.
 */
#include "ui/charts/cell_data_chart.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ui/charts/chart_labels.h"
#include "ui/charts/column_decimated_path.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

QPen tracePen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

constexpr double kLegendDot = 8;
constexpr double kLegendDotGap = 4;
constexpr double kLegendEntryGap = 10;
constexpr double kLegendLineGap = 2;

} // namespace

// ---- Painter ----

CellDataPainter::CellDataPainter(std::shared_ptr<const model::SampleSet> samples, Colours colours, bool showCells,
                                 bool showPpo2, bool showSetpoint)
    : m_samples(std::move(samples))
    , m_colours(std::move(colours))
    , m_showCells(showCells)
    , m_showPpo2(showPpo2)
    , m_showSetpoint(showSetpoint)
{
}

bool CellDataPainter::hasNonZero(std::span<const float> column, std::size_t count)
{
    // A column may be shorter than the sample count, or empty when nothing was recorded; the
    // smaller of the two keeps the scan inside it, and an empty column gives false.
    count = std::min(count, column.size());
    // NaN != 0 holds, so an unknown value counts as data.
    return std::any_of(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(count),
                       [](float v) { return v != 0.0f; });
}

double CellDataPainter::yForBar(double bar, double top, double bottom)
{
    // std::clamp would pass a NaN through; callers skip NaN before this.
    const double f = std::clamp(bar / 2.0, 0.0, 1.0);
    // Painter y grows downwards, so the fraction is taken off the bottom. With top 10 and bottom
    // 210, 0.5 bar gives f = 0.25 and y = 160; anything above 2 bar lies on the top edge.
    return bottom - f * (bottom - top);
}

// Builds one trace by giving each sample an x from its index and a y from its value times scale,
// which turns the column's unit into bar. ColumnDecimatedPath takes the points and may thin them
// out when decimate is set.
QPainterPath CellDataPainter::tracePath(std::span<const float> column, std::size_t count, double scale, QSizeF size,
                                        bool decimate)
{
    const std::size_t n = count;
    // Two samples are the least that span a width; this also keeps n - 1 below from being zero.
    if (n < 2)
        return {};
    const double plotW = size.width() - kPlotRight - kPlotLeft;
    const double bottom = size.height() - kPlotBottom;
    // The spacing follows the full sample count, not the column's length, so all traces share one
    // time axis and a short column simply ends early. With 5 samples over 400 pixels, they lie 100
    // apart.
    const double step = plotW / static_cast<double>(n - 1);
    const std::size_t usable = std::min(n, column.size());
    ColumnDecimatedPath path(decimate);
    bool started = false;
    for (std::size_t i = 0; i < usable; ++i) {
        const double v = static_cast<double>(column[i]) * scale;
        // An unknown value adds no point, but the index still advances: the next known sample
        // keeps its x and the line runs straight across the gap.
        if (std::isnan(v))
            continue;
        const QPointF pt(kPlotLeft + static_cast<double>(i) * step, yForBar(v, kPlotTop, bottom));
        if (started)
            path.lineTo(pt);
        else
            path.moveTo(pt);
        // Set only after a real point, so the path begins at the first known value even when the
        // column opens with NaN.
        started = true;
    }
    return path.take();
}

void CellDataPainter::paint(QPainter& p, QSizeF size) const
{
    if (!m_samples || m_samples->sampleCount < 2)
        return;
    const auto n = static_cast<std::size_t>(m_samples->sampleCount);
    const model::SampleSet& s = *m_samples;
    const double right = size.width() - kPlotRight;
    const double bottom = size.height() - kPlotBottom;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Grid and scale labels.
    const QFont font = chartNumberFont(9);
    const QFontMetricsF fm(font);
    p.setFont(font);
    for (const double v : {0.5, 1.0, 1.5, 2.0}) {
        const double y = yForBar(v, kPlotTop, bottom);
        p.setPen(QPen(m_colours.grid, 0.5));
        p.drawLine(QPointF(kPlotLeft, y), QPointF(right, y));
        const QString label = QString::number(v, 'f', 1);
        const double w = fm.horizontalAdvance(label);
        p.setPen(m_colours.grid);
        // drawText() takes the baseline: half the font height up from the grid line is the text's
        // top, and the ascent leads from there down to the baseline. The label ends 3 pixels left
        // of the plot.
        p.drawText(QPointF(kPlotLeft - w - 3, y - fm.height() / 2 + fm.ascent()), label);
    }

    // Clipping starts only now because the scale labels lie left of the plot and would be cut
    // away.
    p.setClipRect(QRectF(QPointF(kPlotLeft, kPlotTop), QPointF(right, bottom)));
    p.setBrush(Qt::NoBrush);
    const auto stroke = [&](const std::vector<float>& column, double scale, const QColor& colour, double width) {
        p.setPen(tracePen(colour, width));
        p.drawPath(tracePath(column, n, scale, size));
    };
    // Later strokes cover earlier ones: the setpoint lies at the back, the cells above it, and the
    // wider PPO2 trace on top.
    if (m_showSetpoint)
        stroke(s.setpoint, 1.0, m_colours.setpoint, 1.0);
    if (m_showCells) {
        stroke(s.cellMv0, kMvToBar, m_colours.cell1, 1.0);
        stroke(s.cellMv1, kMvToBar, m_colours.cell2, 1.0);
        stroke(s.cellMv2, kMvToBar, m_colours.cell3, 1.0);
    }
    if (m_showPpo2)
        stroke(s.ppo2, 1.0, m_colours.ppo2, 1.6);
    p.restore();
}

bool CellDataPainter::shouldRepaint(const CellDataPainter& old) const
{
    // Samples are compared by pointer, so the same set counts as unchanged without a look at its
    // values. The show flags are left out because rebuild() derives them from those samples.
    return m_samples != old.m_samples || !(m_colours == old.m_colours);
}

// ---- Canvas and legend ----

class CellDataChart::Canvas : public QWidget {
public:
    explicit Canvas(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("cell-data-canvas"));
    }

    // Empty while the placeholder shows; rebuild() sets and resets it.
    std::optional<CellDataPainter> painter;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!painter)
            return;
        QPainter p(this);
        painter->paint(p, QSizeF(size()));
    }
};

class CellDataChart::Legend : public QWidget {
public:
    struct Entry {
        QColor colour;
        QString label;
    };

    explicit Legend(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("cell-data-legend"));
        // The legend covers part of the canvas; mouse events pass through it to what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    std::vector<Entry> entries;
    QColor textColour;

    /// Lays the entries out in rows no wider than `maxWidth`; returns the
    /// size they take and, when asked, each entry's top-left corner.
    QSizeF arrange(double maxWidth, std::vector<QPointF>* at = nullptr) const
    {
        const QFontMetricsF fm(chartTextFont(10));
        const double rowHeight = std::max(kLegendDot, fm.height());
        double x = 0;
        double y = 0;
        double widest = 0;
        for (const Entry& e : entries) {
            const double w = kLegendDot + kLegendDotGap + fm.horizontalAdvance(e.label);
            // The x > 0 test leaves an entry wider than the whole row on a line of its own instead
            // of putting an empty row before it. With maxWidth 100 and entries 50 and 60 wide, the
            // second would start at 60 and end at 120, so it wraps.
            if (x > 0 && x + w > maxWidth) {
                x = 0;
                y += rowHeight + kLegendLineGap;
            }
            if (at)
                at->emplace_back(x, y);
            // Measured before the gap is added, so the space after a row's last entry does not
            // widen the legend.
            widest = std::max(widest, x + w);
            x += w + kLegendEntryGap;
        }
        return entries.empty() ? QSizeF() : QSizeF(widest, y + rowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = chartTextFont(10);
        const QFontMetricsF fm(font);
        p.setFont(font);
        // The corners are worked out again from the widget's own width, which placeLegend()
        // rounded up; the extra half pixel keeps rounding from wrapping an entry that fitted
        // there.
        std::vector<QPointF> at;
        (void)arrange(width() + 0.5, &at);
        const double rowHeight = std::max(kLegendDot, fm.height());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const QPointF corner = at[i];
            const double mid = corner.y() + rowHeight / 2;
            p.setPen(Qt::NoPen);
            p.setBrush(entries[i].colour);
            p.drawEllipse(QPointF(corner.x() + kLegendDot / 2, mid), kLegendDot / 2, kLegendDot / 2);
            p.setPen(textColour);
            p.drawText(QPointF(corner.x() + kLegendDot + kLegendDotGap, mid - fm.height() / 2 + fm.ascent()),
                       entries[i].label);
        }
    }
};

// ---- Chart ----

CellDataChart::CellDataChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cell-data-chart"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(QStringLiteral("No cell / PPO2 data recorded for this dive"));
    m_placeholder->setObjectName(QStringLiteral("cell-data-placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    // Made without a parent: adding it to the stack below hands it to the chart, as with the
    // placeholder.
    m_canvas = new Canvas(nullptr);
    m_legend = new Legend(m_canvas);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_canvas);
    // Comes last because it uses the stack, placeholder, canvas and legend; with no samples yet it
    // selects the placeholder.
    rebuild();
}

void CellDataChart::setData(std::shared_ptr<const model::SampleSet> samples, std::map<int, QString> cellNames)
{
    m_samples = std::move(samples);
    m_cellNames = std::move(cellNames);
    rebuild();
}

bool CellDataChart::showsPlaceholder() const { return m_stack->currentWidget() == m_placeholder; }

QStringList CellDataChart::legendLabels() const
{
    QStringList out;
    if (showsPlaceholder())
        return out;
    for (const auto& e : m_legend->entries)
        out << e.label;
    return out;
}

const CellDataPainter* CellDataChart::painter() const
{
    // The pointer leads into the canvas's optional, so the next rebuild() overwrites or resets
    // what it points at; callers should not keep it.
    return showsPlaceholder() || !m_canvas->painter ? nullptr : &*m_canvas->painter;
}

QString CellDataChart::cellLabel(const std::map<int, QString>& names, int slot)
{
    const auto it = names.find(slot);
    // Slots count from 1, as rebuild() asks for 1 to 3; a slot without a name reads "Cell 2" and
    // so on.
    return it != names.end() ? it->second : QStringLiteral("Cell ") + QString::number(slot);
}

void CellDataChart::rebuild()
{
    const ThemePalette palette = PaletteContext::palette(this);
    m_placeholder->setStyleSheet(QStringLiteral("QLabel { color: %1; font-family: \"%2\"; font-size: 12px; }")
                                     .arg(toQColor(palette.textMuted).name(), QString::fromLatin1(kTextFontFamily)));

    // Stands in for missing samples, so the checks below need no null case and end at the
    // placeholder.
    const model::SampleSet empty;
    const model::SampleSet& s = m_samples ? *m_samples : empty;
    // A negative count would turn into a huge one in the cast, so it is taken as zero.
    const auto n = s.sampleCount < 0 ? std::size_t{0} : static_cast<std::size_t>(s.sampleCount);
    // The cells are shown as a group: data in one of them brings all three into the painter and
    // the legend.
    const bool cells = CellDataPainter::hasNonZero(s.cellMv0, n) || CellDataPainter::hasNonZero(s.cellMv1, n) ||
        CellDataPainter::hasNonZero(s.cellMv2, n);
    const bool ppo2 = CellDataPainter::hasNonZero(s.ppo2, n);
    const bool setpoint = CellDataPainter::hasNonZero(s.setpoint, n);
    if (!cells && !ppo2 && !setpoint) {
        m_canvas->painter.reset();
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }

    const CellDataPainter::Colours colours{toQColor(palette.cell1),         toQColor(palette.cell2),
                                           toQColor(palette.cell3),         toQColor(palette.tracePpo2),
                                           toQColor(palette.traceSetpoint), toQColor(palette.chartGrid)};
    CellDataPainter next(m_samples, colours, cells, ppo2, setpoint);
    // Must be decided before the move below replaces the painter it compares with; a chart coming
    // from the placeholder has none and is repainted.
    const bool repaint = !m_canvas->painter || next.shouldRepaint(*m_canvas->painter);
    m_canvas->painter = std::move(next);

    std::vector<Legend::Entry> entries;
    if (ppo2)
        entries.push_back({colours.ppo2, QStringLiteral("PPO2")});
    if (setpoint)
        entries.push_back({colours.setpoint, QStringLiteral("Setpoint")});
    if (cells) {
        entries.push_back({colours.cell1, cellLabel(m_cellNames, 1)});
        entries.push_back({colours.cell2, cellLabel(m_cellNames, 2)});
        entries.push_back({colours.cell3, cellLabel(m_cellNames, 3)});
    }
    m_legend->entries = std::move(entries);
    m_legend->textColour = toQColor(palette.textPrimary);
    placeLegend();
    // Not tied to the repaint flag: new cell names change the legend even when samples and colours
    // are the same.
    m_legend->update();
    m_stack->setCurrentWidget(m_canvas);
    if (repaint) {
        ++m_repaintRequests;
        m_canvas->update();
    }
}

void CellDataChart::placeLegend()
{
    // The legend starts 40 pixels in, so a 300 pixel wide chart leaves it 260. The floor of 40
    // keeps the wrapping width positive in a very narrow chart.
    const double room = std::max(40.0, static_cast<double>(width()) - 40);
    const QSizeF legendSize = m_legend->arrange(room);
    m_legend->setGeometry(40, 10, static_cast<int>(std::ceil(legendSize.width())),
                          static_cast<int>(std::ceil(legendSize.height())));
}

void CellDataChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The number of legend rows depends on the width, so the legend is laid out again on each
    // resize.
    placeLegend();
}

void CellDataChart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A plain update() would repaint with the old colours held by the painter, the legend and the
    // placeholder's style sheet.
    if (isThemeChange(event->type()))
        rebuild();
}

} // namespace kb::ui
