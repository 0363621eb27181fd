/*
 * Turns one sample of a dive into the texts and colours of the crosshair read-out. sampleIndex
 * comes first in listRows, compactHeader and compactChips: it clamps the index, or yields none,
 * and then there is nothing to read. Values are fetched through at, which gives NaN beyond the end
 * of a column, and the formatters turn that into a dash while the deco and tank code leaves the
 * entry out. The two forms share these helpers but choose differently: the list shows deco,
 * ceiling, GF99 and tanks whenever there is data, the chips also ask visibleTraces.
 */
#include "ui/charts/crosshair_readout.h"

#include <cmath>
#include <limits>

#include "analysis/deco/deco_replay_engine.h"
#include "analysis/gas/gas_naming.h"
#include "ui/charts/chart_colors.h"
#include "util/number_text.h"

namespace kb::ui::crosshair_readout {

using model::TraceType;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
double at(const std::vector<T>& column, std::size_t i)
{
    // Columns may be shorter than the dive or empty; NaN marks the gap, since 0 could be a real
    // reading.
    return i < column.size() ? static_cast<double>(column[i]) : kNaN;
}

double at(std::span<const float> column, std::size_t i)
{
    return i < column.size() ? static_cast<double>(column[i]) : kNaN;
}

/// A value with fixed decimals; a missing reading shows as "—".
QString fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString::fromUtf8("—");
    return QString::fromStdString(util::fixedDecimals(value, decimals));
}

QString rounded(double value)
{
    // Tested before rounding, because a value outside the 64-bit range has no integer to show.
    if (!util::fitsInt64(value))
        return QString::fromUtf8("—");
    return QString::number(util::roundHalfAway(value));
}

QString cellLabelOrFallback(const ReadoutInputs& in, int slot, const char* fallback)
{
    // Without a slot map the fixed names C1 to C3 stand in.
    if (in.cellsBySlot.empty())
        return QString::fromLatin1(fallback);
    return cellTraceLabelForSlot(in.cellsBySlot, slot);
}

// The deco columns of one sample. decoTime has two readings: the time at the stop when atStop is
// set, otherwise the no-stop time left.
struct DecoState {
    bool atStop = false;
    double stopDepth = 0;
    double decoTime = 0;
    double tts = 0;
};

DecoState decoStateAt(const model::SampleSet& s, std::size_t i)
{
    DecoState d;
    d.stopDepth = at(s.decoDepth, i);
    // A missing depth is NaN, which compares false, so it does not count as a stop.
    d.atStop = d.stopDepth > 0;
    // A missing time becomes 0 here, not NaN, and the callers' tests for more than 0 then drop it;
    // at a stop it reads as 0 min.
    d.decoTime = i < s.decoTime.size() ? s.decoTime[i] : 0;
    d.tts = i < s.tts.size() ? s.tts[i] : 0;
    return d;
}

std::optional<int> replayGfHigh(const ReadoutInputs& in) { return in.replay ? in.replay->gfHigh() : std::nullopt; }

/// The sample's gas, when its index names one of the dive's gases.
const model::DiveGasMix* gasAt(const ReadoutInputs& in, std::size_t i)
{
    const model::SampleSet& s = *in.samples;
    if (in.gasMixes.empty() || i >= s.gasMixIdx.size())
        return nullptr;
    const std::size_t g = s.gasMixIdx[i];
    // The pointer is borrowed from in.gasMixes and must not outlive the inputs. It can be null for
    // a listed gas too, so callers test it.
    return g < in.gasMixes.size() ? in.gasMixes[g].get() : nullptr;
}

struct TankValue {
    QString label;
    double bar = 0;
};

std::vector<TankValue> tankValuesAt(const ReadoutInputs& in, std::size_t i)
{
    std::vector<TankValue> values;
    const model::SampleSet& s = *in.samples;
    if (in.tanks.empty() || s.tankPressures.empty())
        return values;
    // Tanks and pressure columns are paired by position; a surplus on either side is ignored.
    const std::size_t count = std::min(in.tanks.size(), s.tankPressures.size());
    for (std::size_t t = 0; t < count; ++t) {
        const double v = at(s.tankPressures[t], i);
        if (v == 0 || !std::isfinite(v))
            continue; // a transmitter without a reading
        values.push_back({tankLabelFor(in.tanks[t], in.cylindersByChannel), v});
    }
    return values;
}

} // namespace

