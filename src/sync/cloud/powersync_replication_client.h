// The network half of the replication client. While connected it does two
// things at once:
// - upload: whenever the upload queue holds changes it hands the database to
//   the connector's uploadData, one batch after the other, and after each
//   batch asks the service for a write checkpoint (GET
//   {endpoint}/write-checkpoint2.json?client_id=…): a number the stream's
//   checkpoints carry once they include everything uploaded before it. A
//   failed batch or request is tried again after a back-off;
// - download: it keeps one POST {endpoint}/sync/stream open with the user's
//   token and {"after": last applied op id or null, "client_id": …}. The
//   answer is a stream of JSON lines: {"checkpoint": {"last_op_id": n,
//   "write_checkpoint": w}}, then {"data": [{op_id, op ("PUT" or "REMOVE"),
//   type, id, data}]} lines, then {"checkpoint_complete": {"last_op_id": n}};
//   {"keep_alive": …} lines keep a quiet stream open.
// Every complete checkpoint is applied in one transaction, except the rows
// this device has changed and not yet seen back: those still queued, and
// those uploaded after the checkpoint was cut (a write checkpoint above the
// checkpoint's, or none yet). Such rows are kept aside (ps_oplog), and
// applied, oldest first, by the first checkpoint that no longer holds them.
// So a download never overwrites an edit, not even for a moment, and a
// device that keeps writing still receives every other row at once.
// A lost stream or a failed upload is retried after 5 s, doubling up to 60 s,
// shortened by up to a fifth at random so that devices do not retry in step.
#pragma once

#include "data/db/sync/replication_link.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/sync/powersync_database.h"
#include "platform/clock/flow_clock.h"
#include "util/json.h"

class QNetworkReply;

namespace kb::cloud {

class HttpClient;

struct ReplicationClientOptions {
    /// Timers of the retries; the system clock when null.
    std::shared_ptr<platform::FlowClock> clock;
    /// A number in [0, 1) for the jitter of each retry; random when empty.
    std::function<double()> random;
    std::chrono::milliseconds firstRetry{5000};
    std::chrono::milliseconds maxRetry{60000};
    /// A stream silent for this long (no data, no keep-alive) is lost.
    int streamIdleTimeoutMs = 60000;
    /// The longest stream line kept while its line feed has not come; a
    /// longer one fails the stream (it is retried like a lost one).
    qsizetype maxStreamLineBytes = 16 * 1024 * 1024;
};

class PowerSyncReplicationClient : public QObject, public db::ReplicationLink {
    Q_OBJECT
public:
    PowerSyncReplicationClient(db::PowerSyncDatabase& database, HttpClient& http,
                               ReplicationClientOptions options = {}, QObject* parent = nullptr);
    ~PowerSyncReplicationClient() override;

    QCoro::Task<std::optional<std::string>> connect(std::shared_ptr<db::PowerSyncBackendConnector> connector) override;
    void disconnect() override;

    /// The wait before retry number `failures` (1 for the first): `first`
    /// doubled per earlier failure, at most `max`, less up to a fifth of it
    /// by `random` in [0, 1).
    [[nodiscard]] static std::chrono::milliseconds retryDelay(int failures, std::chrono::milliseconds first,
                                                              std::chrono::milliseconds max, double random);

    /// The bookkeeping row (in ps_buckets) of the last applied op id of one
    /// account: keyed by user, so another account on this device starts from
    /// the beginning.
    [[nodiscard]] static std::string bucketName(const std::string& userId);

private:
    struct DownloadedOp {
        std::int64_t opId = 0;
        bool put = true;
        std::string table;
        std::string id;
        util::Json data;
    };

    /// Ends every stream, upload and retry; the status is left as it is.
    void stop();
    void changeStatus(const std::function<void(db::PowerSyncStatus&)>& change);
    [[nodiscard]] double nextRandom();

    // Download.
    /// Opens the stream with `known` credentials, or with fresh ones.
    QCoro::Task<void> openStream(std::uint64_t generation, std::optional<db::PowerSyncCredentials> known = std::nullopt);
    void closeStream();
    void onStreamData(QNetworkReply* reply);
    void onStreamFinished(QNetworkReply* reply);
    void handleLine(const QByteArray& line);
    /// The rows a checkpoint must not write now: those queued here, and
    /// those uploaded but not yet confirmed by `writeCheckpoint` (uploads it
    /// confirms are forgotten).
    using HeldRows = std::set<std::pair<std::string, std::string>, std::less<>>;
    [[nodiscard]] static HeldRows heldRows(db::SyncWriteContext& tx, std::optional<std::int64_t> writeCheckpoint);
    /// A checkpoint's "write_checkpoint" (a number or its text), or none.
    [[nodiscard]] static std::optional<std::int64_t> writeCheckpointOf(const util::Json& checkpoint);
    /// This database's id towards the service, made on first use.
    [[nodiscard]] std::string clientId();

    /// Applies the checkpoint but for the held rows, which are kept aside;
    /// answers how many rows (distinct records) are kept aside now.
    std::int64_t applyCheckpoint(std::int64_t lastOpId);
    void streamFailed(const std::string& error);
    /// The last op id of the account stored here, applied or kept aside.
    [[nodiscard]] std::optional<std::int64_t> lastReceivedOp();

    // Upload.
    void onQueueChanged();
    QCoro::Task<void> uploadLoop(std::uint64_t generation);
    QCoro::Task<std::optional<std::string>> uploadBatch(std::shared_ptr<db::PowerSyncBackendConnector> connector);
    /// Asks for the write checkpoint of the uploads not yet confirmed and
    /// stores it with them; the failure's text, or none.
    QCoro::Task<std::optional<std::string>> confirmUploads(std::shared_ptr<db::PowerSyncBackendConnector> connector);
    void uploadFailed(const std::string& error, std::uint64_t generation);
    [[nodiscard]] std::optional<std::int64_t> queueHead();
    [[nodiscard]] bool uploadsUnconfirmed();

    db::PowerSyncDatabase& m_database;
    HttpClient& m_http;
    ReplicationClientOptions m_options;

    /// Bumped by every connect and disconnect: work begun under an older
    /// value ends without touching anything.
    std::uint64_t m_generation = 0;
    std::shared_ptr<db::PowerSyncBackendConnector> m_connector;
    std::string m_endpoint;
    std::string m_userId;

    QPointer<QNetworkReply> m_stream;
    /// Received stream bytes after the last complete line.
    QByteArray m_buffer;
    /// The first bytes of a refused stream's answer, for its error text.
    QByteArray m_refusal;
    bool m_streamOpen = false;
    bool m_unauthorizedRetried = false;
    bool m_inCheckpoint = false;
    /// The write checkpoint of the checkpoint being received.
    std::optional<std::int64_t> m_checkpointWrite;
    std::vector<DownloadedOp> m_pendingOps;
    int m_downloadFailures = 0;
    std::unique_ptr<platform::FlowClock::Timer> m_streamRetry;

    std::unique_ptr<db::SyncWatch> m_queueWatch;
    bool m_uploadRunning = false;
    int m_uploadFailures = 0;
    std::unique_ptr<platform::FlowClock::Timer> m_uploadRetry;
};

} // namespace kb::cloud
