// Start-up cost of the app database: the one-time upgrade of an old file
// holding a realistic log, and the first-statement open of a current file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "data/db/app_database.h"

namespace {

namespace fs = std::filesystem;
using kb::db::AppDatabase;
using kb::db::Bytes;
using kb::db::SqlConnection;
using kb::db::SqlValue;

constexpr int kDiveCount = 5000;
// 5,000 logs of 2,048 bytes put about 10 MB of blobs in the file.
constexpr std::size_t kRawLogBytes = 2048;

// Owns a temporary folder from construction to destruction. Copying is deleted because a second
// owner would remove the folder while the first still uses it.
class ScratchDir {
public:
    ScratchDir()
    {
        // The random suffix keeps two runs at the same time out of each other's folder.
        std::random_device seed;
        m_path = fs::temp_directory_path() / ("kb-app-db-bench-" + std::to_string(seed()));
        fs::create_directories(m_path);
    }
    ~ScratchDir()
    {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] fs::path file(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// A file at schema version 1 with kDiveCount dives (the columns version 1
// had), each with a raw log and an annotation.
void writeVersion1Log(const fs::path& file)
{
    SqlConnection db;
    db.open(file);
    kb::db::app_schema::createSchemaAsOfVersion(db, 1);
    // The fixed seed gives the same raw logs on every run, so timings compare like with like.
    std::mt19937 random(7);
    Bytes rawLog(kRawLogBytes);
    // One transaction for all 10,000 inserts; otherwise SQLite would commit each of them
    // separately.
    db.transaction([&] {
        for (int i = 0; i < kDiveCount; ++i) {
            for (auto& byte : rawLog) {
                byte = static_cast<std::uint8_t>(random());
            }
            const std::string id = "dive" + std::to_string(i);
            // One dive a day, in epoch seconds: dive 1 starts at 1600086400. The 64-bit arithmetic
            // matters if kDiveCount grows, as starts beyond i = 6336 no longer fit in 32 bits.
            const std::int64_t start = 1600000000 + std::int64_t{i} * 86400;
            db.execute("INSERT INTO dives (id, dc_serial, dc_dive_number, start_time, end_time, utc_offset_minutes, "
                       "duration_seconds, max_depth_mm, dive_mode, deco_model, gf_low, gf_high, "
                       "atmospheric_pressure_mbar, water_density, log_version, dc_model, dc_firmware, "
                       "sample_interval_ms, gas_mixes_json, raw_blob, parser_version, imported_at) VALUES "
                       "(?, 305419896, ?, ?, ?, NULL, 3600, 42000, 0, 0, 30, 70, 1013, 1025, 14, 6, NULL, 10000, "
                       "'[{\"o2\":21,\"he\":35,\"dil\":true}]', ?, 1, ?)",
                       {SqlValue(id), SqlValue(std::int64_t{i}), SqlValue(start), SqlValue(start + 3600),
                        SqlValue(rawLog), SqlValue(start + 7200)});
            // Annotation times are in milliseconds, unlike the dive's seconds: 1600000000 becomes
            // 1600000000000.
            db.execute("INSERT INTO dive_annotations (dive_id, site_name, notes, rating, created_at, updated_at, "
                       "version, sync_status) VALUES (?, 'Blue Hole', 'Good viz', 4, ?, ?, 1, 0)",
                       {SqlValue(id), SqlValue(start * 1000), SqlValue(start * 1000)});
        }
    });
}

// The upgrade rewrites the file it opens, so each iteration works on a new copy and the version 1
// original stays as written.
void BM_UpgradeVersion1With5000Dives(benchmark::State& state)
{
    ScratchDir dir;
    const fs::path original = dir.file("v1.sqlite");
    const fs::path working = dir.file("brinemoor.sqlite");
    writeVersion1Log(original);
    for (auto _ : state) {
        state.PauseTiming();
        // From the second iteration on, the copy replaces the file upgraded by the previous one,
        // whose database object is already destroyed.
        fs::copy_file(original, working, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        AppDatabase db(working);
        // The file is opened by the first statement, so this count sets off the upgrade being
        // timed.
        benchmark::DoNotOptimize(db.quarantineCount());
    }
    state.counters["dives"] = kDiveCount;
}
BENCHMARK(BM_UpgradeVersion1With5000Dives)->Unit(benchmark::kMillisecond);

void BM_FirstStatementOfCurrentFile(benchmark::State& state)
{
    ScratchDir dir;
    const fs::path file = dir.file("brinemoor.sqlite");
    {
        // Creates the file at the current schema and destroys the object before the loop, so no
        // timed iteration pays for creation.
        AppDatabase db(file);
        (void)db.quarantineCount();
    }
    for (auto _ : state) {
        // A new object per iteration, since a reused one would already have its file open.
        AppDatabase db(file);
        benchmark::DoNotOptimize(db.quarantineCount());
    }
}
BENCHMARK(BM_FirstStatementOfCurrentFile)->Unit(benchmark::kMicrosecond);

} // namespace
