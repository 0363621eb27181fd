// The dive model: one downloaded or imported dive as parsed. Not the stored
// row of table dives (that is db::Dive).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/dive_enums.h"
#include "data/models/sample_set.h"
#include "util/json.h"

namespace kb::model {

/// One gas of a dive or plan. Compared by identity only: two mixes with the
/// same numbers are two different gases, so it is handled through
/// DiveGasMixPtr and has no operator==.
struct DiveGasMix {
    int o2 = 0; ///< whole percent
    int he = 0; ///< whole percent
    bool dil = false;

    bool operator==(const DiveGasMix&) const = delete;

    /// {"o2":..,"he":..,"dil":..} in this order.
    [[nodiscard]] util::Json toJson() const;
    /// Requires "o2" and "he" as integers and "dil" as a boolean; throws
    /// util::JsonShapeError otherwise.
    [[nodiscard]] static std::shared_ptr<const DiveGasMix> fromJson(const util::Json& object);
};

using DiveGasMixPtr = std::shared_ptr<const DiveGasMix>;

[[nodiscard]] inline DiveGasMixPtr makeGasMix(int o2, int he, bool dil = false)
{
    return std::make_shared<const DiveGasMix>(DiveGasMix{o2, he, dil});
}

/// The JSON text of a dive's gas list as stored ("[]" for none). Throws
/// std::invalid_argument for a missing (null) mix.
[[nodiscard]] std::string gasMixesToJsonText(const std::vector<DiveGasMixPtr>& mixes);
/// Reads that text back: a JSON array of gas-mix objects, each strict as in
/// DiveGasMix::fromJson. Throws util::JsonShapeError.
[[nodiscard]] std::vector<DiveGasMixPtr> gasMixesFromJsonText(std::string_view text);

/// One tank of a logged dive.
struct DiveTank {
    int slot = 0;
    TankUsage usage = TankUsage::none;
    std::string name;
    std::int64_t serial = 0;
    double beginBar = 0;
    double endBar = 0;
    int maxBar = 0;
    int reserveBar = 0;

    bool operator==(const DiveTank&) const = default;

    /// Keys slot, usage, name, serial, beginBar, endBar, maxBar, reserveBar.
    [[nodiscard]] util::Json toJson() const;
    /// Strict: every key required, integers where integers are due, "usage"
    /// 0..3. Throws util::JsonShapeError.
    [[nodiscard]] static DiveTank fromJson(const util::Json& object);
};

using EpochSeconds = std::chrono::sys_seconds;

struct Dive {
    std::string id;
    std::int64_t dcSerial = 0;
    std::int64_t dcDiveNumber = 0;
    EpochSeconds startTime{};
    EpochSeconds endTime{};
    std::optional<int> utcOffsetMinutes;
    std::chrono::seconds duration{0};
    double maxDepth = 0; ///< metres
    DiveMode diveMode = DiveMode::ocTec;
    DecoModel decoModel = DecoModel::gf;
    int gfLow = 0;
    int gfHigh = 0;
    int atmosphericPressureMbar = 0;
    int waterDensity = 0; ///< g/L
    int logVersion = 0;
    ShearwaterModel dcModel = ShearwaterModel::unknown;
    std::vector<DiveGasMixPtr> gasMixes;
    std::vector<DiveTank> tanks;
    std::int64_t sampleIntervalMs = 0;
    std::vector<double> sensorCalibration; ///< bar per millivolt, per sensor
    std::optional<std::int64_t> configuredStackSeconds;
    std::optional<std::int64_t> stackRemainingAtStartSeconds;
    std::optional<std::int64_t> stackRemainingAtEndSeconds;
};

/// What the log converter and the Subsurface mapper hand to storage.
struct ConvertedDive {
    Dive dive;
    SampleSet samples;
};

/// The first 32 lower-case hex digits of SHA-256("serial:number:start").
[[nodiscard]] std::string generateDiveId(std::int64_t dcSerial, std::int64_t dcDiveNumber,
                                         std::int64_t startEpochSeconds);

} // namespace kb::model
