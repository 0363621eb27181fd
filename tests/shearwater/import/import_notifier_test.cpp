/*
 * Exercises the import flow from scan to stored dives, along with the small rules it rests on.
 * Many tests lead the flow through scan, device choice, manifest and download, then check its
 * state, its counters, the stored dives and the bookmark, the saved fingerprint at which a later
 * manifest read can stop. The real transport talks to a simulated computer that outlives a single
 * session, so a second pass sees what the first one left behind. Keep-awake calls and debug lines
 * are recorded by helpers. Faults, reply limit and adapter state must be set before the flow
 * reaches the step that uses them.
 */
#include "shearwater/import/import_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBluetoothAddress>
#include <QDBusConnection>
#include <QTest>

#include <map>
#include <mutex>

#include "platform/ble/qt_ble_central.h"
#include "platform/keep_awake/dbus_keep_awake.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "shearwater/ble/shearwater_ble_transport.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/manual_flow_clock.h"
#include "support/simulated_dives.h"
#include "util/debug_log.h"

using namespace kb;
using namespace kb::shearwater;
using namespace std::chrono_literals;
using kb::test::ImportedDivesFixture;
using kb::test::runTask;
using kb::test::spinUntil;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

/// Collects debug lines while it lives.
class DebugLines {
public:
    // Replaces the process-wide sink and keeps the one it displaced. The sink captures `this`, so
    // the object must stay at its address and outlive its installation; the lock covers lines that
    // arrive from another thread.
    DebugLines()
    {
        m_previous = util::setDebugLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    // Puts the displaced sink back. Nested collectors must therefore end in reverse order of
    // creation, which local variables do by themselves.
    ~DebugLines() { util::setDebugLogSink(m_previous); }
    // Matches any part of a line, so a test can look for a fixed prefix when the rest of the
    // message varies.
    [[nodiscard]] bool contains(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    // Mutable because contains() is const and still has to lock.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    util::DebugLogSink m_previous;
};

/// Records when the flow holds the display awake; can refuse.
class RecordingKeepAwake : public platform::KeepAwake {
public:
    // The attempt is counted before the refusal, so `enables` includes calls that threw, while
    // `held` changes only on success.
    QCoro::Task<void> enable() override
    {
        ++enables;
        if (refuse)
            throw platform::KeepAwakeError("refused");
        held = true;
        co_return;
    }
    // Counts a release only if the display was held. Repeated disable() calls therefore leave
    // `releases` at 1, and a test can tell real releases from harmless extra ones.
    QCoro::Task<void> disable() override
    {
        if (held)
            ++releases;
        held = false;
        co_return;
    }
    [[nodiscard]] bool isHeld() const override { return held; }
    bool held = false;
    bool refuse = false;
    int enables = 0;
    int releases = 0;
};

using ManualClock = kb::test::ManualFlowClock;

// The one address that makeLog() registers with the simulated central; any other address stands
// for a device that cannot be reached.
constexpr const char* kAddress = "AA:BB:CC:00:00:01";

Bytes logOf(int diveNumber) { return kb::test::simulatedDiveLog(diveNumber); }

/// Dive computers behind a simulated central, driven by the real transport.
class RealTransportImport : public testing::Test {
protected:
    // No directory can be created under /proc, so the BLE debug logger gets paths it cannot write
    // to and the tests leave no log files behind. The future is already finished, so the logger
    // need not wait for the paths.
    void SetUp() override
    {
        BleDebugLogger::instance().setPathsProvider([] {
            return QtFuture::makeReadyFuture(
                BleDebugLogger::Paths{"/proc/kb-no-such-dir/ble-debug.log", "/proc/kb-no-such-dir/ble-debug.log.prev"});
        });
    }

    /// A fixture whose flow reaches `computer` under kAddress.
    std::unique_ptr<ImportedDivesFixture> makeLog(std::size_t groupSize = 20)
    {
        // The empty name makes the device nameless in scan results, which
        // NamelessDeviceIsListedWithItsAddress relies on.
        central->addDevice(QString::fromLatin1(kAddress), QString(), computer);
        ImportedDivesFixture::Options options;
        // By default the fixture imports the simulated dives while it is constructed; these tests
        // need an empty log and start the flow themselves.
        options.importNow = false;
        options.notifier.central = central;
        options.notifier.keepAwake = keepAwake;
        options.offerSimulatedDevice = false;
        options.notifier.groupSize = groupSize;
        auto factory = central->ioFactory();
        // Runs when the flow needs a transport, so replyLimit may still be changed after makeLog()
        // but not once the connection is made. The captured `this` holds because each test's log
        // is a local that goes before the test object.
        options.notifier.makeTransport = [factory, this] {
            ShearwaterBleTransport::Options o;
            o.ioFactory = factory;
            o.replyLimit = replyLimit;
            return std::make_shared<ShearwaterBleTransport>(o);
        };
        return std::make_unique<ImportedDivesFixture>(options);
    }

    /// Adds simulated dives 711, 712, ... (oldest first) to the computer.
    std::vector<ManifestEntry> addDives(int count, std::optional<int> garbled = std::nullopt)
    {
        // Returned oldest first, so entries[0] is dive 711, whereas the flow's newDives() runs
        // newest first. Take care when indexing one by the order of the other.
        std::vector<ManifestEntry> entries;
        for (int i = 0; i < count; ++i) {
            const int n = 711 + i;
            // The garbled dive gets 300 equal bytes, which the parser rejects. The computer still
            // lists and transfers it normally, so the failure appears at import and not on the
            // link.
            const Bytes log = (garbled && *garbled == n) ? Bytes(300, 0x11) : logOf(n);
            entries.push_back(computer->addDive(static_cast<std::uint16_t>(n),
                                                static_cast<std::uint32_t>(ImportedDivesFixture::startTimeOf(n)), log));
        }
        return entries;
    }

    /// Scan, pick the device, read the manifest.
    static void connectAndRead(ImportNotifier& flow)
    {
        // Lets a test call this again after a finished or failed pass. An idle flow is left alone,
        // so settings made just after a reset() survive.
        if (flow.state() != ImportFlowState::idle)
            flow.reset();
        flow.startScan();
        // A failed ASSERT returns from this helper only; the calling test carries on and may then
        // report follow-up failures.
        ASSERT_TRUE(spinUntil([&] { return !flow.discoveredDevices().empty(); }));
        runTask(flow.selectRealDevice(flow.discoveredDevices().front()));
        ASSERT_EQ(flow.state(), ImportFlowState::readingManifest) << flow.errorMessage().value_or("").toStdString();
        runTask(flow.readManifestAndFilterNew());
    }

    static std::vector<int> numbersOf(const std::vector<ManifestEntry>& entries)
    {
        std::vector<int> out;
        for (const ManifestEntry& e : entries)
            out.push_back(e.diveNumber);
        return out;
    }

    // Translates the saved fingerprint back into a dive number. Empty means that no bookmark is
    // saved; -1 means that one is saved but matches no dive on the computer, so the two cases stay
    // distinct in a failure message.
    std::optional<int> bookmarkedDive(ImportedDivesFixture& log)
    {
        const auto saved = log.importStateDao().getLastFingerprint(ImportedDivesFixture::kSerial);
        if (!saved)
            return std::nullopt;
        for (const ManifestEntry& e : computer->manifest())
            if (Bytes(e.fingerprint.begin(), e.fingerprint.end()) == *saved)
                return e.diveNumber;
        return -1;
    }

    // Shared with the flow through the fixture options, so a test can alter the devices or read
    // their counters while a session is under way.
    std::shared_ptr<SimulatedBleCentral> central = std::make_shared<SimulatedBleCentral>();
    std::shared_ptr<SimulatedDiveComputer> computer = std::make_shared<SimulatedDiveComputer>();
    std::shared_ptr<RecordingKeepAwake> keepAwake = std::make_shared<RecordingKeepAwake>();
    std::chrono::milliseconds replyLimit{5000};
};

} // namespace

TEST(ImportFlowStateTest, TextForm)
{
    EXPECT_EQ(importFlowStateText(ImportFlowState::idle), QStringLiteral("ImportFlowState.idle"));
    EXPECT_EQ(importFlowStateText(ImportFlowState::readingManifest), QStringLiteral("ImportFlowState.readingManifest"));
    EXPECT_EQ(importFlowStateText(ImportFlowState::error), QStringLiteral("ImportFlowState.error"));
}

// The number is the run of digits after a capital V, wherever that stands in the text: "Petrel V7"
// gives 7. A lower-case v, a V without digits and a number too large for 64 bits all give no
// version instead of a wrong one.
TEST(ImportNotifierRulesTest, FirmwareVersion)
{
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"V92 DiveCAN", 92},
        {"V103 DiveCAN", 103},
        {"Petrel V7", 7},
        {"DiveCAN", std::nullopt},
        {"v12", std::nullopt},
        {"V", std::nullopt},
        {"V99999999999999999999", std::nullopt}, // does not fit
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ImportNotifier::parseFirmwareVersion(text), expected) << text;
}

