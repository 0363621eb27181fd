#include "util/background_once.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Start-up code calls start from more than one place (the preload and the
// first user); the work must run once and every caller must see its result.
TEST(BackgroundOnce, RunsItsWorkOnceHoweverOftenItIsStarted)
{
    kb::util::BackgroundOnce<int> once;
    EXPECT_FALSE(once.started().valid());
    once.wait(); // nothing started: returns at once
    EXPECT_EQ(once.resultOr([] { return 7; }), 7);

    std::atomic<int> runs{0};
    const auto work = [&runs] { return ++runs * 10; };
    once.start(work);
    once.start(work);
    once.wait();
    once.start(work);
    ASSERT_TRUE(once.started().valid());
    EXPECT_EQ(once.started().get(), 10);
    EXPECT_EQ(once.resultOr([] { return 7; }), 10);
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
