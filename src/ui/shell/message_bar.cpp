#include "ui/shell/message_bar.h"

#include "util/debug_log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace kb::ui {

MessageBar* MessageBar::current(QWidget* host)
{
    if (!host)
        return nullptr;
    return host->window()->findChild<MessageBar*>(QStringLiteral("message-bar"), Qt::FindDirectChildrenOnly);
}

MessageBar* MessageBar::show(QWidget* host, const QString& text, int timeoutMs, const QString& actionText,
                             std::function<void()> action)
{
    if (!host)
        return nullptr;
    if (MessageBar* old = current(host)) {
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    auto* bar = new MessageBar(host->window(), text, timeoutMs, actionText, std::move(action));
    bar->QWidget::show();
    bar->raise();
    return bar;
}

MessageBar::MessageBar(QWidget* window, const QString& text, int timeoutMs, const QString& actionText,
                       std::function<void()> action)
    : QFrame(window)
    , m_timeoutMs(timeoutMs)
{
    setObjectName(QStringLiteral("message-bar"));
    setAutoFillBackground(true);
    // The inverse of the window: readable over any theme and any content. A
    // style sheet of its own, since the theme's sheet decides text colours.
    const QColor background = window->palette().color(QPalette::WindowText);
    const QColor foreground = window->palette().color(QPalette::Window);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#message-bar { background: %1; border-radius: 6px; }"
                                 "#message-bar QLabel { color: %2; background: transparent; }"
                                 "#message-bar QPushButton { color: %2; background: transparent; border: none;"
                                 " font-weight: 600; padding: 4px 8px; }")
                      .arg(background.name(), foreground.name()));
    setFrameShape(QFrame::NoFrame);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("message-bar-text"));
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    if (!actionText.isEmpty()) {
        m_action = new QPushButton(actionText, this);
        m_action->setObjectName(QStringLiteral("message-bar-action"));
        m_action->setFlat(true);
        layout->addWidget(m_action);
        connect(m_action, &QPushButton::clicked, this, [this, action = std::move(action)] {
            try {
                if (action)
                    action();
            } catch (const std::exception& e) {
                util::debugLog(std::string("Message bar action failed: ") + e.what());
            }
            deleteLater();
        });
        // A bar that waits for its action can also be dismissed.
        if (timeoutMs <= 0) {
            auto* close = new QPushButton(QStringLiteral("\u2715"), this);
            close->setObjectName(QStringLiteral("message-bar-close"));
            close->setToolTip(QStringLiteral("Dismiss"));
            close->setFlat(true);
            layout->addWidget(close);
            connect(close, &QPushButton::clicked, this, &QObject::deleteLater);
        }
    }
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    if (timeoutMs > 0)
        m_timer->start(timeoutMs);

    window->installEventFilter(this);
    place();
}

QString MessageBar::text() const { return m_label->text(); }

bool MessageBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void MessageBar::setFloatingMargins(const QMargins& margins)
{
    m_margins = margins;
    place();
}

void MessageBar::place()
{
    QWidget* window = parentWidget();
    if (m_margins) {
        const int room = std::max(window->width() - m_margins->left() - m_margins->right(), 0);
        const int width = std::min(room, 640);
        const int height = std::max(sizeHint().height(), heightForWidth(width));
        const int y = std::max(window->height() - height - m_margins->bottom(), m_margins->top());
        setGeometry(m_margins->left() + (room - width) / 2, y, width, height);
        return;
    }
    const int margin = 12;
    const int width = std::min(window->width() - 2 * margin, 640);
    const int height = std::max(sizeHint().height(), heightForWidth(width));
    setGeometry((window->width() - width) / 2, window->height() - height - margin - 56, width, height);
}

} // namespace kb::ui
