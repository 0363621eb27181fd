/*
 * Checks that supplyLocalAppData fills LOCALAPPDATA from XDG_DATA_HOME and returns true when the
 * variable is unset or empty, and returns false when it already has a value, which it leaves as it
 * is. The test writes the real process environment, so a guard saves both variables first.
 */
#include "platform/local_app_data.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include "data/app_data_paths.h"
#include "support/temp_dir.h"

namespace {

// Puts the variables back so other tests see the environment they started with.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::vector<const char*> names)
    {
        // An unset variable is saved as nullopt and an empty one as an empty array, so the
        // destructor can remove the first and restore the second.
        for (const char* name : names)
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    ~EnvironmentGuard()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    // Only the pointers are kept, so the names must outlive the guard; string literals do.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

} // namespace

TEST(LocalAppDataTest, LinuxSuppliesTheXdgDataHomeWhereLocalAppDataIsMissing)
{
    EnvironmentGuard guard({"LOCALAPPDATA", "XDG_DATA_HOME"});
    kb::test::TempDir temp;
    const auto xdg = QString::fromStdString((temp.path() / "xdg-data").string());
    qputenv("XDG_DATA_HOME", xdg.toLocal8Bit());

    for (const bool setEmpty : {false, true}) {
        SCOPED_TRACE(setEmpty ? "empty" : "unset");
        if (setEmpty)
            qputenv("LOCALAPPDATA", "");
        else
            qunsetenv("LOCALAPPDATA");
        EXPECT_TRUE(kb::platform::supplyLocalAppData());
        EXPECT_EQ(qEnvironmentVariable("LOCALAPPDATA"), xdg);
        EXPECT_EQ(kb::appDataLocationFor(kb::processEnvironment()).folder,
                  temp.path() / "xdg-data" / "Quillmarsh" / "Keelbright");
    }

    qputenv("LOCALAPPDATA", "/somewhere/else");
    EXPECT_FALSE(kb::platform::supplyLocalAppData());
    EXPECT_EQ(qEnvironmentVariable("LOCALAPPDATA"), QStringLiteral("/somewhere/else"));
}
