/*
 * Feeds bridge text lines to BridgeOkHandler and checks what it saves, prints, sends back and
 * publishes, then checks the timing of BridgeStateReporter. A line passes through
 * parseBridgeMessage into onMessage; once END completes a record, the processor built from the
 * fixture's lambdas writes to plain containers. A HELLO must come first, because records before it
 * are dropped. Work finishes on the event loop, so tests spin until the expected outcome appears,
 * or process pending events when nothing should happen. The clocks handed to both classes move
 * only when a test sets them.
 */
#include "analyzer/bridge/bridge_ok_handler.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/qt/manual_flow_clock.h"
#include "support/qt/run_task.h"

using namespace kb::analyzer;
using kb::model::GasAnalysis;
using kb::model::NewGasAnalysis;
using namespace std::chrono_literals;

namespace {

// Ties boot 4 to an uptime of 10000 ms at the moment it is fed. The presses below carry the same
// boot number, so their up values count on the same scale.
const std::string kHello = "HELLO proto=1 fw=1.0 bridge=B1 epoch=e boot=4 up=10000 solo=1 rec=on vbus=off batt=90 "
                           "pending=0";
const std::string kTrimix = "He 45.1 O2 18.2 %";

// Rethrowing is how the text inside an exception_ptr is reached. The pointer must not be null, as
// std::rethrow_exception requires an exception.
std::string whatOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

class BridgeOkHandlerTest : public testing::Test {
protected:
    void feed(std::initializer_list<std::string> lines)
    {
        for (const auto& line : lines)
            handler.onMessage(parseBridgeMessage(line));
    }

    /// The lines of one OK press held at `held`, pressed at bridge uptime `up`.
    void press(const std::string& id, const std::string& held, std::int64_t up = 14000)
    {
        // END repeats the id of REC, since a record completes only when the two match.
        feed({"REC " + id + " boot=4 up=" + std::to_string(up) + " wall=0 live=1", "W -1000 " + held, "H " + held,
              "W 0 " + held, "END " + id});
    }

    void printingSetup()
    {
        handler.setSetupProvider([] {
            OkSetupRecord record;
            record.setup.analysedBy = "AB";
            record.setup.printOnOk = true;
            record.setup.printReady = true;
            return std::optional(record);
        });
    }

    // Keyed by the id from bridgeRowId, so a press sent twice lands on the same key.
    std::map<std::string, NewGasAnalysis> rows;
    std::vector<std::string> printed;
    std::vector<std::string> reported;
    std::vector<std::string> sent;
    // Like the containers, declared ahead of processor and handler: members are destroyed in
    // reverse order, so what the lambdas reach through this outlives both objects.
    std::chrono::microseconds elapsed{0};

    // emplace returns false for an id already present and keeps the first row, which marks a
    // repeated record as a duplicate. Sign-off uses at(), so an id that was never saved would
    // throw instead of creating a row.
    OkRecordProcessor processor{
        [this](const std::string& id, const NewGasAnalysis& a) { return rows.emplace(id, a).second; },
        [this](const std::string& id) { rows.at(id).needsSignoff = false; },
        [this](GasAnalysis a, int) -> QCoro::Task<void> {
            printed.push_back(a.id);
            co_return;
        },
        [this](std::exception_ptr e) { reported.push_back(whatOf(e)); }};

    BridgeOkHandler handler{
        processor,
        [this](std::string line) -> QCoro::Task<void> {
            sent.push_back(line);
            co_return;
        },
        [] { return true; },
        [this](std::exception_ptr e) { reported.push_back(whatOf(e)); },
        {[this] { return elapsed; }, [] { return kb::model::EpochMillis(std::chrono::milliseconds(1714550400000)); }}};
};

} // namespace

TEST_F(BridgeOkHandlerTest, ARecordIsSavedAcknowledgedPrintedAndAnswered)
{
    QSignalSpy results(&handler, &BridgeOkHandler::results);
    printingSetup();
    feed({kHello});
    elapsed = 5s; // bridge uptime now 15000: the press at 14000 is 1 s old
    press("r1", kTrimix);
    ASSERT_TRUE(kb::test::spinUntil([&] { return results.size() == 1; }));

    // 18.2 % oxygen and 45.1 % helium give the name Tx18/45.
    EXPECT_EQ(sent, (std::vector<std::string>{"ACK r1", "FB r1 printed Tx18/45"}));
    EXPECT_EQ(printed, (std::vector<std::string>{bridgeRowId("B1", "r1")}));
    const auto result = results.at(0).at(0).value<OkLogResult>();
    EXPECT_TRUE(result.complete);
    EXPECT_FALSE(rows.at(bridgeRowId("B1", "r1")).needsSignoff);

    // The bridge sends it again (our ACK was lost): acknowledged, not saved twice.
    sent.clear();
    press("r1", kTrimix);
    ASSERT_TRUE(kb::test::spinUntil([&] { return results.size() == 2; }));
    // OkRecordProcessor returns a refused save as error SAVE FAILED with duplicate set. The bridge
    // is told "saved" instead, since the row does exist.
    EXPECT_EQ(sent, (std::vector<std::string>{"ACK r1", "FB r1 saved ALREADY SAVED"}));
    EXPECT_TRUE(results.at(1).at(0).value<OkLogResult>().duplicate);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(reported.empty());
}

