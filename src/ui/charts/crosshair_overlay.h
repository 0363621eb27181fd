// The crosshair scrubber around the profile chart: press and hold, then move
// along the chart, and the sample under the finger is reported on every move;
// letting go ends the scrub. A press that moves away before the hold counts
// is left to the page (a drag pans the full-screen chart).
//
// The keyboard scrubs as the pointer does: the chart is a Tab stop with the
// ring; Left and Right move the crosshair one sample, Shift+arrow and Page
// Up / Page Down a tenth of the shown window, Home and End to the dive's
// first and last sample. Escape, or the focus leaving, ends the scrub as a
// release does. The owner hears the same two signals either way, so the
// read-out is the pointer's.
#pragma once

#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>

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
    [[nodiscard]] std::int64_t sampleCount() const { return m_sampleCount; }
    void setZoomWindow(double start, double end);
    /// Tests shorten the hold; the application keeps kLongPressDelay.
    void setLongPressDelay(std::chrono::milliseconds delay);

    /// True between the hold being recognised and the release.
    [[nodiscard]] bool scrubbing() const { return m_scrubbing; }
    /// True while a press may still become a hold.
    [[nodiscard]] bool holdPending() const { return m_holdTimer.isActive(); }

    /// The sample the owner shows the crosshair at (none: hidden); the keys
    /// move on from it.
    void setShownIndex(std::optional<std::int64_t> index) { m_shown = index; }
    [[nodiscard]] std::optional<std::int64_t> shownIndex() const { return m_shown; }

    /// Where a key moves the crosshair from `shown` (none: hidden) in a dive
    /// of `sampleCount` samples with the zoom window [zoomStart, zoomEnd];
    /// none when the key does not move it. The first step shows it at the
    /// window's edge the key moves away from.
    [[nodiscard]] static std::optional<std::int64_t> indexAfterKey(int key, Qt::KeyboardModifiers modifiers,
                                                                   std::optional<std::int64_t> shown,
                                                                   std::int64_t sampleCount, double zoomStart,
                                                                   double zoomEnd);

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
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void end();
    void onHold();
    void report(double x);

    std::int64_t m_sampleCount = 0;
    double m_zoomStart = 0;
    double m_zoomEnd = 1;
    QTimer m_holdTimer;
    QPointF m_pressPos;
    bool m_scrubbing = false;
    std::optional<std::int64_t> m_shown;
};

} // namespace kb::ui
