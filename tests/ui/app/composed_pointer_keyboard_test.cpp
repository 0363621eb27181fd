// Whatever a pointer can do in the composed window, the keyboard can do. The
// controls are not listed here: every shown widget of every tab (and every
// page of a tab's own tab bar) is clicked in turn, and whatever changes the
// window on a click must be a Tab stop (or sit inside one). Tab alone then
// walks a whole round of the window: each stop is reached, wears one ring
// (or its field's own accent frame), and a stop that reads the pointer with
// a handler of its own does on Enter and on Space what it does on a click.
// Each test runs in its own process, as the once-per-process data folder
// needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <array>
#include <tuple>
#include <cstring>

#include <gtest/gtest.h>

#include "composed_app_fixture.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/app/app_stores.h"
#include "ui/components/focus_ring.h"
#include "ui/charts/crosshair_overlay.h"
#include "ui/charts/crosshair_tooltip.h"
#include "ui/charts/fullscreen_chart_screen.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/components/pressable.h"
#include "ui/dive_detail/dive_detail_notifier.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/maps/tile_map_view.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/saved_plans_sheet.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr std::array<const char*, AppShell::TabCount> kBottomTabButtons{
    "shell-nav-dives", "shell-nav-plan", "shell-nav-gas", "shell-nav-import", "shell-nav-equipment",
    "shell-nav-settings"};

// The vtable slots of QWidget's three mouse handlers (Itanium C++ ABI: a
// pointer to a virtual member holds one plus the slot's byte offset).
struct MouseHandlerSlots : QWidget {
    static std::array<std::ptrdiff_t, 3> handlerSlots()
    {
        using Handler = void (QWidget::*)(QMouseEvent*);
        const auto slot = [](Handler handler) {
            std::array<std::ptrdiff_t, 2> words{};
            static_assert(sizeof(Handler) == sizeof(words));
            std::memcpy(words.data(), &handler, sizeof(words));
            return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
        };
        return {slot(&MouseHandlerSlots::mousePressEvent), slot(&MouseHandlerSlots::mouseReleaseEvent),
                slot(&MouseHandlerSlots::mouseDoubleClickEvent)};
    }
};

/// Whether the class of `widget` reads the pointer with a handler of this
/// application's own (not one of Qt's widgets).
bool handlesThePointerItself(const QWidget& widget)
{
    static const std::array<std::ptrdiff_t, 3> handlerSlots = MouseHandlerSlots::handlerSlots();
    void* const* vtable = *reinterpret_cast<void* const* const*>(&widget);
    for (const std::ptrdiff_t slot : handlerSlots) {
        Dl_info info{};
        if (dladdr(vtable[slot], &info) != 0 && info.dli_fname &&
            !QString::fromLocal8Bit(info.dli_fname).contains(QLatin1String("libQt6")))
            return true;
    }
    return false;
}

QString describeWidget(const QWidget* w)
{
    if (!w)
        return QStringLiteral("(none)");
    QString path;
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
            path = p->objectName();
            break;
        }
    return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral("#") + w->objectName() +
        QStringLiteral(" in ") + path;
}

class ComposedPointerTest : public test::ComposedAppFixture {
protected:
    AppComposition& startActive()
    {
        AppComposition& composition = ComposedAppFixture::startActive();
        shell = composition.shell();
        ring = shell->findChild<FocusRing*>();
        return composition;
    }

