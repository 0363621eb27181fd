/*
 * Runs LocalDataRepair through its reset, queue drain, owner re-stamp and log share, using
 * database files in a temporary folder and fakes for the screen, session, backend, wipers and
 * share service. The tests build a Fixture, seed rows through the DAOs or raw entries in ps_crud,
 * and wait for a repair coroutine to finish. They then check what the prompts recorded, which
 * calls reached the fake backend and what is left in the databases. The session starts signed out,
 * so the moment a test signs in decides who owns the rows it seeds.
 */
#include "platform/repair/local_data_repair.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <fstream>
#include <set>

#include "data/db/app_database.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/fixtures_reset_flag.h"
#include "data/models/dive.h"
#include "data/preferences_store.h"
#include "platform/repair/account_data_wiper.h"
#include "platform/repair/backend_rest_tables.h"
#include "platform/repair/repair_prompts.h"
#include "platform/repair/share_service.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "support/fake_repair_seams.h"
#include "support/fake_session_source.h"
#include "support/temp_dir.h"
#include "util/debug_log.h"

using namespace kb;
using namespace kb::repair;

// GoogleTest finds this by argument-dependent lookup, so it must stand in the global namespace
// with QString; inside the unnamed namespace below it would not be found and failures would not
// print the plain text.
void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace {

// The screen's side: answers each question as told and records what it shows.
struct FakePrompts : RepairPrompts {
    bool shown = true;
    // The first value confirms the question and the second ticks its checkbox, so the default says
    // yes without the cloud choice.
    RepairAnswer answer{true, false};
    std::vector<RepairQuestion> questions;
    std::vector<std::pair<QString, int>> messages;
    std::vector<std::pair<QString, QString>> reports;
    std::vector<std::string>* order = nullptr;

    bool stillShown() const override { return shown; }
    void showMessage(const QString& text, int timeoutMs) override { messages.emplace_back(text, timeoutMs); }
    // Answers without waiting for anything, so a repair that asks runs straight on. The question
    // is recorded before the answer is given, which lets tests check its wording even when the
    // answer is no.
    QCoro::Task<RepairAnswer> ask(RepairQuestion question) override
    {
        questions.push_back(question);
        co_return answer;
    }
    QCoro::Task<void> showReport(QString title, QString report) override
    {
        reports.emplace_back(title, report);
        co_return;
    }
};

using FakeRest = test::FakeBackendRestTables;
using FakeWiper = test::FakeAccountWiper;
using FakeShare = test::FakeShareService;

// Builds a dive whose number also sets its start time and goes into its id, so different numbers
// give different dives. Number 1 starts at 1715000000 + 86400 = 1715086400 and ends 1800 seconds
// later. Two depth samples are enough, because these tests look at rows and owners and not at the
// profile.
model::ConvertedDive smallDive(std::int64_t number)
{
    model::ConvertedDive converted;
    model::Dive& dive = converted.dive;
    dive.dcSerial = 0xB89641E4;
    dive.dcDiveNumber = number;
    dive.startTime = model::EpochSeconds(std::chrono::seconds(1715000000 + number * 86400));
    dive.endTime = dive.startTime + std::chrono::seconds(1800);
    dive.id = model::generateDiveId(dive.dcSerial, number, dive.startTime.time_since_epoch().count());
    dive.duration = std::chrono::seconds(1800);
    dive.maxDepth = 10.0;
    dive.gasMixes = {model::makeGasMix(21, 35, true)};
    dive.sampleIntervalMs = 2000;
    dive.sensorCalibration = {0.0123, 0.5, 2.0};
    converted.samples.sampleCount = 2;
    converted.samples.sampleIntervalMs = 2000;
    converted.samples.depth = {1.0f, 10.0f};
    return converted;
}

// A row in an app table with only its required columns filled, whatever the
// table's shape: the reset deletes rows, it does not read them.
void insertMinimalRow(db::AppDatabase& app, const std::string& table, int n)
{
    // The columns are read from the schema at run time, so a new required column needs no change
    // here. The table must have at least one required column without a default, because SQLite
    // rejects an INSERT with an empty column list.
    db::SqlConnection& conn = app.connection();
    std::vector<std::string> names;
    db::SqlArgs values;
    for (const db::SqlRow& column : conn.select("PRAGMA table_info(" + table + ")")) {
        // The key is checked separately because SQLite can report notnull as 0 for a primary key
        // column. Columns with a default are left out of the INSERT, so SQLite fills them in.
        const bool required = column.integer("notnull") != 0 || column.integer("pk") != 0;
        if (!required || !column.isNull("dflt_value"))
            continue;
        names.push_back(column.text("name"));
        // The declared type is matched by substring, so INTEGER and BIGINT both take the INT
        // branch. Anything unmatched gets text made of the table name and n, such as "t-1" for
        // table t, so another n gives another key.
        const std::string type = column.text("type");
        if (type.find("INT") != std::string::npos)
            values.emplace_back(std::int64_t{n});
        else if (type.find("REAL") != std::string::npos)
            values.emplace_back(double(n));
        else if (type.find("BLOB") != std::string::npos)
            values.emplace_back(db::Bytes{1, 2});
        else
            values.emplace_back(table + "-" + std::to_string(n));
    }
    // Names and placeholders grow together to keep them in step with the values: columns a and b
    // give "INSERT INTO t (a, b) VALUES (?, ?)". Table and column names are spliced in because SQL
    // cannot bind identifiers.
    std::string sql = "INSERT INTO " + table + " (";
    std::string marks;
    for (std::size_t i = 0; i < names.size(); ++i) {
        sql += (i ? ", " : "") + names[i];
        marks += i ? ", ?" : "?";
    }
    conn.execute(sql + ") VALUES (" + marks + ")", std::span<const db::SqlValue>(values));
}

std::int64_t count(db::PowerSyncDatabase& sync, const std::string& table)
{
    return sync.get("SELECT COUNT(*) AS n FROM " + table).integer("n");
}
// The overload is picked by the database passed in, so a test must name the store that holds the
// table. COUNT(*) without grouping yields one row even for an empty table, which is why the result
// is dereferenced unchecked.
std::int64_t count(db::AppDatabase& app, const std::string& table)
{
    return app.connection().selectOne("SELECT COUNT(*) AS n FROM " + table)->integer("n");
}

// Writes straight into the upload queue without touching a synced table, which lets tests queue
// entries that no normal write would produce. nullopt queues an entry without data. In a new
// database the entries are numbered from 1 in the order queued, and the reports show those numbers
// as "#1" or "#2".
void queue(db::PowerSyncDatabase& sync, const std::optional<std::string>& data)
{
    sync.execute("INSERT INTO ps_crud (tx_id, data) VALUES (1, ?)", {db::sqlValue(data)});
}

// Joins the JSON text without escaping, so op, table and id must not contain quotes or
// backslashes, and data must itself be JSON text. Empty data leaves the key out: a DELETE of "d"
// in oxygen_cells becomes {"op":"DELETE","type":"oxygen_cells","id":"d"}.
std::string change(const std::string& op, const std::string& table, const std::string& id, const std::string& data = "")
{
    std::string text = R"({"op":")" + op + R"(","type":")" + table + R"(","id":")" + id + "\"";
    if (!data.empty())
        text += ",\"data\":" + data;
    return text + "}";
}

