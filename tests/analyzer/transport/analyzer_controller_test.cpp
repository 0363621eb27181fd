/*
 * Feeds an AnalyzerController with lines from a hand-driven or demo transport and checks its
 * no-data flag, its history and its stability verdict. Two kinds of time are in play: elapsed
 * seconds, history and stability follow the FakeClock, which moves only when a test assigns it,
 * while the no-data watchdog runs in real time and has to be waited for. A test therefore sets the
 * clock first and sends the line second. The tests connect before they send, and end with
 * disconnect or dispose.
 */
#include "analyzer/transport/analyzer_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cmath>

#include "analyzer/transport/demo_analyzer_transport.h"
#include "analyzer_test_support.h"
#include "shearwater/ble/ble_test_support.h"

using namespace kb::analyzer;
using kb::analyzer::test::FakeClock;
using kb::analyzer::test::ManualTransport;
using kb::shearwater::test::run;
using kb::shearwater::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// Short enough that a test can sit through a real silence, since the watchdog does not follow the
// fake clock.
constexpr auto kShortWatchdog = 60ms;

// One decimal for both gases, so line(20.9) gives "O2 20.9 He 0.0".
QString line(double o2, double he = 0.0) { return QStringLiteral("O2 %1 He %2").arg(o2, 0, 'f', 1).arg(he, 0, 'f', 1); }

} // namespace

TEST(AnalyzerControllerTest, NoDataFlagFollowsParsedLinesOnly)
{
    // The function handed to the controller points back into this clock, so the clock is declared
    // first and outlives the controller.
    FakeClock clock;
    AnalyzerController controller(clock.function(), {kShortWatchdog, 2s, 120s});
    auto transport = std::make_shared<ManualTransport>();
    run(controller.connect(transport));
    ASSERT_TRUE(controller.isConnected());
    EXPECT_FALSE(controller.noData());
    EXPECT_FALSE(controller.hasData());

    // Connected and silent: the watchdog raises the flag.
    ASSERT_TRUE(spinUntil([&] { return controller.noData(); }, 2000));
    // Counting starts after the flag has gone up, so the two bad lines must add nothing. The good
    // line must add exactly one, although it both clears the flag and brings a reading.
    int notifications = 0;
    QObject::connect(&controller, &AnalyzerController::changed, [&] { ++notifications; });
    transport->send(QStringLiteral("garbage without oxygen"));
    // This one has the oxygen label but a malformed number, so finding the label alone must not
    // count as data.
    transport->send(QStringLiteral("O2 1.2.3"));
    EXPECT_TRUE(controller.noData()) << "an unparsable line is no data";
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(controller.latestReading().has_value());

    // Set before the send, because the reading is timed on arrival: connected at 0, received at
    // 1.5 s.
    clock.now = 1500ms;
    transport->send(line(20.9));
    EXPECT_FALSE(controller.noData());
    EXPECT_TRUE(controller.hasData());
    EXPECT_EQ(notifications, 1);
    ASSERT_TRUE(controller.latestReading());
    EXPECT_DOUBLE_EQ(controller.latestReading()->o2, 20.9);
    EXPECT_DOUBLE_EQ(controller.latestSeconds(), 1.5);
    EXPECT_EQ(controller.stability(), ReadingStability::settling);

    // The flag comes back after the next silence, and a lost source clears it.
    ASSERT_TRUE(spinUntil([&] { return controller.noData(); }, 2000));
    transport->drop();
    EXPECT_FALSE(controller.noData());
    EXPECT_EQ(controller.status(), AnalyzerConnectionStatus::error);
    // Three watchdog periods, 180 ms of real time, so a timer left running would have raised the
    // flag by now.
    QTest::qWait(3 * static_cast<int>(kShortWatchdog.count()));
    EXPECT_FALSE(controller.noData()) << "no watchdog while not connected";
    run(controller.disconnect());
}

