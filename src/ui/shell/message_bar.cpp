#include "ui/shell/message_bar.h"

#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"
#include "ui/shell/keyboard_order.h"
#include "util/debug_log.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace kb::ui {

namespace {

const QString kNoticeName = QStringLiteral("message-bar-notice");
const QString kNoticesName = QStringLiteral("message-bar-notices");
/// Between a notice and the message bar under it.
constexpr int kStackGap = 8;

} // namespace

int MessageBar::readingTimeMs(const QString& text)
{
    constexpr int kStartMs = 2000;
    constexpr int kPerWordMs = 300;
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        words += !space && !inWord ? 1 : 0;
        inWord = !space;
    }
    const qsizetype counted = std::min<qsizetype>(words, kLongestReadingMs / kPerWordMs);
    return std::clamp(kStartMs + static_cast<int>(counted) * kPerWordMs, kReadingMs, kLongestReadingMs);
}

MessageBar* MessageBar::current(QWidget* host)
{
    if (!host)
        return nullptr;
    return host->window()->findChild<MessageBar*>(QStringLiteral("message-bar"), Qt::FindDirectChildrenOnly);
}

MessageBar* MessageBar::currentNotice(QWidget* host)
{
    if (!host)
        return nullptr;
    return host->window()->findChild<MessageBar*>(kNoticeName, Qt::FindDirectChildrenOnly);
}

NoticeQueue* MessageBar::noticesOf(QWidget* host)
{
    if (!host)
        return nullptr;
    return host->window()->findChild<NoticeQueue*>(kNoticesName, Qt::FindDirectChildrenOnly);
}

MessageBar* MessageBar::showNotice(QWidget* host, const QString& text, int timeoutMs, const QString& key)
{
    if (!host)
        return nullptr;
    QWidget* window = host->window();
    NoticeQueue* queue = noticesOf(window);
    if (!queue) {
        queue = new NoticeQueue(window);
        queue->setObjectName(kNoticesName);
    }
    const int reading = readingTimeMs(text);
    const std::optional<NoticeQueue::Notice> now = queue->offer({text, std::max(timeoutMs, reading), reading, key});
    return now ? presentNotice(*window, *queue, *now) : nullptr;
}

void MessageBar::withdrawNotice(QWidget* host, const QString& key)
{
    if (NoticeQueue* queue = noticesOf(host))
        queue->withdraw(key);
}

MessageBar* MessageBar::presentNotice(QWidget& window, NoticeQueue& queue, const NoticeQueue::Notice& notice)
{
    if (MessageBar* old = currentNotice(&window)) {
        // Read, and replaced: the queue has moved on already.
        old->m_notices = nullptr;
        old->leave();
    }
    auto* bar = new MessageBar(window, notice.text, notice.shownMs, QString(), {}, &queue, notice.readingMs);
    bar->QWidget::show();
    bar->raise();
    return bar;
}

void MessageBar::readingDone()
{
    if (!m_notices || m_leaving)
        return;
    // The diver is in it, reading or about to close it: the next one
    // waits until the focus leaves.
    if (isHeld()) {
        m_readWhileHeld = true;
        return;
    }
    QPointer<NoticeQueue> queue = m_notices;
    if (const std::optional<NoticeQueue::Notice> next = queue->readingDone())
        presentNotice(*window(), *queue, *next);
}

MessageBar* MessageBar::show(QWidget* host, const QString& text, int timeoutMs, const QString& actionText,
                             std::function<void()> action)
{
    if (!host)
        return nullptr;
    if (MessageBar* old = current(host)) {
        old->setObjectName(QString());
        old->leave();
    }
    auto* bar = new MessageBar(*host, text, timeoutMs, actionText, std::move(action));
    // An action offered on a page the diver has already left acts nowhere.
    if (bar->m_page && !bar->m_page->isVisibleTo(bar->window())) {
        bar->leave();
        return nullptr;
    }
    bar->QWidget::show();
    bar->raise();
    // The notice shown stays above it, in sight.
    if (MessageBar* notice = currentNotice(host)) {
        notice->place();
        notice->raise();
    }
    return bar;
}

