// Where the keyboard goes in the main window. Tab follows what the diver
// reads, top to bottom and left to right as the layouts place the controls,
// not the order in which widgets happened to be made: screens built on first
// use, chips rebuilt on every change and rows made later would otherwise
// come after the bottom bar or nowhere near their neighbours. And the
// keyboard never loses its place: content replaced under it hands the focus
// to the new content's first control, and a closed dialog hands it back to
// the control that opened it.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kb::ui {

class FocusRing;
class NavStack;

/// The property of a widget floating over a window's content (a message
/// bar): a child of the window, outside the content, that the window's
/// keyboard order still takes in, where it floats.
inline constexpr const char* kFloatsOverContentProperty = "kbFloatsOverContent";

/// Marks `control` as one that sleeps only while the work it started runs
/// (a push that spins until its sync is done): the keys wait on it while it
/// is asleep and are back on it when it wakes, rather than going on to its
/// neighbour, where the next Enter would do something else.
void keepKeysWhileAsleep(QWidget& control);

/// Marks `row` (a bar of buttons: the shell's header, its bottom tabs) as a
/// row the arrows move along: Left and Right on a button in it go to the
/// row's previous or next stop and no further, never off the row into the
/// page or round the window to its other end; Up and Down, and the arrows
/// with Alt or Ctrl (the page's keys, answered before the row sees them
/// where the page has them), move nothing there.
void markArrowRow(QWidget& row);

/// The widget whose reading order Tab follows in `window` (the shell), if
/// one keeps the keyboard's place there.
[[nodiscard]] QWidget* keyboardRootOf(QWidget& window);

class FocusKeeper;
/// The keeper of `window`'s keyboard place, if it has one.
[[nodiscard]] FocusKeeper* keyboardKeeperOf(QWidget& window);

/// Whether Tab stops at `widget`, by Qt's own rule: it takes the focus from
/// Tab, is enabled and hands the focus to no proxy; and a choice of an
/// exclusive group (segments) is a stop only when it is the one selected,
/// or none of its group is. Visibility is the caller's (readingOrder lists
/// only shown widgets).
[[nodiscard]] bool isTabStop(const QWidget& widget);

/// `root` and every widget under it that is not hidden, in reading order:
/// a widget's children in the order of its layout (a grid row by row, a form
/// row by row), then the children no layout places, as they were added.
/// Windows of their own (dialogs, pop-ups) are left out. What floats over
/// the content (a message bar) comes before the first fixed widget below it.
[[nodiscard]] QList<QWidget*> readingOrder(QWidget& root);

/// The Tab stops under `root` (itself included), in reading order.
[[nodiscard]] QList<QWidget*> tabStops(QWidget& root);

/// The control Tab (`next`) or Shift+Tab moves to from `from` among the
/// stops under `root`, wrapping round; none when there is no stop. From a
/// widget that is not a shown part of `root` it starts at the first (last)
/// stop.
[[nodiscard]] QWidget* nextTabStop(QWidget& root, QWidget* from, bool next);

/// Moves the focus as nextTabStop says, scrolling the control into view in
/// every scroll area around it. False when there is no stop.
bool moveFocusInReadingOrder(QWidget& root, QWidget* from, bool next);

/// The control a view (a pushed page, a sheet's content) opens with the
/// focus on, where that is not simply its first control: the control the
/// keys act on (a chart, a map) or its primary action. The hook may answer
/// none while the view is still being filled; it is asked again as the
/// view's content shows.
using FirstControl = std::function<QWidget*()>;
void setFirstControl(QWidget& view, FirstControl pick);

/// The control `view` opens with: the shown Tab stop its hook names, else
/// its primary action, else its first Tab stop that is not its way back (a
/// page's "Back"); none while it shows no such control.
[[nodiscard]] QWidget* firstSensibleControl(QWidget& view);

class FocusKeeper;

/// What the root of a window content does for Tab (`next`) and Shift+Tab in
/// place of Qt's creation-order chain: the next stop in reading order, or,
/// when Qt asks while the focused control is being hidden with its content,
/// the new content's first control once it is in.
bool focusNextPrevChildInReadingOrder(QWidget& root, FocusKeeper& keeper, bool next);

