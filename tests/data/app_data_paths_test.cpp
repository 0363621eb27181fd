/*
 * Checks how the app's file paths are worked out at start-up: the data folder comes from the
 * environment, the migration runs if there is a Documents folder, and each path then follows the
 * place where its item ended up. Problems go to a debug log and into a start-up message, while
 * failures to find or create the data folder are thrown. Further tests cover the holder that runs
 * this resolution once and shares its result or its failure, and a reset flag that is written to
 * the preferences.
 */
#include "data/app_data_paths.h"
#include "data/app_data_paths_once.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "data/fixtures_reset_flag.h"
#include "data/preferences_store.h"
#include "data/recording_file_ops.h"
#include "support/temp_dir.h"
#include "util/debug_log.h"

namespace fs = std::filesystem;
using kb::AppDataPaths;
using kb::test::RecordingFileOps;
using kb::test::writeText;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

class AppDataPathsTest : public testing::Test {
protected:
    // Resolves with the fixture's environment and recorder. The sleeper does nothing, so a rename
    // that keeps failing is retried without delay, and log lines are collected instead of reaching
    // the shared log. Passing nullopt means that there is no Documents folder.
    [[nodiscard]] AppDataPaths resolve(std::optional<fs::path> documents)
    {
        kb::AppDataResolveOptions options;
        options.documentsFolder = [documents] { return documents; };
        options.fileOps = ops;
        options.sleeper = [](std::chrono::milliseconds) {};
        options.debugLog = [this](std::string_view line) { debugLines.emplace_back(line); };
        return kb::resolveAppDataPaths(environment, std::move(options));
    }

    kb::test::TempDir temp;
    // Holds an unrelated variable as well, so the lookup has to pick the right one.
    kb::AppEnvironment environment{{"LOCALAPPDATA", (temp.path() / "Local").string()}, {"PATH", "/bin"}};
    fs::path dataFolder = temp.path() / "Local" / "Quillmarsh" / "Keelbright";
    fs::path documents = temp.path() / "Documents";
    std::shared_ptr<RecordingFileOps> ops = std::make_shared<RecordingFileOps>();
    std::vector<std::string> debugLines;
};

void expectAllIn(const AppDataPaths& paths, const fs::path& folder)
{
    EXPECT_EQ(paths.appDatabaseFile(), folder / "brinemoor.sqlite");
    EXPECT_EQ(paths.syncDatabaseFile(), folder / "powersync.db");
    EXPECT_EQ(paths.subsurfaceCloneFolder(), folder / "subsurface_clone");
    EXPECT_EQ(paths.bleDebugLogFile(), folder / "ble-debug.log");
    EXPECT_EQ(paths.previousBleDebugLogFile(), folder / "ble-debug.log.prev");
}

} // namespace

TEST(AppDataLocationTest, JoinsLocalAppDataWithMakerAndApp)
{
    EXPECT_EQ(kb::appDataLocationFor({{"LOCALAPPDATA", "/home/diver/.local/share"}}).folder,
              fs::path("/home/diver/.local/share/Quillmarsh/Keelbright"));
    // An empty variable must fail like a missing one; joined as it is, it would give a relative
    // path that depends on the working directory.
    for (const auto& environment : {kb::AppEnvironment{}, kb::AppEnvironment{{"LOCALAPPDATA", ""}}}) {
        EXPECT_THAT([&] { (void)kb::appDataLocationFor(environment); },
                    ThrowsMessage<std::runtime_error>(StrEq("LOCALAPPDATA is not set")));
    }
}

TEST_F(AppDataPathsTest, WithoutDocumentsFolderCreatesTheDataFolderAndReportsNothing)
{
    ASSERT_FALSE(fs::exists(temp.path() / "Local"));
    const auto paths = resolve(std::nullopt);
    EXPECT_TRUE(fs::is_directory(dataFolder));
    expectAllIn(paths, dataFolder);
    // No Documents folder means that no migration ran, so there is no report at all. The next test
    // differs: a migration that found nothing leaves a report without problems.
    EXPECT_FALSE(paths.migration());
    EXPECT_THAT(debugLines, IsEmpty());
}

TEST_F(AppDataPathsTest, DocumentsWithoutItemsGivesPathsInTheDataFolder)
{
    fs::create_directories(documents);
    const auto paths = resolve(documents);
    expectAllIn(paths, dataFolder);
    ASSERT_TRUE(paths.migration());
    EXPECT_THAT(paths.migration()->problems(), IsEmpty());
    EXPECT_THAT(debugLines, IsEmpty());
    EXPECT_TRUE(fs::is_directory(dataFolder));
}

TEST_F(AppDataPathsTest, AppDatabaseThatCouldNotMoveIsUsedWhereItIs)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "ble-debug.log", "log");
    ops->fail(RecordingFileOps::Op::rename, documents / "brinemoor.sqlite", EBUSY);

    const auto paths = resolve(documents);

    // Paths are chosen item by item. The database is opened in Documents, where it still is, while
    // the log moved and the two absent items get paths in the data folder. The previous log has no
    // folder of its own and follows the log.
    EXPECT_EQ(paths.appDatabaseFile(), documents / "brinemoor.sqlite");
    EXPECT_EQ(paths.syncDatabaseFile(), dataFolder / "powersync.db");
    EXPECT_EQ(paths.subsurfaceCloneFolder(), dataFolder / "subsurface_clone");
    EXPECT_EQ(paths.bleDebugLogFile(), dataFolder / "ble-debug.log");
    EXPECT_EQ(paths.previousBleDebugLogFile(), dataFolder / "ble-debug.log.prev");
    EXPECT_THAT(debugLines, ElementsAre("App data folder: appDatabase: still in Documents (OS error 16)"));
}

