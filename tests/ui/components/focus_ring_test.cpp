#include "ui/components/focus_ring.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

#include "platform/theme/app_themes.h"
#include "support/qt/screenshot.h"
#include "ui/components/component_button.h"
#include "ui/components/kept_room.h"
#include "ui/theme/app_theme.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using test::ThemedHost;

class FocusRingTest : public testing::Test {
protected:
    FocusRing rule;
    ThemedHost host;
};

TEST_F(FocusRingTest, OnlyFocusTheKeyboardMovedWearsTheRing)
{
    auto* field = host.hold(new QLineEdit);
    auto* button = host.hold(new QPushButton(QStringLiteral("Filters")));
    host.showAt(QSize(300, 120));

    button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(rule.ringed(), button);
    ASSERT_TRUE(rule.overlay());
    // Just outside the control, all round it.
    EXPECT_EQ(rule.overlay()->geometry(),
              button->geometry().adjusted(-4, -4, 4, 4) & host.rect());
    test::saveScreenshot(host, QStringLiteral("focus_ring_on_a_button"));

    // A field the theme frames in the accent while focused: that frame is
    // its one focus mark, no ring besides.
    field->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(rule.ringed(), nullptr);
    EXPECT_FALSE(wearsFocusRing(*field));
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(rule.ringed(), nullptr) << "a click leaves no ring";
    field->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(rule.ringed(), nullptr) << "nor does a window handing out its first focus";
    button->setFocus(Qt::ShortcutFocusReason);
    EXPECT_EQ(rule.ringed(), button);
    button->hide();
    EXPECT_NE(rule.ringed(), button) << "a control that goes takes its ring";
}

// A click hides the ring even on a control that takes no focus from the
// mouse: the focus stays where the keyboard left it, and a ring there would
// mark a second tab as the chosen one.
// A round button's ring is round: its corners are left bare, where a
// square ring would stand.
TEST_F(FocusRingTest, ARoundButtonWearsARoundRing)
{
    auto* square = host.hold(new QToolButton);
    auto* round = host.hold(new QToolButton);
    for (QToolButton* b : {square, round}) {
        b->setFixedSize(56, 56);
        b->setFocusPolicy(Qt::StrongFocus);
    }
    setFocusRingRound(*round);
    host.showAt(QSize(200, 220));
    const QColor ink = toQColor(PaletteContext::palette(&host).textPrimary);
    // The ring's stroke at the box's corner (just outside it) and beside
    // the middle of its left side.
    const auto stroke = [&](QToolButton* b, const QString& shot) {
        b->clearFocus(); // the window may have handed it its first focus
        b->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(rule.ringed(), b);
        const QImage image = test::saveScreenshot(host, shot);
        const QRect box(b->mapTo(&host, QPoint(0, 0)), b->size());
        const int out = FocusRingOverlay::kGap + FocusRingOverlay::kWidth / 2;
        const auto near = [&](QPoint at) {
            const QColor c = image.pixelColor(at);
            return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) <
                60;
        };
        return std::pair{near(box.topLeft() + QPoint(-out + 8, -out)),
                         near(QPoint(box.left() - out, box.center().y()))};
    };
    EXPECT_EQ(stroke(square, QStringLiteral("focus_ring_square_button")), std::pair(true, true));
    EXPECT_EQ(stroke(round, QStringLiteral("focus_ring_round_button")), std::pair(false, true));
    EXPECT_TRUE(rule.overlay()->isRound());
}

TEST_F(FocusRingTest, AClickHidesTheRingWhereverItLands)
{
    auto* dives = host.hold(new QToolButton);
    auto* plan = host.hold(new QToolButton);
    for (QToolButton* tab : {dives, plan}) {
        tab->setCheckable(true);
        tab->setFixedSize(80, 40);
    }
    host.showAt();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    ASSERT_EQ(plan->focusPolicy(), Qt::TabFocus);

    plan->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(rule.ringed(), plan);
    QTest::mouseClick(dives, Qt::LeftButton);
    EXPECT_TRUE(plan->hasFocus());
    EXPECT_EQ(rule.ringed(), nullptr);
    EXPECT_EQ(rule.overlay(), nullptr);
}

