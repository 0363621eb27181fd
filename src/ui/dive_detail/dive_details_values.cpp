/*
 * Turns a dive's samples, gases and tanks into the figures and texts of the statistics tiles, and
 * works out where the tiles sit. The data passes through in two steps: computeDetailsStatistics
 * reduces the sample columns to plain numbers, then detailsTiles formats those numbers, together
 * with the dive row, the tanks and an optional replay, into an ordered list. The small helpers
 * hold the rules for rounding, colours and labels that the tiles rely on. Nothing is kept between
 * calls, so results depend on the arguments alone.
 */
#include "ui/dive_detail/dive_details_values.h"

#include <algorithm>
#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "analysis/series/breathing_gas_series.h"
#include "ui/charts/chart_colors.h"
#include "ui/util/formatting.h"
#include "util/number_text.h"

namespace kb::ui::dive_details {
namespace {

// The largest number of a column among its first `count` values, from 0.
template <typename T>
double largestFromZero(const std::vector<T>& column, std::int64_t count)
{
    double largest = 0;
    // Clamps to the column's own size, so a column shorter than the sample count is not read past
    // its end, and a negative count reads nothing. An empty column, or one of only NaN or negative
    // values, gives 0.
    const std::size_t n = std::min<std::size_t>(column.size(), count < 0 ? 0 : static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < n; ++i) {
        const double v = column[i];
        if (!std::isnan(v) && v > largest)
            largest = v;
    }
    return largest;
}

QString rounded(double value) { return QString::number(static_cast<long long>(std::llround(value))); }

// Sort key for activeTanks, lowest first. Usages not named here share rank 3, so among themselves
// they keep the order they came in.
int usageRank(model::TankUsage usage)
{
    switch (usage) {
    case model::TankUsage::diluent:
        return 0;
    case model::TankUsage::oxygen:
        return 1;
    case model::TankUsage::sidemount:
        return 2;
    default:
        return 3;
    }
}

} // namespace

double surfacePressureBar(std::int64_t atmosphericPressureMbar)
{
    // A reading below 500 mbar, zero included, is taken as missing and replaced by 1.013 bar. 500
    // itself is accepted and gives 0.5.
    return atmosphericPressureMbar >= 500 ? static_cast<double>(atmosphericPressureMbar) / 1000.0 : 1.013;
}

// Both limits are strict: with a GF high of 85, exactly 85 is green, 85.3 amber, exactly 100 still
// amber and 100.3 red. Red is tested first, so it wins even when the GF high is set above 100.
// Without a GF high, 85 stands in; gfFigure uses the same limits, so change both together.
QColor colourForGf(double gf, std::optional<int> gfHigh)
{
    if (gf > 100)
        return kRed;
    if (gf > gfHigh.value_or(85))
        return kAmber;
    return kGreen;
}

QString gfFigure(double gf, std::optional<int> gfHigh)
{
    // The limit the colour crossed, when it crossed one: 100.3 red reads
    // "101", 85.3 amber over a GF high of 85 reads "86".
    const double limit = gf > 100 ? 100.0 : static_cast<double>(gfHigh.value_or(85));
    return QString::fromStdString(util::figureAboveLimit(gf, limit, 0));
}

// Leftover seconds are cut off, not rounded: 3599 reads "59min" and 3725 reads "1h 02min". Minutes
// are padded to two digits only when hours are shown.
QString runtimeReadout(std::int64_t seconds)
{
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    if (hours < 1)
        return QStringLiteral("%1min").arg(minutes);
    return QStringLiteral("%1h %2min").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
}

QString activeDiluentLabel(const std::vector<model::DiveGasMixPtr>& gases,
                           const analysis::SecondsPerMix& activeSeconds)
{
    const model::DiveGasMix* best = nullptr;
    // Starts below zero so that a diluent with no recorded time can still be chosen; the dash is
    // left for a dive that has no diluent at all. On a tie the earlier gas stays, because the
    // comparison below is strict.
    std::int64_t bestSeconds = -1;
    for (std::size_t i = 0; i < gases.size(); ++i) {
        if (!gases[i] || !gases[i]->dil)
            continue;
        std::int64_t seconds = 0;
        // A mix is matched by its position in the gas list, so null entries are skipped but must
        // keep their slot.
        for (const auto& [index, s] : activeSeconds)
            if (index == static_cast<int>(i))
                seconds = s;
        if (seconds > bestSeconds) {
            best = gases[i].get();
            bestSeconds = seconds;
        }
    }
    if (!best)
        return QStringLiteral("—");
    return QString::fromStdString(analysis::gasMixName(best->o2, best->he));
}

// Keeps a tank when either pressure is above zero, so one with only a start or only an end reading
// stays. The sort is stable, which leaves tanks of equal rank in their given order.
std::vector<model::DiveTank> activeTanks(const std::vector<model::DiveTank>& tanks)
{
    std::vector<model::DiveTank> active;
    for (const model::DiveTank& tank : tanks)
        if (tank.beginBar > 0 || tank.endBar > 0)
            active.push_back(tank);
    std::stable_sort(active.begin(), active.end(), [](const model::DiveTank& a, const model::DiveTank& b) {
        return usageRank(a.usage) < usageRank(b.usage);
    });
    return active;
}

QStringList tanksCellLines(const std::vector<model::DiveTank>& tanks, const CylindersByChannel& cylinders)
{
    QStringList lines;
    for (const model::DiveTank& tank : tanks)
        lines << tankLabelFor(tank, cylinders) + QLatin1Char(' ') + rounded(tank.beginBar) + QStringLiteral("→") +
                rounded(tank.endBar);
    return lines;
}

bool isLoopDive(std::int64_t diveMode) { return diveMode == 0 || diveMode == 4 || diveMode == 5; }

DetailsStatistics computeDetailsStatistics(const model::SampleSet& samples,
                                           const std::vector<model::DiveGasMixPtr>& gases, bool endCountsOxygen,
                                           bool loopDive)
{
    const std::int64_t n = samples.sampleCount;
    const std::int64_t interval = samples.sampleIntervalMs;
    DetailsStatistics stats;
    stats.ppo2 = analysis::minAvgMax(samples.ppo2, n);
    stats.temperature = analysis::minAvgMax(samples.temperature, n);
    stats.maxCns = largestFromZero(samples.cns, n);
    stats.gasLabel = activeDiluentLabel(gases, analysis::activeSecondsPerMix(samples.gasMixIdx, n, interval));
    stats.otu = analysis::computeOtu(samples.ppo2, n, interval);
    stats.speeds = analysis::verticalSpeedExtremes(samples.depth, n, interval);
    stats.timeInDecoSeconds = analysis::totalTimeInDecoSeconds(samples.decoDepth, n, interval);
    stats.peakTtsSeconds = analysis::peakTtsSeconds(n, samples.tts);
    stats.maxDecoDepth = largestFromZero(samples.decoDepth, n);
    // The measured PPO2 goes into the density and END series only for a loop dive; otherwise both
    // receive null in its place.
    const std::vector<float>* loop = loopDive ? &samples.ppo2 : nullptr;
    const std::vector<float> density = analysis::computeDensitySeries(samples.depth, samples.gasMixIdx, gases, loop);
    const std::vector<float> end =
        analysis::computeEndSeries(endCountsOxygen, samples.depth, samples.gasMixIdx, gases, loop);
    // These two series are scanned over their own length rather than the sample count, so an empty
    // series gives 0.
    stats.maxDensity = largestFromZero(density, static_cast<std::int64_t>(density.size()));
    stats.maxEnd = largestFromZero(end, static_cast<std::int64_t>(end.size()));
    return stats;
}

// The order of the add calls is the order of the result. Tiles for OTU, tanks, stack, deco and TTS
// appear only when there is something to show, while the others are present for every dive, so the
// count varies. Tanks are listed as given; filtering and sorting them is the work of activeTanks.
std::vector<DetailsTile> detailsTiles(const DetailsStatistics& stats, const analysis::DecoReplayResult* replay,
                                      const db::Dive& dive, const std::vector<model::DiveTank>& tanks,
                                      const CylindersByChannel& cylinders)
{
    const QString dash = QStringLiteral("—");
    std::vector<DetailsTile> tiles;
    auto add = [&tiles](DetailsTile tile) { tiles.push_back(std::move(tile)); };

    if (stats.ppo2)
        add({"ppo2", "PPO2", QString::number(stats.ppo2->avg, 'f', 2), QStringLiteral("bar"),
             QString::number(stats.ppo2->min, 'f', 2) + QStringLiteral(" / ") +
                 QString::number(stats.ppo2->max, 'f', 2),
             std::nullopt, {}});
    else
        add({"ppo2", "PPO2", dash, std::nullopt, std::nullopt, std::nullopt, {}});
    // The maximum is held as a fraction: 0.42 reads "42%".
    add({"cns", "CNS", rounded(stats.maxCns * 100) + QLatin1Char('%'), std::nullopt, std::nullopt, std::nullopt, {}});
    if (stats.otu > 0)
        add({"otu", "OTU", rounded(stats.otu), std::nullopt, std::nullopt, std::nullopt, {}});
    if (stats.temperature)
        add({"temp", "Temp", rounded(stats.temperature->avg), QStringLiteral("°C"),
             rounded(stats.temperature->min) + QStringLiteral(" / ") + rounded(stats.temperature->max), std::nullopt,
             {}});
    else
        add({"temp", "Temp", dash, QStringLiteral("°C"), std::nullopt, std::nullopt, {}});
    add({"vspeed", "V-speed",
         QStringLiteral("↓") + rounded(stats.speeds.maxDescentMpm) + QStringLiteral(" ↑") +
             rounded(stats.speeds.maxAscentMpm),
         QStringLiteral("m/min"), std::nullopt, std::nullopt, {}});
    add({"gas", "Gas", stats.gasLabel, std::nullopt, std::nullopt, std::nullopt, {}});
    if (!tanks.empty())
        add({"tanks", "TANKS  BAR", {}, std::nullopt, std::nullopt, std::nullopt, tanksCellLines(tanks, cylinders)});
    if (dive.stackRemainingAtEndSeconds) {
        // The second line holds the time used, start minus end, and the configured time, each only
        // if known. With neither, the tile gets no second line rather than an empty one.
        QStringList sub;
        if (dive.stackRemainingAtStartSeconds)
            sub << formatStackUsedMs(*dive.stackRemainingAtStartSeconds - *dive.stackRemainingAtEndSeconds);
        if (dive.configuredStackSeconds)
            sub << formatStackHm(*dive.configuredStackSeconds);
        add({"stack", "Stack", formatStackHm(*dive.stackRemainingAtEndSeconds), std::nullopt,
             sub.isEmpty() ? std::nullopt : std::optional<QString>(sub.join(QStringLiteral(" · "))), std::nullopt,
             {}});
    }
    // Each figure reads on the side of the band its colour shows.
    add({"density", "Density", QString::fromStdString(analysis::densityFigure(stats.maxDensity)), QStringLiteral("g/L"),
         std::nullopt, chart_colors::bandColor(analysis::densityBandFor(stats.maxDensity)), {}});
    add({"end", "END", QString::fromStdString(analysis::endFigure(stats.maxEnd)), QStringLiteral("m"), std::nullopt,
         chart_colors::bandColor(analysis::endBandFor(stats.maxEnd)), {}});
    const std::optional<int> gfHigh =
        dive.gfHigh ? std::optional<int>(static_cast<int>(*dive.gfHigh)) : std::nullopt;
    // Without a replay both gradients count as 0, so the SurfGF and GF tiles still appear.
    const double endGf = replay ? replay->endGf() : 0;
    const double maxGf = replay ? replay->maxGf() : 0;
    add({"surfgf",
         "SurfGF",
         gfFigure(endGf, gfHigh),
         QStringLiteral("%"),
         std::nullopt,
         colourForGf(endGf, gfHigh),
         {}});
    add({"gf", "GF", gfFigure(maxGf, gfHigh), QStringLiteral("%"), std::nullopt, colourForGf(maxGf, gfHigh), {}});
    // Time in deco gates both tiles, so a peak TTS is not shown for a dive without deco. Seconds
    // are rounded to whole minutes: 90 reads "2".
    if (stats.timeInDecoSeconds > 0) {
        add({"deco", "Deco", rounded(static_cast<double>(stats.timeInDecoSeconds) / 60.0), QStringLiteral("min"),
             QStringLiteral("max ") + QString::number(stats.maxDecoDepth, 'f', 0) + QStringLiteral(" m"),
             std::nullopt, {}});
        add({"tts", "TTS", rounded(static_cast<double>(stats.peakTtsSeconds) / 60.0), QStringLiteral("min"),
             std::nullopt, std::nullopt, {}});
    }
    return tiles;
}

std::vector<QRect> statTileLayout(int count, int width, int tileHeight, int minTile)
{
    std::vector<QRect> rects;
    if (count <= 0)
        return rects;
    constexpr int kInset = 8;
    constexpr int kGap = 8;
    constexpr int kMinTile = 80;
    // A smaller minimum from the caller is raised to 80; a larger one is respected.
    const int tileWidth = std::max(kMinTile, minTile);
    const double share = static_cast<double>(width - 2 * kInset) / count;
    // One row if every tile gets its minimum width. Edges are rounded from the running share, not
    // the widths, so tiles meet exactly and the rounding error does not add up: 3 tiles in a width
    // of 317 share 301, giving edges 8, 108, 209 and 309.
    if (share >= tileWidth) {
        for (int i = 0; i < count; ++i) {
            const int left = kInset + static_cast<int>(std::lround(share * i));
            const int right = kInset + static_cast<int>(std::lround(share * (i + 1)));
            rects.emplace_back(left, 0, right - left, tileHeight);
        }
        return rects;
    }
    // The extra gap is added because the last tile of a line needs none after it. With a width of
    // 300 and tiles of 80, (284 + 8) / 88 gives 3 per line, so 5 tiles wrap as 3 and 2. At least 1
    // is kept for very narrow widths, as the loop below divides by this number.
    const int perLine = std::max(1, (width - 2 * kInset + kGap) / (tileWidth + kGap));
    for (int i = 0; i < count; ++i) {
        const int line = i / perLine;
        const int column = i % perLine;
        rects.emplace_back(kInset + column * (tileWidth + kGap), line * (tileHeight + kGap), tileWidth, tileHeight);
    }
    return rects;
}

} // namespace kb::ui::dive_details
