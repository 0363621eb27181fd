// The replication client against the test backend: two devices of one
// account (two sync database files) and a third account's device, with the
// backend's change log feeding the stream.
#include "sync/cloud/sync_device.h"

#include "sync/cloud/powersync_status_source.h"
#include "support/qt/manual_flow_clock.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kb::test {
namespace {

using cloud::PowerSyncReplicationClient;
using std::chrono::milliseconds;

TEST(ReplicationRetry, DoublesFromFiveSecondsToAMinuteLessUpToAFifth)
{
    struct Case {
        int failures;
        double random;
        std::int64_t ms;
    };
    for (const Case& c : {Case{1, 0.0, 5000}, Case{2, 0.0, 10000}, Case{3, 0.0, 20000}, Case{4, 0.0, 40000},
                          Case{5, 0.0, 60000}, Case{12, 0.0, 60000}, Case{1, 0.5, 4500}, Case{5, 0.999, 48012}}) {
        EXPECT_EQ(PowerSyncReplicationClient::retryDelay(c.failures, milliseconds(5000), milliseconds(60000), c.random)
                      .count(),
                  c.ms)
            << c.failures << " failures, random " << c.random;
    }
}

// A row written on A reaches B through the backend, in the local column
// types (JSON lists back to text), updates and hard deletes follow, and an
// account's stream never carries another account's rows.
TEST(Replication, RowsOfOneDeviceReachTheOtherAndNeverAnotherAccount)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    SyncDevice a(lane), b(lane), c(lane);
    QString email;
    const std::string user = a.signUp(&email);
    b.signIn(email);
    c.signUp();
    for (SyncDevice* device : {&a, &b, &c}) {
        ASSERT_EQ(device->connect(), std::nullopt);
        ASSERT_TRUE(device->waitConnectedAndSynced());
    }

    const std::string dive = runId("repl-dive");
    const std::string note = runId("repl-note");
    a.sync.execute("INSERT INTO dives (id, owner_id, start_time, max_depth_mm, gas_mixes_json, version, sync_status) "
                   "VALUES (?, ?, 1700000000, 41250, '[{\"o2\":21}]', 1, 1)",
                   {dive, user});
    a.sync.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, tags_json, rating, air_temp_c) "
                   "VALUES (?, ?, ?, '[\"wreck\",\"night\"]', 4, 21.5)",
                   {note, user, dive});
    ASSERT_TRUE(spinUntil([&] { return b.row("dive_annotations", note).has_value(); }, 10000));
    const db::SqlRow got = *b.row("dives", dive);
    EXPECT_EQ(got.integer("start_time"), 1700000000);
    EXPECT_EQ(got.integer("max_depth_mm"), 41250);
    EXPECT_EQ(got.text("gas_mixes_json"), R"([{"o2":21}])");
    EXPECT_EQ(got.text("owner_id"), user);
    const db::SqlRow annotation = *b.row("dive_annotations", note);
    EXPECT_EQ(annotation.text("tags_json"), R"(["wreck","night"])");
    EXPECT_EQ(annotation.integer("rating"), 4);
    EXPECT_DOUBLE_EQ(annotation.real("air_temp_c"), 21.5);
    EXPECT_EQ(b.queued(), 0) << "a downloaded row is not uploaded again";
    EXPECT_TRUE(b.sync.currentStatus().lastSyncedAtMs.has_value());

    a.sync.execute("UPDATE dive_annotations SET rating = 2 WHERE id = ?", {note});
    ASSERT_TRUE(spinUntil([&] { return b.row("dive_annotations", note)->integer("rating") == 2; }, 10000));
    a.sync.execute("DELETE FROM dive_annotations WHERE id = ?", {note});
    ASSERT_TRUE(spinUntil([&] { return !b.row("dive_annotations", note).has_value(); }, 10000));
    EXPECT_TRUE(b.row("dives", dive).has_value());

    EXPECT_EQ(c.count("dives"), 0);
    EXPECT_EQ(c.count("dive_annotations"), 0);
    EXPECT_TRUE(c.sync.currentStatus().connected);
}

