// The dive's profile on a page of its own: the chart fills the window and the
// diver zooms into and pans along the dive with the wheel, a trackpad, a
// pinch or a drag, resets with a double tap or "Reset zoom", and scrubs the
// crosshair with a long press. The keyboard does all of it: the chart is a
// Tab stop whose arrows scrub the crosshair (the window follows it past an
// edge), + and - zoom, 0 or "Reset zoom" shows the whole dive. The window
// maths live in ZoomWindow; this page turns input events into its calls.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "ui/charts/profile_chart.h"
#include "ui/charts/trace_set.h"
#include "ui/charts/zoom_window.h"

class QGestureEvent;
class QKeyEvent;
class QMouseEvent;
class QNativeGestureEvent;
class QToolButton;
class QTouchEvent;
class QWheelEvent;

namespace kb::ui {

class ProfileChartView;

/// What the opener hands over; passed to the chart unchanged.
struct FullscreenChartInputs {
    ProfileDive dive;
    TraceSet visibleTraces;
    bool useSpeedColoredGraph = false;
    /// The app bar's title ("Dive #12 profile").
    QString title;
};

class FullscreenChartScreen : public QWidget {
    Q_OBJECT

public:
    /// `clock` times pointer presses for the double tap (tests pass a fake one).
    explicit FullscreenChartScreen(FullscreenChartInputs inputs, ZoomWindow::Clock clock = {},
                                   QWidget* parent = nullptr);

    [[nodiscard]] const ZoomWindow& zoom() const { return m_zoom; }
    [[nodiscard]] std::optional<std::int64_t> cursorIndex() const { return m_cursor; }
    [[nodiscard]] ProfileChartView* chartView() const { return m_view; }
    /// Back to the whole dive (the "Reset zoom" action).
    void resetZoom();

Q_SIGNALS:
    /// The app bar's back button: the opener pops the page.
    void backRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The event handlers; each returns whether it consumed the event.
    bool onWheel(QWheelEvent* event);
    bool onMouse(QMouseEvent* event);
    bool onTouch(QTouchEvent* event);
    bool onNativeGesture(QNativeGestureEvent* event);
    bool onGesture(QGestureEvent* event);
    bool onKey(QKeyEvent* event);
    /// Pans the window, at its width, so sample `index` is in view.
    void followCursor(std::int64_t index);
    [[nodiscard]] double pageWidth() const;
    void applyWindow();

    ZoomWindow m_zoom;
    ProfileChartView* m_view = nullptr;
    QToolButton* m_resetButton = nullptr;
    std::optional<std::int64_t> m_cursor;

    // A mouse drag is a scale gesture of factor 1 once it leaves the slop.
    std::optional<QPointF> m_mousePress;
    bool m_dragging = false;
    double m_nativeScale = 1;
};

} // namespace kb::ui
