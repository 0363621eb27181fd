// A short message over the bottom of a window, with an optional action,
// gone after its timeout. One per host: a new message replaces the old one.
#pragma once

#include <QFrame>
#include <QMargins>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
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

private:
    MessageBar(QWidget* window, const QString& text, int timeoutMs, const QString& actionText,
               std::function<void()> action);
    void place();

    QLabel* m_label = nullptr;
    QPushButton* m_action = nullptr;
    QTimer* m_timer = nullptr;
    int m_timeoutMs;
    std::optional<QMargins> m_margins;
};

} // namespace kb::ui