QString timeAt(const model::SampleSet& samples, std::size_t i)
{
    // Sample i closes its interval, hence the + 1. At 10000 ms, i = 6 gives 70000 ms, shown as
    // 1:10.
    const std::int64_t ms = static_cast<std::int64_t>(i + 1) * samples.sampleIntervalMs;
    const std::int64_t minutes = ms / 60000;
    const std::int64_t seconds = (ms % 60000) / 1000;
    return QString::number(minutes) + QLatin1Char(':') + QString::number(seconds).rightJustified(2, QLatin1Char('0'));
}

QString verticalRateAt(const model::SampleSet& samples, std::size_t i)
{
    // The first sample has no predecessor to measure from.
    if (i == 0)
        return QString::fromUtf8("—");
    // Metres per interval scaled to a minute: from 20.0 to 20.5 m in 10000 ms is 0.5 * 60000 /
    // 10000, or 3 m/min down. A gap in either depth makes the rate NaN.
    const double rate =
        (at(samples.depth, i) - at(samples.depth, i - 1)) * 60000.0 / static_cast<double>(samples.sampleIntervalMs);
    if (!util::fitsInt64(rate))
        return QString::fromUtf8("—");
    const std::int64_t r = util::roundHalfAway(rate);
    // Tested on the rounded value, so a drift of 0.3 m/min carries no arrow.
    if (r == 0)
        return QStringLiteral("0 m/min");
    if (rate > 0)
        return QString::fromUtf8("↓ ") + QString::number(r) + QStringLiteral(" m/min");
    // r is negative here; the arrow carries the direction, so the sign is dropped.
    return QString::fromUtf8("↑ ") + QString::number(-r) + QStringLiteral(" m/min");
}

// Halves round away from zero: 90 s is 1.5 and reads 2 min.
QString fmtMinutes(double seconds) { return rounded(seconds / 60.0) + QStringLiteral(" min"); }

QColor gf99Colour(double gf99, std::optional<int> gfHigh)
{
    // The comparisons are strict and the highest band comes first. With a GF high of 85, 85 is
    // green, 85.1 orange, 100 still orange and 100.3 red.
    if (gf99 > 100)
        return QColor::fromRgba(chart_colors::kBandRed);
    if (gf99 > gfHigh.value_or(analysis::kDefaultReplayGfHigh))
        return QColor::fromRgba(chart_colors::kBandOrange);
    return QColor::fromRgba(chart_colors::kBandGreen);
}

QString gf99Figure(double gf99, std::optional<int> gfHigh)
{
    // Picks the limit with the same test and default as gf99Colour. If the two drift apart, figure
    // and colour can contradict each other near a limit.
    const double limit = gf99 > 100 ? 100.0 : static_cast<double>(gfHigh.value_or(analysis::kDefaultReplayGfHigh));
    return QString::fromStdString(util::figureAboveLimit(gf99, limit, 0)) + QLatin1Char('%');
}

bool usesFullList(double availableWidth) { return availableWidth >= kFullListMinWidth; }

// A crosshair exactly in the middle counts as left.
bool sitsRight(double crosshairX, double availableWidth) { return crosshairX > availableWidth / 2; }

std::optional<std::size_t> sampleIndex(const ReadoutInputs& in)
{
    if (!in.samples || in.samples->sampleCount <= 0)
        return std::nullopt;
    // Out-of-range indexes stick to the ends: with 100 samples, -5 reads sample 0 and 250 reads
    // sample 99.
    const std::int64_t last = in.samples->sampleCount - 1;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(in.index, 0, last));
}