/// Keeps the keyboard's place in one window content (the shell): watches
/// where the focus is, and puts it back where the diver expects it when the
/// control holding it goes away or a dialog opened from it closes.
class FocusKeeper : public QObject {
    Q_OBJECT

public:
    /// `root` fills its window; `ring` (may be null) is told when a place
    /// given back was reached by the keyboard, so it wears the ring again.
    FocusKeeper(QWidget& root, FocusRing* ring);
    ~FocusKeeper() override;
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

    /// Pages pushed on `stack` give the focus back to the control that
    /// pushed them when they are popped (as a closed dialog does).
    void watchPages(NavStack& stack);

    [[nodiscard]] QWidget& root() const { return m_root; }

    /// Called by the root when the focus it holds goes with hidden content
    /// (Qt asks for the next control while the old one is being hidden):
    /// the place is settled once the new content is in.
    void contentLeft();

    /// The focus left the content for a moment (a message bar floating over
    /// it) and its way back is hidden now: the control last held in the
    /// content takes it again once it shows, as a replaced control's place
    /// is found again. `keyboard` says whether it wears the ring then.
    void resumeLastPlace(bool keyboard);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// A control that held the focus, and how to find it, or what replaced
    /// it, again.
    struct Place {
        QPointer<QWidget> control;
        QString name;
        /// Its ancestors up to the root, nearest first.
        std::vector<QPointer<QWidget>> ancestors;
        /// The stops after and before it when it was reached: where the
        /// keys go on from when it is gone (a deleted row's next row).
        QPointer<QWidget> after;
        QPointer<QWidget> before;
        /// Their names: rows rebuilt by a reload are new widgets.
        QString afterName;
        QString beforeName;
        bool keyboard = false;
        /// Put there by the keeper (the only control left, say), not by
        /// the diver: the new content's primary action outranks it.
        bool landed = false;
    };

    [[nodiscard]] bool inRoot(const QObject* object) const;
    [[nodiscard]] bool isOwnDialog(const QWidget& window) const;
    [[nodiscard]] bool lostPlace() const;
    void remember(QWidget& control, bool keyboard);
    void settleLater();
    void settle();
    void giveBack(const Place& place);
    /// The control itself, else a shown one of the same name under its
    /// nearest surviving ancestor, else that ancestor's first stop.
    [[nodiscard]] QWidget* findAgain(const Place& place) const;
    void land(QWidget& control, bool keyboard);
    /// A page just pushed takes the focus on its first sensible control,
    /// ringed when the keyboard pushed it; see firstSensibleControl.
    void openLater();
    void open();
    [[nodiscard]] QWidget* nearestShownAncestor(const Place& place) const;
    /// Gives up waiting for new content: the focus goes to the next control.
    void stopWaiting();
    /// While waiting, the focus goes to the first control of a bar floating
    /// in over the content.
    void landOnBar(QWidget* bar);

    QWidget& m_root;
    QPointer<FocusRing> m_ring;
    Place m_last;
    void pageChanged(NavStack& stack);

    /// The focus when each open dialog was shown: given back when it goes.
    std::vector<std::pair<QPointer<QWidget>, Place>> m_openers;
    /// The focus when each pushed page was pushed, by its stack.
    struct PushedPage {
        QPointer<NavStack> stack;
        QPointer<QWidget> page;
        Place opener;
    };
    std::vector<PushedPage> m_pages;
    /// The place held before the last one: a page that takes the focus as
    /// it is pushed has already moved it when the push is announced.
    Place m_previous;
    /// A popped page's opener is about to take the focus back.
    bool m_returning = false;
    /// The page pushed last, until its first sensible control has the
    /// focus or the diver moves it: the page's content may come later
    /// than the page (a dive's profile is read first).
    struct Opening {
        QPointer<QWidget> page;
        bool keyboard = false;
        /// Where the focus was put while the sensible control was not in.
        QPointer<QWidget> stopgap;
    };
    std::optional<Opening> m_opening;
    bool m_openPending = false;
    /// Whether the diver's last input was a key (not a click).
    bool m_keyboard = false;
    bool m_settling = false;
    /// The focus went with content whose replacement has no control yet.
    bool m_waiting = false;
};

} // namespace kb::ui
