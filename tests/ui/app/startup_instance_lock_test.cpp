// A second start over a data folder another instance holds: it ends at once
// and touches nothing (no move out of Documents, no database, no settings).
#include "ui/app/startup.h"

#include "platform/instance/instance_lock.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kb::ui {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesInFolder(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(StartupInstanceLock, ASecondInstanceOnTheSameDataFolderEndsWithoutTouchingIt)
{
    test::TempDir home;
    test::TempDir local;
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local.path().string()));
    // What an older installation left in Documents: the first instance's
    // start moves it in, a second start must not.
    const fs::path documents = home.path() / "Documents";
    fs::create_directories(documents);
    std::ofstream(documents / "ble-debug.log") << "older log\n";
    const fs::path dataFolder = local.path() / "Quillmarsh" / "Keelbright";

    platform::InstanceLock running(QString::fromStdString(dataFolder.string()));
    ASSERT_EQ(running.tryTake(), platform::InstanceLock::Outcome::taken);

    StartupOutcome outcome = QCoro::waitFor(runStartup());
    EXPECT_TRUE(outcome.alreadyRunning);
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(outcome.objects);
    EXPECT_TRUE(fs::exists(documents / "ble-debug.log"));
    EXPECT_EQ(namesInFolder(dataFolder), std::set<std::string>{"keelbright.lock"});
}

TEST(StartupInstanceLock, ADataFolderThatCannotBeWrittenEndsStartUpNamingIt)
{
    test::TempDir home;
    test::TempDir local;
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    // A file where the maker's folder should be: the data folder under it can
    // never be made, whoever runs the test (root included).
    std::ofstream(local.path() / "Quillmarsh") << "not a folder\n";
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local.path().string()));

    StartupOutcome outcome = QCoro::waitFor(runStartup());
    EXPECT_FALSE(outcome.alreadyRunning);
    EXPECT_FALSE(outcome.objects);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->step(), QStringLiteral("lockDataFolder"));
    const QString folder = QString::fromStdString((local.path() / "Quillmarsh" / "Keelbright").string());
    EXPECT_TRUE(outcome.failure->error().startsWith(QStringLiteral("The data folder ") + folder +
                                                    QStringLiteral(" cannot be written")))
        << outcome.failure->error().toStdString();
}

} // namespace
} // namespace kb::ui