std::vector<ReadoutRow> listRows(const ReadoutInputs& in)
{
    std::vector<ReadoutRow> rows;
    const auto index = sampleIndex(in);
    if (!index)
        return rows;
    const std::size_t i = *index;
    const model::SampleSet& s = *in.samples;
    const TraceSet& t = in.visibleTraces;
    const auto row = [&rows](const QString& label, const QString& value, std::optional<QColor> colour = {}) {
        rows.push_back({label, value, colour, false});
    };

    // Time, Depth, Rate and Temp appear whatever traces are visible; a gap in their data shows as
    // a dash, so these rows do not come and go while scrubbing.
    row(QStringLiteral("Time"), timeAt(s, i));
    row(QStringLiteral("Depth"), fixed(at(s.depth, i), 1) + QLatin1Char('m'));
    row(QStringLiteral("Rate"), verticalRateAt(s, i));
    if (t.contains(TraceType::ppo2))
        row(QStringLiteral("PPO2"), fixed(at(s.ppo2, i), 2) + QStringLiteral(" bar"));
    if (t.contains(TraceType::setpoint))
        row(QStringLiteral("SP"), fixed(at(s.setpoint, i), 2) + QStringLiteral(" bar"));
    if (t.contains(TraceType::cells)) {
        // Slots count from 1 while the columns count from 0, so slot 1 belongs to cellMv0.
        row(cellLabelOrFallback(in, 1, "C1"), fixed(at(s.cellMv0, i), 2));
        row(cellLabelOrFallback(in, 2, "C2"), fixed(at(s.cellMv1, i), 2));
        row(cellLabelOrFallback(in, 3, "C3"), fixed(at(s.cellMv2, i), 2));
    }
    row(QStringLiteral("Temp"), fixed(at(s.temperature, i), 1) + QString::fromUtf8("°C"));

    // Collected apart from the other rows, so that the divider is added just when something
    // follows it.
    std::vector<ReadoutRow> deco;
    const DecoState d = decoStateAt(s, i);
    // A stop depth of 6 with 180 s gives the rows Stop 6.0m and Stop time 3 min; a stop depth of 0
    // with the same 180 s gives NDL 3 min.
    if (d.atStop) {
        deco.push_back({QStringLiteral("Stop"), fixed(d.stopDepth, 1) + QLatin1Char('m'), {}, false});
        deco.push_back({QStringLiteral("Stop time"), fmtMinutes(d.decoTime), {}, false});
    } else if (d.decoTime > 0) {
        deco.push_back({QStringLiteral("NDL"), fmtMinutes(d.decoTime), {}, false});
    }
    if (d.tts > 0)
        deco.push_back({QStringLiteral("TTS"), fmtMinutes(d.tts), {}, false});
    if (in.replay) {
        // The replay's series are read with the sample's own index. Zero and NaN both fail the
        // test below, so neither gets a row.
        const double ceiling = at(in.replay->ceilingSeries(), i);
        if (ceiling > 0)
            deco.push_back({QStringLiteral("Ceiling"), fixed(ceiling, 1) + QLatin1Char('m'), {}, false});
        // Unlike the ceiling, a GF99 of 0 or less is still shown; only a gap is left out.
        const double gf = at(in.replay->gfSeries(), i);
        if (std::isfinite(gf))
            deco.push_back(
                {QStringLiteral("GF99"), gf99Figure(gf, replayGfHigh(in)), gf99Colour(gf, replayGfHigh(in)), false});
    }
    if (!deco.empty()) {
        rows.push_back({{}, {}, {}, true});
        rows.insert(rows.end(), deco.begin(), deco.end());
    }

    if (t.contains(TraceType::gasChanges)) {
        // An index that names no known gas leaves the row out instead of showing a dash.
        if (const model::DiveGasMix* gas = gasAt(in, i)) {
            row(QStringLiteral("Gas"),
                QString::fromStdString(analysis::gasMixName(gas->o2, gas->he)) + QStringLiteral("  (") +
                    (gas->dil ? QStringLiteral("Dil") : QStringLiteral("OC")) + QLatin1Char(')'));
        }
    }
    for (const TankValue& tank : tankValuesAt(in, i))
        row(tank.label, rounded(tank.bar) + QStringLiteral(" bar"));
    return rows;
}

