// The upload of queued changes against the test backend, with real sync and
// app databases in a temporary folder: queue order, JSON columns, repair of
// missing parents, quarantine of permanent refusals, retry of everything
// else, the owner-only rules and the replication credentials.
#include "sync/cloud/cloud_test_support.h"

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/table_ops.h"
#include "support/debug_lines.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "sync/cloud/brinemoor_backend_connector.h"
#include "sync/cloud/local_crud_quarantine.h"
#include "sync/cloud/session_source.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "util/debug_log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

#include <chrono>
#include <string>
#include <vector>

namespace kb::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;

const std::string kEndpoint = "https://replication.example.test";

// The tests call this again with the same name wherever they need a row's id, so they rely on one
// name giving one id for the whole test.
std::string uid(std::string_view name) { return test::runId(name); }
QString quid(std::string_view name) { return QString::fromStdString(uid(name)); }

std::int64_t epochMs()
{
    // Wall-clock milliseconds since 1970. It has to be the wall clock, because the quarantine test
    // compares the result with stored quarantinedAt values; a steady clock counts from an
    // arbitrary start.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// One device: its two databases, a backend client signed in on the lane,
/// and the connector over them.
struct Device {
    explicit Device(const TestBackendLane& lane, cloud::BrinemoorBackendConnectorOptions options = {})
        : sync(dir.file("powersync.db"))
        , app(dir.file("brinemoor.sqlite"))
        , rig(lane.config())
        , sessions(rig.client)
        , uploader(rig.client)
        , quarantine(app)
        , connector(sessions, uploader, quarantine, kEndpoint, std::move(options))
    {
    }

    // Call this before downloadDive, which writes `user` as the owner, and before any use of
    // `session`. The session kept here is a copy from sign-up: a later refresh changes the
    // client's session but not this one, and the refresh test compares the two.
    std::string signUp()
    {
        session = rig.signUpFresh();
        user = session.user.id.toStdString();
        return user;
    }

    // Runs one upload to its end. No value means the upload reported no failure, which includes
    // changes that were dropped or quarantined; otherwise the text names the change that stopped
    // it.
    std::optional<std::string> upload() { return runTask(connector.uploadData(sync)); }

    // Counts rows of ps_crud, the local upload queue. Each ordinary write of one row to a synced
    // table adds an entry, so tests can check how much an upload left behind.
    std::int64_t queued() { return sync.get("SELECT COUNT(*) AS n FROM ps_crud").integer("n"); }
    std::vector<std::int64_t> queueIds()
    {
        // Quarantine rows carry these ids as opClientId. Read them before uploading, because a
        // successful upload empties the queue.
        std::vector<std::int64_t> ids;
        for (const db::SqlRow& row : sync.getAll("SELECT id FROM ps_crud ORDER BY id"))
            ids.push_back(row.integer("id"));
        return ids;
    }

    void insertDive(const std::string& id, const std::string& owner, std::int64_t startTime = 1700000000)
    {
        // An ordinary write, so the insert is queued as a put for upload. The owner is a parameter
        // so that a test can queue a dive that belongs to somebody else.
        sync.execute("INSERT INTO dives (id, owner_id, start_time, version, sync_status) VALUES (?, ?, ?, 1, 1)",
                     {id, owner, startTime});
    }
    /// A dive that came from the backend: stored locally, not queued.
    void downloadDive(const std::string& id)
    {
        // Writing through applyDownloaded keeps the row out of ps_crud. The test backend does not
        // get the row either, so a test can have a dive that exists locally and is missing on the
        // backend.
        sync.applyDownloaded([&](db::SyncWriteContext& tx) {
            tx.execute("INSERT INTO dives (id, owner_id, start_time, version, sync_status) VALUES (?, ?, ?, 1, 0)",
                       {id, user, std::int64_t{1700000000}});
        });
    }
    void queueRaw(const std::string& data)
    {
        // Writes the queue entry directly, so a test chooses its exact JSON, such as a patch
        // without data or a put to a table that is not synced.
        sync.execute("INSERT INTO ps_crud (tx_id, data) VALUES (?, ?)", {std::int64_t{999}, data});
    }

    /// The rows of `table` with this id that the signed-in user sees.
    QJsonArray backendRows(const QString& table, const QString& id)
    {
        // This sends a request that the lane records too, so compare restCalls with an exact list
        // before calling it. An empty result can mean that the row is absent or that this user may
        // not see it.
        const auto rows = QCoro::waitFor(rig.client.select(table, QStringLiteral("id"), id));
        if (!rows) {
            // A failed select also returns an empty array, so the failure is recorded here.
            // Without it, a test that expects no rows would pass on a broken request.
            ADD_FAILURE() << rows.error().text().toStdString();
            return {};
        }
        return rows.value();
    }

    std::vector<db::SyncQuarantineData> quarantined()
    {
        return db::selectAll(app.connection(), db::AppDatabase::syncQuarantine());
    }

    // Members are built in this order and destroyed in reverse. The folder must exist before the
    // databases open their files, the rig's client before the session source and uploader that use
    // it, and the quarantine before the connector. Moving a member breaks these references even if
    // the initializer list stays as it is.
    TempDir dir;
    db::PowerSyncDatabase sync;
    db::AppDatabase app;
    ClientRig rig;
    cloud::SupabaseAuthSessionSource sessions;
    cloud::SupabaseClientRestUploader uploader;
    cloud::LocalCrudQuarantine quarantine;
    cloud::BrinemoorBackendConnector connector;
    cloud::BackendSession session;
    std::string user;
};

/// "METHOD table?query" of the REST requests the lane received from `from` on.
std::vector<std::string> restCalls(const TestBackendLane& lane, qsizetype from = 0)
{
    std::vector<std::string> calls;
    const QJsonArray requests = lane.requests();
    // `from` is an index into the lane's whole request log. A caller notes requests().size()
    // before the step it watches and passes it here, which leaves out sign-up and earlier uploads.
    for (qsizetype i = from; i < requests.size(); ++i) {
        const QString path = requests.at(i)["path"].toString();
        const qsizetype rest = path.indexOf(QStringLiteral("/rest/v1/"));
        // "/rest/v1/" is 9 characters long, so the text kept starts at the table name: a POST to
        // /rest/v1/dives?on_conflict=id becomes "POST dives?on_conflict=id". Paths without that
        // part, such as those of the auth calls, are skipped.
        if (rest >= 0)
            calls.push_back((requests.at(i)["method"].toString() + ' ' + path.mid(rest + 9)).toStdString());
    }
    return calls;
}

void expectNoSecrets(const std::vector<std::string>& texts, const cloud::BackendSession& session)
{
    // Needs a session that has signed in. An empty token would be found at position 0 of any text
    // and fail the check.
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(session.accessToken.toStdString()), std::string::npos) << text;
        EXPECT_EQ(text.find(session.refreshToken.toStdString()), std::string::npos) << text;
    }
}