// B's own edit still waits in its queue (its uploads are refused for now):
// A's later change of the same row must not overwrite it. Once B's queue
// drains, B asks again and both devices end on the last write.
TEST(Replication, AQueuedLocalEditIsNotOverwrittenByADownload)
{
    TestBackendLane lane;
    TestBackendLane blockedRest;
    KB_REQUIRE_LANE(lane);
    KB_REQUIRE_LANE(blockedRest);
    SyncDevice a(lane);
    SyncDevice b(blockedRest, lane);
    QString email;
    const std::string user = a.signUp(&email);
    b.signIn(email);
    ASSERT_EQ(a.connect(), std::nullopt);
    ASSERT_EQ(b.connect(), std::nullopt);
    const std::string cylinder = runId("repl-cyl");
    a.sync.execute("INSERT INTO cylinders (id, owner_id, label, volume_liters) VALUES (?, ?, 'D12 left', 12.0)",
                   {cylinder, user});
    ASSERT_TRUE(spinUntil([&] { return b.row("cylinders", cylinder).has_value(); }, 10000));

    blockedRest.configure({{"fail_status", 503}, {"fail_count", 100000}});
    b.sync.execute("UPDATE cylinders SET label = 'B edit' WHERE id = ?", {cylinder});
    ASSERT_TRUE(spinUntil([&] { return b.sync.currentStatus().uploadError.has_value(); }, 10000));
    const std::int64_t syncedBefore = *b.sync.currentStatus().lastSyncedAtMs;
    a.sync.execute("UPDATE cylinders SET label = 'A edit' WHERE id = ?", {cylinder});
    ASSERT_TRUE(spinUntil([&] { return lane.countRequests(QStringLiteral("/rest/v1/cylinders")) >= 2; }, 10000));
    // The stream delivers A's change to B, which drops the checkpoint.
    spinUntil([] { return false; }, 500);
    EXPECT_EQ(b.row("cylinders", cylinder)->text("label"), "B edit");
    EXPECT_EQ(b.queued(), 1);
    EXPECT_EQ(*b.sync.currentStatus().lastSyncedAtMs, syncedBefore);

    blockedRest.configure({{"fail_count", 0}});
    ASSERT_TRUE(spinUntil([&] { return b.queued() == 0 && !b.sync.currentStatus().uploadError; }, 10000));
    ASSERT_TRUE(spinUntil([&] { return b.sync.currentStatus().lastSyncedAtMs > syncedBefore; }, 10000));
    EXPECT_EQ(b.row("cylinders", cylinder)->text("label"), "B edit");
    ASSERT_TRUE(spinUntil([&] { return a.row("cylinders", cylinder)->text("label") == "B edit"; }, 10000));
}

// The status follows the connection; a server that goes away sets the
// download error, an upload to it the upload error, and each keeps retrying
// after 5, 10, 20, 40, then 60 seconds.
TEST(Replication, StatusFollowsTheConnectionAndALostServerIsRetriedWithBackOff)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    auto clock = std::make_shared<ManualFlowClock>();
    cloud::ReplicationClientOptions options;
    options.clock = clock;
    options.random = [] { return 0.0; };
    SyncDevice device(lane, options);
    cloud::PowerSyncStatusSource source(device.sync);
    std::vector<cloud::SyncStatusSnapshot> seen;
    QObject::connect(&source, &cloud::SyncStatusSource::statusChanged,
                     [&](const cloud::SyncStatusSnapshot& status) { seen.push_back(status); });
    const std::string user = device.signUp();
    ASSERT_EQ(device.connect(), std::nullopt);
    ASSERT_TRUE(device.waitConnectedAndSynced());
    EXPECT_TRUE(source.currentStatus().connected);
    EXPECT_EQ(source.currentStatus().lastSyncedAt->toMSecsSinceEpoch(), clock->now);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.downloading; }));

    device.sync.execute("INSERT INTO oxygen_cells (id, owner_id, slot, label) VALUES (?, ?, 1, 'C1')",
                        {runId("repl-cell"), user});
    ASSERT_TRUE(spinUntil([&] { return device.queued() == 0; }, 10000));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.uploading; }));
    EXPECT_FALSE(source.currentStatus().uploading);

    const auto streamRequests = [&] { return lane.countRequests(QStringLiteral("/sync/stream")); };
    const auto pendingDelays = [&] {
        std::vector<std::int64_t> delays;
        for (const auto& timer : clock->timers)
            if (!timer->cancelled)
                delays.push_back(timer->at - clock->now);
        std::sort(delays.begin(), delays.end());
        return delays;
    };
    const int opened = streamRequests();
    lane.configure({{"drop_at_request", static_cast<int>(lane.requests().size()) + 1}, {"drop_count", 100000}});
    lane.cutStreams();
    ASSERT_TRUE(spinUntil([&] { return !device.sync.currentStatus().connected; }, 10000));
    const cloud::SyncStatusSnapshot lost = source.currentStatus();
    ASSERT_TRUE(lost.downloadError.has_value());
    EXPECT_THAT(*lost.downloadError, testing::HasSubstr("replication stream"));
    EXPECT_EQ(pendingDelays(), std::vector<std::int64_t>{5000});

    device.sync.execute("INSERT INTO oxygen_cells (id, owner_id, slot, label) VALUES (?, ?, 2, 'C2')",
                        {runId("repl-cell2"), user});
    ASSERT_TRUE(spinUntil([&] { return source.currentStatus().uploadError.has_value(); }, 10000));
    EXPECT_EQ(pendingDelays(), (std::vector<std::int64_t>{5000, 5000}));

    std::int64_t previous = 5000;
    for (std::int64_t expected : {10000, 20000, 40000, 60000, 60000}) {
        const int before = streamRequests();
        clock->advanceBy(previous - 1);
        spinUntil([] { return false; }, 50);
        EXPECT_EQ(streamRequests(), before) << "no retry before " << previous << " ms";
        clock->advanceBy(1);
        ASSERT_TRUE(spinUntil([&] { return pendingDelays() == std::vector<std::int64_t>{expected, expected}; }, 10000))
            << "after " << previous << " ms";
        // One attempt; the network layer may resend it once on a fresh
        // connection when the kept-alive one was cut.
        EXPECT_GE(streamRequests(), before + 1);
        previous = expected;
    }
    EXPECT_GT(streamRequests(), opened);
    EXPECT_EQ(device.queued(), 1);
    EXPECT_FALSE(source.currentStatus().connected);
}

