/*
 * Checks that quoting and scanning undo each other, comparing both the recovered text and the
 * offset just past the closing quote. A scan starts at a given byte offset, which must hold the
 * opening quote, and a backslash is dropped only in front of a quote or another backslash. The
 * failing inputs compare the whole exception message, including the offset it names.
 */
#include "sync/subsurface_git/format/quoting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/subsurface_git/format/subsurface_format_exception.h"

using namespace kb::subsurface;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(QuotingTest, EmptyTextQuotesToTwoQuotesAndScansBack)
{
    EXPECT_EQ(quoteString(""), "\"\"");
    const auto scan = scanQuotedString("\"\"", 0);
    EXPECT_EQ(scan.value, "");
    EXPECT_EQ(scan.end, 2);
}

TEST(QuotingTest, QuoteAndBackslashAreEscapedAndScanBack)
{
    const std::string text = "a\"b\\";
    const auto quoted = quoteString(text);
    EXPECT_EQ(quoted, R"("a\"b\\")");
    // The four extra bytes are the two enclosing quotes and one backslash each for the quote and
    // the backslash in the text.
    EXPECT_EQ(quoted.size(), text.size() + 4);
    const auto scan = scanQuotedString(quoted, 0);
    EXPECT_EQ(scan.value, text);
    EXPECT_EQ(scan.end, static_cast<std::int64_t>(quoted.size()));
}

TEST(QuotingTest, RoundTripKeepsLineEndsAndMultiByteText)
{
    const std::string text = "line one\r\nline two\n\"quoted\" \\ · café";
    EXPECT_EQ(scanQuotedString(quoteString(text), 0).value, text);
}

TEST(QuotingTest, ScanStopsAtFirstUnescapedQuote)
{
    const std::string text = R"(xx"a\"b" tail")";
    // The opening quote is at offset 2, the escaped one at 5 and the closing one at 7, so the end
    // is 8, the space before "tail".
    const auto scan = scanQuotedString(text, 2);
    EXPECT_EQ(scan.value, "a\"b");
    EXPECT_EQ(scan.end, 8);
    EXPECT_EQ(text[static_cast<std::size_t>(scan.end)], ' ');
}

TEST(QuotingTest, BackslashBeforeOtherBytesStays)
{
    // \n is the two characters backslash and n; a backslash before the
    // closing quote escapes it, so the quote after the next one closes.
    EXPECT_EQ(scanQuotedString(R"("a\nb")", 0).value, "a\\nb");
    // Between the outer quotes stand three backslashes and a quote: the first two give one
    // backslash, the third escapes the quote.
    EXPECT_EQ(scanQuotedString(R"("\\\"")", 0).value, "\\\"");
}

TEST(QuotingTest, ErrorsCarryExactTexts)
{
    EXPECT_THAT([] { (void)scanQuotedString("abc x", 3); },
                ThrowsMessage<SubsurfaceFormatException>(StrEq("Expected `\"` at offset 3 in abc x")));
    // Offset 3 equals the length of the text, so starting at the very end reports a missing quote
    // just as a wrong byte does.
    EXPECT_THAT([] { (void)scanQuotedString("abc", 3); },
                ThrowsMessage<SubsurfaceFormatException>(StrEq("Expected `\"` at offset 3 in abc")));
    EXPECT_THAT([] { (void)scanQuotedString("notes \"open", 6); },
                ThrowsMessage<SubsurfaceFormatException>(StrEq("Unterminated quoted string starting at offset 6")));
    // A trailing backslash is an ordinary byte, not an escape of nothing.
    EXPECT_THAT([] { (void)scanQuotedString("x \"ab\\", 2); },
                ThrowsMessage<SubsurfaceFormatException>(StrEq("Unterminated quoted string starting at offset 2")));
    // The second quote is escaped and closes nothing, so skipping fails with the same message as
    // scanning.
    EXPECT_THAT([] { (void)skipQuotedString("\"\\\"", 0); },
                ThrowsMessage<SubsurfaceFormatException>(StrEq("Unterminated quoted string starting at offset 0")));
}
