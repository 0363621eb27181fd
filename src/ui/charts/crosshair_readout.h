// What the crosshair read-out says about one sample: the texts of the full
// list and of the compact chips. Widget-free, so the texts are tested
// directly; CrosshairTooltip lays them out.
#pragma once

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"
#include "ui/charts/chart_labels.h"
#include "ui/charts/trace_set.h"

namespace kb::ui {

/// The sample and the dive around it.
struct ReadoutInputs {
    std::shared_ptr<const model::SampleSet> samples;
    std::int64_t index = 0; ///< clamped to the samples when read
    TraceSet visibleTraces;
    CellsBySlot cellsBySlot;
    std::vector<model::DiveTank> tanks;
    CylindersByChannel cylindersByChannel;
    std::vector<model::DiveGasMixPtr> gasMixes;
    std::shared_ptr<const analysis::DecoReplayResult> replay;
};

/// One line of the full list; a divider has empty texts.
struct ReadoutRow {
    QString label;
    QString value;
    std::optional<QColor> colour;
    bool divider = false;

    bool operator==(const ReadoutRow&) const = default;
};

/// One chip of the compact form.
struct ReadoutChip {
    QString label;
    QString value;
    std::optional<QColor> colour;

    bool operator==(const ReadoutChip&) const = default;
};

struct ReadoutHeader {
    /// One decimal, or "—" when the depth is not a finite number.
    QString depth;
    bool hasDepth = false;
    QString time;
    QString rate;
};

namespace crosshair_readout {

/// From this chart width the read-out is the full list, below it the compact form.
inline constexpr double kFullListMinWidth = 520;

/// Elapsed time at sample i: (i + 1) intervals as minutes (not limited to
/// 59), ":" and two-digit seconds ("0:10" for the first sample at 10 s).
[[nodiscard]] QString timeAt(const model::SampleSet& samples, std::size_t i);
/// "↓ 1 m/min" descending, "↑ 3 m/min" ascending, "0 m/min" when it rounds
/// to 0, "—" for the first sample or a speed that is not a finite number.
[[nodiscard]] QString verticalRateAt(const model::SampleSet& samples, std::size_t i);
/// Seconds as rounded minutes and " min".
[[nodiscard]] QString fmtMinutes(double seconds);
/// DC2626 above 100 %, F59E0B above the GF high (85 when the replay has
/// none), else 4ADE80.
[[nodiscard]] QColor gf99Colour(double gf99, std::optional<int> gfHigh);
/// GF99 with no decimals, on the side of the limit gf99Colour crossed: 100.3
/// in red reads "101%", never the "100%" that is not red.
[[nodiscard]] QString gf99Figure(double gf99, std::optional<int> gfHigh);

[[nodiscard]] bool usesFullList(double availableWidth);
/// The read-out sits at the right edge when the crosshair is right of the middle.
[[nodiscard]] bool sitsRight(double crosshairX, double availableWidth);

/// The sample the read-out shows: the index clamped to the samples; none for
/// a dive without samples.
[[nodiscard]] std::optional<std::size_t> sampleIndex(const ReadoutInputs& in);

/// The full list (with its divider rows).
[[nodiscard]] std::vector<ReadoutRow> listRows(const ReadoutInputs& in);
[[nodiscard]] ReadoutHeader compactHeader(const ReadoutInputs& in);
[[nodiscard]] std::vector<ReadoutChip> compactChips(const ReadoutInputs& in);

} // namespace crosshair_readout

} // namespace kb::ui
