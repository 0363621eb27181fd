// What the backend client adds to each request: 1,000 sequential upserts of
// a dive-annotation-sized row through BackendClient, beside the same
// requests sent through a bare QNetworkAccessManager, in the same run and
// against the same in-process keep-alive responder on 127.0.0.1 (so the
// server's own time is nearly nothing and the same for both).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>

#include <cstdlib>
#include <map>

#include "support/qt/memory_key_store.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/http_client.h"

namespace {

using namespace kb;

// Creates the application on the first call and reuses it afterwards, since Qt allows one per
// process and both benchmarks call this. QCoreApplication keeps referring to argc and argv, so
// they are static too. The application is deliberately kept until the process ends.
void ensureApp()
{
    static int argc = 1;
    static char name[] = "kb_services_backend_client_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// Any value of the variable, even an empty one, selects 20 requests.
int upsertCount() { return std::getenv("KB_BENCH_SMOKE") ? 20 : 1000; }

// Answers every request with "201 Created" and no body, keeping the
// connection open as a real backend does.
class Responder : public QObject {
public:
    // Listens on a port the system picks, so callers read port() afterwards to build their URL.
    // Client and responder share one thread and event loop, so the responder's small cost is part
    // of both measurements.
    Responder()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    // Collects bytes per socket until a whole request is there, then removes it and answers. The
    // loop handles several requests arriving in one read; an incomplete one waits for the next
    // readyRead.
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            const qsizetype at = buffer.toLower().indexOf("content-length:");
            // The search covers the whole buffer, so a match past the head, in a body or a
            // following request, is ignored. Without the header the length stays 0. The 15 is the
            // length of "content-length:".
            if (at >= 0 && at < end)
                length = buffer.mid(at + 15, buffer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            buffer.remove(0, end + 4 + length);
            // The explicit zero length tells the client that the reply is complete, so it need not
            // wait for the connection to close.
            socket->write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

// Both benchmarks send these same rows. The ids and updated_at vary with i: row 7 is ann-7 for
// dive-7 with updated_at 1700000000007, which a double holds exactly. The 400-character note makes
// up much of the size.
QJsonObject row(int i)
{
    return QJsonObject{{"id", QStringLiteral("ann-%1").arg(i)},
                       {"owner_id", "user-1"},
                       {"dive_id", QStringLiteral("dive-%1").arg(i)},
                       {"site_name", "Blue Hole"},
                       {"notes", QString(400, QLatin1Char('n'))},
                       {"buddies_json", "[\"Ana\",\"Ben\"]"},
                       {"rating", 4},
                       {"updated_at", 1700000000000.0 + i},
                       {"version", 3}};
}

// Awaits each upsert before starting the next, so requests never overlap. A failure is counted and
// the run goes on; the caller treats any nonzero count as an error. The client is held by
// reference and must outlive the task.
QCoro::Task<int> clientUpserts(cloud::BackendClient& client, int count)
{
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const cloud::BackendResult<void> result = co_await client.upsert(QString::fromUtf8("dive_annotations"), row(i));
        failed += result ? 0 : 1;
    }
    co_return failed;
}

QCoro::Task<int> rawUpserts(QNetworkAccessManager& manager, QUrl url, int count)
{
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(url);
        request.setRawHeader("apikey", "public-key");
        request.setRawHeader("Authorization", "Bearer access-token");
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Prefer", "resolution=merge-duplicates,return=minimal");
        // The row is built and encoded inside the timed loop, so the baseline pays for its JSON as
        // well.
        QNetworkReply* reply = manager.post(request, QJsonDocument(row(i)).toJson(QJsonDocument::Compact));
        co_await qCoro(reply).waitForFinished();
        // Only 201 counts as success. If no response arrived, the attribute is empty, toInt gives
        // 0 and the request is counted as failed.
        failed += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 201 ? 0 : 1;
        // The caller owns the reply; without this, replies would pile up until the manager is
        // destroyed.
        reply->deleteLater();
    }
    co_return failed;
}

void BM_BackendClientUpserts(benchmark::State& state)
{
    ensureApp();
    Responder responder;
    test::MemoryKeyStore store;
    const cloud::BackendSession session{QStringLiteral("access-token"),
                                        QStringLiteral("refresh-token"),
                                        std::nullopt,
                                        {QStringLiteral("user-1"), std::nullopt}};
    // The session has to be in the store before restoreSession looks for it. Both steps are done
    // before the loop, so restoring is not timed.
    store.values.insert(QStringLiteral("backend_session"), QJsonDocument(session.toJson()).toJson());
    cloud::HttpClient http;
    cloud::BackendClient client(
        cloud::CloudConfig{
            QStringLiteral("http://127.0.0.1:%1").arg(responder.port()), QStringLiteral("public-key"), {}, {}},
        http, store);
    QCoro::waitFor(client.restoreSession());
    const int count = upsertCount();
    for (auto _ : state) {
        if (QCoro::waitFor(clientUpserts(client, count)) != 0)
            state.SkipWithError("an upsert failed");
    }
    // Requests per second; the client's overhead per request is the
    // difference of the inverses of the two benchmarks' rates.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BackendClientUpserts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawNetworkAccessManagerUpserts(benchmark::State& state)
{
    ensureApp();
    Responder responder;
    QNetworkAccessManager manager;
    // Built once, so the baseline spends no time on composing URLs.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/rest/v1/dive_annotations?on_conflict=id").arg(responder.port()));
    const int count = upsertCount();
    for (auto _ : state) {
        if (QCoro::waitFor(rawUpserts(manager, url, count)) != 0)
            state.SkipWithError("an upsert failed");
    }
    // Requests per second; the client's overhead per request is the
    // difference of the inverses of the two benchmarks' rates.
    state.SetItemsProcessed(state.iterations() * count);
}
// Rates are per wall-clock second, as each request waits on the event loop. If this one shows
// 2,500 requests a second and the client 2,000, the client adds 0.5 - 0.4 = 0.1 ms per request.
BENCHMARK(BM_RawNetworkAccessManagerUpserts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
