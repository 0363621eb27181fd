// Tab in the main window follows what the diver reads, and the keyboard keeps
// its place when the content under it is replaced or a dialog opened from it
// closes. A small window that handles Tab as the shell does stands in for it.
#include "ui/shell/keyboard_order.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/components/focus_ring.h"
#include "support/qt/run_task.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/nav_stack.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

class ReadingHost : public test::ThemedHost {
public:
    FocusRing ring;
    FocusKeeper keeper{*this, &ring};

protected:
    bool focusNextPrevChild(bool next) override { return focusNextPrevChildInReadingOrder(*this, keeper, next); }
};

QPushButton* button(const QString& name, QWidget* parent = nullptr)
{
    auto* b = new QPushButton(name, parent);
    b->setObjectName(name);
    return b;
}

QStringList names(const QList<QWidget*>& widgets)
{
    QStringList out;
    for (const QWidget* w : widgets)
        out << w->objectName();
    return out;
}

class KeyboardOrderTest : public testing::Test {
protected:
    void show()
    {
        host.showAt(QSize(420, 320));
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }

    static QString pressTab(bool next = true)
    {
        QTest::keyClick(QApplication::focusWidget(), next ? Qt::Key_Tab : Qt::Key_Backtab);
        QApplication::processEvents();
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }

    ReadingHost host;
};

// Made in the wrong order on purpose: the bar first, the content later (as a
// screen built on first use), a grid filled from its last cell.
TEST_F(KeyboardOrderTest, TabFollowsTheLayoutsNotTheOrderWidgetsWereMade)
{
    auto* bar = button(QStringLiteral("bar"));
    host.layout()->addWidget(bar);
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    for (int cell = 3; cell >= 0; --cell) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("cell-%1%2").arg(cell / 2).arg(cell % 2));
        grid->addWidget(edit, cell / 2, cell % 2);
    }
    auto* asleep = button(QStringLiteral("asleep"));
    asleep->setEnabled(false);
    grid->addWidget(asleep, 2, 0);
    auto* gone = button(QStringLiteral("gone"));
    gone->hide();
    grid->addWidget(gone, 2, 1);
    // A field that hands its focus to its own text is reached as that text.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("box"));
    auto* inner = new QLineEdit(box);
    inner->setObjectName(QStringLiteral("box-text"));
    box->setFocusPolicy(Qt::StrongFocus);
    box->setFocusProxy(inner);
    grid->addWidget(box, 3, 0);
    host.layout()->insertWidget(0, content);
    show();

    const QStringList order{QStringLiteral("cell-00"), QStringLiteral("cell-01"),  QStringLiteral("cell-10"),
                            QStringLiteral("cell-11"), QStringLiteral("box-text"), QStringLiteral("bar")};
    EXPECT_EQ(names(tabStops(host)), order);

    bar->setFocus(Qt::TabFocusReason);
    QStringList forward;
    for (int i = 0; i < order.size(); ++i)
        forward << pressTab();
    EXPECT_EQ(forward, order) << "Tab wraps from the bar to the first field";
    QStringList backward;
    for (int i = 0; i < order.size(); ++i)
        backward << pressTab(false);
    QStringList reversed(order.rbegin() + 1, order.rend());
    reversed << order.back();
    EXPECT_EQ(backward, reversed);
    EXPECT_EQ(host.ring.ringed(), QApplication::focusWidget());
}

// The control holding the focus goes with its content (a button whose press
// brings the next step): the new content's first control takes the focus,
// with the ring when the keyboard was there, without it after a click.
TEST_F(KeyboardOrderTest, ReplacedContentHandsTheFocusToTheNewContentsFirstControl)
{
    host.layout()->addWidget(button(QStringLiteral("logo")));
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    host.layout()->addWidget(page);
    host.layout()->addWidget(button(QStringLiteral("bar")));
    QPointer<QWidget> view;
    const auto replace = [&](const QStringList& buttons) {
        if (view) {
            view->hide();
            view->deleteLater();
        }
        view = new QWidget(page);
        auto* column = new QVBoxLayout(view);
        column->addWidget(new QLabel(QStringLiteral("Searching…"), view));
        for (const QString& name : buttons)
            column->addWidget(button(name, view));
        pageLayout->addWidget(view);
        view->show();
    };
    replace({QStringLiteral("start")});
    show();

    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "click");
        replace({QStringLiteral("start")});
        auto* start = view->findChild<QPushButton*>(QStringLiteral("start"));
        if (keyboard)
            start->setFocus(Qt::TabFocusReason);
        else
            QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), start);
        QObject::connect(start, &QPushButton::clicked, &host, [&] {
            replace({QStringLiteral("cancel"), QStringLiteral("retry")});
        });
        if (keyboard)
            QTest::keyClick(start, Qt::Key_Space);
        else
            QTest::mouseClick(start, Qt::LeftButton);
        QApplication::processEvents();
        QApplication::processEvents();
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("cancel"));
        EXPECT_EQ(host.ring.ringed(), keyboard ? QApplication::focusWidget() : nullptr);
        if (keyboard)
            test::saveScreenshot(host, QStringLiteral("keyboard_place_after_replaced_content"));
    }

    // Focus taken away on purpose from a control that stays is left away.
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("retry"));
    retry->setFocus(Qt::TabFocusReason);
    retry->clearFocus();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