    /// Tabs to "Saved plans", opens its sheet by Enter and tabs on to a
    /// plan's row; that row, focused, or null. `opener` is the button.
    static SavedPlanEntry* tabToASavedPlan(QWidget** opener = nullptr)
    {
        if (!tabTo(QStringLiteral("saved-plans")))
            return nullptr;
        if (opener)
            *opener = QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QWidget* sheet = nullptr;
        if (!test::spinUntil([&] {
                sheet = test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet"));
                return sheet && QApplication::activeWindow() == sheet->window();
            }))
            return nullptr;
        SavedPlanEntry* entry = nullptr;
        for (int i = 0; i < 10 && !entry; ++i) {
            entry = qobject_cast<SavedPlanEntry*>(QApplication::focusWidget());
            if (!entry)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet->window(), Qt::Key_Tab);
        }
        return entry;
    }

    void openByKeyboard(AppShell::Tab which)
    {
        ASSERT_TRUE(tabTo(QString::fromLatin1(kBottomTabButtons[static_cast<std::size_t>(which)])));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(shell->tabIndex(), which);
    }

    /// What the diver sees of the window: every shown widget with its place,
    /// its words and its state, the windows open, and the tab chosen.
    QStringList signature() const
    {
        QStringList out{QStringLiteral("tab %1").arg(shell->tabIndex())};
        QWidget* window = shell->window();
        for (QWidget* w : readingOrder(*window)) {
            // The ring, and a dialog's backdrop (the dialog is listed itself).
            if (w->objectName() == QLatin1String("focus-ring") || w->objectName() == QLatin1String("dialog-scrim") ||
                !w->isVisible())
                continue;
            const QPoint at = w->mapTo(window, QPoint(0, 0));
            QString line = QStringLiteral("%1#%2 %3,%4 %5x%6")
                               .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                               .arg(at.x())
                               .arg(at.y())
                               .arg(w->width())
                               .arg(w->height());
            if (auto* label = qobject_cast<QLabel*>(w))
                line += QStringLiteral(" '") + label->text() + QLatin1Char('\'');
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                line += QStringLiteral(" '%1' %2").arg(button->text()).arg(button->isChecked());
            out << line;
        }
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top != window && top->objectName() != QLatin1String("focus-ring"))
                out << QStringLiteral("window ") + top->objectName();
        return out;
    }

    /// Closes every window but the main one (dialogs answer no, menus go);
    /// true when one was open.
    bool closeOtherWindows() const
    {
        bool closed = false;
        for (int round = 0; round < 5; ++round) {
            bool any = false;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!top->isVisible() || top == shell->window() || top->objectName() == QLatin1String("focus-ring"))
                    continue;
                if (top->windowType() == Qt::ToolTip)
                    continue;
                any = true;
                if (auto* dialog = qobject_cast<QDialog*>(top))
                    dialog->reject();
                else
                    top->close();
            }
            QApplication::processEvents();
            closed = closed || any;
            if (!any)
                break;
        }
        if (closed && QApplication::activeWindow() != shell->window()) {
            // As a desktop does when the window in front goes.
            shell->window()->activateWindow();
            (void)QTest::qWaitForWindowActive(shell->window());
        }
        return closed;
    }

    /// Back to each stack's page the walk stands on: its first, or the
    /// pushed page being walked (see holdPushedPages).
    void popPages() const
    {
        for (NavStack* stack : shell->findChildren<NavStack*>()) {
            const int base = m_baseDepth.value(stack, 1);
            while (stack->count() > base && stack->pop()) {
            }
        }
        QApplication::processEvents();
    }

    /// The pages pushed now are the ones walked: a trigger's pages above
    /// them are popped, they stay.
    void holdPushedPages()
    {
        m_baseDepth.clear();
        for (NavStack* stack : shell->findChildren<NavStack*>())
            m_baseDepth.insert(stack, stack->count());
    }

    /// A click that lands where the diver would aim: a list's current row,
    /// else the middle.
    static QPoint aim(QWidget& w)
    {
        if (auto* view = qobject_cast<QAbstractItemView*>(&w); view && view->currentIndex().isValid())
            return view->viewport()->mapTo(view, view->visualRect(view->currentIndex()).center());
        return w.rect().center();
    }

    struct Outcome {
        QStringList seen;
        int presses = 0;
        /// Whether the trigger changed anything.
        bool changed = false;
        bool operator==(const Outcome& other) const { return seen == other.seen && presses == other.presses; }
    };

    /// Runs `trigger` on `w` from where the window is, notes what it shows,
    /// then puts the window back (closing windows, popping pages, or once
    /// more for a toggle).
    /// What the keys opened (a sheet, a dialog, a page) has them on a shown
    /// control of its own, never its way back, wearing the ring (a field
    /// its own frame); a sheet or dialog closes on Escape.
    void expectOpenedWithTheKeys(QWidget& opened, const QString& by, bool closesOnEscape)
    {
        const QPointer<QWidget> view(&opened);
        QWidget* focus = nullptr;
        const bool settled = test::spinUntil(
            [&] {
                focus = QApplication::focusWidget();
                return !view || (focus && focus->isVisible() && view->isAncestorOf(focus) && isTabStop(*focus) &&
                                 (focus->toolTip() != QLatin1String("Back") || tabStops(*view).size() == 1) &&
                                 (!wearsFocusRing(*focus) || ring->ringed() == focus));
            },
            3000);
        if (!view)
            return;
        EXPECT_TRUE(settled) << describeWidget(view).toStdString() << " opened by keys on " << by.toStdString()
                             << " has them on " << describeWidget(focus).toStdString();
        if (!closesOnEscape)
            return;
        QTest::keyClick(focus && view->isAncestorOf(focus) ? focus : view.data(), Qt::Key_Escape);
        EXPECT_TRUE(test::spinUntil([&] { return !view || !view->isVisible(); }, 1000))
            << describeWidget(view).toStdString() << " opened by keys on " << by.toStdString()
            << " stays open on Escape";
    }

    Outcome run(QWidget& w, const std::function<void(QWidget&)>& trigger)
    {
        QPointer<QWidget> target(&w);
        const QStringList base = signature();
        const QString by = describeWidget(&w);
        // What the keys open is looked at as it opens.
        QHash<NavStack*, int> depths;
        for (NavStack* stack : shell->findChildren<NavStack*>())
            depths.insert(stack, stack->count());
        QSet<QWidget*> shownBefore;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                shownBefore.insert(top);
        Pressable* pressable = Pressable::of(w);
        const int before = pressable ? pressable->presses() : 0;
        // A modal window opened by the trigger is noted and closed from here.
        QStringList opened;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened << QStringLiteral("window ") + modal->objectName();
                if (m_keysOpen)
                    expectOpenedWithTheKeys(*modal, by, true);
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    dialog->reject();
            }
            if (QWidget* popup = QApplication::activePopupWidget()) {
                opened << QStringLiteral("window ") + popup->objectName();
                popup->close();
            }
        });
        watch.start();
        trigger(w);
        QApplication::processEvents();
        QApplication::processEvents();
        watch.stop();
        if (m_keysOpen) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && !shownBefore.contains(top) && qobject_cast<QDialog*>(top) &&
                    !top->isModal()) {
                    opened << QStringLiteral("window ") + top->objectName();
                    expectOpenedWithTheKeys(*top, by, true);
                }
            for (auto it = depths.begin(); it != depths.end(); ++it)
                if (it.key()->count() > it.value())
                    expectOpenedWithTheKeys(*it.key()->top(), by, false);
        }
        Outcome outcome{signature() + opened, 0, false};
        outcome.seen.removeDuplicates();
        outcome.seen.sort();
        if (pressable && target)
            outcome.presses = Pressable::of(*target) ? Pressable::of(*target)->presses() - before : 0;
        QStringList sortedBase = base;
        sortedBase.sort();
        outcome.changed = outcome.seen != sortedBase || outcome.presses != 0;
        if (!outcome.changed)
            return outcome;
        closeOtherWindows();
        popPages();
        if (signature() != base && target && target->isVisible()) {
            watch.start();
            trigger(*target);
            QApplication::processEvents();
            watch.stop();
            closeOtherWindows();
            popPages();
        }
        return outcome;
    }

    static QString difference(const Outcome& a, const Outcome& b)
    {
        QStringList out{QStringLiteral("presses %1 vs %2").arg(a.presses).arg(b.presses)};
        for (const QString& line : a.seen)
            if (!b.seen.contains(line))
                out << QStringLiteral("click only: ") + line;
        for (const QString& line : b.seen)
            if (!a.seen.contains(line))
                out << QStringLiteral("key only: ") + line;
        return out.mid(0, 6).join(QStringLiteral(" | "));
    }

    static void click(QWidget& w)
    {
        // A scroll area reads the pointer on its viewport.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(&w)) {
            QWidget* viewport = area->viewport();
            QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(&w, aim(w)));
            return;
        }
        QTest::mouseClick(&w, Qt::LeftButton, {}, aim(w));
    }

    static void key(QWidget& w, Qt::Key which)
    {
        w.setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QTest::keyClick(&w, which);
    }

    static QList<QPointer<QWidget>> guardedList(const QList<QWidget*>& widgets)
    {
        return {widgets.begin(), widgets.end()};
    }

    /// Whether Tab stops at `w` or at the widget it hands the focus to.
    static QWidget* stopOf(QWidget& w)
    {
        QWidget* to = &w;
        while (to->focusProxy())
            to = to->focusProxy();
        if (isTabStop(*to))
            return to;
        // A choice of an exclusive group (segments, radio buttons) is reached
        // through its group: Tab stops at the selected choice and the arrows
        // move the choice.
        if (auto* button = qobject_cast<QAbstractButton*>(to); button && button->isCheckable()) {
            if (const QButtonGroup* group = button->group()) {
                QAbstractButton* checked = group->checkedButton();
                return group->exclusive() && checked && isTabStop(*checked) ? checked : nullptr;
            }
            if (button->autoExclusive() && button->parentWidget())
                for (QObject* sibling : button->parentWidget()->children())
                    if (auto* other = qobject_cast<QAbstractButton*>(sibling);
                        other && other->autoExclusive() && other->isChecked() && isTabStop(*other))
                        return other;
        }
        return nullptr;
    }

    /// Whether `w` is part of a stop: under it, under a choice of a group
    /// reached through its selected choice (a theme card's swatch), or under
    /// the area its ring goes round (a box's words, a settings row round its
    /// switch).
    static bool insideAStop(const QWidget& w, const QSet<const QWidget*>& ringedAreas)
    {
        for (QWidget* p = const_cast<QWidget*>(&w); p && !p->isWindow(); p = p->parentWidget())
            if ((p != &w && (isTabStop(*p) || stopOf(*p))) || ringedAreas.contains(p))
                return true;
        return false;
    }

    /// The visible overlays drawing a ring in the window.
    int ringsShown() const { return ringsShownIn(*shell->window()); }

    static int ringsShownIn(QWidget& window)
    {
        int shown = 0;
        for (QWidget* w : window.findChildren<QWidget*>(QStringLiteral("focus-ring")))
            shown += w->isVisible() ? 1 : 0;
        return shown;
    }

    /// Runs the event loop until nothing is left to run for a while: the
    /// deferred work of a closed window or a page change (its focus handed
    /// back, timers of 0 ms) is done before the next step looks.
    static void settleEvents()
    {
        for (int quiet = 0, round = 0; quiet < 5 && round < 200; ++round) {
            const bool ran = QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            quiet = ran ? 0 : quiet + 1;
            QTest::qSleep(2);
        }
    }

    static QString focusName()
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }

    /// Checks the page now shown. `where` names it in failures.
    void checkPage(const QString& where)
    {
        SCOPED_TRACE(where.toStdString());
        QWidget& window = *shell->window();
        closeOtherWindows();
        popPages();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // What the last page's presses left behind (a window closing, its
        // focus handed back) runs its course before the round starts.
        settleEvents();
        // 1. Tab alone, one whole round from the first stop: every stop,
        // one ring each.
        const QList<QWidget*> stops = tabStops(*shell);
        ASSERT_FALSE(stops.isEmpty());
        QSet<QWidget*> reached;
        QWidget* first = stops.front();
        first->clearFocus();
        first->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QWidget* focus = first;
        QSet<const QWidget*> ringedAreas;
        for (QWidget* stop : stops)
            ringedAreas.insert(focusRingAreaOf(*stop));
        for (int i = 0; i < 600 && focus; ++i) {
            reached.insert(focus);
            m_reachedNames.insert(focus->objectName());
            if (wearsFocusRing(*focus)) {
                EXPECT_EQ(ring->ringed(), focus) << describeWidget(focus).toStdString();
                EXPECT_EQ(ringsShown(), 1) << describeWidget(focus).toStdString();
            } else {
                EXPECT_EQ(ringsShown(), 0) << describeWidget(focus).toStdString() << " wears its frame and a ring";
            }
            focus = tab();
            if (focus == first)
                break;
        }
        EXPECT_EQ(focus, first) << "Tab did not come round; stuck at " << describeWidget(focus).toStdString();

        // 2. Every shown widget a click acts on is a stop, or inside one.
        int probed = 0;
        // Guarded before the first click: a click may delete widgets further on.
        for (const QPointer<QWidget>& guarded : guardedList(readingOrder(*shell))) {
            QWidget* w = guarded.data();
            if (!guarded || !w->isVisible() || w->isWindow() || w->objectName() == QLatin1String("focus-ring") ||
                w->width() <= 0 || w->height() <= 0)
                continue;
            if (QWidget* stop = stopOf(*w)) {
                EXPECT_TRUE(reached.contains(stop)) << describeWidget(w).toStdString() << " is a stop Tab never reached";
                continue;
            }
            if (insideAStop(*w, ringedAreas))
                continue;
            ++probed;
            const QStringList before = signature();
            const Outcome clicked = run(*w, click);
            QWidget* now = QApplication::focusWidget();
            const bool focusedInside = guarded && now && guarded->isAncestorOf(now) && isTabStop(*now);
            if (clicked.changed && !focusedInside) {
                QStringList added;
                for (const QString& line : clicked.seen)
                    if (!before.contains(line))
                        added << line;
                ADD_FAILURE() << describeWidget(w).toStdString() << " acts on a click but is no Tab stop; the click showed "
                              << added.mid(0, 4).join(QStringLiteral(" | ")).toStdString();
            }
        }
        EXPECT_GT(probed, 0);

        // 3. A stop that reads the pointer itself acts alike on a click, on
        // Enter and on Space.
        for (const QPointer<QWidget>& kept : guardedList(tabStops(*shell))) {
            QWidget* w = kept.data();
            QPointer<QWidget> guarded(w);
            if (!guarded || !w->isVisible() || (!Pressable::of(*w) && !handlesThePointerItself(*w)))
                continue;
            if (!reached.contains(w))
                continue; // reported above
            ++m_pressablesChecked;
            Outcome clicked = run(*w, click);
            // A list: the first of its rows that a click acts on (a month's
            // header does nothing).
            if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model())
                for (int row = 0; guarded && !clicked.changed && row < std::min(view->model()->rowCount(), 4); ++row) {
                    view->setCurrentIndex(view->model()->index(row, 0));
                    clicked = run(*w, click);
                }
            // A control a click does nothing to (a hold opens it) is not
            // compared with its keys.
            if (!guarded || !clicked.changed) {
                if (guarded)
                    m_unchanged << w->objectName();
                continue;
            }
            m_keysOpen = true;
            const Outcome entered = run(*guarded, [](QWidget& x) { key(x, Qt::Key_Return); });
            const Outcome spaced =
                guarded ? run(*guarded, [](QWidget& x) { key(x, Qt::Key_Space); }) : Outcome{};
            m_keysOpen = false;
            if (!guarded)
                continue;
            EXPECT_TRUE(entered == clicked) << describeWidget(w).toStdString() << ": Enter does not do what a click does: "
                                            << difference(clicked, entered).toStdString();
            EXPECT_TRUE(spaced == clicked) << describeWidget(w).toStdString() << ": Space does not do what a click does: "
                                           << difference(clicked, spaced).toStdString();
            m_checked << w->objectName();
        }
        (void)window;
    }

    /// Every page of every tab bar shown in the current tab, or the tab.
    void checkTab(const QString& name)
    {
        QList<QTabBar*> bars;
        for (QTabBar* bar : shell->findChildren<QTabBar*>())
            if (bar->isVisible() && bar->count() > 1)
                bars << bar;
        if (bars.isEmpty()) {
            checkPage(name);
            return;
        }
        QTabBar* bar = bars.front();
        for (int i = 0; i < bar->count(); ++i) {
            bar->setCurrentIndex(i);
            QApplication::processEvents();
            checkPage(name + QStringLiteral(" / ") + bar->tabText(i));
        }
        bar->setCurrentIndex(0);
    }

    void walk(AppShell::Tab which);

    AppShell* shell = nullptr;
    FocusRing* ring = nullptr;
    int m_pressablesChecked = 0;
    /// The stops whose click, Enter and Space were compared.
    QStringList m_checked;
    /// Stops a click changed nothing on.
    QStringList m_unchanged;
    /// The names of every stop Tab reached.
    QSet<QString> m_reachedNames;
    /// How deep each stack stays while a pushed page is walked.
    QHash<const NavStack*, int> m_baseDepth;
    /// Whether what the current trigger opens was opened by the keys.
    bool m_keysOpen = false;
};

