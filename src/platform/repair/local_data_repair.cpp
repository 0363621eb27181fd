/*
 * Repairs local sync data on request: it empties the data, pushes the upload queue by hand,
 * re-stamps row owners or shares the Bluetooth log. Each of these flows is a coroutine that first
 * takes a shared pointer to its own object, so the object outlives the waits, and asks
 * stillShown() before it prompts again after one. The drain and the stamp report both parse the
 * JSON text in ps_crud and send through sendQueuedChange, which throws when the backend refuses.
 * Errors from the database and network work end up in the log, a message or the report.
 */
#include "platform/repair/local_data_repair.h"

#include "data/db/app_database.h"
#include "data/db/sync/json_columns.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/session_source.h"
#include "data/fixtures_reset_flag.h"
#include "platform/repair/account_data_wiper.h"
#include "platform/repair/backend_rest_tables.h"
#include "platform/repair/repair_prompts.h"
#include "platform/repair/share_service.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "util/debug_log.h"

#include <QDateTime>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kb::repair {
namespace {

constexpr int kShortMessageMs = 4000;
constexpr int kDrainingMessageMs = 6000;
constexpr int kResetDoneMessageMs = 8000;
constexpr int kReasonLimit = 200;
constexpr int kPreviewLimit = 240;
constexpr int kTopReasons = 5;

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// The first `limit` characters and "…" when the text is longer.
QString cut(const QString& text, int limit)
{
    // Lengths are counted in UTF-16 units. With a limit of 200, a text of 200 passes whole and one
    // of 201 becomes 200 units plus the ellipsis.
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("…");
}

// Reads the column named n, so a counting query has to use that alias. No row, no such column and
// NULL all count as 0.
std::int64_t countOf(const std::optional<db::SqlRow>& row)
{
    if (!row || !row->hasColumn("n") || row->isNull("n"))
        return 0;
    return row->integer("n");
}

/// The queue row's data column: none for NULL, the text otherwise.
std::optional<std::string> dataColumn(const db::SqlRow& row)
{
    const db::SqlValue& value = row.value("data");
    if (db::isNull(value))
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    // Other storage types are refused, not converted. In the drain and in the patch loop this
    // fails the one row; in the preview and the replay it ends the stamp report with its FAILED
    // line.
    throw std::runtime_error("ps_crud data is not text but " + std::string(db::kindName(value)));
}

std::int64_t rowId(const db::SqlRow& row) { return row.optInteger("id").value_or(0); }

/// A text member of a queued change, none when missing or of another type.
std::optional<std::string> textMember(const util::Json& entry, const char* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A missing member and an explicit null both come back as JSON null, which sendQueuedChange
// accepts for a PUT and skips for a PATCH.
util::Json dataMember(const util::Json& entry)
{
    auto it = entry.find("data");
    return it == entry.end() ? util::Json() : *it;
}

util::Json parseEntry(const std::string& text)
{
    util::Json entry = util::parseJson(text);
    // The callers go on to look up members by name, so an array or a bare number is refused here
    // and handled like any other entry that cannot be read.
    if (!entry.is_object())
        throw std::runtime_error("queued change is not a JSON object");
    return entry;
}

// Gives the key by which the drain groups failures: "timeout\nrequest 1" and "timeout\nrequest 2"
// both count under "timeout".
QString firstLine(const QString& text)
{
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    return newline < 0 ? text : text.left(newline);
}

// NULL prints as "null", which is how queued changes without a type appear in the counts per type.
QString sqlValueText(const db::SqlValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return qs(*text);
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return QString::number(*number);
    if (const auto* real = std::get_if<double>(&value))
        return QString::number(*real);
    return QStringLiteral("null");
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Strings appear without quotes and everything else as JSON text, so "abc" prints as abc and the
// number 7 as 7.
QString jsonValueText(const util::Json& value)
{
    if (value.is_string())
        return qs(value.get<std::string>());
    return qs(value.dump());
}

} // namespace

// Sends one change as one REST call and turns the backend's error text into an exception, so
// returning at all means nothing was refused. It never touches the queue: whether the row is then
// removed is up to the caller, and the drain removes it while the replay leaves it. The operation
// is checked before the table, so an unknown operation gives unknownOp whatever the table is.
QCoro::Task<SendOutcome> sendQueuedChange(BackendRestTables& rest, std::string op, std::string table, std::string id,
                                          util::Json data)
{
    if (op != "PUT" && op != "PATCH" && op != "DELETE")
        co_return SendOutcome::unknownOp;
    // The table name comes from the queue's text: only our own tables may
    // become part of a request.
    if (!db::findSyncTable(table))
        throw std::runtime_error("not a synced table: " + table);
    RestCallError error;
    if (op == "PUT") {
        if (!data.is_null() && !data.is_object())
            throw std::runtime_error("PUT data is not an object");
        util::Json row = db::decodeJsonColumns(table, data);
        // Set after decoding, so the id of the queued change wins over an id inside its data.
        row["id"] = id;
        error = co_await rest.upsert(table, std::move(row));
    } else if (op == "PATCH") {
        // An update without columns has nothing to write. It is reported as an outcome, not
        // thrown, so the drain takes such a change off the queue instead of keeping it as failed.
        if (!data.is_object())
            co_return SendOutcome::skippedNoPatch;
        error = co_await rest.update(table, id, db::decodeJsonColumns(table, data));
    } else {
        error = co_await rest.remove(table, id);
    }
    // The three operations meet here, so a refusal looks the same to the caller whichever call was
    // made.
    if (error)
        throw std::runtime_error(*error);
    co_return SendOutcome::sent;
}

LocalDataRepair::LocalDataRepair(LocalDataRepairDeps deps, std::shared_ptr<RepairPrompts> prompts)
    : m_deps(std::move(deps))
    , m_prompts(std::move(prompts))
{
}

std::int64_t LocalDataRepair::queueCount()
{
    // Counts queued changes, not distinct rows: two changes to one dive count as 2.
    return countOf(m_deps.syncDatabase.getOptional("SELECT COUNT(*) AS n FROM ps_crud"));
}

// ---------------------------------------------------------------- reset

QCoro::Task<void> LocalDataRepair::confirmAndResetLocalData()
{
    auto self = shared_from_this();
    // Taken once, before the question, so the checkbox offered and the way its answer is read rest
    // on the same session state.
    const bool signedIn = m_deps.session.currentSession().has_value();
    RepairQuestion question;
    question.title = QStringLiteral("Reset data?");
    question.text =
        QStringLiteral("Deletes every imported dive on this device and clears the local PowerSync cache.\n\n"
                       "You will need to quit and reopen the app afterwards.");
    question.confirmLabel = QStringLiteral("Reset");
    question.destructive = true;
    if (signedIn) {
        question.checkbox = RepairCheckbox{
            QStringLiteral("Also delete cloud data"),
            QStringLiteral("Permanent. Wipes annotations, cylinders, cells, scrubbers, dive computers and pressure "
                           "mappings from your account on every device."),
            QStringLiteral("Reset everything")};
    }
    const RepairAnswer answer = co_await m_prompts->ask(question);
    if (!answer.confirmed || !m_prompts->stillShown())
        co_return;
    // Without a session no checkbox was shown, so a tick counts only together with signedIn.
    const bool cloud = signedIn && answer.ticked;

    std::optional<std::string> failure;
    try {
        // The cloud goes first: if a wiper fails, the exception skips all local deletes and this
        // device keeps its data. Nothing is rolled back, though; when the second wiper fails, what
        // the first one removed is already gone.
        if (cloud) {
            // Both are checked before either runs, so a build with only one of them deletes
            // nothing.
            if (!m_deps.attachmentWiper || !m_deps.cloudWiper)
                throw std::runtime_error("no cloud backend in this build");
            std::optional<std::string> error = co_await m_deps.attachmentWiper->wipeAllForCurrentUser();
            if (error)
                throw std::runtime_error(*error);
            error = co_await m_deps.cloudWiper->wipeAllForCurrentUser();
            if (error)
                throw std::runtime_error(*error);
        }
        db::SqlConnection& app = m_deps.appDatabase.connection();
        // The app tables are emptied in one transaction. The sync database is separate and is
        // cleared only once this has gone through.
        app.transaction([&] {
            for (std::string_view table : kResetAppTables)
                app.execute("DELETE FROM " + std::string(table));
        });
        m_deps.syncDatabase.disconnectAndClear();
        // An extra pass after the clear. The first table that fails ends the loop with a log line,
        // and the reset still carries on and can report success.
        for (std::string_view table : kResetStorageTables) {
            try {
                m_deps.syncDatabase.execute("DELETE FROM " + std::string(table));
            } catch (const std::exception& e) {
                util::debugLog(std::string("Belt-and-braces PowerSync wipe partial: ") + e.what());
                break;
            }
        }
        // Comes last, so the fixtures are blocked only after the wipes went through. An error here
        // still fails the reset, although the data is deleted by then.
        if (std::optional<QString> error = markFixturesBlocked(m_deps.preferences))
            throw std::runtime_error(error->toStdString());
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        util::debugLog("Reset data failed: " + *failure + "\n");
        if (m_prompts->stillShown())
            m_prompts->showMessage(QStringLiteral("Reset failed: ") + qs(*failure), kShortMessageMs);
        co_return;
    }
    if (m_prompts->stillShown()) {
        m_prompts->showMessage(cloud ? QStringLiteral("Local + cloud data cleared. Please quit and reopen the app.")
                                     : QStringLiteral("Local data cleared. Please quit and reopen the app."),
                               kResetDoneMessageMs);
    }
}

// ---------------------------------------------------------------- drain

QCoro::Task<void> LocalDataRepair::drainQueueManually()
{
    auto self = shared_from_this();
    if (!m_deps.session.currentUserId()) {
        m_prompts->showMessage(QStringLiteral("Sign in first — no Supabase session to push with."), kShortMessageMs);
        co_return;
    }
    // Used for the empty check and the texts only. The loop below reads the queue itself, so
    // changes added while the question is open are sent as well.
    std::int64_t count = 0;
    try {
        count = queueCount();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Drain failed: ") + e.what());
        co_return;
    }
    if (count == 0) {
        m_prompts->showMessage(QStringLiteral("Queue is empty — nothing to drain."), kShortMessageMs);
        co_return;
    }
    RepairQuestion question;
    question.title = QStringLiteral("Drain upload queue manually?");
    question.text = QStringLiteral("Pushes %1 queued CRUD operation(s) straight to Supabase, bypassing PowerSync's "
                                   "built-in upload pump. Successful ops are removed from ps_crud. Failed ops are "
                                   "left in place so you can inspect them afterwards.\n\nThis is slow — one HTTP "
                                   "request per op. Keep the app open until it finishes; closing the app mid-drain "
                                   "leaves the rest in the queue and you can re-run this to continue.")
                        .arg(count);
    question.confirmLabel = QStringLiteral("Drain %1").arg(count);
    const RepairAnswer answer = co_await m_prompts->ask(question);
    if (!answer.confirmed || !m_prompts->stillShown())
        co_return;
    m_prompts->showMessage(QStringLiteral("Draining %1 op(s) — this may take a while.").arg(count), kDrainingMessageMs);

    std::int64_t pushed = 0;
    std::int64_t failed = 0;
    std::int64_t dropped = 0;
    std::vector<std::pair<QString, int>> reasons; // in order of first appearance
    std::int64_t lastId = 0;
    try {
        // The screen is checked once per batch: when it goes away, the batch in hand is still
        // worked through and no further one is fetched.
        while (m_prompts->stillShown()) {
            // Pages by id, not by offset, because sent rows disappear while failed ones stay. If a
            // batch holds ids 1, 2 and 3 and 2 fails, the next query asks for ids above 3, so 2
            // stays queued and is not tried again in this run.
            const db::SqlRows batch = m_deps.syncDatabase.getAll(
                "SELECT id, data FROM ps_crud WHERE id > ? ORDER BY id LIMIT " + std::to_string(kDrainBatchSize),
                {lastId});
            if (batch.empty())
                break;
            for (const db::SqlRow& row : batch) {
                const std::int64_t id = rowId(row);
                // Advanced before any work on the row. Otherwise a batch whose rows all fail would
                // be fetched again without end.
                lastId = id;
                auto removeRow = [&] { m_deps.syncDatabase.execute("DELETE FROM ps_crud WHERE id = ?", {id}); };
                std::optional<std::string> error;
                try {
                    const std::optional<std::string> data = dataColumn(row);
                    // A NULL data column describes no change, so the row is removed and counted as
                    // dropped.
                    if (!data) {
                        removeRow();
                        ++dropped;
                        continue;
                    }
                    const util::Json entry = parseEntry(*data);
                    const std::optional<std::string> type = textMember(entry, "type");
                    const std::optional<std::string> changeId = textMember(entry, "id");
                    const std::string op = textMember(entry, "op").value_or(std::string());
                    // Checked here as well as in sendQueuedChange, so a change that cannot be sent
                    // is dropped and counted, and unknownOp cannot come back from the call below.
                    // A missing or non-text op ends up here too.
                    if (!type || !changeId || (op != "PUT" && op != "PATCH" && op != "DELETE")) {
                        removeRow();
                        ++dropped;
                        continue;
                    }
                    // Tested after the malformed entries are sorted out: without a backend those
                    // are still dropped, while changes that could be sent count as failed and stay
                    // queued.
                    if (!m_deps.rest)
                        throw std::runtime_error("no cloud backend in this build");
                    co_await sendQueuedChange(*m_deps.rest, op, *type, *changeId, dataMember(entry));
                    // Removed only once the backend has accepted the change. If the app ends
                    // between the two steps, the change stays queued and is sent again later; for
                    // a PUT that repeats an upsert of the same row.
                    removeRow();
                    ++pushed;
                } catch (const std::exception& e) {
                    error = e.what();
                }
                if (error) {
                    ++failed;
                    const QString reason = firstLine(qs(*error));
                    // A linear search keeps the reasons in the order they first appeared, which
                    // the stable sort below relies on for ties.
                    auto found = std::find_if(reasons.begin(), reasons.end(),
                                              [&](const auto& entry) { return entry.first == reason; });
                    if (found == reasons.end())
                        reasons.emplace_back(reason, 1);
                    else
                        ++found->second;
                    // The log gets the full error text with the row's id; the report shows only
                    // the shortened first line.
                    util::debugLog("Drain: ps_crud #" + std::to_string(id) + " failed: " + *error);
                }
            }
        }
        // With the screen gone there is no report, but rows already sent stay removed.
        if (!m_prompts->stillShown())
            co_return;
        // Counted afresh instead of worked out from the totals, since new changes may have been
        // queued during the drain.
        const std::int64_t remaining = queueCount();
        QString report = QStringLiteral("Drain complete.\n\n");
        report += QStringLiteral("Pushed:      %1\n").arg(pushed);
        report += QStringLiteral("Failed:      %1\n").arg(failed);
        // Entries the drain removed without sending: malformed ones that no
        // later run could send either. Counted so the report is complete.
        if (dropped > 0)
            report += QStringLiteral("Dropped:     %1\n").arg(dropped);
        report += QStringLiteral("ps_crud now: %1\n").arg(remaining);
        if (!reasons.empty()) {
            // Most frequent first, ties in order of first appearance: A twice, B five times, C
            // twice gives B, A, C.
            std::stable_sort(reasons.begin(), reasons.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            report += QStringLiteral("\nFailure reasons:\n");
            for (std::size_t i = 0; i < reasons.size() && i < static_cast<std::size_t>(kTopReasons); ++i)
                report += QStringLiteral("  %1× %2\n").arg(reasons[i].second).arg(cut(reasons[i].first, kReasonLimit));
        }
        co_await m_prompts->showReport(QStringLiteral("Drain queue result"), report);
    } catch (const std::exception& e) {
        util::debugLog(std::string("Drain failed: ") + e.what());
    }
}

// ---------------------------------------------------------------- re-stamp

QCoro::Task<void> LocalDataRepair::forceStampOwnerId()
{
    auto self = shared_from_this();
    // Read once: the question, the stamping and the report all use this id, even if the session
    // changes while the question is open.
    const std::optional<std::string> userId = m_deps.session.currentUserId();
    if (!userId) {
        m_prompts->showMessage(QStringLiteral("Sign in first — there is no current user to stamp."), kShortMessageMs);
        co_return;
    }
    RepairQuestion question;
    question.title = QStringLiteral("Force-stamp owner_id?");
    question.text =
        QStringLiteral("Rewrites owner_id on every local dive + sample to the currently signed-in account (") +
        qs(*userId) +
        QStringLiteral(").\n\nRows with the wrong owner_id (or none) will then upload to the cloud on the "
                       "next sync. This is a one-shot recovery for dives that were imported under a "
                       "different (or no) account.");
    question.confirmLabel = QStringLiteral("Stamp");
    const RepairAnswer answer = co_await m_prompts->ask(question);
    if (!answer.confirmed || !m_prompts->stillShown())
        co_return;
    const QString report = co_await buildStampReport(*userId);
    if (!m_prompts->stillShown())
        co_return;
    co_await m_prompts->showReport(QStringLiteral("Force-stamp diagnostic"), report);
}

// Does the stamping as well as describing it, and the order matters. The counts and the preview
// come first and show the state before the change; then the live rows are stamped, then the queued
// PUTs, and last the oldest change is replayed with its new owner. An exception outside the inner
// handlers stops the remaining steps, but the lines collected so far are still returned, followed
// by the reason. The id is taken by value so that it lasts across the wait.
QCoro::Task<QString> LocalDataRepair::buildStampReport(std::string userId)
{
    db::PowerSyncDatabase& sync = m_deps.syncDatabase;
    QString report;
    auto line = [&report](const QString& text) { report += text + QLatin1Char('\n'); };
    const QString user = qs(userId);
    auto total = [&](std::string_view table) {
        return countOf(sync.getOptional("SELECT COUNT(*) AS n FROM " + std::string(table)));
    };
    // The NULL test is needed because in SQL a comparison with NULL is not true: "owner_id != ?"
    // alone would miss the rows without an owner.
    auto mismatched = [&](std::string_view table) {
        return countOf(sync.getOptional(
            "SELECT COUNT(*) AS n FROM " + std::string(table) + " WHERE owner_id IS NULL OR owner_id != ?", {userId}));
    };
    std::optional<std::string> failure;
    try {
        line(QStringLiteral("User: ") + user);
        line({});
        line(QStringLiteral("Local PowerSync rows:"));
        for (std::string_view table : {std::string_view("dives"), std::string_view("dive_samples")}) {
            line(QStringLiteral("  %1: %2 (mismatched owner: %3)")
                     .arg(qs(table))
                     .arg(total(table))
                     .arg(mismatched(table)));
        }
        line({});
        const std::int64_t queued = total("ps_crud");
        line(QStringLiteral("Upload queue (ps_crud): %1").arg(queued));
        if (queued > 0) {
            const db::SqlRows byType =
                sync.getAll("SELECT json_extract(data, '$.type') AS t, COUNT(*) AS n FROM ps_crud "
                            "GROUP BY t ORDER BY n DESC");
            for (const db::SqlRow& row : byType) {
                const QString type = sqlValueText(row.value("t"));
                line(QStringLiteral("  %1: %2").arg(type).arg(countOf(row)));
            }
            // The lowest id is the head of the queue. It is read before the patching below, so the
            // preview shows the change as it was queued.
            const std::optional<db::SqlRow> oldest = sync.getOptional("SELECT data FROM ps_crud ORDER BY id LIMIT 1");
            if (oldest) {
                if (std::optional<std::string> data = dataColumn(*oldest))
                    line(QStringLiteral("  oldest op preview: ") + cut(qs(*data), kPreviewLimit));
            }
        }
        line({});
        line(QStringLiteral("Changes that couldn't sync (quarantined): %1").arg(m_deps.appDatabase.quarantineCount()));
        line({});

        const db::PowerSyncStatus status = sync.currentStatus();
        line(QStringLiteral("Sync status:"));
        line(QStringLiteral("  connected: ") + boolText(status.connected));
        line(QStringLiteral("  uploading: ") + boolText(status.uploading));
        line(QStringLiteral("  downloading: ") + boolText(status.downloading));
        line(QStringLiteral("  lastSyncedAt: ") +
             (status.lastSyncedAtMs
                  ? QDateTime::fromMSecsSinceEpoch(*status.lastSyncedAtMs, Qt::UTC).toString(Qt::ISODateWithMs)
                  : QStringLiteral("(never)")));
        line(QStringLiteral("  uploadError: ") +
             (status.uploadError ? qs(*status.uploadError) : QStringLiteral("(none)")));
        line(QStringLiteral("  downloadError: ") +
             (status.downloadError ? qs(*status.downloadError) : QStringLiteral("(none)")));
        line({});

        line(QStringLiteral("Stamped owner_id on live rows:"));
        // Each table has its own handler, so one that cannot be stamped gets a "skipped" line and
        // the others still get their turn.
        for (std::string_view table : kRestampTables) {
            try {
                // Counted before the UPDATE, which would leave nothing to count. A table without
                // mismatches gets neither an UPDATE nor a line.
                const std::int64_t wrong = mismatched(table);
                if (wrong > 0) {
                    sync.execute("UPDATE " + std::string(table) +
                                     " SET owner_id = ? WHERE owner_id IS NULL OR owner_id != ?",
                                 {userId, userId});
                    line(QStringLiteral("  %1: stamped %2").arg(qs(table)).arg(wrong));
                }
            } catch (const std::exception& e) {
                line(QStringLiteral("  %1: skipped (%2)").arg(qs(table), qs(e.what())));
            }
        }

        line({});
        int patched = 0;
        int skipped = 0;
        // A queued change carries its own copy of the column values, so stamping the live rows
        // does not correct it. Without this pass, queued PUTs would still go up with the old
        // owner.
        for (const db::SqlRow& row : sync.getAll("SELECT id, data FROM ps_crud ORDER BY id")) {
            const std::int64_t id = rowId(row);
            try {
                const std::optional<std::string> data = dataColumn(row);
                if (!data)
                    continue;
                util::Json entry = parseEntry(*data);
                // A missing op compares unequal too, so it is counted as non-PUT together with
                // PATCH and DELETE.
                if (textMember(entry, "op") != std::optional<std::string>("PUT")) {
                    ++skipped;
                    continue;
                }
                auto values = entry.find("data");
                // A PUT without an object as its data has no place for an owner; it is left alone
                // and appears in neither count.
                if (values == entry.end() || !values->is_object())
                    continue;
                auto owner = values->find("owner_id");
                // Entries that already have the right owner are not rewritten or counted. One with
                // no owner, or an owner that is not text, is given the new one.
                if (owner != values->end() && owner->is_string() && owner->get<std::string>() == userId)
                    continue;
                (*values)["owner_id"] = userId;
                // The whole entry is written back, so its op, type and id stay with the changed
                // data.
                sync.execute("UPDATE ps_crud SET data = ? WHERE id = ?", {util::toCompactJson(entry), id});
                ++patched;
            } catch (const std::exception& e) {
                line(QStringLiteral("  ps_crud #%1: parse/patch failed (%2)").arg(id).arg(qs(e.what())));
            }
        }
        line(QStringLiteral("Patched %1 queued PUT op(s) (%2 non-PUT skipped).").arg(patched).arg(skipped));

        // Read again after the patching, so the replay sends the new owner. This is a real request
        // to the backend, yet the row stays in the queue whatever the result, so a later drain or
        // sync meets the same change again.
        const std::optional<db::SqlRow> oldest = sync.getOptional("SELECT id, data FROM ps_crud ORDER BY id LIMIT 1");
        if (oldest) {
            line({});
            line(QStringLiteral("Replay oldest ps_crud op (#%1):").arg(rowId(*oldest)));
            const std::optional<std::string> data = dataColumn(*oldest);
            if (!data) {
                line(QStringLiteral("  (no data column)"));
            } else {
                // Parsing has its own handler so that unreadable text is shown in the report, cut
                // to the preview length, instead of ending it with FAILED.
                std::optional<util::Json> entry;
                std::optional<std::string> parseError;
                try {
                    entry = parseEntry(*data);
                } catch (const std::exception& e) {
                    parseError = e.what();
                }
                if (parseError) {
                    line(QStringLiteral("  → parse failed: ") + qs(*parseError));
                    line(QStringLiteral("  raw: ") + cut(qs(*data), kPreviewLimit));
                } else {
                    auto member = [&](const char* key) {
                        auto it = entry->find(key);
                        return it == entry->end() ? QStringLiteral("null") : jsonValueText(*it);
                    };
                    line(QStringLiteral("  op=%1 table=%2 id=%3").arg(member("op"), member("type"), member("id")));
                    const util::Json values = dataMember(*entry);
                    // Lists the column names only, in sorted order; the values stay out of the
                    // report.
                    if (values.is_object()) {
                        QStringList names;
                        for (auto it = values.begin(); it != values.end(); ++it)
                            names << qs(it.key());
                        names.sort();
                        line(QStringLiteral("  cols: [") + names.join(QStringLiteral(", ")) + QLatin1Char(']'));
                    }
                    // Stricter than the line printed above: a numeric id of 7 prints as id=7 but
                    // is not text, so the change is reported as one that cannot be replayed.
                    const std::optional<std::string> type = textMember(*entry, "type");
                    const std::optional<std::string> changeId = textMember(*entry, "id");
                    if (!type || !changeId) {
                        line(QStringLiteral("  → cannot replay (missing table/id)"));
                    } else {
                        std::optional<std::string> sendError;
                        // Only a starting value. When the send throws, it is still unknownOp, so
                        // sendError has to be tested before the outcome.
                        SendOutcome outcome = SendOutcome::unknownOp;
                        try {
                            if (!m_deps.rest)
                                throw std::runtime_error("no cloud backend in this build");
                            outcome = co_await sendQueuedChange(*m_deps.rest, textMember(*entry, "op").value_or(""),
                                                                *type, *changeId, values);
                        } catch (const std::exception& e) {
                            sendError = e.what();
                        }
                        if (sendError)
                            line(QStringLiteral("  → ERROR: ") + qs(*sendError));
                        else if (outcome == SendOutcome::sent)
                            line(QStringLiteral("  → OK"));
                        else if (outcome == SendOutcome::skippedNoPatch)
                            line(QStringLiteral("  → skipped (no PATCH data)"));
                        else
                            line(QStringLiteral("  → unknown op type"));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        util::debugLog("Force-stamp diag failed: " + *failure + "\n");
        line({});
        line(QStringLiteral("FAILED: ") + qs(*failure));
    }
    co_return report;
}

// ---------------------------------------------------------------- share

QCoro::Task<void> LocalDataRepair::shareBleDebugLog()
{
    auto self = shared_from_this();
    std::optional<QString> failure;
    try {
        // Flushed before the file is looked at, so that pending entries count in the size test and
        // are part of what is shared.
        co_await m_deps.bleLog.flush();
        const std::filesystem::path file = co_await m_deps.bleLog.filePath();
        if (!m_prompts->stillShown())
            co_return;
        std::error_code ec;
        // The order matters: an empty path stops the test at once, and ec comes last because
        // file_size returns a huge value, not 0, when it fails. The error_code forms keep a
        // missing file from throwing, so it leads to the hint and not to "Share failed".
        if (file.empty() || !std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0 || ec) {
            m_prompts->showMessage(QStringLiteral("No BLE log yet — trigger an import to populate it, then try again."),
                                   kShortMessageMs);
            co_return;
        }
        // Thrown so that a missing service ends in the same message as a failed share.
        if (!m_deps.share)
            throw std::runtime_error("no share service");
        // An error the service returns and one that is thrown both land in failure, and the
        // message below covers either.
        failure = co_await m_deps.share->shareFile(
            file, QStringLiteral("Keelbright BLE debug log"),
            QStringLiteral(
                "Bluetooth import trace from Keelbright. No dive content — only protocol events and timings."));
    } catch (const std::exception& e) {
        failure = qs(e.what());
    }
    if (failure && m_prompts->stillShown())
        m_prompts->showMessage(QStringLiteral("Share failed: ") + *failure, kShortMessageMs);
}

} // namespace kb::repair