// Member order matters, since members are built top down and destroyed bottom up. The folder comes
// first so that it outlives the database files in it, the order list comes before the wipers that
// point to it, and the repair comes after everything it is handed.
struct Fixture {
    test::TempDir dir;
    db::AppDatabase app{dir.file("brinemoor.sqlite")};
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session;
    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    // The callback holds its own copy of the folder path and returns a future that is already
    // finished, so finding the log paths needs no event loop.
    shearwater::BleDebugLogger bleLog{[folder = dir.path()] {
        return QtFuture::makeReadyFuture(
            shearwater::BleDebugLogger::Paths{folder / "ble-debug.log", folder / "ble-debug.log.prev"});
    }};
    std::vector<std::string> order;
    std::shared_ptr<FakeRest> rest = std::make_shared<FakeRest>();
    std::shared_ptr<FakeWiper> attachments = std::make_shared<FakeWiper>("attachments", &order);
    std::shared_ptr<FakeWiper> cloudRows = std::make_shared<FakeWiper>("cloud rows", &order);
    std::shared_ptr<FakeShare> share = std::make_shared<FakeShare>();
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<LocalDataRepair> repair = std::make_shared<LocalDataRepair>(
        LocalDataRepairDeps{app, *sync, session, preferences, bleLog, rest, attachments, cloudRows, share}, prompts);
    std::vector<std::string> debugLines;
    util::DebugLogSink previousSink;

