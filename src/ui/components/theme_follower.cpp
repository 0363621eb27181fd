#include "ui/components/theme_follower.h"

#include <QAbstractButton>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

const char* const kFollowerName = "kb-theme-follower";

// One per widget, its child: watches the widget's events for a theme change
// and applies every slot again once the change has gone through. A theme
// change arrives as several events (palette, style sheet, application
// palette); they are answered with one pass, after them, so a style sheet is
// never set from inside the repolish that announced the change.
class ThemeFollower : public QObject {
public:
    explicit ThemeFollower(QWidget* widget)
        : QObject(widget)
        , m_widget(widget)
    {
        setObjectName(QString::fromLatin1(kFollowerName));
        widget->installEventFilter(this);
    }

    void set(const QString& slot, std::function<void()> apply)
    {
        for (auto& [name, fn] : m_slots) {
            if (name == slot) {
                fn = std::move(apply);
                return;
            }
        }
        m_slots.emplace_back(slot, std::move(apply));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A widget made before it was placed took the theme it found then;
        // placed under another theme, it takes that one.
        const bool changed = isThemeChange(event->type()) || event->type() == QEvent::ParentChange;
        if (watched == m_widget && !m_applying && !m_pending && changed) {
            m_pending = true;
            QMetaObject::invokeMethod(
                this, [this] { applyAll(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void applyAll()
    {
        m_pending = false;
        if (!m_widget)
            return;
        m_applying = true;
        for (const auto& [name, fn] : m_slots)
            invokeGuarded("Theme change", fn);
        m_applying = false;
    }

    QPointer<QWidget> m_widget;
    std::vector<std::pair<QString, std::function<void()>>> m_slots;
    bool m_pending = false;
    bool m_applying = false;
};

ThemeFollower& followerOf(QWidget* widget)
{
    // Named uniquely, so the name alone finds it (it has no meta-object of its own).
    QObject* found = widget->findChild<QObject*>(QString::fromLatin1(kFollowerName), Qt::FindDirectChildrenOnly);
    return found ? *static_cast<ThemeFollower*>(found) : *new ThemeFollower(widget);
}

} // namespace

void followTheme(QWidget* widget, const QString& slot, std::function<void()> apply)
{
    if (!widget || !apply)
        return;
    invokeGuarded("Theme follow", apply);
    followerOf(widget).set(slot, std::move(apply));
}

void onThemeChange(QWidget* widget, const QString& slot, std::function<void()> apply)
{
    if (!widget || !apply)
        return;
    followerOf(widget).set(slot, std::move(apply));
}

void setThemedIcon(QAbstractButton* button, AppIcon icon, ColorRef colour, int size)
{
    followTheme(button, QStringLiteral("icon"), [button, icon, colour, size] {
        button->setIcon(QIcon(tintedIcon(icon, colour.resolve(button), size, button->devicePixelRatioF())));
    });
}

void setThemedPixmap(QLabel* label, AppIcon icon, ColorRef colour, int size)
{
    followTheme(label, QStringLiteral("pixmap"), [label, icon, colour, size] {
        label->setPixmap(tintedIcon(icon, colour.resolve(label), size, label->devicePixelRatioF()));
    });
}

void setThemedStyleSheet(QWidget* widget, std::function<QString(const ThemePalette&)> styleSheet)
{
    if (!styleSheet)
        return;
    followTheme(widget, QStringLiteral("style"), [widget, styleSheet = std::move(styleSheet)] {
        const QString sheet = styleSheet(PaletteContext::palette(widget));
        if (widget->styleSheet() != sheet)
            widget->setStyleSheet(sheet);
    });
}

} // namespace kb::ui
