/*
 * Builds a page with an app bar above one profile chart and turns wheel, mouse, touch, pinch and
 * key input on the chart into a moving zoom window. Input comes in through an event filter on the
 * chart's overlay, which hands each handled event type to its own handler before the overlay sees
 * it. The handlers alter m_zoom, which holds the window, and applyWindow then carries it to the
 * view and the reset button. Drags and pinches share one order of calls on m_zoom: scaleStart,
 * scaleUpdate with the scale since the start, scaleEnd. The view reports its crosshair back by
 * signals, and m_cursor keeps the last index so that the keys can zoom about it.
 */
#include "ui/charts/fullscreen_chart_screen.h"

#include <QGestureEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QPointer>
#include <QPointingDevice>
#include <QToolButton>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "ui/charts/crosshair_overlay.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/shell/keyboard_order.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

/// The pointer id of the mouse; touch points keep their own ids above it.
constexpr int kMousePointer = -1;

// An event without a device counts as not from a touch screen, so onMouse treats it as a real
// mouse.
bool fromTouchScreen(const QInputEvent* event)
{
    return event->device() != nullptr && event->device()->type() == QInputDevice::DeviceType::TouchScreen;
}

} // namespace

// The event filter reads m_view, so it is installed only after the view exists.
FullscreenChartScreen::FullscreenChartScreen(FullscreenChartInputs inputs, ZoomWindow::Clock clock, QWidget* parent)
    : QWidget(parent)
    , m_zoom(std::move(clock))
{
    setObjectName(QStringLiteral("fullscreenChartScreen"));

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("fullscreenChartAppBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 8, 4);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("fullscreenChartBack"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAutoRaise(true);
    back->setProperty("kbVariant", QStringLiteral("text"));
    setThemedIcon(back, AppIcon::chevronLeft, &ThemePalette::textPrimary, 24);
    back->setIconSize(QSize(24, 24));
    connect(back, &QToolButton::clicked, this, &FullscreenChartScreen::backRequested);
    auto* title = new PaintedLabel(inputs.title, textFont(16, 600), &ThemePalette::textPrimary, bar);
    title->setObjectName(QStringLiteral("fullscreenChartTitle"));
    m_resetButton = new QToolButton(bar);
    m_resetButton->setObjectName(QStringLiteral("fullscreenChartResetZoom"));
    m_resetButton->setToolTip(QStringLiteral("Reset zoom"));
    m_resetButton->setAutoRaise(true);
    m_resetButton->setProperty("kbVariant", QStringLiteral("text"));
    setThemedIcon(m_resetButton, AppIcon::zoomOutMap, &ThemePalette::textPrimary, 24);
    m_resetButton->setIconSize(QSize(24, 24));
    // Hidden explicitly, so showing the page does not show the button with it; applyWindow reveals
    // it once the window is zoomed.
    m_resetButton->hide();
    connect(m_resetButton, &QToolButton::clicked, this, [this] { resetZoom(); });
    barLayout->addWidget(back);
    barLayout->addWidget(title, 1);
    barLayout->addWidget(m_resetButton);

    m_view = new ProfileChartView(this);
    m_view->setVisibleTraces(inputs.visibleTraces);
    m_view->setUseSpeedColoredGraph(inputs.useSpeedColoredGraph);
    m_view->setDive(std::move(inputs.dive));
    // Set directly and not through applyWindow, since the reset button is already in its starting
    // state.
    m_view->setZoomWindow(m_zoom.start(), m_zoom.end());
    connect(m_view, &ProfileChartView::crosshairMoved, this, [this](std::int64_t index) {
        // The pointer's crosshair is always in view; the keys' may step past
        // an edge, and the window follows it there.
        followCursor(index);
        m_cursor = index;
        m_view->setCursorIndex(index);
    });
    connect(m_view, &ProfileChartView::crosshairEnded, this, [this] {
        m_cursor.reset();
        m_view->setCursorIndex(std::nullopt);
    });

    CrosshairOverlay* overlay = m_view->overlay();
    // Without this attribute Qt sends the overlay no touch events, and without the grab below no
    // pinch gestures, so onTouch and onGesture would not run.
    overlay->setAttribute(Qt::WA_AcceptTouchEvents);
    overlay->grabGesture(Qt::PinchGesture);
    overlay->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_view, 1);
    // The page opens on the chart: +, - and 0 zoom at once, the arrows scrub.
    setFirstControl(*this, [overlay = QPointer<QWidget>(overlay)] { return overlay.data(); });
}

void FullscreenChartScreen::resetZoom()
{
    m_zoom.reset();
    applyWindow();
}