// 250 characters come back as 200, shorter text is unchanged, and a missing message becomes an
// empty string.
TEST(ImportNotifierRulesTest, ReasonIsCutTo200Characters)
{
    const QString longText(250, QLatin1Char('x'));
    EXPECT_EQ(ImportNotifier::failureReason(longText).size(), 200);
    EXPECT_EQ(ImportNotifier::failureReason(QStringLiteral("short")), QStringLiteral("short"));
    EXPECT_EQ(ImportNotifier::failureReason(std::nullopt), QString());
}

TEST(ImportNotifierRulesTest, BookmarkIsTheNewestRecordWithEveryOlderOneStored)
{
    // Records newest first, numbers 5 down to 1; `stored` lists the stored ones.
    std::vector<ManifestEntry> read;
    // The counter is unsigned, so the loop has to stop at 1; a condition of n >= 0 would always
    // hold.
    for (std::uint16_t n = 5; n >= 1; --n) {
        ManifestEntry e;
        e.diveNumber = n;
        read.push_back(e);
    }
    const std::vector<std::pair<std::set<int>, std::optional<int>>> cases{
        {{1, 2, 3, 4, 5}, 5}, // everything stored
        {{1, 2}, 2}, // a download cut after two
        {{1, 3, 4, 5}, 1}, // the second failed: it must be offered again
        {{3, 4, 5}, std::nullopt}, // the oldest left out
        {{}, std::nullopt},
    };
    // The rule amounts to walking up from the oldest record and stopping before the first one not
    // stored. With {1, 3, 4, 5}, dive 1 is stored and 2 is not, so the result is 1 although 5 is
    // stored too.
    for (const auto& [stored, expected] : cases) {
        const auto bookmark =
            ImportNotifier::bookmarkFor(read, [&](const ManifestEntry& e) { return stored.contains(e.diveNumber); });
        EXPECT_EQ(bookmark ? std::optional<int>(bookmark->diveNumber) : std::nullopt, expected);
    }
    // With no records there is nothing to bookmark, even if the predicate accepts everything.
    EXPECT_FALSE(ImportNotifier::bookmarkFor({}, [](const ManifestEntry&) { return true; }));
}