// A connect waiting for credentials (its session is refreshed first) and a
// disconnect called meanwhile: the disconnect wins and no stream is opened.
TEST(Replication, ADisconnectDuringAConnectEndsDisconnected)
{
    TestBackendLane lane({{"token_lifetime_s", 120}});
    KB_REQUIRE_LANE(lane);
    SyncDevice device(lane);
    device.signUp();
    auto connecting = device.sync.connect(device.connector);
    device.sync.disconnect();
    EXPECT_EQ(runTask(std::move(connecting)), std::nullopt);
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(lane.countRequests(QStringLiteral("/sync/stream")), 0);
    EXPECT_FALSE(device.sync.currentStatus().connected);
    EXPECT_FALSE(device.sync.currentStatus().connecting);
}

// No credentials: the connect fails and nothing is sent. A refused token
// (401) makes the client fetch credentials again and reopen at once.
TEST(Replication, ConnectNeedsCredentialsAndA401AsksForThemAgain)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    SyncDevice device(lane);
    const std::optional<std::string> failure = device.connect();
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(*failure, testing::HasSubstr("no credentials"));
    EXPECT_EQ(lane.requests().size(), 0);

    device.signUp();
    lane.configure({{"fail_status", 401}, {"fail_count", 1}});
    ASSERT_EQ(device.connect(), std::nullopt);
    ASSERT_TRUE(device.waitConnectedAndSynced());
    EXPECT_EQ(lane.countRequests(QStringLiteral("/sync/stream")), 2);
    EXPECT_FALSE(device.sync.currentStatus().downloadError.has_value());
}

// Credentials that point the stream at a server of the test's own.
class FixedStreamConnector : public db::PowerSyncBackendConnector {
public:
    explicit FixedStreamConnector(std::string endpoint)
        : m_endpoint(std::move(endpoint))
    {
    }
    QCoro::Task<std::optional<db::PowerSyncCredentials>> fetchCredentials() override
    {
        std::optional<db::PowerSyncCredentials> credentials =
            db::PowerSyncCredentials{m_endpoint, "stream-token", "stream-user", std::nullopt};
        co_return credentials;
    }
    QCoro::Task<std::optional<std::string>> uploadData(db::PowerSyncDatabase&) override
    {
        std::optional<std::string> nothing;
        co_return nothing;
    }

private:
    std::string m_endpoint;
};

// A stream server that sends one checkpoint split across two writes, then
// a line that never ends: 64 KiB pieces with no line feed, without end.
class EndlessLineStreamServer : public QObject {
public:
    EndlessLineStreamServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++streams;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n");
                    const auto chunk = [socket](const QByteArray& bytes) {
                        socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
                    };
                    chunk(R"({"checkpoint": {"last_op_id": 0}}
{"checkpoint_comp)");
                    auto* timer = new QTimer(socket);
                    auto sent = std::make_shared<int>(0);
                    QObject::connect(timer, &QTimer::timeout, socket, [chunk, sent] {
                        if (*sent == 0)
                            chunk("lete\": {\"last_op_id\": 0}}\n{\"keep_alive\": \"");
                        else
                            chunk(QByteArray(64 * 1024, 'x'));
                        ++*sent;
                    });
                    timer->start(5);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] std::string endpoint() const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort());
    }

    int streams = 0;