    Fixture()
    {
        // The sink is global and captures this fixture, so only the fixture that is alive should
        // be logging. The destructor body runs before the members are destroyed, so the old sink
        // is back in place before debugLines goes away.
        previousSink = util::setDebugLogSink([this](std::string_view line) { debugLines.emplace_back(line); });
    }
    ~Fixture() { util::setDebugLogSink(previousSink); }

    // An empty string stands for nothing shown, so a missing message or report fails the
    // comparison instead of reading from an empty vector.
    QString lastMessage() const { return prompts->messages.empty() ? QString() : prompts->messages.back().first; }
    QString report() const { return prompts->reports.empty() ? QString() : prompts->reports.back().second; }
};

} // namespace

// ---------------------------------------------------------------- reset

TEST(LocalDataRepairReset, EmptiesTheAppTablesAndTheSyncStoreAndKeepsRawLogs)
{
    Fixture f;
    // The import happens signed out. It fills the synced tables and the upload queue in one store
    // and the raw log in the other, so the reset has something to clear in both.
    db::DiveDao dao(f.app, *f.sync, f.session);
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, db::Bytes{9, 9, 9}));
    for (std::string_view table : kResetAppTables)
        insertMinimalRow(f.app, std::string(table), 1);
    f.app.writeImportBookmark("serial", db::Bytes{1, 2, 3, 4}, 1715000000);
    // These checks make the later zeros meaningful. A count of 1 for the raw logs after the loop
    // above also fits with dive_raw_blobs being absent from kResetAppTables, which is what lets it
    // survive the reset.
    ASSERT_GT(count(*f.sync, "ps_crud"), 0);
    ASSERT_EQ(count(f.app, "dive_raw_blobs"), 1);

    QCoro::waitFor(f.repair->confirmAndResetLocalData());

    ASSERT_EQ(f.prompts->questions.size(), 1u);
    const RepairQuestion& q = f.prompts->questions[0];
    EXPECT_EQ(q.title, "Reset data?");
    EXPECT_EQ(q.text,
              "Deletes every imported dive on this device and clears the local PowerSync cache.\n\n"
              "You will need to quit and reopen the app afterwards.");
    EXPECT_EQ(q.confirmLabel, "Reset");
    EXPECT_TRUE(q.destructive);
    EXPECT_FALSE(q.checkbox) << "signed out: no cloud choice";
    for (std::string_view table : kResetAppTables)
        EXPECT_EQ(count(f.app, std::string(table)), 0) << table;
    EXPECT_EQ(count(f.app, "dive_raw_blobs"), 1);
    for (const char* table : {"dives", "dive_samples", "ps_crud", "ps_oplog", "ps_buckets", "ps_data__dives"})
        EXPECT_EQ(count(*f.sync, table), 0) << table;
    // A second store opened on the same path has to read the file, so this proves that the flag
    // was saved to disk and will be there after the restart the message asks for.
    EXPECT_EQ(PreferencesStore(f.preferences.filePath()).getBool(QString::fromLatin1(kFixturesBlockedAfterResetKey)),
              true);
    EXPECT_TRUE(f.order.empty()) << "signed out never touches the backend";
    EXPECT_EQ(f.lastMessage(), "Local data cleared. Please quit and reopen the app.");
    EXPECT_EQ(f.prompts->messages.back().second, 8000);
}

