/*
 * Stacks the chart and its read-out in one container, places that inside the crosshair overlay and
 * keeps the three in step. Each setter passes its value to the children; those that affect the
 * read-out then rebuild it from what the chart now holds. Dive, traces and zoom are therefore read
 * back from the chart, and only the cursor index is stored here. The overlay's signals are just
 * forwarded.
 */
#include "ui/charts/profile_chart_view.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/charts/crosshair_overlay.h"
#include "ui/charts/crosshair_tooltip.h"

namespace kb::ui {

ProfileChartView::ProfileChartView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("profileChartView"));
    auto* stack = new QWidget;
    stack->setObjectName(QStringLiteral("profileChartStack"));
    auto* layers = new QStackedLayout(stack);
    // StackAll keeps both layers visible; the default mode would show only the current one.
    layers->setStackingMode(QStackedLayout::StackAll);
    m_chart = new ProfileChart;
    m_tooltip = new CrosshairTooltip;
    layers->addWidget(m_chart);
    layers->addWidget(m_tooltip);
    layers->setCurrentWidget(m_tooltip); // the read-out lies over the chart

    m_overlay = new CrosshairOverlay(stack, this);
    m_overlay->setObjectName(QStringLiteral("crosshairOverlay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_overlay);

    connect(m_overlay, &CrosshairOverlay::indexChanged, this, &ProfileChartView::crosshairMoved);
    connect(m_overlay, &CrosshairOverlay::ended, this, &ProfileChartView::crosshairEnded);
}

void ProfileChartView::setDive(ProfileDive dive)
{
    // The count has to be read before the dive is moved into the chart. A dive without samples
    // counts as 0.
    m_overlay->setSampleCount(dive.samples ? dive.samples->sampleCount : 0);
    m_chart->setDive(std::move(dive));
    refreshReadout();
}

void ProfileChartView::setVisibleTraces(TraceSet traces)
{
    m_chart->setVisibleTraces(traces);
    refreshReadout();
}

// The read-out takes nothing from this setting, so it is not rebuilt.
void ProfileChartView::setUseSpeedColoredGraph(bool on) { m_chart->setUseSpeedColoredGraph(on); }

void ProfileChartView::setZoomWindow(double start, double end)
{
    m_overlay->setZoomWindow(start, end);
    m_chart->setZoomWindow(start, end);
    refreshReadout();
}

void ProfileChartView::setCursorIndex(std::optional<std::int64_t> index)
{
    m_cursor = index;
    m_overlay->setShownIndex(index);
    m_chart->setCursorIndex(index);
    refreshReadout();
}

// The index is clamped to the dive, but the result is not clamped to the plot. With 101 samples
// and a zoom of 0 to 0.5, index 25 gives f = 0.25 and lands mid-plot, while index 75 lands half a
// plot width beyond the right edge.
double ProfileChartView::crosshairXFor(std::int64_t index, std::int64_t sampleCount, double zoomStart, double zoomEnd,
                                       double width)
{
    if (sampleCount <= 1 || !(zoomEnd > zoomStart))
        return ProfileChartPainter::kPlotLeft;
    const auto i = std::clamp<std::int64_t>(index, 0, sampleCount - 1);
    const double f = static_cast<double>(i) / static_cast<double>(sampleCount - 1);
    return ProfileChartPainter::kPlotLeft +
        (f - zoomStart) / (zoomEnd - zoomStart) *
        (width - ProfileChartPainter::kPlotLeft - ProfileChartPainter::kPlotRight);
}

void ProfileChartView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The read-out's x is derived from the chart's width, so a resize has to place it again.
    refreshReadout();
}

void ProfileChartView::refreshReadout()
{
    const ProfileDive& dive = m_chart->dive();
    const bool window = m_chart->zoomEnd() > m_chart->zoomStart();
    if (!m_cursor || !window || !dive.samples || dive.samples->sampleCount <= 0) {
        m_tooltip->clearReadout();
        return;
    }
    ReadoutInputs in;
    in.samples = dive.samples;
    in.index = *m_cursor;
    in.visibleTraces = m_chart->visibleTraces();
    in.cellsBySlot = dive.cellsBySlot;
    in.tanks = dive.tanks;
    in.cylindersByChannel = dive.cylindersByChannel;
    in.gasMixes = dive.gasMixes;
    in.replay = dive.replay;
    const double x =
        crosshairXFor(*m_cursor, dive.samples->sampleCount, m_chart->zoomStart(), m_chart->zoomEnd(), m_chart->width());
    m_tooltip->showReadout(std::move(in), x);
}

} // namespace kb::ui
