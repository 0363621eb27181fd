#include "label_printer/label_print_service.h"
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "label_printer/simulated_label_printer.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/run_task.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kb::label_printer {
namespace {

using namespace std::chrono_literals;
using shearwater::SimulatedBleCentral;

const QString kPrinterId = QStringLiteral("AA:BB:CC:00:00:35");

/// A stand-in for the renderer (a layer above): the headline, O2 and date
/// texts spelled into the first row, so a copy shows which label it was.
labels::LabelBitmap spell(const labels::CylinderLabel& label)
{
    // The zeros after the text end it when textOf reads the bytes as a C string, so the text must
    // stay shorter than the bitmap.
    std::vector<std::uint8_t> bytes(labels::LabelBitmap::kByteCount, 0);
    const std::string text = label.mixName + "|" + label.headlineCaption() + "|" + label.headlineText() + "|" +
                             label.footerLeft() + "|" + label.footerRight();
    std::copy(text.begin(), text.end(), bytes.begin());
    return labels::LabelBitmap(std::move(bytes));
}

std::string textOf(const labels::LabelBitmap& bitmap)
{
    return std::string(reinterpret_cast<const char*>(bitmap.bytes().data()));
}

// Without a wanted value both targets stay unset. With one, helium gets a target of 0 as well, so
// the two are set together.
model::GasAnalysis analysis(double o2, std::optional<int> wanted = std::nullopt)
{
    model::GasAnalysis a;
    a.id = "a1";
    a.o2Percent = o2;
    a.targetO2Percent = wanted;
    if (wanted)
        a.targetHePercent = 0;
    a.analysedAt = model::EpochMillis(std::chrono::sys_days(std::chrono::year(2026) / 12 / 3) + 12h);
    return a;
}

// Holds all that the service calls back into. The callbacks capture this, so a Rig must not be
// moved; tests change printerId or use14 here to change what the service reads next. service is
// declared last and so destroyed first, while the members its callbacks use still exist.
struct Rig {
    Rig()
        : device(std::make_shared<SimulatedLabelPrinter>())
    {
        central.addGattPeer(kPrinterId, QStringLiteral("Phomemo M110"), device);
        // Short limits keep the failure tests quick. connectLimit is separate: it goes to the
        // service, not to the printer.
        printerOptions.adapterLimit = 200ms;
        printerOptions.answerLimit = 300ms;
        printerOptions.writePause = 0ms;
        service = std::make_unique<LabelPrintService>(
            std::make_shared<PhomemoBleScanner>(central), connectLimit, [this](const labels::CylinderLabel& l) {
                ++renders;
                return spell(l);
            },
            [this](const QString& id) -> std::unique_ptr<LabelPrinter> {
                ++printersMade;
                return std::make_unique<PhomemoBlePrinter>(central, id, printerOptions);
            },
            [this] { return printerId; }, [this] { return use14; },
            [] { return model::EpochMillis(std::chrono::sys_days(std::chrono::year(2026) / 12 / 3) + 12h); });
    }