TEST(LocalDataRepairReset, SignedInAndTickedWipesTheCloudFirst)
{
    Fixture f;
    f.session.signIn("user-1");
    f.prompts->answer = {true, true};
    db::DiveDao dao(f.app, *f.sync, f.session);
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, db::Bytes{9}));
    // Each wiper notes whether the local dive was still there when it ran.
    auto probe = [&f] { f.order.push_back("dives=" + std::to_string(count(*f.sync, "dives"))); };
    f.attachments->probe = probe;
    f.cloudRows->probe = probe;

    QCoro::waitFor(f.repair->confirmAndResetLocalData());

    const RepairQuestion& q = f.prompts->questions.at(0);
    ASSERT_TRUE(q.checkbox);
    EXPECT_EQ(q.checkbox->title, "Also delete cloud data");
    EXPECT_EQ(q.checkbox->subtitle,
              "Permanent. Wipes annotations, cylinders, cells, scrubbers, dive computers and "
              "pressure mappings from your account on every device.");
    EXPECT_EQ(q.checkbox->confirmLabelWhenTicked, "Reset everything");
    // Each wiper adds its name and then runs the probe. "dives=1" after both names shows that the
    // local delete had not started when either of them ran.
    EXPECT_EQ(f.order, (std::vector<std::string>{"attachments", "dives=1", "cloud rows", "dives=1"}));
    EXPECT_EQ(count(*f.sync, "dives"), 0);
    EXPECT_EQ(f.lastMessage(), "Local + cloud data cleared. Please quit and reopen the app.");
}

TEST(LocalDataRepairReset, AFailingCloudWipeStopsBeforeAnythingLocalIsDeleted)
{
    Fixture f;
    f.session.signIn("user-1");
    f.prompts->answer = {true, true};
    // Attachments are wiped before cloud rows, so this error comes from the second step, after the
    // first has already run. The local rows must still be untouched at that point.
    f.cloudRows->error = "permission denied";
    db::DiveDao dao(f.app, *f.sync, f.session);
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, db::Bytes{9}));

    QCoro::waitFor(f.repair->confirmAndResetLocalData());

    EXPECT_EQ(count(*f.sync, "dives"), 1);
    EXPECT_EQ(f.lastMessage(), "Reset failed: permission denied");
    ASSERT_FALSE(f.debugLines.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test that lets the
    // log line carry more detail after the reason.
    EXPECT_EQ(f.debugLines.back().rfind("Reset data failed: permission denied", 0), 0u);
}

TEST(LocalDataRepairReset, NoOrAScreenGoneMeansNothingIsDeleted)
{
    // Each pass exercises one guard alone: with the screen shown the answer is no, and with the
    // screen gone the answer is yes. Either one must be enough to stop the reset, and without a
    // message.
    for (bool shown : {true, false}) {
        Fixture f;
        f.prompts->answer = {/*confirmed=*/!shown, false};
        f.prompts->shown = shown;
        queue(*f.sync, change("PUT", "dives", "d1", "{}"));
        QCoro::waitFor(f.repair->confirmAndResetLocalData());
        EXPECT_EQ(count(*f.sync, "ps_crud"), 1);
        EXPECT_TRUE(f.prompts->messages.empty());
    }
}

// ---------------------------------------------------------------- drain

TEST(LocalDataRepairDrain, NeedsASessionAndAQueue)
{
    Fixture f;
    // The queue is empty here as well, so getting the sign-in message shows that the session is
    // checked before the queue.
    QCoro::waitFor(f.repair->drainQueueManually());
    EXPECT_EQ(f.lastMessage(), "Sign in first — no Supabase session to push with.");

    f.session.signIn("user-1");
    QCoro::waitFor(f.repair->drainQueueManually());
    EXPECT_EQ(f.lastMessage(), "Queue is empty — nothing to drain.");
    EXPECT_EQ(f.prompts->messages.back().second, 4000);
    EXPECT_TRUE(f.prompts->questions.empty()) << "no dialog for an empty queue";
}

