#include "sync/cloud/powersync_replication_client.h"

#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/sync_watch.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/http_client.h"
#include "util/debug_log.h"
#include "util/error_text.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <exception>

namespace kb::cloud {
namespace {

constexpr const char* kStreamPath = "/sync/stream";
constexpr const char* kWriteCheckpointPath = "/write-checkpoint2.json";
// How much of a refused stream's answer its error text shows.
constexpr qsizetype kRefusalTextBytes = 300;

std::string currentErrorText() { return util::errorText(std::current_exception()); }

// A downloaded value as the local column of that type keeps it. Values the
// backend keeps as JSON (objects, lists) go back to the JSON text the local
// column holds.
db::SqlValue columnValue(const util::Json& value, db::SyncColumnType type)
{
    if (value.is_null())
        return std::monostate{};
    switch (type) {
    case db::SyncColumnType::text:
        if (value.is_string())
            return value.get<std::string>();
        return util::toCompactJson(value);
    case db::SyncColumnType::integer:
        if (value.is_boolean())
            return std::int64_t{value.get<bool>() ? 1 : 0};
        if (value.is_number_integer())
            return value.get<std::int64_t>();
        if (value.is_number_float())
            return value.get<double>();
        if (value.is_string())
            return value.get<std::string>();
        return util::toCompactJson(value);
    case db::SyncColumnType::real:
        if (value.is_number())
            return value.get<double>();
        if (value.is_boolean())
            return value.get<bool>() ? 1.0 : 0.0;
        if (value.is_string())
            return value.get<std::string>();
        return util::toCompactJson(value);
    }
    return std::monostate{};
}

std::string upsertSql(const db::SyncTableSchema& table)
{
    std::string names = "id";
    std::string marks = "?";
    for (const db::SyncColumn& column : table.columns) {
        names += ", \"" + std::string(column.name) + "\"";
        marks += ", ?";
    }
    return "INSERT OR REPLACE INTO \"" + std::string(table.name) + "\" (" + names + ") VALUES (" + marks + ")";
}

// One downloaded row written into its table (a PUT) or removed from it;
// `statements` keeps each table's upsert text for the rest of the checkpoint.
void applyRow(db::SyncWriteContext& tx, std::map<std::string, std::string, std::less<>>& statements, bool put,
              const std::string& type, const std::string& id, const util::Json& data)
{
    const db::SyncTableSchema* table = db::findSyncTable(type);
    if (!table)
        return; // a table this version does not sync
    if (!put) {
        tx.execute("DELETE FROM \"" + std::string(table->name) + "\" WHERE id = ?", {id});
        return;
    }
    auto sql = statements.find(table->name);
    if (sql == statements.end())
        sql = statements.emplace(std::string(table->name), upsertSql(*table)).first;
    db::SqlArgs args;
    args.reserve(table->columns.size() + 1);
    args.emplace_back(id);
    for (const db::SyncColumn& column : table->columns) {
        const auto value = data.is_object() ? data.find(std::string(column.name)) : data.end();
        args.push_back(value == data.end() ? db::SqlValue{} : columnValue(*value, column.type));
    }
    tx.execute(sql->second, args);
}

} // namespace

PowerSyncReplicationClient::PowerSyncReplicationClient(db::PowerSyncDatabase& database, HttpClient& http,
                                                       ReplicationClientOptions options, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_http(http)
    , m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = platform::FlowClock::system();
}

// The database may be going away too: stop without writing its status.
PowerSyncReplicationClient::~PowerSyncReplicationClient() { stop(); }

std::chrono::milliseconds PowerSyncReplicationClient::retryDelay(int failures, std::chrono::milliseconds first,
                                                                 std::chrono::milliseconds max, double random)
{
    std::chrono::milliseconds delay = first;
    for (int i = 1; i < failures && delay < max; ++i)
        delay *= 2;
    delay = std::min(delay, max);
    const double cut = static_cast<double>(delay.count()) * 0.2 * std::clamp(random, 0.0, 1.0);
    return delay - std::chrono::milliseconds(static_cast<std::int64_t>(cut));
}

std::string PowerSyncReplicationClient::bucketName(const std::string& userId) { return "user:" + userId; }

double PowerSyncReplicationClient::nextRandom()
{
    if (m_options.random)
        return m_options.random();
    return QRandomGenerator::global()->generateDouble();
}

void PowerSyncReplicationClient::changeStatus(const std::function<void(db::PowerSyncStatus&)>& change)
{
    db::PowerSyncStatus status = m_database.currentStatus();
    change(status);
    m_database.setStatus(status);
}

QCoro::Task<std::optional<std::string>> PowerSyncReplicationClient::connect(
    std::shared_ptr<db::PowerSyncBackendConnector> connector)
{
    disconnect();
    const std::uint64_t generation = ++m_generation;
    QPointer<PowerSyncReplicationClient> self(this);
    changeStatus([](db::PowerSyncStatus& s) { s.connecting = true; });

    std::optional<db::PowerSyncCredentials> credentials;
    std::optional<std::string> failure;
    try {
        auto task = connector->fetchCredentials();
        credentials = co_await std::move(task);
    } catch (...) {
        failure = "fetchCredentials: " + currentErrorText();
    }
    if (!self || generation != m_generation)
        co_return std::nullopt; // a later connect or disconnect decides
    if (!failure && !credentials)
        failure = "no credentials: nobody is signed in, or the session has expired";
    if (!failure && credentials->endpoint.empty())
        failure = "no replication endpoint is configured";
    if (!failure && !BackendClient::mayCarryUserSecrets(QUrl(QString::fromStdString(credentials->endpoint)))) {
        failure = "the replication endpoint " +
            HttpClient::safeUrlText(QUrl(QString::fromStdString(credentials->endpoint))).toStdString() +
            " is neither https nor loopback: the token is not sent there";
    }
    if (failure) {
        changeStatus([](db::PowerSyncStatus& s) { s.connecting = false; });
        co_return failure;
    }

    m_connector = std::move(connector);
    m_endpoint = credentials->endpoint;
    while (!m_endpoint.empty() && m_endpoint.back() == '/')
        m_endpoint.pop_back();
    m_userId = credentials->userId;
    m_queueWatch = m_database.watch("SELECT id FROM ps_crud ORDER BY id LIMIT 1");
    QObject::connect(m_queueWatch.get(), &db::SyncWatch::changed, this, [this] { onQueueChanged(); });
    openStream(generation, std::move(credentials));
    co_return std::nullopt;
}

void PowerSyncReplicationClient::disconnect()
{
    stop();
    changeStatus([](db::PowerSyncStatus& s) {
        s.connected = false;
        s.connecting = false;
        s.uploading = false;
        s.downloading = false;
    });
}

void PowerSyncReplicationClient::stop()
{
    ++m_generation;
    closeStream();
    m_streamRetry.reset();
    m_uploadRetry.reset();
    m_queueWatch.reset();
    m_connector.reset();
    m_uploadRunning = false;
    m_downloadFailures = 0;
    m_uploadFailures = 0;
    m_unauthorizedRetried = false;
}

// ---------------------------------------------------------------- download

QCoro::Task<void> PowerSyncReplicationClient::openStream(std::uint64_t generation,
                                                         std::optional<db::PowerSyncCredentials> known)
{
    QPointer<PowerSyncReplicationClient> self(this);
    std::shared_ptr<db::PowerSyncBackendConnector> connector = m_connector;
    if (!connector)
        co_return;
    closeStream();
    changeStatus([](db::PowerSyncStatus& s) { s.connecting = true; });

    // Credentials afresh for every reopened stream (the connector refreshes a
    // session that is about to expire); connect hands over the ones it got.
    std::optional<db::PowerSyncCredentials> credentials = std::move(known);
    std::string failure;
    if (!credentials) {
        try {
            auto task = connector->fetchCredentials();
            credentials = co_await std::move(task);
        } catch (...) {
            failure = "fetchCredentials: " + currentErrorText();
        }
        if (!self || generation != m_generation)
            co_return;
    }
    if (!credentials) {
        streamFailed(failure.empty() ? std::string("no credentials for the replication stream") : failure);
        co_return;
    }

    std::optional<std::int64_t> after;
    std::string client;
    try {
        after = lastReceivedOp();
        client = clientId();
    } catch (...) {
        streamFailed("reading the last received op failed: " + currentErrorText());
        co_return;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QString::fromStdString(m_endpoint + kStreamPath));
    request.headers = {{"Authorization", "Bearer " + QByteArray::fromStdString(credentials->token)},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/x-ndjson"}};
    util::Json body = util::Json::object();
    body["after"] = after ? util::Json(*after) : util::Json(nullptr);
    // The stream's checkpoints carry this device's write checkpoints.
    body["client_id"] = client;
    request.body = QByteArray::fromStdString(util::toCompactJson(body));

    m_buffer.clear();
    m_refusal.clear();
    m_streamOpen = false;
    m_inCheckpoint = false;
    m_pendingOps.clear();
    QNetworkReply* reply = m_http.openStream(request, m_options.streamIdleTimeoutMs);
    m_stream = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onStreamData(reply); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { onStreamFinished(reply); });
}

void PowerSyncReplicationClient::closeStream()
{
    if (QNetworkReply* reply = m_stream.data()) {
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_stream.clear();
    m_buffer.clear();
    m_refusal.clear();
    m_streamOpen = false;
    m_inCheckpoint = false;
    m_pendingOps.clear();
}

void PowerSyncReplicationClient::onStreamData(QNetworkReply* reply)
{
    if (reply != m_stream.data())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        // Only the start of a refusal is shown; the rest is not kept.
        const QByteArray chunk = reply->readAll();
        m_refusal += chunk.left(std::max<qsizetype>(0, kRefusalTextBytes - m_refusal.size()));
        return;
    }
    if (!m_streamOpen) {
        m_streamOpen = true;
        m_downloadFailures = 0;
        m_unauthorizedRetried = false;
        changeStatus([](db::PowerSyncStatus& s) {
            s.connected = true;
            s.connecting = false;
            s.downloadError.reset();
        });
    }
    // Only the new bytes are searched for a line feed: the kept part of the
    // buffer is known to hold none.
    qsizetype searchFrom = m_buffer.size();
    m_buffer += reply->readAll();
    const std::uint64_t generation = m_generation;
    qsizetype lineStart = 0;
    try {
        for (qsizetype end = m_buffer.indexOf('\n', searchFrom); end >= 0;
             end = m_buffer.indexOf('\n', searchFrom)) {
            const QByteArray line = QByteArray(m_buffer.constData() + lineStart, end - lineStart).trimmed();
            lineStart = end + 1;
            searchFrom = lineStart;
            if (!line.isEmpty())
                handleLine(line);
            // Applying may have reopened or closed the stream.
            if (generation != m_generation || reply != m_stream.data())
                return;
        }
    } catch (...) {
        streamFailed("bad stream line: " + currentErrorText());
        return;
    }
    m_buffer.remove(0, lineStart);
    if (m_buffer.size() > m_options.maxStreamLineBytes) {
        streamFailed("a replication stream line is longer than " + std::to_string(m_options.maxStreamLineBytes) +
                     " bytes");
    }
}

void PowerSyncReplicationClient::handleLine(const QByteArray& line)
{
    const util::Json message = util::parseJson(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!message.is_object())
        throw util::JsonShapeError("a stream line is not an object");
    if (auto it = message.find("checkpoint"); it != message.end()) {
        m_inCheckpoint = true;
        m_pendingOps.clear();
        m_checkpointWrite = it->is_object() ? writeCheckpointOf(*it) : std::nullopt;
        changeStatus([](db::PowerSyncStatus& s) { s.downloading = true; });
        return;
    }
    if (auto it = message.find("data"); it != message.end()) {
        if (!m_inCheckpoint)
            throw util::JsonShapeError("data outside a checkpoint");
        if (!it->is_array())
            throw util::JsonShapeError("data is not a list");
        for (const util::Json& entry : *it) {
            DownloadedOp op;
            const std::string kind = util::requireString(entry, "op");
            if (kind != "PUT" && kind != "REMOVE")
                throw util::JsonShapeError("unknown op " + kind);
            op.put = kind == "PUT";
            op.table = util::requireString(entry, "type");
            op.id = util::requireString(entry, "id");
            if (auto opId = entry.find("op_id"); opId != entry.end() && opId->is_number_integer())
                op.opId = opId->get<std::int64_t>();
            if (auto data = entry.find("data"); data != entry.end() && data->is_object())
                op.data = *data;
            m_pendingOps.push_back(std::move(op));
        }
        return;
    }
    if (auto it = message.find("checkpoint_complete"); it != message.end()) {
        if (!m_inCheckpoint)
            throw util::JsonShapeError("checkpoint_complete without a checkpoint");
        const std::int64_t lastOpId = util::requireInt(*it, "last_op_id");
        m_inCheckpoint = false;
        const std::int64_t heldBack = applyCheckpoint(lastOpId);
        m_pendingOps.clear();
        m_pendingOps.shrink_to_fit();
        const std::int64_t now = m_options.clock->nowMs();
        changeStatus([&](db::PowerSyncStatus& s) {
            s.downloading = false;
            s.lastSyncedAtMs = now;
            s.downloadError.reset();
            s.heldBackRows = heldBack;
            if (heldBack == 0)
                s.heldBackSinceMs.reset();
            else if (!s.heldBackSinceMs)
                s.heldBackSinceMs = now;
        });
        return;
    }
    // keep_alive and anything this client does not know: nothing to do.
}

std::int64_t PowerSyncReplicationClient::applyCheckpoint(std::int64_t lastOpId)
{
    std::map<std::string, std::string, std::less<>> statements;
    const auto applyOp = [&](db::SyncWriteContext& tx, bool put, const std::string& type, const std::string& id,
                             const util::Json& data) { applyRow(tx, statements, put, type, id, data); };
    return m_database.applyDownloaded([&](db::SyncWriteContext& tx) {
        const std::string bucket = bucketName(m_userId);
        tx.execute("INSERT OR IGNORE INTO ps_buckets (name) SELECT ? WHERE NOT EXISTS "
                   "(SELECT 1 FROM ps_buckets WHERE name = ?)",
                   {bucket, bucket});
        const std::int64_t bucketId =
            tx.get("SELECT id FROM ps_buckets WHERE name = ? ORDER BY id LIMIT 1", {bucket}).integer("id");
        // Inside the write transaction, so no local write slips in between
        // the look at what is held and the rows.
        const HeldRows held = heldRows(tx, m_checkpointWrite);
        // Rows kept aside by earlier checkpoints are older than this one's:
        // those no longer held go first.
        for (const db::SqlRow& kept :
             tx.getAll("SELECT rowid AS kept, row_type, row_id, data FROM ps_oplog WHERE bucket = ? ORDER BY rowid",
                       {bucketId})) {
            const std::optional<std::string> type = kept.optText("row_type");
            const std::optional<std::string> id = kept.optText("row_id");
            if (type && id && held.contains({*type, *id}))
                continue;
            if (type && id) {
                const std::optional<std::string> data = kept.optText("data");
                applyOp(tx, data.has_value(), *type, *id, data ? util::parseJson(*data) : util::Json());
            }
            tx.execute("DELETE FROM ps_oplog WHERE rowid = ?", {kept.integer("kept")});
        }
        for (const DownloadedOp& op : m_pendingOps) {
            if (!held.contains({op.table, op.id})) {
                applyOp(tx, op.put, op.table, op.id, op.data);
                continue;
            }
            tx.execute("INSERT INTO ps_oplog (bucket, op_id, row_type, row_id, data, hash) VALUES (?, ?, ?, ?, ?, 0)",
                       {bucketId, op.opId, op.table, op.id,
                        op.put ? db::SqlValue(util::toCompactJson(op.data.is_object() ? op.data : util::Json::object()))
                               : db::SqlValue{}});
        }
        tx.execute("UPDATE ps_buckets SET last_applied_op = ?, last_op = ?, target_op = ? WHERE id = ?",
                   {lastOpId, lastOpId, lastOpId, bucketId});
        return tx
            .get("SELECT COUNT(*) AS n FROM (SELECT DISTINCT row_type, row_id FROM ps_oplog WHERE bucket = ?)",
                 {bucketId})
            .integer("n");
    });
}

PowerSyncReplicationClient::HeldRows PowerSyncReplicationClient::heldRows(db::SyncWriteContext& tx,
                                                                          std::optional<std::int64_t> writeCheckpoint)
{
    // An upload this checkpoint includes is settled: the row as the backend
    // has it now comes with this checkpoint or a later one.
    if (writeCheckpoint) {
        tx.execute("DELETE FROM ps_uploaded_rows WHERE write_checkpoint IS NOT NULL AND write_checkpoint <= ?",
                   {*writeCheckpoint});
    }
    HeldRows held;
    for (const db::SqlRow& row : tx.getAll("SELECT row_type, row_id FROM ps_uploaded_rows"))
        held.emplace(row.text("row_type"), row.text("row_id"));
    for (const db::SqlRow& row : tx.getAll("SELECT json_extract(data, '$.type') AS row_type, "
                                           "CAST(json_extract(data, '$.id') AS TEXT) AS row_id FROM ps_crud")) {
        const std::optional<std::string> type = row.optText("row_type");
        const std::optional<std::string> id = row.optText("row_id");
        if (type && id)
            held.emplace(*type, *id);
    }
    return held;
}

std::optional<std::int64_t> PowerSyncReplicationClient::writeCheckpointOf(const util::Json& checkpoint)
{
    const auto it = checkpoint.find("write_checkpoint");
    if (it == checkpoint.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_string()) {
        // Sent as text, as op ids may be.
        const std::string& text = it->get_ref<const std::string&>();
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size())
            return value;
    }
    throw util::JsonShapeError("write_checkpoint is not a whole number");
}

