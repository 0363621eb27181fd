// The read-out of the sample under the crosshair, laid over the chart: the
// full list on a chart 520 px wide or wider, compact chips below that, at the
// chart's right edge when the crosshair is right of the middle, else at its
// left edge. It never takes the pointer: presses reach the crosshair below.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "ui/charts/crosshair_readout.h"

namespace kb::ui {

class CrosshairTooltip : public QWidget {
public:
    explicit CrosshairTooltip(QWidget* parent = nullptr);

    /// Shows the read-out for `inputs` with the crosshair at x inside a chart
    /// as wide as this widget.
    void showReadout(ReadoutInputs inputs, double crosshairX);
    /// Removes the read-out.
    void clearReadout();

    [[nodiscard]] bool hasReadout() const { return m_inputs.has_value(); }
    /// The panel now shown ("crosshairTooltipBox" or "crosshairTooltipBoxCompact"), or null.
    [[nodiscard]] QWidget* panel() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    std::optional<ReadoutInputs> m_inputs;
    double m_crosshairX = 0;
    QWidget* m_list = nullptr;
    QWidget* m_compact = nullptr;
};

} // namespace kb::ui
