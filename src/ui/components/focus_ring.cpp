#include "ui/components/focus_ring.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "ui/components/component_style.h"
#include "ui/components/keyboard_scroll.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

constexpr double kRingRadius = 4;

// Every live FocusRing, oldest first; only the newest acts, so two shells in
// one process (tests make several) neither draw two rings nor press twice.
std::vector<FocusRing*>& instances()
{
    static std::vector<FocusRing*> all;
    return all;
}

// Focus a window hands back when it is active again, or that a menu or
// pop-up took for a moment: the control keeps whatever mark it had.
bool isPassingFocus(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// A scroll area's viewport shows only part of what it holds; a ring around a
// control scrolled half out of it must not spill over the page around it.
bool isViewport(const QWidget* widget)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

/// The part of `widget`'s window that the scroll areas round it show.
QRect shownAround(const QWidget& widget)
{
    QWidget* window = widget.window();
    QRect visible = window->rect();
    for (const QWidget* w = widget.parentWidget(); w && w != window; w = w->parentWidget())
        if (isViewport(w))
            visible &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    return visible;
}

QRect rectInWindow(const QWidget& widget)
{
    return {widget.mapTo(widget.window(), QPoint(0, 0)), widget.size()};
}

// Whether the page shows `widget` from its top to its bottom: what the page
// keys, moving up and down, bring into sight (a control wider than the page
// still counts).
bool inSightUpAndDown(const QWidget& widget)
{
    const QRect shown = shownAround(widget);
    const QRect box = rectInWindow(widget);
    return box.top() >= shown.top() && box.bottom() <= shown.bottom() && box.intersects(shown);
}

// A key moving up or down that reached `area` from a control in it, where
// the area has nothing to move up or down.
bool passesUpAndDown(const QAbstractScrollArea& area, const QKeyEvent& key)
{
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const int k = key.key();
    if (k != Qt::Key_PageUp && k != Qt::Key_PageDown && k != Qt::Key_Up && k != Qt::Key_Down)
        return false;
    // A bar kept off still has a range when the sideways bar eats into the
    // view: the diver sees nothing to move there either.
    const bool upAndDown =
        area.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && area.verticalScrollBar()->maximum() > 0;
    return !upAndDown && !qobject_cast<const QAbstractItemView*>(&area);
}

// The shown button of the dialog marked as its default, if any.
QAbstractButton* dialogDefault(QDialog& dialog)
{
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->property(kDialogDefaultProperty).toBool() && button->isVisible() && button->window() == &dialog)
            return button;
    return nullptr;
}

// The widget the ring goes round for `control`.
constexpr const char* kRingAroundProperty = "kbFocusRingAround";

constexpr const char* kOwnFocusFrameProperty = "kbOwnFocusFrame";

// A text field the theme frames in the accent while it has the focus (one
// without a style of its own), or one whose box draws that frame: the frame
// is its focus mark, and a ring round it would be a second one.
bool framesItsOwnFocus(const QWidget& control)
{
    for (const QWidget* w = &control; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kOwnFocusFrameProperty).toBool())
            return true;
    const bool field = qobject_cast<const QLineEdit*>(&control) || qobject_cast<const QPlainTextEdit*>(&control) ||
        qobject_cast<const QTextEdit*>(&control) || qobject_cast<const QAbstractSpinBox*>(&control) ||
        qobject_cast<const QComboBox*>(&control);
    return field && control.styleSheet().isEmpty();
}

QWidget* ringedArea(QWidget& control)
{
    auto* around = qobject_cast<QWidget*>(control.property(kRingAroundProperty).value<QObject*>());
    return around && around->isAncestorOf(&control) && around->isVisible() ? around : &control;
}

} // namespace

void setFocusRingAround(QWidget& control, QWidget& around)
{
    control.setProperty(kRingAroundProperty, QVariant::fromValue(static_cast<QObject*>(&around)));
}

namespace {
constexpr const char* kRingColourProperty = "kbFocusRingColour";

QColor ringColourFor(const QWidget& control)
{
    for (const QWidget* w = &control; w; w = w->parentWidget()) {
        const QVariant colour = w->property(kRingColourProperty);
        if (colour.isValid())
            return colour.value<QColor>();
        if (w->isWindow())
            break;
    }
    return {};
}
} // namespace

