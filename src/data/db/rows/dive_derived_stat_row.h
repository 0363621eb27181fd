// Cached per-dive figures of the statistics screen in the app table
// dive_derived_stats, and their companion. Local only. SQLite-free.
#pragma once

#include <optional>
#include <string>

#include "data/db/row_schema.h"

// dive_id deliberately declares no reference to dives.
#define KB_DB_DIVE_DERIVED_STATS_COLUMNS(X)                                                                            \
    X(diveId, "dive_id", Text, NotNull, "", "")                                                                        \
    X(parserVersion, "parser_version", Integer, NotNull, "", "")                                                       \
    X(minWaterTempC, "min_water_temp_c", Real, Nullable, "", "")                                                       \
    X(maxWaterTempC, "max_water_temp_c", Real, Nullable, "", "")                                                       \
    X(timeInDecoSeconds, "time_in_deco_seconds", Integer, NotNull, "0", "")

namespace kb::db {

/// One row of table dive_derived_stats: current while parserVersion equals
/// the dive's parser version. Temperatures in degrees Celsius, null when the
/// dive had none.
struct DiveDerivedStat {
    KB_DB_ROW_BODY(DiveDerivedStat, KB_DB_DIVE_DERIVED_STATS_COLUMNS)
};

struct DiveDerivedStatsCompanion {
    KB_DB_COMPANION_BODY(DiveDerivedStatsCompanion, DiveDerivedStat, KB_DB_DIVE_DERIVED_STATS_COLUMNS)

    /// diveId and parserVersion present; the others as given (absent by
    /// default, so time_in_deco_seconds takes its default 0); rowid absent.
    [[nodiscard]] static DiveDerivedStatsCompanion insert(std::string diveId, std::int64_t parserVersion,
                                                          Value<std::optional<double>> minWaterTempC = {},
                                                          Value<std::optional<double>> maxWaterTempC = {},
                                                          Value<std::int64_t> timeInDecoSeconds = {})
    {
        DiveDerivedStatsCompanion companion;
        companion.diveId = std::move(diveId);
        companion.parserVersion = parserVersion;
        companion.minWaterTempC = std::move(minWaterTempC);
        companion.maxWaterTempC = std::move(maxWaterTempC);
        companion.timeInDecoSeconds = std::move(timeInDecoSeconds);
        return companion;
    }
};

inline constexpr TableSpec kDiveDerivedStatsTable{"dive_derived_stats", DiveDerivedStat::columns, {"dive_id"}};

} // namespace kb::db