std::string PowerSyncReplicationClient::clientId()
{
    m_database.execute("INSERT OR IGNORE INTO ps_kv (key, value) VALUES ('client_id', ?)",
                       {QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()});
    return m_database.get("SELECT value FROM ps_kv WHERE key = 'client_id'").text("value");
}

std::optional<std::int64_t> PowerSyncReplicationClient::lastReceivedOp()
{
    const std::optional<db::SqlRow> row =
        m_database.getOptional("SELECT last_op FROM ps_buckets WHERE name = ?", {bucketName(m_userId)});
    if (!row)
        return std::nullopt;
    return row->optInteger("last_op");
}

void PowerSyncReplicationClient::onStreamFinished(QNetworkReply* reply)
{
    if (reply != m_stream.data())
        return;
    m_stream.clear();
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    if (status == 401 && !m_unauthorizedRetried) {
        // The token was refused: credentials again, and at once.
        m_unauthorizedRetried = true;
        openStream(m_generation);
        return;
    }
    std::string error;
    if (status == 200) {
        error = "the replication stream ended";
    } else if (status != 0) {
        error = "the replication stream was refused with HTTP " + std::to_string(status);
        m_refusal += reply->readAll().left(kRefusalTextBytes);
        const QByteArray body = m_refusal.left(kRefusalTextBytes);
        if (!body.isEmpty())
            error += ": " + body.toStdString();
    } else {
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        error = "the replication stream failed: " +
            HttpClient::safeUrlText(reply->url()).toStdString() + " (" + (name ? name : "NetworkError") + ")";
    }
    streamFailed(error);
}