// One bottom tab, every page of its own tab bar: see checkPage.
void ComposedPointerTest::walk(AppShell::Tab which)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    if (which == AppShell::Dives) {
        ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
        shell->onViewDives();
        ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
        // A deleted dive's bar stands over the tab while it is walked.
        auto* list = test::shownChild<QAbstractItemView>(*shell, QStringLiteral("dive-list-view"));
        ASSERT_TRUE(list);
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Delete);
        QDialog* confirm = nullptr;
        ASSERT_TRUE(test::spinUntil(
            [&] { return (confirm = test::shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"))); }));
        confirm->accept();
        ASSERT_TRUE(test::spinUntil([&] { return MessageBar::current(shell) != nullptr; }));
        composition.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(composition.window()));
    }
    openByKeyboard(which);
    checkTab(QString::fromLatin1(kBottomTabButtons[static_cast<std::size_t>(which)]));
}

TEST_F(ComposedPointerTest, OnTheDivesTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    walk(AppShell::Dives);
    EXPECT_TRUE(m_checked.contains(QStringLiteral("dive-list-view")))
        << m_checked.join(' ').toStdString() << " / nothing on a click: " << m_unchanged.join(' ').toStdString();
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("message-bar-action")));
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("message-bar-close")));
}

TEST_F(ComposedPointerTest, OnThePlanTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    walk(AppShell::Plan);
    EXPECT_TRUE(m_checked.contains(QStringLiteral("plan-settings-toggle"))) << m_checked.join(' ').toStdString();
}

