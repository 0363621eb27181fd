/*
 * Runs a small HTTP and HTTPS server on the local host that answers auth, table, function and
 * admin requests from a PostgreSQL database. Bytes go from accept to readFrom, which cuts out one
 * request; dispatch applies the lane's faults and delay, handle picks the service, and respond
 * writes the answer and lets the connection go on. Lanes are named sets of settings, counters and
 * logs, all sharing the one database. SQL issued here goes through a single blocking connection,
 * so start has to succeed before requests can be served.
 */
#include "test_backend.h"
#include "test_backend_stream.h"
#include "test_backend_attachments.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

#include <memory>

namespace kb::testbackend {
namespace {

// Frees the result when its owner goes out of scope. Text from PQgetvalue points into the result,
// so callers copy it before that.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

using Param = std::optional<QByteArray>;

// Sends the values as text parameters apart from the SQL, with an empty optional as SQL NULL. The
// pointers borrow from params, which is enough because the call blocks until the server has
// answered. PQexecParams takes one statement per call, hence the separate BEGIN, role and COMMIT
// calls further down.
Result exec(PGconn* pg, const QByteArray& sql, const QList<Param>& params = {})
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& param : params)
        values.push_back(param ? param->constData() : nullptr);
    return Result(PQexecParams(pg, sql.constData(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
}

// A null result counts as a failure too, since PQresultStatus reports a fatal error for it.
bool succeeded(const Result& result)
{
    const ExecStatusType status = PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

Response jsonResponse(int status, const QJsonObject& object) { return {status, compact(object)}; }

Response restError(int status, const QString& code, const QString& message)
{
    return jsonResponse(
        status, {{"code", code}, {"message", message}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null}});
}

// A JSON value as the text PostgreSQL reads into the column's type.
Param sqlText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::Bool:
        return value.toBool() ? QByteArray("true") : QByteArray("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers go out as integers, 8.0 as 8, so an integer column can read them; doubles
        // are exact for integers up to this limit. Other values get 17 significant digits, enough
        // to read back the same double: 0.1 becomes 0.10000000000000001.
        if (number == static_cast<double>(static_cast<qint64>(number)) && std::abs(number) < 9.0e15)
            return QByteArray::number(static_cast<qint64>(number));
        return QByteArray::number(number, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString().toUtf8();
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    return std::nullopt;
}

// Names cannot be sent as parameters, so they are escaped into the SQL text. PQescapeIdentifier
// adds the surrounding quotes, doubles any inside, and returns memory that must go back through
// PQfreemem. If it fails, the result is an empty quoted name, which PostgreSQL rejects.
QByteArray quoted(PGconn* pg, const QString& identifier)
{
    const QByteArray utf8 = identifier.toUtf8();
    char* escaped = PQescapeIdentifier(pg, utf8.constData(), static_cast<size_t>(utf8.size()));
    QByteArray text(escaped ? escaped : "\"\"");
    PQfreemem(escaped);
    return text;
}

// Splits before decoding, so an encoded & or = inside a value stays part of it. Only the first =
// separates: id=eq.a=b gives the key id and the value eq.a=b. Order and repeated keys are kept,
// and a plus sign is not turned into a space.
QList<QPair<QString, QString>> queryItems(const QByteArray& query)
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty())
            continue;
        const int equals = part.indexOf('=');
        const QByteArray key = equals < 0 ? part : part.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

// Injected failures may carry a status that is not listed; 429, for instance, goes out as "429
// Status".
const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Lower-case names of at most 63 characters, PostgreSQL's usual name length. Used for function and
// argument names, which have no catalogue here to be checked against.
const QRegularExpression& identifierPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    return pattern;
}

// The generator fills whole 32-bit words, so bytes must be a multiple of 4; a remainder would stay
// zero. 8 bytes give 16 hex digits.
QString randomHex(int bytes)
{
    QByteArray data(bytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

} // namespace

TestBackend::TestBackend(QByteArray pgConnInfo, QString publicKey, QString adminKey)
    : m_pgConnInfo(std::move(pgConnInfo))
    , m_publicKey(std::move(publicKey))
    , m_adminKey(std::move(adminKey))
{
    // The lane with the empty name serves paths without a /t/ prefix, so it has to exist before
    // the first request.
    m_lanes.insert(QString(), Lane{});
    m_streams = std::make_unique<SyncStreamHub>(m_pgConnInfo, m_adminKey);
}

// PQconnectdb returns an object to be freed even when connecting failed, so this covers a failed
// start as well; without a start the pointer is null.
TestBackend::~TestBackend()
{
    if (m_pg)
        PQfinish(m_pg);
}

// Returns nothing on success and the error text otherwise. The listeners come last, so no client
// gets in before the database, the table names and the streams are ready.
std::optional<QString> TestBackend::start(const QString& certFile, const QString& keyFile)
{
    m_pg = PQconnectdb(m_pgConnInfo.constData());
    if (PQstatus(m_pg) != CONNECTION_OK)
        return QStringLiteral("database connection failed: ") + QString::fromUtf8(PQerrorMessage(m_pg));
    if (!loadCatalog())
        return QStringLiteral("reading the table catalogue failed: ") + QString::fromUtf8(PQerrorMessage(m_pg));
    if (const std::optional<QString> error = m_streams->start())
        return error;

    QFile cert(certFile);
    QFile key(keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the TLS certificate or key");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
    // The key is read as an elliptic-curve key in PEM form; a key of another type would load as a
    // null key.
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_https.setSslConfiguration(tls);

    for (QTcpServer* server : {&m_http, static_cast<QTcpServer*>(&m_https)}) {
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
            // One signal may stand for several waiting sockets, so the queue is emptied until it
            // returns null.
            while (QTcpSocket* socket = server->nextPendingConnection())
                accept(socket);
        });
        // Port 0 lets the system pick a free port for each listener, so several servers can run
        // side by side.
        if (!server->listen(QHostAddress::LocalHost, 0))
            return QStringLiteral("listen failed: ") + server->errorString();
    }
    return std::nullopt;
}

// Until this is called, attachment paths get no special treatment and meet the API key check in
// handle. Call it before creating lanes, as handleAdmin passes lane settings on only while the
// service exists. The callback turns a token into a user id through the shared connection, so it
// needs start to have connected; a failed query and an unknown token both give no user.
void TestBackend::enableAttachments(const QString& objectsDir)
{
    m_attachments =
        std::make_unique<AttachmentService>(objectsDir, [this](const QByteArray& token) -> std::optional<QString> {
            const Result result = exec(m_pg, "SELECT auth.user_of($1)", {token});
            if (!succeeded(result) || PQgetisnull(result.get(), 0, 0))
                return std::nullopt;
            return QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
        });
}

// Takes a snapshot of the public tables and their columns, and notes which are jsonb. Requests are
// checked against it, so a table created later is answered with 404. System columns have attnum
// below 1, and dropped columns keep their row in pg_attribute, hence the last two conditions. A
// schema with no tables counts as a failure.
bool TestBackend::loadCatalog()
{
    // From pg_catalog: information_schema shows only what the role may use,
    // and the server's role may use no table itself.
    const Result result =
        exec(m_pg,
             "SELECT c.relname, a.attname, a.atttypid = 'jsonb'::regtype FROM pg_attribute a "
             "JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
             "WHERE n.nspname = 'public' AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped");
    if (!succeeded(result))
        return false;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        const QString table = QString::fromUtf8(PQgetvalue(result.get(), row, 0));
        const QString column = QString::fromUtf8(PQgetvalue(result.get(), row, 1));
        m_columns[table].insert(column);
        // libpq returns booleans in text form as t or f.
        if (QByteArray(PQgetvalue(result.get(), row, 2)) == "t")
            m_jsonColumns[table].insert(column);
    }
    return !m_columns.empty();
}

void TestBackend::accept(QTcpSocket* socket)
{
    m_connections[socket].socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // The entry goes before the socket is deleted. Work still waiting for this socket finds it
    // through a QPointer or a fresh lookup, and so notices that it is gone.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_connections.erase(socket);
        socket->deleteLater();
    });
    // Bytes may have arrived before readyRead was connected, and no further signal would announce
    // them.
    readFrom(socket);
}

