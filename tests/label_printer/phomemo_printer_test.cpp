/*
 * Runs the Phomemo printer, the adapter wait, the scanner and the wire protocol against simulated
 * peers, so no radio or real printer is needed. A test registers a simulated device with a
 * simulated central, hands that central to the code under test and drives its coroutines to the
 * end on the Qt event loop. What happened is then read from both sides: the device tells which
 * labels and bytes arrived, the central tells whether the link is open. Failures are compared by
 * their message text. Timers and coroutines share one thread, so the order of the delays decides
 * several outcomes.
 */
#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "label_printer/phomemo_protocol.h"
#include "label_printer/simulated_label_printer.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/run_task.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kb::label_printer {
namespace {

using namespace std::chrono_literals;
using platform::BleAdapterState;
using shearwater::SimulatedBleCentral;

const QString kPhomemoPrinterId = QStringLiteral("AA:BB:CC:00:00:35");

// Short limits stand in for the 10-second waits; the bounds themselves are
// the subject of their own tests.
PhomemoPrinterOptions quick()
{
    PhomemoPrinterOptions options;
    // These limits also set the time scale of the tests: an adapter that must come on in time has
    // to do so within 200 ms, and a silent printer is given up after 300 ms.
    options.adapterLimit = 200ms;
    options.answerLimit = 300ms;
    options.writePause = 0ms;
    return options;
}

labels::LabelBitmap pattern()
{
    // The bytes run 11, 48, 85 and so on, cut to 8 bits, so byte 7 is 270 - 256 = 14. As 37 is odd
    // the sequence repeats only after 256 bytes, which makes a lost or shifted piece of a label
    // show up in the comparison.
    std::vector<std::uint8_t> bytes(labels::LabelBitmap::kByteCount);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return labels::LabelBitmap(std::move(bytes));
}

// Runs the task to its end and turns the exception it throws into its text. The task is moved in
// because it has a single owner; an exception not derived from std::exception passes through to
// the test.
std::string failureOf(QCoro::Task<void> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    // A task that succeeds yields this text instead of an empty string, so a missing failure is
    // readable in the test output.
    return "no failure";
}

// A central with one printer in reach. The central and the rig share the same device object, so a
// test can set faults on it or read its labels while the code under test only sees the Bluetooth
// side. Tests declare the rig before the printer, so the printer is destroyed before the central
// it was given.
struct PhomemoRig {
    explicit PhomemoRig(SimulatedLabelPrinter::Options options = {})
        : device(std::make_shared<SimulatedLabelPrinter>(options))
    {
        central.addGattPeer(kPhomemoPrinterId, QStringLiteral("Phomemo M110"), device);
    }
    SimulatedBleCentral central;
    std::shared_ptr<SimulatedLabelPrinter> device;
};

TEST(PhomemoBlePrinterTest, PrintsEveryCopyInWritesOfMtuMinus3AndReportsFaults)
{
    PhomemoRig rig;
    rig.central.setMtu(103);
    rig.device->setFaults({PrinterFault::batteryLow, PrinterFault::outOfLabels});
    PhomemoBlePrinter printer(rig.central, kPhomemoPrinterId, quick());
    int events = 0;
    QObject::connect(&printer, &LabelPrinter::statusEvent, [&events](PhomemoEvent) { ++events; });
    test::runTask(printer.connect());
    const auto faults = test::runTask(printer.printLabel(pattern(), 3));

    // The faults were set in the other order and come with the reply to every copy, yet the result
    // names each one once and in an order of its own.
    EXPECT_EQ(faults, (std::vector<PrinterFault>{PrinterFault::outOfLabels, PrinterFault::batteryLow}));
    ASSERT_EQ(rig.device->printed().size(), 3u);
    for (const auto& copy : rig.device->printed())
        EXPECT_EQ(copy, pattern());
    EXPECT_FALSE(rig.device->streamError());
    const qsizetype perCopy = phomemo::copy(pattern()).size();
    // The two bytes at each end are the job start and the job end, which also go out as one write
    // each. Every copy begins a fresh write, so its count is rounded up by itself: 250 bytes at
    // 100 per write would take (250 + 99) / 100 = 3 writes.
    EXPECT_EQ(rig.device->bytesReceived(), 2 + 3 * perCopy + 2);
    // Every write fits the 100-byte payload of an MTU of 103.
    EXPECT_EQ(rig.device->writes(), 1 + 3 * ((perCopy + 99) / 100) + 1);
    EXPECT_EQ(events, 9); // two faults and the end of each reply

    test::runTask(printer.disconnect());
    EXPECT_FALSE(rig.central.isConnected(kPhomemoPrinterId));
}

TEST(PhomemoBlePrinterTest, PrintingBeforeConnectIsAStateError)
{
    PhomemoRig rig;
    PhomemoBlePrinter printer(rig.central, kPhomemoPrinterId, quick());
    EXPECT_THROW(test::runTask(printer.printLabel(pattern(), 1)), PrinterStateError);
}

TEST(PhomemoBlePrinterTest, DevicesWithoutThePrinterServiceOrItsCharacteristicsAreRefused)
{
    struct Case {
        const char* name;
        SimulatedLabelPrinter::Options options;
    };
    // Each case takes away one part and leaves the other options at their defaults, so the refusal
    // can only come from that part.
    SimulatedLabelPrinter::Options noService;
    noService.hasService = false;
    SimulatedLabelPrinter::Options noWrite;
    noWrite.hasWrite = false;
    SimulatedLabelPrinter::Options noNotify;
    noNotify.hasNotify = false;
    for (const Case& c : {Case{"no ff00", noService}, Case{"no ff02", noWrite}, Case{"no ff03", noNotify}}) {
        PhomemoRig rig(c.options);
        PhomemoBlePrinter printer(rig.central, kPhomemoPrinterId, quick());
        EXPECT_EQ(failureOf(printer.connect()), "Not a supported Phomemo printer") << c.name;
        // Nobody calls disconnect here: a connect that refuses the device has to close the link it
        // opened. The text after the case name is printed only when it did not.
        EXPECT_FALSE(rig.central.isConnected(kPhomemoPrinterId)) << c.name << ": the link stays open";
    }
}

TEST(PhomemoBlePrinterTest, AdapterOffUnknownDeviceAndADisconnectDuringTheWait)
{
    PhomemoRig rig;
    rig.central.setAdapterState(BleAdapterState::off);
    PhomemoBlePrinter off(rig.central, kPhomemoPrinterId, quick());
    EXPECT_EQ(failureOf(off.connect()), "Bluetooth is off");

    // A disconnect while the connect still waits for the adapter.
    PhomemoBlePrinter waiting(rig.central, kPhomemoPrinterId, quick());
    // The order of the times matters: the disconnect comes at 50 ms, the adapter at 100 ms and the
    // limit at 200 ms. The adapter is thus on before the limit, and the message must not be the
    // one for Bluetooth being off. The task may be dropped because a QCoro task starts running
    // when it is called.
    QTimer::singleShot(50, &waiting, [&] { (void)waiting.disconnect(); });
    rig.central.setAdapterStateLater(100ms, BleAdapterState::on);
    EXPECT_EQ(failureOf(waiting.connect()), "Printer not found");
    // Zero shows that the cancelled attempt never reached the radio. It is checked before the next
    // printer makes its own attempt.
    EXPECT_EQ(rig.central.connectsStarted(), 0);

    PhomemoBlePrinter unknown(rig.central, QStringLiteral("AA:BB:CC:00:00:99"), quick());
    EXPECT_EQ(failureOf(unknown.connect()), "Printer not found");
}

TEST(PhomemoBlePrinterTest, ANewerConnectWinsAndTheOlderDoesNotCloseItsLink)
{
    PhomemoRig rig;
    rig.central.setAdapterState(BleAdapterState::off);
    PhomemoBlePrinter printer(rig.central, kPhomemoPrinterId, quick());
    std::string first = "pending";
    // The coroutine reads its captures through this lambda object, so the lambda is kept in a
    // named variable that outlives the suspended attempt.
    auto firstAttempt = [&]() -> QCoro::Task<> {
        try {
            co_await printer.connect();
            first = "connected";
        } catch (const std::exception& e) {
            first = e.what();
        }
    };
    // The task starts at once and runs until it waits for the adapter, which is still off. The
    // second connect below therefore begins while the first is pending.
    firstAttempt();
    rig.central.setAdapterStateLater(30ms, BleAdapterState::on);
    test::runTask(printer.connect());
    // The run above ends with the second connect, and the first may still have to resume, so the
    // event loop is given time until it has reported.
    ASSERT_TRUE(test::spinUntil([&] { return first != "pending"; }));
    EXPECT_EQ(first, "Printer not found");
    EXPECT_TRUE(rig.central.isConnected(kPhomemoPrinterId));
    // Printing proves that the link is usable for the winner, not merely still marked as open.
    EXPECT_EQ(test::runTask(printer.printLabel(pattern(), 1)).size(), 0u);
    EXPECT_EQ(rig.device->printed().size(), 1u);
}

TEST(PhomemoBlePrinterTest, APrinterThatStopsAnsweringOrDropsMidJobFailsBoundedAndIsDisconnected)
{
    for (bool drop : {false, true}) {
        PhomemoRig rig;
        if (drop)
            rig.device->dropAfterBytes(4000);
        else
            rig.device->stallAfterBytes(4000);
        PhomemoBlePrinter printer(rig.central, kPhomemoPrinterId, quick());
        test::runTask(printer.connect());
        QElapsedTimer clock;
        clock.start();
        // The wrapper drops the list of faults, because failureOf takes a task without a result.
        // The unnamed lambda lives until the end of this whole expression, and failureOf finishes
        // the task within it.
        EXPECT_EQ(failureOf([&]() -> QCoro::Task<> { (void)co_await printer.printLabel(pattern(), 2); }()),
                  "The printer stopped answering")
            << (drop ? "drop" : "stall");
        // Far above the 300 ms answer limit, to allow for a slow machine, but below the normal 10
        // seconds, so a wait that ignored the options would fail here.
        EXPECT_LT(clock.elapsed(), 6000);
        EXPECT_FALSE(rig.central.isConnected(kPhomemoPrinterId));
    }
}

TEST(PhomemoBlePrinterTest, NoStatusReplyIsAlsoBounded)
{
    // Notifications switched off at the device: writes go through, the
    // status reply never comes.
    PhomemoRig rig;
    PhomemoBlePrinter printer(rig.central, kPhomemoPrinterId, quick());
    test::runTask(printer.connect());
    // Comes after the connect, so that connecting and subscribing run as usual and only the reply
    // is lost.
    rig.device->notifyChanged(phomemo::serviceUuid(), phomemo::notifyUuid(), false);
    EXPECT_EQ(failureOf([&]() -> QCoro::Task<> { (void)co_await printer.printLabel(pattern(), 1); }()),
              "The printer stopped answering");
    // The label did come out although the call failed: a failure of printLabel does not mean that
    // nothing was printed.
    EXPECT_EQ(rig.device->printed().size(), 1u);
}

TEST(WaitForBluetoothOnTest, KeepsTheRealTenSecondLimit)
{
    // No limit is passed in this test, so the default applies and the second half really takes
    // about ten seconds.
    SimulatedBleCentral central(BleAdapterState::off);
    central.setAdapterStateLater(200ms, BleAdapterState::on);
    EXPECT_TRUE(test::runTask(waitForBluetoothOn(central)));

    central.setAdapterState(BleAdapterState::off);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(test::runTask(waitForBluetoothOn(central)));
    // Five per cent off 10000 ms is 9500 ms; the bound leaves another 100 ms.
    EXPECT_GE(clock.elapsed(), 9400); // coarse timers may fire up to 5 % early
}

// Records what a scanner signals. The connections are tied to the context object, so they end with
// the log. That matters because the log is declared after the scanner and dies first, while the
// handlers write into its members.
struct ScanLog {
    explicit ScanLog(LabelPrinterScanner& scanner)
    {
        QObject::connect(&scanner, &LabelPrinterScanner::found, &context,
                         [this](const QList<FoundLabelPrinter>& list) { lists.push_back(list); });
        QObject::connect(&scanner, &LabelPrinterScanner::failed, &context,
                         [this](const QString& message) { errors << message; });
        QObject::connect(&scanner, &LabelPrinterScanner::finished, &context, [this] { ++finished; });
    }
    QObject context;
    std::vector<QList<FoundLabelPrinter>> lists;
    QStringList errors;
    int finished = 0;
};

TEST(PhomemoBleScannerTest, FindsPrintersByServiceOrNameAndEndsAtItsLimit)
{
    SimulatedBleCentral central;
    // This one has no name and is recognised by the service it advertises, so the list shows it
    // under a general name. All three peers appear well within the 150 ms scan.
    central.addGattPeer(kPhomemoPrinterId, QString(), std::make_shared<SimulatedLabelPrinter>(), 10ms);
    SimulatedLabelPrinter::Options quiet;
    quiet.advertisesService = false;
    central.addGattPeer(QStringLiteral("AA:BB:CC:00:00:36"), QStringLiteral("M220"),
                        std::make_shared<SimulatedLabelPrinter>(quiet), 20ms);
    // Neither the service nor the name speaks for a printer, so this one must stay out of the
    // list.
    central.addGattPeer(QStringLiteral("AA:BB:CC:00:00:37"), QStringLiteral("Headphones"),
                        std::make_shared<SimulatedLabelPrinter>(quiet), 30ms);
    PhomemoScannerOptions options;
    options.scanLimit = 150ms;
    PhomemoBleScanner scanner(central, options);
    ScanLog log(scanner);
    scanner.scan();
    ASSERT_TRUE(test::spinUntil([&] { return log.finished == 1; }, 2000));
    ASSERT_FALSE(log.lists.empty());
    EXPECT_EQ(log.lists.back(), (QList<FoundLabelPrinter>{{kPhomemoPrinterId, QStringLiteral("Label printer")},
                                                            {QStringLiteral("AA:BB:CC:00:00:36"),
                                                             QStringLiteral("M220")}}));
    EXPECT_TRUE(log.errors.isEmpty());
    // The scan must run without a service filter, since a filter would hide the M220, which does
    // not advertise the service.
    EXPECT_FALSE(central.lastServiceFilter());
}

TEST(PhomemoBleScannerTest, FailuresEndTheScanWithTheirMessage)
{
    SimulatedBleCentral central(BleAdapterState::off);
    PhomemoScannerOptions options;
    options.adapterLimit = 100ms;
    options.scanLimit = 150ms;
    PhomemoBleScanner scanner(central, options);
    ScanLog log(scanner);
    scanner.scan();
    ASSERT_TRUE(test::spinUntil([&] { return log.finished == 1; }, 2000));
    EXPECT_EQ(log.errors, QStringList{QStringLiteral("Bluetooth is off")});

    central.setAdapterState(BleAdapterState::on);
    central.failNextScan(QStringLiteral("radio busy"));
    scanner.scan();
    ASSERT_TRUE(test::spinUntil([&] { return log.finished == 2; }, 2000));
    // The radio's own text is replaced by a fixed message. The same scanner is used again after
    // its first failure, and each failed scan also signals its end once.
    EXPECT_EQ(log.errors.last(), QStringLiteral("Bluetooth scan failed"));
}

TEST(PhomemoBleScannerTest, ANewScanOrStopEndsTheRunningOne)
{
    SimulatedBleCentral central;
    PhomemoScannerOptions options;
    // Long enough that the limit does not end a scan here; the ends counted below come from the
    // second scan and from stop.
    options.scanLimit = 5s;
    PhomemoBleScanner scanner(central, options);
    ScanLog log(scanner);
    scanner.scan();
    ASSERT_TRUE(test::spinUntil([&] { return central.isScanning(); }));
    scanner.scan();
    // Checked without running the event loop: the old scan has to report its end within the call
    // that replaces it. The same holds for stop below.
    EXPECT_EQ(log.finished, 1);
    ASSERT_TRUE(test::spinUntil([&] { return central.scansStarted() == 2; }));
    scanner.stop();
    EXPECT_EQ(log.finished, 2);
    EXPECT_FALSE(central.isScanning());
    EXPECT_FALSE(scanner.isRunning());
}

TEST(PhomemoProtocolTest, StatusFramesAndStreamDecoding)
{
    // The leading byte belongs to no frame and is skipped. A battery at 19 is reported as low and
    // one at 20 gives no event, and of the two frames written in hex only one gives an event.
    QByteArray reply = QByteArray::fromHex("00") + phomemo::statusFrame(PhomemoEvent::coverOpen) +
                       phomemo::batteryFrame(19) + phomemo::batteryFrame(20) + QByteArray::fromHex("1a0301") +
                       QByteArray::fromHex("1a0300") + phomemo::statusFrame(PhomemoEvent::statusEnd);
    EXPECT_EQ(phomemo::parseStatus(reply),
              (std::vector<PhomemoEvent>{PhomemoEvent::coverOpen, PhomemoEvent::batteryLow, PhomemoEvent::outOfLabels,
                                         PhomemoEvent::statusEnd}));

    phomemo::StreamDecoder decoder;
    const QByteArray stream = phomemo::jobStart() + phomemo::copy(pattern()) + phomemo::jobEnd();
    std::size_t items = 0;
    // An MTU of 23 leaves 20 bytes per piece, so the label is cut at arbitrary places and the
    // decoder has to carry unfinished items from one call to the next.
    for (const QByteArray& piece : phomemo::chunks(stream, 23)) {
        EXPECT_LE(piece.size(), 20);
        items += decoder.feed(piece).size();
    }
    EXPECT_EQ(items, 5u); // start, copy, feed, status request, end
    ASSERT_EQ(decoder.copies().size(), 1u);
    EXPECT_EQ(decoder.copies()[0], pattern());
    // After a complete job the decoder expects a new command, and a byte that starts none is an
    // error rather than being skipped.
    EXPECT_THROW(decoder.feed(QByteArray::fromHex("ff")), std::runtime_error);
}

} // namespace
} // namespace kb::label_printer