TEST_F(ComposedPointerTest, OnTheGasTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    walk(AppShell::Gas);
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("blend-fill-options")));
}

TEST_F(ComposedPointerTest, OnTheImportTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    walk(AppShell::Import);
}

TEST_F(ComposedPointerTest, OnTheEquipmentTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    walk(AppShell::Equipment);
}

TEST_F(ComposedPointerTest, OnTheSettingsTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    walk(AppShell::Settings);
}

// The focus after an action that replaced what held it: on a visible
// control of the window, never the logo, and ringed as the keyboard acted.
void expectSensibleFocus(AppShell& shell, FocusRing& ring, const char* after)
{
    SCOPED_TRACE(after);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "no focus";
    EXPECT_TRUE(focus->isVisible()) << describeWidget(focus).toStdString();
    EXPECT_EQ(focus->window(), shell.window()) << describeWidget(focus).toStdString();
    EXPECT_TRUE(isTabStop(*focus)) << describeWidget(focus).toStdString();
    EXPECT_NE(focus->objectName(), QStringLiteral("shell-home")) << "the focus fell to the logo";
    if (wearsFocusRing(*focus)) {
        EXPECT_EQ(ring.ringed(), focus) << describeWidget(focus).toStdString();
    }
}

// The SETTINGS card opens from the keyboard and its form is read next; a
// saved plan opens on Enter, Space or keypad Enter from its ringed row.
TEST_F(ComposedPointerTest, TheSettingsCardAndASavedPlanOpenFromTheKeyboard)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    DivePlanNotifier& planner = *shell->planner();
    planner.setPlanName(std::string("Keyboard reef"));
    ASSERT_NO_THROW(planner.save());
    planner.newPlan();
    openByKeyboard(AppShell::Plan);

    ASSERT_TRUE(tabTo(QStringLiteral("plan-settings-toggle")));
    QWidget* header = QApplication::focusWidget();
    EXPECT_EQ(ring->ringed(), header);
    auto* form = test::shownChild<QWidget>(*shell, QStringLiteral("plan-settings-form"));
    EXPECT_FALSE(form);
    QTest::keyClick(header, Qt::Key_Return);
    QApplication::processEvents();
    form = test::shownChild<QWidget>(*shell, QStringLiteral("plan-settings-form"));
    ASSERT_TRUE(form);
    EXPECT_EQ(QApplication::focusWidget(), header) << "the header keeps the focus it opened with";
    EXPECT_EQ(ring->ringed(), header);
    test::saveScreenshot(window, QStringLiteral("keyboard_plan_settings_opened"));
    // The form's controls come next: OC and the gradient factors are a Tab away.
    QWidget* next = tab();
    ASSERT_TRUE(next);
    EXPECT_TRUE(form->isAncestorOf(next)) << describeWidget(next).toStdString();
    ASSERT_TRUE(tabTo(QStringLiteral("gf-low")));
    EXPECT_TRUE(form->isAncestorOf(QApplication::focusWidget()));
    // Space closes it again.
    ASSERT_TRUE(tabTo(QStringLiteral("plan-settings-toggle")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_FALSE(test::shownChild<QWidget>(*shell, QStringLiteral("plan-settings-form")));

    for (const auto& [keyName, which, modifiers] :
         {std::tuple{"Enter", Qt::Key_Return, Qt::KeyboardModifiers{}}, std::tuple{"Space", Qt::Key_Space, Qt::KeyboardModifiers{}},
          std::tuple{"keypad Enter", Qt::Key_Enter, Qt::KeyboardModifiers{Qt::KeypadModifier}}}) {
        SCOPED_TRACE(keyName);
        planner.newPlan();
        QApplication::processEvents();
        SavedPlanEntry* entry = tabToASavedPlan();
        ASSERT_TRUE(entry) << describeWidget(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(ring->ringed(), entry);
        EXPECT_EQ(ringsShownIn(*entry->window()), 1);
        if (std::string(keyName) == "Enter")
            test::saveScreenshot(*entry->window(), QStringLiteral("keyboard_saved_plan_row_ringed"));
        QTest::keyClick(entry, which, modifiers);
        ASSERT_TRUE(test::spinUntil([] { return !test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet")); }));
        EXPECT_EQ(planner.savedPlanName().value_or(""), "Keyboard reef");
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
}

// "Delete dive?" opens with its answer ringed; the deleted dive's bar is a
// Tab stop whose UNDO brings the dive back, Ctrl+Z does the same, Escape in
// the bar closes it, and the focus comes back to the list each time.
TEST_F(ComposedPointerTest, ADeletedDiveComesBackFromTheKeyboardAndTheFocusStaysOnTheList)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    QWidget* list = QApplication::focusWidget();
    EXPECT_EQ(ring->ringed(), list);
    // The ring goes round the row the keys act on, not round the page.
    ASSERT_TRUE(ring->overlay());
    EXPECT_LT(ring->overlay()->height(), list->height() / 2);
    QTest::keyClick(list, Qt::Key_Down);
    test::saveScreenshot(window, QStringLiteral("keyboard_dive_list_row_ringed"));

    auto* view = qobject_cast<QAbstractItemView*>(list);
    ASSERT_TRUE(view);
    const auto diveAt = [&](int row) {
        return view->model()->index(row, 0).data(DiveListModel::DiveIdRole).toString();
    };
    const auto currentDive = [&] { return view->currentIndex().data(DiveListModel::DiveIdRole).toString(); };
    // The ring goes round the current row itself.
    const auto ringIsRoundTheCurrentRow = [&] {
        if (!ring->overlay() || !ring->overlay()->isVisible() || !view->currentIndex().isValid())
            return false;
        const QRect row = view->visualRect(view->currentIndex());
        const QRect inWindow(view->viewport()->mapTo(&window, row.topLeft()), row.size());
        return inWindow.contains(ring->overlay()->geometry().center());
    };
    const QString newest = diveAt(1);
    const QString second = diveAt(2);
    const auto deleteByKeyboard = [&]() -> QDialog* {
        // The newest dive's row, under the month's header.
        view->setCurrentIndex(view->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Delete);
        QDialog* dialog = nullptr;
        if (!test::spinUntil([&] {
                dialog = test::shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
                return dialog && QApplication::activeWindow() == dialog;
            }))
            return nullptr;
        return dialog;
    };
    QDialog* dialog = deleteByKeyboard();
    ASSERT_TRUE(dialog);
    auto* confirm = test::shownChild<QPushButton>(*dialog, QStringLiteral("dive-delete-confirm"));
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(test::spinUntil([&] { return ring->ringed() == confirm; })) << describeWidget(ring->ringed()).toStdString();
    EXPECT_EQ(ringsShownIn(*dialog), 1);
    test::saveScreenshot(*dialog, QStringLiteral("keyboard_delete_dialog_opens_ringed"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("dive-delete-cancel"));
    test::saveScreenshot(*dialog, QStringLiteral("keyboard_delete_dialog_after_tab"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::current(shell) && shell->diveList()->dives().size() == 7; }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == list; }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "dive deleted");
    // The next dive is the row the keys act on, not the month's header.
    EXPECT_EQ(currentDive(), second);

    // UNDO is reached by Tab, after the list and before the bottom bar.
    QStringList passed;
    for (int i = 0; i < 60 && focusName() != QLatin1String("message-bar-action"); ++i)
        passed << tab()->objectName();
    ASSERT_EQ(focusName(), QStringLiteral("message-bar-action")) << passed.join(' ').toStdString();
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    test::saveScreenshot(window, QStringLiteral("keyboard_undo_bar_ringed"));
    EXPECT_EQ(tab()->objectName(), QStringLiteral("message-bar-close"));
    EXPECT_EQ(tab()->objectName(), QStringLiteral("shell-nav-dives"));
    // Shift+Tab comes back through the bar to the list; from there UNDO.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), list) << describeWidget(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(tab()->objectName(), QStringLiteral("message-bar-action"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8 && !MessageBar::current(shell); }));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == list; }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "undo pressed");
    // The dive brought back is the current row, ringed.
    ASSERT_TRUE(test::spinUntil([&] { return currentDive() == newest; })) << currentDive().toStdString();
    EXPECT_TRUE(test::spinUntil(ringIsRoundTheCurrentRow));
    test::saveScreenshot(window, QStringLiteral("keyboard_undo_dive_back_current"));

    // Ctrl+Z while the bar shows.
    dialog = deleteByKeyboard();
    ASSERT_TRUE(dialog);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::current(shell) && shell->diveList()->dives().size() == 7; }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == list; }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8 && !MessageBar::current(shell); }));
    ASSERT_TRUE(test::spinUntil([&] { return currentDive() == newest; })) << currentDive().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_TRUE(test::spinUntil(ringIsRoundTheCurrentRow));

    // Escape in the bar closes it and gives the focus back.
    dialog = deleteByKeyboard();
    ASSERT_TRUE(dialog);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::current(shell) && shell->diveList()->dives().size() == 7; }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == list; }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    for (int i = 0; i < 60 && focusName() != QLatin1String("message-bar-close"); ++i)
        tab();
    ASSERT_EQ(focusName(), QStringLiteral("message-bar-close"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return !MessageBar::current(shell); }));
    EXPECT_EQ(shell->diveList()->dives().size(), 7U);
    expectSensibleFocus(*shell, *ring, "bar closed");
}

