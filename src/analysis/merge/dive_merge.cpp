#include "analysis/merge/dive_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "util/json.h"

namespace kb::analysis {

namespace {

// The longest surface interval that still counts as one dive.
constexpr std::int64_t kMaxSurfaceIntervalSeconds = 3600;
// Gaps are drawn with at most two minutes of surface samples.
constexpr double kMaxFillerMs = 120'000.0;
// A sample's gas index is one byte.
constexpr std::size_t kMaxGasMixes = std::numeric_limits<std::uint8_t>::max() + std::size_t{1};

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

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

std::int64_t rowStart(const db::Dive& d) { return d.startTime; }
std::int64_t memberStart(const MergeMember& m) { return m.dive.startTime; }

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
    for (const auto* column : {&s.depth, &s.temperature, &s.ppo2, &s.cellMv0, &s.cellMv1, &s.cellMv2, &s.setpoint,
                               &s.cns, &s.decoDepth})
        longest = std::max(longest, column->size());
    for (const auto* column : {&s.decoTime, &s.tts})
        longest = std::max(longest, column->size());
    for (const auto* column : {&s.gasMixIdx, &s.status})
        longest = std::max(longest, column->size());
    for (const auto& column : s.tankPressures)
        longest = std::max(longest, column.size());
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(s.sampleCount), longest));
}

const util::Json& memberOr(const util::Json& object, const char* key, const util::Json& fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

// Merges one member's gas mixes into `merged` by value and returns, for each
// of its old indexes, the merged index.
std::vector<std::size_t> remapGasMixes(const std::string& gasMixesJson, util::Json& merged)
{
    const util::Json mixes = util::parseJson(gasMixesJson);
    if (!mixes.is_array())
        throw util::JsonShapeError("Expected a JSON array of gas mixes, got " + std::string(mixes.type_name()));
    const util::Json absent;
    std::vector<std::size_t> table;
    table.reserve(mixes.size());
    for (const util::Json& mix : mixes) {
        if (!mix.is_object())
            throw util::JsonShapeError("Expected a JSON object, got " + std::string(mix.type_name()));
        const util::Json& o2 = memberOr(mix, "o2", absent);
        const util::Json& he = memberOr(mix, "he", absent);
        const util::Json& dil = memberOr(mix, "dil", absent);
        std::size_t index = 0;
        while (index < merged.size() &&
               !(merged[index].at("o2") == o2 && merged[index].at("he") == he && merged[index].at("dil") == dil))
            ++index;
        if (index == merged.size()) {
            util::Json entry = util::Json::object();
            entry["o2"] = o2;
            entry["he"] = he;
            entry["dil"] = dil;
            merged.push_back(std::move(entry));
            // Refused as soon as it happens: every mix is compared with all
            // merged before it, so a long foreign list must not run on.
            if (merged.size() > kMaxGasMixes)
                throw std::invalid_argument("Merged dives have more gas mixes than a sample can address");
        }
        table.push_back(index);
    }
    return table;
}

// A column element of a member, or `fallback` when a decoded column is
// shorter than the member's sample count.
template <typename T>
T at(const std::vector<T>& column, std::size_t i, T fallback)
{
    return i < column.size() ? column[i] : fallback;
}

} // namespace

