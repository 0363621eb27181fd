#include "analyzer/bridge/usb_ok_logger.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "analyzer/transport/analyzer_test_support.h"
#include "analyzer/transport/desktop_serial_transport.h"
#include "data/db/dao/dao_test_support.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "support/qt/run_task.h"

using namespace kb::analyzer;
using kb::analyzer::test::ManualTransport;
using kb::analyzer::test::PtyPair;
using kb::model::GasAnalysis;
using kb::model::NewGasAnalysis;
using namespace std::chrono_literals;

namespace {

const QString kLine = QStringLiteral("He 0.0 O2 32.1 % Ti 21.4 ~C 1013.2 hPa");

/// Saves into a list and records the order of steps; a save can be held
/// back so a second hold arrives while the first is being processed.
struct Steps {
    std::vector<std::string> ids;
    std::vector<std::string> reported;
    OkRecordProcessor processor{[this](const std::string& id, const NewGasAnalysis&) {
                                    ids.push_back(id);
                                    return true;
                                },
                                [](const std::string&) {}, [](GasAnalysis, int) -> QCoro::Task<void> { co_return; },
                                [this](std::exception_ptr) { reported.push_back("reported"); }};
};

class UsbOkLoggerTest : public testing::Test {
protected:
    UsbOkLoggerOptions options()
    {
        UsbOkLoggerOptions o;
        o.clock = [this] { return now; };
        o.wall = [this] {
            return std::chrono::sys_time<std::chrono::microseconds>(1714550400000000us + now / 1us * 1us);
        };
        o.tickPeriod = 24h; // the test ticks by hand
        return o;
    }

    /// A line every second from `from` for `count` seconds, ticking every
    /// 200 ms in between, then ticks until `until`.
    void streamAndTick(std::chrono::milliseconds from, int count, std::chrono::milliseconds until)
    {
        for (auto t = from; t <= until; t += 200ms) {
            now = t;
            if (t < from + std::chrono::seconds(count) && (t - from) % 1000ms == 0ms)
                transport.send(kLine);
            logger.tick();
        }
    }

    std::chrono::nanoseconds now{0};
    Steps steps;
    ManualTransport transport;
    UsbOkLogger logger{steps.processor, [this](std::exception_ptr) { steps.reported.push_back("logger"); }, options()};
};

} // namespace

TEST_F(UsbOkLoggerTest, OneHoldPerSilenceSavedUnderItsRowId)
{
    QSignalSpy results(&logger, &UsbOkLogger::results);
    kb::test::runTask(transport.connect());
    logger.attach(transport);
    streamAndTick(0ms, 10, 15000ms);
    ASSERT_TRUE(kb::test::spinUntil([&] { return results.size() == 1; }));
    // The hold is found at the first tick 2 s after the last line (at 9 s);
    // the record id is the time of processing in microseconds.
    EXPECT_EQ(steps.ids, (std::vector<std::string>{bridgeRowId("usb", "1714550411000000")}));
    EXPECT_EQ(results.at(0).at(0).value<OkLogResult>().text, "NO NAME SET"); // the default setup, no initials
}

TEST_F(UsbOkLoggerTest, ADroppedLinkForgetsTheRun)
{
    kb::test::runTask(transport.connect());
    logger.attach(transport);
    streamAndTick(0ms, 4, 3800ms);
    transport.drop();
    streamAndTick(4000ms, 4, 12000ms); // 4 s is not enough for the first hold again
    QCoreApplication::processEvents();
    EXPECT_TRUE(steps.ids.empty());
}

TEST_F(UsbOkLoggerTest, NoHoldJudgedForASecondAfterAStall)
{
    kb::test::runTask(transport.connect());
    logger.attach(transport);
    streamAndTick(0ms, 10, 9800ms);
    // The machine slept 1.5 s: the silence since the last line is not real.
    now = 11300ms;
    logger.tick();
    now = 12200ms;
    logger.tick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(steps.ids.empty());
    now = 12400ms;
    logger.tick();
    ASSERT_TRUE(kb::test::spinUntil([&] { return steps.ids.size() == 1; }));
}

TEST_F(UsbOkLoggerTest, FailingSetupProviderUsesTheDefaultAndDisposeFinishesTheQueue)
{
    QSignalSpy results(&logger, &UsbOkLogger::results);
    logger.setSetupProvider([]() -> std::optional<OkSetupRecord> { throw std::runtime_error("page gone"); });
    kb::test::runTask(transport.connect());
    logger.attach(transport);
    streamAndTick(0ms, 10, 12000ms);
    kb::test::runTask(logger.dispose());
    EXPECT_EQ(results.size(), 1);
    EXPECT_EQ(steps.reported, (std::vector<std::string>{"logger"}));
    // Disposed: nothing more is attached or published.
    logger.attach(transport);
    streamAndTick(20000ms, 10, 35000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(results.size(), 1);
}

// The analyzer plays on a pseudo-terminal; the press lands in a real sync
// database as the application stores it.
class UsbOkEndToEnd : public kb::test::DaoTestBase { };

TEST_F(UsbOkEndToEnd, AScriptedAnalyzerThatPausesLogsOneAnalysis)
{
    kb::db::GasAnalysesDao dao{*sync, session, clock};
    OkRecordProcessor processor{
        [&](const std::string& id, const NewGasAnalysis& a) { return dao.addFromBridge(id, a); },
        [&](const std::string& id) { dao.setNeedsSignoff(id, false); },
        [](GasAnalysis, int) -> QCoro::Task<void> { co_return; },
        {}};
    UsbOkLoggerOptions options;
    options.tickPeriod = 20ms;
    options.timing = HoldTiming{300ms, 600ms, 400ms, 30s};
    UsbOkLogger logger(processor, {}, options);
    QSignalSpy results(&logger, &UsbOkLogger::results);

    PtyPair pty;
    DesktopSerialTransport transport(pty.name());
    kb::test::runTask(transport.connect());
    ASSERT_EQ(transport.status(), AnalyzerConnectionStatus::connected);
    logger.attach(transport);

    std::atomic<bool> stop{false};
    std::thread analyzer([&] {
        // The driver drops what arrives in the first moments after opening.
        std::this_thread::sleep_for(400ms);
        for (int k = 0; k < 12 && !stop; ++k) {
            pty.write("He 0.0 O2 32.1 % Ti 21.4 ~C 1013.2 hPa\r\n");
            std::this_thread::sleep_for(100ms);
        }
    });
    const bool logged = kb::test::spinUntil([&] { return results.size() >= 1; }, 10000);
    stop = true;
    analyzer.join();
    kb::test::runTask(logger.dispose());
    kb::test::runTask(transport.dispose());
    ASSERT_TRUE(logged);

    const auto stored = dao.list();
    ASSERT_EQ(stored.size(), 1u);
    const auto result = results.at(0).at(0).value<OkLogResult>();
    EXPECT_EQ(result.analysisId, stored.front().id);
    ASSERT_TRUE(stored.front().bridgeRecordId);
    const std::string recordId = stored.front().bridgeRecordId->substr(4); // after "usb/"
    EXPECT_EQ(stored.front().id, bridgeRowId("usb", recordId));
    EXPECT_EQ(stored.front().captureSource, kb::model::CaptureSource::usbOk);
    EXPECT_EQ(sync->get("SELECT capture_source FROM gas_analyses").text("capture_source"), "usb_ok");
    EXPECT_DOUBLE_EQ(stored.front().o2Percent, 32.1);
}