// Enter presses the focused button as Space does, once per key press, for
// every kind of push button; a check box and a disabled button stay as they
// are.
TEST_F(FocusRingTest, EnterPressesTheFocusedButtonOnce)
{
    int presses = 0;
    auto* push = host.hold(new QPushButton(QStringLiteral("Filters")));
    auto* tool = host.hold(new QToolButton);
    auto* painted = host.hold(new AccentButton(QStringLiteral("Start scan"), [&] { ++presses; }));
    auto* tab = host.hold(new QToolButton);
    tab->setCheckable(true);
    auto* box = host.hold(new QCheckBox(QStringLiteral("Re-import all")));
    auto* off = host.hold(new QPushButton(QStringLiteral("Off")));
    off->setEnabled(false);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool),
                               static_cast<QAbstractButton*>(tab)})
        QObject::connect(b, &QAbstractButton::clicked, [&] { ++presses; });
    host.showAt();

    for (QAbstractButton* b : {static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool),
                               static_cast<QAbstractButton*>(painted), static_cast<QAbstractButton*>(tab)}) {
        SCOPED_TRACE(b->metaObject()->className());
        b->setFocus(Qt::TabFocusReason);
        presses = 0;
        QTest::keyClick(b, Qt::Key_Return);
        QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyPress(b, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(b, &held);
        QTest::keyRelease(b, Qt::Key_Return, Qt::NoModifier);
        EXPECT_EQ(presses, 3);
    }
    EXPECT_TRUE(tab->isChecked());

    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(FocusRing::entersPress(off));
}

// In a dialog Enter from a field presses its default button, Enter on a
// focused button presses that button, and Escape cancels.
TEST_F(FocusRingTest, ADialogKeepsItsDefaultAndEscape)
{
    QDialog dialog(&host);
    auto* column = new QVBoxLayout(&dialog);
    auto* name = new QLineEdit(&dialog);
    column->addWidget(name);
    auto* more = new QToolButton(&dialog);
    column->addWidget(more);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    int mores = 0;
    QObject::connect(more, &QToolButton::clicked, [&] { ++mores; });
    host.showAt();

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    more->setFocus(Qt::TabFocusReason);
    QTest::keyClick(more, Qt::Key_Return);
    EXPECT_EQ(mores, 1);
    EXPECT_TRUE(dialog.isVisible()) << "the focused button was pressed, not the default";

    name->setFocus(Qt::TabFocusReason);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    name->setFocus(Qt::TabFocusReason);
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// A dialog whose main answer is a painted button marked as its default
// answers Enter from a field with it, not with the plain "Cancel" beside it
// that Qt would otherwise make the default.
TEST_F(FocusRingTest, APaintedDefaultAnswersEnterFromAField)
{
    QDialog dialog(&host);
    auto* column = new QVBoxLayout(&dialog);
    auto* o2 = new QLineEdit(&dialog);
    column->addWidget(o2);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    column->addWidget(cancel);
    int oks = 0;
    auto* ok = new AccentButton(QStringLiteral("OK"), [&] { ++oks; });
    ok->setDefault(true);
    column->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    host.showAt();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    o2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(o2, Qt::Key_Return);
    EXPECT_EQ(oks, 1);
    EXPECT_TRUE(dialog.isVisible()) << "Enter answered Cancel";
    ok->setEnabled(false);
    QTest::keyClick(o2, Qt::Key_Return);
    EXPECT_EQ(oks, 1) << "a disabled default gives no answer";
    EXPECT_TRUE(dialog.isVisible());
}

// A control scrolled half out of its scroll area wears the ring only where it
// shows, and the ring moves with it.
TEST_F(FocusRingTest, TheRingStaysInsideAScrollAreaAndFollowsTheScroll)
{
    auto* area = host.hold(new QScrollArea);
    area->setFixedSize(200, 100);
    auto* content = new QWidget;
    content->setFixedSize(180, 400);
    auto* button = new QPushButton(QStringLiteral("Deep"), content);
    button->setGeometry(20, 150, 120, 40);
    area->setWidget(content);
    host.showAt();

    // The area is no stop of its own, so the window's first focus went to
    // the button already: Tab arrives at it afresh.
    button->clearFocus();
    button->setFocus(Qt::TabFocusReason);
    area->verticalScrollBar()->setValue(80); // the button's top 10 px are past the view's foot
    QApplication::processEvents();
    ASSERT_TRUE(rule.overlay());
    const QRect viewport(area->viewport()->mapTo(&host, QPoint(0, 0)), area->viewport()->size());
    EXPECT_TRUE(viewport.contains(rule.overlay()->geometry())) << "the ring spills out of the view";
    EXPECT_EQ(rule.overlay()->geometry().bottom(), viewport.bottom());

    area->verticalScrollBar()->setValue(120);
    QApplication::processEvents();
    const QRect button120(button->mapTo(&host, QPoint(0, 0)), button->size());
    EXPECT_EQ(rule.overlay()->geometry(), button120.adjusted(-4, -4, 4, 4) & viewport);

    area->verticalScrollBar()->setValue(0); // out of the view
    QApplication::processEvents();
    EXPECT_EQ(rule.overlay(), nullptr);
}

// A page with nothing to reach in it (a licence text) is a stop while it has
// more to show: ringed round the part shown, scrolled by the arrows, Page
// Up and Down, Home, End and Space; it stops being one when it gains a
// control, and hands that control the focus it held.
TEST_F(FocusRingTest, APageWithNoControlIsAStopRingedRoundItsViewAndScrolledByKeys)
{
    auto* area = host.hold(new QScrollArea);
    area->setFixedSize(220, 120);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    auto* text = new QLabel(QStringLiteral("Licence line\n").repeated(40));
    lines->addWidget(text);
    area->setWidget(content);
    // On the window's own ground, as every page is.
    area->setFrameShape(QFrame::NoFrame);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    host.showAt();
    QApplication::processEvents();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(area->focusPolicy(), Qt::TabFocus) << "a page with nothing to reach is a stop";

    area->clearFocus(); // it may hold the window's first focus: Tab arrives afresh
    area->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(rule.ringed(), area);
    ASSERT_TRUE(rule.overlay());
    const QRect view(area->viewport()->mapTo(&host, QPoint(0, 0)), area->viewport()->size());
    EXPECT_EQ(rule.overlay()->geometry(), view) << "the ring goes round the view, inside its edges";
    EXPECT_TRUE(host.rect().contains(rule.overlay()->geometry()));
    test::saveScreenshot(host, QStringLiteral("focus_ring_on_a_page_with_no_control"));

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected; // -1: more than before
    };
    const int page = bar->pageStep();
    for (const Step& step : {Step{Qt::Key_Down, {}, -1}, Step{Qt::Key_End, {}, bar->maximum()},
                             Step{Qt::Key_Home, {}, 0}, Step{Qt::Key_Space, {}, page},
                             Step{Qt::Key_Space, Qt::ShiftModifier, 0}, Step{Qt::Key_PageDown, {}, page},
                             Step{Qt::Key_PageUp, {}, 0}}) {
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
        const int before = bar->value();
        QTest::keyClick(area, step.key, step.modifiers);
        if (step.expected < 0)
            EXPECT_GT(bar->value(), before);
        else
            EXPECT_EQ(bar->value(), step.expected);
    }
    QTest::keyClick(area, Qt::Key_End);
    EXPECT_EQ(rule.overlay()->geometry(), view) << "the ring stays round the view as it scrolls";

    // The page gains its first control: Tab reaches that, and the focus goes
    // there with the ring.
    auto* button = new QPushButton(QStringLiteral("Copy licence"));
    lines->addWidget(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->focusPolicy() == Qt::NoFocus; }));
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(rule.ringed(), button);
    // And when it loses it again, the page is a stop once more.
    button->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->focusPolicy() == Qt::TabFocus; }));
    // Content that fits needs no stop.
    text->setText(QStringLiteral("Short"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->focusPolicy() == Qt::NoFocus; }));
}

