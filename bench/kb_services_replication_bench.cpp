// The replication client's download half.
//
// Checkpoint: device B connects to a stream that holds one checkpoint of
// 10,000 dive rows (about 1 KB of JSON each); reported: the time from connect
// until the checkpoint is applied (parsed, written in one transaction, the
// last op id kept).
//
// Round trip: a dive committed on device A is uploaded by A's connector
// (REST upsert), lands in the backend's change log and is pushed on B's
// stream; reported: the time from A's commit until the row is in B's sync
// database, with 0 and 20 ms latency on every REST answer and stream push.
//
// The backend is an in-process loopback server that speaks the same stream
// protocol and REST upsert as the test backend, with its change log in
// memory, so the benchmark needs no database cluster.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "qt_bench_app.h"
#include "support/qt/memory_key_store.h"
#include "support/temp_dir.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/brinemoor_backend_connector.h"
#include "sync/cloud/http_client.h"
#include "sync/cloud/local_crud_quarantine.h"
#include "sync/cloud/powersync_replication_client.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "util/debug_log.h"

namespace {

using namespace kb;

// Only the presence of the variable counts, so an empty value or "0" also selects the small run.
bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// One piece of an HTTP chunked body: the size in hex, the data, and a line end after each. 26
// bytes of data start with "1a". An empty chunk would end the response, and no caller here passes
// one, so the streams stay open.
QByteArray chunk(const QByteArray& data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

// REST upserts go into an in-memory change log; every open stream gets the
// entries after its last one as a checkpoint, `latencyMs` after the change
// (and every REST answer waits as long).
class StreamBackend : public QObject {
public:
    explicit StreamBackend(int latencyMs)
        : m_latencyMs(latencyMs)
    {
        // One signal can stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                // The socket's buffer and stream entry go first, so that no later push finds it.
                // The socket itself is deleted from the event loop, because this code runs inside
                // one of its own signals.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.erase(socket);
                    std::erase_if(m_streams, [socket](const Stream& s) { return s.socket == socket; });
                    socket->deleteLater();
                });
            }
        });
        // Port 0 lets the system choose a free port; url() reads the chosen one back, so it is
        // only useful after this call.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Op ids count from 1 in log order, so the entry at index k has id k + 1 and the size of the
    // log is also the last op id. push() relies on this. The arguments are put into the line as
    // they are: the row must be valid JSON, and table and id must not need escaping. Open streams
    // are not told; serve() does that.
    void add(const QByteArray& table, const QByteArray& id, const QByteArray& rowJson)
    {
        const qint64 op = static_cast<qint64>(m_log.size()) + 1;
        m_log.push_back(R"({"op_id":)" + QByteArray::number(op) + R"(,"op":"PUT","type":")" + table + R"(","id":")" +
                        id + R"(","data":)" + rowJson + "}");
    }

