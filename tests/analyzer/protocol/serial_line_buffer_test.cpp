/*
 * Checks the cutting of raw serial bytes into text lines and the dropping of bytes that arrive
 * right after a port is opened. SerialLineBuffer keeps an unfinished line between calls, so the
 * result of one chunk depends on those before it. OpenBurstFilter first waits out a quiet period,
 * then looks for a line feed, and from there on passes bytes through.
 */
#include "analyzer/protocol/serial_line_buffer.h"
#include "analyzer/protocol/open_burst_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kb::analyzer::OpenBurstFilter;
using kb::analyzer::SerialLineBuffer;
using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::string> feed(SerialLineBuffer& buffer, std::string_view s)
{
    const auto b = bytes(s);
    return buffer.add(b);
}

} // namespace

TEST(SerialLineBufferTest, CutsLinesAtLineFeeds)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    // EF BF BD is U+FFFD in UTF-8. A cut but valid start such as E2 82 becomes one replacement,
    // while ED A0 80 becomes three because A0 may not follow ED. After C3 the "(" survives as a
    // character of its own.
    const std::vector<Case> cases = {
        {"abc\r\n", {"abc"}},
        {"abc\n", {"abc"}},
        {"\r\n", {}},
        {"\n", {}},
        {"a\r\r\n", {"a\r"}}, // only one CR goes
        {"one\ntwo\r\n\nthree", {"one", "two"}},
        {"bad \xFF\xC3( end\n", {"bad \xEF\xBF\xBD\xEF\xBF\xBD( end"}},
        {"\xE2\x82\xAC ok\n", {"\xE2\x82\xAC ok"}},
        {"cut \xE2\x82\n", {"cut \xEF\xBF\xBD"}},
        {"surrogate \xED\xA0\x80\n", {"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        // A fresh buffer per case, as the unfinished "three" would otherwise run into the next
        // input.
        SerialLineBuffer buffer;
        EXPECT_EQ(feed(buffer, c.input), c.lines) << c.input;
    }
}

TEST(SerialLineBufferTest, LinesSpanChunksAndOverlongLinesLoseTheirHead)
{
    SerialLineBuffer buffer;
    EXPECT_TRUE(feed(buffer, "O2 2").empty());
    EXPECT_TRUE(feed(buffer, "0.9 ").empty());
    EXPECT_EQ(feed(buffer, "He 0\r"), std::vector<std::string>{});
    // The CR came at the end of the previous chunk, so it can be removed only once the LF shows
    // that it belongs to the line end.
    EXPECT_EQ(feed(buffer, "\nO2"), std::vector<std::string>{"O2 20.9 He 0"});
    EXPECT_EQ(buffer.pendingSize(), 2u);
    buffer.clear();
    EXPECT_EQ(buffer.pendingSize(), 0u);

    // 5000 bytes without LF: the first 4096 are dropped, in one chunk or
    // in many.
    std::string line;
    for (int i = 0; i < 5000; ++i)
        line.push_back(static_cast<char>('a' + i % 26));
    const std::string tail = line.substr(4096);
    ASSERT_EQ(tail.size(), 904u);
    {
        SerialLineBuffer whole;
        EXPECT_EQ(feed(whole, line + "\n"), std::vector<std::string>{tail});
    }
    {
        SerialLineBuffer pieces;
        // The 4096-byte limit falls inside the thirteenth piece (3996 to 4328), so the head is
        // dropped in the middle of a chunk.
        for (std::size_t i = 0; i < line.size(); i += 333)
            EXPECT_TRUE(feed(pieces, std::string_view(line).substr(i, 333)).empty());
        EXPECT_EQ(pieces.pendingSize(), 904u);
        EXPECT_EQ(feed(pieces, "\n"), std::vector<std::string>{tail});
    }
    {
        // Exactly 4096 bytes stay whole; the 4097th starts a new line.
        SerialLineBuffer edge;
        EXPECT_EQ(feed(edge, line.substr(0, 4096) + "\n"), std::vector<std::string>{line.substr(0, 4096)});
        // Reusing the buffer also shows that the count starts again after a line feed.
        EXPECT_EQ(feed(edge, line.substr(0, 4097) + "\n"), std::vector<std::string>{line.substr(4096, 1)});
    }
}

TEST(OpenBurstFilterTest, DropsTheQuietPeriodAndThePartialFirstLine)
{
    std::chrono::milliseconds now{0};
    // The clock is a callback reading `now`, so the test moves time by assignment and needs no
    // sleep.
    OpenBurstFilter filter(300ms, [&now] { return now; });
    const auto keep = [&filter](std::string_view s) {
        const auto b = bytes(s);
        const auto kept = filter.filter(b);
        return std::string(kept.begin(), kept.end());
    };
    EXPECT_EQ(keep("O2 20.9\nO2 21.0\n"), ""); // inside the quiet period
    now = 299ms;
    EXPECT_EQ(keep("O2 21.1\n"), "");
    now = 300ms;
    // At exactly 300 ms the quiet period is over, but the stream may be in mid-line, so bytes are
    // still dropped up to and including the next LF.
    EXPECT_EQ(keep("1.2 He 0"), ""); // a partial line without LF
    EXPECT_FALSE(filter.passing());
    EXPECT_EQ(keep("\r\nO2 21.3"), "O2 21.3");
    EXPECT_TRUE(filter.passing());
    EXPECT_EQ(keep("\nO2"), "\nO2");
}
