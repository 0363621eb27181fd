// One keyboard rule for every window of the application: the control the
// keyboard moved the focus to wears a ring in the primary text colour, whatever
// kind of control it is, and Enter presses a focused button as Space does.
// Focus that a click or an opening window leaves behind stays unmarked, so a
// mouse user never sees a ring. Dialogs keep their own keys: Enter presses
// their default button from a field (a painted button marked as the default
// too), Escape cancels them.
#pragma once

#include <QAction>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <vector>

namespace kb::ui {

/// The property that makes a button its dialog's answer to Enter from a
/// field, for buttons that are no QPushButton (Qt handles those).
inline constexpr const char* kDialogDefaultProperty = "kbDialogDefault";

/// The property of the control a new view is there for ("Import all 8
/// dives" on the list of new dives, "View Dives" when the import is done):
/// when the view replaces the one the keyboard was in, the focus lands on it
/// rather than on the view's first control.
inline constexpr const char* kPrimaryActionProperty = "kbPrimaryAction";

/// Marks `control` as its view's primary action (see kPrimaryActionProperty).
inline void markPrimaryAction(QWidget& control) { control.setProperty(kPrimaryActionProperty, true); }

/// Makes the ring of `control` go round `around` (an ancestor of it): a
/// check box and its label are one control to the diver.
void setFocusRingAround(QWidget& control, QWidget& around);

/// What the ring goes round for `control`: itself, or the widget set with
/// setFocusRingAround (a box's words with the box).
[[nodiscard]] QWidget* focusRingAreaOf(QWidget& control);

/// The ring's colour for controls inside `area` that stand on a ground of
/// their own (a message bar inverts the window's colours): the primary text
/// colour of the window would not show there.
void setFocusRingColour(QWidget& area, const QColor& colour);

/// Gives the ring of `control` round ends (a circle round a square one):
/// the ring of a round button, or a pill, follows its shape.
void setFocusRingRound(QWidget& control);

/// Marks `box` as drawing the focus frame of the field in it (an accent
/// outline while the field has the focus): that frame is the field's one
/// focus mark, so the ring leaves it out.
void setOwnFocusFrame(QWidget& box);

/// Whether the ring goes round `control` when the keyboard reaches it: not
/// round a field whose frame already marks the focus.
[[nodiscard]] bool wearsFocusRing(const QWidget& control);

/// Marks an action a field carries only as a picture (a search field's
/// magnifier): it is no control, so no Tab stop, unlike the field's other
/// actions (a clear button, a password's eye).
void markFieldDecoration(QAction& action);

/// Whether `action` was marked with markFieldDecoration.
[[nodiscard]] bool isFieldDecoration(const QAction* action);

/// The ring itself: a child of the focused control's window, drawn above
/// everything in it, letting every click through.
class FocusRingOverlay : public QWidget {
    Q_OBJECT

public:
    /// Gap between the control and the ring, and the ring's width, in pixels.
    static constexpr int kGap = 2;
    static constexpr int kWidth = 2;

    explicit FocusRingOverlay(QWidget* window);

    /// Where the ringed control stands in the window, and the part of the
    /// window it may be seen in (its scroll area's viewport, for one).
    /// `round`: round ends (see setFocusRingRound) rather than rounded
    /// corners.
    void place(const QRect& control, const QRect& visible, const QColor& colour = {}, bool round = false);
    [[nodiscard]] bool isRound() const { return m_round; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The ring's rectangle in this widget's coordinates.
    QRectF m_ring;
    /// Invalid: the window's primary text colour.
    QColor m_colour;
    bool m_round = false;
};

class FocusRing : public QObject {
    Q_OBJECT

public:
    /// Watches the whole application. When several live, the newest acts.
    explicit FocusRing(QObject* parent = nullptr);
    ~FocusRing() override;
    FocusRing(const FocusRing&) = delete;
    FocusRing& operator=(const FocusRing&) = delete;

    /// The rule that draws the ring now (the newest alive), if any.
    [[nodiscard]] static FocusRing* current();

    /// The control wearing the ring now; none when no control does.
    [[nodiscard]] QWidget* ringed() const;
    /// The ring, while it is shown.
    [[nodiscard]] FocusRingOverlay* overlay() const;

    /// Puts the ring on `control` as if the keyboard had moved there: for
    /// focus given back while its window was not active, which sends no
    /// focus event.
    void showOn(QWidget* control);

    /// Whether Enter presses `widget` when it has the focus: a button that is
    /// not a check box or a radio button, and that Qt would not press itself
    /// (a dialog's auto-default push button).
    [[nodiscard]] static bool entersPress(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool acting() const;
    void follow(QWidget* control);
    void drop();
    void place();
    void watchAncestors();
    void forgetRow();
    /// Keeps `area` a Tab stop exactly while it needs one (see
    /// keyboard_scroll.h), as its content and size change.
    void watchScrollArea(QScrollArea& area);
    /// Looks again, once the current change is done, at the scroll areas
    /// round `widget` (itself included).
    void reviewScrollAreasAround(QWidget* widget);
    void reviewScrollAreas();
    /// After Page Down or Page Up scrolled the focused control out of sight,
    /// wholly or in part, gives the focus to the first control wholly in
    /// sight the way the page moved, so the ring stays where the diver looks;
    /// where the page shows no control, the page itself holds the keys,
    /// ringed round what it shows, until a page key brings one into sight.
    void keepFocusInSight(bool down);

    QPointer<QWidget> m_control;
    QPointer<FocusRingOverlay> m_overlay;
    std::vector<QPointer<QWidget>> m_watched;
    /// The current row and scrolling of a ringed list.
    std::vector<QMetaObject::Connection> m_rowWatch;
    /// Whether the last input was a key, not a click.
    bool m_keyboard = false;
    /// Dialogs shown whose first focus is still to come.
    std::vector<QPointer<QDialog>> m_opening;
    /// Scroll areas whose stop is to be looked at again.
    std::vector<QPointer<QScrollArea>> m_toReview;
    bool m_reviewPending = false;
};

} // namespace kb::ui
