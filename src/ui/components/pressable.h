// A plain widget made a control: what a click on it does, Enter and Space do
// when it holds the focus, it is a Tab stop that wears the focus ring, and
// assistive tools see a button they can press. For widgets that are no
// button (a card's header, a banner, a row painted by hand) but act on a
// click: one rule instead of a mouse handler here and a key handler there.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kb::ui {

class Pressable : public QObject {
    Q_OBJECT

public:
    /// Who reads the pointer: the Pressable (a click runs the action), or the
    /// widget itself, for a widget whose pointer does more than a click (a
    /// swipe, a hold, a menu spot) and calls press() for its plain tap.
    enum class Clicks { pressable, own };

    /// Makes `target` act as a button running `action` (the owner may delete
    /// the target from it). `accessibleName` names it for assistive tools
    /// when its words are painted (empty: keep the name it has).
    static Pressable* attach(QWidget& target, std::function<void()> action, const QString& accessibleName = {},
                             Clicks clicks = Clicks::pressable);

    /// The Pressable of `widget`, if it was made one.
    [[nodiscard]] static Pressable* of(const QWidget& widget);

    /// Runs the action, as a click or a key would.
    void press();

    /// How many times the action ran: a click, a key and an assistive press
    /// all count here, so a check can tell they reach the same action.
    [[nodiscard]] int presses() const { return m_presses; }

    [[nodiscard]] QWidget* target() const { return m_target; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Pressable(QWidget& target, std::function<void()> action, Clicks clicks);

    QPointer<QWidget> m_target;
    std::function<void()> m_action;
    Clicks m_clicks;
    bool m_pressed = false;
    int m_presses = 0;
};

} // namespace kb::ui