TEST(BackendConnector, EmptyQueueSendsNothing)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    Device device(lane);
    device.signUp();
    // Counted after sign-up, which sends requests of its own. The whole log is compared, not just
    // the REST calls, so an auth request made by the upload would fail the test as well.
    const qsizetype before = lane.requests().size();
    EXPECT_EQ(device.upload(), std::nullopt);
    EXPECT_EQ(lane.requests().size(), before);
}

TEST(BackendConnector, SendsChangesInQueueOrderWithJsonColumnsDecoded)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    Device device(lane);
    const std::string user = device.signUp();
    // tags_json holds valid JSON and buddies_json holds plain words, so one row covers both
    // outcomes: a decoded list, and text passed on unchanged because it does not parse.
    device.sync.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, tags_json, buddies_json, rating, "
                        "created_at, updated_at, version, sync_status) VALUES (?, ?, ?, ?, ?, 4, 1, 1, 1, 1)",
                        {uid("ann-1"), user, uid("dive-1"), std::string(R"(["a","b"])"), std::string("Bob and Al")});
    device.sync.execute("UPDATE dive_annotations SET notes = 'Wreck' WHERE id = ?", {uid("ann-1")});
    device.queueRaw(R"({"op":"PATCH","type":"dive_annotations","id":")" + uid("ann-1") + "\"}");
    device.insertDive(uid("dive-keep"), user);
    device.insertDive(uid("dive-gone"), user);
    // The dive is inserted and deleted before any upload. Both changes stay in the queue and both
    // are sent, so the backend sees a POST and then a DELETE for the same id.
    device.sync.execute("DELETE FROM dives WHERE id = ?", {uid("dive-gone")});
    // Six entries: the annotation's insert, its update, the raw patch without data, two dive
    // inserts and one delete. The upload below makes five requests, because the raw patch has
    // nothing to send.
    ASSERT_EQ(device.queued(), 6);
    const qsizetype before = lane.requests().size();

    EXPECT_EQ(device.upload(), std::nullopt);

    EXPECT_EQ(device.queued(), 0);
    // The patch without values sent nothing.
    EXPECT_THAT(restCalls(lane, before),
                testing::ElementsAre("POST dive_annotations?on_conflict=id",
                                     "PATCH dive_annotations?id=eq." + uid("ann-1"), "POST dives?on_conflict=id",
                                     "POST dives?on_conflict=id", "DELETE dives?id=eq." + uid("dive-gone")));
    const QJsonArray annotation = device.backendRows(QStringLiteral("dive_annotations"), quid("ann-1"));
    ASSERT_EQ(annotation.size(), 1);
    EXPECT_EQ(annotation.at(0)["tags_json"].toArray(), (QJsonArray{"a", "b"})) << "a JSON list, not its text";
    EXPECT_EQ(annotation.at(0)["buddies_json"].toString(), QStringLiteral("Bob and Al")) << "not JSON: the text";
    EXPECT_EQ(annotation.at(0)["notes"].toString(), QStringLiteral("Wreck"));
    EXPECT_EQ(device.backendRows(QStringLiteral("dives"), quid("dive-keep")).size(), 1);
    EXPECT_TRUE(device.backendRows(QStringLiteral("dives"), quid("dive-gone")).isEmpty());
}