    // Drops any faults and returns the exception's text. The fallback matches none of the expected
    // messages, so a job that wrongly succeeds fails the comparison.
    std::string failure(QCoro::Task<std::vector<PrinterFault>> task)
    {
        try {
            (void)test::runTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    SimulatedBleCentral central;
    std::shared_ptr<SimulatedLabelPrinter> device;
    PhomemoPrinterOptions printerOptions;
    std::chrono::milliseconds connectLimit = 500ms;
    std::optional<QString> printerId = kPrinterId;
    bool use14 = true;
    int renders = 0;
    int printersMade = 0;
    std::unique_ptr<LabelPrintService> service;
};

TEST(LabelPrintServiceTest, PrintsTheTestLabelOnceAndAnAnalysisPerCopy)
{
    Rig rig;
    EXPECT_TRUE(rig.service->isConfigured());
    EXPECT_TRUE(test::runTask(rig.service->printTestLabel()).empty());
    ASSERT_EQ(rig.device->printed().size(), 1u);
    // The parts follow the order in spell. The date agrees with the time that Rig's clock callback
    // returns.
    EXPECT_EQ(textOf(rig.device->printed()[0]), "Tx21/35|MOD 1.4|57|O2 20.6  He 33.8|3 Dec 26");

    rig.device->setFaults({PrinterFault::outOfLabels, PrinterFault::batteryLow});
    const auto faults = test::runTask(rig.service->printAnalysis(analysis(32.1, 32), 3));
    // Faults do not stop the job, and they are reported once for the job, not once per copy.
    EXPECT_EQ(faults, (std::vector<PrinterFault>{PrinterFault::outOfLabels, PrinterFault::batteryLow}));
    // One test label plus three copies; entries 1 and 3 are the first and the last copy.
    ASSERT_EQ(rig.device->printed().size(), 4u);
    EXPECT_EQ(rig.device->printed()[3], rig.device->printed()[1]);
    EXPECT_EQ(textOf(rig.device->printed()[1]).substr(0, 5), "EAN32");
    EXPECT_FALSE(rig.central.isConnected(kPrinterId)); // every job disconnects
    // One printer object per job: the three copies shared the second one.
    EXPECT_EQ(rig.printersMade, 2);
}

TEST(LabelPrintServiceTest, JobsRunOneAfterTheOtherAndAFailureOnlyReachesItsOwnCaller)
{
    Rig rig;
    rig.device->stallAfterBytes(100); // the first job's printer stops answering
    std::vector<std::string> outcomes;
    // The returned task is dropped and the coroutine runs on by itself. It reaches its captures
    // through this lambda object, so run and the captured locals must live until both outcomes are
    // in; the fatal spinUntil check below waits for that.
    auto run = [&](QCoro::Task<std::vector<PrinterFault>> job, std::string name) -> QCoro::Task<> {
        try {
            const auto faults = co_await std::move(job);
            outcomes.push_back(name + " printed");
        } catch (const std::exception& e) {
            outcomes.push_back(name + ": " + e.what());
            rig.device->stallAfterBytes(std::nullopt); // answers again for the next job
        }
    };
    run(rig.service->printAnalysis(analysis(32), 1), "first");
    // The setting changes after the second job was queued: its label stays.
    run(rig.service->printAnalysis(analysis(32), 1), "second");
    rig.use14 = false;
    // The running job counts as pending too. Neither can finish before spinUntil turns the event
    // loop.
    EXPECT_EQ(rig.service->pendingJobs(), 2);
    ASSERT_TRUE(test::spinUntil([&] { return outcomes.size() == 2; }, 5000));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first: The printer stopped answering", "second printed"}));
    EXPECT_FALSE(rig.device->sawOverlap());
    // The stalled job leaves no entry, so the only label is the second job's.
    ASSERT_EQ(rig.device->printed().size(), 1u);
    EXPECT_EQ(textOf(rig.device->printed()[0]).substr(0, 14), "EAN32|MOD 1.4|");
    EXPECT_EQ(rig.service->pendingJobs(), 0);
}

TEST(LabelPrintServiceTest, ThePrinterIdIsReadWhenTheJobRuns)
{
    Rig rig;
    rig.device->stallAfterBytes(100);
    // With an idle queue this job starts at once and has its printer id before the reset below.
    // The second one waits and asks for the id on its turn, when there is none.
    auto first = rig.service->printAnalysis(analysis(32), 1);
    auto second = rig.service->printAnalysis(analysis(32), 1);
    rig.printerId.reset();
    EXPECT_EQ(rig.failure(std::move(first)), "The printer stopped answering"); // already running
    EXPECT_EQ(rig.failure(std::move(second)), "No label printer set up");
    EXPECT_FALSE(rig.service->isConfigured());
}

TEST(LabelPrintServiceTest, ConnectFailuresAndSignOff)
{
    Rig rig;
    model::GasAnalysis unsigned_ = analysis(32);
    unsigned_.needsSignoff = true;
    EXPECT_EQ(rig.failure(rig.service->printAnalysis(unsigned_, 1)), "Sign off this analysis before printing it.");
    // The refusal comes before rendering and queueing, so neither counter moves.
    EXPECT_EQ(rig.renders, 0);
    EXPECT_EQ(rig.service->pendingJobs(), 0);

    rig.printerId = QStringLiteral("AA:BB:CC:00:00:99"); // nothing there
    EXPECT_EQ(rig.failure(rig.service->printTestLabel()), "Printer not found");

    // This peer is present but does not complete the connection, so the attempt ends by time
    // limit. The caller gets the same message as for a printer that is not there.
    SimulatedLabelPrinter::Options stalls;
    stalls.stallConnect = true;
    rig.central.addGattPeer(QStringLiteral("AA:BB:CC:00:00:40"), QString(),
                            std::make_shared<SimulatedLabelPrinter>(stalls));
    rig.printerId = QStringLiteral("AA:BB:CC:00:00:40");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(rig.failure(rig.service->printTestLabel()), "Printer not found");
    // connectLimit is 500 ms; 450 leaves room for coarse timers and still tells a real wait from
    // an immediate failure.
    EXPECT_GE(clock.elapsed(), 450);
    // The attempt that ran out of time must not leave a connection behind.
    EXPECT_FALSE(rig.central.isConnected(QStringLiteral("AA:BB:CC:00:00:40")));

    rig.central.setAdapterState(platform::BleAdapterState::off);
    rig.printerId = kPrinterId;
    EXPECT_EQ(rig.failure(rig.service->printTestLabel()), "Bluetooth is off");
    // The queue still moves after all of these.
    rig.central.setAdapterState(platform::BleAdapterState::on);
    EXPECT_TRUE(test::runTask(rig.service->printTestLabel()).empty());
}

TEST(LabelPrintedMessageTest, CopiesAndFaultSentences)
{
    EXPECT_EQ(labelPrintedMessage(1, {}), "Label printed.");
    // More than one copy switches to the wording with a number.
    EXPECT_EQ(labelPrintedMessage(3, {}), "Printed 3 labels.");
    // Fault sentences follow the message in the order of the list. The one for outOfLabels names
    // the cover too, although coverOpen is a fault of its own.
    EXPECT_EQ(labelPrintedMessage(2, {PrinterFault::outOfLabels, PrinterFault::batteryLow}),
              "Printed 2 labels. Out of labels, or the cover is open. Printer battery is low.");
    EXPECT_EQ(labelPrintedMessage(1, {PrinterFault::coverOpen, PrinterFault::overheated}),
              "Label printed. Printer cover is open. Printer is overheated. Let it cool down.");
}

} // namespace
} // namespace kb::label_printer