// From a control with no use for them Page Up and Page Down scroll the page
// round it; a control that has (a spin box steps by ten) keeps them. A
// result room with more lines than it shows is the page's control, and the
// page is no stop of its own.
TEST_F(FocusRingTest, PageKeysFromAControlScrollThePageItIsOn)
{
    auto* area = host.hold(new QScrollArea);
    area->setFixedSize(240, 140);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    auto* button = new QPushButton(QStringLiteral("Save"));
    auto* field = new QLineEdit;
    auto* stepper = new QSpinBox;
    stepper->setRange(0, 100);
    auto* room = new KeptRoom(2);
    for (int i = 0; i < 5; ++i)
        room->addLine(new QLabel(QStringLiteral("Result line %1").arg(i)));
    // A strip of chips that scrolls sideways only: the page keys pass it by.
    auto* strip = new QScrollArea;
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setFixedHeight(48);
    auto* chips = new QWidget;
    chips->setFixedSize(600, 40);
    auto* chip = new QPushButton(QStringLiteral("Nitrox"), chips);
    strip->setWidget(chips);
    lines->addWidget(strip);
    lines->addWidget(button);
    lines->addWidget(field);
    lines->addWidget(stepper);
    lines->addWidget(room);
    lines->addSpacing(600);
    area->setWidget(content);
    host.showAt();
    QApplication::processEvents();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(room->focusPolicy(), Qt::TabFocus) << "the room has lines out of sight";

    for (QWidget* control : {static_cast<QWidget*>(button), static_cast<QWidget*>(field), static_cast<QWidget*>(chip)}) {
        SCOPED_TRACE(control->metaObject()->className());
        bar->setValue(0);
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key_PageDown);
        EXPECT_EQ(bar->value(), bar->pageStep());
        QTest::keyClick(control, Qt::Key_PageUp);
        EXPECT_EQ(bar->value(), 0);
    }
    stepper->setFocus(Qt::TabFocusReason);
    QTest::keyClick(stepper, Qt::Key_PageUp);
    EXPECT_EQ(stepper->value(), 10);
    EXPECT_EQ(bar->value(), 0);

    // The room scrolls its own lines and wears the ring round what shows.
    area->ensureWidgetVisible(room);
    room->clearFocus();
    room->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(rule.ringed(), room);
    const QRect roomView(room->viewport()->mapTo(&host, QPoint(0, 0)), room->viewport()->size());
    EXPECT_EQ(rule.overlay()->geometry(), roomView);
    QTest::keyClick(room, Qt::Key_End);
    EXPECT_EQ(room->verticalScrollBar()->value(), room->verticalScrollBar()->maximum());
}