void setFocusRingColour(QWidget& area, const QColor& colour) { area.setProperty(kRingColourProperty, colour); }

QWidget* focusRingAreaOf(QWidget& control) { return ringedArea(control); }

namespace {
constexpr const char* kDecorationProperty = "kbFieldDecoration";
} // namespace

void markFieldDecoration(QAction& action)
{
    action.setProperty(kDecorationProperty, true);
    // The field may have made and polished its button already.
    for (QObject* object : action.associatedObjects())
        if (auto* button = qobject_cast<QToolButton*>(object);
            button && qobject_cast<QLineEdit*>(button->parentWidget()))
            button->setFocusPolicy(Qt::NoFocus);
}

bool isFieldDecoration(const QAction* action) { return action && action->property(kDecorationProperty).toBool(); }

namespace {
constexpr const char* kRoundRingProperty = "kbFocusRingRound";
} // namespace

void setFocusRingRound(QWidget& control) { control.setProperty(kRoundRingProperty, true); }

void setOwnFocusFrame(QWidget& box) { box.setProperty(kOwnFocusFrameProperty, true); }

bool wearsFocusRing(const QWidget& control) { return !framesItsOwnFocus(control); }

FocusRingOverlay::FocusRingOverlay(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRingOverlay::place(const QRect& control, const QRect& visible, const QColor& colour, bool round)
{
    m_colour = colour;
    m_round = round;
    constexpr int out = kGap + kWidth;
    const QRect ring = control.adjusted(-out, -out, out, out);
    const QRect shown = ring & visible;
    if (shown.isEmpty()) {
        hide();
        return;
    }
    setGeometry(shown);
    constexpr double half = kWidth / 2.0;
    m_ring = QRectF(ring.translated(-shown.topLeft())).adjusted(half, half, -half, -half);
    raise();
    show();
    update();
}

void FocusRingOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The primary text colour: the accent already marks what is selected
    // (a bottom tab, a filled button), and the ring must not read as that.
    painter.setPen(QPen(m_colour.isValid() ? m_colour : toQColor(PaletteContext::palette(this).textPrimary), kWidth));
    painter.setBrush(Qt::NoBrush);
    // Round ends round a round control (a circle round a square one).
    const double radius = m_round ? std::min(m_ring.width(), m_ring.height()) / 2.0 : kRingRadius;
    painter.drawRoundedRect(m_ring, radius, radius);
}

FocusRing::FocusRing(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("focus-rule"));
    instances().push_back(this);
    qApp->installEventFilter(this);
}

FocusRing::~FocusRing()
{
    std::erase(instances(), this);
    if (m_overlay)
        m_overlay->deleteLater();
}

bool FocusRing::acting() const { return !instances().empty() && instances().back() == this; }

FocusRing* FocusRing::current() { return instances().empty() ? nullptr : instances().back(); }

QWidget* FocusRing::ringed() const { return m_overlay && m_overlay->isVisible() ? m_control.data() : nullptr; }

FocusRingOverlay* FocusRing::overlay() const { return m_overlay && m_overlay->isVisible() ? m_overlay.data() : nullptr; }

