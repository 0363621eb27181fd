// Each test runs in its own process (CTest runs them one by one), which the
// once-per-process data folder needs.
#include "ui/app/startup.h"

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/table_ops.h"
#include "platform/instance/instance_lock.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/loopback_http_server.h"
#include "support/qt/memory_key_store.h"
#include "support/temp_dir.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/backend_session.h"
#include "sync/cloud/cloud_sync_coordinator.h"
#include "support/qt/run_task.h"
#include "util/debug_log.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kb::ui {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty home and local folder, and collects the debug log in `lines`. Tests
// plant files or options first, call start(), then check the returned objects, the folder and the
// log.
class StartupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A home without Documents: nothing to move.
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        // Start-up derives its data folder from the environment, so both variables must be set
        // before start() is called.
        qputenv("LOCALAPPDATA", QByteArray::fromStdString(local.path().string()));
        // The sink captures this fixture, so TearDown must put the previous one back before the
        // fixture is destroyed. Each line is copied into a string because the view may not outlive
        // the call.
        previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { util::setDebugLogSink(previous); }

    // Only names the folder and does not create it. A test that plants something inside creates
    // the folder first.
    fs::path dataFolder() const { return local.path() / "Quillmarsh" / "Keelbright"; }

    // Runs the start-up coroutine to its end and hands the objects to the test, which then owns
    // them. A failure is thrown, so a test that expects one can catch it and any other test fails
    // on it. A start that finds another instance running gives a null pointer instead, hence the
    // assertions on the result.
    std::unique_ptr<StartupObjects> start(StartupOptions options = {})
    {
        StartupOutcome outcome = QCoro::waitFor(runStartup(std::move(options)));
        if (outcome.failure)
            throw *outcome.failure;
        // The move is needed: the pointer is a member of a local, which a plain return would try
        // to copy.
        return std::move(outcome.objects);
    }

    test::TempDir home;
    test::TempDir local;
    std::vector<std::string> lines;
    util::DebugLogSink previous;
};

TEST_F(StartupTest, OpensBothDatabasesAndLoadsTheSettingsInTheDataFolder)
{
    auto objects = start();
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->paths->appDatabaseFile().parent_path(), dataFolder());
    EXPECT_TRUE(fs::exists(dataFolder() / "powersync.db"));
    // The dive copy's first statement created the app database.
    EXPECT_TRUE(fs::exists(objects->paths->appDatabaseFile()));
    EXPECT_TRUE(objects->appDatabase->isOpen());
    EXPECT_TRUE(fs::exists(dataFolder() / "preferences.json"));
    // No preferences file existed before this start, so this theme and the disabled crash reporter
    // below are the defaults.
    EXPECT_EQ(objects->settings->themeId(), QStringLiteral("wreck"));
    EXPECT_FALSE(objects->crashReporter->enabled());
    EXPECT_THAT(lines, testing::Not(testing::Contains(testing::HasSubstr("failed"))));
}

TEST_F(StartupTest, DivesOnlyTheAppDatabaseHoldsAreCopiedIntoTheSyncDatabase)
{
    fs::create_directories(dataFolder());
    {
        // The inner scope closes this database before start-up opens the same file.
        db::AppDatabase app(dataFolder() / "brinemoor.sqlite");
        // Each dive gets its own id, number, start time and last blob byte, so none looks like a
        // repeat of another: n = 1 starts at 1700010000 and ends at 1700013000, n = 2 starts at
        // 1700020000.
        for (int n = 1; n <= 3; ++n) {
            db::Dive dive;
            dive.id = "app-only-" + std::to_string(n);
            dive.dcSerial = 0xA1B2C3;
            dive.dcDiveNumber = n;
            dive.startTime = 1700000000 + n * 10000;
            dive.endTime = dive.startTime + 3000;
            dive.durationSeconds = 3000;
            dive.maxDepthMm = 30000;
            dive.sampleIntervalMs = 2000;
            dive.gasMixesJson = R"([{"o2":21,"he":0,"dil":true}])";
            dive.rawBlob = {0xDE, 0xAD, static_cast<std::uint8_t>(n)};
            db::DiveSample samples;
            samples.diveId = dive.id;
            samples.sampleCount = 0;
            for (const auto& [table, values] :
                 {std::pair{"dives", dive.toColumns()}, std::pair{"dive_samples", samples.toColumns()}}) {
                // Statement and bound values are built from the same column set, so the
                // placeholders and the values line up for either table.
                app.connection().execute(db::detail::insertSql(table, values), db::detail::boundValues(values));
            }
        }
    }
    auto objects = start();
    // The sync database is new in this folder, so its three rows can only have come from the copy.
    EXPECT_EQ(objects->syncDatabase->get("SELECT COUNT(*) AS n FROM dives").integer("n"), 3);
    EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("copied 3 dive(s)")));
}