// A room with more lines than it keeps scrolls them with a bar drawn as
// every scroll bar of the window is, from the theme's palette: the same
// pixels as a page's bar beside it, and dark in each of the dark themes.
TEST(KeptRoomTest, TheOverflowScrollBarFollowsTheTheme)
{
    const QPalette appPalette = QApplication::palette();
    const QString appSheet = qApp->styleSheet();
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet(appSheet);
        QApplication::setPalette(appPalette);
    });
    for (const std::string id : {"wreck", "catppuccin", "hackerman"}) {
        SCOPED_TRACE(id);
        // Themed as the application is: its palette and style sheet.
        AppTheme::apply(*qApp, AppTheme::dataFor(AppThemes::byId(id)));
        test::ThemedHost host(id);
        auto* room = host.hold(new KeptRoom(2));
        for (int i = 1; i <= 5; ++i)
            room->addLine(new QLabel(QStringLiteral("Dive #%1 has no samples here yet and was not pushed").arg(i)));
        auto* page = host.hold(new QScrollArea);
        page->setFrameShape(QFrame::NoFrame);
        auto* pageContent = new QLabel(QStringLiteral("Licence line\n").repeated(30));
        page->setWidget(pageContent);
        host.showAt(QSize(420, 200));
        page->setFixedHeight(room->height());
        QApplication::processEvents();
        QScrollBar* bar = room->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << "the room overflows";
        const QImage image = test::saveScreenshot(host, QStringLiteral("kept_room_overflow_") + QString::fromStdString(id));
        const auto barImage = [&image, &host](QScrollBar* b) {
            return image.copy(QRect(b->mapTo(&host, QPoint(0, 0)), b->size()));
        };
        const QImage roomBar = barImage(bar);
        EXPECT_EQ(roomBar, barImage(page->verticalScrollBar())) << "the room's bar is drawn unlike a page's";
        double lightness = 0;
        for (int y = 0; y < roomBar.height(); ++y)
            for (int x = 0; x < roomBar.width(); ++x)
                lightness += QColor(roomBar.pixel(x, y)).lightnessF();
        EXPECT_LT(lightness / (roomBar.width() * roomBar.height()), 0.4) << "a light bar on a dark theme";
    }
}

// Page Down and Page Up from a control scroll its page; when the control
// goes out of sight the focus goes to the first control in sight the way
// the page moved, ringed, so the ring never stays behind off the page.
TEST_F(FocusRingTest, PageKeysThatScrollTheFocusOutOfSightBringItToAControlInSight)
{
    auto* area = host.hold(new QScrollArea);
    area->setFixedSize(240, 160);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    QList<QPushButton*> buttons;
    for (int i = 0; i < 12; ++i) {
        buttons << new QPushButton(QStringLiteral("Row %1").arg(i));
        lines->addWidget(buttons.last());
        lines->addSpacing(40);
    }
    area->setWidget(content);
    host.showAt();
    QApplication::processEvents();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2 * bar->pageStep());
    const auto inSight = [&](QWidget* w) {
        const QRect view(area->viewport()->mapTo(&host, QPoint(0, 0)), area->viewport()->size());
        return view.contains(QRect(w->mapTo(&host, QPoint(0, 0)), w->size()));
    };
    buttons.first()->setFocus(Qt::TabFocusReason);
    int lastValue = -1;
    while (bar->value() != lastValue) {
        lastValue = bar->value();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(inSight(focus)) << focus->objectName().toStdString() << " at scroll " << bar->value();
        EXPECT_EQ(rule.ringed(), focus);
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_NE(QApplication::focusWidget(), buttons.first());
    while (bar->value() > 0) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
        QApplication::processEvents();
        EXPECT_TRUE(inSight(QApplication::focusWidget())) << "at scroll " << bar->value();
    }
    // Scrolled back to the top, the focus stands on the first row in sight
    // from the bottom of the view up: a row that shows whole.
    EXPECT_TRUE(inSight(QApplication::focusWidget()));
    test::saveScreenshot(host, QStringLiteral("focus_ring_page_keys_keep_the_focus_in_sight"));
}

