// The facade of the sync database: statements, transactions and watches
// handed to the core, the upload queue as batches, and the connection state
// the cloud sync reports.
#include "data/db/sync/powersync_database.h"

#include <algorithm>
#include <stdexcept>

#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/replication_link.h"
#include "data/db/sync/sync_core_internal.h"

namespace kb::db {

std::string_view crudOpName(CrudOp op)
{
    switch (op) {
    case CrudOp::put:
        return "put";
    case CrudOp::patch:
        return "patch";
    case CrudOp::remove:
        return "delete";
    }
    // Reached only by a value outside the enumerators.
    return "put";
}

PowerSyncDatabase::PowerSyncDatabase(const std::filesystem::path& file)
    : m_core(std::make_shared<detail::SyncCore>(file))
    , m_statusSignals(std::make_unique<PowerSyncStatusSignals>())
{
}

// The network half goes first, while everything it may reach still exists.
PowerSyncDatabase::~PowerSyncDatabase() { m_link.reset(); }

const std::filesystem::path& PowerSyncDatabase::path() const { return m_core->path(); }

SyncExecuteResult PowerSyncDatabase::execute(std::string_view sql, const SqlArgs& args)
{
    return m_core->execute(sql, args);
}

SqlRows PowerSyncDatabase::getAll(std::string_view sql, const SqlArgs& args) { return m_core->read(sql, args); }

SqlRow PowerSyncDatabase::get(std::string_view sql, const SqlArgs& args)
{
    // All rows are read but only the first is handed out, so a query that finds three rows gives
    // no error here.
    SqlRows rows = m_core->read(sql, args);
    if (rows.empty()) {
        throw SqlStatementError("the query gave no row", kSqliteNotFound, std::string(sql));
    }
    // The explicit move is needed because an element of a local vector is not moved by a plain
    // return.
    return std::move(rows.front());
}

std::optional<SqlRow> PowerSyncDatabase::getOptional(std::string_view sql, const SqlArgs& args)
{
    SqlRows rows = m_core->read(sql, args);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

// The header templates wrap the caller's body and its result in a std::function, so the core needs
// no templates. `record` is true for writeTransaction() and false for applyDownloaded(), and
// decides whether the changes enter the upload queue.
void PowerSyncDatabase::runTransactionErased(const std::function<void(SyncWriteContext&)>& body, bool record)
{
    m_core->transaction(body, record);
}

void PowerSyncDatabase::runReadTransactionErased(const std::function<void(SyncReadContext&)>& body)
{
    m_core->readTransaction(body);
}

std::unique_ptr<SyncWatch> PowerSyncDatabase::watch(std::string_view sql, const SqlArgs& args)
{
    return m_core->watch(sql, args);
}

std::optional<CrudBatch> PowerSyncDatabase::getCrudBatch(int limit)
{
    if (limit < 1) {
        throw std::invalid_argument("a batch holds at least one change");
    }
    // One row more than asked for shows whether the queue goes on: with limit 100 it asks for 101,
    // and if 101 come back, haveMore is true and only 100 are decoded. Widening to 64 bits before
    // adding 1 keeps the largest int from overflowing.
    const SqlRows rows =
        m_core->read("SELECT id, tx_id, data FROM ps_crud ORDER BY id ASC LIMIT ?", {std::int64_t{limit} + 1});
    if (rows.empty()) {
        return std::nullopt;
    }
    CrudBatch batch;
    batch.haveMore = rows.size() > static_cast<std::size_t>(limit);
    const std::size_t count = std::min(rows.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < count; ++i) {
        const SqlRow& row = rows[i];
        CrudEntry entry;
        entry.clientId = row.integer("id");
        entry.transactionId = row.optInteger("tx_id");
        const std::string where = "ps_crud #" + std::to_string(entry.clientId) + ": ";
        // Whatever fails while one entry is decoded leaves as a JsonShapeError that names the
        // queue row, such as "ps_crud #7: unknown op X". One such entry fails the whole call, and
        // no partial batch is returned.
        try {
            const util::Json data = util::parseJson(row.text("data"));
            const std::string op = util::requireString(data, "op");
            if (op == "PUT") {
                entry.op = CrudOp::put;
            } else if (op == "PATCH") {
                entry.op = CrudOp::patch;
            } else if (op == "DELETE") {
                entry.op = CrudOp::remove;
            } else {
                throw util::JsonShapeError("unknown op " + op);
            }
            entry.table = util::requireString(data, "type");
            entry.id = util::requireString(data, "id");
            // Absent or non-object data leaves opData empty, whatever the operation is.
            if (auto it = data.find("data"); it != data.end() && it->is_object()) {
                entry.opData = *it;
            }
        } catch (const std::exception& e) {
            throw util::JsonShapeError(where + e.what());
        }
        batch.crud.push_back(std::move(entry));
    }
    return batch;
}

void PowerSyncDatabase::completeCrudBatch(const CrudBatch& batch)
{
    // Deleting by id instead of by range leaves changes queued since the batch was read untouched.
    // The single transaction removes all of the batch's entries or none.
    writeTransaction([&](SyncWriteContext& tx) {
        for (const CrudEntry& entry : batch.crud) {
            tx.execute("DELETE FROM ps_crud WHERE id = ?", {entry.clientId});
        }
    });
}

void PowerSyncDatabase::setReplicationLink(std::shared_ptr<ReplicationLink> link) { m_link = std::move(link); }

QCoro::Task<std::optional<std::string>> PowerSyncDatabase::connect(std::shared_ptr<PowerSyncBackendConnector> connector)
{
    // Stored before the link is looked at, so hasConnector() is true even without a link or after
    // a failed connect. It is copied here because the parameter is moved into the link below.
    m_connector = connector;
    if (!m_link)
        co_return std::nullopt;
    // The link outlives the wait even if it is replaced meanwhile.
    std::shared_ptr<ReplicationLink> link = m_link;
    auto task = link->connect(std::move(connector));
    std::optional<std::string> failure = co_await std::move(task);
    co_return failure;
}

void PowerSyncDatabase::disconnect()
{
    if (m_link)
        m_link->disconnect();
    m_connector.reset();
    // The four flags are cleared on a copy and set in one go, so listeners hear one change at
    // most. The last sync time and the error texts stay.
    PowerSyncStatus status = m_status;
    status.connected = false;
    status.connecting = false;
    status.uploading = false;
    status.downloading = false;
    setStatus(status);
}

bool PowerSyncDatabase::hasConnector() const { return m_connector != nullptr; }

void PowerSyncDatabase::disconnectAndClear()
{
    // The link is told to stop before the tables are emptied.
    disconnect();
    detail::TableNames cleared = {"ps_crud", "ps_oplog", "ps_buckets"};
    // Run as a download so that emptying the tables is not recorded as local deletes meant for the
    // backend.
    applyDownloaded([&](SyncWriteContext& tx) {
        for (const SyncTableSchema& table : powerSyncSchema()) {
            const std::string name(table.name);
            // A table name cannot be a bound argument, so it is joined into the text; the names
            // come from the fixed schema. Each table is emptied under its own name and under its
            // ps_data__ name.
            tx.execute("DELETE FROM \"" + name + "\"");
            tx.execute("DELETE FROM \"ps_data__" + name + "\"");
            cleared.insert(name);
            cleared.insert("ps_data__" + name);
        }
        tx.execute("DELETE FROM ps_crud");
        tx.execute("DELETE FROM ps_oplog");
        tx.execute("DELETE FROM ps_buckets");
        // What the log knew of Subsurface sites and dives goes with the dives.
        tx.execute("DELETE FROM subsurface_site_facts");
        tx.execute("DELETE FROM subsurface_dive_facts");
    });
    // Deleting every row may skip the row-change hook, so say it outright.
    m_core->notifyTables(cleared);
    // Taken after disconnect(), so the copy already has the connection flags cleared.
    PowerSyncStatus status = m_status;
    status.lastSyncedAtMs.reset();
    status.uploadError.reset();
    status.downloadError.reset();
    setStatus(status);
}

PowerSyncStatus PowerSyncDatabase::currentStatus() const { return m_status; }

void PowerSyncDatabase::setStatus(const PowerSyncStatus& status)
{
    if (status == m_status) {
        return;
    }
    // Stored before the signal goes out, so a directly connected slot that calls currentStatus()
    // sees the new value.
    m_status = status;
    Q_EMIT m_statusSignals->statusChanged();
}

PowerSyncStatusSignals* PowerSyncDatabase::statusSignals() const { return m_statusSignals.get(); }

std::shared_ptr<PowerSyncDatabase> openPowerSyncDatabase(const std::filesystem::path& file)
{
    return std::make_shared<PowerSyncDatabase>(file);
}

} // namespace kb::db
