/*
 * Covers the parts of the real Bluetooth link that can run without a dive computer: sorting out
 * standard services, choosing characteristics, and the state after a failed connect.
 */
#include "shearwater/ble/central_ble_io.h"

#include <QBluetoothAddress>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "shearwater/ble/core/protocol_exception.h"
#include "ble_test_support.h"

using namespace kb::shearwater;

TEST(CentralBleIoTest, StandardServicesAreNeverTheDiveComputers)
{
    // Generic Access (0x1800), Device Information (0x180A) and a 32-bit SIG
    // UUID sit on the Bluetooth base UUID; vendor services do not.
    EXPECT_TRUE(isStandardService(QBluetoothUuid(quint16(0x1800))));
    EXPECT_TRUE(isStandardService(QBluetoothUuid(QBluetoothUuid::ServiceClassUuid::DeviceInformation)));
    // Becomes 12345678-0000-1000-8000-00805f9b34fb, so the base is recognised whatever the first
    // group holds.
    EXPECT_TRUE(isStandardService(QBluetoothUuid(quint32(0x12345678))));
    EXPECT_FALSE(isStandardService(QBluetoothUuid(QStringLiteral("{6e400001-b5a3-f393-e0a9-e50e24dcca9e}"))));
    // Differs from the base only in its last byte, fc for fb; a familiar first group is not
    // enough.
    EXPECT_FALSE(isStandardService(QBluetoothUuid(QStringLiteral("{00001800-0000-1000-8000-00805f9b34fc}"))));
}

TEST(CentralBleIoTest, CharacteristicsNeedAWriterAndANotifier)
{
    EXPECT_FALSE(pickLinkCharacteristics({}));
    // A default-constructed characteristic is invalid and has no properties, so it can neither
    // write nor notify.
    EXPECT_FALSE(pickLinkCharacteristics({QLowEnergyCharacteristic()}));
}

TEST(CentralBleIoTest, WithoutAdapterConnectFailsAndLinkStaysClosed)
{
    test::keepDebugLogInMemory();
    const QBluetoothDeviceInfo device(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")), QStringLiteral("Petrel"),
                                      0);
    CentralBleIo io(device);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(test::run(io.connect()), ProtocolException);
    // The failure must come by itself within 25 seconds, not hang the caller.
    EXPECT_LT(clock.elapsed(), 25000);
    EXPECT_THROW(test::run(io.writeBytes(Bytes{0x01, 0x00})), LinkStateError);
    EXPECT_THROW((void)test::run(io.readFrames(std::chrono::milliseconds(10))), LinkStateError);
    test::run(io.disconnect());
}
