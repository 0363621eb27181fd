/*
 * Uploads the local change queue to the backend and supplies the sync connection with credentials.
 * uploadData takes one batch, replayCrud applies its changes in order, and the batch is completed
 * only when the replay returns without an exception. A refused change is handled by its error
 * code: a missing parent row is uploaded first, a refusal that would repeat is quarantined, and
 * other failures stop the replay. fetchCredentials is independent of this and refreshes a session
 * close to its expiry before handing it out.
 */
#include "sync/cloud/brinemoor_backend_connector.h"

#include "data/db/sync/json_columns.h"
#include "data/db/sync/powersync_schema.h"
#include "sync/cloud/crud_quarantine.h"
#include "sync/cloud/crud_upload_exception.h"
#include "sync/cloud/session_source.h"
#include "sync/cloud/supabase_rest_uploader.h"
#include "util/debug_log.h"
#include "util/error_text.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string_view>

namespace kb::cloud {
namespace {

struct ParentReference {
    std::string_view column; ///< the change's column holding the parent id ("id": the change's own id)
    std::string_view parentTable;
};

// A carry row names its two parents in columns of its own, whereas the tables using
// kDiveChildParents share their id with the dive.
constexpr std::array<ParentReference, 2> kBailoutCarryParents{{{"dive_id", "dives"}, {"cylinder_id", "cylinders"}}};
constexpr std::array<ParentReference, 1> kDiveChildParents{{{"id", "dives"}}};

// Tables whose rows the backend refuses while their parent row is missing
// there, and where the parent id is found.
std::span<const ParentReference> parentReferencesOf(std::string_view table)
{
    if (table == "dive_bailout_carry")
        return kBailoutCarryParents;
    if (table == "dive_samples" || table == "dive_merge_links")
        return kDiveChildParents;
    // An empty span means that no parent can be healed, so a foreign key refusal for such a table
    // is thrown by replayCrud.
    return {};
}

// The size is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The client speaks Qt JSON; going through the text keeps every value as the
// queue wrote it (64-bit integers included).
QJsonObject toQtObject(const util::Json& object)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(util::toCompactJson(object))).object();
}

// The final return covers SQL NULL. Bytes have no JSON form, so they raise an error rather than
// reach the backend altered.
util::Json jsonOf(const db::SqlValue& value)
{
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return *integer;
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (std::holds_alternative<db::Bytes>(value))
        throw std::runtime_error("a synced row holds byte data");
    return nullptr;
}

util::Json rowToJson(const db::SqlRow& row)
{
    util::Json object = util::Json::object();
    for (std::size_t i = 0; i < row.size(); ++i)
        object[std::string(row.nameAt(i))] = jsonOf(row.values()[i]);
    return object;
}

std::string describe(const db::CrudEntry& change)
{
    return std::string(db::crudOpName(change.op)) + " " + change.table + " id=" + change.id;
}

// Keeps the BackendError itself as an exception pointer beside its text, so a catcher can still
// examine the code and status.
CrudUploadException uploadFailure(const db::CrudEntry& change, const BackendError& error)
{
    return {change, std::make_exception_ptr(error), error.text().toStdString()};
}

std::int64_t systemMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

BrinemoorBackendConnector::BrinemoorBackendConnector(SessionSource& sessions, SupabaseRestUploader& uploader,
                                                     CrudQuarantine& quarantine, std::string endpoint,
                                                     BrinemoorBackendConnectorOptions options)
    : m_sessions(sessions)
    , m_uploader(uploader)
    , m_quarantine(quarantine)
    , m_endpoint(std::move(endpoint))
    , m_options(std::move(options))
{
}

std::int64_t BrinemoorBackendConnector::nowMs() const { return m_options.nowMs ? m_options.nowMs() : systemMs(); }

