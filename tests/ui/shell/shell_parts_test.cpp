/*
 * Builds the shell's page stack, message bar, bottom sheet and dialog scrim as live widgets and
 * checks how they come, go and lie over a window. Tests share nothing: each makes its own stack or
 * window. Widgets that may delete themselves are watched through QPointer, which turns null once
 * they are really gone. Qt puts off such deletions as DeferredDelete events, so a test sends those
 * events, or waits with qWaitFor, before it looks. Screenshots are saved along the way, but the
 * checks rest on depths, geometry, pixel colours and object names.
 */
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/dialog_scrim.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"

#include "support/qt/screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace kb::ui {
namespace {

TEST(NavStack, PopsPushedPagesAndKeepsTheRoot)
{
    NavStack stack(new QLabel(QStringLiteral("root")));
    EXPECT_FALSE(stack.pop());
    auto* first = new QLabel(QStringLiteral("first"));
    QPointer<QLabel> second = new QLabel(QStringLiteral("second"));
    stack.push(first);
    stack.push(second);
    EXPECT_EQ(stack.depth(), 3);
    EXPECT_EQ(stack.currentWidget(), second);
    EXPECT_TRUE(stack.pop());
    EXPECT_EQ(stack.currentWidget(), first);
    // A popped page may live on until its deferred deletion is delivered; without this line the
    // QPointer could still point to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(stack.popToRoot());
    EXPECT_EQ(stack.currentWidget(), stack.root());
}

TEST(NavStack, APageWhoseGuardSaysStayStaysForPopHomeAndClose)
{
    NavStack stack(new QLabel(QStringLiteral("root")));
    auto* detail = new QLabel(QStringLiteral("detail with unsaved edits"));
    auto* viewer = new QLabel(QStringLiteral("viewer"));
    stack.push(detail);
    stack.push(viewer);
    // Both variables are captured by reference, so setting mayLeaveDetail further down changes the
    // guard's answer without installing a new guard.
    bool mayLeaveDetail = false;
    int asked = 0;
    stack.setLeaveGuard(detail, [&] {
        ++asked;
        return mayLeaveDetail;
    });

    EXPECT_FALSE(stack.mayLeaveAll());
    EXPECT_FALSE(stack.popToRoot());
    // The viewer above it went; the detail stayed.
    EXPECT_EQ(stack.top(), detail);
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_FALSE(stack.pop());
    // Three attempts were refused so far, by mayLeaveAll, popToRoot and pop. The viewer has no
    // guard and adds nothing to the count.
    EXPECT_EQ(asked, 3);

    mayLeaveDetail = true;
    EXPECT_TRUE(stack.mayLeaveAll());
    EXPECT_TRUE(stack.popToRoot());
    EXPECT_EQ(stack.depth(), 1);
}

TEST(MessageBar, ShowsOverTheWindowReplacesTheLastAndGoesAfterItsTimeout)
{
    QMainWindow window;
    window.resize(480, 640);
    auto* body = new QLabel(QStringLiteral("Dives"));
    body->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(body);
    window.show();

    // No timer can fire between here and the check below, as sending the deferred deletions does
    // not run the event loop. So the first bar goes because the second replaces it, not because
    // its 60 ms ran out.
    QPointer<MessageBar> first = MessageBar::show(body, QStringLiteral("Already up to date."), 60);
    QPointer<MessageBar> second = MessageBar::show(body, QStringLiteral("Pushed 3 dive(s), 2 unchanged."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(MessageBar::current(body), second);
    EXPECT_EQ(second->findChild<QLabel*>(QStringLiteral("message-bar-text"))->text(),
              QStringLiteral("Pushed 3 dive(s), 2 unchanged."));
    EXPECT_EQ(second->timeoutMs(), MessageBar::kDefaultTimeoutMs);
    EXPECT_TRUE(window.rect().contains(second->geometry()));
    test::saveScreenshot(window, QStringLiteral("shell-message-bar"));

    QPointer<MessageBar> brief = MessageBar::show(body, QStringLiteral("gone soon"), 30);
    // The bar's timer needs a running event loop, which qWaitFor provides along with deferred
    // deletions. The 2000 ms only bound the wait on a slow machine; it ends as soon as the bar is
    // gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return brief.isNull(); }, 2000));
}

TEST(MessageBar, ItsActionRunsOnceAndAThrowingActionStaysInside)
{
    QMainWindow window;
    window.resize(480, 640);
    window.setCentralWidget(new QLabel);
    window.show();
    int undone = 0;
    QPointer<MessageBar> bar = MessageBar::show(window.centralWidget(), QStringLiteral("Dive deleted"), 4000,
                                                QStringLiteral("Undo"), [&] { ++undone; });
    test::saveScreenshot(window, QStringLiteral("shell-message-bar-action"));
    QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("message-bar-action")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(bar.isNull());

    bar = MessageBar::show(window.centralWidget(), QStringLiteral("x"), 4000, QStringLiteral("Retry"),
                           [] { throw std::runtime_error("nope"); });
    // Qt does not support exceptions passing through its event delivery, so whatever an action
    // throws has to be caught before it gets back to the click.
    EXPECT_NO_THROW(
        QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("message-bar-action")), Qt::LeftButton));
}

TEST(BottomSheet, RisesFromTheBottomOfItsWindow)
{
    QMainWindow window;
    window.setGeometry(100, 100, 480, 800);
    window.setCentralWidget(new QLabel);
    window.show();
    auto* content = new QLabel(QStringLiteral("Filter dives"));
    content->setMinimumHeight(200);
    BottomSheet sheet(window.centralWidget(), content);
    sheet.show();
    // Both rectangles are in screen coordinates, since the sheet is a window of its own. QRect
    // counts the last row as its bottom: a top of 100 and a height of 800 give 899.
    EXPECT_EQ(sheet.geometry().bottom(), window.geometry().bottom());
    EXPECT_EQ(sheet.width(), 480);
    EXPECT_TRUE(sheet.isModal());
    test::saveScreenshot(sheet, QStringLiteral("shell-bottom-sheet"));
}

TEST(DialogScrim, ModalDialogsAndSheetsDimTheirWindowWhileShown)
{
    QMainWindow window;
    window.setGeometry(100, 100, 480, 640);
    auto* page = new QLabel(QStringLiteral("A page of dives"));
    page->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(page);
    window.show();
    DialogScrim scrim(&window);
    // Looked up afresh on each call, because the layer exists only while a modal dialog is shown;
    // a kept pointer would dangle after the sheet closes.
    const auto layer = [&] { return window.findChild<QWidget*>(QStringLiteral("dialog-scrim")); };

    auto* content = new QLabel(QStringLiteral("Saved plans"));
    content->setMinimumHeight(160);
    QPointer<BottomSheet> sheet = new BottomSheet(window.centralWidget(), content);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    QApplication::processEvents();
    ASSERT_EQ(scrim.shownCount(), 1);
    ASSERT_NE(layer(), nullptr);
    EXPECT_TRUE(layer()->isVisible());
    EXPECT_EQ(layer()->geometry(), window.rect());
    // A corner of the page far from the sheet is darkened.
    const QColor before = page->grab().toImage().pixelColor(4, 4);
    // The sheet is a separate window, so the two are painted together here. The colour in before
    // comes from the page alone, without the layer over it, and so is the undimmed one to compare
    // with.
    const QImage dimmed = test::composeOver(window, *sheet);
    EXPECT_LT(dimmed.pixelColor(4, 4).lightness(), before.lightness());
    test::saveScreenshot(dimmed, QStringLiteral("shell-sheet-dims-page"));

    // The window grows: the layer follows it.
    window.resize(520, 700);
    QApplication::processEvents();
    EXPECT_EQ(layer()->geometry(), window.rect());
    sheet->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(scrim.shownCount(), 0);
    EXPECT_EQ(layer(), nullptr);

    // A modeless dialog leaves the page as it is; a dialog deleted while
    // shown takes its layer along.
    QDialog modeless(&window);
    modeless.show();
    QApplication::processEvents();
    EXPECT_EQ(scrim.shownCount(), 0);
    modeless.hide();
    auto* question = new QDialog(&window);
    // Modality has to be set before show(); Qt does not apply a change to a dialog that is already
    // visible.
    question->setModal(true);
    question->show();
    QApplication::processEvents();
    EXPECT_EQ(scrim.shownCount(), 1);
    delete question;
    // No events are processed after the delete, so the count and the layer must be put right at
    // once, not by a deferred deletion.
    EXPECT_EQ(scrim.shownCount(), 0);
    EXPECT_EQ(layer(), nullptr);
}

} // namespace
} // namespace kb::ui