// A dialog opened from a control gives the focus back to it when it closes,
// or to the control that replaced it meanwhile (same name, same place); the
// ring comes back only when the keyboard opened the dialog.
TEST_F(KeyboardOrderTest, AClosedDialogGivesTheFocusBackToItsOpener)
{
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    host.layout()->addWidget(button(QStringLiteral("logo")));
    host.layout()->addWidget(row);
    rowLayout->addWidget(button(QStringLiteral("air")));
    rowLayout->addWidget(button(QStringLiteral("other")));
    show();

    struct Case {
        const char* name;
        bool keyboard;
        bool replaceOpener;
    };
    for (const Case& c :
         {Case{"keyboard", true, false}, Case{"keyboard, opener rebuilt", true, true}, Case{"click", false, false}}) {
        SCOPED_TRACE(c.name);
        auto* opener = test::shownChild<QPushButton>(*row, QStringLiteral("other"));
        ASSERT_TRUE(opener);
        if (c.keyboard) {
            row->findChild<QPushButton*>(QStringLiteral("air"))->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(pressTab(), QStringLiteral("other"));
        } else {
            QTest::mouseClick(opener, Qt::LeftButton);
        }
        // The screen takes the focus away before it opens the dialog, as
        // the blender's chips do.
        opener->clearFocus();
        QDialog dialog(&host);
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        (new QVBoxLayout(&dialog))->addWidget(ok);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        ok->setFocus(Qt::TabFocusReason);
        if (c.replaceOpener) {
            auto* again = button(QStringLiteral("other"));
            delete rowLayout->replaceWidget(opener, again);
            opener->hide();
            opener->deleteLater();
            opener = again;
        }
        dialog.hide();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), opener)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        EXPECT_EQ(host.ring.ringed(), c.keyboard ? opener : nullptr);
    }
}

// A page pushed from a control starts the keyboard on the page's first
// control; Back gives the focus (and the ring) to the control that pushed it,
// not to the first control of the window.
TEST_F(KeyboardOrderTest, BackFromAPageGivesTheFocusToTheControlThatOpenedIt)
{
    auto* root = new QWidget;
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->addWidget(button(QStringLiteral("logo")));
    auto* statistics = button(QStringLiteral("statistics"));
    rootLayout->addWidget(statistics);
    auto* stack = new NavStack(root);
    host.layout()->addWidget(stack);
    host.keeper.watchPages(*stack);
    QObject::connect(statistics, &QPushButton::clicked, stack, [stack] {
        auto* page = new QWidget;
        auto* back = button(QStringLiteral("back"), page);
        QObject::connect(back, &QPushButton::clicked, stack, &NavStack::pop);
        stack->push(page);
    });
    show();

    host.findChild<QWidget*>(QStringLiteral("logo"))->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(pressTab(), QStringLiteral("statistics"));
    QTest::keyClick(statistics, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
              QStringLiteral("back"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), statistics);
    EXPECT_EQ(host.ring.ringed(), statistics);
}

