// A short message over the bottom of a window, with an optional action,
// gone after its timeout. One per host: a new message replaces the old one.
// Its action and close button are Tab stops of the window while it shows
// (after the content, before the bottom bar), Escape closes it from there,
// and an "UNDO" action also answers Ctrl+Z. Leaving it gives the focus back
// to the control the diver came from.
#pragma once

#include <QFrame>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <optional>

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

    /// Shows `text` over the bottom of `host`'s window. The bar deletes itself
    /// after `timeoutMs`, or when its action is used. A bar with an action
    /// and no timeout (0) stays, with a close button beside the action.
    static MessageBar* show(QWidget* host, const QString& text, int timeoutMs = kDefaultTimeoutMs,
                            const QString& actionText = {}, std::function<void()> action = {});

    /// Closes the bar as its close button does.
    void dismiss();

    /// The bar now shown over `host`'s window, if any.
    [[nodiscard]] static MessageBar* current(QWidget* host);

    [[nodiscard]] QString text() const;
    [[nodiscard]] int timeoutMs() const { return m_timeoutMs; }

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
    MessageBar(QWidget* window, const QString& text, int timeoutMs, const QString& actionText,
               std::function<void()> action);
    void place();
    /// Runs when the bar goes by its action or its close button: the focus
    /// it holds goes back to where the diver was.
    void leave();
    void watchButton(QAbstractButton& button);

    QLabel* m_label = nullptr;
    QPushButton* m_action = nullptr;
    QPushButton* m_close = nullptr;
    /// Ctrl+Z while an undo bar shows; the window owns it.
    QPointer<QShortcut> m_undoKey;
    /// The control that had the focus before the diver moved into the bar.
    QPointer<QWidget> m_before;
    /// Whether the diver's last move in the bar was a key.
    bool m_keyboard = false;
    /// The bar is going: the focus it held is placed by leave().
    bool m_leaving = false;
    QTimer* m_timer = nullptr;
    int m_timeoutMs;
    std::optional<QMargins> m_margins;
};

} // namespace kb::ui
