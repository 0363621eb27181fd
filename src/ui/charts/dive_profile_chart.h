// A planned dive drawn as depth over run time: one straight segment per leg,
// a light fill up to the surface, depth and time grids with labels, a marker
// and a gas name at every gas switch, and a dashed line at the maximum depth.
// The chart computes nothing about the plan; it draws the legs it is given.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "platform/theme/theme_palette.h"

class QLabel;
class QStackedLayout;

namespace kb::ui {

class DiveProfilePainter {
public:
    static constexpr double kPlotLeft = 36;
    static constexpr double kPlotTop = 6;
    static constexpr double kPlotRight = 8;
    static constexpr double kPlotBottom = 18;
    static constexpr double kDashOn = 4;
    static constexpr double kDashOff = 3;

    struct Waypoint {
        double minutes = 0;
        double depth = 0;
    };
    struct Label {
        QString text;
        QRectF box; ///< where the text is drawn
    };
    struct GasSwitch {
        double x = 0;
        double fromY = 0; ///< the line runs from here up
        double toY = 0; ///< to the plot's top, or to its label's top below the first row
    };

    /// Everything one paint draws, placed for a canvas size.
    struct Scene {
        double depthCeiling = 0;
        double timeCeiling = 0;
        double timeStep = 0;
        QRectF plot;
        std::vector<double> depthLines; ///< y of each depth grid line
        std::vector<double> timeLines; ///< x of each time grid line
        std::vector<Label> depthLabels;
        std::vector<Label> timeLabels;
        Label unitLabel;
        QPainterPath fill;
        QPainterPath line;
        std::vector<GasSwitch> switches;
        /// The first leg's gas, then one per switch: each 2 px right of its
        /// line, in the first row (from the top) where it stands 4 px clear
        /// of every label already there.
        std::vector<Label> gasLabels;
        double maxDepthY = 0;
    };

    /// `legs` are drawn as given: callers pass only the legs that last at
    /// least one whole second (see drawnLegs).
    DiveProfilePainter(std::vector<analysis::AscentStop> legs, ThemePalette palette);

    [[nodiscard]] const std::vector<analysis::AscentStop>& legs() const { return m_legs; }

    /// The scene for a canvas of `size`; none when there is nothing to draw
    /// (no time or depth, a value that is not finite, or no room for a plot).
    [[nodiscard]] std::optional<Scene> scene(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;
    /// True when the legs differ by legsEqual or the palette differs.
    [[nodiscard]] bool shouldRepaint(const DiveProfilePainter& old) const;

    /// The legs whose duration is at least one whole second, in order.
    [[nodiscard]] static std::vector<analysis::AscentStop> drawnLegs(const std::vector<analysis::AscentStop>& legs);
    /// (0, first leg's from depth), then the running minutes and to depth
    /// after every leg.
    [[nodiscard]] static std::vector<Waypoint> waypoints(const std::vector<analysis::AscentStop>& legs);
    /// 1, 2 or 5 times the power of ten of v's leading digit, at least v; 1
    /// for v ≤ 0.
    [[nodiscard]] static double niceCeiling(double v);
    /// A grid step near a fifth of v: 1, 2, 5 or 10 times a power of ten.
    [[nodiscard]] static double niceStep(double v);
    /// Same list, or leg by leg equal depths (NaN never equal), durations,
    /// the very same gas object and equal setpoints.
    [[nodiscard]] static bool legsEqual(const std::vector<analysis::AscentStop>& a,
                                        const std::vector<analysis::AscentStop>& b);

private:
    std::vector<analysis::AscentStop> m_legs;
    ThemePalette m_palette;
};

class DiveProfileChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 180;

    explicit DiveProfileChart(QWidget* parent = nullptr);

    void setLegs(const std::vector<analysis::AscentStop>& legs);

    [[nodiscard]] bool showsPlaceholder() const;
    /// The painter of the drawn legs; none while the placeholder shows.
    [[nodiscard]] const DiveProfilePainter* painter() const;
    /// How often new legs or a new palette asked the canvas to repaint.
    [[nodiscard]] int repaintRequests() const { return m_repaintRequests; }

protected:
    void changeEvent(QEvent* event) override;

private:
    class Canvas;

    void rebuild();

    std::vector<analysis::AscentStop> m_legs;
    QStackedLayout* m_stack = nullptr;
    QLabel* m_placeholder = nullptr;
    Canvas* m_canvas = nullptr;
    int m_repaintRequests = 0;
};

} // namespace kb::ui
