#include "analysis/gas/mix_grading.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/number_text.h"

namespace kb::analysis {
namespace {

// std::round rounds halves away from zero and passes NaN through, which
// then fails every limit below and grades hard.
double roundToTenth(double value) { return std::round(value * 10) / 10; }

MixMatchLevel o2Level(double diff)
{
    if (diff <= 1)
        return MixMatchLevel::match;
    if (diff <= 2)
        return MixMatchLevel::orange;
    if (diff <= 5)
        return MixMatchLevel::red;
    return MixMatchLevel::hard;
}

MixMatchLevel heLevel(double diff)
{
    if (diff <= 2)
        return MixMatchLevel::match;
    if (diff <= 4)
        return MixMatchLevel::orange;
    if (diff <= 10)
        return MixMatchLevel::red;
    return MixMatchLevel::hard;
}

bool closeEnough(MixMatchLevel level) { return level == MixMatchLevel::match || level == MixMatchLevel::orange; }

} // namespace

MixMatch gradeMix(int wantedO2, int wantedHe, double measuredO2, double measuredHe)
{
    MixMatch result;
    result.o2Diff = roundToTenth(std::abs(measuredO2 - wantedO2));
    result.heDiff = roundToTenth(std::abs(measuredHe - wantedHe));
    result.level = std::max(o2Level(result.o2Diff), heLevel(result.heDiff));
    return result;
}

std::string mixMatchText(const MixMatch& match, std::string_view mixName)
{
    // The same limits as a match, so every orange or worse grade names at
    // least one difference; written as "not within" so that a NaN difference
    // (which grades hard) is listed instead of reading "Matches".
    std::vector<std::string> parts;
    if (!(match.o2Diff <= 1))
        parts.push_back("O2 " + util::fixedDecimals(match.o2Diff, 1));
    if (!(match.heDiff <= 2))
        parts.push_back("He " + util::fixedDecimals(match.heDiff, 1));
    if (parts.empty())
        return "Matches " + std::string(mixName);
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += ", " + parts[i];
    return text + " off " + std::string(mixName);
}

std::optional<MixPick> pickDesiredMix(const std::optional<model::DesiredMix>& blendTarget, double measuredO2,
                                      double measuredHe)
{
    if (blendTarget) {
        const MixMatch grade = gradeMix(blendTarget->o2, blendTarget->he, measuredO2, measuredHe);
        if (closeEnough(grade.level))
            return MixPick{grade.level, *blendTarget, MixPickSource::blendTarget};
    }

    std::optional<MixPick> best;
    MixMatch bestGrade;
    for (const model::DesiredMix& mix : kStandardMixes) {
        const MixMatch grade = gradeMix(mix.o2, mix.he, measuredO2, measuredHe);
        if (!closeEnough(grade.level))
            continue;
        // Strictly better only, so a full tie keeps the earlier mix.
        const bool better = !best || grade.level < bestGrade.level ||
            (grade.level == bestGrade.level &&
             (grade.o2Diff < bestGrade.o2Diff ||
              (grade.o2Diff == bestGrade.o2Diff && grade.heDiff < bestGrade.heDiff)));
        if (better) {
            best = MixPick{grade.level, mix, MixPickSource::standard};
            bestGrade = grade;
        }
    }
    return best;
}

} // namespace kb::analysis
