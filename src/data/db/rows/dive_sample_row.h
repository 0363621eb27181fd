// One stored samples row of the app table dive_samples: the sample count
// and one packed column per series, byte for byte as the sample codec gives
// it under the key that is the field name without "Blob" (depthBlob holds
// "depth", cellMv0Blob "cellMv0", tankPressuresBlob "tankPressures").
// The sample interval lives in the dive's row. SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_DIVE_SAMPLES_COLUMNS(X)                                                                                  \
    X(diveId, "dive_id", Text, NotNull, "", "REFERENCES dives (id)")                                                   \
    X(sampleCount, "sample_count", Integer, NotNull, "", "")                                                           \
    X(depthBlob, "depth_blob", Blob, NotNull, "", "")                                                                  \
    X(temperatureBlob, "temperature_blob", Blob, NotNull, "", "")                                                      \
    X(ppo2Blob, "ppo2_blob", Blob, NotNull, "", "")                                                                    \
    X(cellMv0Blob, "cell_mv0_blob", Blob, NotNull, "", "")                                                             \
    X(cellMv1Blob, "cell_mv1_blob", Blob, NotNull, "", "")                                                             \
    X(cellMv2Blob, "cell_mv2_blob", Blob, NotNull, "", "")                                                             \
    X(setpointBlob, "setpoint_blob", Blob, NotNull, "", "")                                                            \
    X(cnsBlob, "cns_blob", Blob, NotNull, "", "")                                                                      \
    X(decoDepthBlob, "deco_depth_blob", Blob, NotNull, "", "")                                                         \
    X(decoTimeBlob, "deco_time_blob", Blob, NotNull, "", "")                                                           \
    X(ttsBlob, "tts_blob", Blob, NotNull, "", "")                                                                      \
    X(gasMixIdxBlob, "gas_mix_idx_blob", Blob, NotNull, "", "")                                                        \
    X(statusBlob, "status_blob", Blob, NotNull, "", "")                                                                \
    X(tankPressuresBlob, "tank_pressures_blob", Blob, Nullable, "", "")

namespace kb::db {

/// One row of table dive_samples (the older local copy; the synced table keeps
/// base64 text instead of blobs). tankPressuresBlob is null for a dive
/// without tanks.
struct DiveSample {
    KB_DB_ROW_BODY(DiveSample, KB_DB_DIVE_SAMPLES_COLUMNS)
};

inline constexpr TableSpec kDiveSamplesTable{"dive_samples", DiveSample::columns, {"dive_id"}};

} // namespace kb::db