// Page Down into a part of the page with no control: the page itself holds
// the keys, ringed round what it shows, so the ring is never left on a
// control out of sight; the Page Down that brings a control into sight
// hands it the keys again.
TEST_F(FocusRingTest, PageDownIntoAPartWithNoControlLeavesTheRingInSight)
{
    auto* area = host.hold(new QScrollArea);
    area->setFixedSize(240, 160);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    auto* top = new QPushButton(QStringLiteral("Top"));
    lines->addWidget(top);
    // Wider than the page, as a long line of words is: the page keys move
    // it up and down all the same.
    auto* words = new QLabel(QStringLiteral("A long stretch of words with nothing to press, wider than the page."));
    words->setFixedHeight(700);
    lines->addWidget(words);
    auto* bottom = new QPushButton(QStringLiteral("Bottom"));
    lines->addWidget(bottom);
    area->setWidget(content);
    host.showAt();
    QApplication::processEvents();
    const QRect view(area->viewport()->mapTo(&host, QPoint(0, 0)), area->viewport()->size());

    top->setFocus(Qt::TabFocusReason);
    QTest::keyClick(top, Qt::Key_PageDown);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), area)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " at "
        << area->verticalScrollBar()->value();
    EXPECT_EQ(rule.ringed(), area);
    ASSERT_TRUE(rule.overlay());
    EXPECT_TRUE(view.adjusted(-1, -1, 1, 1).contains(rule.overlay()->geometry()));
    test::saveScreenshot(host, QStringLiteral("focus_ring_page_down_into_words"));

    QScrollBar* bar = area->verticalScrollBar();
    for (int i = 0; i < 20 && QApplication::focusWidget() == area; ++i) {
        QTest::keyClick(area, Qt::Key_PageDown);
        QApplication::processEvents();
    }
    EXPECT_EQ(QApplication::focusWidget(), bottom)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " at scroll "
        << bar->value();
    EXPECT_EQ(rule.ringed(), bottom);
}

// Lines that wrap keep every word: a room narrower than its news grows its
// content to the lines' height and scrolls, so the first and the last words
// are never cut off at the room's edges.
TEST(KeptRoomTest, WrappedLinesKeepTheirWholeHeightAndScroll)
{
    test::ThemedHost host;
    auto* room = host.hold(new KeptRoom(3));
    // As the screens fill it: a block of lines made anew for each result.
    auto* result = new QWidget;
    auto* lines = new QVBoxLayout(result);
    lines->setContentsMargins(0, 0, 0, 0);
    room->addLine(result);
    host.showAt(QSize(300, 200));
    QApplication::processEvents();
    auto* headline = new QLabel(QStringLiteral("Already up-to-date with Subsurface"), result);
    lines->addWidget(headline);
    headline->show();
    QList<QLabel*> notes;
    for (int i = 1; i <= 2; ++i) {
        auto* note = new QLabel(QStringLiteral("Removed a leftover git lock (.git/index.lock) that no process of "
                                               "yours held; git run by another user can't be seen"),
                                result);
        note->setWordWrap(true);
        lines->addWidget(note);
        note->show();
        notes << note;
    }
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_TRUE(room->verticalScrollBar()->isVisible()) << "the news is longer than the room";
    for (QLabel* note : notes)
        EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "a wrapped line squeezed";
    EXPECT_GE(headline->height(), headline->sizeHint().height());
    test::saveScreenshot(host, QStringLiteral("kept_room_wrapped_lines"));
    room->verticalScrollBar()->setValue(room->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QRect lastShown(notes.last()->mapTo(room->viewport(), QPoint(0, 0)), notes.last()->size());
    EXPECT_LE(lastShown.bottom(), room->viewport()->rect().bottom()) << "the last words can be scrolled into view";
    EXPECT_GT(lastShown.bottom(), room->viewport()->rect().bottom() - room->fontMetrics().lineSpacing());
}

} // namespace
} // namespace kb::ui
