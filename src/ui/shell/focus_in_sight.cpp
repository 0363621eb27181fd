#include "ui/shell/focus_in_sight.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "ui/components/focus_ring.h"
#include "ui/shell/message_bar.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

/// Room kept between the ring and a message bar over the page.
constexpr int kClearOfBar = 4;

} // namespace

FocusInSight::FocusInSight(QScrollArea& area)
    : QObject(&area)
    , m_area(&area)
    , m_areaWidget(&area)
{
    // The content is read here and whenever the viewport takes a new one,
    // never from the focus change: the last focus change comes while the
    // area is being destroyed, when it is a QScrollArea no more.
    m_viewport = area.viewport();
    m_content = area.widget();
    if (m_viewport)
        m_viewport->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        util::runLogged("Focus in sight", [&] { follow(now); });
    });
}

int FocusInSight::scrollToShow(int ringTop, int ringBottom, int viewHeight, int covered)
{
    const int shownBottom = viewHeight - std::max(covered, 0);
    if (ringTop < 0)
        return ringTop;
    if (ringBottom <= shownBottom)
        return 0;
    // Never past the ring's top: a ring taller than the room shows its start.
    return std::min(ringBottom - shownBottom, ringTop);
}

void FocusInSight::follow(QWidget* now)
{
    for (const QPointer<QWidget>& w : m_watched) {
        if (w)
            w->removeEventFilter(this);
    }
    m_watched.clear();
    m_control = nullptr;
    // Only QWidget calls here, on what the guards still hold: the area may
    // be half destroyed (its children going, the focus leaving with them).
    QWidget* content = m_content;
    if (!now || !m_areaWidget || !content || !content->isAncestorOf(now)) {
        // The room given for a bar goes after the change, once nothing is
        // being destroyed.
        if (m_extraRoom != 0)
            reviewLater();
        return;
    }
    m_control = now;
    for (QWidget* w = now; w && w != content; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.emplace_back(w);
    }
    QWidget* window = m_areaWidget->window();
    if (m_window != window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        m_window->installEventFilter(this);
    }
    watchBar();
    reviewLater();
}

void FocusInSight::watchBar()
{
    MessageBar* bar = m_window ? MessageBar::current(m_window) : nullptr;
    if (bar == m_bar)
        return;
    if (m_bar)
        m_bar->removeEventFilter(this);
    m_bar = bar;
    if (bar)
        bar->installEventFilter(this);
}

bool FocusInSight::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_viewport) {
        // setWidget() puts a new content into the viewport, takeWidget()
        // takes it out.
        if (type == QEvent::ChildAdded && m_area)
            m_content = m_area->widget();
        else if (type == QEvent::ChildRemoved && static_cast<QChildEvent*>(event)->child() == m_content)
            m_content = nullptr;
        return false;
    }
    if (watched == m_window) {
        // A bar arrives as a child of the window, and goes with it.
        if (type == QEvent::ChildAdded || type == QEvent::ChildRemoved)
            reviewLater();
    } else if (watched == m_bar) {
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize)
            reviewLater();
    } else if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) {
        reviewLater();
    }
    return false;
}

void FocusInSight::reviewLater()
{
    if (m_pending)
        return;
    m_pending = true;
    // After the layout that moved things is done.
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        util::runLogged("Focus in sight", [this] { review(); });
    });
}

void FocusInSight::review()
{
    watchBar();
    if (!m_area || !m_control || !m_control->isVisible() || !m_area->widget() ||
        !m_area->widget()->isAncestorOf(m_control)) {
        setExtraRoom(0);
        return;
    }
    QWidget* viewport = m_area->viewport();
    QWidget* around = focusRingAreaOf(*m_control);
    constexpr int ringMargin = FocusRingOverlay::kGap + FocusRingOverlay::kWidth;
    const QRect ring =
        QRect(around->mapTo(viewport, QPoint(0, 0)), around->size()).adjusted(0, -ringMargin, 0, ringMargin);

    int covered = 0;
    if (m_bar && m_bar->isVisible() && m_window) {
        const QRect bar(viewport->mapFrom(m_window, m_bar->geometry().topLeft()), m_bar->size());
        if (bar.left() < viewport->width() && bar.right() >= 0 && bar.top() < viewport->height())
            covered = viewport->height() - bar.top() + kClearOfBar;
    }
    QScrollBar* scroll = m_area->verticalScrollBar();
    const int wanted = scrollToShow(ring.top(), ring.bottom() + 1, viewport->height(), covered);
    // The end of the page may not scroll far enough to clear a bar: room
    // below the content lets it, while the bar shows.
    const int shortBy = std::max(scroll->value() + wanted - scroll->maximum(), 0);
    if (covered > 0 && shortBy > 0 && m_extraRoom < covered) {
        setExtraRoom(covered);
        reviewLater();
    }
    if (covered == 0)
        setExtraRoom(0);
    if (wanted != 0)
        scroll->setValue(scroll->value() + wanted);
}

void FocusInSight::setExtraRoom(int pixels)
{
    if (!m_area || !m_area->widget() || !m_area->widget()->layout() || pixels == m_extraRoom)
        return;
    QLayout* layout = m_area->widget()->layout();
    QMargins margins = layout->contentsMargins();
    if (m_baseBottomMargin < 0)
        m_baseBottomMargin = margins.bottom();
    margins.setBottom(m_baseBottomMargin + pixels);
    layout->setContentsMargins(margins);
    m_extraRoom = pixels;
}

} // namespace kb::ui