TEST(NotifyThrottleTest, AtMostOneAnnouncementPer100MsAndTheLastValuesAnnounced)
{
    auto clock = std::make_shared<ManualClock>();
    int value = 0;
    std::vector<std::pair<std::int64_t, int>> announced;
    // Reads `value` when the announcement is made, not when it was requested, so a delayed
    // announcement carries the newest value.
    NotifyThrottle throttle(clock, [&] { announced.emplace_back(clock->now, value); });
    const std::int64_t start = clock->now;
    for (int i = 0; i <= 10; ++i) { // progress every 30 ms for 300 ms
        clock->advanceTo(start + i * 30);
        value = i;
        throttle.notifyThrottled();
    }
    // No further notifyThrottled() call happens after 300 ms, so a value still unannounced then
    // can only come out through the pending timer.
    clock->advanceTo(start + 1000);
    ASSERT_GE(announced.size(), 3u);
    for (std::size_t i = 1; i < announced.size(); ++i)
        EXPECT_GE(announced[i].first - announced[i - 1].first, 100) << i;
    EXPECT_EQ(announced.back().second, 10); // the pending timer carried the last values
    EXPECT_FALSE(throttle.pending());
}

TEST(ImportNotifierMockTest, ImportsTheEightSimulatedDives)
{
    // The default options run the whole simulated import in the constructor, so the flow is
    // already done here.
    ImportedDivesFixture log;
    ImportNotifier& flow = log.notifier();
    EXPECT_EQ(flow.state(), ImportFlowState::done);
    EXPECT_EQ(flow.importedCount(), 8);
    EXPECT_EQ(flow.totalCount(), 8);
    EXPECT_EQ(flow.failedCount(), 0);
    EXPECT_TRUE(flow.mock());
    // Pins the id to a literal: if the way ids are derived changed, dives already stored would no
    // longer be recognised as the same.
    EXPECT_EQ(ImportedDivesFixture::diveIdOf(711), "f1cbb251f413e56596d5d6d9f50475b3");
    for (const std::string& id : ImportedDivesFixture::diveIds())
        EXPECT_TRUE(log.diveDao().diveExists(id)) << id;
    EXPECT_EQ(log.diveDao().getAllDives().size(), 8u);

    ASSERT_EQ(log.usageEvents().size(), 1u);
    const platform::UsageEvent& event = log.usageEvents().front();
    EXPECT_EQ(event.eventName, QStringLiteral("import_completed"));
    EXPECT_EQ(event.properties, (QJsonObject{{"dives", 8}, {"total", 8}, {"mock", true}}));
    // The simulated dive computer lists everything every time: no bookmark.
    EXPECT_FALSE(log.importStateDao().getLastFingerprint(ImportedDivesFixture::kSerial));

    // The second pass finds nothing new. As no bookmark exists for the simulated computer, the
    // dives are recognised by being in the log already, and the flow waits on an empty manifest
    // instead of reaching done.
    flow.reset();
    EXPECT_FALSE(flow.mock());
    EXPECT_EQ(log.importSimulatedDives(), 0);
    EXPECT_EQ(flow.state(), ImportFlowState::readingManifest);
    EXPECT_TRUE(flow.newDives().empty());
    EXPECT_TRUE(flow.deviceInfo());
}