TEST(LocalDataRepairDrain, CountsPushedAndFailedAndTalliesReasons)
{
    Fixture f;
    f.session.signIn("user-1");
    queue(*f.sync, change("PUT", "dives", "a", R"({"owner_id":"user-1","id":"ignored","max_depth_mm":1})"));
    queue(*f.sync, change("PUT", "dives", "b", "{}"));
    queue(*f.sync, change("PATCH", "cylinders", "c", R"({"label":"Bailout"})"));
    queue(*f.sync, change("DELETE", "oxygen_cells", "d"));
    queue(*f.sync, change("PUT", "dives", "e", "{}"));
    // The fake backend refuses these ids. They are the second and last entries, so the run must
    // carry on after a failure to reach c and d.
    f.rest->refuse = {"b", "e"};

    QCoro::waitFor(f.repair->drainQueueManually());

    const RepairQuestion& q = f.prompts->questions.at(0);
    EXPECT_EQ(q.title, "Drain upload queue manually?");
    EXPECT_TRUE(q.text.startsWith("Pushes 5 queued CRUD operation(s) straight to Supabase,"));
    EXPECT_EQ(q.confirmLabel, "Drain 5");
    EXPECT_EQ(f.prompts->messages.at(0),
              std::make_pair(QStringLiteral("Draining 5 op(s) — this may take a while."), 6000));

    // Refused calls are recorded too, so all five entries appear here in queue order: a, c and d
    // are pushed, b and e fail.
    ASSERT_EQ(f.rest->calls.size(), 5u);
    EXPECT_EQ(f.rest->calls[0].kind, "upsert");
    EXPECT_EQ(f.rest->calls[0].body["id"], "a") << "the change's id wins over data's";
    EXPECT_EQ(f.rest->calls[2].kind, "update");
    EXPECT_EQ(f.rest->calls[2].body, util::parseJson(R"({"label":"Bailout"})"));
    EXPECT_EQ(f.rest->calls[3].kind, "delete") << "a DELETE carries no data and is still sent";
    EXPECT_EQ(f.rest->calls[3].table, "oxygen_cells");
    EXPECT_EQ(f.rest->calls[3].id, "d");

    ASSERT_EQ(f.prompts->reports.size(), 1u);
    EXPECT_EQ(f.prompts->reports[0].first, "Drain queue result");
    // Both failures have the same text and so share one line with a count of 2. There is no
    // "Dropped" line because no entry was malformed.
    EXPECT_EQ(f.report().toStdString(),
              "Drain complete.\n"
              "\n"
              "Pushed:      3\n"
              "Failed:      2\n"
              "ps_crud now: 2\n"
              "\n"
              "Failure reasons:\n"
              "  2× duplicate key value violates unique constraint\n");
    // The refused entries stay for a later run.
    const db::SqlRows left = f.sync->getAll("SELECT data FROM ps_crud ORDER BY id");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(util::parseJson(left[0].text("data"))["id"], "b");
    EXPECT_EQ(util::parseJson(left[1].text("data"))["id"], "e");
    // One debug line is written for each failure. The first names #2 because b was the second
    // entry queued in a new database.
    EXPECT_EQ(f.debugLines.size(), 2u);
    EXPECT_EQ(f.debugLines[0].rfind("Drain: ps_crud #2 failed: duplicate key", 0), 0u);
}

TEST(LocalDataRepairDrain, MalformedEntriesAreRemovedAndCountedAsDropped)
{
    Fixture f;
    f.session.signIn("user-1");
    queue(*f.sync, std::nullopt); // no data column
    queue(*f.sync, R"({"op":"PUT","id":"x","data":{}})"); // no type
    queue(*f.sync, R"({"op":"PUT","type":"dives","data":{}})"); // no id
    queue(*f.sync, change("UPSERT", "dives", "y", "{}")); // unknown op
    queue(*f.sync, change("PATCH", "dives", "z")); // PATCH without data: nothing to send
    queue(*f.sync, change("PUT", "dives", "w", "{}"));

    QCoro::waitFor(f.repair->drainQueueManually());

    ASSERT_EQ(f.rest->calls.size(), 1u);
    EXPECT_EQ(f.rest->calls[0].id, "w");
    // The entries without data, type or id and the one with the unknown op make 4 dropped. The
    // PATCH without data counts as pushed although nothing is sent for it, so together with w that
    // gives 2 pushed from a single call.
    EXPECT_EQ(f.report().toStdString(),
              "Drain complete.\n\nPushed:      2\nFailed:      0\nDropped:     4\nps_crud now: 0\n");
    EXPECT_EQ(count(*f.sync, "ps_crud"), 0);
}