private:
    QTcpServer m_server;
};

// A line split across pieces still reads; a line that never ends fails the
// stream once it passes the cap, instead of growing until memory runs out.
TEST(Replication, ALineWithoutEndFailsTheStreamAtTheCap)
{
    EndlessLineStreamServer server;
    TempDir dir;
    db::PowerSyncDatabase database(dir.file("powersync.db"));
    cloud::ReplicationClientOptions options = SyncDevice::fastRetries();
    options.maxStreamLineBytes = 256 * 1024;
    options.firstRetry = milliseconds(300);
    cloud::HttpClient http;
    auto client = std::make_shared<PowerSyncReplicationClient>(database, http, options);
    database.setReplicationLink(client);
    ASSERT_EQ(runTask(database.connect(std::make_shared<FixedStreamConnector>(server.endpoint()))), std::nullopt);

    ASSERT_TRUE(spinUntil([&] { return database.currentStatus().lastSyncedAtMs.has_value(); }, 10000))
        << "the checkpoint split across two pieces was not applied";
    db::PowerSyncStatus failed;
    ASSERT_TRUE(spinUntil(
        [&] {
            failed = database.currentStatus();
            return failed.downloadError.has_value();
        },
        10000))
        << "the endless line was kept";
    EXPECT_THAT(*failed.downloadError, testing::HasSubstr("longer than 262144 bytes"));
    EXPECT_FALSE(failed.connected);
    // Retried like a lost stream.
    EXPECT_TRUE(spinUntil([&] { return server.streams >= 2; }, 10000));
    database.disconnect();
    database.setReplicationLink(nullptr);
}


// A replication server whose every line the test writes when it wants: each
// stream request is answered with the stream's head and then waits.
class ScriptedStreamServer : public QObject {
public:
    ScriptedStreamServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                    if (headEnd < 0 || socket->property("answered").toBool())
                        return;
                    const QByteArray body = buffer->mid(headEnd + 4);
                    if (!body.endsWith('}'))
                        return;
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n");
                    socket->flush();
                    bodies.push_back(body);
                    streams.push_back(socket);
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()); }
    /// Lines on the newest stream.
    void send(const QByteArray& lines)
    {
        ASSERT_FALSE(streams.empty());
        QTcpSocket* socket = streams.back();
        ASSERT_TRUE(socket);
        socket->write(QByteArray::number(lines.size(), 16) + "\r\n" + lines + "\r\n");
        socket->flush();
    }

    std::vector<QPointer<QTcpSocket>> streams;
    std::vector<QByteArray> bodies;

private:
    QTcpServer m_server;
};

// Uploads by completing the batch at once, as a backend that took every
// change would; counts the changes sent.
class CompletingConnector : public FixedStreamConnector {
public:
    using FixedStreamConnector::FixedStreamConnector;
    QCoro::Task<std::optional<std::string>> uploadData(db::PowerSyncDatabase& database) override
    {
        if (const std::optional<db::CrudBatch> batch = database.getCrudBatch()) {
            sent += static_cast<int>(batch->crud.size());
            database.completeCrudBatch(*batch);
        }
        std::optional<std::string> nothing;
        co_return nothing;
    }
    int sent = 0;
};

QByteArray cylinderPut(int opId, const std::string& id, const std::string& label)
{
    return QByteArray::fromStdString(R"({"op_id":)" + std::to_string(opId) + R"(,"op":"PUT","type":"cylinders","id":")" +
                                     id + R"(","data":{"id":")" + id + R"(","label":")" + label + R"("}})");
}

QByteArray checkpoint(int lastOpId, const std::vector<QByteArray>& ops, bool complete = true)
{
    QByteArray out = R"({"checkpoint":{"last_op_id":)" + QByteArray::number(lastOpId) + "}}\n";
    if (!ops.empty()) {
        out += R"({"data":[)";
        for (std::size_t i = 0; i < ops.size(); ++i)
            out += (i ? "," : "") + ops[i];
        out += "]}\n";
    }
    if (complete)
        out += R"({"checkpoint_complete":{"last_op_id":)" + QByteArray::number(lastOpId) + "}}\n";
    return out;
}

