#include "ui/shell/keyboard_order.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QButtonGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/shell/nav_stack.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

// The widgets a layout places, in the order the diver reads them: a box
// layout in its direction, a grid and a form row by row.
void layoutWidgets(QLayout& layout, QList<QWidget*>& out)
{
    struct Entry {
        int row = 0;
        int column = 0;
        QLayoutItem* item = nullptr;
    };
    std::vector<Entry> entries;
    auto* grid = qobject_cast<QGridLayout*>(&layout);
    auto* form = qobject_cast<QFormLayout*>(&layout);
    for (int i = 0; i < layout.count(); ++i) {
        Entry entry{0, 0, layout.itemAt(i)};
        if (grid) {
            int rowSpan = 0;
            int columnSpan = 0;
            grid->getItemPosition(i, &entry.row, &entry.column, &rowSpan, &columnSpan);
        } else if (form) {
            QFormLayout::ItemRole role = QFormLayout::LabelRole;
            form->getItemPosition(i, &entry.row, &role);
            entry.column = role == QFormLayout::FieldRole ? 1 : 0;
        }
        entries.push_back(entry);
    }
    if (grid || form)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
    if (auto* box = qobject_cast<QBoxLayout*>(&layout))
        if (box->direction() == QBoxLayout::RightToLeft || box->direction() == QBoxLayout::BottomToTop)
            std::reverse(entries.begin(), entries.end());
    for (const Entry& entry : entries) {
        if (!entry.item)
            continue;
        if (QWidget* widget = entry.item->widget())
            out << widget;
        else if (QLayout* inner = entry.item->layout())
            layoutWidgets(*inner, out);
    }
}

void collect(QWidget& widget, QList<QWidget*>& out)
{
    out << &widget;
    QList<QWidget*> children;
    if (QLayout* layout = widget.layout())
        layoutWidgets(*layout, children);
    QSet<QWidget*> placed(children.begin(), children.end());
    for (QObject* object : widget.children())
        if (object->isWidgetType() && !placed.contains(static_cast<QWidget*>(object)))
            children << static_cast<QWidget*>(object);
    // A tab widget lays out its bar and its pages itself, the pages made
    // first: the bar, which switches them, is read before them when it
    // stands above or beside them, after them when it stands below.
    if (auto* tabs = qobject_cast<QTabWidget*>(&widget); tabs && children.removeOne(tabs->tabBar())) {
        if (tabs->tabPosition() == QTabWidget::South || tabs->tabPosition() == QTabWidget::East)
            children.append(tabs->tabBar());
        else
            children.prepend(tabs->tabBar());
    }
    for (QWidget* child : children)
        if (child->parentWidget() == &widget && !child->isWindow() && !child->isHidden())
            collect(*child, out);
}

// Each scroll area around the control shows it with its ring: a control
// whose edge meets the viewport's would otherwise wear a ring cut in half.
void scrollIntoView(QWidget& control)
{
    constexpr int ring = FocusRingOverlay::kGap + FocusRingOverlay::kWidth + 2;
    for (QWidget* w = control.parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(&control))
            continue;
        const QPoint centre = control.mapTo(area->widget(), control.rect().center());
        area->ensureVisible(centre.x(), centre.y(), control.width() / 2 + ring, control.height() / 2 + ring);
    }
}

// Whether `widget` is a control at all: focus Qt gives a widget that takes
// none (a stack's page) is no place.
bool takesFocus(const QWidget& widget) { return widget.focusPolicy() != Qt::NoFocus; }

// Focus a window hands back when it is active again, or that a pop-up took
// for a moment: not a move of the diver's.
bool isPassingFocus(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

} // namespace

