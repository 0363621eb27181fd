// The loop ppO2, the setpoint and the three oxygen cells of one logged dive
// on one 0 to 2 bar scale, with a legend in the top-left corner, so that a
// rebreather diver can compare the cells with each other and with the
// setpoint after the dive.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <map>
#include <memory>
#include <span>

#include "data/models/sample_set.h"

class QLabel;
class QStackedLayout;

namespace kb::ui {

/// Paints the grid and the traces; keeps nothing between calls.
///
/// Columns are read up to the sample count; a set read from storage may hold
/// shorter ones, and a missing value is skipped like a NaN: the trace joins
/// the samples on either side, so it never breaks. An infinite value is
/// pinned to the edge it points to.
class CellDataPainter {
public:
    struct Colours {
        QColor cell1;
        QColor cell2;
        QColor cell3;
        QColor ppo2;
        QColor setpoint;
        QColor grid;
        bool operator==(const Colours&) const = default;
    };

    static constexpr double kPlotLeft = 36;
    static constexpr double kPlotTop = 8;
    static constexpr double kPlotRight = 12;
    static constexpr double kPlotBottom = 18;
    /// Millivolts × this give bar, the same factor for all three cells.
    static constexpr double kMvToBar = 0.021;

    CellDataPainter(std::shared_ptr<const model::SampleSet> samples, Colours colours, bool showCells, bool showPpo2,
                    bool showSetpoint);

    void paint(QPainter& painter, QSizeF size) const;
    /// True when the samples are another object or a colour differs.
    [[nodiscard]] bool shouldRepaint(const CellDataPainter& old) const;

    /// Whether any of the first `count` values is not 0 (NaN is not 0).
    [[nodiscard]] static bool hasNonZero(std::span<const float> column, std::size_t count);
    /// The y of a value in bar for a plot from `top` to `bottom`: 0 bar on
    /// the bottom edge, 2 bar on the top edge, values beyond pinned.
    [[nodiscard]] static double yForBar(double bar, double top, double bottom);
    /// The trace of the first `count` values (each × `scale` for bar) across
    /// a plot of `size`, NaN and missing values skipped.
    [[nodiscard]] static QPainterPath tracePath(std::span<const float> column, std::size_t count, double scale,
                                                QSizeF size, bool decimate = true);

private:
    std::shared_ptr<const model::SampleSet> m_samples;
    Colours m_colours;
    bool m_showCells;
    bool m_showPpo2;
    bool m_showSetpoint;
};

class CellDataChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 220;

    explicit CellDataChart(QWidget* parent = nullptr);

    /// The dive's samples and the names of the cells in service, by slot (1
    /// to 3); a slot without a name shows as "Cell <slot>".
    void setData(std::shared_ptr<const model::SampleSet> samples, std::map<int, QString> cellNames);

    [[nodiscard]] bool showsPlaceholder() const;
    /// The legend's entries, in order.
    [[nodiscard]] QStringList legendLabels() const;
    /// How often the canvas was asked to repaint for new data or colours.
    [[nodiscard]] int repaintRequests() const { return m_repaintRequests; }
    /// The painter of the current data; none while the placeholder shows.
    [[nodiscard]] const CellDataPainter* painter() const;

    /// The name of a cell slot in the legend.
    [[nodiscard]] static QString cellLabel(const std::map<int, QString>& names, int slot);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Canvas;
    class Legend;

    void rebuild();
    void placeLegend();

    std::shared_ptr<const model::SampleSet> m_samples;
    std::map<int, QString> m_cellNames;
    QStackedLayout* m_stack = nullptr;
    QLabel* m_placeholder = nullptr;
    Canvas* m_canvas = nullptr;
    Legend* m_legend = nullptr;
    int m_repaintRequests = 0;
};

} // namespace kb::ui
