#include "ui/components/kept_room.h"

#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/components/keyboard_scroll.h"

namespace kb::ui {

KeptRoom::KeptRoom(int lines, QWidget* parent)
    : QScrollArea(parent)
    , m_keptLines(lines)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    // The lines sit on whatever the room is on.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("kept-room-content"));
    m_lines = new QVBoxLayout(m_content);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(2);
    m_lines->addStretch(1); // the lines start at the top of the room
    setWidget(m_content);
    // setWidget gives the content a background of its own: none here. No
    // style sheet of the room's own either: one would make it (its lines,
    // its scroll bar) take the application's palette in place of its
    // window's, and draw a light bar on a dark theme.
    m_content->setAutoFillBackground(false);
    // Nothing to reach while everything shows; the rest is reached by
    // scrolling, from the keyboard too.
    setFocusPolicy(Qt::NoFocus);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { followOverflow(); });
    keepHeight();
}

void KeptRoom::addLine(QWidget* line) { m_lines->insertWidget(m_lines->count() - 1, line); }

void KeptRoom::changeEvent(QEvent* event)
{
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        keepHeight();
}

void KeptRoom::keepHeight()
{
    // The style sheet may set the font the lines are written in.
    ensurePolished();
    setFixedHeight(m_keptLines * fontMetrics().lineSpacing() + (m_keptLines - 1) * m_lines->spacing());
}

void KeptRoom::followOverflow()
{
    // The rule of every page with nothing to reach in it.
    followOwnTabStop(*this);
}

} // namespace kb::ui
