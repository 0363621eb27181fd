// The standard gases of the bailout planner and the choice of the bottom and
// deco gases for a depth. Each standard gas is one shared entry: a list holds
// Tx21/35 only when it holds that very entry, and the bottom trimix 21/35
// (a diluent) is a different gas from the travel gas Tx21/35.
#pragma once

#include <vector>

#include "data/models/dive.h"

namespace kb::analysis::bailout_gases {

/// 21/35, 18/45, 15/55, 12/65 and 10/70, each with the diluent flag set.
[[nodiscard]] const std::vector<model::DiveGasMixPtr>& standardBottomTrimixes();
/// The first three entries of standardBottomTrimixes() (the same entries).
[[nodiscard]] const std::vector<model::DiveGasMixPtr>& shortStandardBottomTrimixes();
/// 50/0, not a diluent.
[[nodiscard]] const model::DiveGasMixPtr& ean50();
/// 100/0, not a diluent.
[[nodiscard]] const model::DiveGasMixPtr& oxygen();
/// Travel gas 21/35, not a diluent.
[[nodiscard]] const model::DiveGasMixPtr& travelTx21_35();
/// Travel gas 35/25, not a diluent.
[[nodiscard]] const model::DiveGasMixPtr& travelTx35_25();

} // namespace kb::analysis::bailout_gases

namespace kb::analysis {

/// The bottom gas of a bailout from `depthM` metres. The ppO2 limit is 1.5 bar
/// deeper than 65 m and 1.6 bar otherwise, on an ambient pressure of
/// (depth + 10) / 10 bar; the narcotic depth (oxygen counted as narcotic) must
/// not exceed 39 m. `bottomMix` (may be null) is kept when it passes both and
/// has oxygen. Otherwise the standard trimixes (the short list when
/// `gueDiluentConfig` is on) that pass are scored by how close their oxygen
/// fraction is to 1.0 bar (flag on) or 1.6 bar (flag off) at depth; the lowest
/// score wins, the earlier on ties. When none passes, the last of the list.
[[nodiscard]] model::DiveGasMixPtr resolveBottomMix(bool gueDiluentConfig, const model::DiveGasMixPtr& bottomMix,
                                                    double depthM);

/// EAN50 and oxygen deeper than 65 m, EAN50 alone deeper than 21 m, none
/// otherwise (the shared entries).
[[nodiscard]] std::vector<model::DiveGasMixPtr> gueDecoGasesForDepth(double depthM);

} // namespace kb::analysis
