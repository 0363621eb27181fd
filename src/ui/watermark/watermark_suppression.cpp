#include "ui/watermark/watermark_suppression.h"

#include <QMetaObject>
#include <QVBoxLayout>

namespace kb::ui {

namespace {
void holdChild(QWidget* owner, QWidget* child)
{
    auto* box = new QVBoxLayout(owner);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    if (child != nullptr)
        box->addWidget(child);
}
} // namespace

void WatermarkSuppressionCounter::increment()
{
    ++m_value;
    Q_EMIT changed(m_value);
}

void WatermarkSuppressionCounter::decrement()
{
    if (m_value == 0)
        return;
    --m_value;
    Q_EMIT changed(m_value);
}

WatermarkSuppressionScope::WatermarkSuppressionScope(WatermarkSuppressionCounter* counter, QWidget* child,
                                                     QWidget* parent)
    : QWidget(parent)
    , m_counter(counter)
{
    holdChild(this, child);
}

WatermarkSuppressionCounter* WatermarkSuppressionScope::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const WatermarkSuppressionScope*>(w))
            return scope->counter();
    }
    return nullptr;
}

SuppressWatermark::SuppressWatermark(QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    holdChild(this, child);
}

SuppressWatermark::~SuppressWatermark()
{
    if (!m_counted)
        return;
    m_counted = false;
    // Out after this widget is gone, on the counter's own queue: if the
    // counter is destroyed first the call is dropped with it.
    if (WatermarkSuppressionCounter* counter = m_counter.data()) {
        QMetaObject::invokeMethod(
            counter,
            [guard = QPointer<WatermarkSuppressionCounter>(counter)] {
                if (guard)
                    guard->decrement();
            },
            Qt::QueuedConnection);
    }
}

void SuppressWatermark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_scheduled || m_counted)
        return;
    m_scheduled = true;
    // Queued on this widget: destroyed before the call runs, it never counts.
    QMetaObject::invokeMethod(this, &SuppressWatermark::countIn, Qt::QueuedConnection);
}

void SuppressWatermark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A tab left behind (another tab of the dive shown instead) no longer
    // holds the watermark off; shown again, it counts in again.
    if (!m_counted)
        return;
    m_counted = false;
    if (WatermarkSuppressionCounter* counter = m_counter.data())
        counter->decrement();
}

void SuppressWatermark::countIn()
{
    m_scheduled = false;
    // Hidden again before the call ran: nothing to hold off.
    if (m_counted || !isVisible())
        return;
    WatermarkSuppressionCounter* counter = WatermarkSuppressionScope::maybeOf(this);
    if (counter == nullptr)
        return;
    m_counter = counter;
    m_counted = true;
    counter->increment();
}

} // namespace kb::ui
