// What the equipment data access object tests share: the object over fresh
// databases with a fixed clock and zone, and dives stored through the real
// dive store so their rows and packed samples are the real thing.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "dao_test_support.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"

namespace kb::test {

inline constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();

/// Samples with the given depths and, in cell column `slotIndex` (0..2), the
/// given millivolts; the other cells read 0 and the rest is constant.
inline model::SampleSet cellSamples(std::vector<float> depth, std::vector<float> mv, std::size_t slotIndex = 0)
{
    model::SampleSet s;
    const std::size_t n = depth.size();
    s.sampleCount = static_cast<std::int64_t>(n);
    s.sampleIntervalMs = 10000;
    s.depth = std::move(depth);
    s.temperature.assign(n, 20.0f);
    s.ppo2.assign(n, 1.2f);
    s.cellMv0.assign(n, 0.0f);
    s.cellMv1.assign(n, 0.0f);
    s.cellMv2.assign(n, 0.0f);
    (slotIndex == 0 ? s.cellMv0 : slotIndex == 1 ? s.cellMv1 : s.cellMv2) = std::move(mv);
    s.setpoint.assign(n, 1.3f);
    s.cns.assign(n, 0.1f);
    s.decoDepth.assign(n, 0.0f);
    s.decoTime.assign(n, 0);
    s.tts.assign(n, 0);
    s.gasMixIdx.assign(n, 0);
    s.status.assign(n, 0);
    return s;
}

class EquipmentDaoTest : public DaoTestBase {
protected:
    /// Zone of the tests: two hours ahead of UTC all year.
    static constexpr std::chrono::seconds kOffset{7200};

    /// Stores a dive through the dive store; its samples row is removed when
    /// `samples` is none.
    void addDive(const std::string& id, std::int64_t startSeconds, std::int64_t durationSeconds = 1800,
                 std::optional<model::SampleSet> samples = model::SampleSet{}, std::int64_t serial = 4095)
    {
        model::ConvertedDive converted;
        converted.dive.id = id;
        converted.dive.dcSerial = serial;
        converted.dive.startTime = model::EpochSeconds(std::chrono::seconds(startSeconds));
        converted.dive.endTime = converted.dive.startTime + std::chrono::seconds(durationSeconds);
        converted.dive.duration = std::chrono::seconds(durationSeconds);
        converted.dive.sampleIntervalMs = 10000;
        if (samples) {
            converted.samples = *samples;
        }
        ASSERT_TRUE(dives.importDive(converted, 1, {}));
        if (!samples) {
            sync->execute("DELETE FROM dive_samples WHERE id = ?", {id});
        }
    }

    [[nodiscard]] static model::EpochMillis ms(std::int64_t epochMs)
    {
        return model::EpochMillis(std::chrono::milliseconds(epochMs));
    }

    /// The detail form's save of a record as stored now, changed by `change`.
    template <class Row>
    db::SavedEdit edit(const std::optional<Row>& loaded, const std::function<void(Row&)>& change)
    {
        Row edited = *loaded;
        change(edited);
        if constexpr (std::is_same_v<Row, db::Cylinder>)
            return dao.saveCylinderEdit(*loaded, edited);
        else if constexpr (std::is_same_v<Row, db::OxygenCell>)
            return dao.saveCellEdit(*loaded, edited);
        else
            return dao.saveScrubberEdit(*loaded, edited);
    }

    db::DiveDao dives{app, *sync, session, clock};
    db::EquipmentDao dao{*sync, session, clock, [](std::int64_t) { return kOffset; }};
};

} // namespace kb::test