TEST(BackendConnector, MissingParentIsSentFirstOrTheOrphanDropped)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    DebugLines debug;
    Device device(lane);
    const std::string user = device.signUp();
    // These dives exist locally but not on the backend. A child row that refers to them is refused
    // there for its missing parent, and the connector can repair that from the local copy.
    device.downloadDive(uid("dive-local"));
    device.downloadDive(uid("dive-carry"));
    // A samples row has the id of its dive, so the id itself is the reference to the parent.
    const auto insertSamples = [&](const std::string& id) {
        device.sync.execute("INSERT INTO dive_samples (id, owner_id, sample_count, depth_blob) VALUES (?, ?, 2, ?)",
                            {id, user, std::string("AAAgQQAAIEE=")});
    };
    insertSamples(uid("dive-local"));
    insertSamples(uid("dive-nowhere"));
    // Its dive is local, its cylinder is not: the dive goes up, the row is
    // still dropped.
    device.sync.execute("INSERT INTO dive_bailout_carry (id, owner_id, dive_id, cylinder_id) VALUES (?, ?, ?, ?)",
                        {uid("carry-1"), user, uid("dive-carry"), uid("cyl-nowhere")});
    const qsizetype before = lane.requests().size();

    EXPECT_EQ(device.upload(), std::nullopt);

    EXPECT_EQ(device.queued(), 0);
    // The samples of dive-local are refused, their dive is sent, and the samples are sent again.
    // The samples of dive-nowhere are refused once and dropped, since there is no local dive to
    // send. The carry row is refused, its dive is sent, but its cylinder is not local, so the row
    // is not tried again. That makes 3 + 1 + 2 = 6 calls.
    EXPECT_THAT(restCalls(lane, before),
                testing::ElementsAre("POST dive_samples?on_conflict=id", "POST dives?on_conflict=id",
                                     "POST dive_samples?on_conflict=id", "POST dive_samples?on_conflict=id",
                                     "POST dive_bailout_carry?on_conflict=id", "POST dives?on_conflict=id"));
    EXPECT_EQ(device.backendRows(QStringLiteral("dives"), quid("dive-local")).size(), 1);
    const QJsonArray samples = device.backendRows(QStringLiteral("dive_samples"), quid("dive-local"));
    ASSERT_EQ(samples.size(), 1);
    EXPECT_EQ(samples.at(0)["depth_blob"].toString(), QStringLiteral("AAAgQQAAIEE="));
    EXPECT_TRUE(device.backendRows(QStringLiteral("dive_samples"), quid("dive-nowhere")).isEmpty());
    // The parent stays on the backend even though the child that caused its upload was dropped.
    EXPECT_EQ(device.backendRows(QStringLiteral("dives"), quid("dive-carry")).size(), 1);
    EXPECT_TRUE(device.backendRows(QStringLiteral("dive_bailout_carry"), quid("carry-1")).isEmpty());
    EXPECT_TRUE(debug.any("replayCrud: dropping orphaned put dive_samples id=" + uid("dive-nowhere") +
                          " — FK parent missing "
                          "locally: BackendError(message: "));
    EXPECT_TRUE(debug.any("replayCrud: dropping orphaned put dive_bailout_carry id=" + uid("carry-1") +
                          " — FK parent missing "
                          "locally: "));
    // A dropped orphan is not a quarantined change. It leaves the queue without a quarantine row,
    // and the debug lines checked above are its record.
    EXPECT_EQ(device.quarantined().size(), 0u);
}

