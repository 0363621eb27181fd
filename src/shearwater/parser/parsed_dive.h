// The dive as the log holds it: raw integers in the log's own units, before
// the converter turns them into the metric dive model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/models/dive_enums.h"

namespace kb::shearwater {

/// Dive-level values of one log.
struct DiveHeader {
    std::int64_t startTime = 0; ///< seconds since 1970 in the dive computer's local wall time
    model::DiveMode mode = model::DiveMode::ocTec;
    model::DecoModel decoModel = model::DecoModel::gf;
    int gfLow = 0; ///< percent
    int gfHigh = 0; ///< percent
    std::int64_t sampleIntervalMs = 10000;
    int logVersion = 0;
    int units = 0; ///< 1 imperial (feet, degrees F), anything else metric
    std::vector<double> sensorCalibration; ///< three factors, one per oxygen sensor
    int atmosphericPressureMbar = 0;
    int waterDensity = 0; ///< as stored
    bool recordStructured = false; ///< the record-structured layout, not the legacy one
    std::optional<std::int64_t> configuredStackSeconds;
    std::optional<std::int64_t> stackRemainingAtStartSeconds;
    std::optional<std::int64_t> stackRemainingAtEndSeconds;

    bool operator==(const DiveHeader&) const = default;
};

struct DiveFooter {
    int maxDepth = 0; ///< tenths of the depth unit (record-structured log) or whole units (legacy log)
    std::int64_t durationSeconds = 0;

    bool operator==(const DiveFooter&) const = default;
};

/// One gas of the parsed log, with value equality (unlike the model's gas).
struct GasMix {
    int o2 = 0; ///< percent
    int he = 0; ///< percent
    bool diluent = false;

    bool operator==(const GasMix&) const = default;
    /// "GasMix(O2=21 He=35 dil)", "GasMix(O2=18 He=45)".
    [[nodiscard]] std::string toString() const;
};

/// One air-integration tank.
struct TankInfo {
    int beginPressure = 0; ///< units of 2 psi
    int endPressure = 0; ///< units of 2 psi
    std::int64_t serial = 0; ///< the transmitter serial's BCD digits read as a decimal number
    int maxPressure = 0; ///< as stored
    int reservePressure = 0; ///< as stored
    std::string name; ///< up to two characters, UTF-8
    model::TankUsage usage = model::TankUsage::none;

    bool operator==(const TankInfo&) const = default;
};

struct TankPressureReading {
    int tankIndex = 0; ///< position in ParsedDive::tanks
    int pressure = 0; ///< units of 2 psi

    bool operator==(const TankPressureReading&) const = default;
};

/// One sample; a field the record does not carry is 0.
struct ParsedDiveSample {
    std::int64_t timeMs = 0;
    int depth = 0; ///< tenths of the depth unit
    int temperature = 0; ///< signed, degrees C or F by the log's units
    int status = 0; ///< flags: 0x10 open circuit, 0x08 semi-closed
    int ppo2 = 0; ///< hundredths of a bar
    int cellMv0 = 0;
    int cellMv1 = 0;
    int cellMv2 = 0;
    int setpoint = 0; ///< hundredths of a bar
    int cns = 0; ///< percent
    int o2 = 0; ///< percent of the gas breathed
    int he = 0;
    int decoStopDepth = 0; ///< whole depth units
    int decoTime = 0; ///< minutes
    int tts = 0; ///< minutes
    std::vector<TankPressureReading> tankPressures;

    bool operator==(const ParsedDiveSample&) const = default;
};

struct ParsedDive {
    DiveHeader header;
    DiveFooter footer;
    std::vector<GasMix> gasMixes;
    std::vector<TankInfo> tanks;
    std::vector<ParsedDiveSample> samples;

    bool operator==(const ParsedDive&) const = default;
};

struct ParseResult {
    ParsedDive dive;
};

} // namespace kb::shearwater
