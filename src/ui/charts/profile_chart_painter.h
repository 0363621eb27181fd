// Draws one logged dive as depth over time with the traces the diver chose:
// grid, depth area and line, ppO2, setpoint, temperature, tanks, cells, gas
// changes, density, END, GF99, ceiling, the crosshair cursor and the axis
// labels. A plain class over a QPainter so that the chart widget, the
// full-screen page and the benchmarks share one drawing; it keeps nothing
// between calls.
//
// Columns are read up to the sample count, but a set read from storage may
// carry shorter columns: every read is bounds-checked, a missing value counts
// as NaN (it breaks the trace) and a missing gas index as no change.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"
#include "platform/theme/theme_palette.h"
#include "ui/charts/trace_set.h"

class QPainter;

namespace kb::ui {

/// What one painting of the chart is made from. The shared objects are
/// compared by identity in the repaint rule: a new object means new data.
struct ProfilePaintInputs {
    std::shared_ptr<const model::SampleSet> samples;
    TraceSet visibleTraces;
    std::optional<std::int64_t> cursorIndex;
    bool useSpeedColoredGraph = false;
    /// The gases that gasMixIdx indexes; the same gas objects in the same
    /// order count as the same list.
    std::vector<model::DiveGasMixPtr> gasMixes;
    /// Gas density in g/L per sample; null unless density is shown.
    std::shared_ptr<const std::vector<float>> densitySeries;
    /// END in metres per sample; null unless END is shown.
    std::shared_ptr<const std::vector<float>> endSeries;
    std::shared_ptr<const analysis::DecoReplayResult> replay;
    double zoomStart = 0;
    double zoomEnd = 1;
    ThemePalette palette;
};

class ProfileChartPainter {
public:
    /// Plot margins in pixels: the plot runs from kPlotLeft to width −
    /// kPlotRight and from kPlotTop to height − kPlotBottom.
    static constexpr double kPlotLeft = 40;
    static constexpr double kPlotTop = 8;
    static constexpr double kPlotRight = 44;
    static constexpr double kPlotBottom = 24;
    /// Millivolts × this give bar on the ppO2 scale.
    static constexpr double kCellMvToBar = 0.021;
    static constexpr double kDashOn = 6;
    static constexpr double kDashOff = 4;

    explicit ProfileChartPainter(ProfilePaintInputs inputs);

    [[nodiscard]] const ProfilePaintInputs& inputs() const { return m_in; }

    /// The whole chart: the static layer, then the cursor.
    void paint(QPainter& painter, QSizeF size) const;
    /// Everything but the cursor line. The cursor sits inside the plot and
    /// every label outside it, so the layer with the cursor drawn on top
    /// equals a full paint.
    void paintStaticLayer(QPainter& painter, QSizeF size) const;
    /// Images the worker threads paint into, kept by the caller between
    /// layers: a fresh multi-megabyte image per layer costs more in page
    /// faults than its traces cost to paint.
    struct LayerScratch {
        std::vector<QImage> layers;
    };
    /// The static layer into `image` (device pixels, its device pixel ratio
    /// set, cleared by the caller), the traces of a long dive shared out over
    /// worker threads. The same picture as paintStaticLayer up to rounding.
    void renderStaticLayer(QImage& image, QSizeF size, LayerScratch& scratch) const;
    /// The cursor line alone, clipped to the plot.
    void paintCursor(QPainter& painter, QSizeF size) const;

    /// True when this painter draws something other than `old` did.
    [[nodiscard]] bool shouldRepaint(const ProfileChartPainter& old) const;
    /// The repaint rule without the cursor: whether `old`'s static layer can
    /// be shown for this painter.
    [[nodiscard]] bool sameStaticLayer(const ProfileChartPainter& old) const;

    // ---- The pieces of the drawing, public for the tests ----

    /// Deepest of the first n depths (NaN ignored, 0 when none is deeper),
    /// rounded up to a multiple of 5 m and raised to 10 m.
    [[nodiscard]] static double depthAxis(const model::SampleSet& samples);
    /// 5 m up to a 30 m axis, 10 m up to 60 m, else 20 m.
    [[nodiscard]] static double gridStep(double depthAxis);
    /// step, 2 × step, … up to and including the axis.
    [[nodiscard]] static std::vector<double> gridDepths(double depthAxis);