// Tells whether sending the same change again would meet the same refusal. The code is either an
// SQLSTATE or, when the answer named none, the HTTP status as digits.
bool BrinemoorBackendConnector::isPermanent(const QString& code)
{
    // These states concern the row's own content. The foreign key state 23503 is left out because
    // uploading the parent can cure it.
    static const std::array<QString, 6> kStates{QStringLiteral("23505"), QStringLiteral("23502"),
                                                QStringLiteral("23514"), QStringLiteral("22001"),
                                                QStringLiteral("22003"), QStringLiteral("22P02")};
    if (std::find(kStates.begin(), kStates.end(), code) != kStates.end())
        return true;
    bool number = false;
    // "22P02" fails to parse here, and "42501" parses but matches no status. "409" counts as
    // permanent, while "401" and "500" do not.
    const int status = code.toInt(&number, 10);
    return number && (status == 400 || status == 409 || status == 413 || status == 422);
}

// A row-level security refusal of a put that carries the signed-in user's own
// owner id and went with that user's token can only mean that another account
// holds a row of that id at the backend (dive ids come from the dive
// computer's data). No retry and no repair can mend it, and retrying would
// hold back every later change for good, so it is set aside like a permanent
// refusal. Any other such refusal (an owner mismatch the diver can repair, a
// lost session) is retried.
bool BrinemoorBackendConnector::isOwnIdHeldByAnother(const db::CrudEntry& change, const BackendError& error) const
{
    if (error.code() != QStringLiteral("42501") || change.op != db::CrudOp::put || !error.sentWithUserToken())
        return false;
    if (!change.opData || !change.opData->is_object())
        return false;
    // The session is read after the refusal arrived. If the user has signed out or switched
    // accounts since, the owner does not match and the change is retried rather than set aside.
    const std::optional<db::AuthSession> session = m_sessions.currentSession();
    if (!session)
        return false;
    const auto owner = change.opData->find("owner_id");
    // The type is checked before get(), which would throw on an owner id that is not a string.
    return owner != change.opData->end() && owner->is_string() && owner->get<std::string>() == session->userId;
}

// Sends one change as an upsert, update or delete and returns the backend's error as a value.
// Exceptions from decoding the columns pass through, and replayCrud ties them to the change.
QCoro::Task<BackendResult<void>> BrinemoorBackendConnector::applyOp(const db::CrudEntry& change)
{
    // Each answer is awaited into the local and returned from there: GCC 12
    // leaks the awaited task's frame when the co_await stands in the
    // co_return.
    const QString table = qs(change.table);
    BackendResult<void> result;
    switch (change.op) {
    case db::CrudOp::put: {
        util::Json row = db::decodeJsonColumns(change.table, change.opData ? *change.opData : util::Json());
        // The queue keeps the id apart from the data, and the upsert needs it in the row to find a
        // conflict.
        row["id"] = change.id;
        result = co_await m_uploader.upsert(table, toQtObject(row));
        co_return result;
    }
    case db::CrudOp::patch:
        // A patch without data has nothing to send; the default result counts as success, so the
        // replay moves on.
        if (!change.opData)
            co_return result;
        result = co_await m_uploader.update(table, qs(change.id),
                                            toQtObject(db::decodeJsonColumns(change.table, *change.opData)));
        co_return result;
    case db::CrudOp::remove:
        result = co_await m_uploader.remove(table, qs(change.id));
        co_return result;
    }
    throw std::logic_error("unknown queued operation");
}

