// The dive profile chart: prepares the painter's inputs from one dive and the
// diver's choices, keeps the painted chart without its cursor in an image so
// that scrubbing the crosshair only blits it and draws one line, and lays the
// cell and tank legends over the plot.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"
#include "ui/charts/chart_labels.h"
#include "ui/charts/profile_chart_painter.h"
#include "ui/charts/trace_set.h"

namespace kb::ui {

class ChartLegend;

/// One dive as the profile views show it.
struct ProfileDive {
    /// Never null once set; an empty set draws nothing.
    std::shared_ptr<const model::SampleSet> samples;
    CellsBySlot cellsBySlot;
    /// In the order of the sample set's tank columns.
    std::vector<model::DiveTank> tanks;
    CylindersByChannel cylindersByChannel;
    std::vector<model::DiveGasMixPtr> gasMixes;
    /// Whether oxygen counts as narcotic in the END.
    bool endCountsOxygen = true;
    /// Take the loop ppO2 column into density and END (closed-circuit modes).
    bool useLoopPpo2 = false;
    std::shared_ptr<const analysis::DecoReplayResult> replay;
};

class ProfileChart : public QWidget {
public:
    explicit ProfileChart(QWidget* parent = nullptr);

    void setDive(ProfileDive dive);
    void setVisibleTraces(TraceSet traces);
    void setUseSpeedColoredGraph(bool on);
    void setCursorIndex(std::optional<std::int64_t> index);
    /// The shown part of the dive as fractions of its sample range.
    void setZoomWindow(double start, double end);

    [[nodiscard]] const ProfileDive& dive() const { return m_dive; }
    [[nodiscard]] TraceSet visibleTraces() const { return m_traces; }
    [[nodiscard]] double zoomStart() const { return m_zoomStart; }
    [[nodiscard]] double zoomEnd() const { return m_zoomEnd; }
    [[nodiscard]] std::optional<std::int64_t> cursorIndex() const { return m_cursor; }
    /// The painter of the current state.
    [[nodiscard]] const ProfileChartPainter& painter() const { return *m_painter; }
    /// How often the static layer was painted anew (a crosshair move must not).
    [[nodiscard]] int staticLayerPaints() const { return m_layerPaints; }
    /// How often a density or END series was computed.
    [[nodiscard]] int seriesComputations() const { return m_seriesComputations; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void placeLegends();
    [[nodiscard]] std::shared_ptr<const std::vector<float>> densitySeries();
    [[nodiscard]] std::shared_ptr<const std::vector<float>> endSeries();

    ProfileDive m_dive;
    TraceSet m_traces;
    bool m_speedColoured = false;
    std::optional<std::int64_t> m_cursor;
    double m_zoomStart = 0;
    double m_zoomEnd = 1;

    std::optional<ProfileChartPainter> m_painter;
    std::optional<ProfileChartPainter> m_layerPainter;
    QImage m_layer;
    ProfileChartPainter::LayerScratch m_scratch;
    int m_layerPaints = 0;

    /// Density and END do not change with the window or the cursor: computed
    /// once per dive, gases, END flag and loop flag.
    struct SeriesCache {
        std::shared_ptr<const model::SampleSet> samples;
        std::vector<model::DiveGasMixPtr> gases;
        bool endCountsOxygen = false;
        bool useLoopPpo2 = false;
        std::shared_ptr<const std::vector<float>> series;
    };
    SeriesCache m_density;
    SeriesCache m_end;
    int m_seriesComputations = 0;

    ChartLegend* m_cellLegend = nullptr;
    ChartLegend* m_tankLegend = nullptr;
};

} // namespace kb::ui
