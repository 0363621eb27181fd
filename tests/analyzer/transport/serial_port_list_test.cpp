/*
 * Checks how serial port names are found, sorted and preselected. listDesktopSerialPorts reads a
 * directory laid out like the Linux tty class, rankSerialPorts filters and orders names, and
 * preselectSerialPort picks one or none. The first two are tested on plain name lists and the
 * listing on a temporary directory tree, so no real port is needed.
 */
#include "analyzer/transport/serial_port_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

using namespace kb::analyzer;

namespace {
QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* n : list)
        out.append(QString::fromLatin1(n));
    return out;
}
} // namespace

TEST(SerialPortListTest, RanksCandidatesLikelyFirstAndComByNumber)
{
    struct Case {
        QStringList in;
        QStringList out;
    };
    // COM ports sort by number, so COM10 follows COM3, and duplicates collapse. Matching ignores
    // case but keeps the spelling, as with com1. On Linux ttyACM goes ahead of ttyUSB, while ttyS
    // and pts entries drop out. A number far beyond a 32-bit integer must still sort last, not
    // fail or wrap round.
    const std::vector<Case> cases = {
        {names({"COM10", "COM3", "COM3", "COM1"}), names({"COM1", "COM3", "COM10"})},
        {names({"CNCA0", "COM2", "com1"}), names({"com1", "COM2"})},
        {names({"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM1", "/dev/ttyACM0", "/dev/pts/3"}),
         names({"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0"})},
        {names(
             {"/dev/cu.Bluetooth-Incoming-Port", "/dev/cu.debug-console", "/dev/cu.serial1", "/dev/cu.usbmodem14101"}),
         names({"/dev/cu.usbmodem14101", "/dev/cu.serial1"})},
        {names({"COM99999999999999999999", "COM100"}), names({"COM100", "COM99999999999999999999"})},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rankSerialPorts(c.in), c.out) << c.in.join(QLatin1Char(' ')).toStdString();
}

TEST(SerialPortListTest, PreselectsThePreviousThenTheLikelyThenTheOnlyPort)
{
    struct Case {
        QStringList ports;
        std::optional<QString> previous;
        std::optional<QString> expected;
    };
    // A previous port wins only while it is still listed: COM9 is gone, and with two equal
    // candidates left nothing is chosen. With no previous port, ttyACM2 is taken over ttyUSB0.
    const std::vector<Case> cases = {
        {names({"COM3", "COM4"}), std::nullopt, std::nullopt},
        {names({"COM3"}), std::nullopt, QStringLiteral("COM3")},
        {names({"COM3", "COM4"}), QStringLiteral("COM4"), QStringLiteral("COM4")},
        {names({"COM3", "COM4"}), QStringLiteral("COM9"), std::nullopt},
        {names({"/dev/ttyUSB0", "/dev/ttyACM2"}), std::nullopt, QStringLiteral("/dev/ttyACM2")},
        {names({"/dev/ttyUSB0", "/dev/ttyACM2"}), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB0")},
        {{}, QStringLiteral("COM1"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preselectSerialPort(c.ports, c.previous), c.expected) << c.ports.join(QLatin1Char(' ')).toStdString();
}

TEST(SerialPortListTest, ListsTtyEntriesThatHaveADevice)
{
    namespace fs = std::filesystem;
    kb::test::TempDir sys;
    const fs::path devices = sys.path() / "devices";
    fs::create_directories(devices / "usb1");
    // Serial lines have a device link; virtual terminals do not.
    for (const char* entry : {"ttyUSB0", "ttyACM0", "ttyS0"}) {
        // ttyS0 gets a device link like the other two, so its absence from the result comes from
        // its name, not from the link.
        fs::create_directories(sys.path() / "tty" / entry);
        fs::create_directory_symlink(devices / "usb1", sys.path() / "tty" / entry / "device");
    }
    // ttyACM9 has a promising name but no device link, so the name alone must not get it listed.
    for (const char* entry : {"tty1", "ttyACM9", "console"})
        fs::create_directories(sys.path() / "tty" / entry);
    const QString root = QString::fromStdString((sys.path() / "tty").string());
    EXPECT_EQ(listDesktopSerialPorts(root), names({"/dev/ttyACM0", "/dev/ttyUSB0"}));
    // A directory that does not exist gives an empty list and no exception.
    EXPECT_TRUE(listDesktopSerialPorts(root + QStringLiteral("/missing")).isEmpty());
}