MessageBar::MessageBar(QWidget& host, const QString& text, int timeoutMs, const QString& actionText,
                       std::function<void()> action, NoticeQueue* notices, int readingMs)
    : QFrame(host.window())
    , m_timeoutMs(timeoutMs)
    , m_notice(notices != nullptr)
    , m_notices(notices)
{
    QWidget* window = host.window();
    setObjectName(m_notice ? kNoticeName : QStringLiteral("message-bar"));
    setAutoFillBackground(true);
    setAttribute(Qt::WA_StyledBackground);
    // The inverse of the window: readable over any theme and any content. A
    // style sheet of its own, since the theme's sheet decides text colours;
    // written again when the theme changes under a showing bar.
    followTheme(this, QStringLiteral("look"), [this] {
        const ThemePalette palette = PaletteContext::palette(this);
        const QColor background = toQColor(palette.textPrimary);
        const QColor foreground = toQColor(palette.surfaceBg);
        const QString sheet = QStringLiteral("#%3 { background: %1; border-radius: 6px; }"
                                             "#%3 QLabel { color: %2; background: transparent; }"
                                             "#%3 QPushButton { color: %2; background: transparent;"
                                             " border: none; font-weight: 600; padding: 4px 8px; }")
                                  .arg(background.name(), foreground.name(), objectName());
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
        setFocusRingColour(*this, foreground);
    });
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
        watchButton(*m_action);
        connect(m_action, &QPushButton::clicked, this, [this, action = std::move(action)] {
            try {
                if (action)
                    action();
            } catch (const std::exception& e) {
                util::debugLog(std::string("Message bar action failed: ") + e.what());
            }
            leave();
        });
        // An undo answers the usual key too while the bar shows, on the page
        // that offered it and in the bar (a text field with the focus keeps
        // Ctrl+Z for its own text); elsewhere Ctrl+Z is another page's. It
        // undoes what the diver did on that page, unseen from any other: the
        // bar goes when the page does. (Another action, a print's Retry,
        // means the same from anywhere and may follow the diver.)
        if (actionText.compare(QStringLiteral("UNDO"), Qt::CaseInsensitive) == 0) {
            if (&host != window) {
                m_page = &host;
                host.installEventFilter(this);
                connect(&host, &QObject::destroyed, this, &MessageBar::leave);
            }
            if (m_page) {
                addUndoKey(*m_page, Qt::WidgetWithChildrenShortcut);
                addUndoKey(*this, Qt::WidgetWithChildrenShortcut);
            } else {
                addUndoKey(*window, Qt::WindowShortcut);
            }
            m_action->setToolTip(QStringLiteral("Undo (%1)").arg(
                QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText)));
        }
        // A bar with an action can also be dismissed before its time.
        addCloseButton();
    }
    // So can a notice, by the pointer. Not a Tab stop: the window's
    // keyboard keeper would land on it whenever the control the diver is on
    // sleeps for a moment (the push during its sync), taking the keys.
    if (m_notice && !m_close) {
        addCloseButton();
        m_close->setFocusPolicy(Qt::NoFocus);
    }
    // Over the content: the window's keyboard order takes the bar in where
    // it floats, before the bottom bar.
    setProperty(kFloatsOverContentProperty, true);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageBar::leave);
    if (timeoutMs > 0)
        m_timer->start(timeoutMs);
    if (m_notice) {
        auto* reading = new QTimer(this);
        reading->setObjectName(QStringLiteral("message-bar-reading"));
        reading->setSingleShot(true);
        connect(reading, &QTimer::timeout, this, &MessageBar::readingDone);
        reading->start(std::max(readingMs, 0));
    }

    window->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // A widget that takes no focus held it only because Qt had nowhere
        // else to put it (a stack's page with no control): no place to
        // go back to; the window's keeper knows the diver's.
        if (now && isAncestorOf(now) && old && old != this && !isAncestorOf(old))
            m_before = old->focusPolicy() != Qt::NoFocus ? old : nullptr;
        holdWhileFocused(now && (now == this || isAncestorOf(now)));
    });
    place();
}

MessageBar::~MessageBar()
{
    // The focus held by a button of the bar moves as the buttons are
    // destroyed, after this destructor: by then the bar is a bare widget,
    // and the watch would run on what is left of it.
    disconnect(m_focusWatch);
    // A notice deleted outright, not left: the next one still comes, once
    // this one is gone (and not at all when its window goes too).
    if (QPointer<NoticeQueue> queue = std::exchange(m_notices, nullptr)) {
        QPointer<QWidget> window = parentWidget();
        QMetaObject::invokeMethod(
            queue.data(),
            [queue, window] {
                if (!queue || !window)
                    return;
                if (const std::optional<NoticeQueue::Notice> next = queue->gone())
                    presentNotice(*window, *queue, *next);
            },
            Qt::QueuedConnection);
    }
}

QString MessageBar::text() const { return m_label->text(); }

void MessageBar::addCloseButton()
{
    m_close = new QPushButton(QStringLiteral("\u2715"), this);
    m_close->setObjectName(QStringLiteral("message-bar-close"));
    m_close->setToolTip(QStringLiteral("Dismiss"));
    m_close->setAccessibleName(QStringLiteral("Dismiss"));
    m_close->setFlat(true);
    watchButton(*m_close);
    layout()->addWidget(m_close);
    connect(m_close, &QPushButton::clicked, this, &MessageBar::leave);
}

void MessageBar::addUndoKey(QWidget& scope, Qt::ShortcutContext context)
{
    auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), &scope, nullptr, nullptr, context);
    undo->setObjectName(QStringLiteral("message-bar-undo-key"));
    m_undoKeys.emplace_back(undo);
    // The page outlives the bar: the key must not.
    if (&scope != this)
        connect(this, &QObject::destroyed, undo, &QObject::deleteLater);
    connect(undo, &QShortcut::activated, m_action, &QPushButton::click);
}

