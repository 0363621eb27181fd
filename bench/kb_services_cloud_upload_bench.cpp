// The upload of queued changes and the owner-id backfill.
//
// Upload: 5,000 queued changes (2,500 dives, each with its samples row of
// about 27 KB of packed columns) go through the connector, the backend
// client and the HTTP client to an in-process responder on 127.0.0.1 that
// answers every request "201 Created" after an injected latency (0 or 20 ms).
// Reported: changes per second, and the connector's own time per change: the
// wall time minus the time spent inside the REST uploader's calls (batch
// reads, JSON conversion, completion).
//
// Backfill: 10,000 rows without an owner and 5,000 queued puts; reported:
// the time and the growth of the peak resident memory during the run, which
// stays flat because the queue is read in pages.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "storage_bench_support.h"
#include "support/qt/memory_key_store.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/brinemoor_backend_connector.h"
#include "sync/cloud/http_client.h"
#include "sync/cloud/local_crud_quarantine.h"
#include "sync/cloud/owner_id_backfiller.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "util/debug_log.h"

namespace {

using namespace kb;

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// Answers every request "201 Created" after the latency, on a kept-alive
// connection, one request at a time per connection.
class Responder : public QObject {
public:
    explicit Responder(int latencyMs)
        : m_latencyMs(latencyMs)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.erase(socket);
                    socket->deleteLater();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            const qsizetype at = buffer.left(end).toLower().indexOf("content-length:");
            if (at >= 0)
                length = buffer.mid(at + 15, buffer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            buffer.remove(0, end + 4 + length);
            const auto answer = [socket = QPointer<QTcpSocket>(socket)] {
                if (socket)
                    socket->write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
            };
            if (m_latencyMs > 0)
                QTimer::singleShot(m_latencyMs, this, answer);
            else
                answer();
        }
    }

    int m_latencyMs;
    // Before the server: its sockets, deleted with it, still report their
    // disconnection to this map.
    std::map<QTcpSocket*, QByteArray> m_buffers;
    QTcpServer m_server;
};

