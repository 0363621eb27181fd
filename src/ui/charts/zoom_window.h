// The visible time window of the full-screen profile and the maths of its
// inputs: wheel zoom and pan, scale gestures (pinch, trackpad, drag), and the
// double tap that resets it. Widget-free, so every rule is tested directly.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>

namespace kb::ui {

class ZoomWindow {
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    /// Narrowest window, as a fraction of the dive.
    static constexpr double kMinWidth = 0.02;
    /// From this width down the page offers "Reset zoom"; below it a
    /// horizontal scroll pans.
    static constexpr double kFullWidth = 0.99;
    /// Two lone presses closer than this reset the zoom.
    static constexpr std::chrono::milliseconds kDoubleTapWindow{300};
    /// Plot insets of the chart, in pixels.
    static constexpr double kInsetLeft = 40;
    static constexpr double kInsetRight = 44;
    /// The page width assumed before the page has a size.
    static constexpr double kUnsizedPageWidth = 300;

    /// `clock` gives the time of pointer presses (monotonic); a steady clock
    /// when none is given.
    explicit ZoomWindow(Clock clock = {});

    [[nodiscard]] double start() const { return m_start; }
    [[nodiscard]] double end() const { return m_end; }
    [[nodiscard]] double width() const { return m_end - m_start; }
    /// Whether "Reset zoom" is offered: the window is narrower than 0.99.
    [[nodiscard]] bool zoomed() const { return width() < kFullWidth; }

    /// The whole dive.
    void reset();
    /// A window of width `w` (clamped to 0.02..1) starting as near `s` as the
    /// ends of the dive allow.
    void place(double w, double s);

    /// A scroll of (dx, dy) pixels with the pointer at page x: dy > 0 (the
    /// wheel towards the user) zooms out by 10 %, dy < 0 zooms in, keeping
    /// the time under the pointer in place; then a horizontal scroll pans a
    /// zoomed window by dx / plot width × window width × 3. Deltas below 0.5
    /// are ignored. Returns whether the window changed.
    bool scroll(double dx, double dy, double x, double pageWidth);

    /// A scale gesture begins with its focal point at page x.
    void scaleStart(double x);
    /// Total scale `k` since the start (above 1 zooms in) with the focal point
    /// now at x: the time under the focal point at the start follows it.
    /// Returns whether the window changed. Without a start, this update
    /// starts the gesture at x.
    bool scaleUpdate(double k, double x, double pageWidth);
    void scaleEnd();
    [[nodiscard]] bool scaling() const { return m_scaling; }

    /// A pointer went down. Two presses of lone pointers less than 300 ms
    /// apart reset the zoom (returns true); a press while another pointer is
    /// down never counts.
    bool pointerDown(int pointerId);
    /// A pointer went up or was cancelled.
    void pointerUp(int pointerId);

    /// Page x as a fraction of the plot, clamped to 0..1. A page too narrow
    /// for a plot counts as one pixel of plot, so the fraction stays defined.
    [[nodiscard]] static double anchorAt(double x, double pageWidth);
    [[nodiscard]] static double plotWidth(double pageWidth);

private:
    Clock m_clock;
    double m_start = 0;
    double m_end = 1;
    bool m_scaling = false;
    double m_gestureStart = 0;
    double m_gestureEnd = 1;
    double m_gestureX = 0;
    std::optional<std::chrono::milliseconds> m_lastLonePress;
    std::set<int> m_pressed;
};

} // namespace kb::ui