TEST_F(BridgeOkHandlerTest, NothingIsHandledBeforeTheGreeting)
{
    QSignalSpy results(&handler, &BridgeOkHandler::results);
    feed({"ST solo=1 data=1 pending=1 batt=80 up=500"});
    EXPECT_FALSE(handler.hasClockAnchor());
    press("r1", kTrimix);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(rows.empty());

    // A greeting drops a record that was open.
    feed({kHello, "REC r2 boot=4 up=9000 wall=0 live=1", "H " + kTrimix, kHello, "END r2"});
    // The second HELLO discarded r2, so its END matches no open record.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(handler.bridgeId(), "B1");
}

TEST_F(BridgeOkHandlerTest, StatusMovesTheClockAnchor)
{
    // Without a setup the press is saved either way; the status decides
    // whether it counts as this boot's fresh press (dated now minus its age).
    feed({kHello});
    elapsed = 100s;
    feed({"ST solo=1 data=1 pending=1 batt=80 up=20000"}); // the bridge's uptime advanced only 10 s
    // The press is 20000 - 19000 = 1000 ms old. Counted from the greeting alone, the uptime would
    // be 10000 + 100000 = 110000 and the press 91 s old.
    press("r1", kTrimix, 19000);
    ASSERT_TRUE(kb::test::spinUntil([&] { return !rows.empty(); }));
    EXPECT_EQ(rows.begin()->second.analysedAt, kb::model::EpochMillis(std::chrono::milliseconds(1714550400000 - 1000)));
}

TEST_F(BridgeOkHandlerTest, DisposeAnswersEveryQueuedRecord)
{
    QSignalSpy results(&handler, &BridgeOkHandler::results);
    feed({kHello});
    press("r1", kTrimix);
    press("r2", "He 0.0 O2 32.0 %");
    kb::test::runTask(handler.dispose());
    EXPECT_EQ(results.size(), 2);
    // The order shows one record handled at a time: r1 has its feedback before r2 is acknowledged.
    EXPECT_EQ(sent,
              (std::vector<std::string>{"ACK r1", "FB r1 saved NO NAME SET", "ACK r2", "FB r2 saved NO NAME SET"}));
    // Disposed: later messages are ignored.
    press("r3", kTrimix);
    QCoreApplication::processEvents();
    EXPECT_EQ(rows.size(), 2u);
}

TEST_F(BridgeOkHandlerTest, AFailingSetupProviderGivesTheDefaultAndIsReported)
{
    handler.setSetupProvider([]() -> std::optional<OkSetupRecord> { throw std::runtime_error("page gone"); });
    feed({kHello});
    press("r1", kTrimix);
    // Waits for both the ACK and the FB line; after the first alone, back() would still be the
    // ACK.
    ASSERT_TRUE(kb::test::spinUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent.back(), "FB r1 saved NO NAME SET");
    EXPECT_EQ(reported, (std::vector<std::string>{"page gone"}));
}

TEST(BridgeStateReporterTest, ChangedStateAtOnceUnchangedEveryThreeSeconds)
{
    // Shared with the reporter so the test can advance it. Timers run at their own due time: the
    // jump to 3500 records the repeat at 3000.
    auto clock = std::make_shared<kb::test::ManualFlowClock>(0);
    std::vector<std::pair<std::int64_t, std::string>> sent;
    BridgeStateReporter reporter(
        [&](std::string line) -> QCoro::Task<void> {
            sent.emplace_back(clock->now, line);
            co_return;
        },
        clock);
    AnalyzerReading trimix;
    trimix.o2 = 18.2;
    trimix.he = 45.1;

    reporter.update(trimix, ReadingStability::stable); // not started: nothing
    reporter.start();
    reporter.update(trimix, ReadingStability::stable);
    clock->advanceTo(3500);
    reporter.update(trimix, ReadingStability::stable); // identical: nothing extra
    trimix.o2 = 21.2;
    trimix.he = 35.0;
    clock->advanceTo(4000);
    // A changed line goes out at once and restarts the three seconds, so the repeats fall at 7000
    // and 10000, not at 6000 and 9000.
    reporter.update(trimix, ReadingStability::settling);
    clock->advanceTo(10000);
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {0, "STATE stable Tx18/45"},      {3000, "STATE stable Tx18/45"},    {4000, "STATE settling Tx21/35"},
        {7000, "STATE settling Tx21/35"}, {10000, "STATE settling Tx21/35"},
    };
    EXPECT_EQ(sent, expected);

    // No reading: the repeat stops; stop forgets the line.
    reporter.update(std::nullopt, ReadingStability::noData);
    clock->advanceTo(20000);
    EXPECT_EQ(sent.size(), expected.size());
    reporter.update(trimix, ReadingStability::settling);
    reporter.stop();
    clock->advanceTo(30000);
    // The one extra line is the update at 20000; stop prevents the repeats due at 23000, 26000 and
    // 29000.
    EXPECT_EQ(sent.size(), expected.size() + 1);
    EXPECT_EQ(clock->pendingCount(), 0u);
}
