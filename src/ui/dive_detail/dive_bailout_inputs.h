// What the bailout planner is asked for a logged dive: had the diver left the
// loop at the end of the deepest part of the dive, which open-circuit gases
// would the ascent have needed, was what the diver carried enough, and how
// would the team share the stages. Pure functions over the stored dive, its
// samples, the carried cylinders and the settings; the replay up to the
// bailout point comes from the caller's replay engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/bailout/bailout_planner.h"
#include "analysis/bailout/tank_spec.h"
#include "analysis/bailout/team_carry.h"
#include "analysis/deco/deco_replay_result.h"
#include "data/db/dao/equipment_dao.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"

namespace kb::ui {

/// A carry row's gas text: the O2 percentage, optionally "/" and the He
/// percentage, whole numbers. Null when O2 does not read or lies outside 1..100,
/// or O2 + He exceeds 100; a He part that does not read counts as 0. Never a
/// diluent.
[[nodiscard]] model::DiveGasMixPtr parseBailoutGasMix(std::string_view text);

/// "AL40", "AL50" and "AL80", then "6.8L/300" and "12L/300" when the diver
/// has those tanks.
[[nodiscard]] std::vector<analysis::TankSpec> bailoutTankCatalogue(bool tank68L300Available,
                                                                  bool tank12L300Available);

/// The largest depth of the whole depth column, from 0 (NaN skipped).
[[nodiscard]] double bailoutMaxDepth(const model::SampleSet& samples);
/// Scanning back from the last sample, the first whose depth is at least
/// `maxDepth` − 5 m; 0 when none is.
[[nodiscard]] std::int64_t bailoutPointIndex(const model::SampleSet& samples, double maxDepth);
/// The diluent breathed at sample `index` when the gas index there names a
/// diluent, else the first diluent of the list, else null.
[[nodiscard]] model::DiveGasMixPtr bailoutDiluent(const model::SampleSet& samples, std::int64_t index,
                                                  const std::vector<model::DiveGasMixPtr>& gases);

/// The carried cylinders as the planner takes them: one gas per O2/He pair
/// in the order of its first cylinder, with the litres of all its cylinders
/// (water capacity × the row's fill, else the cylinder's working pressure).
/// Rows whose gas text does not read are left out.
struct CarriedBailoutGases {
    std::vector<model::DiveGasMixPtr> gases;
    analysis::GasKeyedMap<double> litres;
};
[[nodiscard]] CarriedBailoutGases carriedBailoutGases(const std::vector<db::BailoutCarryWithCylinder>& rows);

/// The settings the plan reads.
struct BailoutSettings {
    int ascentFast = 18; ///< m/min
    int ascentSlow = 9; ///< m/min
    int sacBottom = 30; ///< L/min
    int sacDeco = 20; ///< L/min
    bool gueDiluentConfig = false;
    bool tank68L300Available = false;
    bool tank12L300Available = false;
};

/// Replays the dive with the tissue snapshot taken right after `trigger`.
using TriggeredReplay =
    std::function<std::shared_ptr<const analysis::DecoReplayResult>(std::int64_t trigger)>;

/// Everything the bailout view shows, and what the planner was given.
struct LoggedDiveBailout {
    double maxDepth = 0; ///< D, metres
    std::int64_t bailoutIndex = 0; ///< t
    double bailoutDepth = 0; ///< metres, the stored 32-bit value
    std::chrono::milliseconds bailoutTime{0};
    model::DiveGasMixPtr diluent;
    std::vector<analysis::TankSpec> catalogue;
    int gfLow = 30;
    int gfHigh = 85;
    CarriedBailoutGases carried;
    int divers = 1;
    analysis::BailoutResult result;
    /// One list per diver; empty for a diver on their own.
    std::vector<analysis::TeamCarry> team;
};

/// Plans the bailout of a logged dive with `buddies` + 1 divers; GF 30/85
/// when the dive stored none. Throws what the replay or the planner throws.
[[nodiscard]] LoggedDiveBailout planLoggedDiveBailout(const model::SampleSet& samples,
                                                      const std::vector<model::DiveGasMixPtr>& gases,
                                                      std::optional<int> gfLow, std::optional<int> gfHigh,
                                                      const TriggeredReplay& replay,
                                                      const std::vector<db::BailoutCarryWithCylinder>& carried,
                                                      const BailoutSettings& settings, int buddies);

} // namespace kb::ui