TEST(BackendConnector, RetryableRefusalLeavesTheBatchQueued)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    DebugLines debug;
    Device device(lane);
    const std::string user = device.signUp();
    device.insertDive(uid("dive-1"), user);
    device.insertDive(uid("dive-2"), user);
    // dives has no parent to repair: a foreign-key refusal is retried.
    lane.configure({{"fail_status", 409}, {"fail_code", "23503"}, {"fail_count", 1}});
    const qsizetype before = lane.requests().size();

    // The injected refusal meets the first request, so dive-1 fails and the upload stops there.
    // dive-2 is not tried, which keeps the queue order for the next attempt.
    const std::optional<std::string> failure = device.upload();

    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure,
                StartsWith("CRUD upload failed on put dives id=" + uid("dive-1") +
                           ": BackendError(message: Injected failure, code: 23503"));
    EXPECT_TRUE(debug.any("uploadData: CRUD upload failed on put dives id=" + uid("dive-1") + ": "));
    EXPECT_EQ(restCalls(lane, before).size(), 1u);
    // Both changes remain, the failed one and the one not yet sent.
    EXPECT_EQ(device.queued(), 2);

    // fail_count was 1, so the refusal is used up and the same queue goes through without any
    // change to it.
    EXPECT_EQ(device.upload(), std::nullopt);
    EXPECT_EQ(device.queued(), 0);
    EXPECT_EQ(device.backendRows(QStringLiteral("dives"), quid("dive-2")).size(), 1);
}

TEST(BackendConnector, ConnectionDroppedAtTheThirdChangeSendsTheFirstTwoAgain)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    Device device(lane);
    device.signUp();
    for (const char* id : {"d1", "d2", "d3", "d4"})
        device.downloadDive(uid(id));
    // The dives were downloaded, so these deletes are the only queue entries. The backend has none
    // of the rows, and a delete that finds nothing still counts as done.
    device.sync.execute("DELETE FROM dives");
    ASSERT_EQ(device.queued(), 4);
    // Requests are numbered from 1 over the life of the lane. If 5 were logged so far,
    // drop_at_request is 8: the deletes of d1 and d2 are requests 6 and 7 and get answers, and d3
    // gets none.
    const qsizetype start = lane.requests().size();
    // Every request from the third on is dropped, any resend too.
    lane.configure({{"drop_at_request", static_cast<int>(start) + 3}, {"drop_count", 10}});

    const std::optional<std::string> failure = device.upload();

    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, StartsWith("CRUD upload failed on delete dives id=" + uid("d3") + ": "));
    // The queue is cleared for the batch as a whole. The deletes of d1 and d2 were answered, yet
    // they stay queued because d3 failed.
    EXPECT_EQ(device.queued(), 4);
    const std::vector<std::string> first = restCalls(lane, start);
    // At least three, not exactly three, because the network layer may send the dropped request
    // again on its own.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], "DELETE dives?id=eq." + uid("d1"));
    EXPECT_EQ(first[1], "DELETE dives?id=eq." + uid("d2"));
    EXPECT_EQ(first[2], "DELETE dives?id=eq." + uid("d3"));

    // Zero turns the dropping off. The next upload then starts at d1 again, so a change must give
    // the same result when it is sent twice.
    lane.configure({{"drop_at_request", 0}});
    const qsizetype second = lane.requests().size();
    EXPECT_EQ(device.upload(), std::nullopt);
    EXPECT_THAT(restCalls(lane, second),
                testing::ElementsAre("DELETE dives?id=eq." + uid("d1"), "DELETE dives?id=eq." + uid("d2"),
                                     "DELETE dives?id=eq." + uid("d3"), "DELETE dives?id=eq." + uid("d4")));
    EXPECT_EQ(device.queued(), 0);
}

