/*
 * Turns one dive and the diver's display choices into a painter and puts that painter's picture on
 * the widget. Each setter stores its value and calls rebuild(), which makes a fresh painter,
 * refreshes the two legends and asks for a repaint if the new painter would draw something
 * different. paintEvent() then redraws the cached image if more than the cursor changed, blits it
 * and draws the cursor line on top. Painting and painter() both need m_painter to be set, so the
 * constructor ends with a rebuild.
 */
#include "ui/charts/profile_chart.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>

#include "analysis/series/breathing_gas_series.h"
#include "ui/charts/chart_colors.h"
#include "ui/charts/chart_legend.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

using model::TraceType;

namespace {

const std::shared_ptr<const model::SampleSet>& emptySamples()
{
    static const auto empty = std::make_shared<const model::SampleSet>();
    return empty;
}

// The samples are compared by address, so a new set with equal contents still counts as a change.
// A null series means the cache was never filled. Density passes false for `withEndFlag` because
// the END flag has no part in its result.
bool sameKey(const auto& cache, const ProfileDive& dive, bool withEndFlag)
{
    return cache.series && cache.samples == dive.samples && cache.gases == dive.gasMixes &&
        cache.useLoopPpo2 == dive.useLoopPpo2 && (!withEndFlag || cache.endCountsOxygen == dive.endCountsOxygen);
}

} // namespace

ProfileChart::ProfileChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("profileChart"));
    m_dive.samples = emptySamples();
    m_cellLegend = new ChartLegend(this);
    m_cellLegend->setObjectName(QStringLiteral("profileChartCellLegend"));
    m_tankLegend = new ChartLegend(this);
    m_tankLegend->setObjectName(QStringLiteral("profileChartTankLegend"));
    m_cellLegend->hide();
    m_tankLegend->hide();
    rebuild();
}

// The null check has to come before rebuild(), which dereferences the samples at once.
void ProfileChart::setDive(ProfileDive dive)
{
    m_dive = std::move(dive);
    if (!m_dive.samples)
        m_dive.samples = emptySamples();
    rebuild();
}

void ProfileChart::setVisibleTraces(TraceSet traces)
{
    m_traces = traces;
    rebuild();
}

void ProfileChart::setUseSpeedColoredGraph(bool on)
{
    m_speedColoured = on;
    rebuild();
}

void ProfileChart::setCursorIndex(std::optional<std::int64_t> index)
{
    m_cursor = index;
    rebuild();
}

void ProfileChart::setZoomWindow(double start, double end)
{
    m_zoomStart = start;
    m_zoomEnd = end;
    rebuild();
}

// A hit returns the same pointer as last time. The painter relies on that: sameStaticLayer()
// compares series by address, so a fresh copy would force the image to be redrawn.
std::shared_ptr<const std::vector<float>> ProfileChart::densitySeries()
{
    if (!sameKey(m_density, m_dive, false)) {
        const model::SampleSet& s = *m_dive.samples;
        const std::vector<float>* loop = m_dive.useLoopPpo2 ? &s.ppo2 : nullptr;
        m_density = {m_dive.samples, m_dive.gasMixes, m_dive.endCountsOxygen, m_dive.useLoopPpo2,
                     std::make_shared<const std::vector<float>>(
                         analysis::computeDensitySeries(s.depth, s.gasMixIdx, m_dive.gasMixes, loop))};
        ++m_seriesComputations;
    }
    return m_density.series;
}

std::shared_ptr<const std::vector<float>> ProfileChart::endSeries()
{
    if (!sameKey(m_end, m_dive, true)) {
        const model::SampleSet& s = *m_dive.samples;
        const std::vector<float>* loop = m_dive.useLoopPpo2 ? &s.ppo2 : nullptr;
        m_end = {m_dive.samples, m_dive.gasMixes, m_dive.endCountsOxygen, m_dive.useLoopPpo2,
                 std::make_shared<const std::vector<float>>(
                     analysis::computeEndSeries(m_dive.endCountsOxygen, s.depth, s.gasMixIdx, m_dive.gasMixes, loop))};
        ++m_seriesComputations;
    }
    return m_end.series;
}