TEST(ImportNotifierMockTest, SimulatedDeviceIsOfferedOnlyWhenAskedFor)
{
    for (const char* value : {"1", "0", ""}) {
        // Set before the fixture is built, with offerSimulatedDevice left empty so that the
        // environment decides. Only "1" switches the offer on; "0" and an empty value do not.
        qputenv("KEELBRIGHT_SIMULATED_DC", value);
        ImportedDivesFixture::Options options;
        options.importNow = false;
        options.offerSimulatedDevice = std::nullopt;
        ImportedDivesFixture log(options);
        // The fixture offers it unless the environment decides.
        log.notifier().startScan();
        EXPECT_EQ(log.notifier().showMockDevice(), std::string(value) == "1") << value;
    }
    // The environment belongs to the whole process, so a leftover value would reach tests that run
    // later.
    qunsetenv("KEELBRIGHT_SIMULATED_DC");
}

TEST(ImportNotifierMockTest, RetryClearsCountersAndTheReimportFlag)
{
    ImportedDivesFixture log;
    ImportNotifier& flow = log.notifier();
    // Set by hand so that the check after retry() proves the flag was cleared and not just never
    // set; the counters are non-zero from the finished import for the same reason.
    flow.setForceFullReimport(true);
    flow.retry();
    EXPECT_EQ(flow.state(), ImportFlowState::scanning);
    EXPECT_FALSE(flow.forceFullReimport());
    EXPECT_EQ(flow.importedCount(), 0);
    EXPECT_EQ(flow.totalCount(), 0);
    EXPECT_FALSE(flow.progressCount());
    EXPECT_FALSE(flow.deviceInfo());
}