TEST(BackendConnector, ReplayedBatchKeepsARefusedChangeOnce)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    Device device(lane);
    const std::string user = device.signUp();
    // SQLite stores the text 'five' in rating without complaint, while the backend refuses it as a
    // number. This makes a refusal that no retry can cure.
    device.sync.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, rating, created_at, updated_at) "
                        "VALUES (?, ?, 'd', 'five', 1, 1)",
                        {uid("ann-bad"), user});
    device.insertDive(uid("dive-1"), user);
    // The annotation is refused for good, then the connection drops.
    lane.configure({{"drop_at_request", static_cast<int>(lane.requests().size()) + 2}, {"drop_count", 10}});
    // The annotation is the next request and gets its refusal; the dive is the one after it and is
    // dropped. The upload therefore fails after the annotation has already been quarantined.
    ASSERT_TRUE(device.upload());
    // The quarantine row stays although the batch failed and both changes are still queued. The
    // next upload will therefore meet the same refusal again.
    EXPECT_EQ(device.app.quarantineCount(), 1);

    lane.configure({{"drop_at_request", 0}});
    EXPECT_EQ(device.upload(), std::nullopt);
    EXPECT_EQ(device.queued(), 0);
    EXPECT_EQ(device.app.quarantineCount(), 1) << "the replayed refusal is not kept twice";
}