TEST(LocalDataRepairDrain, OnlySyncedTablesReachTheBackend)
{
    Fixture f;
    f.session.signIn("user-1");
    queue(*f.sync, change("PUT", "usage_events", "u1", "{}"));
    // The whole table name has to match a synced table. This one begins with a synced name but
    // goes on with query text, so it is refused before a request is made.
    queue(*f.sync, change("DELETE", "dives?select=*", "u2"));
    // Text that does not parse counts as failed and stays in the queue, unlike a readable entry
    // with a missing field, which is dropped. That makes the 3 failed and the 3 entries left.
    queue(*f.sync, "not json");

    QCoro::waitFor(f.repair->drainQueueManually());

    EXPECT_TRUE(f.rest->calls.empty());
    EXPECT_TRUE(f.report().contains("Failed:      3\n")) << f.report().toStdString();
    EXPECT_TRUE(f.report().contains("  1× not a synced table: usage_events\n"));
    EXPECT_TRUE(f.report().contains("  1× not a synced table: dives?select=*\n"));
    EXPECT_EQ(count(*f.sync, "ps_crud"), 3);
}

TEST(LocalDataRepairDrain, SendsAnnotationJsonColumnsAsJsonValues)
{
    Fixture f;
    f.session.signIn("user-1");
    queue(*f.sync,
          change("PUT", "dive_annotations", "n1",
                 R"({"tags_json":"[\"wreck\",\"deco\"]","buddies_json":"not json","notes":"[1]"})"));

    QCoro::waitFor(f.repair->drainQueueManually());

    ASSERT_EQ(f.rest->calls.size(), 1u);
    const util::Json& row = f.rest->calls[0].body;
    EXPECT_EQ(row["tags_json"], util::parseJson(R"(["wreck","deco"])"));
    // Text in a JSON column that does not parse is sent as the string it is, and the entry is
    // still pushed.
    EXPECT_EQ(row["buddies_json"], "not json");
    EXPECT_EQ(row["notes"], "[1]") << "only the JSON columns are decoded";
}

TEST(LocalDataRepairDrain, ReasonsAreCutAndOnlyTheFiveMostFrequentShown)
{
    Fixture f;
    f.session.signIn("user-1");
    // Seven distinct reasons (the unknown tables), the long one twice.
    const std::string longName(230, 'x');
    // The seven entries tally to six reasons: the long name twice, then t1 to t5 once each. That
    // is one more than the report shows.
    for (const std::string& table : {longName, longName, std::string("t1"), std::string("t2"), std::string("t3"),
                                     std::string("t4"), std::string("t5")})
        queue(*f.sync, change("PUT", table, "i", "{}"));

    QCoro::waitFor(f.repair->drainQueueManually());

    const QStringList lines = f.report().split('\n');
    const qsizetype start = lines.indexOf("Failure reasons:");
    ASSERT_GE(start, 0);
    // The highest count comes first. "not a synced table: " has 20 characters, so the full reason
    // has 250; the cut at 200 keeps 180 of the x's and adds the ellipsis.
    EXPECT_EQ(lines[start + 1],
              "  2× " + QString("not a synced table: " + QString::fromStdString(longName)).left(200) + "…");
    // Reasons with equal counts appear as t1 to t4, which fills places two to five and leaves t5
    // out.
    EXPECT_EQ(lines[start + 2], "  1× not a synced table: t1");
    EXPECT_EQ(lines[start + 5], "  1× not a synced table: t4");
    EXPECT_EQ(lines[start + 6], "") << "five reasons at most";
}

// ---------------------------------------------------------------- re-stamp

TEST(LocalDataRepairStamp, NeedsAUser)
{
    Fixture f;
    QCoro::waitFor(f.repair->forceStampOwnerId());
    EXPECT_EQ(f.lastMessage(), "Sign in first — there is no current user to stamp.");
    EXPECT_TRUE(f.prompts->questions.empty());
}

TEST(LocalDataRepairStamp, StampsRowsAndQueuedPutsAndReportsEveryLine)
{
    Fixture f;
    {
        // A dive imported signed out and a cylinder under another account.
        db::DiveDao dao(f.app, *f.sync, f.session);
        ASSERT_TRUE(dao.importDive(smallDive(1), 1, db::Bytes{9}));
        test::FakeSessionSource other("someone-else");
        db::EquipmentDao equipment(*f.sync, other);
        (void)equipment.addCylinder("Bailout 1", "bailout", 11.1, 207, 1);
    }
    const std::int64_t queued = count(*f.sync, "ps_crud");
    // One PUT each for the dive, its samples and the cylinder.
    ASSERT_EQ(queued, 3);
    db::PowerSyncStatus failing;
    failing.uploadError = std::string("boom");
    f.sync->setStatus(failing);
    // Signing in only after the seeding leaves every row with an owner other than user-1, so all
    // of them need a stamp.
    f.session.signIn("user-1");

    QCoro::waitFor(f.repair->forceStampOwnerId());

    const RepairQuestion& q = f.prompts->questions.at(0);
    EXPECT_EQ(q.title, "Force-stamp owner_id?");
    EXPECT_TRUE(q.text.startsWith("Rewrites owner_id on every local dive + sample to the currently signed-in account "
                                  "(user-1).\n\nRows with the wrong owner_id"));
    EXPECT_EQ(q.confirmLabel, "Stamp");
    ASSERT_EQ(f.prompts->reports.size(), 1u);
    EXPECT_EQ(f.prompts->reports[0].first, "Force-stamp diagnostic");

    const QString oldest =
        QString::fromStdString(f.sync->getAll("SELECT data FROM ps_crud ORDER BY id")[0].text("data"));
    const QString diveId = QString::fromStdString(f.sync->get("SELECT id FROM dives").text("id"));
    const QStringList lines = f.report().split('\n');
    // The queue's preview is read before the stamping.
    ASSERT_GE(lines.size(), 34) << f.report().toStdString();
    const QStringList head = lines.mid(0, 21);
    EXPECT_EQ(head,
              (QStringList{
                  "User: user-1",
                  "",
                  "Local PowerSync rows:",
                  "  dives: 1 (mismatched owner: 1)",
                  "  dive_samples: 1 (mismatched owner: 1)",
                  "",
                  "Upload queue (ps_crud): 3",
                  head[7],
                  head[8],
                  head[9],
                  head[10],
                  "",
                  "Changes that couldn't sync (quarantined): 0",
                  "",
                  "Sync status:",
                  "  connected: false",
                  "  uploading: false",
                  "  downloading: false",
                  "  lastSyncedAt: (never)",
                  "  uploadError: boom",
                  "  downloadError: (none)",
              }));
    QStringList types = head.mid(7, 3);
    types.sort();
    EXPECT_EQ(types, (QStringList{"  cylinders: 1", "  dive_samples: 1", "  dives: 1"}));
    EXPECT_TRUE(head[10].startsWith("  oldest op preview: {\"op\":\"PUT\""));
    // The order of the steps shows in the numbers. Stamping the three live rows queues three
    // changes of its own before the queue is gone through, so that pass finds the 3 original PUTs
    // to patch and 3 other entries to skip.
    EXPECT_EQ(lines.mid(21),
              (QStringList{
                  "",
                  "Stamped owner_id on live rows:",
                  "  dives: stamped 1",
                  "  dive_samples: stamped 1",
                  "  cylinders: stamped 1",
                  "",
                  "Patched 3 queued PUT op(s) (3 non-PUT skipped).",
                  "",
                  "Replay oldest ps_crud op (#1):",
                  lines.value(30),
                  lines.value(31),
                  "  → OK",
                  "",
              }));
    EXPECT_TRUE(lines.value(30).startsWith("  op=PUT table=dives id=" + diveId));
    EXPECT_TRUE(lines.value(31).startsWith("  cols: [")) << lines.value(31).toStdString();
    EXPECT_TRUE(lines.value(31).contains("owner_id"));
    // The queued PUTs now carry the user; the replay sent the first one.
    for (const db::SqlRow& row : f.sync->getAll("SELECT data FROM ps_crud WHERE json_extract(data, '$.op') = 'PUT'"))
        EXPECT_EQ(util::parseJson(row.text("data"))["data"]["owner_id"], "user-1");
    ASSERT_EQ(f.rest->calls.size(), 1u);
    // The replay comes after the patching, so the oldest entry goes out with the new owner and not
    // the one it was queued with.
    EXPECT_EQ(f.rest->calls[0].body["owner_id"], "user-1");
    EXPECT_EQ(count(*f.sync, "ps_crud"), 6) << "the replayed entry stays; the stamping queued three patches";
    (void)oldest;
}

TEST(LocalDataRepairStamp, RowsAlreadyOwnedAreLeftAlone)
{
    Fixture f;
    // Signing in before the import means that the rows and their queued PUTs carry user-1 from the
    // start.
    f.session.signIn("user-1");
    db::DiveDao dao(f.app, *f.sync, f.session);
    ASSERT_TRUE(dao.importDive(smallDive(1), 1, db::Bytes{9}));
    const std::int64_t queued = count(*f.sync, "ps_crud");

    QCoro::waitFor(f.repair->forceStampOwnerId());

    const QString report = f.report();
    // The heading has no table lines under it because no row was stamped. With no stamping there
    // are no new changes in the queue either, so both counts are 0.
    EXPECT_TRUE(report.contains("Stamped owner_id on live rows:\n\nPatched 0 queued PUT op(s) (0 non-PUT skipped).\n"))
        << report.toStdString();
    EXPECT_EQ(count(*f.sync, "ps_crud"), queued);
}

TEST(LocalDataRepairStamp, ReplayLinesForOddQueueEntries)
{
    // Each case queues a single entry, and expected lists how the report lines after the replay
    // heading must begin, in order. A "cols" line appears only for an entry that has data, so a
    // DELETE goes straight from its op line to the result.
    const struct {
        const char* name;
        std::optional<std::string> data;
        std::vector<QString> expected;
    } cases[] = {
        {"no data", std::nullopt, {"  (no data column)"}},
        {"not an object", std::string("[1]"), {"  → parse failed: queued change is not a JSON object", "  raw: [1]"}},
        {"no table",
         std::string(R"({"op":"PUT","id":"a"})"),
         {"  op=PUT table=null id=a", "  → cannot replay (missing table/id)"}},
        {"patch without data",
         change("PATCH", "dives", "a"),
         {"  op=PATCH table=dives id=a", "  → skipped (no PATCH data)"}},
        {"unknown op",
         change("MERGE", "dives", "a", "{}"),
         {"  op=MERGE table=dives id=a", "  cols: []", "  → unknown op type"}},
        {"foreign table",
         change("DELETE", "auth.users", "a"),
         {"  op=DELETE table=auth.users id=a", "  → ERROR: not a synced table: auth.users"}},
        {"refused",
         change("DELETE", "dives", "bad"),
         {"  op=DELETE table=dives id=bad", "  → ERROR: duplicate key value violates unique constraint"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the queue to one entry numbered #1, which the heading
        // searched for below relies on.
        Fixture f;
        f.session.signIn("user-1");
        f.rest->refuse = {"bad"};
        queue(*f.sync, c.data);
        // The pass that patches queued PUTs runs before the replay, so it has to get past missing
        // data and non-object JSON for the replay heading to appear at all.
        QCoro::waitFor(f.repair->forceStampOwnerId());
        const QString report = f.report();
        const qsizetype at = report.indexOf("Replay oldest ps_crud op (#1):\n");
        ASSERT_GE(at, 0) << report.toStdString();
        // Element 0 is the heading, so expected line i is found at i + 1. value() gives an empty
        // string past the end, so a report that is too short fails the check instead of reading
        // out of range.
        const QStringList lines = report.mid(at).split('\n');
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(lines.value(qsizetype(i) + 1).startsWith(c.expected[i]))
                << lines.value(qsizetype(i) + 1).toStdString();
        EXPECT_EQ(count(*f.sync, "ps_crud"), 1) << "the replayed entry stays";
    }
}

// ---------------------------------------------------------------- share

TEST(LocalDataRepairShare, AnEmptyLogSaysSoAndAWrittenLogIsShared)
{
    Fixture f;
    QCoro::waitFor(f.repair->shareBleDebugLog());
    EXPECT_EQ(f.lastMessage(), "No BLE log yet — trigger an import to populate it, then try again.");
    EXPECT_TRUE(f.share->shared.empty());

    // Nothing waits between this line and the share, so the share has to find a log entry written
    // just before it.
    f.bleLog.log("connect AA:BB");
    QCoro::waitFor(f.repair->shareBleDebugLog());
    ASSERT_EQ(f.share->shared.size(), 1u);
    const auto& [file, subject, text] = f.share->shared[0];
    EXPECT_EQ(file, f.dir.file("ble-debug.log"));
    EXPECT_EQ(subject, "Keelbright BLE debug log");
    EXPECT_EQ(text, "Bluetooth import trace from Keelbright. No dive content — only protocol events and timings.");
}