TEST_F(RealTransportImport, NamelessDeviceIsListedWithItsAddress)
{
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    flow.startScan();
    ASSERT_TRUE(spinUntil([&] { return flow.discoveredDevices().size() == 1; }));
    EXPECT_EQ(flow.discoveredDevices().front().remoteId, QString::fromLatin1(kAddress));
    EXPECT_TRUE(flow.knownDeviceName(QString::fromLatin1(kAddress)).isEmpty());
    // The scan must not filter by service, so the central records an empty filter.
    EXPECT_FALSE(central->lastServiceFilter()); // unfiltered
}

TEST_F(RealTransportImport, ThreeEntriesWithTheSecondStoredAlready)
{
    const auto entries = addDives(3);
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    {
        // Dive 712 came in before, by another road.
        log->diveDao().importDive(
            DiveConverter::convert(712, model::ShearwaterModel::petrel3, ImportedDivesFixture::kSerialNumber,
                                   ShearwaterDiveParser(model::ShearwaterModel::petrel3).parseOne(logOf(712)).dive),
            1, logOf(712));
    }
    connectAndRead(flow);
    EXPECT_THAT(numbersOf(flow.newDives()), ElementsAre(713, 711));
    // Passes all three entries, including the stored 712. That one counts towards the total of 3
    // but neither as imported nor as failed, and the bookmark can reach 713 because every record
    // is in the log.
    runTask(flow.downloadAll({entries[2], entries[1], entries[0]}));
    EXPECT_EQ(flow.state(), ImportFlowState::done);
    EXPECT_EQ(flow.importedCount(), 2);
    EXPECT_EQ(flow.failedCount(), 0);
    EXPECT_EQ(log->usageEvents().back().properties, (QJsonObject{{"dives", 2}, {"total", 3}, {"mock", false}}));
    EXPECT_EQ(bookmarkedDive(*log), 713);
    // Upserted dive computer, keep-awake released, link closed.
    EXPECT_FALSE(keepAwake->held);
    EXPECT_EQ(keepAwake->enables, 1);
    EXPECT_EQ(central->lastIo()->disconnects(), 1);
}

TEST_F(RealTransportImport, LinkLostAfterTwoOfFive)
{
    const auto entries = addDives(5);
    replyLimit = 150ms;
    // The computer falls silent in the third download. Dives are fetched oldest first, so 711 and
    // 712 are complete by then, and the 150 ms limit turns the silence into an error quickly.
    computer->setFault({SimulatedFault::silence, 3, 1});
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    connectAndRead(flow);
    ASSERT_EQ(flow.newDives().size(), 5u);
    runTask(flow.downloadAll(flow.newDives()));
    EXPECT_EQ(flow.state(), ImportFlowState::error);
    EXPECT_EQ(flow.errorMessage(), QStringLiteral("Connection lost. 2 of 5 dives downloaded."));
    EXPECT_EQ(flow.importedCount(), 2);
    const platform::UsageEvent& event = log->usageEvents().back();
    EXPECT_EQ(event.eventName, QStringLiteral("import_failed"));
    // The event carries the same text as the error message, and its counts tell how far the import
    // came.
    EXPECT_EQ(
        event.properties,
        (QJsonObject{
            {"dives", 2}, {"total", 5}, {"reason", "Connection lost. 2 of 5 dives downloaded."}, {"mock", false}}));
    EXPECT_EQ(bookmarkedDive(*log), 712);
    EXPECT_FALSE(keepAwake->held);

    // The computer is shared between sessions, so its fault has to be cleared before the second
    // pass. With 712 bookmarked, that pass offers just the three dives that were missing.
    computer->setFault({});
    flow.retry();
    connectAndRead(flow);
    EXPECT_THAT(numbersOf(flow.newDives()), ElementsAre(715, 714, 713));
}