TEST(BackendConnector, PermanentRefusalsAreQuarantinedAndTheQueueMovesOn)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    DebugLines debug;
    Device device(lane);
    const std::string user = device.signUp();
    // The first upload puts this computer and the annotation on the backend. The later steps need
    // them there: the serial must already be taken, and the patch must find a row to change.
    device.sync.execute("INSERT INTO dive_computers (id, owner_id, serial, model) VALUES (?, ?, 77, 3)",
                        {uid("dc_a"), user});
    device.sync.execute(
        "INSERT INTO dive_annotations (id, owner_id, dive_id, created_at, updated_at) VALUES (?, ?, 'd', 1, 1)",
        {uid("ann-1"), user});
    ASSERT_EQ(device.upload(), std::nullopt);

    // Downloading the dive first leaves the delete as its only queue entry.
    device.downloadDive(uid("dive-x"));
    device.sync.execute("DELETE FROM dives WHERE id = ?", {uid("dive-x")});
    // The same serial under another id breaks the account's unique serial.
    device.sync.execute("INSERT INTO dive_computers (id, owner_id, serial, model) VALUES (?, ?, 77, 3)",
                        {uid("dc_b"), user});
    device.sync.execute("UPDATE dive_annotations SET rating = 'five' WHERE id = ?", {uid("ann-1")});
    // A table outside the synced set. The change must be refused on the device, and the check on
    // calls below proves that no request for it was made.
    device.queueRaw(R"({"op":"PUT","type":"secrets","id":"s-1","data":{"x":1}})");
    device.insertDive(uid("dive-after"), user);
    const std::vector<std::int64_t> ids = device.queueIds();
    // In order: the delete of dive-x, the put of dc_b, the patch of ann-1, the put to secrets and
    // the put of dive-after. The first four are refused for good; the last shows that the queue
    // moves past them.
    ASSERT_EQ(ids.size(), 5u);
    // The delete is answered with a body-less 409.
    lane.configure({{"fail_status", 409}, {"fail_code", ""}, {"fail_count", 1}});
    const qsizetype before = lane.requests().size();
    // Taken just before the upload, and `to` just after it, so each quarantinedAt must lie between
    // the two.
    const std::int64_t from = epochMs();

    EXPECT_EQ(device.upload(), std::nullopt);

    const std::int64_t to = epochMs();
    EXPECT_EQ(device.queued(), 0);
    EXPECT_EQ(device.backendRows(QStringLiteral("dives"), quid("dive-after")).size(), 1);
    const std::vector<std::string> calls = restCalls(lane, before);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.find("secrets") != std::string::npos; }),
              0);
    const std::vector<db::SyncQuarantineData> rows = device.quarantined();
    ASSERT_EQ(rows.size(), 4u);
    // An opData without a value means that the loop does not compare it, not that the row must
    // have none. The first two rows leave it out and are checked after the loop.
    struct Expected {
        std::int64_t clientId;
        const char* opType;
        const char* table;
        std::string rowId;
        std::optional<std::string> opData;
        const char* error;
    };
    // The first row's answer had no body, so its code is the HTTP status, 409. The status alone
    // does not decide the outcome: a 409 with code 23503 on a dive is retried, as
    // RetryableRefusalLeavesTheBatchQueued shows.
    const Expected expected[] = {
        {ids[0], "delete", "dives", uid("dive-x"), std::nullopt, "BackendError(message: HTTP 409, code: 409"},
        {ids[1], "put", "dive_computers", uid("dc_b"), std::nullopt, "code: 23505"},
        {ids[2], "patch", "dive_annotations", uid("ann-1"), std::string(R"({"rating":"five"})"), "code: 22P02"},
        {ids[3], "put", "secrets", "s-1", std::string(R"({"x":1})"), "not a synced table: secrets"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // The quarantine database is new, so its ids count from 1 and follow the order of the
        // queue.
        EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(rows[i].opClientId, expected[i].clientId);
        EXPECT_EQ(rows[i].opType, expected[i].opType);
        EXPECT_EQ(rows[i].targetTable, expected[i].table);
        EXPECT_EQ(rows[i].rowId, expected[i].rowId);
        if (expected[i].opData) {
            EXPECT_EQ(rows[i].opData, expected[i].opData);
        }
        EXPECT_THAT(rows[i].error, HasSubstr(expected[i].error));
        EXPECT_GE(rows[i].quarantinedAt, from);
        EXPECT_LE(rows[i].quarantinedAt, to);
    }
    EXPECT_EQ(rows[0].opData, std::nullopt) << "a delete carries no values";
    ASSERT_TRUE(rows[1].opData);
    // The put carries several columns, so one parsed field is compared instead of the whole text,
    // which would tie the test to the order of the keys.
    EXPECT_EQ(util::parseJson(*rows[1].opData)["serial"], 77);
    EXPECT_EQ(runTask(device.quarantine.count()), 4);
    EXPECT_TRUE(debug.any("replayCrud: quarantined patch dive_annotations id=" + uid("ann-1") +
                          " — permanent backend rejection: "
                          "BackendError(message: "));
    EXPECT_TRUE(
        debug.any("replayCrud: quarantined delete dives id=" + uid("dive-x") + " — permanent backend rejection: "));
    // The backend's error text reaches both the debug lines and the stored quarantine rows, so
    // both are searched for tokens.
    std::vector<std::string> texts = debug.lines;
    for (const db::SyncQuarantineData& row : rows)
        texts.push_back(row.error);
    expectNoSecrets(texts, device.session);
}

TEST(BackendConnector, FailedQuarantineInsertFailsTheBatchAndLosesNothing)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    Device device(lane);
    const std::string user = device.signUp();
    device.insertDive(uid("dive-1"), user);
    device.insertDive(uid("dive-2"), user);
    // The trigger makes any insert into sync_quarantine fail, which stands for a local disk error
    // at the moment a refused change has to be stored.
    device.app.connection().execute("CREATE TRIGGER refuse BEFORE INSERT ON sync_quarantine "
                                    "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    lane.configure({{"fail_status", 409}, {"fail_code", "23505"}, {"fail_after", 1}, {"fail_count", 1}});

    const std::optional<std::string> failure = device.upload();

    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, HasSubstr("disk is full"));
    // A refused change may leave the queue only once its quarantine row is stored. Otherwise this
    // failure would lose the change from both places.
    EXPECT_EQ(device.queued(), 2);
    EXPECT_EQ(device.app.quarantineCount(), 0);

    device.app.connection().execute("DROP TRIGGER refuse");
    // The earlier refusal was used up, so one is armed again. With the trigger gone it can be
    // stored, and the queue empties with one row in quarantine.
    lane.configure({{"fail_after", 1}, {"fail_count", 1}});
    EXPECT_EQ(device.upload(), std::nullopt);
    EXPECT_EQ(device.queued(), 0);
    EXPECT_EQ(device.app.quarantineCount(), 1);
}