ReadoutHeader compactHeader(const ReadoutInputs& in)
{
    ReadoutHeader h;
    const auto index = sampleIndex(in);
    // Time and rate stay empty and hasDepth stays false, so the panel draws the dash without a
    // unit.
    if (!index) {
        h.depth = QString::fromUtf8("—");
        return h;
    }
    const model::SampleSet& s = *in.samples;
    const double depth = at(s.depth, *index);
    h.hasDepth = std::isfinite(depth);
    h.depth = fixed(depth, 1);
    h.time = timeAt(s, *index);
    h.rate = verticalRateAt(s, *index);
    return h;
}

std::vector<ReadoutChip> compactChips(const ReadoutInputs& in)
{
    std::vector<ReadoutChip> chips;
    const auto index = sampleIndex(in);
    if (!index)
        return chips;
    const std::size_t i = *index;
    const model::SampleSet& s = *in.samples;
    const TraceSet& t = in.visibleTraces;
    const auto chip = [&chips](const QString& label, const QString& value, std::optional<QColor> colour = {}) {
        chips.push_back({label, value, colour});
    };

    if (t.contains(TraceType::ppo2))
        chip(QStringLiteral("PPO2"), fixed(at(s.ppo2, i), 2));
    if (t.contains(TraceType::setpoint))
        chip(QStringLiteral("SP"), fixed(at(s.setpoint, i), 2));
    if (t.contains(TraceType::cells)) {
        chip(cellLabelOrFallback(in, 1, "C1"), fixed(at(s.cellMv0, i), 2));
        chip(cellLabelOrFallback(in, 2, "C2"), fixed(at(s.cellMv1, i), 2));
        chip(cellLabelOrFallback(in, 3, "C3"), fixed(at(s.cellMv2, i), 2));
    }
    // Here the temperature follows its trace, whereas the list shows it regardless.
    if (t.contains(TraceType::waterTemp))
        chip(QStringLiteral("Temp"), fixed(at(s.temperature, i), 1) + QString::fromUtf8("°"));
    if (t.contains(TraceType::deco)) {
        // The stop's depth and time share one chip to save room, as in 6.0 m · 3 min. NDL is the
        // alternative to it, while TTS can join either.
        const DecoState d = decoStateAt(s, i);
        if (d.atStop)
            chip(QStringLiteral("Stop"), fixed(d.stopDepth, 1) + QString::fromUtf8(" m · ") + fmtMinutes(d.decoTime));
        else if (d.decoTime > 0)
            chip(QStringLiteral("NDL"), fmtMinutes(d.decoTime));
        if (d.tts > 0)
            chip(QStringLiteral("TTS"), fmtMinutes(d.tts));
    }
    // Needs both the replay and the visible trace; the list asks just for the replay.
    if (in.replay && t.contains(TraceType::ceiling)) {
        const double ceiling = at(in.replay->ceilingSeries(), i);
        if (ceiling > 0)
            chip(QStringLiteral("Ceil"), fixed(ceiling, 1) + QStringLiteral(" m"));
    }
    if (in.replay && t.contains(TraceType::gf99)) {
        const double gf = at(in.replay->gfSeries(), i);
        if (std::isfinite(gf))
            chip(QStringLiteral("GF99"), gf99Figure(gf, replayGfHigh(in)), gf99Colour(gf, replayGfHigh(in)));
    }
    if (t.contains(TraceType::gasChanges)) {
        if (const model::DiveGasMix* gas = gasAt(in, i))
            chip(QStringLiteral("Gas"), QString::fromStdString(analysis::gasMixName(gas->o2, gas->he)));
    }
    if (t.contains(TraceType::tanks)) {
        // The unit is left off here, as it is for the PPO2 and SP chips.
        for (const TankValue& tank : tankValuesAt(in, i))
            chip(tank.label, rounded(tank.bar));
    }
    return chips;
}

} // namespace kb::ui::crosshair_readout