bool FocusRing::entersPress(const QWidget* widget)
{
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button || !button->isEnabled())
        return false;
    // Enter is no way to tick a box; in a dialog it answers the dialog.
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return false;
    // A push button that is a dialog's (auto-)default already takes Enter.
    if (const auto* push = qobject_cast<const QPushButton*>(widget))
        return !push->autoDefault() && !push->isDefault();
    return true;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Polish:
        // A scroll area round a page or a list of controls is no control:
        // Tab goes to the controls in it, each scrolled into view, and a
        // ring round the whole page would show only its top line. One with
        // nothing to reach in it is a stop while it has more to show.
        if (auto* area = qobject_cast<QScrollArea*>(watched)) {
            area->setFocusPolicy(Qt::NoFocus);
            watchScrollArea(*area);
        }
        // A notes field would take Tab as a character and hold the keyboard
        // there for good: Tab leaves it, as it leaves every other field.
        if (auto* notes = qobject_cast<QPlainTextEdit*>(watched))
            notes->setTabChangesFocus(true);
        else if (auto* text = qobject_cast<QTextEdit*>(watched))
            text->setTabChangesFocus(true);
        // An action a field carries (a password's eye, a clear button) is
        // a control of its own: Tab reaches it after the field, and Space
        // or Enter presses it as a click does.
        // A picture in the field (a magnifier) does nothing: no stop.
        else if (auto* action = qobject_cast<QToolButton*>(watched); action &&
                 qobject_cast<QLineEdit*>(action->parentWidget()) && action->focusPolicy() == Qt::NoFocus &&
                 !isFieldDecoration(action->defaultAction()))
            action->setFocusPolicy(Qt::TabFocus);
        break;
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
        if (watched->isWidgetType() && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            reviewScrollAreasAround(static_cast<QWidget*>(watched));
        break;
    case QEvent::EnabledChange:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // A page that gains its first control, or loses its last.
        if (watched->isWidgetType() && !static_cast<QWidget*>(watched)->isWindow())
            reviewScrollAreasAround(static_cast<QWidget*>(watched));
        break;
    case QEvent::FocusIn: {
        if (!acting() || !watched->isWidgetType())
            break;
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        std::erase_if(m_opening, [](const QPointer<QDialog>& d) { return !d || !d->isVisible(); });
        const bool opening = !widget->isWindow() && std::erase_if(m_opening, [widget](const QPointer<QDialog>& d) {
                                                         return d == widget->window();
                                                     }) > 0;
        // A dialog's first focus is marked when it is an answer (its default
        // button), or when the keyboard opened the dialog (a sheet's first
        // row): the diver sees where Enter acts before pressing it.
        if (opening && reason != Qt::MouseFocusReason && (qobject_cast<QAbstractButton*>(widget) || m_keyboard))
            follow(widget);
        else if (isKeyboardFocus(reason) && !widget->isWindow())
            follow(widget);
        else if (widget == m_control && isPassingFocus(reason))
            place();
        else
            drop();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_keyboard = false;
        // A click moves the ring away or hides it: a click on a control that
        // takes no focus from the mouse (a bottom tab) leaves the focus where
        // it was, and a ring there would mark a second tab as selected.
        if (acting() && m_control)
            drop();
        break;
    case QEvent::FocusOut:
        if (watched == m_control && m_overlay) {
            if (isPassingFocus(static_cast<QFocusEvent*>(event)->reason()))
                m_overlay->hide();
            else
                drop();
        }
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        m_keyboard = true;
        // A scroll area that is a stop of its own scrolls on the keys its
        // kind leaves alone (Home, End, Space).
        if (auto* area = qobject_cast<QScrollArea*>(watched);
            acting() && area && area == QApplication::focusWidget() && scrollByKey(*area, *key))
            return true;
        // The page keys a control let pass go up to the page: a strip that
        // scrolls only sideways (a row of chips) on the way has no use for
        // them, and would take them all the same.
        if (auto* strip = qobject_cast<QAbstractScrollArea*>(watched);
            strip && strip != QApplication::focusWidget() && passesUpAndDown(*strip, *key)) {
            key->ignore();
            return true;
        }
        if (acting() && (key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp) &&
            watched == QApplication::focusWidget())
            keepFocusInSight(key->key() == Qt::Key_PageDown);
        if (!acting() || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter))
            break;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            break;
        // Enter that a field let pass reaches its dialog: a painted default
        // answers it as a default push button would.
        if (auto* dialog = qobject_cast<QDialog*>(watched)) {
            QAbstractButton* answer = dialogDefault(*dialog);
            if (!answer)
                break;
            if (!key->isAutoRepeat() && answer->isEnabled())
                answer->click();
            return true;
        }
        if (watched != QApplication::focusWidget())
            break;
        auto* widget = static_cast<QWidget*>(watched);
        if (!entersPress(widget))
            break;
        // As Space does: one press per key press, none from a held key.
        if (!key->isAutoRepeat())
            static_cast<QAbstractButton*>(widget)->click();
        return true;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // A dialog opens with its answer to Enter marked: the diver sees
        // what Enter does before pressing it.
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                m_opening.emplace_back(dialog);
        if (m_control && std::any_of(m_watched.begin(), m_watched.end(),
                                     [watched](const QPointer<QWidget>& w) { return w == watched; }))
            place();
        break;
    case QEvent::ParentChange:
        if (m_control && watched == m_control) {
            watchAncestors();
            place();
        }
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::showOn(QWidget* control)
{
    if (control && acting() && !control->isWindow())
        follow(control);
}

void FocusRing::follow(QWidget* control)
{
    if (m_control != control) {
        if (m_control)
            disconnect(m_control, &QObject::destroyed, this, nullptr);
        forgetRow();
        m_control = control;
        connect(control, &QObject::destroyed, this, [this] { drop(); });
        watchAncestors();
        // A list's ring goes round its current row, and moves with it.
        if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
            const auto replace = [this] { place(); };
            if (view->selectionModel())
                m_rowWatch.push_back(connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, replace));
            m_rowWatch.push_back(connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, replace));
            m_rowWatch.push_back(connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, replace));
            if (QAbstractItemModel* model = view->model()) {
                m_rowWatch.push_back(connect(model, &QAbstractItemModel::layoutChanged, this, replace));
                m_rowWatch.push_back(connect(model, &QAbstractItemModel::modelReset, this, replace));
                m_rowWatch.push_back(connect(model, &QAbstractItemModel::rowsRemoved, this, replace));
                m_rowWatch.push_back(connect(model, &QAbstractItemModel::rowsInserted, this, replace));
            }
        }
    }
    place();
}

