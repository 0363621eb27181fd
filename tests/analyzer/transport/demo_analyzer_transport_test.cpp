/*
 * Checks the demo source that stands in for a real analyzer: the course of its gas values, the
 * text of its lines and its timer. The first two tests call emitSample by hand, so each call is
 * one tick and nothing depends on real time; the last one lets the timer run. Noise and date come
 * from functions passed to the constructor, which makes the expected lines exact. The course is
 * counted from connect, so each test connects before it samples.
 */
#include "analyzer/transport/demo_analyzer_transport.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

#include "analyzer/protocol/solo_line.h"
#include "shearwater/ble/ble_test_support.h"

using namespace kb::analyzer;
using kb::shearwater::test::run;

namespace {

// The date and time at the end of the expected lines, 2024/05/01 14:03:07, come from here.
const QDateTime kFixed(QDate(2024, 5, 1), QTime(14, 3, 7));

/// Noise off: every draw is the middle of the range.
std::unique_ptr<DemoAnalyzerTransport> quietDemo()
{
    return std::make_unique<DemoAnalyzerTransport>([] { return 0.5; }, [] { return kFixed; });
}

} // namespace

TEST(DemoAnalyzerTransportTest, AirFirstThenTheDriftTowardsTrimix)
{
    auto demo = quietDemo();
    run(demo->connect());
    for (int tick = 1; tick <= 15; ++tick)
        EXPECT_EQ(demo->emitSample(), QStringLiteral("He 0.0 O2 20.9 % Ti 21.4 ~C 1013.2 hPa 2024/05/01 14:03:07"))
            << tick;
    struct Step {
        int tick;
        double o2;
        double he;
    };
    // Ticks count from connect, so 16 is the first sample after the air phase. The drift is steep
    // at first and then flattens: helium gains about 1.9 per tick from 16 to 20, but only about
    // 0.7 per tick from 30 to 50.
    const std::vector<Step> course = {
        {16, 20.749, 2.186}, {20, 20.225, 9.922}, {30, 19.339, 23.698}, {50, 18.560, 37.178}};
    std::size_t next = 0;
    for (int tick = 16; tick <= 152; ++tick) {
        const QString line = demo->emitSample();
        if (next < course.size() && course[next].tick == tick) {
            EXPECT_NEAR(demo->currentO2(), course[next].o2, 0.0005) << tick;
            EXPECT_NEAR(demo->currentHe(), course[next].he, 0.0005) << tick;
            // The line shows the same values rounded to one decimal, so tick 16 starts with "He
            // 2.2 O2 20.7 ".
            EXPECT_TRUE(line.startsWith(
                QStringLiteral("He %1 O2 %2 ").arg(course[next].he, 0, 'f', 1).arg(course[next].o2, 0, 'f', 1)))
                << line.toStdString();
            ++next;
        }
        // Both gases have to be close at once. The check fails for ticks 16 to 151 and holds at
        // 152, which pins the tick on which the drift arrives.
        const bool close = std::fabs(demo->currentO2() - DemoAnalyzerTransport::kTargetO2) <= 0.05 &&
            std::fabs(demo->currentHe() - DemoAnalyzerTransport::kTargetHe) <= 0.05;
        EXPECT_EQ(close, tick >= 152) << tick; // within 0.05 of both targets from tick 152 on
    }
    // The index moves on only when a tick matches, so this proves that no step of the course was
    // skipped.
    EXPECT_EQ(next, course.size());
    // The 15 air samples and the 137 drifting ones share one count.
    EXPECT_EQ(demo->tickCount(), 152);
}

TEST(DemoAnalyzerTransportTest, LinesParseIntoEveryFieldAndNoiseStaysSmall)
{
    // The widest noise either way still prints air as 20.9 / 0.0.
    for (double draw : {0.0, 0.999999}) {
        // Draws lie between 0 and just under 1, so these two values push the noise to its lower
        // and upper end.
        DemoAnalyzerTransport demo([draw] { return draw; }, [] { return kFixed; });
        run(demo.connect());
        for (int tick = 1; tick <= 15; ++tick)
            EXPECT_TRUE(demo.emitSample().startsWith(QStringLiteral("He 0.0 O2 20.9 %"))) << draw;
        // The sixteenth sample is the first one that drifts, so the parser sees helium above zero
        // here. The reading may differ from currentO2 by the noise of up to 0.04 plus the rounding
        // of up to 0.05.
        const auto reading = parseSoloLine(demo.emitSample().toStdString());
        ASSERT_TRUE(reading);
        EXPECT_NEAR(reading->o2, demo.currentO2(), 0.04 + 0.05 + 1e-9); // noise, then one decimal
        EXPECT_EQ(reading->gasTemperature, 21.4);
        EXPECT_EQ(reading->ambientPressure, 1013.2);
        ASSERT_TRUE(reading->analyzerTime);
        EXPECT_EQ(*reading->analyzerTime, (AnalyzerLocalTime{2024, 5, 1, 14, 3, 7}));
    }
    // Helium is passed before oxygen, as it is printed: 45.06 becomes 45.1 and 18.24 becomes 18.2.
    // A year below 1000 is not padded, while the day and the time are.
    EXPECT_EQ(DemoAnalyzerTransport::formatLine(QDateTime(QDate(987, 12, 9), QTime(0, 0, 5)), 45.06, 18.24),
              QStringLiteral("He 45.1 O2 18.2 % Ti 21.4 ~C 1013.2 hPa 987/12/09 00:00:05"));
}

TEST(DemoAnalyzerTransportTest, TimerWritesOnlyWhileConnected)
{
    auto demo = quietDemo();
    std::vector<QString> lines;
    std::vector<AnalyzerConnectionStatus> statuses;
    QObject::connect(demo.get(), &AnalyzerTransport::lines, [&](const QString& l) { lines.push_back(l); });
    QObject::connect(demo.get(), &AnalyzerTransport::statusChanges,
                     [&](AnalyzerConnectionStatus s) { statuses.push_back(s); });
    EXPECT_EQ(demo->name(), QStringLiteral("Demo"));
    run(demo->connect());
    run(demo->connect()); // already connected: nothing
    QTest::qWait(100);
    EXPECT_TRUE(lines.empty()) << "the first line comes one interval after connect";
    ASSERT_TRUE(kb::shearwater::test::spinUntil([&] { return lines.size() >= 2; }, 3000));
    run(demo->disconnect());
    run(demo->disconnect());
    const std::size_t written = lines.size();
    QTest::qWait(450);
    EXPECT_EQ(lines.size(), written);
    // connect and disconnect were each called twice, yet three changes are expected, because a
    // repeated call publishes nothing.
    EXPECT_EQ(statuses,
              (std::vector{AnalyzerConnectionStatus::connecting, AnalyzerConnectionStatus::connected,
                           AnalyzerConnectionStatus::disconnected}));
    EXPECT_FALSE(demo->errorMessage().has_value());
    // A new connect starts from air again.
    run(demo->connect());
    // Read before the timer can fire again, so this shows that connect itself resets the course.
    EXPECT_EQ(demo->tickCount(), 0);
    EXPECT_DOUBLE_EQ(demo->currentO2(), 20.9);
    run(demo->dispose());
    EXPECT_TRUE(demo->streamsClosed());
    EXPECT_EQ(demo->status(), AnalyzerConnectionStatus::disconnected);
}
