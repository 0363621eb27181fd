// The profile chart as both dive screens show it: the chart with the
// crosshair read-out over it, inside the crosshair scrubber. The owner keeps
// the crosshair index: it hears crosshairMoved / crosshairEnded and hands the
// index back through setCursorIndex, which moves the cursor line and the
// read-out together.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "ui/charts/profile_chart.h"

namespace kb::ui {

class CrosshairOverlay;
class CrosshairTooltip;

class ProfileChartView : public QWidget {
    Q_OBJECT

public:
    explicit ProfileChartView(QWidget* parent = nullptr);

    [[nodiscard]] ProfileChart* chart() const { return m_chart; }
    [[nodiscard]] CrosshairOverlay* overlay() const { return m_overlay; }
    [[nodiscard]] CrosshairTooltip* tooltip() const { return m_tooltip; }

    void setDive(ProfileDive dive);
    void setVisibleTraces(TraceSet traces);
    void setUseSpeedColoredGraph(bool on);
    void setZoomWindow(double start, double end);
    /// Shows the cursor line and the read-out at the sample, or removes both.
    void setCursorIndex(std::optional<std::int64_t> index);
    [[nodiscard]] std::optional<std::int64_t> cursorIndex() const { return m_cursor; }

    /// x of sample `index` in a chart `width` wide, as the painter places
    /// it; 40 (the plot's left edge) for a dive of one sample.
    [[nodiscard]] static double crosshairXFor(std::int64_t index, std::int64_t sampleCount, double zoomStart,
                                              double zoomEnd, double width);

Q_SIGNALS:
    void crosshairMoved(std::int64_t index);
    void crosshairEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshReadout();

    ProfileChart* m_chart = nullptr;
    CrosshairTooltip* m_tooltip = nullptr;
    CrosshairOverlay* m_overlay = nullptr;
    std::optional<std::int64_t> m_cursor;
};

} // namespace kb::ui
