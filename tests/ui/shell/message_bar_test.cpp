#include "ui/shell/message_bar.h"

#include "support/qt/screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kb::ui {
namespace {

// A window of two pages, as the shell's tabs are: the list's page, where a
// bar is offered, and the planner's, with a gas menu of its own; a bottom
// bar outside both.
class TwoPages : public testing::Test {
protected:
    TwoPages()
    {
        window.resize(480, 640);
        auto* layout = new QVBoxLayout(&window);
        pages = new QStackedWidget(&window);
        listPage = new QWidget;
        listControl = new QPushButton(QStringLiteral("A dive row"), listPage);
        listControl->setObjectName(QStringLiteral("list-control"));
        (new QVBoxLayout(listPage))->addWidget(listControl);
        planPage = new QWidget;
        gasMenu = new QComboBox(planPage);
        gasMenu->addItems({QStringLiteral("EAN32"), QStringLiteral("EAN50")});
        (new QVBoxLayout(planPage))->addWidget(gasMenu);
        pages->addWidget(listPage);
        pages->addWidget(planPage);
        layout->addWidget(pages, 1);
        bottomBar = new QPushButton(QStringLiteral("Dives"), &window);
        layout->addWidget(bottomBar);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QPointer<MessageBar> offerUndo(int timeoutMs)
    {
        return MessageBar::show(listPage, QStringLiteral("Dive #1 deleted"), timeoutMs, QStringLiteral("UNDO"),
                                [this] { ++undone; });
    }

    static void ctrlZ(QWidget* on)
    {
        on->setFocus(Qt::TabFocusReason);
        QTest::keyClick(on, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget window;
    QStackedWidget* pages = nullptr;
    QWidget* listPage = nullptr;
    QPushButton* listControl = nullptr;
    QWidget* planPage = nullptr;
    QComboBox* gasMenu = nullptr;
    QPushButton* bottomBar = nullptr;
    int undone = 0;
};

// The bar goes by its timer like any other, also with an action; while the
// keyboard's focus is in it the timer waits, and it runs on with the time
// left once the focus goes back to the page.
TEST_F(TwoPages, AnUndoBarTimesOutAndWaitsWhileTheFocusIsInIt)
{
    listControl->setFocus(Qt::TabFocusReason);
    QPointer<MessageBar> bar = offerUndo(120);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->findChild<QPushButton*>(QStringLiteral("message-bar-close")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 3000)) << "the UNDO bar never timed out";
    EXPECT_EQ(undone, 0);

    bar = offerUndo(120);
    auto* action = bar->findChild<QPushButton*>(QStringLiteral("message-bar-action"));
    action->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(bar->isHeld());
    QTest::qWait(400);
    ASSERT_TRUE(bar) << "the bar went while the keyboard was on its UNDO";
    test::saveScreenshot(window, QStringLiteral("message-bar-undo-held"));
    // Tab to the close button: still in the bar, still held.
    bar->findChild<QPushButton*>(QStringLiteral("message-bar-close"))->setFocus(Qt::TabFocusReason);
    QTest::qWait(200);
    ASSERT_TRUE(bar);
    listControl->setFocus(Qt::BacktabFocusReason);
    EXPECT_FALSE(bar->isHeld());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 3000));
    EXPECT_EQ(undone, 0);

    // Reached and pressed: the action runs once.
    bar = offerUndo(120);
    bar->findChild<QPushButton*>(QStringLiteral("message-bar-action"))->setFocus(Qt::TabFocusReason);
    QTest::qWait(250);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
    EXPECT_EQ(undone, 1);
}

// Ctrl+Z undoes on the page that offered it (or in the bar), never from a
// control outside that page; the bar goes with its page, and the page the
// diver went to keeps its own Ctrl+Z. An action offered on a page already
// left is not offered at all.
TEST_F(TwoPages, AnUndoActsOnlyOnThePageThatOfferedItAndGoesWhenThePageIsLeft)
{
    QPointer<MessageBar> bar = offerUndo(60000);
    ctrlZ(bottomBar);
    EXPECT_EQ(undone, 0) << "Ctrl+Z outside the list's page undid the delete";
    ASSERT_TRUE(bar);
    ctrlZ(listControl);
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(bar.isNull());

    bar = offerUndo(60000);
    bar->findChild<QPushButton*>(QStringLiteral("message-bar-action"))->setFocus(Qt::TabFocusReason);
    ctrlZ(bar->findChild<QPushButton*>(QStringLiteral("message-bar-close")));
    EXPECT_EQ(undone, 2) << "Ctrl+Z in the bar itself did nothing";

    bar = offerUndo(60000);
    pages->setCurrentWidget(planPage);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull()) << "the bar followed the diver to another page";
    EXPECT_FALSE(MessageBar::current(&window));
    ctrlZ(gasMenu);
    EXPECT_EQ(undone, 2) << "the planner's Ctrl+Z brought the dive back";
    test::saveScreenshot(window, QStringLiteral("message-bar-undo-gone-on-another-page"));
    pages->setCurrentWidget(listPage);
    ctrlZ(listControl);
    EXPECT_EQ(undone, 2);

    // Offered while the list's page is already left: nothing to act on.
    pages->setCurrentWidget(planPage);
    EXPECT_EQ(offerUndo(60000), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(MessageBar::current(&window));
    ctrlZ(gasMenu);
    EXPECT_EQ(undone, 2);

    // Another action (a print's Retry) means the same from anywhere: its
    // bar outlives a page change, as a plain message does.
    pages->setCurrentWidget(listPage);
    QPointer<MessageBar> retry =
        MessageBar::show(listPage, QStringLiteral("Printer not found"), 0, QStringLiteral("Retry"), [] {});
    pages->setCurrentWidget(planPage);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(retry);
}

// The page deleted under its bar (a pushed page popped): the bar goes too.
TEST_F(TwoPages, AnUndoBarGoesWithItsPage)
{
    QPointer<MessageBar> bar = offerUndo(60000);
    ASSERT_TRUE(bar);
    delete listPage;
    listPage = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
    ctrlZ(gasMenu);
    EXPECT_EQ(undone, 0);
}

// A bar deleted outright while its button holds the focus (its page's
// screen torn down with it): the focus moves as the buttons go, and the bar
// must not follow it on what is left of itself. The sanitizers see the fault.
TEST_F(TwoPages, ABarDeletedWithTheFocusOnItsButtonGoesQuietly)
{
    for (const char* button : {"message-bar-action", "message-bar-close"}) {
        SCOPED_TRACE(button);
        QPointer<MessageBar> bar = offerUndo(60000);
        ASSERT_TRUE(bar);
        bar->findChild<QPushButton*>(QString::fromLatin1(button))->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(bar->isHeld());
        delete bar.data();
        EXPECT_TRUE(bar.isNull());
        QTest::keyClick(&window, Qt::Key_Tab);
        ctrlZ(listControl);
        EXPECT_EQ(undone, 0) << "the deleted bar's key still undid";
    }
}

} // namespace
} // namespace kb::ui
