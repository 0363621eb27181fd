/*
 * Serves long-lived change streams from the event loop over a single libpq connection, which
 * carries both the queries and the LISTEN. open() checks a request, answers with headers and a
 * first flush(), and keeps the stream in m_streams. After that a database notification reaches
 * onNotify(), which schedules a delayed flush() for the streams of the notified owners, while a
 * timer sends keep-alives. lastSent is a stream's position in the change log and moves on once a
 * checkpoint is written. A dead stream stays listed until forget() sweeps it, so code walking
 * m_streams must expect null sockets. start() has to succeed before open() is used.
 */
#include "test_backend_stream.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QRegularExpression>

namespace kb::testbackend {
namespace {

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Blocks until the statement is done. Parameters travel as text bound to $1, $2, so they need no
// quoting, and an empty one arrives as an empty string, not as NULL. `values` only borrows
// pointers from `params`, which outlives the call.
Result run(PGconn* pg, const char* sql, const QList<QByteArray>& params = {})
{
    std::vector<const char*> values;
    for (const QByteArray& param : params)
        values.push_back(param.constData());
    return Result(PQexecParams(pg, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

// A null result counts as a failure, because PQresultStatus reports PGRES_FATAL_ERROR for it.
// LISTEN ends in PGRES_COMMAND_OK and a SELECT in PGRES_TUPLES_OK, even without rows.
bool ok(const Result& result)
{
    const ExecStatusType status = PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The length is in hex: the keep-alive line, 19 characters and a newline, is preceded by "14".
// Empty data would produce the zero chunk that ends the whole body, so callers pass at least a
// newline.
QByteArray chunk(const QByteArray& data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

} // namespace

SyncStreamHub::SyncStreamHub(QByteArray pgConnInfo, QString adminKey)
    : m_pgConnInfo(std::move(pgConnInfo))
    , m_adminKey(std::move(adminKey))
{
}

SyncStreamHub::~SyncStreamHub()
{
    // The notifier watches the connection's descriptor, so it goes before PQfinish closes that
    // descriptor. PQfinish is also needed after a failed connection attempt.
    m_notifier.reset();
    if (m_pg)
        PQfinish(m_pg);
}

std::optional<QString> SyncStreamHub::start()
{
    m_pg = PQconnectdb(m_pgConnInfo.constData());
    if (PQstatus(m_pg) != CONNECTION_OK)
        return QStringLiteral("stream database connection failed: ") + QString::fromUtf8(PQerrorMessage(m_pg));
    if (!ok(run(m_pg, "LISTEN sync_changes")))
        return QStringLiteral("LISTEN failed: ") + QString::fromUtf8(PQerrorMessage(m_pg));
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_pg), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { onNotify(); });
    m_keepAlive.setInterval(kKeepAliveMs);
    connect(&m_keepAlive, &QTimer::timeout, this, [this] {
        forget();
        for (const auto& stream : m_streams)
            send(*stream, R"({"keep_alive":true})");
    });
    m_keepAlive.start();
    return std::nullopt;
}

void SyncStreamHub::refuse(QTcpSocket* socket, int status, const QByteArray& body)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Type: application/json\r\n"
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Unlike abort(), this lets the queued answer go out before the socket closes.
    socket->disconnectFromHost();
}

void SyncStreamHub::open(QTcpSocket* socket, const Request& request, const QString& lane, int latencyMs)
{
    if (request.method != "POST") {
        refuse(socket, 405, R"({"message":"Method not allowed"})");
        return;
    }
    const QByteArray authorization = request.headers.value("authorization");
    if (!authorization.startsWith("Bearer ")) {
        refuse(socket, 401, R"({"message":"A user token is required"})");
        return;
    }
    // mid(7) cuts off "Bearer ". A NULL user and a failed query both end in the same 401.
    const Result user = run(m_pg, "SELECT auth.user_of($1)", {authorization.mid(7)});
    if (!ok(user) || PQgetisnull(user.get(), 0, 0)) {
        refuse(socket, 401, R"({"message":"Invalid or expired token"})");
        return;
    }
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    const QJsonValue after = body.object().value(QStringLiteral("after"));
    // For a body that is no JSON object `after` is undefined, which would pass as "from the
    // start", hence the separate isObject() test.
    if (!body.isObject() || !(after.isNull() || after.isUndefined() || after.isDouble())) {
        refuse(socket, 400, R"({"message":"Expected {\"after\": op id or null}"})");
        return;
    }
    auto stream = std::make_shared<Stream>();
    stream->socket = socket;
    stream->lane = lane;
    stream->owner = QByteArray(PQgetvalue(user.get(), 0, 0));
    stream->lastSent = after.isDouble() ? static_cast<qint64>(after.toDouble()) : 0;
    stream->latencyMs = latencyMs;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n"
                  "Cache-Control: no-cache\r\n\r\n");
    m_streams.push_back(stream);
    flush(stream, true);
}

void SyncStreamHub::onNotify()
{
    PQconsumeInput(m_pg);
    QSet<QByteArray> owners;
    while (PGnotify* notify = PQnotifies(m_pg)) {
        owners.insert(QByteArray(notify->extra));
        PQfreemem(notify);
    }
    forget();
    for (const auto& stream : m_streams) {
        // Notifications that arrive during the delay need no flush of their own: the pending one
        // reads everything after lastSent, including their changes.
        if (!owners.contains(stream->owner) || stream->flushPending)
            continue;
        stream->flushPending = true;
        // The timer must not keep a stream alive; if forget() has dropped it meanwhile, lock()
        // gives null and nothing is sent.
        std::weak_ptr<Stream> weak = stream;
        QTimer::singleShot(stream->latencyMs, this, [this, weak] {
            if (auto alive = weak.lock()) {
                alive->flushPending = false;
                flush(alive, false);
            }
        });
    }
}

void SyncStreamHub::flush(const std::shared_ptr<Stream>& stream, bool first)
{
    if (!stream->socket)
        return;
    const Result changes =
        run(m_pg, "SELECT op_id, line FROM sync.changes_after($1, $2)", {stream->owner, QByteArray::number(stream->lastSent)});
    if (!ok(changes)) {
        close(*stream);
        return;
    }
    const int count = PQntuples(changes.get());
    // The first flush answers even without changes, with an empty checkpoint at the client's own
    // position, so the client learns that it is up to date.
    if (count == 0 && !first)
        return;
    // The last row supplies the new position, so the query has to return its rows in ascending op
    // id.
    const qint64 last = count == 0 ? stream->lastSent : QByteArray(PQgetvalue(changes.get(), count - 1, 0)).toLongLong();
    QByteArray out = chunk(R"({"checkpoint":{"last_op_id":)" + QByteArray::number(last) + "}}\n");
    // With 450 changes this writes three data lines, of 200, 200 and 50 entries, inside one
    // checkpoint.
    for (int start = 0; start < count; start += kOpsPerDataLine) {
        QByteArray line = R"({"data":[)";
        for (int row = start; row < std::min(count, start + kOpsPerDataLine); ++row) {
            if (row > start)
                line += ',';
            line += PQgetvalue(changes.get(), row, 1);
        }
        out += chunk(line + "]}\n");
    }
    out += chunk(R"({"checkpoint_complete":{"last_op_id":)" + QByteArray::number(last) + "}}\n");
    stream->socket->write(out);
    stream->lastSent = last;
}

void SyncStreamHub::send(Stream& stream, const QByteArray& line)
{
    if (stream.socket)
        stream.socket->write(chunk(line + '\n'));
}

void SyncStreamHub::close(Stream& stream)
{
    if (stream.socket) {
        // The zero-length chunk marks a proper end of the body, which the client can tell from a
        // dropped connection.
        stream.socket->write("0\r\n\r\n");
        stream.socket->disconnectFromHost();
    }
    stream.socket.clear();
}

void SyncStreamHub::forget()
{
    // Sockets that are still closing go too, as only ConnectedState is kept.
    std::erase_if(m_streams, [](const auto& stream) {
        return !stream->socket || stream->socket->state() != QAbstractSocket::ConnectedState;
    });
}

std::optional<Response> SyncStreamHub::handleAdmin(const Request& request, const QByteArray& path)
{
    static const QRegularExpression streamsPath(QStringLiteral("^/admin/v1/lanes/([0-9a-f]+)/streams$"));
    const QRegularExpressionMatch match = streamsPath.match(QString::fromUtf8(path));
    // No match means the request is not for this hub, and the caller can try elsewhere. The key is
    // checked before the method, so a GET without it gets 401, not 405.
    if (!match.hasMatch())
        return std::nullopt;
    if (request.headers.value("apikey") != m_adminKey.toUtf8())
        return Response{401, R"({"message":"Admin key required"})"};
    if (request.method != "DELETE")
        return Response{405, R"({"message":"Method not allowed"})"};
    int closed = 0;
    for (const auto& stream : m_streams) {
        if (stream->lane == match.captured(1) && stream->socket) {
            // Cut, not ended cleanly: the client sees the connection drop.
            stream->socket->abort();
            ++closed;
        }
    }
    forget();
    return Response{200, QJsonDocument(QJsonObject{{"closed", closed}}).toJson(QJsonDocument::Compact)};
}

} // namespace kb::testbackend
