/*
 * Keeps the local database in step with the backend over one long-lived download stream and an
 * upload loop. Connecting fetches credentials, starts watching the upload queue and opens the
 * stream; its bytes are cut into lines, gathered into a checkpoint and written in one transaction.
 * A checkpoint that might undo a local change is kept aside instead, and the upload loop reopens
 * the stream once the queue is empty. Failures on either side go to the shared status and start a
 * timer with a growing delay. A generation number, raised by each connect and stop, makes resumed
 * coroutines and late timers of an earlier connection end without effect.
 */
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

#include <algorithm>
#include <exception>

namespace kb::cloud {
namespace {

// Begins with a slash, which is why connect strips trailing slashes from the endpoint before the
// two are joined.
constexpr const char* kStreamPath = "/sync/stream";
// How much of a refused stream's answer its error text shows.
constexpr qsizetype kRefusalTextBytes = 300;

// To be called inside a catch block: elsewhere there is no current exception to describe.
std::string currentErrorText() { return util::errorText(std::current_exception()); }

// A downloaded value as the local column of that type keeps it. Values the
// backend keeps as JSON (objects, lists) go back to the JSON text the local
// column holds.
db::SqlValue columnValue(const util::Json& value, db::SyncColumnType type)
{
    // JSON null becomes SQL NULL whatever the column's type.
    if (value.is_null())
        return std::monostate{};
    switch (type) {
    case db::SyncColumnType::text:
        if (value.is_string())
            return value.get<std::string>();
        // A list such as [1, 2] is stored as its compact JSON text, and so is a bare number or
        // boolean sent for a text column.
        return util::toCompactJson(value);
    case db::SyncColumnType::integer:
        // Booleans are stored as 1 or 0 in an integer column.
        if (value.is_boolean())
            return std::int64_t{value.get<bool>() ? 1 : 0};
        if (value.is_number_integer())
            return value.get<std::int64_t>();
        // A fraction is not cut: 2.5 sent for an integer column is stored as 2.5, which SQLite
        // allows.
        if (value.is_number_float())
            return value.get<double>();
        if (value.is_string())
            return value.get<std::string>();
        return util::toCompactJson(value);
    case db::SyncColumnType::real:
        // Whole numbers count too, so 12 is stored as 12.0.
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

// Replaces the whole row, so the caller must give a value for every column of the schema, in its
// order. For columns a and b the text names id, "a", "b" and has three marks.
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

} // namespace

PowerSyncReplicationClient::PowerSyncReplicationClient(db::PowerSyncDatabase& database, HttpClient& http,
                                                       ReplicationClientOptions options, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_http(http)
    , m_options(std::move(options))
{
    // Timers and the time of the last sync both use this clock, so it must never be empty.
    if (!m_options.clock)
        m_options.clock = platform::FlowClock::system();
}

// The database may be going away too: stop without writing its status.
PowerSyncReplicationClient::~PowerSyncReplicationClient() { stop(); }

// Doubles the first delay for each failure after the first, caps it, then takes off up to a fifth
// so that clients do not all return at once. With first 1000 ms, max 60000 ms, 4 failures and
// random 0.5: 1000 doubles three times to 8000, less 800 gives 7200 ms. Zero or one failure gives
// the first delay, and the result never exceeds max.
std::chrono::milliseconds PowerSyncReplicationClient::retryDelay(int failures, std::chrono::milliseconds first,
                                                                 std::chrono::milliseconds max, double random)
{
    std::chrono::milliseconds delay = first;
    // Stops once the cap is reached, so a long run of failures cannot overflow the delay.
    for (int i = 1; i < failures && delay < max; ++i)
        delay *= 2;
    // The last doubling can overshoot: 32000 becomes 64000, brought back to 60000 when that is the
    // cap.
    delay = std::min(delay, max);
    const double cut = static_cast<double>(delay.count()) * 0.2 * std::clamp(random, 0.0, 1.0);
    return delay - std::chrono::milliseconds(static_cast<std::int64_t>(cut));
}

std::string PowerSyncReplicationClient::bucketName(const std::string& userId) { return "user:" + userId; }

// Gives the random part of a retry delay; a source set in the options makes the delays
// predictable.
double PowerSyncReplicationClient::nextRandom()
{
    if (m_options.random)
        return m_options.random();
    return QRandomGenerator::global()->generateDouble();
}

// Works on a copy of the current status and writes it back whole, so fields the change does not
// touch keep their values.
void PowerSyncReplicationClient::changeStatus(const std::function<void(db::PowerSyncStatus&)>& change)
{
    db::PowerSyncStatus status = m_database.currentStatus();
    change(status);
    m_database.setStatus(status);
}

// Answers an error text when the connection could not be started, nullopt otherwise. Nullopt also
// comes back when a later connect or disconnect overtook this call, so it does not prove that the
// stream is up: the stream opens on its own and reports its failures through the status.
QCoro::Task<std::optional<std::string>> PowerSyncReplicationClient::connect(
    std::shared_ptr<db::PowerSyncBackendConnector> connector)
{
    // Ends any earlier connection first, so that its stream, timers and queue watch cannot act
    // beside the new ones.
    disconnect();
    const std::uint64_t generation = ++m_generation;
    // This object may be destroyed while the coroutine waits. The pointer turns null then, and has
    // to be tested before any member is read.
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
    // The checks run in order and the first failure stands. This one must precede those that read
    // the credentials, which would otherwise be empty.
    if (!failure && !credentials)
        failure = "no credentials: nobody is signed in, or the session has expired";
    if (!failure && credentials->endpoint.empty())
        failure = "no replication endpoint is configured";
    if (!failure && !BackendClient::mayCarryUserSecrets(QUrl(QString::fromStdString(credentials->endpoint)))) {
        failure = "the replication endpoint " +
            HttpClient::safeUrlText(QUrl(QString::fromStdString(credentials->endpoint))).toStdString() +
            " is neither https nor loopback: the token is not sent there";
    }
    // The connector has not been stored at this point, so after a failure here nothing retries by
    // itself; the caller has to connect again.
    if (failure) {
        changeStatus([](db::PowerSyncStatus& s) { s.connecting = false; });
        co_return failure;
    }

    m_connector = std::move(connector);
    m_endpoint = credentials->endpoint;
    while (!m_endpoint.empty() && m_endpoint.back() == '/')
        m_endpoint.pop_back();
    m_userId = credentials->userId;
    // Watches only the oldest entry: that is enough to tell whether there is something to upload,
    // however long the queue is.
    m_queueWatch = m_database.watch("SELECT id FROM ps_crud ORDER BY id LIMIT 1");
    QObject::connect(m_queueWatch.get(), &db::SyncWatch::changed, this, [this] { onQueueChanged(); });
    // Not awaited. The credentials just fetched are handed over so that they are not fetched
    // twice.
    openStream(generation, std::move(credentials));
    co_return std::nullopt;
}

// Clears the activity flags but leaves the last error texts and the last sync time in the status.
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

// Ends all activity without touching the status. Raising the generation comes first: a coroutine
// still waiting for credentials or an upload sees the new number when it resumes and leaves the
// fields reset here alone.
void PowerSyncReplicationClient::stop()
{
    ++m_generation;
    closeStream();
    m_streamRetry.reset();
    m_uploadRetry.reset();
    m_queueWatch.reset();
    m_connector.reset();
    m_uploadRunning = false;
    m_checkpointWanted = false;
    m_downloadFailures = 0;
    m_uploadFailures = 0;
    m_unauthorizedRetried = false;
}

// ---------------------------------------------------------------- download

QCoro::Task<void> PowerSyncReplicationClient::openStream(std::uint64_t generation,
                                                         std::optional<db::PowerSyncCredentials> known)
{
    QPointer<PowerSyncReplicationClient> self(this);
    // A copy of the shared pointer keeps the connector alive while its task is awaited, even if
    // stop drops the member meanwhile.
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
        // The only wait in this function is just above, so this one check covers the rest.
        if (!self || generation != m_generation)
            co_return;
    }
    if (!credentials) {
        // Missing credentials count as a stream failure, so here, unlike in connect, another try
        // follows after a delay.
        streamFailed(failure.empty() ? std::string("no credentials for the replication stream") : failure);
        co_return;
    }

    std::optional<std::int64_t> after;
    try {
        after = lastReceivedOp();
        // What the stream's checkpoints are judged against: a change queued
        // here since (or still queued now) may reach the backend after the
        // backend cut a checkpoint of this stream.
        m_streamQueueMark = readQueueMark(m_database);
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
    // Asks only for what came after the last operation received, for example {"after":42}. Null,
    // when nothing has been received yet, asks from the start.
    body["after"] = after ? util::Json(*after) : util::Json(nullptr);
    request.body = QByteArray::fromStdString(util::toCompactJson(body));

    m_buffer.clear();
    m_refusal.clear();
    m_streamOpen = false;
    m_inCheckpoint = false;
    m_pendingOps.clear();
    QNetworkReply* reply = m_http.openStream(request, m_options.streamIdleTimeoutMs);
    m_stream = reply;
    // Both handlers are given the reply they belong to, so that a signal from a replaced stream
    // can be told from one of the current stream.
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onStreamData(reply); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { onStreamFinished(reply); });
}

void PowerSyncReplicationClient::closeStream()
{
    if (QNetworkReply* reply = m_stream.data()) {
        // Must come before abort, which emits finished: onStreamFinished would otherwise take a
        // deliberate close for a failure and plan a retry.
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        // Deleted later, not at once, because this can run inside one of the reply's own signals.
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
        // With 250 bytes kept and 100 arriving, only 50 are added.
        m_refusal += chunk.left(std::max<qsizetype>(0, kRefusalTextBytes - m_refusal.size()));
        return;
    }
    // The first data of an accepted stream, not the mere request, marks the client as connected.
    // It also ends the run of failures and allows one immediate retry after a 401 again.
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
    // Remembered because handling a line can lead to stop or to a new stream, after which m_buffer
    // no longer belongs to this loop.
    const std::uint64_t generation = m_generation;
    qsizetype lineStart = 0;
    try {
        for (qsizetype end = m_buffer.indexOf('\n', searchFrom); end >= 0;
             end = m_buffer.indexOf('\n', searchFrom)) {
            // A copy of the bytes, so the line stays valid if handling it clears the buffer.
            // Trimming also removes a carriage return before the line feed.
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
    // Drops the handled lines in one step and keeps the unfinished rest: after a whole line of 9
    // bytes plus its line feed, 10 bytes go and the next line's beginning stays.
    m_buffer.remove(0, lineStart);
    // Measures the unfinished rest, so that a line which never ends cannot fill the memory.
    if (m_buffer.size() > m_options.maxStreamLineBytes) {
        streamFailed("a replication stream line is longer than " + std::to_string(m_options.maxStreamLineBytes) +
                     " bytes");
    }
}

// Takes one message through the sequence checkpoint, any number of data, checkpoint_complete. A
// message out of order or of the wrong shape throws; onStreamData turns that into a stream
// failure, which drops the gathered operations and retries later.
void PowerSyncReplicationClient::handleLine(const QByteArray& line)
{
    const util::Json message = util::parseJson(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!message.is_object())
        throw util::JsonShapeError("a stream line is not an object");
    if (auto it = message.find("checkpoint"); it != message.end()) {
        m_inCheckpoint = true;
        // A checkpoint that begins before the last one was completed replaces it; the operations
        // of the unfinished one were never written.
        m_pendingOps.clear();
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
            // Kept in the order received, since a later operation on the same row must win.
            m_pendingOps.push_back(std::move(op));
        }
        return;
    }
    if (auto it = message.find("checkpoint_complete"); it != message.end()) {
        if (!m_inCheckpoint)
            throw util::JsonShapeError("checkpoint_complete without a checkpoint");
        const std::int64_t lastOpId = util::requireInt(*it, "last_op_id");
        m_inCheckpoint = false;
        // Throws when the database refuses; the stream then fails and nothing is reported as
        // synced.
        const bool applied = applyCheckpoint(lastOpId);
        m_pendingOps.clear();
        // A first sync can be large; its memory is not needed while the stream idles.
        m_pendingOps.shrink_to_fit();
        const std::int64_t now = m_options.clock->nowMs();
        changeStatus([&](db::PowerSyncStatus& s) {
            s.downloading = false;
            if (applied) {
                s.lastSyncedAtMs = now;
                s.downloadError.reset();
            }
        });
        if (!applied) {
            // Kept aside; a fresh stream is opened once the queue is empty,
            // and its first checkpoint is applied with these rows.
            m_checkpointWanted = true;
            // Starts the upload loop unless one is running or waiting to retry. If the change has
            // already been uploaded, the loop finds an empty queue and reopens the stream within
            // this very call, so the current reply may be gone on return.
            onQueueChanged();
        }
        return;
    }
    // keep_alive and anything this client does not know: nothing to do.
}

// Writes the gathered operations and the bucket's progress in one transaction, so the two cannot
// drift apart. Answers true when the rows reached their tables, false when they were only kept
// aside in ps_oplog.
bool PowerSyncReplicationClient::applyCheckpoint(std::int64_t lastOpId)
{
    // One prepared text per table for this checkpoint, built when the table first appears.
    std::map<std::string, std::string, std::less<>> statements;
    const auto applyOp = [&](db::SyncWriteContext& tx, bool put, const std::string& type, const std::string& id,
                             const util::Json& data) {
        // The table name used in the SQL comes from the local schema, not from the message.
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
            // A column the message leaves out is set to NULL and does not keep its old value,
            // because the whole row is replaced.
            const auto value = data.is_object() ? data.find(std::string(column.name)) : data.end();
            args.push_back(value == data.end() ? db::SqlValue{} : columnValue(*value, column.type));
        }
        tx.execute(sql->second, args);
    };
    return m_database.applyDownloaded([&](db::SyncWriteContext& tx) {
        const std::string bucket = bucketName(m_userId);
        // Creates the bucket's row on the first checkpoint only; later ones find it by name.
        tx.execute("INSERT OR IGNORE INTO ps_buckets (name) SELECT ? WHERE NOT EXISTS "
                   "(SELECT 1 FROM ps_buckets WHERE name = ?)",
                   {bucket, bucket});
        const std::int64_t bucketId =
            tx.get("SELECT id FROM ps_buckets WHERE name = ? ORDER BY id LIMIT 1", {bucket}).integer("id");
        // Inside the write transaction, so no local write can slip in between
        // the check and the rows. The backend cut this checkpoint at some
        // moment after the stream opened; a change uploaded since then (or
        // still waiting) may be newer than the checkpoint's rows, so they
        // are kept aside, unapplied, until a checkpoint of a stream opened
        // with nothing queued or uploaded since brings the backend's state
        // after that change.
        const QueueMark now = readQueueMark(tx);
        // Suppose the stream opened with last id 7 and an empty queue. A change queued as 8 and
        // uploaded since leaves the queue empty again, but 8 differs from 7, so the checkpoint is
        // kept aside. A stream opened with a change still queued never passes this test; only a
        // new one can.
        const bool safe = now.queued == 0 && m_streamQueueMark.queued == 0 &&
            now.lastQueued == m_streamQueueMark.lastQueued;
        if (!safe) {
            // The data column tells the two operations apart later: NULL stands for a removal, and
            // an insert without values is therefore stored as an empty object.
            for (const DownloadedOp& op : m_pendingOps) {
                tx.execute("INSERT INTO ps_oplog (bucket, op_id, row_type, row_id, data, hash) VALUES (?, ?, ?, ?, ?, 0)",
                           {bucketId, op.opId, op.table, op.id,
                            op.put ? db::SqlValue(util::toCompactJson(op.data.is_object() ? op.data
                                                                                          : util::Json::object()))
                                   : db::SqlValue{}});
            }
            // Records the operations as received but leaves last_applied_op alone. The next stream
            // asks from last_op, so the backend need not send the kept rows again.
            tx.execute("UPDATE ps_buckets SET last_op = ?, target_op = ? WHERE id = ?", {lastOpId, lastOpId, bucketId});
            return false;
        }
        // Rows kept aside from earlier checkpoints come first: they are older.
        for (const db::SqlRow& kept :
             tx.getAll("SELECT row_type, row_id, data FROM ps_oplog WHERE bucket = ? ORDER BY rowid", {bucketId})) {
            const std::optional<std::string> type = kept.optText("row_type");
            const std::optional<std::string> id = kept.optText("row_id");
            if (!type || !id)
                continue; // not a row this client kept aside
            const std::optional<std::string> data = kept.optText("data");
            applyOp(tx, data.has_value(), *type, *id, data ? util::parseJson(*data) : util::Json());
        }
        // In the same transaction as the writes above, so a kept row is neither lost nor applied
        // twice.
        tx.execute("DELETE FROM ps_oplog WHERE bucket = ?", {bucketId});
        for (const DownloadedOp& op : m_pendingOps)
            applyOp(tx, op.put, op.table, op.id, op.data);
        tx.execute("UPDATE ps_buckets SET last_applied_op = ?, last_op = ?, target_op = ? WHERE id = ?",
                   {lastOpId, lastOpId, lastOpId, bucketId});
        return true;
    });
}

// Takes the database or an open write transaction as reader, so both marks come from the same
// query and can be compared. Both numbers are read in one statement and describe the same moment.
template <typename Reader>
PowerSyncReplicationClient::QueueMark PowerSyncReplicationClient::readQueueMark(Reader& reader)
{
    // sqlite_sequence keeps the highest id ps_crud ever gave out, also once
    // the entry is gone: a change queued and uploaded meanwhile moves it.
    const db::SqlRow row = reader.get("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'ps_crud'), 0) "
                                      "AS last_queued, (SELECT COUNT(*) FROM ps_crud) AS queued");
    return QueueMark{row.integer("last_queued"), row.integer("queued")};
}

// Looks up the bucket of the current user, so another user's progress is not continued. Nullopt
// means no bucket row yet or no operation recorded in it.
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
    // Cleared first, so that closeStream, called further on, does not abort a reply that has
    // already ended. The reply can still be read below, as its deletion waits for the event loop.
    m_stream.clear();
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    // Tried at once only the first time. A second 401 before any stream is accepted goes the
    // normal way, with a delay, so a token that is always refused does not cause a tight loop.
    if (status == 401 && !m_unauthorizedRetried) {
        // The token was refused: credentials again, and at once.
        m_unauthorizedRetried = true;
        openStream(m_generation);
        return;
    }
    std::string error;
    // A stream is meant to stay open, so even an orderly end leads to a retry.
    if (status == 200) {
        error = "the replication stream ended";
    } else if (status != 0) {
        error = "the replication stream was refused with HTTP " + std::to_string(status);
        // Adds what had not been read yet; the next line cuts the sum back to the limit.
        m_refusal += reply->readAll().left(kRefusalTextBytes);
        const QByteArray body = m_refusal.left(kRefusalTextBytes);
        if (!body.isEmpty())
            error += ": " + body.toStdString();
    } else {
        // The key is null for a value the enum does not name, hence the fallback text.
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        error = "the replication stream failed: " +
            HttpClient::safeUrlText(reply->url()).toStdString() + " (" + (name ? name : "NetworkError") + ")";
    }
    streamFailed(error);
}

// The one way out for every download failure: closes the stream, publishes the error and plans the
// next try. The failure is counted before the delay is worked out, so the first one waits about
// firstRetry.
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

void PowerSyncReplicationClient::reopenStream()
{
    // A pending retry is dropped, or it would later replace the stream opened here.
    m_streamRetry.reset();
    openStream(m_generation);
}

// ---------------------------------------------------------------- upload

std::optional<std::int64_t> PowerSyncReplicationClient::queueHead()
{
    // Ids grow with each queued change, so the lowest is the oldest; uploadLoop compares it
    // between rounds to see progress.
    const std::optional<db::SqlRow> row = m_database.getOptional("SELECT id FROM ps_crud ORDER BY id LIMIT 1");
    if (!row)
        return std::nullopt;
    return row->integer("id");
}

void PowerSyncReplicationClient::onQueueChanged()
{
    // A running loop reads the queue again by itself, and a pending retry must run out first:
    // otherwise each new local change would cut the delay short.
    if (!m_connector || m_uploadRunning || m_uploadRetry)
        return;
    // Set before the call, because the loop starts running at once and clears the flag itself when
    // it ends.
    m_uploadRunning = true;
    uploadLoop(m_generation);
}

// Lets the connector upload batch after batch until the queue is empty, then reopens the stream if
// a checkpoint was kept aside. An error ends the loop and leaves a timer that starts a new one.
QCoro::Task<void> PowerSyncReplicationClient::uploadLoop(std::uint64_t generation)
{
    QPointer<PowerSyncReplicationClient> self(this);
    std::shared_ptr<db::PowerSyncBackendConnector> connector = m_connector;
    std::optional<std::int64_t> previousHead;
    for (;;) {
        std::optional<std::string> error;
        std::optional<std::int64_t> head;
        try {
            head = queueHead();
        } catch (...) {
            error = "reading the upload queue failed: " + currentErrorText();
        }
        if (!error && !head)
            break;
        // Guards against an endless loop: if entry 12 was the oldest before an upload that
        // reported no error and is still the oldest after it, that counts as an error. On the
        // first round previousHead is empty and cannot match.
        if (!error && previousHead == head)
            error = "the upload left the oldest queued change in place (ps_crud #" + std::to_string(*head) + ")";
        previousHead = head;
        if (!error) {
            changeStatus([](db::PowerSyncStatus& s) { s.uploading = true; });
            try {
                auto task = connector->uploadData(m_database);
                error = co_await std::move(task);
            } catch (...) {
                error = currentErrorText();
            }
            // Leaves m_uploadRunning alone: stop has already reset it, and it may now belong to a
            // newer loop.
            if (!self || generation != m_generation)
                co_return;
            changeStatus([&](db::PowerSyncStatus& s) {
                s.uploading = false;
                if (!error)
                    s.uploadError.reset();
            });
        }
        if (error) {
            ++m_uploadFailures;
            changeStatus([&](db::PowerSyncStatus& s) { s.uploadError = error; });
            // Cleared although a retry is planned; until the timer fires, m_uploadRetry is what
            // holds back a second loop.
            m_uploadRunning = false;
            const std::chrono::milliseconds delay =
                retryDelay(m_uploadFailures, m_options.firstRetry, m_options.maxRetry, nextRandom());
            m_uploadRetry = m_options.clock->startTimer(delay, [this, generation] {
                if (generation != m_generation)
                    return;
                // Has to be emptied first, since onQueueChanged does nothing while a retry is set.
                m_uploadRetry.reset();
                onQueueChanged();
            });
            co_return;
        }
        m_uploadFailures = 0;
    }
    m_uploadRunning = false;
    // Reached only with an empty queue, so the new stream's mark starts from nothing queued and
    // its first checkpoint can be applied, unless another local change comes in between. After an
    // error the flag stays set for the next loop.
    if (m_checkpointWanted) {
        m_checkpointWanted = false;
        reopenStream();
    }
}

} // namespace kb::cloud
