// The figures of a dive's Details tab as texts and colours: headline values,
// the statistics tiles with their colour bands, the gas and tank cells, and
// the layout of the tile row. Widget-free, so the rules are tested directly.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "analysis/stats/sample_series_stats.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"
#include "ui/charts/chart_labels.h"

namespace kb::ui::dive_details {

inline const QColor kRed{0xDC, 0x26, 0x26};
inline const QColor kAmber{0xF5, 0x9E, 0x0B};
inline const QColor kGreen{0x4A, 0xDE, 0x80};

/// The stored barometer in bar from 500 mbar up, else 1.013.
[[nodiscard]] double surfacePressureBar(std::int64_t atmosphericPressureMbar);
/// Red above 100, amber above the GF high (85 when none), else green; both
/// comparisons strict, on the unrounded value.
[[nodiscard]] QColor colourForGf(double gf, std::optional<int> gfHigh);
/// A GF (%) with no decimals on the side of the limit its colour crossed:
/// above 100 never reads "100", above the GF high (85 when none) never reads
/// that GF high.
[[nodiscard]] QString gfFigure(double gf, std::optional<int> gfHigh);
/// "42m" under an hour, else "1h 05m".
[[nodiscard]] QString runtimeReadout(std::int64_t seconds);
/// The name of the diluent breathed longest (index order on a tie), "—"
/// when the dive has no diluent.
[[nodiscard]] QString activeDiluentLabel(const std::vector<model::DiveGasMixPtr>& gases,
                                         const analysis::SecondsPerMix& activeSeconds);
/// Tanks with a begin or end pressure above 0: diluent, oxygen, sidemount,
/// then the rest, each group in its own order.
[[nodiscard]] std::vector<model::DiveTank> activeTanks(const std::vector<model::DiveTank>& tanks);
/// One line per tank: label, " ", begin bar rounded, "→", end bar rounded.
[[nodiscard]] QStringList tanksCellLines(const std::vector<model::DiveTank>& tanks,
                                         const CylindersByChannel& cylinders);
/// Closed-circuit and semi-closed codes 0, 4 and 5.
[[nodiscard]] bool isLoopDive(std::int64_t diveMode);

/// What the tiles are made of; computed once per samples, END setting and
/// dive, never for a crosshair move.
struct DetailsStatistics {
    std::optional<analysis::MinAvgMax> ppo2;
    std::optional<analysis::MinAvgMax> temperature;
    double maxCns = 0;
    QString gasLabel;
    double otu = 0;
    analysis::VerticalSpeedExtremes speeds;
    std::int64_t timeInDecoSeconds = 0;
    std::int64_t peakTtsSeconds = 0;
    double maxDecoDepth = 0;
    double maxDensity = 0;
    double maxEnd = 0;
};
[[nodiscard]] DetailsStatistics computeDetailsStatistics(const model::SampleSet& samples,
                                                        const std::vector<model::DiveGasMixPtr>& gases,
                                                        bool endCountsOxygen, bool loopDive);

/// One tile of the row; a tanks tile carries lines instead of a value.
struct DetailsTile {
    QString key; ///< object-name suffix: "ppo2", "cns", … "tanks"
    QString label;
    QString value;
    std::optional<QString> unit;
    std::optional<QString> sub;
    std::optional<QColor> colour;
    QStringList tankLines;
};
[[nodiscard]] std::vector<DetailsTile> detailsTiles(const DetailsStatistics& stats,
                                                    const analysis::DecoReplayResult* replay, const db::Dive& dive,
                                                    const std::vector<model::DiveTank>& activeTanks,
                                                    const CylindersByChannel& cylinders);

/// The tiles' places in a row `width` wide, inside an 8 px inset: one row of
/// equal shares while a share is at least `minTile` px (80 at the least),
/// else tiles of that width wrapping with 8 px between tiles and lines. The
/// row asks for its widest tile, so no caption runs into its neighbour's.
[[nodiscard]] std::vector<QRect> statTileLayout(int count, int width, int tileHeight, int minTile = 80);

} // namespace kb::ui::dive_details
