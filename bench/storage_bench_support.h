// Shared set-up of the storage benchmarks: the Qt application that watches
// and timers need, and an empty folder per benchmark under the temp folder.
#pragma once

#include <QCoreApplication>

#include "data/db/sync/session_source.h"

#include <filesystem>
#include <string>

namespace kb::bench {

inline QCoreApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "kb_storage_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

inline std::filesystem::path freshFolder(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kb_bench_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

/// A session that is always signed in, so writers stamp an owner as they do
/// for a signed-in diver.
class SignedInBenchSession : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override
    {
        return db::AuthSession{"bench-user", "token", std::nullopt};
    }
};

} // namespace kb::bench