// Uploads the parent rows that a refused change refers to, read from the local database through
// loadParent. For a carry row with dive_id "d1" and a null cylinder_id, it upserts dive "d1" and
// skips the cylinder. Both flags can be set when one parent was sent and the other was not found.
// The caller must await it, since both arguments are references.
QCoro::Task<BrinemoorBackendConnector::HealOutcome>
BrinemoorBackendConnector::healMissingParents(const db::CrudEntry& change, const ParentLoader& loadParent)
{
    HealOutcome outcome;
    for (const ParentReference& reference : parentReferencesOf(change.table)) {
        std::string parentId;
        if (reference.column == "id") {
            parentId = change.id;
        } else {
            if (!change.opData || !change.opData->is_object())
                continue;
            const auto value = change.opData->find(std::string(reference.column));
            // A null reference breaks no foreign key, so there is no parent to send.
            if (value == change.opData->end() || value->is_null())
                continue;
            if (!value->is_string())
                throw std::runtime_error("the parent id in " + std::string(reference.column) + " is not text");
            parentId = value->get<std::string>();
        }
        const std::string parentTable(reference.parentTable);
        const std::optional<util::Json> parent = loadParent(parentTable, parentId);
        if (!parent) {
            // The loop goes on, so a second parent is still uploaded even though the caller will
            // drop the child.
            outcome.missingLocally = true;
            continue;
        }
        util::Json row = db::decodeJsonColumns(parentTable, *parent);
        row["id"] = parentId;
        const BackendResult<void> uploaded = co_await m_uploader.upsert(qs(parentTable), toQtObject(row));
        // The parent's refusal is thrown, and replayCrud reports it against the child change. The
        // parent's code is not tested for being permanent.
        if (!uploaded)
            throw uploaded.error();
        outcome.uploadedAny = true;
    }
    co_return outcome;
}

// Applies the changes one after another, since a later one may depend on an earlier one. Returning
// normally means that each change was applied, quarantined or dropped as an orphan; an exception
// stops at the first change that was none of these. The arguments are taken by value so that they
// live as long as the coroutine.
QCoro::Task<void> BrinemoorBackendConnector::replayCrud(std::vector<db::CrudEntry> changes, ParentLoader loadParent)
{
    for (const db::CrudEntry& change : changes) {
        // The table name comes from the queue's text: only our own tables may
        // become part of a request. Nothing could ever send another one.
        if (!db::findSyncTable(change.table)) {
            const std::string error = "not a synced table: " + change.table;
            co_await m_quarantine.record(change, error);
            util::debugLog("replayCrud: quarantined " + describe(change) + " — " + error);
            continue;
        }

        BackendResult<void> result;
        try {
            // An upload exception that already names its change passes unchanged; anything else is
            // wrapped with the current one.
            result = co_await applyOp(change);
        } catch (const CrudUploadException&) {
            throw;
        } catch (...) {
            throw CrudUploadException::fromCurrent(change);
        }
        if (result)
            continue;
        const BackendError error = result.error();
        // Checked before the code is looked at: a transport or account failure says nothing about
        // the row, so it must never lead to quarantine.
        if (!error.isRest())
            throw uploadFailure(change, error);
        const QString code = error.code();
        const std::string errorText = error.text().toStdString();

        if (code == QStringLiteral("23503") && !parentReferencesOf(change.table).empty()) {
            HealOutcome heal;
            try {
                heal = co_await healMissingParents(change, loadParent);
            } catch (...) {
                throw CrudUploadException::fromCurrent(change);
            }
            // Tested before uploadedAny: a carry row whose dive was sent but whose cylinder is
            // gone locally would still be refused, so it is dropped without a quarantine record.
            if (heal.missingLocally) {
                util::debugLog("replayCrud: dropping orphaned " + describe(change) +
                               " — FK parent missing locally: " + errorText);
                continue;
            }
            if (heal.uploadedAny) {
                // The change gets one more attempt now that its parents are there. A second
                // refusal is thrown whatever its code, which keeps the healing from looping.
                BackendResult<void> again;
                try {
                    again = co_await applyOp(change);
                } catch (...) {
                    throw CrudUploadException::fromCurrent(change);
                }
                if (!again)
                    throw uploadFailure(change, again.error());
                continue;
            }
        }

        // A 23503 that yielded no parent to upload also arrives here; it is not permanent, so it
        // is thrown below.
        if (isPermanent(code) || isOwnIdHeldByAnother(change, error)) {
            // Awaited before moving on: if the record cannot be written, the exception keeps the
            // batch from being completed and the change from being lost.
            co_await m_quarantine.record(change, errorText);
            util::debugLog("replayCrud: quarantined " + describe(change) +
                           " — permanent backend rejection: " + errorText);
            continue;
        }
        // Later changes are not tried, so none of them overtakes the one that failed.
        throw uploadFailure(change, error);
    }
}