// The width is the overlay's because the x positions given to m_zoom are in the overlay's
// coordinates. Before the first layout it may be 0, and the fallback keeps that out of the zoom
// arithmetic.
double FullscreenChartScreen::pageWidth() const
{
    const int w = m_view->overlay()->width();
    return w > 0 ? w : ZoomWindow::kUnsizedPageWidth;
}

// A change in m_zoom is not seen until this runs, so code that alters the window must call it
// afterwards.
void FullscreenChartScreen::applyWindow()
{
    m_view->setZoomWindow(m_zoom.start(), m_zoom.end());
    m_resetButton->setVisible(m_zoom.zoomed());
}

// Returning true keeps the event from the overlay. Types not listed leave consumed false and go on
// to it, as do the mouse and touch events, which the handlers here only observe.
bool FullscreenChartScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view->overlay())
        return QWidget::eventFilter(watched, event);
    bool consumed = false;
    invokeGuarded("Profile zoom", [&] {
        switch (event->type()) {
        case QEvent::Wheel:
            consumed = onWheel(static_cast<QWheelEvent*>(event));
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            consumed = onMouse(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            consumed = onTouch(static_cast<QTouchEvent*>(event));
            break;
        case QEvent::NativeGesture:
            consumed = onNativeGesture(static_cast<QNativeGestureEvent*>(event));
            break;
        case QEvent::Gesture:
            consumed = onGesture(static_cast<QGestureEvent*>(event));
            break;
        case QEvent::KeyPress:
            consumed = onKey(static_cast<QKeyEvent*>(event));
            break;
        default:
            break;
        }
    });
    return consumed;
}

bool FullscreenChartScreen::onWheel(QWheelEvent* event)
{
    // A trackpad gives pixels; a wheel gives eighths of a degree, 120 a notch.
    // Qt's deltas are positive away from the user; the window zooms out when
    // the wheel turns towards the user, so the signs flip.
    const QPointF delta =
        !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 8.0;
    // One notch away from the user is 120, which becomes 120 / 8 = 15 and is passed as -15, the
    // same step onKey uses for +.
    if (m_zoom.scroll(-delta.x(), -delta.y(), event->position().x(), pageWidth()))
        applyWindow();
    // Accepted even when the window did not change; otherwise Qt would offer the wheel event to
    // the parent widgets.
    event->accept();
    return true;
}

// Returns false on every path, so the overlay gets the same events and can still start a crosshair
// hold.
bool FullscreenChartScreen::onMouse(QMouseEvent* event)
{
    // A second quick press also arrives as a double-click event after its
    // press event; only the press counts. A press Qt made from a touch was
    // counted by the touch handler.
    const bool touch = fromTouchScreen(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton)
            return false;
        if (!touch && m_zoom.pointerDown(kMousePointer))
            applyWindow();
        // Recorded for presses made from a touch as well, so a one-finger drag pans through the
        // same code as the mouse.
        m_mousePress = event->position();
        m_dragging = false;
        return false; // the crosshair may still take it as a hold
    case QEvent::MouseMove: {
        // Without a recorded press this is mere hovering, and while the crosshair is being
        // scrubbed the same movement must not pan the window.
        if (!m_mousePress || m_view->overlay()->scrubbing())
            return false;
        const QPointF moved = event->position() - *m_mousePress;
        // The distance counts both directions, so a move of 3 px across and 4 px down is 5 px. The
        // scale starts at the press point, not at the current one, so the travel spent crossing
        // the slop belongs to the drag.
        if (!m_dragging && std::hypot(moved.x(), moved.y()) > CrosshairOverlay::kLongPressSlop) {
            m_dragging = true;
            m_zoom.scaleStart(m_mousePress->x());
        }
        // A scale of 1.0 leaves the zoom as it is, so only the movement of x acts on the window.
        if (m_dragging && m_zoom.scaleUpdate(1.0, event->position().x(), pageWidth()))
            applyWindow();
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (event->button() != Qt::LeftButton)
            return false;
        // Mirrors the press: touch points are lifted in onTouch by their own ids.
        if (!touch)
            m_zoom.pointerUp(kMousePointer);
        if (m_dragging)
            m_zoom.scaleEnd();
        m_mousePress.reset();
        m_dragging = false;
        return false;
    default:
        return false;
    }
}

