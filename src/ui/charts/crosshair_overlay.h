// The crosshair scrubber around the profile chart: press and hold, then move
// along the chart, and the sample under the finger is reported on every move;
// letting go ends the scrub. A press that moves away before the hold counts
// is left to the page (a drag pans the full-screen chart).
#pragma once

#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>

namespace kb::ui {

class CrosshairOverlay : public QWidget {
    Q_OBJECT

public:
    /// How long a press must be held before it scrubs.
    static constexpr std::chrono::milliseconds kLongPressDelay{500};
    /// How far (px) a held pointer may drift before the hold is taken for a drag.
    static constexpr double kLongPressSlop = 18;

    /// Wraps `child` (the chart stack), which fills the overlay.
    explicit CrosshairOverlay(QWidget* child, QWidget* parent = nullptr);

    void setSampleCount(std::int64_t sampleCount) { m_sampleCount = sampleCount; }
    void setZoomWindow(double start, double end);
    /// Tests shorten the hold; the application keeps kLongPressDelay.
    void setLongPressDelay(std::chrono::milliseconds delay);

    /// True between the hold being recognised and the release.
    [[nodiscard]] bool scrubbing() const { return m_scrubbing; }
    /// True while a press may still become a hold.
    [[nodiscard]] bool holdPending() const { return m_holdTimer.isActive(); }

    /// The sample under x in an overlay `width` wide: the plot fraction (40 px
    /// left and 44 px right inset, clamped to 0..1) mapped through the zoom
    /// window onto the sample range, rounded. 0 when the overlay has no plot
    /// width or the dive fewer than two samples.
    [[nodiscard]] static std::int64_t indexFromX(double x, double width, std::int64_t sampleCount, double zoomStart,
                                                 double zoomEnd);

Q_SIGNALS:
    /// The sample under the pointer, on the hold and on every move after it.
    void indexChanged(std::int64_t index);
    /// The scrub ended (release or cancel).
    void ended();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void onHold();
    void report(double x);

    std::int64_t m_sampleCount = 0;
    double m_zoomStart = 0;
    double m_zoomEnd = 1;
    QTimer m_holdTimer;
    QPointF m_pressPos;
    bool m_scrubbing = false;
};

} // namespace kb::ui
