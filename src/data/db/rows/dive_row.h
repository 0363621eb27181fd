// The stored header of one dive (table dives), as the rest of the program
// works with it. Not the parsed dive model (model::Dive): convert explicitly.
// SQLite-free and header-only so the engines can use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "data/db/row_schema.h"

// Columns of table dives in declaration order. Times: start, end, import and
// Subsurface upload in epoch seconds, deleted_at alone in epoch milliseconds.
// dive_mode and deco_model hold the dive computer's codes, dc_model the
// position in the ShearwaterModel list.
#define KB_DB_DIVES_COLUMNS(X)                                                                                         \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(dcSerial, "dc_serial", Integer, NotNull, "", "")                                                                 \
    X(dcDiveNumber, "dc_dive_number", Integer, NotNull, "", "")                                                        \
    X(startTime, "start_time", Integer, NotNull, "", "")                                                               \
    X(endTime, "end_time", Integer, NotNull, "", "")                                                                   \
    X(utcOffsetMinutes, "utc_offset_minutes", Integer, Nullable, "", "")                                               \
    X(durationSeconds, "duration_seconds", Integer, NotNull, "", "")                                                   \
    X(maxDepthMm, "max_depth_mm", Integer, NotNull, "", "")                                                            \
    X(diveMode, "dive_mode", Integer, NotNull, "", "")                                                                 \
    X(decoModel, "deco_model", Integer, NotNull, "", "")                                                               \
    X(gfLow, "gf_low", Integer, Nullable, "", "")                                                                      \
    X(gfHigh, "gf_high", Integer, Nullable, "", "")                                                                    \
    X(atmosphericPressureMbar, "atmospheric_pressure_mbar", Integer, NotNull, "", "")                                  \
    X(waterDensity, "water_density", Integer, NotNull, "", "")                                                         \
    X(logVersion, "log_version", Integer, NotNull, "", "")                                                             \
    X(dcModel, "dc_model", Integer, NotNull, "", "")                                                                   \
    X(dcFirmware, "dc_firmware", Integer, Nullable, "", "")                                                            \
    X(sampleIntervalMs, "sample_interval_ms", Integer, NotNull, "", "")                                                \
    X(gasMixesJson, "gas_mixes_json", Text, NotNull, "", "")                                                           \
    X(tanksJson, "tanks_json", Text, Nullable, "", "")                                                                 \
    X(sensorCalibrationJson, "sensor_calibration_json", Text, Nullable, "", "")                                        \
    X(configuredStackSeconds, "configured_stack_seconds", Integer, Nullable, "", "")                                   \
    X(stackRemainingAtStartSeconds, "stack_remaining_at_start_seconds", Integer, Nullable, "", "")                     \
    X(stackRemainingAtEndSeconds, "stack_remaining_at_end_seconds", Integer, Nullable, "", "")                         \
    X(rawBlob, "raw_blob", Blob, NotNull, "", "")                                                                      \
    X(parserVersion, "parser_version", Integer, NotNull, "", "")                                                       \
    X(importedAt, "imported_at", Integer, NotNull, "", "")                                                             \
    X(subsurfaceUploadedAt, "subsurface_uploaded_at", Integer, Nullable, "", "")                                       \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")

namespace kb::db {

/// One row of table dives. parserVersion is 1 for a dive read from a dive
/// computer's log and -1 for one imported from a Subsurface repository; a
/// row read from the synced table has an empty rawBlob.
struct Dive {
    KB_DB_ROW_BODY(Dive, KB_DB_DIVES_COLUMNS)

    /// A copy with the given fields replaced; a merged group shows its first
    /// member's row with the group's summed time and deepest depth.
    [[nodiscard]] Dive copyWith(std::optional<std::int64_t> newDurationSeconds,
                                std::optional<std::int64_t> newMaxDepthMm) const
    {
        Dive copy = *this;
        if (newDurationSeconds) {
            copy.durationSeconds = *newDurationSeconds;
        }
        if (newMaxDepthMm) {
            copy.maxDepthMm = *newMaxDepthMm;
        }
        return copy;
    }
};

/// Table dives: primary key id, no defaults, references or constraints.
inline constexpr TableSpec kDivesTable{"dives", Dive::columns, {"id"}};

} // namespace kb::db
