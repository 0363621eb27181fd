// A whole import as the diver waits for it: 50 one-hour dives at one-second
// samples on the protocol-level simulated dive computer (no link latency),
// through ImportNotifier (connect, identity, manifest, download, parse,
// convert, grouped store) into fresh database files, with the disk flushes
// SQLite asks for counted. Target: under 30 ms per dive.
#include <benchmark/benchmark.h>

#include <QBluetoothAddress>
#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "data/db/app_database.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/import_state_dao.h"
#include "data/db/sync/powersync_database.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "shearwater/ble/shearwater_ble_transport.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "shearwater/import/import_notifier.h"
#include "sqlite_sync_counter.h"
#include "storage_bench_support.h"
#include "support/dive_log_builder.h"

namespace {

using namespace kb;
using namespace kb::shearwater;

// An hour on the loop at one-second samples: down to 40 m, a wobbling
// bottom, stops on the way up, with sensor noise so the log compresses as a
// real one does.
std::vector<std::uint8_t> hourLog(std::uint32_t startTime, std::mt19937& random)
{
    using kb::test::DiveLogBuilder;
    // Small whole steps from -2 to 2, added to depth, ppO2 and cell readings. The generator comes
    // from the caller, so the noise runs on from one dive to the next and no two logs start from
    // the same state.
    std::uniform_int_distribution<int> noise(-2, 2);
    DiveLogBuilder b(DiveLogBuilder::Layout::recordStructured);
    b.startTime(startTime)
        .logVersion(14)
        .gas(0, 21, 35)
        .gas(5, 10, 50)
        .enabledGases(0x21)
        .sampleInterval(1000)
        .calibration(7, 2200, 2250, 2300);
    // 3,600 samples at the interval of 1,000 ms set above make the hour. The depth grows evenly to
    // 40 m in 240 samples (sample 120 is at 20 m), then moves between 40 and 37.6 m until sample
    // 2,400, then falls evenly over the last 1,200.
    constexpr int kSamples = 3600;
    for (int i = 0; i < kSamples; ++i) {
        double depthM = 0;
        if (i < 240)
            depthM = 40.0 * i / 240;
        else if (i < 2400)
            depthM = 40.0 - (i % 97) / 40.0;
        else
            depthM = std::max(0.0, 40.0 * (kSamples - i) / 1200.0);
        kb::test::LogSample s;
        // Depth is stored in tenths of a metre, so 20 m becomes 200 plus or minus 2. The clamp
        // matters near the surface: a negative sum cast to 16 bits unsigned would wrap to a depth
        // of more than 6,000 m.
        s.depth = static_cast<std::uint16_t>(std::max(0, static_cast<int>(depthM * 10) + noise(random)));
        s.o2 = 10;
        s.he = 50;
        s.ppo2 = static_cast<std::uint8_t>(128 + noise(random));
        s.setpoint = 130;
        s.cell1 = static_cast<std::uint8_t>(57 + noise(random));
        s.cell2 = static_cast<std::uint8_t>(58 + noise(random));
        s.cell3 = static_cast<std::uint8_t>(59 + noise(random));
        s.temperature = 12;
        // Grows with time and stays small enough for a byte: the last sample, 3,599, gives 35.
        s.cns = static_cast<std::uint8_t>(i / 100);
        s.decoStopDepth = static_cast<std::uint16_t>(i > 2400 ? 6 : 0);
        s.tts = static_cast<std::uint16_t>(i / 60);
        s.tank0 = 0xFFFF;
        s.tank1 = 0xFFFF;
        b.sample(s);
    }
    return b.build();
}

// Blocks until the task ends, turning the event loop meanwhile. The result is dropped and
// exceptions are swallowed, so a failed step shows only in the state of the flow, which the
// benchmark checks at the end. The lambda holds the task by reference; that works because waitFor
// does not return before the task is done.
template <typename T>
void finish(QCoro::Task<T> task)
{
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
        }
    }());
}