void PowerSyncReplicationClient::streamFailed(const std::string& error)
{
    closeStream();
    ++m_downloadFailures;
    changeStatus([&](db::PowerSyncStatus& s) {
        s.connected = false;
        s.connecting = false;
        s.downloading = false;
        s.downloadError = error;
    });
    const std::chrono::milliseconds delay =
        retryDelay(m_downloadFailures, m_options.firstRetry, m_options.maxRetry, nextRandom());
    const std::uint64_t generation = m_generation;
    m_streamRetry = m_options.clock->startTimer(delay, [this, generation] {
        if (generation != m_generation)
            return;
        openStream(generation);
    });
}

// ---------------------------------------------------------------- upload

std::optional<std::int64_t> PowerSyncReplicationClient::queueHead()
{
    const std::optional<db::SqlRow> row = m_database.getOptional("SELECT id FROM ps_crud ORDER BY id LIMIT 1");
    if (!row)
        return std::nullopt;
    return row->integer("id");
}

bool PowerSyncReplicationClient::uploadsUnconfirmed()
{
    return m_database.getOptional("SELECT 1 AS one FROM ps_uploaded_rows WHERE write_checkpoint IS NULL LIMIT 1")
        .has_value();
}

void PowerSyncReplicationClient::onQueueChanged()
{
    if (!m_connector || m_uploadRunning || m_uploadRetry)
        return;
    m_uploadRunning = true;
    uploadLoop(m_generation);
}

