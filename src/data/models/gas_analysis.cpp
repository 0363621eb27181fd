/*
 * Builds, copies and grades gas analysis values, and converts their ppO2 list to and from JSON
 * text. A new analysis becomes a stored one with its wanted mix split into two optional target
 * numbers. desiredMix() joins them again, and both match() and recentDesiredMixes() read the
 * wanted mix through it. Edits are made on a copy, so the source object stays unchanged.
 */
#include "data/models/gas_analysis.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "util/json.h"
#include "util/number_text.h"

namespace kb::model {
namespace {

// Only the first few analyses matter for the picker; older wanted mixes are
// still one tap away in the full list.
constexpr std::size_t kRecentAnalysesScanned = 10;

std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    const std::string_view trimmed = util::trimAscii(*text);
    if (trimmed.empty())
        return std::nullopt;
    // The view does not own its characters, so the result is copied into a string of its own.
    return std::string(trimmed);
}

} // namespace

GasAnalysis GasAnalysis::fromNew(std::string id, const NewGasAnalysis& n, std::optional<std::string> cylinderLabel)
{
    GasAnalysis a;
    a.id = std::move(id);
    a.cylinderId = n.cylinderId;
    a.cylinderLabel = std::move(cylinderLabel);
    a.cylinderDeleted = false;
    a.analysedBy = n.analysedBy;
    a.analysedAt = n.analysedAt;
    a.o2Percent = n.o2Percent;
    a.hePercent = n.hePercent;
    a.fillPressureBar = n.fillPressureBar;
    a.tempC = n.tempC;
    a.baroHpa = n.baroHpa;
    a.modPpo2s = n.modPpo2s;
    a.stable = n.stable;
    a.notes = n.notes;
    // Without a wanted mix both targets keep their absent default, which desiredMix() reads as
    // none.
    if (n.desiredMix) {
        a.targetO2Percent = n.desiredMix->o2;
        a.targetHePercent = n.desiredMix->he;
    }
    a.gasRole = n.gasRole;
    a.needsSignoff = n.needsSignoff;
    a.captureSource = n.captureSource;
    a.bridgeRecordId = n.bridgeRecordId;
    a.analysedFor = n.analysedFor;
    return a;
}

GasAnalysis GasAnalysis::withNeedsSignoff() const
{
    GasAnalysis copy = *this;
    copy.needsSignoff = false;
    return copy;
}

GasAnalysis GasAnalysis::withEdit(const GasAnalysisEdit& edit) const
{
    GasAnalysis copy = *this;
    if (edit.desiredMix) {
        copy.targetO2Percent = edit.desiredMix->o2;
        copy.targetHePercent = edit.desiredMix->he;
    } else {
        // Both targets are cleared together: a helium target left behind would be hidden by
        // desiredMix(), which tests only oxygen, yet would stay in the field.
        copy.targetO2Percent.reset();
        copy.targetHePercent.reset();
    }
    copy.gasRole = edit.gasRole;
    copy.analysedBy = trimmedOrNone(edit.analysedBy);
    copy.notes = trimmedOrNone(edit.notes);
    copy.cylinderId = edit.cylinderId;
    copy.fillPressureBar = edit.fillPressureBar;
    copy.analysedFor = trimmedOrNone(edit.analysedFor);
    if (edit.signOff)
        copy.needsSignoff = false;
    return copy;
}

std::optional<std::string> GasAnalysis::cylinderDisplay() const
{
    if (!cylinderId)
        return std::nullopt;
    if (!cylinderLabel)
        return "Unknown cylinder";
    if (cylinderDeleted)
        return *cylinderLabel + " (deleted)";
    return *cylinderLabel;
}

double GasAnalysis::modAt(double ppo2) const
{
    // For 21 % oxygen at 1.4 bar: 1.4 / 0.21 is 6.67 bar absolute, less 1 bar at the surface,
    // times 10 m per bar, gives about 56.7 m.
    const double fO2 = o2Percent / 100;
    // Guards the division; a NaN fraction fails this test too and gives infinity.
    if (fO2 > 0)
        return (ppo2 / fO2 - 1) * 10;
    return std::numeric_limits<double>::infinity();
}

std::optional<DesiredMix> GasAnalysis::desiredMix() const
{
    if (!targetO2Percent)
        return std::nullopt;
    return DesiredMix{*targetO2Percent, targetHePercent.value_or(0)};
}

std::optional<analysis::MixMatch> GasAnalysis::match() const
{
    const auto wanted = desiredMix();
    if (!wanted)
        return std::nullopt;
    // The wanted mix goes first and the measured one second.
    return analysis::gradeMix(wanted->o2, wanted->he, o2Percent, hePercent);
}

std::vector<DesiredMix> recentDesiredMixes(std::span<const GasAnalysis> analyses,
                                           const std::optional<DesiredMix>& blendTarget)
{
    std::vector<DesiredMix> mixes;
    if (blendTarget)
        mixes.push_back(*blendTarget);
    // The limit counts analyses looked at, not mixes found, so entries without a wanted mix use it
    // up too.
    const std::size_t scanned = std::min(analyses.size(), kRecentAnalysesScanned);
    for (std::size_t i = 0; i < scanned; ++i) {
        const auto wanted = analyses[i].desiredMix();
        // The search covers the blend target as well, so an analysis wanting that same mix does
        // not repeat it. With at most 11 entries a linear search is enough.
        if (wanted && std::find(mixes.begin(), mixes.end(), *wanted) == mixes.end())
            mixes.push_back(*wanted);
    }
    return mixes;
}

std::vector<double> decodeModPpo2s(std::optional<std::string_view> text)
{
    if (!text || text->empty())
        return {};
    util::Json value;
    try {
        value = util::parseJson(*text);
    } catch (const util::JsonShapeError&) {
        return {};
    } catch (const util::Json::exception&) {
        // nlohmann reports a number that overflows a double this way.
        return {};
    }
    if (!value.is_array())
        return {};
    std::vector<double> ppo2s;
    for (const auto& element : value) {
        // Integers count as numbers: [1, "x", 1.4] gives 1.0 and 1.4.
        if (element.is_number())
            ppo2s.push_back(element.get<double>());
    }
    return ppo2s;
}

std::string encodeModPpo2s(std::span<const double> ppo2s)
{
    // Starts as an explicit array because a default Json is null; an empty list thus encodes as
    // [].
    util::Json array = util::Json::array();
    for (double ppo2 : ppo2s)
        array.push_back(util::jsonDouble(ppo2));
    return util::toCompactJson(array);
}

} // namespace kb::model
