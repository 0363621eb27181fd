// Two devices of one account on the test backend with a stream latency:
// one keeps writing as fast as the planner's draft or an import writes, the
// other writes once a second. The busy device still receives every row of
// the other within a bound; with its uploads failing it loses nothing, its
// sync health says so, and everything is in place soon after the backend
// takes uploads again.
#include "sync/cloud/sync_device.h"

#include "sync/cloud/powersync_status_source.h"
#include "sync/cloud/sync_health_client.h"
#include "sync/cloud/sync_health_service.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>

namespace kb::test {
namespace {

using std::chrono::milliseconds;

// A pacer of writes: calls each writer at its own period while the event
// loop runs, until the time is up or `stop` holds.
struct PacedWriter {
    int periodMs;
    std::function<void(int)> write; ///< with the number of the write, from 0
    qint64 nextAtMs = 0;
    int done = 0;
};

template <typename Watch>
void runPaced(std::vector<PacedWriter>& writers, int forMs, Watch watch)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < forMs) {
        for (PacedWriter& writer : writers) {
            if (clock.elapsed() >= writer.nextAtMs) {
                writer.write(writer.done++);
                writer.nextAtMs += writer.periodMs;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        watch();
    }
}

void insertCylinder(SyncDevice& device, const std::string& id, const std::string& label)
{
    device.sync.execute("INSERT INTO cylinders (id, owner_id, label, volume_liters) VALUES (?, ?, ?, 12.0)",
                        {id, device.user, label});
}

std::string labelOf(SyncDevice& device, const std::string& id)
{
    const std::optional<db::SqlRow> row = device.row("cylinders", id);
    return row ? row->optText("label").value_or("") : std::string("(none)");
}

// Both devices of one account (the first signs up), connected and synced.
void joinAndConnect(SyncDevice& first, SyncDevice& second)
{
    QString email;
    first.signUp(&email);
    second.signIn(email);
    for (SyncDevice* device : {&first, &second}) {
        ASSERT_EQ(device->connect(), std::nullopt);
        ASSERT_TRUE(device->waitConnectedAndSynced(15000));
    }
}

class NoSlots : public cloud::SyncHealthClient {
public:
    QCoro::Task<std::vector<cloud::SyncHealthSlot>> fetch() override { co_return std::vector<cloud::SyncHealthSlot>{}; }
};

// Here saves every 150 ms (half the 300 ms stream latency) for 10 s,
// there writes a new row every second. Each of there's rows is applied here
// within 2 s of being written (upload, stream latency and the wait for the
// next checkpoint take about 0.7 s), and here's last save reaches there.
// Before, a device saving this often applied none of the other's rows.
TEST(ReplicationBusyDevice, ADeviceSavingEveryHalfLatencyStillReceivesTheOthersRows)
{
    constexpr int kLatencyMs = 300;
    constexpr int kRunMs = 10000;
    constexpr qint64 kBoundMs = 2000;
    // The stream (and the write checkpoints) with the latency; the uploads'
    // REST calls without, as the latency under test is the stream's.
    TestBackendLane streamLane({{"latency_ms", kLatencyMs}});
    TestBackendLane restLane;
    KB_REQUIRE_LANE(streamLane);
    KB_REQUIRE_LANE(restLane);
    SyncDevice here(restLane, streamLane), there(restLane, streamLane);
    joinAndConnect(here, there);
    if (HasFatalFailure())
        return;
    const std::string draft = runId("busy-draft");
    insertCylinder(here, draft, "save 0");

    QElapsedTimer clock;
    clock.start();
    std::map<std::string, qint64> writtenAt;
    std::map<std::string, qint64> arrivedAfter;
    std::vector<PacedWriter> writers{
        {kLatencyMs / 2,
         [&](int n) {
             here.sync.execute("UPDATE cylinders SET label = ? WHERE id = ?", {"save " + std::to_string(n + 1), draft});
         }},
        {1000,
         [&](int n) {
             const std::string id = runId("busy-there-" + std::to_string(n));
             insertCylinder(there, id, "there " + std::to_string(n));
             writtenAt[id] = clock.elapsed();
         }},
    };
    const auto watchArrivals = [&] {
        for (const auto& [id, at] : writtenAt) {
            if (!arrivedAfter.contains(id) && here.row("cylinders", id))
                arrivedAfter[id] = clock.elapsed() - at;
        }
    };
    runPaced(writers, kRunMs, watchArrivals);
    const std::string lastSave = "save " + std::to_string(writers[0].done);
    ASSERT_TRUE(spinUntil(
        [&] {
            watchArrivals();
            return arrivedAfter.size() == writtenAt.size();
        },
        static_cast<int>(kBoundMs)))
        << arrivedAfter.size() << " of " << writtenAt.size() << " of there's rows arrived here";

    std::vector<qint64> delays;
    for (const auto& [id, after] : arrivedAfter)
        delays.push_back(after);
    std::sort(delays.begin(), delays.end());
    std::cout << "[ delays  ] " << delays.size() << " rows, median " << delays[delays.size() / 2] << " ms, max "
              << delays.back() << " ms (latency " << kLatencyMs << " ms, " << writers[0].done << " saves here)\n";
    EXPECT_GE(writers[0].done, kRunMs / (kLatencyMs / 2) - 2);
    EXPECT_GE(delays.size(), static_cast<std::size_t>(kRunMs / 1000 - 1));
    EXPECT_LE(delays.back(), kBoundMs);
    EXPECT_TRUE(spinUntil([&] { return labelOf(there, draft) == lastSave; }, 10000)) << labelOf(there, draft);
    EXPECT_TRUE(spinUntil([&] { return here.sync.currentStatus().heldBackRows == 0 && here.queued() == 0; }, 10000));
    EXPECT_EQ(labelOf(here, draft), lastSave) << "a download wrote an older save back";
}

// Here's uploads fail for 15 s while both keep writing; there also changes
// a row here changed. Meanwhile there's new rows still arrive here, and only
// the row both changed is held back; after 10 s the sync health says the
// uploads fail and since when that row is held back. Within a second of the
// backend taking uploads again (with here's retries at most 400 ms apart),
// nothing is queued or held here and everything there wrote is applied here;
// everything here wrote then reaches there.
TEST(ReplicationBusyDevice, UploadsFailingForFifteenSecondsLoseNothingAndTheHealthSaysSo)
{
    constexpr int kLatencyMs = 100;
    constexpr int kFailMs = 15000;
    TestBackendLane streamLane({{"latency_ms", kLatencyMs}});
    TestBackendLane restLane;
    KB_REQUIRE_LANE(streamLane);
    KB_REQUIRE_LANE(restLane);
    SyncDevice there(streamLane);
    SyncDevice here(restLane, streamLane);
    joinAndConnect(there, here);
    if (HasFatalFailure())
        return;
    const std::string shared = runId("stall-shared");
    insertCylinder(there, shared, "there 0");
    ASSERT_TRUE(spinUntil([&] { return here.row("cylinders", shared).has_value(); }, 10000));

    cloud::PowerSyncStatusSource status(here.sync);
    cloud::SyncHealthService health(std::make_shared<NoSlots>());
    health.followUploads(status);
    EXPECT_FALSE(health.uploadStall());

    restLane.configure({{"fail_status", 503}, {"fail_count", 1000000}});
    here.sync.execute("UPDATE cylinders SET label = 'here' WHERE id = ?", {shared});
    std::vector<std::string> hereRows;
    std::vector<std::string> thereRows;
    std::vector<PacedWriter> writers{
        {500,
         [&](int n) {
             hereRows.push_back(runId("stall-here-" + std::to_string(n)));
             insertCylinder(here, hereRows.back(), "here");
         }},
        {1000,
         [&](int n) {
             thereRows.push_back(runId("stall-there-" + std::to_string(n)));
             insertCylinder(there, thereRows.back(), "there");
             if (n < 10)
                 there.sync.execute("UPDATE cylinders SET label = ? WHERE id = ?",
                                    {"there " + std::to_string(n + 1), shared});
         }},
    };
    QElapsedTimer clock;
    clock.start();
    std::optional<cloud::UploadStall> stallSeen;
    runPaced(writers, kFailMs, [&] {
        if (health.uploadStall())
            stallSeen = health.uploadStall();
    });

    // While failing: there's rows arrived, the shared row stayed here's.
    ASSERT_TRUE(stallSeen) << "the health never said the uploads fail";
    EXPECT_GE(stallSeen->failingSince.msecsTo(QDateTime::currentDateTimeUtc()), cloud::kUploadStallAfter.count());
    EXPECT_EQ(stallSeen->heldBackRows, 1);
    ASSERT_TRUE(stallSeen->heldBackSince);
    EXPECT_GE(stallSeen->heldBackSince->msecsTo(QDateTime::currentDateTimeUtc()), 5000);
    EXPECT_EQ(labelOf(here, shared), "here");
    const std::size_t arrivedWhileFailing =
        static_cast<std::size_t>(std::count_if(thereRows.begin(), thereRows.end(), [&](const std::string& id) {
            return here.row("cylinders", id).has_value();
        }));
    EXPECT_GE(arrivedWhileFailing + 1, thereRows.size()) << "the other device's rows waited for the uploads";
    EXPECT_GE(here.queued(), static_cast<std::int64_t>(hereRows.size()));

    restLane.configure({{"fail_count", 0}});
    QElapsedTimer recovery;
    recovery.start();
    // Applied here: nothing queued or held back, every row there wrote.
    const auto appliedHere = [&] {
        if (here.queued() != 0 || here.sync.currentStatus().heldBackRows != 0 || health.uploadStall())
            return false;
        return std::all_of(thereRows.begin(), thereRows.end(),
                           [&](const std::string& id) { return here.row("cylinders", id).has_value(); });
    };
    ASSERT_TRUE(spinUntil(appliedHere, 5000))
        << "not applied 5 s after recovery: queued " << here.queued() << ", held back "
        << here.sync.currentStatus().heldBackRows << ", stall " << health.uploadStall().has_value() << ", upload error "
        << here.sync.currentStatus().uploadError.value_or("none") << ", unconfirmed " << here.count("ps_uploaded_rows")
        << ", missing " << std::count_if(thereRows.begin(), thereRows.end(), [&](const std::string& id) {
               return !here.row("cylinders", id).has_value();
           });
    std::cout << "[ recovery] all applied here " << recovery.elapsed() << " ms after the backend took uploads again\n";
    EXPECT_LE(recovery.elapsed(), 1000);
    EXPECT_TRUE(spinUntil(
        [&] {
            return labelOf(there, shared) == "here" &&
                std::all_of(hereRows.begin(), hereRows.end(),
                            [&](const std::string& id) { return there.row("cylinders", id).has_value(); });
        },
        10000))
        << "here's changes did not all reach there";
    // Here's change of the shared row was uploaded last: the backend, and so
    // both devices, end on it.
    EXPECT_EQ(labelOf(here, shared), "here");
    EXPECT_FALSE(here.sync.currentStatus().uploadFailingSinceMs);
}

} // namespace
} // namespace kb::test