// The production uploader, timed: what the connector does around it is the
// connector's own overhead.
class TimedUploader : public cloud::SupabaseRestUploader {
public:
    explicit TimedUploader(cloud::SupabaseRestUploader& inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<cloud::BackendResult<void>> upsert(QString table, QJsonObject row) override
    {
        QElapsedTimer timer;
        timer.start();
        cloud::BackendResult<void> result = co_await m_inner.upsert(std::move(table), std::move(row));
        insideNs += timer.nsecsElapsed();
        co_return result;
    }
    QCoro::Task<cloud::BackendResult<void>> remove(QString table, QString id) override
    {
        QElapsedTimer timer;
        timer.start();
        cloud::BackendResult<void> result = co_await m_inner.remove(std::move(table), std::move(id));
        insideNs += timer.nsecsElapsed();
        co_return result;
    }
    QCoro::Task<cloud::BackendResult<void>> update(QString table, QString id, QJsonObject values) override
    {
        QElapsedTimer timer;
        timer.start();
        cloud::BackendResult<void> result = co_await m_inner.update(std::move(table), std::move(id), std::move(values));
        insideNs += timer.nsecsElapsed();
        co_return result;
    }
    qint64 insideNs = 0;

private:
    cloud::SupabaseRestUploader& m_inner;
};

std::string randomBase64(std::mt19937& random, std::size_t bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uniform_int_distribution<int> pick(0, 63);
    std::string text(bytes, 'A');
    for (char& c : text)
        c = alphabet[pick(random)];
    return text;
}

/// `dives` dives, each followed by its samples row, queued while signed in
/// as user-1 (a dive row is about 1 KB, a samples row about 27 KB).
void queueDivesAndSamples(db::PowerSyncDatabase& sync, int dives, const char* owner)
{
    std::mt19937 random(7);
    const std::string gasMixes(700, 'g');
    sync.writeTransaction([&](db::SyncWriteContext& tx) {
        for (int i = 0; i < dives; ++i) {
            const std::string id = "dive-" + std::to_string(i);
            tx.execute("INSERT INTO dives (id, owner_id, dc_serial, start_time, duration_seconds, max_depth_mm, "
                       "gas_mixes_json, version, sync_status) VALUES (?, ?, 305441741, ?, 3600, 41000, ?, 1, 1)",
                       {id, owner ? db::SqlValue(std::string(owner)) : db::SqlValue(),
                        std::int64_t{1700000000} + i * 7200, gasMixes});
            db::SqlArgs args{id, owner ? db::SqlValue(std::string(owner)) : db::SqlValue(), std::int64_t{3600}};
            for (int column = 0; column < 9; ++column)
                args.emplace_back(randomBase64(random, 3000));
            tx.execute("INSERT INTO dive_samples (id, owner_id, sample_count, depth_blob, temperature_blob, ppo2_blob, "
                       "cell_mv0_blob, cell_mv1_blob, cell_mv2_blob, setpoint_blob, cns_blob, deco_depth_blob, "
                       "version, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1)",
                       args);
        }
    });
}

void BM_UploadQueuedChanges(benchmark::State& state)
{
    bench::qtApp();
    util::setDebugLogSink([](std::string_view) {});
    const int latencyMs = static_cast<int>(state.range(0));
    const int dives = smoke() ? 20 : 2500;
    Responder responder(latencyMs);
    test::MemoryKeyStore store;
    cloud::HttpClient http;
    cloud::BackendClient client(
        cloud::CloudConfig{QStringLiteral("http://127.0.0.1:%1").arg(responder.port()), QStringLiteral("key"), {}, {}},
        http, store);
    cloud::SupabaseAuthSessionSource sessions(client);
    cloud::SupabaseClientRestUploader rest(client);
    TimedUploader uploader(rest);
    std::int64_t changes = 0;
    double connectorSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = bench::freshFolder("cloud_upload");
        auto sync = std::make_unique<db::PowerSyncDatabase>(folder / "powersync.db");
        db::AppDatabase app(folder / "brinemoor.sqlite");
        cloud::LocalCrudQuarantine quarantine(app);
        cloud::BrinemoorBackendConnector connector(sessions, uploader, quarantine, "https://sync.example.test");
        queueDivesAndSamples(*sync, dives, "user-1");
        uploader.insideNs = 0;
        state.ResumeTiming();

        QElapsedTimer wall;
        wall.start();
        for (;;) {
            if (QCoro::waitFor(connector.uploadData(*sync))) {
                state.SkipWithError("an upload failed");
                break;
            }
            if (!sync->getCrudBatch(1))
                break;
        }
        connectorSeconds += static_cast<double>(wall.nsecsElapsed() - uploader.insideNs) / 1e9;
        changes += 2 * dives;
    }
    state.SetItemsProcessed(changes);
    state.counters["connector_ms_per_change"] =
        benchmark::Counter(connectorSeconds * 1000.0 / static_cast<double>(changes));
    util::setDebugLogSink({});
}
BENCHMARK(BM_UploadQueuedChanges)->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Peak resident set in KiB (VmHWM), after resetting it when asked.
long peakResidentKiB(bool reset)
{
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void BM_BackfillOwnerIds(benchmark::State& state)
{
    bench::qtApp();
    util::setDebugLogSink([](std::string_view) {});
    // 10,000 rows without an owner: 2,500 dives and 2,500 samples queued as
    // puts (5,000 queue entries), and 5,000 more rows written with the queue
    // cleared, as rows that were uploaded before.
    const int queuedDives = smoke() ? 25 : 2500;
    const int quietRows = smoke() ? 50 : 5000;
    double growthMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = bench::freshFolder("cloud_backfill");
        auto sync = std::make_unique<db::PowerSyncDatabase>(folder / "powersync.db");
        db::AppDatabase app(folder / "brinemoor.sqlite");
        sync->writeTransaction([&](db::SyncWriteContext& tx) {
            for (int i = 0; i < quietRows; ++i)
                tx.execute("INSERT INTO oxygen_cells (id, slot, label, created_at, updated_at, version, sync_status) "
                           "VALUES (?, ?, 'cell', 1, 1, 1, 0)",
                           {"cell-" + std::to_string(i), std::int64_t{i % 3}});
        });
        sync->execute("DELETE FROM ps_crud");
        queueDivesAndSamples(*sync, queuedDives, nullptr);
        cloud::OwnerIdBackfiller backfiller(app, *sync);
        const long before = peakResidentKiB(true);
        state.ResumeTiming();

        const std::int64_t total = QCoro::waitFor(backfiller.backfillIfNeeded("user-1"));

        state.PauseTiming();
        growthMiB = static_cast<double>(peakResidentKiB(false) - before) / 1024.0;
        if (total != quietRows + 4 * queuedDives)
            state.SkipWithError("unexpected total");
        state.ResumeTiming();
    }
    state.counters["peak_rss_growth_mib"] = benchmark::Counter(growthMiB);
}
BENCHMARK(BM_BackfillOwnerIds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