namespace {

// A choice of an exclusive group (segments, radio buttons) is a stop only
// when it is the one selected: the group is one stop, and the arrows move
// the choice. Qt keeps only the choice that last had the focus a stop
// (taking Tab from the others), which is the first in reading order when the
// keys first arrive, not the one selected. None: not a choice of a group
// with a shown choice selected, and Qt's rule holds.
std::optional<bool> choiceStop(const QWidget& widget)
{
    const auto* button = qobject_cast<const QAbstractButton*>(&widget);
    if (!button || !button->isCheckable())
        return std::nullopt;
    const QAbstractButton* checked = nullptr;
    if (const QButtonGroup* group = button->group()) {
        if (!group->exclusive())
            return std::nullopt;
        checked = group->checkedButton();
    } else if (button->autoExclusive() && button->parentWidget()) {
        for (const QObject* sibling : button->parentWidget()->children())
            if (const auto* other = qobject_cast<const QAbstractButton*>(sibling);
                other && other->autoExclusive() && other->isChecked())
                checked = other;
    }
    if (!checked || !checked->isVisible() || !checked->isEnabled())
        return std::nullopt;
    return checked == button && button->focusPolicy() != Qt::NoFocus;
}

} // namespace

bool isTabStop(const QWidget& widget)
{
    if (!widget.isEnabled() || widget.focusProxy() || widget.isWindow())
        return false;
    if (const std::optional<bool> choice = choiceStop(widget))
        return *choice;
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

namespace {
constexpr const char* kKeyboardRootProperty = "kbKeyboardRoot";
constexpr const char* kKeepsKeysAsleepProperty = "kbKeepsKeysAsleep";

// A control asleep while the work it started runs, that the keys wait on.
bool asleepKeepingKeys(const QWidget* control)
{
    return control && control->isVisible() && !control->isEnabled() &&
        control->property(kKeepsKeysAsleepProperty).toBool();
}
} // namespace

void keepKeysWhileAsleep(QWidget& control) { control.setProperty(kKeepsKeysAsleepProperty, true); }

namespace {
constexpr const char* kArrowRowProperty = "kbArrowRow";

// The arrows on a button of a marked row (see markArrowRow); false when the
// key is not theirs to answer. Qt would take an arrow on a button for Tab
// (Right and Down) or Shift+Tab and so leave the row at its ends.
bool moveAlongRow(QAbstractButton& button, const QKeyEvent& key)
{
    const int code = key.key();
    if (code != Qt::Key_Left && code != Qt::Key_Right && code != Qt::Key_Up && code != Qt::Key_Down)
        return false;
    QWidget* row = nullptr;
    for (QWidget* w = button.parentWidget(); w && !w->isWindow() && !row; w = w->parentWidget())
        if (w->property(kArrowRowProperty).toBool())
            row = w;
    if (!row)
        return false;
    if ((key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) || code == Qt::Key_Up ||
        code == Qt::Key_Down)
        return true;
    const bool next = (code == Qt::Key_Right) != (row->layoutDirection() == Qt::RightToLeft);
    const QList<QWidget*> stops = tabStops(*row);
    const qsizetype at = stops.indexOf(&button);
    const qsizetype to = at + (next ? 1 : -1);
    if (at >= 0 && to >= 0 && to < stops.size())
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
} // namespace

void markArrowRow(QWidget& row) { row.setProperty(kArrowRowProperty, true); }

QWidget* keyboardRootOf(QWidget& window)
{
    auto* keeper = window.findChild<FocusKeeper*>();
    return keeper ? &keeper->root() : nullptr;
}

FocusKeeper* keyboardKeeperOf(QWidget& window) { return window.findChild<FocusKeeper*>(); }

namespace {

bool inViewport(const QWidget& widget)
{
    for (const QWidget* w = widget.parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
            area && area->viewport() == w)
            return true;
    return false;
}

// Widgets floating over the content of `root`'s window, each with what is
// under it, placed before the first widget fixed below it.
void addFloating(QWidget& root, QList<QWidget*>& out)
{
    QWidget* window = root.window();
    if (window == &root || !root.property(kKeyboardRootProperty).toBool())
        return;
    for (QObject* object : window->children()) {
        if (!object->isWidgetType())
            continue;
        auto* floating = static_cast<QWidget*>(object);
        if (floating == &root || floating->isWindow() || floating->isHidden() ||
            !floating->property(kFloatsOverContentProperty).toBool())
            continue;
        QList<QWidget*> own;
        collect(*floating, own);
        const int bottom = floating->geometry().bottom();
        qsizetype at = out.size();
        for (qsizetype i = 1; i < out.size(); ++i) {
            QWidget* w = out[i];
            if (w->mapTo(window, QPoint(0, 0)).y() > bottom && !inViewport(*w)) {
                at = i;
                break;
            }
        }
        for (qsizetype i = 0; i < own.size(); ++i)
            out.insert(at + i, own[i]);
    }
}

} // namespace

QList<QWidget*> readingOrder(QWidget& root)
{
    QList<QWidget*> out;
    collect(root, out);
    addFloating(root, out);
    return out;
}

QList<QWidget*> tabStops(QWidget& root)
{
    QList<QWidget*> stops = readingOrder(root);
    stops.removeIf([](const QWidget* w) { return !isTabStop(*w); });
    return stops;
}

QWidget* nextTabStop(QWidget& root, QWidget* from, bool next)
{
    const QList<QWidget*> order = readingOrder(root);
    const auto count = order.size();
    if (count == 0)
        return nullptr;
    qsizetype at = from ? order.indexOf(from) : -1;
    if (at < 0)
        at = next ? count - 1 : 0; // the first step lands on the first (last) widget
    for (qsizetype step = 1; step <= count; ++step) {
        const qsizetype i = next ? (at + step) % count : (at - step + count) % count;
        if (isTabStop(*order[i]))
            return order[i];
    }
    return nullptr;
}

bool moveFocusInReadingOrder(QWidget& root, QWidget* from, bool next)
{
    QWidget* to = nextTabStop(root, from, next);
    if (!to)
        return false;
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    scrollIntoView(*to);
    return true;
}

bool focusNextPrevChildInReadingOrder(QWidget& root, FocusKeeper& keeper, bool next)
{
    QWidget* from = QApplication::focusWidget();
    // Qt asks while the focused control is being hidden with its content, or
    // disabled by what it started ("Save credentials" while it saves): the
    // place is settled once the content is in, not at the next control in
    // the window, which may be far below.
    if (from && from->window() == root.window() && root.isVisible() && (!from->isVisible() || !from->isEnabled())) {
        if (!from->isEnabled())
            from->clearFocus();
        keeper.contentLeft();
        return true;
    }
    // A page that holds the keys after they scrolled it past its controls:
    // Tab goes on from what the diver sees, not from the page's top.
    if (auto* page = qobject_cast<QScrollArea*>(from); page && page->widget() && page->focusPolicy() == Qt::NoFocus) {
        const int viewHeight = page->viewport()->height();
        QList<QWidget*> stops = tabStops(*page->widget());
        if (!next)
            std::reverse(stops.begin(), stops.end());
        for (QWidget* stop : stops) {
            const QRect box(stop->mapTo(page->viewport(), QPoint(0, 0)), stop->size());
            if (next ? box.top() >= 0 : box.bottom() < viewHeight) {
                stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                scrollIntoView(*stop);
                return true;
            }
        }
    }
    return moveFocusInReadingOrder(root, from, next);
}

namespace {

constexpr const char* kFirstControlHookName = "kb-first-control";

/// Holds a view's FirstControl hook; goes with the view. Found by its name
/// (a class without its own meta-object matches any QObject in findChildren).
class FirstControlHook : public QObject {
public:
    FirstControlHook(QWidget& view, FirstControl pick)
        : QObject(&view)
        , pick(std::move(pick))
    {
        setObjectName(QString::fromLatin1(kFirstControlHookName));
    }
    FirstControl pick;
};

FirstControlHook* firstControlHookOf(const QWidget& view)
{
    for (QObject* child :
         view.findChildren<QObject*>(QString::fromLatin1(kFirstControlHookName), Qt::FindDirectChildrenOnly))
        if (auto* hook = dynamic_cast<FirstControlHook*>(child))
            return hook;
    return nullptr;
}

bool isShownStop(const QWidget* widget) { return widget && widget->isVisible() && isTabStop(*widget); }

// A page's way back: the arrow of its app bar says "Back".
bool isWayBack(const QWidget& widget) { return widget.toolTip() == QLatin1String("Back"); }

// The bar over a page's content ("<page>-app-bar"): its way back and its
// actions (Save, Delete) are no place to begin on a page that has content.
bool isPageChrome(const QWidget& stop, const QWidget& view)
{
    if (isWayBack(stop))
        return true;
    for (const QWidget* w = stop.parentWidget(); w && w != &view; w = w->parentWidget())
        if (w->objectName().endsWith(QLatin1String("app-bar")))
            return true;
    return false;
}

} // namespace

void setFirstControl(QWidget& view, FirstControl pick)
{
    if (FirstControlHook* hook = firstControlHookOf(view))
        hook->pick = std::move(pick);
    else
        new FirstControlHook(view, std::move(pick));
}

namespace {

/// The control a view opens with, and whether it is the one meant: a hook
/// that answers none yet, or only the page's bar to stand on, is waited out.
struct FirstPick {
    QWidget* control = nullptr;
    bool settled = false;
};

FirstPick pickFirstControl(QWidget& view)
{
    const FirstControlHook* hook = firstControlHookOf(view);
    const bool hooked = hook && hook->pick;
    if (hooked)
        if (QWidget* control = hook->pick(); isShownStop(control) && view.isAncestorOf(control))
            return {control, true};
    const QList<QWidget*> stops = tabStops(view);
    for (QWidget* stop : stops)
        if (stop->property(kPrimaryActionProperty).toBool())
            return {stop, !hooked};
    for (QWidget* stop : stops)
        if (!isPageChrome(*stop, view))
            return {stop, !hooked};
    for (QWidget* stop : stops)
        if (!isWayBack(*stop))
            return {stop, false};
    return {stops.isEmpty() ? nullptr : stops.front(), false};
}

} // namespace

QWidget* firstSensibleControl(QWidget& view)
{
    QWidget* control = pickFirstControl(view).control;
    return control && !isWayBack(*control) ? control : nullptr;
}

// ---- FocusKeeper

FocusKeeper::FocusKeeper(QWidget& root, FocusRing* ring)
    : QObject(&root)
    , m_root(root)
    , m_ring(ring)
{
    setObjectName(QStringLiteral("focus-keeper"));
    root.setProperty(kKeyboardRootProperty, true);
    qApp->installEventFilter(this);
}

FocusKeeper::~FocusKeeper() = default;

bool FocusKeeper::inRoot(const QObject* object) const
{
    return object && object->isWidgetType() && m_root.isAncestorOf(static_cast<const QWidget*>(object));
}

bool FocusKeeper::isOwnDialog(const QWidget& window) const
{
    if (!window.isWindow() || (window.windowType() != Qt::Dialog && window.windowType() != Qt::Sheet))
        return false;
    const QWidget* parent = window.parentWidget();
    return parent && parent->window() == m_root.window();
}

void FocusKeeper::remember(QWidget& control, bool keyboard)
{
    if (m_last.control != &control)
        m_previous = m_last;
    m_last.control = &control;
    m_last.name = control.objectName();
    m_last.keyboard = keyboard;
    m_last.landed = false;
    m_last.ancestors.clear();
    for (QWidget* w = control.parentWidget(); w && w != &m_root; w = w->parentWidget())
        m_last.ancestors.emplace_back(w);
    m_last.ancestors.emplace_back(&m_root);
    m_last.after = nullptr;
    m_last.before = nullptr;
    const QList<QWidget*> order = readingOrder(m_root);
    if (const qsizetype at = order.indexOf(&control); at >= 0) {
        for (qsizetype i = at + 1; i < order.size() && !m_last.after; ++i)
            if (isTabStop(*order[i]))
                m_last.after = order[i];
        for (qsizetype i = at - 1; i >= 0 && !m_last.before; --i)
            if (isTabStop(*order[i]))
                m_last.before = order[i];
    }
    m_last.afterName = m_last.after ? m_last.after->objectName() : QString();
    m_last.beforeName = m_last.before ? m_last.before->objectName() : QString();
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        m_keyboard = true;
        // The diver acts on the page as it is now: what it opened with stays.
        if (m_opening && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_root.window())
            m_opening.reset();
        // A key while the focus waits for new content: it goes on from
        // there now.
        if (m_waiting && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_root.window()) {
            stopWaiting();
            // Tab itself is that step: it must not take a second one.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                return true;
        }
        // An arrow on a bar's button moves along the bar, and no further.
        if (auto* button = qobject_cast<QAbstractButton*>(watched);
            button && inRoot(button) && button->hasFocus() && moveAlongRow(*button, *static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_keyboard = false;
        m_waiting = false;
        m_opening.reset();
        break;
    case QEvent::FocusIn:
        if (inRoot(watched)) {
            auto* control = static_cast<QWidget*>(watched);
            // Qt hands the focus of a page a stack hides to the page shown
            // in its place even when that holds no control ("No dives
            // yet"): no place of the diver's, and nothing to see.
            if (!takesFocus(*control)) {
                settleLater();
                break;
            }
            m_waiting = false;
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // The window comes back after the control that held its focus
            // went (content replaced while a dialog or another window was
            // in front): Qt hands the focus to its first widget, the diver
            // expects it where it was.
            if (reason == Qt::ActiveWindowFocusReason && control != m_last.control && lostPlace()) {
                QTimer::singleShot(0, this, [this, place = m_last] { giveBack(place); });
                break;
            }
            // A window given back keeps how its control was reached.
            if (!(control == m_last.control && isPassingFocus(reason)))
                remember(*control, isKeyboardFocus(reason));
        }
        break;
    case QEvent::FocusOut:
        if (inRoot(watched) && !isPassingFocus(static_cast<QFocusEvent*>(event)->reason()))
            settleLater();
        break;
    case QEvent::EnabledChange:
        if (m_waiting && inRoot(watched))
            settleLater();
        break;
    case QEvent::Show:
        if (m_waiting && inRoot(watched))
            settleLater();
        // The pushed page's content is coming in: its sensible control may
        // be there now.
        if (m_opening && m_opening->page && watched->isWidgetType() &&
            m_opening->page->isAncestorOf(static_cast<QWidget*>(watched)))
            openLater();
        // The focus went with content that left nothing to press (the list
        // emptied by a delete) and a bar floats in over it with its answer
        // ("UNDO"): that is where the keys go on. The place kept is still
        // the content's, for the bar to give back.
        if (m_waiting && watched->isWidgetType() && static_cast<QWidget*>(watched)->parentWidget() == m_root.window() &&
            watched->property(kFloatsOverContentProperty).toBool())
            QTimer::singleShot(0, this, [this, bar = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                util::runLogged("Keyboard place on a bar", [&] { landOnBar(bar); });
            });
        if (watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            const bool known = std::any_of(m_openers.begin(), m_openers.end(),
                                           [window](const auto& opened) { return opened.first == window; });
            if (!known && isOwnDialog(*window)) {
                // The ring comes back only to a place the keyboard opened
                // the dialog from, not a click.
                Place opener = m_last;
                opener.keyboard = opener.keyboard && m_keyboard;
                m_openers.emplace_back(window, std::move(opener));
                // A dialog deleted without being hidden still gives the place back.
                connect(window, &QObject::destroyed, this, [this] {
                    for (auto it = m_openers.begin(); it != m_openers.end(); ++it)
                        if (!it->first) {
                            Place place = it->second;
                            m_openers.erase(it);
                            QTimer::singleShot(0, this, [this, place] { giveBack(place); });
                            break;
                        }
                });
            }
        }
        break;
    case QEvent::Hide:
        for (auto it = m_openers.begin(); it != m_openers.end(); ++it)
            if (it->first == watched) {
                disconnect(it->first, &QObject::destroyed, this, nullptr);
                Place place = it->second;
                m_openers.erase(it);
                // After the dialog's own answer has run: it may rebuild
                // what opened it.
                QTimer::singleShot(0, this, [this, place] { giveBack(place); });
                break;
            }
        break;
    default:
        break;
    }
    return false;
}

void FocusKeeper::contentLeft() { settleLater(); }

void FocusKeeper::landOnBar(QWidget* bar)
{
    if (!m_waiting || !bar || !bar->isVisible() || !m_root.isVisible())
        return;
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->isVisible() && takesFocus(*focus))
        return;
    const QList<QWidget*> stops = tabStops(*bar);
    if (stops.isEmpty())
        return;
    m_waiting = false;
    QWidget& control = *stops.front();
    control.setFocus(m_last.keyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
    if (m_last.keyboard && m_ring)
        m_ring->showOn(&control);
}

void FocusKeeper::resumeLastPlace(bool keyboard)
{
    m_last.keyboard = keyboard;
    // Waiting from now: the place may be back before the settling runs
    // (the undo's reload done first), and is taken then all the same.
    m_waiting = true;
    settleLater();
}

void FocusKeeper::watchPages(NavStack& stack)
{
    connect(&stack, &NavStack::topChanged, this, [this, guarded = QPointer<NavStack>(&stack)] {
        if (guarded)
            util::runLogged("Keyboard place of a page", [&] { pageChanged(*guarded); });
    });
}

void FocusKeeper::pageChanged(NavStack& stack)
{
    // Pages gone from the stack give their opener back, the last one popped
    // (the deepest still standing) winning.
    std::optional<Place> back;
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (it->stack == &stack && (!it->page || stack.indexOf(it->page) < 0)) {
            back = it->opener;
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    QWidget* top = stack.top();
    if (!back && top != stack.root() &&
        std::none_of(m_pages.begin(), m_pages.end(), [top](const PushedPage& p) { return p.page == top; })) {
        // The page may have taken the focus while it was being made.
        const bool inPage = m_last.control && top->isAncestorOf(m_last.control);
        m_pages.push_back({&stack, top, inPage ? m_previous : m_last});
        // It opens with the focus where its keys act, not on its way back.
        m_opening = Opening{top, m_keyboard, nullptr};
        openLater();
    }
    if (back)
        m_opening.reset();
    if (back) {
        m_returning = true;
        QTimer::singleShot(0, this, [this, place = *back] {
            m_returning = false;
            giveBack(place);
        });
    }
}

bool FocusKeeper::lostPlace() const
{
    // A place was held (its ancestors are known) and its control is gone,
    // hidden or asleep.
    return !m_last.ancestors.empty() && !(m_last.control && m_last.control->isVisible() && m_last.control->isEnabled());
}

void FocusKeeper::settleLater()
{
    if (m_settling)
        return;
    m_settling = true;
    // Once the event that replaced the content has run its course: the new
    // content is in by then.
    QTimer::singleShot(0, this, [this] { util::runLogged("Keyboard place", [this] { settle(); }); });
}

void FocusKeeper::openLater()
{
    if (m_openPending)
        return;
    m_openPending = true;
    // Once the push (or the content's arrival) has run its course.
    QTimer::singleShot(0, this, [this] {
        m_openPending = false;
        util::runLogged("Keyboard place on a new page", [this] { open(); });
    });
}

void FocusKeeper::open()
{
    if (!m_opening)
        return;
    QWidget* page = m_opening->page;
    if (!page) {
        m_opening.reset();
        return;
    }
    if (!page->isVisible() || !m_openers.empty())
        return;
    // The diver moved on from where the page put the focus.
    QWidget* focus = QApplication::focusWidget();
    if (m_opening->stopgap && focus != m_opening->stopgap) {
        m_opening.reset();
        return;
    }
    if (focus && focus->window() != m_root.window())
        return;
    const bool keyboard = m_opening->keyboard;
    // Nothing yet but the page's bar, or not yet the control the page
    // names (a dive whose profile is still read): the focus waits on what
    // there is, ringed as the keyboard pushed the page, and moves on once
    // the content is in.
    const FirstPick pick = pickFirstControl(*page);
    if (!pick.control)
        return;
    if (pick.control != focus || (keyboard && m_ring && m_ring->ringed() != pick.control))
        land(*pick.control, keyboard);
    if (pick.settled)
        m_opening.reset();
    else
        m_opening->stopgap = pick.control;
}

void FocusKeeper::settle()
{
    m_settling = false;
    if (!m_root.isVisible() || !m_openers.empty() || m_returning)
        return;
    // A page just pushed places the focus itself.
    if (m_opening && m_opening->page && m_opening->page->isVisible()) {
        openLater();
        return;
    }
    QWidget* window = m_root.window();
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() != window)
        return;
    // Where the window's focus is now: a shown control is where the diver
    // or the screen put it.
    QWidget* own = window->focusWidget();
    if (own && own != window && own->isVisible() && takesFocus(*own))
        return;
    // Focus taken away on purpose (a tap beside the fields) leaves the
    // control in place: only a control that went loses its place.
    if (!lostPlace()) {
        // The control the focus waited for is back (the list a delete
        // emptied, brought back by its undo): it takes the focus again.
        if (std::exchange(m_waiting, false) && m_last.control && isTabStop(*m_last.control))
            land(*m_last.control, m_last.keyboard);
        return;
    }
    // A control asleep while the work it started runs (the header's push
    // during its sync): the keys wait on it and are back on it once it
    // wakes, not on its neighbour, where the next Enter would do something
    // else; a key meanwhile goes on from it.
    if (asleepKeepingKeys(m_last.control)) {
        m_waiting = true;
        return;
    }
    // Content replaced by a step with nothing to press yet (a progress line
    // while the import or the credentials run): the focus waits there for
    // what comes next ("View Dives"), not for the top of the window.
    QWidget* near = nearestShownAncestor(m_last);
    if (near && near != &m_root && tabStops(*near).isEmpty()) {
        m_waiting = true;
        // A bar already floating over the content has the answer to what
        // emptied it.
        for (QObject* object : window->children())
            if (object->isWidgetType() && object->property(kFloatsOverContentProperty).toBool() &&
                static_cast<QWidget*>(object)->isVisible()) {
                landOnBar(static_cast<QWidget*>(object));
                if (!m_waiting)
                    break;
            }
        return;
    }
    m_waiting = false;
    if (QWidget* found = findAgain(m_last))
        land(*found, m_last.keyboard);
}

QWidget* FocusKeeper::nearestShownAncestor(const Place& place) const
{
    for (const QPointer<QWidget>& ancestor : place.ancestors)
        if (ancestor && ancestor->isVisible())
            return ancestor;
    return nullptr;
}

void FocusKeeper::stopWaiting()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    // The next control after the asleep one.
    if (asleepKeepingKeys(m_last.control) && m_root.isAncestorOf(m_last.control)) {
        if (QWidget* next = nextTabStop(m_root, m_last.control, true))
            land(*next, m_last.keyboard);
        return;
    }
    // The next control after the emptied part, in reading order.
    QWidget* near = nearestShownAncestor(m_last);
    QList<QWidget*> order = readingOrder(m_root);
    qsizetype from = near ? order.indexOf(near) : -1;
    if (from >= 0) {
        const QList<QWidget*> inside = readingOrder(*near);
        from += inside.size() - 1;
    }
    QWidget* next = nextTabStop(m_root, from >= 0 ? order[from] : nullptr, true);
    if (next)
        land(*next, m_last.keyboard);
}

void FocusKeeper::giveBack(const Place& place)
{
    util::runLogged("Keyboard place after a dialog", [&] {
        if (!m_root.isVisible() || !m_openers.empty())
            return;
        QWidget* window = m_root.window();
        // A dialog that opened another window (or moved the diver elsewhere)
        // leaves that be.
        if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() != window)
            return;
        if (QWidget* found = findAgain(place))
            land(*found, place.keyboard);
    });
}

QWidget* FocusKeeper::findAgain(const Place& place) const
{
    if (place.control && place.control->isVisible() && isTabStop(*place.control))
        return place.control;
    for (const QPointer<QWidget>& ancestor : place.ancestors) {
        if (!ancestor || !ancestor->isVisible())
            continue;
        const QList<QWidget*> stops = tabStops(*ancestor);
        if (stops.isEmpty())
            continue;
        // What replaced the control (a chip rebuilt with the new mix) goes
        // by the same name.
        QWidget* sameName = nullptr;
        if (!place.name.isEmpty())
            for (QWidget* stop : stops)
                if (stop->objectName() == place.name && stop->isVisible()) {
                    sameName = stop;
                    break;
                }
        // A new view the control went with is there for its primary action
        // ("Import all 8 dives"): it outranks a namesake of a control the
        // diver never chose (the "Cancel" the keeper fell back on while the
        // list was read), and the view's first control.
        const bool gone = !place.control || !place.control->isVisible();
        if (gone && (place.landed || !sameName)) {
            const auto primary = std::find_if(stops.begin(), stops.end(), [](const QWidget* stop) {
                return stop->property(kPrimaryActionProperty).toBool();
            });
            if (primary != stops.end())
                return *primary;
        }
        if (sameName)
            return sameName;
        // A control that went from among others that stay (a deleted row):
        // the one after it, as the keys would go on, else the one before.
        if (gone)
            for (const auto& [neighbour, name] : {std::pair{place.after, place.afterName},
                                                  std::pair{place.before, place.beforeName}}) {
                if (neighbour && neighbour->isVisible() && ancestor->isAncestorOf(neighbour) && stops.contains(neighbour.data()))
                    return neighbour;
                if (!name.isEmpty() && name != place.name)
                    for (QWidget* stop : stops)
                        if (stop->objectName() == name)
                            return stop;
            }
        // A control still there but asleep ("Save credentials" once saved):
        // the next one after it, as Tab would go, else the one before it.
        if (place.control) {
            const QList<QWidget*> order = readingOrder(*ancestor);
            const qsizetype at = order.indexOf(place.control.data());
            if (at >= 0) {
                for (qsizetype i = at + 1; i < order.size(); ++i)
                    if (isTabStop(*order[i]))
                        return order[i];
                for (qsizetype i = at - 1; i >= 0; --i)
                    if (isTabStop(*order[i]))
                        return order[i];
            }
        }
        return stops.front();
    }
    return nullptr;
}

void FocusKeeper::land(QWidget& control, bool keyboard)
{
    control.setFocus(keyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
    scrollIntoView(control);
    remember(control, keyboard);
    m_last.landed = true;
    // An inactive window gets no focus event now; the ring is told itself.
    if (keyboard && m_ring)
        m_ring->showOn(&control);
}

} // namespace kb::ui
