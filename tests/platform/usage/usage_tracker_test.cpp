/*
 * Checks what UsageTracker does with an event when nobody is signed in, when somebody is, and when
 * the sink fails. Each tracking test pairs a fake session with a test sink, calls track, and then
 * looks at the events the sink received and the lines written to the debug log.
 */
#include "platform/usage/usage_tracker.h"

#include "support/fake_session_source.h"
#include "util/debug_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kb::platform {
namespace {

class RecordingSink : public UsageEventSink {
public:
    void insert(const UsageEvent& event, Done done) override
    {
        events.push_back(event);
        // The callback is kept, not called, so an insert stays unfinished until the test calls it
        // with an error text of its choice.
        pending.push_back(std::move(done));
    }
    std::vector<UsageEvent> events;
    std::vector<Done> pending;
};

struct CapturedLines {
    CapturedLines()
    {
        // The lambda holds this, so the earlier sink has to be put back before lines is destroyed.
        // The tests declare the capture ahead of the tracker, which makes it outlive the tracker.
        previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLines() { util::setDebugLogSink(previous); }
    std::vector<std::string> lines;
    util::DebugLogSink previous;
};

TEST(UsageTracker, SignedOutSendsNothingAndWritesNothing)
{
    CapturedLines log;
    auto session = std::make_shared<test::FakeSessionSource>();
    auto sink = std::make_shared<RecordingSink>();
    UsageTracker tracker(session, sink);
    tracker.track(QStringLiteral("session_started"), {{QStringLiteral("platform"), QStringLiteral("linux")}});
    EXPECT_TRUE(sink->events.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST(UsageTracker, SignedInStampsTheOwnerAndAFailureIsOnlyLogged)
{
    CapturedLines log;
    auto session = std::make_shared<test::FakeSessionSource>("user-1");
    auto sink = std::make_shared<RecordingSink>();
    UsageTracker tracker(session, sink);
    tracker.track(QStringLiteral("import_completed"),
                  {{QStringLiteral("dives"), 8}, {QStringLiteral("total"), 8}, {QStringLiteral("mock"), true}});
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].ownerId, QStringLiteral("user-1"));
    EXPECT_EQ(sink->events[0].eventName, QStringLiteral("import_completed"));
    EXPECT_EQ(sink->events[0].properties.value(QStringLiteral("dives")).toInt(), 8);

    // The owner is the one signed in when track was called, even if the
    // session changes before the insert finishes.
    session->signOut();
    // Signing out first shows that the late failure is still logged under the event's name and
    // needs no session.
    sink->pending[0](QStringLiteral("Failed host lookup"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "UsageTracker drop import_completed: Failed host lookup");
}

TEST(UsageTracker, ASinkThatThrowsNeverReachesTheCaller)
{
    class ThrowingSink : public UsageEventSink {
    public:
        void insert(const UsageEvent&, Done) override { throw std::runtime_error("offline"); }
    };
    CapturedLines log;
    UsageTracker tracker(std::make_shared<test::FakeSessionSource>("u"), std::make_shared<ThrowingSink>());
    // The exception is raised inside track itself; its what() text ends up in the log line in
    // place of a callback's message.
    EXPECT_NO_THROW(tracker.track(QStringLiteral("session_started"), {}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "UsageTracker drop session_started: offline");
}

TEST(UsageTracker, ReportsThePlatformItRunsOn)
{
#if defined(Q_OS_LINUX)
    EXPECT_EQ(UsageTracker::platformName(), QStringLiteral("linux"));
#endif
}

} // namespace
} // namespace kb::platform
