// One dive's entry in the dive list, painted: the mode bar, the depth
// thumbnail, the mode label, number, site and date, the statistics line and
// the buddies. The list delegate paints rows with it; no widget per row.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "data/db/rows/dive_row.h"
#include "data/models/dive_annotation.h"
#include "platform/theme/theme_palette.h"

class QPainter;

namespace kb::ui {

/// At most this many values reach the thumbnail.
inline constexpr std::size_t kSparklinePoints = 30;
/// The thumbnail box.
inline constexpr int kSparklineWidth = 56;
inline constexpr int kSparklineHeight = 36;

/// A series of 30 values or fewer unchanged; a longer one of n values as 30,
/// value i being the one at floor(n / 30 * i).
[[nodiscard]] std::vector<float> downsampleDepth(const std::vector<float>& series);

/// The thumbnail line: nothing for fewer than 2 values or when no value is
/// above 0; otherwise one open polyline, depth growing downwards, 2 px
/// from the top and bottom edges, 1.5 px wide.
void paintDepthSparkline(QPainter& painter, const QRectF& box, const std::vector<float>& values,
                         const QColor& colour);

struct DiveTileContent {
    const db::Dive* dive = nullptr;
    const std::vector<float>* series = nullptr; ///< already thinned; null: none yet
    const model::DiveAnnotation* annotation = nullptr;
    std::optional<std::int64_t> sequenceNumber;
};

/// "#" and the running number, or the dive computer's number without one.
[[nodiscard]] QString diveNumberText(const db::Dive& dive, std::optional<std::int64_t> sequenceNumber);
/// Depth, duration and, when both factors are known, the gradient factors,
/// joined by " · ".
[[nodiscard]] QString diveStatsLine(const db::Dive& dive);

/// The tile's height for this content (taller with a buddy line).
[[nodiscard]] int diveTileHeight(const DiveTileContent& content);
void paintDiveTile(QPainter& painter, const QRect& rect, const DiveTileContent& content, const ThemePalette& palette);

} // namespace kb::ui
