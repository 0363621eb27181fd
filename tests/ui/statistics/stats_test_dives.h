// Dives for the statistics tests: written as a dive computer log by the
// synthetic log builder, parsed and converted as a download does, then
// stored through the real dive and annotation stores in a temporary folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/dive_derived_stats_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/models/dive.h"
#include "support/fake_session_source.h"
#include "support/temp_dir.h"

namespace kb::test {

/// What a statistics case needs of one dive; the rest is a plain
/// closed-circuit log at ten-second samples.
struct StatsDiveSpec {
    std::int64_t startUtc = 1709290800; ///< 2024-03-01 11:00 wall clock
    int samples = 30; ///< ten seconds each
    int maxDepthDm = 182; ///< tenths of a metre, the deepest sample
    std::int8_t temperatureC = 14;
    int decoSamples = 0; ///< samples with a stop depth (ten seconds each)
    std::uint8_t diveModeCode = 0; ///< 0 closed circuit
    std::int64_t number = 1; ///< the dive computer's dive number (and id)
};

/// The converted dive these values describe, as the download stores it.
[[nodiscard]] model::ConvertedDive statsDive(const StatsDiveSpec& spec);

/// Real stores over fresh databases.
struct StatsStores {
    TempDir dir;
    db::AppDatabase app{dir.file("brinemoor.sqlite")};
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    FakeSessionSource session{"user-1"};
    db::DiveDao dives{app, *sync, session};
    db::DiveAnnotationsDao annotations{*sync, session};
    db::DiveDerivedStatsDao derived{app};

    /// Stores the dive under `parserVersion` and gives its id.
    std::string store(const model::ConvertedDive& dive, std::int64_t parserVersion = 1);
    std::string store(const StatsDiveSpec& spec, std::int64_t parserVersion = 1);
    /// Gives the dive a live annotation with this site name.
    void setSite(const std::string& diveId, std::optional<std::string> siteName);
    /// Number of rows in the figure cache.
    [[nodiscard]] std::int64_t cachedRows();
};

} // namespace kb::test
