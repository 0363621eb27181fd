// The network half of the replication client. While connected it does two
// things at once:
// - upload: whenever the upload queue holds changes it hands the database to
//   the connector's uploadData, one batch after the other, until the queue is
//   empty; a failed batch is tried again after a back-off;
// - download: it keeps one POST {endpoint}/sync/stream open with the user's
//   token and {"after": last applied op id or null}. The answer is a stream
//   of JSON lines: {"checkpoint": {"last_op_id": n}}, then {"data": [{op_id,
//   op ("PUT" or "REMOVE"), type, id, data}]} lines, then
//   {"checkpoint_complete": {"last_op_id": n}}; {"keep_alive": …} lines keep
//   a quiet stream open. A complete checkpoint is applied in one
//   transaction, and only when no local change waited in the queue or was
//   queued from the moment its stream opened until it completes: its rows
//   may be older than a change uploaded meanwhile. Otherwise its rows are
//   kept aside (ps_oplog) and a fresh stream is opened once the queue is
//   empty; that stream's first checkpoint, cut after every upload, is
//   applied after the rows kept aside. So a download never overwrites an
//   edit, whether it still waits for the backend or reached it during the
//   download, not even for a moment.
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
    /// The upload queue at one moment: the highest entry id it ever gave
    /// out and the number of entries it holds.
    struct QueueMark {
        std::int64_t lastQueued = 0;
        std::int64_t queued = 0;
    };
    template <typename Reader>
    [[nodiscard]] static QueueMark readQueueMark(Reader& reader);

    /// True when applied; false when its rows were kept aside because a
    /// local change was queued while its stream was open.
    bool applyCheckpoint(std::int64_t lastOpId);
    void streamFailed(const std::string& error);
    void reopenStream();
    /// The last op id of the account stored here, applied or kept aside.
    [[nodiscard]] std::optional<std::int64_t> lastReceivedOp();

    // Upload.
    void onQueueChanged();
    QCoro::Task<void> uploadLoop(std::uint64_t generation);
    [[nodiscard]] std::optional<std::int64_t> queueHead();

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
    /// The upload queue when the current stream was opened.
    QueueMark m_streamQueueMark;
    std::vector<DownloadedOp> m_pendingOps;
    bool m_checkpointWanted = false;
    int m_downloadFailures = 0;
    std::unique_ptr<platform::FlowClock::Timer> m_streamRetry;

    std::unique_ptr<db::SyncWatch> m_queueWatch;
    bool m_uploadRunning = false;
    int m_uploadFailures = 0;
    std::unique_ptr<platform::FlowClock::Timer> m_uploadRetry;
};

} // namespace kb::cloud