QCoro::Task<void> PowerSyncReplicationClient::uploadLoop(std::uint64_t generation)
{
    QPointer<PowerSyncReplicationClient> self(this);
    std::shared_ptr<db::PowerSyncBackendConnector> connector = m_connector;
    std::optional<std::int64_t> previousHead;
    for (;;) {
        std::optional<std::string> error;
        std::optional<std::int64_t> head;
        bool unconfirmed = false;
        try {
            head = queueHead();
            unconfirmed = uploadsUnconfirmed();
        } catch (...) {
            error = "reading the upload queue failed: " + currentErrorText();
        }
        if (!error && !head && !unconfirmed)
            break;
        if (!error && head && previousHead == head)
            error = "the upload left the oldest queued change in place (ps_crud #" + std::to_string(*head) + ")";
        previousHead = head;
        if (!error) {
            // The write checkpoint after the batch belongs to the upload:
            // "uploading" lasts until it is in.
            changeStatus([](db::PowerSyncStatus& s) { s.uploading = true; });
            if (head) {
                auto task = uploadBatch(connector);
                error = co_await std::move(task);
                if (!self || generation != m_generation)
                    co_return;
            }
            if (!error) {
                // Every batch is followed by its write checkpoint, so that
                // the rows it sent are known again as soon as the stream
                // has them.
                auto task = confirmUploads(connector);
                error = co_await std::move(task);
                if (!self || generation != m_generation)
                    co_return;
            }
            changeStatus([](db::PowerSyncStatus& s) { s.uploading = false; });
        }
        if (error) {
            uploadFailed(*error, generation);
            co_return;
        }
        m_uploadFailures = 0;
        changeStatus([](db::PowerSyncStatus& s) {
            s.uploadError.reset();
            s.uploadFailingSinceMs.reset();
        });
    }
    m_uploadRunning = false;
}

