// A local dive log for the Subsurface sync and import tests: both databases
// in a temporary folder with the dive, annotation and equipment stores over
// them, and small closed-circuit dives to store.
#pragma once

#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/table_ops.h"
#include "data/models/dive.h"
#include "support/fake_session_source.h"
#include "support/temp_dir.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kb::test {

inline constexpr std::int64_t kLogSerial = 0xB89641E4;

/// Dive `number` of the test computer, starting at `start` (epoch seconds),
/// with `samples` ten-second samples down to 20 m and back.
inline model::ConvertedDive subsurfaceTestDive(std::int64_t number, std::int64_t start, int samples = 8)
{
    model::ConvertedDive converted;
    model::Dive& dive = converted.dive;
    dive.dcSerial = kLogSerial;
    dive.dcDiveNumber = number;
    dive.startTime = model::EpochSeconds(std::chrono::seconds(start));
    dive.duration = std::chrono::seconds(10 * samples);
    dive.endTime = dive.startTime + dive.duration;
    dive.id = model::generateDiveId(kLogSerial, number, start);
    dive.maxDepth = 20.0;
    dive.diveMode = model::DiveMode::cc;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = model::ShearwaterModel::petrel3;
    dive.gasMixes = {model::makeGasMix(21, 35, true), model::makeGasMix(50, 0)};
    dive.sampleIntervalMs = 10000;
    dive.sensorCalibration = {0.021, 0.021, 0.021};
    model::SampleSet& s = converted.samples;
    s.sampleCount = samples;
    s.sampleIntervalMs = 10000;
    for (int i = 0; i < samples; ++i) {
        const float depth = 20.0F * static_cast<float>(i < samples / 2 ? i : samples - 1 - i) /
            static_cast<float>(samples / 2);
        s.depth.push_back(depth);
        s.temperature.push_back(14.0F);
        s.ppo2.push_back(1.2F);
        s.cellMv0.push_back(45.0F);
        s.cellMv1.push_back(44.5F);
        s.cellMv2.push_back(45.5F);
        s.setpoint.push_back(1.2F);
        s.cns.push_back(0.01F * static_cast<float>(i));
        s.decoDepth.push_back(0.0F);
        s.decoTime.push_back(0);
        s.tts.push_back(60);
        s.gasMixIdx.push_back(0);
        s.status.push_back(0);
    }
    return converted;
}

class SubsurfaceTestLog {
public:
    SubsurfaceTestLog()
        : app(std::make_unique<db::AppDatabase>(dir.file("brinemoor.sqlite")))
        , sync(db::openPowerSyncDatabase(dir.file("powersync.db")))
        , dives(*app, *sync, *session)
        , annotations(*sync, *session)
        , equipment(*sync, *session)
    {
    }

    /// Stores the dive (with `rawLog`) and gives its id.
    std::string store(const model::ConvertedDive& dive, const db::Bytes& rawLog = {1, 2, 3})
    {
        dives.importDive(dive, 1, rawLog);
        return dive.dive.id;
    }

    [[nodiscard]] std::optional<db::Bytes> rawLog(const std::string& id)
    {
        const db::SqlValue key{id};
        auto rows = db::selectWhere(app->connection(), db::AppDatabase::diveRawBlobs(), "dive_id = ?",
                                    std::span(&key, 1));
        if (rows.empty())
            return std::nullopt;
        return rows.front().rawBlob;
    }

    /// A folder for clones, inside the log's temporary folder.
    [[nodiscard]] QString folder(const QString& name) const
    {
        return QString::fromStdString(dir.path().string()) + QLatin1Char('/') + name;
    }

    TempDir dir;
    std::shared_ptr<FakeSessionSource> session = std::make_shared<FakeSessionSource>("diver-1");
    std::unique_ptr<db::AppDatabase> app;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    db::DiveDao dives;
    db::DiveAnnotationsDao annotations;
    db::EquipmentDao equipment;
};

} // namespace kb::test