// Content replaced under the keyboard: the focus lands on the new content,
// ringed, never on the logo: "Fill options" opened, the simulated computer's
// card picked, "Imported 8 dives" shown, credentials saved.
TEST_F(ComposedPointerTest, AfterAnActionThatReplacesContentTheFocusIsOnAVisibleControl)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();

    openByKeyboard(AppShell::Gas);
    ASSERT_TRUE(tabTo(QStringLiteral("blend-fill-options")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(test::shownChild<QWidget>(*shell, QStringLiteral("blend-fill-order")));
    EXPECT_EQ(focusName(), QStringLiteral("blend-fill-options"));
    expectSensibleFocus(*shell, *ring, "Fill options opened");
    EXPECT_EQ(tab()->objectName(), QStringLiteral("blend-fill-order"));

    openByKeyboard(AppShell::Import);
    ASSERT_TRUE(tabTo(QStringLiteral("import-start-scan")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return focusName() == QLatin1String("import-mock-device") || tabTo(QStringLiteral("import-mock-device")); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* screen = test::shownChild<QWidget>(*shell, QStringLiteral("import-screen"));
    ASSERT_TRUE(screen);
    // Each step of the import that has a control takes the focus; the
    // last shows "Imported 8 dives" with "View Dives".
    ASSERT_TRUE(test::spinUntil(
        [&] {
            if (QWidget* focus = QApplication::focusWidget(); focus && focus->isVisible() && screen->isAncestorOf(focus))
                return true;
            return false;
        },
        10000))
        << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "card picked");
    // Import what the list offers, if it asks, then wait for the end.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return test::shownChild<QWidget>(*screen, QStringLiteral("import-view-dives")) ||
                test::shownChild<QWidget>(*screen, QStringLiteral("import-download"));
        },
        30000));
    if (test::shownChild<QWidget>(*screen, QStringLiteral("import-download"))) {
        ASSERT_TRUE(test::spinUntil([&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && focus->isVisible() && screen->isAncestorOf(focus);
        })) << describeWidget(QApplication::focusWidget()).toStdString();
        // The new list's primary action, ringed: not "Cancel".
        ASSERT_TRUE(test::spinUntil([&] { return focusName() == QLatin1String("import-download"); }))
            << describeWidget(QApplication::focusWidget()).toStdString();
        expectSensibleFocus(*shell, *ring, "dives listed");
        EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
        test::saveScreenshot(window, QStringLiteral("keyboard_after_card_picked"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    ASSERT_TRUE(test::spinUntil(
        [&] { return test::shownChild<QWidget>(*screen, QStringLiteral("import-view-dives")) != nullptr; }, 30000))
        << describeWidget(QApplication::focusWidget()).toStdString();
    ASSERT_TRUE(test::spinUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->isVisible() && screen->isAncestorOf(focus);
    })) << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "Imported 8 dives shown");
    EXPECT_EQ(focusName(), QStringLiteral("import-view-dives"));
    test::saveScreenshot(window, QStringLiteral("keyboard_after_import_done"));

    openByKeyboard(AppShell::Settings);
    showTabPage(*shell, QStringLiteral("Sync"));
    auto* section = test::shownChild<QWidget>(*shell, QStringLiteral("subsurface-sync-section"));
    if (!section)
        GTEST_SKIP() << "no Subsurface block in this build";
    ASSERT_TRUE(typeSubsurfaceCredentials());
    ASSERT_TRUE(tabTo(QStringLiteral("subsurface-save")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->isVisible() && focus->isEnabled();
    })) << describeWidget(QApplication::focusWidget()).toStdString();
    // The save runs on; the focus settles in the section once it is done.
    EXPECT_TRUE(test::spinUntil([&] { return section->isAncestorOf(QApplication::focusWidget()); }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "credentials saved");
    EXPECT_TRUE(section->isAncestorOf(QApplication::focusWidget())) << describeWidget(QApplication::focusWidget()).toStdString();
    EXPECT_NE(focusName(), QStringLiteral("settings-repair-reassign"));
    test::saveScreenshot(window, QStringLiteral("keyboard_after_credentials_saved"));
}