TEST(AnalyzerControllerTest, HistoryKeepsTwoMinutesAndStartsOverOnReconnect)
{
    FakeClock clock;
    clock.now = 5s; // the stopwatch ran before the first connect
    AnalyzerController controller(clock.function());
    auto first = std::make_shared<ManualTransport>();
    run(controller.connect(first));
    // Sends 301 lines one second apart, alternating between 20.9 and 21.0. The wobble of 0.1 must
    // still count as stable at the end.
    for (int s = 0; s <= 300; ++s) {
        clock.now = 5s + std::chrono::seconds(s);
        first->send(line(20.9 + (s % 2) * 0.1, 0.0));
        const auto history = controller.history();
        ASSERT_FALSE(history.empty());
        // Checked after each line, so the span may not exceed 120 s even for a moment during the
        // run.
        EXPECT_GE(history.front().elapsedSeconds, history.back().elapsedSeconds - 120.0);
    }
    const auto history = controller.history();
    // Both ends count: 180 s to 300 s in steps of one second makes 121 points.
    EXPECT_EQ(history.size(), 121u); // the point exactly 120 s back stays
    EXPECT_DOUBLE_EQ(history.front().elapsedSeconds, 180.0);
    EXPECT_DOUBLE_EQ(history.back().elapsedSeconds, 300.0);
    EXPECT_EQ(controller.stability(), ReadingStability::stable);

    // A starred reading enters the history and is a sensor error.
    clock.now += 1s;
    first->send(QStringLiteral("O2 **.* He 0.0"));
    // NaN is unequal even to itself, so an equality check could not find it.
    EXPECT_TRUE(std::isnan(controller.history().back().o2));
    EXPECT_EQ(controller.stability(), ReadingStability::sensorError);

    // After disconnect: no transport, but the reading and history remain.
    run(controller.disconnect());
    EXPECT_EQ(controller.status(), AnalyzerConnectionStatus::disconnected);
    EXPECT_EQ(controller.transport(), nullptr);
    EXPECT_TRUE(first->streamsClosed()) << "the controller disposes what it let go";
    // The starred reading at 301 s pushed out the one at 180 s, so 181 s to 301 s is again 121
    // points.
    EXPECT_EQ(controller.history().size(), 121u);
    EXPECT_TRUE(controller.latestReading().has_value());
    EXPECT_FALSE(controller.noData());

    // A reconnect starts empty, with elapsed seconds from the new connect.
    clock.now += 10s;
    auto second = std::make_shared<ManualTransport>();
    run(controller.connect(second));
    EXPECT_TRUE(controller.history().empty());
    EXPECT_FALSE(controller.latestReading().has_value());
    EXPECT_EQ(controller.stability(), ReadingStability::noData);
    // Elapsed time counts from the second connect, so this line lands at 0.25 s whatever the clock
    // has reached by then.
    clock.now += 250ms;
    second->send(line(21.0));
    ASSERT_EQ(controller.history().size(), 1u);
    EXPECT_DOUBLE_EQ(controller.history().front().elapsedSeconds, 0.25);
    controller.dispose();
}

TEST(AnalyzerControllerTest, AGapOfTwoSecondsStartsTheStabilityWindowOver)
{
    FakeClock clock;
    AnalyzerController controller(clock.function());
    auto transport = std::make_shared<ManualTransport>();
    run(controller.connect(transport));
    // Every 2 s: never stable, however long.
    for (int i = 0; i < 30; ++i) {
        // The lines run from 0 s to 58 s. A gap of exactly 2 s already restarts the window, so the
        // limit itself counts as a gap.
        clock.now = std::chrono::seconds(2 * i);
        transport->send(line(20.9));
        EXPECT_EQ(controller.stability(), ReadingStability::settling) << i;
    }
    // Every 1.9 s: the same gas is stable 20.9 s after the run began.
    const auto base = clock.now + 10s;
    for (int i = 0; i <= 11; ++i) {
        // Counted in whole microseconds, so 1.9 s is exact. At i = 10 the run is 19.0 s long and
        // still settling; at i = 11 it is 20.9 s and stable.
        clock.now = base + std::chrono::microseconds(1'900'000LL * i);
        transport->send(line(20.9));
        EXPECT_EQ(controller.stability(), i < 11 ? ReadingStability::settling : ReadingStability::stable) << i;
    }
    run(controller.disconnect());
}

TEST(AnalyzerControllerTest, DemoRunIsStableOnlyAfterTwentySeconds)
{
    FakeClock clock;
    AnalyzerController controller(clock.function());
    const QDateTime fixed(QDate(2024, 5, 1), QTime(14, 3, 7));
    // A constant draw of 0.5 leaves the samples without noise, so the tick at which they settle is
    // the same on every run.
    auto demo = std::make_shared<DemoAnalyzerTransport>([] { return 0.5; }, [fixed] { return fixed; });
    run(controller.connect(demo));
    // Stays at -1 if the run never becomes stable, which then fails the lower bound below.
    double firstStable = -1;
    for (int tick = 1; tick <= 400 && firstStable < 0; ++tick) {
        clock.now = std::chrono::milliseconds(200 * tick);
        // Sampling by hand ties each tick to 200 ms of the fake clock, not to the demo's own
        // timer. 400 ticks cover 80 s.
        demo->emitSample();
        if (controller.stability() == ReadingStability::stable)
            firstStable = 0.2 * tick;
    }
    // It settles once the drift has flattened: well after the first 20 s.
    EXPECT_GT(firstStable, 20.0);
    EXPECT_LT(firstStable, 80.0);
    controller.dispose();
}