TEST_F(RealTransportImport, FullReimportOfStoredDivesSavesNoBookmark)
{
    addDives(3);
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    connectAndRead(flow);
    // Leave the oldest out: nothing below it is stored, so no bookmark yet.
    runTask(flow.downloadAll({flow.newDives()[0], flow.newDives()[1]}));
    EXPECT_EQ(flow.importedCount(), 2);
    EXPECT_EQ(bookmarkedDive(*log), std::nullopt);
    flow.reset();
    connectAndRead(flow);
    EXPECT_THAT(numbersOf(flow.newDives()), ElementsAre(711)); // offered again
    // Downloads only 711, yet the bookmark jumps to 713: it is worked out over all records read,
    // and 712 and 713 were stored in the first pass.
    runTask(flow.downloadAll(flow.newDives()));
    EXPECT_EQ(bookmarkedDive(*log), 713);

    // Saved bookmark of another dive, then a full re-import that stores nothing.
    log->importStateDao().saveLastFingerprint(ImportedDivesFixture::kSerial, {0, 0, 0, 1});
    // The reset comes before the flag is set. connectAndRead() then finds the flow idle and does
    // not reset it a second time.
    flow.reset();
    flow.setForceFullReimport(true);
    connectAndRead(flow);
    EXPECT_THAT(numbersOf(flow.newDives()), ElementsAre(713, 712, 711));
    runTask(flow.downloadAll(flow.newDives()));
    EXPECT_EQ(flow.state(), ImportFlowState::done);
    EXPECT_EQ(flow.importedCount(), 0);
    // The import stored nothing new, so the earlier bookmark must stay as it was, even though all
    // three dives are in the log.
    EXPECT_EQ(log->importStateDao().getLastFingerprint(ImportedDivesFixture::kSerial), (Bytes{0, 0, 0, 1}));
}

TEST_F(RealTransportImport, UnparsableMiddleLogIsOfferedAgain)
{
    addDives(3, 712);
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    DebugLines lines;
    connectAndRead(flow);
    runTask(flow.downloadAll(flow.newDives()));
    // One unreadable log does not end the import: the flow goes on to 713 and finishes as done,
    // with the loss shown in failedCount.
    EXPECT_EQ(flow.state(), ImportFlowState::done);
    EXPECT_EQ(flow.importedCount(), 2);
    EXPECT_EQ(flow.failedCount(), 1);
    EXPECT_TRUE(lines.contains("Failed to import dive 712: "));
    // The Part's rule would bookmark 713 and hide 712 for good.
    EXPECT_EQ(bookmarkedDive(*log), 711);
    // The next read goes back to bookmark 711 and so sees 713 and 712; 713 is dropped because it
    // is stored, which leaves 712.
    flow.reset();
    connectAndRead(flow);
    EXPECT_THAT(numbersOf(flow.newDives()), ElementsAre(712));
}

TEST_F(RealTransportImport, BookmarkFollowsGroupCommits)
{
    addDives(5);
    // With groups of three, five dives are committed as three and then the remaining two, so the
    // log holds 0, 3 or 5 dives at any notification.
    auto log = makeLog(3);
    ImportNotifier& flow = log->notifier();
    connectAndRead(flow);
    struct Seen {
        std::size_t stored;
        std::optional<int> bookmark;
    };
    std::vector<Seen> seen;
    // Takes a snapshot at each change signal, which shows the order of commit and bookmark during
    // the download and not just the end result.
    QObject::connect(&flow, &ImportNotifier::changed, [&] {
        seen.push_back({log->diveDao().getAllDives().size(), bookmarkedDive(*log)});
    });
    runTask(flow.downloadAll(flow.newDives()));
    EXPECT_EQ(flow.importedCount(), 5);
    std::set<std::size_t> storedCounts;
    for (const Seen& s : seen) {
        storedCounts.insert(s.stored);
        // The bookmark never runs ahead of what is committed.
        if (s.bookmark) {
            // Dive numbers start at 711, so number minus 710 is how many dives the bookmark
            // vouches for. Bookmark 713 needs at least 3 stored dives.
            EXPECT_LE(*s.bookmark - 710, static_cast<int>(s.stored));
        }
    }
    EXPECT_EQ(storedCounts, (std::set<std::size_t>{0, 3, 5}));
    EXPECT_EQ(bookmarkedDive(*log), 715);
}

