// What a cylinder sticker says: the gas in the band, who analysed it, a large
// limit depth, the measured percentages and the date, and for a diluent its
// depths at ppO2 1.3 and 1.6. Only texts and numbers live here; the renderer
// decides where they go.
#pragma once

#include <optional>
#include <string>

#include "data/models/gas_analysis.h"
#include "data/models/model_time.h"

namespace kb::labels {

enum class CylinderLabelKind { bailout, diluent };

/// The label of one analysed cylinder. A value; build it with fromAnalysis or
/// testLabel.
struct CylinderLabel {
    CylinderLabelKind kind = CylinderLabelKind::bailout;
    std::string mixName; ///< the gas printed in the black band
    std::optional<std::string> initials; ///< trimmed analysed-by text, none when blank
    std::optional<int> limitDepth; ///< whole metres
    double headlinePpo2 = 1.6; ///< bar: 1.1, 1.4 or 1.6
    double o2Percent = 0; ///< measured
    std::optional<double> hePercent; ///< measured; none below 1 %
    model::EpochMillis analysedAt{};
    std::optional<int> depthAt13; ///< diluent only
    std::optional<int> depthAt16; ///< diluent only

    /// The label of a stored analysis. `use14ForDeeperMixes` is the label
    /// setting as it stands when the label is built.
    [[nodiscard]] static CylinderLabel fromAnalysis(const model::GasAnalysis& analysis, bool use14ForDeeperMixes);
    /// The fixed test label (Tx21/35 measured as 20.6/33.8), dated `printedAt`.
    [[nodiscard]] static CylinderLabel testLabel(model::EpochMillis printedAt, bool use14ForDeeperMixes);

    /// "66", or "–" without a limit depth.
    [[nodiscard]] std::string headlineText() const;
    /// "MOD 1.6", "MOD 1.4" or "TOD 1.1".
    [[nodiscard]] std::string headlineCaption() const;
    /// "DIL" for a diluent.
    [[nodiscard]] std::optional<std::string> barTag() const;
    /// "O2 20.6  He 33.8" or "O2 32.1".
    [[nodiscard]] std::string footerLeft() const;
    /// The analysis date as "3 Dec 26" (English month, local time).
    [[nodiscard]] std::string footerRight() const;
    /// Diluent only: "1.3: 63 m".
    [[nodiscard]] std::optional<std::string> diluentLeft() const;
    /// Diluent only: "MOD 1.6: 78 m".
    [[nodiscard]] std::optional<std::string> diluentRight() const;

    bool operator==(const CylinderLabel&) const = default;
};

/// The headline depth in whole metres for `measuredO2` percent at `ppo2` bar:
/// the nearest 3 m step (a tie goes shallower) that keeps ppO2 at or below
/// 1.6 bar; or, when the cylinder came out richer than `wantedO2` (compared
/// at one decimal), the exact depth floored. None when the gas has no oxygen
/// or the depth would be negative.
[[nodiscard]] std::optional<int> limitDepthMeters(std::optional<int> wantedO2, double measuredO2, double ppo2);

/// "63 m", or "–" for none.
[[nodiscard]] std::string depthText(std::optional<int> meters);

/// "d MMM yy" with English month abbreviations, in local time.
[[nodiscard]] std::string labelDateText(model::EpochMillis at);

} // namespace kb::labels
