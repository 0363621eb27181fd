// A short message over the bottom of a window, with an optional action,
// gone after its timeout. One per host: a new message replaces the old one.
// Its action and close button are Tab stops of the window while it shows
// (after the content, before the bottom bar), Escape closes it from there,
// and an "UNDO" action also answers Ctrl+Z. Leaving it gives the focus back
// to the control the diver came from.
//
// An UNDO belongs to the page it was offered on: its bar goes when that page
// is left (another tab, a page pushed over it), and its Ctrl+Z answers only
// while the focus is on that page or in the bar, so another page's Ctrl+Z
// stays that page's. A bar's timer waits while the focus is in the bar: a
// keyboard diver who reached it has the time to read and act.
//
// A notice (showNotice) is a message the diver must read: that a save
// replaced another writer's value, or will; that a record was deleted
// meanwhile; a sync's result. Notices have a place of their own, just above
// the message bar, so no message, UNDO or other, takes theirs, and they
// come in turn (NoticeQueue): none replaces another before that one has
// been shown its reading time (readingTimeMs).
#pragma once

#include <QFrame>
#include <QMargins>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "ui/shell/notice_queue.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShortcut;
class QTimer;

namespace kb::ui {

class MessageBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 4000;
    /// The shortest reading time: as long as a deleted dive's UNDO.
    static constexpr int kReadingMs = 6000;
    /// The longest: a notice that long is closed by the diver, not the clock.
    static constexpr int kLongestReadingMs = 30000;

    /// How long a diver needs to read `text`: 2 s to see the bar and start,
    /// then 0.3 s a word (200 words a minute), kReadingMs at the least and
    /// kLongestReadingMs at the most.
    [[nodiscard]] static int readingTimeMs(const QString& text);

    /// Shows `text` over the bottom of `host`'s window. The bar deletes itself
    /// after `timeoutMs`, or when its action is used. A bar with an action
    /// has a close button beside it, and with no timeout (0) stays until one
    /// of them is used. An "UNDO" bar also goes when `host` (the page that
    /// offers it) is hidden or deleted, unless `host` is the window itself,
    /// and is not shown at all (null) when `host` is hidden already.
    static MessageBar* show(QWidget* host, const QString& text, int timeoutMs = kDefaultTimeoutMs,
                            const QString& actionText = {}, std::function<void()> action = {});

    /// Shows the notice `text` over `host`'s window, in the notices' place
    /// above the message bar, for `timeoutMs` or its reading time, whichever
    /// is longer, with a close button. While the notice shown there has not
    /// had its reading time, a new one waits (in turn with others) and null
    /// is returned; the very text shown or waiting already is not repeated.
    /// A notice with the `key` of the one shown or waiting (the next sync's
    /// result) takes its place at once.
    static MessageBar* showNotice(QWidget* host, const QString& text, int timeoutMs = 0, const QString& key = {});
    /// Drops a notice of `key` still waiting over `host`'s window
    /// (NoticeQueue::withdraw).
    static void withdrawNotice(QWidget* host, const QString& key);
    /// The key of a Subsurface sync's result, wherever the sync was started.
    static inline const QString kSubsurfaceSyncKey = QStringLiteral("subsurface-sync");
    /// The notice now shown over `host`'s window, if any.
    [[nodiscard]] static MessageBar* currentNotice(QWidget* host);
    /// The order of `host`'s window's notices; none before the first.
    [[nodiscard]] static NoticeQueue* noticesOf(QWidget* host);

    /// Stops following the application's focus before the bar's parts go.
    ~MessageBar() override;

    /// Closes the bar as its close button does.
    void dismiss();

    /// The bar now shown over `host`'s window, if any.
    [[nodiscard]] static MessageBar* current(QWidget* host);

    [[nodiscard]] QString text() const;
    [[nodiscard]] int timeoutMs() const { return m_timeoutMs; }
    [[nodiscard]] bool isNotice() const { return m_notice; }
    /// Whether its timer waits for the focus to leave the bar.
    [[nodiscard]] bool isHeld() const { return m_heldRemainingMs >= 0; }

    /// Floats the bar with these margins from the window's edges (left,
    /// right and bottom; the top one only keeps it off the top edge), so it
    /// stays clear of a bar fixed at the bottom of a page.
    void setFloatingMargins(const QMargins& margins);
    [[nodiscard]] const std::optional<QMargins>& floatingMargins() const { return m_margins; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MessageBar(QWidget& host, const QString& text, int timeoutMs, const QString& actionText,
               std::function<void()> action, NoticeQueue* notices = nullptr, int readingMs = 0);
    /// Shows `notice` in the notices' place of `window`, in place of the one
    /// shown there.
    static MessageBar* presentNotice(QWidget& window, NoticeQueue& queue, const NoticeQueue::Notice& notice);
    /// A notice's reading time is over: the next waiting one may come,
    /// unless the diver is in this one.
    void readingDone();
    void place();
    void addCloseButton();
    /// Runs when the bar goes by its action or its close button: the focus
    /// it holds goes back to where the diver was.
    void leave();
    void watchButton(QAbstractButton& button);
    /// Stops the timer while the focus is in the bar, and starts it again
    /// with the time it had left once the focus goes elsewhere.
    void holdWhileFocused(bool focused);
    /// Ctrl+Z for the action, answered on `scope` and its children.
    void addUndoKey(QWidget& scope, Qt::ShortcutContext context);

    QLabel* m_label = nullptr;
    QPushButton* m_action = nullptr;
    QPushButton* m_close = nullptr;
    /// Ctrl+Z while an undo bar shows: on its page and in the bar itself.
    std::vector<QPointer<QShortcut>> m_undoKeys;
    /// The page an UNDO was offered on; none when offered on the window.
    QPointer<QWidget> m_page;
    /// The control that had the focus before the diver moved into the bar.
    QPointer<QWidget> m_before;
    /// Whether the diver's last move in the bar was a key.
    bool m_keyboard = false;
    /// The bar is going: the focus it held is placed by leave().
    bool m_leaving = false;
    QTimer* m_timer = nullptr;
    int m_timeoutMs;
    /// The time the timer had left when the focus came in; -1 unless held.
    int m_heldRemainingMs = -1;
    std::optional<QMargins> m_margins;
    /// The bar's watch on where the application's focus goes.
    QMetaObject::Connection m_focusWatch;
    /// A notice: told when it went, unless another took its place.
    bool m_notice = false;
    QPointer<NoticeQueue> m_notices;
    /// Its reading time is over while the diver was in it: the queue is
    /// told once the focus leaves.
    bool m_readWhileHeld = false;
};

} // namespace kb::ui