void FocusRing::forgetRow()
{
    for (const QMetaObject::Connection& c : m_rowWatch)
        disconnect(c);
    m_rowWatch.clear();
}

void FocusRing::drop()
{
    if (m_control)
        disconnect(m_control, &QObject::destroyed, this, nullptr);
    forgetRow();
    m_control = nullptr;
    m_watched.clear();
    if (m_overlay)
        m_overlay->hide();
}

void FocusRing::watchAncestors()
{
    m_watched.clear();
    for (QWidget* w = m_control; w; w = w->parentWidget()) {
        m_watched.emplace_back(w);
        if (w->isWindow())
            break;
    }
}

void FocusRing::place()
{
    if (!m_control)
        return;
    QWidget* window = m_control->window();
    if (m_overlay && m_overlay->parentWidget() != window) {
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
    if (!m_control->isVisible() || window == m_control || framesItsOwnFocus(*m_control)) {
        if (m_overlay)
            m_overlay->hide();
        return;
    }
    if (!m_overlay)
        m_overlay = new FocusRingOverlay(window);
    QWidget* area = ringedArea(*m_control);
    QRect control(area->mapTo(window, QPoint(0, 0)), area->size());
    QRect visible = shownAround(*m_control);
    constexpr int out = FocusRingOverlay::kGap + FocusRingOverlay::kWidth;
    if (auto* area = qobject_cast<QScrollArea*>(m_control.data())) {
        // Round the part of the page shown, inside its edges: a ring round
        // the whole content would show only its top line.
        const QRect shown = shownViewOf(*area) & visible;
        control = shown.adjusted(out, out, -out, -out);
        visible = shown;
    } else if (auto* view = qobject_cast<QAbstractItemView*>(m_control.data())) {
        // The row the keys act on, not the whole list.
        QWidget* viewport = view->viewport();
        const QRect shown(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
        const QModelIndex current = view->currentIndex();
        if (current.isValid()) {
            const QRect row = view->visualRect(current);
            // Inset by the ring, so it stays inside the list's own edges.
            control = QRect(viewport->mapTo(window, row.topLeft()), row.size()).adjusted(out, out, -out, -out);
        }
        visible &= shown;
    }
    // A control that reaches the edge of what can be seen (a map filling the
    // page, a chart as wide as its scroll area) keeps a whole ring: the ring
    // goes round the part shown, inside the edge, not off it.
    if (const QRect inside = control & visible.adjusted(out, out, -out, -out); !inside.isEmpty())
        control = inside;
    m_overlay->place(control, visible, ringColourFor(*m_control), area->property(kRoundRingProperty).toBool());
}

void FocusRing::keepFocusInSight(bool down)
{
    // Once the page has scrolled: the key goes on to it after this filter.
    QTimer::singleShot(0, this, [this, down, from = QPointer<QWidget>(QApplication::focusWidget())] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus != from || focus->isWindow())
            return;
        // The page the keys scrolled: the outermost scroll area round the
        // control, or the page itself when it holds the keys (see below).
        // The focus stays on it, never jumps to the bars round it.
        auto* page = qobject_cast<QScrollArea*>(focus);
        const bool pageHolds = page && page->widget() && page->focusPolicy() == Qt::NoFocus;
        if (!pageHolds) {
            if (inSightUpAndDown(*focus))
                return;
            page = nullptr;
            for (QWidget* w = focus->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget())
                    page = area;
        }
        if (!page)
            return;
        // The first control wholly in sight the way the page moved: the
        // topmost after a Page Down, the lowest after a Page Up.
        QWidget* best = nullptr;
        int bestTop = 0;
        for (QWidget* next : page->widget()->findChildren<QWidget*>()) {
            if (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() || !next->isVisible() ||
                next->focusProxy() || next->isWindow())
                continue;
            if (!inSightUpAndDown(*next))
                continue;
            const QRect box = rectInWindow(*next);
            if (!best || (down ? box.top() < bestTop : box.top() > bestTop)) {
                best = next;
                bestTop = box.top();
            }
        }
        if (best) {
            best->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
        // A part of the page with no control in sight: the page itself holds
        // the keys, ringed round what it shows, and its keys go on scrolling
        // it; the ring is never left on a control out of sight.
        if (!pageHolds)
            page->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    });
}

void FocusRing::watchScrollArea(QScrollArea& area)
{
    // Polished again with every change of theme: watched once.
    constexpr const char* kWatched = "kbScrollStopWatchedBy";
    if (area.property(kWatched).value<QObject*>() == this)
        return;
    area.setProperty(kWatched, QVariant::fromValue(static_cast<QObject*>(this)));
    // Content that grows past the view, or shrinks into it.
    const auto review = [this, guarded = QPointer<QScrollArea>(&area)] {
        if (guarded)
            reviewScrollAreasAround(guarded);
    };
    connect(area.verticalScrollBar(), &QScrollBar::rangeChanged, this, review);
    connect(area.horizontalScrollBar(), &QScrollBar::rangeChanged, this, review);
    reviewScrollAreasAround(&area);
}

void FocusRing::reviewScrollAreasAround(QWidget* widget)
{
    bool any = false;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w);
            area && std::none_of(m_toReview.begin(), m_toReview.end(),
                                 [area](const QPointer<QScrollArea>& a) { return a == area; })) {
            m_toReview.emplace_back(area);
            any = true;
        }
        if (w->isWindow())
            break;
    }
    // Once the change is done: a page is built a widget at a time.
    if (any && !m_reviewPending) {
        m_reviewPending = true;
        QTimer::singleShot(0, this, [this] { reviewScrollAreas(); });
    }
}

void FocusRing::reviewScrollAreas()
{
    m_reviewPending = false;
    // The innermost first: a room that becomes a stop is a control of the
    // page around it.
    for (int round = 0; round < 8 && !m_toReview.empty(); ++round) {
        std::vector<QPointer<QScrollArea>> areas;
        areas.swap(m_toReview);
        std::erase_if(areas, [](const QPointer<QScrollArea>& a) { return !a; });
        const auto depth = [](const QWidget* w) {
            int d = 0;
            for (; w; w = w->parentWidget())
                ++d;
            return d;
        };
        std::stable_sort(areas.begin(), areas.end(), [&](const QPointer<QScrollArea>& a, const QPointer<QScrollArea>& b) {
            return depth(a) > depth(b);
        });
        for (const QPointer<QScrollArea>& area : areas) {
            if (!area || !followOwnTabStop(*area))
                continue;
            if (QWidget* parent = area->parentWidget())
                reviewScrollAreasAround(parent);
            // A page that gained a control while it held the focus hands it
            // to that control, as Tab would.
            if (area->hasFocus() && area->focusPolicy() == Qt::NoFocus) {
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(area, &tab);
            }
        }
    }
}

} // namespace kb::ui