void ProfileChart::rebuild()
{
    const model::SampleSet& s = *m_dive.samples;
    // Without gases or a gas index per sample the two series stay null and their steps draw
    // nothing.
    const bool hasGases = !m_dive.gasMixes.empty() && !s.gasMixIdx.empty();

    ProfilePaintInputs in;
    in.samples = m_dive.samples;
    in.visibleTraces = m_traces;
    in.cursorIndex = m_cursor;
    in.useSpeedColoredGraph = m_speedColoured;
    in.gasMixes = m_dive.gasMixes;
    if (hasGases && m_traces.contains(TraceType::density))
        in.densitySeries = densitySeries();
    if (hasGases && m_traces.contains(TraceType::end))
        in.endSeries = endSeries();
    in.replay = m_dive.replay;
    in.zoomStart = m_zoomStart;
    in.zoomEnd = m_zoomEnd;
    in.palette = PaletteContext::palette(this);

    ProfileChartPainter next(std::move(in));
    // Compared before the assignment below replaces the old painter. The first call has none to
    // compare with and repaints.
    const bool repaint = !m_painter || next.shouldRepaint(*m_painter);
    m_painter = std::move(next);

    if (m_traces.contains(TraceType::cells) && !m_dive.cellsBySlot.empty()) {
        // `in` has been moved from by now, so the palette is read back from the painter.
        const ThemePalette& palette = m_painter->inputs().palette;
        m_cellLegend->setEntries({{toQColor(palette.cell1), cellTraceLabelForSlot(m_dive.cellsBySlot, 1)},
                                  {toQColor(palette.cell2), cellTraceLabelForSlot(m_dive.cellsBySlot, 2)},
                                  {toQColor(palette.cell3), cellTraceLabelForSlot(m_dive.cellsBySlot, 3)}});
        m_cellLegend->show();
    } else {
        m_cellLegend->hide();
    }
    if (m_traces.contains(TraceType::tanks) && !m_dive.tanks.empty() && !s.tankPressures.empty()) {
        std::vector<ChartLegend::Entry> entries;
        // The tank's position picks its colour here and its pressure column in drawTanks(), so
        // both must keep the same order.
        for (std::size_t i = 0; i < m_dive.tanks.size(); ++i)
            entries.push_back({chart_colors::tankColor(i), tankLabelFor(m_dive.tanks[i], m_dive.cylindersByChannel)});
        m_tankLegend->setEntries(std::move(entries));
        m_tankLegend->show();
    } else {
        m_tankLegend->hide();
    }
    placeLegends();
    if (repaint)
        update();
}

// The tank legend hangs from the right edge: in a chart 800 wide, a legend of 120 starts at 632
// and ends 48 before the edge. Its place depends on both widths, so this runs after new entries
// and after a resize.
void ProfileChart::placeLegends()
{
    m_cellLegend->move(44, 10);
    m_tankLegend->move(width() - 48 - m_tankLegend->width(), 10);
}

void ProfileChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QSizeF area(size());
    const qreal ratio = devicePixelRatioF();
    // Rounded up so that a fractional size is covered: 333 units at a ratio of 1.5 make 499.5,
    // hence 500 pixels.
    const QSize pixels(static_cast<int>(std::ceil(area.width() * ratio)),
                       static_cast<int>(std::ceil(area.height() * ratio)));
    // m_layerPainter is the painter the image was drawn with, not just the previous one, so
    // several changes between two paints are still noticed.
    if (!m_layerPainter || m_layer.size() != pixels || m_layer.devicePixelRatio() != ratio ||
        !m_painter->sameStaticLayer(*m_layerPainter)) {
        m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(ratio);
        m_layer.fill(Qt::transparent);
        m_painter->renderStaticLayer(m_layer, area, m_scratch);
        m_layerPainter = m_painter;
        ++m_layerPaints;
    }
    p.drawImage(QPointF(0, 0), m_layer);
    m_painter->paintCursor(p, area);
}

void ProfileChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLegends();
}

void ProfileChart::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The palette is read from the window the chart now sits in.
    rebuild();
}

void ProfileChart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event->type()))
        rebuild();
}

} // namespace kb::ui