void MessageBar::holdWhileFocused(bool focused)
{
    if (m_leaving || m_timeoutMs <= 0)
        return;
    if (focused && m_heldRemainingMs < 0) {
        // Stopped before it can fire; what is left is kept for later.
        m_heldRemainingMs = m_timer->isActive() ? std::max(m_timer->remainingTime(), 0) : 0;
        m_timer->stop();
    } else if (!focused && m_heldRemainingMs >= 0) {
        m_timer->start(std::exchange(m_heldRemainingMs, -1));
        // Read while the diver was in it: the next notice may come now.
        if (std::exchange(m_readWhileHeld, false))
            QTimer::singleShot(0, this, &MessageBar::readingDone);
    }
}

void MessageBar::dismiss() { leave(); }

void MessageBar::watchButton(QAbstractButton& button)
{
    // Not a window default: Enter presses the focused one, as Space does.
    if (auto* push = qobject_cast<QPushButton*>(&button))
        push->setAutoDefault(false);
    button.installEventFilter(this);
}

void MessageBar::leave()
{
    // Its page hidden and then deleted, say: it goes once.
    if (m_leaving)
        return;
    if (m_timer)
        m_timer->stop();
    QWidget* focus = QApplication::focusWidget();
    const bool holdsFocus = focus && isAncestorOf(focus);
    // Gone for whoever asks from now on, though deleted a moment later; its
    // key must not undo twice or clash with the next bar's.
    setObjectName(QString());
    for (const QPointer<QShortcut>& key : m_undoKeys) {
        if (key) {
            key->setEnabled(false);
            key->deleteLater();
        }
    }
    m_leaving = true;
    // Back where the diver was, marked when the keyboard brought it here,
    // before the bar hides: hiding the focus would hand it on to whatever
    // comes first in the window.
    const Qt::FocusReason reason = m_keyboard ? Qt::TabFocusReason : Qt::OtherFocusReason;
    bool placed = false;
    if (holdsFocus && m_before && m_before->isVisible() && m_before->isEnabled() && m_before->window() == window()) {
        m_before->setFocus(reason);
        placed = true;
    } else if (holdsFocus) {
        focus->clearFocus();
    }
    hide();
    deleteLater();
    if (m_notice) {
        // Gone by its time or the diver's hand: the next one comes.
        if (QPointer<NoticeQueue> queue = std::exchange(m_notices, nullptr)) {
            if (const std::optional<NoticeQueue::Notice> next = queue->gone())
                presentNotice(*window(), *queue, *next);
        }
    } else if (MessageBar* notice = currentNotice(window())) {
        notice->place();
    }
    if (!holdsFocus || placed)
        return;
    // What the diver came from is hidden for now (the list emptied by the
    // delete the bar undoes): the keeper of the window's keyboard order
    // gives it back once it shows again, else the next control.
    if (auto* keeper = keyboardKeeperOf(*window()))
        keeper->resumeLastPlace(m_keyboard);
    else if (QWidget* root = keyboardRootOf(*window()))
        moveFocusInReadingOrder(*root, nullptr, true);
}

bool MessageBar::focusNextPrevChild(bool next)
{
    // Qt asks while the bar hides with the focus: leave() has placed it.
    if (m_leaving)
        return true;
    // Tab from the bar goes on in the window's keyboard order.
    if (QWidget* root = keyboardRootOf(*window()))
        return moveFocusInReadingOrder(*root, QApplication::focusWidget(), next);
    return QFrame::focusNextPrevChild(next);
}

void MessageBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_close) {
        m_keyboard = true;
        leave();
        return;
    }
    QFrame::keyPressEvent(event);
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // Its page left (another tab or a page over it; not the window only
    // minimised): the action no longer has its place.
    if (m_page && watched == m_page) {
        if (event->type() == QEvent::Hide && !event->spontaneous() && !m_leaving)
            leave();
        return QFrame::eventFilter(watched, event);
    }
    if (watched != parentWidget()) {
        switch (event->type()) {
        case QEvent::KeyPress:
            m_keyboard = true;
            break;
        case QEvent::MouseButtonPress:
            m_keyboard = false;
            break;
        case QEvent::FocusIn: {
            // Where the diver came from, to go back there when the bar goes.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            m_keyboard = isKeyboardFocus(reason);
            break;
        }
        default:
            break;
        }
    }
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
    } else {
        const int margin = 12;
        const int width = std::min(window->width() - 2 * margin, 640);
        const int height = std::max(sizeHint().height(), heightForWidth(width));
        setGeometry((window->width() - width) / 2, window->height() - height - margin - 56, width, height);
    }
    if (!m_notice) {
        if (MessageBar* notice = currentNotice(window))
            notice->place();
        return;
    }
    // Above the message bar while one shows, clear of it.
    MessageBar* bar = current(window);
    if (bar && bar->isVisible())
        move(x(), std::max(bar->y() - height() - kStackGap, 0));
}

} // namespace kb::ui
