// The "Find bridge" dialog offscreen over the simulated central: a bridge and
// a label printer nearby (only the bridge advertises the UART service), an
// adapter that is off or missing, a scan that finds nothing.
#include "ui/analyzer/find_bridge_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "analyzer/bridge/simulated_bridge_peer.h"
#include "label_printer/simulated_label_printer.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;

// Id of the bridge peer in these tests. The dialog names each result button with the peer's id at
// the end, so lookups append this constant to the prefix "analyzer-bridge-result-".
const QString kFoundBridge = QStringLiteral("AA:BB:CC:00:00:36");

// Sets up one central with both peers and a host for the dialog. A test reaches the dialog either
// through showFindBridgeDialog, which hands back a task, or through open, which gives the bare
// dialog and no result.
struct Fixture {
    Fixture()
    {
        central.addGattPeer(kFoundBridge, QStringLiteral("Keel Bridge"), std::make_shared<analyzer::SimulatedBridgePeer>(),
                            50ms);
        central.addGattPeer(QStringLiteral("AA:BB:CC:00:00:35"), QStringLiteral("Phomemo M110"),
                            std::make_shared<label_printer::SimulatedLabelPrinter>(), 10ms);
    }

    /// The dialog over the host, shown.
    FindBridgeDialog* open(analyzer::BridgeScanOptions options)
    {
        host.showAt(QSize(480, 320));
        // The host is the parent and so owns the dialog; a caller that wants it gone sooner may
        // delete it itself.
        auto* dialog = new FindBridgeDialog(central, options, &host);
        dialog->show();
        return dialog;
    }

    template <typename W>
    static W* find(QWidget* dialog, const QString& name)
    {
        // Searches the whole tree below the dialog, hidden widgets included, and gives null when
        // no widget has both the type and the name.
        return dialog->findChild<W*>(name);
    }

    // Declared before the host, so it is destroyed after it: dialogs still parented to the host go
    // while the central they were built with exists.
    shearwater::SimulatedBleCentral central;
    test::ThemedHost host;
};

} // namespace

TEST(FindBridgeDialogTest, SearchesThenListsOnlyBridgesAndReturnsTheOneChosen)
{
    Fixture f;
    // The dialog is looked up right after this call, with no event processing between, so the task
    // must have created it before first suspending.
    auto task = showFindBridgeDialog(&f.host, f.central, analyzer::BridgeScanOptions{2000ms, 200ms});
    FindBridgeDialog* dialog = f.host.findChild<FindBridgeDialog*>(QStringLiteral("find-bridge-dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Find bridge");
    // Scanning may start only once the event loop turns, so the test spins rather than checking at
    // once.
    ASSERT_TRUE(test::spinUntil([&] { return f.central.isScanning(); }));
    ASSERT_TRUE(Fixture::find<QWidget>(dialog, QStringLiteral("analyzer-bridge-searching")));
    EXPECT_EQ(Fixture::find<QPushButton>(dialog, QStringLiteral("find-bridge-cancel"))->text(), "Cancel");
    test::saveScreenshot(*dialog, QStringLiteral("analyzer-find-bridge-searching"));
    // What the search finds comes in room kept for it: Cancel stays put.
    QWidget* list = Fixture::find<QWidget>(dialog, QStringLiteral("find-bridge-list"));
    ASSERT_TRUE(list);
    // Takes the positions of the list itself and of everything outside it. Widgets inside the list
    // are left out because results are expected to change them. Events are processed first so that
    // pending layout work is done before measuring.
    const auto places = [&] {
        QCoreApplication::processEvents();
        return test::placesOf(*dialog, *dialog, [list](const QWidget& w) { return &w == list || !list->isAncestorOf(&w); });
    };
    // Must be taken while the search has no result yet; it is the reference for the comparison
    // once the entry has appeared.
    const std::vector<std::string> before = places();

    const QString entryName = QStringLiteral("analyzer-bridge-result-") + kFoundBridge;
    ASSERT_TRUE(test::spinUntil([&] { return Fixture::find<QPushButton>(dialog, entryName) != nullptr; }));
    QCoreApplication::processEvents();
    // The list counts among the compared widgets, so a list that grew to fit its entry would fail
    // here just as a shifted Cancel button would.
    EXPECT_EQ(places(), before);
    auto* entry = Fixture::find<QPushButton>(dialog, entryName);
    EXPECT_TRUE(entry->text().contains("Keel Bridge"));
    // Checked after the bridge's entry has appeared, so a list that is merely still empty cannot
    // satisfy it.
    EXPECT_FALSE(Fixture::find<QPushButton>(dialog, QStringLiteral("analyzer-bridge-result-AA:BB:CC:00:00:35")));
    // The service is also passed to the central as a scan filter, so selection does not rest on
    // the advertised name.
    EXPECT_EQ(f.central.lastServiceFilter(),
              QBluetoothUuid(QStringLiteral("6e400001-b5a3-f393-e0a9-e50e24dcca9e")));
    test::saveScreenshot(*dialog, QStringLiteral("analyzer-find-bridge-found"));

    // Counted just before the click, so that a stop from earlier in the search cannot pass for the
    // one that the choice must cause.
    const int stopsBefore = f.central.scansStopped();
    QTest::mouseClick(entry, Qt::LeftButton);
    // Runs the task to its end and takes its result; an empty optional would mean that no bridge
    // was chosen.
    const std::optional<analyzer::FoundBridge> chosen = test::runTask(std::move(task));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->remoteId, kFoundBridge);
    EXPECT_EQ(chosen->name, "Keel Bridge");
    EXPECT_GT(f.central.scansStopped(), stopsBefore);
    EXPECT_FALSE(f.central.isScanning());
}