private:
    // The pointer turns null when the socket is deleted. lastSent is the last op id written or
    // scheduled for this stream, which is also the index of the first log entry still to send.
    struct Stream {
        QPointer<QTcpSocket> socket;
        qint64 lastSent = 0;
    };

    // Takes as many whole requests from the socket's buffer as have arrived. TCP may split a
    // request or join two, so an unfinished one stays in the buffer until the next readyRead, and
    // the loop goes on while another complete one follows.
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            qsizetype length = 0;
            // Header names are matched without regard to case, but the value is cut from the
            // original bytes at the same offset. 15 is the length of "content-length:". Without
            // the header the length stays 0 and the request has no body.
            const qsizetype at = head.toLower().indexOf("content-length:");
            if (at >= 0)
                length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // The 4 is the blank line between head and body. With a body of 1,000 bytes and a head
            // of 200, nothing happens before 1,204 bytes are there.
            if (buffer.size() < end + 4 + length)
                return;
            const QByteArray body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            // The request line splits into method, path and protocol. value(1) gives an empty path
            // for a malformed line where an index would be out of range.
            const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
            const QByteArray path = first.value(1);
            if (path.endsWith("/sync/stream")) {
                // The last op id the client already holds. A client that sends none starts at 0
                // and gets the whole log.
                const QJsonValue after = QJsonDocument::fromJson(body).object().value(QStringLiteral("after"));
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n");
                // The response never ends, so the connection belongs to the stream from here on.
                // The first push goes out at once, even with an empty log, so that a new client
                // gets a checkpoint.
                m_streams.push_back({socket, after.isDouble() ? static_cast<qint64>(after.toDouble()) : 0});
                push(m_streams.back(), true);
                return;
            }
            // 9 is the length of "/rest/v1/", and the query is cut off:
            // "/rest/v1/dives?on_conflict=id" gives "dives".
            const QByteArray table = path.mid(path.indexOf("/rest/v1/") + 9).split('?').value(0);
            const QJsonObject row = QJsonDocument::fromJson(body).object();
            // The body is parsed only to find the id; the log keeps the bytes as they came. This
            // expects one row object per request.
            add(table, row.value(QStringLiteral("id")).toString().toUtf8(), body);
            QPointer<QTcpSocket> alive(socket);
            // The answer goes out after the latency, and only then are the streams pushed, which
            // wait for the latency once more. With 20 ms a row leaves for the other device about
            // 40 ms after its upsert came in.
            QTimer::singleShot(m_latencyMs, this, [this, alive] {
                if (alive)
                    alive->write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
                for (Stream& stream : m_streams)
                    push(stream, false);
            });
        }
    }

    // Sends the entries after lastSent as one checkpoint: its last op id, the data in lines of up
    // to 200 entries, and the completion. 10,000 new rows make 50 data lines. A stream that is up
    // to date gets nothing, unless this is its first push.
    void push(Stream& stream, bool first)
    {
        const qint64 last = static_cast<qint64>(m_log.size());
        if (!stream.socket || (last == stream.lastSent && !first))
            return;
        QByteArray out = chunk(R"({"checkpoint":{"last_op_id":)" + QByteArray::number(last) + "}}\n");
        for (qint64 start = stream.lastSent; start < last; start += 200) {
            QByteArray line = R"({"data":[)";
            for (qint64 i = start; i < std::min(last, start + 200); ++i)
                line += (i > start ? "," : "") + m_log[static_cast<std::size_t>(i)];
            out += chunk(line + "]}\n");
        }
        out += chunk(R"({"checkpoint_complete":{"last_op_id":)" + QByteArray::number(last) + "}}\n");
        // Raised when the data is scheduled, not when it is written, so another push during the
        // wait does not send the same entries twice.
        stream.lastSent = last;
        if (first) {
            stream.socket->write(out);
            return;
        }
        // The client may hang up during the wait, so the socket is checked again when the timer
        // fires.
        QPointer<QTcpSocket> alive(stream.socket);
        QTimer::singleShot(m_latencyMs, this, [alive, out] {
            if (alive)
                alive->write(out);
        });
    }

    int m_latencyMs;
    std::map<QTcpSocket*, QByteArray> m_buffers;
    std::vector<QByteArray> m_log;
    std::vector<Stream> m_streams;
    // Last, so that it goes first: its sockets report their end while the
    // maps above still exist.
    QTcpServer m_server;
};

// Rows differ in id, dive number and times, with starts two hours apart; the 500-character filler
// brings the row towards a realistic size. The times are computed as int, which holds up to about
// 62,000 dives.
QByteArray diveJson(int i)
{
    QJsonObject row{{"id", QStringLiteral("dive-%1").arg(i)},
                    {"owner_id", "user-1"},
                    {"dc_serial", 12345678},
                    {"dc_dive_number", i},
                    {"start_time", 1700000000 + i * 7200},
                    {"end_time", 1700003600 + i * 7200},
                    {"duration_seconds", 3600},
                    {"max_depth_mm", 41250},
                    {"dive_mode", 1},
                    {"gf_low", 30},
                    {"gf_high", 70},
                    {"gas_mixes_json", R"([{"o2":21,"he":35},{"o2":50,"he":0},{"o2":100,"he":0}])"},
                    {"tanks_json", R"([{"serial":"A1","pressure":200}])"},
                    {"sensor_calibration_json", QString(500, QLatin1Char('c'))},
                    {"parser_version", 7},
                    {"imported_at", 1700000000},
                    {"version", 1},
                    {"sync_status", 0}};
    return QJsonDocument(row).toJson(QJsonDocument::Compact);
}

// One device: a sync database, a backend client signed in from a kept
// session, the connector and the replication client.
struct Device {
    Device(const QString& url, const std::filesystem::path& folder)
        : sync(folder / "powersync.db")
        , app(folder / "brinemoor.sqlite")
        , client(cloud::CloudConfig{url, QStringLiteral("public-key"), url, {}}, http, keys())
        , sessions(client)
        , uploader(client)
        , quarantine(app)
        , connector(std::make_shared<cloud::BrinemoorBackendConnector>(sessions, uploader, quarantine,
                                                                        url.toStdString()))
    {
        // The client must have its session before anything connects, because the connector works
        // through the session source and the uploader built on it.
        QCoro::waitFor(client.restoreSession());
        sync.setReplicationLink(std::make_shared<cloud::PowerSyncReplicationClient>(sync, http));
    }
    // The link was made from sync and http, so it is stopped and released here, while both still
    // exist. The members are destroyed only after this body.
    ~Device()
    {
        sync.disconnect();
        sync.setReplicationLink(nullptr);
    }
    // Called from the constructor's initializer list while the client is being built. It therefore
    // needs the store to be constructed already, which is why that is the first member.
    test::MemoryKeyStore& keys()
    {
        const cloud::BackendSession session{QStringLiteral("access-token"), QStringLiteral("refresh-token"),
                                            std::nullopt, {QStringLiteral("user-1"), std::nullopt}};
        store.values.insert(QStringLiteral("backend_session"), QJsonDocument(session.toJson()).toJson());
        return store;
    }
    // The backend's sockets and timers live on this thread, so waiting has to turn the event loop;
    // a plain sleep would stop the server too. The condition is tested before the time limit, so
    // one that already holds returns at once.
    bool waitUntil(const std::function<bool()>& done, int limitMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limitMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }

    // The order of the members is the order of construction: key store and HTTP client first, then
    // the databases, then the parts built from them. Moving one can hand a constructor something
    // that does not exist yet.
    test::MemoryKeyStore store;
    cloud::HttpClient http;
    db::PowerSyncDatabase sync;
    db::AppDatabase app;
    cloud::BackendClient client;
    cloud::SupabaseAuthSessionSource sessions;
    cloud::SupabaseClientRestUploader uploader;
    cloud::LocalCrudQuarantine quarantine;
    std::shared_ptr<cloud::BrinemoorBackendConnector> connector;
};

void quiet()
{
    // The static makes the sink go in once, however often the benchmarks call this. Log lines are
    // then dropped and do not weigh on the timings.
    static const bool once = [] {
        util::setDebugLogSink([](std::string_view) {});
        return true;
    }();
    (void)once;
}

void BM_ApplyCheckpointOf10000Rows(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    quiet();
    const int rows = smoke() ? 200 : 10000;
    // Filled once, before the loop. Each iteration connects a device with new, empty databases, so
    // it gets the full log again.
    StreamBackend backend(0);
    for (int i = 0; i < rows; ++i)
        backend.add("dives", QByteArray("dive-") + QByteArray::number(i), diveJson(i));
    for (auto _ : state) {
        state.PauseTiming();
        // Declared outside the inner scope, so the folder is still there while the device closes
        // its databases.
        test::TempDir dir;
        {
            Device b(backend.url(), dir.path());
            state.ResumeTiming();
            if (QCoro::waitFor(b.sync.connect(b.connector)))
                state.SkipWithError("connect failed");
            // The time of the last sync has no value until a checkpoint has been applied, which
            // makes it the end of the measured stretch.
            if (!b.waitUntil([&] { return b.sync.currentStatus().lastSyncedAtMs.has_value(); }))
                state.SkipWithError("the checkpoint never arrived");
            state.PauseTiming();
            // Counted with the timer stopped. It catches a checkpoint that was reported as applied
            // with rows missing.
            if (b.sync.get("SELECT COUNT(*) AS n FROM dives").integer("n") != rows)
                state.SkipWithError("rows missing");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ApplyCheckpointOf10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitOnAToRowOnB(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    quiet();
    // Declared before the devices, so it still runs while they disconnect at the end.
    StreamBackend backend(static_cast<int>(state.range(0)));
    test::TempDir dirA;
    test::TempDir dirB;
    Device a(backend.url(), dirA.path());
    Device b(backend.url(), dirB.path());
    if (QCoro::waitFor(a.sync.connect(a.connector)) || QCoro::waitFor(b.sync.connect(b.connector))) {
        state.SkipWithError("connect failed");
        return;
    }
    // The log is empty at this point, so B gets a checkpoint without rows. Waiting for it keeps
    // B's connection setup out of the first round trip.
    b.waitUntil([&] { return b.sync.currentStatus().lastSyncedAtMs.has_value(); });
    int i = 0;
    for (auto _ : state) {
        // A new id for each round, so that the wait below cannot be met by an earlier row.
        // Numbering starts over when the function is called again, with a new backend and new
        // folders.
        const std::string id = "rt-" + std::to_string(i++);
        a.sync.execute("INSERT INTO dives (id, owner_id, start_time, version, sync_status) VALUES (?, 'user-1', ?, 1, 1)",
                       {id, std::int64_t{1700000000} + i});
        // The loop stays timed throughout: insert, upload, push and apply. With an argument of 20
        // about 40 ms of each round are latency, 20 for the answer and 20 for the push.
        if (!b.waitUntil([&] { return b.sync.getOptional("SELECT id FROM dives WHERE id = ?", {id}).has_value(); },
                         10000)) {
            state.SkipWithError("the row never reached B");
            return;
        }
    }
}
BENCHMARK(BM_CommitOnAToRowOnB)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