TEST(BackendConnector, OwnerOnlyRowsOfAnotherAccount)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    DebugLines debug;
    // A second client on the same lane with its own account. It creates the dive that B collides
    // with, and at the end it reads what the backend really holds.
    ClientRig accountA(lane.config());
    const QString userA = accountA.signUpFresh().user.id;
    ASSERT_TRUE(QCoro::waitFor(accountA.client.upsert(
        QStringLiteral("dives"), QJsonObject{{"id", quid("shared-1")}, {"owner_id", userA}, {"start_time", 111}})));

    Device deviceB(lane);
    const std::string userB = deviceB.signUp();
    // The same dive computer's dive, downloaded by B too: same id.
    deviceB.insertDive(uid("shared-1"), userB, 222);
    deviceB.insertDive(uid("b-only"), userB);
    // B's put of shared-1 names B as owner, but the id already belongs to A's row, so the backend
    // refuses it with 42501. It is quarantined, and b-only behind it still goes up.
    EXPECT_EQ(deviceB.upload(), std::nullopt);
    EXPECT_EQ(deviceB.queued(), 0);
    EXPECT_EQ(deviceB.backendRows(QStringLiteral("dives"), quid("b-only")).size(), 1);
    const std::vector<db::SyncQuarantineData> rows = deviceB.quarantined();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rowId, uid("shared-1"));
    EXPECT_THAT(rows[0].error, HasSubstr("code: 42501"));
    EXPECT_TRUE(
        debug.any("replayCrud: quarantined put dives id=" + uid("shared-1") + " — permanent backend rejection: "));

    // A put for another owner is not B's to set aside: it waits.
    deviceB.insertDive(uid("a-owned"), userA.toStdString());
    // The refusal code is 42501 again; what differs is the owner in the change. shared-1 named the
    // signed-in user and was quarantined, while a-owned names A, so the upload fails and the
    // change stays queued.
    const std::optional<std::string> failure = deviceB.upload();
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure,
                AllOf(StartsWith("CRUD upload failed on put dives id=" + uid("a-owned") + ": "), HasSubstr("42501")));
    EXPECT_EQ(deviceB.queued(), 1);
    EXPECT_EQ(deviceB.quarantined().size(), 1u);

    // Read through A, because B cannot see A's rows. A start_time of 111 and not 222 proves that
    // B's upsert changed nothing.
    const auto seenByA =
        QCoro::waitFor(accountA.client.select(QStringLiteral("dives"), QStringLiteral("id"), quid("shared-1")));
    ASSERT_TRUE(seenByA);
    ASSERT_EQ(seenByA.value().size(), 1);
    EXPECT_EQ(seenByA.value().at(0)["owner_id"].toString(), userA);
    EXPECT_EQ(seenByA.value().at(0)["start_time"].toInteger(), 111);
    const auto aOwned =
        QCoro::waitFor(accountA.client.select(QStringLiteral("dives"), QStringLiteral("id"), quid("a-owned")));
    ASSERT_TRUE(aOwned);
    // A would see a dive of its own, so an empty answer shows that B's put was not stored.
    EXPECT_TRUE(aOwned.value().isEmpty());
}

// ------------------------------------------------------------ credentials

