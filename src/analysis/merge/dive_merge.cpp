#include "analysis/merge/dive_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "data/models/sample_columns.h"

namespace kb::analysis {

namespace {

// The longest surface interval that still counts as one dive.
constexpr std::int64_t kMaxSurfaceIntervalSeconds = 3600;
// Gaps are drawn with at most two minutes of surface samples.
constexpr double kMaxFillerMs = 120'000.0;
// A sample's gas index is one byte.
constexpr std::size_t kMaxGasMixes = std::numeric_limits<std::uint8_t>::max() + std::size_t{1};

// later - earlier without overflow: out-of-range differences stop at the
// int64 limits, which are far beyond every threshold used here.
std::int64_t secondsBetween(std::int64_t earlier, std::int64_t later)
{
    std::int64_t gap = 0;
    if (!__builtin_sub_overflow(later, earlier, &gap))
        return gap;
    return later > earlier ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

template <typename T>
std::vector<const T*> sortedByStart(std::span<const T> items, std::int64_t (*startOf)(const T&))
{
    std::vector<const T*> sorted;
    sorted.reserve(items.size());
    for (const T& item : items)
        sorted.push_back(&item);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [startOf](const T* a, const T* b) { return startOf(*a) < startOf(*b); });
    return sorted;
}

std::int64_t candidateStart(const MergeCandidate& d) { return d.startTime; }
std::int64_t sourceStart(const MergeSource& m) { return m.startTime; }

// Rounds halves away from zero and clamps into [0, cap]; the clamp comes
// first so that no out-of-range double is ever converted.
std::int64_t clampedRound(double value, std::int64_t cap)
{
    const double rounded = std::round(value);
    if (!(rounded > 0))
        return 0;
    if (rounded > static_cast<double>(cap))
        return cap;
    return static_cast<std::int64_t>(rounded);
}

// The samples a member really holds: its count, but never more than its
// longest decoded column. The count comes from the stored row while the
// columns come from their packed bytes, so a corrupt count must not make the
// merge allocate (and fill) samples that no column backs.
std::size_t sampleCountOf(const model::SampleSet& s)
{
    if (s.sampleCount <= 0)
        return 0;
    std::size_t longest = 0;
    model::forEachColumn(s,
                         [&longest](const auto&, const auto& values) { longest = std::max(longest, values.size()); });
    for (const auto& column : s.tankPressures)
        longest = std::max(longest, column.size());
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(s.sampleCount), longest));
}

// What a sample holds where it has no reading: NaN in a float column, 0 in
// an integer one.
template <typename T>
constexpr T noReading()
{
    if constexpr (std::is_floating_point_v<T>)
        return std::numeric_limits<T>::quiet_NaN();
    else
        return T{0};
}

// Appends `count` elements of `source`, padded with "no reading" where the
// decoded column is shorter. Bit-for-bit copies: NaN payloads and -0.0 survive.
template <typename T>
void appendMember(std::vector<T>& out, const std::vector<T>& source, std::size_t count)
{
    const std::size_t held = std::min(count, source.size());
    out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(held));
    out.insert(out.end(), count - held, noReading<T>());
}

// Merges one member's gas mixes into `merged` by value and returns, for each
// of its old indexes, the merged index.
std::vector<std::size_t> remapGasMixes(const std::vector<model::DiveGasMixPtr>& mixes,
                                       std::vector<model::DiveGasMixPtr>& merged)
{
    std::vector<std::size_t> table;
    table.reserve(mixes.size());
    for (const model::DiveGasMixPtr& mix : mixes) {
        if (!mix)
            throw std::invalid_argument("A gas mix of a merged dive is missing");
        std::size_t index = 0;
        while (index < merged.size() &&
               !(merged[index]->o2 == mix->o2 && merged[index]->he == mix->he && merged[index]->dil == mix->dil))
            ++index;
        if (index == merged.size()) {
            merged.push_back(model::makeGasMix(mix->o2, mix->he, mix->dil));
            // Refused as soon as it happens: every mix is compared with all
            // merged before it, so a long foreign list must not run on.
            if (merged.size() > kMaxGasMixes)
                throw std::invalid_argument("Merged dives have more gas mixes than a sample can address");
        }
        table.push_back(index);
    }
    return table;
}

} // namespace

MergeEligibility validateMerge(std::span<const MergeCandidate> listDives, std::span<const MergeCandidate> selected)
{
    if (selected.size() < 2)
        return MergeEligibility::no("Select at least 2 dives to merge.");
    for (const MergeCandidate& d : selected) {
        if (d.dcSerial != selected.front().dcSerial)
            return MergeEligibility::no("Dives must be from the same dive computer.");
    }

    const auto sorted = sortedByStart(selected, candidateStart);
    const std::int64_t first = sorted.front()->startTime;
    const std::int64_t last = sorted.back()->startTime;

    std::unordered_set<std::string_view> selectedIds;
    for (const MergeCandidate& d : selected)
        selectedIds.insert(d.id);
    for (const MergeCandidate& d : listDives) {
        if (!selectedIds.contains(d.id) && d.startTime > first && d.startTime < last)
            return MergeEligibility::no("Selected dives are not consecutive.");
    }

    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const std::int64_t gap = secondsBetween(sorted[i - 1]->endTime, sorted[i]->startTime);
        if (gap < 0)
            return MergeEligibility::no("Dives overlap in time.");
        if (gap > kMaxSurfaceIntervalSeconds)
            return MergeEligibility::no("Surface interval exceeds 1 h between two dives.");
    }
    return MergeEligibility::yes();
}

