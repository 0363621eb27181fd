// One network step's record on a clock of the test's own: when a step is
// given up (silent too long, or moving fewer bytes than the floor over a
// whole window) and what the diver is told while it runs and at its end.
#include "sync/subsurface_git/repo/git_network_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kb::subsurface;
using namespace std::chrono_literals;

namespace {

// The application's own limits: the notice after 30 s, given up after 60 s
// more of silence or under 1 KB/s over two minutes.
const GitWaitLimits kLimits{};

/// What the server reports of its own work in a given second, if anything.
using Reports = std::optional<std::string> (*)(int second);

std::optional<std::string> counting(int second) { return "Counting objects: " + std::to_string(second) + "\r"; }

struct Feed {
    const char* name;
    std::int64_t bytesPerSecond; ///< what the server sends every second, besides its reports
    std::optional<int> localWorkAt; ///< the second the library works locally once
    Reports reports;
    std::optional<std::pair<int, int>> pack; ///< the first and last second the server sends its pack, at 2 KB/s
    std::optional<int> endsAt; ///< the second the step is given up, or none within 25 minutes
    GitNetworkWait::End why;
};

const Feed kFeeds[] = {
    // A slow but working line: 2 KB/s clones for 25 minutes and more.
    {"slow_but_working", 2048, std::nullopt, nullptr, std::nullopt, std::nullopt, GitNetworkWait::End::none},
    {"at_the_floor", 1024, std::nullopt, nullptr, std::nullopt, std::nullopt, GitNetworkWait::End::none},
    // A byte a second is never silent: only the floor ends it, after a whole window.
    {"trickling", 1, std::nullopt, nullptr, std::nullopt, 120, GitNetworkWait::End::tooSlow},
    {"just_under_the_floor", 1023, std::nullopt, nullptr, std::nullopt, 120, GitNetworkWait::End::tooSlow},
    // Local work (resolving deltas, writing the tree) owes no bytes: the window starts again.
    {"trickling_after_local_work", 1, 100, nullptr, std::nullopt, 220, GitNetworkWait::End::tooSlow},
    // A server preparing a large pack sends only its progress ("Counting
    // objects: 45%") while its count rises, and owes no bytes; then the pack.
    {"preparing_a_pack_then_sending_it", 60, std::nullopt,
     [](int second) { return second <= 600 ? counting(second) : std::nullopt; }, std::pair(601, 1500), std::nullopt,
     GitNetworkWait::End::none},
    // Counting for ever: the reports keep it going up to the ceiling, no further.
    {"counting_for_ever", 60, std::nullopt, counting, std::nullopt, 900, GitNetworkWait::End::onlyProgress},
    {"a_new_count_every_85_s", 0, std::nullopt,
     [](int second) { return second % 85 == 0 ? counting(second) : std::nullopt; }, std::nullopt, 900,
     GitNetworkWait::End::onlyProgress},
    // The library's own work starts the ceiling again, as a whole window at the floor does.
    {"counting_for_ever_after_local_work", 60, 300, counting, std::nullopt, 1200, GitNetworkWait::End::onlyProgress},
    // (the last window at the floor ends at 364 s)
    {"counting_for_ever_after_a_fast_start", 60, std::nullopt, counting, std::pair(1, 300), 1264,
     GitNetworkWait::End::onlyProgress},
    // New text that counts nothing further is no work: after the first of a
    // stage (or the first two counts) the floor holds.
    {"repeating_one_report", 60, std::nullopt,
     [](int) -> std::optional<std::string> { return "Counting objects: 12% (120/1000)\r"; }, std::nullopt, 121,
     GitNetworkWait::End::tooSlow},
    {"alternating_two_counts_every_5_s", 60, std::nullopt,
     [](int second) -> std::optional<std::string> {
         if (second % 5 != 0)
             return std::nullopt;
         return second % 10 == 0 ? "Counting objects:  50% (1/2)\r" : "Counting objects: 100% (2/2)\r";
     },
     std::nullopt, 125, GitNetworkWait::End::tooSlow},
    {"a_new_line_without_a_count_every_85_s", 0, std::nullopt,
     [](int second) -> std::optional<std::string> {
         if (second % 85 != 0)
             return std::nullopt;
         return std::string("Thinking") + std::string(static_cast<std::size_t>(second / 85), '.') + "\n";
     },
     std::nullopt, 120, GitNetworkWait::End::tooSlow},
    {"a_count_that_goes_back", 60, std::nullopt,
     [](int second) { return second <= 200 ? counting(200 - second) : std::nullopt; }, std::nullopt, 121,
     GitNetworkWait::End::tooSlow},
    // Silence ends a step after the notice and the further time, before the floor would.
    {"silent", 0, std::nullopt, nullptr, std::nullopt, 90, GitNetworkWait::End::gaveUp},
};

class GitNetworkWaitFeedTest : public testing::TestWithParam<Feed> {};

TEST_P(GitNetworkWaitFeedTest, EndsWhenSilentUnderTheFloorForAWholeWindowOrKeptOnlyByReportsPastTheCeiling)
{
    const Feed& feed = GetParam();
    GitNetworkWait::Clock::time_point now{1h};
    GitNetworkWait wait(kLimits, [&now] { return now; });
    std::optional<int> endedAt;
    for (int second = 1; second <= 1500 && !endedAt; ++second) {
        now += 1s;
        const std::optional<std::string> report = feed.reports ? feed.reports(second) : std::nullopt;
        // A report comes as bytes from the server too.
        const std::int64_t bytes = feed.bytesPerSecond +
            (feed.pack && second >= feed.pack->first && second <= feed.pack->second ? 2048 : 0) +
            static_cast<std::int64_t>(report ? report->size() : 0);
        if (bytes > 0)
            wait.noteTransfer(bytes, 0);
        if (feed.localWorkAt == second)
            wait.noteLocalWork();
        if (report)
            wait.noteServerProgress(*report);
        wait.check();
        if (wait.ended() != GitNetworkWait::End::none)
            endedAt = second;
    }
    EXPECT_EQ(endedAt, feed.endsAt);
    EXPECT_EQ(wait.ended(), feed.why);
}

INSTANTIATE_TEST_SUITE_P(Feeds, GitNetworkWaitFeedTest, testing::ValuesIn(kFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GitNetworkWait, TellsWhatIsKnownWhileRunningAndAtItsEnd)
{
    GitNetworkWait::Clock::time_point now{1h};
    const auto at = [&now] { return now; };

    GitNetworkWait silent(kLimits, at);
    GitNetworkWait trickling(kLimits, at);
    GitNetworkWait fast(kLimits, at);
    GitNetworkWait pushing(kLimits, at);
    pushing.setSending(true);
    for (int second = 0; second < 60; ++second) {
        now += 1s;
        trickling.noteTransfer(205, 0);
        fast.noteTransfer(2048, 40);
        pushing.noteTransfer(10, 4096);
    }
    EXPECT_EQ(silent.statusText(), QStringLiteral("No answer from the Subsurface server for 60 s\u2026"));
    EXPECT_EQ(trickling.statusText(), QStringLiteral("Receiving slowly: 12 KB in 60 s\u2026"));
    EXPECT_EQ(fast.statusText(), QStringLiteral("Receiving: 120 KB in 60 s\u2026"));
    EXPECT_EQ(pushing.statusText(), QStringLiteral("Sending: 240 KB in 60 s\u2026"));
    fast.end(GitNetworkWait::End::cancelled);
    EXPECT_EQ(fast.endText(), QStringLiteral("Receiving: 120 KB in 60 s; cancelled."));
    fast.end(GitNetworkWait::End::gaveUp);
    EXPECT_EQ(fast.ended(), GitNetworkWait::End::cancelled) << "the first end counts";
    // Bytes, then silence past the notice: said as silence again.
    now += 31s;
    EXPECT_EQ(trickling.statusText(), QStringLiteral("No answer from the Subsurface server for 31 s\u2026"));

    GitNetworkWait slow(kLimits, at);
    for (int second = 0; second < 120 && slow.ended() == GitNetworkWait::End::none; ++second) {
        now += 1s;
        slow.noteTransfer(100, 0);
        slow.check();
    }
    EXPECT_EQ(slow.endText(), QStringLiteral("Receiving slowly: 11.7 KB in 120 s, under 1 KB/s for 120 s; the attempt "
                                             "was stopped. Try again later."));

    GitNetworkWait counted(kLimits, at);
    for (int second = 1; second <= 1000 && counted.ended() == GitNetworkWait::End::none; ++second) {
        now += 1s;
        counted.noteTransfer(60, 0);
        counted.noteServerProgress(*counting(second));
        counted.check();
    }
    EXPECT_EQ(counted.endText(),
              QStringLiteral("Receiving slowly: 52.7 KB in 900 s, under 1 KB/s for 900 s with only the "
                             "server's progress reports; the attempt was stopped. Try again later."));
}

// Local work before the network part (opening the clone, rewriting thousands
// of its files) is never the server's: nothing is shown or judged while it
// runs, and the floor, the silence and the texts count from the network's
// start. A slow server is then still stopped, in words about the network.
TEST(GitNetworkWait, LocalWorkBeforeTheNetworkCountsForNothing)
{
    GitNetworkWait::Clock::time_point now{1h};
    GitNetworkWait wait(kLimits, [&now] { return now; });
    wait.awaitNetwork();
    for (int second = 0; second < 200; ++second) {
        now += 1s;
        wait.check();
    }
    EXPECT_EQ(wait.ended(), GitNetworkWait::End::none);
    EXPECT_EQ(wait.running(), 0ms);
    EXPECT_EQ(wait.silence(), 0ms);
    wait.networkStarts();
    for (int second = 0; second < 119; ++second) {
        now += 1s;
        wait.noteTransfer(100, 0);
        wait.check();
    }
    EXPECT_EQ(wait.ended(), GitNetworkWait::End::none);
    EXPECT_EQ(wait.statusText(), QStringLiteral("Receiving slowly: 11.6 KB in 119 s\u2026"));
    now += 1s;
    wait.noteTransfer(100, 0);
    wait.check();
    EXPECT_EQ(wait.endText(), QStringLiteral("Receiving slowly: 11.7 KB in 120 s, under 1 KB/s for 120 s; the attempt "
                                             "was stopped. Try again later."));
}

TEST(GitNetworkWait, ByteCountsReadInTheLargestWholeUnit)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},        {1024, "1 KB"},       {1536, "1.5 KB"},
        {12 * 1024, "12 KB"}, {1048575, "1024 KB"},    {1048576, "1 MB"},    {3 * 1073741824LL / 2, "1.5 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byteCountText(bytes), QString::fromLatin1(text)) << bytes;
}

} // namespace
