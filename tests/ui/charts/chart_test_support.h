// Dives for the chart tests, prepared as the dive screens prepare them: the
// simulated dive computer's shipped logs parsed and converted, and the long
// synthetic CCR dive, each with a real decompression replay.
#pragma once

#include <QImage>

#include <memory>

#include "support/synthetic_ccr_dive.h"
#include "ui/charts/profile_chart.h"

namespace kb::test {

/// Shipped simulated dive n (711 to 718), parsed, converted and replayed.
[[nodiscard]] ui::ProfileDive simulatedProfileDive(int diveNumber);

/// The synthetic dive as a profile dive with its replay.
[[nodiscard]] ui::ProfileDive syntheticProfileDive(const SyntheticCcrDive& dive);

/// A ZHL-16C 30/85 replay of the samples.
[[nodiscard]] std::shared_ptr<const analysis::DecoReplayResult>
replayOf(const model::SampleSet& samples, const std::vector<model::DiveGasMixPtr>& gases);

/// Whether the pixel at (x, y) of `image` (logical coordinates) is close to
/// `colour`: every channel within `tolerance`.
[[nodiscard]] bool pixelNear(const QImage& image, int x, int y, QColor colour, int tolerance = 24);

/// Whether any pixel of the column x between y0 and y1 is close to `colour`.
[[nodiscard]] bool columnHas(const QImage& image, int x, int y0, int y1, QColor colour, int tolerance = 24);

} // namespace kb::test