// Takes at most one complete request out of the buffer. With the headers or the body still
// incomplete it returns and parses again from the start when more bytes come. While a request is
// being answered, new bytes are only stored, which keeps the replies to requests sent back to back
// in order.
void TestBackend::readFrom(QTcpSocket* socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    connection.buffer += socket->readAll();
    if (connection.busy)
        return;
    const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // Gives up on a peer that sends over 64 KiB without finishing its headers.
        if (connection.buffer.size() > 65536)
            socket->abort();
        return;
    }
    Request request;
    const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 2) {
        socket->abort();
        return;
    }
    request.method = first.at(0);
    request.target = first.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Only the first colon separates, so "Host: localhost:8080" keeps its port. Names are
        // stored in lower case, and the lookups in this code rely on that. A line without a name
        // before the colon is skipped.
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or non-numeric length counts as 0, a request without a body. Negative lengths and
    // those above 64 MiB end the connection.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (length < 0 || length > 64 * 1024 * 1024) {
        socket->abort();
        return;
    }
    if (connection.buffer.size() < headerEnd + 4 + length)
        return;
    request.body = connection.buffer.mid(headerEnd + 4, length);
    // Removes just this request, with 4 for the blank line after the headers; what remains is the
    // start of the next one.
    connection.buffer.remove(0, headerEnd + 4 + length);
    // Must be set before dispatch, which may answer at once and clear it again; set afterwards, it
    // would stay true and the connection would stall. The connection reference must not be used
    // after dispatch either, since an abort in there can erase the entry.
    connection.busy = true;
    dispatch(socket, std::move(request));
}