    struct TemperatureScale {
        double lo = 0;
        double hi = 35;
        double coldest = 0;
        double warmest = 0;
        std::size_t coldestIndex = 0;
        std::size_t warmestIndex = 0;
        /// The minimum and maximum are labelled only when they differ by 0.5 °C or more.
        [[nodiscard]] bool labelled() const { return warmest - coldest >= 0.5; }
    };
    /// The temperature scale of the first `count` values: from min(coldest −
    /// 1, 0) to max(warmest + 1, 35); none when no value is a finite number.
    [[nodiscard]] static std::optional<TemperatureScale> temperatureScale(std::span<const float> column,
                                                                          std::size_t count);

    /// The depth line's colour for a vertical speed in m/min (negative is an
    /// ascent), blended between the stops of the speed table; E0E8EC for NaN.
    [[nodiscard]] static QColor colorForRate(double metresPerMinute);

    using XOf = std::function<double(std::size_t)>;
    using YOf = std::function<double(double)>;
    /// The first `count` values as a path whose pen lifts at every NaN (and
    /// at the end of a column shorter than `count`): each unbroken run is one
    /// sub-path.
    [[nodiscard]] static QPainterPath buildBrokenTracePath(std::span<const float> column, std::size_t count,
                                                           const XOf& xOf, const YOf& yOf);
    /// The drawn pieces of a 6 px on, 4 px off dash pattern along `path`,
    /// started afresh (with a drawn dash) on every sub-path and cut at its
    /// end. Qt's own dash patterns scale with the pen width and are trimmed
    /// by the stroker, so the walk is ours.
    [[nodiscard]] static QPainterPath dashedPath(const QPainterPath& path);

    /// The five time labels ("0m" … ) at the fractions 0, ¼, ½, ¾ and 1 of the
    /// shown window.
    [[nodiscard]] static std::vector<QString> timeLabelTexts(std::int64_t sampleCount, std::int64_t intervalMs,
                                                             double zoomStart, double zoomEnd);

    /// One gas-change marker with its label box.
    struct GasChangeMark {
        std::size_t index = 0;
        bool warning = false;
        QString text;
        QRectF box;
        int lane = 0;
    };
    /// The markers of every gas change inside the first n samples, labels
    /// placed in lanes so that no two boxes of one lane overlap. Changes to a
    /// gas index past the gas list, and changes outside the shown window, are
    /// left out. `textWidth` measures a
    /// label at its weight (700 for a warning, else 500).
    [[nodiscard]] static std::vector<GasChangeMark>
    layoutGasChanges(const model::SampleSet& samples, const std::vector<model::DiveGasMixPtr>& gasMixes,
                     const QRectF& plot, const XOf& xOf, const std::function<double(const QString&, bool)>& textWidth,
                     double textHeight);

    /// x of sample i for `n` samples in a plot of width plotW shown through
    /// the window [zoomStart, zoomEnd].
    [[nodiscard]] static double xForIndex(std::size_t i, std::size_t n, double zoomStart, double zoomEnd, double plotW);

private:
    /// What paintStaticLayer draws inside the plot, in drawing order.
    enum class Step : int {
        deco,
        depth,
        ppo2,
        setpoint,
        temperature,
        tanks,
        cells,
        gasChanges,
        density,
        end,
        gf99,
        ceiling,
        count,
    };
    static constexpr int kStepCount = static_cast<int>(Step::count);

    struct Geometry;
    [[nodiscard]] std::optional<Geometry> geometry(QSizeF size) const;

    void paintGrid(QPainter& painter, const Geometry& g) const;
    /// Steps firstStep..endStep − 1, clipped to the plot.
    void paintSteps(QPainter& painter, const Geometry& g, int firstStep, int endStep) const;
    void drawDecoArea(QPainter& p, const Geometry& g) const;
    void drawDepth(QPainter& p, const Geometry& g) const;
    void drawDepthArea(QPainter& p, const Geometry& g) const;
    /// One stroke of the depth line: its colour and its path.
    struct DepthStroke {
        QRgb colour = 0;
        QPainterPath path;
    };
    /// The depth line's strokes in drawing order: one path in the depth
    /// colour, or with speed colours one path per colour in the order the
    /// colours first appear.
    [[nodiscard]] std::vector<DepthStroke> depthLine(const Geometry& g) const;
    void drawTemperature(QPainter& p, const Geometry& g) const;
    void drawTanks(QPainter& p, const Geometry& g) const;
    void drawCells(QPainter& p, const Geometry& g) const;
    void drawGasChangeMarkers(QPainter& p, const Geometry& g) const;
    void drawBandedWalk(QPainter& p, const Geometry& g, const std::vector<float>& series, bool density) const;
    void drawReplayWalk(QPainter& p, const Geometry& g, std::span<const float> column, bool ceiling) const;
    void drawLabels(QPainter& p, const Geometry& g) const;

    ProfilePaintInputs m_in;
};

} // namespace kb::ui
