#include "ui/shell/message_bar.h"

#include "support/qt/screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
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


// The reading time: 2 s to see the bar, 0.3 s a word, 6 s at the least and
// 30 s at the most.
TEST(MessageBarReadingTime, TwoSecondsAndAWordEveryThreeTenths)
{
    const struct {
        QString text;
        int ms;
    } cases[] = {
        {QString(), 6000},
        {QStringLiteral("Saved"), 6000},
        {QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen"), 6000},
        {QStringLiteral("The label of this cylinder was changed meanwhile; your label was saved over it"), 6200},
        {QStringLiteral("  spaced   out\twords\n  count once  "), 6000},
        {QString(QStringLiteral("word ")).repeated(40), 14000},
        {QString(QStringLiteral("word ")).repeated(500), 30000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageBar::readingTimeMs(c.text), c.ms) << c.text.toStdString();
}

QPointer<MessageBar> notice(QWidget& window) { return MessageBar::currentNotice(&window); }

/// Ends the reading time of the notice shown, as its timer would.
void endReading(QWidget& window)
{
    QPointer<MessageBar> shown = notice(window);
    ASSERT_TRUE(shown);
    // The timer goes with its bar once the reading time ends, so it is asked
    // whether it is still there before it is asked anything else.
    QPointer<QTimer> reading = shown->findChild<QTimer*>(QStringLiteral("message-bar-reading"));
    ASSERT_TRUE(reading);
    ASSERT_TRUE(reading->isActive()) << "the reading time had ended already";
    reading->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice(window) != shown || reading.isNull() || !reading->isActive(); }, 2000));
}

const QString kBarOverwrite =
    QStringLiteral("Alex on this dive was changed meanwhile; your buddy list was saved over it");
const QString kBarSyncResult = QStringLiteral("Took what changed in Subsurface for 1 dive into this log");

// A save's overwrite notice and the sync's result, whichever comes first,
// each show for their reading time: the second waits, in a place of its own
// above the message bar, where an UNDO bar offered meanwhile does not take
// it. Read, the first gives way to the next; the last stays its full time
// and goes by its close button too.
TEST_F(TwoPages, NoticesComeInTurnEachForItsReadingTimeAboveTheMessageBar)
{
    QPointer<MessageBar> first = MessageBar::showNotice(listPage, kBarOverwrite, 8000);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isNotice());
    EXPECT_EQ(first->timeoutMs(), 8000);
    EXPECT_EQ(MessageBar::current(&window), nullptr);
    test::saveScreenshot(window, QStringLiteral("message-bar-notice-overwrite"));

    EXPECT_EQ(MessageBar::showNotice(&window, kBarSyncResult), nullptr) << "the sync's result replaced the notice";
    EXPECT_EQ(notice(window), first);
    ASSERT_TRUE(MessageBar::noticesOf(&window));
    ASSERT_EQ(MessageBar::noticesOf(&window)->waiting().size(), 1u);

    // An UNDO comes at once, under the notice, and works.
    QPointer<MessageBar> undo = offerUndo(60000);
    ASSERT_TRUE(undo);
    EXPECT_EQ(notice(window), first);
    EXPECT_LE(first->geometry().bottom(), undo->geometry().top()) << "the notice covers the UNDO bar";
    test::saveScreenshot(window, QStringLiteral("message-bar-notice-over-undo"));
    ctrlZ(listControl);
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(notice(window), first);

    endReading(window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    QPointer<MessageBar> second = notice(window);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), kBarSyncResult);
    EXPECT_EQ(second->timeoutMs(), MessageBar::readingTimeMs(kBarSyncResult));
    QApplication::processEvents();
    test::saveScreenshot(window, QStringLiteral("message-bar-notice-sync-result-next"));

    // Read, with nothing waiting: it stays until its time, or the diver's close.
    endReading(window);
    EXPECT_EQ(notice(window), second);
    auto* close = second->findChild<QPushButton*>(QStringLiteral("message-bar-close"));
    ASSERT_TRUE(close);
    close->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(notice(window), nullptr);
    EXPECT_FALSE(MessageBar::noticesOf(&window)->shown());

    // A plain message never takes a notice's place, nor a notice a plain one's.
    QPointer<MessageBar> plain = MessageBar::show(&window, QStringLiteral("Signed out"));
    QPointer<MessageBar> third = MessageBar::showNotice(&window, kBarOverwrite);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(third);
    MessageBar::show(&window, QStringLiteral("Credentials saved"));
    EXPECT_EQ(notice(window), third);
    EXPECT_LE(third->geometry().bottom(), MessageBar::current(&window)->geometry().top());
}

// The diver in a read notice (its close button focused) keeps it: the next
// one comes when the focus leaves it.
TEST_F(TwoPages, AReadNoticeWaitsForTheFocusToLeaveIt)
{
    listControl->setFocus(Qt::TabFocusReason);
    QPointer<MessageBar> first = MessageBar::showNotice(&window, kBarOverwrite);
    ASSERT_TRUE(first);
    ASSERT_EQ(MessageBar::showNotice(&window, kBarSyncResult), nullptr);
    first->findChild<QPushButton*>(QStringLiteral("message-bar-close"))->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->isHeld());
    endReading(window);
    QApplication::processEvents();
    EXPECT_EQ(notice(window), first) << "the next notice took the place of the one the diver is in";
    test::saveScreenshot(window, QStringLiteral("message-bar-notice-held"));
    listControl->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    ASSERT_TRUE(notice(window));
    EXPECT_EQ(notice(window)->text(), kBarSyncResult);
    EXPECT_EQ(QApplication::focusWidget(), listControl);
}

} // namespace
} // namespace kb::ui
