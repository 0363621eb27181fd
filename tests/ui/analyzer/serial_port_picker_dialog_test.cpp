/*
 * Checks how a serial port is chosen for the analyzer, first on the picker dialog alone and then
 * through the transport options that open it. Ports come from a list the tests edit, read again
 * through a lister at each refresh, so no hardware is needed. An option builds its transport
 * either directly with create or, where it has something to ask, through configure, a coroutine
 * that ends when the picker closes. The remembered port outlives these objects and is shared
 * between tests, so the option tests clear it before relying on it and leave it empty.
 */
#include "ui/analyzer/serial_port_picker_dialog.h"
#include "ui/analyzer/analyzer_transport_options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "analyzer/transport/demo_analyzer_transport.h"
#include "analyzer/transport/desktop_serial_transport.h"
#include "shearwater/ble/ble_test_support.h"
#include "support/qt/screenshot.h"
#include "ui/components/component_button.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using kb::shearwater::test::spinUntil;

namespace {

template <typename W>
W* child(QWidget& root, const char* name)
{
    // Gives null when no child has this name and type; hidden children are found as well, so
    // visibility needs its own check.
    return root.findChild<W*>(QString::fromLatin1(name));
}

/// A port list the test changes between loads, as ports come and go.
struct Ports {
    QStringList current;
    analyzer::SerialPortLister lister()
    {
        // Captures this, so the Ports object must outlive every dialog or option that holds the
        // lister. The list is read at each call, which is how a later change to current reaches
        // the next refresh.
        return [this] { return analyzer::rankSerialPorts(current); };
    }
};

void showDialog(SerialPortPickerDialog& dialog)
{
    dialog.show();
    (void)QTest::qWaitForWindowExposed(&dialog);
}

// Finds a picker that configure opened itself and to which the test has no pointer. Spins the
// event loop until one is visible and gives null if the wait of 3000 runs out, so callers must
// check the result.
SerialPortPickerDialog* openPicker()
{
    SerialPortPickerDialog* found = nullptr;
    spinUntil(
        [&] {
            // Only a visible dialog counts, so a picker closed earlier but not yet deleted is not
            // mistaken for the new one.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<SerialPortPickerDialog*>(w); d && d->isVisible())
                    found = d;
            return found != nullptr;
        },
        3000);
    return found;
}

} // namespace