// Pushed pages: the walk of the tabs, on what a diver opens over them.

/// Opens the newest of the eight simulated dives from the list by Enter
/// and waits for its profile; the pager, on top of its stack.
DiveDetailPager* openNewestDive(AppComposition& composition, AppShell& shell)
{
    if (test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow) != 8)
        return nullptr;
    shell.onViewDives();
    if (!test::spinUntil([&] { return shell.diveList()->dives().size() == 8; }))
        return nullptr;
    auto* list = test::shownChild<QAbstractItemView>(shell, QStringLiteral("dive-list-view"));
    if (!list)
        return nullptr;
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(1, 0)); // under the month's header
    QTest::keyClick(list, Qt::Key_Return);
    DiveDetailPager* pager = nullptr;
    if (!test::spinUntil(
            [&] {
                pager = test::shownChild<DiveDetailPager>(shell, QStringLiteral("dive-detail-pager"));
                return pager && pager->currentPage() &&
                    test::shownChild<CrosshairOverlay>(*pager->currentPage(), QStringLiteral("crosshairOverlay"));
            },
            20000))
        return nullptr;
    return pager;
}

// A dive's detail page, each of its four tabs.
TEST_F(ComposedPointerTest, OnADivesDetailPageEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    DiveDetailPager* pager = openNewestDive(composition, *shell);
    ASSERT_TRUE(pager);
    composition.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(composition.window()));
    holdPushedPages();
    const char* names[kDetailTabCount] = {"Details", "Information", "Media", "Equipment"};
    for (int tab = 0; tab < kDetailTabCount; ++tab) {
        ASSERT_TRUE(pager->currentPage());
        pager->currentPage()->setCurrentTab(static_cast<DetailTab>(tab));
        QApplication::processEvents();
        checkPage(QStringLiteral("dive detail / ") + QString::fromLatin1(names[tab]));
    }
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("crosshairOverlay")));
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("detail-fullscreen")));
}