// Shifts the window by as little as brings the sample to its nearer edge, keeping the width. With
// a window from 0.25 to 0.5 and a sample at 0.75, the new start is 0.75 - 0.25 = 0.5, so the
// sample stands at the right edge.
void FullscreenChartScreen::followCursor(std::int64_t index)
{
    const std::int64_t count = m_view->chart()->dive().samples ? m_view->chart()->dive().samples->sampleCount : 0;
    // One sample or none has no span, and count - 1 would divide by zero for a single sample.
    if (count <= 1)
        return;
    // The position as a fraction of the dive: index 75 of 101 samples is 75 / 100 = 0.75.
    const double at = static_cast<double>(index) / static_cast<double>(count - 1);
    const double w = m_zoom.width();
    if (at < m_zoom.start())
        m_zoom.place(w, at);
    else if (at > m_zoom.end())
        m_zoom.place(w, at - w);
    else
        return;
    applyWindow();
}

// Shift and the keypad are let through because + may need either; with other modifiers the key is
// left to the overlay, as are keys not handled here, such as the arrows.
bool FullscreenChartScreen::onKey(QKeyEvent* event)
{
    // + and - zoom as a wheel notch does, about the crosshair when it shows
    // (else the plot's middle); 0 is the double tap, the whole dive again.
    if ((event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier)
        return false;
    const int key = event->key();
    if (key == Qt::Key_0) {
        resetZoom();
        return true;
    }
    // The = and _ keys count too, so zooming does not depend on whether Shift is held on layouts
    // that pair them with + and -.
    const bool in = key == Qt::Key_Plus || key == Qt::Key_Equal;
    const bool out = key == Qt::Key_Minus || key == Qt::Key_Underscore;
    if (!in && !out)
        return false;
    const double width = pageWidth();
    double x = ZoomWindow::kInsetLeft + ZoomWindow::plotWidth(width) / 2; // the plot's middle
    // The crosshair's x depends on the current window, so it is worked out before scroll changes
    // that window.
    if (const ProfileDive& dive = m_view->chart()->dive(); m_cursor && dive.samples)
        x = ProfileChartView::crosshairXFor(*m_cursor, dive.samples->sampleCount, m_zoom.start(), m_zoom.end(), width);
    // A wheel notch is 15 px of scroll; towards the user zooms out.
    if (m_zoom.scroll(0, in ? -15.0 : 15.0, x, width))
        applyWindow();
    return true;
}

bool FullscreenChartScreen::onTouch(QTouchEvent* event)
{
    bool reset = false;
    for (const QEventPoint& point : event->points()) {
        // pointerDown stands before the || so that it runs for each pressed point; the other way
        // round, a reset already found would skip counting the rest.
        if (point.state() == QEventPoint::Pressed)
            reset = m_zoom.pointerDown(point.id()) || reset;
        else if (point.state() == QEventPoint::Released)
            m_zoom.pointerUp(point.id());
    }
    // Points in a cancelled touch need not be in the released state, so they are lifted here, or
    // m_zoom would go on counting them as down.
    if (event->type() == QEvent::TouchCancel) {
        for (const QEventPoint& point : event->points())
            m_zoom.pointerUp(point.id());
    }
    if (reset)
        applyWindow();
    return false; // left to Qt, which turns a lone finger into mouse events
}

bool FullscreenChartScreen::onNativeGesture(QNativeGestureEvent* event)
{
    const double x = event->position().x();
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        m_nativeScale = 1;
        m_zoom.scaleStart(x);
        break;
    case Qt::ZoomNativeGesture:
        // A zoom may arrive with no begin event before it, so the scale is opened here if none is
        // running.
        if (!m_zoom.scaling()) {
            m_nativeScale = 1;
            m_zoom.scaleStart(x);
        }
        // Each event carries the change since the last one.
        m_nativeScale *= 1 + event->value();
        // The scale is the product since the start: two events of 0.1 give 1.1 × 1.1 = 1.21.
        if (m_zoom.scaleUpdate(m_nativeScale, x, pageWidth()))
            applyWindow();
        break;
    case Qt::EndNativeGesture:
        m_zoom.scaleEnd();
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

bool FullscreenChartScreen::onGesture(QGestureEvent* event)
{
    auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
    if (pinch == nullptr)
        return false;
    // Brought into the overlay's coordinates to match the x of the other handlers.
    const double x = m_view->overlay()->mapFromGlobal(pinch->centerPoint()).x();
    if (pinch->state() == Qt::GestureStarted || !m_zoom.scaling())
        m_zoom.scaleStart(x);
    // totalScaleFactor already covers the whole pinch, so nothing is multiplied up here as it is
    // for native gestures.
    if (m_zoom.scaleUpdate(pinch->totalScaleFactor(), x, pageWidth()))
        applyWindow();
    // A cancelled pinch ends like a finished one: the window stays where the last update put it.
    if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
        m_zoom.scaleEnd();
    event->accept(pinch);
    return true;
}

} // namespace kb::ui