TEST(SerialPortPickerDialogTest, EmptyListExplainsAndConnectWaitsForAPort)
{
    test::ThemedHost host;
    host.showAt(QSize(480, 320));
    Ports ports;
    SerialPortPickerDialog dialog(ports.lister(), std::nullopt, &host);
    showDialog(dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Analyzer port"));
    auto* none = child<QLabel>(dialog, "serial-port-none");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->text(),
              QStringLiteral("No serial ports found. Plug in the analyzer with a USB data cable, then refresh."));
    // The drop-down exists even without ports and is only hidden, so the same widget can be shown
    // after a refresh.
    EXPECT_FALSE(child<QComboBox>(dialog, "serial-port-dropdown")->isVisible());
    auto* connect = child<ComponentButton>(dialog, "serial-port-connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_EQ(child<QToolButton>(dialog, "serial-port-refresh")->toolTip(), QStringLiteral("Refresh"));
    test::saveScreenshot(dialog, QStringLiteral("serial_port_picker_empty"));

    // Two ports, neither likely: nothing is chosen for the user.
    ports.current = {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyUSB0")};
    QTest::mouseClick(child<QToolButton>(dialog, "serial-port-refresh"), Qt::LeftButton);
    auto* dropdown = child<QComboBox>(dialog, "serial-port-dropdown");
    EXPECT_TRUE(dropdown->isVisible());
    EXPECT_FALSE(none->isVisible());
    EXPECT_EQ(dropdown->count(), 2);
    // An index of -1 means no selection, the state in which the combo box shows its placeholder.
    // Connect stays disabled with it, although ports are now listed.
    EXPECT_EQ(dropdown->currentIndex(), -1);
    EXPECT_EQ(dropdown->placeholderText(), QStringLiteral("Choose a port"));
    EXPECT_FALSE(connect->isEnabled());
    test::saveScreenshot(dialog, QStringLiteral("serial_port_picker_unchosen"));
}

TEST(SerialPortPickerDialogTest, RefreshKeepsTheSelectionWhileItsPortIsThere)
{
    test::ThemedHost host;
    host.showAt(QSize(480, 320));
    Ports ports;
    // The likely port is deliberately not first here, so finding it preselected proves that the
    // list was ranked and not taken as it came.
    ports.current = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyUSB1")};
    SerialPortPickerDialog dialog(ports.lister(), std::nullopt, &host);
    showDialog(dialog);
    auto* dropdown = child<QComboBox>(dialog, "serial-port-dropdown");
    // The likely analyzer port comes first and is preselected.
    EXPECT_EQ(dialog.selectedPort(), QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(dropdown->currentText(), QStringLiteral("/dev/ttyACM0"));
    EXPECT_TRUE(child<ComponentButton>(dialog, "serial-port-connect")->isEnabled());
    test::saveScreenshot(dialog, QStringLiteral("serial_port_picker_preselected"));

    // The user picks another port; a port plugged in meanwhile appears on
    // refresh and the choice stays.
    dropdown->setCurrentIndex(2);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it by hand.
    Q_EMIT dropdown->activated(2);
    EXPECT_EQ(dialog.selectedPort(), QStringLiteral("/dev/ttyUSB1"));
    ports.current.append(QStringLiteral("/dev/ttyACM3"));
    QTest::mouseClick(child<QToolButton>(dialog, "serial-port-refresh"), Qt::LeftButton);
    EXPECT_EQ(dropdown->count(), 4);
    // The new port may move the others to different rows, so the selection has to be kept by port
    // name rather than by index.
    EXPECT_EQ(dialog.selectedPort(), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(dropdown->currentText(), QStringLiteral("/dev/ttyUSB1"));
    test::saveScreenshot(dialog, QStringLiteral("serial_port_picker_refreshed"));

    // Unplugged: the selection falls back by the same rules.
    ports.current = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM3")};
    QTest::mouseClick(child<QToolButton>(dialog, "serial-port-refresh"), Qt::LeftButton);
    // The chosen port is gone, and of the two left the ttyACM one is the likely analyzer, so it is
    // selected even though ttyUSB0 was listed before it.
    EXPECT_EQ(dialog.selectedPort(), QStringLiteral("/dev/ttyACM3"));
}

TEST(SerialPortPickerDialogTest, StartsAtTheInitialPortWhenListed)
{
    Ports ports;
    ports.current = {QStringLiteral("COM3"), QStringLiteral("COM4")};
    // These dialogs are never shown: the starting selection is already made in the constructor.
    EXPECT_EQ(SerialPortPickerDialog(ports.lister(), QStringLiteral("COM4")).selectedPort(), QStringLiteral("COM4"));
    // Two equally unlikely ports leave the choice open, whereas a single port, as in the next
    // check, is selected without being a likely one.
    EXPECT_EQ(SerialPortPickerDialog(ports.lister(), std::nullopt).selectedPort(), std::nullopt);
    ports.current = {QStringLiteral("COM3")};
    EXPECT_EQ(SerialPortPickerDialog(ports.lister(), std::nullopt).selectedPort(), QStringLiteral("COM3"));
    // A lister that fails shows the empty list.
    SerialPortPickerDialog failing([]() -> QStringList { throw std::runtime_error("no sysfs"); }, std::nullopt);
    // The lister's exception must not leave the constructor; it is treated like a computer without
    // ports.
    EXPECT_TRUE(failing.ports().isEmpty());
}

TEST(AnalyzerTransportOptionsTest, OffersUsbThenDemo)
{
    // Clears what an earlier test may have left, since a remembered port would take precedence
    // over the preselected one below.
    setRememberedSerialPort(QString());
    Ports ports;
    AnalyzerTransportEnvironment env;
    env.listPorts = ports.lister();
    const auto options = defaultAnalyzerTransportOptions(std::nullopt, env);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, QStringLiteral("USB"));
    EXPECT_FALSE(options[0].isDemo);
    // A callable configure marks an option that has a question to ask first; Demo has none and
    // leaves it empty.
    EXPECT_TRUE(static_cast<bool>(options[0].configure));
    EXPECT_EQ(options[1].label, QStringLiteral("Demo"));
    EXPECT_TRUE(options[1].isDemo);
    EXPECT_FALSE(static_cast<bool>(options[1].configure));
    EXPECT_NE(dynamic_cast<analyzer::DemoAnalyzerTransport*>(options[1].create().get()), nullptr);

    // USB built without asking: the remembered port, else the preselected
    // one, else the empty name.
    const auto portOf = [&] {
        // Builds a new transport at each call, so the result follows the current list and the
        // remembered port. The local keeps the transport alive while its name is read, and the odd
        // fallback text cannot be confused with the valid empty name.
        auto transport = options[0].create();
        auto* serial = dynamic_cast<analyzer::DesktopSerialTransport*>(transport.get());
        return serial ? serial->portName() : QStringLiteral("<not serial>");
    };
    EXPECT_EQ(portOf(), QString());
    ports.current = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM1")};
    EXPECT_EQ(portOf(), QStringLiteral("/dev/ttyACM1"));
    setRememberedSerialPort(QStringLiteral("/dev/ttyUSB0"));
    // The remembered port wins over ttyACM1, which ranking alone would preselect.
    EXPECT_EQ(portOf(), QStringLiteral("/dev/ttyUSB0"));
    setRememberedSerialPort(QString());

    // A bridge option handed in is offered last.
    AnalyzerTransportOption bridge;
    bridge.label = QStringLiteral("Bridge");
    const auto withBridge = defaultAnalyzerTransportOptions(bridge, env);
    ASSERT_EQ(withBridge.size(), 3u);
    EXPECT_EQ(withBridge[2].label, QStringLiteral("Bridge"));
}

TEST(AnalyzerTransportOptionsTest, UsbConfigureOpensThePickerAtTheRememberedPort)
{
    test::ThemedHost host;
    host.showAt(QSize(480, 320));
    Ports ports;
    ports.current = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyACM0")};
    AnalyzerTransportEnvironment env;
    env.listPorts = ports.lister();
    const auto options = defaultAnalyzerTransportOptions(std::nullopt, env);

    // Picking a port remembers it and builds the transport for it.
    setRememberedSerialPort(QString());
    // Tells three states apart: no value while configure is still running, a null pointer after a
    // cancel, and a transport after Connect.
    std::optional<std::shared_ptr<analyzer::AnalyzerTransport>> built;
    // The coroutine lambda is a named local: a temporary closure would be
    // gone while the coroutine, suspended in configure, still reads its
    // captures.
    const auto configure = [&]() -> QCoro::Task<> { built = co_await options[0].configure(&host); };
    // The task is kept in a local while the picker is open; the test then works the dialog from
    // outside and waits for built to be set.
    auto pick = configure();
    auto* dialog = openPicker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedPort(), QStringLiteral("/dev/ttyACM0"));
    auto* dropdown = child<QComboBox>(*dialog, "serial-port-dropdown");
    // Looked up by text because the ranking changes the order in which the ports were given.
    const int usb1 = dropdown->findText(QStringLiteral("/dev/ttyUSB1"));
    dropdown->setCurrentIndex(usb1);
    Q_EMIT dropdown->activated(usb1);
    QTest::mouseClick(child<ComponentButton>(*dialog, "serial-port-connect"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return built.has_value(); }, 3000));
    auto* serial = dynamic_cast<analyzer::DesktopSerialTransport*>(built->get());
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->portName(), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(rememberedSerialPort(), QStringLiteral("/dev/ttyUSB1"));

    // The next configure starts at the remembered port; Cancel builds nothing.
    built.reset();
    // The reset before this call is needed: with the old value still in built, the wait below
    // would return at once.
    auto cancel = configure();
    dialog = openPicker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedPort(), QStringLiteral("/dev/ttyUSB1"));
    test::saveScreenshot(*dialog, QStringLiteral("serial_port_picker_remembered"));
    QTest::mouseClick(child<QPushButton>(*dialog, "serial-port-cancel"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return built.has_value(); }, 3000));
    // Cancel finishes the coroutine with a null transport rather than leaving it suspended, and
    // the remembered port stays as it was.
    EXPECT_EQ(*built, nullptr);
    EXPECT_EQ(rememberedSerialPort(), QStringLiteral("/dev/ttyUSB1"));

    // With no port at all the picker still opens, showing the empty text.
    ports.current.clear();
    built.reset();
    auto empty = configure();
    dialog = openPicker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(child<QLabel>(*dialog, "serial-port-none")->isVisible());
    // Closes through reject instead of the Cancel button, and must give the same null result.
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return built.has_value(); }, 3000));
    EXPECT_EQ(*built, nullptr);
    // The remembered port outlives this test, so it is cleared for those that run afterwards.
    setRememberedSerialPort(QString());
}