// A checkpoint's rows arrive, the diver saves and the save is uploaded, then
// the checkpoint completes: its rows were cut before the save reached the
// backend, so they are kept aside (never written over the save) and a fresh
// stream is asked for; its first checkpoint, which holds the save, is
// applied together with the rows kept aside. A page reading the row on every
// change of its table sees the saved text throughout.
TEST(Replication, ACheckpointDuringWhichAnUploadCompletedIsNotApplied)
{
    ScriptedStreamServer server;
    TempDir dir;
    db::PowerSyncDatabase database(dir.file("powersync.db"));
    cloud::HttpClient http;
    auto client = std::make_shared<PowerSyncReplicationClient>(database, http, SyncDevice::fastRetries());
    database.setReplicationLink(client);
    auto connector = std::make_shared<CompletingConnector>(server.endpoint());
    ASSERT_EQ(runTask(database.connect(connector)), std::nullopt);
    const auto label = [&](const std::string& id) {
        const auto row = database.getOptional("SELECT label FROM cylinders WHERE id = ?", {id});
        return row ? row->optText("label").value_or("") : std::string("(none)");
    };
    const auto synced = [&] { return database.currentStatus().lastSyncedAtMs; };

    ASSERT_TRUE(spinUntil([&] { return server.streams.size() == 1; }, 10000));
    EXPECT_EQ(server.bodies.back(), R"({"after":null})");
    server.send(checkpoint(1, {cylinderPut(1, "c1", "D12 left")}));
    ASSERT_TRUE(spinUntil([&] { return label("c1") == "D12 left"; }, 10000));
    const std::optional<std::int64_t> firstSync = synced();
    ASSERT_TRUE(firstSync);

    // The open page: it reads the row again on every change of the table.
    std::vector<std::string> shown;
    std::unique_ptr<db::SyncWatch> page = database.watch("SELECT label FROM cylinders WHERE id = 'c1'");
    QObject::connect(page.get(), &db::SyncWatch::changed, page.get(), [&] { shown.push_back(label("c1")); });

    // The backend cuts a checkpoint (c1 as it was, c2 new from another
    // device); its rows arrive, the checkpoint is not complete yet.
    server.send(checkpoint(3, {cylinderPut(2, "c2", "Other device"), cylinderPut(3, "c1", "D12 left")}, false));
    ASSERT_TRUE(spinUntil([&] { return database.currentStatus().downloading; }, 10000));
    database.execute("UPDATE cylinders SET label = 'Saved here' WHERE id = 'c1'");
    ASSERT_TRUE(spinUntil([&] { return connector->sent == 1 && !database.currentStatus().uploading; }, 10000));
    EXPECT_EQ(database.get("SELECT COUNT(*) AS n FROM ps_crud").integer("n"), 0);

    server.send(R"({"checkpoint_complete":{"last_op_id":3}})"
                "\n");
    ASSERT_TRUE(spinUntil([&] { return server.streams.size() == 2; }, 10000)) << "no fresh stream asked for";
    EXPECT_EQ(label("c1"), "Saved here");
    EXPECT_EQ(label("c2"), "(none)") << "a checkpoint is applied whole or not at all";
    EXPECT_EQ(synced(), firstSync);
    EXPECT_EQ(server.bodies.back(), R"({"after":3})") << "the rows kept aside are not fetched again";

    // The backend's state after the save: the save itself comes back.
    const std::size_t readsBeforeDownload = shown.size();
    server.send(checkpoint(4, {cylinderPut(4, "c1", "Saved here")}));
    ASSERT_TRUE(spinUntil([&] { return label("c2") == "Other device"; }, 10000));
    // Ticks fold within the watch's period, so the page's reads are counted
    // from before the download, not from the save.
    ASSERT_TRUE(spinUntil([&] { return shown.size() > readsBeforeDownload; }, 10000))
        << "the page read the row again after the download";
    EXPECT_EQ(label("c1"), "Saved here");
    EXPECT_GT(synced(), firstSync);
    EXPECT_EQ(database.get("SELECT COUNT(*) AS n FROM ps_oplog").integer("n"), 0);
    spinUntil([] { return false; }, 100);
    const auto saved = std::find(shown.begin(), shown.end(), "Saved here");
    ASSERT_NE(saved, shown.end());
    EXPECT_EQ(std::count(saved, shown.end(), "Saved here"), shown.end() - saved) << "the old text came back";

    // With nothing queued while the stream is open, a checkpoint applies at
    // once on the same stream.
    server.send(checkpoint(5, {cylinderPut(5, "c2", "Renamed there")}));
    ASSERT_TRUE(spinUntil([&] { return label("c2") == "Renamed there"; }, 10000));
    EXPECT_EQ(server.streams.size(), 2u);
    page.reset();
    database.disconnect();
    database.setReplicationLink(nullptr);
}

} // namespace
} // namespace kb::test
