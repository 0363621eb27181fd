// Shared set-up of the storage benchmarks: the Qt application that watches
// and timers need, and an empty folder per benchmark under the temp folder.
#pragma once

#include <QCoreApplication>

#include "data/db/rows/dive_row.h"
#include "data/db/sync/session_source.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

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
    // The process id keeps two benchmark runs on one machine (two checkouts
    // building at once) out of each other's databases.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kb_bench_" + name + "_" + std::to_string(::getpid()));
    // Removed when the run ends, or every run would leave its databases behind.
    static std::vector<std::filesystem::path> made;
    if (made.empty())
        std::atexit([] {
            for (const auto& folder : made) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    made.push_back(dir);
    return dir;
}

/// Dive number `i` of a long log as the app database keeps it: an hour at
/// 40 m every two hours, with `rawLog` as its raw log.
inline db::Dive benchAppDive(int i, db::Bytes rawLog)
{
    db::Dive dive;
    dive.id = "dive" + std::to_string(i);
    dive.dcSerial = 1;
    dive.dcDiveNumber = i;
    dive.startTime = 1700000000 + static_cast<std::int64_t>(i) * 7200;
    dive.endTime = dive.startTime + 3600;
    dive.durationSeconds = 3600;
    dive.maxDepthMm = 40000;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = 6;
    dive.sampleIntervalMs = 2000;
    dive.gasMixesJson = R"([{"o2":21,"he":35,"dil":true}])";
    dive.rawBlob = std::move(rawLog);
    dive.parserVersion = 1;
    dive.importedAt = 1700000000;
    return dive;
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

/// Nobody signed in: rows are written without an owner.
class SignedOutBenchSession : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

} // namespace kb::bench