void BM_ImportFiftyHourDives(benchmark::State& state)
{
    kb::bench::qtApp();
    kb::bench::SqliteSyncCounter& flushes = kb::bench::SqliteSyncCounter::instance();
    const int diveCount = std::getenv("KB_BENCH_SMOKE") != nullptr ? 3 : 50;
    const std::filesystem::path logDir = kb::bench::freshFolder("import_ble_log");
    // The logger is a single shared instance that can outlive this function, so the provider holds
    // its own copy of the folder path.
    BleDebugLogger::instance().setPathsProvider([logDir] {
        return QtFuture::makeReadyFuture(
            BleDebugLogger::Paths{logDir / "ble-debug.log", logDir / "ble-debug.log.prev"});
    });
    // A fixed seed, so that the logs are the same from run to run and timings can be compared.
    std::mt19937 random(3);
    // Built once and shared by the iterations. Each iteration starts with new database files, so
    // the same dives count as new again and are downloaded in full.
    auto computer = std::make_shared<SimulatedDiveComputer>();
    for (int i = 0; i < diveCount; ++i) {
        // One dive a day with its own number: the fiftieth is number 149 and starts at 1704233600,
        // which still fits 32 bits.
        const auto start = static_cast<std::uint32_t>(1700000000 + i * 86400);
        computer->addDive(static_cast<std::uint16_t>(100 + i), start, hourLog(start, random));
    }
    const kb::bench::SignedInBenchSession session;
    std::int64_t flushCount = 0;
    std::int64_t imported = 0;
    double timedMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = kb::bench::freshFolder("import_dives");
        {
            // The inner scope closes the flow, the DAOs and both databases before the folder below
            // them is removed.
            db::AppDatabase app(dir / "brinemoor.sqlite");
            (void)app.connection();
            std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir / "powersync.db");
            db::DiveDao dives(app, *sync, session);
            db::EquipmentDao equipment(*sync, session);
            db::ImportStateDao importState(app);
            auto central = std::make_shared<SimulatedBleCentral>();
            // The address and name are repeated in the device handed to selectRealDevice below;
            // the two places have to agree for the flow to reach this computer.
            central->addDevice(QStringLiteral("AA:BB:CC:00:00:01"), QStringLiteral("Petrel 3"), computer);
            ImportNotifierOptions options;
            options.central = central;
            options.offerSimulatedDevice = false;
            auto factory = central->ioFactory();
            // Each call makes a new transport over the simulated central, so the import runs the
            // transport code while no Bluetooth adapter is involved.
            options.makeTransport = [factory] {
                ShearwaterBleTransport::Options o;
                o.ioFactory = factory;
                return std::make_shared<ShearwaterBleTransport>(o);
            };
            ImportNotifier flow(dives, equipment, importState, nullptr, options);
            const platform::BleDevice device = {
                QStringLiteral("AA:BB:CC:00:00:01"), QStringLiteral("Petrel 3"),
                QBluetoothDeviceInfo(QBluetoothAddress(QStringLiteral("AA:BB:CC:00:00:01")), QStringLiteral("Petrel 3"),
                                     0)};
            // Reset as the last step of the setup, so flushes from opening the databases are left
            // out of the count.
            flushes.reset();
            state.ResumeTiming();
            // Measured separately from the benchmark's own timer because the total is divided by
            // dives, not by iterations.
            const auto started = std::chrono::steady_clock::now();
            // The three steps depend on each other: the device must be connected before its
            // manifest can be read, and newDives() is only filled once the manifest has been
            // compared with the stored dives.
            finish(flow.selectRealDevice(device));
            finish(flow.readManifestAndFilterNew());
            finish(flow.downloadAll(flow.newDives()));
            timedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            state.PauseTiming();
            // Read before the scope ends, so flushes made while the databases close are not
            // counted.
            flushCount += flushes.flushes();
            imported += flow.importedCount();
            if (flow.state() != ImportFlowState::done)
                state.SkipWithError("the import did not finish");
        }
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(imported);
    // The divisor is at least 1, so a run that imported nothing does not divide by zero. Three
    // iterations of 50 dives divide by 150: 3,000 ms in total would be 20 ms per dive.
    state.counters["ms_per_dive"] = timedMs / static_cast<double>(std::max<std::int64_t>(1, imported));
    state.counters["flushes_per_dive"] =
        static_cast<double>(flushCount) / static_cast<double>(std::max<std::int64_t>(1, imported));
}
// Wall clock time, since CPU time of the main thread would miss waiting and work done on other
// threads.
BENCHMARK(BM_ImportFiftyHourDives)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