// Admin paths are answered first and are neither counted, logged nor made to fail. For the rest
// the order is lane lookup, count, log, drop, injected failure, delay and then the handler, so
// dropped and failed requests still show up in the lane's log.
void TestBackend::dispatch(QTcpSocket* socket, Request request)
{
    QByteArray target = request.target;
    const qsizetype question = target.indexOf('?');
    QByteArray path = question < 0 ? target : target.left(question);
    const QByteArray query = question < 0 ? QByteArray() : target.mid(question + 1);

    if (path.startsWith("/admin/v1/")) {
        if (const std::optional<Response> streams = m_streams->handleAdmin(request, path)) {
            respond(socket, *streams);
            return;
        }
        respond(socket, handleAdmin(request, path));
        return;
    }
    QString laneName;
    if (path.startsWith("/t/")) {
        // "/t/ab12/rest/v1/dives" gives the lane ab12 and the path /rest/v1/dives; "/t/ab12" alone
        // gives the path /.
        const qsizetype slash = path.indexOf('/', 3);
        laneName = QString::fromUtf8(path.mid(3, slash < 0 ? -1 : slash - 3));
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    auto lane = m_lanes.find(laneName);
    if (lane == m_lanes.end()) {
        respond(socket, restError(404, QStringLiteral("404"), QStringLiteral("No such lane")));
        return;
    }
    ++lane->requestCount;
    // The log records which kind of credential came in, not the token itself.
    const QByteArray authorization = request.headers.value("authorization");
    QString auth = QStringLiteral("none");
    if (authorization == "Bearer " + m_publicKey.toUtf8())
        auth = QStringLiteral("public");
    else if (!authorization.isEmpty())
        auth = QStringLiteral("token");
    lane->log.append(QJsonObject{{"method", QString::fromLatin1(request.method)},
                                 {"path", QString::fromUtf8(question < 0 ? path : path + '?' + query)},
                                 {"auth", auth},
                                 {"prefer", QString::fromUtf8(request.headers.value("prefer"))}});
    // A copy from before the counters below change; the counting itself has to go through
    // lane->config to last.
    const LaneConfig config = lane->config;
    // Requests count from 1. With dropAtRequest 3 and dropCount 2, requests 3 and 4 are cut off
    // without a reply and request 5 goes on.
    if (config.dropAtRequest > 0 && lane->requestCount >= config.dropAtRequest &&
        lane->requestCount < config.dropAtRequest + config.dropCount) {
        socket->abort();
        return;
    }
    // failAfter lets requests through before the failures start: with failAfter 2 and failCount 1,
    // two pass, the third fails and the fourth passes. Dropped requests returned earlier and use
    // up neither counter.
    if (lane->config.failCount > 0 && lane->config.failAfter > 0) {
        --lane->config.failAfter;
    } else if (lane->config.failCount > 0) {
        --lane->config.failCount;
        respond(socket,
                config.failCode.isEmpty()
                    ? Response{config.failStatus, {}}
                    : restError(config.failStatus, config.failCode, QStringLiteral("Injected failure")));
        return;
    }
    // The client may disconnect during the delay, and the socket is then deleted; the QPointer
    // turns null instead of dangling.
    QPointer<QTcpSocket> alive(socket);
    auto work = [this, alive, request = std::move(request), laneName, path, query, latency = config.latencyMs] {
        // A stream keeps its socket. respond is not called here, so the connection stays busy and
        // no further request is read from it.
        if (path == "/sync/stream") {
            if (alive)
                m_streams->open(alive, request, laneName, latency);
            return;
        }
        // Runs even if the client has gone, so its database changes still take place and just the
        // reply is lost.
        Response response = handle(request, laneName, path, query);
        if (alive)
            respond(alive, response);
    };
    // Passing this as the timer's context cancels the pending work if the backend is destroyed
    // first.
    if (config.latencyMs > 0)
        QTimer::singleShot(config.latencyMs, this, work);
    else
        work();
}

// Writes the whole reply and frees the connection for its next request. The socket stays open, so
// Content-Length is what tells the client where the body ends.
void TestBackend::respond(QTcpSocket* socket, const Response& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (!response.body.isEmpty())
        head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    socket->write(head + response.body);
    auto found = m_connections.find(socket);
    if (found != m_connections.end()) {
        found->second.busy = false;
        // Goes through the event loop instead of calling readFrom directly, so a long run of
        // buffered requests does not nest dispatch inside respond again and again.
        if (!found->second.buffer.isEmpty())
            QTimer::singleShot(0, this, [this, alive = QPointer<QTcpSocket>(socket)] {
                if (alive)
                    readFrom(alive);
            });
    }
}

// Creates, changes and inspects lanes. A body that is not a JSON object reads as an empty one,
// which changes no settings and gives a new lane its defaults.
Response TestBackend::handleAdmin(const Request& request, const QByteArray& path)
{
    if (request.headers.value("apikey") != m_adminKey.toUtf8())
        return restError(401, QStringLiteral("401"), QStringLiteral("Admin key required"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Only keys that are present are applied, so a PATCH with just latency_ms leaves the other
    // settings, the request count and the log as they were. A value of the wrong type becomes 0,
    // false or empty text.
    const auto apply = [](LaneConfig& config, const QJsonObject& changes) {
        if (changes.contains("drop_at_request"))
            config.dropAtRequest = changes.value("drop_at_request").toInt();
        if (changes.contains("drop_count"))
            config.dropCount = changes.value("drop_count").toInt();
        if (changes.contains("latency_ms"))
            config.latencyMs = changes.value("latency_ms").toInt();
        if (changes.contains("confirm_email"))
            config.confirmEmail = changes.value("confirm_email").toBool();
        if (changes.contains("token_lifetime_s"))
            config.tokenLifetimeSeconds = changes.value("token_lifetime_s").toInt();
        if (changes.contains("fail_status"))
            config.failStatus = changes.value("fail_status").toInt();
        if (changes.contains("fail_count"))
            config.failCount = changes.value("fail_count").toInt();
        if (changes.contains("fail_code"))
            config.failCode = changes.value("fail_code").toString();
        if (changes.contains("fail_after"))
            config.failAfter = changes.value("fail_after").toInt();
    };
    if (path == "/admin/v1/forget-dives" && request.method == "POST") {
        // Builds a PostgreSQL array literal, sent as one parameter: the ids a and b become
        // {"a","b"}, and no ids give {}. Backslashes are escaped before quotes; the other way
        // round, the backslashes added for the quotes would be doubled.
        QStringList quoted;
        for (const QJsonValue& id : body.value("ids").toArray())
            quoted.append(QLatin1Char('"') +
                          id.toString().replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                          QLatin1Char('"'));
        const Result forgot = exec(m_pg, "SELECT public.admin_forget_dives($1::text[])",
                                   {(QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8()});
        if (!succeeded(forgot))
            return restError(500, QStringLiteral("500"), QString::fromUtf8(PQresultErrorMessage(forgot.get())));
        return {204, {}};
    }
    if (path == "/admin/v1/lanes" && request.method == "POST") {
        // The name is 16 hex digits, which is what the lane pattern below accepts.
        const QString name = randomHex(8);
        Lane lane;
        apply(lane.config, body);
        m_lanes.insert(name, lane);
        if (m_attachments)
            m_attachments->configure(name, body);
        return jsonResponse(201, {{"lane", name}});
    }
    // The pattern needs at least one digit, so the default lane with its empty name cannot be read
    // or changed here.
    static const QRegularExpression lanePath(QStringLiteral("^/admin/v1/lanes/([0-9a-f]+)(/requests)?$"));
    const QRegularExpressionMatch match = lanePath.match(QString::fromUtf8(path));
    if (!match.hasMatch() || !m_lanes.contains(match.captured(1)))
        return restError(404, QStringLiteral("404"), QStringLiteral("No such admin path"));
    Lane& lane = m_lanes[match.captured(1)];
    if (!match.captured(2).isEmpty() && request.method == "GET")
        return {200, QJsonDocument(lane.log).toJson(QJsonDocument::Compact)};
    if (match.captured(2).isEmpty() && request.method == "PATCH") {
        apply(lane.config, body);
        if (m_attachments)
            m_attachments->configure(match.captured(1), body);
        return {204, {}};
    }
    return restError(405, QStringLiteral("405"), QStringLiteral("Method not allowed"));
}

Response TestBackend::handle(const Request& request, const QString& laneName, const QByteArray& path,
                             const QByteArray& query)
{
    // The signing service and the object store take no API key.
    if (m_attachments && AttachmentService::handles(path)) {
        const QByteArray host = request.headers.value("host");
        // Both listeners share this handler, so the scheme is worked out from the port in the Host
        // header. The base address passed on then leads back to the listener the client used.
        const bool tls = host.endsWith(':' + QByteArray::number(m_https.serverPort()));
        return m_attachments->handle(request, laneName, path, query,
                                     QString::fromLatin1(tls ? "https://" : "http://") + QString::fromUtf8(host));
    }
    // Auth and table requests both need the public key; the user's token is a separate matter,
    // settled in authorize.
    if (request.headers.value("apikey") != m_publicKey.toUtf8())
        return jsonResponse(401, {{"message", "Invalid API key"}});
    if (path.startsWith("/auth/v1/"))
        return handleAuth(request, m_lanes[laneName], path, query);
    if (path.startsWith("/rest/v1/"))
        return handleRest(request, path, query);
    return restError(404, QStringLiteral("404"), QStringLiteral("Not found"));
}

// The SQL functions report expected refusals as JSON with an error_code, not as SQL errors. These
// become 422 for an existing user and 400 otherwise, with the status added as code; a failed query
// is 500. Any other answer is passed on unchanged. The call runs outside runInTransaction, so it
// commits by itself under the server's own role.
Response TestBackend::authFunction(const char* sql, const QList<QByteArray>& params)
{
    QList<Param> values;
    for (const QByteArray& param : params)
        values.append(param);
    const Result result = exec(m_pg, sql, values);
    if (!succeeded(result))
        return jsonResponse(500, {{"code", 500}, {"msg", QString::fromUtf8(PQresultErrorMessage(result.get()))}});
    const QByteArray answer(PQgetvalue(result.get(), 0, 0));
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    if (object.contains("error_code")) {
        const int status = object.value("error_code").toString() == "user_already_exists" ? 422 : 400;
        QJsonObject body = object;
        body.insert("code", status);
        return jsonResponse(status, body);
    }
    return {200, answer};
}

Response TestBackend::handleAuth(const Request& request, Lane& lane, const QByteArray& path, const QByteArray& query)
{
    if (request.method != "POST")
        return jsonResponse(405, {{"code", 405}, {"msg", "Method not allowed"}});
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Taken from the lane at the moment of the call, so a changed lifetime applies to tokens
    // issued from then on.
    const QByteArray lifetime = QByteArray::number(lane.config.tokenLifetimeSeconds);
    const QByteArray email = body.value("email").toString().toUtf8();
    const QByteArray password = body.value("password").toString().toUtf8();
    if (path == "/auth/v1/signup") {
        return authFunction("SELECT auth.sign_up($1, $2, $3, $4)::text",
                            {email, password, lane.config.confirmEmail ? "true" : "false", lifetime});
    }
    if (path == "/auth/v1/token") {
        QString grant;
        for (const auto& [key, value] : queryItems(query))
            if (key == "grant_type")
                grant = value;
        if (grant == "password")
            return authFunction("SELECT auth.sign_in($1, $2, $3)::text", {email, password, lifetime});
        if (grant == "refresh_token")
            return authFunction("SELECT auth.refresh($1, $2)::text",
                                {body.value("refresh_token").toString().toUtf8(), lifetime});
        return jsonResponse(400,
                            {{"code", 400}, {"error_code", "unsupported_grant_type"}, {"msg", "Unsupported grant"}});
    }
    if (path == "/auth/v1/logout") {
        const QByteArray authorization = request.headers.value("authorization");
        // Without the seven-character prefix the token is empty and auth.log_out decides. Any
        // result other than true, a failed query included, ends in the 401 below.
        const QByteArray token = authorization.startsWith("Bearer ") ? authorization.mid(7) : QByteArray();
        const Result result = exec(m_pg, "SELECT auth.log_out($1)", {token});
        if (succeeded(result) && QByteArray(PQgetvalue(result.get(), 0, 0)) == "t")
            return {204, {}};
        return jsonResponse(401, {{"code", 401}, {"error_code", "session_not_found"}, {"msg", "Session not found"}});
    }
    return jsonResponse(404, {{"code", 404}, {"msg", "Not found"}});
}

// Returns a response only to refuse. No header, or the public key as bearer, leaves the caller
// anonymous; a valid token fills in the user. A malformed or expired token is refused with 401 and
// does not fall back to anonymous access.
std::optional<Response> TestBackend::authorize(const Request& request, Caller& caller)
{
    const QByteArray authorization = request.headers.value("authorization");
    if (authorization.isEmpty() || authorization == "Bearer " + m_publicKey.toUtf8())
        return std::nullopt;
    if (!authorization.startsWith("Bearer "))
        return jsonResponse(401, {{"message", "Malformed authorization"}});
    const Result result = exec(m_pg, "SELECT auth.user_of($1)", {authorization.mid(7)});
    if (!succeeded(result) || PQgetisnull(result.get(), 0, 0))
        return jsonResponse(401, {{"message", "Invalid or expired token"}});
    caller.user = true;
    caller.userId = QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
    return std::nullopt;
}

// Turns PostgreSQL's SQLSTATE into an HTTP status. Missing permission is 403 for a user and 401
// for an anonymous caller. The foreign key and unique violations must be tested before the general
// 23 prefix, which would make them 400. An error without a state, such as a lost connection, stays
// 500.
Response TestBackend::errorFromResult(PGresult* result, const Caller& caller)
{
    const auto field = [result](int code) -> QJsonValue {
        const char* value = PQresultErrorField(result, code);
        return value ? QJsonValue(QString::fromUtf8(value)) : QJsonValue(QJsonValue::Null);
    };
    const QString state = field(PG_DIAG_SQLSTATE).toString();
    int status = 500;
    if (state == "42501")
        status = caller.user ? 403 : 401;
    else if (state == "23503" || state == "23505")
        status = 409;
    else if (state.startsWith("22") || state.startsWith("23") || state == "42703" || state == "P0001")
        status = 400;
    else if (state == "42P01" || state == "42883")
        status = 404;
    return jsonResponse(status,
                        {{"code", state},
                         {"message", field(PG_DIAG_MESSAGE_PRIMARY)},
                         {"details", field(PG_DIAG_MESSAGE_DETAIL)},
                         {"hint", field(PG_DIAG_MESSAGE_HINT)}});
}

// Runs the statement as the caller. The role and kb.uid are set for this transaction alone, so the
// next request on the shared connection starts again from the server's own role. An answer of 400
// or above rolls back, which lets a handler refuse halfway and undo what it already wrote. The
// statement must not begin or end a transaction itself.
Response TestBackend::runInTransaction(const Caller& caller, const std::function<Response()>& statement)
{
    Result begin = exec(m_pg, "BEGIN");
    Result role = exec(m_pg, caller.user ? "SET LOCAL ROLE kb_authenticated" : "SET LOCAL ROLE kb_anon");
    Result uid = exec(m_pg, "SELECT set_config('kb.uid', $1, true)", {caller.userId.toUtf8()});
    if (!succeeded(begin) || !succeeded(role) || !succeeded(uid)) {
        exec(m_pg, "ROLLBACK");
        return restError(500, QStringLiteral("500"), QStringLiteral("Transaction set-up failed"));
    }
    Response response = statement();
    if (response.status >= 400) {
        exec(m_pg, "ROLLBACK");
        return response;
    }
    // Deferred constraints are checked at commit, so an error can still turn up after the
    // statement succeeded.
    Result commit = exec(m_pg, "COMMIT");
    if (!succeeded(commit))
        return errorFromResult(commit.get(), caller);
    return response;
}

// Settles who is calling and what is being called before a transaction is opened. A table has to
// be in the catalogue, and a function name has to fit the identifier pattern; both kinds of
// unknown name give 404.
Response TestBackend::handleRest(const Request& request, const QByteArray& path, const QByteArray& query)
{
    Caller caller;
    if (const std::optional<Response> refused = authorize(request, caller))
        return *refused;
    const QByteArray rest = path.mid(static_cast<qsizetype>(qstrlen("/rest/v1/")));
    if (rest.startsWith("rpc/")) {
        const QString function = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.mid(4)));
        if (request.method != "POST" || !identifierPattern().match(function).hasMatch())
            return restError(404, QStringLiteral("PGRST202"), QStringLiteral("Could not find the function"));
        return runInTransaction(caller, [&] { return procedureCall(request, function, caller); });
    }
    const QString table = QString::fromUtf8(QByteArray::fromPercentEncoding(rest));
    if (m_columns.find(table) == m_columns.end())
        return restError(404, QStringLiteral("42P01"),
                         QStringLiteral("relation \"public.%1\" does not exist").arg(table));
    return runInTransaction(caller, [&] { return tableCall(request, table, query, caller); });
}

// Reads the query string into filters and a conflict column, then builds one kind of SQL statement
// per method. Column names must be in the catalogue and are quoted, while values travel as
// parameters. Error responses returned from here make runInTransaction roll back.
Response TestBackend::tableCall(const Request& request, const QString& table, const QByteArray& query,
                                const Caller& caller)
{
    // at() relies on handleRest having found the table. The jsonb lookup uses [] because a table
    // without such columns has no entry there.
    const std::set<QString>& columns = m_columns.at(table);
    const std::set<QString>& jsonColumns = m_jsonColumns[table];
    // A jsonb column takes the value's JSON text, so a JSON string stays a
    // string (as the real backend stores it) instead of being parsed.
    const auto columnText = [&](const QString& column, const QJsonValue& value) -> Param {
        if (!jsonColumns.count(column) || value.isNull() || value.isUndefined())
            return sqlText(value);
        // A JSON document holds an array or object at the top, so the value is wrapped in an array
        // and the brackets are cut off: the string abc becomes ["abc"] and then "abc" with its
        // quotes. Null took the branch above and is stored as SQL NULL.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    };
    const auto unknown = [&](const QString& column) {
        return restError(400, QStringLiteral("PGRST204"),
                         QStringLiteral("Could not find the '%1' column of '%2'").arg(column, table));
    };
    QList<QPair<QString, QByteArray>> filters;
    QString conflictColumn = QStringLiteral("id");
    for (const auto& [key, value] : queryItems(query)) {
        // These are accepted without effect: a GET returns all columns of all matching rows, in no
        // set order.
        if (key == "select" || key == "order" || key == "limit" || key == "columns")
            continue;
        if (key == "on_conflict") {
            // One column is expected; a list such as a,b is looked up as a single name and
            // answered with 400.
            if (!columns.count(value))
                return unknown(value);
            conflictColumn = value;
            continue;
        }
        if (!columns.count(key))
            return unknown(key);
        if (!value.startsWith("eq."))
            return restError(400, QStringLiteral("PGRST100"), QStringLiteral("Only eq filters are supported"));
        // "id=eq.42" is kept as the column id with the text 42. Several filters, even on one
        // column, must all hold.
        filters.append({key, value.mid(3).toUtf8()});
    }
    // The filters as a WHERE clause, their values appended to the parameters.
    const auto whereAfter = [&](QList<Param>& params) {
        QByteArray clause;
        for (const auto& [column, value] : filters) {
            params.append(value);
            clause += (clause.isEmpty() ? " WHERE " : " AND ") + quoted(m_pg, column) + " = $" +
                QByteArray::number(params.size());
        }
        return clause;
    };
    const QByteArray target = "public." + quoted(m_pg, table);

    if (request.method == "GET") {
        QList<Param> params;
        const QByteArray where = whereAfter(params);
        // jsonb_agg over no rows yields NULL, so coalesce makes a search without matches answer
        // 200 with an empty array.
        const Result result = exec(m_pg,
                                   "SELECT coalesce(jsonb_agg(to_jsonb(r)), '[]'::jsonb)::text FROM (SELECT * FROM " +
                                       target + where + ") r",
                                   params);
        if (!succeeded(result))
            return errorFromResult(result.get(), caller);
        return {200, QByteArray(PQgetvalue(result.get(), 0, 0))};
    }
    if (request.method == "DELETE") {
        // Without a filter the statement would apply to the whole table, so it is refused; PATCH
        // has the same rule.
        if (filters.isEmpty())
            return restError(400, QStringLiteral("21000"), QStringLiteral("DELETE requires a filter"));
        QList<Param> params;
        const QByteArray where = whereAfter(params);
        const Result result = exec(m_pg, "DELETE FROM " + target + where, params);
        return succeeded(result) ? Response{204, {}} : errorFromResult(result.get(), caller);
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (request.method == "PATCH") {
        const QJsonObject values = document.object();
        if (filters.isEmpty())
            return restError(400, QStringLiteral("21000"), QStringLiteral("UPDATE requires a filter"));
        // An empty SET list is not valid SQL, so a body with nothing to change is answered as
        // done.
        if (values.isEmpty())
            return {204, {}};
        QByteArray sets;
        QList<Param> params;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (!columns.count(it.key()))
                return unknown(it.key());
            params.append(columnText(it.key(), it.value()));
            sets += (sets.isEmpty() ? "" : ", ") + quoted(m_pg, it.key()) + " = $" + QByteArray::number(params.size());
        }
        const QByteArray sql = "UPDATE " + target + " SET " + sets + whereAfter(params);
        const Result result = exec(m_pg, sql, params);
        return succeeded(result) ? Response{204, {}} : errorFromResult(result.get(), caller);
    }
    if (request.method != "POST")
        return restError(405, QStringLiteral("405"), QStringLiteral("Method not allowed"));

    // A single object is treated as a list of one. An empty array runs no statement and still
    // gives 201.
    QJsonArray rows;
    if (document.isArray())
        rows = document.array();
    else if (document.isObject())
        rows.append(document.object());
    else
        return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    const QByteArray prefer = request.headers.value("prefer");
    const bool merge = prefer.contains("resolution=merge-duplicates");
    const bool ignore = prefer.contains("resolution=ignore-duplicates");
    // Each row is its own INSERT. If the third one fails, the error returned makes
    // runInTransaction undo the first two.
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        QByteArray names;
        QByteArray placeholders;
        QByteArray updates;
        QList<Param> params;
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (!columns.count(it.key()))
                return unknown(it.key());
            params.append(columnText(it.key(), it.value()));
            const QByteArray name = quoted(m_pg, it.key());
            names += (names.isEmpty() ? "" : ", ") + name;
            placeholders += (placeholders.isEmpty() ? "$" : ", $") + QByteArray::number(params.size());
            // EXCLUDED is the row that was offered for insertion, so a merge overwrites only the
            // columns that were sent and the stored row keeps the others.
            updates += (updates.isEmpty() ? "" : ", ") + name + " = EXCLUDED." + name;
        }
        QByteArray sql = "INSERT INTO " + target + " (" + names + ") VALUES (" + placeholders + ")";
        // An INSERT with empty column and value lists is not valid SQL; this form fills a row from
        // the column defaults.
        if (row.isEmpty())
            sql = "INSERT INTO " + target + " DEFAULT VALUES";
        // Merging wins if both preferences are given. An empty row has no columns to update, so it
        // cannot be merged.
        if (merge && !row.isEmpty())
            sql += " ON CONFLICT (" + quoted(m_pg, conflictColumn) + ") DO UPDATE SET " + updates;
        else if (ignore)
            sql += " ON CONFLICT (" + quoted(m_pg, conflictColumn) + ") DO NOTHING";
        const Result result = exec(m_pg, sql, params);
        if (!succeeded(result))
            return errorFromResult(result.get(), caller);
    }
    return {201, {}};
}

// Looks the name up first, so an unknown function gets its own code. A known function called with
// unfitting arguments fails in the SELECT instead and becomes 404 through errorFromResult.
Response TestBackend::procedureCall(const Request& request, const QString& function, const Caller& caller)
{
    const Result exists = exec(m_pg,
                               "SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                               "WHERE n.nspname = 'public' AND p.proname = $1",
                               {function.toUtf8()});
    if (!succeeded(exists) || PQntuples(exists.get()) == 0)
        return restError(404, QStringLiteral("PGRST202"),
                         QStringLiteral("Could not find the function public.%1").arg(function));
    const QJsonObject arguments = QJsonDocument::fromJson(request.body).object();
    QByteArray call;
    QList<Param> params;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!identifierPattern().match(it.key()).hasMatch())
            return restError(400, QStringLiteral("PGRST202"), QStringLiteral("Bad argument name"));
        params.append(sqlText(it.value()));
        // Uses named notation: {"a": 1, "b": "x"} becomes "a" => $1, "b" => $2, so the order of
        // the keys does not matter. PostgreSQL infers the parameter types from the function's
        // signature, as exec passes none.
        call += (call.isEmpty() ? "" : ", ") + quoted(m_pg, it.key()) + " => $" + QByteArray::number(params.size());
    }
    const Result result =
        exec(m_pg, "SELECT to_jsonb(public." + quoted(m_pg, function) + "(" + call + "))::text", params);
    if (!succeeded(result))
        return errorFromResult(result.get(), caller);
    // A function that returns SQL NULL has no text to copy, so the JSON word null is sent.
    return {200, PQgetisnull(result.get(), 0, 0) ? QByteArray("null") : QByteArray(PQgetvalue(result.get(), 0, 0))};
}

} // namespace kb::testbackend