TEST_F(RealTransportImport, DisposeMidDownloadStoresWhatArrivedAndTouchesNothingAfter)
{
    addDives(6);
    auto log = makeLog(20);
    ImportNotifier& flow = log->notifier();
    connectAndRead(flow);
    (void)flow.downloadAll(flow.newDives());
    // Once dive 713 is current, 711 and 712 have arrived. The group size of 20 exceeds the six
    // dives, so no full group has been committed and storing them is left to the disposal.
    ASSERT_TRUE(spinUntil([&] { return flow.currentDiveNumber() && *flow.currentDiveNumber() >= 713; }));
    log->disposeNotifier(); // the window goes; the link still delivers
    const std::size_t stored = log->diveDao().getAllDives().size();
    EXPECT_GE(stored, 2u);
    // Keeps the event loop running so that late deliveries from the link get their chance to
    // write; the count must not move.
    QTest::qWait(200);
    EXPECT_EQ(log->diveDao().getAllDives().size(), stored);
    EXPECT_FALSE(keepAwake->held);
}

TEST_F(RealTransportImport, AdapterNeverOnKeepsScanning)
{
    central->setAdapterState(platform::BleAdapterState::off);
    addDives(1);
    ImportedDivesFixture::Options options;
    options.importNow = false;
    options.notifier.central = central;
    // Short, so that the wait for the adapter ends quickly; the same value appears in the expected
    // debug line.
    options.notifier.adapterWait = 50ms;
    ImportedDivesFixture log(options);
    DebugLines lines;
    log.notifier().startScan();
    ASSERT_TRUE(spinUntil([&] { return lines.contains("BLE adapter never reached on state: "); }, 2000));
    EXPECT_TRUE(
        lines.contains("BLE adapter never reached on state: adapter did not turn on within 50 ms (state: off)"));
    // An adapter that stays off is reported as a debug line and not as an error state, and no scan
    // is started on the central.
    EXPECT_EQ(log.notifier().state(), ImportFlowState::scanning);
    EXPECT_EQ(central->scansStarted(), 0);
}

TEST_F(RealTransportImport, AdapterComingOnLateStillScans)
{
    central->setAdapterState(platform::BleAdapterState::off);
    // The adapter turns on while the flow is already waiting for it, so the scan has to follow
    // without a second startScan().
    central->setAdapterStateLater(30ms, platform::BleAdapterState::on);
    auto log = makeLog();
    log->notifier().startScan();
    EXPECT_TRUE(spinUntil([&] { return log->notifier().discoveredDevices().size() == 1; }));
}

TEST_F(RealTransportImport, ScanFailureIsALine)
{
    central->failNextScan(QStringLiteral("radio busy"));
    auto log = makeLog();
    // Installed before the scan starts, otherwise the error line could go by unseen.
    DebugLines lines;
    log->notifier().startScan();
    EXPECT_TRUE(spinUntil([&] { return lines.contains("BLE scan error: radio busy"); }));
    EXPECT_EQ(log->notifier().state(), ImportFlowState::scanning);
}

