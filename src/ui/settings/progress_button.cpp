#include "ui/settings/progress_button.h"

#include <QPainter>
#include <QTimer>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr int kIconSize = 18;

} // namespace

ProgressButton::ProgressButton(const QString& text, std::optional<AppIcon> icon, SpinnerAt at, QWidget* parent)
    : QPushButton(text, parent)
    , m_label(text)
    , m_icon(icon)
    , m_at(at)
    , m_colour(QColor(Qt::white))
    , m_timer(new QTimer(this))
{
    setIconSize(QSize(kIconSize, kIconSize));
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    applyContent();
}

void ProgressButton::setContentColour(ColorRef colour)
{
    m_colour = colour;
    applyContent();
}

void ProgressButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    if (busy && m_at == SpinnerAt::label)
        setMinimumWidth(sizeHint().width()); // the button keeps its width without its label
    m_busy = busy;
    if (busy)
        m_timer->start();
    else
        m_timer->stop();
    applyContent();
}

void ProgressButton::applyContent()
{
    if (m_at == SpinnerAt::label)
        setText(m_busy ? QString() : m_label);
    if (m_icon) {
        if (m_busy && m_at == SpinnerAt::icon) {
            // An empty icon of the same size keeps the label where it was.
            QPixmap blank(kIconSize, kIconSize);
            blank.fill(Qt::transparent);
            setIcon(QIcon(blank));
        } else {
            QIcon icon(tintedIcon(*m_icon, m_colour.resolve(this), kIconSize, devicePixelRatioF()));
            // Disabled, the icon takes its label's faded accent (the shared
            // disabled look), whatever colour it has on an enabled fill.
            const QColor faded = fadedColour(toQColor(PaletteContext::palette(this).accentPrimary));
            icon.addPixmap(tintedIcon(*m_icon, faded, kIconSize, devicePixelRatioF()), QIcon::Disabled);
            setIcon(icon);
        }
    }
    update();
}

void ProgressButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (!m_busy)
        return;
    QRectF box;
    if (m_at == SpinnerAt::label || !m_icon) {
        box = QRectF((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    } else {
        // Where the style centres the icon and the label together.
        const int content = kIconSize + 6 + fontMetrics().horizontalAdvance(m_label);
        box = QRectF((width() - content) / 2.0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(isEnabled() ? m_colour.resolve(this) : palette().color(QPalette::Disabled, QPalette::ButtonText), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(box.adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

void ProgressButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // The icon is a drawing in the colours of the theme it was made under.
    // Made again later: a style change repolishes this button, and an icon
    // set from inside that would repolish it again.
    if ((isThemeChange(event->type()) || event->type() == QEvent::ParentChange) && !m_retintPending) {
        m_retintPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_retintPending = false;
                applyContent();
            },
            Qt::QueuedConnection);
    }
}

} // namespace kb::ui
