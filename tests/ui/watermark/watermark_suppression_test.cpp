/*
 * Checks that a SuppressWatermark under a WatermarkSuppressionScope adds one to the scope's
 * counter while it is shown and takes it back when hidden or deleted. Counting in, and counting
 * out after a delete, go through the event loop, so the tests flush queued calls before they read
 * the new value. The edge cases are a tab switched away too soon, a wrapper deleted before it
 * counts, one with no scope, and a counter destroyed first.
 */
#include "ui/watermark/watermark_suppression.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kb::ui;

namespace {

// A shell stand-in: the counter and a scope around the body.
struct Shell {
    // Declaration order matters: the scope's initialiser uses both counter and body, and in
    // destruction the scope goes before the counter it points to.
    WatermarkSuppressionCounter counter;
    QWidget* body = new QWidget;
    std::unique_ptr<WatermarkSuppressionScope> scope = std::make_unique<WatermarkSuppressionScope>(&counter, body);
    QVBoxLayout* layout = new QVBoxLayout(body);

    Shell()
    {
        scope->resize(300, 200);
        // Shown before any wrapper exists, so a wrapper added later becomes visible as soon as its
        // own show() runs.
        scope->show();
        (void)QTest::qWaitForWindowExposed(scope.get());
    }
    // The layout reparents the wrapper to body, which places it under the scope. Its count is
    // still queued on return, and a test may delete it itself.
    SuppressWatermark* addWrapper()
    {
        auto* wrapper = new SuppressWatermark(new QLabel(QStringLiteral("photo")));
        layout->addWidget(wrapper);
        wrapper->show();
        return wrapper;
    }
};

void flushQueuedCalls()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(WatermarkSuppressionTest, CountsEachWrapperOnScreenAndBackToZero)
{
    Shell shell;
    QSignalSpy changes(&shell.counter, &WatermarkSuppressionCounter::changed);

    SuppressWatermark* media = shell.addWrapper();
    EXPECT_EQ(shell.counter.value(), 0); // not while widgets are being built
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 1);

    SuppressWatermark* viewer = shell.addWrapper();
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 2);

    delete viewer;
    // The deleted wrapper's count-out is queued, so the value is still 2 until the flush.
    EXPECT_EQ(shell.counter.value(), 2);
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 1);

    // A kept-alive tab left for another no longer holds the watermark off;
    // shown again, it does again.
    media->hide();
    // Hiding counts out at once, with no flush, unlike deletion.
    EXPECT_EQ(shell.counter.value(), 0);
    media->show();
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 1);

    delete media;
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 0);
    std::vector<int> values;
    for (const QList<QVariant>& change : changes)
        values.push_back(change.at(0).toInt());
    // One signal per step: media in 1, viewer in 2, viewer deleted 1, media hidden 0, shown again
    // 1, deleted 0.
    EXPECT_EQ(values, (std::vector<int>{1, 2, 1, 0, 1, 0}));
}

// A dive's tabs: the Media tab among others in a stack, as the detail
// screen keeps them. Leaving it for another tab ends the suppression.
TEST(WatermarkSuppressionTest, LeavingTheMediaTabForAnotherTabEndsTheSuppression)
{
    Shell shell;
    auto* tabs = new QStackedWidget;
    shell.layout->addWidget(tabs);
    tabs->addWidget(new QLabel(QStringLiteral("details")));
    auto* media = new SuppressWatermark(new QLabel(QStringLiteral("photos")));
    tabs->addWidget(media);
    tabs->show();
    flushQueuedCalls();
    // The first page added is the current one, so the media page stays hidden and uncounted
    // although its stack is visible.
    EXPECT_EQ(shell.counter.value(), 0);

    tabs->setCurrentWidget(media);
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 1);
    tabs->setCurrentIndex(0);
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 0);
    // Switched away before its queued count ran: never counts.
    tabs->setCurrentWidget(media);
    tabs->setCurrentIndex(0);
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 0);
    EXPECT_FALSE(media->isCounted());
}

TEST(WatermarkSuppressionTest, WrapperGoneBeforeItsFirstCallNeverCounts)
{
    Shell shell;
    QSignalSpy changes(&shell.counter, &WatermarkSuppressionCounter::changed);
    SuppressWatermark* wrapper = shell.addWrapper();
    delete wrapper;
    flushQueuedCalls();
    EXPECT_EQ(shell.counter.value(), 0);
    // Not even a passing 1 and back to 0 is signalled.
    EXPECT_EQ(changes.count(), 0);
}

TEST(WatermarkSuppressionTest, WrapperWithoutScopeChangesNothing)
{
    WatermarkSuppressionCounter counter;
    QSignalSpy changes(&counter, &WatermarkSuppressionCounter::changed);
    auto wrapper = std::make_unique<SuppressWatermark>(new QLabel(QStringLiteral("alone")));
    wrapper->show();
    flushQueuedCalls();
    EXPECT_FALSE(wrapper->isCounted());
    EXPECT_EQ(WatermarkSuppressionScope::maybeOf(wrapper.get()), nullptr);
    wrapper.reset();
    flushQueuedCalls();
    EXPECT_EQ(changes.count(), 0);
}

TEST(WatermarkSuppressionTest, CounterGoneFirstIsNeverTouched)
{
    auto counter = std::make_unique<WatermarkSuppressionCounter>();
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    WatermarkSuppressionScope scope(counter.get(), body);
    scope.show();
    auto* wrapper = new SuppressWatermark(new QLabel(QStringLiteral("photo")));
    layout->addWidget(wrapper);
    wrapper->show();
    flushQueuedCalls();
    // The wrapper must be counted here, or its deletion below would have nothing to count out.
    EXPECT_EQ(counter->value(), 1);
    counter.reset(); // the shell went first
    delete wrapper; // its count-out is queued on the dead counter
    flushQueuedCalls();
    // With the counter gone there is no value left to read; getting here without a crash is the
    // check.
    SUCCEED();
}
