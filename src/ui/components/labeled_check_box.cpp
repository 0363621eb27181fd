/*
 * Lays out the box and its words, and turns a left click that reaches the row into a click of the
 * box. A press arms m_pressed; the release acts only if the row was armed and the pointer is still
 * inside it.
 */
#include "ui/components/labeled_check_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include <utility>

#include "ui/components/focus_ring.h"

namespace kb::ui {

LabeledCheckBox::LabeledCheckBox(const QString& text, QWidget* parent, BoxSide side)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_box = new QCheckBox(this);
    m_box->setAccessibleName(text);
    m_label = new QLabel(text, this);
    // The words are part of the box: presses on them reach the row.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setFocusPolicy(Qt::NoFocus);
    if (side == BoxSide::before) {
        row->addWidget(m_box);
        row->addWidget(m_label, 1);
    } else {
        row->addWidget(m_label, 1);
        row->addWidget(m_box);
    }
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFocusProxy(m_box);
    setFocusRingAround(*m_box, *this);
}

void LabeledCheckBox::mousePressEvent(QMouseEvent* event)
{
    // While the box is disabled the row never arms, and the press is left unaccepted.
    m_pressed = event->button() == Qt::LeftButton && m_box->isEnabled();
    event->setAccepted(m_pressed);
}

void LabeledCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before the tests, so a release outside the row leaves nothing armed.
    const bool pressed = std::exchange(m_pressed, false);
    if (!pressed || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    m_box->setFocus(Qt::MouseFocusReason);
    // click() toggles the box and emits clicked, as a direct click does; setChecked() would not
    // emit it.
    m_box->click();
}

} // namespace kb::ui
