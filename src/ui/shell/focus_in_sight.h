// Keeps the control with the focus in sight, ring and all, when its page
// moves it: a row the keyboard added above it ("Add segment" pushing itself
// down), a card above it growing. And nothing the diver works in sits under
// a message bar: when one floats over the page, the page scrolls the least
// that shows the focused control whole above it, with room below the page's
// content when the control is the last thing on it.
//
// Scrolling the page by hand moves nothing inside it, so it is left alone.
#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QScrollArea;
class QWidget;

namespace kb::ui {

class FocusInSight : public QObject {
    Q_OBJECT

public:
    /// Watches the controls inside `area`'s content; lives as the area's child.
    explicit FocusInSight(QScrollArea& area);

    /// The least the area scrolls (a change of its vertical value) to show
    /// `ring` whole in a view `viewHeight` high whose lower `covered` pixels
    /// are hidden: 0 when it is in sight, the ring's top kept in sight when
    /// it is taller than the room.
    [[nodiscard]] static int scrollToShow(int ringTop, int ringBottom, int viewHeight, int covered);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* now);
    void watchBar();
    void reviewLater();
    void review();
    /// Room added below the content so that the bottom of the page can be
    /// brought above a bar; 0 gives the content's own margin back.
    void setExtraRoom(int pixels);

    QPointer<QScrollArea> m_area;
    /// The area as a plain widget, for what is asked of it while it may be
    /// half destroyed; its viewport, and the content shown in it.
    QPointer<QWidget> m_areaWidget;
    QPointer<QWidget> m_viewport;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_control;
    /// The control and its ancestors inside the content: a move of any of
    /// them moves the control on the page.
    std::vector<QPointer<QWidget>> m_watched;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_bar;
    int m_extraRoom = 0;
    int m_baseBottomMargin = -1;
    bool m_pending = false;
};

} // namespace kb::ui