// A page opens with the keys on its first sensible control, whether the
// keyboard or a click pushed it (ringed only for the keyboard): the control
// its hook names once that is in (made after the page, as a dive's profile
// once read), and meanwhile what there is beside the way back, never the
// way back.
TEST_F(KeyboardOrderTest, APushedPageOpensOnItsFirstSensibleControlEvenWhenThatComesLater)
{
    auto* root = new QWidget;
    auto* opener = button(QStringLiteral("open"), root);
    (new QVBoxLayout(root))->addWidget(opener);
    auto* stack = new NavStack(root);
    host.layout()->addWidget(stack);
    host.keeper.watchPages(*stack);
    QObject::connect(opener, &QPushButton::clicked, stack, [stack] {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* bar = new QWidget(page);
        bar->setObjectName(QStringLiteral("page-app-bar"));
        auto* barRow = new QHBoxLayout(bar);
        auto* back = button(QStringLiteral("back"), bar);
        back->setToolTip(QStringLiteral("Back"));
        barRow->addWidget(back);
        barRow->addWidget(button(QStringLiteral("save"), bar));
        column->addWidget(bar);
        QObject::connect(back, &QPushButton::clicked, stack, &NavStack::pop);
        auto* chart = new QPointer<QWidget>;
        QObject::connect(page, &QObject::destroyed, [chart] { delete chart; });
        setFirstControl(*page, [chart] { return chart->data(); });
        // The chart the keys act on comes once its data is read.
        QTimer::singleShot(30, page, [page, column, chart] {
            column->addWidget(button(QStringLiteral("first"), page));
            *chart = button(QStringLiteral("chart"), page);
            column->addWidget(*chart);
        });
        stack->push(page);
    });
    show();

    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "click");
        if (keyboard) {
            opener->setFocus(Qt::TabFocusReason);
            QTest::keyClick(opener, Qt::Key_Space);
        } else {
            QTest::mouseClick(opener, Qt::LeftButton);
        }
        QApplication::processEvents();
        QApplication::processEvents();
        // While the chart is read: the page's action, not its way back.
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("save"));
        ASSERT_TRUE(test::spinUntil([] {
            return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String("chart");
        }));
        EXPECT_EQ(host.ring.ringed(), keyboard ? QApplication::focusWidget() : nullptr);
        stack->pop();
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }
}

// A sheet opens with the keys on its primary action, ringed as the keyboard
// opened it; Tab stays in it, and Escape closes it and gives the keys back
// to the control that opened it.
TEST_F(KeyboardOrderTest, ASheetTakesTheKeysKeepsTabAndEscapeGivesThemBack)
{
    host.layout()->addWidget(button(QStringLiteral("logo")));
    auto* opener = button(QStringLiteral("filters"));
    host.layout()->addWidget(opener);
    QPointer<BottomSheet> sheet;
    QObject::connect(opener, &QPushButton::clicked, &host, [&] {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(button(QStringLiteral("clear")));
        auto* apply = button(QStringLiteral("apply"));
        markPrimaryAction(*apply);
        column->addWidget(apply);
        sheet = new BottomSheet(opener, content);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    show();
    host.findChild<QWidget*>(QStringLiteral("logo"))->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(pressTab(), QStringLiteral("filters"));
    QTest::keyClick(opener, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return sheet && QApplication::activeWindow() == sheet; }));
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("apply"));
    EXPECT_EQ(host.ring.ringed(), QApplication::focusWidget());
    for (int i = 0; i < 3; ++i) {
        pressTab();
        EXPECT_EQ(QApplication::focusWidget()->window(), sheet.data());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return !sheet || !sheet->isVisible(); }));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == opener; }));
    EXPECT_EQ(host.ring.ringed(), opener);
}

// An action a field carries (a password's eye) is reached by Tab right after
// the field, ringed, and Space presses it.
TEST_F(KeyboardOrderTest, AnActionAFieldCarriesIsReachedByTabAndPressedBySpace)
{
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    QPixmap eyeIcon(16, 16);
    eyeIcon.fill(Qt::gray);
    QAction* eye = password->addAction(QIcon(eyeIcon), QLineEdit::TrailingPosition);
    QObject::connect(eye, &QAction::triggered, password, [password] {
        password->setEchoMode(password->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    });
    host.layout()->addWidget(password);
    host.layout()->addWidget(button(QStringLiteral("save")));
    show();
    password->setFocus(Qt::TabFocusReason);
    pressTab();
    auto* toggle = qobject_cast<QToolButton*>(QApplication::focusWidget());
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->parentWidget(), password);
    EXPECT_EQ(host.ring.ringed(), toggle);
    test::saveScreenshot(host, QStringLiteral("keyboard_order_field_action_ringed"));
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pressTab(), QStringLiteral("save"));
}