MergedSamples mergeSamples(std::span<const MergeSource> members)
{
    if (members.size() < 2)
        throw std::invalid_argument("buildMergedDive requires at least 2 members");
    for (const MergeSource& m : members) {
        if (m.samples == nullptr)
            throw std::invalid_argument("A merge member has no samples");
    }
    const auto sorted = sortedByStart(members, sourceStart);

    const std::int64_t intervalMs = sorted.front()->inputs.sampleIntervalMs;
    for (const MergeSource* m : sorted) {
        if (m->inputs.sampleIntervalMs != intervalMs)
            throw std::invalid_argument("All merged dives must share the same sample interval (v1)");
    }
    // Gap fillers divide by the interval: a zero or negative one has no meaning.
    if (intervalMs <= 0)
        throw std::invalid_argument("All merged dives must have a positive sample interval");

    MergedSamples merged;
    std::vector<std::vector<std::size_t>> gasTables;
    gasTables.reserve(sorted.size());
    for (const MergeSource* m : sorted)
        gasTables.push_back(remapGasMixes(m->inputs.gasMixes, merged.gasMixes));

    const double interval = static_cast<double>(intervalMs);
    const std::int64_t cap = clampedRound(kMaxFillerMs / interval, std::numeric_limits<std::int64_t>::max());
    std::vector<std::size_t> fillers(sorted.size(), 0);
    std::vector<std::size_t> counts(sorted.size(), 0);
    std::size_t tankColumns = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) {
            const double gap = static_cast<double>(sorted[i]->startTime) - static_cast<double>(sorted[i - 1]->endTime);
            fillers[i] = static_cast<std::size_t>(clampedRound(gap * 1000.0 / interval, cap));
        }
        counts[i] = sampleCountOf(*sorted[i]->samples);
        total += fillers[i] + counts[i];
        tankColumns = std::max(tankColumns, sorted[i]->samples->tankPressures.size());
    }

    model::SampleSet& out = merged.samples;
    out.sampleCount = static_cast<std::int64_t>(total);
    out.sampleIntervalMs = intervalMs;
    // Column by column: each member's run is one contiguous copy. A surface
    // sample holds no reading anywhere (its depth, 0, is set below).
    model::forEachColumn(out, [&](const auto& column, auto& values) {
        values.reserve(total);
        for (std::size_t m = 0; m < sorted.size(); ++m) {
            values.insert(values.end(), fillers[m], noReading<typename std::decay_t<decltype(column)>::Element>());
            appendMember(values, (*sorted[m]->samples).*(column.member), counts[m]);
        }
    });
    out.tankPressures.assign(tankColumns, {});
    static const std::vector<float> noTank;
    for (std::size_t t = 0; t < tankColumns; ++t) {
        std::vector<float>& values = out.tankPressures[t];
        values.reserve(total);
        for (std::size_t m = 0; m < sorted.size(); ++m) {
            const auto& tanks = sorted[m]->samples->tankPressures;
            values.insert(values.end(), fillers[m], noReading<float>());
            appendMember(values, t < tanks.size() ? tanks[t] : noTank, counts[m]);
        }
    }

    // Surface samples lie at depth 0; copied gas indexes follow the merged
    // gas list (0 for an index beyond the member's own list).
    std::size_t position = 0;
    for (std::size_t m = 0; m < sorted.size(); ++m) {
        std::fill_n(out.depth.begin() + static_cast<std::ptrdiff_t>(position), fillers[m], 0.0F);
        position += fillers[m];
        const std::vector<std::size_t>& gasTable = gasTables[m];
        for (std::size_t i = position; i < position + counts[m]; ++i) {
            const std::size_t oldGas = out.gasMixIdx[i];
            out.gasMixIdx[i] = oldGas < gasTable.size() ? static_cast<std::uint8_t>(gasTable[oldGas]) : 0;
        }
        position += counts[m];
    }

    merged.earliest = static_cast<std::size_t>(sorted.front() - members.data());
    merged.latest = static_cast<std::size_t>(sorted.back() - members.data());
    merged.maxDepthMm = sorted.front()->maxDepthMm;
    for (const MergeSource* m : sorted) {
        std::int64_t sum = 0;
        merged.durationSeconds = __builtin_add_overflow(merged.durationSeconds, m->durationSeconds, &sum)
            ? (m->durationSeconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                      : std::numeric_limits<std::int64_t>::min())
            : sum;
        merged.maxDepthMm = std::max(merged.maxDepthMm, m->maxDepthMm);
    }
    return merged;
}

} // namespace kb::analysis
