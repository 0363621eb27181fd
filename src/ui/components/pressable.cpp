/*
 * Makes a plain widget act as a button for mouse, keyboard and assistive tools. attach() creates a
 * Pressable as a child of the target; it stores itself in a dynamic property, where of() finds it
 * again, and filters the target's events. Clicks, activation keys and the accessible press action
 * all end in press(), which runs the action only while the target is enabled. With Clicks::own the
 * filter leaves mouse events to the target and handles only the keys.
 */
#include "ui/components/pressable.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/components/component_style.h"

namespace kb::ui {

namespace {

constexpr const char* kPressableProperty = "kbPressable";

// What assistive tools see of a pressable widget: a button with a press
// action that runs what a click runs.
class PressableAccessible : public QAccessibleWidget {
public:
    explicit PressableAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override
    {
        if (name != pressAction())
            return;
        if (Pressable* pressable = Pressable::of(*widget()))
            pressable->press();
    }
};

QAccessibleInterface* pressableAccessible(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // Null lets Qt try its other factories, so a widget without a Pressable keeps its usual
    // accessible interface.
    if (!widget || !Pressable::of(*widget))
        return nullptr;
    return new PressableAccessible(widget);
}

void installAccessibleFactoryOnce()
{
    // A static is initialised once, so later attach() calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&pressableAccessible);
        return true;
    }();
    (void)installed;
}

bool isActivationKey(const QKeyEvent& key)
{
    // Keypad Enter carries KeypadModifier, so that one is masked out; Ctrl+Enter or Shift+Space
    // still does not count.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    return key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

} // namespace

Pressable* Pressable::attach(QWidget& target, std::function<void()> action, const QString& accessibleName,
                             Clicks clicks)
{
    installAccessibleFactoryOnce();
    if (Pressable* old = of(target)) {
        // Attaching again swaps only the action: the accessible name and click mode passed this
        // time are ignored.
        old->m_action = std::move(action);
        return old;
    }
    auto* pressable = new Pressable(target, std::move(action), clicks);
    if (!accessibleName.isEmpty())
        target.setAccessibleName(accessibleName);
    return pressable;
}

Pressable* Pressable::of(const QWidget& widget)
{
    // On a widget without the property the value is a null pointer, and the cast returns null.
    return qobject_cast<Pressable*>(widget.property(kPressableProperty).value<QObject*>());
}

Pressable::Pressable(QWidget& target, std::function<void()> action, Clicks clicks)
    : QObject(&target)
    , m_target(&target)
    , m_action(std::move(action))
    , m_clicks(clicks)
{
    setObjectName(QStringLiteral("pressable"));
    target.setProperty(kPressableProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    target.setFocusPolicy(Qt::StrongFocus);
    target.setCursor(Qt::PointingHandCursor);
    target.installEventFilter(this);
}

void Pressable::press()
{
    if (!m_target || !m_target->isEnabled() || !m_action)
        return;
    // Counted before the action runs, because this object may be gone afterwards.
    ++m_presses;
    // The action may delete the target, and this with it.
    const auto action = m_action;
    invokeGuarded("Press", action);
}

bool Pressable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    const bool ownClicks = m_clicks == Clicks::own;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (ownClicks)
            return false;
        // A second click is a second press, as on a button.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_target->isEnabled())
            return false;
        m_pressed = true;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (ownClicks)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_pressed)
            return false;
        // Cleared before press(), whose action may delete this object; no member is touched after
        // it.
        m_pressed = false;
        if (m_target->rect().contains(mouse->position().toPoint()))
            press();
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isActivationKey(*key))
            return false;
        // One press per key press, none from a held key, as a button.
        if (!key->isAutoRepeat())
            press();
        // Repeats are consumed as well, so a held key does not reach the target's own handler.
        return true;
    }
    case QEvent::Hide:
    case QEvent::EnabledChange:
        // A press cut short by hiding or disabling the target must not fire on a later release.
        m_pressed = false;
        return false;
    default:
        return false;
    }
}

} // namespace kb::ui