QCoro::Task<std::optional<std::string>>
PowerSyncReplicationClient::uploadBatch(std::shared_ptr<db::PowerSyncBackendConnector> connector)
{
    std::optional<std::string> error;
    try {
        auto task = connector->uploadData(m_database);
        error = co_await std::move(task);
    } catch (...) {
        error = currentErrorText();
    }
    co_return error;
}

QCoro::Task<std::optional<std::string>>
PowerSyncReplicationClient::confirmUploads(std::shared_ptr<db::PowerSyncBackendConnector> connector)
{
    QPointer<PowerSyncReplicationClient> self(this);
    std::optional<db::PowerSyncCredentials> credentials;
    std::string client;
    try {
        if (!uploadsUnconfirmed())
            co_return std::nullopt;
        client = clientId();
        auto task = connector->fetchCredentials();
        credentials = co_await std::move(task);
    } catch (...) {
        co_return "write checkpoint: " + currentErrorText();
    }
    if (!self)
        co_return std::nullopt;
    if (!credentials)
        co_return std::string("write checkpoint: no credentials");
    HttpRequest request;
    request.method = "GET";
    QUrl url(QString::fromStdString(m_endpoint + kWriteCheckpointPath));
    url.setQuery(QStringLiteral("client_id=") + QString::fromStdString(client));
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + QByteArray::fromStdString(credentials->token)},
                       {"Accept", "application/json"}};
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (!self)
        co_return std::nullopt;
    if (!response.succeeded()) {
        co_return "write checkpoint: " +
            (response.transportError ? response.transportError->toStdString()
                                     : "HTTP " + std::to_string(response.status));
    }
    try {
        const util::Json answer = util::parseJson(response.body.toStdString());
        const util::Json* data = answer.is_object() && answer.contains("data") ? &answer.at("data") : nullptr;
        const std::optional<std::int64_t> checkpoint =
            data && data->is_object() ? writeCheckpointOf(*data) : std::nullopt;
        if (!checkpoint)
            throw util::JsonShapeError("no write_checkpoint in the answer");
        // Only this loop completes batches, and it waits here: every row
        // still unconfirmed was sent before the checkpoint was made.
        m_database.execute("UPDATE ps_uploaded_rows SET write_checkpoint = ? WHERE write_checkpoint IS NULL",
                           {*checkpoint});
    } catch (...) {
        co_return "write checkpoint: " + currentErrorText();
    }
    co_return std::nullopt;
}

void PowerSyncReplicationClient::uploadFailed(const std::string& error, std::uint64_t generation)
{
    ++m_uploadFailures;
    const std::int64_t now = m_options.clock->nowMs();
    changeStatus([&](db::PowerSyncStatus& s) {
        s.uploadError = error;
        if (!s.uploadFailingSinceMs)
            s.uploadFailingSinceMs = now;
    });
    m_uploadRunning = false;
    const std::chrono::milliseconds delay =
        retryDelay(m_uploadFailures, m_options.firstRetry, m_options.maxRetry, nextRandom());
    m_uploadRetry = m_options.clock->startTimer(delay, [this, generation] {
        if (generation != m_generation)
            return;
        m_uploadRetry.reset();
        onQueueChanged();
    });
}

} // namespace kb::cloud