TEST_F(StartupTest, OrphanPurgeWritesItsCountOnlyWhenItRemovedRows)
{
    int calls = 0;
    // The braces fill the options by position: the purge function first, then the next option left
    // unset. The 3 it returns is the count expected in the log line below.
    auto objects = start({[&](db::PowerSyncDatabase&, const db::SessionSource&) {
                              ++calls;
                              return 3;
                          },
                          std::nullopt});
    EXPECT_EQ(calls, 1);
    // A plain string here must equal the whole line, while the next test looks for a part, so that
    // a line with any count would fail it.
    EXPECT_THAT(lines, testing::Contains("purgeOrphanedBailoutCarry: removed 3 orphan row(s)"));
}

TEST_F(StartupTest, NothingPurgedWritesNoLine)
{
    auto objects = start({[](db::PowerSyncDatabase&, const db::SessionSource&) { return 0; }, std::nullopt});
    EXPECT_THAT(lines, testing::Not(testing::Contains(testing::HasSubstr("purgeOrphanedBailoutCarry"))));
}

TEST_F(StartupTest, AFailedPurgeIsLoggedAndStartUpGoesOn)
{
    // The lambda only throws, so its int return type has to be spelled out; it would otherwise be
    // deduced as void. The exception must stop inside start-up, or start() would not return.
    auto objects = start(
        {[](db::PowerSyncDatabase&, const db::SessionSource&) -> int { throw std::runtime_error("disk I/O error"); },
         std::nullopt});
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->settings);
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("purgeOrphanedBailoutCarry failed: disk I/O error")));
}

TEST_F(StartupTest, ADataFolderUnderARegularFileEndsStartUpAtThatStep)
{
    // The temporary stream closes at the end of this statement, so the file is on disk before
    // start-up runs.
    std::ofstream(local.path() / "Quillmarsh") << "not a folder";
    try {
        start();
        // Reached only if start() returned. An exception of another type is not caught here and
        // fails the test as well.
        FAIL() << "start-up went on";
    } catch (const StartupFailure& failure) {
        // The lock is taken before anything in the folder is touched: its
        // step is the first to find the folder cannot be made, and names it.
        EXPECT_EQ(failure.step(), QStringLiteral("lockDataFolder"));
        EXPECT_TRUE(failure.error().contains(QStringLiteral("cannot be written"))) << failure.error().toStdString();
    }
    // The failure has to reach the log as well as the caller.
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("lockDataFolder failed: The data folder ")));
}

// Start-up looks at what holds the lock's name before anything opens it: a
// pipe would block it with no window, a link to a device feed it for ever.
TEST_F(StartupTest, APipeAtTheLocksNameIsClearedAndTheStartGoesOn)
{
    // Neither the pipe nor the link in the next test can be made until their folder exists.
    fs::create_directories(dataFolder());
    ASSERT_EQ(::mkfifo((dataFolder() / "keelbright.lock").c_str(), 0600), 0);
    auto objects = start();
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->instanceLock->isHeld());
    // The pipe is moved out of the way, not deleted; the log line is what tells the two apart
    // here.
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("InstanceLock: moved ")));
}

TEST_F(StartupTest, ALinkToADeviceAtTheLocksNameIsRemovedAndTheStartGoesOn)
{
    fs::create_directories(dataFolder());
    fs::create_symlink("/dev/zero", dataFolder() / "keelbright.lock");
    auto objects = start();
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->instanceLock->isHeld());
    // This looks at the name itself and does not follow a link, so a regular lock file in its
    // place passes.
    EXPECT_FALSE(fs::is_symlink(dataFolder() / "keelbright.lock"));
}

TEST_F(StartupTest, AFolderWhereTheSyncDatabaseGoesEndsStartUpThere)
{
    // One call makes both the data folder and a directory named like the database file. The lock
    // can still be taken, so start-up gets past that step and stops at opening the database.
    fs::create_directories(dataFolder() / "powersync.db");
    try {
        start();
        FAIL() << "start-up went on";
    } catch (const StartupFailure& failure) {
        EXPECT_EQ(failure.step(), QStringLiteral("openPowerSyncDatabase"));
    }
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("openPowerSyncDatabase failed: ")));
}

