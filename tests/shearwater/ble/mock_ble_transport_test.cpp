/*
 * Checks the transport that stands in for a dive computer: it gives a fixed identity and manifest
 * and serves dive logs from files under a root path. Its calls are asynchronous, so test::run
 * waits for a result, and a download is a queue read with next() until it yields nothing.
 * Cancelling ends that stream early.
 */
#include "shearwater/ble/mock_ble_transport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/temp_dir.h"
#include "ble_test_support.h"

using namespace kb::shearwater;
using namespace std::chrono_literals;

namespace {

constexpr MockBleDelays kQuick{1ms, 1ms, 1ms};

QString rootOf(const kb::test::TempDir& dir)
{
    // The closing slash is needed since the file name is appended directly to the root; kAssetRoot
    // ends in one too.
    return QString::fromStdString(dir.path().string()) + QStringLiteral("/");
}

} // namespace

TEST(MockBleTransportTest, FixedIdentityAndManifest)
{
    MockBleTransport mock(1ms, MockBleTransport::kAssetRoot, kQuick);
    test::run(mock.connectMock());
    const DeviceInfo info = test::run(mock.readDeviceInfo());
    EXPECT_EQ(info.serial, "B89641E4");
    EXPECT_EQ(info.firmware, "V103 DiveCAN");
    EXPECT_EQ(info.hardwareId, 0xB407);
    EXPECT_EQ(info.model, kb::model::ShearwaterModel::petrel3);
    EXPECT_EQ(info.logBaseAddress, 0x80000000u);
    ASSERT_TRUE(mock.deviceInfo());

    const auto manifest = test::run(mock.readManifest());
    ASSERT_EQ(manifest.size(), 8u);
    const ManifestEntry& first = manifest.front();
    EXPECT_EQ(first.diveNumber, 718);
    EXPECT_EQ(first.marker, kDiveMarker);
    EXPECT_EQ(first.startAddress, 718u * 0x10000u);
    EXPECT_EQ(first.endAddress, 719u * 0x10000u);
    // Dive 718 is 0x2CE, and its low byte CE ends the fingerprint. Its addresses span 0x10000, up
    // to where number 719 would start.
    EXPECT_EQ(first.fingerprint, (Fingerprint{0x00, 0x00, 0x00, 0xCE}));
    EXPECT_EQ(first.timestamp, 718u * 86400u + 1715161125u);
    EXPECT_EQ(manifest.back().diveNumber, 711);
}

TEST(MockBleTransportTest, DownloadsInGivenOrderAndSkipsMissingLogs)
{
    kb::test::TempDir assets;
    std::ofstream(assets.file("dive_718.bin"), std::ios::binary) << "AB";
    std::ofstream(assets.file("dive_716.bin"), std::ios::binary) << "C";
    MockBleTransport mock(1ms, rootOf(assets), kQuick);
    const auto all = MockBleTransport::simulatedManifest(); // 718, 717, 716, ...
    auto queue = mock.downloadDives({all[0], all[1], all[2]});
    std::vector<DownloadEvent> events;
    while (auto e = test::run(queue->next()))
        events.push_back(std::move(*e));
    // The two dives with a file give a progress and a dive event each. The dive index counts
    // positions in the request, so 716 keeps index 2.
    ASSERT_EQ(events.size(), 4u);
    const auto& p0 = std::get<DownloadProgressEvent>(events[0]);
    EXPECT_EQ(p0.diveIndex, 0);
    EXPECT_EQ(p0.diveCount, 3);
    // Progress reports the address span, not the file's two bytes.
    EXPECT_EQ(p0.bytesReceived, 0x10000);
    EXPECT_EQ(p0.bytesExpected, 0x10000);
    EXPECT_EQ(std::get<DownloadedDive>(events[1]).bytes, (Bytes{'A', 'B'}));
    EXPECT_EQ(std::get<DownloadProgressEvent>(events[2]).diveIndex, 2); // 717 skipped without events
    EXPECT_EQ(std::get<DownloadedDive>(events[3]).entry.diveNumber, 716);
}

TEST(MockBleTransportTest, CancelAfterFirstEventEndsTheStream)
{
    kb::test::TempDir assets;
    for (int n = 711; n <= 718; ++n)
        std::ofstream(assets.file("dive_" + std::to_string(n) + ".bin"), std::ios::binary) << "x";
    MockBleTransport mock(5ms, rootOf(assets), kQuick);
    auto queue = mock.downloadDives(MockBleTransport::simulatedManifest());
    ASSERT_TRUE(test::run(queue->next()));
    queue->cancel();
    // The condition stays false, so this waits the full 60 ms. A producer still at work would have
    // queued further dives at 5 ms steps.
    test::spinUntil([] { return false; }, 60); // time for several more dives
    EXPECT_FALSE(test::run(queue->next()));
}

TEST(MockBleTransportTest, ServesTheShippedLogsWhichTheParserAccepts)
{
    const QString shipped = QStringLiteral(KB_RESOURCES_DIR "/simulated_dives/");
    MockBleTransport mock(1ms, shipped, kQuick);
    const DeviceInfo info = test::run(mock.readDeviceInfo());
    auto queue = mock.downloadDives(MockBleTransport::simulatedManifest());
    // The parser is set up with the model the transport reports, so identity and logs must fit
    // together.
    const ShearwaterDiveParser parser(info.model);
    int dives = 0;
    while (auto e = test::run(queue->next())) {
        if (const auto* dive = std::get_if<DownloadedDive>(&*e)) {
            SCOPED_TRACE(dive->entry.diveNumber);
            ++dives;
            EXPECT_NO_THROW((void)parser.parseOne(dive->bytes));
        }
    }
    // Needed because a missing log is skipped silently; without the count the test could pass with
    // no dives at all.
    EXPECT_EQ(dives, 8);

    // The application's resource file puts each log where the transport looks.
    std::ifstream qrc(KB_RESOURCES_DIR "/simulated_dives.qrc");
    const std::string text((std::istreambuf_iterator<char>(qrc)), {});
    EXPECT_NE(text.find("prefix=\"/test/fixtures/dives\""), std::string::npos);
    for (int n = 711; n <= 718; ++n) {
        const std::string name = "dive_" + std::to_string(n) + ".bin";
        // Checked as text: prefix, slash and alias together must form the path under kAssetRoot.
        EXPECT_NE(text.find("alias=\"" + name + "\">simulated_dives/" + name + "<"), std::string::npos) << name;
    }
    EXPECT_EQ(MockBleTransport::kAssetRoot, QStringLiteral(":/test/fixtures/dives/"));
}
