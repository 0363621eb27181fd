// The standard gases of the bailout planner and the choice of the bottom and
// deco gases for a depth. Each standard gas is one shared entry, and the
// bottom trimix 21/35 (a diluent) is a different entry from the travel gas
// Tx21/35; but a list the ascent breathes from holds each mix once, so
// whether it holds a gas is asked of the mix (holdsMix).
#pragma once

#include <vector>

#include "analysis/gas/one_mix.h"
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
/// The standard gases that can take over where a lean bottom gas is
/// hypoxic, in the order they are chosen: EAN50 (from 21 m), Tx35/25 (from
/// 36 m), Tx21/35 (from 57 m), oxygen (from 6 m). Every one is breathable at
/// the surface.
[[nodiscard]] const std::vector<model::DiveGasMixPtr>& breathableStandards();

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

/// The gases of `pool` that `gases` needs so that an open-circuit ascent
/// from `depthM` has a breathable gas at every depth on its way up: at every
/// whole metre from the surface to `depthM` (and at `depthM`), the gas the
/// ascent planner would breathe there (the richest whose switch depth is not
/// shallower, else the leanest) is at least kHypoxicPpo2Bar. Where it is not,
/// the first gas of `pool` (in its order) that may be breathed there and is
/// breathable there is taken and the walk goes on with it. None when the
/// leanest gas of `gases` is breathable at the surface: then every gas is
/// breathable at every depth. Gases of `pool` whose mix `gases` holds
/// already, and gases without oxygen, are never taken.
[[nodiscard]] std::vector<model::DiveGasMixPtr> breathableCover(const std::vector<model::DiveGasMixPtr>& gases,
                                                                const std::vector<model::DiveGasMixPtr>& pool,
                                                                double depthM);

/// The standard gases of a bailout from `depthM` on `bottom` with nothing
/// carried: `bottom`, the deco gases of gueDecoGasesForDepth (but a mix
/// `bottom` is already, as a diver's EAN50 bottom gas at 22 m), and where
/// `bottom` is hypoxic somewhere on the way up (a lean trimix shallower than
/// 21 m carries no deco gas otherwise), the breathableStandards() that keep
/// every depth breathable (breathableCover).
[[nodiscard]] std::vector<model::DiveGasMixPtr> standardBailoutGases(const model::DiveGasMixPtr& bottom,
                                                                     double depthM);

} // namespace kb::analysis