// The full-screen profile, the sites map, the buddies and the statistics
// pages, each pushed over the Dives tab.
TEST_F(ComposedPointerTest, OnThePagesPushedOverTheDivesTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    DiveDetailPager* pager = openNewestDive(composition, *shell);
    ASSERT_TRUE(pager);
    auto* full = test::shownChild<QAbstractButton>(*pager->currentPage(), QStringLiteral("detail-fullscreen"));
    ASSERT_TRUE(full);
    full->click();
    ASSERT_TRUE(test::spinUntil(
        [&] { return test::shownChild<FullscreenChartScreen>(*shell, QStringLiteral("detail-fullscreen-chart")); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    holdPushedPages();
    checkPage(QStringLiteral("full-screen profile"));
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("crosshairOverlay")));

    m_baseDepth.clear();
    popPages();
    for (const char* opener : {"shell-sites-map", "shell-buddies", "shell-statistics"}) {
        m_baseDepth.clear();
        popPages();
        auto* button = test::shownChild<QAbstractButton>(*shell, QString::fromLatin1(opener));
        ASSERT_TRUE(button) << opener;
        button->click();
        QApplication::processEvents();
        settleEvents();
        holdPushedPages();
        checkPage(QString::fromLatin1(opener) + QStringLiteral(" page"));
    }
    EXPECT_TRUE(m_reachedNames.contains(QStringLiteral("sites-map-tiles")));
}

// The pages the Equipment tab's cards push (dive computers, O2 cells,
// scrubbers, cylinders), with the eight simulated dives stored so that the
// computers and cells lists have rows.
TEST_F(ComposedPointerTest, OnThePagesPushedOverTheEquipmentTabEveryControlAClickActsOnIsReachedRingedAndPressedByKeysAlike)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    openByKeyboard(AppShell::Equipment);
    for (const char* card : {"computers", "cells", "scrubbers", "cylinders"}) {
        m_baseDepth.clear();
        popPages();
        auto* opener = test::shownChild<QWidget>(*shell, QStringLiteral("equipment-card-") + QString::fromLatin1(card));
        ASSERT_TRUE(opener) << card;
        QTest::mouseClick(opener, Qt::LeftButton, {}, opener->rect().center());
        QApplication::processEvents();
        settleEvents();
        holdPushedPages();
        checkPage(QStringLiteral("equipment / ") + QString::fromLatin1(card));
        // And the form its add button pushes over it.
        m_baseDepth.clear();
        popPages();
        QApplication::processEvents();
        opener = test::shownChild<QWidget>(*shell, QStringLiteral("equipment-card-") + QString::fromLatin1(card));
        ASSERT_TRUE(opener) << card;
        QTest::mouseClick(opener, Qt::LeftButton, {}, opener->rect().center());
        settleEvents();
        QAbstractButton* add = nullptr;
        for (QAbstractButton* b : shell->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && (b->objectName().endsWith(QStringLiteral("-add")) ||
                                   b->objectName().endsWith(QStringLiteral("-new-pack"))))
                add = b;
        }
        if (!add)
            continue; // dive computers are added by downloading from them
        const QString addName = add->objectName();
        add->click();
        settleEvents();
        holdPushedPages();
        checkPage(QStringLiteral("equipment / ") + addName);
    }
    for (const char* reached : {"cylinders-add", "cells-add", "scrubbers-new-pack"})
        EXPECT_TRUE(m_reachedNames.contains(QString::fromLatin1(reached))) << reached;
}

// The profile's crosshair from the keyboard: Tab reaches the chart, ringed;
// the arrows move the crosshair with the pointer's read-out; Escape and
// Tab onwards hide it as a release does.
TEST_F(ComposedPointerTest, TheProfilesCrosshairAndTheSitesMapAnswerTheKeyboard)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    DiveDetailPager* pager = openNewestDive(composition, *shell);
    ASSERT_TRUE(pager);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    DiveDetailScreen* page = pager->currentPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(tabTo(QStringLiteral("crosshairOverlay")));
    auto* overlay = qobject_cast<CrosshairOverlay*>(QApplication::focusWidget());
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(page->isAncestorOf(overlay));
    EXPECT_EQ(ring->ringed(), overlay);
    EXPECT_FALSE(page->detail().crosshairIndex());
    // Where a hold at three fifths of the chart puts it, reached by keys.
    const std::int64_t samples = overlay->sampleCount();
    ASSERT_GT(samples, 20);
    const int px = overlay->width() * 3 / 5;
    const std::int64_t at = CrosshairOverlay::indexFromX(px, overlay->width(), samples, 0, 1);
    const std::int64_t pageStep = std::max<std::int64_t>(1, std::llround(static_cast<double>(samples - 1) / 10.0));
    QTest::keyClick(overlay, Qt::Key_Right);
    ASSERT_EQ(page->detail().crosshairIndex(), 0);
    for (int i = 0; i < 20 && *page->detail().crosshairIndex() + pageStep <= at; ++i)
        QTest::keyClick(overlay, Qt::Key_PageDown);
    for (int i = 0; i < 2000 && *page->detail().crosshairIndex() < at; ++i)
        QTest::keyClick(overlay, Qt::Key_Right);
    ASSERT_EQ(page->detail().crosshairIndex(), at);
    auto* view = qobject_cast<ProfileChartView*>(overlay->parentWidget());
    ASSERT_TRUE(view);
    CrosshairTooltip* tooltip = view->tooltip();
    ASSERT_TRUE(tooltip->panel());
    EXPECT_EQ(ring->ringed(), overlay);
    EXPECT_EQ(ringsShown(), 1);
    test::saveScreenshot(window, QStringLiteral("keyboard_profile_crosshair"));
    // The pointer's hold at the same sample shows the same read-out, to the pixel.
    const QImage keyed = tooltip->panel()->grab().toImage();
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(page->detail().crosshairIndex());
    EXPECT_FALSE(tooltip->panel());
    EXPECT_EQ(QApplication::focusWidget(), overlay);
    overlay->setLongPressDelay(std::chrono::milliseconds(10));
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(px, 100));
    ASSERT_TRUE(test::spinUntil([&] { return page->detail().crosshairIndex().has_value(); }));
    EXPECT_EQ(*page->detail().crosshairIndex(), at);
    ASSERT_TRUE(tooltip->panel());
    EXPECT_TRUE(tooltip->panel()->grab().toImage() == keyed);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(px, 100));
    EXPECT_FALSE(page->detail().crosshairIndex());
    // Shown again, then Tab onwards: it goes with the focus.
    QTest::keyClick(overlay, Qt::Key_End);
    ASSERT_TRUE(page->detail().crosshairIndex());
    QWidget* next = tab();
    EXPECT_NE(next, overlay);
    EXPECT_FALSE(page->detail().crosshairIndex());
    EXPECT_FALSE(tooltip->panel());

    // The sites map: Tab reaches the map, ringed, and its keys move it.
    popPages();
    auto* sites = test::shownChild<QAbstractButton>(*shell, QStringLiteral("shell-sites-map"));
    ASSERT_TRUE(sites);
    sites->click();
    TileMapView* map = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (map = test::shownChild<TileMapView>(*shell, QStringLiteral("sites-map-tiles"))); }));
    ASSERT_TRUE(tabTo(QStringLiteral("sites-map-tiles")));
    EXPECT_EQ(ring->ringed(), map);
    EXPECT_TRUE(map->showsKeyboardAim());
    const double zoom = map->camera().zoom;
    QTest::keyClick(map, Qt::Key_Plus);
    QTest::keyClick(map, Qt::Key_Right);
    EXPECT_GT(map->camera().zoom, zoom);
    EXPECT_EQ(ring->ringed(), map);
    test::saveScreenshot(window, QStringLiteral("keyboard_sites_map_focused"));
}