// Uploads at most one batch and returns the failure's text instead of throwing. An empty optional
// means that the batch went through or that nothing was queued.
QCoro::Task<std::optional<std::string>> BrinemoorBackendConnector::uploadData(db::PowerSyncDatabase& database)
{
    std::optional<std::string> failure;
    try {
        const std::optional<db::CrudBatch> batch = database.getCrudBatch(kBatchLimit);
        if (!batch)
            co_return std::nullopt;
        // Only the fixed parent tables reach this text, never a name from
        // the queue.
        ParentLoader loadParent = [&database](const std::string& table,
                                              const std::string& id) -> std::optional<util::Json> {
            // The id is bound as a parameter, while the table name has to be part of the
            // statement, which is why its origin matters.
            const std::optional<db::SqlRow> row =
                database.getOptional("SELECT * FROM " + table + " WHERE id = ?", {id});
            if (!row)
                return std::nullopt;
            return rowToJson(*row);
        };
        co_await replayCrud(batch->crud, std::move(loadParent));
        // Must follow the replay: completing the batch first would give up changes that the
        // backend has not yet taken. An exception above skips this line.
        database.completeCrudBatch(*batch);
    } catch (...) {
        failure = util::errorText(std::current_exception());
    }
    if (failure)
        util::debugLog("uploadData: " + *failure + "\n");
    co_return failure;
}

// Returns credentials for the current session, or none when signed out or when the token has
// expired and could not be renewed. The time is read once, so both expiry checks compare with the
// same moment.
QCoro::Task<std::optional<db::PowerSyncCredentials>> BrinemoorBackendConnector::fetchCredentials()
{
    std::optional<db::AuthSession> session = m_sessions.currentSession();
    if (!session)
        co_return std::nullopt;
    const std::int64_t now = nowMs();
    const auto expiresBefore = [](const std::optional<std::int64_t>& expirySeconds, std::int64_t limitMs) {
        // A session without an expiry never counts as expired. Seconds are scaled to milliseconds
        // first: an expiry of 990 is 990000, which lies before a limit of 1000000.
        return expirySeconds && *expirySeconds * 1000 < limitMs;
    };
    if (expiresBefore(session->expiresAtSeconds, now + kRefreshMarginSeconds * 1000)) {
        std::optional<std::string> failure;
        try {
            const BackendResult<void> refreshed = co_await m_sessions.refreshSession();
            if (!refreshed)
                failure = refreshed.error().text().toStdString();
        } catch (...) {
            failure = util::errorText(std::current_exception());
        }
        // A failed refresh is only logged here, because the old token may still be valid within
        // the margin; the check below decides.
        if (failure) {
            util::debugLog("fetchCredentials: refreshSession failed: " + *failure + "\n");
        } else if (std::optional<db::AuthSession> current = m_sessions.currentSession()) {
            // refreshSession reports only success or an error, so the renewed tokens have to be
            // read from the session source again.
            session = std::move(current);
        }
    }
    if (expiresBefore(session->expiresAtSeconds, now)) {
        // The expiry holds a value here, since expiresBefore is false without one.
        const QString expiry = QDateTime::fromSecsSinceEpoch(*session->expiresAtSeconds, Qt::UTC).toString(Qt::ISODate);
        util::debugLog("fetchCredentials: returning null — token expired at " + expiry.toStdString() +
                       " and refresh did not produce a fresh one");
        co_return std::nullopt;
    }
    co_return db::PowerSyncCredentials{m_endpoint, session->accessToken, session->userId, session->expiresAtSeconds};
}

} // namespace kb::cloud
