// One oxygen cell's millivolt output across the dives of its service life,
// one point per dive, so the diver can watch the cell age: the surface
// reading or the peak reading, with the baseline, recent, WATCH and REPLACE
// lines in the peak view. Tapping a point shows a card that opens its dive.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "data/db/dao/equipment_dao.h"
#include "platform/theme/theme_palette.h"

class QAbstractButton;
class QDialog;
class QLabel;
class QStackedLayout;

namespace kb::ui {

/// One dive's figure of a cell.
struct CellMvChartPoint {
    QDateTime date; ///< the dive's start
    QString diveId;
    double mv = 0;
};

/// The stored points as the chart takes them: the dive's local start time
/// read in the system's time zone.
[[nodiscard]] std::vector<CellMvChartPoint> cellMvChartPoints(const std::vector<db::CellMvPoint>& points);

enum class CellMvMetric { surface, peak };

/// Where things go on a chart of one size for one series.
class CellMvChartLayout {
public:
    static constexpr double kPlotLeft = 56;
    static constexpr double kPlotTop = 16;
    static constexpr double kPlotRight = 14;
    static constexpr double kPlotBottom = 28;

    struct NiceRange {
        double min = 0;
        double max = 0;
        double step = 0;
    };

    /// `series` must not be empty. A baseline above 0 widens the scale to
    /// hold the baseline and both thresholds.
    CellMvChartLayout(QSizeF size, const std::vector<CellMvChartPoint>& series, std::optional<double> baseline);

    [[nodiscard]] double plotW() const { return m_plotW; }
    [[nodiscard]] double plotH() const { return m_plotH; }
    [[nodiscard]] std::int64_t minTime() const { return m_minTime; }
    [[nodiscard]] std::int64_t maxTime() const { return m_maxTime; }
    [[nodiscard]] double timeRange() const { return m_timeRange; }
    [[nodiscard]] double niceMinMv() const { return m_range.min; }
    [[nodiscard]] double niceMaxMv() const { return m_range.max; }
    [[nodiscard]] double mvStep() const { return m_range.step; }
    [[nodiscard]] double mvRange() const { return m_mvRange; }

    [[nodiscard]] double xAt(std::int64_t msSinceEpoch) const;
    [[nodiscard]] double yAt(double mv) const;
    [[nodiscard]] QPointF pointAt(std::size_t i) const;

    /// A scale of whole steps around lo..hi; a flat series gets a pad on
    /// each side (a tenth of the value, 0.5 to 5; 1 around 0).
    [[nodiscard]] static NiceRange niceRange(double lo, double hi);
    /// 1, 2, 5 or 10 times a power of ten near a quarter of the span.
    [[nodiscard]] static double niceStep(double span);

private:
    const std::vector<CellMvChartPoint>* m_series;
    double m_plotW = 1;
    double m_plotH = 1;
    std::int64_t m_minTime = 0;
    std::int64_t m_maxTime = 0;
    double m_timeRange = 1;
    NiceRange m_range;
    double m_mvRange = 1;
};

/// A horizontal line of the peak view.
struct CellMvReferenceLine {
    QColor color;
    bool dashed = false;
    QString label;
    double mv = 0;
};

/// Paints one state of the chart; keeps nothing between calls.
class CellMvChartPainter {
public:
    static constexpr double kDashOn = 5;
    static constexpr double kDashOff = 4;
    /// Label text height: size 11 at line height 1.0.
    static constexpr double kLabelHeight = 11;

    CellMvChartPainter(const std::vector<CellMvChartPoint>& series, ThemePalette palette,
                       std::optional<std::size_t> selected, std::optional<double> baseline,
                       std::optional<double> recent);

    void paint(QPainter& painter, QSizeF size) const;

    /// The lines of a baseline above 0, in order BASELINE, RECENT (for a
    /// recent value above 0), WATCH, REPLACE, each kept only when it lies on
    /// the layout's scale.
    [[nodiscard]] static std::vector<CellMvReferenceLine> referenceLines(const CellMvChartLayout& layout,
                                                                         std::optional<double> baseline,
                                                                         std::optional<double> recent,
                                                                         const QColor& baselineColour);
    /// Label tops pushed apart: sorted by natural top, each at least 3 px
    /// below the bottom of the one above. Returns the tops in sorted order
    /// and, in `order`, the index of the label each belongs to.
    [[nodiscard]] static std::vector<double> stackLabels(const std::vector<double>& naturalTops,
                                                         const std::vector<double>& heights,
                                                         std::vector<std::size_t>* order = nullptr);
    /// "Mar '24": the local month and year of a time in ms since the epoch.
    [[nodiscard]] static QString monthLabel(std::int64_t msSinceEpoch);
    /// The four time-axis texts of a layout.
    [[nodiscard]] static std::vector<QString> timeLabels(const CellMvChartLayout& layout);
    /// The scale's values and their texts.
    [[nodiscard]] static std::vector<std::pair<double, QString>> scaleLabels(const CellMvChartLayout& layout);

private:
    const std::vector<CellMvChartPoint>& m_series;
    ThemePalette m_palette;
    std::optional<std::size_t> m_selected;
    std::optional<double> m_baseline;
    std::optional<double> m_recent;
};

class CellMvChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int kChartHeight = 220;
    /// A tap selects the nearest point no farther than this.
    static constexpr double kTapRadius = 32;

    explicit CellMvChart(QWidget* parent = nullptr);

    /// The cell's two series (oldest first) and, from its health grade, the
    /// baseline and recent peaks (none with fewer than five dives). The metric
    /// and the selection survive; a selection past the end of the new series
    /// is cleared.
    void setData(std::vector<CellMvChartPoint> surface, std::vector<CellMvChartPoint> peak,
                 std::optional<double> baseline, std::optional<double> recent);

    [[nodiscard]] CellMvMetric metric() const { return m_metric; }
    /// Shows the other series and clears the selection.
    void setMetric(CellMvMetric metric);
    [[nodiscard]] std::optional<std::size_t> selectedIndex() const { return m_selected; }
    /// The series and the lines the current metric shows.
    [[nodiscard]] const std::vector<CellMvChartPoint>& series() const;
    [[nodiscard]] std::optional<double> shownBaseline() const;
    [[nodiscard]] std::optional<double> shownRecent() const;

    /// Selects the point nearest `position` on a chart of `size` when it is
    /// within the tap radius, else clears the selection.
    void handleTap(QPointF position, QSizeF size);
    /// The keyboard's pick: Right and Left the next and previous point (the
    /// first step the first or last), Home and End the ends, Escape clears.
    /// Returns whether the key did anything.
    bool selectByKey(int key);
    /// Opens the "Reading cell health" dialog and returns it.
    QDialog* showHelp();

Q_SIGNALS:
    /// The card of a selected point was tapped.
    void openDiveRequested(const QString& diveId);

protected:
    void changeEvent(QEvent* event) override;

private:
    class Canvas;
    class Card;

    void refresh();

    std::vector<CellMvChartPoint> m_surface;
    std::vector<CellMvChartPoint> m_peak;
    std::optional<double> m_baseline;
    std::optional<double> m_recent;
    CellMvMetric m_metric = CellMvMetric::peak;
    std::optional<std::size_t> m_selected;

    QAbstractButton* m_surfaceButton = nullptr;
    QAbstractButton* m_peakButton = nullptr;
    QAbstractButton* m_helpButton = nullptr;
    QStackedLayout* m_stack = nullptr;
    QLabel* m_empty = nullptr;
    Canvas* m_canvas = nullptr;
    Card* m_card = nullptr;
};

} // namespace kb::ui
