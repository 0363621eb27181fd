/*
 * Runs OkRecordProcessor::process on one held reading at a time and checks the order of its steps,
 * the returned OkLogResult and the errors it reports. Harness supplies save, sign-off, print and
 * report callbacks that log their calls and can be told to fail. The full path is save,
 * acknowledge, print, sign off; a failing save or print ends it early and shapes the result
 * instead of throwing at the caller. runTask drives the coroutine to its end, so the checks can
 * follow at once.
 */
#include "analyzer/bridge/ok_record_processor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/qt/run_task.h"

using namespace kb::analyzer;
using kb::model::CaptureSource;
using kb::model::GasAnalysis;
using kb::model::NewGasAnalysis;
using namespace std::chrono_literals;

namespace {

const kb::model::EpochMillis kNow{1714550400000ms};
// The second value lies 1000 above the uptime in record(), which makes the press one second old.
const BridgeClock kClock{0, 105'000};

// The empty braces are the window lines: the held line alone is enough for the results checked
// here.
BridgeRecord record(const std::string& held) { return BridgeRecord{"r1", 0, 104'000, 0, true, {}, held}; }

// The default of 2 copies is what the failure cases look for in the returned setup. The initials
// matter too, because a press without them is answered with NO NAME SET.
OkSetupRecord printingSetup(int copies = 2)
{
    OkSetupRecord setupRecord;
    setupRecord.copies = copies;
    setupRecord.setup.analysedBy = "AB";
    setupRecord.setup.printOnOk = true;
    setupRecord.setup.printReady = true;
    return setupRecord;
}

/// Records what the processor did, in order, and fails on request.
struct Harness {
    std::vector<std::string> steps;
    std::vector<std::string> reported;
    // Refusing returns false, which means the id is already stored; saveThrows stands for a save
    // that broke. The processor treats the two differently.
    bool saveRefuses = false;
    bool saveThrows = false;
    bool printThrows = false;
    bool signOffThrows = false;
    int printedCopies = 0;
    std::optional<GasAnalysis> printed;

    OkRecordProcessor processor{[this](const std::string& id, const NewGasAnalysis&) {
                                    // Logged before the throw, so a failed attempt still shows up
                                    // in steps. The other callbacks do the same.
                                    steps.push_back("save " + id.substr(0, 8));
                                    if (saveThrows)
                                        throw std::runtime_error("disk full");
                                    return !saveRefuses;
                                },
                                [this](const std::string&) {
                                    steps.push_back("sign off");
                                    if (signOffThrows)
                                        throw std::runtime_error("locked");
                                },
                                [this](GasAnalysis analysis, int copies) -> QCoro::Task<void> {
                                    steps.push_back("print");
                                    // Thrown inside a coroutine, so the exception is kept in the
                                    // task and reaches the processor when it awaits the print.
                                    if (printThrows)
                                        throw std::runtime_error("Out of labels");
                                    printed = std::move(analysis);
                                    printedCopies = copies;
                                    co_return;
                                },
                                [this](std::exception_ptr error) {
                                    try {
                                        std::rethrow_exception(error);
                                    } catch (const std::exception& e) {
                                        reported.emplace_back(e.what());
                                    }
                                }};

    OkLogResult run(const std::string& held, OkSetupRecord setupRecord, bool withAck = true)
    {
        // Stays empty without withAck; process then skips the acknowledgement.
        OkRecordProcessor::AfterSave ack;
        if (withAck)
            ack = [this]() -> QCoro::Task<void> {
                steps.push_back("ack");
                co_return;
            };
        return kb::test::runTask(processor.process(true, "B1", kClock, kNow, record(held), std::move(setupRecord),
                                                   CaptureSource::bridgeOk, ack));
    }
};

const std::string kEan32 = "He 0.0 O2 32.2 %";
// Cut to eight characters like the step logged by the save callback, here "save 4ea00f44".
const std::string kSaveStep = "save " + bridgeRowId("B1", "r1").substr(0, 8);

} // namespace

TEST(OkRecordProcessorTest, SavedAcknowledgedPrintedAndSignedOff)
{
    Harness h;
    const auto result = h.run(kEan32, printingSetup(0));
    // The acknowledgement follows the save directly, so the bridge does not wait for the printer
    // to learn that its record is stored.
    EXPECT_EQ(h.steps, (std::vector<std::string>{kSaveStep, "ack", "print", "sign off"}));
    EXPECT_EQ(result.toString(),
              "OkLogResult(FeedbackCode.printed, \"EAN32\", id: " + bridgeRowId("B1", "r1") + ", complete: true)");
    EXPECT_EQ(h.printedCopies, 1); // at least one copy
    ASSERT_TRUE(h.printed);
    // The analysis handed to the printer is already free of the sign-off mark, although the stored
    // row is signed off only after printing.
    EXPECT_FALSE(h.printed->needsSignoff);
    EXPECT_FALSE(h.printed->cylinderLabel);
    EXPECT_TRUE(h.reported.empty());
}

TEST(OkRecordProcessorTest, FailurePaths)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture and work on the
        // harness they are given.
        void (*arrange)(Harness&);
        std::vector<std::string> steps;
        FeedbackCode code;
        const char* text;
        // An id comes back only when this run stored the row, so a duplicate has none.
        bool hasId;
        bool duplicate;
        std::vector<std::string> reported;
    };
    // A duplicate is acknowledged because its row exists; a save that throws is not, so the bridge
    // can send the record again. A failed print leaves the row waiting for sign-off. A failed
    // sign-off still counts as printed, since the label is out, but complete stays false.
    const Case cases[] = {
        {"duplicate",
         [](Harness& h) { h.saveRefuses = true; },
         {kSaveStep, "ack"},
         FeedbackCode::error,
         "SAVE FAILED",
         false,
         true,
         {}},
        {"save error: no acknowledgement",
         [](Harness& h) { h.saveThrows = true; },
         {kSaveStep},
         FeedbackCode::error,
         "SAVE FAILED",
         false,
         false,
         {"disk full"}},
        {"print failed",
         [](Harness& h) { h.printThrows = true; },
         {kSaveStep, "ack", "print"},
         FeedbackCode::check,
         "PRINT FAILED",
         true,
         false,
         {"Out of labels"}},
        {"sign-off failed",
         [](Harness& h) { h.signOffThrows = true; },
         {kSaveStep, "ack", "print", "sign off"},
         FeedbackCode::printed,
         "EAN32",
         true,
         false,
         {"locked"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case keeps flags and logged steps from carrying over.
        Harness h;
        c.arrange(h);
        const auto result = h.run(kEan32, printingSetup());
        EXPECT_EQ(h.steps, c.steps);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.analysisId.has_value(), c.hasId);
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.duplicate, c.duplicate);
        EXPECT_EQ(h.reported, c.reported);
        EXPECT_EQ(result.setupRecord.copies, 2);
    }
}

TEST(OkRecordProcessorTest, SkippedAndUnprintedRecords)
{
    Harness h;
    auto result = h.run("He 0.0 O2 20.9 %", printingSetup());
    // 20.9 % oxygen without helium is air: nothing is stored, yet the record is acknowledged so
    // that the bridge need not send it again.
    EXPECT_EQ(h.steps, (std::vector<std::string>{"ack"}));
    EXPECT_EQ(result.code, FeedbackCode::skipped);
    EXPECT_EQ(result.text, "AIR - NOT LOGGED");

    h.steps.clear();
    OkSetupRecord named;
    named.setup.analysedBy = "AB";
    result = h.run(kEan32, named, false);
    EXPECT_EQ(h.steps, (std::vector<std::string>{kSaveStep}));
    EXPECT_EQ(result.code, FeedbackCode::saved);
    EXPECT_TRUE(result.complete); // named, no wanted mix: no sign-off needed
    EXPECT_TRUE(result.setupUsed);

    // A press that is not live saves without the setup and says so: the page
    // must not count its cylinder, fill pressure or notes as taken.
    result = kb::test::runTask(h.processor.process(false, "B1", kClock, kNow, record(kEan32), named,
                                                   CaptureSource::bridgeOk, {}));
    EXPECT_EQ(result.text, "SIGN OFF LATER");
    EXPECT_FALSE(result.setupUsed);
    EXPECT_EQ(result.setupRecord.setup.analysedBy, "AB"); // what was offered

    // A failing acknowledgement is reported, not passed on.
    Harness failingAck;
    // Replaces all four callbacks, so this harness logs no steps and the acknowledgement is the
    // one thing that fails.
    failingAck.processor =
        OkRecordProcessor([](const std::string&, const NewGasAnalysis&) { return true; }, [](const std::string&) {},
                          [](GasAnalysis, int) -> QCoro::Task<void> { co_return; },
                          [&](std::exception_ptr) { failingAck.reported.push_back("reported"); });
    result = kb::test::runTask(failingAck.processor.process(true, "B1", kClock, kNow, record(kEan32), named,
                                                            CaptureSource::bridgeOk, []() -> QCoro::Task<void> {
                                                                // The co_return after the throw makes this lambda a
                                                                // coroutine. Without it the call itself would throw,
                                                                // rather than the awaited task.
                                                                throw std::runtime_error("link lost");
                                                                co_return;
                                                            }));
    // The row was stored before the acknowledgement failed, so the result stays saved.
    EXPECT_EQ(result.code, FeedbackCode::saved);
    EXPECT_EQ(failingAck.reported, (std::vector<std::string>{"reported"}));
}
