// The sync database ("powersync.db"): the local half of the replication
// client. It holds the fourteen synced tables under their own names, records
// every local insert, update and delete of them in the upload queue ps_crud,
// applies downloaded rows without recording them, and tells watchers when a
// table they read has changed (after commit, at most once per 30 ms).
//
// Statements run synchronously on the calling thread. Writes are serialised by
// one write lock on a read-write connection; plain reads use a second,
// read-only connection, so they run alongside a write on another thread and
// see committed data only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "data/db/sql_row.h"
#include "data/db/sync/sync_watch.h"
#include "data/db/sync/sync_write_context.h"
#include "util/json.h"

namespace kb::db {

namespace detail {
class SyncCore;
}

/// One queued local change as the upload reads it.
enum class CrudOp { put, patch, remove };

/// "put", "patch" or "delete": the operation's name as the connector and the
/// quarantine write it.
[[nodiscard]] std::string_view crudOpName(CrudOp op);

struct CrudEntry {
    std::int64_t clientId = 0; ///< ps_crud.id, ascending in queue order
    std::optional<std::int64_t> transactionId; ///< ps_crud.tx_id
    CrudOp op = CrudOp::put;
    std::string table;
    std::string id;
    std::optional<util::Json> opData; ///< column values; none for a delete
};

/// The oldest queued changes, in queue order.
struct CrudBatch {
    std::vector<CrudEntry> crud;
    bool haveMore = false; ///< the queue holds more entries after these
};

/// What the cloud sync reports about the connection. Until the network half
/// exists nothing sets it but setStatus().
struct PowerSyncStatus {
    bool connected = false;
    bool connecting = false;
    bool uploading = false;
    bool downloading = false;
    std::optional<std::int64_t> lastSyncedAtMs;
    std::optional<std::string> uploadError;
    std::optional<std::string> downloadError;

    bool operator==(const PowerSyncStatus&) const = default;
};

class PowerSyncDatabase;
class ReplicationLink;

/// What the replication service is reached with: its endpoint and the
/// signed-in user's token. The token is a secret: never log it.
struct PowerSyncCredentials {
    std::string endpoint;
    std::string token;
    std::string userId;
    std::optional<std::int64_t> expiresAtSeconds; ///< epoch seconds, when known
};

/// The replication client's partner for credentials and uploads; the cloud
/// sync implements it (the network stays out of this layer).
class PowerSyncBackendConnector {
public:
    virtual ~PowerSyncBackendConnector() = default;

    /// Credentials for the replication service, or none while nobody is
    /// signed in or the session has run out and cannot be refreshed.
    virtual QCoro::Task<std::optional<PowerSyncCredentials>> fetchCredentials() = 0;

