// The analyzer's two-minute trend: the full chart of O2 and He with a value
// grid and time labels, and the tiny sparkline the collapsed trend row shows.
// The time axis ends at the latest reading, not at the wall clock, so a
// quiet analyzer freezes the picture instead of scrolling it away.
#pragma once

#include <QColor>
#include <QPolygonF>
#include <QSizeF>
#include <QWidget>

#include <vector>

#include "analyzer/transport/analyzer_history_point.h"

class QPainter;

namespace kb::ui {

/// The helium colour of every analyzer view.
inline const QColor kAnalyzerHeliumColor{0x5B, 0xC0, 0xEB};

struct AnalyzerChartScale {
    double lo = 0;
    double hi = 100;
    bool operator==(const AnalyzerChartScale&) const = default;
};

/// Same points in the same order (bitwise, so stars compare equal).
[[nodiscard]] bool sameHistory(const std::vector<analyzer::AnalyzerHistoryPoint>& a,
                               const std::vector<analyzer::AnalyzerHistoryPoint>& b);

/// The points both lines are drawn through: those with finite O2 and He.
[[nodiscard]] std::vector<analyzer::AnalyzerHistoryPoint>
chartPoints(const std::vector<analyzer::AnalyzerHistoryPoint>& history);

/// 0..100 without points; else the points' range widened by 2 and rounded
/// out to whole percent within 0..100, and at least 5 tall.
[[nodiscard]] AnalyzerChartScale analyzerChartScale(const std::vector<analyzer::AnalyzerHistoryPoint>& points);

/// The five grid values lo + i × (hi − lo) / 4 as their labels show them.
[[nodiscard]] std::vector<QString> chartGridLabels(const AnalyzerChartScale& scale);

/// Where a chart of `size` puts values and times: the plot runs from x 34 to
/// W − 8 and from y 8 to H − 18.
struct AnalyzerChartLayout {
    QSizeF size;
    AnalyzerChartScale scale;
    double latest = 0;
    double span = 120;

    static constexpr double kLeft = 34;
    static constexpr double kRight = 8;
    static constexpr double kTop = 8;
    static constexpr double kBottom = 18;

    [[nodiscard]] double plotWidth() const { return size.width() - kLeft - kRight; }
    [[nodiscard]] double plotHeight() const { return size.height() - kTop - kBottom; }
    [[nodiscard]] double y(double value) const;
    /// Not clamped: points older than the span lie left of the plot.
    [[nodiscard]] double x(double seconds) const;
    /// Top-left corners of the "-2 min" and "now" labels.
    [[nodiscard]] QPointF startLabelAt() const { return {kLeft, size.height() - 14}; }
    [[nodiscard]] QPointF nowLabelAt() const { return {size.width() - 32, size.height() - 14}; }
};

enum class AnalyzerGas { o2, he };

/// The sparkline of one gas on a drawing of `size`: the points with a finite
/// value of that gas on its own scale (at least 2 percentage points tall),
/// the time factor clamped to the width. Empty with fewer than 2 points.
[[nodiscard]] QPolygonF sparklinePolyline(const std::vector<analyzer::AnalyzerHistoryPoint>& history, double latest,
                                          double span, QSizeF size, AnalyzerGas gas);

/// Paints the sparkline: O2 first, then He, each 1.5 wide.
class SparklinePainter {
public:
    SparklinePainter(std::vector<analyzer::AnalyzerHistoryPoint> history, double latest, double span, QColor o2Color,
                     QColor heColor);
    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const SparklinePainter& old) const;

private:
    std::vector<analyzer::AnalyzerHistoryPoint> m_history;
    double m_latest;
    double m_span;
    QColor m_o2Color;
    QColor m_heColor;
};

/// Paints the live chart: grid, labels, then He and O2 over it.
class AnalyzerChartPainter {
public:
    AnalyzerChartPainter(std::vector<analyzer::AnalyzerHistoryPoint> history, double latest, double span,
                         QColor o2Color, QColor heColor, QColor gridColor, QColor labelColor);
    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const AnalyzerChartPainter& old) const;
    [[nodiscard]] AnalyzerChartScale scale() const { return m_scale; }
    [[nodiscard]] const std::vector<analyzer::AnalyzerHistoryPoint>& history() const { return m_history; }
    [[nodiscard]] double latest() const { return m_latest; }

private:
    std::vector<analyzer::AnalyzerHistoryPoint> m_history;
    std::vector<analyzer::AnalyzerHistoryPoint> m_points;
    AnalyzerChartScale m_scale;
    double m_latest;
    double m_span;
    QColor m_o2Color;
    QColor m_heColor;
    QColor m_gridColor;
    QColor m_labelColor;
};

/// A full-width chart, 200 high by default, in the current palette.
class AnalyzerLiveChart : public QWidget {
    Q_OBJECT
public:
    explicit AnalyzerLiveChart(QColor o2Color, QColor heColor = kAnalyzerHeliumColor, double span = 120,
                               int height = 200, QWidget* parent = nullptr);

    /// Repaints only when something drawn changed.
    void setHistory(std::vector<analyzer::AnalyzerHistoryPoint> history, double latest);
    void setO2Color(QColor colour);
    [[nodiscard]] const AnalyzerChartPainter& painter() const { return m_painter; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] AnalyzerChartPainter painterFor(std::vector<analyzer::AnalyzerHistoryPoint> history,
                                                  double latest) const;
    void replace(AnalyzerChartPainter painter);

    double m_span;
    QColor m_o2Color;
    QColor m_heColor;
    AnalyzerChartPainter m_painter;
};

} // namespace kb::ui