TEST(FindBridgeDialogTest, EndStates)
{
    // One way for a search to end without a result. Both adapter cases keep the bridge present, so
    // a missing entry there is due to the adapter and not to an empty neighbourhood.
    struct Case {
        const char* name;
        platform::BleAdapterState adapter;
        bool withBridge;
        const char* objectName;
        const char* text;
    };
    for (const Case& c :
         {Case{"off", platform::BleAdapterState::off, true, "analyzer-bridge-scan-error", "Bluetooth is off"},
          Case{"no-adapter", platform::BleAdapterState::unavailable, true, "analyzer-bridge-scan-error",
               "No Bluetooth adapter found on this computer"},
          Case{"none", platform::BleAdapterState::on, false, "analyzer-bridge-none-found",
               "No bridge found. Switch it on and keep it close."}}) {
        SCOPED_TRACE(c.name);
        shearwater::SimulatedBleCentral central(c.adapter);
        if (c.withBridge)
            central.addGattPeer(kFoundBridge, QStringLiteral("Keel Bridge"),
                                std::make_shared<analyzer::SimulatedBridgePeer>());
        test::ThemedHost host;
        host.showAt(QSize(480, 320));
        // On the stack although it has a parent: declared last, it is destroyed first and leaves
        // the host's children before the host would delete them.
        FindBridgeDialog dialog(central, analyzer::BridgeScanOptions{150ms, 100ms}, &host);
        dialog.show();
        ASSERT_TRUE(test::spinUntil([&] { return !dialog.searching(); }));
        QCoreApplication::processEvents();
        // The two adapter failures share one error label, while an empty search has a label of its
        // own. The lookup therefore checks the kind of ending and the next check its wording.
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(c.objectName));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), c.text);
        EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("analyzer-bridge-searching")));
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("analyzer-bridge-result-") + kFoundBridge));
        // Nothing runs any more: the one button closes the dialog, and says so.
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("find-bridge-cancel"))->text(), "Close");
        test::saveScreenshot(dialog, QStringLiteral("analyzer-find-bridge-") + QString::fromLatin1(c.name));
    }
}

// Bluetooth switched on after the search gave up waiting for it: the search
// runs again instead of saying "Bluetooth is off" beside an adapter that is on.
TEST(FindBridgeDialogTest, BluetoothSwitchedOnLateSearchesAgain)
{
    shearwater::SimulatedBleCentral central(platform::BleAdapterState::off);
    central.addGattPeer(kFoundBridge, QStringLiteral("Keel Bridge"), std::make_shared<analyzer::SimulatedBridgePeer>(),
                        50ms);
    test::ThemedHost host;
    host.showAt(QSize(480, 320));
    FindBridgeDialog dialog(central, analyzer::BridgeScanOptions{2000ms, 100ms}, &host);
    dialog.show();
    // The first search has to end before the adapter changes; otherwise the test would cover a
    // search still waiting for Bluetooth, not a new one.
    ASSERT_TRUE(test::spinUntil([&] { return !dialog.searching(); }));
    EXPECT_EQ(dialog.errorText(), QStringLiteral("Bluetooth is off"));

    central.setAdapterState(platform::BleAdapterState::on);
    // No events are processed after the adapter change, so the dialog must react within the
    // notification itself, dropping the old error in the same step.
    EXPECT_TRUE(dialog.searching());
    EXPECT_FALSE(dialog.errorText());
    const QString entryName = QStringLiteral("analyzer-bridge-result-") + kFoundBridge;
    ASSERT_TRUE(test::spinUntil([&] { return dialog.findChild<QPushButton*>(entryName) != nullptr; }, 10000));
    // Hidden children are found too, so the error label must be removed, not just hidden.
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("analyzer-bridge-scan-error")));
    QCoreApplication::processEvents();
    test::saveScreenshot(dialog, QStringLiteral("analyzer-find-bridge-on-late"));
}

TEST(FindBridgeDialogTest, CancelStopsTheScanAtOnceAndReturnsNone)
{
    Fixture f;
    auto task = showFindBridgeDialog(&f.host, f.central, analyzer::BridgeScanOptions{5000ms, 200ms});
    // Without a running scan, the later check that scanning has stopped would hold trivially.
    ASSERT_TRUE(test::spinUntil([&] { return f.central.isScanning(); }));
    auto* dialog = f.host.findChild<FindBridgeDialog*>(QStringLiteral("find-bridge-dialog"));
    ASSERT_TRUE(dialog);
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("find-bridge-cancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Checked straight after the click, without spinning: the scan must not wait for the task to
    // finish before it stops.
    EXPECT_FALSE(f.central.isScanning());
    EXPECT_FALSE(test::runTask(std::move(task)));

    // Closing the window in any other way stops it too.
    auto* again = f.open(analyzer::BridgeScanOptions{5000ms, 200ms});
    ASSERT_TRUE(test::spinUntil([&] { return f.central.isScanning(); }));
    again->close();
    EXPECT_FALSE(f.central.isScanning());
    // Deleting a child takes it out of its parent's list, so the host does not delete it a second
    // time.
    delete again;
}

} // namespace kb::ui