    /// Sends the next batch of queued changes and completes it. Answers the
    /// failure's text when the batch could not be finished: it then stays in
    /// the queue and goes out again with the next call.
    virtual QCoro::Task<std::optional<std::string>> uploadData(PowerSyncDatabase& database) = 0;
};

class PowerSyncDatabase {
public:
    /// Opens (creating when missing) the file, keeps it in write-ahead-log
    /// mode, sets up the queue and bookkeeping tables and makes the fourteen
    /// synced tables appear. Throws DatabaseOpenError.
    explicit PowerSyncDatabase(const std::filesystem::path& file);
    ~PowerSyncDatabase();
    PowerSyncDatabase(const PowerSyncDatabase&) = delete;
    PowerSyncDatabase& operator=(const PowerSyncDatabase&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const;

    /// One statement with "?" arguments, on the write connection in its own
    /// transaction. Throws SqlStatementError.
    SyncExecuteResult execute(std::string_view sql, const SqlArgs& args = {});

    /// Reads on the read-only connection. A statement that writes (e.g.
    /// INSERT ... RETURNING) is run like execute().
    [[nodiscard]] SqlRows getAll(std::string_view sql, const SqlArgs& args = {});
    /// Exactly one row: throws SqlStatementError when the query gives none.
    [[nodiscard]] SqlRow get(std::string_view sql, const SqlArgs& args = {});
    [[nodiscard]] std::optional<SqlRow> getOptional(std::string_view sql, const SqlArgs& args = {});

    /// Runs body with exclusive write access; its statements commit together,
    /// or, when body throws, roll back together and the exception reaches the
    /// caller. Watchers hear of the changes only after the commit.
    template <typename Body>
    auto writeTransaction(Body&& body) -> std::invoke_result_t<Body&, SyncWriteContext&>
    {
        return runTransaction(std::forward<Body>(body), true);
    }

    /// Runs body with a read transaction of the read connection: its reads
    /// see one state of the database, so a record read from several tables
    /// never mixes two writes another connection or process committed
    /// meanwhile. Plain reads from inside body throw std::logic_error.
    template <typename Body>
    auto readTransaction(Body&& body) -> std::invoke_result_t<Body&, SyncReadContext&>
    {
        using Result = std::invoke_result_t<Body&, SyncReadContext&>;
        if constexpr (std::is_void_v<Result>) {
            runReadTransactionErased([&](SyncReadContext& ctx) { body(ctx); });
        } else {
            std::optional<Result> result;
            runReadTransactionErased([&](SyncReadContext& ctx) { result.emplace(body(ctx)); });
            return std::move(*result);
        }
    }

    /// As writeTransaction, for rows that came from the backend: nothing is
    /// recorded in the upload queue. Watchers still hear of the changes.
    template <typename Body>
    auto applyDownloaded(Body&& body) -> std::invoke_result_t<Body&, SyncWriteContext&>
    {
        return runTransaction(std::forward<Body>(body), false);
    }

    /// A watch of a query: it ticks once as soon as the event loop runs after
    /// it was made, then after each committed change to a table the query
    /// reads, at most once per 30 ms. The watch lives on the calling thread.
    [[nodiscard]] std::unique_ptr<SyncWatch> watch(std::string_view sql, const SqlArgs& args = {});

    /// The oldest `limit` queued changes, or none when the queue is empty.
    [[nodiscard]] std::optional<CrudBatch> getCrudBatch(int limit = 100);
    /// Removes exactly the batch's entries from the queue.
    void completeCrudBatch(const CrudBatch& batch);

    /// The network half of the client; without one, connect only keeps the
    /// connector (a local-only build, tests of this layer).
    void setReplicationLink(std::shared_ptr<ReplicationLink> link);

    /// Keeps the connector and connects the network half with it. Calls run
    /// in call order: whatever was called last decides, so a disconnect
    /// made while a connect waits for credentials ends disconnected. Answers
    /// the failure's text when no connection could be started.
    QCoro::Task<std::optional<std::string>> connect(std::shared_ptr<PowerSyncBackendConnector> connector);
    void disconnect();
    /// Disconnects and deletes every synced row, the upload queue and the
    /// client's bookkeeping. Watchers of the synced tables tick.
    void disconnectAndClear();
    [[nodiscard]] bool hasConnector() const;

    [[nodiscard]] PowerSyncStatus currentStatus() const;
    /// Emits statusChanged() when the status differs.
    void setStatus(const PowerSyncStatus& status);
    /// Source of statusChanged(); lives as long as the database.
    [[nodiscard]] PowerSyncStatusSignals* statusSignals() const;

private:
    template <typename Body>
    auto runTransaction(Body&& body, bool record) -> std::invoke_result_t<Body&, SyncWriteContext&>
    {
        using Result = std::invoke_result_t<Body&, SyncWriteContext&>;
        if constexpr (std::is_void_v<Result>) {
            runTransactionErased([&](SyncWriteContext& ctx) { body(ctx); }, record);
        } else {
            std::optional<Result> result;
            runTransactionErased([&](SyncWriteContext& ctx) { result.emplace(body(ctx)); }, record);
            return std::move(*result);
        }
    }
    void runTransactionErased(const std::function<void(SyncWriteContext&)>& body, bool record);
    void runReadTransactionErased(const std::function<void(SyncReadContext&)>& body);

    std::shared_ptr<detail::SyncCore> m_core;
    std::shared_ptr<PowerSyncBackendConnector> m_connector;
    std::shared_ptr<ReplicationLink> m_link;
    PowerSyncStatus m_status;
    std::unique_ptr<PowerSyncStatusSignals> m_statusSignals;
};

/// Opens the sync database at `file` (the data folder's "powersync.db") and
/// returns it once it is ready; start-up calls it once and shares the result.
/// Throws DatabaseOpenError.
[[nodiscard]] std::shared_ptr<PowerSyncDatabase> openPowerSyncDatabase(const std::filesystem::path& file);

} // namespace kb::db