// A picture a field carries (a search field's magnifier) is no stop: Tab
// goes from the field to its clear button, then on.
TEST_F(KeyboardOrderTest, APictureAFieldCarriesIsNoStop)
{
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("search"));
    QPixmap icon(16, 16);
    icon.fill(Qt::gray);
    markFieldDecoration(*search->addAction(QIcon(icon), QLineEdit::LeadingPosition));
    search->addAction(QIcon(icon), QLineEdit::TrailingPosition)->setObjectName(QStringLiteral("clear"));
    host.layout()->addWidget(search);
    host.layout()->addWidget(button(QStringLiteral("filters")));
    show();
    search->setFocus(Qt::TabFocusReason);
    pressTab();
    auto* clear = qobject_cast<QToolButton*>(QApplication::focusWidget());
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->defaultAction()->objectName(), QStringLiteral("clear"));
    EXPECT_EQ(pressTab(), QStringLiteral("filters"));
    EXPECT_EQ(tabStops(*search).size(), 2) << "the field and its clear button only";
}

// A tab widget's bar, made after its pages, is read before them: the bar
// switches what follows it. A bar below its pages is read after them.
TEST_F(KeyboardOrderTest, ATabWidgetsBarIsReadBeforeThePagesItSwitches)
{
    host.layout()->addWidget(button(QStringLiteral("above")));
    auto* tabs = new QTabWidget;
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->addWidget(button(QStringLiteral("name")));
    column->addWidget(button(QStringLiteral("latitude")));
    tabs->addTab(form, QStringLiteral("Form"));
    tabs->addTab(button(QStringLiteral("map")), QStringLiteral("Map"));
    tabs->tabBar()->setObjectName(QStringLiteral("bar"));
    host.layout()->addWidget(tabs);
    host.layout()->addWidget(button(QStringLiteral("below")));
    show();
    const auto order = [&] {
        QStringList stops = names(tabStops(host));
        stops.removeIf([](const QString& n) { return n.isEmpty(); });
        return stops.join(' ').toStdString();
    };
    EXPECT_EQ(order(), "above bar name latitude below");
    tabs->setCurrentIndex(1);
    EXPECT_EQ(order(), "above bar map below");
    tabs->setTabPosition(QTabWidget::South);
    EXPECT_EQ(order(), "above map bar below");
    test::saveScreenshot(host, QStringLiteral("keyboard_order_tab_bar_first"));
}

// Segments of one choice are one stop, on the segment selected, whichever
// comes first in the row; a choice with none selected keeps every segment a
// stop. A marked bar's arrows move along it and stop at its ends; with Alt
// they move nothing.
TEST_F(KeyboardOrderTest, ASelectedSegmentStandsForItsGroupAndABarsArrowsStayOnIt)
{
    auto* segments = new QWidget;
    auto* row = new QHBoxLayout(segments);
    auto* group = new QButtonGroup(segments);
    for (const char* name : {"total", "yearly", "monthly"}) {
        QPushButton* segment = button(QString::fromLatin1(name));
        segment->setCheckable(true);
        group->addButton(segment);
        row->addWidget(segment);
    }
    host.layout()->addWidget(segments);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("bar"));
    auto* tabs = new QHBoxLayout(bar);
    for (const char* name : {"dives", "plan", "settings"})
        tabs->addWidget(button(QString::fromLatin1(name)));
    markArrowRow(*bar);
    host.layout()->addWidget(bar);
    show();

    // The window's first focus went to Total, and Qt took Tab from the
    // other segments: the one selected is the stop all the same.
    const auto order = [&] { return names(tabStops(host)).join(' ').toStdString(); };
    segments->findChild<QPushButton*>(QStringLiteral("yearly"))->setChecked(true);
    EXPECT_EQ(order(), "yearly dives plan settings");
    host.findChild<QPushButton*>(QStringLiteral("settings"))->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(pressTab(), QStringLiteral("yearly")) << "Tab arrives on the segment selected";

    QWidget* settings = host.findChild<QPushButton*>(QStringLiteral("settings"));
    settings->setFocus(Qt::TabFocusReason);
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QApplication::processEvents();
        return QApplication::focusWidget()->objectName();
    };
    EXPECT_EQ(press(Qt::Key_Right), QStringLiteral("settings")) << "Right left the bar at its end";
    EXPECT_EQ(press(Qt::Key_Down), QStringLiteral("settings"));
    EXPECT_EQ(press(Qt::Key_Left), QStringLiteral("plan"));
    EXPECT_EQ(host.ring.ringed(), QApplication::focusWidget());
    EXPECT_EQ(press(Qt::Key_Left, Qt::AltModifier), QStringLiteral("plan"));
    EXPECT_EQ(press(Qt::Key_Left), QStringLiteral("dives"));
    EXPECT_EQ(press(Qt::Key_Left), QStringLiteral("dives")) << "Left left the bar at its start";
    test::saveScreenshot(host, QStringLiteral("keyboard_order_segments_and_bar"));
}

} // namespace
} // namespace kb::ui
