/*
 * Checks the text errorText gets from an exception pointer, and that logFailure both logs and
 * returns it.
 */
#include "util/debug_log.h"
#include "util/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kb::util {
namespace {

TEST(ErrorText, MessageOfAnyFailure)
{
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    // An int carries no message and a null pointer no exception, so both fall back to the fixed
    // text.
    EXPECT_EQ(errorText(std::make_exception_ptr(42)), "unknown error");
    EXPECT_EQ(errorText(nullptr), "unknown error");
}

TEST(ErrorText, LogFailureWritesTheStepLineAndReturnsTheText)
{
    std::vector<std::string> lines;
    auto previous = setDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
    const std::string text = logFailure("save", std::make_exception_ptr(std::runtime_error("locked")));
    // The sink holds a reference to lines, so it is replaced before lines goes away.
    setDebugLogSink(previous);
    EXPECT_EQ(text, "locked");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "save failed: locked");
}

} // namespace
} // namespace kb::util