TEST(QtBleCentralTest, WithoutAnAdapterTheFlowStaysScanning)
{
    auto central = std::make_shared<platform::QtBleCentral>();
    // Uses the machine's own Bluetooth stack, so the result depends on the hardware. With a
    // powered adapter the wait would succeed and the expected line would not appear.
    if (central->adapterState() == platform::BleAdapterState::on)
        GTEST_SKIP() << "this machine has a powered Bluetooth adapter";
    ImportedDivesFixture::Options options;
    options.importNow = false;
    options.notifier.central = central;
    options.notifier.adapterWait = 50ms;
    ImportedDivesFixture log(options);
    DebugLines lines;
    log.notifier().startScan();
    ASSERT_TRUE(spinUntil([&] { return lines.contains("BLE adapter never reached on state: "); }, 2000));
    EXPECT_EQ(log.notifier().state(), ImportFlowState::scanning);
}

TEST_F(RealTransportImport, KeepAwakeHeldFromConnectToTheEnd)
{
    addDives(2);
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    connectAndRead(flow);
    // Already held while the manifest is on screen, before any download starts. The single release
    // at the end shows that the flow neither lets go in between nor keeps holding afterwards.
    EXPECT_TRUE(keepAwake->held);
    runTask(flow.downloadAll(flow.newDives()));
    EXPECT_FALSE(keepAwake->held);
    EXPECT_EQ(keepAwake->releases, 1);
}

TEST_F(RealTransportImport, FailedConnectionReleasesKeepAwake)
{
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    flow.startScan();
    // This address was not registered with the central, so connecting fails. Keep-awake had been
    // enabled by then, once, and the error path has to release it.
    platform::BleDevice stranger{QStringLiteral("AA:BB:CC:00:00:09"), QString(),
                                 QBluetoothDeviceInfo(QBluetoothAddress(QStringLiteral("AA:BB:CC:00:00:09")), {}, 0)};
    runTask(flow.selectRealDevice(stranger));
    EXPECT_EQ(flow.state(), ImportFlowState::error);
    EXPECT_EQ(flow.errorMessage(),
              QStringLiteral("Connection failed: ProtocolException: Shearwater BLE service not found"));
    EXPECT_FALSE(keepAwake->held);
    EXPECT_EQ(keepAwake->enables, 1);
}

TEST_F(RealTransportImport, CancelOnTheManifestDisconnectsAndReleases)
{
    addDives(2);
    auto log = makeLog();
    ImportNotifier& flow = log->notifier();
    connectAndRead(flow);
    ASSERT_EQ(flow.newDives().size(), 2u);
    // Cancelling before any download still has to close the open link and let go of the display,
    // because no later step would do it.
    runTask(flow.cancel());
    EXPECT_EQ(flow.state(), ImportFlowState::idle);
    EXPECT_TRUE(flow.newDives().empty());
    EXPECT_EQ(central->lastIo()->disconnects(), 1);
    EXPECT_FALSE(keepAwake->held);
}

TEST_F(RealTransportImport, KeepAwakeFailureIsNotFatal)
{
    addDives(1);
    // Must be set before connecting, since that is when the flow enables keep-awake. The refusal
    // ends up as a debug line and the manifest is still read.
    keepAwake->refuse = true;
    auto log = makeLog();
    DebugLines lines;
    connectAndRead(log->notifier());
    EXPECT_TRUE(lines.contains("Wakelock enable failed (non-fatal): refused"));
    EXPECT_EQ(log->notifier().newDives().size(), 1u);
}

TEST(ImportNotifierKeepAwakeTest, WithoutASessionBusEnablingFailsWithALine)
{
    // A bus address nobody listens on: as a desktop without a session bus.
    auto keepAwake = std::make_shared<platform::DbusKeepAwake>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/proc/kb-no-such-bus"), QStringLiteral("kb-no-bus")));
    ImportedDivesFixture::Options options;
    // The import is started by hand below so that the line collector is in place when keep-awake
    // is enabled.
    options.importNow = false;
    options.notifier.keepAwake = keepAwake;
    ImportedDivesFixture log(options);
    DebugLines lines;
    // All eight dives are imported although the display cannot be held awake.
    EXPECT_EQ(log.importSimulatedDives(), 8);
    EXPECT_TRUE(lines.contains("Wakelock enable failed (non-fatal): no D-Bus session bus"));
    EXPECT_FALSE(keepAwake->isHeld());
}