MergeEligibility validateMerge(std::span<const db::Dive> listDives, std::span<const db::Dive> selected)
{
    if (selected.size() < 2)
        return MergeEligibility::no("Select at least 2 dives to merge.");
    for (const db::Dive& d : selected) {
        if (d.dcSerial != selected.front().dcSerial)
            return MergeEligibility::no("Dives must be from the same dive computer.");
    }

    const auto sorted = sortedByStart(selected, rowStart);
    const std::int64_t first = sorted.front()->startTime;
    const std::int64_t last = sorted.back()->startTime;

    std::unordered_set<std::string_view> selectedIds;
    for (const db::Dive& d : selected)
        selectedIds.insert(d.id);
    for (const db::Dive& d : listDives) {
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

MergeMember buildMergedDive(std::span<const MergeMember> members, const std::string& mergedId)
{
    if (members.size() < 2)
        throw std::invalid_argument("buildMergedDive requires at least 2 members");
    const auto sorted = sortedByStart(members, memberStart);

    const std::int64_t intervalMs = sorted.front()->dive.sampleIntervalMs;
    for (const MergeMember* m : sorted) {
        if (m->dive.sampleIntervalMs != intervalMs)
            throw std::invalid_argument("All merged dives must share the same sample interval (v1)");
    }
    // Gap fillers divide by the interval: a zero or negative one has no meaning.
    if (intervalMs <= 0)
        throw std::invalid_argument("All merged dives must have a positive sample interval");

    util::Json mergedMixes = util::Json::array();
    std::vector<std::vector<std::size_t>> gasTables;
    gasTables.reserve(sorted.size());
    for (const MergeMember* m : sorted)
        gasTables.push_back(remapGasMixes(m->dive.gasMixesJson, mergedMixes));

    const double interval = static_cast<double>(intervalMs);
    const std::int64_t cap = clampedRound(kMaxFillerMs / interval, std::numeric_limits<std::int64_t>::max());
    std::vector<std::size_t> fillers(sorted.size(), 0);
    std::size_t total = sampleCountOf(sorted.front()->samples);
    std::size_t tankColumns = sorted.front()->samples.tankPressures.size();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double gap = static_cast<double>(sorted[i]->dive.startTime) - static_cast<double>(sorted[i - 1]->dive.endTime);
        fillers[i] = static_cast<std::size_t>(clampedRound(gap * 1000.0 / interval, cap));
        total += fillers[i] + sampleCountOf(sorted[i]->samples);
        tankColumns = std::max(tankColumns, sorted[i]->samples.tankPressures.size());
    }

    model::SampleSet out;
    out.sampleCount = static_cast<std::int64_t>(total);
    out.sampleIntervalMs = intervalMs;
    for (auto* column : {&out.depth, &out.temperature, &out.ppo2, &out.cellMv0, &out.cellMv1, &out.cellMv2,
                         &out.setpoint, &out.cns, &out.decoDepth})
        column->reserve(total);
    for (auto* column : {&out.decoTime, &out.tts})
        column->reserve(total);
    for (auto* column : {&out.gasMixIdx, &out.status})
        column->reserve(total);
    out.tankPressures.assign(tankColumns, {});
    for (auto& column : out.tankPressures)
        column.reserve(total);

    auto writeSurface = [&out] {
        out.depth.push_back(0.0F);
        for (auto* column : {&out.temperature, &out.ppo2, &out.cellMv0, &out.cellMv1, &out.cellMv2, &out.setpoint,
                             &out.cns, &out.decoDepth})
            column->push_back(kNoValue);
        out.decoTime.push_back(0);
        out.tts.push_back(0);
        out.gasMixIdx.push_back(0);
        out.status.push_back(0);
        for (auto& column : out.tankPressures)
            column.push_back(kNoValue);
    };

    for (std::size_t m = 0; m < sorted.size(); ++m) {
        for (std::size_t f = 0; f < fillers[m]; ++f)
            writeSurface();
        const model::SampleSet& s = sorted[m]->samples;
        const std::vector<std::size_t>& gasTable = gasTables[m];
        const std::size_t count = sampleCountOf(s);
        for (std::size_t i = 0; i < count; ++i) {
            // Bit-for-bit copies: NaN payloads and -0.0 survive.
            out.depth.push_back(at(s.depth, i, kNoValue));
            out.temperature.push_back(at(s.temperature, i, kNoValue));
            out.ppo2.push_back(at(s.ppo2, i, kNoValue));
            out.cellMv0.push_back(at(s.cellMv0, i, kNoValue));
            out.cellMv1.push_back(at(s.cellMv1, i, kNoValue));
            out.cellMv2.push_back(at(s.cellMv2, i, kNoValue));
            out.setpoint.push_back(at(s.setpoint, i, kNoValue));
            out.cns.push_back(at(s.cns, i, kNoValue));
            out.decoDepth.push_back(at(s.decoDepth, i, kNoValue));
            out.decoTime.push_back(at<std::int32_t>(s.decoTime, i, 0));
            out.tts.push_back(at<std::int32_t>(s.tts, i, 0));
            const std::size_t oldGas = at<std::uint8_t>(s.gasMixIdx, i, 0);
            out.gasMixIdx.push_back(oldGas < gasTable.size() ? static_cast<std::uint8_t>(gasTable[oldGas]) : 0);
            out.status.push_back(at<std::uint8_t>(s.status, i, 0));
            for (std::size_t t = 0; t < tankColumns; ++t)
                out.tankPressures[t].push_back(t < s.tankPressures.size() ? at(s.tankPressures[t], i, kNoValue)
                                                                          : kNoValue);
        }
    }

    const db::Dive& earliest = sorted.front()->dive;
    const db::Dive& latest = sorted.back()->dive;
    db::Dive row = earliest;
    row.id = mergedId;
    row.endTime = latest.endTime;
    row.stackRemainingAtEndSeconds = latest.stackRemainingAtEndSeconds;
    row.durationSeconds = 0;
    row.maxDepthMm = earliest.maxDepthMm;
    for (const MergeMember* m : sorted) {
        std::int64_t sum = 0;
        row.durationSeconds = __builtin_add_overflow(row.durationSeconds, m->dive.durationSeconds, &sum)
                                  ? (m->dive.durationSeconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                                                 : std::numeric_limits<std::int64_t>::min())
                                  : sum;
        row.maxDepthMm = std::max(row.maxDepthMm, m->dive.maxDepthMm);
    }
    row.sampleIntervalMs = intervalMs;
    row.gasMixesJson = util::toCompactJson(mergedMixes);
    row.rawBlob.clear();
    row.subsurfaceUploadedAt.reset();
    row.deletedAt.reset();
    // The remaining fields (serial, dive number, start, offset, modes, gradient
    // factors, surface settings, model, firmware, tanks, calibration, stack
    // start, parser version, import time) are the earliest member's.
    return {std::move(row), std::move(out)};
}

} // namespace kb::analysis