// A row that goes under the keyboard hands the focus to the row that took
// its place, ringed, never to the page's first control or the logo: a
// cylinder deleted from its own page (the list rebuilds its rows as the
// page closes) and a saved plan deleted in its sheet, whose closing gives
// the focus back to "Saved plans".
TEST_F(ComposedPointerTest, AfterARowGoesTheFocusIsOnTheRowThatTookItsPlace)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    db::EquipmentDao& equipment = composition.stores().equipment;
    for (const char* label : {"Bailout A", "Bailout B", "Bailout C"})
        (void)equipment.addCylinder(label, "bailout", 7.0, 232, label[8] - 'A' + 1);
    const QString rowOf = QStringLiteral("cylinder-row-");

    openByKeyboard(AppShell::Equipment);
    ASSERT_TRUE(tabTo(QStringLiteral("equipment-card-cylinders")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The rows in the order Tab meets them: the one after the middle one is
    // where the keys go on from once it is gone.
    QStringList rows;
    ASSERT_TRUE(test::spinUntil([&] {
        rows.clear();
        for (QWidget* stop : tabStops(*shell))
            if (stop->objectName().startsWith(rowOf))
                rows << stop->objectName();
        return rows.size() == 3;
    }));
    const QString middle = rows[1];
    const QString after = rows[2];
    // The page's first load runs its course (it rebuilds the rows).
    settleEvents();
    ASSERT_TRUE(tabTo(middle));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return test::shownChild<QWidget>(*shell, QStringLiteral("cylinder-delete")); }));
    ASSERT_TRUE(tabTo(QStringLiteral("cylinder-delete")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] {
        return !test::shownChild<QWidget>(*shell, middle) && test::shownChild<QWidget>(*shell, rows[0]) &&
            focusName() == after;
    })) << describeWidget(QApplication::focusWidget()).toStdString();
    settleEvents();
    EXPECT_EQ(focusName(), after) << "the focus left the row that took the deleted one's place";
    expectSensibleFocus(*shell, *ring, "cylinder deleted");
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    test::saveScreenshot(window, QStringLiteral("keyboard_after_cylinder_deleted"));
    popPages();

    // Two saved plans; the first deleted from the keyboard in its sheet.
    DivePlanNotifier& planner = *shell->planner();
    for (const char* name : {"Keyboard reef", "Keyboard wall"}) {
        planner.newPlan();
        planner.setPlanName(std::string(name));
        ASSERT_NO_THROW(planner.save());
    }
    planner.newPlan();
    openByKeyboard(AppShell::Plan);
    QWidget* opener = nullptr;
    SavedPlanEntry* entry = tabToASavedPlan(&opener);
    ASSERT_TRUE(entry) << describeWidget(QApplication::focusWidget()).toStdString();
    const std::string deleted = entry->plan().id;
    QTest::keyClick(entry, Qt::Key_Delete);
    QApplication::processEvents();
    auto* other = qobject_cast<SavedPlanEntry*>(QApplication::focusWidget());
    ASSERT_TRUE(other) << describeWidget(QApplication::focusWidget()).toStdString();
    EXPECT_NE(other->plan().id, deleted);
    EXPECT_TRUE(other->isVisible());
    EXPECT_EQ(ring->ringed(), other);
    test::saveScreenshot(*other->window(), QStringLiteral("keyboard_after_saved_plan_deleted"));
    QTest::keyClick(other, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([] { return !test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet")); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == opener; }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "saved plans sheet closed");
}

// The last dive deleted from the keyboard empties the list: the focus goes
// to the bar's UNDO, ringed, not nowhere; UNDO brings the list back with
// the dive as its current row and the focus on it.
TEST_F(ComposedPointerTest, WhenTheLastDiveIsDeletedTheFocusGoesToUndoAndBackToTheList)
{
    AppComposition& composition = startActive();
    ASSERT_TRUE(ring);
    QWidget& window = *composition.window();
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    std::vector<std::string> ids;
    for (const auto& dive : shell->diveList()->dives())
        ids.push_back(dive->id);
    for (std::size_t i = 1; i < ids.size(); ++i)
        composition.stores().dives.softDeleteDive(ids[i]);
    shell->diveList()->startLoad();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 1 && !shell->diveList()->loading(); }));
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    auto* view = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    ASSERT_TRUE(view);
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Delete);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = test::shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
        return dialog && QApplication::activeWindow() == dialog;
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::current(shell) && shell->diveList()->dives().empty(); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::spinUntil([&] { return focusName() == QLatin1String("message-bar-action"); }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    test::saveScreenshot(window, QStringLiteral("keyboard_last_dive_deleted_undo_ringed"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 1 && !MessageBar::current(shell); }));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == view; }))
        << describeWidget(QApplication::focusWidget()).toStdString();
    expectSensibleFocus(*shell, *ring, "last dive brought back");
    EXPECT_EQ(view->currentIndex().data(DiveListModel::DiveIdRole).toString().toStdString(), ids[0]);
    test::saveScreenshot(window, QStringLiteral("keyboard_last_dive_back_current"));
}

} // namespace
} // namespace kb::ui