TEST(BackendConnectorCredentials, SessionExpiringWithinFiveMinutesIsRefreshedFirst)
{
    // A lifetime of 200 s is below the 300 s limit, so the session is due for a refresh as soon as
    // it is issued.
    TestBackendLane lane({{"token_lifetime_s", 200}});
    KB_REQUIRE_LANE(lane);
    DebugLines debug;
    Device device(lane);
    const std::string user = device.signUp();

    const std::optional<db::PowerSyncCredentials> credentials = runTask(device.connector.fetchCredentials());

    ASSERT_TRUE(credentials);
    // The refreshed token also lives for just 200 s and is still within the limit. Exactly one
    // refresh shows that it is handed out and not refreshed again.
    EXPECT_EQ(lane.countRequests(QStringLiteral("grant_type=refresh_token")), 1);
    const std::optional<cloud::BackendSession> current = device.rig.client.currentSession();
    ASSERT_TRUE(current);
    // device.session still holds the sign-up tokens, so a different token proves that the
    // refreshed one was used.
    EXPECT_NE(credentials->token, device.session.accessToken.toStdString());
    EXPECT_EQ(credentials->token, current->accessToken.toStdString());
    EXPECT_EQ(credentials->endpoint, kEndpoint);
    EXPECT_EQ(credentials->userId, user);
    EXPECT_EQ(credentials->expiresAtSeconds, current->expiresAt);
    expectNoSecrets(debug.lines, device.session);
}

TEST(BackendConnectorCredentials, ExpiredSessionWhoseRefreshFailsGivesNone)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    DebugLines debug;
    // The connector reads this variable through the lambda, so it must be declared before the
    // device and outlive it.
    std::int64_t nowMs = 0;
    cloud::BrinemoorBackendConnectorOptions options;
    options.nowMs = [&nowMs] { return nowMs; };
    Device device(lane, std::move(options));
    device.signUp();
    ASSERT_TRUE(device.session.expiresAt);
    const std::int64_t expiry = *device.session.expiresAt;
    // expiresAt is in seconds and the clock in milliseconds. An expiry of 1000 s gives 1060000 ms,
    // which is one minute too late.
    nowMs = (expiry + 60) * 1000;
    lane.configure({{"fail_status", 503}, {"fail_code", ""}, {"fail_count", 1}});

    EXPECT_EQ(runTask(device.connector.fetchCredentials()), std::nullopt);

    EXPECT_TRUE(debug.any("fetchCredentials: refreshSession failed: "));
    // The log line gives the expiry as ISO text in UTC, so the expected text is built in UTC as
    // well and does not depend on the machine's time zone.
    const std::string expiryText = QDateTime::fromSecsSinceEpoch(expiry, Qt::UTC).toString(Qt::ISODate).toStdString();
    EXPECT_TRUE(debug.any("fetchCredentials: returning null — token expired at " + expiryText +
                          " and refresh did not produce a fresh one"));
    expectNoSecrets(debug.lines, device.session);
}

/// A session without an expiry, which the backend never hands out.
class TimelessSession : public cloud::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override
    {
        return db::AuthSession{"user-1", "token-1", std::nullopt};
    }
    QCoro::Task<cloud::BackendResult<void>> refreshSession() override
    {
        ++refreshes;
        co_return cloud::BackendResult<void>{};
    }
    // Counts the refresh calls, so the test can prove that a missing expiry does not lead to one.
    int refreshes = 0;
};

TEST(BackendConnectorCredentials, SessionWithoutExpiryIsHandedOutAsIs)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    TempDir dir;
    db::AppDatabase app(dir.file("brinemoor.sqlite"));
    // This client never signs in; it is here because the uploader needs one. The token in the
    // result can therefore come only from TimelessSession.
    ClientRig rig(lane.config());
    cloud::SupabaseClientRestUploader uploader(rig.client);
    cloud::LocalCrudQuarantine quarantine(app);
    TimelessSession sessions;
    cloud::BrinemoorBackendConnector connector(sessions, uploader, quarantine, kEndpoint);

    const std::optional<db::PowerSyncCredentials> credentials = runTask(connector.fetchCredentials());

    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->token, "token-1");
    EXPECT_EQ(credentials->userId, "user-1");
    // The missing expiry is passed on as missing. It is neither taken as expired nor replaced by a
    // made-up time.
    EXPECT_EQ(credentials->expiresAtSeconds, std::nullopt);
    EXPECT_EQ(sessions.refreshes, 0);
}

TEST(BackendConnectorCredentials, SignedOutGivesNone)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    Device device(lane);
    // No signUp call comes before this, so there is no session to build credentials from. The
    // answer is no value, not an error.
    EXPECT_EQ(runTask(device.connector.fetchCredentials()), std::nullopt);
}

} // namespace
} // namespace kb::test