TEST_F(AppDataPathsTest, StartUpMessageJoinsTheProblems)
{
    writeText(documents / "brinemoor.sqlite", "db");
    writeText(documents / "powersync.db", "old");
    writeText(dataFolder / "powersync.db", "current");
    ops->fail(RecordingFileOps::Op::rename, documents / "brinemoor.sqlite", EACCES);

    // The problems are joined with "; " in the order of the items, after one common introduction.
    EXPECT_EQ(kb::appDataMoveProblemMessage(resolve(documents)),
              "App data not fully moved out of Documents: appDatabase: still in Documents (OS error 13); "
              "powerSyncDatabase: also in Documents; using the data folder and leaving Documents alone");
    EXPECT_EQ(kb::appDataMoveProblemMessage(AppDataPaths::inFolder(dataFolder)), std::nullopt);
    // The recorder still holds its failure for the database, but with Documents empty there is
    // nothing to rename, so no message results.
    fs::remove_all(documents);
    fs::create_directories(documents);
    EXPECT_EQ(kb::appDataMoveProblemMessage(resolve(documents)), std::nullopt);
}

TEST_F(AppDataPathsTest, ProblemsGoToTheSharedDebugLogByDefault)
{
    writeText(documents / "powersync.db", "old");
    writeText(dataFolder / "powersync.db", "current");
    std::vector<std::string> captured;
    // The sink is shared by the whole process and refers to a local vector here. It has to be put
    // back before the vector goes out of scope.
    const auto previous = kb::util::setDebugLogSink([&](std::string_view line) { captured.emplace_back(line); });

    // File operations, sleeper and log are left at their defaults, so this is the test that goes
    // through the shared log.
    kb::AppDataResolveOptions options;
    options.documentsFolder = [this] { return std::optional(documents); };
    const auto paths = kb::resolveAppDataPaths(environment, std::move(options));
    kb::util::setDebugLogSink(previous);

    EXPECT_THAT(captured,
                ElementsAre("App data folder: powerSyncDatabase: also in Documents; "
                            "using the data folder and leaving Documents alone"));
    EXPECT_EQ(paths.syncDatabaseFile(), dataFolder / "powersync.db");
}

TEST_F(AppDataPathsTest, FailuresOfTheLookupsPassOn)
{
    environment.erase("LOCALAPPDATA");
    EXPECT_THAT([&] { (void)resolve(std::nullopt); },
                ThrowsMessage<std::runtime_error>(StrEq("LOCALAPPDATA is not set")));

    // The variable now names a file, so the folders below it cannot be created. The error must
    // come out both without a Documents folder and with one.
    environment["LOCALAPPDATA"] = (temp.path() / "a-file").string();
    writeText(temp.path() / "a-file", "not a folder");
    EXPECT_THROW((void)resolve(std::nullopt), fs::filesystem_error);
    EXPECT_THROW((void)resolve(documents), fs::filesystem_error);
}

TEST(AppDataPathsOnceTest, EveryCallerSharesOneResolutionEvenWhileItRuns)
{
    kb::test::TempDir temp;
    std::atomic<int> runs{0};
    // Holds the resolution open until the test releases it, so the second call surely arrives
    // while the first is still running.
    std::latch release(1);
    kb::AppDataPathsOnce once([&] {
        ++runs;
        release.wait();
        return AppDataPaths::inFolder(temp.path());
    });

    // get() must return while the resolution is blocked. If it ran the function on the calling
    // thread, the test would hang here, since the release comes later.
    auto first = once.get();
    auto second = once.get();
    EXPECT_FALSE(second.isFinished()) << "the second caller must wait for the first resolution";
    release.count_down();

    const auto a = first.result();
    const auto b = second.result();
    const auto c = once.get().result();
    // Compares addresses: callers during and after the resolution share one object, not equal
    // copies.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    EXPECT_EQ(a->appDatabaseFile(), temp.path() / "brinemoor.sqlite");
    EXPECT_EQ(runs.load(), 1);
}

TEST(AppDataPathsOnceTest, AFailureIsKeptAndNeverRetried)
{
    std::atomic<int> runs{0};
    // The return type is written out because a body that just throws would be deduced as void.
    kb::AppDataPathsOnce once([&]() -> AppDataPaths {
        ++runs;
        throw std::runtime_error("LOCALAPPDATA is not set");
    });
    auto first = once.get();
    auto second = once.get();
    for (auto* future : {&first, &second}) {
        EXPECT_THAT([&] { (void)future->result(); },
                    ThrowsMessage<std::runtime_error>(StrEq("LOCALAPPDATA is not set")));
    }
    // A caller that comes after the failure gets the same stored exception, and the count below
    // shows that the function did not run again.
    EXPECT_THAT([&] { (void)once.get().result(); },
                ThrowsMessage<std::runtime_error>(StrEq("LOCALAPPDATA is not set")));
    EXPECT_EQ(runs.load(), 1);
}

TEST(MarkFixturesBlockedTest, StoresTheResetFlag)
{
    kb::test::TempDir temp;
    const auto file = QString::fromStdString((temp.path() / "preferences.json").string());
    {
        kb::PreferencesStore store(file);
        EXPECT_EQ(kb::markFixturesBlocked(store), std::nullopt);
    }
    kb::PreferencesStore reread(file);
    EXPECT_EQ(reread.getBool(QStringLiteral("fixtures_blocked_after_reset")), true);
}