TEST_F(StartupTest, WithoutABackendStartUpStaysSignedOutAndSendsNothing)
{
    StartupOptions options;
    // An explicit configuration with nothing filled in, as opposed to leaving the option unset.
    options.cloud = cloud::CloudConfig{};
    // The test keeps a share of the key store, so it can look inside after the options have been
    // moved away.
    auto keyStore = std::make_shared<test::MemoryKeyStore>();
    options.keyStore = keyStore;
    auto objects = start(std::move(options));
    EXPECT_FALSE(objects->backendClient);
    ASSERT_TRUE(objects->session);
    EXPECT_FALSE(objects->session->currentSession());
    EXPECT_TRUE(keyStore->values.isEmpty());
    ASSERT_TRUE(objects->authService);
    EXPECT_FALSE(objects->authService->isSignedIn());
    const cloud::AuthResult result =
        test::runTask(objects->authService->signIn(QStringLiteral("diver@example.test"), QStringLiteral("secret7")));
    // Fatal on purpose: std::get on the next line throws if the result holds anything else.
    ASSERT_TRUE(std::holds_alternative<cloud::AuthFailure>(result));
    EXPECT_EQ(std::get<cloud::AuthFailure>(result).message, cloud::AuthService::kNotConfigured);
    EXPECT_FALSE(objects->coordinator);
    EXPECT_FALSE(objects->cloudWiper);
    EXPECT_TRUE(objects->usageTracker);
}

// A kept session: the coordinator connects the replication client at once,
// whose stream goes to the replication endpoint with the session's token.
TEST_F(StartupTest, WithABackendAndAKeptSessionTheReplicationClientConnects)
{
    // Two servers, so that a request shows by its port which endpoint it was meant for.
    test::LoopbackHttpServer backend;
    test::LoopbackHttpServer replication;
    const cloud::BackendSession kept{QStringLiteral("access-1"),
                                     QStringLiteral("refresh-1"),
                                     4102444800,
                                     {QStringLiteral("user-7"), QStringLiteral("diver@example.test")}};
    auto keyStore = std::make_shared<test::MemoryKeyStore>();
    // The session must be in the store, as JSON under this key, before start-up looks for it.
    keyStore->values.insert(QStringLiteral("backend_session"), QJsonDocument(kept.toJson()).toJson());
    StartupOptions options;
    // Filled by position: the backend's address, its key, then the replication address.
    options.cloud = cloud::CloudConfig{QStringLiteral("http://127.0.0.1:%1").arg(backend.port()),
                                       QStringLiteral("public-key"),
                                       QStringLiteral("http://127.0.0.1:%1").arg(replication.port()),
                                       {}};
    options.keyStore = keyStore;

    auto objects = start(std::move(options));
    ASSERT_TRUE(objects->authService);
    EXPECT_TRUE(objects->authService->isSignedIn());
    ASSERT_TRUE(objects->coordinator);
    EXPECT_TRUE(objects->coordinator->connected());
    EXPECT_TRUE(objects->cloudWiper);
    // Waits up to five seconds for the stream request, and is fatal because front() needs at least
    // one.
    ASSERT_TRUE(replication.waitForRequests(1, 5000));
    EXPECT_EQ(replication.requests().front().path, QByteArray("/sync/stream"));
    EXPECT_FALSE(backend.waitForRequests(1, 100)) << "a restored session is not backfilled nor refreshed";
}

TEST_F(StartupTest, WithABackendTheKeptSessionIsRestoredWithoutARequest)
{
    test::LoopbackHttpServer server;
    const cloud::BackendSession kept{QStringLiteral("access-1"),
                                     QStringLiteral("refresh-1"),
                                     4102444800,
                                     {QStringLiteral("user-7"), QStringLiteral("diver@example.test")}};
    auto keyStore = std::make_shared<test::MemoryKeyStore>();
    keyStore->values.insert(QStringLiteral("backend_session"), QJsonDocument(kept.toJson()).toJson());
    StartupOptions options;
    // The replication address is left empty here, unlike in the test above, so only the backend
    // could be contacted.
    options.cloud = cloud::CloudConfig{
        QStringLiteral("http://127.0.0.1:%1").arg(server.port()), QStringLiteral("public-key"), {}, {}};
    options.keyStore = keyStore;

    auto objects = start(std::move(options));
    ASSERT_TRUE(objects->backendClient);
    ASSERT_TRUE(objects->session->currentSession());
    EXPECT_EQ(objects->session->currentUserId(), "user-7");
    EXPECT_EQ(objects->session->currentSession()->accessToken, "access-1");
    // Passing means that nothing arrived, so this waits out the full 200 ms each time.
    EXPECT_FALSE(server.waitForRequests(1, 200));
}

} // namespace
} // namespace kb::ui
